// The confirmation and progress windows. A dangerous or link-breaking action only raises a flag or
// stores a pending value where the operator clicked; the window drawn here asks before anything is
// sent. The two progress windows open and close by themselves as the vehicle state changes.
#include "app/chrome/modals.hpp"

#include "ui/theme.hpp"
#include "ui/widgets/buttons.hpp"
#include "ui/widgets/coord_edit.hpp"
#include "ui/widgets/spinner.hpp"
#include "views/toolkit.hpp"

#include <cmath>
#include <fmt/format.h>
#include <imgui.h>
#include <imgui_stdlib.h>
#include <limits>

namespace app {
namespace modals {

// An empty field means the default altitude, not an error. Text that does not parse, or a value
// outside the limits, gives no altitude; the limits themselves are accepted. The finite check is
// needed for NaN, which compares false with both limits and would otherwise pass.
std::optional<double> fly_to_altitude(std::string_view text) {
    if (text.empty()) return fly_to_default_alt;
    const std::optional<double> alt = widgets::parse_decimal(text);
    if (!alt || !std::isfinite(*alt)) return std::nullopt;
    if (*alt < fly_to_min_alt || *alt > fly_to_max_alt) return std::nullopt;
    return *alt;
}

// The comparison is by text, not by value: "100" marks the 100 m label, "100.0" does not. An empty
// field marks none, even though it stands for the default altitude.
bool quick_alt_selected(std::string_view field, int metres) {
    return field == fmt::format("{}", metres);
}

// 2.5 gives 2 and 3.5 gives 4. Infinity and NaN read 0, because converting them to an integer is
// undefined; a finite value has to fit `long long`.
long long nearest_even(double value) {
    if (!std::isfinite(value)) return 0;
    // The default floating-point rounding mode rounds halves to even.
    return static_cast<long long>(std::nearbyint(value));
}

// The seconds are rounded, not cut off: 1.6 s shows as 2, while 0.5 s shows as 0.
long long elapsed_seconds(timebase::SteadyTime from, timebase::SteadyTime to) {
    return nearest_even(std::chrono::duration<double>(to - from).count());
}

// "Connected" here means only that the link is open; the wait ends when the first system ID is
// detected. The switch names every mode instead of using a `default`, so that a compiler can point
// out a new mode that has not been sorted into one of the two lists.
bool heartbeat_wait_shown(bool has_backend, ConnMode link_mode, const protocol::FcState& state) {
    if (!has_backend || !state.connected || state.telemetry_only) return false;
    switch (link_mode) {
    case ConnMode::Serial:
    case ConnMode::Tcp:
    case ConnMode::UdpIn:
    case ConnMode::UdpOut:
    case ConnMode::Remote:
        break;
    case ConnMode::Crsf:
    case ConnMode::Demo:
    case ConnMode::LogFile:
        return false;
    }
    return state.detected_sysids.empty();
}

std::optional<Peripheral> offered_peripheral(const protocol::BusMap& bus,
                                             timebase::SteadyTime started,
                                             timebase::SteadyTime now) {
    // Exactly at the time limit nothing is offered yet. The empty check also guards the next line,
    // since `begin()` of an empty map must not be dereferenced. Of several systems on the bus,
    // only the map's first entry is offered.
    if (now - started <= peripheral_offer_after || bus.empty()) return std::nullopt;
    const auto& [key, description] = *bus.begin();
    return Peripheral{key.first, key.second, description};
}

// The wait for a heartbeat takes precedence, so the two progress windows are not up together. On
// the Parameters tab this window stays away as well.
bool param_progress_shown(bool has_backend, const protocol::FcState& state, bool heartbeat_shown,
                          bool backgrounded, Tab active_tab) {
    return has_backend && state.connected && !heartbeat_shown && state.params_loading &&
           !backgrounded && active_tab != Tab::Parameters;
}

// The operator's choice to hide the window lasts as long as the loading it was made for. Once
// loading stops the flag drops, and the next download shows its window again.
bool still_backgrounded(bool backgrounded, bool params_loading) {
    return backgrounded && params_loading;
}

std::string disconnect_text(std::size_t unsaved_edits) {
    if (unsaved_edits == 0) return "Disconnect from flight controller?";
    return fmt::format("You have {} unsaved param change(s). Disconnect anyway?", unsaved_edits);
}

std::string fetching_text(std::size_t received, std::uint16_t count) {
    // A count of 0 means the total is not known yet, so the text leaves out the figures rather
    // than showing "0/0".
    if (count == 0) return "Fetching parameters…";
    return fmt::format("Fetching parameters… {}/{}", received, count);
}

std::string protocol_change_line(std::string_view name, float value) {
    // Whole number toward zero; out-of-range values saturate, NaN reads 0.
    long long whole = 0;
    // NaN is tested first because it compares false with both limits and would reach the integer
    // conversion. As a float, the largest `int` rounds up to 2147483648, so `>=` catches that
    // value and the text shows 2147483647. In between the fraction is dropped: -3.7 reads -3.
    if (std::isnan(value)) {
        whole = 0;
    } else if (value >= static_cast<float>(std::numeric_limits<int>::max())) {
        whole = std::numeric_limits<int>::max();
    } else if (value <= static_cast<float>(std::numeric_limits<int>::min())) {
        whole = std::numeric_limits<int>::min();
    } else {
        whole = static_cast<long long>(std::trunc(value));
    }
    return fmt::format("{} changed to {} (active link)", name, whole);
}

// Only the text is rounded here: 100.5 m reads "100m", because halves go to the even number.
std::string fly_to_line(double lat, double lon, double alt) {
    return fmt::format("Fly-To: {:.6f}, {:.6f} at {}m", lat, lon, nearest_even(alt));
}

} // namespace modals

namespace {

using widgets::ButtonKind;

using views::toolkit::amber;
using views::toolkit::red;
constexpr float gap = 4;
constexpr float alt_field_width = 60;
constexpr float spinner_radius = 7;

// A fixed window in the middle of the display: title, no close button, sized by its content.
class CentredWindow {
public:
    explicit CentredWindow(const char* title) {
        const ImVec2 display = ImGui::GetIO().DisplaySize;
        // With the pivot at one half, the position given is the window's centre. It is set every
        // frame, so the window stays in the middle when its content or the display changes size.
        ImGui::SetNextWindowPos(ImVec2(display.x * 0.5f, display.y * 0.5f), ImGuiCond_Always,
                                ImVec2(0.5f, 0.5f));
        open_ = ImGui::Begin(title, nullptr,
                             ImGuiWindowFlags_NoCollapse | ImGuiWindowFlags_NoResize |
                                 ImGuiWindowFlags_NoMove | ImGuiWindowFlags_AlwaysAutoResize |
                                 ImGuiWindowFlags_NoSavedSettings);
    }
    // ImGui requires `End` after every `Begin`, even when `Begin` returned false, so the
    // destructor does not look at `open_`.
    ~CentredWindow() { ImGui::End(); }
    // A copy would call `End` a second time for the same window.
    CentredWindow(const CentredWindow&) = delete;
    CentredWindow& operator=(const CentredWindow&) = delete;
    bool open() const { return open_; }

private:
    bool open_ = false;
};

namespace tk = views::toolkit;

void space() {
    ImGui::Dummy(ImVec2(0, gap));
}
// Returns true only in the frame of the click, so callers store it in a flag and act once their
// window has ended.
bool button(std::string_view label, ButtonKind kind, bool enabled = true) {
    return widgets::ActionButton{.label = label, .enabled = enabled, .kind = kind}.show().clicked;
}

std::string lat_lon_text(double lat, double lon) {
    return fmt::format("Lat: {:.6f}  Lon: {:.6f}", lat, lon);
}

struct PositionActionText {
    const char* title;
    const char* question;
    const char* line; // with latitude and longitude
};

// Title, question and console line are chosen together, so the window and the log speak of the
// same action. Set Home is also the result for a value outside the enum.
PositionActionText position_action_text(views::map::HomeOriginKind kind) {
    switch (kind) {
    case views::map::HomeOriginKind::SetOrigin:
        return {"Confirm Set AHRS Origin", "Set AHRS origin to this location?",
                "Set AHRS Origin: {:.6f}, {:.6f}"};
    case views::map::HomeOriginKind::PositionEstimate:
        return {"Confirm Position Estimate",
                "Tell the EKF the vehicle is at this point? Altitude stays on baro.",
                "Position estimate: {:.6f}, {:.6f}"};
    case views::map::HomeOriginKind::SetHome:
        break;
    }
    return {"Confirm Set Home", "Set home position (RTL destination) to this location?",
            "Set Home: {:.6f}, {:.6f}"};
}

// The three kinds differ in their altitude. Set Origin sends 0, and Set Home passes on the
// `home_alt` given by the caller. The position estimate sends NaN instead of a height, in line
// with its question, which says that altitude stays on baro.
protocol::Command position_command(const views::map::HomeOrigin& action, float home_alt) {
    switch (action.kind) {
    case views::map::HomeOriginKind::SetOrigin:
        return protocol::Command::SetOrigin{action.lat, action.lon, 0};
    case views::map::HomeOriginKind::PositionEstimate:
        return protocol::Command::ExternalPositionEstimate{action.lat, action.lon,
                                                           std::numeric_limits<float>::quiet_NaN()};
    case views::map::HomeOriginKind::SetHome:
        break;
    }
    return protocol::Command::SetHome{action.lat, action.lon, home_alt};
}

} // namespace

namespace modals {

// --- Progress windows ----------------------------------------------------------------------------

bool waiting_heartbeat(DialogArea& dialogs, const Inputs& inputs, const protocol::FcState& state,
                       Frame& frame, Outcomes& out) {
    // Leaving the wait clears its start time, so the next wait counts from zero and its peripheral
    // offer is delayed again. The result tells whether the window is up, which is what
    // `fetching_params` takes as `heartbeat_shown`.
    if (!heartbeat_wait_shown(inputs.has_backend, inputs.link_mode, state)) {
        dialogs.heartbeat_wait_started.reset();
        return false;
    }
    // The time is set only in the first frame of a wait; setting it each frame would hold the
    // elapsed seconds at 0.
    if (!dialogs.heartbeat_wait_started) dialogs.heartbeat_wait_started = frame.now;
    const timebase::SteadyTime started = *dialogs.heartbeat_wait_started;
    const std::string_view name = inputs.link_label.empty() ? "vehicle" : inputs.link_label;
    // Evaluated once per frame, so the peripheral named in the text, the one on the button and the
    // one adopted are the same.
    const auto peripheral = offered_peripheral(state.bus_systems, started, frame.now);

    bool adopt = false;
    bool cancel = false;
    {
        CentredWindow window("Connecting");
        if (window.open()) {
            widgets::spinner(spinner_radius * 2);
            ImGui::SameLine();
            tk::text(fmt::format("Waiting for heartbeat from {}...", name));
            tk::weak_text(fmt::format("{}s — link is open, no vehicle heartbeat yet",
                                      elapsed_seconds(started, frame.now)));
            if (peripheral) {
                space();
                tk::text(fmt::format("Peripheral on bus: {}", peripheral->description));
                adopt = button(
                    fmt::format("Connect to {}:{} anyway", peripheral->sysid, peripheral->compid),
                    ButtonKind::Plain);
            }
            space();
            cancel = button("Cancel", ButtonKind::Plain);
        }
    }
    // `adopt` can be true only if the block for an existing peripheral ran, so the optional holds
    // a value here.
    if (adopt)
        out.emplace_back(Adopt{peripheral->sysid, peripheral->compid});
    else if (cancel)
        out.emplace_back(CancelConnect{});
    // Without a requested repaint the spinner and the seconds would stand still while there is no
    // input.
    frame.request_repaint_after(progress_repaint);
    return true;
}

void fetching_params(DialogArea& dialogs, const Inputs& inputs, const protocol::FcState& state,
                     Frame& frame, bool heartbeat_shown, Outcomes& out) {
    if (!param_progress_shown(inputs.has_backend, state, heartbeat_shown,
                              dialogs.params_backgrounded, inputs.active_tab)) {
        // The start time is also dropped when the window is merely hidden, by Background or by the
        // Parameters tab. If it comes back during the same download, its seconds start again from
        // zero.
        dialogs.param_fetch_started.reset();
        dialogs.params_backgrounded =
            still_backgrounded(dialogs.params_backgrounded, state.params_loading);
        return;
    }
    if (!dialogs.param_fetch_started) dialogs.param_fetch_started = frame.now;
    const timebase::SteadyTime started = *dialogs.param_fetch_started;

    bool background = false;
    bool cancel = false;
    {
        CentredWindow window("Loading Parameters");
        if (window.open()) {
            widgets::spinner(spinner_radius * 2);
            ImGui::SameLine();
            // `state.params` is dereferenced without a test, so it has to be set whenever
            // `params_loading` is true.
            tk::text(fetching_text(state.params->size(), state.param_count));
            tk::weak_text(fmt::format("{}s — some tabs stay empty until parameters finish loading",
                                      elapsed_seconds(started, frame.now)));
            space();
            background = button("Background", ButtonKind::Green);
            ImGui::SameLine();
            cancel = button("Cancel", ButtonKind::Plain);
        }
    }
    // Background sends nothing: the download goes on, and the flag keeps the window away from the
    // next frame on. Cancel changes no flag here; the window closes once the vehicle state stops
    // reporting the loading.
    if (background) dialogs.params_backgrounded = true;
    if (cancel) out.emplace_back(protocol::Command::CancelFetchParams{});
    frame.request_repaint_after(progress_repaint);
}

// --- Confirmations -------------------------------------------------------------------------------

void confirm_serial_proto(DialogArea& dialogs, const Inputs& inputs, Outcomes& out) {
    // The pending value doubles as the window's open flag, so both answers must reset it.
    if (!dialogs.pending_serial_proto) return;
    bool change = false;
    bool cancel = false;
    {
        CentredWindow window("Confirm Protocol Change");
        if (window.open()) {
            tk::coloured_text("This port carries MAVLink and may be the active telemetry link.",
                              amber);
            tk::text(fmt::format("Changing {} may disconnect this session.",
                                 dialogs.pending_serial_proto->name));
            space();
            change = button("Change", ButtonKind::Amber);
            ImGui::SameLine();
            cancel = button("Cancel", ButtonKind::Plain);
        }
    }
    if (change) {
        // The value is moved out before the reset, because the reset destroys the one inside the
        // optional and the lines below still need its name, value and type.
        PendingSerialProto pending = std::move(*dialogs.pending_serial_proto);
        dialogs.pending_serial_proto.reset();
        // The backend is looked at when the operator answers, as the link may have gone since the
        // question was raised. Without one, no command is queued and the console line reports the
        // failure instead.
        if (inputs.has_backend) {
            out.emplace_back(
                protocol::Command::SetParam{pending.name, pending.value, pending.param_type});
            // The console line shows a whole number, while the command above carries the value
            // unchanged.
            out.emplace_back(protocol::ConsoleLine{
                LogLevel::Warn, protocol_change_line(pending.name, pending.value)});
        } else {
            out.emplace_back(
                protocol::ConsoleLine{LogLevel::Warn, fmt::format("{} send failed", pending.name)});
        }
    } else if (cancel) {
        dialogs.pending_serial_proto.reset();
    }
}

void confirm_disconnect(DialogArea& dialogs, const Inputs& inputs, Outcomes& out) {
    if (!dialogs.disconnect_confirm_open) return;
    bool confirm = false;
    bool cancel = false;
    {
        CentredWindow window("Confirm Disconnect");
        if (window.open()) {
            // The text is built anew each frame, so the number of unsaved changes stays current
            // while the window is open.
            tk::text(disconnect_text(inputs.unsaved_edits));
            space();
            confirm = button("Disconnect", ButtonKind::Red);
            ImGui::SameLine();
            cancel = button("Cancel", ButtonKind::Plain);
        }
    }
    if (confirm) {
        // If the flag stayed set, the window would be drawn again in the next frame and a further
        // click would queue the outcome again. The disconnect itself happens where the outcome is
        // applied.
        dialogs.disconnect_confirm_open = false;
        out.emplace_back(ClearEditsAndDisconnect{});
    } else if (cancel) {
        dialogs.disconnect_confirm_open = false;
    }
}

void confirm_elrs_fix(DialogArea& dialogs, Outcomes& out) {
    if (!dialogs.elrs_fix_confirm_open) return;
    bool fix = false;
    bool cancel = false;
    {
        CentredWindow window("Fix ELRS Link Mode");
        if (window.open()) {
            tk::text("This will disconnect, speak CRSF to the ELRS TX module on the selected port, "
                     "and set its Link Mode to MAVLink.");
            tk::coloured_text("Experimental. The change only sticks while NO receiver is linked — "
                              "power the aircraft off first. After success the module speaks "
                              "MAVLink; reconnect at 460800 baud. Revert anytime via the ELRS Lua "
                              "script or web UI.",
                              amber);
            space();
            fix = button("Fix Link Mode", ButtonKind::Amber);
            ImGui::SameLine();
            cancel = button("Cancel", ButtonKind::Plain);
        }
    }
    // The window only queues the start. Neither the link nor the module is touched while drawing.
    if (fix) {
        dialogs.elrs_fix_confirm_open = false;
        out.emplace_back(StartElrsFix{});
    } else if (cancel) {
        dialogs.elrs_fix_confirm_open = false;
    }
}

void confirm_arm(DialogArea& dialogs, Outcomes& out) {
    if (!dialogs.arm_confirm_open) return;
    bool arm = false;
    bool cancel = false;
    {
        CentredWindow window("Confirm ARM");
        if (window.open()) {
            tk::coloured_text("ARM motors? Propellers will spin!", red);
            space();
            arm = button("ARM", ButtonKind::Red);
            ImGui::SameLine();
            cancel = button("Cancel", ButtonKind::Plain);
        }
    }
    // The arm command is queued here alone; the HUD panel's ARM button yields only `AskArm`.
    // Cancel clears the flag and queues nothing.
    if (arm) {
        dialogs.arm_confirm_open = false;
        out.emplace_back(protocol::Command::Arm{});
    } else if (cancel) {
        dialogs.arm_confirm_open = false;
    }
}

void fly_to(MapArea& map, Outcomes& out) {
    if (!map.ui.pending_fly_to) return;
    // A copy is taken, so the point shown in the window is also the one sent.
    const tiles::LatLon point = *map.ui.pending_fly_to;
    bool fly = false;
    bool cancel = false;
    // This stays empty when the window's content is skipped, and then no flight can be queued
    // below.
    std::optional<double> alt;
    {
        CentredWindow window("Confirm Fly-To");
        if (window.open()) {
            tk::coloured_text("Send vehicle to this location?", amber);
            space();
            tk::text(lat_lon_text(point.lat, point.lon));
            space();

            ImGui::AlignTextToFramePadding();
            tk::text("Alt:");
            ImGui::SameLine();
            ImGui::SetNextItemWidth(alt_field_width);
            // The hint appears while the field is empty, and an empty field means
            // `fly_to_default_alt`. It is a plain literal, so a change of that default has to be
            // repeated here.
            ImGui::InputTextWithHint("##fly_to_alt", "100", &map.fly_to_alt);
            ImGui::SameLine();
            tk::text("m");

            tk::text("AGL:");
            for (const int metres : fly_to_quick_alts) {
                ImGui::SameLine();
                const std::string label = fmt::format("{}m", metres);
                // A click replaces whatever was typed. The size is limited to the text, which lets
                // the choices share one line.
                if (ImGui::Selectable(label.c_str(), quick_alt_selected(map.fly_to_alt, metres), 0,
                                      ImGui::CalcTextSize(label.c_str())))
                    map.fly_to_alt = fmt::format("{}", metres);
            }

            // Read after the field and the labels so that this frame's typing counts.
            alt = fly_to_altitude(map.fly_to_alt);
            // The limits in this text are written out, so they must follow any change of
            // `fly_to_min_alt` and `fly_to_max_alt`.
            if (!alt) tk::coloured_text("Valid range: 5–500 m", red);
            space();
            fly = button("Fly To", ButtonKind::Amber, alt.has_value());
            ImGui::SameLine();
            cancel = button("Cancel", ButtonKind::Plain);
        }
    }
    // The button is disabled without a valid altitude, and the second test keeps the dereference
    // below correct on its own.
    if (fly && alt) {
        // The altitude goes out as parsed, without rounding. The field's text is kept, so the next
        // Fly-To window opens with the same altitude.
        out.emplace_back(FlyTo{point, *alt});
        map.ui.pending_fly_to.reset();
    } else if (cancel) {
        map.ui.pending_fly_to.reset();
    }
}

void set_home_origin(MapArea& map, const protocol::FcState& state, Outcomes& out) {
    if (!map.ui.pending_home_origin) return;
    const views::map::HomeOrigin action = *map.ui.pending_home_origin;
    const PositionActionText texts = position_action_text(action.kind);
    bool confirm = false;
    bool cancel = false;
    {
        // The title is also the window's ImGui ID, so each of the three actions has a window of
        // its own.
        CentredWindow window(texts.title);
        if (window.open()) {
            tk::coloured_text(texts.question, amber);
            tk::text(lat_lon_text(action.lat, action.lon));
            space();
            confirm = button("Confirm", ButtonKind::Amber);
            ImGui::SameLine();
            cancel = button("Cancel", ButtonKind::Plain);
        }
    }
    if (confirm) {
        // The home altitude is read at the moment of confirmation, not when the point was picked
        // on the map.
        out.emplace_back(position_command(action, state.home_alt));
        // The format string is chosen at run time, so `fmt` cannot check it while compiling. Every
        // `line` in `position_action_text` must therefore keep two number fields, latitude first.
        out.emplace_back(protocol::ConsoleLine{
            LogLevel::Info, fmt::format(fmt::runtime(texts.line), action.lat, action.lon)});
        map.ui.pending_home_origin.reset();
    } else if (cancel) {
        map.ui.pending_home_origin.reset();
    }
}

void confirm_reboot(DialogArea& dialogs, Outcomes& out) {
    if (!dialogs.reboot_confirm_open) return;
    bool reboot = false;
    bool cancel = false;
    {
        CentredWindow window("Confirm Reboot");
        if (window.open()) {
            tk::text("Reboot the flight controller? Connection will be lost.");
            space();
            reboot = button("Reboot", ButtonKind::Amber);
            ImGui::SameLine();
            cancel = button("Cancel", ButtonKind::Plain);
        }
    }
    if (reboot) {
        dialogs.reboot_confirm_open = false;
        // The command is queued ahead of its console line, so the outcomes stay in the order in
        // which they are meant to take effect.
        out.emplace_back(protocol::Command::Reboot{});
        out.emplace_back(protocol::ConsoleLine{
            LogLevel::Info, "Sent reboot command — reconnect once the FC is back up"});
    } else if (cancel) {
        dialogs.reboot_confirm_open = false;
    }
}

} // namespace modals

} // namespace app
