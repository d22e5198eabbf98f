// The check and the download (install.cpp: installing, clean-up and relaunch).
#include "update/updater.hpp"

#include "net/http_url.hpp"
#include "update/log.hpp"
#include "update/semver.hpp"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <fmt/format.h>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <unistd.h>

namespace update {
namespace {

// Only https leaves this computer; plain http to it only where the configuration allows.
Result<void> check_address(const UpdateConfig& config, std::string_view url) {
    // The scheme is matched exactly as written, in small letters.
    if (url.starts_with("https://")) return {};
    if (config.plain_http_to_this_computer) return http_url::check_base_url(url, "update");
    return fail("update URL \"{}\" must use https://", url);
}

// The size limit and timeout come from the caller, as a manifest and a package differ widely in
// both. The plain http option does not depend on the configuration, so both callers run
// check_address() on their URL before they send.
Result<std::unique_ptr<http_client::Client>>
make_client(const UpdateConfig& config, std::chrono::milliseconds timeout, std::size_t max_bytes) {
    http_client::Options options;
    options.timeout = timeout;
    options.max_answer_bytes = max_bytes;
    options.max_redirects = 5; // onto https only (the plain http policy below)
    options.plain_http = http_client::PlainHttp::ThisComputer;
    options.user_agent = user_agent(config);
    auto client = config.make_client(options);
    if (!client) return fail("http client: {}", client.error());
    return client;
}

// Logs before building the event, because the text is moved into it.
UpdateEvent error(std::string text) {
    log()->warn("update check failed: {}", text);
    return {UpdateEvent::Error{std::move(text)}};
}

// A SHA-256 digest fed chunk by chunk.
class Sha256 {
public:
    Sha256() : ctx_(EVP_MD_CTX_new()) {
        if (ctx_ != nullptr) EVP_DigestInit_ex(ctx_, EVP_sha256(), nullptr);
    }
    ~Sha256() { EVP_MD_CTX_free(ctx_); }
    // The object owns a raw context; a copy would free it twice.
    Sha256(const Sha256&) = delete;
    Sha256& operator=(const Sha256&) = delete;
    void add(std::string_view bytes) { EVP_DigestUpdate(ctx_, bytes.data(), bytes.size()); }
    // Finishes the digest, so it is called once, after the last add().
    std::string hex() {
        unsigned char out[EVP_MAX_MD_SIZE];
        unsigned int size = 0;
        EVP_DigestFinal_ex(ctx_, out, &size);
        return to_hex(std::string_view(reinterpret_cast<const char*>(out), size));
    }

private:
    EVP_MD_CTX* ctx_;
};

// The private folder of the package: created 0700, and refused when it is a link, not a folder
// or someone else's.
Result<void> private_folder(const std::filesystem::path& dir) {
    std::error_code ec;
    // The error is dropped on purpose: if the parent could not be made, mkdir() below fails and
    // reports why.
    std::filesystem::create_directories(dir.parent_path(), ec);
    // An existing entry is no failure yet; the checks that follow decide whether it can be used.
    if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST)
        return fail("{}: {}", dir.string(), std::strerror(errno));
    struct stat st {};
    // lstat() looks at the entry itself, so a link to a folder is seen as a link and fails the
    // folder test; stat() would follow it.
    if (::lstat(dir.c_str(), &st) != 0) return fail("{}: {}", dir.string(), std::strerror(errno));
    if (!S_ISDIR(st.st_mode)) return fail("{} is not a folder", dir.string());
    if (st.st_uid != ::geteuid()) return fail("{} belongs to another user", dir.string());
    // Tightens a folder that already existed with wider rights, for example 0755 to 0700. This
    // works only for the owner, which the line above has established.
    if ((st.st_mode & 077) != 0 && ::chmod(dir.c_str(), 0700) != 0)
        return fail("{}: {}", dir.string(), std::strerror(errno));
    return {};
}

} // namespace

std::string user_agent(const UpdateConfig& config) {
    return fmt::format("skarnvelde-ota/{} ({})", config.version, config.platform);
}

// Runs from the cheapest refusal to the final offer and returns exactly one event. Each failure
// goes through error(), so it is logged as well as reported.
UpdateEvent check(const UpdateConfig& config) {
    auto client = make_client(config, manifest_timeout, max_manifest_bytes);
    if (!client) return error(client.error());
    const std::string url =
        http_url::strip_trailing_slashes(config.base_url) + std::string(manifest_path);
    if (auto ok = check_address(config, url); !ok)
        return error(fmt::format("fetch manifest: {}", ok.error()));
    auto answer = (*client)->send({.url = url});
    // Two different failures: here no answer came back at all, below the server answered with a
    // status that is not a success.
    if (!answer) return error(fmt::format("fetch manifest: {}", answer.error().text));
    if (!answer->ok())
        return error(fmt::format("manifest HTTP {}", http_url::status_text(answer->status)));
    auto manifest = read_manifest(answer->body);
    if (!manifest) return error(fmt::format("parse manifest: {}", manifest.error()));
    auto remote = parse_semver(manifest->version);
    if (!remote)
        return error(fmt::format("bad remote version '{}': {}", manifest->version, remote.error()));
    auto local = parse_semver(config.version);
    if (!local) return error(fmt::format("bad local version: {}", local.error()));
    // Equal and older releases both end here, before the asset and signature are looked at. A
    // manifest that is not newer therefore reports up to date even if it has no package for this
    // platform.
    if (compare(*remote, *local) <= 0) return {UpdateEvent::UpToDate{}};
    const auto asset = manifest->assets.find(config.platform);
    if (asset == manifest->assets.end())
        return error(fmt::format("no asset for platform '{}'", config.platform));
    // The manifest's version and this build's platform go into the check along with the asset, so
    // the signature has to match this combination and not the package alone.
    if (auto signed_ok =
            verify_signature(asset->second, manifest->version, config.platform, config.release_key);
        !signed_ok)
        return error(fmt::format("release {} for '{}': {}", manifest->version, config.platform,
                                 signed_ok.error()));
    return {UpdateEvent::Available{std::move(*manifest)}};
}

// Sends any number of Progress events, then one Downloaded or one Error. The file is written and
// hashed in the same pass, so the package is never held in memory here.
void download(const UpdateConfig& config, const Asset& asset,
              const std::function<void(UpdateEvent)>& send) {
    const auto failed = [&send](std::string text) {
        log()->error("update download failed: {}", text);
        send({UpdateEvent::Error{std::move(text)}});
    };
    auto client = make_client(config, package_timeout, max_package_bytes);
    if (!client) return failed(client.error());
    if (auto ok = check_address(config, asset.url); !ok)
        return failed(fmt::format("download: {}", ok.error()));

    // Must come before open(): the file is created only once the folder is known to be ours and
    // closed to others.
    if (auto ok = private_folder(config.download_dir); !ok)
        return failed(fmt::format("create temp file: {}", ok.error()));
    const std::filesystem::path path = config.download_dir / package_name;
    // O_TRUNC reuses a file left by an earlier attempt, O_NOFOLLOW refuses a link in its place,
    // and O_CLOEXEC keeps the descriptor out of a program started by exec. The mode applies only
    // when the file is created.
    const int fd =
        ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) return failed(fmt::format("create temp file: {}", std::strerror(errno)));

    Sha256 digest;
    std::uint64_t received = 0;
    std::string write_error;
    http_client::Request request{.url = asset.url};
    // The sink captures locals by reference, so it must not be called after this function returns.
    request.sink = [&](std::string_view chunk, std::optional<std::uint64_t> length) {
        // libcurl hands over at most its buffer (16 KiB by default), well inside a 64 KiB chunk.
        for (std::size_t done = 0; done < chunk.size();) {
            const ssize_t n = ::write(fd, chunk.data() + done, chunk.size() - done);
            // A signal interrupted the call before anything was written; the same bytes are tried
            // again.
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) {
                // A write of zero bytes sets no errno, so EIO stands in for it.
                write_error = fmt::format("write: {}", std::strerror(n < 0 ? errno : EIO));
                return false;
            }
            // write() may take only part of the bytes; the loop continues after those it took.
            done += static_cast<std::size_t>(n);
        }
        // Reached only when the whole chunk is in the file, so digest and file cover the same
        // bytes.
        digest.add(chunk);
        received += chunk.size();
        // Skips an unknown length and a zero one, which would divide by zero. 512 of 2048 bytes
        // gives 0.25.
        if (length && *length > 0)
            send({UpdateEvent::Progress{
                static_cast<float>(static_cast<double>(received) / static_cast<double>(*length))}});
        return true;
    };
    auto answer = (*client)->send(request);
    // Closed ahead of all the returns below so that none of them leaks the descriptor. The result
    // is kept because close() can report a write that failed late.
    const bool closed = ::close(fd) == 0;
    // Comes first, since a failed write also ends the transfer, and the disk's reason says more
    // than the client's.
    if (!write_error.empty()) return failed(write_error);
    if (!answer) return failed(fmt::format("download: {}", answer.error().text));
    if (!answer->ok())
        return failed(fmt::format("download HTTP {}", http_url::status_text(answer->status)));
    if (!closed) return failed(fmt::format("write: {}", std::strerror(errno)));
    const std::string got = digest.hex();
    // An exact text comparison, so the manifest's digest must use the same letter case as
    // to_hex().
    if (got != asset.sha256) {
        std::error_code ignored;
        // Only a mismatch deletes the file; after other failures it stays until the next download
        // truncates it. A failed removal is ignored because the mismatch is what has to be
        // reported.
        std::filesystem::remove(path, ignored);
        return failed(fmt::format("SHA256 mismatch: expected {}, got {}", asset.sha256, got));
    }
    send({UpdateEvent::Downloaded{path}});
}

} // namespace update
