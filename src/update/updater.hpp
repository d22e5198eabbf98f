#pragma once
// The self-update's work, each step a blocking function run on a job thread (or in place in
// tests): the check of the manifest, the download of a package, its installation over the
// running program with a backup, the clean-up of that backup at the next start, and the relaunch.
//
// Trust: every request goes over HTTPS with the certificate verified (plain http only to this
// computer, and only where the configuration allows it: stubs in tests), and nothing is offered
// or installed unless the release key signed the version, the platform and the package digest.
// The package is written into a private folder (0700, never through a link), and read back and
// hashed again right before it is unpacked; it is unpacked into a fresh staging folder beside the
// program, and only a complete, executable program is swapped in.
#include "net/http_client.hpp"
#include "update/manifest.hpp"
#include "update/records.hpp"
#include "util/result.hpp"

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

namespace update {

using namespace std::chrono_literals;
inline constexpr auto manifest_timeout = 10s;
inline constexpr auto package_timeout = 300s;
inline constexpr std::size_t max_manifest_bytes = std::size_t{1} << 20;
inline constexpr std::size_t max_package_bytes = std::size_t{512} << 20;
inline constexpr std::size_t chunk_bytes = 64 * 1024;
inline constexpr std::string_view manifest_path = "/ota/manifest.json";
inline constexpr std::string_view package_name = "update.zip";

struct UpdateConfig {
    std::string base_url; // the update host: scheme, host and port
    std::string version;  // this build's
    std::string platform{platform_key};
    PublicKey release_key{};                  // the public half of the key releases are signed with
    bool plain_http_to_this_computer = false; // a stub on loopback (tests, a local check)
    std::filesystem::path download_dir;       // the private folder of the package
    std::filesystem::path executable;         // the installed program; empty: the running one
    http_client::ClientFactory make_client = http_client::make_client;
};

// "skarnvelde-ota/{version} ({platform})".
std::string user_agent(const UpdateConfig& config);

// Fetches the manifest: `Available` when it offers a newer, signed release for this platform,
// `UpToDate` when it is not newer, else `Error`.
UpdateEvent check(const UpdateConfig& config);

// Downloads the asset into the private folder, sending `Progress` after each chunk when the
// size is known, then `Downloaded` when the digest matched, else `Error`.
void download(const UpdateConfig& config, const Asset& asset,
              const std::function<void(UpdateEvent)>& send);

// Installs the downloaded package of `offer` over the program.
Result<void> apply(const UpdateConfig& config, const std::filesystem::path& package,
                   const UpdateManifest& offer);

// The installed program: `config.executable`, else the running executable.
Result<std::filesystem::path> app_location(const UpdateConfig& config);
// The path with ".bak" appended.
std::filesystem::path backup_path(const std::filesystem::path& path);

// Removes the backup an earlier installation left.
void cleanup(const UpdateConfig& config);

// The program to start in place of this one once it has closed: the installed program, when it
// can be run.
Result<std::filesystem::path> relaunch_target(const UpdateConfig& config);

// The program to start once the window has closed and the application has ended (main() asks
// after the frame loop), so that the preferences are saved and every thread has stopped first.
void set_pending_relaunch(std::filesystem::path program);
std::optional<std::filesystem::path> take_pending_relaunch();

// Replaces the process with `program`, started without arguments; returns only on failure, with
// the reason.
std::string exec_program(const std::filesystem::path& program);

} // namespace update
