/*
 * Packs the regular files of one folder into a zip archive held in memory and posts it, with a
 * metadata text, to the client's server. The archive is built first, so a folder that cannot be
 * packed causes no request. Failures travel as text in a Result from stage to stage. The threaded
 * entry point runs the blocking upload on a job and turns its result into one log line and one
 * event on the shared channel.
 */
#include "cloud/upload.hpp"

#include "cloud/http.hpp"
#include "util/jobs.hpp"
#include "util/log.hpp"
#include "util/text_parse.hpp"
#include "zip/zip.hpp"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>
#include <vector>

namespace cloud::upload {
namespace {

const std::shared_ptr<spdlog::logger>& upload_log() {
    static const auto logger = logging::get("skarnvelde::cloud::upload");
    return logger;
}

// The whole regular file at `path`, never through a symbolic link: a link put in its place after
// the folder was listed is refused, not followed.
Result<std::string> read_regular(const std::filesystem::path& path, std::uint64_t max_bytes) {
    // O_NOFOLLOW makes the open fail when the last part of the path is a link, and O_NONBLOCK
    // keeps it from hanging on a FIFO that has no writer. The type is checked afterwards on the
    // open descriptor, so a swap of the name in between cannot change what is read.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return fail("{}: {}", path.filename().string(), std::strerror(errno));
    struct Closer {
        int fd;
        ~Closer() { ::close(fd); }
    } closer{fd};
    struct stat st {};
    if (::fstat(fd, &st) != 0)
        return fail("{}: {}", path.filename().string(), std::strerror(errno));
    if (!S_ISREG(st.st_mode)) return fail("{}: not a regular file", path.filename().string());
    std::string data;
    // Only a hint: the file may grow or shrink after fstat, so the loop reads to the end and keeps
    // its own count.
    data.reserve(static_cast<std::size_t>(std::min<std::uint64_t>(st.st_size, max_bytes)));
    char buffer[1 << 16];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0) {
            if (errno == EINTR) continue;
            return fail("{}: {}", path.filename().string(), std::strerror(errno));
        }
        if (n == 0) break;
        // Tested before the append, so data never holds more than max_bytes; a file of exactly
        // that size still passes.
        if (data.size() + static_cast<std::size_t>(n) > max_bytes)
            return fail("session too large to upload (the limit is 2 GiB)");
        data.append(buffer, static_cast<std::size_t>(n));
    }
    return data;
}

// 16 MiB. A larger session.json counts as unreadable, and the upload goes on without its text.
constexpr std::uint64_t max_session_json_bytes = std::uint64_t{16} << 20;

std::string gib(std::uint64_t bytes) {
    return fmt::format("{:.1f} GiB", static_cast<double>(bytes) / double(std::uint64_t{1} << 30));
}

} // namespace

Result<std::string> pack_session(const std::filesystem::path& folder, timebase::WallTime now) {
    std::error_code ec;
    std::filesystem::directory_iterator it(folder, ec);
    if (ec) return fail("{}: {}", folder.string(), ec.message());
    // The listing first: its regular files (by their own type, a link is not followed) and their
    // sizes, so that an oversized session is refused before anything is read.
    std::vector<std::filesystem::path> files;
    std::uint64_t total = 0;
    for (const std::filesystem::directory_iterator end; it != end; it.increment(ec)) {
        if (ec) return fail("{}: {}", folder.string(), ec.message());
        const auto status = it->symlink_status(ec);
        if (ec) return fail("{}: {}", it->path().filename().string(), ec.message());
        if (!std::filesystem::is_regular_file(status)) continue;
        const auto size = it->file_size(ec);
        if (ec) return fail("{}: {}", it->path().filename().string(), ec.message());
        total += size;
        files.push_back(it->path());
    }
    // A failed increment turns the iterator into the end iterator, so the loop just stops and the
    // error shows only here. Without this test a partial listing would be packed as if it were
    // whole.
    if (ec) return fail("{}: {}", folder.string(), ec.message());
    if (total > max_session_bytes)
        return fail("session too large to upload ({}; the limit is 2 GiB)", gib(total));

    zip::Writer writer;
    zip::AddOptions options;
    options.method = zip::Method::Deflate;
    options.level = 6;
    options.modified = now;
    std::uint64_t read = 0;
    for (const auto& path : files) {
        // Files can grow after the listing, so each read gets just what is left of the limit:
        // after 1.5 GiB, the next file may bring 0.5 GiB. read cannot pass the limit, so the
        // subtraction does not wrap.
        auto data = read_regular(path, max_session_bytes - read);
        if (!data) return Unexpected(std::move(data.error()));
        read += data->size();
        const std::string name = text_parse::lossy_utf8(path.filename().native());
        if (auto added = writer.add(name, *data, options); !added)
            return Unexpected(std::move(added.error()));
    }
    return writer.finish();
}

Result<std::string> do_upload(const CloudClient& client, const std::filesystem::path& folder,
                              const http_client::ClientFactory& http) {
    auto archive = pack_session(folder, timebase::system().wall());
    if (!archive) return fail("zip: {}", archive.error());
    // Like the archive, never read through a link; a missing or unreadable file is no failure.
    const std::string session_json =
        read_regular(folder / "session.json", max_session_json_bytes).value_or(std::string());

    http::Request request;
    request.post = true;
    request.url = http::endpoint(client.api_url, "/api/v1/flights");
    request.bearer = client.token;
    request.timeout = http::upload_timeout;
    request.form.push_back({"metadata", metadata_json(session_json)});
    request.form.push_back({"archive", std::move(*archive), "session.zip", "application/zip"});
    auto answer = http::exchange(request, http);
    if (!answer) return fail_text(http::describe(answer.error()));
    if (!http::success(answer->status)) return fail_text(http::request_refusal(*answer));
    auto flight = parse_response(answer->body);
    if (!flight) return fail("parse: {}", flight.error());
    return flight;
}

namespace {

void report(const std::filesystem::path& folder, Result<std::string> result, CloudChannel& events) {
    if (result) {
        // The log line must come before the push, which moves the id out of the result.
        upload_log()->info("Uploaded {} → flight {}", folder.string(), *result);
        events.push({CloudEvent::Uploaded{folder, std::move(*result)}});
    } else {
        upload_log()->warn("Upload failed for {}: {}", folder.string(), result.error());
        events.push({CloudEvent::UploadFailed{folder, std::move(result.error())}});
    }
}

} // namespace

void upload_session(CloudClient client, std::filesystem::path folder,
                    std::shared_ptr<CloudChannel> events) {
    // The job keeps its own values, since it can outlive this call. client is moved in, but folder
    // and events are copied because the failure path below still needs them.
    auto started = jobs::start("cloud-upload", [client = std::move(client), folder, events] {
        report(folder, do_upload(client, folder), *events);
    });
    if (!started) report(folder, fail("no worker thread: {}", started.error()), *events);
}

} // namespace cloud::upload
