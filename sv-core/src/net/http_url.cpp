/*
 * Decides from its text alone whether a server address may be used, and words HTTP statuses for
 * display. `check_base_url` splits off scheme and authority, accepts https for any host, and asks
 * `is_loopback_authority` before it accepts plain http. No name is looked up, so a host name that
 * merely resolves to this computer does not count as local. The status table and the slash
 * trimming are independent of that check, and nothing here keeps state between calls.
 */
#include "net/http_url.hpp"

#include <algorithm>
#include <array>
#include <cctype>
#include <fmt/format.h>

namespace http_url {
namespace {

std::string lower(std::string_view text) {
    std::string out(text);
    // The `unsigned char` parameter is needed because `std::tolower` is undefined for negative
    // values, which bytes above 127 can be as plain `char`.
    std::transform(out.begin(), out.end(), out.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return out;
}

// "127.a.b.c" with decimal parts of at most three digits each.
bool is_ipv4_loopback(std::string_view host) {
    int parts = 0;
    std::size_t start = 0;
    for (;;) {
        const std::size_t dot = host.find('.', start);
        const std::string_view part = host.substr(
            start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
        // The digit and length checks come first so that `std::stoi` below can neither throw nor
        // overflow. An empty part also ends here, which refuses "127..1" and a trailing dot.
        if (part.empty() || part.size() > 3 ||
            !std::all_of(part.begin(), part.end(), [](char c) { return c >= '0' && c <= '9'; }))
            return false;
        if (std::stoi(std::string(part)) > 255) return false;
        if (parts == 0 && part != "127") return false;
        ++parts;
        if (dot == std::string_view::npos) break;
        start = dot + 1;
    }
    return parts == 4;
}

struct Reason {
    long status;
    const char* phrase;
};

// Searched from front to back by `status_text`, so the order is only for the reader.
constexpr std::array reasons{
    Reason{100, "Continue"},
    Reason{101, "Switching Protocols"},
    Reason{200, "OK"},
    Reason{201, "Created"},
    Reason{202, "Accepted"},
    Reason{203, "Non Authoritative Information"},
    Reason{204, "No Content"},
    Reason{205, "Reset Content"},
    Reason{206, "Partial Content"},
    Reason{300, "Multiple Choices"},
    Reason{301, "Moved Permanently"},
    Reason{302, "Found"},
    Reason{303, "See Other"},
    Reason{304, "Not Modified"},
    Reason{307, "Temporary Redirect"},
    Reason{308, "Permanent Redirect"},
    Reason{400, "Bad Request"},
    Reason{401, "Unauthorized"},
    Reason{402, "Payment Required"},
    Reason{403, "Forbidden"},
    Reason{404, "Not Found"},
    Reason{405, "Method Not Allowed"},
    Reason{406, "Not Acceptable"},
    Reason{407, "Proxy Authentication Required"},
    Reason{408, "Request Timeout"},
    Reason{409, "Conflict"},
    Reason{410, "Gone"},
    Reason{411, "Length Required"},
    Reason{412, "Precondition Failed"},
    Reason{413, "Payload Too Large"},
    Reason{414, "URI Too Long"},
    Reason{415, "Unsupported Media Type"},
    Reason{416, "Range Not Satisfiable"},
    Reason{417, "Expectation Failed"},
    Reason{418, "I'm a teapot"},
    Reason{421, "Misdirected Request"},
    Reason{422, "Unprocessable Entity"},
    Reason{423, "Locked"},
    Reason{424, "Failed Dependency"},
    Reason{426, "Upgrade Required"},
    Reason{428, "Precondition Required"},
    Reason{429, "Too Many Requests"},
    Reason{431, "Request Header Fields Too Large"},
    Reason{451, "Unavailable For Legal Reasons"},
    Reason{500, "Internal Server Error"},
    Reason{501, "Not Implemented"},
    Reason{502, "Bad Gateway"},
    Reason{503, "Service Unavailable"},
    Reason{504, "Gateway Timeout"},
    Reason{505, "HTTP Version Not Supported"},
    Reason{506, "Variant Also Negotiates"},
    Reason{507, "Insufficient Storage"},
    Reason{508, "Loop Detected"},
    Reason{510, "Not Extended"},
    Reason{511, "Network Authentication Required"},
};

} // namespace

// Removes every slash at the end, not just one: "host/api//" becomes "host/api", and a text of
// slashes alone becomes empty.
std::string strip_trailing_slashes(std::string_view base) {
    while (base.ends_with('/'))
        base.remove_suffix(1);
    return std::string(base);
}

bool is_loopback_authority(std::string_view authority) {
    if (authority.find('@') != std::string_view::npos) return false; // no user part
    std::string_view host = authority;
    // An IPv6 address contains colons itself, so it is taken from between the brackets before any
    // port is cut off. For "[::1]:8080" `close` is 4, the rest is ":8080" and the three characters
    // inside are "::1". Other spellings of the same address are refused.
    if (host.starts_with('[')) {
        const std::size_t close = host.find(']');
        if (close == std::string_view::npos) return false;
        const std::string_view rest = host.substr(close + 1);
        if (!rest.empty() && !rest.starts_with(':')) return false;
        return host.substr(1, close - 1) == "::1";
    }
    // Only the part before the port is compared; the port itself is not checked. An IPv6 address
    // without brackets is cut down too and fails the comparison.
    if (const std::size_t colon = host.find(':'); colon != std::string_view::npos)
        host = host.substr(0, colon);
    return lower(host) == "localhost" || is_ipv4_loopback(host);
}

Result<void> check_base_url(std::string_view base, std::string_view label) {
    const std::size_t scheme_end = base.find("://");
    if (scheme_end == std::string_view::npos)
        return fail("{} URL \"{}\" has no https:// scheme", label, base);
    // Lowered because schemes are case-insensitive: "HTTP" is treated like "http".
    const std::string scheme = lower(base.substr(0, scheme_end));
    std::string_view authority = base.substr(scheme_end + 3);
    authority = authority.substr(0, authority.find_first_of("/?#"));
    if (authority.empty()) return fail("{} URL \"{}\" names no host", label, base);
    if (scheme == "https") return {};
    if (scheme == "http" && is_loopback_authority(authority)) return {};
    // Reached by plain http to another host and by every other scheme, even one that points to
    // this computer.
    return fail("{} URL \"{}\" must use https:// (plain http only on this computer)", label, base);
}

std::string status_text(long status) {
    for (const auto& r : reasons)
        if (r.status == status) return fmt::format("{} {}", status, r.phrase);
    // A status not in the table is shown as its bare number: 404 gives "404 Not Found", 299 gives
    // "299".
    return fmt::format("{}", status);
}

} // namespace http_url
