/*
 * Reads a whole file into a string through POSIX calls, up to a size limit. The UTF-8 reader
 * builds on the bounded one and returns its bytes unchanged once they pass the check.
 */
#include "geodata/text_file.hpp"

#include "util/text_parse.hpp"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace geodata {

Result<std::string> read_bounded(const std::filesystem::path& path, std::size_t max_bytes) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return fail("{}", std::strerror(errno));
    std::string out;
    char buf[64 * 1024];
    for (;;) {
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0) {
            if (errno == EINTR) continue;
            // Saved first, because `close` may overwrite `errno`.
            const int err = errno;
            ::close(fd);
            return fail("{}", std::strerror(err));
        }
        if (n == 0) break;
        // `out` never exceeds `max_bytes`, so the subtraction cannot wrap. A file of exactly
        // `max_bytes` is accepted.
        if (static_cast<std::size_t>(n) > max_bytes - out.size()) {
            ::close(fd);
            return fail("file is larger than {} MiB", max_bytes >> 20);
        }
        out.append(buf, static_cast<std::size_t>(n));
    }
    ::close(fd);
    return out;
}

Result<std::string> read_utf8(const std::filesystem::path& path, std::size_t max_bytes) {
    auto bytes = read_bounded(path, max_bytes);
    if (!bytes) return bytes;
    if (auto utf8 = text_parse::check_utf8(*bytes); !utf8) return Unexpected(utf8.error());
    return bytes;
}

} // namespace geodata
