#include "link/p2p/rendezvous.hpp"

#include "util/log.hpp"
#include "util/text_parse.hpp"

#include <algorithm>
#include <array>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fmt/format.h>
#include <sys/random.h>

namespace p2p {
namespace {

const std::shared_ptr<spdlog::logger>& log() {
    static const auto logger = logging::get("skarnvelde::p2p");
    return logger;
}

std::string lower(std::string_view text) {
    std::string out(text);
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

bool is_loopback_host(std::string_view authority) {
    if (authority.find('@') != std::string_view::npos) return false; // no user part
    std::string_view host = authority;
    if (host.starts_with('[')) {
        const std::size_t close = host.find(']');
        if (close == std::string_view::npos) return false;
        const std::string_view rest = host.substr(close + 1);
        if (!rest.empty() && !rest.starts_with(':')) return false;
        return host.substr(1, close - 1) == "::1";
    }
    if (const std::size_t colon = host.find(':'); colon != std::string_view::npos)
        host = host.substr(0, colon);
    return lower(host) == "localhost" || is_ipv4_loopback(host);
}

struct Reason {
    long status;
    const char* phrase;
};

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

// Pauses `duration`, asking `cancel` before every step of at most `poll`. True when cancelled.
bool pause_cancelled(const SignalContext& c, std::chrono::milliseconds duration) {
    const auto end = c.clock.steady() + duration;
    for (auto now = c.clock.steady(); now < end; now = c.clock.steady()) {
        if (c.cancel()) return true;
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - now);
        c.sleep(std::min(c.poll, std::max(left, std::chrono::milliseconds(1))));
    }
    return c.cancel();
}

} // namespace

std::string_view role_word(P2pRole role) {
    return role == P2pRole::Field ? "field" : "remote";
}

std::string rendezvous_url(std::string_view configured) {
    if (const char* value = std::getenv(rendezvous_env); value != nullptr) {
        if (text_parse::check_utf8(value)) return value;
    }
    return std::string(configured);
}

std::string generate_pair_code() {
    static_assert(pair_code_alphabet.size() ==
                  32); // 256 % 32 == 0: a byte's low 5 bits are uniform
    std::array<unsigned char, pair_code_length> random{};
    std::size_t filled = 0;
    while (filled < random.size()) {
        const ssize_t n = getrandom(random.data() + filled, random.size() - filled, 0);
        if (n > 0) {
            filled += static_cast<std::size_t>(n);
        } else if (n < 0 && errno != EINTR) {
            // getrandom only fails on kernels without it (before 3.17); nothing safe remains.
            std::abort();
        }
    }
    std::string code;
    code.reserve(pair_code_length);
    for (const unsigned char byte : random)
        code.push_back(pair_code_alphabet[byte & 0x1f]);
    return code;
}

std::string strip_trailing_slashes(std::string_view base) {
    while (base.ends_with('/'))
        base.remove_suffix(1);
    return std::string(base);
}

Result<void> check_base_url(std::string_view base) {
    const std::size_t scheme_end = base.find("://");
    if (scheme_end == std::string_view::npos)
        return fail("rendezvous server URL \"{}\" has no https:// scheme", base);
    const std::string scheme = lower(base.substr(0, scheme_end));
    std::string_view authority = base.substr(scheme_end + 3);
    authority = authority.substr(0, authority.find_first_of("/?#"));
    if (authority.empty()) return fail("rendezvous server URL \"{}\" names no host", base);
    if (scheme == "https") return {};
    if (scheme == "http" && is_loopback_host(authority)) return {};
    return fail("rendezvous server URL \"{}\" must use https:// (plain http only on this "
                "computer)",
                base);
}

std::string status_text(long status) {
    for (const auto& r : reasons)
        if (r.status == status) return fmt::format("{} {}", status, r.phrase);
    return fmt::format("{}", status);
}

Result<std::string> signal_loop(const SignalContext& c, std::optional<std::string_view> own_sdp) {
    if (c.cancel()) return fail("cancelled");
    const std::string url = c.base + std::string(offer_path);
    const std::string body = offer_request_body(c.config, own_sdp.value_or(""));
    for (;;) {
        if (c.clock.steady() > c.deadline) return fail("timed out waiting for peer");
        std::optional<std::string> problem;
        auto response = c.http.post_json(url, body);
        if (!response) {
            problem = fmt::format("network: {}", response.error());
        } else if (response->status < 200 || response->status > 299) {
            problem = fmt::format("HTTP {}", status_text(response->status));
        } else {
            auto peer = parse_offer_response(response->body);
            if (!peer)
                problem = fmt::format("parse: {}", peer.error());
            else if (*peer)
                return std::move(**peer);
        }
        if (problem) {
            log()->warn("p2p rendezvous: {}", *problem);
            c.progress(fmt::format("rendezvous error, retrying ({})", *problem));
        }
        if (pause_cancelled(c, c.pause)) return fail("cancelled");
    }
}

} // namespace p2p
