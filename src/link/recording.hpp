#pragma once
// Recording of one connection attempt: a folder under the logs base directory holding the
// time-stamped MAVLink traffic (mav.tlog), the same frames without time stamps (mav.tlog.raw),
// a parameter snapshot (mav.parm), a description (session.json) and a copy of the application log.
//
// A Recording is owned by the link worker and used only on its thread; it needs no lock.
//
// Crash safety: both frame files are written through 8 KiB buffers that only ever hand whole
// records to the kernel, so a process killed at any moment leaves files that end on a record
// boundary (up to the last flushed record); the two buffers are always written out together, so
// both files hold the same frames. mav.parm and session.json are replaced atomically.
#include "util/clock.hpp"
#include "util/result.hpp"

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace protocol {
struct FcState;
struct Parameter;
} // namespace protocol

namespace recording {

// "skarnvelde"/"logs" under the user data directory ("." when the system names none).
std::filesystem::path session_base_dir();

} // namespace recording

namespace recording {

inline constexpr std::string_view tlog_file_name = "mav.tlog";
inline constexpr std::string_view raw_file_name = "mav.tlog.raw";
inline constexpr std::string_view params_file_name = "mav.parm";
inline constexpr std::string_view description_file_name = "session.json";
inline constexpr std::string_view app_log_file_name = "skarnvelde.log";
inline constexpr std::string_view folder_prefix = "skarnvelde_";
inline constexpr std::size_t writer_buffer_size = 8192;
// How many "_2", "_3", ... suffixes are tried when a folder of the same second already exists.
inline constexpr int max_folder_suffix = 1000;

struct UtcParts {
    int year = 1970;
    int month = 1;
    int day = 1;
    int hour = 0;
    int minute = 0;
    int second = 0;
    friend bool operator==(const UtcParts&, const UtcParts&) = default;
};

// Calendar fields of whole seconds since the Unix epoch (negative counts as 0).
UtcParts utc_parts(std::int64_t unix_seconds);
// The same from a clock's wall time (the system clock by default).
UtcParts utc_parts(const timebase::Clock& clock = timebase::system());

// "2025-03-07_142509z": the folder stamp.
std::string folder_stamp(const UtcParts& t);
// "2025-03-07T14:25:09Z": the start and end times in session.json.
std::string iso_stamp(const UtcParts& t);

// The SplitMix64 finaliser.
std::uint64_t splitmix64_mix(std::uint64_t n);
// "First Animal" from nanoseconds since the epoch.
std::string nickname_for(std::uint64_t unix_nanos);

// One mav.parm value: whole numbers in their shortest form ("3", "-1"), others with six decimals
// and the trailing zeros removed ("0.135"; a value that rounds to zero keeps its point: "0.").
std::string format_param_value(float value);
// A name that reads back as itself from a mav.parm line: one that `is_writable_name` of the
// parameter files accepts, without white space and without '='.
bool is_snapshot_name(std::string_view name);
// The whole mav.parm text: "{:<16} {}\n" per parameter, in ascending name order; names that fail
// `is_snapshot_name` are left out.
std::string param_file_text(const std::map<std::string, float>& params);

// Reads a mav.parm snapshot (or any NAME,VALUE / NAME=VALUE / NAME VALUE parameter file) into a
// map; the last line of a name wins, unreadable lines are skipped. Only a file that cannot be read
// is an error.
//
// The .param file reader (param_file::parse_param_file), as the ordered map the replay
// snapshot needs.
Result<std::map<std::string, float>> read_param_file(const std::filesystem::path& path);
// One line of that reader: (name, value), or nothing for a line that is not a parameter line.
std::optional<std::pair<std::string, float>> parse_param_line(std::string_view line);

// What finalisation records about the vehicle (taken from the final vehicle state).
struct FinalInfo {
    std::string protocol;   // final link label, such as "MAVLink (TCP)"
    std::string firmware;   // "ArduPilot", ...
    std::string fw_version; // "4.5.7"
    std::string vehicle;    // board / vehicle type text
    std::uint64_t uid = 0;
    std::uint64_t params_count = 0;
};

// The keys finalisation takes from the vehicle state.
FinalInfo final_info(const protocol::FcState& state);

// The final session.json text: `existing` parsed (kept when it is an object, else an empty
// object), the nine keys set, every key sorted, two-space indent, no final newline.
std::string final_description(std::string_view existing, const FinalInfo& info,
                              std::string_view start, std::string_view end, bool params_saved);

// Rewrites the "nickname" key of the session.json in `dir` (an empty nickname removes the key): the
// whole document indented by two spaces with its keys sorted, through a temporary file. A missing
// file is created holding only the nickname. A file that cannot be read, is not valid JSON, or
// holds something other than an object (or null) is left as it is and the reason returned.
// Serialised with `Recording::finalize`, so a session being recorded loses neither its nickname nor
// its final keys when both are written at the same moment.
Result<void> write_nickname(const std::filesystem::path& dir, std::string_view nickname);

// A file writer with a fixed buffer that only ever writes whole records to the file. A record
// larger than the buffer goes out in one write of its own. After a failed write the file is cut
// back to the end of the last whole record.
class RecordWriter {
public:
    static Result<std::unique_ptr<RecordWriter>> create(const std::filesystem::path& path,
                                                        std::size_t capacity);
    ~RecordWriter();
    RecordWriter(const RecordWriter&) = delete;
    RecordWriter& operator=(const RecordWriter&) = delete;

    // Appends one record made of the given pieces.
    Result<void> write_record(std::span<const std::span<const std::uint8_t>> pieces);
    Result<void> flush();
    // Whether a record of `size` bytes joins the buffer without writing it out first.
    bool fits(std::size_t size) const { return buffer_.size() + size <= capacity_; }

private:
    RecordWriter(int fd, std::filesystem::path path, std::size_t capacity);
    Result<void> write_out(const std::uint8_t* data, std::size_t size);

    int fd_;
    std::filesystem::path path_;
    std::size_t capacity_;
    std::string buffer_;
    std::uint64_t committed_ = 0; // file size after the last whole write
};

class Recording {
public:
    // Creates the folder "skarnvelde_<stamp>" (or "<...>_2", "_3", ... when that name is taken)
    // below `base_dir`, the two empty frame files and the first session.json.
    static Result<std::unique_ptr<Recording>>
    create(const std::filesystem::path& base_dir, std::string_view protocol,
           const timebase::Clock& clock = timebase::system());

    ~Recording();
    Recording(const Recording&) = delete;
    Recording& operator=(const Recording&) = delete;

    const std::filesystem::path& directory() const { return directory_; }
    const std::string& nickname() const { return nickname_; }
    const std::string& start() const { return start_; }
    bool params_saved() const { return params_saved_; }
    bool logging_frames() const { return tlog_ != nullptr || raw_ != nullptr; }

    // Appends one frame to mav.tlog (with the wall time in microseconds) and mav.tlog.raw.
    Result<void> log_mavlink_frame(std::span<const std::uint8_t> frame);
    // Stops recording frames (after a write failure); the files keep what was flushed.
    void drop_frame_writers();
    // Hands the buffered records of both frame files to the system (attempting both); the first
    // error. Nothing to do once the writers were dropped.
    Result<void> flush_frames();

    // Replaces mav.parm with the given parameters; an empty map writes nothing. Failures are
    // logged, not returned.
    void save_param_values(const std::map<std::string, float>& params);
    // The same from the vehicle state's parameter table.
    void save_params(const std::map<std::string, protocol::Parameter>& params);

    // Flushes the frame files, rewrites session.json with the final keys and copies the
    // application log beside it. Failures are logged, not returned.
    void finalize(const FinalInfo& info);
    // The same with the final vehicle state.
    void finalize(const protocol::FcState& state);

    // Removes the session folder with everything in it: the session of a link that never opened
    // recorded nothing. The recording writes nothing afterwards. Failures are logged.
    void discard();

private:
    Recording(std::filesystem::path directory, std::string nickname, std::string start,
              std::unique_ptr<RecordWriter> tlog, std::unique_ptr<RecordWriter> raw,
              const timebase::Clock& clock);

    std::filesystem::path directory_;
    std::string nickname_;
    std::string start_;
    std::unique_ptr<RecordWriter> tlog_;
    std::unique_ptr<RecordWriter> raw_;
    bool params_saved_ = false;
    const timebase::Clock* clock_;
};

} // namespace recording
