/*
 * Decides whether a request's Host and Origin headers name this station. Both are split by
 * split_host_port and their host reduced by normal_host, the same form in which StationNames
 * stores its list, so a change to that form moves both sides of the comparison together.
 * StationNameCache fills the list through its gather callback before the first check and, when a
 * check fails, gathers again if the list is old enough and checks once more.
 */
#include "web/station_names.hpp"

#include "util/text_parse.hpp"

#include <algorithm>
#include <arpa/inet.h>
#include <ifaddrs.h>
#include <netinet/in.h>
#include <unistd.h>

namespace web {
namespace {

std::string ascii_lower(std::string_view text) {
    std::string out(text);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

// Letters, digits, '.', '-', '_' and, inside brackets, ':' and '%' (an IPv6 zone).
bool host_chars_ok(std::string_view host, bool bracketed) {
    // The empty test is needed because all_of is true for an empty range; it refuses "" and ":80".
    return !host.empty() && std::all_of(host.begin(), host.end(), [bracketed](char c) {
        const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                           (c >= '0' && c <= '9') || c == '.' || c == '-' || c == '_';
        return plain || (bracketed && (c == ':' || c == '%'));
    });
}

std::optional<std::uint16_t> port_digits(std::string_view text) {
    // Five digits hold the largest port, 65535, so "000080" is refused for its length alone;
    // whether a five-digit number fits is left to text_parse::u16.
    if (text.empty() || text.size() > 5) return std::nullopt;
    if (!std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return std::nullopt;
    return text_parse::u16(text);
}

// "host" or "host:port" or "[v6]" or "[v6]:port": the host (as written) and the port text.
struct HostPort {
    std::string_view host;
    // No value when there is no colon; "name:" gives an empty text instead, which port_digits then
    // refuses.
    std::optional<std::string_view> port;
    bool bracketed = false;
};

std::optional<HostPort> split_host_port(std::string_view text) {
    HostPort out;
    if (text.starts_with('[')) {
        const std::size_t close = text.find(']');
        if (close == std::string_view::npos) return std::nullopt;
        // For "[::1]:8080" close is 4, so the host is the 3 characters "::1" and rest is ":8080".
        out.host = text.substr(1, close - 1);
        out.bracketed = true;
        if (out.host.find(':') == std::string_view::npos) return std::nullopt; // not IPv6
        const std::string_view rest = text.substr(close + 1);
        if (!rest.empty()) {
            if (!rest.starts_with(':')) return std::nullopt;
            out.port = rest.substr(1);
        }
    } else {
        const std::size_t colon = text.find(':');
        if (colon != std::string_view::npos && text.find(':', colon + 1) != std::string_view::npos)
            return std::nullopt; // an IPv6 address must be in brackets
        out.host = text.substr(0, colon);
        if (colon != std::string_view::npos) out.port = text.substr(colon + 1);
    }
    // This also turns away a path or user info left in the host, since '/' and '@' are not host
    // characters.
    if (!host_chars_ok(out.host, out.bracketed)) return std::nullopt;
    if (out.port && !port_digits(*out.port)) return std::nullopt;
    return out;
}

} // namespace

std::string normal_host(std::string_view host) {
    if (host.size() >= 2 && host.front() == '[' && host.back() == ']')
        host = host.substr(1, host.size() - 2);
    std::string text = ascii_lower(host);
    while (text.size() > 1 && text.back() == '.')
        text.pop_back();
    in_addr v4{};
    in6_addr v6{};
    char buf[INET6_ADDRSTRLEN] = {};
    // Going to binary and back gives each address one spelling, so "0:0:0:0:0:0:0:1" becomes
    // "::1"; text that is no address stays a lower-case name.
    if (inet_pton(AF_INET, text.c_str(), &v4) == 1 &&
        inet_ntop(AF_INET, &v4, buf, sizeof(buf)) != nullptr)
        return buf;
    if (inet_pton(AF_INET6, text.c_str(), &v6) == 1 &&
        inet_ntop(AF_INET6, &v6, buf, sizeof(buf)) != nullptr)
        return buf;
    return text;
}

bool is_loopback_name(std::string_view host) {
    const std::string h = normal_host(host);
    // The leading dot matters: "app.localhost" matches, "mylocalhost" does not.
    if (h == "localhost" || h.ends_with(".localhost") || h == "::1") return true;
    in_addr addr{};
    return inet_pton(AF_INET, h.c_str(), &addr) == 1 && (ntohl(addr.s_addr) >> 24) == 127;
}

bool is_operator_address(std::string_view address) {
    const std::string a = normal_host(address);
    return a == "127.0.0.1" || a == "::1" || a == "::ffff:127.0.0.1";
}

std::optional<std::string> host_of_header(std::string_view value) {
    while (!value.empty() && (value.front() == ' ' || value.front() == '\t'))
        value.remove_prefix(1);
    while (!value.empty() && (value.back() == ' ' || value.back() == '\t'))
        value.remove_suffix(1);
    const auto split = split_host_port(value);
    if (!split) return std::nullopt;
    return normal_host(split->host);
}

std::optional<Origin> parse_origin(std::string_view value) {
    const std::size_t sep = value.find("://");
    if (sep == std::string_view::npos || sep == 0) return std::nullopt;
    Origin out;
    out.scheme = ascii_lower(value.substr(0, sep));
    if (!std::all_of(out.scheme.begin(), out.scheme.end(), [](char c) {
            return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '-' ||
                   c == '.';
        }))
        return std::nullopt;
    const auto split = split_host_port(value.substr(sep + 3));
    if (!split) return std::nullopt;
    out.host = normal_host(split->host);
    if (split->port) {
        // The optional holds a value here because split_host_port has already run port_digits on
        // this text.
        out.port = *port_digits(*split->port);
    } else if (out.scheme == "http") {
        out.port = 80;
    } else if (out.scheme == "https") {
        out.port = 443;
    }
    return out;
}

StationNames::StationNames(const std::vector<std::string>& names) {
    for (const std::string& name : names) {
        std::string n = normal_host(name);
        if (!n.empty() && std::find(names_.begin(), names_.end(), n) == names_.end())
            names_.push_back(std::move(n));
    }
}

bool StationNames::has(std::string_view host) const {
    if (host.empty()) return false;
    if (is_loopback_name(host)) return true;
    const std::string h = normal_host(host);
    // The wildcard addresses reach this computer only (the Sharing tab's link names them).
    if (h == "0.0.0.0" || h == "::") return true;
    return std::find(names_.begin(), names_.end(), h) != names_.end();
}

bool host_allowed(std::optional<std::string_view> host_header, const StationNames& names) {
    if (!host_header) return true;
    // A header that is present but empty is not the same as an absent one: it fails to parse and
    // is refused.
    const auto host = host_of_header(*host_header);
    return host && names.has(*host);
}

bool origin_allowed(std::optional<std::string_view> origin, const StationNames& names,
                    std::uint16_t http_port) {
    if (!origin) return true;
    const auto parsed = parse_origin(*origin);
    return parsed && parsed->scheme == "http" && parsed->port == http_port &&
           names.has(parsed->host);
}

std::vector<std::string> this_computer_names(std::string_view configured) {
    std::vector<std::string> out;
    char name[256] = {};
    // The last byte is kept out of the call and stays zero, so the name is terminated even when
    // cut short.
    if (gethostname(name, sizeof(name) - 1) == 0 && name[0] != '\0') {
        const std::string host = ascii_lower(name);
        out.push_back(host);
        out.push_back(host + ".local");
        // "box.lan" gives "box.lan", "box.lan.local" and "box"; dot > 0 keeps an empty label out.
        if (const std::size_t dot = host.find('.'); dot != std::string::npos && dot > 0)
            out.push_back(host.substr(0, dot));
    }
    ifaddrs* list = nullptr;
    if (getifaddrs(&list) == 0) {
        for (const ifaddrs* it = list; it != nullptr; it = it->ifa_next) {
            if (it->ifa_addr == nullptr) continue;
            char buf[INET6_ADDRSTRLEN] = {};
            const void* addr = nullptr;
            if (it->ifa_addr->sa_family == AF_INET)
                addr = &reinterpret_cast<const sockaddr_in*>(it->ifa_addr)->sin_addr;
            else if (it->ifa_addr->sa_family == AF_INET6)
                addr = &reinterpret_cast<const sockaddr_in6*>(it->ifa_addr)->sin6_addr;
            if (addr != nullptr && inet_ntop(it->ifa_addr->sa_family, addr, buf, sizeof(buf)))
                out.emplace_back(buf);
        }
        freeifaddrs(list);
    }
    const std::string c = normal_host(configured);
    if (!c.empty() && c != "0.0.0.0" && c != "::") out.push_back(c);
    return out;
}

StationNameCache::StationNameCache(Gather gather) : gather_(std::move(gather)) {}

bool StationNameCache::regather(Clock::time_point now) {
    if (!gather_) return false;
    // A miss 4 seconds after the last gathering keeps the old names, one at 5 seconds gathers;
    // this bounds the work that a run of refused requests can cause.
    if (gathered_at_ && now - *gathered_at_ < refresh) return false;
    names_ = StationNames(gather_());
    // Stamped after the gathering, so if gather_ throws, the old names and time remain and the
    // next due check tries again.
    gathered_at_ = now;
    return true;
}

bool StationNameCache::host_allowed(std::optional<std::string_view> host_header,
                                    Clock::time_point now) {
    // When this gathers, the regather after a miss does nothing, as no time has passed since; one
    // check gathers at most once.
    if (!gathered_at_) regather(now);
    // The web:: prefix is needed: the bare name would find this member, which hides the free
    // function.
    if (web::host_allowed(host_header, names_)) return true;
    return regather(now) && web::host_allowed(host_header, names_);
}

bool StationNameCache::origin_allowed(std::optional<std::string_view> origin,
                                      std::uint16_t http_port, Clock::time_point now) {
    if (!gathered_at_) regather(now);
    if (web::origin_allowed(origin, names_, http_port)) return true;
    return regather(now) && web::origin_allowed(origin, names_, http_port);
}

} // namespace web
