/*
 * Turns request paths, methods and bodies into answers for the viewer's files, the map tiles and
 * the REST gateway, without handling the client's connection. route_of picks the branch. For the
 * gateway, gateway_before_body judges what is known from the head; an empty result means that the
 * body may be read and given to gateway_with_body, which asks the handlers. serve_tile tries the
 * cache on disk before the upstream server, and serve_viewer reads the compiled-in table or a
 * directory. Settings come in as arguments, and what outlasts a call is the tile cache's files and
 * a logger.
 */
#include "web/routes.hpp"

#include "util/files.hpp"
#include "util/log.hpp"
#include "util/text_parse.hpp"
#include "util/utf8.hpp"

#include <algorithm>
#include <fmt/format.h>
#include <system_error>

namespace web {
namespace {

Answer text_answer(int status, std::string_view text) {
    return {status, "text/plain", std::string(text)};
}

// The text is placed between the quotes without escaping, so it must hold no quote, backslash or
// control character.
ApiResponse json_error(std::uint16_t status, std::string_view text) {
    return {status, fmt::format("{{\"error\":\"{}\"}}", text)};
}

} // namespace

std::string_view path_of(std::string_view target) {
    // Without a query, find gives npos and substr keeps the whole target.
    return target.substr(0, target.find('?'));
}

Route route_of(std::string_view path, bool has_viewer) {
    if (path.starts_with("/tiles/")) return Route::Tile;
    if (path.starts_with(api_prefix)) return Route::Api;
    return has_viewer ? Route::Viewer : Route::NoBundle;
}

// The match is exact and case-sensitive; HEAD, like an unknown method, becomes Other.
ApiMethod api_method_of(std::string_view method) {
    if (method == "GET") return ApiMethod::Get;
    if (method == "PUT") return ApiMethod::Put;
    if (method == "POST") return ApiMethod::Post;
    if (method == "DELETE") return ApiMethod::Delete;
    return ApiMethod::Other;
}

std::string body_over_limit_json() {
    return fmt::format("{{\"error\":\"body over {} bytes\"}}", api::max_body_bytes);
}

std::optional<ApiResponse> gateway_before_body(ApiMethod method, std::string_view path,
                                               std::span<const std::string_view> presented,
                                               std::string_view token,
                                               std::optional<std::size_t> declared_length) {
    return gateway_before_body(GatewayRequest{.method = method,
                                              .path = path,
                                              .presented = presented,
                                              .declared_length = declared_length},
                               GatewayPolicy{.token = token});
}

// Everything but GET and HEAD counts as a write, so an unknown method meets the stricter checks.
bool is_write_method(std::string_view method) {
    return method != "GET" && method != "HEAD";
}

// The first check that fails gives the answer, so their order decides what a client learns. The
// token comes before the origin, the ping and the length, so with a token set even a ping needs
// it. The path must begin with api_prefix: substr throws when the path is shorter.
std::optional<ApiResponse> gateway_before_body(const GatewayRequest& request,
                                               const GatewayPolicy& policy) {
    // One value to compare: a request that carried many could try as many guesses at once.
    if (request.presented.size() > 1) return json_error(400, token_repeated_error);
    if (!policy.token.empty()) {
        // The hold is tested before the token is compared, so during a hold even the right token
        // gets 429 and a guess learns nothing.
        if (request.held_for) return json_error(429, token_held_error(*request.held_for));
        // The value is compared in full, so the time taken tells nothing about how much of it
        // matched.
        if (request.presented.empty() || !api::token_matches(request.presented[0], policy.token))
            return json_error(401, "bad or missing X-Overlay-Token");
    } else if (request.write && policy.writes_need_token) {
        return json_error(401, writes_need_token_error);
    }
    if (request.write && request.foreign_origin) return json_error(403, foreign_origin_error);
    if (request.method == ApiMethod::Get && request.path.substr(api_prefix.size()) == "/ping")
        return ApiResponse{200, R"({"ok":true,"v":1})"};
    // A body without a declared length passes here and is measured in gateway_with_body once it
    // has been read.
    if (request.declared_length && *request.declared_length > api::max_body_bytes)
        return ApiResponse{413, body_over_limit_json()};
    return std::nullopt;
}

// Tells a wrong token from a missing one: only a 401 to a request that presented exactly one value
// counts. A 401 given because writes need a token is left out too, as the policy's token is empty
// then.
bool token_refused(const GatewayRequest& request, const GatewayPolicy& policy,
                   const ApiResponse& answer) {
    return answer.status == 401 && !policy.token.empty() && request.presented.size() == 1;
}

Answer gateway_answer(ApiResponse response, const std::optional<Hold>& held_for) {
    Answer a{response.status, "application/json", std::move(response.body)};
    // Both conditions are needed, since a handler may answer 429 of its own while no hold applies.
    if (response.status == 429 && held_for) a.retry_after = held_for->wait;
    return a;
}

std::string token_held_error(const Hold& held) {
    const auto whose = [](HeldBy by) -> std::string_view {
        switch (by) {
        case HeldBy::Own:
            return "your address";
        case HeldBy::Shared:
            return "your address and from others counted with it";
        case HeldBy::Others:
            return "other addresses, more than the station can tell apart from yours";
        }
        return "your address";
    };
    return fmt::format("too many wrong tokens from {}: try again in {} s", whose(held.by),
                       held.wait.count());
}

Answer host_refused(std::string_view path) {
    // The viewer flag does not matter here: it only chooses between the two routes that are not
    // Api, and both get plain text.
    if (route_of(path, false) == Route::Api) {
        const ApiResponse json = json_error(403, host_refused_text);
        return {json.status, "application/json", json.body};
    }
    return text_answer(403, host_refused_text);
}

// Handlers are asked in their order and the first that answers ends the search; one that returns
// nothing passes the request on. They see the path without api_prefix and a body already checked
// for size and UTF-8.
ApiResponse gateway_with_body(ApiMethod method, std::string_view path, std::string body,
                              std::span<const ApiHandler> handlers) {
    if (body.size() > api::max_body_bytes) return ApiResponse{413, body_over_limit_json()};
    if (!utf8::valid(body)) return json_error(400, "body is not valid UTF-8");
    const ApiRequest request{method, std::string(path.substr(api_prefix.size())), std::move(body)};
    for (const ApiHandler& handler : handlers) {
        if (!handler) continue;
        if (auto answer = handler(request)) return std::move(*answer);
    }
    return json_error(404, "not found");
}

// Accepts zoom/x/y with an optional kind word in front: "/tiles/5/10/12" gives Satellite at zoom
// 5, x 10, y 12. The prefix is stripped as often as it repeats.
std::optional<tiles::TileCoord> parse_tile_path(std::string_view path) {
    std::string_view rest = path;
    while (rest.starts_with("/tiles/"))
        rest.remove_prefix(7);
    std::vector<std::string_view> pieces;
    for (std::size_t start = 0;;) {
        const std::size_t slash = rest.find('/', start);
        // For the last piece slash is npos, and the oversized length is cut to the end of the
        // text. At least one piece is always stored, so pieces[0] below exists even for an empty
        // path.
        pieces.push_back(rest.substr(start, slash - start));
        if (slash == std::string_view::npos) break;
        start = slash + 1;
    }
    tiles::TileCoord tile;
    tile.kind = tiles::MapKind::Satellite;
    std::size_t next = 0;
    if (const auto kind = tiles::kind_from_word(pieces[0])) {
        tile.kind = *kind;
        next = 1;
    }
    // The count must match exactly, so a trailing slash, which adds an empty piece, makes the path
    // invalid.
    if (pieces.size() != next + 3) return std::nullopt;
    const auto zoom = text_parse::u8(pieces[next]);
    const auto x = text_parse::u32(pieces[next + 1]);
    const auto y = text_parse::u32(pieces[next + 2]);
    if (!zoom || !x || !y || *zoom > 20) return std::nullopt;
    tile.zoom = *zoom;
    tile.x = *x;
    tile.y = *y;
    return tile;
}

std::string_view tile_content_type(std::string_view bytes) {
    return bytes.starts_with("\x89PNG") ? "image/png" : "image/jpeg";
}

// Blocks its caller while it reads the disk and, on a cache miss, while it fetches from upstream.
Answer serve_tile(std::string_view path, const TileSource& source) {
    static const auto log = logging::get("skarnvelde::http_api");
    // The detail goes to the source's callback or, without one, to the log; the client is told
    // only that the tile is unavailable.
    const auto failed = [&source](std::string line) {
        if (source.failed)
            source.failed(std::move(line));
        else
            log->warn("{}", line);
        return text_answer(404, "tile unavailable");
    };
    const auto tile = parse_tile_path(path);
    if (!tile) return text_answer(400, "bad tile path");
    const std::filesystem::path file = source.cache_root.empty()
                                           ? tiles::tile_cache_path(*tile)
                                           : tiles::tile_cache_path(*tile, source.cache_root);
    if (auto cached = files::read_all(file)) {
        std::string_view type = tile_content_type(*cached);
        return {200, std::string(type), std::move(*cached)};
    }
    const std::string url = tiles::tile_upstream_url(*tile, source.endpoints);
    if (!source.make_client) return text_answer(404, "tile unavailable"); // the cache only
    auto client = source.make_client();
    if (!client) return failed(fmt::format("tile proxy: client build failed: {}", client.error()));
    auto got = (*client)->get(url);
    if (!got) return failed(fmt::format("tile proxy: {} failed: {}", url, got.error()));
    if (!got->ok()) return failed(fmt::format("tile proxy: {} returned {}", url, got->status));
    std::error_code ec;
    // Errors in creating the directory or writing the file are ignored on purpose: the tile is in
    // memory and is still served, and a later request fetches it again.
    std::filesystem::create_directories(file.parent_path(), ec);
    (void)files::write_atomic(file, got->body, false);
    // The type is read from the bytes before they are moved into the answer. It views a string
    // literal, so it stays valid afterwards.
    std::string_view type = tile_content_type(got->body);
    return {200, std::string(type), std::move(got->body)};
}

// The table must be sorted by name in byte order, with forward slashes, or the binary search
// misses entries. lower_bound gives the first name not less than the one sought, hence the
// equality test after it.
std::optional<WebmapAsset> find_asset(std::span<const WebmapAsset> table, std::string name) {
    std::replace(name.begin(), name.end(), '\\', '/');
    const auto it = std::lower_bound(
        table.begin(), table.end(), name,
        [](const WebmapAsset& a, const std::string& n) { return a.name < std::string_view(n); });
    if (it == table.end() || it->name != name) return std::nullopt;
    return *it;
}

std::string_view content_type_of(std::string_view name) {
    const std::size_t dot = name.rfind('.');
    // A name without a dot is taken whole as its extension, and the match is case-sensitive:
    // "app.JS" gets the fallback type.
    const std::string_view ext = dot == std::string_view::npos ? name : name.substr(dot + 1);
    if (ext == "js") return "application/javascript";
    if (ext == "css") return "text/css";
    if (ext == "png") return "image/png";
    if (ext == "html") return "text/html; charset=utf-8";
    if (ext == "wasm") return "application/wasm";
    return "application/octet-stream";
}

// Puts the script before every "</head>", and a page without one gets none. With ws_port 9001, a
// page opened on host "station" without "ws=" in its query has its address rewritten to end in
// "?ws=station:9001". The doubled braces are the formatter's escape for single ones.
std::string inject_script(std::string_view page, std::uint16_t ws_port) {
    const std::string script = fmt::format(
        "<script>\n"
        "if (!location.search.includes('ws=')) {{\n"
        "    history.replaceState(null, '', location.pathname + '?ws=' + location.hostname + "
        "':{}' + location.hash);\n"
        "}}\n"
        "</script>",
        ws_port);
    const std::string text = text_parse::lossy_utf8(page);
    constexpr std::string_view head_end = "</head>";
    std::string out;
    out.reserve(text.size() + script.size());
    std::size_t from = 0;
    for (std::size_t at; (at = text.find(head_end, from)) != std::string::npos;
         from = at + head_end.size()) {
        out.append(text, from, at - from);
        out += script;
        out += head_end;
    }
    out.append(text, from);
    return out;
}

// The page itself is returned as an owned body because the script changes it; other compiled-in
// files go out as a view of the table's bytes with an empty body, which avoids a copy.
ViewerAnswer serve_viewer(std::string_view path, const WebmapConfig& config,
                          std::span<const WebmapAsset> table) {
    const auto refusal = [](int status, std::string_view text) {
        return ViewerAnswer{status, "text/plain", std::string(text), std::nullopt};
    };
    const bool page = path == "/" || path == "/index.html";
    std::string_view name_view = path;
    // All leading slashes must go: joining root with an absolute name would discard root.
    while (name_view.starts_with('/'))
        name_view.remove_prefix(1);
    const std::string name = page ? std::string("index.html") : std::string(name_view);
    const std::string type(content_type_of(name));

    if (!config.dist_dir) {
        for (std::size_t start = 0;;) {
            const std::size_t slash = name.find('/', start);
            // Whole pieces are compared, so "a..b" is allowed while "a/../b" is refused.
            if (std::string_view(name).substr(start, slash - start) == "..")
                return refusal(403, "Forbidden");
            if (slash == std::string::npos) break;
            start = slash + 1;
        }
        const auto asset = find_asset(table, name);
        if (!asset) return refusal(404, "Not Found");
        if (page) return {200, type, inject_script(asset->bytes, config.ws_port), std::nullopt};
        return {200, type, std::string(), asset->bytes};
    }
    std::error_code ec;
    const auto root = std::filesystem::canonical(*config.dist_dir, ec);
    if (ec) return refusal(404, "Not Found");
    // Resolves symbolic links and ".." against the real directory tree, and fails for a missing
    // file, which gives the 404.
    const auto file = std::filesystem::canonical(root / name, ec);
    if (ec) return refusal(404, "Not Found");
    // Both paths are canonical, so a relative path that begins with ".." means the file lies
    // outside root, also when a link inside root led there.
    const auto inside = file.lexically_relative(root);
    if (inside.empty() || *inside.begin() == "..") return refusal(403, "Forbidden");
    auto read = files::read_all(file);
    if (!read) return refusal(404, "Not Found");
    if (page) return {200, type, inject_script(*read, config.ws_port), std::nullopt};
    return {200, type, std::move(*read), std::nullopt};
}

// A compiled-in index.html wins even when a directory is given; the directory is used only without
// one, and with neither there is no viewer.
std::optional<WebmapConfig> viewer_config(std::span<const WebmapAsset> table,
                                          std::optional<std::filesystem::path> dist_dir,
                                          std::uint16_t ws_port) {
    if (find_asset(table, "index.html")) return WebmapConfig{std::nullopt, ws_port};
    if (dist_dir) return WebmapConfig{std::move(dist_dir), ws_port};
    return std::nullopt;
}

} // namespace web
