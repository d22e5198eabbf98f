/*
 * Checks the application's log set-up from two sides: the exact text of a formatted record, and
 * what ends up in the log file and on standard error once init has run. The fixture hands init a
 * descriptor on a temporary file in place of standard error, so both outputs can be read back and
 * compared. Logging state belongs to the whole process, so each fixture test starts by calling
 * init and TearDown undoes it. Between them the tests cover truncation at start, the size cap with
 * its second file, the fallback when no file can be opened, and the level filter.
 */
#include "app/applog.hpp"
#include "app/services/version.hpp"
#include "temp_dir.hpp"
#include "util/files.hpp"
#include "util/log.hpp"

#include <chrono>
#include <fcntl.h>
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

namespace app_applog_test {

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

std::chrono::system_clock::time_point at(int y, int mo, int d, int h, int mi, int s) {
    using namespace std::chrono;
    // sys_days counts in UTC, so the expected "Z" times hold whatever time zone the machine is set
    // to.
    return sys_days(year(y) / month(static_cast<unsigned>(mo)) / day(static_cast<unsigned>(d))) +
           hours(h) + minutes(mi) + seconds(s);
}

TEST(AppLogRecord, Layout) {
    const auto t = at(2026, 1, 2, 3, 4, 5) + 987ms; // fractions are cut, not rounded
    struct Case {
        spdlog::level::level_enum level;
        const char* message;
        const char* want;
    };
    // The rows pin three rules: level names are padded to five characters so the targets line up,
    // critical is written as ERROR, and each line after the first is indented by four spaces,
    // which keeps a line starting with "[" recognisable as a new record.
    const Case cases[] = {
        {spdlog::level::info, "SkarnVelde v0.22.0 started (linux x86_64)",
         "[2026-01-02T03:04:05Z INFO  skarnvelde::applog] SkarnVelde v0.22.0 started (linux "
         "x86_64)\n"},
        {spdlog::level::warn, "w", "[2026-01-02T03:04:05Z WARN  skarnvelde::applog] w\n"},
        {spdlog::level::err, "e", "[2026-01-02T03:04:05Z ERROR skarnvelde::applog] e\n"},
        {spdlog::level::critical, "c", "[2026-01-02T03:04:05Z ERROR skarnvelde::applog] c\n"},
        {spdlog::level::debug, "d", "[2026-01-02T03:04:05Z DEBUG skarnvelde::applog] d\n"},
        {spdlog::level::trace, "t", "[2026-01-02T03:04:05Z TRACE skarnvelde::applog] t\n"},
        {spdlog::level::info, "first\nsecond\nthird",
         "[2026-01-02T03:04:05Z INFO  skarnvelde::applog] first\n    second\n    third\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        EXPECT_EQ(logging::format_record(t, c.level, "skarnvelde::applog", c.message), c.want);
    }
    // With colour on, the reset code comes straight after WARN, so the padding space and the
    // separator stay outside the coloured part.
    EXPECT_EQ(logging::format_record(t, spdlog::level::warn, "x", "m", true),
              "[2026-01-02T03:04:05Z \x1b[33mWARN\x1b[0m  x] m\n");
}

// Runs applog::init with "standard error" sent to a file, and puts the process's logging back
// to the real standard error afterwards.
class AppLogInit : public ::testing::Test {
protected:
    void SetUp() override {
        err_path_ = tmp_ / "stderr.txt";
        err_fd_ = ::open(err_path_.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        ASSERT_GE(err_fd_, 0);
    }
    void TearDown() override {
        // The output must be switched before the descriptor is closed, or later records would go
        // to a closed or reused descriptor. The -1 stands where the log file's descriptor would
        // go.
        logging::set_output(applog::make_tee(STDERR_FILENO, -1));
        // The filter outlives a test too: without this, the debug level set through the
        // environment could carry over.
        logging::apply_filter(logging::default_filter);
        ::close(err_fd_);
    }

    applog::Outcome init(const fs::path& dir) { return applog::init({dir, err_fd_}); }

    std::string err_text() const {
        // Reads through the path, not err_fd_, so the write position of the descriptor that
        // logging uses stays where it is.
        auto text = files::read_all(err_path_);
        return text ? *text : std::string();
    }
    static std::string file_text(const fs::path& path) {
        auto text = files::read_all(path);
        // The marker text keeps an unreadable file from looking like an empty one.
        return text ? *text : std::string("<unreadable>");
    }

    test_support::TempDir tmp_;
    fs::path err_path_;
    int err_fd_ = -1;
};

TEST_F(AppLogInit, FirstRecordInBothOutputs) {
    const fs::path dir = tmp_ / "data" / "skarnvelde" / "logs"; // missing folders are created
    const auto out = init(dir);
    EXPECT_TRUE(out.file_open);
    EXPECT_EQ(out.path, dir / "skarnvelde.log");
    const std::string want =
        fmt::format(" INFO  skarnvelde::applog] SkarnVelde v{} started ({} {})\n", version::number,
                    version::os_name(), version::cpu_arch());
    const std::string file = file_text(out.path);
    EXPECT_TRUE(file.starts_with("[")) << file;
    EXPECT_NE(file.find(want), std::string::npos) << file;
    // Full equality also shows that neither output gets colour codes or records the other lacks.
    EXPECT_EQ(err_text(), file);
    struct stat st {};
    ASSERT_EQ(::stat(out.path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(AppLogInit, EachStartTruncatesTheFile) {
    const fs::path dir = tmp_ / "logs";
    fs::create_directories(dir);
    ASSERT_TRUE(files::write_atomic(dir / "skarnvelde.log", "old run\n"));
    // Wider permissions are set first, so the 0600 check below proves that init narrows an
    // existing file and not just one it creates.
    fs::permissions(dir / "skarnvelde.log", fs::perms(0644));
    init(dir);
    logging::get("skarnvelde::test")->info("first run marker");
    init(dir);
    const std::string file = file_text(dir / "skarnvelde.log");
    EXPECT_EQ(file.find("old run"), std::string::npos);
    EXPECT_EQ(file.find("first run marker"), std::string::npos);
    EXPECT_NE(file.find("started"), std::string::npos);
    EXPECT_EQ(fs::status(dir / "skarnvelde.log").permissions() & fs::perms::all, fs::perms(0600));
}

TEST_F(AppLogInit, TheFileKeepsTheNewestRecordsWithinItsCap) {
    const fs::path dir = tmp_ / "logs";
    fs::create_directories(dir);
    ASSERT_TRUE(files::write_atomic(dir / "skarnvelde.log.1", "last run's older records\n"));
    // Small enough to overflow many times: a peer event record is 62 bytes, so 2000 of them make
    // 124000 bytes, against 8192 for the two files together.
    constexpr std::size_t cap = 4096;
    const auto out = applog::init({dir, err_fd_, cap});
    EXPECT_FALSE(fs::exists(dir / "skarnvelde.log.1")) << "the last run's part is gone";
    const auto log = logging::get("skarnvelde::test");
    for (int i = 0; i < 2000; ++i)
        log->info("peer event {:04}", i);
    const std::string file = file_text(out.path);
    const std::string older = file_text(dir / "skarnvelde.log.1");
    EXPECT_LE(file.size(), cap);
    EXPECT_LE(older.size(), cap);
    EXPECT_TRUE(file.ends_with("] peer event 1999\n")) << "the newest record is kept";
    // The file begins by saying where the older records went, and they follow on from there.
    const std::string first_line = file.substr(0, file.find('\n'));
    EXPECT_NE(first_line.find(fmt::format(
                  " INFO  skarnvelde::applog] Log file full (4096 bytes): the older records are "
                  "in {}, those before them were dropped",
                  (dir / "skarnvelde.log.1").string())),
              std::string::npos)
        << first_line;
    // The opening notice does not contain this text, so the search lands on the first peer event
    // after it.
    const std::size_t at = file.find("] peer event ");
    ASSERT_NE(at, std::string::npos);
    // The searched text is 13 characters long, so the four digits start at +13. If they read 1980,
    // the older file has to end with event 1979, which proves no record was lost or repeated at
    // the switch.
    const int first_kept = std::stoi(file.substr(at + 13, 4));
    EXPECT_TRUE(older.ends_with(fmt::format("] peer event {:04}\n", first_kept - 1))) << older;
    EXPECT_NE(err_text().find("] peer event 0000\n"), std::string::npos)
        << "standard error has every record";
    EXPECT_EQ(fs::status(out.path).permissions() & fs::perms::all, fs::perms(0600));
}

TEST_F(AppLogInit, UnwritableFolderFallsBackToStderr) {
    // A regular file where the folder should be: no folder can be created beneath it.
    ASSERT_TRUE(files::write_atomic(tmp_ / "blocker", "x"));
    // This fails for root as well, which a folder with its write permission removed would not.
    const fs::path dir = tmp_ / "blocker" / "logs";
    const auto out = init(dir);
    EXPECT_FALSE(out.file_open);
    const std::string err = err_text();
    EXPECT_NE(err.find("started"), std::string::npos);
    EXPECT_NE(err.find(fmt::format(" WARN  skarnvelde::applog] App log file unavailable at {}, "
                                   "stderr only\n",
                                   (dir / "skarnvelde.log").string())),
              std::string::npos)
        << err;
    logging::get("skarnvelde::test")->info("still logging");
    EXPECT_NE(err_text().find("still logging"), std::string::npos);
}

TEST_F(AppLogInit, DefaultFilterDropsDebug) {
    // Has to come before init, so that a filter set in the tester's own environment cannot decide
    // the result.
    test_support::ScopedEnv unset(logging::filter_env, nullptr);
    const auto out = init(tmp_ / "logs");
    logging::get("skarnvelde::test")->debug("hidden detail");
    logging::get("skarnvelde::test")->info("shown\nwith two lines");
    EXPECT_EQ(err_text().find("hidden detail"), std::string::npos);
    EXPECT_NE(file_text(out.path).find("] shown\n    with two lines\n"), std::string::npos);
}

TEST_F(AppLogInit, FilterVariableBelowInfoReachesBothOutputs) {
    test_support::ScopedEnv level(logging::filter_env, "debug");
    const auto out = init(tmp_ / "logs");
    logging::get("skarnvelde::test")->debug("detail {}", 42);
    // DEBUG fills all five characters of the level column, so a single space follows it, where
    // INFO has two.
    const std::string line = " DEBUG skarnvelde::test] detail 42\n";
    EXPECT_NE(err_text().find(line), std::string::npos);
    EXPECT_NE(file_text(out.path).find(line), std::string::npos);
}

} // namespace

} // namespace app_applog_test
