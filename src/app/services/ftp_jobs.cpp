/*
 * Moves file contents between the local disk and the answers of the FTP tab. Both readers go
 * through `read_capped`, which limits the size, and then wrap the bytes or hand them to the
 * restore parser. Both writers hand the whole buffer to `files::write_atomic`. Failures are
 * returned as an answer with a text in it, and no state is kept between calls.
 */
#include "app/services/ftp_jobs.hpp"

#include "ftp/param_backup.hpp"
#include "util/files.hpp"
#include "util/text_parse.hpp"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

namespace app::ftp_jobs {
namespace {

using views::ftp::Bytes;

// Reads `errno`, so call it straight after the failed call; below, the text is taken before
// `close`, which may change `errno`.
std::string os_error() {
    return std::strerror(errno);
}

// The whole file, refused when it holds more than `max_bytes`. Errors: the system's text or
// "file too large: {} bytes".
Result<Bytes> read_capped(const std::filesystem::path& path, std::uint64_t max_bytes) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return fail_text(os_error());
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        const std::string reason = os_error();
        ::close(fd);
        return fail_text(reason);
    }
    // Opening a directory read-only succeeds, so it is refused here with the system's own text for
    // it.
    if (S_ISDIR(st.st_mode)) {
        ::close(fd);
        return fail_text(std::strerror(EISDIR));
    }
    // Refuses a file already known to be too large before memory is reserved. A size of 0 proves
    // nothing, since some special files report 0 and still have content; the loop below checks
    // again.
    if (st.st_size > 0 && static_cast<std::uint64_t>(st.st_size) > max_bytes) {
        ::close(fd);
        return fail("file too large: {} bytes", st.st_size);
    }
    Bytes out;
    if (st.st_size > 0) out.reserve(static_cast<std::size_t>(st.st_size));
    std::uint8_t buffer[65536];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0) {
            if (errno == EINTR) continue;
            const std::string reason = os_error();
            ::close(fd);
            return fail_text(reason);
        }
        if (n == 0) break;
        // The limit is tested after each block is added, so `out` can pass `max_bytes` by at most
        // one buffer (65536 bytes) before the read is refused. A file of exactly `max_bytes` is
        // accepted.
        out.insert(out.end(), buffer, buffer + n);
        // A file that grows while it is read is held to the same limit.
        if (out.size() > max_bytes) {
            ::close(fd);
            return fail("file too large: more than {} bytes", max_bytes);
        }
    }
    ::close(fd);
    return out;
}

// A path that ends in a slash has an empty file name and gives "file".
std::string display_name(const std::filesystem::path& path) {
    const std::string name = text_parse::lossy_utf8(path.filename().string());
    return name.empty() ? "file" : name;
}

} // namespace

views::ftp::SaveAnswer save_file(const std::filesystem::path& path, const Bytes& data) {
    const std::string_view text(reinterpret_cast<const char*>(data.data()), data.size());
    if (auto written = files::write_atomic(path, text); !written)
        return views::ftp::WorkerFailed{
            fmt::format("Could not save the file ({})", written.error())};
    return views::ftp::Saved{text_parse::lossy_utf8(path.string())};
}

std::string upload_vehicle_path(std::string_view folder, const std::filesystem::path& local) {
    const std::string name = display_name(local);
    // The root already ends in a slash: "/" and "a.bin" give "/a.bin", while "/logs" gives
    // "/logs/a.bin".
    if (folder == "/") return fmt::format("/{}", name);
    return fmt::format("{}/{}", folder, name);
}

views::ftp::UploadAnswer read_upload(const std::filesystem::path& path, std::string_view folder,
                                     std::uint64_t max_bytes) {
    auto bytes = read_capped(path, max_bytes);
    if (!bytes) {
        return views::ftp::WorkerFailed{
            fmt::format("Could not read the selected file ({})", bytes.error())};
    }
    // The path is built from the local name only; the local folders do not reach the vehicle path.
    // The bytes are moved, so a large upload is not held twice.
    return views::ftp::UploadPicked{upload_vehicle_path(folder, path), std::move(*bytes)};
}

views::ftp::RestoreAnswer read_restore_file(const std::filesystem::path& path,
                                            std::uint64_t max_bytes) {
    auto bytes = read_capped(path, max_bytes);
    if (!bytes) {
        return views::ftp::WorkerFailed{
            fmt::format("Could not read the selected file ({})", bytes.error())};
    }
    // A view of the bytes, not a copy: `bytes` must live until the parser has returned.
    const std::string_view text(reinterpret_cast<const char*>(bytes->data()), bytes->size());
    auto file = param_backup::read_restore(text);
    if (!file) {
        return views::ftp::WorkerFailed{
            fmt::format("Could not read the selected file ({})", file.error())};
    }
    return views::ftp::RestoreParsed{display_name(path), std::move(file->rows), file->skipped};
}

views::ftp::LogWriteReport write_log(const std::filesystem::path& folder, std::string_view name,
                                     const Bytes& data, std::size_t index, std::size_t total) {
    // The report starts without an error, and an empty `error` at the return means the log was
    // written. It carries the vehicle's name as given, even when the local name differs.
    views::ftp::LogWriteReport report{index, total, std::nullopt, std::string(name)};
    const std::optional<std::string> local = param_backup::local_file_name(name);
    if (!local) {
        report.error = fmt::format("Save failed: {}", views::ftp::unsaveable_name);
        return report;
    }
    const std::string_view text(reinterpret_cast<const char*>(data.data()), data.size());
    if (auto written = files::write_atomic(folder / *local, text); !written)
        report.error = fmt::format("Save failed: {}", written.error());
    return report;
}

} // namespace app::ftp_jobs
