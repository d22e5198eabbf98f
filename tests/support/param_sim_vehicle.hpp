#pragma once
// A simulated vehicle with a parameter list, on a paced and lossy link, and a session loop that
// downloads the list from it on a simulated clock.
//
// The link carries one frame at a time in each direction at the configured bandwidth, adds a
// fixed latency, and can lose, duplicate or corrupt frames at random (seeded, repeatable). The
// vehicle answers as soon as a request has arrived: PARAM_REQUEST_LIST streams the whole list,
// PARAM_REQUEST_READ sends one PARAM_VALUE (no faster than its own pacing), PARAM_SET of a name it
// holds takes the value and echoes it the same way (a name it lacks goes unanswered), MAVLink FTP
// goes to an `FtpSimServer` of the scenario's kind (`FtpKind`, ftp_sim_server.hpp has its rules)
// that holds the packed parameter file when the scenario offers it, run by an `FtpSimWorker` whose
// bursts (`burst_cap` packets at most) keep it busy, their packets paced at `burst_pace` times a
// packet's time on the link, while up to five requests wait; opening the packed file on an
// ArduPilot sends its banner (STATUSTEXT) on the link. The scenario's `ftp_faults` lose, hold back
// or duplicate FTP messages by rule. It can also send heartbeats and its boot time (SYSTEM_TIME,
// ATTITUDE) periodically, and fall silent for a while, starting again afterwards when the scenario
// says so; it answers a request for SYSTEM_TIME. The link can fade now and then. A read with
// nothing due advances the clock to the next arrival, at most by the 100 ms read time-out of a
// socket, so the loop runs as it would on a real link, only without waiting.
//
// Header-only, like ftp_sim_server.hpp: it runs the application's session loop, so it is
// compiled into the targets that link the application library (app_tests, param_download_bench).
#include "engine/mavlink_loop.hpp"
#include "ftp_sim_faults.hpp"
#include "ftp_sim_server.hpp"
#include "ftp_sim_worker.hpp"
#include "mavlink/encode.hpp"
#include "mavlink/messages.hpp"
#include "mavlink/parser.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <deque>
#include <fmt/format.h>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <variant>
#include <vector>

namespace test_support {

struct ParamSimScenario {
    std::uint16_t param_count = 1000;
    bool with_ftp = true; // the vehicle offers "@PARAM/param.pck"
    FtpKind ftp_kind = FtpKind::ArduPilot;
    std::uint32_t burst_cap = ardupilot_burst_cap; // packets per burst; 0: the whole file
    bool ftp_banner = true; // an ArduPilot sends its banner when the packed file is opened
    // FTP answers lost, held back, or requests carried twice, by rule.
    FtpFaultPlan ftp_faults;
    // A burst's packets leave this many times a packet's time on the link apart (at least 1;
    // ArduPilot leaves 3 on a radio without flow control).
    double burst_pace = 1;
    // The vehicle's serial-port labels ("@SYS/uarts.txt"); none when empty.
    std::string uarts_txt;
    // Further files of the vehicle's (flight logs), by path.
    std::map<std::string, Bytes> ftp_files;
    // Replaces the vehicle's FTP answers to a request when it returns a value (as
    // `FtpSimServer::override_reply`): a vehicle that misbehaves.
    std::function<std::optional<std::vector<mavlink_ftp::Packet>>(const mavlink_ftp::Packet&)>
        ftp_override;
    double bandwidth = 11520;             // bytes per second each way (115200 baud)
    std::chrono::microseconds pacing{0};  // between two PARAM_VALUE of the vehicle
    std::chrono::microseconds latency{0}; // added to every frame, each way
    double loss = 0;                      // chance that a frame is lost, each way
    double duplication = 0;               // chance that a frame arrives twice
    double corruption = 0;                // chance that one byte of a frame is changed
    std::uint32_t seed = 7;
    engine::LinkKind kind = engine::LinkKind::Tcp; // UDP kinds pull the list by index
    // A relay in front of the vehicle: FTP replies it returns true for never reach the station.
    std::function<bool(const mavlink_ftp::Packet&)> drop_ftp_reply;
    // The same relay the other way: station frames it returns true for never reach the vehicle,
    // and those `duplicate_request` returns true for reach it twice.
    std::function<bool(const mavlink::Frame&)> drop_request;
    std::function<bool(const mavlink::Frame&)> duplicate_request;
    // Periodic frames after the first heartbeat (zero: none): heartbeats, and SYSTEM_TIME and
    // ATTITUDE with the time since boot (the vehicle has been up for a minute when the link opens).
    std::chrono::milliseconds heartbeat_every{0};
    std::chrono::milliseconds boot_time_every{0};
    std::chrono::milliseconds attitude_every{0};
    // SYSTEM_TIME's time since boot this far ahead of ATTITUDE's (negative: behind), streamed or
    // asked for.
    std::chrono::milliseconds system_time_ahead{0};
    // From `silent_from` for `silent_for` (since the link opened) the vehicle neither sends nor
    // hears anything; with `reboots` it starts again at the end: its boot time starts over (3 s
    // into the boot), its file sessions are closed and it numbers its frames from 0.
    std::chrono::milliseconds silent_from{0};
    std::chrono::milliseconds silent_for{0};
    bool reboots = false;
    // The vehicle's time since boot when the link opens, and as it is back from a reboot.
    std::chrono::milliseconds up_at_open = std::chrono::minutes(1);
    std::chrono::milliseconds up_when_back = std::chrono::seconds(3);
    // From `held_from` for `held_for` (since the link opened) the link holds the vehicle's frames:
    // those that would arrive within that span arrive together at its end, in order.
    std::chrono::milliseconds held_from{0};
    std::chrono::milliseconds held_for{0};
    // From `fade_from` (since the link opened) the link carries nothing either way for `fade_for`
    // in every `fade_every` (zero: never); the vehicle goes on meanwhile.
    std::chrono::milliseconds fade_from{0};
    std::chrono::milliseconds fade_for{0};
    std::chrono::milliseconds fade_every{0};
    // A slower second path (two links merged into one) delivers a copy of every `copy_every`th
    // frame of the vehicle's this much later than the link does (zero: none); it loses none.
    std::chrono::milliseconds copy_late{0};
    int copy_every = 1;
    // The second path loses the copies of the frames this returns true for.
    std::function<bool(const mavlink::Frame&)> drop_copy;
    // From `fast_stops_from` (since the link opened; zero: never) the faster path carries nothing
    // more of the vehicle's, and the second path goes on (a radio out of range, a modem still
    // connected).
    std::chrono::milliseconds fast_stops_from{0};
    // A flight: armed from `armed_from` until `armed_until` (zero: never), as its heartbeats say,
    // with "Arming motors" and "Disarming motors" sent as it arms and disarms; in the custom modes
    // of `modes` from their times on (since the link opened); reporting GLOBAL_POSITION_INT every
    // `position_every` (zero: never), moving north all the time and climbing 1 m a second while
    // armed. Back from a restart it stands disarmed on the ground in its first mode, and its
    // ATTITUDE comes back `attitude_back_after` later than its other messages.
    std::chrono::milliseconds armed_from{0};
    std::chrono::milliseconds armed_until{0};
    std::vector<std::pair<std::chrono::milliseconds, std::uint32_t>> modes;
    std::chrono::milliseconds position_every{0};
    std::chrono::milliseconds attitude_back_after{0};
    // The vehicle never advances its frames' sequence number (some simple senders do not).
    bool seq_stands_still = false;
    // The fades (`fade_*`) take only the faster path from the vehicle: the second path's copies go
    // on meanwhile, and the station's requests reach the vehicle.
    bool fades_fast_path_only = false;
    // The faster path loses the vehicle's frames this returns true for (the copies go on).
    std::function<bool(const mavlink::Frame&)> drop_fast;
    // A second port of the vehicle's, numbering its frames on its own, reaches the station this
    // much later than the link does (zero: none): its heartbeats, boot times, attitude and
    // position on its own schedule (`second_port_offset` after the first port's), the texts and
    // the echoes of parameter writes. It loses nothing; the station's requests reach the vehicle
    // by the first port only.
    std::chrono::milliseconds second_port_late{0};
    std::chrono::milliseconds second_port_offset{37};
    // A vehicle that sends exactly this many frames a second (zero: as the other settings say):
    // in every slot a heartbeat once a second, an ATTITUDE otherwise, and its other frames
    // (answers, texts) in the next slot instead. Its heartbeats come on the same number every
    // 256 / `steady_fps` seconds when that is whole.
    int steady_fps = 0;
};

// A poor radio's weather on the scenario's link: 10 % of the frames lost, 2 % carried twice, 1 %
// with a byte changed, each way, drawn from `seed`.
inline void poor_radio(ParamSimScenario& sc, std::uint32_t seed) {
    sc.loss = 0.10;
    sc.duplication = 0.02;
    sc.corruption = 0.01;
    sc.seed = seed;
}

inline std::string sim_param_name(int i) {
    static constexpr const char* groups[] = {"ATC_RAT_PIT_", "ATC_RAT_RLL_", "INS_ACC",
                                             "SERVO",        "BATT_",        "EK3_"};
    return fmt::format("{}{}", groups[i % 6], i);
}
inline float sim_param_value(int i) {
    return static_cast<float>(i) * 0.37f - 11.0f;
}

class ParamSimVehicle final : public transport::Reader {
public:
    using Bytes = std::vector<std::uint8_t>;
    using Instant = protocol::Instant;
    static constexpr auto read_timeout = std::chrono::milliseconds(100);

    ParamSimVehicle(const ParamSimScenario& sc, timebase::ManualClock& clock,
                    chan::BoundedQueue<tx_thread::Bytes>& uplink)
        : sc_(sc), clock_(clock), uplink_(uplink), rng_(sc.seed) {
        std::vector<PckEntry> entries;
        for (int i = 0; i < sc_.param_count; ++i)
            entries.push_back({sim_param_name(i), 4, sim_param_value(i)});
        std::sort(entries.begin(), entries.end(),
                  [](const auto& a, const auto& b) { return a.name < b.name; });
        for (const auto& e : entries) {
            names_.push_back(e.name);
            values_.push_back(static_cast<float>(e.value));
        }
        file_ = build_param_pck(entries, false);
        open_files();
        worker_.streams_again = [this](const mavlink_ftp::Packet& request) {
            return faults_.streams_again(request);
        };
        start_ = clock_.steady();
        booted_ = start_ - sc_.up_at_open;
        start_schedule(first_port_, std::chrono::milliseconds(0));
        start_schedule(second_port_, sc_.second_port_offset);
        next_slot_ = start_;
        send(heartbeat(start_), start_, false);
    }

    transport::IoResult read(std::span<std::uint8_t> dest) override {
        emit_periodic();
        pump_uplink();
        release_ftp();
        if (!downlink_.empty() && downlink_.front().first <= clock_.steady()) {
            Bytes& frame = downlink_.front().second;
            const std::size_t n = std::min(dest.size(), frame.size());
            std::copy_n(frame.begin(), n, dest.begin());
            frame.erase(frame.begin(), frame.begin() + static_cast<std::ptrdiff_t>(n));
            if (frame.empty()) downlink_.pop_front();
            return transport::IoResult::bytes(n);
        }
        auto wait = std::chrono::duration_cast<std::chrono::nanoseconds>(read_timeout);
        if (!downlink_.empty())
            wait = std::min(wait, std::chrono::duration_cast<std::chrono::nanoseconds>(
                                      downlink_.front().first - clock_.steady()));
        if (!ftp_out_.empty())
            wait = std::min(wait, std::chrono::duration_cast<std::chrono::nanoseconds>(
                                      ftp_leaves(ftp_out_.begin()->first) - clock_.steady()));
        clock_.advance(wait);
        return transport::IoResult::timed_out();
    }

    // The list as the vehicle holds it.
    std::map<std::string, float> expected() const {
        std::map<std::string, float> out;
        for (std::size_t i = 0; i < names_.size(); ++i)
            out.emplace(names_[i], values_[i]);
        return out;
    }
    // Parameters of the vehicle that `params` lacks or holds with another value (bit for bit).
    std::size_t missing(const protocol::ParamTable& params) const {
        std::size_t n = 0;
        for (std::size_t i = 0; i < names_.size(); ++i) {
            const auto it = params.find(names_[i]);
            if (it == params.end() || std::memcmp(&it->second.value, &values_[i], 4) != 0) ++n;
        }
        return n;
    }
    // Burst reads the vehicle carried out, and of those the ones the station sent while a burst
    // before it was still coming: before the last packet of that burst, lost or not, would have
    // reached the station. A copy the radio made of the request before (the same sequence number)
    // streams again too, but is not the station's doing: it counts in neither figure below.
    std::size_t bursts() const { return server_.bursts; }
    // Requests the vehicle dropped because its FTP queue was full, and the most that ever waited.
    std::size_t ftp_dropped() const { return worker_.dropped; }
    // Of those, the drops the station's own requests caused (see `FtpSimWorker::overfilled`).
    std::size_t ftp_overfilled() const { return worker_.overfilled; }
    std::size_t ftp_max_waiting() const { return worker_.max_waiting; }
    // ResetSessions and OpenFileRO requests the station sent (lost ones too) while a stream it had
    // asked for could still be coming, by the measure of `overlapping_bursts`: a reset while any
    // stream could, an open while one of its own session could.
    std::size_t resets_in_stream() const { return resets_in_stream_; }
    // Fault rules that fired.
    std::size_t ftp_faults_fired() const { return faults_.fired(); }
    // Bytes of file data its bursts streamed, and bursts streamed again for a radio's copy.
    std::size_t streamed_bytes() const { return streamed_; }
    std::size_t duplicated_bursts() const { return duplicated_bursts_; }
    // Burst reads the station sent that never reached the vehicle, and streams the vehicle sent
    // (a radio's copy aside) of which nothing reached the station: to the station, either is a
    // burst read lost.
    std::size_t lost_burst_reads() const { return lost_burst_reads_; }
    std::size_t unseen_streams() const {
        return static_cast<std::size_t>(std::count_if(streams_out_.begin(), streams_out_.end(),
                                                      [](const StreamOut& s) { return !s.seen; }));
    }
    // Burst reads the vehicle carried out (a radio's copy aside) at an offset below bytes an
    // earlier stream of the same file brought the station: what a stream brought (or the gaps
    // it left), streamed again.
    std::size_t bursts_streaming_again() const {
        std::size_t n = 0;
        for (auto b = streams_out_.begin(); b != streams_out_.end(); ++b)
            n += std::any_of(streams_out_.begin(), b, [&](const StreamOut& s) {
                return s.path == b->path && s.brought > b->offset;
            });
        return n;
    }
    // FTP requests of `opcode` that reached the vehicle.
    std::size_t ftp_requests(mavlink_ftp::Opcode opcode) const {
        const auto it = ftp_requests_.find(opcode);
        return it == ftp_requests_.end() ? 0 : it->second;
    }
    std::size_t overlapping_bursts() const { return overlapping_bursts_; }
    // When the station's REQUEST_DATA_STREAM frames reached the vehicle.
    const std::vector<Instant>& stream_requests() const { return stream_requests_; }
    // Bytes of the packed parameter file.
    std::uint32_t file_size() const { return static_cast<std::uint32_t>(file_.size()); }

    // From `from` for `span` the link carries nothing either way: a fade. (The vehicle goes on
    // meanwhile: a stream it sends goes on, its packets lost.)
    void fade(Instant from, std::chrono::nanoseconds span) { fade_ = {from, from + span}; }
    // From `from` for `span` a relay holds the vehicle's FTP messages and then lets them go, one
    // after another; its other messages pass (a vehicle whose FTP worker stalls, seen from the
    // station).
    void hold_ftp(Instant from, std::chrono::nanoseconds span) { ftp_hold_ = {from, from + span}; }
    // Time the link needs for the packed file's data frames alone.
    double ftp_ideal_secs() const {
        const double frames = std::ceil(static_cast<double>(file_.size()) / 239.0);
        return frames * (12 + 12 + 239) / sc_.bandwidth;
    }

private:
    double frame_secs(std::size_t len) const { return static_cast<double>(len) / sc_.bandwidth; }
    static std::chrono::nanoseconds dur(double secs) {
        return std::chrono::nanoseconds(static_cast<std::int64_t>(secs * 1e9));
    }
    bool chance(double p) { return p > 0 && std::uniform_real_distribution<>(0, 1)(rng_) < p; }
    // One byte changed to another value, anywhere in the frame.
    void corrupt(Bytes& frame) {
        const std::size_t at =
            std::uniform_int_distribution<std::size_t>(0, frame.size() - 1)(rng_);
        frame[at] ^= static_cast<std::uint8_t>(std::uniform_int_distribution<int>(1, 255)(rng_));
    }

    void open_files() {
        const std::size_t bursts = server_.bursts;
        server_ = FtpSimServer{ftp_kind_options(sc_.ftp_kind)};
        server_.bursts = bursts;
        server_.options.burst_cap = sc_.burst_cap;
        server_.options.banner = server_.options.banner && sc_.ftp_banner;
        worker_.burst_interval = burst_interval(sc_.burst_pace, sc_.bandwidth);
        if (sc_.with_ftp) server_.add_file("@PARAM/param.pck", file_);
        if (!sc_.uarts_txt.empty())
            server_.add_file("@SYS/uarts.txt", Bytes(sc_.uarts_txt.begin(), sc_.uarts_txt.end()));
        for (const auto& [path, content] : sc_.ftp_files)
            server_.add_file(path, content);
        server_.override_reply = sc_.ftp_override;
    }
    // Within the silent span (or a fade): nothing reaches the vehicle.
    bool silent(Instant t) { return off(t) || fading(t); }
    bool fading(Instant t) const {
        if (fade_ && t >= fade_->first && t < fade_->second) return true;
        const Instant fades = start_ + sc_.fade_from;
        return sc_.fade_every.count() > 0 && t >= fades &&
               (t - fades) % sc_.fade_every < sc_.fade_for;
    }
    // Within the silent span; a vehicle that reboots starts again as it ends.
    bool off(Instant t) {
        if (sc_.silent_for.count() == 0) return false;
        const Instant from = start_ + sc_.silent_from;
        const Instant until = from + sc_.silent_for;
        if (t >= until && sc_.reboots && !rebooted_) {
            rebooted_ = true;
            booted_ = until - sc_.up_when_back;
            back_at_ = until;
            open_files();
            // What its FTP worker had in hand or ready to send went with it, and it numbers its
            // frames from the start.
            worker_.restart();
            ftp_out_.clear();
            seq_ = seq2_ = 0;
        }
        return t >= from && t < until;
    }
    // When a frame of the vehicle's due at `t` reaches the station: at the end of the hold when
    // within it.
    Instant held(Instant t) const {
        const Instant from = start_ + sc_.held_from;
        return t >= from && t < from + sc_.held_for ? from + sc_.held_for : t;
    }
    // The flight at `t`: armed or not (a vehicle back from a restart stands on the ground), and in
    // which custom mode.
    bool armed(Instant t) const {
        return !back_at_ && sc_.armed_from.count() > 0 && t >= start_ + sc_.armed_from &&
               (sc_.armed_until.count() == 0 || t < start_ + sc_.armed_until);
    }
    std::uint32_t custom_mode(Instant t) const {
        std::uint32_t mode = sc_.modes.empty() ? 0 : sc_.modes.front().second;
        if (back_at_) return mode;
        for (const auto& [from, m] : sc_.modes)
            if (t >= start_ + from) mode = m;
        return mode;
    }
    Bytes heartbeat(Instant t) const {
        mavlink::msg::Heartbeat hb;
        hb.type = 2;
        hb.autopilot = 3;
        hb.base_mode = armed(t) ? 128 : 0; // MAV_MODE_FLAG_SAFETY_ARMED
        hb.custom_mode = custom_mode(t);
        return mavlink::encode_v2(1, 1, 0, hb);
    }
    static Bytes status_text(std::string_view text) {
        mavlink::msg::Statustext st;
        st.severity = 6;
        std::copy_n(text.begin(), std::min(text.size(), st.text.size()), st.text.begin());
        return mavlink::encode_v2(1, 1, 0, st);
    }
    Bytes position(Instant t) const {
        mavlink::msg::GlobalPositionInt p;
        p.time_boot_ms = boot_ms(t);
        const auto since_open = std::chrono::duration_cast<std::chrono::milliseconds>(t - start_);
        p.lat = 470'000'000 + static_cast<std::int32_t>(since_open.count() / 10);
        p.lon = 80'000'000;
        if (!back_at_ && sc_.armed_from.count() > 0 && t >= start_ + sc_.armed_from) {
            Instant up_to = t;
            if (sc_.armed_until.count() > 0) up_to = std::min(up_to, start_ + sc_.armed_until);
            p.relative_alt =
                static_cast<std::int32_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                              up_to - start_ - sc_.armed_from)
                                              .count());
        }
        p.alt = 400'000 + p.relative_alt;
        return mavlink::encode_v2(1, 1, 0, p);
    }
    // The periodic frames one port sends (the second port on its own schedule).
    struct Schedule {
        Instant heartbeat{}, boot_time{}, attitude{}, position{};
    };
    void start_schedule(Schedule& s, std::chrono::milliseconds offset) {
        s.heartbeat = start_ + sc_.heartbeat_every + offset;
        s.boot_time = start_ + sc_.boot_time_every + offset;
        s.attitude = start_ + sc_.attitude_every + offset;
        s.position = start_ + sc_.position_every + offset;
    }
    void emit_port(Schedule& s, Instant now, bool second) {
        const auto out = [&](Bytes frame, Instant at) {
            if (second)
                send_second(std::move(frame), at);
            else
                send(std::move(frame), at);
        };
        for (; sc_.heartbeat_every.count() > 0 && s.heartbeat <= now;
             s.heartbeat += sc_.heartbeat_every)
            out(heartbeat(s.heartbeat), s.heartbeat);
        for (; sc_.position_every.count() > 0 && s.position <= now;
             s.position += sc_.position_every)
            out(position(s.position), s.position);
        for (; sc_.boot_time_every.count() > 0 && s.boot_time <= now;
             s.boot_time += sc_.boot_time_every)
            out(system_time(s.boot_time), s.boot_time);
        for (; sc_.attitude_every.count() > 0 && s.attitude <= now;
             s.attitude += sc_.attitude_every) {
            if (back_at_ && s.attitude < *back_at_ + sc_.attitude_back_after) continue;
            mavlink::msg::Attitude a;
            a.time_boot_ms = boot_ms(s.attitude);
            out(mavlink::encode_v2(1, 1, 0, a), s.attitude);
        }
    }
    // A steady vehicle's slots up to `now`: each carries what waits for it, or its own frame.
    void emit_steady(Instant now) {
        const auto slot = std::chrono::nanoseconds(std::chrono::seconds(1)) / sc_.steady_fps;
        for (; next_slot_ <= now; next_slot_ += slot, ++slot_no_) {
            if (!waiting_.empty()) {
                Bytes frame = std::move(waiting_.front());
                waiting_.pop_front();
                send_now(std::move(frame), next_slot_);
            } else if (slot_no_ % sc_.steady_fps == 0) {
                send_now(heartbeat(next_slot_), next_slot_);
            } else {
                mavlink::msg::Attitude a;
                a.time_boot_ms = boot_ms(next_slot_);
                send_now(mavlink::encode_v2(1, 1, 0, a), next_slot_);
            }
        }
    }
    void emit_periodic() {
        const Instant now = clock_.steady();
        if (sc_.steady_fps > 0) emit_steady(now);
        emit_port(first_port_, now, false);
        if (sc_.second_port_late.count() > 0) emit_port(second_port_, now, true);
        if (const Instant arms = start_ + sc_.armed_from;
            sc_.armed_from.count() > 0 && !arm_told_ && now >= arms) {
            arm_told_ = true;
            for (const bool second : {false, true}) {
                if (second && sc_.second_port_late.count() == 0) break;
                const Instant at = second ? arms + sc_.second_port_offset : arms;
                if (second) {
                    send_second(heartbeat(at), at);
                    send_second(status_text("Arming motors"), at);
                } else {
                    send(heartbeat(at), at);
                    send(status_text("Arming motors"), at);
                }
            }
        }
        if (const Instant disarms = start_ + sc_.armed_until;
            sc_.armed_until.count() > 0 && !disarm_told_ && now >= disarms) {
            disarm_told_ = true;
            send(heartbeat(disarms), disarms);
            send(status_text("Disarming motors"), disarms);
            if (sc_.second_port_late.count() > 0) {
                const Instant at = disarms + sc_.second_port_offset;
                send_second(heartbeat(at), at);
                send_second(status_text("Disarming motors"), at);
            }
        }
    }
    std::uint32_t boot_ms(Instant at) const {
        return static_cast<std::uint32_t>(
            std::chrono::duration_cast<std::chrono::milliseconds>(at - booted_).count());
    }
    Bytes system_time(Instant at) const {
        mavlink::msg::SystemTime st;
        st.time_boot_ms = boot_ms(at) + static_cast<std::uint32_t>(sc_.system_time_ahead.count());
        return mavlink::encode_v2(1, 1, 0, st);
    }

    // A frame of the vehicle: it leaves when the link is free (and not before `ready`), numbered
    // on from the frame before as a vehicle numbers what it sends. A steady vehicle sends it in
    // its next free slot. A packet of the `stream`th stream (`streams_out_`) that reaches the
    // station whole shows that stream to the station.
    void send(Bytes frame, Instant ready, bool lossy = true,
              std::optional<std::size_t> stream = std::nullopt) {
        if (sc_.steady_fps > 0 && lossy) {
            waiting_.push_back(std::move(frame));
            return;
        }
        send_now(std::move(frame), ready, lossy, stream);
    }
    void send_now(Bytes frame, Instant ready, bool lossy = true,
                  std::optional<std::size_t> stream = std::nullopt) {
        if (off(ready)) return;
        const bool fade = fading(ready);
        if (fade && !sc_.fades_fast_path_only) return;
        if (const auto parsed = mavlink::parse_frame(frame); parsed && !sc_.seq_stands_still) {
            if (auto numbered = mavlink::encode_v2_payload(parsed->sysid, parsed->compid, seq_++,
                                                           parsed->msgid, parsed->payload))
                frame = std::move(*numbered);
        }
        const Instant depart = std::max(ready, downlink_free_);
        downlink_free_ = depart + dur(frame_secs(frame.size()));
        const Instant arrive = held(downlink_free_ + sc_.latency);
        const auto copy_lost = [&] {
            const auto parsed = mavlink::parse_frame(frame);
            return sc_.drop_copy && parsed && sc_.drop_copy(*parsed);
        };
        if (sc_.copy_late.count() > 0 && ++to_copy_ % sc_.copy_every == 0 && !copy_lost())
            land(downlink_free_ + sc_.latency + sc_.copy_late, frame);
        if (fade) return;
        if (sc_.fast_stops_from.count() > 0 && depart >= start_ + sc_.fast_stops_from) return;
        if (lossy && chance(sc_.loss)) return;
        if (sc_.drop_fast) {
            if (const auto parsed = mavlink::parse_frame(frame); parsed && sc_.drop_fast(*parsed))
                return;
        }
        if (lossy && chance(sc_.corruption)) {
            corrupt(frame);
        } else if (stream) {
            shown(*stream, frame);
        }
        if (lossy && chance(sc_.duplication)) land(arrive, frame);
        land(arrive, std::move(frame));
    }
    // A frame of the vehicle's on its second port: numbered on that port's own count, on its own
    // link.
    void send_second(Bytes frame, Instant ready) {
        if (off(ready)) return;
        if (const auto parsed = mavlink::parse_frame(frame)) {
            if (auto numbered = mavlink::encode_v2_payload(parsed->sysid, parsed->compid, seq2_++,
                                                           parsed->msgid, parsed->payload))
                frame = std::move(*numbered);
        }
        const Instant depart = std::max(ready, second_free_);
        second_free_ = depart + dur(frame_secs(frame.size()));
        land(second_free_ + sc_.latency + sc_.second_port_late, std::move(frame));
    }
    // Into the downlink in arrival order, behind what lands at the same time.
    void land(Instant at, Bytes frame) {
        const auto after =
            std::upper_bound(downlink_.begin(), downlink_.end(), at,
                             [](Instant t, const auto& queued) { return t < queued.first; });
        downlink_.emplace(after, at, std::move(frame));
    }

    void pump_uplink() {
        const Instant sent = clock_.steady(); // the loop wrote them in the pass before this read
        while (auto bytes = uplink_.try_pop()) {
            uplink_free_ = std::max(clock_.steady(), uplink_free_) + dur(frame_secs(bytes->size()));
            const Instant arrived = uplink_free_ + sc_.latency;
            const std::optional<mavlink_ftp::Packet> ftp = ftp_request(*bytes);
            if (ftp) judge_request(*ftp, sent);
            const bool twice = ftp && faults_.duplicates(*ftp); // the nth the station sent
            // A fade of the faster path alone leaves the station's requests the other path.
            const bool lost_way = off(arrived) || (fading(arrived) && !sc_.fades_fast_path_only);
            const bool burst = ftp && ftp->opcode == mavlink_ftp::Opcode::BurstReadFile;
            if (lost_way || chance(sc_.loss)) {
                lost_burst_reads_ += burst;
                continue;
            }
            if (chance(sc_.corruption)) corrupt(*bytes);
            auto frame = mavlink::parse_frame(*bytes);
            if (!frame || (sc_.drop_request && sc_.drop_request(*frame))) {
                lost_burst_reads_ += burst;
                continue;
            }
            answer(*frame, sent, arrived);
            if (chance(sc_.duplication) ||
                (sc_.duplicate_request && sc_.duplicate_request(*frame)) || twice)
                answer(*frame, sent, arrived);
        }
    }

    // A packet of the `stream`th stream reached the station.
    void shown(std::size_t stream, const Bytes& frame) {
        StreamOut& s = streams_out_[stream];
        s.seen = true;
        const auto parsed = mavlink::parse_frame(frame);
        const auto ftp =
            parsed ? mavlink::decode_as<mavlink::msg::FileTransferProtocol>(*parsed) : std::nullopt;
        if (!ftp) return;
        const mavlink_ftp::Packet p = mavlink_ftp::decode(ftp->payload);
        if (p.opcode == mavlink_ftp::Opcode::Ack)
            s.brought = std::max<std::uint64_t>(s.brought, std::uint64_t{p.offset} + p.size);
    }

    // The FTP request a frame of the station's carries, as it left.
    static std::optional<mavlink_ftp::Packet> ftp_request(const Bytes& bytes) {
        const auto frame = mavlink::parse_frame(bytes);
        if (!frame) return std::nullopt;
        const auto ftp = mavlink::decode_as<mavlink::msg::FileTransferProtocol>(*frame);
        if (!ftp) return std::nullopt;
        return mavlink_ftp::decode(ftp->payload);
    }
    // Counts the station's FTP requests, and the resets and opens among them sent while a stream
    // could still be coming.
    void judge_request(const mavlink_ftp::Packet& req, Instant sent) {
        ++ftp_sent_;
        using mavlink_ftp::Opcode;
        if ((req.opcode == Opcode::ResetSessions && streams_.coming(ftp_sent_, sent)) ||
            (req.opcode == Opcode::OpenFileRO && streams_.coming(ftp_sent_, sent, req.session)))
            ++resets_in_stream_;
    }

    void send_param(std::uint16_t index, Instant arrived) {
        const Instant ready = std::max(arrived, last_param_ + sc_.pacing);
        last_param_ = ready;
        send(param_value(index), ready);
    }
    Bytes param_value(std::uint16_t index) const {
        mavlink::msg::ParamValue pv;
        const std::string& name = names_[index];
        std::memcpy(pv.param_id.data(), name.data(), std::min<std::size_t>(name.size(), 16));
        pv.param_value = values_[index];
        pv.param_type = 9;
        pv.param_index = index;
        pv.param_count = sc_.param_count;
        return mavlink::encode_v2(1, 1, 0, pv);
    }

    // When a frame of `bytes` the vehicle has ready at `ready` lands at the station, the radio
    // otherwise idle.
    Instant lands(Instant ready, std::size_t bytes) const {
        return ready + dur(frame_secs(bytes)) + sc_.latency;
    }

    // When an FTP reply the worker has ready at `ready` goes to the radio: a relay holding the
    // FTP messages lets it go as the hold ends.
    Instant ftp_leaves(Instant ready) const {
        if (ftp_hold_ && ready >= ftp_hold_->first && ready < ftp_hold_->second)
            return ftp_hold_->second;
        return ready;
    }
    // FTP replies go to the radio when the worker has them ready (by `until`, the clock's time by
    // default), in that order.
    void release_ftp(std::optional<Instant> until = std::nullopt) {
        const Instant now = until.value_or(clock_.steady());
        while (!ftp_out_.empty() && ftp_leaves(ftp_out_.begin()->first) <= now) {
            auto node = ftp_out_.extract(ftp_out_.begin());
            send(std::move(node.mapped().frame), ftp_leaves(node.key()), true,
                 node.mapped().stream);
        }
    }

    void answer(const mavlink::Frame& frame, Instant sent, Instant arrived) {
        if (auto ftp = mavlink::decode_as<mavlink::msg::FileTransferProtocol>(frame)) {
            const mavlink_ftp::Packet req = mavlink_ftp::decode(ftp->payload);
            const std::size_t bursts = server_.bursts;
            const auto replies = worker_.arrive(*ftp, arrived, {frame.sysid, frame.compid});
            const bool burst = server_.bursts > bursts;
            ++ftp_requests_[req.opcode];
            const bool copy = burst && last_burst_seq_ == req.seq;
            if (burst) last_burst_seq_ = req.seq;
            duplicated_bursts_ += copy;
            if (burst && !copy && streams_.coming(ftp_sent_, sent)) ++overlapping_bursts_;
            std::optional<std::size_t> stream;
            if (burst && !copy) {
                stream = streams_out_.size();
                streams_out_.push_back({server_.streamed_path, req.offset});
            }
            for (const FtpSimSent& out : with_faults(faults_, req, replies)) {
                const auto& p = out.answer;
                if (p && burst && !copy && p->opcode == mavlink_ftp::Opcode::Ack)
                    streamed_ += p->data().size();
                Bytes frame_bytes = std::visit(
                    [](const auto& m) { return mavlink::encode_v2(1, 1, 0, m); }, out.msg);
                if (out.set_aside) {
                    set_aside_.push_back({std::move(frame_bytes), !burst && p, stream});
                    continue;
                }
                if (!out.lost && !(p && sc_.drop_ftp_reply && sc_.drop_ftp_reply(*p))) {
                    if (!burst && p) streams_.answered(lands(out.ready, frame_bytes.size()));
                    ftp_out_.emplace(out.ready,
                                     FtpOut{std::move(frame_bytes), p ? stream : std::nullopt});
                }
                // What was set aside goes right behind it.
                for (SetAside& aside :
                     out.lets_go ? std::exchange(set_aside_, {}) : std::vector<SetAside>{}) {
                    if (aside.answer) streams_.answered(lands(out.ready, aside.frame.size()));
                    ftp_out_.emplace(out.ready, FtpOut{std::move(aside.frame), aside.stream});
                }
            }
            // A stream is coming until its last data packet lands (the EOF behind it reads
            // nothing: a reset waiting behind it closes no file in use).
            const auto last_data =
                std::find_if(replies.rbegin(), replies.rend(), [](const FtpSimWorker::Reply& r) {
                    const Message* m = r.ftp();
                    return m && mavlink_ftp::decode(m->payload).opcode == mavlink_ftp::Opcode::Ack;
                });
            if (burst && !copy && last_data != replies.rend())
                streams_.stream(
                    ftp_sent_, req.session,
                    lands(last_data->ready, mavlink::encode_v2(1, 1, 0, *last_data->ftp()).size()));
            // What is ready as the request arrives leaves at once, a burst's later packets each
            // at its time.
            release_ftp(arrived);
        } else if (mavlink::decode_as<mavlink::msg::ParamRequestList>(frame)) {
            for (std::uint16_t i = 0; i < sc_.param_count; ++i)
                send_param(i, arrived);
        } else if (auto read = mavlink::decode_as<mavlink::msg::ParamRequestRead>(frame)) {
            if (read->param_index >= 0 && read->param_index < sc_.param_count)
                send_param(static_cast<std::uint16_t>(read->param_index), arrived);
        } else if (auto set = mavlink::decode_as<mavlink::msg::ParamSet>(frame)) {
            const auto& id = set->param_id;
            const std::string name(id.begin(), std::find(id.begin(), id.end(), '\0'));
            const auto it = std::find(names_.begin(), names_.end(), name);
            if (it == names_.end()) return;
            const auto index = static_cast<std::uint16_t>(it - names_.begin());
            values_[index] = set->param_value;
            send_param(index, arrived);
            // The echo of a write goes out on every port.
            if (sc_.second_port_late.count() > 0) send_second(param_value(index), arrived);
        } else if (mavlink::decode_as<mavlink::msg::RequestDataStream>(frame)) {
            stream_requests_.push_back(arrived);
        } else if (auto cmd = mavlink::decode_as<mavlink::msg::CommandLong>(frame);
                   cmd && cmd->command == 512 && cmd->param1 == 2) {
            send(system_time(arrived), arrived); // REQUEST_MESSAGE SYSTEM_TIME
        }
    }

    ParamSimScenario sc_;
    timebase::ManualClock& clock_;
    chan::BoundedQueue<tx_thread::Bytes>& uplink_;
    std::mt19937 rng_;
    FtpSimServer server_;
    FtpSimWorker worker_{server_};
    FtpFaultPlan faults_{sc_.ftp_faults};
    FtpStreamWatch streams_;
    std::size_t ftp_sent_ = 0; // FTP requests the station sent
    std::size_t resets_in_stream_ = 0;
    // Replies the worker has not yet let go, and the stream each belongs to.
    struct FtpOut {
        Bytes frame;
        std::optional<std::size_t> stream;
    };
    std::multimap<Instant, FtpOut> ftp_out_;
    std::size_t streamed_ = 0;
    std::size_t duplicated_bursts_ = 0;
    std::size_t lost_burst_reads_ = 0;
    // The streams the vehicle sent (a radio's copy aside), in order: the file and offset of each,
    // whether any of it reached the station, and where the bytes it brought there end.
    struct StreamOut {
        std::string path;
        std::uint32_t offset = 0;
        bool seen = false;
        std::uint64_t brought = 0;
    };
    std::vector<StreamOut> streams_out_;
    // Answers the fault plan set aside (whether each answers a plain request, the stream it
    // belongs to), in order.
    struct SetAside {
        Bytes frame;
        bool answer = false;
        std::optional<std::size_t> stream;
    };
    std::vector<SetAside> set_aside_;
    std::optional<std::uint16_t> last_burst_seq_;
    std::map<mavlink_ftp::Opcode, std::size_t> ftp_requests_;
    Bytes file_;
    std::vector<std::string> names_; // by index (the file's order)
    std::vector<float> values_;
    std::deque<std::pair<Instant, Bytes>> downlink_;
    std::size_t to_copy_ = 0; // frames the second path saw
    std::uint8_t seq_ = 0;    // the next frame's sequence number
    Instant downlink_free_{};
    Instant uplink_free_{};
    Instant last_param_{};
    Instant start_{};
    Instant booted_{};
    bool rebooted_ = false;
    std::optional<std::pair<Instant, Instant>> fade_;
    std::optional<std::pair<Instant, Instant>> ftp_hold_;
    Schedule first_port_;
    Schedule second_port_;
    std::uint8_t seq2_ = 0; // the second port's next sequence number
    Instant second_free_{};
    Instant next_slot_{}; // a steady vehicle's next slot
    std::uint64_t slot_no_ = 0;
    std::deque<Bytes> waiting_; // frames for its next slots
    bool arm_told_ = false;
    bool disarm_told_ = false;
    std::optional<Instant> back_at_; // back from a restart since
    std::vector<Instant> stream_requests_;
    std::size_t overlapping_bursts_ = 0;
};

struct ParamSimResult {
    double secs = 0;         // simulated time from the loop's start until the download ended
    bool ended = false;      // the download ended (complete or not) within the time limit
    std::size_t missing = 0; // parameters absent from the state or held with another value
    std::vector<protocol::FtpResultMsg> ftp_results; // the FTP tab's results, in order
    std::uint64_t tx_drops = 0;                      // frames the bounded transmit queue dropped
    std::vector<std::string> lines;                  // console lines in order
    std::vector<protocol::ParamWrite> param_writes;  // the engine's write verdicts in order
    std::vector<double> line_secs; // simulated time of each line since the loop's start
};

// A session loop on the simulated link, with the real transmit queue's capacity; the recording
// is optional.
class ParamSimLink {
public:
    explicit ParamSimLink(const ParamSimScenario& sc, engine::FrameRecorder* recorder = nullptr)
        : sc_(sc),
          vehicle_(sc, clock, *queue_), io_{.writer = writer_,
                                            .reader = vehicle_,
                                            .state = state,
                                            .snapshots = snapshots_,
                                            .commands = commands_,
                                            .recorder = recorder,
                                            .capture = nullptr,
                                            .tx_drops = *drops_,
                                            .disconnect_requested = disconnect_,
                                            .replay = nullptr,
                                            .slot = slot_,
                                            .seq = seq_,
                                            .kind = sc.kind,
                                            .clock = clock,
                                            .proxy = [] {
                                                return std::shared_ptr<proxy::ProxyHandle>();
                                            }} {}

    // Runs the loop from its start until the first parameter download has ended, or until
    // `limit` of simulated time has passed.
    ParamSimResult run(std::chrono::seconds limit = std::chrono::seconds(600)) {
        return run_loop(limit, true);
    }
    // Runs the loop (from its start on the first call) for `span` of simulated time, whatever the
    // downloads do; `ended` tells whether the last download that started has ended.
    ParamSimResult run_for(std::chrono::seconds span) { return run_loop(span, false); }

    engine::CommandQueue& commands() { return commands_; }

    const ParamSimVehicle& vehicle() const { return vehicle_; }
    ParamSimVehicle& vehicle() { return vehicle_; }
    engine::SessionLoop& loop() { return *loop_; }

    timebase::ManualClock clock;
    protocol::FcState state;
    // Sees every snapshot the loop publishes, in order.
    std::function<void(const protocol::FcState&)> on_snapshot;

private:
    ParamSimResult run_loop(std::chrono::seconds limit, bool stop_at_end) {
        ParamSimResult out;
        const protocol::Instant start = clock.steady();
        if (!loop_) {
            loop_.emplace(io_);
            loop_start_ = start;
            if (!loop_->start()) return out;
        }
        bool started = loop_->loop_state().fetch_active;
        while (clock.steady() - start < limit) {
            const bool more = loop_->run_pass() != engine::Flow::End;
            const double now = std::chrono::duration<double>(clock.steady() - loop_start_).count();
            for (const auto& snapshot : snapshots_.drain()) {
                if (on_snapshot) on_snapshot(snapshot);
                for (const protocol::ConsoleLine& line : snapshot.log_messages)
                    out.lines.push_back(line.text);
                out.line_secs.resize(out.lines.size(), now);
                for (const protocol::FtpResultMsg& result : *snapshot.ftp_results)
                    out.ftp_results.push_back(result);
                for (const protocol::ParamWrite& write : snapshot.param_writes)
                    out.param_writes.push_back(write);
            }
            if (!more) break;
            started |= loop_->loop_state().fetch_active;
            out.ended = started && !loop_->loop_state().fetch_active;
            if (stop_at_end && out.ended) break;
        }
        out.secs = std::chrono::duration<double>(clock.steady() - start).count();
        out.missing = vehicle_.missing(state.params);
        out.tx_drops = drops_->load();
        return out;
    }

    ParamSimScenario sc_;
    std::shared_ptr<chan::BoundedQueue<tx_thread::Bytes>> queue_ =
        std::make_shared<chan::BoundedQueue<tx_thread::Bytes>>(tx_thread::queue_capacity);
    std::shared_ptr<transport::DropCounter> drops_ = std::make_shared<transport::DropCounter>(0);
    tx_thread::ChanWriter writer_{queue_, drops_};
    ParamSimVehicle vehicle_;
    engine::SnapshotQueue snapshots_;
    engine::CommandQueue commands_;
    bool disconnect_ = false;
    tx_thread::RcOverrideSlot slot_;
    tx_thread::SeqCounter seq_{0};
    engine::LinkIo io_;
    std::optional<engine::SessionLoop> loop_;
    protocol::Instant loop_start_{};
};

} // namespace test_support
