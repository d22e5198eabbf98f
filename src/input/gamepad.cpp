/*
 * Turns gamepad events into RC override, MANUAL_CONTROL or CRSF outcomes, with all state held in
 * one JoystickState passed to free functions. connect() opens the library and starts a search, and
 * a later poll() adopts the first connected pad. Each poll() drains events into the axis and
 * button tables; output() then reads those through the two maps, but only while a pad is active
 * and start_sending() has been called. Stopping, disconnecting, losing the pad or changing mode
 * while sending also yields a release outcome, so the receiver is told that the old output has
 * ended.
 */
#include "input/gamepad.hpp"

#include "util/text_format.hpp"

#include <algorithm>
#include <cmath>
#include <fmt/format.h>

namespace input {
namespace {

using namespace std::chrono_literals;
using protocol::LogLevel;

// The fill matters: a plain zeroed array would count as real values, and merge_rc16() would copy
// the zeros.
constexpr Rc16 unset_rc() {
    Rc16 out{};
    out.fill(rc_unset);
    return out;
}

// Index 2, channel 3, stays at 1000 with the upper channels. reset_crsf_channels() then lowers the
// actual throttle channel if it is a different one.
constexpr Rc16 crsf_start() {
    Rc16 out{};
    out.fill(1000);
    out[0] = out[1] = out[3] = 1500;
    return out;
}

// A console line that answers what the operator just did, shown in the status bar as well.
JoystickOutcome answer(LogLevel level, std::string text) {
    return {JoystickOutcome::Console{{level, std::move(text)}, true}};
}

// The same line without the `answer` flag, so it is not marked for the status bar.
JoystickOutcome console(LogLevel level, std::string text) {
    return {JoystickOutcome::Console{{level, std::move(text)}}};
}

// A stick position as an RC pulse width: truncated toward zero, limited to 1000 ... 2000. In
// single precision, like the stick values (0.525 on a half-range throttle is 1500, not 1499).
std::uint16_t to_pwm(float v) {
    const float us = std::trunc(v * 500.0F + 1500.0F);
    if (!(us > 1000.0F)) return 1000; // NaN reads as the low end
    // Limits are applied before the cast, since converting an out-of-range float to an integer is
    // undefined. For example 0.3333 gives 1666.65 and is sent as 1666.
    if (us >= 2000.0F) return 2000;
    return static_cast<std::uint16_t>(us);
}

// Scales -1 ... 1 to -1000 ... 1000, truncated toward zero: 0.4567 gives 456. NaN must be caught
// first because clamp lets it through to the cast; it reads as centre here, unlike in to_pwm().
std::int16_t to_manual(float v) {
    if (std::isnan(v)) return 0;
    return static_cast<std::int16_t>(std::trunc(std::clamp(v * 1000.0F, -1000.0F, 1000.0F)));
}

// The throttle stick read through the style.
float styled_throttle(float v, ThrottleStyle style, float virtual_throttle) {
    switch (style) {
    case ThrottleStyle::HalfCentered:
        // The lowest 5 percent above centre and everything below it is minimum throttle; the rest
        // is stretched over the full range. 0.05 gives -1, 0.525 gives 0 and 1 gives 1.
        return std::max((v - 0.05F) / 0.95F, 0.0F) * 2.0F - 1.0F;
    case ThrottleStyle::IncrCentered:
        // The stick position is not used here: output() has already added it to the virtual
        // throttle as a rate of change.
        return virtual_throttle;
    case ThrottleStyle::FullRange:
        break;
    }
    return v;
}

// The channel is returned unchecked; read_override() tests that it lies in 1 ... 16. Kinds that do
// not drive a channel give none.
std::optional<std::uint8_t> channel_of(const ButtonDest& d) {
    switch (d.kind) {
    case ButtonDest::Kind::RcCh:
    case ButtonDest::Kind::RcChLatch2:
    case ButtonDest::Kind::RcChLatch3:
        return d.value;
    default:
        return std::nullopt;
    }
}

// Sends nothing by itself. Callers that release only while sending must test `sending` before this
// call clears it.
void forget_output(JoystickState& s) {
    s.sending = false;
    s.last_override = unset_rc();
    s.last_manual.fill(manual_unset);
    s.last_buttons = 0;
}

// The output's period starts again at `now`.
void restart_period(JoystickState& s, timebase::SteadyTime now) {
    s.last_send = now;
    // With no due time stored, next_output() computes it from `last_send` and whatever mode is set
    // by then. That is why load_preset() can call this before it changes the mode.
    s.next_send.reset();
}

// Codes and latch positions belong to the pad that is gone, so the tables are emptied. The
// library, the maps and the presets stay for the next pad.
void forget_pad(JoystickState& s) {
    s.active_pad.reset();
    s.pad_name.clear();
    s.axes.clear();
    s.buttons.clear();
}

// Call after note_button(), which creates the entry looked up here. A press of a button not mapped
// to a latch leaves its counter alone.
void step_latch(JoystickState& s, std::uint32_t code) {
    const auto dest = s.button_map.find(code);
    if (dest == s.button_map.end()) return;
    const auto kind = dest->second.kind;
    if (kind != ButtonDest::Kind::RcChLatch2 && kind != ButtonDest::Kind::RcChLatch3) return;
    const auto entry = std::find_if(s.buttons.begin(), s.buttons.end(),
                                    [&](const ButtonEntry& b) { return b.code == code; });
    if (entry == s.buttons.end()) return;
    const std::uint8_t next = static_cast<std::uint8_t>(entry->latch + 1); // modulo 256 first
    // Two steps run 0, 1, 0 and three steps run 0, 1, 2, 0. A 2 left over from a three-step
    // mapping becomes 3 % 2 = 1 under a two-step one.
    entry->latch = next % (kind == ButtonDest::Kind::RcChLatch2 ? 2 : 3);
}

void note_axis(JoystickState& s, const PadEvent& e, timebase::SteadyTime now) {
    const auto it = std::find_if(s.axes.begin(), s.axes.end(),
                                 [&](const AxisEntry& a) { return a.code == e.code; });
    if (it != s.axes.end()) {
        it->value = e.value;
        // An event without a named id does not erase one learned earlier.
        if (e.named_id != 0) it->axis_id = e.named_id;
        // Measured from the last counted position, not from the previous event, so slow movement
        // adds up: from 0, steps of 0.02 count at the third event, at 0.06.
        if (std::fabs(e.value - it->ref_value) > moved_threshold) {
            it->ref_value = e.value;
            it->moved_at = now;
        }
        return;
    }
    // The first value seen becomes the reference and does not count as a movement, so `moved_at`
    // stays empty.
    s.axes.push_back({std::nullopt, e.code, e.value, e.value, e.named_id});
    // The order by code has effects: throttle_axis() takes the lowest matching code, while in
    // read_override() the highest code mapped to a channel wins.
    std::stable_sort(s.axes.begin(), s.axes.end(),
                     [](const AxisEntry& a, const AxisEntry& b) { return a.code < b.code; });
}

void take_event(JoystickState& s, const PadEvent& e, timebase::SteadyTime now) {
    // Events of other pads are dropped here, though poll() has already taken them from the queue.
    if (!s.active_pad || e.pad != *s.active_pad) return;
    switch (e.kind) {
    case PadEvent::Kind::ButtonPressed:
        // note_button() is true only on the change to pressed, so a press reported both as an
        // event and as a value steps the latch once.
        if (note_button(s.buttons, e.code, e.named_id, true, now)) step_latch(s, e.code);
        break;
    case PadEvent::Kind::ButtonReleased:
        note_button(s.buttons, e.code, e.named_id, false, now);
        break;
    case PadEvent::Kind::ButtonValue:
        // Analog buttons count as pressed above 0.5. Values of 0.6 and then 0.9 are one press, and
        // exactly 0.5 is a release.
        if (note_button(s.buttons, e.code, e.named_id, e.value > 0.5F, now)) step_latch(s, e.code);
        break;
    case PadEvent::Kind::Axis:
        note_axis(s, e, now);
        break;
    case PadEvent::Kind::ButtonRepeated:
    case PadEvent::Kind::Other:
        break;
    }
}

// The first axis that drives the throttle in the current mode.
const AxisEntry* throttle_axis(const JoystickState& s, std::uint8_t throttle_channel) {
    for (const AxisEntry& a : s.axes) {
        const auto dest = s.axis_map.find(a.code);
        if (dest == s.axis_map.end()) continue;
        const AxisDest& d = dest->second;
        // Manual mode knows the throttle by its Mz destination; RC override and CRSF both know it
        // by channel number.
        const bool throttle = s.mode == JoystickMode::ManualControl
                                  ? d.kind == AxisDest::Kind::Mz
                                  : d.kind == AxisDest::Kind::RcCh && d.channel == throttle_channel;
        if (throttle) return &a;
    }
    return nullptr;
}

// The output runs on the mode's period, and a poll that saw the controls change does not wait for
// the period once half of it is left: that output takes the place of the one on the period, so
// the rate holds on average.
void output(JoystickState& s, timebase::SteadyTime now, std::uint8_t throttle_channel, bool changed,
            Outcomes& out) {
    if (!s.sending) return;
    const auto period = output_period(s.mode, s.rate_hz);
    // next_output() has a value here because `sending` was checked above.
    const auto due = *next_output(s);
    // With a 100 ms period and an output due at 1000 ms, a change seen at 960 goes out at once,
    // while one seen at 940 waits.
    if (now < due && !(changed && now >= due - period / 2)) return;
    // The next due time is counted from the old one, so an output sent early at 960 is followed by
    // one due at 1100, not 1060. A poll as late as 1250 restarts from now, at 1350, instead of
    // sending a burst to catch up.
    s.next_send = due + period > now ? due + period : now + period;
    // Zero when the clock has not passed `last_send`, so the virtual throttle never integrates a
    // negative time.
    const auto elapsed = now > s.last_send ? now - s.last_send : timebase::SteadyTime::duration{};
    if (s.throttle_style == ThrottleStyle::IncrCentered) {
        if (const AxisEntry* a = throttle_axis(s, throttle_channel);
            a != nullptr && std::fabs(a->value) >= 0.1F) {
            // Full deflection moves the virtual throttle by 1 per second, so the whole range takes
            // two seconds; half deflection over 100 ms adds 0.05. The 0.5 s cap limits the jump
            // after a stall. This must run before the reads below, which use the result.
            const float secs = std::min(std::chrono::duration<float>(elapsed).count(), 0.5F);
            s.virtual_throttle = std::clamp(s.virtual_throttle + a->value * secs, -1.0F, 1.0F);
        }
    }
    switch (s.mode) {
    case JoystickMode::RcOverride:
        s.last_override = read_override(s.axes, s.buttons, s.axis_map, s.button_map,
                                        throttle_channel, s.virtual_throttle, s.throttle_style);
        out.push_back({JoystickOutcome::RcOverride{
            protocol::RcOverrideFrame{s.last_override, s.rate_hz, s.wide}}});
        break;
    case JoystickMode::ManualControl: {
        const ManualReading m = read_manual(s.axes, s.buttons, s.axis_map, s.button_map,
                                            s.throttle_style, s.virtual_throttle);
        s.last_manual = {m.x, m.y, m.z, m.r};
        s.last_buttons = m.buttons;
        out.push_back(
            {protocol::Command(protocol::Command::ManualControl{m.x, m.y, m.z, m.r, m.buttons})});
        break;
    }
    case JoystickMode::CrsfOut:
        s.last_override = read_override(s.axes, s.buttons, s.axis_map, s.button_map,
                                        throttle_channel, s.virtual_throttle, s.throttle_style);
        // Channels that read as unset keep their previous value, so each CRSF outcome carries all
        // 16 channels, starting from the values set by reset_crsf_channels().
        merge_rc16(s.crsf_channels, s.last_override);
        out.push_back({JoystickOutcome::CrsfChannels{
            std::vector<std::uint16_t>(s.crsf_channels.begin(), s.crsf_channels.end())}});
        break;
    }
    // Updated last, since the elapsed time above is measured from the previous output.
    s.last_send = now;
}

// The list comes out in ascending code order, as the map holds it.
template <class Dest>
std::vector<std::pair<std::uint32_t, Dest>> list_of(const std::map<std::uint32_t, Dest>& map) {
    return {map.begin(), map.end()};
}

template <class Dest>
std::map<std::uint32_t, Dest> map_of(const std::vector<std::pair<std::uint32_t, Dest>>& list) {
    std::map<std::uint32_t, Dest> out;
    for (const auto& [code, dest] : list)
        out[code] = dest; // a code listed twice keeps its last destination
    return out;
}

} // namespace

// Does not open the gamepad library: the factory is only stored, and connect() calls it. Sending
// starts off, and the virtual throttle starts at its default of -1.
JoystickState JoystickState::from_settings(const JoystickSettings& settings, PadLibraryFactory open,
                                           timebase::SteadyTime now) {
    JoystickState s;
    s.open_library = std::move(open);
    s.presets = settings.presets;
    restart_period(s, now);
    s.axis_map = map_of(settings.axis_codes);
    s.button_map = map_of(settings.button_codes);
    s.last_override = unset_rc();
    s.crsf_channels = crsf_start();
    s.last_manual.fill(manual_unset);
    s.wide = settings.wide;
    s.mode = settings.mode;
    s.throttle_style = settings.throttle_style;
    s.rate_hz = settings.rate_hz == 50 ? 50 : 10;
    return s;
}

// Live state such as the virtual throttle, the latches and the loaded preset's name is not part of
// the settings.
JoystickSettings JoystickState::settings() const {
    return {mode, throttle_style, rate_hz, wide, list_of(axis_map), list_of(button_map), presets};
}

// Channels without a mapped control stay at 65535, and so does a mapped control that has not yet
// sent an event, because it has no entry. Buttons are read after axes, so a button replaces an
// axis on the same channel.
Rc16 read_override(const std::vector<AxisEntry>& axes, const std::vector<ButtonEntry>& buttons,
                   const AxisMap& axis_map, const ButtonMap& button_map,
                   std::uint8_t throttle_channel, float virtual_throttle, ThrottleStyle style) {
    Rc16 out = unset_rc();
    for (const AxisEntry& a : axes) {
        const auto dest = axis_map.find(a.code);
        if (dest == axis_map.end() || dest->second.kind != AxisDest::Kind::RcCh) continue;
        const std::uint8_t n = dest->second.channel;
        // Channels count from 1 and the array from 0; anything outside 1 ... 16 would index past
        // it.
        if (n < 1 || n > 16) continue;
        float v = a.value;
        if (n == throttle_channel && style != ThrottleStyle::FullRange)
            v = styled_throttle(v, style, virtual_throttle);
        out[n - 1] = to_pwm(v);
    }
    for (const ButtonEntry& b : buttons) {
        const auto dest = button_map.find(b.code);
        if (dest == button_map.end()) continue;
        const auto n = channel_of(dest->second);
        if (!n || *n < 1 || *n > 16) continue;
        std::uint16_t value = 1000;
        switch (dest->second.kind) {
        case ButtonDest::Kind::RcCh:
            value = b.pressed ? 2000 : 1000;
            break;
        case ButtonDest::Kind::RcChLatch2:
            // The remainder is taken again because the stored latch may come from another mapping:
            // a 2 left by a three-step latch reads as 1000 here.
            value = b.latch % 2 == 0 ? 1000 : 2000;
            break;
        case ButtonDest::Kind::RcChLatch3:
            // Latch 0, 1 and 2 give 1000, 1500 and 2000.
            value = static_cast<std::uint16_t>(1000 + 500 * (b.latch % 3));
            break;
        default:
            break;
        }
        out[*n - 1] = value;
    }
    return out;
}

// Fields without a mapped control that has reported stay at `manual_unset`. Only z goes through
// the throttle style; if two axes share a destination, the one with the higher code wins.
ManualReading read_manual(const std::vector<AxisEntry>& axes,
                          const std::vector<ButtonEntry>& buttons, const AxisMap& axis_map,
                          const ButtonMap& button_map, ThrottleStyle style,
                          float virtual_throttle) {
    ManualReading m;
    for (const AxisEntry& a : axes) {
        const auto dest = axis_map.find(a.code);
        if (dest == axis_map.end()) continue;
        switch (dest->second.kind) {
        case AxisDest::Kind::Mx:
            m.x = to_manual(a.value);
            break;
        case AxisDest::Kind::My:
            m.y = to_manual(a.value);
            break;
        case AxisDest::Kind::Mr:
            m.r = to_manual(a.value);
            break;
        case AxisDest::Kind::Mz:
            m.z = to_manual(styled_throttle(a.value, style, virtual_throttle));
            break;
        default:
            break;
        }
    }
    for (const ButtonEntry& b : buttons) {
        const auto dest = button_map.find(b.code);
        if (dest == button_map.end() || dest->second.kind != ButtonDest::Kind::Bit) continue;
        // The result has 16 bits, so only bits 0 ... 15 are accepted. A pressed button mapped to
        // bit 3 adds 8.
        if (dest->second.value <= 15 && b.pressed)
            m.buttons = static_cast<std::uint16_t>(m.buttons | (1U << dest->second.value));
    }
    return m;
}

void merge_rc16(Rc16& target, const Rc16& source) {
    for (std::size_t i = 0; i < target.size(); ++i)
        if (source[i] != rc_unset) target[i] = source[i];
}

bool note_button(std::vector<ButtonEntry>& buttons, std::uint32_t code, std::uint16_t button_id,
                 bool pressed, timebase::SteadyTime now) {
    const auto it = std::find_if(buttons.begin(), buttons.end(),
                                 [&](const ButtonEntry& b) { return b.code == code; });
    if (it != buttons.end()) {
        if (button_id != 0) it->button_id = button_id;
        // A repeated state is no change: `changed_at` keeps the time of the real transition, and
        // the caller does not step the latch again.
        if (it->pressed == pressed) return false;
        it->pressed = pressed;
        it->changed_at = now;
        return pressed;
    }
    buttons.push_back({now, code, button_id, pressed, 0});
    // Sorting moves entries, so pointers and iterators into the table do not survive a newly seen
    // button.
    std::stable_sort(buttons.begin(), buttons.end(),
                     [](const ButtonEntry& a, const ButtonEntry& b) { return a.code < b.code; });
    return pressed;
}

std::uint8_t throttle_channel(const protocol::ParamTable& params) {
    const auto it = params.find("RCMAP_THROTTLE");
    if (it == params.end()) return 3;
    const float v = it->second.value;
    // 0 matches no channel, so no RC channel then gets the throttle style. These tests also keep
    // the cast below in range; 3.9 becomes 3.
    if (std::isnan(v) || v <= 0) return 0;
    if (v >= 255) return 255;
    return static_cast<std::uint8_t>(v);
}

// Pass the mode that was being sent, not the one being switched to, because each mode is released
// in its own way: manual control by a command with unset axes and no buttons, the other two by an
// empty value.
JoystickOutcome release_outcome(JoystickMode mode) {
    switch (mode) {
    case JoystickMode::ManualControl:
        return {protocol::Command(protocol::Command::ManualControl{manual_unset, manual_unset,
                                                                   manual_unset, manual_unset, 0})};
    case JoystickMode::CrsfOut:
        return {JoystickOutcome::CrsfChannels{}};
    case JoystickMode::RcOverride:
        break;
    }
    return {JoystickOutcome::RcOverride{}};
}

std::chrono::milliseconds output_period(JoystickMode mode, std::uint8_t rate_hz) {
    switch (mode) {
    case JoystickMode::ManualControl:
        return 100ms;
    case JoystickMode::CrsfOut:
        return 20ms;
    case JoystickMode::RcOverride:
        break;
    }
    // Only RC override follows the rate: 50 Hz gives 20 ms and 10 Hz gives 100 ms. The lower limit
    // of 1 prevents a division by zero.
    return std::chrono::milliseconds(1000 / std::max<int>(rate_hz, 1));
}

std::optional<timebase::SteadyTime> next_output(const JoystickState& s) {
    if (!s.sending) return std::nullopt;
    // The fallback applies after restart_period(), until the first output stores a due time.
    return s.next_send.value_or(s.last_send + output_period(s.mode, s.rate_hz));
}

// Does nothing until connect() has opened the library. A call either serves the active pad or
// searches for one, so a newly found pad produces output in a later poll at the earliest.
Outcomes poll(JoystickState& s, timebase::SteadyTime now, std::uint8_t throttle_channel) {
    Outcomes out;
    if (!s.pad_library) return out;
    bool changed = false;
    // The queue is emptied even with no active pad, so input from before a pad was adopted is not
    // applied to it later.
    while (auto event = s.pad_library->next_event()) {
        // Any event of the active pad counts as a change, even a repeat that alters no entry.
        changed = changed || (s.active_pad && event->pad == *s.active_pad);
        take_event(s, *event, now);
    }
    if (s.active_pad) {
        const auto pad = s.pad_library->pad(*s.active_pad);
        if (pad && pad->connected) {
            output(s, now, throttle_channel, changed, out);
            return out;
        }
        // The release must be decided before forget_output() clears `sending`.
        if (s.sending) {
            out.push_back(release_outcome(s.mode));
            out.push_back(console(LogLevel::Warn, std::string(lost_sending_text)));
        } else {
            out.push_back(console(LogLevel::Warn, std::string(lost_text)));
        }
        forget_output(s);
        forget_pad(s);
        return out;
    }
    if (!s.search_until) return out;
    // Pads are looked at before the time limit, so one that is present is still taken by a poll
    // that comes after the search has expired.
    for (const PadInfo& pad : s.pad_library->pads()) {
        if (!pad.connected) continue;
        s.active_pad = pad.id;
        s.pad_name = pad.name;
        s.search_until.reset();
        s.axes.clear();
        s.buttons.clear();
        out.push_back(
            answer(LogLevel::Info,
                   fmt::format("Joystick connected: {} — move sticks to identify axes", pad.name)));
        return out;
    }
    if (now >= *s.search_until) {
        s.search_until.reset();
        out.push_back(answer(LogLevel::Warn, std::string(not_found_text)));
    }
    return out;
}

// Only starts the search; poll() picks the pad and reports the result. The library is opened once
// and kept across disconnects, and after a failed open the next call tries again.
Outcomes connect(JoystickState& s, timebase::SteadyTime now) {
    if (!s.pad_library) {
        if (!s.open_library)
            return {answer(LogLevel::Error, "Failed to init joystick: no gamepad library")};
        auto library = s.open_library();
        if (!library)
            return {answer(LogLevel::Error, "Failed to init joystick: " + library.error())};
        s.pad_library = std::move(*library);
    }
    s.search_until = now + search_time;
    return {};
}

// A release is returned only if output was running. The library stays open, so a later connect()
// goes straight to searching.
Outcomes disconnect(JoystickState& s) {
    Outcomes out;
    if (s.sending) out.push_back(release_outcome(s.mode));
    forget_output(s);
    forget_pad(s);
    return out;
}

// Returns no outcome: poll() makes the first output, normally one period from `now`. The virtual
// throttle goes to the bottom, so a value built up earlier is not carried into the new output.
void start_sending(JoystickState& s, timebase::SteadyTime now, std::uint8_t throttle_channel) {
    s.sending = true;
    s.virtual_throttle = -1.0F;
    reset_crsf_channels(s, throttle_channel);
    restart_period(s, now);
}

// Returns a release even if nothing was being sent.
Outcomes stop_sending(JoystickState& s) {
    Outcomes out{release_outcome(s.mode)};
    forget_output(s);
    return out;
}

Outcomes set_mode(JoystickState& s, JoystickMode mode, timebase::SteadyTime now,
                  std::uint8_t throttle_channel) {
    Outcomes out;
    const JoystickMode old = s.mode;
    s.mode = mode;
    // When idle, or when the mode stays the same, storing the mode is enough: there is no output
    // to release or restart.
    if (mode == old || !s.sending) return out;
    // The release is for the old mode, which is the one the receiver was following.
    out.push_back(release_outcome(old));
    reset_crsf_channels(s, throttle_channel);
    restart_period(s, now);
    return out;
}

void set_throttle_style(JoystickState& s, ThrottleStyle style) {
    // Choosing the current style again must not drop a virtual throttle already built up.
    if (style == s.throttle_style) return;
    s.throttle_style = style;
    s.virtual_throttle = -1.0F;
}

void reset_virtual_throttle(JoystickState& s) {
    s.virtual_throttle = -1.0F;
}

void reset_output(JoystickState& s) {
    forget_output(s);
}

void reset_crsf_channels(JoystickState& s, std::uint8_t throttle_channel) {
    s.crsf_channels = crsf_start();
    // throttle_channel() can return 0 or up to 255, which would index outside the 16 channels.
    if (throttle_channel >= 1 && throttle_channel <= 16)
        s.crsf_channels[throttle_channel - 1] = 1000;
}

// A preset holds the mode, the throttle style and both maps, but not the rate or `wide`. An
// existing preset of exactly the same name is replaced in place and keeps its position in the
// list.
Outcomes save_preset(JoystickState& s, std::string_view name) {
    const std::string_view trimmed = text::trim(name);
    if (trimmed.empty()) return {};
    JoyPreset preset{std::string(trimmed), s.mode, s.throttle_style, list_of(s.axis_map),
                     list_of(s.button_map)};
    const auto same = std::find_if(s.presets.begin(), s.presets.end(),
                                   [&](const JoyPreset& p) { return p.name == trimmed; });
    if (same != s.presets.end())
        *same = std::move(preset);
    else
        s.presets.push_back(std::move(preset));
    return {console(LogLevel::Info, fmt::format("Preset saved: {}", trimmed))};
}

Outcomes load_preset(JoystickState& s, std::size_t index, timebase::SteadyTime now,
                     std::uint8_t throttle_channel) {
    if (index >= s.presets.size()) return {};
    const JoyPreset preset = s.presets[index];
    Outcomes out;
    // Compared before `s.mode` is overwritten below, so that the old mode is the one released.
    // Loading a preset with the same mode swaps the maps without interrupting the output.
    if (s.sending && preset.mode != s.mode) {
        out.push_back(release_outcome(s.mode));
        reset_crsf_channels(s, throttle_channel);
        restart_period(s, now);
    }
    s.mode = preset.mode;
    // Going through set_throttle_style() resets the virtual throttle only if the style really
    // changes.
    set_throttle_style(s, preset.throttle_style);
    s.axis_map = map_of(preset.axis_map);
    s.button_map = map_of(preset.button_map);
    s.preset_name = preset.name;
    out.push_back(console(LogLevel::Info, fmt::format("Preset loaded: {}", preset.name)));
    return out;
}

Outcomes delete_preset(JoystickState& s, std::string_view name) {
    const std::string trimmed(text::trim(name));
    // Removes every preset of that name, as a list taken from the settings may hold duplicates.
    // The mode and maps in use stay as they are, even if they came from the deleted preset.
    std::erase_if(s.presets, [&](const JoyPreset& p) { return p.name == trimmed; });
    return {console(LogLevel::Info, fmt::format("Preset deleted: {}", trimmed))};
}

} // namespace input
