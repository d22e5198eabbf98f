#include "link/p2p/runtime.hpp"
#include "util/jobs.hpp"

#include <condition_variable>
#include <cstdint>
#include <gtest/gtest.h>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace link_p2p_runtime_test {

namespace {

using namespace std::chrono_literals;

// Only a broken build waits this long for a worker.
constexpr auto safety = 120s;

// What the starter below saw: the workers started and those ended. Shared with the jobs, which
// may outlive the test's own hold.
struct Counts {
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<std::string> names;
    int ended = 0;
    std::size_t fail_from = SIZE_MAX; // starts from this one on fail

    bool wait_ended(int count) {
        std::unique_lock lock(mutex);
        return changed.wait_for(lock, safety, [&] { return ended >= count; });
    }
};

// A gate a task waits at until the test opens it.
struct Gate {
    std::mutex mutex;
    std::condition_variable opened;
    bool open = false;
    bool reached = false; // a task is waiting at it

    void pass() {
        std::unique_lock lock(mutex);
        reached = true;
        opened.notify_all();
        opened.wait(lock, [&] { return open; });
    }
    bool wait_reached() {
        std::unique_lock lock(mutex);
        return opened.wait_for(lock, safety, [&] { return reached; });
    }
    void release() {
        {
            std::lock_guard lock(mutex);
            open = true;
        }
        opened.notify_all();
    }
};

// Starts workers as real jobs, counting them in `counts`.
jobs::Starter counting_starter(std::shared_ptr<Counts> counts) {
    return [counts](std::string_view name, jobs::Job job) -> Result<void> {
        {
            std::lock_guard lock(counts->mutex);
            if (counts->names.size() >= counts->fail_from)
                return fail_text("Resource temporarily unavailable");
            counts->names.emplace_back(name);
        }
        return jobs::start(name, [counts, job = std::move(job)] {
            job();
            {
                std::lock_guard lock(counts->mutex);
                ++counts->ended;
            }
            counts->changed.notify_all();
        });
    };
}

} // namespace

TEST(P2pRuntime, WorkersAreNamedJobsThatHaveEndedWhenShutdownReturns) {
    auto jobs_seen = std::make_shared<Counts>();
    auto runtime = p2p::Runtime::start(2, "p2p-test", counting_starter(jobs_seen));
    ASSERT_TRUE(runtime.has_value()) << runtime.error();
    EXPECT_EQ(jobs_seen->names, (std::vector<std::string>{"p2p-test", "p2p-test"}));
    // Both workers busy on a task that only the abort action lets go.
    auto gate = std::make_shared<Gate>();
    (*runtime)->on_shutdown([gate] { gate->release(); });
    auto first = (*runtime)->spawn([gate] { gate->pass(); });
    auto second = (*runtime)->spawn([gate] { gate->pass(); });
    auto never = std::make_shared<bool>(false);
    EXPECT_FALSE(first.wait_for(10ms));
    (*runtime)->shutdown(safety);
    EXPECT_TRUE(jobs_seen->wait_ended(2));
    EXPECT_TRUE(first.finished());
    EXPECT_TRUE(second.finished());
    // Nothing runs once the runtime has stopped.
    auto late = (*runtime)->spawn([never] { *never = true; });
    EXPECT_TRUE(late.finished());
    EXPECT_FALSE(*never);
}

TEST(P2pRuntime, AWorkerStuckPastTheGraceEndsOnItsOwnWhenItsTaskReturns) {
    auto jobs_seen = std::make_shared<Counts>();
    auto gate = std::make_shared<Gate>();
    p2p::TaskHandle stuck;
    {
        auto runtime = p2p::Runtime::start(1, "p2p-test", counting_starter(jobs_seen));
        ASSERT_TRUE(runtime.has_value()) << runtime.error();
        stuck = (*runtime)->spawn([gate] { gate->pass(); }); // no abort action reaches it
        ASSERT_TRUE(gate->wait_reached());
        (*runtime)->shutdown(1ms);
        EXPECT_FALSE(stuck.finished());
    } // the runtime is gone; the worker holds what it uses
    gate->release();
    EXPECT_TRUE(stuck.wait_for(safety));
    EXPECT_TRUE(jobs_seen->wait_ended(1));
}

TEST(P2pRuntime, AWorkerThatCannotStartFailsTheStartAndStopsThoseStarted) {
    auto jobs_seen = std::make_shared<Counts>();
    jobs_seen->fail_from = 1;
    auto runtime = p2p::Runtime::start(2, "p2p-test", counting_starter(jobs_seen));
    ASSERT_FALSE(runtime.has_value());
    EXPECT_EQ(runtime.error(), "p2p runtime: Resource temporarily unavailable");
    EXPECT_TRUE(jobs_seen->wait_ended(1));
}

} // namespace link_p2p_runtime_test
