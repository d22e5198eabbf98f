// The "Software Update" window through the real frame loop: its buttons against a fake service,
// and the whole road (check at start, download, install, relaunch) against a loopback update host.
#include "app/services/update_service.hpp"
#include "cloud_stub_server.hpp"
#include "release_signing.hpp"
#include "temp_dir.hpp"
#include "views/update_window.hpp"
#include "whole_window.hpp"

#include <fstream>

namespace app_update_window_test {

namespace {

namespace fs = std::filesystem;
using S = update::UpdateStatus;

// The only package is for linux-x86_64, so the Download case passes only where that is the running
// platform.
update::UpdateManifest offer_with_asset() {
    return {"0.23.0", "Fixes.", {{"linux-x86_64", {"https://h/p.zip", "ab", "cd"}}}};
}

class UpdateButtons : public app_test::WholeWindow {};

TEST_F(UpdateButtons, EachButtonDoesItsStep) {
    struct Case {
        const char* name;
        S::Variant status;
        update::UpdateManifest offer;
        const char* button;
        // A predicate rather than a value, so a case can ask which status is held without
        // comparing what it carries, such as the progress in Downloading.
        std::function<bool(const S&)> want_status;
        bool want_open;
        std::string want_journal; // the last service call, if any
    };
    // Same version and notes, but no package for this platform: Download must then leave the
    // status at Available and call no service.
    update::UpdateManifest other_platform = offer_with_asset();
    other_platform.assets = {{"macos-arm64", {"https://h/m.zip", "ab", "cd"}}};
    const Case cases[] = {
        {"later", S::Available{}, offer_with_asset(), "Later",
         [](const S& s) { return s.is<S::Available>(); }, false, ""},
        {"skip", S::Available{}, offer_with_asset(), "Skip this version",
         [](const S& s) { return s.is<S::Idle>(); }, false, ""},
        {"download", S::Available{}, offer_with_asset(), "Download",
         [](const S& s) { return s.is<S::Downloading>(); }, true,
         "update.download https://h/p.zip"},
        {"download without this platform's package", S::Available{}, other_platform, "Download",
         [](const S& s) { return s.is<S::Available>(); }, true, ""},
        {"install", S::Downloaded{}, offer_with_asset(), "Install & Restart",
         [](const S& s) { return s.is<S::Installing>(); }, true,
         "update.install /tmp/pkg/update.zip 0.23.0"},
        {"later after the download", S::Downloaded{}, offer_with_asset(), "Later",
         [](const S& s) { return s.is<S::Downloaded>(); }, false, ""},
        {"ok", S::Installed{}, offer_with_asset(), "OK",
         [](const S& s) { return s.is<S::Installed>(); }, false, ""},
        {"close", S::Failed{"disk full"}, offer_with_asset(), "Close",
         [](const S& s) { return s.is<S::Failed>(); }, false, ""},
    };
    // One application serves all the cases, so everything a click may change is set again first.
    // Without that, the skipped version or the closed window left by "skip" would leak into
    // "download".
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        f.journal->clear();
        a.self_update.status.value = c.status;
        a.self_update.offer = c.offer;
        a.self_update.package = "/tmp/pkg/update.zip";
        a.self_update.skip_version.clear();
        a.self_update.window_open = true;
        // Draws the window in its new state first, so that the click lands on this case's button
        // and not on one left from the case before.
        frames();
        click(c.button);
        EXPECT_TRUE(c.want_status(a.self_update.status));
        EXPECT_EQ(a.self_update.window_open, c.want_open);
        std::string last;
        // The journal may hold lines from other services, so only those starting with "update."
        // count. With no such line `last` stays empty, which is what the cases without a service
        // call expect.
        for (const auto& line : *f.journal)
            if (line.starts_with("update.")) last = line;
        EXPECT_EQ(last, c.want_journal);
        // Compared as a string_view because == on two const char* would compare addresses, not
        // text.
        if (std::string_view(c.button) == "Skip this version") {
            EXPECT_EQ(a.self_update.skip_version, "0.23.0");
        }
    }
}

TEST_F(UpdateButtons, WhatTheWindowShowsAtEachStatus) {
    struct Case {
        const char* name;
        S::Variant status;
        std::vector<std::string> texts;
    };
    const Case cases[] = {
        {"offer", S::Available{}, {"Version 0.23.0 available", "Fixes.", "Skip this version"}},
        {"downloading", S::Downloading{0.425f}, {"Downloading update...", "42.5%"}},
        {"downloaded", S::Downloaded{}, {"Download complete", "Install & Restart"}},
        {"installing", S::Installing{}, {"Installing update..."}},
        {"installed",
         S::Installed{},
         {"Update installed!", "Restart the application to use the new version."}},
        {"failed",
         S::Failed{"SHA256 mismatch: expected a, got b"},
         {"Update failed", "SHA256 mismatch: expected a, got b", "Close"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        a.self_update.status.value = c.status;
        a.self_update.offer = offer_with_asset();
        a.self_update.window_open = true;
        frames();
        EXPECT_TRUE(drew("Software Update"));
        for (const auto& text : c.texts)
            EXPECT_TRUE(drew(text)) << text;
    }
    // A whole percentage loses its decimal: 0.425 is shown as "42.5%" above, while 1.0 gives
    // "100%" and not "100.0%".
    EXPECT_EQ(views::update_window::percent_text(1.0f), "100%");
}

TEST_F(UpdateButtons, AFailedRelaunchKeepsTheInstalledWindow) {
    // Set before the event is pushed, because the relaunch is attempted while the frames below
    // handle Installed.
    f.update->relaunch_result = fail("relaunch: /x: Permission denied");
    a.self_update.window_open = true;
    f.update->channel->push({update::UpdateEvent::Installed{}});
    frames();
    EXPECT_TRUE(a.self_update.status.is<S::Installed>());
    // The request has to be dropped after the failure: left set, it would stand for a restart that
    // cannot happen, while the user still needs the window to say that the update is in place.
    EXPECT_FALSE(a.self_update.relaunch_requested);
    EXPECT_TRUE(drew("Update installed!"));
    EXPECT_TRUE(drew("Restart to update"));
}

// A loopback update host with a signed release and a test program to replace.
struct UpdateSite {
    // The handler reads `manifest` and `package` at each request, not when it is made. That lets
    // the body fill in the manifest afterwards, which it must, since the package's address needs
    // the base of a stub that already exists.
    UpdateSite()
        : stub([this](const test_support::CloudRequest& r) {
              if (r.path == "/ota/manifest.json")
                  return test_support::CloudReply{200, test_support::manifest_json(manifest)};
              if (r.path == "/pkg.zip")
                  return test_support::CloudReply{200, package, "application/zip"};
              return test_support::CloudReply{404, ""};
          }) {
        fs::create_directory(dir / "bin");
        std::ofstream(program()) << "old program";
        fs::permissions(program(), fs::perms::owner_all);
        manifest = {"0.23.0",
                    "Faster map.",
                    {{"linux-x86_64", key.asset(stub.base() + "/pkg.zip", package, "0.23.0")}}};
    }
    fs::path program() const { return dir / "bin" / "skarnvelde"; }

    test_support::TempDir dir;
    test_support::ReleaseKey key;
    std::string package = test_support::package({{"skarnvelde", "new program", 0100755}});
    update::UpdateManifest manifest;
    // Declared last so that it is built after the members its handler reads and destroyed before
    // them; moved higher, it could serve a request from a member that does not exist yet or is
    // already gone.
    test_support::CloudStubServer stub;
};

// The order of the bases matters: UpdateSite is complete, with its stub listening and its manifest
// filled, before WholeWindow's constructor runs the set-up below and the application makes its
// check at start.
class UpdateRoad : public UpdateSite, public app_test::WholeWindow {
protected:
    UpdateRoad()
        : app_test::WholeWindow([this](app_test::AppFixture& fixture) {
              update::UpdateConfig config;
              config.base_url = stub.base();
              // Older than the 0.23.0 in the manifest, which is why the check ends in an offer.
              config.version = "0.22.0";
              config.release_key = key.public_key;
              config.plain_http_to_this_computer = true;
              // The site creates only "bin", so this folder does not exist yet when the service is
              // given it.
              config.download_dir = dir / "cache";
              config.executable = program();
              fixture.services.update = app::update_service(config, jobs::in_place());
              // The real service has taken the fake's place, so the pointer to the fake is
              // cleared: a test using it here would steer something the window no longer listens
              // to.
              fixture.update = nullptr;
          }) {}
};

TEST_F(UpdateRoad, CheckDownloadInstallAndRelaunch) {
    // No click is needed for the offer: the check made at start is answered by the stub, and these
    // frames bring the result into the state.
    frames();
    ASSERT_TRUE(a.self_update.status.is<S::Available>());
    EXPECT_TRUE(drew("Version 0.23.0 available"));
    EXPECT_TRUE(drew("Faster map."));
    click("Download");
    frames();
    ASSERT_TRUE(a.self_update.status.is<S::Downloaded>());
    EXPECT_TRUE(drew("Download complete"));
    EXPECT_EQ(a.self_update.package, dir / "cache" / "update.zip");

    click("Install & Restart");
    frames();
    ASSERT_TRUE(a.self_update.status.is<S::Installed>());
    // Read through the original path, so this proves that the new content sits where the old
    // program was, not merely that the package was unpacked somewhere.
    std::ifstream in(program());
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "new program");
    EXPECT_TRUE(fs::exists(dir / "bin" / "skarnvelde.bak"));
    // The window closes after this frame, and main() starts the installed program.
    EXPECT_TRUE(a.self_update.relaunch_requested);
    // Runs one update by hand because the test needs to see the Frame it fills in, where the
    // request to close is reported.
    app::Frame frame;
    f.ui.raw_frame([&] { a.update(frame); });
    EXPECT_TRUE(frame.close);
    // The path to start is the original one, not the .bak that now holds the old program.
    EXPECT_EQ(update::take_pending_relaunch(), program());
}

TEST(UpdateConfig, TheProgramsPlaceIsFixedWhenTheServiceIsMade) {
    // After the installation renames the running program to its backup, the running
    // executable's path names the backup: the relaunch and the next clean-up must not follow it.
    const update::UpdateConfig config = app::standard_update_config();
    // The link gives the path of the running test program, so this check needs Linux's /proc.
    EXPECT_EQ(config.executable, fs::read_symlink("/proc/self/exe"));
    // Tied to the version being built, so it has to change together with it.
    EXPECT_EQ(config.version, "0.22.0");
    EXPECT_EQ(config.platform, "linux-x86_64");
    // With the environment variable set, whatever its value, the base address may be other than
    // https, and the check accepts it.
    EXPECT_TRUE(config.base_url.starts_with("https://") || std::getenv("SKARNVELDE_UPDATE_BASE"));
}

} // namespace

} // namespace app_update_window_test
