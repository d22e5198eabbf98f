// The FTP tab in the application: its outcomes applied, its dialogs shown one after another with
// the file work after them, its results and the workers' answers kept until it draws, and the
// operator's paths through the whole window (list, download, save; upload; a log batch).
#include "../app_fakes.hpp"
#include "../whole_window.hpp"
#include "app/app.hpp"
#include "app/tab_outcomes.hpp"
#include "ftp/mavlink_ftp_browser.hpp"
#include "ftp/mavlink_ftp_download.hpp"
#include "util/files.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace app_tabs_ftp_test {

namespace {

using namespace std::chrono_literals;
using app::Tab;
using app_test::connected_state;
using C = protocol::Command;
using R = protocol::FtpResultMsg;
namespace vf = views::ftp;

// Drives the FTP tab from both of its ends: a fake backend supplies snapshots and records the
// commands sent, and a fake chooser records each dialog request and gives the answer the test
// picks. Tests either click through the window or hand outcomes straight to apply().
class FtpGlue : public app_test::WholeWindow {
protected:
    FtpGlue() {
        auto d = std::make_unique<file_dialog::FakeDialogs>();
        // The raw pointer is taken before the move, because ownership passes to the application.
        // It is valid only while a.ftp.dialogs holds the fake.
        dialogs = d.get();
        a.ftp.dialogs = std::move(d);
    }

    // A connected MAVLink vehicle whose parameters are loaded.
    app_test::FakeBackend& connect() {
        auto& backend = f.attach_backend();
        auto s = connected_state("MAVLink2");
        s.params.edit()["SCR_ENABLE"] = protocol::Parameter{1.0f, 2};
        // The state is only queued here; the caller's next frames() takes it in.
        backend.pending = {s};
        return backend;
    }
    void results(app_test::FakeBackend& backend, std::vector<R> r) {
        // The snapshot is a copy of the application's current state with only the results
        // replaced, so the connection and parameters carry over. Call it after frames() has taken
        // in what connect() queued, or the copy would lack them.
        auto s = a.state;
        s.ftp_results = std::move(r);
        backend.pending.push_back(std::move(s));
    }
    // The tab's outcomes applied as the dispatcher applies them after the tab has drawn.
    void apply(vf::Outcomes outcomes) {
        app::Frame frame;
        // Outcomes of the tab's own kind go to process_ftp_outcome through the callback.
        app::apply_outcomes(a, Tab::Ftp, frame, std::move(outcomes),
                            [this](auto& own) { a.process_ftp_outcome(std::move(own)); });
        // Opens the first waiting dialog at once, so a test can look at open_request right after
        // apply() without running a tick.
        a.pump_ftp_dialogs();
    }
    // The commands sent so far, oldest first, without the SetStreamRates ones, so that tests can
    // compare the whole list or its last entry with the requests they caused.
    std::vector<C> ftp_requests(const app_test::FakeBackend& backend) const {
        std::vector<C> out;
        for (const auto& c : backend.sent)
            if (c.get_if<C::SetStreamRates>() == nullptr) out.push_back(c);
        return out;
    }

    // Owned by a.ftp.dialogs; not to be used once that has been reset.
    file_dialog::FakeDialogs* dialogs = nullptr;
};

TEST_F(FtpGlue, ListDownloadAndSaveThroughTheWindow) {
    a.shell.active_tab = Tab::Ftp;
    auto& backend = connect();
    frames();
    // Nothing was clicked: the tab asks for the root by itself when it is first drawn with a
    // connected vehicle.
    EXPECT_THAT(ftp_requests(backend), testing::ElementsAre(C::FtpListDir{"/"}));
    // 1536 bytes are 1536 / 1024 = 1.5 KB. The directory counts as 0, so the total under the list
    // is the same 1.5 KB.
    results(backend, {R::Listing{"/", {{"readme.txt", 1536, false}, {"APM", 0, true}}}});
    frames();
    EXPECT_TRUE(drew("APM")) << f.ui.text();
    EXPECT_TRUE(drew("readme.txt"));
    EXPECT_TRUE(drew("1.5 KB"));
    EXPECT_TRUE(drew("SD: 1.5 KB in files"));

    click("Download");
    EXPECT_EQ(ftp_requests(backend).back(), C(C::FtpDownloadFile{"/readme.txt"}));
    EXPECT_TRUE(drew("Downloading readme.txt"));
    results(backend, {R::Downloaded{"/readme.txt", {'h', 'i'}}});
    frames();
    // The finished download opens the save dialog without another click. The assertion guards the
    // dereferences of open_request below.
    ASSERT_TRUE(dialogs->open_request);
    EXPECT_EQ(dialogs->open_request->kind, file_dialog::Kind::Save);
    EXPECT_EQ(dialogs->open_request->suggested_name, "readme.txt");
    EXPECT_TRUE(drew("Saving readme.txt..."));
    const auto target = f.tmp / "saved.txt";
    dialogs->answer(target);
    frames();
    EXPECT_EQ(files::read_all(target).value_or(""), "hi");
    EXPECT_TRUE(drew("Saved to " + target.string()));
}

// A download asked for while the FC still streams a cancelled one says what it waits for, and
// says nothing more once it goes out; one that fails behind such a stream says so.
TEST_F(FtpGlue, ADownloadWaitingBehindAnEarlierStreamSaysSo) {
    a.shell.active_tab = Tab::Ftp;
    auto& backend = connect();
    frames();
    results(backend, {R::Listing{"/", {{"big.bin", 327803, false}}}});
    frames();
    click("Download");
    const std::string line = "Waiting for the FC to finish sending an earlier transfer";
    // One state is edited and queued twice, first waiting and then with progress, to follow a
    // single download through both phases.
    auto s = a.state;
    s.ftp_busy = true;
    s.ftp_waiting_for = 1500;
    backend.pending.push_back(s);
    frames();
    EXPECT_TRUE(drew(line + " (1500 packets left)")) << f.ui.text();
    s.ftp_waiting_for.reset();
    // 4096 of 327803 bytes is 1.25 percent, shown as 1%.
    s.ftp_progress = protocol::FtpProgress{4096, 327803};
    backend.pending.push_back(s);
    frames();
    EXPECT_FALSE(drew(line));
    EXPECT_TRUE(drew("Downloading big.bin 1%"));
    // The backend reports a fixed failure text, which the tab replaces with a sentence for the
    // operator.
    results(backend, {R::Failed{std::string(mavlink_ftp::timeout_earlier_stream)}});
    frames();
    EXPECT_TRUE(
        drew("FC is still sending an earlier transfer. Wait for it to finish, then try again."))
        << f.ui.text();
}

// What ended a download is said in the tab: the vehicle's restart, a link gone silent behind an
// earlier stream, a vehicle that answers with no data, a file the vehicle closed.
TEST_F(FtpGlue, WhatEndedADownloadIsSaid) {
    // Pairs of the failure text as the backend reports it and the line the operator must read for
    // it.
    const std::pair<std::string_view, std::string_view> cases[] = {
        {mavlink_ftp::cancelled_restart,
         "The FC restarted, which ended the operation. Try again once it is back up."},
        {mavlink_ftp::timeout_link_silent,
         "The link went silent: nothing heard from the FC. Check the telemetry link, then try "
         "again."},
        {mavlink_ftp::timeout_no_data,
         "FC answers but sends none of the file's data. Try again; if it persists, restart the "
         "FC."},
        {mavlink_ftp::session_closed_failure,
         "FC closed the file during the transfer (its sessions were reset). Try again."},
    };
    a.shell.active_tab = Tab::Ftp;
    auto& backend = connect();
    frames();
    results(backend, {R::Listing{"/", {{"big.bin", 327803, false}}}});
    frames();
    // The listing is sent once for all cases, so each failure must leave the file in the list and
    // its Download button ready for the next round.
    for (const auto& [failure, line] : cases) {
        SCOPED_TRACE(std::string(failure));
        click("Download");
        EXPECT_EQ(ftp_requests(backend).back(), C(C::FtpDownloadFile{"/big.bin"}));
        results(backend, {R::Failed{std::string(failure)}});
        frames();
        EXPECT_TRUE(drew(std::string(line))) << f.ui.text();
    }
}

// A listing has no progress row: its waiting line carries the Cancel.
TEST_F(FtpGlue, AListingWaitingBehindAnEarlierStreamCanBeCancelled) {
    a.shell.active_tab = Tab::Ftp;
    auto& backend = connect();
    frames();
    // This listing is left unanswered for the whole test, so the wait shown below belongs to it
    // and not to a download.
    ASSERT_THAT(ftp_requests(backend), testing::ElementsAre(C::FtpListDir{"/"}));
    auto s = a.state;
    s.ftp_busy = true;
    s.ftp_waiting_for = 12;
    backend.pending.push_back(s);
    frames();
    EXPECT_TRUE(drew("Waiting for the FC to finish sending an earlier transfer (12 packets left)"))
        << f.ui.text();
    click("Cancel");
    EXPECT_EQ(ftp_requests(backend).back(), C(C::FtpCancel{}));
}

TEST_F(FtpGlue, ResultsWaitWhileAnotherTabIsShown) {
    a.shell.active_tab = Tab::Ftp;
    auto& backend = connect();
    frames();
    a.shell.active_tab = Tab::Status;
    // Both results come in a single snapshot while the tab is hidden.
    results(backend, {R::Listing{"/", {{"APM", 0, true}}}, R::Downloaded{"/x.bin", {1, 2, 3}}});
    // Several frames pass to show that the results are queued once, not again for each frame, and
    // that no dialog opens while the tab is hidden.
    frames(3);
    EXPECT_FALSE(dialogs->open_request);
    EXPECT_EQ(a.ftp.results.size(), 2u);
    a.shell.active_tab = Tab::Ftp;
    // One drawn frame takes both results: the listing fills the entries and the download opens its
    // dialog, named after the last part of the path.
    frames(1);
    EXPECT_TRUE(a.ftp.results.empty());
    EXPECT_EQ(a.ftp.ui.entries.size(), 1u);
    ASSERT_TRUE(dialogs->open_request);
    EXPECT_EQ(dialogs->open_request->suggested_name, "x.bin");
    // Handled once.
    dialogs->answer(std::nullopt);
    frames(2);
    // Dismissing the dialog ends the matter: the download is not offered again in later frames.
    EXPECT_EQ(dialogs->requests.size(), 1u);
}

TEST_F(FtpGlue, SaveDialogsOneAfterAnother) {
    // Two saves are asked for together, yet only one dialog is open at a time; the tick after an
    // answer brings up the next.
    apply({vf::SaveFile{"a.bin", {'A'}}, vf::SaveFile{"b.bin", {'B'}}});
    ASSERT_TRUE(dialogs->open_request);
    EXPECT_EQ(dialogs->open_request->suggested_name, "a.bin");
    dialogs->answer(f.tmp / "a.bin");
    f.tick();
    ASSERT_TRUE(dialogs->open_request);
    EXPECT_EQ(dialogs->open_request->suggested_name, "b.bin");
    dialogs->answer(std::nullopt);
    f.tick();
    EXPECT_EQ(files::read_all(f.tmp / "a.bin").value_or(""), "A");
    // The FTP tab is not drawn in this test, so its answers are still in the channel: one for each
    // dialog, in the order of the requests, with a dismissed dialog answered by Cancelled.
    const auto answers = a.ftp.save_answers->drain();
    EXPECT_THAT(answers, testing::ElementsAre(vf::SaveAnswer(vf::Saved{(f.tmp / "a.bin").string()}),
                                              vf::SaveAnswer(vf::Cancelled{})));
}

TEST_F(FtpGlue, FileRequestsInOrder) {
    apply({vf::PickUpload{"/APM"}, vf::PickRestore{}});
    // The file has to exist before the chooser's answer is worked on, since its content is read
    // then.
    ASSERT_TRUE(files::write_atomic(f.tmp / "notes.txt", "n"));
    ASSERT_TRUE(dialogs->open_request);
    EXPECT_EQ(dialogs->open_request->purpose, "ftp-upload");
    dialogs->answer(f.tmp / "notes.txt");
    f.tick();
    // The answer carries the full target on the vehicle, the requested directory joined with the
    // name of the chosen file, and the bytes read from it.
    EXPECT_THAT(a.ftp.upload_answers->drain(),
                testing::ElementsAre(vf::UploadAnswer(vf::UploadPicked{"/APM/notes.txt", {'n'}})));
    ASSERT_TRUE(dialogs->open_request);
    EXPECT_EQ(dialogs->open_request->purpose, "ftp-restore");
    EXPECT_EQ(dialogs->open_request->filter_name, "Parameter files");
    EXPECT_THAT(dialogs->open_request->extensions, testing::ElementsAre("parm", "param", "txt"));

    // A newer upload request replaces one still waiting for its dialog.
    apply({vf::PickUpload{"/APM/scripts"}, vf::PickUpload{"/APM/missions"}});
    dialogs->answer(std::nullopt); // the restore
    f.tick();
    // The chooser now open belongs to the request for /APM/missions, as the target path below
    // shows.
    dialogs->answer(f.tmp / "notes.txt");
    f.tick();
    EXPECT_THAT(
        a.ftp.upload_answers->drain(),
        testing::ElementsAre(vf::UploadAnswer(vf::UploadPicked{"/APM/missions/notes.txt", {'n'}})));
    EXPECT_FALSE(dialogs->open_request);
    // Upload, restore and the newer upload make three; the replaced request for /APM/scripts never
    // reached the chooser.
    EXPECT_EQ(dialogs->requests.size(), 3u);
}

TEST_F(FtpGlue, UploadThroughTheWindowSendsTheLastPick) {
    a.shell.active_tab = Tab::Ftp;
    auto& backend = connect();
    frames();
    results(backend, {R::Listing{"/", {}}});
    frames();
    ASSERT_TRUE(files::write_atomic(f.tmp / "first.txt", "1"));
    ASSERT_TRUE(files::write_atomic(f.tmp / "second.lua", "22"));
    click("Upload File");
    ASSERT_TRUE(dialogs->open_request);
    EXPECT_EQ(dialogs->open_request->purpose, "ftp-upload");
    // Asked again while the chooser is up: the first pick is abandoned.
    click("Lua Scripts");
    results(backend, {R::Listing{"/APM/scripts", {}}});
    frames();
    click("Upload Script");
    // Answers the chooser that was opened for the root. Its file must not be sent, and the frames
    // after it open the chooser of the second request.
    dialogs->answer(f.tmp / "first.txt");
    frames();
    ASSERT_TRUE(dialogs->open_request);
    dialogs->answer(f.tmp / "second.lua");
    frames();
    // Every upload is collected, not just the last command, so that one sent for first.txt would
    // show up too.
    std::vector<C> uploads;
    for (const C& c : ftp_requests(backend))
        if (c.get_if<C::FtpUploadFile>() != nullptr) uploads.push_back(c);
    EXPECT_THAT(uploads,
                testing::ElementsAre(C::FtpUploadFile{"/APM/scripts/second.lua", {'2', '2'}}));
    EXPECT_TRUE(drew("Uploading second.lua")) << f.ui.text();
    // The answer was taken: the next pick gets a fresh receiving end.
    EXPECT_FALSE(a.ftp.upload_answers);
}

TEST_F(FtpGlue, CommandsWithoutALinkAreDroppedSilently) {
    // Copied before the command is applied, so that the comparison catches any line added to the
    // console by the missing link.
    const auto console = a.console.lines;
    apply({views::Send{C::FtpListDir{"/"}}});
    EXPECT_EQ(a.console.lines, console);
    a.shell.active_tab = Tab::Ftp;
    frames();
    EXPECT_TRUE(drew("Connect to a MAVLink flight controller to browse its filesystem."));
}

TEST_F(FtpGlue, LogBatchIntoAFolder) {
    a.shell.active_tab = Tab::Ftp;
    auto& backend = connect();
    frames();
    results(backend, {R::Listing{"/", {}}});
    frames();
    click("Flight Logs");
    EXPECT_EQ(ftp_requests(backend).back(), C(C::FtpListDir{"/APM/LOGS"}));
    results(backend,
            {R::Listing{"/APM/LOGS", {{"00000001.BIN", 3, false}, {"00000002.BIN", 3, false}}}});
    frames();
    click("Select All");
    click("Download 2 selected");
    ASSERT_TRUE(dialogs->open_request);
    EXPECT_EQ(dialogs->open_request->kind, file_dialog::Kind::Folder);
    EXPECT_EQ(dialogs->open_request->title, "Select folder to save logs");
    dialogs->answer(f.tmp.path());
    frames();
    // The batch begins with the higher number although the listing named 00000001.BIN first. One
    // request is out at a time: the next log is asked for once the data of this one has come in.
    EXPECT_EQ(ftp_requests(backend).back(), C(C::FtpDownloadFile{"/APM/LOGS/00000002.BIN"}));
    results(backend, {R::Downloaded{"/APM/LOGS/00000002.BIN", {'2', '2', '2'}}});
    frames();
    EXPECT_EQ(ftp_requests(backend).back(), C(C::FtpDownloadFile{"/APM/LOGS/00000001.BIN"}));
    results(backend, {R::Downloaded{"/APM/LOGS/00000001.BIN", {'1', '1', '1'}}});
    frames();
    // The summary comes after the last file, with no further dialog, since the folder chosen at
    // the start serves the whole batch.
    EXPECT_TRUE(drew("Batch download complete: 2 logs saved")) << f.ui.text();
    EXPECT_EQ(files::read_all(f.tmp / "00000001.BIN").value_or(""), "111");
    EXPECT_EQ(files::read_all(f.tmp / "00000002.BIN").value_or(""), "222");
}

TEST_F(FtpGlue, ALogThatCannotBeSavedIsSkippedAndTheRestAreSaved) {
    a.shell.active_tab = Tab::Ftp;
    auto& backend = connect();
    frames();
    results(backend, {R::Listing{"/", {}}});
    frames();
    click("Flight Logs");
    // The name with a line break can be selected and is counted in "Download 3 selected", but it
    // cannot be saved.
    results(backend, {R::Listing{"/APM/LOGS",
                                 {{"00000001.BIN", 3, false},
                                  {"line\nbreak.BIN", 3, false},
                                  {"00000002.BIN", 3, false}}}});
    frames();
    click("Select All");
    click("Download 3 selected");
    dialogs->answer(f.tmp.path());
    frames();
    // No result was queued for the log with the line break, so reaching 00000002.BIN shows that
    // the batch passes over it without waiting for an answer.
    EXPECT_EQ(ftp_requests(backend).back(), C(C::FtpDownloadFile{"/APM/LOGS/00000002.BIN"}));
    results(backend, {R::Downloaded{"/APM/LOGS/00000002.BIN", {'2'}}});
    frames();
    EXPECT_EQ(ftp_requests(backend).back(), C(C::FtpDownloadFile{"/APM/LOGS/00000001.BIN"}));
    results(backend, {R::Downloaded{"/APM/LOGS/00000001.BIN", {'1'}}});
    frames();
    EXPECT_TRUE(drew("Batch download complete: 2 logs saved, 1 skipped")) << f.ui.text();
    EXPECT_EQ(files::read_all(f.tmp / "00000001.BIN").value_or(""), "1");
    EXPECT_EQ(files::read_all(f.tmp / "00000002.BIN").value_or(""), "2");
    // Only the folder was asked for: no save dialog.
    EXPECT_EQ(dialogs->requests.size(), 1u);
}

TEST_F(FtpGlue, AWriteFailureIsReportedAfterADisconnect) {
    a.shell.active_tab = Tab::Ftp;
    auto& backend = connect();
    frames();
    // The folder does not exist, so the write fails. The last two numbers are the log's place in
    // the batch and the batch's size, which return in the message as "log 1 of 2".
    apply({vf::WriteLog{f.tmp / "missing", "1.BIN", {1}, 1, 2}});
    // The link goes down before the tab drew the report.
    auto down = a.state;
    down.connected = false;
    backend.pending = {down};
    // Results are put straight into the tab's queue, as if they had arrived just before the link
    // went down and had not been drawn yet.
    a.ftp.results.push_back(R::Downloaded{"/kept.bin", {7}});
    a.ftp.results.push_back(R::Listing{"/", {}});
    // A tick takes in the lost connection without drawing the tab, so the queue can be inspected
    // before the tab empties it.
    f.tick();
    EXPECT_FALSE(a.has_backend());
    // Of the two queued results the listing is dropped, as it describes a vehicle no longer
    // connected, while the downloaded bytes can still be saved.
    EXPECT_EQ(a.ftp.results.size(), 1u); // the downloaded file is kept for its save dialog
    frames();
    ASSERT_TRUE(a.ftp.ui.error);
    // Only the beginning is compared, because the reason inside the brackets comes from the failed
    // write.
    EXPECT_THAT(*a.ftp.ui.error, testing::StartsWith("Could not save log 1 of 2 (Save failed: "));
    ASSERT_TRUE(dialogs->open_request);
    EXPECT_EQ(dialogs->open_request->suggested_name, "kept.bin");
}

TEST_F(FtpGlue, WithoutAChooserTheTabIsToldSo) {
    // This destroys the fake, so the fixture's dialogs pointer must not be used in the rest of
    // this test.
    a.ftp.dialogs.reset();
    apply({vf::PickRestore{}});
    // The request is answered at once with a failure, so the tab is not left waiting for a chooser
    // that cannot open.
    auto answers = a.ftp.restore_answers->drain();
    ASSERT_EQ(answers.size(), 1u);
    // The kind is asserted first, because std::get throws when the variant holds another
    // alternative.
    ASSERT_TRUE(std::holds_alternative<vf::WorkerFailed>(answers[0]));
    EXPECT_THAT(std::get<vf::WorkerFailed>(answers[0]).text,
                testing::StartsWith("Could not open the file dialog"));
}

} // namespace

} // namespace app_tabs_ftp_test
