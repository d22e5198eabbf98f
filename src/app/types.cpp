/*
 * Sorts each tab into a strip group and gives it the text drawn on the strip, both worked out from
 * the enumerator alone.
 */
#include "app/types.hpp"

namespace app {

// The switch has no default, so a compiler that checks enum switches can point out a tab not
// listed here.
TabGroup group_of(Tab tab) {
    switch (tab) {
    case Tab::Status:
    case Tab::Map:
    case Tab::Vistrel:
    case Tab::Joystick:
        return TabGroup::Fly;
    case Tab::Calibration:
    case Tab::Sensors:
    case Tab::Pid:
    case Tab::Servos:
    case Tab::Relays:
    case Tab::Rcin:
    case Tab::Vtx:
    case Tab::Osd:
    case Tab::DroneCan:
        return TabGroup::Setup;
    case Tab::Parameters:
    case Tab::Presets:
    case Tab::Serial:
    case Tab::Ftp:
    case Tab::Logs:
        return TabGroup::Config;
    // These two share the final return with values outside the enumeration, so an out-of-range tab
    // also lands in Comms.
    case Tab::Sharing:
    case Tab::Messages:
        break;
    }
    return TabGroup::Comms;
}

std::string_view tab_label(Tab tab) {
    // Indexed by the tab's numeric value, so the order must follow the enumeration: Tab::Pid is 13
    // and picks "PID".
    static constexpr std::array<std::string_view, 20> labels = {
        "STATUS",   "MAP",          "RELAYS", "SERVOS",   "CALIBRATE",  "SENSORS", "DRONECAN",
        "VTX",      "OSD",          "RCIN",   "JOYSTICK", "PARAMETERS", "PRESETS", "PID",
        "MESSAGES", "SERIAL PORTS", "VIDEO",  "SHARING",  "FTP",        "LOGS"};
    return enum_name(tab, labels);
}

} // namespace app
