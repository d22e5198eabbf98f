// libFuzzer target for the requests browsers and other programs send to the local web server:
// the request path (routing, the tile path, the viewer file names), the token header values and
// the REST body, and the page the server rewrites.
//
// The input is split at its first two zero bytes into a request path, a token and a presented
// token header value, and the rest as the body. Checked: a tile path that is accepted writes back
// (as the station's own tile address) to the same tile; a viewer file is only ever one of the
// table's, and a path with a ".." component is refused; the token check passes exactly when the
// presented value equals the token; a body reaches the handler unchanged exactly when it is UTF-8
// and within the limit; the rewritten page is UTF-8 with one script per "</head>". The presented
// value also stands for a Host and an Origin header: what is accepted reads back the same, and a
// write passes exactly from the station's own page.
#include "fuzz_support.hpp"
#include "util/utf8.hpp"
#include "web/routes.hpp"
#include "web/station_names.hpp"

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace {

using fuzz::check;

constexpr std::array<web::WebmapAsset, 3> table = {{
    {"a/b.js", "nested"},
    {"index.html", "<html><head></head></html>"},
    {"webmap.js", "js"},
}};

std::string_view take_piece(std::string_view& rest) {
    const std::size_t zero = rest.find('\0');
    const std::string_view piece = rest.substr(0, zero);
    rest = zero == std::string_view::npos ? std::string_view{} : rest.substr(zero + 1);
    return piece;
}

std::size_t count_of(std::string_view text, std::string_view what) {
    std::size_t n = 0;
    for (std::size_t at = text.find(what); at != std::string_view::npos;
         at = text.find(what, at + what.size()))
        ++n;
    return n;
}

void check_path(std::string_view target) {
    const std::string_view path = web::path_of(target);
    check(path.find('?') == std::string_view::npos, "the path ends before the query");
    const web::Route route = web::route_of(path, true);
    check((route == web::Route::Tile) == path.starts_with("/tiles/"), "tiles by prefix");

    if (const auto tile = web::parse_tile_path(path)) {
        check(tile->zoom <= 20, "zoom at most 20");
        const std::string again = tiles::tile_route_url("", *tile);
        check(web::parse_tile_path(again) == tile, "a tile address reads back as its tile");
    }

    const web::Answer answer =
        web::serve_viewer(path, web::WebmapConfig{std::nullopt, 8581}, table);
    check(answer.status == 200 || answer.status == 403 || answer.status == 404, "status");
    std::string name(path);
    while (name.starts_with('/'))
        name.erase(0, 1);
    bool dotdot = false;
    for (std::size_t start = 0;;) {
        const std::size_t slash = name.find('/', start);
        if (std::string_view(name).substr(start, slash - start) == "..") dotdot = true;
        if (slash == std::string::npos) break;
        start = slash + 1;
    }
    if (dotdot) check(answer.status == 403, "a \"..\" component is refused");
    if (answer.status == 200) {
        const bool page = path == "/" || path == "/index.html";
        check(page || web::find_asset(table, name).has_value(), "only the table's files");
    }
}

void check_gateway(std::string_view token, std::string_view presented, std::string_view body) {
    const std::array<std::string_view, 1> values = {presented};
    const auto early =
        web::gateway_before_body(ApiMethod::Put, "/api/v1/x", values, token, body.size());
    const bool passes = token.empty() || presented == token;
    check(passes == !(early && early->status == 401), "the token passes exactly when equal");

    std::string seen;
    bool called = false;
    const std::array<web::ApiHandler, 1> handlers = {
        [&](const ApiRequest& r) -> std::optional<ApiResponse> {
            called = true;
            seen = r.body;
            return ApiResponse{200, "{}"};
        }};
    const ApiResponse answer =
        web::gateway_with_body(ApiMethod::Put, "/api/v1/x", std::string(body), handlers);
    const bool acceptable = body.size() <= api::max_body_bytes && utf8::valid(body);
    check(called == acceptable, "handlers see exactly the acceptable bodies");
    if (called)
        check(seen == body && answer.status == 200, "the body reaches them unchanged");
    else
        check(answer.status == 400 || answer.status == 413, "a refused body is 400 or 413");

    const std::string page = web::inject_script(body, 8581);
    check(utf8::valid(page), "the page is UTF-8");
    check(count_of(page, "<script>") == count_of(body, "<script>") + count_of(body, "</head>"),
          "one script per head end");
}

// A header value as the server reads it for Host and Origin: what is accepted reads back the same,
// and a write passes the gate exactly when its Origin is the station's own page.
void check_names(std::string_view value) {
    const auto bracket = [](const std::string& host) {
        return host.find(':') != std::string::npos ? "[" + host + "]" : host;
    };
    if (const auto host = web::host_of_header(value)) {
        check(web::normal_host(*host) == *host, "a Host reads in its normal form");
        check(web::host_of_header(bracket(*host) + ":8580") == host, "a Host reads back");
    }
    const auto origin = web::parse_origin(value);
    if (origin) {
        const std::string again =
            fmt::format("{}://{}:{}", origin->scheme, bracket(origin->host), origin->port);
        check(web::parse_origin(again) == origin, "an Origin reads back");
    }
    const web::StationNames names({"gcs.example"});
    const bool own = web::origin_allowed(value, names, 8580);
    check(!own || (origin && origin->scheme == "http" && origin->port == 8580 &&
                   names.has(origin->host)),
          "only the station's page is its own");
    const web::GatewayRequest write{.method = ApiMethod::Put,
                                    .write = true,
                                    .path = "/api/v1/layers/x",
                                    .foreign_origin = !own};
    const auto early = web::gateway_before_body(write, web::GatewayPolicy{});
    check(own == !(early && early->status == 403), "a write passes exactly from its own page");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view rest(reinterpret_cast<const char*>(data), size);
    const std::string_view target = take_piece(rest);
    const std::string_view token = take_piece(rest);
    const std::string_view presented = take_piece(rest);
    check_path(target);
    check_gateway(token, presented, rest);
    check_names(presented);
    return 0;
}
