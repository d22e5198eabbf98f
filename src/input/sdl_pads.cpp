/*
 * Polls SDL joysticks and turns the differences between two reads into pad events. Devices are
 * opened by pads(), which stores each as an OpenPad with its control names and base states, so
 * next_event reports nothing for a pad until pads() has seen it. next_event hands out queued
 * events one at a time and refills the queue through OpenPad::changes when it runs dry. Values and
 * codes come from the raw joystick; the game-controller bindings supply only names. The destructor
 * closes the pads before it leaves the SDL subsystems.
 */
#include "input/sdl_pads.hpp"

#include <SDL.h>
#include <algorithm>
#include <deque>
#include <map>

namespace input {
namespace {

// Upper halves of the 32-bit control codes. The settings map controls by these codes, so a changed
// value would no longer match saved maps.
constexpr std::uint16_t generic_desktop = 0x01;
constexpr std::uint16_t button_page = 0x09;
constexpr std::uint16_t vendor_axes = 0xFF00;
constexpr std::uint16_t vendor_hats = 0xFF01;

NamedButton named_button(SDL_GameControllerButton b) {
    switch (b) {
    case SDL_CONTROLLER_BUTTON_A:
        return NamedButton::South;
    case SDL_CONTROLLER_BUTTON_B:
        return NamedButton::East;
    case SDL_CONTROLLER_BUTTON_X:
        return NamedButton::West;
    case SDL_CONTROLLER_BUTTON_Y:
        return NamedButton::North;
    case SDL_CONTROLLER_BUTTON_BACK:
        return NamedButton::Select;
    case SDL_CONTROLLER_BUTTON_GUIDE:
        return NamedButton::Mode;
    case SDL_CONTROLLER_BUTTON_START:
        return NamedButton::Start;
    case SDL_CONTROLLER_BUTTON_LEFTSTICK:
        return NamedButton::L3;
    case SDL_CONTROLLER_BUTTON_RIGHTSTICK:
        return NamedButton::R3;
    case SDL_CONTROLLER_BUTTON_LEFTSHOULDER:
        return NamedButton::L1;
    case SDL_CONTROLLER_BUTTON_RIGHTSHOULDER:
        return NamedButton::R1;
    case SDL_CONTROLLER_BUTTON_DPAD_UP:
        return NamedButton::DPadUp;
    case SDL_CONTROLLER_BUTTON_DPAD_DOWN:
        return NamedButton::DPadDown;
    case SDL_CONTROLLER_BUTTON_DPAD_LEFT:
        return NamedButton::DPadLeft;
    case SDL_CONTROLLER_BUTTON_DPAD_RIGHT:
        return NamedButton::DPadRight;
    default:
        return NamedButton::Unknown;
    }
}

// Triggers take the Z names. The name implies no range, since the value is read from the joystick
// axis behind it.
NamedAxis named_axis(SDL_GameControllerAxis a) {
    switch (a) {
    case SDL_CONTROLLER_AXIS_LEFTX:
        return NamedAxis::LeftX;
    case SDL_CONTROLLER_AXIS_LEFTY:
        return NamedAxis::LeftY;
    case SDL_CONTROLLER_AXIS_RIGHTX:
        return NamedAxis::RightX;
    case SDL_CONTROLLER_AXIS_RIGHTY:
        return NamedAxis::RightY;
    case SDL_CONTROLLER_AXIS_TRIGGERLEFT:
        return NamedAxis::LeftZ;
    case SDL_CONTROLLER_AXIS_TRIGGERRIGHT:
        return NamedAxis::RightZ;
    default:
        return NamedAxis::Unknown;
    }
}

// The position is the direction number used in hat_names and sdl_hat_code, so reordering would
// change both names and codes.
constexpr std::array<Uint8, 4> hat_masks = {SDL_HAT_UP, SDL_HAT_DOWN, SDL_HAT_RIGHT, SDL_HAT_LEFT};

// SDL's raw range is lopsided: 32767 gives 1.0, while -32768 gives about -1.00003 and is clamped
// to -1.0.
float axis_value(Sint16 raw) {
    return std::clamp(static_cast<float>(raw) / 32767.0F, -1.0F, 1.0F);
}

// One opened pad with the states last seen and the names of its controls.
struct OpenPad {
    // When controller is set, this handle belongs to it and must not be closed on its own.
    SDL_Joystick* joystick = nullptr;
    SDL_GameController* controller = nullptr;
    std::vector<float> axes;
    std::vector<bool> buttons;
    std::vector<Uint8> hats;
    std::map<int, std::uint16_t> axis_names;                // joystick axis -> NamedAxis
    std::map<int, std::uint16_t> button_names;              // joystick button -> NamedButton
    std::map<std::pair<int, int>, std::uint16_t> hat_names; // (hat, direction) -> NamedButton

    // Asks SDL which joystick control stands behind each controller control and records the name
    // under that index. A control bound to another kind of input, such as a D-pad direction on an
    // axis, gets no entry, and its events carry name 0. Without a controller the maps stay empty.
    void learn_names() {
        if (controller == nullptr) return;
        for (int b = 0; b < SDL_CONTROLLER_BUTTON_MAX; ++b) {
            const auto button = static_cast<SDL_GameControllerButton>(b);
            const auto name = static_cast<std::uint16_t>(named_button(button));
            // 0 also means "no name" in name_of, so storing it would add nothing.
            if (name == 0) continue;
            const SDL_GameControllerButtonBind bind =
                SDL_GameControllerGetBindForButton(controller, button);
            if (bind.bindType == SDL_CONTROLLER_BINDTYPE_BUTTON) {
                button_names[bind.value.button] = name;
            } else if (bind.bindType == SDL_CONTROLLER_BINDTYPE_HAT) {
                // Only a mask of exactly one direction matches; its position becomes the
                // direction.
                for (int d = 0; d < 4; ++d)
                    if (bind.value.hat.hat_mask == hat_masks[static_cast<std::size_t>(d)])
                        hat_names[{bind.value.hat.hat, d}] = name;
            }
        }
        for (int a = 0; a < SDL_CONTROLLER_AXIS_MAX; ++a) {
            const auto axis = static_cast<SDL_GameControllerAxis>(a);
            const SDL_GameControllerButtonBind bind =
                SDL_GameControllerGetBindForAxis(controller, axis);
            if (bind.bindType == SDL_CONTROLLER_BINDTYPE_AXIS)
                axis_names[bind.value.axis] = static_cast<std::uint16_t>(named_axis(axis));
        }
    }

    void base_states() {
        // SDL reports a failed count as a negative number; cast unclamped, it would ask for an
        // enormous vector.
        axes.resize(static_cast<std::size_t>(std::max(SDL_JoystickNumAxes(joystick), 0)));
        for (std::size_t i = 0; i < axes.size(); ++i)
            axes[i] = axis_value(SDL_JoystickGetAxis(joystick, static_cast<int>(i)));
        buttons.resize(static_cast<std::size_t>(std::max(SDL_JoystickNumButtons(joystick), 0)));
        for (std::size_t i = 0; i < buttons.size(); ++i)
            buttons[i] = SDL_JoystickGetButton(joystick, static_cast<int>(i)) != 0;
        hats.resize(static_cast<std::size_t>(std::max(SDL_JoystickNumHats(joystick), 0)));
        for (std::size_t i = 0; i < hats.size(); ++i)
            hats[i] = SDL_JoystickGetHat(joystick, static_cast<int>(i));
    }

    std::uint16_t name_of(const std::map<int, std::uint16_t>& names, int index) const {
        const auto it = names.find(index);
        return it == names.end() ? 0 : it->second;
    }

    // The changes since the states last seen, as events of pad `id`.
    void changes(PadId id, std::deque<PadEvent>& out) {
        for (std::size_t i = 0; i < axes.size(); ++i) {
            const int index = static_cast<int>(i);
            const float v = axis_value(SDL_JoystickGetAxis(joystick, index));
            // Exact comparison works because equal raw values give equal floats. A move from
            // -32767 to -32768 makes no event, as both give -1.0.
            if (v == axes[i]) continue;
            axes[i] = v;
            out.push_back(
                {id, PadEvent::Kind::Axis, name_of(axis_names, index), sdl_axis_code(index), v});
        }
        for (std::size_t i = 0; i < buttons.size(); ++i) {
            const int index = static_cast<int>(i);
            const bool pressed = SDL_JoystickGetButton(joystick, index) != 0;
            if (pressed == buttons[i]) continue;
            buttons[i] = pressed;
            out.push_back(
                {id, pressed ? PadEvent::Kind::ButtonPressed : PadEvent::Kind::ButtonReleased,
                 name_of(button_names, index), sdl_button_code(index), pressed ? 1.0F : 0.0F});
        }
        for (std::size_t h = 0; h < hats.size(); ++h) {
            const int hat = static_cast<int>(h);
            const Uint8 now = SDL_JoystickGetHat(joystick, hat);
            // Each direction acts as its own button. Going from up to up-right queues one press,
            // direction 2; going from left to up queues the press of up before the release of
            // left, because up is checked first.
            for (int d = 0; d < 4; ++d) {
                const Uint8 mask = hat_masks[static_cast<std::size_t>(d)];
                const bool pressed = (now & mask) != 0;
                if (pressed == ((hats[h] & mask) != 0)) continue;
                const auto name = hat_names.find({hat, d});
                out.push_back(
                    {id, pressed ? PadEvent::Kind::ButtonPressed : PadEvent::Kind::ButtonReleased,
                     name == hat_names.end() ? std::uint16_t{0} : name->second,
                     sdl_hat_code(hat, d), pressed ? 1.0F : 0.0F});
            }
            // Stored only after all four directions are compared, since each needs the old value.
            hats[h] = now;
        }
    }
};

class SdlPads final : public PadLibrary {
public:
    ~SdlPads() override {
        // The handles must be closed while the subsystems are still running.
        for (auto& [id, pad] : open_)
            close(pad);
        SDL_QuitSubSystem(SDL_INIT_GAMECONTROLLER | SDL_INIT_JOYSTICK);
    }

    // Meant to be called until it gives nothing. If a read finds two changes, calls one and two
    // return them, call three returns nothing, and call four reads the states again.
    std::optional<PadEvent> next_event() override {
        if (pending_.empty()) {
            // The queue from the last read has just run out. Ending here keeps a constantly moving
            // axis from feeding a drain loop without end.
            if (refreshed_) {
                refreshed_ = false; // one read of the states per drain
                return std::nullopt;
            }
            refreshed_ = true;
            SDL_JoystickUpdate();
            for (auto& [id, pad] : open_)
                if (SDL_JoystickGetAttached(pad.joystick) == SDL_TRUE) pad.changes(id, pending_);
            // This read already ends the drain, so the flag is cleared; otherwise the next call
            // would return nothing without reading.
            if (pending_.empty()) {
                refreshed_ = false;
                return std::nullopt;
            }
        }
        PadEvent e = pending_.front();
        pending_.pop_front();
        return e;
    }

    std::vector<PadInfo> pads() override {
        // Lets SDL notice devices that came or went. A control that changes here is still reported
        // later, because next_event compares with the states kept in OpenPad.
        SDL_JoystickUpdate();
        std::vector<PadInfo> out;
        const int count = SDL_NumJoysticks();
        for (int i = 0; i < count; ++i) {
            const PadId id = SDL_JoystickGetDeviceInstanceID(i);
            // SDL gives -1 when the index no longer names a device.
            if (id < 0) continue;
            const char* name = SDL_JoystickNameForIndex(i);
            out.push_back({id, true, name != nullptr ? name : "Joystick"});
            // The index is valid only for the current device list, so the pad is opened now and
            // kept under its instance ID. A pad that fails to open is still listed.
            open(i, id);
        }
        return out;
    }

    std::optional<PadInfo> pad(PadId id) override {
        const auto it = open_.find(id);
        if (it == open_.end()) return std::nullopt;
        const char* name = SDL_JoystickName(it->second.joystick);
        return PadInfo{id, SDL_JoystickGetAttached(it->second.joystick) == SDL_TRUE,
                       name != nullptr ? name : "Joystick"};
    }

private:
    void open(int index, PadId id) {
        // Repeated pads() calls must not open a pad again or replace its last states.
        if (open_.contains(id)) return;
        OpenPad pad;
        if (SDL_IsGameController(index) == SDL_TRUE) {
            pad.controller = SDL_GameControllerOpen(index);
            if (pad.controller != nullptr)
                pad.joystick = SDL_GameControllerGetJoystick(pad.controller);
        }
        // Reached for plain joysticks and when opening as a controller failed.
        if (pad.joystick == nullptr) pad.joystick = SDL_JoystickOpen(index);
        if (pad.joystick == nullptr) return;
        pad.learn_names();
        // Also sets the vector sizes that changes() loops over, so it must run before the first
        // read.
        pad.base_states();
        // OpenPad has no destructor; once stored, its handles are released by the destructor of
        // SdlPads through close().
        open_.emplace(id, std::move(pad));
    }

    // Closing a controller also closes its joystick, so exactly one of the two calls is made.
    static void close(OpenPad& pad) {
        if (pad.controller != nullptr)
            SDL_GameControllerClose(pad.controller);
        else if (pad.joystick != nullptr)
            SDL_JoystickClose(pad.joystick);
    }

    // Entries are not erased when a pad is unplugged, so pad() can still describe it as detached.
    std::map<PadId, OpenPad> open_;
    std::deque<PadEvent> pending_;
    bool refreshed_ = false;
};

} // namespace

// Axis 2 gives 0x00010032; axis 8 is past the eight desktop usages and gives 0xFF000008.
std::uint32_t sdl_axis_code(int index) {
    if (index >= 0 && index < 8)
        return hid_code(generic_desktop, static_cast<std::uint16_t>(0x30 + index));
    return hid_code(vendor_axes, static_cast<std::uint16_t>(index));
}

// Button usages start at 1, so button 0 gives 0x00090001.
std::uint32_t sdl_button_code(int index) {
    return hid_code(button_page, static_cast<std::uint16_t>(index + 1));
}

// Four codes per further hat keep them apart: hat 1, direction 3 gives 1 * 4 + 3 = 7, so
// 0xFF010007.
std::uint32_t sdl_hat_code(int hat, int direction) {
    if (hat == 0) return hid_code(generic_desktop, static_cast<std::uint16_t>(0x90 + direction));
    return hid_code(vendor_hats, static_cast<std::uint16_t>(hat * 4 + direction));
}

// SdlPads is created only after a successful init, so the quit in its destructor always has an
// init to match.
Result<std::unique_ptr<PadLibrary>> open_sdl_pads() {
    if (SDL_InitSubSystem(SDL_INIT_JOYSTICK | SDL_INIT_GAMECONTROLLER) != 0)
        return fail_text(SDL_GetError());
    return std::unique_ptr<PadLibrary>(std::make_unique<SdlPads>());
}

} // namespace input
