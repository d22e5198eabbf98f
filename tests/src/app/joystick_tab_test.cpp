// The Joystick tab driven through the frame loop with the real gamepad engine over a scripted
// gamepad library: reached through the tab strip, a pad found by Connect, an axis mapped through
// its destination dropdown, RC override frames handed to the backend while sending, and the
// release when sending stops.
#include "app_fakes.hpp"
#include "text_locator.hpp"
#include "whole_window.hpp"

#include <algorithm>
#include <deque>
#include <gtest/gtest.h>

namespace app_joystick_tab_test {

namespace {

using namespace std::chrono_literals;
using app::Tab;
using input::PadEvent;

class ScriptedPads final : public input::PadLibrary {
public:
    std::optional<PadEvent> next_event() override {
        if (events.empty()) return std::nullopt;
        PadEvent e = events.front();
        events.pop_front();
        return e;
    }
    std::vector<input::PadInfo> pads() override { return list; }
    std::optional<input::PadInfo> pad(input::PadId id) override {
        for (const auto& p : list)
            if (p.id == id) return p;
        return std::nullopt;
    }
    std::deque<PadEvent> events;
    std::vector<input::PadInfo> list = {{4, true, "Virtual Pad"}};
};

constexpr std::uint32_t left_x = 0x10030;

class JoystickTab : public app_test::WholeWindow {
protected:
    JoystickTab()
        : WholeWindow([this](app_test::AppFixture& fx) {
              fx.services.joystick = app::gamepad_service(
                  [this]() -> Result<std::unique_ptr<input::PadLibrary>> {
                      auto lib = std::make_unique<ScriptedPads>();
                      lib->list = plugged;
                      pads = lib.get();
                      return std::unique_ptr<input::PadLibrary>(std::move(lib));
                  },
                  fx.clock);
          }) {}

    input::JoystickState& engine() { return a.services.joystick->state(); }
    long journal_count(std::string_view line) {
        return std::count(f.journal->begin(), f.journal->end(), line);
    }

    ScriptedPads* pads = nullptr;
    // The pads the library lists when it is opened.
    std::vector<input::PadInfo> plugged = {{4, true, "Virtual Pad"}};
};

TEST_F(JoystickTab, ConnectMapSendAndStop) {
    frames();
    click("FLY");
    click("JOYSTICK");
    ASSERT_EQ(a.shell.active_tab, Tab::Joystick);
    EXPECT_TRUE(drew("Connect a joystick to see its axes")) << f.ui.text();
    EXPECT_TRUE(drew("No MAVLink vehicle — you can still connect the joystick and map axes"));

    click("Connect Joystick");
    ASSERT_NE(pads, nullptr);
    frames();
    ASSERT_TRUE(engine().active_pad);
    EXPECT_TRUE(drew("Virtual Pad")) << f.ui.text();
    EXPECT_TRUE(drew("Move sticks and switches — axes appear as they move"));

    pads->events.push_back({4, PadEvent::Kind::Axis,
                            static_cast<std::uint16_t>(input::NamedAxis::LeftX), left_x, 0.6F});
    frames();
    EXPECT_TRUE(drew("Left X")) << f.ui.text();
    EXPECT_TRUE(drew("+0.60"));

    // Map the stick to channel 1 through its destination dropdown.
    click("Off  ⏷");
    click("CH1 — Roll");
    EXPECT_EQ(engine().axis_map.at(left_x), (input::AxisDest{input::AxisDest::Kind::RcCh, 1}));

    // With a MAVLink vehicle the output can start; frames follow the 10 Hz period.
    app_test::FakeBackend& backend = f.attach_backend();
    backend.pending.push_back(app_test::connected_state());
    frames();
    click("Start Sending");
    ASSERT_TRUE(engine().sending);
    for (int i = 0; i < 3; ++i) {
        f.clock.advance(100ms);
        frames(1);
    }
    EXPECT_EQ(journal_count("rc override set"), 3);
    EXPECT_TRUE(drew("CH1 1800")) << f.ui.text();
    EXPECT_TRUE(drew("CH2 —"));

    click("STOP Sending");
    EXPECT_FALSE(engine().sending);
    EXPECT_EQ(journal_count("rc override released"), 1);
    EXPECT_TRUE(drew("(not transmitting)"));
}

// Connect answers where the operator looks, not only in the closed console.
TEST_F(JoystickTab, ConnectAnswersInTheStatusBar) {
    a.shell.active_tab = Tab::Joystick;
    frames();
    ASSERT_FALSE(a.console.open);
    plugged.clear(); // nothing plugged in
    click("Connect Joystick");
    ASSERT_NE(pads, nullptr);
    f.clock.advance(input::search_time);
    frames();
    EXPECT_EQ(a.console.status.text, "No joystick found — plug in a USB HID device");
    EXPECT_EQ(a.console.status.level, protocol::FeedbackLevel::Warn);
    EXPECT_TRUE(drew("No joystick found — plug in a USB HID device")) << f.ui.text();

    pads->list = {{4, true, "Virtual Pad"}};
    click("Connect Joystick");
    frames();
    EXPECT_EQ(a.console.status.text,
              "Joystick connected: Virtual Pad — move sticks to identify axes");
    EXPECT_EQ(a.console.status.level, protocol::FeedbackLevel::Ok);
}

// The rate note names ArduPlane only while an ArduPilot plane is connected.
TEST_F(JoystickTab, TheRateNoteFollowsTheConnectedVehicle) {
    a.shell.active_tab = Tab::Joystick;
    app_test::FakeBackend& backend = f.attach_backend();
    struct Case {
        const char* name;
        std::uint8_t type;
        const char* firmware;
        const char* note;
    };
    const Case cases[] = {
        {"copter", 2, "ArduPilot", "50 Hz sends the sticks every 20 ms;"},
        {"plane", 1, "ArduPilot", "50 Hz matches ArduPlane's RC read rate;"},
        {"quadplane", 20, "ArduPilot", "50 Hz matches ArduPlane's RC read rate;"},
        {"another autopilot's plane", 1, "PX4", "50 Hz sends the sticks every 20 ms;"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto state = app_test::connected_state();
        state.vehicle_type = c.type;
        state.firmware = c.firmware;
        backend.pending.push_back(state);
        frames();
        EXPECT_TRUE(drew(c.note)) << f.ui.text();
        if (std::string_view(c.note).starts_with("50 Hz sends")) {
            EXPECT_FALSE(drew("ArduPlane"));
        }
    }
}

} // namespace

} // namespace app_joystick_tab_test
