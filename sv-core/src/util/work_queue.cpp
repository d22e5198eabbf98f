/*
 * Runs posted jobs on a fixed set of worker threads. post appends to jobs_ and wakes one worker;
 * each worker loops in run, taking the oldest job. mutex_ guards both jobs_ and stopping_, so once
 * the destructor has set the flag and emptied the queue, no job can be added.
 */
#include "util/work_queue.hpp"

#include "util/threads.hpp"

#include <algorithm>
#include <system_error>

namespace work {

WorkQueue::WorkQueue(std::string name, std::size_t threads) : name_(std::move(name)) {
    for (std::size_t i = 0; i < std::max<std::size_t>(threads, 1); ++i) {
        try {
            // Workers use the other members at once, so those must be constructed before the first
            // thread starts.
            threads_.emplace_back([this] { run(); });
        } catch (const std::system_error&) {
            // Fewer workers still serve the queue; none at all is the caller's failure.
            if (threads_.empty()) throw;
            break;
        }
    }
}

WorkQueue::~WorkQueue() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
        jobs_.clear();
    }
    ready_.notify_all();
    for (auto& t : threads_)
        t.join();
}

void WorkQueue::post(std::function<void()> job) {
    {
        std::lock_guard lock(mutex_);
        if (stopping_) return;
        jobs_.push_back(std::move(job));
    }
    ready_.notify_one();
}

std::size_t WorkQueue::waiting() const {
    std::lock_guard lock(mutex_);
    return jobs_.size();
}

void WorkQueue::run() {
    threads::set_current_name(name_);
    for (;;) {
        std::function<void()> job;
        {
            std::unique_lock lock(mutex_);
            ready_.wait(lock, [&] { return stopping_ || !jobs_.empty(); });
            if (stopping_) return;
            job = std::move(jobs_.front());
            jobs_.pop_front();
        }
        // Runs without the lock, so post and waiting do not block behind a long job. An exception
        // must not leave the job, as it would end the program.
        job();
    }
}

std::function<void(std::function<void()>)> poster(std::shared_ptr<WorkQueue> queue) {
    return [queue = std::move(queue)](std::function<void()> job) { queue->post(std::move(job)); };
}

} // namespace work
