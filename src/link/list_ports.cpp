/*
 * Lists serial ports through libserialport, hides unwanted names and builds labels for display.
 * list_ports takes its ports from an enumerator, by default system_ports, and filters them;
 * usb_identity_line searches whatever list it is given, so hidden ports can still be found there.
 */
#include "link/list_ports.hpp"

#include "util/log.hpp"

#include <fmt/format.h>
#include <libserialport.h>

namespace transport {
namespace {

// Matched anywhere in the name and case-sensitively: "/dev/tty.usb1" is hidden, while
// "/dev/ttyUSB0" has no dot after "tty" and stays.
constexpr std::string_view hidden_name_parts[] = {"tty.", "debug-console", "Bluetooth"};

// libserialport returns null for a missing USB string, which std::string cannot be built from.
std::optional<std::string> text_or_none(const char* text) {
    if (text == nullptr) return std::nullopt;
    return std::string(text);
}

} // namespace

Result<std::vector<SystemPort>> system_ports() {
    sp_port** list = nullptr;
    if (sp_list_ports(&list) != SP_OK) {
        char* message = sp_last_error_message();
        // Copied before the library's message is freed.
        std::string text = message ? message : "unknown error";
        sp_free_error_message(message);
        return fail_text(std::move(text));
    }
    std::vector<SystemPort> out;
    for (sp_port** p = list; *p != nullptr; ++p) {
        SystemPort port;
        port.name = sp_get_port_name(*p);
        if (sp_get_port_transport(*p) == SP_TRANSPORT_USB) {
            port.is_usb = true;
            int vid = 0;
            int pid = 0;
            // If the lookup fails, both IDs stay 0 and the port is still listed.
            if (sp_get_port_usb_vid_pid(*p, &vid, &pid) == SP_OK) {
                port.vid = static_cast<std::uint16_t>(vid);
                port.pid = static_cast<std::uint16_t>(pid);
            }
            port.product = text_or_none(sp_get_port_usb_product(*p));
            port.serial_number = text_or_none(sp_get_port_usb_serial(*p));
        }
        out.push_back(std::move(port));
    }
    // Names and USB strings belong to this list, so it is freed only after they are copied.
    sp_free_port_list(list);
    return out;
}

bool is_listed(std::string_view name) {
    for (const auto part : hidden_name_parts)
        if (name.find(part) != std::string_view::npos) return false;
    return true;
}

std::string port_label(const SystemPort& port) {
    if (!port.is_usb) return port.name;
    return fmt::format("{} ({})", port.product.value_or("USB Device"), port.name);
}

// A caller cannot tell a failed listing from an empty one; only the log shows the difference.
std::vector<PortInfo> list_ports(const PortEnumerator& enumerate) {
    auto ports = enumerate();
    if (!ports) {
        logging::get("skarnvelde::transport")
            ->error("Failed to list serial ports: {}", ports.error());
        return {};
    }
    std::vector<PortInfo> out;
    for (const auto& port : *ports)
        if (is_listed(port.name)) out.push_back({port.name, port_label(port)});
    return out;
}

std::vector<PortInfo> list_ports() {
    return list_ports(system_ports);
}

std::optional<std::string> usb_identity_line(const std::vector<SystemPort>& ports,
                                             std::string_view path) {
    for (const auto& port : ports) {
        if (port.name != path) continue;
        if (!port.is_usb) return std::nullopt;
        // IDs are padded to four hex digits, so a vid of 10 prints as 000a.
        return fmt::format("USB: {} vid={:04x} pid={:04x} sn={}", port.product.value_or("?"),
                           port.vid, port.pid, port.serial_number.value_or("?"));
    }
    return std::nullopt;
}

} // namespace transport
