/*
 * Loads a log file into memory and turns it into a report on a worker thread, with failures turned
 * into report text along the way. Starting a job creates a shared slot and spawns a closure that
 * reads the file, passes the bytes to the analyser and stores the outcome under the slot's mutex.
 * The slot is the only state the two threads share, and it is filled before the redraw callback
 * runs.
 */
#include "logs/log_health_job.hpp"

#include "util/text_parse.hpp"

#include <cerrno>
#include <cstring>
#include <exception>
#include <fcntl.h>
#include <fmt/format.h>
#include <new>
#include <sys/stat.h>
#include <unistd.h>

namespace log_health {
namespace {

constexpr std::size_t probe_bytes = 64 * 1024;

// The default argument is evaluated at each call, so errno is read before the caller's Fd closes
// the file and could change it.
std::string os_error(int code = errno) {
    return std::strerror(code);
}

// With the size unknown only the limit can be quoted: a pipe passing a 2 GiB limit gives "over 2
// GiB; the limit is 2 GiB".
Unexpected too_large(std::uint64_t size, std::uint64_t limit, bool size_known) {
    return fail("file too large to analyse ({}{}; the limit is {})", size_known ? "" : "over ",
                size_text(size_known ? size : limit), size_text(limit));
}

// Sole owner of a descriptor; copying is deleted because two owners would close the same number
// twice.
class Fd {
public:
    explicit Fd(int fd) : fd_(fd) {}
    ~Fd() {
        if (fd_ >= 0) ::close(fd_);
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int get() const { return fd_; }

private:
    int fd_;
};

// One read() that retries on interruption; -1 with errno set on failure.
ssize_t read_some(int fd, std::uint8_t* into, std::size_t bytes) {
    for (;;) {
        const ssize_t n = ::read(fd, into, bytes);
        if (n >= 0 || errno != EINTR) return n;
    }
}

} // namespace

Result<std::vector<std::uint8_t>> read_log(const std::filesystem::path& path, std::uint64_t limit) {
    const Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (fd.get() < 0) return fail_text(os_error());
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0) return fail_text(os_error());
    // Opening a directory read-only succeeds, so it is turned away here with the system's own
    // text.
    if (S_ISDIR(st.st_mode)) return fail_text(os_error(EISDIR));
    const std::uint64_t announced =
        S_ISREG(st.st_mode) && st.st_size > 0 ? static_cast<std::uint64_t>(st.st_size) : 0;
    if (announced > limit) return too_large(announced, limit, true);

    // Read straight into a buffer of the announced size; anything beyond it (a file that grew, a
    // device or pipe without a size) is appended through a small probe buffer.
    std::vector<std::uint8_t> data(static_cast<std::size_t>(announced));
    std::size_t have = 0;
    std::vector<std::uint8_t> probe;
    for (;;) {
        if (have < data.size()) {
            const ssize_t n = read_some(fd.get(), data.data() + have, data.size() - have);
            if (n < 0) return fail_text(os_error());
            if (n == 0) break; // the file shrank
            have += static_cast<std::size_t>(n);
            continue;
        }
        // A full buffer does not prove the end of the file, so even a file of unchanged size gets
        // one probe read, which returns 0.
        if (probe.empty()) probe.resize(probe_bytes);
        const ssize_t n = read_some(fd.get(), probe.data(), probe.size());
        if (n < 0) return fail_text(os_error());
        if (n == 0) break;
        // Checked before appending: with a limit of 100 and 90 bytes held, 10 more are accepted
        // and 11 are refused.
        if (have + static_cast<std::uint64_t>(n) > limit) return too_large(have, limit, false);
        data.insert(data.end(), probe.begin(), probe.begin() + n);
        have = data.size();
    }
    // Cuts the zero-filled tail left when the file ended before its announced size.
    data.resize(have);
    return data;
}

void run_analysis(const std::filesystem::path& path, ResultSlot& slot,
                  const std::function<void()>& redraw, std::uint64_t limit) {
    Report report = fail_text("analysis did not finish");
    try {
        auto bytes = read_log(path, limit);
        report = bytes ? analyze_bytes(*bytes) : Report(fail_text(bytes.error()));
    } catch (const std::bad_alloc&) {
        report = fail_text("not enough memory to analyse this log");
    } catch (const std::exception& e) {
        report = fail("analysis failed: {}", e.what());
    }
    {
        std::lock_guard lock(slot.mutex);
        slot.result = std::move(report);
    }
    if (redraw) redraw();
}

AnalysisJob start_analysis(const std::filesystem::path& path, std::function<void()> redraw,
                           timebase::SteadyTime now) {
    // The job owns the path, the shared result slot and the redraw callback.
    return start_analysis(path, std::move(redraw), now, jobs::start);
}

AnalysisJob start_analysis(const std::filesystem::path& path, std::function<void()> redraw,
                           timebase::SteadyTime now, const Spawner& spawn) {
    AnalysisJob job{display_file_name(path), now, std::make_shared<ResultSlot>()};
    // The closure holds its own reference to the slot, so the worker can still write there after
    // the caller drops the job.
    auto started = spawn(analysis_thread_name, [path, slot = job.slot, redraw = std::move(redraw)] {
        run_analysis(path, *slot, redraw);
    });
    if (!started) {
        std::lock_guard lock(job.slot->mutex);
        job.slot->result = fail("cannot start the analysis: {}", started.error());
    }
    return job;
}

std::string display_file_name(const std::filesystem::path& path) {
    // A path ending in a slash has an empty last component, hence an empty name.
    return text_parse::lossy_utf8(path.filename().native());
}

} // namespace log_health
