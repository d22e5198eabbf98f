// The FTP tab's pure helpers: paths, sizes, the listing order and the wording of its lines.
#include "views/ftp/model.hpp"

#include <gtest/gtest.h>

namespace views_ftp_model_test {

namespace {

using namespace views::ftp;
using protocol::FtpDirEntry;

// The slash cases fit a single pass that turns each pair into one slash. "//" becomes "/", but
// "/a///b" becomes "/a//b": the first two slashes merge and the third stays. A lone trailing slash
// is dropped except at the root, an empty path becomes the root, and a relative path such as "APM"
// gets no leading slash. Backslashes are ordinary characters.
TEST(FtpModel, NormalizePath) {
    const std::pair<std::string_view, std::string_view> cases[] = {
        {"", "/"},           {"/", "/"},     {"//", "/"},         {"/APM/", "/APM"},
        {"/a///b", "/a//b"}, {"APM", "APM"}, {"/a\\b/", "/a\\b"}, {"/APM/LOGS", "/APM/LOGS"},
    };
    for (const auto& [in, want] : cases) {
        SCOPED_TRACE(std::string(in));
        EXPECT_EQ(normalize_path(in), want);
    }
}

// The first crumb is the root even for a relative path, and empty pieces between or after slashes
// give no crumb, so "APM//x/" yields the root plus two names.
TEST(FtpModel, BreadcrumbsAndTheirTargets) {
    using V = std::vector<std::string>;
    EXPECT_EQ(build_breadcrumbs("/"), V{"/"});
    EXPECT_EQ(build_breadcrumbs("/APM/LOGS"), (V{"/", "APM", "LOGS"}));
    EXPECT_EQ(build_breadcrumbs("APM//x/"), (V{"/", "APM", "x"}));
    const V crumbs = build_breadcrumbs("/APM/LOGS");
    // A target joins the crumbs up to and including the given index. The root crumb is itself "/",
    // so it must not be followed by another separator: index 1 gives "/APM", not "//APM".
    EXPECT_EQ(breadcrumb_target(crumbs, 0), "/");
    EXPECT_EQ(breadcrumb_target(crumbs, 1), "/APM");
    EXPECT_EQ(breadcrumb_target(crumbs, 2), "/APM/LOGS");
}

// The unit is picked from the exact byte count, before rounding. 1048575 is one byte short of a
// megabyte, so it stays in KB and rounds up to "1024.0 KB". 1280 / 1024 is exactly 1.25, a tie
// that goes to the even digit and prints "1.2". GB is the largest unit, so 2^50 bytes show as
// 1048576.0 GB. Plain bytes carry no decimals.
TEST(FtpModel, FormatSize) {
    const std::pair<std::uint64_t, std::string_view> cases[] = {
        {0, "0 B"},          {1023, "1023 B"},          {1024, "1.0 KB"},
        {1536, "1.5 KB"},    {1280, "1.2 KB"},          {1048575, "1024.0 KB"},
        {1048576, "1.0 MB"}, {5368709120ull, "5.0 GB"}, {1ull << 50, "1048576.0 GB"},
    };
    for (const auto& [bytes, want] : cases) {
        SCOPED_TRACE(bytes);
        EXPECT_EQ(format_size(bytes), want);
    }
}

// A child of the root gets no second slash. A path ending in a slash has an empty last component,
// which a caller must expect when it wants a file name. The parent of the root is the root itself,
// so walking upwards stops there.
TEST(FtpModel, PathPieces) {
    EXPECT_EQ(child_path("/", "notes.txt"), "/notes.txt");
    EXPECT_EQ(child_path("/APM/scripts", "notes.txt"), "/APM/scripts/notes.txt");
    EXPECT_EQ(last_component("/APM/LOGS/00000001.BIN"), "00000001.BIN");
    EXPECT_EQ(last_component("/APM/"), "");
    EXPECT_EQ(last_component("plain"), "plain");
    EXPECT_EQ(parent_path("/APM/LOGS"), "/APM");
    EXPECT_EQ(parent_path("/APM"), "/");
    EXPECT_EQ(parent_path("/"), "/");
}

TEST(FtpModel, ListingOrder) {
    // The input has "b" before "B", while plain byte order would put "B" first. Finding them still
    // as b, B shows both that case is ignored and that the sort is stable. The folder stands in
    // the middle of the input and still has to come out first.
    std::vector<FtpDirEntry> entries{{"b", 1, false},      {"A", 1, false},     {"a", 1, false},
                                     {"B", 1, false},      {"Dir", 0, true},    {"ab", 1, false},
                                     {"Яблоко", 1, false}, {"яблоко", 2, false}};
    sort_entries(entries);
    std::vector<std::string> names;
    for (const auto& e : entries)
        names.push_back(e.name);
    // Folders first; equal lower-cased names keep their listing order; a prefix first.
    EXPECT_EQ(names,
              (std::vector<std::string>{"Dir", "A", "a", "ab", "b", "B", "Яблоко", "яблоко"}));
}

// Kept are files whose name ends in upper-case ".BIN". The folder "old.BIN", the lower-case
// "log.bin" and both text files drop out. Names run downwards, so the highest log number comes
// first, and ".BIN" ends up last because a dot sorts below the digits. Rows start out unselected.
TEST(FtpModel, LogRows) {
    const std::vector<FtpDirEntry> listing{{"00000012.BIN", 12, false},  {"00000009.BIN", 9, false},
                                           {"00000100.BIN", 100, false}, {"readme.txt", 1, false},
                                           {"LASTLOG.TXT", 1, false},    {"old.BIN", 0, true},
                                           {"log.bin", 5, false},        {".BIN", 3, false}};
    std::vector<std::string> names;
    for (const auto& row : log_rows(listing)) {
        names.push_back(row.name);
        EXPECT_FALSE(row.selected);
    }
    EXPECT_EQ(names,
              (std::vector<std::string>{"00000100.BIN", "00000012.BIN", "00000009.BIN", ".BIN"}));
    // The summary counts only the rows kept: 100 + 12 + 9 + 3 = 124 bytes, without the sizes of
    // the filtered entries.
    EXPECT_EQ(logs_summary(log_rows(listing)), "4 logs, 124 B total");
}

// Known phrases map to advice, and anything else gets the general "check connection and retry"
// ending. The first case contains both "Timeout" and "File not found" yet must come back
// unchanged, so a loose search for either phrase would spoil a per-log message. The interrupted
// batch keeps its "2 of 5 saved" count and only gains the advice. Several texts share the "Timeout
// —" start but need different advice, so that prefix alone can't decide.
TEST(FtpModel, FriendlyErrors) {
    const std::pair<std::string_view, std::string_view> cases[] = {
        {"Could not save log 1 of 2 (Timeout). File not found",
         "Could not save log 1 of 2 (Timeout). File not found"},
        {"File not found",
         "File not found on FC. It may have been deleted or the path is wrong. Try Refresh."},
        {"System error (errno=28): No space left",
         "No space left on device. Free up space on the SD card and try again."},
        {"File already exists", "A file with that name already exists on the FC."},
        {"File is protected", "File is write-protected on the FC."},
        {"Timeout — no response from FC",
         "No response from FC. Check telemetry link and try again."},
        {"FC gave no response", "No response from FC. Check telemetry link and try again."},
        {"Timeout — FC keeps sending data it already sent",
         "FC keeps sending data it already sent. Try again; if it persists, restart the FC."},
        {"Timeout — FC still sending an earlier transfer",
         "FC is still sending an earlier transfer. Wait for it to finish, then try again."},
        {"Cancelled — FC restarted",
         "The FC restarted, which ended the operation. Try again once it is back up."},
        {"Batch download interrupted (2 of 5 saved): the FC restarted",
         "Batch download interrupted (2 of 5 saved): the FC restarted. Try again once it is back "
         "up."},
        {"Timeout — link silent, nothing heard from FC",
         "The link went silent: nothing heard from the FC. Check the telemetry link, then try "
         "again."},
        {"Timeout — FC answers but sends no data",
         "FC answers but sends none of the file's data. Try again; if it persists, restart the "
         "FC."},
        {"FC closed the file during the transfer",
         "FC closed the file during the transfer (its sessions were reset). Try again."},
        {"timeout", "timeout — check connection and retry."}, // case-sensitive
        {"Operation failed", "Operation failed — check connection and retry."},
    };
    for (const auto& [error, want] : cases) {
        SCOPED_TRACE(std::string(error));
        EXPECT_EQ(friendly_error(error), want);
    }
    FtpUiState s;
    // Without an error there is no line at all, rather than an empty one.
    EXPECT_FALSE(error_line(s));
    s.error = "Timeout — no response from FC";
    EXPECT_EQ(error_line(s), "No response from FC. Check telemetry link and try again.");
    // The context is put in front of the already translated text, so it takes no part in matching
    // the phrase.
    s.error_context = "Missions";
    EXPECT_EQ(error_line(s), "Missions: No response from FC. Check telemetry link and try again.");
}

TEST(FtpModel, ProgressText) {
    FtpUiState s;
    s.progress_label = "Downloading a.bin";
    // Before any progress report there is only the label: no fraction and no size text.
    auto p = progress_text(s);
    EXPECT_FALSE(p.fraction);
    EXPECT_EQ(p.overlay, "Downloading a.bin");
    EXPECT_FALSE(p.sizes);
    // 512 of 2048 bytes is 0.25, which also adds "25%" to the overlay.
    s.progress = protocol::FtpProgress{512, 2048};
    p = progress_text(s);
    EXPECT_FLOAT_EQ(*p.fraction, 0.25f);
    EXPECT_EQ(p.overlay, "Downloading a.bin 25%");
    EXPECT_EQ(p.sizes, "512 B / 2.0 KB");
    // A total of 0 must give no fraction, since dividing by it would yield a meaningless bar.
    s.progress = protocol::FtpProgress{0, 0}; // size not known yet
    EXPECT_FALSE(progress_text(s).fraction);
}

// The line needs both the busy flag and a packet count; dropping either one removes it. A count of
// 1 switches to the singular "packet".
TEST(FtpModel, WaitingLineOnlyWhileBusyBehindAStream) {
    FtpUiState s;
    s.waiting_for = 1200;
    EXPECT_FALSE(waiting_line(s)); // nothing of the tab runs
    s.busy = true;
    EXPECT_EQ(waiting_line(s),
              "Waiting for the FC to finish sending an earlier transfer (1200 packets left)");
    s.waiting_for = 1;
    EXPECT_EQ(waiting_line(s),
              "Waiting for the FC to finish sending an earlier transfer (1 packet left)");
    s.waiting_for.reset();
    EXPECT_FALSE(waiting_line(s));
}

// An address missing from the map falls back to its bare "system:component" numbers.
TEST(FtpModel, TargetLabel) {
    const protocol::BusMap bus{{{1, 1}, "1:1 ArduCopter"}, {{1, 191}, "1:191 Companion"}};
    EXPECT_EQ(target_label(bus, {1, 191}), "1:191 Companion");
    EXPECT_EQ(target_label(bus, {2, 1}), "2:1");
}

// An empty name or ".." is no usable file name, so both are replaced by "download".
TEST(FtpModel, SuggestedNames) {
    EXPECT_EQ(suggested_name("00000001.BIN"), "00000001.BIN");
    EXPECT_EQ(suggested_name(".."), "download");
    EXPECT_EQ(suggested_name(""), "download");
}

} // namespace

} // namespace views_ftp_model_test
