#pragma once
// The serial port listing of the connection bar and the start-up log: the system's ports with
// their USB identity, minus the entries that are never a vehicle link.
#include "util/result.hpp"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace transport {

struct PortInfo {
    std::string name;  // the port's path, used in the connection string
    std::string label; // USB: "{product} ({path})" ("USB Device" without product); else the path
    bool operator==(const PortInfo&) const = default;
};

// One port as the system reports it.
struct SystemPort {
    std::string name;
    bool is_usb = false;
    std::uint16_t vid = 0;
    std::uint16_t pid = 0;
    std::optional<std::string> product;
    std::optional<std::string> serial_number;
};

using PortEnumerator = std::function<Result<std::vector<SystemPort>>()>;

// The system's ports through libserialport, in its order.
Result<std::vector<SystemPort>> system_ports();

// False for names that are never a link: macOS call-in devices ("tty."), the debug console and
// Bluetooth ports.
bool is_listed(std::string_view name);
std::string port_label(const SystemPort& port);

// The listed ports with their labels. A failing enumerator is logged as "Failed to list serial
// ports: {}" and gives an empty list.
std::vector<PortInfo> list_ports(const PortEnumerator& enumerate);
std::vector<PortInfo> list_ports();

// "USB: {product} vid={:04x} pid={:04x} sn={serial}" ("?" for a missing product or serial) for the
// USB port named `path`; nothing when that port is absent or not USB.
std::optional<std::string> usb_identity_line(const std::vector<SystemPort>& ports,
                                             std::string_view path);

} // namespace transport
