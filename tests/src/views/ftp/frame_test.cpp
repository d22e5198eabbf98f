// The FTP tab's frame without a window: gates, the first listing, the result step, worker
// answers, the batch download and what the sub-tabs' buttons send.
#include "ftp/mavlink_ftp_browser.hpp"
#include "ftp_sim_server.hpp"
#include "views/ftp/model.hpp"

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace views_ftp_frame_test {

namespace {

using namespace views::ftp;
using namespace std::chrono_literals;
using C = protocol::Command;
using R = protocol::FtpResultMsg;
using protocol::FtpDirEntry;

// The tab over a fake link: frames at a settable instant with settable vehicle state.
struct Tab {
    // State that lives across frames. Tests reach into it directly to set a starting point or to
    // act on it as a button would.
    FtpUiState s;
    protocol::ParamTable params;
    protocol::BusMap bus{{{1, 1}, "1:1 Copter"}};
    // The clock stands still unless a test adds to it, so retry delays and note expiry can be
    // checked to the exact instant.
    Instant now = Instant(24h);
    std::optional<protocol::FtpProgress> progress;
    bool backend = true;
    bool mavlink = true;
    bool ftp_busy = false;
    bool params_loading = false;
    // Overwritten by each frame with the answer of begin_frame, so a test reads the gate of the
    // latest frame here.
    Gate gate = Gate::Open;

    // Runs one frame with nothing drawn between begin_frame and end_frame. A test that needs a
    // button press calls the button's function itself with its own Outcomes, and adds end_frame
    // when the error context matters, since that is where the context is taken from the frame's
    // requests.
    Outcomes frame(std::vector<R> results = {}, WorkerAnswers answers = {}) {
        FtpTabContext ctx{.results = std::move(results),
                          .answers = std::move(answers),
                          .params = params,
                          .bus_systems = bus,
                          .progress = progress,
                          .backend_present = backend,
                          .mavlink_link = mavlink,
                          .ftp_busy = ftp_busy,
                          .params_loading = params_loading,
                          .theme = theme::Theme::Dark,
                          .vehicle_sysid = 1,
                          .now = now};
        // Fresh for every call, so the returned list holds what this one frame asked for and
        // nothing left from earlier ones.
        Outcomes out;
        gate = begin_frame(s, ctx, out);
        end_frame(s, out);
        return out;
    }
    // The first frame of a connection and the answer to its root listing.
    void open(std::vector<FtpDirEntry> root = {}) {
        // Two frames are needed: the first sends the request for "/", and the second delivers its
        // answer. Leaving out the first would hand the tab a listing it had not asked for.
        frame();
        frame({R::Listing{"/", std::move(root)}});
    }
};

// The outcomes of one kind, in order.
template <class T>
std::vector<T> of_kind(const Outcomes& out) {
    // Holds copies, so the result stays valid when the argument is a temporary, as in
    // saves(t.frame()).
    std::vector<T> v;
    for (const auto& o : out)
        if (const auto* x = std::get_if<T>(&o)) v.push_back(*x);
    return v;
}

// Keeps the order in which commands were sent. Matching it with ElementsAre therefore also proves
// that no further command went out, but says nothing about save, write or dialog outcomes in the
// same list.
std::vector<C> commands(const Outcomes& out) {
    std::vector<C> cs;
    for (const views::Send& send : of_kind<views::Send>(out))
        cs.push_back(send.command);
    return cs;
}

std::vector<SaveFile> saves(const Outcomes& out) {
    return of_kind<SaveFile>(out);
}

std::vector<WriteLog> writes(const Outcomes& out) {
    return of_kind<WriteLog>(out);
}

C list(std::string path) {
    return C::FtpListDir{std::move(path)};
}
C download(std::string path) {
    return C::FtpDownloadFile{std::move(path)};
}

// The length comes from the string_view, so the terminating zero of a literal is not part of the
// data.
Bytes bytes(std::string_view text) {
    return Bytes(text.begin(), text.end());
}

// --- Gates and the first listing -----------------------------------------------------------------

TEST(FtpFrame, ConnectionGateClearsTheListingsAndAsksNothing) {
    Tab t;
    t.open({{"APM", 0, true}});
    // Set by hand so that the gate has four flags to clear; open() alone would leave just the root
    // marked as listed.
    t.s.logs_listed = t.s.scripts_listed = t.s.missions_listed = true;
    t.s.log_files = {{"1.BIN", 1, false}};
    t.mavlink = false;
    EXPECT_TRUE(commands(t.frame()).empty());
    EXPECT_EQ(t.gate, Gate::Disconnected);
    EXPECT_FALSE(t.s.root_listed || t.s.logs_listed || t.s.scripts_listed || t.s.missions_listed);
    EXPECT_TRUE(t.s.entries.empty());
    EXPECT_EQ(t.s.log_files.size(), 1u); // the other lists stay
    t.mavlink = true;
    // The cleared root_listed flag is what makes the first frame after reconnecting ask for "/"
    // again.
    EXPECT_THAT(commands(t.frame()), testing::ElementsAre(list("/")));
}

TEST(FtpFrame, FirstListingWaitsForTheParameters) {
    Tab t;
    t.params_loading = true;
    // Results are still consumed while only the loading text shows.
    t.s.busy = true;
    // Stands for a request the operator made, as opposed to an automatic listing, so that the
    // upload result below has something to answer.
    t.s.in_flight.push_back(Request::Operation);
    EXPECT_TRUE(commands(t.frame({R::Uploaded{"/x"}})).empty());
    EXPECT_EQ(t.gate, Gate::ParamsLoading);
    EXPECT_EQ(t.s.status, "Uploaded x");
    EXPECT_FALSE(t.s.root_listed);
    t.params_loading = false;
    // The upload result freed the tab while the gate was still shut, so the first open frame can
    // send the listing straight away.
    EXPECT_THAT(commands(t.frame()), testing::ElementsAre(list("/")));
    EXPECT_TRUE(commands(t.frame()).empty()); // once
    // The listing just sent keeps the tab busy until its answer arrives, and the frame in between
    // must not send it a second time.
    EXPECT_TRUE(t.s.busy);
}

TEST(FtpFrame, RefusedFirstListingIsAskedAgainAndNeverShowsAFalseEmptyFolder) {
    Tab t;
    t.frame();
    // A refusal to start says nothing about the folder itself, so it leads to a later retry,
    // unlike "File not found" further down.
    t.frame({R::Failed{"Could not start: no vehicle selected yet — try again"}});
    EXPECT_FALSE(t.s.busy);
    EXPECT_FALSE(show_empty_directory(t.s, false)); // an error shows instead
    EXPECT_TRUE(commands(t.frame()).empty());       // not at once
    // Moves the clock by exactly the delay, which shows that the limit is inclusive: the retry is
    // due at that instant and not just after it.
    t.now += listing_retry_after;
    EXPECT_THAT(commands(t.frame()), testing::ElementsAre(list("/")));
    t.frame({R::Listing{"/", {{"APM", 0, true}}}});
    // A successful listing also takes away the error that the refused attempt left behind.
    EXPECT_FALSE(t.s.error);
    EXPECT_EQ(t.s.entries.size(), 1u);
    // A root that really is missing is shown, and not asked for again by itself.
    Tab u;
    // A second tab gives the missing root a clean state, without the error and retry time of the
    // first case.
    u.frame();
    u.frame({R::Failed{"File not found"}});
    EXPECT_EQ(u.s.error, "File not found");
    u.now += 10s;
    EXPECT_TRUE(commands(u.frame()).empty());
}

// --- Result step ---------------------------------------------------------------------------------

TEST(FtpFrame, DownloadedFileGoesToOneSaveDialogEach) {
    Tab t;
    t.open();
    // No request was made through a button here: a download that belongs to neither a batch nor
    // the parameter backup goes to a save dialog by default.
    auto out = t.frame({R::Downloaded{"/APM/a.txt", bytes("AAA")}});
    ASSERT_EQ(saves(out).size(), 1u);
    EXPECT_EQ(saves(out)[0].file_name, "a.txt");
    EXPECT_EQ(saves(out)[0].data, bytes("AAA"));
    EXPECT_EQ(t.s.status, "Saving a.txt...");
    // Without an instant the note does not expire, so it stays until the answer of the save dialog
    // replaces or clears it.
    EXPECT_FALSE(t.s.status_at);
    // Handled once: the next frame without results changes nothing.
    EXPECT_TRUE(t.frame().empty());
    // Two in one frame: one dialog each, in order (nothing is lost).
    out = t.frame({R::Downloaded{"/a", bytes("1")}, R::Downloaded{"/b", bytes("2")}});
    ASSERT_EQ(saves(out).size(), 2u);
    EXPECT_EQ(saves(out)[0].file_name, "a");
    EXPECT_EQ(saves(out)[1].file_name, "b");
    // Both dialogs are asked for, but there is one status line, and the later file's note wins.
    EXPECT_EQ(t.s.status, "Saving b...");
    // A name from the vehicle that cannot be a file name is not suggested.
    out = t.frame({R::Downloaded{"/APM/..", {}}});
    // The last part of "/APM/.." is "..", which names a folder, so the fixed name "download" is
    // suggested in its place.
    EXPECT_EQ(saves(out)[0].file_name, "download");
}

TEST(FtpFrame, FileNotFoundIsHiddenOnlyForTheAutomaticListingItAnswers) {
    Tab t;
    t.open();
    t.s.sub_tab = tab_scripts;
    // Showing a sub-tab whose folder is not yet listed is enough to send its listing; no button is
    // involved.
    EXPECT_THAT(commands(t.frame()), testing::ElementsAre(list("/APM/scripts")));
    t.frame({R::Failed{"File not found"}});
    EXPECT_FALSE(t.s.error);
    // A missing folder counts as listed. If the flag stayed false, the tab would ask for the same
    // folder again and again while it is shown.
    EXPECT_TRUE(t.s.scripts_listed);
    EXPECT_FALSE(t.s.logs_listed); // the other folders are still listed when first shown
    EXPECT_FALSE(t.s.missions_listed);
    t.s.sub_tab = tab_missions;
    EXPECT_THAT(commands(t.frame()), testing::ElementsAre(list("/APM/missions")));
    t.frame({R::Listing{"/APM/missions", {{"a.waypoints", 10, false}}}});
    EXPECT_EQ(t.s.missions.size(), 1u);
    // A file the operator asked for that is gone is shown.
    t.s.sub_tab = tab_browser;
    // This request is made outside frame(), so end_frame has to be called by hand. It records the
    // sub-tab that supplies the "File Browser: " prefix checked below.
    Outcomes out;
    apply_browser_requests(t.s, {.download = "/gone.txt"}, out);
    end_frame(t.s, out);
    t.frame({R::Failed{"File not found"}});
    // The error line expands the short "File not found" into advice for the operator, while the
    // stored error keeps the raw text, as the missing root above shows.
    EXPECT_EQ(error_line(t.s), "File Browser: File not found on FC. It may have been deleted or "
                               "the path is wrong. Try Refresh.");
}

TEST(FtpFrame, CancelledIsNeverShown) {
    Tab t;
    t.open();
    // An older error makes both mistakes visible: showing "Cancelled" would replace it, and
    // treating the cancel as a success could clear it.
    t.s.error = "earlier";
    t.s.in_flight.push_back(Request::Operation);
    t.frame({R::Failed{"Cancelled"}});
    EXPECT_EQ(t.s.error, "earlier");
}

TEST(FtpFrame, ListingOfAnotherFolderFreesTheTabWhenNothingElseWaits) {
    Tab t;
    t.open();
    t.s.sub_tab = tab_scripts;
    t.frame();
    EXPECT_TRUE(t.s.busy);
    // The trailing slash differs from the requested "/APM/scripts" and must still match. Otherwise
    // the answer would not be recognised and the tab would stay busy.
    t.frame({R::Listing{"/APM/scripts/", {{"b.lua", 1, false}, {"A.lua", 2, false}}}});
    EXPECT_FALSE(t.s.busy); // the Target box and the other sub-tabs' listings are free again
    ASSERT_EQ(t.s.scripts.size(), 2u);
    EXPECT_EQ(t.s.scripts[0].name, "A.lua");
    EXPECT_TRUE(t.s.entries.empty()); // the File Browser still shows "/"
}

TEST(FtpFrame, RootListingCountsStorage) {
    Tab t;
    t.open({{"APM", 0, true}, {"a", 100, false}, {"b", 50, false}});
    // Entries are name, size and a directory flag. The folder adds nothing, so the sum is 100 + 50
    // = 150.
    EXPECT_EQ(t.s.storage_bytes, 150u);
    t.s.sub_tab = tab_logs;
    t.frame();
    t.frame({R::Listing{"/APM/LOGS", {{"1.BIN", 1000, false}, {"x.txt", 24, false}}}});
    // The sum is that of the latest listing, 1000 + 24 = 1024, and is not added to the 150 of the
    // root. The text file counts here although it is no log.
    EXPECT_EQ(t.s.storage_bytes, 1024u);
    // Only the .BIN file reaches the log table; x.txt is filtered out after it has been counted.
    ASSERT_EQ(t.s.log_files.size(), 1u);
}

TEST(FtpFrame, NotesExpireAfterEightSeconds) {
    Tab t;
    t.s.status = "Uploaded x";
    t.s.status_at = t.now;
    t.s.scripts_notice = "Restarting scripting engine...";
    t.s.scripts_notice_at = t.now;
    t.s.params_notice = "Loaded 3 parameters";
    t.s.params_notice_at = t.now;
    const Instant start = t.now;
    // At exactly eight seconds the notes are still shown. They go once the age is greater than the
    // limit, as the step to 8100 ms proves.
    t.now = start + 8s;
    t.frame();
    EXPECT_TRUE(t.s.status && t.s.scripts_notice && t.s.params_notice);
    t.now = start + 8100ms;
    t.frame();
    EXPECT_FALSE(t.s.status || t.s.scripts_notice || t.s.params_notice);
    // Without a time limit a note stays.
    t.s.status = "Saving a...";
    // Expiry must have cleared status_at along with the text. A leftover instant would make this
    // new note an hour too old and remove it.
    t.now += 1h;
    t.frame();
    EXPECT_EQ(t.s.status, "Saving a...");
}

TEST(FtpFrame, ErrorContextIsTheSubTabOfTheFrameFirstFileRequest) {
    Tab t;
    t.open();
    t.s.sub_tab = tab_missions;
    // The automatic listing counts as a file request, so merely opening the sub-tab sets the
    // context.
    t.frame();
    EXPECT_EQ(t.s.error_context, "Missions");
    t.frame({R::Listing{"/APM/missions", {}}});
    t.s.sub_tab = tab_scripts;
    Outcomes out;
    restart_scripting(t.s, t.now, out); // parameter writes do not change it
    // The scripts sub-tab is shown now, so the context would change here if end_frame took
    // parameter writes for file requests.
    end_frame(t.s, out);
    EXPECT_EQ(t.s.error_context, "Missions");
}

// --- Target box and Cancel -----------------------------------------------------------------------

TEST(FtpFrame, TargetBox) {
    Tab t;
    // With a single component on the bus there is nothing to choose, so the box is hidden and the
    // target keeps its initial zero.
    EXPECT_FALSE(show_target_box(t.s, t.bus, 1));
    EXPECT_EQ(t.s.ftp_target.first, 0);
    // A second component of the same system is enough to show the box; the bus is keyed by system
    // and component.
    t.bus[{1, 191}] = "1:191 Companion";
    EXPECT_TRUE(show_target_box(t.s, t.bus, 7));
    // System 7 is not on the bus. The default target comes from the selected vehicle's number,
    // paired with component 1, and not from the bus list.
    EXPECT_EQ(t.s.ftp_target, (std::pair<std::uint8_t, std::uint8_t>{7, 1}));
    t.open({{"APM", 0, true}});
    t.s.logs_listed = t.s.scripts_listed = t.s.missions_listed = true;
    t.s.error = "x";
    Outcomes out;
    pick_target(t.s, {1, 191}, out);
    EXPECT_THAT(commands(out), testing::ElementsAre(C::SelectFtpTarget{1, 191}));
    // The listings belong to the component they came from, so changing the target drops all of
    // them, together with the rows, the storage sum and the error.
    EXPECT_FALSE(t.s.root_listed || t.s.logs_listed || t.s.scripts_listed || t.s.missions_listed);
    EXPECT_TRUE(t.s.entries.empty());
    EXPECT_EQ(t.s.storage_bytes, 0u);
    EXPECT_FALSE(t.s.error);
    EXPECT_THAT(commands(t.frame()), testing::ElementsAre(list("/")));
}

// --- File Browser --------------------------------------------------------------------------------

TEST(FtpFrame, Navigation) {
    Tab t;
    t.open({{"APM", 0, true}});
    // Collects the commands of all the steps up to the check below. The listing delivered through
    // frame() has its own list and adds nothing here.
    Outcomes out;
    apply_browser_requests(t.s, {.enter = "APM"}, out);
    EXPECT_EQ(t.s.path, "/APM");
    EXPECT_EQ(t.s.entries.size(), 1u); // the old rows stay until the new listing
    t.frame({R::Listing{"/APM", {{"LOGS", 0, true}}}});
    apply_browser_requests(t.s, {.enter = "LOGS"}, out);
    EXPECT_EQ(t.s.breadcrumbs, (std::vector<std::string>{"/", "APM", "LOGS"}));
    // Index 1 in "/", "APM", "LOGS" gives "/APM". Going up from there gives "/", which the refresh
    // then lists once more, hence the two equal requests at the end.
    navigate(t.s, breadcrumb_target(t.s.breadcrumbs, 1), out);
    go_up(t.s, out);
    refresh_browser(t.s, out);
    EXPECT_THAT(commands(out), testing::ElementsAre(list("/APM"), list("/APM/LOGS"), list("/APM"),
                                                    list("/"), list("/")));
    EXPECT_TRUE(t.s.busy);

    // A folder whose path would pass 239 bytes is not entered.
    Tab d;
    d.open();
    // Uses 231 bytes. Entering a folder adds a slash and its name, so 8 letters make 231 + 1 + 8 =
    // 240 and are refused, while 7 letters make 239 and pass.
    d.s.set_path("/" + std::string(230, 'a'));
    d.s.status = "kept";
    out.clear();
    apply_browser_requests(d.s, {.enter = std::string(8, 'b')}, out); // 240 bytes
    EXPECT_TRUE(out.empty());
    EXPECT_EQ(d.s.error, path_too_deep);
    EXPECT_EQ(d.s.path, "/" + std::string(230, 'a'));
    // A refused step leaves path and status as they were and adds only the error, so the shown
    // rows still match the shown path.
    EXPECT_EQ(d.s.status, "kept");
    apply_browser_requests(d.s, {.enter = std::string(7, 'b')}, out); // 239 bytes
    EXPECT_EQ(out.size(), 1u);
}

TEST(FtpFrame, DeleteAndNewFolder) {
    Tab t;
    t.open({{"d", 0, true}, {"f", 3, false}});
    Outcomes out;
    // Asking for confirmation only marks a row. The command check further down would fail if
    // marking or unmarking sent anything.
    apply_browser_requests(t.s, {.confirm = "/f"}, out);
    EXPECT_EQ(t.s.delete_confirm, "/f");
    apply_browser_requests(t.s, {.confirm = "/d"}, out); // moves to the other row
    EXPECT_EQ(t.s.delete_confirm, "/d");
    apply_browser_requests(t.s, {.cancel_confirm = true}, out);
    EXPECT_FALSE(t.s.delete_confirm);
    apply_browser_requests(t.s, {.delete_file = "/f"}, out);
    apply_browser_requests(t.s, {.remove_dir = "/d"}, out);
    EXPECT_THAT(commands(out), testing::ElementsAre(C::FtpDeleteFile{"/f"}, C::FtpRemoveDir{"/d"}));
    // Deletions are sent without marking the tab busy, which is why two of them can be outstanding
    // together.
    EXPECT_FALSE(t.s.busy);
    EXPECT_EQ(t.s.entries.size(), 2u); // rows go when the results come
    t.frame({R::Deleted{"/f"}, R::DirRemoved{"/d"}});
    EXPECT_TRUE(t.s.entries.empty());
    // Both results were handled in one frame, and the note names the last of them.
    EXPECT_EQ(t.s.status, "Removed directory d");

    // The list still holds the two deletions, which would hide whether the empty folder name sent
    // anything.
    out.clear();
    toggle_new_folder(t.s);
    create_folder(t.s, out);
    EXPECT_TRUE(out.empty()); // empty name
    t.s.new_folder_name = "logs";
    create_folder(t.s, out);
    EXPECT_THAT(commands(out), testing::ElementsAre(C::FtpCreateDir{"/logs"}));
    EXPECT_TRUE(t.s.new_folder_open); // until the result
    t.frame({R::DirCreated{"/logs"}});
    EXPECT_FALSE(t.s.new_folder_open);
    // The new row is put in from the result itself, with size 0 and the directory flag, and no new
    // listing is needed.
    EXPECT_EQ(t.s.entries, (std::vector<FtpDirEntry>{{"logs", 0, true}}));
    // The new folder is created under the shown path, and navigate changes that path at once, so
    // the next command names "/APM/x" before any listing of "/APM" has come back.
    navigate(t.s, "/APM", out);
    t.s.new_folder_name = "x";
    out.clear();
    create_folder(t.s, out);
    EXPECT_THAT(commands(out), testing::ElementsAre(C::FtpCreateDir{"/APM/x"}));
}

TEST(FtpFrame, UploadResultsInAndOutsideTheShownFolder) {
    Tab t;
    t.open({{"a.txt", 3, false}});
    t.frame({R::Uploaded{"/APM/scripts/x.lua"}}); // another folder
    EXPECT_EQ(t.s.entries.size(), 1u);
    // The existing row is kept with its size of 3, because the result carries a path and no size.
    t.frame({R::Uploaded{"/a.txt"}}); // a listed name: still one row
    EXPECT_EQ(t.s.entries.size(), 1u);
    t.frame({R::Uploaded{"/B.txt"}});
    // Sorted without regard to case: by byte value "B.txt" would come before "a.txt". Its size is
    // 0 until the folder is listed again.
    EXPECT_EQ(t.s.entries, (std::vector<FtpDirEntry>{{"a.txt", 3, false}, {"B.txt", 0, false}}));
    EXPECT_EQ(t.s.status, "Uploaded B.txt");
}

TEST(FtpFrame, PickedUploadIsSent) {
    Tab t;
    t.open();
    // The picker's answer already holds the full destination path and the content, so the upload
    // starts in the same frame, whichever folder is shown.
    auto out = t.frame({}, {.uploads = {UploadPicked{"/APM/scripts/notes.txt", bytes("hi")}}});
    EXPECT_THAT(commands(out),
                testing::ElementsAre(C::FtpUploadFile{"/APM/scripts/notes.txt", bytes("hi")}));
    EXPECT_EQ(t.s.progress_label, "Uploading notes.txt");
    EXPECT_TRUE(t.s.busy);
    // A context is set on purpose: the error line below has no "File Browser: " prefix, which
    // proves that a local worker's failure is not labelled as a file request's.
    t.s.error_context = "File Browser";
    t.frame({}, {.uploads = {
                     WorkerFailed{"Could not read the selected file (file too large: 9 bytes)"}}});
    EXPECT_EQ(error_line(t.s), "Could not read the selected file (file too large: 9 bytes)");
}

TEST(FtpFrame, SaveDialogAnswers) {
    Tab t;
    t.frame({}, {.saves = {Saved{"/home/op/a.txt"}}});
    EXPECT_EQ(t.s.status, "Saved to /home/op/a.txt");
    EXPECT_TRUE(t.s.status_at);
    // Closing the dialog without saving removes the note, so no "Saving..." text is left standing
    // for a file that was not saved.
    t.frame({}, {.saves = {Cancelled{}}});
    EXPECT_FALSE(t.s.status);
    t.s.error_context = "File Browser";
    t.frame({}, {.saves = {WorkerFailed{"Could not save the file (Permission denied)"}}});
    EXPECT_EQ(error_line(t.s), "Could not save the file (Permission denied)");
}

// --- Flight Logs ---------------------------------------------------------------------------------

struct Batch : Tab {
    // Leaves the Flight Logs sub-tab listed and idle with logs 1, 3 and 4 selected. The gap at log
    // 2 lets tests tell the selected logs from the listed ones.
    Batch() {
        open();
        s.sub_tab = tab_logs;
        frame();
        frame({R::Listing{"/APM/LOGS",
                          {{"00000001.BIN", 10, false},
                           {"00000002.BIN", 20, false},
                           {"00000003.BIN", 30, false},
                           {"00000004.BIN", 40, false}}}});
        // Rows are matched by name because the table has its own order, which need not be that of
        // the listing.
        for (auto& row : s.log_files)
            row.selected = row.name != "00000002.BIN";
    }
    // Starts the batch and chooses the folder; returns the first request.
    Outcomes start(std::filesystem::path folder = "/tmp/logs") {
        Outcomes out;
        start_batch(s, out);
        // The whole list is compared, so no download may be requested before a folder is known.
        // The first one goes out in the frame that brings the folder.
        EXPECT_EQ(out, Outcomes{PickLogFolder{}});
        return frame({}, {.folders = {std::move(folder)}});
    }
};

TEST(FtpFrame, BatchOfThree) {
    Batch t;
    auto out = t.start();
    // The batch follows the table from the highest name down, 4, 3, 1, leaving out the unselected
    // log 2.
    EXPECT_THAT(commands(out), testing::ElementsAre(download("/APM/LOGS/00000004.BIN")));
    EXPECT_EQ(t.s.progress_label, "Downloading log 1/3: 00000004.BIN");
    // Switching sub-tabs during the batch asks nothing else: the scripts listing waits.
    t.s.sub_tab = tab_scripts;
    EXPECT_TRUE(commands(t.frame()).empty());
    // One result does two things in one frame: the bytes go to the writer and the next download is
    // requested. The batch does not wait for the writer to answer.
    out = t.frame({R::Downloaded{"/APM/LOGS/00000004.BIN", bytes("4444")}});
    EXPECT_THAT(commands(out), testing::ElementsAre(download("/APM/LOGS/00000003.BIN")));
    // The scripts sub-tab is the one shown, yet the context names the batch's own sub-tab, so an
    // error would be shown under the right heading.
    EXPECT_EQ(t.s.error_context, "Flight Logs");
    ASSERT_EQ(writes(out).size(), 1u);
    EXPECT_EQ(writes(out)[0].folder, "/tmp/logs");
    EXPECT_EQ(writes(out)[0].file_name, "00000004.BIN");
    EXPECT_EQ(writes(out)[0].data, bytes("4444"));
    // Counted from 1, the same number as in the "1/3" texts and in the writer's answer.
    EXPECT_EQ(writes(out)[0].index, 1u);
    EXPECT_EQ(t.s.status, "Downloaded 1/3: 00000004.BIN");
    EXPECT_EQ(t.s.progress_label, "Downloading log 2/3: 00000003.BIN");
    EXPECT_TRUE(saves(out).empty());
    out = t.frame({R::Downloaded{"/APM/LOGS/00000003.BIN", bytes("33")}});
    EXPECT_EQ(t.s.status, "Downloaded 2/3: 00000003.BIN");
    EXPECT_THAT(commands(out), testing::ElementsAre(download("/APM/LOGS/00000001.BIN")));
    out = t.frame({R::Downloaded{"/APM/LOGS/00000001.BIN", bytes("1")}});
    EXPECT_EQ(writes(out).size(), 1u);
    // The end is announced once the last bytes are handed over, before any writer has answered, so
    // a writer's failure may still arrive afterwards.
    EXPECT_EQ(t.s.status, "Batch download complete: 3 logs saved");
    EXPECT_FALSE(t.s.batch_active);
    // Only now the shown sub-tab lists its folder.
    EXPECT_THAT(commands(out), testing::ElementsAre(list("/APM/scripts")));
}

TEST(FtpFrame, BatchEnds) {
    {
        SCOPED_TRACE("folder dialog cancelled: silent, selection kept");
        Batch t;
        Outcomes out;
        start_batch(t.s, out);
        // An empty optional is the dialog's cancel; an empty result list proves that neither a
        // download nor another dialog follows.
        EXPECT_TRUE(t.frame({}, {.folders = {std::nullopt}}).empty());
        EXPECT_FALSE(t.s.batch_active);
        EXPECT_FALSE(t.s.error || t.s.status);
        EXPECT_EQ(selected_count(t.s.log_files), 3u);
    }
    {
        SCOPED_TRACE("timeout on the second: one file written, the error shown");
        Batch t;
        t.start();
        // A log without content is still written, so an empty download is not taken for a failure.
        EXPECT_EQ(writes(t.frame({R::Downloaded{"/APM/LOGS/00000004.BIN", {}}})).size(), 1u);
        // A failed download ends the whole batch: the third log is not requested after it.
        EXPECT_TRUE(commands(t.frame({R::Failed{"Timeout — no response from FC"}})).empty());
        EXPECT_FALSE(t.s.batch_active);
        EXPECT_EQ(error_line(t.s),
                  "Flight Logs: No response from FC. Check telemetry link and try again.");
    }
    {
        SCOPED_TRACE("writer failure: that log is skipped, the others are saved");
        Batch t;
        t.start();
        EXPECT_EQ(writes(t.frame({R::Downloaded{"/APM/LOGS/00000004.BIN", bytes("4")}})).size(),
                  1u);
        // The answer holds the log's number, the total, the error and the name. The next download
        // is already in flight, so the batch goes on.
        auto out = t.frame(
            {}, {.log_writes = {{1, 3, "Save failed: No space left on device", "00000004.BIN"}}});
        EXPECT_TRUE(t.s.batch_active);
        EXPECT_EQ(error_line(t.s), "Flight Logs: Could not save log 1 of 3 (Save failed: No space "
                                   "left on device); \"00000004.BIN\" is skipped");
        out = t.frame({R::Downloaded{"/APM/LOGS/00000003.BIN", bytes("3")}});
        EXPECT_EQ(writes(out).size(), 1u);
        out = t.frame({R::Downloaded{"/APM/LOGS/00000001.BIN", bytes("1")}});
        EXPECT_EQ(writes(out).size(), 1u);
        EXPECT_TRUE(saves(out).empty());
        EXPECT_FALSE(t.s.batch_active);
        // One of the three logs failed to be written, so 3 - 1 = 2 are counted as saved, although
        // all three were downloaded.
        EXPECT_EQ(t.s.status, "Batch download complete: 2 logs saved, 1 skipped");
        EXPECT_EQ(error_line(t.s), "Flight Logs: Could not save 1 of 3 logs: \"00000004.BIN\" "
                                   "(Save failed: No space left on device)");
        // The last writer reports after the end: the end's counts follow.
        t.frame({}, {.log_writes = {{3, 3, "Save failed: Permission denied", "00000001.BIN"}}});
        // The late failure lowers the count again, 3 - 2 = 1. This needs the list of skipped logs
        // to outlive the batch.
        EXPECT_EQ(t.s.status, "Batch download complete: 1 logs saved, 2 skipped");
        EXPECT_EQ(error_line(t.s), "Flight Logs: Could not save 2 of 3 logs: \"00000004.BIN\" "
                                   "(Save failed: No space left on device); \"00000001.BIN\" "
                                   "(Save failed: Permission denied)");
    }
    {
        SCOPED_TRACE("cancelled by something other than the operator");
        Batch t;
        t.start();
        t.frame({R::Failed{"Cancelled"}});
        EXPECT_FALSE(t.s.batch_active);
        // Nothing was cancelled through the tab, so the stop has to be explained. The first log
        // was still in flight, hence 0 saved.
        EXPECT_EQ(t.s.error, "Batch download interrupted (0 of 3 saved)");
    }
    {
        SCOPED_TRACE("the vehicle restarted");
        Batch t;
        t.start();
        // The FTP module's own constant is used, so the test follows its wording. The tab tells
        // this text from a plain "Cancelled" and adds the reason.
        t.frame({R::Failed{std::string(mavlink_ftp::cancelled_restart)}});
        EXPECT_FALSE(t.s.batch_active);
        EXPECT_EQ(t.s.error, "Batch download interrupted (0 of 3 saved): the FC restarted");
    }
    {
        SCOPED_TRACE("the operator's Cancel");
        Batch t;
        t.start();
        Outcomes out;
        cancel_transfer(t.s, out);
        EXPECT_THAT(commands(out), testing::ElementsAre(C::FtpCancel{}));
        t.frame({R::Failed{"Cancelled"}});
        // The same "Cancelled" answer as in the case above stays silent here, because
        // cancel_transfer was called first.
        EXPECT_FALSE(t.s.batch_active || t.s.busy || t.s.error);
    }
}

// A log whose vehicle name cannot be a file name here is skipped before it is downloaded; the
// batch saves the rest and says at the end which were skipped and why.
TEST(FtpFrame, BatchSkipsLogsThatCannotBeSaved) {
    Tab t;
    t.open();
    t.s.sub_tab = tab_logs;
    t.frame();
    std::vector<FtpDirEntry> listing;
    for (const char* name : {"00000001.BIN", "00000002.BIN", "line\nbreak.BIN", "00000003.BIN",
                             "00000004.BIN", "tab\tname.BIN", "00000005.BIN"})
        listing.push_back({name, 10, false});
    t.frame({R::Listing{"/APM/LOGS", listing}});
    select_all_logs(t.s, true);
    Outcomes out;
    start_batch(t.s, out);
    out = t.frame({}, {.folders = {std::filesystem::path("/tmp/logs")}});
    // The table lists "tab\tname.BIN" and "line\nbreak.BIN" first: both are passed over.
    EXPECT_THAT(commands(out), testing::ElementsAre(download("/APM/LOGS/00000005.BIN")));
    // Names are taken in descending order: "tab", then "line", then the digits. The two unusable
    // names use up positions 1 and 2, so the first real download is number 3 of 7.
    EXPECT_EQ(t.s.progress_label, "Downloading log 3/7: 00000005.BIN");
    // Shows the latest skip alone; the one for log 1 was overwritten in the same frame. The line
    // break in the name is escaped so that the message stays on one line.
    EXPECT_EQ(error_line(t.s),
              "Flight Logs: Could not save log 2 of 7 (the vehicle's name for it cannot be a file "
              "name here); \"line\\nbreak.BIN\" is skipped");
    std::size_t written = 0;
    // Counts down because the results must arrive in the order of the requests. One that is not
    // the batch's current file would go to a save dialog.
    for (int k = 5; k >= 1; --k) {
        const std::string path = fmt::format("/APM/LOGS/0000000{}.BIN", k);
        out = t.frame({R::Downloaded{path, bytes("x")}});
        written += writes(out).size();
        EXPECT_TRUE(saves(out).empty());
    }
    EXPECT_EQ(written, 5u);
    EXPECT_FALSE(t.s.batch_active);
    // The skipped logs stay part of the total: 7 selected, 2 skipped, 5 saved.
    EXPECT_EQ(t.s.status, "Batch download complete: 5 logs saved, 2 skipped");
    EXPECT_EQ(error_line(t.s),
              "Flight Logs: Could not save 2 of 7 logs: \"tab\\tname.BIN\" (the vehicle's name "
              "for it cannot be a file name here); \"line\\nbreak.BIN\" (the vehicle's name for it "
              "cannot be a file name here)");
}

// A batch that stops with a download in flight drops that download when it arrives; it never
// becomes a save dialog nobody asked for.
TEST(FtpFrame, ADownloadOfAStoppedBatchIsDropped) {
    {
        SCOPED_TRACE("the operator's Cancel, answered by the finished download");
        Batch t;
        t.start();
        Outcomes out;
        cancel_transfer(t.s, out);
        // The cancel can come too late, so that the finished file arrives in place of "Cancelled".
        // Its path alone would make it look like an ordinary download.
        out = t.frame({R::Downloaded{"/APM/LOGS/00000004.BIN", bytes("4")}});
        EXPECT_TRUE(saves(out).empty());
        EXPECT_TRUE(writes(out).empty());
        EXPECT_FALSE(t.s.batch_active || t.s.error);
        // A download the operator asks for afterwards is saved as usual.
        download_log(t.s, "00000004.BIN", out);
        // Same path as the dropped file, so the tab has to remember that one dropped answer is
        // used up. Dropping by path would lose this file.
        out = t.frame({R::Downloaded{"/APM/LOGS/00000004.BIN", bytes("4")}});
        EXPECT_EQ(saves(out).size(), 1u);
    }
    {
        SCOPED_TRACE("a new batch started before the old download arrived");
        Batch t;
        t.start();
        Outcomes out;
        cancel_transfer(t.s, out);
        // The new batch wants the same first file, so two answers with an equal path are now
        // expected, and the first of them belongs to the old batch.
        t.start();
        out = t.frame({R::Downloaded{"/APM/LOGS/00000004.BIN", bytes("old")}});
        EXPECT_TRUE(saves(out).empty() && writes(out).empty());
        // Counting the old answer would move the new batch on to its second file and leave the
        // rest one answer out of step.
        EXPECT_EQ(t.s.batch_done, 0u);
        out = t.frame({R::Downloaded{"/APM/LOGS/00000004.BIN", bytes("new")}});
        ASSERT_EQ(writes(out).size(), 1u);
        EXPECT_EQ(writes(out)[0].data, bytes("new"));
    }
}

TEST(FtpFrame, DownloadThatIsNotTheBatchCurrentGoesToTheSaveDialog) {
    Batch t;
    t.start();
    const auto out = t.frame({R::Downloaded{"/APM/LOGS/00000002.BIN", bytes("2")}});
    EXPECT_EQ(saves(out).size(), 1u);
    EXPECT_TRUE(writes(out).empty());
    EXPECT_EQ(t.s.batch_done, 0u);
    // The batch goes on waiting for its own file, and the foreign answer neither counts nor moves
    // it on.
    EXPECT_EQ(t.s.batch_current, "/APM/LOGS/00000004.BIN");
}

TEST(FtpFrame, LogButtons) {
    Batch t;
    Outcomes out;
    download_log(t.s, "00000002.BIN", out);
    EXPECT_THAT(commands(out), testing::ElementsAre(download("/APM/LOGS/00000002.BIN")));
    EXPECT_EQ(t.s.progress_label, "Downloading 00000002.BIN");
    select_all_logs(t.s, true);
    EXPECT_EQ(selected_count(t.s.log_files), 4u);
    // Takes no outcomes: it just marks the folder as not listed, and a later frame sends the
    // request once the tab is free.
    refresh_logs(t.s);
    // The listing waits for the download in flight.
    EXPECT_TRUE(commands(t.frame()).empty());
    // The result is handled before the listing is considered, so the frame that frees the tab also
    // sends the waiting request.
    EXPECT_THAT(commands(t.frame({R::Downloaded{"/APM/LOGS/00000002.BIN", {}}})),
                testing::ElementsAre(list("/APM/LOGS")));
    t.frame({R::Listing{"/APM/LOGS", {{"00000001.BIN", 10, false}}}});
    EXPECT_EQ(selected_count(t.s.log_files), 0u); // a fresh listing clears the selection
    select_all_logs(t.s, false);
    out.clear();
    start_batch(t.s, out);
    // With nothing selected, not even the folder dialog is opened.
    EXPECT_TRUE(out.empty());
    EXPECT_FALSE(t.s.batch_active);
}

// --- Lua Scripts and Missions --------------------------------------------------------------------

TEST(FtpFrame, ManagedFolders) {
    Tab t;
    t.open();
    t.s.sub_tab = tab_scripts;
    t.frame();
    t.frame({R::Listing{"/APM/scripts",
                        {{"b.lua", 1, false}, {"A.lua", 2, false}, {"modules", 0, true}}}});
    std::vector<std::string> names;
    for (const auto& e : t.s.scripts)
        names.push_back(e.name);
    // Folders come before files, then names in order; by name alone "modules" would be last.
    EXPECT_EQ(names, (std::vector<std::string>{"modules", "A.lua", "b.lua"}));

    // An upload into the folder lists it again once, when the FTP client is idle.
    t.ftp_busy = true;
    EXPECT_TRUE(commands(t.frame({R::Uploaded{"/APM/scripts/c.lua"}})).empty());
    EXPECT_TRUE(commands(t.frame()).empty());
    t.ftp_busy = false;
    EXPECT_THAT(commands(t.frame()), testing::ElementsAre(list("/APM/scripts")));
    t.frame({R::Listing{"/APM/scripts", {{"A.lua", 2, false}, {"c.lua", 3, false}}}});
    EXPECT_TRUE(commands(t.frame()).empty());

    // Confirmations are per table; a delete removes the row when its result arrives.
    Outcomes out;
    // The spec decides which table's confirmation is touched. A second request for scripts moves
    // its mark from A.lua to c.lua and leaves the one for missions alone.
    apply_folder_requests(t.s, scripts_spec, {.confirm = "/APM/scripts/A.lua"}, out);
    apply_folder_requests(t.s, missions_spec, {.confirm = "/APM/missions/m.txt"}, out);
    apply_folder_requests(t.s, scripts_spec, {.confirm = "/APM/scripts/c.lua"}, out);
    EXPECT_EQ(t.s.script_delete_confirm, "/APM/scripts/c.lua");
    EXPECT_EQ(t.s.mission_delete_confirm, "/APM/missions/m.txt");
    apply_folder_requests(t.s, scripts_spec, {.delete_file = "/APM/scripts/c.lua"}, out);
    EXPECT_THAT(commands(out), testing::ElementsAre(C::FtpDeleteFile{"/APM/scripts/c.lua"}));
    EXPECT_FALSE(t.s.script_delete_confirm);
    EXPECT_EQ(t.s.scripts.size(), 2u);
    t.frame({R::Deleted{"/APM/scripts/c.lua"}});
    EXPECT_EQ(t.s.scripts.size(), 1u);
    // A deletion changes the rows in place, whereas an upload into the same folder asks for a new
    // listing.
    EXPECT_TRUE(commands(t.frame()).empty()); // nothing listed again

    out.clear();
    apply_folder_requests(t.s, missions_spec, {.download = "/APM/missions/m.txt"}, out);
    EXPECT_THAT(commands(out), testing::ElementsAre(download("/APM/missions/m.txt")));
    EXPECT_EQ(t.s.progress_label, "Downloading m.txt");
}

TEST(FtpFrame, RestartScripting) {
    Tab t;
    Outcomes out;
    restart_scripting(t.s, t.now, out);
    // The order matters: 0 switches scripting off and 1 switches it on again. The other way round
    // it would end up disabled.
    EXPECT_THAT(commands(out), testing::ElementsAre(C::SetParam{"SCR_ENABLE", 0.0f, 9},
                                                    C::SetParam{"SCR_ENABLE", 1.0f, 9}));
    EXPECT_EQ(t.s.scripts_notice, "Restarting scripting engine...");
    EXPECT_TRUE(t.s.in_flight.empty()); // parameter writes are no file requests
}

// --- Parameters ----------------------------------------------------------------------------------

TEST(FtpFrame, BackupThroughThePackedFile) {
    Tab t;
    t.open();
    Outcomes out;
    backup_parameters(t.s, out);
    EXPECT_THAT(commands(out), testing::ElementsAre(download("@PARAM/param.pck")));
    EXPECT_EQ(t.s.progress_label, "Downloading parameters...");
    // Each entry is a name, a type and a value. The mix of whole numbers and a fraction checks
    // that every value is decoded by its own type and written in short form, 0.1 without rounding
    // digits.
    const Bytes image = test_support::build_param_pck(
        {{"A_INT", 1, 3}, {"B_F", 4, 0.1}, {"C_BIG", 3, 100000}}, false);
    out = t.frame({R::Downloaded{"@PARAM/param.pck", image}});
    ASSERT_EQ(saves(out).size(), 1u);
    // The packed file itself is not offered for saving. It is decoded, and the text made from it
    // gets a fixed name.
    EXPECT_EQ(saves(out)[0].file_name, "parameters.parm");
    EXPECT_EQ(saves(out)[0].data, bytes("A_INT,3\nB_F,0.1\nC_BIG,100000\n"));
    EXPECT_EQ(t.s.params_notice, "Loaded 3 parameters");
    EXPECT_TRUE(t.params.empty()); // the station's own table is not touched
    EXPECT_FALSE(t.s.busy);

    Bytes truncated = image;
    // Cuts into the last entry. The two before it are still readable, but the file is refused as a
    // whole, since a backup lacking parameters would look complete.
    truncated.resize(truncated.size() - 2);
    out = t.frame({R::Downloaded{"@PARAM/param.pck", truncated}});
    EXPECT_TRUE(saves(out).empty());
    ASSERT_TRUE(t.s.error);
    EXPECT_THAT(*t.s.error, testing::StartsWith("Failed to parse param.pck: truncated"));
}

TEST(FtpFrame, ExportAndOverwrite) {
    Tab t;
    t.params["GOOD"] = protocol::Parameter{1.0f, 2};
    // A backup line is "NAME,value", so a comma in the name would make the line split in the wrong
    // place when it is read back.
    t.params["BAD,NAME"] = protocol::Parameter{2.0f};
    export_parameters(t.s, t.params, t.now);
    EXPECT_EQ(t.s.params_notice,
              "Exported 1 parameters from memory (1 with names a backup cannot hold left out)");
    // The export leaves its save request in the state, because export_parameters has no outcomes
    // to add to; this next frame sends it out.
    auto out = t.frame();
    ASSERT_EQ(saves(out).size(), 1u);
    EXPECT_EQ(saves(out)[0].data, bytes("GOOD,1\n"));

    // A parsed file only fills the preview. Nothing is written to the vehicle until
    // overwrite_parameters is called.
    t.frame({}, {.restores = {RestoreParsed{"b.parm", {{"GOOD", 5}, {"NEW", 0.5f}}, 2}}});
    ASSERT_TRUE(t.s.restore_preview);
    EXPECT_EQ(restore_question(*t.s.restore_preview),
              "Restore 2 parameters from b.parm? This overwrites the FC's current parameters.");
    EXPECT_THAT(*restore_skipped_note(*t.s.restore_preview),
                testing::StartsWith("2 lines skipped"));
    out.clear();
    overwrite_parameters(t.s, t.params, t.now, out);
    // The type comes from the station's table where the name is known, so GOOD keeps 2. NEW is not
    // in the table and is sent with 9.
    EXPECT_THAT(commands(out), testing::ElementsAre(C::SetParam{"GOOD", 5, 2}, // known int8
                                                    C::SetParam{"NEW", 0.5f, 9}));
    EXPECT_EQ(t.s.params_notice, "Restoring 2 parameters...");
    EXPECT_FALSE(t.s.restore_preview);

    t.s.restore_preview = RestorePreview{"empty.parm", {}, 0};
    EXPECT_FALSE(restore_skipped_note(*t.s.restore_preview));
    out.clear();
    overwrite_parameters(t.s, t.params, t.now, out);
    // A file without values sends nothing, yet the notice still reports the restore, with a count
    // of 0.
    EXPECT_TRUE(out.empty());
    EXPECT_EQ(t.s.params_notice, "Restoring 0 parameters...");
}

// --- Against the simulated vehicle's listing format ----------------------------------------------

TEST(FtpFrame, ButtonsAreHeldWhileTheClientOrABatchRuns) {
    FtpUiState s;
    EXPECT_TRUE(actions_enabled(s, false));
    EXPECT_FALSE(actions_enabled(s, true));
    // The batch alone is enough to hold the buttons, even at a moment when the client reports
    // itself idle.
    s.batch_active = true;
    EXPECT_FALSE(actions_enabled(s, false));
}

} // namespace

} // namespace views_ftp_frame_test
