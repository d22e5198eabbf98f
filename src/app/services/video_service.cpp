/*
 * Puts the video engine behind the service interface, passing calls straight through to it. The
 * engine needs its wake function at construction, but the application supplies one only later, so
 * both sides share a slot: the engine's callback looks into it on each wake, and `set_wake` fills
 * it.
 */
#include "app/services/video_service.hpp"

#include <utility>

namespace app {
namespace {

class EngineVideo final : public VideoService {
public:
    EngineVideo(video::EngineDeps deps, std::shared_ptr<std::function<void()>> wake)
        : wake_(std::move(wake)), engine_(std::move(deps)) {}
    // Set once, while the application is built, before any engine thread runs.
    void set_wake(std::function<void()> wake) override { *wake_ = std::move(wake); }
    video::Pumped pump(bool tab_shown) override { return engine_.pump(tab_shown); }
    protocol::ConsoleLines apply(const video::Request& request) override {
        return engine_.apply(request);
    }
    protocol::ConsoleLines stop_recording() override { return engine_.stop_recording(true); }
    const video::Status& status() const override { return engine_.status(); }
    const std::vector<std::uint8_t>& display_pixels() const override {
        return engine_.display_pixels();
    }

private:
    std::shared_ptr<std::function<void()>> wake_;
    video::Engine engine_;
};

} // namespace

std::unique_ptr<VideoService> engine_video_service(video::EngineDeps deps) {
    auto wake = std::make_shared<std::function<void()>>();
    deps.wake = [wake] {
        // The slot is empty until `set_wake`, and calling an empty std::function would throw; an
        // early wake is simply dropped.
        if (*wake) (*wake)();
    };
    return std::make_unique<EngineVideo>(std::move(deps), std::move(wake));
}

} // namespace app
