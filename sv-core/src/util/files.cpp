/*
 * Wraps POSIX descriptors into whole-file writes and reads whose failures carry the system's error
 * text. write_atomic sends its data through write_fd into a new file beside the target and then
 * renames it. Until that rename the target is untouched, and a failure after the new file is
 * created unlinks it again.
 */
#include "util/files.hpp"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <random>
#include <unistd.h>

namespace files {
namespace {

std::string os_error() {
    return std::strerror(errno);
}

// One write may take fewer bytes than asked: if 4 of 10 are accepted, the view drops those 4 and
// the next call sends the other 6.
Result<void> write_fd(int fd, std::string_view data) {
    while (!data.empty()) {
        const ssize_t n = ::write(fd, data.data(), data.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return fail_text(os_error());
        }
        data.remove_prefix(static_cast<std::size_t>(n));
    }
    return {};
}

} // namespace

Result<void> write_atomic(const std::filesystem::path& path, std::string_view data, bool sync,
                          unsigned mode) {
    const auto dir = path.has_parent_path() ? path.parent_path() : std::filesystem::path(".");
    thread_local std::mt19937_64 rng{std::random_device{}()};
    const auto tmp = dir / fmt::format(".{}.{:016x}.tmp", path.filename().string(), rng());
    const int fd =
        ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, static_cast<mode_t>(mode));
    if (fd < 0) return fail("cannot create {}: {}", tmp.string(), os_error());
    auto written = write_fd(fd, data);
    // The data is flushed before the rename, or a crash could leave the new name on missing
    // content. Of several failures the first one is reported.
    if (written && sync && ::fsync(fd) != 0) written = fail_text(os_error());
    if (::close(fd) != 0 && written) written = fail_text(os_error());
    if (!written) {
        ::unlink(tmp.c_str());
        return fail("cannot write {}: {}", path.string(), written.error());
    }
    if (::rename(tmp.c_str(), path.c_str()) != 0) {
        // Copied first because unlink may overwrite errno.
        const auto reason = os_error();
        ::unlink(tmp.c_str());
        return fail("cannot replace {}: {}", path.string(), reason);
    }
    if (sync) {
        // Make the rename itself durable.
        const int dfd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (dfd >= 0) {
            ::fsync(dfd);
            ::close(dfd);
        }
    }
    return {};
}

Result<std::string> read_all(const std::filesystem::path& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return fail("cannot open {}: {}", path.string(), os_error());
    std::string out;
    char buf[65536];
    for (;;) {
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0) {
            if (errno == EINTR) continue;
            const auto reason = os_error();
            ::close(fd);
            return fail("cannot read {}: {}", path.string(), reason);
        }
        if (n == 0) break;
        out.append(buf, static_cast<std::size_t>(n));
    }
    ::close(fd);
    return out;
}

} // namespace files
