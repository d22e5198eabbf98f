#pragma once
// A loopback stand-in for the cloud service, and for any server of the HTTP client: it records
// every request (method, path, the Authorization, Content-Type, User-Agent and Accept-Encoding
// headers, the body and the multipart parts) and answers each through a replaceable handler.
// Bound to 127.0.0.1 on a free port.
#include <chrono>
#include <functional>
#include <httplib.h>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace test_support {

struct CloudReply {
    int status = 200;
    std::string body;
    std::string content_type = "application/json";
    std::string location{}; // a Location header when not empty
    bool chunked = false;   // the body sent in chunks, without a Content-Length
};

struct CloudPart {
    std::string name;
    std::string filename;
    std::string content_type;
    std::string content;
};

struct CloudRequest {
    std::string method;
    std::string path;
    std::string authorization;
    std::string content_type;
    std::string user_agent;
    std::string accept_encoding;
    std::string body;
    std::vector<CloudPart> parts{}; // multipart parts, by name
};

class CloudStubServer {
public:
    using Handler = std::function<CloudReply(const CloudRequest&)>;

    explicit CloudStubServer(Handler handler) : handler_(std::move(handler)) {
        const auto serve = [this](const httplib::Request& req, httplib::Response& res) {
            CloudRequest seen;
            seen.method = req.method;
            seen.path = req.path;
            seen.authorization = req.get_header_value("Authorization");
            seen.content_type = req.get_header_value("Content-Type");
            seen.user_agent = req.get_header_value("User-Agent");
            seen.accept_encoding = req.get_header_value("Accept-Encoding");
            seen.body = req.body;
            for (const auto& [name, file] : req.files)
                seen.parts.push_back({file.name, file.filename, file.content_type, file.content});
            Handler handler;
            {
                std::lock_guard lock(mutex_);
                requests_.push_back(seen);
                handler = handler_;
            }
            const CloudReply reply = handler(seen);
            res.status = reply.status;
            if (!reply.location.empty()) res.set_header("Location", reply.location);
            if (reply.chunked) {
                res.set_chunked_content_provider(
                    reply.content_type, [body = reply.body](std::size_t, httplib::DataSink& sink) {
                        for (std::size_t at = 0; at < body.size(); at += 1000)
                            sink.write(body.data() + at,
                                       std::min<std::size_t>(1000, body.size() - at));
                        sink.done();
                        return true;
                    });
            } else if (!reply.body.empty()) {
                res.set_content(reply.body, reply.content_type);
            }
        };
        server_.Get(".*", serve);
        server_.Post(".*", serve);
        server_.set_tcp_nodelay(true);
        port_ = server_.bind_to_any_port("127.0.0.1");
        thread_ = std::thread([this] { server_.listen_after_bind(); });
        // This cpp-httplib has no wait_until_ready(); poll until the loop runs (bounded).
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
        while (port_ > 0 && !server_.is_running() && std::chrono::steady_clock::now() < deadline)
            std::this_thread::yield();
    }

    ~CloudStubServer() {
        server_.stop();
        if (thread_.joinable()) thread_.join();
    }

    CloudStubServer(const CloudStubServer&) = delete;
    CloudStubServer& operator=(const CloudStubServer&) = delete;

    bool running() const { return port_ > 0 && server_.is_running(); }
    std::string base() const { return "http://127.0.0.1:" + std::to_string(port_); }
    void set_handler(Handler handler) {
        std::lock_guard lock(mutex_);
        handler_ = std::move(handler);
    }
    std::vector<CloudRequest> requests() const {
        std::lock_guard lock(mutex_);
        return requests_;
    }

private:
    httplib::Server server_;
    mutable std::mutex mutex_;
    Handler handler_;
    std::vector<CloudRequest> requests_;
    int port_ = -1;
    std::thread thread_;
};

} // namespace test_support
