/*
 * Checks log analysis from reading a file to delivering its report. Helpers write small logs into
 * a temporary directory, and the tests follow them along the path: read_log gives the bytes or an
 * error text, run_analysis stores findings or an error in a slot and then calls the redraw
 * callback, and start_analysis does this on a worker thread. The slot's mutex guards the result
 * shared with that worker, so a test that reads the worker's result first waits for the redraw and
 * then takes the lock.
 */
#include "dataflash_writer.hpp"
#include "logs/log_health_job.hpp"
#include "temp_dir.hpp"

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <mutex>
#include <thread>

namespace logs_log_health_job_test {

namespace {

using test_support::DataflashWriter;
using test_support::TempDir;
namespace fs = std::filesystem;

void write_file(const fs::path& path, const std::vector<std::uint8_t>& bytes) {
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
}

// Five mode records with modes 0 to 4 give the "4 mode change(s)" summary expected below. Together
// with the descriptions the log takes 693 bytes, the size quoted by the over-limit case, so a
// record added here changes both texts.
std::vector<std::uint8_t> small_log() {
    DataflashWriter w;
    w.standard_formats();
    for (int k = 0; k < 5; ++k)
        w.record(test_support::df_type::mode, {k, k, k, 0});
    return w.take();
}

// Counts redraw requests and lets a test wait for the first one.
struct Redraws {
    std::mutex mutex;
    std::condition_variable changed;
    int count = 0;

    // The callback holds a bare pointer to this object, so a Redraws has to outlive the worker's
    // call.
    std::function<void()> handle() {
        return [this] {
            {
                std::lock_guard lock(mutex);
                ++count;
            }
            changed.notify_all();
        };
    }
    bool wait_for_one() {
        std::unique_lock lock(mutex);
        // The predicate is tested before the first wait, so a redraw that has already happened is
        // not missed, and a spurious wake-up goes back to waiting. The result is false if 120
        // seconds pass without one.
        return changed.wait_for(lock, std::chrono::seconds(120), [this] { return count > 0; });
    }
};

TEST(LogHealthReadLog, ReadsWholeFilesAndReportsTheSystemsReason) {
    TempDir dir;
    const auto log = small_log();
    write_file(dir / "flight.bin", log);
    const auto read = log_health::read_log(dir / "flight.bin");
    ASSERT_TRUE(read.has_value()) << read.error();
    EXPECT_EQ(*read, log);

    write_file(dir / "empty.bin", {});
    // An empty file is a successful read of no bytes, not an error.
    EXPECT_EQ(log_health::read_log(dir / "empty.bin").value(), std::vector<std::uint8_t>{});

    const auto missing = log_health::read_log(dir / "missing.bin");
    ASSERT_FALSE(missing.has_value());
    EXPECT_EQ(missing.error(), "No such file or directory");

    const auto folder = log_health::read_log(dir.path());
    ASSERT_FALSE(folder.has_value());
    EXPECT_EQ(folder.error(), "Is a directory");
}

TEST(LogHealthReadLog, RefusesFilesAboveTheLimit) {
    TempDir dir;
    // A sparse file one byte above 2 GiB: refused from its size, before anything is read.
    const auto huge = dir / "huge.bin";
    write_file(huge, {});
    fs::resize_file(huge, log_health::max_log_bytes + 1);
    const auto refused = log_health::read_log(huge);
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error(), "file too large to analyse (2.0 GiB; the limit is 2 GiB)");

    // At the limit itself the file is read.
    write_file(dir / "four.bin", {1, 2, 3, 4});
    EXPECT_TRUE(log_health::read_log(dir / "four.bin", 4).has_value());
    EXPECT_FALSE(log_health::read_log(dir / "four.bin", 3).has_value());

    // A device without a size is capped while it is read.
    const auto endless = log_health::read_log("/dev/zero", std::uint64_t{1} << 20);
    ASSERT_FALSE(endless.has_value());
    // Reading stops once 1,048,576 bytes are exceeded, so the text can only say "over", where the
    // text for a regular file gives its size.
    EXPECT_EQ(endless.error(), "file too large to analyse (over 1.0 MiB; the limit is 1.0 MiB)");
}

TEST(LogHealthRunAnalysis, StoresOneReportThenAsksForARedraw) {
    TempDir dir;
    write_file(dir / "flight.bin", small_log());
    const std::string text = "not a log at all\n";
    write_file(dir / "notes.txt", std::vector<std::uint8_t>(text.begin(), text.end()));

    struct Case {
        const char* name;
        fs::path path;
        // Empty when the case should end in a report, otherwise the exact error text.
        std::optional<std::string> error;
        std::uint64_t limit = log_health::max_log_bytes;
    };
    const Case cases[] = {
        {"a log", dir / "flight.bin", std::nullopt},
        {"a text file", dir / "notes.txt", "not a dataflash log (no FMT records found)"},
        {"a missing file", dir / "gone.bin", "No such file or directory"},
        {"above the limit", dir / "flight.bin",
         "file too large to analyse (693 bytes; the limit is 100 bytes)", 100},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        log_health::ResultSlot slot;
        int redraws = 0;
        bool stored_before_redraw = false;
        // This call runs on the test's own thread, so the two local variables need no lock and are
        // settled when it returns.
        log_health::run_analysis(
            c.path, slot,
            [&] {
                ++redraws;
                // std::mutex is not recursive, so a callback made with the slot still locked could
                // deadlock here.
                std::lock_guard lock(slot.mutex); // not held by the worker any more
                stored_before_redraw = slot.result.has_value();
            },
            c.limit);
        EXPECT_EQ(redraws, 1);
        EXPECT_TRUE(stored_before_redraw);
        // The result has two layers: the outer one is empty until the run has finished, the inner
        // one holds either the findings or an error text.
        ASSERT_TRUE(slot.result.has_value());
        if (c.error) {
            ASSERT_FALSE(slot.result->has_value());
            EXPECT_EQ(slot.result->error(), *c.error);
        } else {
            ASSERT_TRUE(slot.result->has_value()) << slot.result->error();
            EXPECT_EQ((*slot.result)->size(), log_health::finding_count);
            // Entry 6 of the report is the flight modes finding.
            EXPECT_EQ((*slot.result)->at(6).summary, "4 mode change(s): 0 → 1 → 2 → 3 → 4");
        }
    }
}

TEST(LogHealthStartAnalysis, RunsOnAWorkerAndFillsTheSlot) {
    TempDir dir;
    write_file(dir / "00000042.BIN", small_log());
    Redraws redraws;
    const timebase::ManualClock clock;
    const auto job =
        log_health::start_analysis(dir / "00000042.BIN", redraws.handle(), clock.steady());
    EXPECT_EQ(job.file_name, "00000042.BIN");
    EXPECT_EQ(job.started, clock.steady());
    ASSERT_TRUE(redraws.wait_for_one());
    std::lock_guard lock(job.slot->mutex);
    ASSERT_TRUE(job.slot->result.has_value());
    EXPECT_TRUE(job.slot->result->has_value());
}

TEST(LogHealthStartAnalysis, DroppedJobDiscardsItsReport) {
    TempDir dir;
    Redraws redraws;
    // A weak pointer watches the slot without keeping it alive, so expiry shows that both the job
    // and the worker have let go.
    std::weak_ptr<log_health::ResultSlot> slot;
    {
        const auto job = log_health::start_analysis(dir / "missing.bin", redraws.handle(),
                                                    timebase::system().steady());
        slot = job.slot;
    } // the view drops the job while the worker may still run
    ASSERT_TRUE(redraws.wait_for_one());
    // The worker let go of the slot after its redraw request; the slot goes with it.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    // The deadline turns a slot that is never released into a failed check instead of an endless
    // loop.
    while (!slot.expired() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::yield();
    EXPECT_TRUE(slot.expired());
}

TEST(LogHealthStartAnalysis, FileNameOfThePath) {
    EXPECT_EQ(log_health::display_file_name("/logs/2024/00000007.BIN"), "00000007.BIN");
    EXPECT_EQ(log_health::display_file_name("/logs/"), "");
    // The byte 0xFF cannot occur in UTF-8, so it becomes U+FFFD, which is EF BF BD in UTF-8. The
    // letter l is not a hex digit and so ends both escapes.
    EXPECT_EQ(log_health::display_file_name(fs::path("/logs/\xFFlog.bin")), "\xEF\xBF\xBDlog.bin");
}

} // namespace

} // namespace logs_log_health_job_test
