#include "app/services/web_service.hpp"

#include "web/http_server.hpp"

namespace app {
namespace {

class WebServers final : public WebSharingService {
public:
    explicit WebServers(WebServiceOptions options) : options_(std::move(options)) {}

    bool start_ws(const std::string& host, std::uint16_t port, std::uint16_t http_port) override {
        ws_.reset();
        web::WsOptions ws = options_.ws;
        ws.http_port = http_port;
        auto started = web::WsServer::start(host, port, std::move(ws));
        if (!started) return false;
        ws_ = std::move(*started);
        return true;
    }
    void stop_ws() override { ws_.reset(); }

    Result<void> start_http(const std::string& bind, const std::string& token,
                            std::uint16_t ws_port, overlay_api::OverlayStore store) override {
        http_.reset();
        web::ApiServerOptions o;
        o.bind = bind;
        o.token = token;
        o.tiles = options_.tiles;
        o.handlers.push_back(
            [store = std::move(store), redraw = options_.redraw](const ApiRequest& request) {
                return overlay_api::handle(store, redraw, request);
            });
        const auto dist = options_.find_dist_dir ? options_.find_dist_dir() : std::nullopt;
        o.viewer = web::viewer_config(web::webmap_assets(), dist, ws_port);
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

    bool ws_running() const override { return ws_ != nullptr; }
    unsigned viewers() const override { return ws_ ? static_cast<unsigned>(ws_->clients()) : 0; }
    bool viewer_files() const override { return viewer_files_; }
    void update_state(const protocol::FcState& state) override {
        if (ws_) ws_->update_state(state);
    }

private:
    WebServiceOptions options_;
    std::unique_ptr<web::WsServer> ws_;
    std::unique_ptr<web::ApiServer> http_;
    bool viewer_files_ = false;
};

} // namespace

std::unique_ptr<WebSharingService> web_sharing_service(WebServiceOptions options) {
    return std::make_unique<WebServers>(std::move(options));
}

} // namespace app
