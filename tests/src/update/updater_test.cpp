// The self-update's steps against a loopback update host: the check, the download into the
// private folder, the installation over a test program with its backup, the clean-up and the
// relaunch.
#include "cloud_stub_server.hpp"
#include "log_capture.hpp"
#include "release_signing.hpp"
#include "temp_dir.hpp"
#include "update/updater.hpp"

#include <fstream>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace update_updater_test {

namespace {

namespace fs = std::filesystem;
using test_support::CloudReply;
using test_support::CloudRequest;
using test_support::CloudStubServer;
using test_support::ReleaseKey;

// Binary mode keeps the bytes as they are. A file that cannot be opened reads as an empty text, so
// a comparison with expected content fails instead of throwing.
std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

// The temporary stream is closed at the end of its statement, so the data is on file before the
// mode is set. Setting the mode explicitly makes it independent of the umask.
void write_file(const fs::path& path, std::string_view data, mode_t mode = 0644) {
    std::ofstream(path, std::ios::binary) << data;
    fs::permissions(path, static_cast<fs::perms>(mode));
}

// `lstat` looks at the path itself and not at what a link points to. The mask keeps the setuid,
// setgid and sticky bits, so a setuid bit that survived an installation would show up in the
// comparison.
mode_t mode_of(const fs::path& path) {
    struct stat st {};
    EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
    return st.st_mode & 07777;
}

// An update host on loopback with one manifest and one package, a test program in a folder of
// its own, and the configuration that points at both.
class UpdateHost : public ::testing::Test {
public:
    // The handler reads `manifest_text`, `package` and `chunked` through `this` at each request,
    // so a test changes what the host serves by assigning to them. Paths other than the manifest
    // and the package get a 404.
    UpdateHost()
        : stub([this](const CloudRequest& r) {
              if (r.path == "/ota/manifest.json") return CloudReply{200, manifest_text};
              if (r.path == "/pkg.zip")
                  return CloudReply{200, package, "application/zip", "", chunked};
              return CloudReply{404, ""};
          }) {
        fs::create_directory(dir / "bin");
        write_file(program(), "old program", 0755);
        config.base_url = stub.base();
        config.version = "0.22.0";
        config.release_key = key.public_key;
        config.plain_http_to_this_computer = true;
        // Neither this folder nor its parent is created here; the download has to do it, and the
        // tests check the mode it chooses.
        config.download_dir = dir / "cache" / "update";
        config.executable = program();
        // This comes last because it signs with the key and builds the URL from the stub's
        // address. The mode 0100755 marks a regular file that is executable.
        offer_release("0.23.0", test_support::package({{"skarnvelde", "new program", 0100755}}));
    }

    fs::path program() const { return dir / "bin" / "skarnvelde"; }

    // Publishes `bytes` as the signed package of `version`.
    void offer_release(const std::string& version, std::string bytes) {
        package = std::move(bytes);
        // The member is signed here and not the argument, which was moved from. Taking `bytes` by
        // value also lets callers pass the fixture's own `package` to re-sign the same bytes under
        // another version.
        manifest = {version, "Fixes.", {{"linux-x86_64", key.asset(url(), package, version)}}};
        manifest_text = test_support::manifest_json(manifest);
    }
    std::string url() const { return stub.base() + "/pkg.zip"; }

    // Downloads the offered asset directly, without a check before it, so a test can alter the
    // manifest entry first. The events are returned in the order they were reported.
    std::vector<update::UpdateEvent> download() {
        std::vector<update::UpdateEvent> events;
        update::download(config, manifest.assets.at("linux-x86_64"),
                         [&](update::UpdateEvent e) { events.push_back(std::move(e)); });
        return events;
    }

    test_support::TempDir dir;
    ReleaseKey key;
    // These are the exact bytes the host sends. Changing `manifest` alone has no effect on a check
    // until the text is made from it again.
    std::string manifest_text;
    update::UpdateManifest manifest;
    std::string package;
    // When true, the package is sent without a declared size.
    bool chunked = false;
    // Declared after the data its handler reads, so that data is built before the stub and
    // outlives it.
    CloudStubServer stub;
    update::UpdateConfig config;
};

// Turns an event into one line that tests can compare. Progress loses its fraction and an
// available release shows only its version. A new kind of event needs a branch of its own, because
// the lambda has no value to return for one it does not know.
std::string describe(const update::UpdateEvent& e) {
    return std::visit(
        []<class T>(const T& v) -> std::string {
            using E = update::UpdateEvent;
            if constexpr (std::is_same_v<T, E::Available>) return "available " + v.manifest.version;
            if constexpr (std::is_same_v<T, E::UpToDate>) return "up to date";
            if constexpr (std::is_same_v<T, E::Progress>) return "progress";
            if constexpr (std::is_same_v<T, E::Downloaded>) return "downloaded";
            if constexpr (std::is_same_v<T, E::Installed>) return "installed";
            if constexpr (std::is_same_v<T, E::Error>) return "error: " + v.text;
        },
        e.value);
}

// Each row publishes something and compares the outcome of one check by the running version
// 0.22.0. The expected texts also fix the order of the steps: versions are compared before the
// asset is looked up, and the asset is found before its signature is checked.
TEST_F(UpdateHost, TheCheckOffersOnlyANewerSignedReleaseForThisPlatform) {
    struct Case {
        const char* name;
        std::function<void(UpdateHost&)> publish;
        std::string want;
    };
    // The release is signed anew for the given version, so these rows differ in the version alone.
    const auto version = [](std::string v) {
        return [v](UpdateHost& h) { h.offer_release(v, h.package); };
    };
    // Changes the manifest after signing and serialises it again. The signature stays the one made
    // for the unchanged release, so an edit that touches signed data shows as a mismatch.
    const auto edit = [](std::function<void(update::UpdateManifest&)> change) {
        return [change](UpdateHost& h) {
            change(h.manifest);
            h.manifest_text = test_support::manifest_json(h.manifest);
        };
    };
    const Case cases[] = {
        {"same", version("0.22.0"), "up to date"},
        {"older", version("0.21.9"), "up to date"},
        {"patch", version("0.22.1"), "available 0.22.1"},
        {"pre-release of the next", version("0.23.0-beta.1"), "available 0.23.0-beta.1"},
        {"pre-release of this one", version("0.22.0-rc.1"), "up to date"},
        {"without notes", edit([](auto& m) { m.release_notes.reset(); }), "available 0.23.0"},
        {"no asset for this platform", edit([](auto& m) {
             // The asset is copied into the new list before the assignment replaces the map it
             // came from.
             m.assets = {{"macos-arm64", m.assets.begin()->second}};
         }),
         "error: no asset for platform 'linux-x86_64'"},
        {"older without the asset",
         [](UpdateHost& h) {
             // A release that is not newer is no error even when it has nothing for this platform;
             // the same gap in a newer release is one, as the row with the missing asset shows.
             h.offer_release("0.21.0", h.package);
             h.manifest.assets.clear();
             h.manifest_text = test_support::manifest_json(h.manifest);
         },
         "up to date"},
        {"no assets", [](UpdateHost& h) { h.manifest_text = R"({"version":"0.23.0"})"; },
         "error: parse manifest: missing field `assets`"},
        {"unsigned", edit([](auto& m) { m.assets.begin()->second.signature.clear(); }),
         "error: release 0.23.0 for 'linux-x86_64': no signature"},
        {"signed by another key",
         [](UpdateHost& h) {
             const ReleaseKey other(9);
             // URL, bytes and version are those of the genuine offer, which leaves the key as the
             // only difference.
             h.manifest.assets.begin()->second = other.asset(h.url(), h.package, "0.23.0");
             h.manifest_text = test_support::manifest_json(h.manifest);
         },
         "error: release 0.23.0 for 'linux-x86_64': signature does not match the release key"},
        {"an old signed release passed off as new",
         [](UpdateHost& h) {
             // The signature is made for 0.21.0 and the manifest's version raised afterwards. The
             // comparison alone would accept 0.23.0; it is the version inside the signed data that
             // gives the old package away.
             h.offer_release("0.21.0", h.package);
             h.manifest.version = "0.23.0";
             h.manifest_text = test_support::manifest_json(h.manifest);
         },
         "error: release 0.23.0 for 'linux-x86_64': signature does not match the release key"},
        {"bad remote version", version("0.23"),
         "error: bad remote version '0.23': expected major.minor.patch"},
        {"not found",
         [](UpdateHost& h) { h.stub.set_handler([](auto&) {
                                 // This replaces the stub's handler for good, and `offer_release`
                                 // does not bring the first one back, so the row has to stay last.
                                 return CloudReply{404, ""};
                             }); },
         "error: manifest HTTP 404 Not Found"},
    };
    // A running version that does not parse is an error too, not a reason to offer whatever is
    // there. The proper version is restored at once, since the table is written against 0.22.0.
    config.version = "0.22";
    EXPECT_EQ(describe(update::check(config)),
              "error: bad local version: expected major.minor.patch");
    config.version = "0.22.0";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Every row starts from a correctly signed 0.23.0, so the edits of the row before it do
        // not carry over.
        offer_release("0.23.0", package);
        c.publish(*this);
        EXPECT_EQ(describe(update::check(config)), c.want);
    }
    // The host still records requests once its handler has been replaced. The last one shows the
    // path added to the base URL, and a user agent that names the running version and the
    // platform.
    const auto seen = stub.requests();
    ASSERT_FALSE(seen.empty());
    EXPECT_EQ(seen.back().path, "/ota/manifest.json");
    EXPECT_EQ(seen.back().user_agent, "skarnvelde-ota/0.22.0 (linux-x86_64)");
}

// A failed check leaves its reason in the log once, where it happened (the application, which
// only shows the result, does not log it again).
TEST_F(UpdateHost, AFailedCheckLogsItsReasonOnce) {
    // Lines captured so far are taken and dropped, so the comparison at the end sees what this one
    // check logged. Comparing the whole list catches a second line as well as a missing one.
    auto log = test_support::log_target("skarnvelde::update");
    (void)log.take();
    stub.set_handler([](auto&) { return CloudReply{404, ""}; });
    EXPECT_EQ(describe(update::check(config)), "error: manifest HTTP 404 Not Found");
    EXPECT_EQ(log.take(),
              std::vector<std::string>{"update check failed: manifest HTTP 404 Not Found"});
}

// Plain http needs both the permission in the configuration and an address on this computer. The
// first row has the address without the permission, the second the permission without the address.
TEST_F(UpdateHost, OnlyHttpsLeavesThisComputer) {
    struct Case {
        const char* name;
        std::string base;
        bool plain_to_this_computer;
        std::string want_start;
    };
    const Case cases[] = {
        {"loopback stub without leave", stub.base(), false,
         "error: fetch manifest: update URL \"" + stub.base() +
             "/ota/manifest.json\" must use https://"},
        {"plain http elsewhere", "http://example.com", true,
         "error: fetch manifest: update URL \"http://example.com/ota/manifest.json\" must use "
         "https:// (plain http only on this computer)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        config.base_url = c.base;
        config.plain_http_to_this_computer = c.plain_to_this_computer;
        EXPECT_EQ(describe(update::check(config)), c.want_start);
    }
    // The stub saw no request, so the URL is refused before anything is sent to it.
    EXPECT_TRUE(stub.requests().empty());
    // The download applies the same rule to the asset's own URL, and the error is the only event:
    // no progress comes before it.
    config.plain_http_to_this_computer = false;
    const auto events = download();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_TRUE(describe(events[0]).starts_with("error: download: update URL"))
        << describe(events[0]);
}

TEST_F(UpdateHost, DownloadsStreamIntoThePrivateFolderAndCheckTheDigest) {
    offer_release("0.23.0",
                  std::string(300000, 'p')); // several chunks; the digest is all that is checked
    struct Case {
        const char* name;
        bool chunked;
        bool want_progress;
    };
    // The package file is not removed between the rounds, so the second download also shows that
    // an earlier update.zip is replaced.
    for (const Case& c : {Case{"declared size", false, true}, Case{"no size", true, false}}) {
        SCOPED_TRACE(c.name);
        // The handler reads this when the request arrives, so it has to be set before the download
        // starts.
        chunked = c.chunked;
        const auto events = download();
        ASSERT_FALSE(events.empty());
        ASSERT_EQ(describe(events.back()), "downloaded");
        const fs::path path = std::get<update::UpdateEvent::Downloaded>(events.back().value).path;
        EXPECT_EQ(path, config.download_dir / "update.zip");
        EXPECT_EQ(read_file(path), package);
        // Folder and file are open to their owner alone, which keeps other users from reading or
        // swapping the package before it is installed.
        EXPECT_EQ(mode_of(config.download_dir), 0700);
        EXPECT_EQ(mode_of(path), 0600);
        std::vector<float> fractions;
        for (const auto& e : events)
            if (auto* p = std::get_if<update::UpdateEvent::Progress>(&e.value))
                fractions.push_back(p->fraction);
        // A fraction needs the total, so without a declared size there is no progress event at
        // all.
        EXPECT_EQ(!fractions.empty(), c.want_progress);
        if (c.want_progress) {
            // More than one report shows that the body is handled in pieces. Equal neighbours are
            // allowed, but the last report must be exactly 1.
            EXPECT_GT(fractions.size(), 1u);
            EXPECT_TRUE(std::is_sorted(fractions.begin(), fractions.end()));
            EXPECT_EQ(fractions.back(), 1.0f);
        }
    }
}

TEST_F(UpdateHost, AFailedDownloadSaysWhyAndLeavesNoPackageOnAMismatch) {
    struct Case {
        const char* name;
        std::function<void(UpdateHost&)> setup;
        std::string want;
        bool package_left;
    };
    // The loop offers these same bytes in every row, so the digest computed here holds for all of
    // them.
    const std::string digest = test_support::sha256_hex(package);
    std::string upper = digest;
    std::transform(upper.begin(), upper.end(), upper.begin(), ::toupper);
    // Digests are compared letter for letter, so the right one in upper case is a mismatch, and
    // the package is removed. After a 404 update.zip is still there, which is why that row expects
    // it.
    const Case cases[] = {
        {"upper-case digest",
         [upper](UpdateHost& h) { h.manifest.assets.begin()->second.sha256 = upper; },
         "error: SHA256 mismatch: expected " + upper + ", got " + digest, false},
        {"not found",
         [](UpdateHost& h) { h.manifest.assets.begin()->second.url = h.stub.base() + "/gone.zip"; },
         "error: download HTTP 404 Not Found", true},
        {"a link in the place of the package",
         [](UpdateHost& h) {
             // The link points to a path that does not exist. Following it would create that file,
             // so the loop also checks that `elsewhere` never appears. What remains in the folder
             // is the link itself.
             fs::create_directories(h.config.download_dir);
             fs::create_symlink(h.dir / "elsewhere", h.config.download_dir / "update.zip");
         },
         "error: create temp file: Too many levels of symbolic links", true},
        {"a link in the place of the folder",
         [](UpdateHost& h) {
             // The target is a real folder that could be written to, so the refusal is about the
             // link and not about a missing place.
             fs::create_directories(h.dir / "cache" / "other");
             fs::create_directory_symlink(h.dir / "cache" / "other", h.config.download_dir);
         },
         "error: create temp file: " + (dir / "cache" / "update").string() + " is not a folder",
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Clears links and files of the row before. `remove_all` deletes a link without following
        // it.
        fs::remove_all(dir / "cache");
        offer_release("0.23.0", package);
        c.setup(*this);
        const auto events = download();
        ASSERT_FALSE(events.empty());
        EXPECT_EQ(describe(events.back()), c.want);
        // `symlink_status` does not follow links, so the dangling link counts as present; a plain
        // `exists` on the path would say it is not.
        EXPECT_EQ(fs::exists(fs::symlink_status(config.download_dir / "update.zip")),
                  c.package_left);
        EXPECT_FALSE(fs::exists(dir / "elsewhere"));
    }
}

// Installing: the original stays whole unless a complete program replaces it.
TEST_F(UpdateHost, InstallReplacesTheProgramOrLeavesItAsItWas) {
    using test_support::package;
    struct Case {
        const char* name;
        std::function<void(UpdateHost&, fs::path& pkg)> setup;
        // Only the start is compared, because some messages go on with a digest or with details of
        // the archive.
        std::string error_start; // empty: installed
    };
    // The package is signed over exactly these bytes, bad ones included. Signature and digest
    // therefore pass, and the refusal has to come from the content of the archive.
    const auto release = [](std::string bytes) {
        return [bytes](UpdateHost& h, fs::path&) { h.offer_release("0.23.0", bytes); };
    };
    // The entry carries the setuid bit (04755). The check after installing expects plain 0755.
    const std::string valid = package({{"skarnvelde", "new program", 0104755}});
    const Case cases[] = {
        {"valid (setuid dropped)", release(valid), ""},
        {"escaping entry after the program",
         release(package({{"skarnvelde", "new", 0100755}, {"../escaped", "evil"}})),
         "extract: zip entry 1: \"..\" in the name"},
        {"symbolic link", release(package({{"skarnvelde", "/bin/sh", 0120777}})),
         "extract: zip entry 0: \"skarnvelde\" is a symbolic link"},
        {"a failing entry after the program",
         [](UpdateHost& h, fs::path&) {
             // Stored without compression, the text appears literally in the archive and can be
             // damaged in place. The program comes first, so the failure strikes after a good
             // entry has already been read.
             std::string bytes = package(
                 {{"skarnvelde", "new", 0100755}, {"more", "data data", {}, zip::Method::Stored}});
             // The damage is done before signing, so the digest matches and only the CRC inside
             // the archive is wrong.
             bytes[bytes.find("data data")] = 'X'; // the CRC no longer matches
             h.offer_release("0.23.0", bytes);
         },
         "extract: zip entry 1: \"more\": CRC mismatch"},
        {"broken archive", release("PK\x03\x04 not really"), "extract: read zip: "},
        {"something besides the program",
         release(package({{"skarnvelde", "new", 0100755}, {"README", "hi"}})),
         "extract: the package holds \"README\" besides \"skarnvelde\""},
        {"no program", release(package({{"other", "new", 0100755}})),
         "extract: the package holds \"other\""},
        {"not executable", release(package({{"skarnvelde", "new", 0100644}})),
         "extract: the package's \"skarnvelde\" is not executable"},
        {"swapped after the download",
         [valid](UpdateHost& h, fs::path& pkg) {
             // The manifest describes the valid package while the file on disk holds another one.
             // The installation must compute the digest of the file again and not rely on the
             // download having done so.
             h.offer_release("0.23.0", valid);
             write_file(pkg, package({{"skarnvelde", "evil", 0100755}}), 0600);
         },
         "SHA256 mismatch: expected "},
        {"the package is a link",
         [valid](UpdateHost& h, fs::path& pkg) {
             h.offer_release("0.23.0", valid);
             // The file behind the link has the right bytes and digest, which leaves the link as
             // the only reason to refuse.
             write_file(h.dir / "real.zip", valid, 0600);
             fs::remove(pkg);
             fs::create_symlink(h.dir / "real.zip", pkg);
         },
         "extract: open zip: Too many levels of symbolic links"},
        {"unsigned offer",
         [valid](UpdateHost& h, fs::path&) {
             // The installation verifies the signature itself, even though the check does so
             // before offering a release.
             h.offer_release("0.23.0", valid);
             h.manifest.assets.begin()->second.signature.clear();
         },
         "release 0.23.0 for 'linux-x86_64': no signature"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Program and backup are put back to the state before an update, so a success in one row
        // cannot hide a failure in the next. Removing a backup that is not there is no error.
        write_file(program(), "old program", 0755);
        fs::remove(update::backup_path(program()));
        fs::path pkg = dir / "update.zip";
        c.setup(*this, pkg);
        // A row may have placed its own file or link at this path; otherwise the offered bytes go
        // there. `this->` is needed because the bare name means the helper function in this test.
        if (!fs::exists(fs::symlink_status(pkg))) write_file(pkg, this->package, 0600);
        auto done = update::apply(config, pkg, manifest);
        if (c.error_start.empty()) {
            ASSERT_TRUE(done) << done.error();
            // Success means new content, a plain mode and the old program kept as backup. After a
            // refusal the content and mode are the old ones and there is no backup.
            EXPECT_EQ(read_file(program()), "new program");
            EXPECT_EQ(mode_of(program()), 0755);
            EXPECT_EQ(read_file(update::backup_path(program())), "old program");
        } else {
            ASSERT_FALSE(done);
            EXPECT_TRUE(done.error().starts_with(c.error_start)) << done.error();
            EXPECT_EQ(read_file(program()), "old program");
            EXPECT_EQ(mode_of(program()), 0755);
            EXPECT_FALSE(fs::exists(update::backup_path(program())));
        }
        // Nothing but the program (and its backup) is left beside it, and nothing escaped.
        for (const auto& e : fs::directory_iterator(dir / "bin"))
            EXPECT_TRUE(e.path() == program() || e.path() == update::backup_path(program()))
                << e.path();
        EXPECT_FALSE(fs::exists(dir / "escaped"));
        // If the package is a link, this removes the link and not the file behind it.
        fs::remove(pkg);
    }
}

TEST_F(UpdateHost, CleanupRemovesTheBackupAtTheNextStart) {
    const std::string bytes = package;
    write_file(dir / "update.zip", bytes, 0600);
    // The constructor's offer of 0.23.0 still stands, so manifest and package belong together.
    // Without a real installation there would be no backup to clean up.
    ASSERT_TRUE(update::apply(config, dir / "update.zip", manifest));
    ASSERT_TRUE(fs::exists(update::backup_path(program())));
    update::cleanup(config);
    EXPECT_FALSE(fs::exists(update::backup_path(program())));
    EXPECT_EQ(read_file(program()), "new program");
    // Every start may call this, so a run without a backup must leave the program untouched.
    update::cleanup(config); // nothing to do
    EXPECT_EQ(read_file(program()), "new program");
}

TEST_F(UpdateHost, RelaunchStartsTheInstalledProgram) {
    const fs::path marker = dir / "started";
    // The script writes its argument count to the marker, which proves both that it ran and how it
    // was called.
    write_file(program(), fmt::format("#!/bin/sh\necho \"$#\" > '{}'\n", marker.string()), 0755);
    auto target = update::relaunch_target(config);
    ASSERT_TRUE(target) << target.error();
    EXPECT_EQ(*target, program());
    // `exec_program` replaces the calling process when it succeeds, so it has to run in a child
    // for the test to go on.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // Coming back from this call means the start failed. `_exit` then ends the child without
        // running the test program's exit handlers, and 99 tells the parent apart from the
        // script's own 0.
        update::exec_program(*target);
        ::_exit(99);
    }
    int status = 0;
    // Waiting for the child also makes sure the marker is complete before it is read.
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    EXPECT_EQ(read_file(marker), "0\n"); // started without arguments

    // Without an execute bit the target is refused up front, before the running process would be
    // given up for it.
    fs::permissions(program(), fs::perms::owner_read | fs::perms::owner_write);
    auto refused = update::relaunch_target(config);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "relaunch: " + program().string() + ": Permission denied");
}

} // namespace

} // namespace update_updater_test
