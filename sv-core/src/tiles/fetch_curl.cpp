/*
 * Serves the map's two HTTP interfaces from the client in net/. Both go through Easy, which turns
 * an answer of any status into an HttpResponse and a transport error into its text. The blocking
 * form calls its own Easy directly on the caller's thread. The callback form puts jobs in one
 * queue shared by its worker threads, each with an Easy of its own, so only the queue and the stop
 * flag need the mutex.
 */
#include "tiles/fetch_curl.hpp"

#include "net/http_client.hpp"
#include "util/threads.hpp"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

namespace tiles::curl_http {
namespace {

constexpr auto max_connect_timeout = 10s;
constexpr long max_redirects = 5;

http_client::Options client_options(const HttpOptions& options) {
    http_client::Options out;
    out.timeout = options.timeout;
    out.connect_timeout = max_connect_timeout;
    out.max_answer_bytes = options.max_body_bytes;
    out.max_redirects = max_redirects;
    out.user_agent = options.user_agent;
    out.decompress = true;
    return out;
}

// One client, kept so that connections stay open between requests.
class Easy {
public:
    // A failure to make the client is not reported here but leaves client_ null; valid() must be
    // checked before get(), which dereferences it.
    explicit Easy(const HttpOptions& options) {
        if (auto made = http_client::make_client(client_options(options)))
            client_ = std::move(*made);
    }

    bool valid() const { return client_ != nullptr; }

    FetchResult get(const std::string& url, const std::atomic<bool>* abort = nullptr) {
        http_client::Request request;
        request.url = url;
        auto answer = client_->send(request, abort);
        if (!answer) return fail_text(std::move(answer.error().text));
        return HttpResponse{answer->status, std::move(answer->body)};
    }

private:
    std::unique_ptr<http_client::Client> client_;
};

class BlockingClient final : public HttpClient {
public:
    explicit BlockingClient(std::unique_ptr<Easy> easy) : easy_(std::move(easy)) {}
    FetchResult get(const std::string& url, const std::atomic<bool>* abort) override {
        return easy_->get(url, abort);
    }

private:
    std::unique_ptr<Easy> easy_;
};

class PoolFetcher final : public Fetcher {
public:
    PoolFetcher(const HttpOptions& options, std::size_t workers) : options_(options) {
        workers = std::max<std::size_t>(workers, 1);
        for (std::size_t i = 0; i < workers; ++i)
            threads_.emplace_back([this] { run(); });
    }

    // Order matters: stopping_ is set under the mutex so that a worker about to wait cannot miss
    // the wake-up, and abort_ makes requests under way give up so that the joins do not wait for
    // their full time-out. After the joins the queue needs no lock, since get() adds nothing once
    // stopping_ is set.
    ~PoolFetcher() override {
        {
            std::lock_guard lock(mutex_);
            stopping_ = true;
        }
        abort_ = true;
        ready_.notify_all();
        for (auto& t : threads_)
            t.join();
        // Whatever was still queued learns that it will not be served.
        for (auto& job : queue_)
            job.done(fail("fetcher shut down"));
    }

    void get(std::string url, FetchDone done) override {
        {
            std::lock_guard lock(mutex_);
            if (!stopping_) {
                queue_.push_back(Job{std::move(url), std::move(done)});
                ready_.notify_one();
                return;
            }
        }
        // Reached only when the job was not queued, so `done` has not been moved from. It runs
        // after the lock is released, so a callback may call get() again without deadlock.
        done(fail("fetcher shut down"));
    }

private:
    struct Job {
        std::string url;
        FetchDone done;
    };

    void run() {
        threads::set_current_name("map-fetch");
        Easy easy(options_);
        for (;;) {
            Job job;
            {
                std::unique_lock lock(mutex_);
                ready_.wait(lock, [&] { return stopping_ || !queue_.empty(); });
                // Stopping wins over queued work: jobs still waiting are left for the destructor
                // to complete with an error.
                if (stopping_) return;
                job = std::move(queue_.front());
                queue_.pop_front();
            }
            // A worker without a client keeps taking jobs and failing them, so that each callback
            // still runs.
            if (!easy.valid()) {
                job.done(fail("cannot create an HTTP handle"));
                continue;
            }
            job.done(easy.get(job.url, &abort_));
        }
    }

    HttpOptions options_;
    std::mutex mutex_;
    std::condition_variable ready_;
    std::deque<Job> queue_;
    bool stopping_ = false;
    std::atomic<bool> abort_{false};
    std::vector<std::thread> threads_;
};

} // namespace

Result<std::unique_ptr<HttpClient>> make_client(const HttpOptions& options) {
    auto easy = std::make_unique<Easy>(options);
    if (!easy->valid()) return fail("cannot create an HTTP handle");
    return std::unique_ptr<HttpClient>(std::make_unique<BlockingClient>(std::move(easy)));
}

std::unique_ptr<Fetcher> make_fetcher(const HttpOptions& options, std::size_t workers) {
    return std::make_unique<PoolFetcher>(options, workers);
}

} // namespace tiles::curl_http
