// Clock, channels, atomic files, user folders and thread names.
#include "temp_dir.hpp"
#include "util/channel.hpp"
#include "util/clock.hpp"
#include "util/files.hpp"
#include "util/threads.hpp"
#include "util/user_dirs.hpp"

#include <gtest/gtest.h>
#include <thread>

namespace core_util_support_utils_test {

using namespace std::chrono_literals;

// Both clocks are driven by the same advance and stand still otherwise, so a test can compare
// exact times.
TEST(ManualClock, MovesOnlyWhenAdvanced) {
    const timebase::WallTime start(std::chrono::seconds(1'700'000'000));
    timebase::ManualClock clock(start);
    const auto s0 = clock.steady();
    const auto w0 = clock.wall();
    EXPECT_EQ(w0, start);
    EXPECT_EQ(clock.steady(), s0);
    clock.advance(1500ms);
    EXPECT_EQ(clock.steady() - s0, 1500ms);
    EXPECT_EQ(clock.wall() - w0, 1500ms);
    // Whole seconds are cut, not rounded: 1500 ms and 1999 ms both give 1, and only the full 2000
    // ms give 2.
    EXPECT_EQ(timebase::whole_seconds(s0, clock.steady()), 1);
    clock.advance(499ms);
    EXPECT_EQ(timebase::whole_seconds(s0, clock.steady()), 1);
    clock.advance(1ms);
    EXPECT_EQ(timebase::whole_seconds(s0, clock.steady()), 2);
}

TEST(Channel, DrainsInOrderAndWakesOncePerDrain) {
    int wakes = 0;
    chan::Channel<int> ch([&] { ++wakes; });
    ch.push(1);
    ch.push(2);
    // The second push finds an item already waiting, so it does not wake the consumer again; one
    // drain will take both.
    EXPECT_EQ(wakes, 1);
    EXPECT_EQ(ch.drain(), (std::vector<int>{1, 2}));
    ch.push(3);
    // The drain emptied the channel, so the next push has to wake again, or the item would sit
    // unnoticed.
    EXPECT_EQ(wakes, 2);
    ch.close();
    // Closing refuses new items but keeps queued ones: 4 is turned away while 3 can still be
    // taken.
    EXPECT_FALSE(ch.push(4));
    EXPECT_EQ(ch.pop_for(0ms), 3);
    EXPECT_EQ(ch.pop(), std::nullopt); // closed and empty: does not block
}

TEST(Channel, WaitingConsumerSeesItemFromOtherThread) {
    chan::Channel<std::string> ch;
    std::thread producer([&] { ch.push("hello"); });
    // The push may come before or after the wait begins, and both must work. The time limit makes
    // a lost wake-up fail the test instead of hanging it.
    auto got = ch.pop_for(5s);
    producer.join();
    EXPECT_EQ(got, "hello");
}

TEST(BoundedQueue, DropsAndCountsWhenFull) {
    chan::BoundedQueue<int> q(2);
    using P = chan::BoundedQueue<int>::Push;
    EXPECT_EQ(q.try_push(1), P::Queued);
    EXPECT_EQ(q.try_push(2), P::Queued);
    // With room for two, it is the newcomer that is lost: 1 and 2 stay in their order and the drop
    // is counted.
    EXPECT_EQ(q.try_push(3), P::Dropped);
    EXPECT_EQ(q.dropped(), 1u);
    EXPECT_EQ(q.try_pop(), 1);
    // Taking 1 freed a place, so 4 is accepted and comes out after 2.
    EXPECT_EQ(q.try_push(4), P::Queued);
    q.close();
    // Closed is reported apart from Dropped, so a caller can tell a queue that is finished from
    // one that is only full.
    EXPECT_EQ(q.try_push(5), P::Closed);
    EXPECT_EQ(q.pop_for(0ms), 2);
    EXPECT_EQ(q.pop_for(0ms), 4);
    // Closed and empty, so nothing can arrive. A wait that ignored closing would show as a
    // ten-second test, not as a failure.
    EXPECT_EQ(q.pop_for(10s), std::nullopt);
}

TEST(Files, AtomicWriteReplacesAndLeavesNoTemp) {
    test_support::TempDir dir;
    const auto p = dir / "prefs.txt";
    ASSERT_TRUE(files::write_atomic(p, "first").has_value());
    ASSERT_TRUE(files::write_atomic(p, "second", false).has_value());
    EXPECT_EQ(*files::read_all(p), "second");
    // Counting everything in the folder finds a left-over temporary file whatever its name: the
    // target alone makes one entry.
    int entries = 0;
    for ([[maybe_unused]] auto& e : std::filesystem::directory_iterator(dir.path()))
        ++entries;
    EXPECT_EQ(entries, 1);
}

TEST(Files, ErrorsNameThePathAndReason) {
    test_support::TempDir dir;
    // A missing parent folder is an error; the write does not create it.
    auto w = files::write_atomic(dir / "missing" / "x.txt", "data");
    ASSERT_FALSE(w.has_value());
    EXPECT_NE(w.error().find("No such file or directory"), std::string::npos);
    auto r = files::read_all(dir / "nope");
    ASSERT_FALSE(r.has_value());
    EXPECT_NE(r.error().find("nope"), std::string::npos);
}

TEST(UserDirs, FollowXdgAndFallBack) {
    test_support::TempDir dir;
    {
        // Each group of variables has a block of its own, so its ScopedEnv objects are gone before
        // the next block sets the same names.
        test_support::ScopedEnv data("XDG_DATA_HOME", (dir / "data").c_str());
        test_support::ScopedEnv cache("XDG_CACHE_HOME", (dir / "cache").c_str());
        test_support::ScopedEnv docs("XDG_DOCUMENTS_DIR", (dir / "docs").c_str());
        EXPECT_EQ(user_dirs::app_data_dir(), dir / "data" / "skarnvelde");
        EXPECT_EQ(user_dirs::app_cache_dir(), dir / "cache" / "skarnvelde");
        EXPECT_EQ(user_dirs::documents_dir(), dir / "docs");
    }
    {
        test_support::ScopedEnv home("HOME", dir.path().c_str());
        // A relative path in an XDG variable is ignored as if unset, so the data folder falls back
        // to .local/share under HOME.
        test_support::ScopedEnv data("XDG_DATA_HOME", "relative/ignored");
        test_support::ScopedEnv cache("XDG_CACHE_HOME", nullptr);
        test_support::ScopedEnv docs("XDG_DOCUMENTS_DIR", nullptr);
        test_support::ScopedEnv config("XDG_CONFIG_HOME", (dir / "config").c_str());
        // The folder has to exist first, because the atomic write does not make it.
        std::filesystem::create_directories(dir / "config");
        ASSERT_TRUE(files::write_atomic(dir / "config" / "user-dirs.dirs",
                                        "# comment\nXDG_DOCUMENTS_DIR=\"$HOME/Dokumente\"\n")
                        .has_value());
        EXPECT_EQ(user_dirs::data_dir(), dir / ".local" / "share");
        EXPECT_EQ(user_dirs::cache_dir(), dir / ".cache");
        // The entry in user-dirs.dirs is used when the variable is unset: the comment line is
        // skipped, the quotes are removed and $HOME is replaced by its value.
        EXPECT_EQ(user_dirs::documents_dir(), dir / "Dokumente");
    }
    {
        test_support::ScopedEnv home("HOME", nullptr);
        test_support::ScopedEnv data("XDG_DATA_HOME", nullptr);
        test_support::ScopedEnv cache("XDG_CACHE_HOME", nullptr);
        test_support::ScopedEnv docs("XDG_DOCUMENTS_DIR", nullptr);
        // Without HOME there is no base folder left, so the results are relative to the current
        // directory.
        EXPECT_EQ(user_dirs::data_dir(), ".");
        EXPECT_EQ(user_dirs::cache_dir(), ".cache");
        EXPECT_EQ(user_dirs::documents_dir(), ".");
    }
}

TEST(Threads, NamesFitTheKernelLimitOnCharacterBoundaries) {
    EXPECT_EQ(threads::fit_name("link-tx"), "link-tx");
    EXPECT_EQ(threads::fit_name("gps-share discovery"), "gps-share disco");
    // "mav-out-" then Cyrillic: a two-byte character straddling byte 15 is dropped whole.
    const std::string name = "mav-out-вихід";
    const auto fitted = threads::fit_name(name);
    EXPECT_LE(fitted.size(), 15u);
    // The prefix takes 8 bytes and three letters take 6, which makes 14. The fourth letter would
    // need bytes 15 and 16, so the name ends one byte short of the limit.
    EXPECT_EQ(fitted, "mav-out-вих");
    // Run on a thread of its own so that the name of the thread running the tests stays as it is.
    std::thread t([] {
        threads::set_current_name("gps-share discovery");
        EXPECT_EQ(threads::current_name(), "gps-share disco");
    });
    t.join();
}

} // namespace core_util_support_utils_test
