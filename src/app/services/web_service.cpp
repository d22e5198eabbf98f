/*
 * Runs web sharing's two servers, WebSocket telemetry and HTTP, each started and stopped
 * independently; a null pointer means that server is not running. Their callbacks report through
 * one shared waker, which `set_wake` fills and the destructor clears. Queries made while a server
 * is stopped answer with empty values.
 */
#include "app/services/web_service.hpp"

#include "util/waker.hpp"
#include "web/http_server.hpp"

namespace app {
namespace {

class WebServers final : public WebSharingService {
public:
    explicit WebServers(WebServiceOptions options) : options_(std::move(options)) {}
    // The servers' threads may end after this: they no longer wake the window.
    ~WebServers() override { waker_->clear(); }
    WebServers(const WebServers&) = delete;
    WebServers& operator=(const WebServers&) = delete;

    Result<void> start_ws(const std::string& host, std::uint16_t port,
                          std::uint16_t http_port) override {
        // The old server is destroyed before the new one starts, so the two never run side by
        // side, and a failed start leaves none.
        ws_.reset();
        // Works on a copy because the callbacks are moved out of it below; the originals stay in
        // `options_`, so a restart wraps them afresh instead of wrapping an earlier wrapper.
        web::WsOptions ws = options_.ws;
        ws.http_port = http_port;
        // The capture takes the configured callback out before the assignment replaces it, so both
        // take effect: the configured one first, then the wake.
        ws.viewers_changed = [waker = waker_, also = std::move(ws.viewers_changed)] {
            if (also) also();
            waker->wake();
        };
        ws.on_failure = [waker = waker_, also = std::move(ws.on_failure)] {
            if (also) also();
            waker->wake();
        };
        auto started = web::WsServer::start(host, port, std::move(ws));
        if (!started) return fail_text(started.error());
        ws_ = std::move(*started);
        return {};
    }
    void stop_ws() override { ws_.reset(); }

    Result<void> start_http(const std::string& bind, const std::string& token,
                            std::uint16_t ws_port, overlay_api::OverlayStore store) override {
        http_.reset();
        web::ApiServerOptions o;
        o.bind = bind;
        o.token = token;
        o.tiles = options_.tiles;
        overlay_api::RedrawRequest redraw = options_.redraw;
        // A configured redraw takes the waker's place for changes made over the API; a server
        // failure still goes to the waker.
        if (!redraw) redraw = [waker = waker_] { waker->wake(); };
        o.handlers.push_back(
            [store = std::move(store), redraw = std::move(redraw)](const ApiRequest& request) {
                return overlay_api::handle(store, redraw, request);
            });
        const auto dist = options_.find_dist_dir ? options_.find_dist_dir() : std::nullopt;
        o.viewer = web::viewer_config(web::webmap_assets(), dist, ws_port);
        o.on_failure = [waker = waker_] { waker->wake(); };
        // Noted before `o` is moved into the server.
        viewer_files_ = o.viewer.has_value();
        auto started = web::ApiServer::start(std::move(o));
        if (!started) return fail_text(started.error());
        http_ = std::move(*started);
        return {};
    }
    void stop_http() override {
        http_.reset();
        viewer_files_ = false;
    }

    // Stays true after a running server fails, until it is stopped or started again; `ws_failure`
    // tells the difference.
    bool ws_running() const override { return ws_ != nullptr; }
    std::optional<std::string> http_failure() const override {
        // An empty result means either no failure or no server.
        return http_ ? http_->failure() : std::nullopt;
    }
    std::optional<std::string> ws_failure() const override {
        return ws_ ? ws_->failure() : std::nullopt;
    }
    unsigned viewers() const override { return ws_ ? static_cast<unsigned>(ws_->clients()) : 0; }
    bool viewer_files() const override { return viewer_files_; }
    void update_state(const protocol::FcState& state) override {
        if (ws_) ws_->update_state(state);
    }
    backend::StateSink state_sink() const override {
        return ws_ ? ws_->state_sink() : backend::StateSink{};
    }
    void set_wake(std::function<void()> wake) override { waker_->set(std::move(wake)); }

private:
    WebServiceOptions options_;
    // Shared with the callbacks, which keep it alive if a server thread outlasts this object.
    std::shared_ptr<util::Waker> waker_ = std::make_shared<util::Waker>();
    std::unique_ptr<web::WsServer> ws_;
    std::unique_ptr<web::ApiServer> http_;
    bool viewer_files_ = false;
};

} // namespace

std::unique_ptr<WebSharingService> web_sharing_service(WebServiceOptions options) {
    return std::make_unique<WebServers>(std::move(options));
}

} // namespace app
