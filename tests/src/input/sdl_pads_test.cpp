// The SDL2 gamepad library over SDL's virtual joystick (headless): codes and names of the
// controls, events only for changes, an unplugged pad reported as gone, and the engine finding the
// pad on Connect and sending RC override frames from its stick.
#include "input/gamepad.hpp"
#include "input/sdl_pads.hpp"

#include <SDL.h>
#include <gtest/gtest.h>

namespace input_sdl_pads_test {

namespace {

using namespace std::chrono_literals;
using input::PadEvent;

// A virtual game controller with 6 axes, 15 buttons and one hat, attached while it lives.
struct VirtualPad {
    VirtualPad() {
        index = SDL_JoystickAttachVirtual(SDL_JOYSTICK_TYPE_GAMECONTROLLER, 6, 15, 1);
        EXPECT_GE(index, 0) << SDL_GetError();
        joystick = SDL_JoystickOpen(index);
        EXPECT_NE(joystick, nullptr) << SDL_GetError();
        id = SDL_JoystickInstanceID(joystick);
    }
    ~VirtualPad() { unplug(); }
    void unplug() {
        if (joystick == nullptr) return;
        SDL_JoystickClose(joystick);
        joystick = nullptr;
        SDL_JoystickDetachVirtual(index);
    }
    int index = -1;
    SDL_Joystick* joystick = nullptr;
    SDL_JoystickID id = -1;
};

std::vector<PadEvent> drain(input::PadLibrary& lib) {
    std::vector<PadEvent> out;
    while (auto e = lib.next_event())
        out.push_back(*e);
    return out;
}

TEST(SdlPads, VirtualControllerCodesNamesAndLoss) {
    auto lib = input::open_sdl_pads();
    ASSERT_TRUE(lib) << lib.error();
    VirtualPad pad;
    const auto pads = (*lib)->pads();
    ASSERT_EQ(pads.size(), 1u);
    EXPECT_EQ(pads[0].id, pad.id);
    EXPECT_TRUE(pads[0].connected);
    EXPECT_TRUE(drain(**lib).empty()); // the first states are the base

    SDL_JoystickSetVirtualAxis(pad.joystick, 0, 16384);
    SDL_JoystickSetVirtualButton(pad.joystick, 0, SDL_PRESSED);
    SDL_JoystickSetVirtualHat(pad.joystick, 0, SDL_HAT_LEFT);
    const auto events = drain(**lib);
    ASSERT_EQ(events.size(), 3u);
    EXPECT_EQ(events[0].kind, PadEvent::Kind::Axis);
    EXPECT_EQ(events[0].code, 0x10030u);
    EXPECT_NEAR(events[0].value, 0.5F, 0.001F);
    EXPECT_EQ(events[0].pad, pad.id);
    EXPECT_EQ(events[1].kind, PadEvent::Kind::ButtonPressed);
    EXPECT_EQ(events[1].code, 0x90001u);
    EXPECT_EQ(events[2].kind, PadEvent::Kind::ButtonPressed);
    EXPECT_EQ(events[2].code, 0x10093u);
    // The virtual controller's own mapping names its controls.
    EXPECT_EQ(events[0].named_id, static_cast<std::uint16_t>(input::NamedAxis::LeftX));
    EXPECT_EQ(events[1].named_id, static_cast<std::uint16_t>(input::NamedButton::South));
    EXPECT_TRUE(drain(**lib).empty()); // unchanged states: nothing

    SDL_JoystickSetVirtualButton(pad.joystick, 0, SDL_RELEASED);
    const auto released = drain(**lib);
    ASSERT_EQ(released.size(), 1u);
    EXPECT_EQ(released[0].kind, PadEvent::Kind::ButtonReleased);

    pad.unplug();
    drain(**lib);
    const auto gone = (*lib)->pad(pad.id);
    EXPECT_FALSE(gone && gone->connected);
}

TEST(SdlPads, ConnectFindsTheVirtualPadAndItsStickDrivesTheOverride) {
    VirtualPad* pad = nullptr;
    std::optional<VirtualPad> owner;
    const timebase::SteadyTime t0(50h);
    input::JoystickSettings settings;
    settings.axis_codes = {{0x10031, {input::AxisDest::Kind::RcCh, 2}}};
    input::JoystickState s = input::JoystickState::from_settings(
        settings,
        [&]() -> Result<std::unique_ptr<input::PadLibrary>> {
            auto lib = input::open_sdl_pads();
            owner.emplace(); // plugged in once SDL runs
            pad = &*owner;
            return lib;
        },
        t0);
    ASSERT_TRUE(input::connect(s, t0).empty());
    ASSERT_NE(pad, nullptr);
    const auto found = input::poll(s, t0, 3);
    ASSERT_EQ(found.size(), 1u);
    ASSERT_EQ(s.active_pad, pad->id);
    input::start_sending(s, t0, 3);
    SDL_JoystickSetVirtualAxis(pad->joystick, 1, -32768);
    const auto out = input::poll(s, t0 + 100ms, 3);
    ASSERT_EQ(out.size(), 1u);
    const auto& rc = std::get<input::JoystickOutcome::RcOverride>(out[0].value);
    ASSERT_TRUE(rc.frame);
    EXPECT_EQ(rc.frame->channels[1], 1000);
    EXPECT_EQ(rc.frame->channels[0], input::rc_unset);

    owner.reset(); // unplugged
    const auto lost = input::poll(s, t0 + 150ms, 3);
    ASSERT_EQ(lost.size(), 2u);
    EXPECT_FALSE(std::get<input::JoystickOutcome::RcOverride>(lost[0].value).frame);
    s.pad_library.reset(); // SDL's subsystems end with the library
}

} // namespace

} // namespace input_sdl_pads_test
