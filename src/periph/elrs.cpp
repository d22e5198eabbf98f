/*
 * Switches a transmitter module to MAVLink by exchanging CRSF parameter frames over a byte port.
 * Control runs from `run_fix`, which opens and closes the port, to `fix_link_mode`, which pings,
 * reads fields, writes the chosen option and then hands the port to `confirm_mavlink`. Pings and
 * chunk requests go out through `build_ext_frame` and their answers come back through
 * `wait_frame`, whose content the small parsers turn into names and options. One receive buffer
 * serves all CRSF waits of a run, so bytes read past one answer are still there for the next.
 */
#include "periph/elrs.hpp"

#include "mavlink/parser.hpp"
#include "periph/crsf.hpp"
#include "util/log.hpp"
#include "util/text_parse.hpp"

#include <algorithm>
#include <array>
#include <fmt/format.h>

namespace elrs {
namespace {

// Content offsets of a received frame (type, destination, origin, payload).
constexpr std::size_t content_payload = 3;
constexpr std::size_t device_info_count_gap = 12; // bytes between the name's 0 and the count
// These offsets count from the type byte: type 0, destination 1, origin 2, then the payload from
// 3. The minimum size of 6 demands at least one data byte at offset 5.
constexpr std::size_t entry_field_index = 3;
constexpr std::size_t entry_chunks_remaining = 4;
constexpr std::size_t entry_data = 5;
constexpr std::size_t entry_min_size = 6;
// Field data offsets.
constexpr std::size_t field_type_at = 1;
constexpr std::size_t field_name_at = 2;
// The top bit is no part of the kind: a type byte of 0x89 is compared as 9.
constexpr std::uint8_t field_type_mask = 0x7F;

// Both texts are compared with the output of `ascii_lower`, so they must stay in lower case.
constexpr std::string_view link_mode_name = "link mode";
constexpr std::string_view mavlink_option = "mavlink";
// Option indices travel as one byte.
constexpr std::size_t max_option_index = 255;

std::shared_ptr<spdlog::logger> logger() {
    static const auto log = logging::get("skarnvelde::elrs");
    return log;
}

// The frame starts a module sends here (the receiver's address is not one of them).
bool is_module_start(std::uint8_t byte) {
    return byte == crsf::sync_flight_controller || byte == crsf::sync_handset ||
           byte == crsf::sync_tx_module;
}

// Touches A to Z only, whatever the locale, so the bytes of multi-byte UTF-8 characters pass
// unchanged.
std::string ascii_lower(std::string_view text) {
    std::string out(text);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

std::string join(const std::vector<std::string>& parts, std::string_view separator) {
    std::string out;
    for (std::size_t i = 0; i < parts.size(); ++i) {
        if (i > 0) out += separator;
        out += parts[i];
    }
    return out;
}

// All chunks of one field, or nothing when it cannot be read (skipped without a report).
std::optional<Bytes> read_field(BytePort& port, Bytes& buffer, std::uint8_t index,
                                const Timing& timing) {
    Bytes data;
    // Each chunk is requested until a fitting answer comes, at most three times with 1 s each, so
    // a silent field costs about 3 s. A failed write gives the field up at once. An entry that is
    // too short or belongs to another field uses up an attempt.
    for (std::uint8_t chunk = 0;; ++chunk) {
        std::optional<Bytes> answer;
        for (int attempt = 0; attempt < chunk_attempts && !answer; ++attempt) {
            const std::array<std::uint8_t, 2> request{index, chunk};
            if (!port.write(
                    build_ext_frame(frame_type::parameter_read, crsf::sync_tx_module, request)))
                return std::nullopt;
            std::optional<Bytes> entry =
                wait_frame(port, buffer, frame_type::parameter_settings_entry,
                           timing.now() + chunk_timeout, timing);
            // The chunk index of the answer is not carried back; the field index is.
            if (entry && entry->size() >= entry_min_size && (*entry)[entry_field_index] == index)
                answer = std::move(entry);
        }
        if (!answer) return std::nullopt;
        data.insert(data.end(), answer->begin() + entry_data, answer->end());
        if ((*answer)[entry_chunks_remaining] == 0) return data;
        // Chunk 29 may still be followed by chunk 30, but if 30 also announces more, the field is
        // dropped. This also keeps the 8-bit counter from wrapping.
        if (chunk > last_chunk_to_follow) return std::nullopt; // longer than any real field
    }
}

// Whether the module now speaks MAVLink: the port is reopened at 460800 baud and read until one
// MAVLink frame with a good checksum arrives. Ok, or why it could not be confirmed.
Result<void> confirm_mavlink(BytePort& port, const std::string& port_name, const Timing& timing) {
    // The port must be closed before it can be opened at the new speed. On success it is left open
    // at 460800 baud, and `run_fix` closes it.
    port.close();
    const auto deadline = timing.now() + mavlink_confirm_timeout;
    mavlink::Parser parser;
    std::array<std::uint8_t, read_size> chunk{};
    bool open = false;
    std::string open_error;
    // The deadline is tested only between steps, so an open, read or wait already under way can
    // run a little past it.
    while (timing.now() < deadline) {
        if (!open) {
            auto opened = port.open(port_name, mavlink_baud, port_read_timeout);
            if (!opened) {
                // The module may re-enumerate on USB after the change: try again shortly.
                open_error = opened.error();
                timing.wait(open_retry_wait);
                continue;
            }
            open = true;
        }
        const ReadResult read = port.read(chunk);
        switch (read.status) {
        case ReadStatus::Data:
            if (read.count == 0) {
                timing.wait(empty_read_wait);
                break;
            }
            parser.push(std::span<const std::uint8_t>(chunk).first(read.count));
            // A single parsed message is enough; the parser lives outside the loop, so a frame
            // split over several reads is still put together.
            if (parser.next()) return {};
            break;
        case ReadStatus::TimedOut:
            timing.wait(timed_out_wait);
            break;
        case ReadStatus::Failed:
            // A read failure does not end the check: the port is closed and the next pass opens it
            // again, until the deadline. The error text is kept for the report below.
            port.close();
            open = false;
            open_error = read.error;
            timing.wait(open_retry_wait);
            break;
        }
    }
    // Two outcomes need different advice: the port could not be kept open, or it was open and no
    // MAVLink came.
    if (!open && !open_error.empty())
        return fail("could not confirm the switch — cannot reopen {} at {} baud ({}). Reconnect "
                    "with baud {} to check.",
                    port_name, mavlink_baud, open_error, mavlink_baud);
    return fail("could not confirm the switch — the module stopped answering CRSF, but no "
                "MAVLink arrived at {} baud within {} s. Power on the vehicle and its receiver, "
                "then reconnect with baud {} to check.",
                mavlink_baud,
                std::chrono::duration_cast<std::chrono::seconds>(mavlink_confirm_timeout).count(),
                mavlink_baud);
}

} // namespace

Bytes build_ext_frame(std::uint8_t type, std::uint8_t destination,
                      std::span<const std::uint8_t> payload) {
    Bytes frame;
    frame.reserve(payload.size() + 6);
    frame.push_back(crsf::sync_flight_controller);
    // The length counts type, destination, origin and CRC besides the payload; sync and length
    // itself make up the 6 reserved above. A ping without payload is 6 bytes with length 4, and a
    // chunk request with 2 payload bytes is 8 bytes with length 6. The limit of 58 payload bytes
    // follows from the largest CRSF length, 62.
    frame.push_back(static_cast<std::uint8_t>(payload.size() + 4));
    frame.push_back(type);
    frame.push_back(destination);
    frame.push_back(crsf::sync_handset);
    frame.insert(frame.end(), payload.begin(), payload.end());
    // The checksum starts at the type, so sync and length are skipped.
    frame.push_back(crsf::crc8(std::span<const std::uint8_t>(frame).subspan(2)));
    return frame;
}

// A text cut off before its 0 byte is refused rather than returned in part. `next` may equal the
// data size when the 0 is the last byte, so callers check it before indexing. A 0 right at `start`
// gives an empty text.
std::optional<CText> cstr_at(std::span<const std::uint8_t> data, std::size_t start) {
    if (start >= data.size()) return std::nullopt;
    const auto begin = data.begin() + static_cast<std::ptrdiff_t>(start);
    const auto end = std::find(begin, data.end(), std::uint8_t{0});
    if (end == data.end()) return std::nullopt;
    const std::string_view raw(reinterpret_cast<const char*>(&*begin),
                               static_cast<std::size_t>(end - begin));
    return CText{text_parse::lossy_utf8(raw), static_cast<std::size_t>(end - data.begin()) + 1};
}

// Walks the data by the `next` of each text. For the bytes 0, 9, "A", 0, "x;y", 0, 1 the name
// starts at 2 and its `next` is 4, the options end with `next` 8, and data[8] = 1 selects "y".
std::optional<TextSelection> parse_text_selection(std::span<const std::uint8_t> data) {
    if (data.size() < 2) return std::nullopt;
    std::optional<CText> name = cstr_at(data, field_name_at);
    if (!name) return std::nullopt;
    if ((data[field_type_at] & field_type_mask) != field_type_text_selection) return std::nullopt;
    std::optional<CText> options = cstr_at(data, name->next);
    if (!options || options->next >= data.size()) return std::nullopt;
    TextSelection field{std::move(name->text), {}, data[options->next]};
    std::string_view rest = options->text;
    // Empty options are kept because an option's position is the value written to the module:
    // "a;;b" gives three entries with "b" at index 2. The body runs at least once, so even an
    // empty text yields one option.
    for (;;) {
        const std::size_t semicolon = rest.find(';');
        field.options.emplace_back(text_parse::trim(rest.substr(0, semicolon)));
        if (semicolon == std::string_view::npos) break;
        rest.remove_prefix(semicolon + 1);
    }
    return field;
}

// The buffer is searched before the clock is checked, so a frame that has already arrived is
// returned even after the deadline. Frames are matched by type alone, and the content may be as
// short as one byte, so callers check sizes themselves.
std::optional<Bytes> wait_frame(ByteSource& source, Bytes& buffer, std::uint8_t type,
                                timebase::SteadyTime deadline, const Timing& timing) {
    std::array<std::uint8_t, read_size> chunk{};
    for (;;) {
        std::size_t pos = 0;
        while (const auto frame = crsf::find_frame(buffer, pos, &is_module_start)) {
            const auto start = buffer.begin() + static_cast<std::ptrdiff_t>(frame->start);
            const auto end = start + static_cast<std::ptrdiff_t>(frame->size);
            const bool wanted = start[2] == type;
            // Copied before the erase, which invalidates both iterators. Starting at +2 drops sync
            // and length, and ending at -1 drops the CRC.
            Bytes content = wanted ? Bytes(start + 2, end - 1) : Bytes{};
            buffer.erase(buffer.begin(), end);
            if (wanted) return content;
            // The erase moved the remaining bytes to the front, so the old offset no longer fits.
            pos = 0;
        }
        // Everything before `pos` can never start a frame; a frame still arriving stays.
        buffer.erase(buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(pos));

        if (timing.now() >= deadline) return std::nullopt;
        const ReadResult read = source.read(chunk);
        switch (read.status) {
        case ReadStatus::TimedOut:
            timing.wait(timed_out_wait);
            break;
        case ReadStatus::Failed:
            logger()->debug("read failed: {}", read.error);
            return std::nullopt;
        case ReadStatus::Data:
            if (read.count == 0) {
                timing.wait(empty_read_wait);
                break;
            }
            buffer.insert(buffer.end(), chunk.begin(),
                          chunk.begin() + static_cast<std::ptrdiff_t>(read.count));
            // When the cap is exceeded the oldest bytes go and the newest 4096 stay.
            if (buffer.size() > max_buffered)
                buffer.erase(buffer.begin(),
                             buffer.end() - static_cast<std::ptrdiff_t>(max_buffered));
            break;
        }
    }
}

Result<DeviceInfo> ping_once(BytePort& port, Bytes& buffer, const Timing& timing) {
    if (auto sent = port.write(build_ext_frame(frame_type::device_ping, address_broadcast, {}));
        !sent)
        return fail_text(sent.error());
    const std::optional<Bytes> info = wait_frame(port, buffer, frame_type::device_info,
                                                 timing.now() + device_info_timeout, timing);
    if (!info) return fail_text("no DEVICE_INFO reply");
    std::optional<CText> name = cstr_at(*info, content_payload);
    if (!name) return fail_text("malformed DEVICE_INFO");
    // With the name "TX" at offsets 3 and 4 and its 0 at 5, `next` is 6 and the count is read at
    // 18.
    const std::size_t count_at = name->next + device_info_count_gap;
    if (count_at >= info->size()) return fail_text("DEVICE_INFO too short for field count");
    return DeviceInfo{std::move(name->text), (*info)[count_at]};
}

Result<std::string> fix_link_mode(BytePort& port, const std::string& port_name,
                                  const Progress& progress, const Timing& timing) {
    Bytes buffer;
    Result<DeviceInfo> device = ping_once(port, buffer, timing);
    // The first ping was sent above, hence the start at 1. The loop ends with the first answer, or
    // after three pings with the last error kept for the report.
    for (int attempt = 1; attempt < ping_attempts && !device; ++attempt)
        device = ping_once(port, buffer, timing);
    if (!device) return fail("no CRSF device answered ping ({})", device.error());
    progress(
        fmt::format("ELRS: found \"{}\" with {} config fields", device->name, device->field_count));

    std::optional<Bytes> link_mode;
    std::uint8_t link_mode_index = 0;
    // The counter is wider than a byte because the count can be 255; an 8-bit index would wrap to
    // 0 and never exceed it.
    for (unsigned index = 1; index <= device->field_count; ++index) {
        const auto field_index = static_cast<std::uint8_t>(index);
        std::optional<Bytes> data = read_field(port, buffer, field_index, timing);
        if (!data) {
            // One unreadable field must not hide a later "Link Mode", so the search goes on.
            logger()->debug("field {} unreadable, skipped", index);
            continue;
        }
        const std::optional<CText> name = cstr_at(*data, field_name_at);
        if (name && ascii_lower(name->text) == link_mode_name) {
            link_mode = std::move(data);
            link_mode_index = field_index;
            break;
        }
    }
    if (!link_mode)
        return fail("no \"Link Mode\" field among {} fields — not an ELRS TX module, or firmware "
                    "too old",
                    device->field_count);

    const std::optional<TextSelection> field = parse_text_selection(*link_mode);
    if (!field) return fail_text("Link Mode field is not a selection — unexpected module firmware");
    const bool current_known = field->current < field->options.size();
    progress(fmt::format("ELRS: Link Mode options: {} (current: {})", join(field->options, "; "),
                         current_known ? field->options[field->current] : "?"));

    // Limits the search to indices 0 to 255, so the cast to one byte in the write request loses
    // nothing.
    const std::size_t searched = std::min(field->options.size(), max_option_index + 1);
    std::optional<std::size_t> target;
    for (std::size_t i = 0; i < searched && !target; ++i)
        if (ascii_lower(field->options[i]).find(mavlink_option) != std::string::npos) target = i;
    if (!target)
        return fail_text("Link Mode has no MAVLink option — update the module to ELRS 3.4+");
    // Success without touching the module. A current index outside the options can never equal the
    // target, so in that case the write goes ahead.
    if (*target == field->current) return std::string("module is already in MAVLink link mode");

    progress(fmt::format("ELRS: writing Link Mode = \"{}\"", field->options[*target]));
    const std::array<std::uint8_t, 2> write{link_mode_index, static_cast<std::uint8_t>(*target)};
    if (auto sent =
            port.write(build_ext_frame(frame_type::parameter_write, crsf::sync_tx_module, write));
        !sent)
        return fail_text(sent.error());

    timing.wait(settle_after_write);
    // Here an answer is the bad outcome. Any error of `ping_once`, be it a time-out, a failed
    // write or a malformed reply, counts as silence, and so `confirm_mavlink` has to decide.
    if (ping_once(port, buffer, timing))
        return fail_text("module still answers CRSF — the write does not stick while a receiver "
                         "is linked. Power off the receiver and try again.");
    progress(
        fmt::format("ELRS: module went silent — checking for MAVLink at {} baud", mavlink_baud));
    if (auto confirmed = confirm_mavlink(port, port_name, timing); !confirmed)
        return fail_text(confirmed.error());
    progress(fmt::format("ELRS: MAVLink arrives at {} baud", mavlink_baud));
    return std::string("port went silent — module switched to MAVLink link mode. Reconnect with "
                       "baud 460800.");
}

Result<std::string> run_fix(BytePort& port, const std::string& port_name, std::uint32_t baud,
                            const Progress& progress, const Timing& timing) {
    bool open = false;
    for (int attempt = 0; attempt < open_attempts && !open; ++attempt) {
        // The pause also comes before the first attempt, giving a previous holder of the port time
        // to let go. Six failures take at least 3 s.
        timing.wait(open_retry_wait);
        auto opened = port.open(port_name, baud, port_read_timeout);
        if (!opened) logger()->debug("open {} failed: {}", port_name, opened.error());
        open = opened.has_value();
    }
    if (!open) return fail("could not open {} (port busy?)", port_name);
    Result<std::string> result = fix_link_mode(port, port_name, progress, timing);
    // Runs after success and failure alike, whatever state `confirm_mavlink` left the port in.
    port.close();
    return result;
}

} // namespace elrs
