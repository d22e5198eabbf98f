#pragma once
// Small shared records of the application shell: link kinds, tabs, console lines, the status
// message and the upload state.
#include "cloud/records.hpp"
#include "model/protocol.hpp"
#include "util/clock.hpp"
#include "views/log_level.hpp"

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace app {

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

// The main tabs, in declaration order (the numbers are bit positions of the telemetry-only mask).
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
    Vistrel,
    Sharing,
    Ftp,
    Logs,
};
inline constexpr std::array<std::string_view, 20> tab_names = {
    "Status",   "Map",    "Relays",  "Servos",   "Calibration", "Sensors", "DroneCan",
    "Vtx",      "Osd",    "Rcin",    "Joystick", "Parameters",  "Presets", "Pid",
    "Messages", "Serial", "Vistrel", "Sharing",  "Ftp",         "Logs"};

// The four groups of the tab strip.
enum class TabGroup : std::uint8_t { Fly = 0, Setup = 1, Config = 2, Comms = 3 };
inline constexpr std::size_t tab_group_count = 4;

TabGroup group_of(Tab tab);
// The label the tab strip shows ("STATUS", "SERIAL PORTS", ...).
std::string_view tab_label(Tab tab);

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
using views::LogLevel;

struct LogLine {
    std::string text;
    LogLevel level = LogLevel::Info;
    bool operator==(const LogLine&) const = default;
};

// The status bar's one-line message; shown for `status_visible_for` after `set_at`.
struct StatusMessage {
    std::string text;
    protocol::FeedbackLevel level = protocol::FeedbackLevel::Ok;
    std::optional<timebase::SteadyTime> set_at;
};

// The cloud upload of one recorded session folder.
using UploadState = cloud::UploadState;

} // namespace app
