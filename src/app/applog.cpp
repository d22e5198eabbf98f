#include "app/applog.hpp"

#include "app/version.hpp"
#include "link/recording.hpp"
#include "util/log.hpp"

#include <cerrno>
#include <fcntl.h>
#include <mutex>
#include <spdlog/details/log_msg.h>
#include <spdlog/sinks/base_sink.h>
#include <sys/stat.h>
#include <system_error>

namespace applog {
namespace {

constexpr mode_t log_file_mode = 0600;

void write_all(int fd, const char* p, std::size_t n) {
    while (n > 0) {
        const ssize_t w = ::write(fd, p, n);
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) return;
        p += w;
        n -= static_cast<std::size_t>(w);
    }
}

class Tee final : public spdlog::sinks::base_sink<std::mutex> {
public:
    Tee(int err_fd, int file_fd) : err_fd_(err_fd), file_fd_(file_fd) {}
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
        if (file_fd_ >= 0) write_all(file_fd_, buf.data(), buf.size());
    }
    // Both are written unbuffered.
    void flush_() override {}

private:
    int err_fd_;
    int file_fd_;
};

int open_log_file(const std::filesystem::path& dir, const std::filesystem::path& path) {
    std::error_code ec;
    std::filesystem::create_directories(dir, ec);
    if (ec) return -1;
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, log_file_mode);
    if (fd < 0) return -1;
    // A file left by an older build may be readable by others; the log names peers and hosts.
    ::fchmod(fd, log_file_mode);
    return fd;
}

} // namespace

std::shared_ptr<spdlog::sinks::sink> make_tee(int err_fd, int file_fd) {
    return std::make_shared<Tee>(err_fd, file_fd);
}

Outcome init(const Options& options) {
    Outcome out;
    out.path = options.dir / log_file_name;
    const int fd = open_log_file(options.dir, out.path);
    out.file_open = fd >= 0;
    logging::set_output(make_tee(options.err_fd, fd));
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
