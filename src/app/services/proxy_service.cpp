/*
 * Forwards the application's proxy calls to a router handle that it starts lazily. The first
 * `set_outputs` obtains the handle, and the router calls after it reuse that one. Until then
 * `set_running` and `set_rc` do nothing and the queries answer empty, so rows have to be applied
 * first. Row repair, the loop check and phone discovery work without the handle.
 */
#include "app/services/proxy_service.hpp"

#include "link/p2p/rendezvous.hpp"
#include "proxy/formats/discovery.hpp"
#include "proxy/row_checks.hpp"

#include <algorithm>
#include <array>

namespace app {
namespace {

class RouterProxy final : public ProxyService {
public:
    explicit RouterProxy(std::function<std::shared_ptr<proxy::ProxyHandle>()> start)
        : start_(std::move(start)) {}

    void set_outputs(std::vector<proxy::ProxyOutputConfig> rows) override {
        // If `start_` gave null, `handle_` stays empty and the next call tries again.
        if (!handle_ && start_) handle_ = start_();
        if (handle_) handle_->set_outputs(std::move(rows));
    }
    void set_running(bool running) override {
        if (handle_) handle_->set_running(running);
    }
    void set_rc(std::optional<std::vector<std::uint16_t>> channels) override {
        if (!handle_) return;
        // An empty optional is passed on as such, which keeps "no channels" distinct from sixteen
        // zeros.
        if (!channels) {
            handle_->set_rc(std::nullopt);
            return;
        }
        // The handle takes exactly 16 values: 4 channels are followed by 12 zeros, and of 18 the
        // last two are dropped.
        std::array<std::uint16_t, 16> values{};
        std::copy_n(channels->begin(), std::min(channels->size(), values.size()), values.begin());
        handle_->set_rc(values);
    }
    proxy::ProxyStatus status() override {
        return handle_ ? handle_->status() : proxy::ProxyStatus{};
    }
    std::vector<proxy::Cat062Track> cat062_tracks() override {
        return handle_ ? handle_->cat062_tracks() : std::vector<proxy::Cat062Track>{};
    }
    std::optional<proxy::AgedFix> nmea_fix() override {
        return handle_ ? handle_->nmea_fix() : std::nullopt;
    }
    std::vector<proxy::Beacon> phones() override {
        // Empty until `start_discovery` has created the listener.
        return discovery_ ? discovery_->fresh() : std::vector<proxy::Beacon>{};
    }
    void normalize_outputs(std::vector<proxy::ProxyOutputConfig>& rows) override {
        proxy::normalize_outputs(rows, [] { return p2p::generate_pair_code(); });
    }
    std::optional<std::string>
    detect_output_loop(const std::vector<proxy::ProxyOutputConfig>& rows) override {
        return proxy::detect_output_loop(rows);
    }
    // Once, at start; the listener runs until the program ends.
    void start_discovery() override {
        // A repeated call keeps the running listener instead of opening a second one on the same
        // port.
        if (!discovery_)
            discovery_ = std::make_unique<proxy::discovery::Listener>(
                "0.0.0.0", proxy::discovery::beacon_port, timebase::system());
    }

private:
    std::unique_ptr<proxy::discovery::Listener> discovery_;
    std::function<std::shared_ptr<proxy::ProxyHandle>()> start_;
    std::shared_ptr<proxy::ProxyHandle> handle_;
};

} // namespace

std::unique_ptr<ProxyService>
router_proxy_service(std::function<std::shared_ptr<proxy::ProxyHandle>()> start) {
    return std::make_unique<RouterProxy>(std::move(start));
}

} // namespace app
