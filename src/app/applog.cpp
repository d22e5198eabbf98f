/*
 * Sends log records to standard error and to a size-limited file. init opens the file, wraps both
 * descriptors in a Tee, installs that as the log output and only then applies the levels and logs
 * the first records, so those already pass through the tee. After that sink_it_ receives the
 * records, keeps a running byte count and has the file moved aside when the next record would not
 * fit. When the file cannot be opened, at the start or later, logging goes on with standard error
 * alone.
 */
#include "app/applog.hpp"

#include "app/services/version.hpp"
#include "link/recording.hpp"
#include "util/log.hpp"

#include <cerrno>
#include <chrono>
#include <fcntl.h>
#include <fmt/format.h>
#include <mutex>
#include <spdlog/details/log_msg.h>
#include <spdlog/sinks/base_sink.h>
#include <sys/stat.h>
#include <system_error>

namespace applog {
namespace {

constexpr mode_t log_file_mode = 0600;

// write may take only part of the buffer, so the loop advances by what was taken. An interrupted
// call is retried; on another error, or when nothing is taken, the rest of the record is dropped
// instead of looping on.
void write_all(int fd, const char* p, std::size_t n) {
    while (n > 0) {
        const ssize_t w = ::write(fd, p, n);
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) return;
        p += w;
        n -= static_cast<std::size_t>(w);
    }
}

int open_truncated(const std::filesystem::path& path) {
    // The mode given here applies only when the call creates the file. O_CLOEXEC keeps programs
    // started by this process from inheriting the descriptor.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, log_file_mode);
    if (fd < 0) return -1;
    // A file left by an older build may be readable by others; the log names peers and hosts.
    ::fchmod(fd, log_file_mode);
    return fd;
}

std::filesystem::path older_path(const std::filesystem::path& path) {
    std::filesystem::path older = path;
    // += extends the file name itself, where /= would add a folder level: skarnvelde.log becomes
    // skarnvelde.log.1.
    older += older_suffix;
    return older;
}

// Owns file_fd_ and closes it, but only borrows err_fd_. A negative file_fd_ means standard error
// only, and an empty path_ turns the size limit off. The base class holds its mutex around
// sink_it_, so the members need no lock of their own.
class Tee final : public spdlog::sinks::base_sink<std::mutex> {
public:
    Tee(int err_fd, int file_fd, std::filesystem::path path, std::size_t max_file_bytes)
        : err_fd_(err_fd), file_fd_(file_fd), path_(std::move(path)),
          max_file_bytes_(max_file_bytes) {
        // The descriptor may come with content already in the file, which counts towards the
        // limit.
        struct stat st {};
        if (file_fd_ >= 0 && ::fstat(file_fd_, &st) == 0)
            file_bytes_ = static_cast<std::size_t>(st.st_size);
    }
    ~Tee() override {
        if (file_fd_ >= 0) ::close(file_fd_);
    }
    Tee(const Tee&) = delete;
    Tee& operator=(const Tee&) = delete;

protected:
    void sink_it_(const spdlog::details::log_msg& msg) override {
        spdlog::memory_buf_t buf;
        formatter_->format(msg, buf);
        write_all(err_fd_, buf.data(), buf.size());
        if (file_fd_ < 0) return;
        // With a limit of 100 and 90 bytes written, a 10-byte record still fits and a 20-byte one
        // starts the file again. An empty file takes a record of whatever size, so an oversized
        // one does not move an empty file aside.
        if (!path_.empty() && file_bytes_ != 0 && file_bytes_ + buf.size() > max_file_bytes_)
            start_again();
        if (file_fd_ < 0) return;
        write_all(file_fd_, buf.data(), buf.size());
        file_bytes_ += buf.size();
    }
    // Both are written unbuffered.
    void flush_() override {}

private:
    // Moves the full file aside and starts it again with a record that says where the older
    // records went.
    void start_again() {
        const std::filesystem::path older = older_path(path_);
        std::error_code ec;
        std::filesystem::rename(path_, older, ec);
        std::string note;
        if (!ec) {
            ::close(file_fd_);
            // The old descriptor followed the renamed file, so the path needs a new one. If that
            // fails, file_fd_ is negative and later records skip the file.
            file_fd_ = open_truncated(path_);
            note = fmt::format("Log file full ({} bytes): the older records are in {}, those "
                               "before them were dropped",
                               max_file_bytes_, older.string());
        } else if (::ftruncate(file_fd_, 0) == 0 && ::lseek(file_fd_, 0, SEEK_SET) == 0) {
            // Truncating leaves the write offset where it was; without the seek to 0 the next
            // write would leave a gap of zero bytes before it.
            note = fmt::format("Log file full ({} bytes): the older records were dropped ({} "
                               "could not take them: {})",
                               max_file_bytes_, older.string(), ec.message());
        }
        file_bytes_ = 0;
        if (file_fd_ < 0 || note.empty()) return;
        // Formatted and written directly: going through a logger would re-enter this sink and
        // block on the mutex already held.
        const std::string record = logging::format_record(std::chrono::system_clock::now(),
                                                          spdlog::level::info, target, note);
        write_all(file_fd_, record.data(), record.size());
        file_bytes_ = record.size();
    }

    int err_fd_;
    int file_fd_;
    std::filesystem::path path_;
    std::size_t max_file_bytes_;
    std::size_t file_bytes_ = 0;
};

int open_log_file(const std::filesystem::path& dir, const std::filesystem::path& path) {
    std::error_code ec;
    std::filesystem::create_directories(dir, ec);
    if (ec) return -1;
    // What the last run moved aside belongs to it: this run's records start whole.
    std::filesystem::remove(older_path(path), ec);
    // The error of the removal is not looked at, so a leftover that cannot be deleted does not
    // prevent a new log.
    return open_truncated(path);
}

} // namespace

std::shared_ptr<spdlog::sinks::sink> make_tee(int err_fd, int file_fd, std::filesystem::path path,
                                              std::size_t max_file_bytes) {
    return std::make_shared<Tee>(err_fd, file_fd, std::move(path), max_file_bytes);
}

Outcome init(const Options& options) {
    Outcome out;
    out.path = options.dir / log_file_name;
    const int fd = open_log_file(options.dir, out.path);
    out.file_open = fd >= 0;
    logging::set_output(make_tee(options.err_fd, fd, fd >= 0 ? out.path : std::filesystem::path{},
                                 options.max_file_bytes));
    logging::load_levels_from_env();
    const auto log = logging::get(target);
    log->info("SkarnVelde v{} started ({} {})", version::number, version::os_name(),
              version::cpu_arch());
    if (!out.file_open) log->warn("App log file unavailable at {}, stderr only", out.path.string());
    return out;
}

Outcome init() {
    return init(Options{recording::session_base_dir()});
}

} // namespace applog
