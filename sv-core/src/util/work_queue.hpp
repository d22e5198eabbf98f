#pragma once
// A background worker for short jobs the UI thread must not wait for (reading and decoding a
// cached file, for instance): jobs start in the order posted, on threads of their own (one thread
// runs them one after another). Destroying the queue lets the running jobs end and drops those
// still waiting. A job must not own the queue that runs it.
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace work {

class WorkQueue {
public:
    // `threads` workers named `name` (cut to the kernel's 15 bytes). Throws std::system_error
    // when no thread can be started, like std::thread.
    explicit WorkQueue(std::string name, std::size_t threads = 1);
    ~WorkQueue();
    WorkQueue(const WorkQueue&) = delete;
    WorkQueue& operator=(const WorkQueue&) = delete;

    // Queues `job`; after the queue began to stop it is dropped.
    void post(std::function<void()> job);

    // Jobs queued and not yet started.
    std::size_t waiting() const;

private:
    void run();

    std::string name_;
    mutable std::mutex mutex_;
    std::condition_variable ready_;
    std::deque<std::function<void()>> jobs_;
    bool stopping_ = false;
    std::vector<std::thread> threads_;
};

// A poster for callers that take `std::function<void(std::function<void()>)>`: it keeps the
// queue alive as long as any copy of it exists.
std::function<void(std::function<void()>)> poster(std::shared_ptr<WorkQueue> queue);

} // namespace work
