// The job starter: named threads, what a job throws, and a thread that cannot start.
#include "log_capture.hpp"
#include "util/jobs.hpp"
#include "util/threads.hpp"

#include <cerrno>
#include <chrono>
#include <future>
#include <gtest/gtest.h>
#include <memory>
#include <stdexcept>
#include <thread>

namespace core_util_jobs_test {

namespace {

using namespace std::chrono_literals;

constexpr auto wait_limit = 120s; // only reached when the job never runs

TEST(Jobs, AJobRunsOnAThreadOfItsOwnUnderItsName) {
    struct Case {
        const char* name;
        const char* thread_name;
    };
    const Case cases[] = {
        {"wind-fetch", "wind-fetch"},
        {"cloud-flights-list", "cloud-flights-l"}, // the kernel keeps 15 bytes
        {"fourteen-char-é", "fourteen-char-"},     // never half a character
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::promise<std::pair<std::string, std::thread::id>> seen;
        auto future = seen.get_future();
        ASSERT_TRUE(jobs::start(c.name, [&seen] {
            seen.set_value({threads::current_name(), std::this_thread::get_id()});
        }));
        ASSERT_EQ(future.wait_for(wait_limit), std::future_status::ready);
        const auto [name, id] = future.get();
        EXPECT_EQ(name, c.thread_name);
        EXPECT_NE(id, std::this_thread::get_id());
    }
}

TEST(Jobs, WhatAJobThrowsIsLoggedWithItsName) {
    auto capture = test_support::log_target("sv_core::jobs");
    capture.take();
    struct Case {
        const char* name;
        jobs::Job job;
        const char* line;
    };
    const Case cases[] = {
        {"track-snapshot", [] { throw std::runtime_error("disk gone"); },
         "job track-snapshot failed: disk gone"},
        {"kml-reload", [] { throw 42; }, "job kml-reload failed: unknown exception"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // On a thread of its own: the program goes on, the log has the job's name.
        ASSERT_TRUE(jobs::start(c.name, c.job));
        EXPECT_TRUE(
            test_support::LogCapture::instance().wait_for("sv_core::jobs", c.line, wait_limit));
        capture.take();
        // In place (tests, or a caller without threads): the caller goes on the same way.
        EXPECT_TRUE(jobs::in_place()(c.name, c.job));
        EXPECT_EQ(capture.take(), std::vector<std::string>{c.line});
    }
}

TEST(Jobs, AThreadThatCannotStartIsAnErrorAndTheJobIsDropped) {
    struct Case {
        int error;
        const char* text;
    };
    const Case cases[] = {
        {EAGAIN, "Resource temporarily unavailable"},
        {EPERM, "Operation not permitted"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        static int refusal = 0;
        refusal = c.error;
        const auto refuse = [](void* (*)(void*), void*) { return refusal; };
        auto held = std::make_shared<int>(0); // what the job owns
        bool ran = false;
        auto started = jobs::start_with(refuse, "refused", [held, &ran] { ran = true; });
        ASSERT_FALSE(started);
        EXPECT_EQ(started.error(), c.text);
        EXPECT_FALSE(ran);
        EXPECT_EQ(held.use_count(), 1); // released with the job, not leaked
    }
}

} // namespace

} // namespace core_util_jobs_test
