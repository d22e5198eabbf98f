#pragma once
// Small shared records of the application shell: link kinds, tabs, console lines, the status
// message and the upload state.
#include "cloud/records.hpp"
#include "model/console.hpp"
#include "model/protocol.hpp"
#include "util/clock.hpp"

#include <array>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace app {

using namespace std::chrono_literals;

// The kinds of link the connection bar offers; persisted by variant name.
enum class ConnMode : std::uint8_t {
    Serial = 0,
    Crsf = 1,
    Tcp = 2,
    UdpIn = 3,
    UdpOut = 4,
    Remote = 5,
    Demo = 6,
    LogFile = 7,
};
inline constexpr std::array<std::string_view, 8> conn_mode_names = {
    "Serial", "Crsf", "Tcp", "UdpIn", "UdpOut", "Remote", "Demo", "LogFile"};

// The main tabs, in the order of their rows in `tab_table`.
enum class Tab : std::uint8_t {
    Status,
    Map,
    Relays,
    Servos,
    Calibration,
    Sensors,
    DroneCan,
    Vtx,
    Osd,
    Rcin,
    Joystick,
    Parameters,
    Presets,
    Pid,
    Messages,
    Serial,
    Video,
    Sharing,
    Ftp,
    Logs,
};

// The four groups of the tab strip.
enum class TabGroup : std::uint8_t { Fly = 0, Setup = 1, Config = 2, Comms = 3 };
inline constexpr std::size_t tab_group_count = 4;

// Everything the application lists per tab. The saved name, the command-line word and the strip's
// labels and order are read back by preferences, scripts and habits: keep them as they are.
struct TabRow {
    Tab tab;
    std::string_view name;  // in the preferences ("active_tab")
    std::string_view label; // on the tab strip
    TabGroup group;
    std::uint8_t place;     // position in its group's part of the strip, from 0
    bool on_telemetry_only; // stays usable on a telemetry-only link (it only reads)
    std::string_view word;  // the command line's "--tab" word; empty: none
};

// One row per tab, in the order of the enumeration.
// clang-format off
inline constexpr std::array tab_table = std::to_array<TabRow>({
    // tab, saved name, strip label, group, place in the group, on telemetry only, command-line word
    {Tab::Status,      "Status",      "STATUS",       TabGroup::Fly,    0, true,  "status"},
    {Tab::Map,         "Map",         "MAP",          TabGroup::Fly,    1, true,  "map"},
    {Tab::Relays,      "Relays",      "RELAYS",       TabGroup::Setup,  4, false, ""},
    {Tab::Servos,      "Servos",      "SERVOS",       TabGroup::Setup,  3, false, "servos"},
    {Tab::Calibration, "Calibration", "CALIBRATE",    TabGroup::Setup,  0, false, "calibration"},
    {Tab::Sensors,     "Sensors",     "SENSORS",      TabGroup::Setup,  1, true,  "sensors"},
    {Tab::DroneCan,    "DroneCan",    "DRONECAN",     TabGroup::Setup,  8, false, "dronecan"},
    {Tab::Vtx,         "Vtx",         "VTX",          TabGroup::Setup,  6, false, ""},
    {Tab::Osd,         "Osd",         "OSD",          TabGroup::Setup,  7, false, "osd"},
    {Tab::Rcin,        "Rcin",        "RCIN",         TabGroup::Setup,  5, true,  "rcin"},
    {Tab::Joystick,    "Joystick",    "JOYSTICK",     TabGroup::Fly,    3, false, "joystick"},
    {Tab::Parameters,  "Parameters",  "PARAMETERS",   TabGroup::Config, 0, false, "parameters"},
    {Tab::Presets,     "Presets",     "PRESETS",      TabGroup::Config, 1, true,  "presets"},
    {Tab::Pid,         "Pid",         "PID",          TabGroup::Setup,  2, false, "pid"},
    {Tab::Messages,    "Messages",    "MESSAGES",     TabGroup::Comms,  1, true,  "messages"},
    {Tab::Serial,      "Serial",      "SERIAL PORTS", TabGroup::Config, 2, true,  ""},
    {Tab::Video,       "Vistrel",     "VIDEO",        TabGroup::Fly,    2, true,  "video"},
    {Tab::Sharing,     "Sharing",     "SHARING",      TabGroup::Comms,  0, true,  "sharing"},
    {Tab::Ftp,         "Ftp",         "FTP",          TabGroup::Config, 3, false, "ftp"},
    {Tab::Logs,        "Logs",        "LOGS",         TabGroup::Config, 4, true,  "logs"},
});
// clang-format on
inline constexpr std::size_t tab_count = tab_table.size();

namespace tab_table_checks {

// Whether `V` is a named enumerator: GCC and Clang spell a named value by its name in the
// function's signature ("V = app::Tab::Logs"), any other value as a cast ("V = (app::Tab)20").
template <auto V>
constexpr bool is_enumerator() {
    const std::string_view signature = __PRETTY_FUNCTION__;
    const std::size_t value = signature.rfind("= ");
    return value != std::string_view::npos && signature[value + 2] != '(';
}

constexpr bool rows_in_enum_order() {
    for (std::size_t i = 0; i < tab_count; ++i)
        if (tab_table[i].tab != static_cast<Tab>(i)) return false;
    return true;
}

// Within each group the places are 0, 1, ... once each; names, labels and words are unique.
constexpr bool places_and_texts_unique() {
    for (std::size_t i = 0; i < tab_count; ++i) {
        const TabRow& a = tab_table[i];
        std::size_t in_group = 0;
        for (const TabRow& b : tab_table)
            if (b.group == a.group) ++in_group;
        if (a.place >= in_group || a.name.empty() || a.label.empty()) return false;
        for (std::size_t j = i + 1; j < tab_count; ++j) {
            const TabRow& b = tab_table[j];
            if ((b.group == a.group && b.place == a.place) || b.name == a.name ||
                b.label == a.label || (!a.word.empty() && b.word == a.word))
                return false;
        }
    }
    return true;
}

static_assert(is_enumerator<Tab::Logs>() && !is_enumerator<static_cast<Tab>(255)>(),
              "the compiler names enumerators in signatures");
static_assert(rows_in_enum_order(), "tab_table: one row per tab, in the order of the enumeration");
static_assert(!is_enumerator<static_cast<Tab>(tab_count)>(), "tab_table: a tab without a row");
static_assert(places_and_texts_unique(), "tab_table: a place, name, label or word twice");

} // namespace tab_table_checks

// The saved names, by tab.
inline constexpr std::array<std::string_view, tab_count> tab_names = [] {
    std::array<std::string_view, tab_count> names{};
    for (std::size_t i = 0; i < tab_count; ++i)
        names[i] = tab_table[i].name;
    return names;
}();

// The group of the tab strip a tab belongs to.
constexpr TabGroup group_of(Tab tab) {
    const auto i = static_cast<std::size_t>(tab);
    return i < tab_count ? tab_table[i].group : TabGroup::Comms;
}
// The label the tab strip shows ("STATUS", "SERIAL PORTS", ...).
constexpr std::string_view tab_label(Tab tab) {
    const auto i = static_cast<std::size_t>(tab);
    return i < tab_count ? tab_table[i].label : std::string_view{};
}

// The tabs of group `G` in strip order.
template <TabGroup G>
inline constexpr auto group_strip = [] {
    constexpr std::size_t size = [] {
        std::size_t n = 0;
        for (const TabRow& row : tab_table)
            if (row.group == G) ++n;
        return n;
    }();
    std::array<Tab, size> tabs{};
    for (const TabRow& row : tab_table)
        if (row.group == G) tabs[row.place] = row.tab;
    return tabs;
}();

// The first tab of each group's strip: where a group opens before the operator left it elsewhere.
inline constexpr std::array<Tab, tab_group_count> first_tab_of_group = {
    group_strip<TabGroup::Fly>[0], group_strip<TabGroup::Setup>[0],
    group_strip<TabGroup::Config>[0], group_strip<TabGroup::Comms>[0]};

template <class E, std::size_t N>
std::string_view enum_name(E value, const std::array<std::string_view, N>& names) {
    const auto i = static_cast<std::size_t>(value);
    return i < N ? names[i] : std::string_view{};
}
template <class E, std::size_t N>
std::optional<E> enum_from_name(std::string_view name,
                                const std::array<std::string_view, N>& names) {
    for (std::size_t i = 0; i < N; ++i)
        if (names[i] == name) return static_cast<E>(i);
    return std::nullopt;
}

inline std::string_view name(ConnMode mode) {
    return enum_name(mode, conn_mode_names);
}
inline std::string_view name(Tab tab) {
    return enum_name(tab, tab_names);
}

// Console line levels.
using protocol::LogLevel;

// The status bar's one-line message; shown for `status_visible_for` after `set_at`.
struct StatusMessage {
    std::string text;
    protocol::FeedbackLevel level = protocol::FeedbackLevel::Ok;
    std::optional<timebase::SteadyTime> set_at;
    bool from_link = false; // the vehicle's feedback, which goes with the link
};

// The GUI zoom: its limits and the header buttons' step.
inline constexpr float zoom_min = 0.5f;
inline constexpr float zoom_max = 3.0f;
inline constexpr float zoom_step = 0.125f;

// Repaint requests of the frame loop (`Frame::request_repaint_after`).
inline constexpr auto repaint_with_link = 33ms;
inline constexpr auto repaint_status_message = 1s;
inline constexpr auto repaint_gamepad_fast = 20ms;
inline constexpr auto repaint_gamepad = 100ms;

// Per-frame input and output between the shell and `App::update`.
struct Frame {
    timebase::SteadyTime now{};
    // The window is hidden (minimised, unmapped): the frame does its work and draws nothing, and
    // there is no GUI frame to draw into.
    bool hidden = false;
    std::optional<std::chrono::milliseconds> repaint_after;
    bool close = false; // set by the application: the main window closes after this frame
    void request_repaint_after(std::chrono::milliseconds d) {
        if (!repaint_after || d < *repaint_after) repaint_after = d;
    }
};

// The cloud upload of one recorded session folder.
using UploadState = cloud::UploadState;

} // namespace app
