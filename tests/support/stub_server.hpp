#pragma once
// A loopback HTTP server standing in for the tile servers: it answers every GET through a
// replaceable handler and counts the requests per path. Bound to 127.0.0.1 on a free port.
#include <atomic>
#include <chrono>
#include <functional>
#include <httplib.h>
#include <map>
#include <mutex>
#include <string>
#include <thread>

namespace map_test {

struct StubReply {
    int status = 200;
    std::string body;
    std::string content_type = "application/octet-stream";
};

class StubServer {
public:
    using Handler = std::function<StubReply(const std::string& path)>;

    explicit StubServer(Handler handler) : handler_(std::move(handler)) {
        server_.Get(".*", [this](const httplib::Request& req, httplib::Response& res) {
            {
                std::lock_guard lock(mutex_);
                ++hits_[req.path];
            }
            ++total_;
            Handler handler;
            {
                std::lock_guard lock(mutex_);
                handler = handler_;
            }
            const StubReply reply = handler(req.path);
            res.status = reply.status;
            res.set_content(reply.body, reply.content_type);
        });
        server_.set_tcp_nodelay(true); // no Nagle delay between headers and body
        port_ = server_.bind_to_any_port("127.0.0.1");
        thread_ = std::thread([this] { server_.listen_after_bind(); });
        // This cpp-httplib has no wait_until_ready(); poll until the loop runs (bounded).
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
        while (port_ > 0 && !server_.is_running() && std::chrono::steady_clock::now() < deadline)
            std::this_thread::yield();
    }

    ~StubServer() {
        server_.stop();
        if (thread_.joinable()) thread_.join();
    }

    StubServer(const StubServer&) = delete;
    StubServer& operator=(const StubServer&) = delete;

    bool running() const { return port_ > 0 && server_.is_running(); }
    std::string base() const { return "http://127.0.0.1:" + std::to_string(port_); }
    int hits(const std::string& path) const {
        std::lock_guard lock(mutex_);
        auto it = hits_.find(path);
        return it == hits_.end() ? 0 : it->second;
    }
    int total_hits() const { return total_.load(); }
    void set_handler(Handler handler) {
        std::lock_guard lock(mutex_);
        handler_ = std::move(handler);
    }

private:
    httplib::Server server_;
    mutable std::mutex mutex_;
    Handler handler_;
    std::map<std::string, int> hits_;
    std::atomic<int> total_{0};
    int port_ = -1;
    std::thread thread_;
};

} // namespace map_test
