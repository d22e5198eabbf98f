#pragma once
// Checks and repairs of a whole row list, before the router gets it: the forwarding-loop check
// that keeps a client row from dialling a server row of this same program, and the repair of the
// rows loaded from the preferences.
#include "proxy/output_config.hpp"

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace proxy {

// "localhost" in any case, "::1" or anything beginning with "127.", after trimming white space.
// Other names of this machine ("localhost.localdomain", "0:0:0:0:0:0:0:1") do not count.
bool is_loopback_name(std::string_view host);

// A host a server row binds to that also receives what is sent to a loopback address: empty (a
// server row binds 0.0.0.0 then), a loopback name, or a wildcard address ("0.0.0.0", "::",
// "[::]"), after trimming white space.
bool serves_loopback(std::string_view host);

// The first enabled client row (UDP, TCP, CAT-062) dialling a loopback name that meets an enabled
// server row of the matching kind on the same port which serves loopback:
// "{client kind} {client label} dials our own {server kind} on port {port} — this loops the proxy
// into itself". None when there is no such pair.
std::optional<std::string> detect_output_loop(const std::vector<ProxyOutputConfig>& rows);

// Repairs rows loaded from the preferences: keeps the first web-sharing row and the first
// peer-to-peer row and removes the later ones; appends a disabled web-sharing row
// (127.0.0.1:8580) and then a disabled peer-to-peer row when either is missing; gives every
// peer-to-peer row without a pair code a new one from `new_pair_code`. Other rows keep their
// order.
void normalize_outputs(std::vector<ProxyOutputConfig>& rows,
                       const std::function<std::string()>& new_pair_code);

inline constexpr std::string_view default_web_host = "127.0.0.1";
inline constexpr std::uint16_t default_web_port = 8580;

} // namespace proxy
