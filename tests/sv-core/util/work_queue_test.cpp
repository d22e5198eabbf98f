/*
 * Checks a job queue that runs posted jobs one after another on a thread of its own. Promises and
 * futures fix the timing between the test thread and the queue's thread, so no test relies on
 * sleeping.
 */
#include "util/threads.hpp"
#include "util/work_queue.hpp"

#include <future>
#include <gtest/gtest.h>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace core_util_work_queue_test {

namespace {

TEST(WorkQueue, RunsJobsInOrderOnItsNamedThread) {
    std::mutex mutex;
    std::vector<int> order;
    std::promise<std::string> name;
    {
        work::WorkQueue queue("map-disk-worker-long-name");
        // The queue lives on the stack, so the shared pointer gets a deleter that does nothing.
        const auto post = work::poster(std::shared_ptr<work::WorkQueue>(&queue, [](auto*) {}));
        post([&] { name.set_value(threads::current_name()); });
        for (int i = 0; i < 5; ++i)
            post([&, i] {
                std::lock_guard lock(mutex);
                order.push_back(i);
            });
        // Jobs run in order, so once this last one has run the five before it have too.
        std::promise<void> done;
        post([&] { done.set_value(); });
        done.get_future().wait();
    }
    EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3, 4}));
    EXPECT_EQ(name.get_future().get(), threads::fit_name("map-disk-worker-long-name"));
}

// Destroying the queue waits for the job under way to end.
TEST(WorkQueue, DestructionLetsTheRunningJobEnd) {
    std::promise<void> started;
    std::promise<void> release;
    auto release_future = release.get_future();
    bool finished = false;
    auto queue = std::make_unique<work::WorkQueue>("test-queue");
    queue->post([&] {
        started.set_value();
        release_future.wait();
        finished = true;
    });
    // Without this wait the queue could be destroyed before the job had begun.
    started.get_future().wait();
    // The release comes from a second thread because reset blocks this one until the job ends.
    std::thread releaser([&] { release.set_value(); });
    queue.reset();
    releaser.join();
    EXPECT_TRUE(finished);
}

} // namespace

} // namespace core_util_work_queue_test
