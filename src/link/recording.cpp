/*
 * Keeps one folder per session: two files of received frames, a JSON description and, when there
 * are values, a parameter snapshot. Creating a Recording makes the folder, opens both frame
 * writers and writes the first description; frames then collect in the writers' buffers, which
 * reach the disk only as whole records. Finalising flushes them and rewrites the description under
 * a mutex shared with nickname changes. Parameters must be saved before that, because the
 * description is told whether a snapshot was written. A session that is not wanted is discarded,
 * folder included.
 */
#include "link/recording.hpp"

#include "model/protocol.hpp"
#include "params/param_file.hpp"
#include "util/calendar.hpp"
#include "util/files.hpp"
#include "util/log.hpp"
#include "util/text_format.hpp"
#include "util/text_parse.hpp"
#include "util/user_dirs.hpp"

#include <algorithm>
#include <array>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstring>
#include <fcntl.h>
#include <fmt/format.h>
#include <mutex>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>

namespace recording {

std::filesystem::path session_base_dir() {
    return user_dirs::app_data_dir() / "logs";
}

} // namespace recording

namespace recording {

// Implemented in session_json.cpp (keeps the JSON library out of this file).
std::string first_description(std::string_view protocol, std::string_view start,
                              std::string_view nickname);
// Held while session.json is read and rewritten (finalisation, nickname changes).
std::mutex& description_mutex();

namespace {

// The logger is looked up on the first call, not during static initialisation, and is kept from
// then on.
const auto& log() {
    static const auto logger = logging::get("skarnvelde::recording");
    return logger;
}

// Reads errno, so call it before any other call that could change it.
std::string os_error() {
    return std::strerror(errno);
}

// clang-format off
constexpr std::array<std::string_view, 60> first_names = {
    "Alex", "Anna", "Bea", "Boris", "Casey", "Clara", "Dana", "Dario", "Eli", "Emma",
    "Finn", "Freya", "Grace", "Hugo", "Ida", "Igor", "Iris", "Jack", "Juno", "Kai",
    "Kira", "Leo", "Lena", "Luka", "Maya", "Milo", "Nadia", "Nina", "Noah", "Olga",
    "Oscar", "Otto", "Pavlo", "Petra", "Quinn", "Remy", "Rosa", "Sam", "Sofia", "Sven",
    "Tara", "Teo", "Tessa", "Uma", "Ulf", "Vera", "Viktor", "Wade", "Willa", "Xena",
    "Yara", "Yuri", "Zoe", "Zora", "Ivo", "Mara", "Nils", "Orla", "Ruth", "Stan",
};
// A nickname is picked by position, so reordering or resizing either table changes the name a
// given time yields. Keep the declared size equal to the number of entries: missing ones would
// become empty words.
constexpr std::array<std::string_view, 60> animals = {
    "Badger", "Bison", "Condor", "Crane", "Dingo", "Eagle", "Falcon", "Ferret", "Fox", "Gecko",
    "Hare", "Hawk", "Heron", "Ibis", "Jackal", "Jaguar", "Kestrel", "Kite", "Koala", "Lemur",
    "Lynx", "Magpie", "Marten", "Mole", "Moose", "Newt", "Ocelot", "Osprey", "Otter", "Owl",
    "Panda", "Panther", "Pelican", "Puffin", "Puma", "Quail", "Raven", "Robin", "Seal", "Shrike",
    "Skink", "Sparrow", "Stoat", "Stork", "Swift", "Tapir", "Tern", "Tiger", "Toucan", "Viper",
    "Vole", "Walrus", "Weasel", "Wolf", "Wombat", "Wren", "Yak", "Zebra", "Bear", "Swan",
};
// clang-format on

std::uint64_t wall_nanos(const timebase::Clock& clock) {
    // A clock set before 1970 gives a negative count; it becomes 0 rather than wrapping to a huge
    // unsigned value.
    const auto ns =
        std::chrono::duration_cast<std::chrono::nanoseconds>(clock.wall().time_since_epoch())
            .count();
    return ns < 0 ? 0 : static_cast<std::uint64_t>(ns);
}

std::uint64_t wall_micros(const timebase::Clock& clock) {
    const auto us = clock.wall_micros();
    return us < 0 ? 0 : static_cast<std::uint64_t>(us);
}

// Creates `base/name`, or `base/name_2`, `_3`, ... when taken, without ever reusing a folder.
Result<std::filesystem::path> create_unique_folder(const std::filesystem::path& base,
                                                   const std::string& name) {
    for (int n = 1; n <= max_folder_suffix; ++n) {
        auto dir = base / (n == 1 ? name : fmt::format("{}_{}", name, n));
        // mkdir tests and creates in one step, so two processes starting together cannot both take
        // the same name. Only EEXIST moves on to the next suffix; any other error ends the search.
        if (::mkdir(dir.c_str(), 0777) == 0) return dir;
        if (errno != EEXIST) return fail("cannot create {}: {}", dir.string(), os_error());
    }
    return fail("cannot create {}: too many sessions in the same second", (base / name).string());
}

} // namespace

// Splits a Unix time into UTC calendar fields by taking whole years, then whole months, off the
// day count. For 951,786,061 that is 11,016 days and 3,661 seconds: the years 1970 to 1999 take
// 10,957 days and January 31, which leaves 28, so the result is 2000-02-29 01:01:01. Negative
// times count as 0.
UtcParts utc_parts(std::int64_t unix_seconds) {
    constexpr std::int64_t day_secs = 86'400;
    if (unix_seconds < 0) unix_seconds = 0;
    std::int64_t days = unix_seconds / day_secs;
    const std::int64_t secs = unix_seconds % day_secs;
    UtcParts t;
    t.hour = static_cast<int>(secs / 3600);
    t.minute = static_cast<int>(secs % 3600 / 60);
    t.second = static_cast<int>(secs % 60);
    int year = 1970;
    while (days >= calendar::days_in_year(year)) {
        days -= calendar::days_in_year(year);
        ++year;
    }
    int month = 1;
    // Stops at 12 without taking December off; what is left is then the day within December.
    for (; month < 12; ++month) {
        const int len = calendar::days_in_month(year, month);
        if (days < len) break;
        days -= len;
    }
    t.year = year;
    t.month = month;
    t.day = static_cast<int>(days) + 1;
    return t;
}

UtcParts utc_parts(const timebase::Clock& clock) {
    const auto secs =
        std::chrono::duration_cast<std::chrono::seconds>(clock.wall().time_since_epoch()).count();
    return utc_parts(static_cast<std::int64_t>(secs));
}

// Zero padding makes the stamps sort by time as plain text, and leaving out colons keeps them
// usable as folder names: 2000-02-29_010101z.
std::string folder_stamp(const UtcParts& t) {
    return fmt::format("{:04}-{:02}-{:02}_{:02}{:02}{:02}z", t.year, t.month, t.day, t.hour,
                       t.minute, t.second);
}

std::string iso_stamp(const UtcParts& t) {
    return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}Z", t.year, t.month, t.day, t.hour,
                       t.minute, t.second);
}

// The mixing steps of SplitMix64, without its increment. Each step can be undone modulo 2^64, so
// different inputs give different results, and close inputs end up far apart. Zero stays zero.
std::uint64_t splitmix64_mix(std::uint64_t n) {
    n ^= n >> 30;
    n *= 0xbf58476d1ce4e5b9ULL;
    n ^= n >> 27;
    n *= 0x94d049bb133111ebULL;
    n ^= n >> 31;
    return n;
}

// The whole number picks the first name and its upper 32 bits the animal, so the two choices are
// nearly independent. There are 60 x 60 = 3,600 pairs, so a nickname does not identify a session.
// Time 0 mixes to 0 and gives "Alex Badger".
std::string nickname_for(std::uint64_t unix_nanos) {
    const auto n = splitmix64_mix(unix_nanos);
    return fmt::format("{} {}", first_names[n % first_names.size()],
                       animals[(n >> 32) % animals.size()]);
}

std::string format_param_value(float value) {
    if (std::isnan(value)) return "NaN";
    if (std::isinf(value)) return value < 0 ? "-inf" : "inf";
    // Whole numbers must leave here: below, 100 would become "100.000000" and lose its zeros down
    // to "100.".
    if (std::trunc(value) == value) return text::shortest_f32(value);
    // Six decimals, then the zeros at the end go: 0.25 becomes "0.250000" and then "0.25".
    auto out = fmt::format("{:.6f}", value);
    while (!out.empty() && out.back() == '0')
        out.pop_back();
    return out;
}

bool is_snapshot_name(std::string_view name) {
    // Beyond what any parameter line needs, the blank separator of the snapshot splits at the
    // first white space, and an '=' would be taken for the separator.
    return param_file::is_writable_name(name) && name.find('=') == std::string_view::npos &&
           !text_parse::find_whitespace(name);
}

// Writes one line per parameter in the map's name order. Names that would not read back correctly
// are left out without an error. The padding to 16 columns is a minimum, so longer names are kept
// whole.
std::string param_file_text(const std::map<std::string, float>& params) {
    std::string out;
    for (const auto& [name, value] : params) {
        if (!is_snapshot_name(name)) continue;
        fmt::format_to(std::back_inserter(out), "{:<16} {}\n", name, format_param_value(value));
    }
    return out;
}

std::optional<std::pair<std::string, float>> parse_param_line(std::string_view line) {
    const auto entry = param_file::parse_param_line(line);
    if (!entry) return std::nullopt;
    return std::pair{std::string(entry->name), entry->value};
}

Result<std::map<std::string, float>> read_param_file(const std::filesystem::path& path) {
    auto values = param_file::parse_param_file(path);
    if (!values) return fail_text(values.error());
    return std::map<std::string, float>(values->begin(), values->end());
}

// RecordWriter --------------------------------------------------------------------------------

Result<std::unique_ptr<RecordWriter>> RecordWriter::create(const std::filesystem::path& path,
                                                           std::size_t capacity) {
    // O_TRUNC starts the file empty, so counting written bytes from zero matches the file's
    // length. O_CLOEXEC keeps the descriptor out of programs the process starts.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0) return fail("cannot create {}: {}", path.string(), os_error());
    return std::unique_ptr<RecordWriter>(new RecordWriter(fd, path, capacity));
}

RecordWriter::RecordWriter(int fd, std::filesystem::path path, std::size_t capacity)
    : fd_(fd), path_(std::move(path)), capacity_(capacity) {
    // write_record never lets the buffer grow past the capacity, so this one allocation is enough.
    buffer_.reserve(capacity_);
}

// A failed flush goes unreported here; a caller that needs to know must call flush first.
RecordWriter::~RecordWriter() {
    (void)flush();
    ::close(fd_);
}

// Writes all the bytes or reports failure, going on after short writes. committed_ moves only once
// the whole block is out, so it marks the end of the last complete block. If 100 of 300 bytes go
// out after 4,096 committed ones and the next write fails, the file is cut back to 4,096 and the
// same block can be tried again.
Result<void> RecordWriter::write_out(const std::uint8_t* data, std::size_t size) {
    std::size_t done = 0;
    while (done < size) {
        const ssize_t n = ::write(fd_, data + done, size - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            // The reason is taken before the clean-up, whose calls may change errno. Truncating
            // does not move the file position, so the clean-up also seeks back; otherwise the next
            // write would leave a gap.
            const auto reason = n < 0 ? os_error() : std::string("write returned 0");
            // Never leave part of a record behind: cut back to the last whole one.
            if (done > 0) {
                (void)!::ftruncate(fd_, static_cast<off_t>(committed_));
                ::lseek(fd_, static_cast<off_t>(committed_), SEEK_SET);
            }
            return fail("cannot write {}: {}", path_.string(), reason);
        }
        done += static_cast<std::size_t>(n);
    }
    committed_ += size;
    return {};
}

Result<void> RecordWriter::flush() {
    if (buffer_.empty()) return {};
    auto written = write_out(reinterpret_cast<const std::uint8_t*>(buffer_.data()), buffer_.size());
    // On failure the buffer is kept for a later attempt.
    if (written) buffer_.clear();
    return written;
}

// Adds one record made of several pieces, never splitting it between two flushes. With a capacity
// of 100 and 80 bytes waiting, a 30-byte record first sends out the 80 and is then buffered; a
// 150-byte record also sends them out, but is written directly.
Result<void> RecordWriter::write_record(std::span<const std::span<const std::uint8_t>> pieces) {
    std::size_t total = 0;
    for (const auto& p : pieces)
        total += p.size();
    if (buffer_.size() + total > capacity_) {
        // When this fails the new record is not taken, while the older ones stay buffered.
        if (auto flushed = flush(); !flushed) return flushed;
    }
    auto append = [&](std::string& to) {
        for (const auto& p : pieces)
            to.append(reinterpret_cast<const char*>(p.data()), p.size());
    };
    // The buffer is empty by now, since a record this large always forces the flush above, so file
    // order holds. The pieces are joined so that write_out can undo the record as a unit.
    if (total > capacity_) {
        std::string record;
        record.reserve(total);
        append(record);
        return write_out(reinterpret_cast<const std::uint8_t*>(record.data()), record.size());
    }
    append(buffer_);
    return {};
}

// Recording -----------------------------------------------------------------------------------

Recording::Recording(std::filesystem::path directory, std::string nickname, std::string start,
                     std::unique_ptr<RecordWriter> tlog, std::unique_ptr<RecordWriter> raw,
                     const timebase::Clock& clock)
    : directory_(std::move(directory)), nickname_(std::move(nickname)), start_(std::move(start)),
      tlog_(std::move(tlog)), raw_(std::move(raw)), clock_(&clock) {}

// Destroying the writers flushes and closes both files, but the description is not finalised here.
Recording::~Recording() = default;

void Recording::discard() {
    // The writers go first: their destructors still flush and close the files, which should happen
    // before the folder is removed.
    tlog_.reset();
    raw_.reset();
    std::error_code ec;
    std::filesystem::remove_all(directory_, ec);
    if (ec) {
        log()->warn("Could not remove the unused session folder {}: {}", directory_.string(),
                    ec.message());
        return;
    }
    log()->info("Session dropped (the link never opened): {}", directory_.string());
}

// Builds the session in order: base folder, unique session folder, both writers, then the
// description. The first failure is returned as text, and writers already opened are closed by
// their owners. The recording keeps a pointer to the clock, so the clock must outlive it.
Result<std::unique_ptr<Recording>> Recording::create(const std::filesystem::path& base_dir,
                                                     std::string_view protocol,
                                                     const timebase::Clock& clock) {
    // One reading serves both the folder name and the start time, so they always agree.
    const auto now = utc_parts(clock);
    const auto start = iso_stamp(now);

    std::error_code ec;
    std::filesystem::create_directories(base_dir, ec);
    if (ec) return fail("cannot create {}: {}", base_dir.string(), ec.message());
    auto dir = create_unique_folder(base_dir, std::string(folder_prefix) + folder_stamp(now));
    if (!dir) return fail_text(dir.error());

    auto tlog = RecordWriter::create(*dir / tlog_file_name, writer_buffer_size);
    if (!tlog) return fail_text(tlog.error());
    auto raw = RecordWriter::create(*dir / raw_file_name, writer_buffer_size);
    if (!raw) return fail_text(raw.error());

    // Uses nanoseconds rather than the start time in seconds, so sessions begun in the same second
    // usually get different nicknames.
    auto nickname = nickname_for(wall_nanos(clock));
    if (auto written = files::write_atomic(*dir / description_file_name,
                                           first_description(protocol, start, nickname));
        !written)
        return fail_text(written.error());

    log()->info("Session started: {} ({})", dir->string(), nickname);
    return std::unique_ptr<Recording>(new Recording(std::move(*dir), std::move(nickname), start,
                                                    std::move(*tlog), std::move(*raw), clock));
}

// Stores one frame in both files: the tlog gets an 8-byte time in microseconds before it, the raw
// file only the frame. A writer that has been dropped is skipped, so with both gone the call
// succeeds and stores nothing.
Result<void> Recording::log_mavlink_frame(std::span<const std::uint8_t> frame) {
    const std::uint64_t t = wall_micros(*clock_);
    std::array<std::uint8_t, 8> stamp{};
    // Most significant byte first: 1,000,000 microseconds is stored as 00 00 00 00 00 0F 42 40.
    for (std::size_t i = 0; i < stamp.size(); ++i)
        stamp[i] = static_cast<std::uint8_t>(t >> (8 * (7 - i)));
    // When either buffer is full, both go out before the frame joins them: the two files never
    // hold different frames, whenever the process ends.
    if ((tlog_ && !tlog_->fits(stamp.size() + frame.size())) || (raw_ && !raw_->fits(frame.size())))
        if (auto flushed = flush_frames(); !flushed) return flushed;
    if (tlog_) {
        const std::array<std::span<const std::uint8_t>, 2> record = {stamp, frame};
        if (auto written = tlog_->write_record(record); !written) return written;
    }
    if (raw_) {
        const std::array<std::span<const std::uint8_t>, 1> record = {frame};
        return raw_->write_record(record);
    }
    return {};
}

// Both writers are flushed even if the first fails; when both fail, the tlog's error is the one
// returned.
Result<void> Recording::flush_frames() {
    Result<void> tlog = tlog_ ? tlog_->flush() : Result<void>{};
    Result<void> raw = raw_ ? raw_->flush() : Result<void>{};
    return !tlog ? tlog : raw;
}

// Closing the writers flushes what they hold. The session itself goes on: parameters can still be
// saved and the description finalised.
void Recording::drop_frame_writers() {
    tlog_.reset();
    raw_.reset();
}

void Recording::save_param_values(const std::map<std::string, float>& params) {
    // With no values nothing is written, so an earlier snapshot stays as it is.
    if (params.empty()) return;
    const auto path = directory_ / params_file_name;
    if (auto written = files::write_atomic(path, param_file_text(params)); !written) {
        log()->error("Session: failed to save params: {}", written.error());
        return;
    }
    // Set only after a successful write, because finalize passes it on to the description.
    params_saved_ = true;
    log()->info("Session: saved {} params to {}", params.size(), path.string());
}

void Recording::save_params(const std::map<std::string, protocol::Parameter>& params) {
    std::map<std::string, float> values;
    // The source map is already in name order, so hinting at the end makes each insertion cheap.
    for (const auto& [name, p] : params)
        values.emplace_hint(values.end(), name, p.value);
    save_param_values(values);
}

FinalInfo final_info(const protocol::FcState& state) {
    FinalInfo info;
    info.protocol = state.protocol;
    info.firmware = state.firmware;
    info.fw_version = state.fw_version;
    info.vehicle = state.board;
    info.uid = state.uid;
    // Counts the parameters in the state given, whether or not a snapshot was saved.
    info.params_count = state.params.size();
    return info;
}

void Recording::finalize(const protocol::FcState& state) {
    finalize(final_info(state));
}

void Recording::finalize(const FinalInfo& info) {
    // Flush failures do not stop the description from being written.
    if (tlog_) (void)tlog_->flush();
    if (raw_) (void)raw_->flush();

    const auto path = directory_ / description_file_name;
    {
        // Held from the read to the write, so a nickname change made in between cannot be
        // overwritten with old text.
        std::lock_guard lock(description_mutex());
        const auto existing = files::read_all(path);
        // If the description cannot be read, an empty text is passed with the remembered start
        // time. The end time is the clock's reading now.
        const auto text = final_description(existing ? std::string_view(*existing) : "", info,
                                            start_, iso_stamp(utc_parts(*clock_)), params_saved_);
        if (auto written = files::write_atomic(path, text); !written)
            log()->error("Session: failed to write session.json: {}", written.error());
    }
    log()->info("Session finalized: {}", directory_.string());

    // The application log lies beside the session folders, and this session gets its own copy. A
    // missing log is not an error, and overwriting lets a second finalize refresh the copy.
    const auto app_log = directory_.parent_path() / app_log_file_name;
    std::error_code ec;
    if (!std::filesystem::exists(app_log, ec)) return;
    std::filesystem::copy_file(app_log, directory_ / app_log_file_name,
                               std::filesystem::copy_options::overwrite_existing, ec);
    if (ec) log()->warn("Session: failed to copy app log: {}", ec.message());
}

} // namespace recording
