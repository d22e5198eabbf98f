// Folding of the messages that carry texts, parameters, command results, versions and
// calibration progress; the gap-fill index list.
#include "mavlink/enums.hpp"
#include "mavlink/tables.hpp"
#include "util/saturate.hpp"
#include "util/text_format.hpp"
#include "vehicle/char_array.hpp"
#include "vehicle/mavlink_apply.hpp"
#include "vehicle/mavlink_apply_detail.hpp"

#include <algorithm>
#include <cctype>
#include <fmt/format.h>
#include <iterator>

namespace vehicle {

namespace detail {

namespace {

using protocol::FcState;
using protocol::Feedback;
using protocol::FeedbackLevel;
using protocol::Instant;

// A short line without ":" at the level of the current feedback continues the previous line
// (the autopilot splits long texts).
constexpr std::size_t max_continuation_bytes = 19;
// The trailing space belongs to each prefix, so that cutting the prefix leaves the bare text. The
// match is case-sensitive and only at the start of a line.
constexpr std::string_view prearm_prefix = "PreArm: ";
constexpr std::string_view frame_prefix = "Frame: ";
constexpr std::string_view rcout_prefix = "RCOut: ";
constexpr std::size_t board_id_hex_words = 3;
constexpr std::size_t board_id_word_digits = 8;
constexpr std::uint16_t param_index_unknown = 65535; // a PARAM_VALUE without an index

constexpr std::uint16_t cmd_external_position_estimate = enums::MAV_CMD_EXTERNAL_POSITION_ESTIMATE;
constexpr std::uint16_t cmd_do_aux_function = enums::MAV_CMD_DO_AUX_FUNCTION;
constexpr std::uint16_t cmd_accelcal_vehicle_pos = enums::MAV_CMD_ACCELCAL_VEHICLE_POS;
constexpr std::uint32_t accelcal_success = enums::ACCELCAL_VEHICLE_POS_SUCCESS;
constexpr std::uint32_t accelcal_failed = enums::ACCELCAL_VEHICLE_POS_FAILED;
// Both markers share a field with the requested position and lie well outside the range of
// positions, so a reader can tell an outcome from a request.
constexpr std::uint8_t accel_pos_succeeded = 100;
constexpr std::uint8_t accel_pos_failed = 200;
// Number of compasses with a slot in the state; both calibration folds check the compass id
// against it before indexing.
constexpr std::size_t compasses = 3;
constexpr std::uint8_t mag_cal_complete_pct = 100;

// The cast to unsigned char is needed because isxdigit is undefined for the negative values a
// plain char can have in non-ASCII text.
bool is_hex_word(std::string_view word) {
    return word.size() == board_id_word_digits && std::ranges::all_of(word, [](char c) {
               return std::isxdigit(static_cast<unsigned char>(c)) != 0;
           });
}

// A board identification line: more than three words, the last three eight hex digits each
// ("CubeOrange 00380029 3231510F 37373935").
bool is_board_id_line(std::string_view line) {
    const std::vector<std::string_view> words = text::words(line);
    // At least one word must precede the three hex words. The check also guarantees that stepping
    // back three from the end stays inside the vector.
    if (words.size() <= board_id_hex_words) return false;
    return std::all_of(words.end() - board_id_hex_words, words.end(), is_hex_word);
}

// The boot banner's identity lines; the first matching case applies.
void note_identity_line(const std::string& text, FcState& s) {
    if (text.starts_with(frame_prefix)) {
        s.frame_string = text.substr(frame_prefix.size());
    } else if (text.starts_with(rcout_prefix)) {
        s.rcout_string = text.substr(rcout_prefix.size());
    } else if (text.starts_with("IMU") && text.find("sampling") != std::string::npos) {
        // One line per IMU: "IMU0: fast sampling ..." replaces the earlier IMU0 line.
        const std::string_view key = std::string_view(text).substr(0, text.find(':'));
        // The key is the part before the colon, such as "IMU0". Without a colon find returns npos
        // and the key is the whole text, so only a line that begins with that whole text is
        // replaced.
        const auto it = std::ranges::find_if(
            s.imu_strings, [&](const std::string& line) { return line.starts_with(key); });
        if (it != s.imu_strings.end()) {
            *it = text;
        } else {
            s.imu_strings.push_back(text);
        }
    } else if (s.board_id.empty() && is_board_id_line(text)) {
        // The first board line is kept: once board_id is filled, later lines that look alike are
        // not tested any more.
        s.board_id = text;
    }
}

// Extends the greatest pre-arm text (byte order) by a continuation line.
void extend_greatest_prearm(const std::string& tail, FcState& s, Instant now) {
    // The caller must make sure the set is not empty, because stepping back from the end of an
    // empty set is undefined. The order below matters too: the new text is built and the time
    // entry erased while the iterator is still valid, then the set entry goes. The text is moved
    // last, after it has served as the key for the new time.
    const auto greatest = std::prev(s.prearm_failures.end());
    std::string extended = *greatest + tail;
    s.prearm_seen.erase(*greatest);
    s.prearm_failures.erase(greatest);
    s.prearm_seen[extended] = now;
    s.prearm_failures.insert(std::move(extended));
}

// The text views string literals, so a ResultText can be copied and kept without regard to
// lifetime.
struct ResultText {
    std::string_view text;
    FeedbackLevel level;
};

// The numbers are MAVLink's MAV_RESULT values. A result above 5 reads as "unknown" with a warning
// rather than being dropped.
ResultText command_result(std::uint8_t result) {
    switch (result) {
    case 0:
        return {"accepted", FeedbackLevel::Ok};
    case 1:
        return {"temporarily rejected", FeedbackLevel::Warn};
    case 2:
        return {"denied", FeedbackLevel::Error};
    case 3:
        return {"unsupported", FeedbackLevel::Warn};
    case 4:
        return {"failed", FeedbackLevel::Error};
    case 5:
        return {"in progress", FeedbackLevel::Ok};
    default:
        return {"unknown", FeedbackLevel::Warn};
    }
}

// "COMPONENT_ARM_DISARM" for 400; the number when the codec does not know the command.
std::string command_name(std::uint16_t command) {
    // The enum is looked up once, on the first call, and the pointer is kept. It is null when the
    // codec has no such enum, and then the number is shown.
    static const EnumInfo* const commands = find_enum("MAV_CMD");
    if (commands) {
        if (auto name = enum_entry_name(*commands, command)) {
            std::string_view n = *name;
            // Eight is the length of "MAV_CMD_"; the two must change together.
            if (n.starts_with("MAV_CMD_")) n.remove_prefix(8);
            return std::string(n);
        }
    }
    return fmt::format("{}", command);
}

// The type byte is read as ranges, tested from the top down, so values between the named steps
// count as the lower one: 130 gives "-beta" and 63 gives "-dev". Only 255, an official release,
// has no suffix.
std::string_view release_suffix(std::uint8_t release_type) {
    if (release_type == 255) return "";
    if (release_type >= 192) return "-rc";
    if (release_type >= 128) return "-beta";
    if (release_type >= 64) return "-alpha";
    return "-dev";
}

std::uint8_t byte_of(std::uint32_t word, int shift) {
    return static_cast<std::uint8_t>((word >> shift) & 0xFF);
}

} // namespace

protocol::FeedbackLevel severity_level(std::uint8_t severity) {
    if (severity <= enums::MAV_SEVERITY_ERROR) return FeedbackLevel::Error;
    if (severity <= enums::MAV_SEVERITY_NOTICE) return FeedbackLevel::Warn;
    return FeedbackLevel::Ok;
}

// A text takes one of two paths. A continuation is appended to the last console line and to the
// feedback, and may extend a pre-arm failure. Any other text starts a new console line and becomes
// either a pre-arm failure or the new feedback, after a look for identity lines.
void fold(const msg::Statustext& m, FcState& s, Instant now) {
    std::string text = char_array_text(m.text);
    if (text.empty()) return;
    const FeedbackLevel level = severity_level(m.severity);

    // "Compass not healthy" has 19 bytes and can still continue a line, while "GPS 1: no fix"
    // starts a new one because of its colon. The console list is tested as well because back()
    // needs an element.
    if (s.feedback && s.feedback->level == level && text.size() <= max_continuation_bytes &&
        text.find(':') == std::string::npos && !s.log_messages.empty()) {
        protocol::ConsoleLine& line = s.log_messages.back();
        line.text += text;
        // The level is taken again from the joined line, since a deciding word may have been
        // split: "fai" followed by "led" makes an error only once joined.
        line.level = level_from_words(line.text);
        s.feedback->message += text;
        // The emptiness check is the precondition of extend_greatest_prearm.
        if (!s.prearm_failures.empty() && line.text.find("PreArm") != std::string::npos) {
            extend_greatest_prearm(text, s, now);
        }
        return;
    }

    if (text.starts_with(prearm_prefix)) {
        std::string failure = text.substr(prearm_prefix.size());
        // A repeated failure refreshes its time here, while the insert below leaves the set as it
        // is. The time is written first because the insert moves the text away.
        s.prearm_seen[failure] = now;
        s.prearm_failures.insert(std::move(failure));
    } else {
        // Pre-arm failures do not reach this branch, so they leave the current feedback in place.
        s.feedback = Feedback{text, level};
    }
    // The bare text is passed, before "[AP] " is added, because the identity lines are recognised
    // by how they start.
    note_identity_line(text, s);
    std::string line = fmt::format("[AP] {}", text);
    // The level is read into a local first, because the line is moved into the list in the next
    // step.
    const protocol::LogLevel line_level = level_from_words(line);
    s.log_messages.push_back({line_level, std::move(line)});
}

void fold(const msg::ParamValue& m, FcState& s, Instant) {
    fold_param_value(m, char_array_text(m.param_id), s);
}

void fold_param_value(const msg::ParamValue& m, std::string name, FcState& s) {
    // A message without a name changes nothing, not even the parameter count.
    if (name.empty()) return;
    s.param_count = m.param_count;
    // A default known from the packed parameter file survives the vehicle's echo, and so does a
    // known index: the echo of a write carries the index 65535 ("not given").
    auto [entry, added] = s.params.edit().try_emplace(std::move(name));
    entry->second.value = m.param_value;
    entry->second.param_type = m.param_type;
    // If a parameter is held with index 12, an echo with 65535 leaves it at 12. A parameter first
    // seen through an echo does get 65535, which missing_param_indices never counts as held.
    if (added || m.param_index != param_index_unknown) entry->second.index = m.param_index;
}

void fold(const msg::CommandLong& m, FcState& s, Instant) {
    if (m.command != cmd_accelcal_vehicle_pos) return;
    // The position travels as a float. Converting a negative or too large float with a plain cast
    // would be undefined, hence the saturating one.
    const std::uint32_t position = numeric::saturating_cast<std::uint32_t>(m.param1);
    if (position >= enums::ACCELCAL_VEHICLE_POS_LEVEL &&
        position <= enums::ACCELCAL_VEHICLE_POS_BACK) {
        // Positions are stored counting from zero: position 3 of the message becomes 2. Values
        // that are neither a position nor an outcome leave the field unchanged.
        s.accel_cal_requested_pos = static_cast<std::uint8_t>(position - 1);
    } else if (position == accelcal_success) {
        s.accel_cal_requested_pos = accel_pos_succeeded;
    } else if (position == accelcal_failed) {
        s.accel_cal_requested_pos = accel_pos_failed;
    }
}

void fold(const msg::CommandAck& m, FcState& s, Instant) {
    const auto [text, level] = command_result(m.result);
    if (m.command == cmd_external_position_estimate) {
        // The result of an external position estimate has its own field and returns early, so it
        // does not replace the feedback the operator is reading.
        s.ext_pos_result = std::string(text);
        return;
    }
    // This result is recorded in addition: the acknowledgement still becomes feedback below.
    if (m.command == cmd_do_aux_function) s.aux65_ack = std::string(text);
    s.feedback = Feedback{command_ack_text(m), level};
}

void fold(const msg::AutopilotVersion& m, FcState& s, Instant) {
    const std::uint32_t fw = m.flight_sw_version;
    // The version is packed one part per byte, highest first: 0x040600C0 reads as "4.6.0-rc", as
    // the low byte 0xC0 is 192.
    s.fw_version = fmt::format("{}.{}.{}{}", byte_of(fw, 24), byte_of(fw, 16), byte_of(fw, 8),
                               release_suffix(byte_of(fw, 0)));
    // A zero means that no version was given, and an earlier one is kept.
    if (const std::uint32_t os = m.os_sw_version; os != 0) {
        s.os_version = fmt::format("{}.{}.{}", byte_of(os, 24), byte_of(os, 16), byte_of(os, 8));
    }
    const auto& custom = m.flight_custom_version;
    // The first four bytes become eight hex digits. All zeros count as "no hash" and leave the
    // stored one alone.
    const std::string hash =
        fmt::format("{:02x}{:02x}{:02x}{:02x}", custom[0], custom[1], custom[2], custom[3]);
    if (hash != "00000000") s.git_hash = hash;
    s.board_version = m.board_version;
    s.uid = m.uid;
}

void fold(const msg::MagCalProgress& m, FcState& s, Instant) {
    // The id indexes fixed slots. Progress for a compass beyond them is not stored, yet it still
    // marks the calibration as active.
    if (m.compass_id < compasses) {
        s.mag_cal_pct[m.compass_id] = m.completion_pct;
        s.mag_cal_mask[m.compass_id] = m.completion_mask;
    }
    s.mag_cal_active = true;
}

void fold(const msg::MagCalReport& m, FcState& s, Instant) {
    // A report from one compass clears the flag even while others are running; the next progress
    // message sets it again.
    s.mag_cal_active = false;
    if (m.compass_id >= compasses) return;
    s.mag_cal_mask[m.compass_id] = {};
    if (m.cal_status == enums::MAG_CAL_SUCCESS) {
        s.mag_cal_pct[m.compass_id] = mag_cal_complete_pct;
        return;
    }
    // A failed calibration must not read as complete: the compass drops back to 0 % and the
    // operator gets the reason.
    s.mag_cal_pct[m.compass_id] = 0;
    static const EnumInfo* const statuses = find_enum("MAG_CAL_STATUS");
    // The number stands as the reason unless the codec has a name for the status.
    std::string reason = fmt::format("{}", m.cal_status);
    if (statuses) {
        if (auto name = enum_entry_name(*statuses, m.cal_status)) reason = *name;
    }
    s.feedback =
        Feedback{fmt::format("Compass {} calibration failed ({})", m.compass_id + 1, reason),
                 FeedbackLevel::Error};
}

} // namespace detail

// Error words are tested first, so a line with both "failed" and "WARN" is an error. Case matters
// in every comparison.
protocol::LogLevel level_from_words(std::string_view line) {
    const auto has = [&](std::string_view word) {
        return line.find(word) != std::string_view::npos;
    };
    if (has("error") || has("Error") || has("failed")) return protocol::LogLevel::Error;
    if (has("WARN") || has("mismatch")) return protocol::LogLevel::Warn;
    return protocol::LogLevel::Info;
}

std::string command_ack_text(const msg::CommandAck& ack) {
    return fmt::format("{} \u2014 {}", detail::command_name(ack.command),
                       detail::command_result(ack.result).text);
}

std::vector<std::uint16_t> missing_param_indices(std::uint16_t param_count,
                                                 const protocol::ParamTable& params) {
    // One flag for each index makes the order of the table and duplicate indices irrelevant. With
    // a count of 5 and indices 0, 1 and 3 held, the result is 2 and 4.
    std::vector<bool> held(param_count, false);
    for (const auto& [name, parameter] : params) {
        // This test keeps the write in bounds and skips 65535, which no count can exceed.
        if (parameter.index < param_count) held[parameter.index] = true;
    }
    std::vector<std::uint16_t> missing;
    for (std::uint16_t i = 0; i < param_count; ++i) {
        if (!held[i]) missing.push_back(i);
    }
    return missing;
}

} // namespace vehicle
