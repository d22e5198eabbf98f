// The gamepad engine behind `JoystickService`: the engine's state and operations (input/), with
// the start from the saved settings.
#include "app/services/services.hpp"

namespace app {
namespace {

// Owns one `input::JoystickState` and forwards the interface to it. The flags (`connected`,
// `search_pending`) are read from the state's optionals on each call, so there is no second copy
// to keep in step.
class GamepadService final : public JoystickService {
public:
    // Starts from default settings; `configure` brings in the saved ones.
    GamepadService(input::PadLibraryFactory open, const timebase::Clock& clock)
        : clock_(clock), state_(input::JoystickState::from_settings({}, open, clock.steady())) {}

    void configure(const input::JoystickSettings& settings) override {
        // The library, a pad and a search in progress stay; the settings are replaced.
        input::JoystickState next =
            input::JoystickState::from_settings(settings, state_.open_library, clock_.steady());
        next.pad_library = std::move(state_.pad_library);
        next.active_pad = state_.active_pad;
        next.pad_name = std::move(state_.pad_name);
        next.search_until = state_.search_until;
        next.axes = std::move(state_.axes);
        next.buttons = std::move(state_.buttons);
        state_ = std::move(next);
    }
    input::JoystickSettings settings() const override { return state_.settings(); }
    std::vector<input::JoystickOutcome> poll(timebase::SteadyTime now,
                                             std::uint8_t throttle_channel) override {
        return input::poll(state_, now, throttle_channel);
    }
    bool connected() const override { return state_.active_pad.has_value(); }
    bool sending() const override { return state_.sending; }
    bool search_pending() const override { return state_.search_until.has_value(); }
    void reset_output() override { input::reset_output(state_); }
    input::JoystickState& state() override { return state_; }

private:
    // Held by reference, so the clock must outlive the service.
    const timebase::Clock& clock_;
    input::JoystickState state_;
};

} // namespace

std::unique_ptr<JoystickService> gamepad_service(input::PadLibraryFactory open,
                                                 const timebase::Clock& clock) {
    return std::make_unique<GamepadService>(std::move(open), clock);
}

} // namespace app
