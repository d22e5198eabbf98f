#include "tiles/fetch_curl.hpp"

#include "util/curl_util.hpp"
#include "util/threads.hpp"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <curl/curl.h>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

namespace map::curl_http {
namespace {

constexpr auto max_connect_timeout = 10s;
constexpr long max_redirects = 5;

// The progress callback's view of a transfer: whether to give up.
int on_progress(void* abort, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    const auto* flag = static_cast<const std::atomic<bool>*>(abort);
    return flag != nullptr && flag->load() ? 1 : 0;
}

// One easy handle, configured once and reused so that connections stay open between requests.
class Easy {
public:
    explicit Easy(const HttpOptions& options) : options_(options) {
        curl_util::global_init();
        handle_ = curl_easy_init();
        if (handle_ == nullptr) return;
        curl_easy_setopt(handle_, CURLOPT_NOSIGNAL, 1L);
        curl_easy_setopt(handle_, CURLOPT_USERAGENT, options_.user_agent.c_str());
        curl_easy_setopt(handle_, CURLOPT_TIMEOUT_MS, static_cast<long>(options_.timeout.count()));
        const auto connect =
            std::min<std::chrono::milliseconds>(options_.timeout, max_connect_timeout);
        curl_easy_setopt(handle_, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(connect.count()));
        curl_easy_setopt(handle_, CURLOPT_PROTOCOLS_STR, "http,https");
        curl_easy_setopt(handle_, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
        curl_easy_setopt(handle_, CURLOPT_FOLLOWLOCATION, 1L);
        curl_easy_setopt(handle_, CURLOPT_MAXREDIRS, max_redirects);
        curl_easy_setopt(handle_, CURLOPT_ACCEPT_ENCODING, "");
        curl_easy_setopt(handle_, CURLOPT_MAXFILESIZE_LARGE,
                         static_cast<curl_off_t>(options_.max_body_bytes));
        curl_easy_setopt(handle_, CURLOPT_WRITEFUNCTION, curl_util::append_body);
        curl_easy_setopt(handle_, CURLOPT_XFERINFOFUNCTION, on_progress);
        curl_easy_setopt(handle_, CURLOPT_NOPROGRESS, 0L);
    }
    ~Easy() {
        if (handle_ != nullptr) curl_easy_cleanup(handle_);
    }
    Easy(const Easy&) = delete;
    Easy& operator=(const Easy&) = delete;

    bool valid() const { return handle_ != nullptr; }

    FetchResult get(const std::string& url, const std::atomic<bool>* abort = nullptr) {
        curl_util::Body body{.max_bytes = options_.max_body_bytes};
        curl_easy_setopt(handle_, CURLOPT_URL, url.c_str());
        curl_easy_setopt(handle_, CURLOPT_WRITEDATA, &body);
        curl_easy_setopt(handle_, CURLOPT_XFERINFODATA, abort);
        auto status = curl_util::perform(handle_, body);
        if (!status) return Unexpected(std::move(status.error()));
        return HttpResponse{*status, std::move(body.text)};
    }

private:
    HttpOptions options_;
    CURL* handle_ = nullptr;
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
                if (stopping_) return;
                job = std::move(queue_.front());
                queue_.pop_front();
            }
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

} // namespace map::curl_http
