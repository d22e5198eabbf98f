#pragma once
// The names under which a request may reach this station. A request's Host must be one of them,
// and a browser page that opens the WebSocket or changes anything must have been served by the
// station itself (its Origin: "http://", one of them, the HTTP port). A page from elsewhere, or
// one that points its own name at this computer's address (DNS rebinding), is refused; programs
// that send no Origin (the native tools) are not browsers and pass.
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace web {

// A host as compared: ASCII lower case, without the brackets of an IPv6 address, an address in
// its standard text form ("::0001" reads "::1"), trailing dots removed.
std::string normal_host(std::string_view host);

// Loopback names and addresses: "localhost" and its sub-names, 127.0.0.0/8, ::1.
bool is_loopback_name(std::string_view host);
// The address from which this computer's own programs reach the station by "localhost": the
// operator's own screen. 127.0.0.1 or ::1 (also as "::ffff:127.0.0.1"); not the rest of
// 127.0.0.0/8, which any program may take many of.
bool is_operator_address(std::string_view address);

// The host of a Host header value ("name", "name:port", "[v6]" or "[v6]:port"), normalised; none
// when the value is malformed (empty, a bad port, text after the brackets).
std::optional<std::string> host_of_header(std::string_view value);

struct Origin {
    std::string scheme; // lower case
    std::string host;   // normalised
    std::uint16_t port = 0;
    bool operator==(const Origin&) const = default;
};
// An Origin header value "scheme://host[:port]", the port defaulting to 80 for http and 443 for
// https; none for "null" and anything malformed (a path, user info, a bad port).
std::optional<Origin> parse_origin(std::string_view value);

// The station's names at one moment: loopback and the wildcard addresses ("0.0.0.0", "::", which
// reach only this computer) always, plus the given ones (normalised).
class StationNames {
public:
    StationNames() = default;
    explicit StationNames(const std::vector<std::string>& names);
    bool has(std::string_view host) const;

private:
    std::vector<std::string> names_;
};

// A request's Host header: absent passes (no browser sends a request without one), else its
// host must be a station name.
bool host_allowed(std::optional<std::string_view> host_header, const StationNames& names);
// A request's Origin header: absent passes; else it must be the station's own page:
// "http://{a station name}:{http_port}".
bool origin_allowed(std::optional<std::string_view> origin, const StationNames& names,
                    std::uint16_t http_port);

// This computer's names now: its host name (also with ".local", and the first label of a dotted
// one), every interface address, and `configured` (the web row's host) unless it is a wildcard
// ("0.0.0.0", "::") or empty.
std::vector<std::string> this_computer_names(std::string_view configured);

// The names as a server thread keeps them: gathered at the start, and gathered again on a miss
// when the last gathering is older than `refresh` (an address that came with a new network).
// One thread only.
class StationNameCache {
public:
    using Clock = std::chrono::steady_clock;
    using Gather = std::function<std::vector<std::string>()>;
    static constexpr std::chrono::seconds refresh{5};

    explicit StationNameCache(Gather gather);
    bool host_allowed(std::optional<std::string_view> host_header, Clock::time_point now);
    bool origin_allowed(std::optional<std::string_view> origin, std::uint16_t http_port,
                        Clock::time_point now);

private:
    // Gathers again when due; true when it did.
    bool regather(Clock::time_point now);

    Gather gather_;
    StationNames names_;
    std::optional<Clock::time_point> gathered_at_;
};

} // namespace web
