#pragma once
// Replay of a recorded mav.tlog as if it were a live link. `TlogTransport` releases each recorded
// frame when its time stamp falls due (scaled by the replay speed), re-encoded as an unsigned
// MAVLink 2 frame, and the session loop reads it like any other link. `ReplayCtl`, shared between
// the transport and the session loop, carries pause, seek and speed requests one way and the
// replay position back.
//
// The log is a sequence of records: an 8-byte big-endian time in microseconds since the Unix
// epoch, then one MAVLink frame. A record cut short at the end of the file (a recording that was
// killed while writing) is the end of the log, never a frame.
#include "model/protocol.hpp"
#include "util/clock.hpp"
#include "util/result.hpp"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tlog_replay {

using namespace std::chrono_literals;

inline constexpr std::string_view no_frame_due_text = "tlog: no frame due";
inline constexpr std::size_t reader_buffer_size = 8192;
// The seek index keeps one entry per second of log time.
inline constexpr std::uint64_t index_step_us = 1'000'000;
// Idle waits of a read that releases no frame: playing, and paused or at the end.
inline constexpr auto idle_wait_playing = 2ms;
inline constexpr auto idle_wait_stopped = 50ms;

class ReplayCtl {
public:
    ReplayCtl(std::uint64_t start_us, std::uint64_t end_us, float speed);

    // Operator side (the session loop's command handling).
    void set_paused(bool paused);
    // Stores a seek to a log time, replacing one not yet taken.
    void seek(std::uint64_t log_us);
    // Only a speed above 0 is taken; 0, negative values and NaN are ignored.
    void set_speed(float speed);
    protocol::ReplayStatus status() const;

    // Transport side.
    struct Request {
        std::optional<std::uint64_t> seek;
        float speed = 1;
        bool paused = false;
    };
    // Takes the pending seek (leaving none) with the current speed and pause flag.
    Request take_request();
    void set_position(std::uint64_t pos_us);
    // Position after a seek; clears `finished`.
    void seeked_to(std::uint64_t pos_us);
    void set_finished();

private:
    mutable std::mutex mutex_;
    std::optional<std::uint64_t> pending_seek_;
    protocol::ReplayStatus status_;
};

// What a read produced: `count` bytes of a frame, no frame due yet (with `detail` =
// no_frame_due_text), or the end of the stream (never returned by the replay, which waits at
// its end until a seek or a disconnect).
enum class ReadStatus { Data, TimedOut, End };
struct ReadResult {
    ReadStatus status = ReadStatus::TimedOut;
    std::size_t count = 0;
    std::string_view detail;
};

struct IndexEntry {
    std::uint64_t time_us = 0;
    std::uint64_t offset = 0; // byte offset of the record in the file
    bool operator==(const IndexEntry&) const = default;
};

// Waits between idle reads; the default sleeps. Tests pass one that steps a manual clock.
using IdleWait = std::function<void(std::chrono::milliseconds)>;

// Buffered reading of a log file from a byte offset.
class LogFile {
public:
    static Result<LogFile> open(const std::filesystem::path& path, std::uint64_t offset = 0);
    LogFile(LogFile&& other) noexcept;
    LogFile& operator=(LogFile&& other) noexcept;
    ~LogFile();

    // Reads up to n bytes; fewer only at the end of the file or on a read error.
    std::size_t read(std::uint8_t* out, std::size_t n);
    // Skips up to n bytes; returns how many were skipped.
    std::uint64_t skip(std::uint64_t n);
    std::uint64_t offset() const { return offset_; }

private:
    explicit LogFile(int fd, std::uint64_t offset);
    bool fill();

    int fd_ = -1;
    std::vector<std::uint8_t> buffer_;
    std::size_t pos_ = 0;
    std::size_t len_ = 0;
    std::uint64_t offset_ = 0;
};

struct Record {
    std::uint64_t time_us = 0;
    std::vector<std::uint8_t> frame; // re-encoded as an unsigned MAVLink 2 frame
};

// Reads the next record: its time stamp, then one frame, skipping frames the codec rejects.
// Nothing at the end of the file, including a record cut short.
std::optional<Record> read_record(LogFile& file);

// One pass over the log: the seek index and the last time stamp. Only whole records count; the
// scan stops at an unknown magic byte.
struct ScanResult {
    std::vector<IndexEntry> index;
    std::optional<std::uint64_t> last_us;
};
ScanResult scan_log(LogFile& file);

class TlogTransport {
public:
    // Opens the log (speed <= 0 or NaN means 1), indexes it and prepares the replay.
    static Result<std::unique_ptr<TlogTransport>>
    open(const std::filesystem::path& path, double speed, bool loop,
         const timebase::Clock& clock = timebase::system(), IdleWait idle_wait = {});

    // Copies bytes of the frame being handed out, releasing the next frame when it is due.
    ReadResult read(std::span<std::uint8_t> dest);
    // The station's frames go nowhere on a replay.
    std::size_t write(std::span<const std::uint8_t> frame) { return frame.size(); }

    const std::shared_ptr<ReplayCtl>& control() const { return control_; }
    const std::vector<IndexEntry>& seek_index() const { return index_; }
    const std::filesystem::path& path() const { return path_; }

private:
    TlogTransport(std::filesystem::path path, std::vector<IndexEntry> index, LogFile reader,
                  double speed, bool loop, std::uint64_t start_us,
                  std::shared_ptr<ReplayCtl> control, const timebase::Clock& clock,
                  IdleWait idle_wait);

    std::size_t copy_out(std::span<std::uint8_t> dest);
    void apply_seek(std::uint64_t requested);
    void emit(Record record);
    void anchor_at(std::uint64_t log_us);
    ReadResult no_frame();

    std::filesystem::path path_;
    std::vector<IndexEntry> index_;
    LogFile reader_;
    std::vector<std::uint8_t> frame_;
    std::size_t frame_pos_ = 0;
    std::optional<Record> pending_;
    std::optional<timebase::SteadyTime> wall_anchor_;
    std::optional<std::uint64_t> log_anchor_;
    double speed_;
    std::uint64_t position_;
    std::uint64_t start_us_;
    std::uint64_t end_us_;
    bool last_paused_ = false;
    bool loop_;
    bool at_end_ = false;
    std::shared_ptr<ReplayCtl> control_;
    const timebase::Clock* clock_;
    IdleWait idle_wait_;
};

// The parameter snapshot "mav.parm" in the folder of a replayed log, or the read error.
Result<std::map<std::string, float>> read_param_snapshot(const std::filesystem::path& tlog_path);

// Loads the snapshot into the replayed vehicle state: names in ascending byte order, each a
// Parameter with the value, type INT32 (6) for whole values else REAL32 (9), index = position in
// that order, no default; then `param_count` = number of entries in `params`. Returns that count,
// or nothing (and changes nothing) when the file cannot be read. The caller reports
// "Loaded {} params from session snapshot" when the count is not 0.
std::optional<std::size_t> load_param_snapshot(const std::filesystem::path& tlog_path,
                                               protocol::FcState& state);

} // namespace tlog_replay
