// Installing a downloaded package over the program, the clean-up of its backup and the relaunch.
#include "update/log.hpp"
#include "update/updater.hpp"
#include "zip/zip.hpp"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <fmt/format.h>
#include <fmt/std.h>
#include <mutex>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace update {
namespace {

// The package's bytes, read whole from the private folder (never through a link), so that what
// is hashed is exactly what is unpacked.
Result<std::string> read_package(const std::filesystem::path& path) {
    // O_NOFOLLOW makes the open fail when the last part of the path is a symbolic link. The checks
    // below use the open descriptor, so replacing the file under that name cannot change what was
    // checked.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return fail("{}", std::strerror(errno));
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) ||
        static_cast<std::uint64_t>(st.st_size) > max_package_bytes) {
        ::close(fd);
        return fail("not a regular file of at most {} MiB", max_package_bytes >> 20);
    }
    // The size from fstat fixes how much is read: bytes added to the file later are left out, and
    // a file that ends early is an error.
    std::string bytes(static_cast<std::size_t>(st.st_size), '\0');
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::read(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            // errno is kept here because close may overwrite it.
            const int err = n < 0 ? errno : EIO;
            ::close(fd);
            return fail("{}", n < 0 ? std::strerror(err) : "file shrank while read");
        }
        done += static_cast<std::size_t>(n);
    }
    ::close(fd);
    return bytes;
}

std::string sha256_hex(std::string_view bytes) {
    // The buffer fits the longest digest OpenSSL has; SHA-256 fills 32 bytes of it, which become
    // 64 digits.
    unsigned char out[EVP_MAX_MD_SIZE];
    unsigned int size = 0;
    EVP_Digest(bytes.data(), bytes.size(), out, &size, EVP_sha256(), nullptr);
    return to_hex(std::string_view(reinterpret_cast<const char*>(out), size));
}

// A fresh folder beside `target` to unpack into ("{dir}/.{name}.update-XXXXXX", 0700).
Result<std::filesystem::path> make_staging(const std::filesystem::path& target) {
    // Staging lies in the program's own folder so that the later rename stays within one file
    // system. For /opt/app/tool the pattern is /opt/app/.tool.update-XXXXXX.
    std::string pattern =
        (target.parent_path() / ("." + target.filename().string() + ".update-XXXXXX")).string();
    // mkdtemp writes the chosen name over the X characters, so it needs a writable buffer that
    // ends in a zero byte.
    std::vector<char> buffer(pattern.begin(), pattern.end());
    buffer.push_back('\0');
    if (::mkdtemp(buffer.data()) == nullptr)
        return fail("staging folder: {}", std::strerror(errno));
    return std::filesystem::path(buffer.data());
}

// The staged program: the package must hold exactly one entry, an executable file named as the
// installed program.
Result<std::filesystem::path> staged_program(const std::filesystem::path& staging,
                                             const std::filesystem::path& target) {
    const std::string name = target.filename().string();
    std::error_code ec;
    // If the folder cannot be opened, the loop runs zero times and the lstat below reports the
    // program as missing.
    for (const auto& entry : std::filesystem::directory_iterator(staging, ec))
        if (entry.path().filename() != name)
            return fail("the package holds \"{}\" besides \"{}\"", entry.path().filename().string(),
                        name);
    const std::filesystem::path program = staging / name;
    struct stat st {};
    // lstat does not follow links, so a symbolic link that carries the program's name is refused
    // too.
    if (::lstat(program.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
        return fail("the package holds no program \"{}\"", name);
    if ((st.st_mode & S_IXUSR) == 0) return fail("the package's \"{}\" is not executable", name);
    return program;
}

} // namespace

// Runs every check and the whole unpacking before the first rename, so a failure up to there
// leaves the installed program untouched. The swap is then two renames: program to backup, staged
// program to target. After success the backup stays on disk until `cleanup` removes it.
Result<void> apply(const UpdateConfig& config, const std::filesystem::path& package,
                   const UpdateManifest& offer) {
    auto target = app_location(config);
    if (!target) return fail("current_exe: {}", target.error());
    log()->info("applying update: {:?} -> {:?}", package.string(), target->string());

    // The signature was checked when the release was offered; checked again here, it also
    // covers an offer that did not come through this build's check.
    const auto asset = offer.assets.find(config.platform);
    if (asset == offer.assets.end()) return fail("no asset for platform '{}'", config.platform);
    if (auto ok =
            verify_signature(asset->second, offer.version, config.platform, config.release_key);
        !ok)
        return fail("release {} for '{}': {}", offer.version, config.platform, ok.error());
    auto bytes = read_package(package);
    if (!bytes) return fail("extract: open zip: {}", bytes.error());
    // The digests are compared as text and `to_hex` writes lower case, so a manifest digest with
    // upper-case letters does not match.
    if (const std::string got = sha256_hex(*bytes); got != asset->second.sha256)
        return fail("SHA256 mismatch: expected {}, got {}", asset->second.sha256, got);
    // The reader takes over the very buffer that was hashed; the file is not opened a second time.
    auto reader = zip::Reader::open_bytes(std::move(*bytes));
    if (!reader) return fail("extract: read zip: {}", reader.error());

    auto staging = make_staging(*target);
    if (!staging) return fail("extract: {}", staging.error());
    // Removal errors are dropped so that a failed clean-up does not replace the result being
    // reported.
    const auto drop_staging = [&staging] {
        std::error_code ignored;
        std::filesystem::remove_all(*staging, ignored);
    };
    // Unpacking and checking share one lambda so that either failure goes through the single
    // branch below that removes the staging folder.
    const auto unpack = [&]() -> Result<std::filesystem::path> {
        if (auto extracted = zip::extract_all(*reader, *staging); !extracted)
            return Unexpected(extracted.error());
        return staged_program(*staging, *target);
    };
    const Result<std::filesystem::path> program = unpack();
    if (!program) {
        log()->error("extract failed, the program stays as it was: {}", program.error());
        drop_staging();
        return fail("extract: {}", program.error());
    }

    const std::filesystem::path backup = backup_path(*target);
    // Renaming replaces a backup file left by an earlier update. A running process keeps executing
    // its old file, which only changes its name. Until the next rename succeeds, no file has the
    // target's name.
    if (::rename(target->c_str(), backup.c_str()) != 0) {
        // The reason is copied first because removing the staging folder can change errno.
        const std::string reason = std::strerror(errno);
        drop_staging();
        return fail("rename to backup: {}", reason);
    }
    if (::rename(program->c_str(), target->c_str()) != 0) {
        const std::string reason = std::strerror(errno);
        log()->error("install failed, rolling back: {}", reason);
        // Moves the old program back under its own name. If that fails as well, it remains under
        // the backup name and only the log tells; the caller still gets the install error.
        if (::rename(backup.c_str(), target->c_str()) != 0)
            log()->error("rollback failed: {}", std::strerror(errno));
        drop_staging();
        return fail("install: {}", reason);
    }
    // This must come after the second rename, since until then the folder holds the new program.
    drop_staging();
    log()->info("update applied, restart needed");
    return {};
}

// A configured path wins and is returned without a check that it exists. Otherwise the kernel's
// link for the running process gives the path.
Result<std::filesystem::path> app_location(const UpdateConfig& config) {
    if (!config.executable.empty()) return config.executable;
    std::error_code ec;
    auto path = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec) return fail("{}", ec.message());
    return path;
}

// The suffix is added to the full name and replaces no extension: tool.bin becomes tool.bin.bak.
// The backup therefore shares the program's folder, as the renames in `apply` need.
std::filesystem::path backup_path(const std::filesystem::path& path) {
    return std::filesystem::path(path.string() + ".bak");
}

// Removes the backup without reporting failures to the caller; when no backup exists it does
// nothing and logs nothing.
void cleanup(const UpdateConfig& config) {
    const auto target = app_location(config);
    if (!target) return;
    const std::filesystem::path backup = backup_path(*target);
    std::error_code ec;
    // symlink_status looks at the entry itself, so a dangling link under the backup name still
    // counts as present and is removed, not followed.
    if (!std::filesystem::exists(std::filesystem::symlink_status(backup, ec))) return;
    log()->info("cleaning up old backup: {:?}", backup.string());
    std::filesystem::remove_all(backup, ec);
}

// Tests execute permission for the real user, so a missing or non-executable file is reported here
// and not first by `exec_program`.
Result<std::filesystem::path> relaunch_target(const UpdateConfig& config) {
    auto target = app_location(config);
    if (!target) return fail("relaunch: {}", target.error());
    if (::access(target->c_str(), X_OK) != 0)
        return fail("relaunch: {}: {}", target->string(), std::strerror(errno));
    return target;
}

namespace {

// Guards `relaunch_slot`; both functions below hold it for their whole body.
std::mutex relaunch_mutex;
std::optional<std::filesystem::path> relaunch_slot;

} // namespace

// A second call before the slot is taken replaces the earlier path.
void set_pending_relaunch(std::filesystem::path program) {
    std::lock_guard lock(relaunch_mutex);
    relaunch_slot = std::move(program);
}

// Reads and empties the slot under one lock, so a stored request is handed out once even when two
// threads ask.
std::optional<std::filesystem::path> take_pending_relaunch() {
    std::lock_guard lock(relaunch_mutex);
    return std::exchange(relaunch_slot, std::nullopt);
}

// Returns only when execv fails, and the text then says why. On success the new program takes over
// this process, with the same process id and environment and no arguments beyond its own path.
std::string exec_program(const std::filesystem::path& program) {
    const std::string path = program.string();
    // execv wants pointers to non-const characters but does not write through them. `path` must
    // stay alive until the call.
    char* const argv[] = {const_cast<char*>(path.c_str()), nullptr};
    ::execv(path.c_str(), argv);
    return fmt::format("relaunch: {}", std::strerror(errno));
}

} // namespace update
