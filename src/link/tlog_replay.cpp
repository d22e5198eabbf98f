/*
 * Plays a recorded telemetry log back as a transport, releasing each frame when its time stamp
 * falls due. Opening scans the whole log once for a sparse time index and its end time, then reads
 * it through a second file handle. Each read first finishes a partly delivered frame, then applies
 * seek, speed and pause requests, and only then looks at the next record. Due times follow from a
 * pair of anchors, one wall-clock and one log time, which is renewed whenever the pace or place
 * changes. ReplayCtl carries requests in and status out under one mutex.
 */
#include "link/tlog_replay.hpp"

#include "link/recording.hpp"
#include "mavlink/encode.hpp"
#include "mavlink/enums.hpp"
#include "mavlink/parser.hpp"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <fcntl.h>
#include <thread>
#include <unistd.h>

namespace tlog_replay {

namespace {

// Longest delay a released frame may be scheduled ahead (a year), so a tiny speed cannot
// overflow the clock arithmetic.
constexpr double max_delay_us = 365.0 * 24 * 3600 * 1e6;

constexpr std::size_t header_probe = 3; // magic, payload length, next byte

// The most significant byte comes first: six zero bytes followed by 01 02 give 258.
std::uint64_t big_endian_u64(const std::uint8_t* p) {
    std::uint64_t v = 0;
    for (int i = 0; i < 8; ++i)
        v = (v << 8) | p[i];
    return v;
}

void sleep_for(std::chrono::milliseconds d) {
    std::this_thread::sleep_for(d);
}

// The frame checked by the codec and written again as an unsigned MAVLink 2 frame with the same
// header and message, or nothing when the codec rejects it.
std::optional<std::vector<std::uint8_t>> reencode_as_v2(std::span<const std::uint8_t> bytes) {
    auto frame = mavlink::parse_frame(bytes);
    if (!frame) return std::nullopt;
    auto v2 = mavlink::reencode_v2(*frame);
    if (!v2) return std::nullopt;
    return std::move(*v2);
}

} // namespace

// ReplayCtl ---------------------------------------------------------------------------------

ReplayCtl::ReplayCtl(std::uint64_t start_us, std::uint64_t end_us, float speed) {
    status_.pos_us = start_us;
    status_.start_us = start_us;
    status_.end_us = end_us;
    status_.speed = speed;
}

void ReplayCtl::set_paused(bool paused) {
    std::lock_guard lock(mutex_);
    status_.paused = paused;
}

// Only stores the request; a later seek replaces one not yet taken. The range is checked in
// apply_seek, not here.
void ReplayCtl::seek(std::uint64_t log_us) {
    std::lock_guard lock(mutex_);
    pending_seek_ = log_us;
}

void ReplayCtl::set_speed(float speed) {
    // Written this way round so that NaN is refused too; speed is a divisor when due times are
    // computed.
    if (!(speed > 0)) return;
    std::lock_guard lock(mutex_);
    status_.speed = speed;
}

protocol::ReplayStatus ReplayCtl::status() const {
    std::lock_guard lock(mutex_);
    return status_;
}

// The seek is handed out once and cleared, while speed and pause are lasting settings that each
// call reports again. One lock covers all three, so they belong to the same moment.
ReplayCtl::Request ReplayCtl::take_request() {
    std::lock_guard lock(mutex_);
    return {std::exchange(pending_seek_, std::nullopt), status_.speed, status_.paused};
}

void ReplayCtl::set_position(std::uint64_t pos_us) {
    std::lock_guard lock(mutex_);
    status_.pos_us = pos_us;
}

// Clears the finished flag together with the new position, since a seek can bring a log that had
// ended back into play.
void ReplayCtl::seeked_to(std::uint64_t pos_us) {
    std::lock_guard lock(mutex_);
    status_.pos_us = pos_us;
    status_.finished = false;
}

void ReplayCtl::set_finished() {
    std::lock_guard lock(mutex_);
    status_.finished = true;
}

// LogFile -----------------------------------------------------------------------------------

LogFile::LogFile(int fd, std::uint64_t offset)
    : fd_(fd), buffer_(reader_buffer_size), offset_(offset) {}

// The source is left with -1, so its destructor does not close the descriptor that now belongs
// here.
LogFile::LogFile(LogFile&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), buffer_(std::move(other.buffer_)), pos_(other.pos_),
      len_(other.len_), offset_(other.offset_) {}

// Closes the descriptor held so far before taking over the other one. Without the self check, an
// assignment to itself would close the file it goes on using.
LogFile& LogFile::operator=(LogFile&& other) noexcept {
    if (this != &other) {
        if (fd_ >= 0) ::close(fd_);
        fd_ = std::exchange(other.fd_, -1);
        buffer_ = std::move(other.buffer_);
        pos_ = other.pos_;
        len_ = other.len_;
        offset_ = other.offset_;
    }
    return *this;
}

LogFile::~LogFile() {
    if (fd_ >= 0) ::close(fd_);
}

Result<LogFile> LogFile::open(const std::filesystem::path& path, std::uint64_t offset) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return fail("cannot open {}: {}", path.string(), std::strerror(errno));
    if (offset != 0 && ::lseek(fd, static_cast<off_t>(offset), SEEK_SET) < 0) {
        // The reason is taken before close, which may change errno.
        const auto reason = std::strerror(errno);
        ::close(fd);
        return fail("cannot seek in {}: {}", path.string(), reason);
    }
    return LogFile(fd, offset);
}

// Called only when the buffer is used up. Both positions are reset first, so after a failure the
// buffer counts as empty and the next call tries again.
bool LogFile::fill() {
    pos_ = 0;
    len_ = 0;
    for (;;) {
        const ssize_t n = ::read(fd_, buffer_.data(), buffer_.size());
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false; // end of file, or an error that ends the log the same way
        len_ = static_cast<std::size_t>(n);
        return true;
    }
}

// Returns fewer than n bytes only at the end of the log or on an error. If 5 bytes are buffered
// and 8 wanted, it copies 5, refills and copies 3. offset_ counts bytes consumed, while the
// descriptor itself is ahead by what is still buffered.
std::size_t LogFile::read(std::uint8_t* out, std::size_t n) {
    std::size_t done = 0;
    while (done < n) {
        if (pos_ == len_ && !fill()) break;
        const auto take = std::min(n - done, len_ - pos_);
        std::memcpy(out + done, buffer_.data() + pos_, take);
        pos_ += take;
        done += take;
    }
    offset_ += done;
    return done;
}

// Reads through the bytes instead of seeking, because a seek past the end of a file succeeds and
// would hide a record that is cut short.
std::uint64_t LogFile::skip(std::uint64_t n) {
    std::uint64_t done = 0;
    while (done < n) {
        if (pos_ == len_ && !fill()) break;
        const auto take = static_cast<std::size_t>(std::min<std::uint64_t>(n - done, len_ - pos_));
        pos_ += take;
        done += take;
    }
    offset_ += done;
    return done;
}

// Records -----------------------------------------------------------------------------------

std::optional<Record> read_record(LogFile& file) {
    std::array<std::uint8_t, 8> stamp{};
    std::vector<std::uint8_t> frame;
    for (;;) {
        // A record is an 8-byte time stamp followed by a frame; a partial stamp ends the log.
        if (file.read(stamp.data(), stamp.size()) != stamp.size()) return std::nullopt;
        // Like the codec's stream reader, skip anything before the next magic byte.
        std::uint8_t magic = 0;
        // The stamp already read is kept while stray bytes are dropped, so it is applied to
        // whichever frame comes next.
        do {
            if (file.read(&magic, 1) != 1) return std::nullopt;
        } while (magic != mavlink::magic_v1 && magic != mavlink::magic_v2);
        std::array<std::uint8_t, 2> head{};
        if (file.read(head.data(), head.size()) != head.size()) return std::nullopt;
        // Dereferenced without a check, relying on the loop above to have left one of the two
        // magic values.
        const auto len = *mavlink::frame_size(magic, head[0], head[1]);
        frame.resize(len);
        frame[0] = magic;
        frame[1] = head[0];
        frame[2] = head[1];
        if (file.read(frame.data() + header_probe, len - header_probe) != len - header_probe)
            return std::nullopt; // cut short: the end of the log
        if (auto v2 = reencode_as_v2(frame)) return Record{big_endian_u64(stamp.data()), *v2};
        // Rejected by the codec: the next 8 bytes are taken as the next record's time stamp.
    }
}

// Reads only the stamp and the first three frame bytes of each record and skips the rest, without
// a checksum test. Unlike read_record it does not search for a magic byte: the first record that
// lacks one ends the scan, and the index and end time cover what came before.
ScanResult scan_log(LogFile& file) {
    ScanResult out;
    std::array<std::uint8_t, 8 + header_probe> head{};
    for (;;) {
        if (file.read(head.data(), head.size()) != head.size()) break;
        const auto len = mavlink::frame_size(head[8], head[9], head[10]);
        if (!len) break;
        // The head has been consumed by now: for a record that begins at 100, the file stands at
        // 111 and 11 is taken off again.
        const std::uint64_t record_offset = file.offset() - head.size();
        if (file.skip(*len - header_probe) != *len - header_probe) break; // cut short
        const auto t = big_endian_u64(head.data());
        // The first record gets an entry, later ones only when a full step has passed since the
        // last entry. This keeps the index small and its times rising, as the binary search in
        // apply_seek needs. last_us is updated regardless, so it may lie before the first time
        // stamp.
        if (out.index.empty() || t >= out.index.back().time_us + index_step_us)
            out.index.push_back({t, record_offset});
        out.last_us = t;
    }
    return out;
}

// TlogTransport -----------------------------------------------------------------------------

Result<std::unique_ptr<TlogTransport>> TlogTransport::open(const std::filesystem::path& path,
                                                           double speed, bool loop,
                                                           const timebase::Clock& clock,
                                                           IdleWait idle_wait) {
    // Zero, negative and NaN speeds fall back to normal speed.
    if (!(speed > 0)) speed = 1.0;
    auto scan_file = LogFile::open(path);
    if (!scan_file) return fail_text(scan_file.error());
    auto scan = scan_log(*scan_file);
    // A log without a complete record still opens, with start and end both 0.
    const std::uint64_t start_us = scan.index.empty() ? 0 : scan.index.front().time_us;
    const std::uint64_t end_us = scan.last_us.value_or(0);
    auto control = std::make_shared<ReplayCtl>(start_us, end_us, static_cast<float>(speed));
    auto reader = LogFile::open(path);
    if (!reader) return fail_text(reader.error());
    if (!idle_wait) idle_wait = sleep_for;
    return std::unique_ptr<TlogTransport>(
        new TlogTransport(path, std::move(scan.index), std::move(*reader), speed, loop, start_us,
                          std::move(control), clock, std::move(idle_wait)));
}

// end_us_ is read through control, which is then moved into control_. Members are initialized in
// the order of their declaration, so end_us_ has to be declared before control_.
TlogTransport::TlogTransport(std::filesystem::path path, std::vector<IndexEntry> index,
                             LogFile reader, double speed, bool loop, std::uint64_t start_us,
                             std::shared_ptr<ReplayCtl> control, const timebase::Clock& clock,
                             IdleWait idle_wait)
    : path_(std::move(path)), index_(std::move(index)), reader_(std::move(reader)), speed_(speed),
      position_(start_us), start_us_(start_us), end_us_(control->status().end_us), loop_(loop),
      control_(std::move(control)), clock_(&clock), idle_wait_(std::move(idle_wait)) {}

// Hands out as much of the current frame as fits: a 40-byte frame read into 16-byte buffers comes
// out as 16, 16 and 8 over three reads.
std::size_t TlogTransport::copy_out(std::span<std::uint8_t> dest) {
    const auto n = std::min(dest.size(), frame_.size() - frame_pos_);
    std::copy_n(frame_.begin() + static_cast<std::ptrdiff_t>(frame_pos_), n, dest.begin());
    frame_pos_ += n;
    return n;
}

// Ties a log time to the present moment; later records are due relative to this pair.
void TlogTransport::anchor_at(std::uint64_t log_us) {
    wall_anchor_ = clock_->steady();
    log_anchor_ = log_us;
}

void TlogTransport::apply_seek(std::uint64_t requested) {
    // A log whose last time stamp precedes its first has no range: land on the start.
    const auto target = end_us_ < start_us_ ? start_us_ : std::clamp(requested, start_us_, end_us_);
    // The last index entry at or before the target, or the start of the file.
    const auto it =
        std::upper_bound(index_.begin(), index_.end(), target,
                         [](std::uint64_t t, const IndexEntry& e) { return t < e.time_us; });
    // With entries at 0, 5 and 10 s and a target of 7 s, the search finds the 10 s entry and the
    // one before it, 5 s, gives the offset.
    const std::uint64_t offset = it == index_.begin() ? 0 : std::prev(it)->offset;
    // Opened before any state changes, so a failure leaves playback where it was.
    auto file = LogFile::open(path_, offset);
    if (!file) return; // dropped without a report
    reader_ = std::move(*file);
    pending_.reset();
    at_end_ = false;
    position_ = target;
    // Reads past the records between the index entry and the target. If none reaches the target,
    // nothing is pending and the next attempt to read a record meets the end of the log.
    while (auto record = read_record(reader_)) {
        if (record->time_us >= target) {
            pending_ = std::move(record);
            break;
        }
    }
    // Anchored at the target rather than at the record found, so a gap between them is played as a
    // gap: a record 2 s later is due after 2 s at normal speed.
    anchor_at(target);
    control_->seeked_to(target);
}

void TlogTransport::emit(Record record) {
    frame_ = std::move(record.frame);
    frame_pos_ = 0;
    position_ = record.time_us;
    control_->set_position(record.time_us);
}

// Every read without data ends here, so a caller that polls in a loop sleeps between attempts.
ReadResult TlogTransport::no_frame() {
    idle_wait_(at_end_ || last_paused_ ? idle_wait_stopped : idle_wait_playing);
    return {ReadStatus::TimedOut, 0, no_frame_due_text};
}

ReadResult TlogTransport::read(std::span<std::uint8_t> dest) {
    // The rest of a released frame goes out before requests are looked at, so a seek or pause
    // cannot cut a frame in half.
    if (frame_pos_ < frame_.size()) return {ReadStatus::Data, copy_out(dest), {}};

    const auto request = control_->take_request();
    if (request.seek) apply_seek(*request.seek);

    // Re-anchoring applies the new speed only from here on. After 10 s at speed 1, a change to 2
    // makes the record at 12 s due in 1 s; with the old anchor it would have been due at 6 s,
    // already past, and records would rush out.
    if (const double speed = request.speed; speed != speed_) {
        speed_ = speed;
        anchor_at(position_);
    }

    // On resuming, the anchor moves to the present, otherwise the records covering the length of
    // the pause would all be due at once. A pending record is kept through the pause.
    if (request.paused != last_paused_) {
        last_paused_ = request.paused;
        if (request.paused) return no_frame();
        anchor_at(position_);
    } else if (request.paused) {
        return no_frame();
    }

    // A record read earlier but not yet due goes before anything new from the file.
    std::optional<Record> record = std::exchange(pending_, std::nullopt);
    if (!record && !at_end_) {
        record = read_record(reader_);
        if (!record) {
            if (loop_) {
                // Clearing the anchors lets the first record of the new round go out at once and
                // set them again. If the file cannot be opened, the old reader stays at its end
                // and the next read tries again.
                if (auto file = LogFile::open(path_)) {
                    reader_ = std::move(*file);
                    wall_anchor_.reset();
                    log_anchor_.reset();
                    position_ = start_us_;
                }
            } else {
                at_end_ = true;
                control_->set_finished();
            }
            return no_frame();
        }
    }
    if (!record) return no_frame();

    const auto now = clock_->steady();
    if (!wall_anchor_) {
        anchor_at(record->time_us);
    } else {
        // A record stamped before the anchor counts as due at once; subtracting the unsigned times
        // would wrap to a huge delay.
        const double ahead_us = record->time_us > *log_anchor_
                                    ? static_cast<double>(record->time_us - *log_anchor_)
                                    : 0.0;
        // A record 3 s ahead of the log anchor at speed 2 is due 1.5 s after the wall anchor.
        const double delay_us = std::min(ahead_us / speed_, max_delay_us);
        const auto due = *wall_anchor_ +
                         std::chrono::microseconds(static_cast<std::int64_t>(std::floor(delay_us)));
        if (now < due) {
            // Held back so that the next read checks its due time again without touching the file.
            pending_ = std::move(record);
            return no_frame();
        }
    }
    emit(std::move(*record));
    return {ReadStatus::Data, copy_out(dest), {}};
}

// Parameter snapshot ------------------------------------------------------------------------

Result<std::map<std::string, float>> read_param_snapshot(const std::filesystem::path& tlog_path) {
    return recording::read_param_file(tlog_path.parent_path() / recording::params_file_name);
}

// Returns nothing and leaves state unchanged when the snapshot cannot be read. Indices are
// numbered from 0 in the name order of the map.
std::optional<std::size_t> load_param_snapshot(const std::filesystem::path& tlog_path,
                                               protocol::FcState& state) {
    auto snapshot = read_param_snapshot(tlog_path);
    if (!snapshot) return std::nullopt;
    auto& params = state.params.edit();
    std::uint16_t index = 0;
    for (const auto& [name, value] : *snapshot) {
        protocol::Parameter p;
        p.value = value;
        // The snapshot holds only floats, so the type is derived from the value: 3.0 becomes
        // INT32, 0.5 becomes REAL32. The finite test comes first because infinity equals its own
        // truncation.
        p.param_type = std::isfinite(value) && std::trunc(value) == value
                           ? mavlink::enums::MAV_PARAM_TYPE_INT32
                           : mavlink::enums::MAV_PARAM_TYPE_REAL32;
        p.index = index++;
        params.insert_or_assign(name, p);
    }
    state.param_count = static_cast<std::uint16_t>(params.size());
    return params.size();
}

} // namespace tlog_replay
