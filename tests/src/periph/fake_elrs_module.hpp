#pragma once
// A scripted ELRS transmitter module: it answers the station's CRSF parameter frames the way a
// module does (DEVICE_INFO, settings entries in chunks, writes), switches to MAVLink when its
// Link Mode is set to a MAVLink option, and then speaks only MAVLink at 460800 baud. The failure
// modes are named in the script. `FakePort` puts it behind the fixer's port interface in memory,
// with a manual clock that the port's read time-outs and the fixer's sleeps advance.
#include "mavlink/encode.hpp"
#include "mavlink/messages.hpp"
#include "periph/crsf.hpp"
#include "periph/elrs.hpp"
#include "periph/elrs_port.hpp"
#include "util/clock.hpp"

#include <algorithm>
#include <cctype>
#include <deque>
#include <iterator>
#include <map>
#include <string>
#include <vector>

namespace elrs_test {

using Bytes = std::vector<std::uint8_t>;
using namespace std::chrono_literals;

struct FakeField {
    std::string name;
    std::uint8_t type = elrs::field_type_text_selection;
    std::string options; // ';'-separated
    std::uint8_t current = 0;
};

struct FakeModuleScript {
    std::string device_name = "ELRS TX";
    std::vector<FakeField> fields = {
        {"Packet Rate", 9, "50Hz;100Hz;250Hz;500Hz", 2},
        {"Telem Ratio", 9, "Std;Off;1:128;1:64;1:32;1:16;1:8;1:4;1:2;Race", 0},
        {"Link Mode", 9, "Normal;MAVLink", 0},
    };
    int ignored_pings = 0;      // pings left unanswered before the first answer
    bool never_answers = false; // no reply to anything
    bool write_sticks = true;   // false: keeps Normal mode (a receiver is linked)
    bool mavlink_after_switch = true;
    std::map<std::uint8_t, std::uint8_t> answer_as; // field index -> index put in the answer
    std::size_t chunk_size = 10;                    // field data bytes per settings entry
};

inline Bytes module_frame(std::uint8_t type, std::span<const std::uint8_t> payload) {
    Bytes f{crsf::sync_handset, static_cast<std::uint8_t>(payload.size() + 4), type,
            crsf::sync_handset, crsf::sync_tx_module};
    std::copy(payload.begin(), payload.end(), std::back_inserter(f));
    f.push_back(crsf::crc8(std::span<const std::uint8_t>(f).subspan(2)));
    return f;
}

class FakeModule {
public:
    explicit FakeModule(FakeModuleScript script) : script_(std::move(script)) {}

    // Bytes the station wrote; the reply bytes.
    Bytes receive(std::span<const std::uint8_t> bytes) {
        std::copy(bytes.begin(), bytes.end(), std::back_inserter(in_));
        Bytes out;
        std::size_t pos = 0;
        while (auto at = crsf::find_frame(in_, pos)) {
            const Bytes frame(in_.begin() + static_cast<long>(at->start),
                              in_.begin() + static_cast<long>(at->start + at->size));
            pos = at->start + at->size;
            frames_in.push_back(frame);
            const Bytes reply = answer(frame);
            std::copy(reply.begin(), reply.end(), std::back_inserter(out));
        }
        in_.erase(in_.begin(), in_.begin() + static_cast<long>(pos));
        return out;
    }

    // One MAVLink heartbeat, as the module passes it through once switched.
    Bytes heartbeat() {
        mavlink::msg::Heartbeat hb;
        hb.type = 2;
        return mavlink::encode_v2(1, 1, seq_++, hb);
    }

    bool switched() const { return switched_; }
    bool speaks_mavlink() const { return switched_ && script_.mavlink_after_switch; }
    const FakeModuleScript& script() const { return script_; }

    // Frames of one type the station sent.
    std::vector<Bytes> sent(std::uint8_t type) const {
        std::vector<Bytes> out;
        for (const Bytes& f : frames_in)
            if (f[2] == type) out.push_back(f);
        return out;
    }

    std::vector<Bytes> frames_in; // every frame the station sent, in order

private:
    Bytes field_data(const FakeField& field) const {
        Bytes d{0, field.type};
        std::copy(field.name.begin(), field.name.end(), std::back_inserter(d));
        d.push_back(0);
        std::copy(field.options.begin(), field.options.end(), std::back_inserter(d));
        d.push_back(0);
        d.push_back(field.current);
        d.insert(d.end(), {0, 0}); // min/max/unit bytes the fixer does not use
        return d;
    }

    Bytes answer(const Bytes& frame) {
        if (script_.never_answers || switched_) return {};
        const std::uint8_t type = frame[2];
        const std::span<const std::uint8_t> payload(frame.data() + 5, frame.size() - 6);
        if (type == elrs::frame_type::device_ping) {
            if (pings_ignored_ < script_.ignored_pings) {
                ++pings_ignored_;
                return {};
            }
            Bytes p(script_.device_name.begin(), script_.device_name.end());
            p.push_back(0);
            p.insert(p.end(), {'E', 'L', 'R', 'S', 0, 0, 0, 1, 0, 3, 4, 0});
            p.push_back(static_cast<std::uint8_t>(script_.fields.size()));
            p.push_back(0);
            return module_frame(elrs::frame_type::device_info, p);
        }
        if (type == elrs::frame_type::parameter_read && payload.size() == 2) {
            const std::uint8_t index = payload[0];
            const std::uint8_t chunk = payload[1];
            if (index == 0 || index > script_.fields.size()) return {};
            const Bytes data = field_data(script_.fields[index - 1]);
            const std::size_t chunks = (data.size() + script_.chunk_size - 1) / script_.chunk_size;
            if (chunk >= chunks) return {};
            const std::size_t from = chunk * script_.chunk_size;
            const std::size_t to = std::min(data.size(), from + script_.chunk_size);
            const auto as = script_.answer_as.find(index);
            Bytes p{as != script_.answer_as.end() ? as->second : index,
                    static_cast<std::uint8_t>(chunks - chunk - 1)};
            p.insert(p.end(), data.begin() + static_cast<long>(from),
                     data.begin() + static_cast<long>(to));
            return module_frame(elrs::frame_type::parameter_settings_entry, p);
        }
        if (type == elrs::frame_type::parameter_write && payload.size() == 2) {
            const std::uint8_t index = payload[0];
            if (index == 0 || index > script_.fields.size()) return {};
            FakeField& field = script_.fields[index - 1];
            std::string option;
            std::size_t i = 0;
            for (std::size_t start = 0;; ++i) {
                const std::size_t end = field.options.find(';', start);
                if (i == payload[1]) option = field.options.substr(start, end - start);
                if (end == std::string::npos) break;
                start = end + 1;
            }
            std::string name = field.name;
            for (std::string* text : {&option, &name})
                std::transform(text->begin(), text->end(), text->begin(), ::tolower);
            if (!script_.write_sticks) return {};
            field.current = payload[1];
            if (name == "link mode" && option.find("mavlink") != std::string::npos)
                switched_ = true;
        }
        return {};
    }

    FakeModuleScript script_;
    Bytes in_;
    int pings_ignored_ = 0;
    bool switched_ = false;
    std::uint8_t seq_ = 0;
};

// The module on an in-memory port. Reads hand out at most `read_split` bytes at a time, so frames
// arrive split; a read with nothing to give advances the clock by the read time-out.
class FakePort final : public elrs::BytePort {
public:
    FakePort(FakeModule& module, timebase::ManualClock& clock) : module_(module), clock_(clock) {}

    Result<void> open(const std::string& name, std::uint32_t baud,
                      std::chrono::milliseconds read_timeout) override {
        ++open_calls;
        if (busy_opens > 0) {
            --busy_opens;
            return fail_text("Device or resource busy");
        }
        if (vanishes_after_close && closes > 0) return fail_text("No such file or directory");
        is_open = true;
        opened.push_back({name, baud});
        baud_ = baud;
        read_timeout_ = read_timeout;
        return {};
    }

    elrs::ReadResult read(std::span<std::uint8_t> dest) override {
        if (!is_open) return elrs::ReadResult::failed("port not open");
        if (inbound_.empty() && module_.speaks_mavlink() && baud_ == elrs::mavlink_baud) {
            const Bytes hb = module_.heartbeat();
            std::copy(hb.begin(), hb.end(), std::back_inserter(inbound_));
        }
        if (inbound_.empty()) {
            clock_.advance(read_timeout_);
            return elrs::ReadResult::timed_out();
        }
        const std::size_t n = std::min({dest.size(), read_split, inbound_.size()});
        std::copy_n(inbound_.begin(), n, dest.begin());
        inbound_.erase(inbound_.begin(), inbound_.begin() + static_cast<long>(n));
        return elrs::ReadResult::data(n);
    }

    Result<void> write(std::span<const std::uint8_t> bytes) override {
        if (!is_open) return fail_text("port not open");
        if (fail_writes) return fail_text("Input/output error");
        // The module hears only at the baud rate it speaks.
        if (baud_ == elrs::mavlink_baud) return {};
        const Bytes reply = module_.receive(bytes);
        std::copy(reply.begin(), reply.end(), std::back_inserter(inbound_));
        return {};
    }

    void close() override {
        if (is_open) ++closes;
        is_open = false;
        inbound_.clear();
    }

    struct Opened {
        std::string name;
        std::uint32_t baud;
    };
    std::vector<Opened> opened;
    int busy_opens = 0; // opens that fail before one succeeds
    int open_calls = 0;
    int closes = 0;
    bool is_open = false;
    bool fail_writes = false;
    bool vanishes_after_close = false; // the device is gone once the port was closed
    std::size_t read_split = 7;

private:
    FakeModule& module_;
    timebase::ManualClock& clock_;
    std::deque<std::uint8_t> inbound_;
    std::uint32_t baud_ = 0;
    std::chrono::milliseconds read_timeout_{100};
};

// Sleeps that move the manual clock.
inline elrs::Timing manual_timing(timebase::ManualClock& clock) {
    return elrs::Timing{&clock, [&clock](std::chrono::milliseconds d) { clock.advance(d); }};
}

} // namespace elrs_test
