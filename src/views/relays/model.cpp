/*
 * Turns relay parameters into row values and short texts, accepting both the newer and the older
 * parameter names; relay_row does the lookup and the text functions only format its result.
 */
#include "views/relays/model.hpp"

#include "views/toolkit.hpp"

#include <fmt/format.h>

namespace views::relays {
namespace {

// The pin name before the RELAYn_ parameter groups: RELAY_PIN, RELAY_PIN2 ... RELAY_PIN6.
std::string legacy_pin_name(int n) {
    return n == 1 ? std::string("RELAY_PIN") : fmt::format("RELAY_PIN{}", n);
}

} // namespace

std::optional<std::string_view> gate_text(bool has_backend, std::string_view protocol) {
    return toolkit::link_gate(has_backend, protocol, no_backend_text, not_mavlink_text);
}

RelayRow relay_row(const protocol::ParamTable& params, std::uint8_t index) {
    const int n = index + 1;
    RelayRow row{.index = index};
    // Read even when the newer pin exists, because it also decides enabled when the function
    // parameter is missing. With only RELAY_PIN2 = -1 held, index 1 gives pin -1 and a disabled
    // row.
    const std::optional<std::int32_t> legacy = toolkit::param_i32(params, legacy_pin_name(n));
    row.pin = toolkit::param_i32(params, fmt::format("RELAY{}_PIN", n));
    if (!row.pin) row.pin = legacy;
    if (const auto function = toolkit::param_i32(params, fmt::format("RELAY{}_FUNCTION", n)))
        row.enabled = *function != 0;
    else if (legacy)
        row.enabled = *legacy >= 0;
    return row;
}

std::string note_text(bool params_held) {
    constexpr std::string_view numbering = "Relay numbering is 0-based in MAVLink (Relay 1 = index "
                                           "0). Pin assignment is from RELAY*_PIN parameters.";
    // Copied into a string because the constant is only a view.
    if (params_held) return std::string(numbering);
    return fmt::format("{} Load parameters to see pin config.", numbering);
}

std::string relay_label(std::uint8_t index) {
    return fmt::format("Relay {}", index + 1);
}

std::string pin_text(const RelayRow& row) {
    return row.pin ? fmt::format("pin {}", *row.pin) : std::string("—");
}

} // namespace views::relays
