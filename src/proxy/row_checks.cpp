/*
 * Guards a list of proxy rows in two ways: it looks for a client row that would feed this
 * program's own server row, and it repairs the list so the two singleton kinds are present. The
 * loop check pairs each enabled client kind with its server kind, then compares port and host
 * text. Hosts are compared as written, with no name resolution. The repair edits the caller's
 * vector in place.
 */
#include "proxy/row_checks.hpp"

#include "util/text_format.hpp"

#include <algorithm>
#include <fmt/format.h>
#include <utility>

namespace proxy {
namespace {

// Folds ASCII letters only, whatever the locale. The size test comes first because std::equal
// takes no end for b.
bool equals_ignoring_case(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               const auto lower = [](char c) {
                   return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
               };
               return lower(x) == lower(y);
           });
}

// The server kind a client kind dials, or none for kinds that dial nothing.
std::optional<ProxyKind> server_counterpart(ProxyKind kind) {
    switch (kind) {
    case ProxyKind::UdpClient:
        return ProxyKind::UdpServer;
    case ProxyKind::TcpClient:
        return ProxyKind::TcpServer;
    case ProxyKind::Cat062Client:
        return ProxyKind::Cat062Server;
    default:
        return std::nullopt;
    }
}

} // namespace

bool is_loopback_name(std::string_view host) {
    const std::string_view h = text::trim(host);
    return equals_ignoring_case(h, "localhost") || h == "::1" || h.starts_with("127.");
}

bool serves_loopback(std::string_view host) {
    const std::string_view h = text::trim(host);
    return h.empty() || h == "0.0.0.0" || h == "::" || h == "[::]" || is_loopback_name(h);
}

std::optional<std::string> detect_output_loop(const std::vector<ProxyOutputConfig>& rows) {
    for (const ProxyOutputConfig& client : rows) {
        if (!client.enabled) continue;
        const auto server_kind = server_counterpart(client.kind);
        if (!server_kind || !is_loopback_name(client.host)) continue;
        for (const ProxyOutputConfig& server : rows) {
            // A row cannot match itself, since no client kind is its own counterpart.
            if (!server.enabled || server.kind != *server_kind || server.port != client.port ||
                !serves_loopback(server.host))
                continue;
            return fmt::format("{} {} dials our own {} on port {} — this loops the proxy into "
                               "itself",
                               kind_label(client.kind), row_label(client), kind_label(server.kind),
                               server.port);
        }
    }
    return std::nullopt;
}

void normalize_outputs(std::vector<ProxyOutputConfig>& rows,
                       const std::function<std::string()>& new_pair_code) {
    bool have_web = false;
    bool have_p2p = false;
    std::erase_if(rows, [&](const ProxyOutputConfig& row) {
        // For unrelated kinds this binds to have_p2p, but the next line returns before the flag is
        // touched.
        bool& seen = row.kind == ProxyKind::SkarnVeldeWeb ? have_web : have_p2p;
        if (row.kind != ProxyKind::SkarnVeldeWeb && row.kind != ProxyKind::P2pRemote) return false;
        // Returns the old flag while setting it: the first row gets false and stays, a second gets
        // true and is erased.
        return std::exchange(seen, true);
    });
    if (!have_web) {
        ProxyOutputConfig web;
        web.kind = ProxyKind::SkarnVeldeWeb;
        web.host = std::string(default_web_host);
        web.port = default_web_port;
        rows.push_back(std::move(web));
    }
    if (!have_p2p) {
        ProxyOutputConfig p2p;
        p2p.kind = ProxyKind::P2pRemote;
        rows.push_back(std::move(p2p));
    }
    // Runs after the appends, so a peer-to-peer row added just above also gets its code.
    for (ProxyOutputConfig& row : rows)
        if (row.kind == ProxyKind::P2pRemote && row.pair_code.empty() && new_pair_code)
            row.pair_code = new_pair_code();
}

} // namespace proxy
