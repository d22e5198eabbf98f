#pragma once
// What the local HTTP server answers, as functions of the request's pieces: which route a path
// takes, the tile path, the REST gateway's checks, the viewer files and the page's script. No
// socket here: the server (http_server.hpp) hands these the request and sends their answers.
#include "model/api_types.hpp"
#include "tiles/fetch.hpp"
#include "tiles/tiles.hpp"
#include "web/token_guard.hpp"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace web {

// One answer: status, content type and body bytes, and the wait a refused client is asked to
// keep (sent as "Retry-After" when not 0).
struct Answer {
    int status = 200;
    std::string content_type;
    std::string body;
    std::chrono::seconds retry_after{0};
    bool operator==(const Answer&) const = default;
};

// --- Routing -------------------------------------------------------------------------------------

enum class Route : std::uint8_t { Tile, Api, NoBundle, Viewer };

// The path up to its first "?" (all of it when there is none).
std::string_view path_of(std::string_view target);
// The route of a path (already cut at "?"); `has_viewer` whether any viewer files are served.
Route route_of(std::string_view path, bool has_viewer);

inline constexpr std::string_view api_prefix = "/api/v1";
// What to do: the set-up installs emscripten and the Dear ImGui sources, and a build configured
// after it builds the client.
inline constexpr std::string_view no_bundle_text =
    "No map viewer bundle (this build has no browser client: run tools/setup.sh, then configure "
    "and build again)";

// --- REST gateway --------------------------------------------------------------------------------

// A REST handler: an answer, or nothing when the request is not its own. Called on the server's
// threads, so it must be safe to call from any thread.
using ApiHandler = std::function<std::optional<ApiResponse>(const ApiRequest&)>;

ApiMethod api_method_of(std::string_view method);

// The gateway's checks before the body is read, in order: the token header given once at most,
// the token (when `token` is not empty, the one `presented` value of the token header must equal
// it), the built-in ping (GET "/ping" after the prefix) and a declared body length over the limit.
// `path` is the request path cut at "?". An answer ends the request.
std::optional<ApiResponse> gateway_before_body(ApiMethod method, std::string_view path,
                                               std::span<const std::string_view> presented,
                                               std::string_view token,
                                               std::optional<std::size_t> declared_length);

// Whether a method can change anything: every method but GET and HEAD.
bool is_write_method(std::string_view method);

// A gateway request as the checks before its body see it.
struct GatewayRequest {
    ApiMethod method = ApiMethod::Get;
    bool write = false;                          // is_write_method of its method
    std::string_view path;                       // cut at "?"
    std::span<const std::string_view> presented; // the token header's values
    std::optional<std::size_t> declared_length;
    bool foreign_origin = false; // a browser Origin other than the station's own page
    // The request's address is held back after wrong tokens (token_guard.hpp): the wait left,
    // and whose wrong tokens they were.
    std::optional<Hold> held_for = std::nullopt;
};
struct GatewayPolicy {
    std::string_view token; // empty: no token check
    // Shared beyond this computer without a token: every write is refused, reads still answer.
    bool writes_need_token = false;
};
// The checks before the body, in order: more than one token header (400); with a token set, an
// address held back after wrong tokens (429) and the token (401); a write without a token beyond
// this computer (401), a write from another site's page (403), the ping, a declared length over
// the limit.
std::optional<ApiResponse> gateway_before_body(const GatewayRequest& request,
                                               const GatewayPolicy& policy);
// Whether the gateway's answer refused the one token the request presented: a wrong token, which
// counts against the request's address.
bool token_refused(const GatewayRequest& request, const GatewayPolicy& policy,
                   const ApiResponse& answer);
// A gateway answer as sent: JSON, and on a 429 the wait the address is held back as
// "Retry-After".
Answer gateway_answer(ApiResponse response, const std::optional<Hold>& held_for);

inline constexpr std::string_view token_repeated_error = "more than one X-Overlay-Token header";
// Why a held-back address is refused, by whose wrong tokens: "too many wrong tokens from your
// address: try again in {} s"; "too many wrong tokens from your address and from others counted
// with it: …"; "too many wrong tokens from other addresses, more than the station can tell apart
// from yours: …".
std::string token_held_error(const Hold& held);
inline constexpr std::string_view writes_need_token_error =
    "writes need a token: the station shares beyond this computer without one";
inline constexpr std::string_view foreign_origin_error =
    "origin not allowed: only the station's own page may make changes";
inline constexpr std::string_view host_refused_text =
    "host not allowed: this station answers only to its own names and addresses";
// The answer to a request whose Host is not one of the station's names: JSON on the gateway's
// paths, plain text elsewhere.
Answer host_refused(std::string_view path);

// The rest of the gateway once the body is read: 413 over the limit, 400 for a body that is not
// UTF-8, then the first handler's answer, else 404 {"error":"not found"}.
ApiResponse gateway_with_body(ApiMethod method, std::string_view path, std::string body,
                              std::span<const ApiHandler> handlers);

// The 413 answer's body.
std::string body_over_limit_json();

// --- Tiles ---------------------------------------------------------------------------------------

// A "/tiles/" path as a tile: "[kind/]zoom/x/y", kind one of hyb, sat, map, ter (any other
// first piece is the zoom of a satellite tile); decimal numbers with an optional "+", zoom at
// most 20, nothing after y. Nothing for any other text.
std::optional<tiles::TileCoord> parse_tile_path(std::string_view path);

// Where the tile route takes tiles from: the disk cache (under `cache_root`, the user's cache
// folder when empty) or the upstream servers through a fresh client per fetch (none without
// `make_client`: the cache only). A failed fetch is handed to `failed` as its log line (the
// server counts them with its other peer events: any page can ask for tiles at will); without
// it the line is logged as a warning.
struct TileSource {
    tiles::TileEndpoints endpoints = tiles::TileEndpoints::upstream();
    tiles::HttpClientFactory make_client;
    std::filesystem::path cache_root;
    std::function<void(std::string line)> failed;
};

// The time-out of upstream tile fetches.
inline constexpr auto tile_fetch_timeout = std::chrono::seconds(10);

// "image/png" for bytes that begin with the PNG signature, else "image/jpeg".
std::string_view tile_content_type(std::string_view bytes);

// Answers one tile path: 400 "bad tile path", the cached file, or the upstream tile (stored in
// the cache), or 404 "tile unavailable". Blocks for up to the fetch time-out.
Answer serve_tile(std::string_view path, const TileSource& source);

// --- Viewer files --------------------------------------------------------------------------------

// Where the browser client's files come from: the copies compiled into the program (no folder)
// or a development folder; `ws_port` is written into the page.
struct WebmapConfig {
    std::optional<std::filesystem::path> dist_dir;
    std::uint16_t ws_port = 0;
};

// One file compiled into the program.
struct WebmapAsset {
    std::string_view name;
    std::string_view bytes;
};

// The compiled-in files, sorted by name (byte-wise); empty until the browser client is built in.
std::span<const WebmapAsset> webmap_assets();
// A compiled-in file by name ("\" read as "/"), by binary search over `table`.
std::optional<WebmapAsset> find_asset(std::span<const WebmapAsset> table, std::string name);

std::string_view content_type_of(std::string_view name);
// The page with the script that adds "?ws=host:port" before every "</head>".
std::string inject_script(std::string_view page, std::uint16_t ws_port);

// A viewer file's answer. A compiled-in file is borrowed from the table (whose bytes live as long
// as the program), so a file answered to many peers at once is held once; the page (its script
// written in), a folder's file and a refusal are held by the answer itself.
struct ViewerAnswer {
    int status = 200;
    std::string content_type;
    std::string held;
    std::optional<std::string_view> borrowed;
    std::string_view body() const { return borrowed ? *borrowed : std::string_view(held); }
};

// Answers a viewer-file path (cut at "?") from `table` or the config's folder.
ViewerAnswer serve_viewer(std::string_view path, const WebmapConfig& config,
                          std::span<const WebmapAsset> table);

// The viewer configuration the application hands the server: the compiled-in files when they
// hold "index.html", else the development folder found, else none.
std::optional<WebmapConfig> viewer_config(std::span<const WebmapAsset> table,
                                          std::optional<std::filesystem::path> dist_dir,
                                          std::uint16_t ws_port);

} // namespace web
