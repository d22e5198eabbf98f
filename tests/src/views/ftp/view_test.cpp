// The FTP tab drawn headless: what each sub-tab shows and what clicks on it send.
#include "click.hpp"
#include "imgui_fixture.hpp"
#include "text_locator.hpp"
#include "views/ftp/ftp.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace views_ftp_view_test {

namespace {

using namespace views::ftp;
using namespace std::chrono_literals;
using C = protocol::Command;
using R = protocol::FtpResultMsg;

// Drives the tab through whole frames. A test puts results into `pending`, draws, and then looks
// at the text or at what the tab handed back. `s` lives across frames, so each step builds on the
// ones before it.
class FtpView : public ::testing::Test {
protected:
    FtpView() {
        ui.frame([] {});
    }

    // The closure holds only `this` and reads the members when a frame runs. Changing `ftp_busy`,
    // `bus` or `pending` therefore takes effect on the next frame without building a new body.
    test_support::ImGuiFixture::Body body() {
        return [this] {
            // The exchange hands the results over once and leaves `pending` empty, so a second
            // frame doesn't apply the same answer again.
            FtpTabContext ctx{.results = std::exchange(pending, {}),
                              .answers = {},
                              .params = params,
                              .bus_systems = bus,
                              .progress = std::nullopt,
                              .backend_present = true,
                              .mavlink_link = true,
                              .ftp_busy = ftp_busy,
                              .params_loading = false,
                              .theme = theme::Theme::Light,
                              .vehicle_sysid = 1,
                              .now = now};
            // Commands go to `sent`; everything else, such as a request for a file dialog, is
            // moved to `file_work`. Both lists grow over all frames in the order the outcomes
            // came.
            for (auto& o : draw(s, ctx)) {
                if (auto* send = std::get_if<views::Send>(&o)) {
                    sent.push_back(send->command);
                } else {
                    file_work.push_back(std::move(o));
                }
            }
        };
    }
    void frames(int n = 2) { ui.frames(n, body()); }
    // The extra frame after the click lets drew() see its effect. ASSERT_TRUE leaves only this
    // helper when the label isn't found: the test is marked failed but carries on with its next
    // line.
    void click(std::string_view label) {
        ASSERT_TRUE(test_support::click_text(ui, label, body()));
        frames(1);
    }
    // Whether the last frame drew `t`, runs of blanks counted as one.
    bool drew(std::string_view t) const {
        // Only spaces are squeezed, and leading ones dropped. Line breaks stay, so a searched
        // phrase has to lie within one line of the drawn text.
        std::string words;
        for (const char c : ui.text())
            if (c != ' ' || (!words.empty() && words.back() != ' ')) words += c;
        return words.find(t) != std::string::npos;
    }
    // The root listing answered with `entries`.
    void open(std::vector<protocol::FtpDirEntry> entries) {
        // The tab gets one frame before the answer arrives. Whatever it sent up to the end is then
        // dropped, so a test sees only the commands its own clicks cause.
        frames(1);
        pending = {R::Listing{"/", std::move(entries)}};
        frames();
        sent.clear();
    }

    test_support::ImGuiFixture ui;
    FtpUiState s;
    protocol::ParamTable params;
    protocol::BusMap bus{{{1, 1}, "1:1 Copter"}};
    std::vector<R> pending;
    std::vector<C> sent;
    Outcomes file_work; // every other outcome
    bool ftp_busy = false;
    // No test here moves this clock, so all frames of a test see the same time.
    Instant now = Instant(24h);
};

// Each step down is a click that sends a list command, followed by the listing that answers it.
// Folder names build on the current path: "LOGS" clicked inside /APM asks for /APM/LOGS.
TEST_F(FtpView, BrowserNavigationByNameAndPathBar) {
    open({{"APM", 0, true}, {"boot.txt", 2048, false}});
    EXPECT_TRUE(drew("Path: /"));
    EXPECT_TRUE(drew("DIR APM -- Del"));
    EXPECT_TRUE(drew("FILE boot.txt 2.0 KB Download Del"));
    click("APM");
    EXPECT_THAT(sent, testing::ElementsAre(C::FtpListDir{"/APM"}));
    pending = {R::Listing{"/APM", {{"LOGS", 0, true}}}};
    frames();
    click("LOGS");
    EXPECT_EQ(sent.back(), C(C::FtpListDir{"/APM/LOGS"}));
    pending = {R::Listing{"/APM/LOGS", {}}};
    frames();
    EXPECT_TRUE(drew("Path: / APM / LOGS"));
    // The root crumb is already a slash, so no separator may follow it.
    EXPECT_FALSE(drew("/ /"));
    EXPECT_TRUE(drew("Empty directory"));
    // The path-bar link leads back, and says where to.
    const auto link = test_support::text_centre("APM");
    ASSERT_TRUE(link);
    ui.move_mouse(*link, body());
    frames(2);
    // The path bar draws "/ APM" with a blank between, so the unbroken "/APM" comes from the hover
    // text. This needs the raw frame text, where blanks are left as drawn.
    EXPECT_THAT(ui.text(), testing::HasSubstr("/APM"));
    click("APM");
    EXPECT_EQ(sent.back(), C(C::FtpListDir{"/APM"}));
}

// Deleting takes two clicks. "Del" only turns the row into a question, "No" turns it back, and
// only "Yes" sends the command.
TEST_F(FtpView, DeleteConfirmation) {
    open({{"a.txt", 1, false}});
    click("Del");
    EXPECT_TRUE(drew("Delete? Yes No"));
    EXPECT_TRUE(sent.empty());
    click("No");
    EXPECT_FALSE(drew("Delete?"));
    click("Del");
    click("Yes");
    EXPECT_THAT(sent, testing::ElementsAre(C::FtpDeleteFile{"/a.txt"}));
    // The row goes when the vehicle confirms.
    EXPECT_TRUE(drew("a.txt"));
    pending = {R::Deleted{"/a.txt"}};
    frames();
    EXPECT_TRUE(drew("Deleted a.txt"));
    EXPECT_TRUE(drew("Empty directory"));
}

TEST_F(FtpView, BusyClientHoldsTheButtonsButNotAConfirmation) {
    open({{"a.txt", 1, false}});
    click("Del");
    // The client turns busy while the question is already open. New work is held back from here
    // on, but the answer to that question must still go out.
    ftp_busy = true;
    frames();
    click("Download"); // disabled
    click("Refresh");
    EXPECT_TRUE(sent.empty());
    click("Yes");
    EXPECT_THAT(sent, testing::ElementsAre(C::FtpDeleteFile{"/a.txt"}));
}

TEST_F(FtpView, SubTabsShowTheirFolders) {
    open({});
    click("Lua Scripts");
    EXPECT_THAT(sent, testing::ElementsAre(C::FtpListDir{"/APM/scripts"}));
    pending = {R::Listing{"/APM/scripts", {{"b.lua", 10, false}, {"modules", 0, true}}}};
    frames();
    EXPECT_TRUE(drew("Script Size Actions"));
    EXPECT_TRUE(drew("modules/ --"));
    EXPECT_TRUE(drew("b.lua 10 B Download Del"));
    click("Restart Scripting");
    // `sent` isn't cleared after the tab switch, so its list command is still first. The 0 must
    // precede the 1: the other way round, the last write would leave SCR_ENABLE at 0.
    EXPECT_THAT(sent, testing::ElementsAre(C::FtpListDir{"/APM/scripts"},
                                           C::SetParam{"SCR_ENABLE", 0.0f, 9},
                                           C::SetParam{"SCR_ENABLE", 1.0f, 9}));
    EXPECT_TRUE(drew("Restarting scripting engine..."));

    click("Missions");
    pending = {R::Failed{"File not found"}}; // the vehicle has no such folder
    frames();
    // A missing folder counts as an empty one here, so the raw error must not appear beside the
    // message.
    EXPECT_TRUE(drew("No mission files found in /APM/missions/."));
    EXPECT_FALSE(drew("File not found"));

    click("Flight Logs");
    pending = {R::Listing{"/APM/LOGS", {{"00000001.BIN", 1048576, false}}}};
    frames();
    EXPECT_TRUE(drew("1 logs, 1.0 MB total"));
    EXPECT_FALSE(drew("selected"));

    click("Parameters");
    EXPECT_TRUE(drew("No parameters loaded. Connect and fetch parameters first."));
    EXPECT_FALSE(drew("Export Current"));
}

// These buttons send no command to the vehicle; they ask for a file to be picked. An upload
// request carries the folder shown at the time of the click, a restore request carries none. The
// comparison also fixes the order of the clicks.
TEST_F(FtpView, UploadAndRestoreButtonsAskForTheirFiles) {
    open({{"APM", 0, true}});
    click("APM");
    pending = {R::Listing{"/APM", {}}};
    frames();
    click("Upload File");
    click("Lua Scripts");
    pending = {R::Listing{"/APM/scripts", {}}};
    frames();
    click("Upload Script");
    click("Missions");
    pending = {R::Listing{"/APM/missions", {}}};
    frames();
    click("Upload Mission");
    click("Parameters");
    click("Restore Parameters");
    EXPECT_EQ(file_work, (Outcomes{PickUpload{"/APM"}, PickUpload{"/APM/scripts"},
                                   PickUpload{"/APM/missions"}, PickRestore{}}));
}

TEST_F(FtpView, ProgressRowWithCancel) {
    open({{"big.bin", 4096, false}});
    click("Download");
    // The context reports no progress and no busy client, so the row comes from the tab's own
    // state, set by the click.
    EXPECT_TRUE(drew("Downloading big.bin"));
    click("Cancel");
    EXPECT_EQ(sent.back(), C(C::FtpCancel{}));
    // The row disappears at once, without a result having arrived for the cancel.
    EXPECT_FALSE(drew("Downloading big.bin"));
}

TEST_F(FtpView, TargetBoxWithTwoSystems) {
    open({});
    EXPECT_FALSE(drew("Target"));
    // One system leaves nothing to choose, so the box appears only with the second entry. The
    // first system stays the target.
    bus[{1, 191}] = "1:191 Companion";
    frames();
    EXPECT_TRUE(drew("Target 1:1 Copter"));
}

} // namespace

} // namespace views_ftp_view_test
