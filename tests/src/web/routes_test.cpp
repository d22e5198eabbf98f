/*
 * Checks the web server's decisions as plain function calls, with no socket open: which route a
 * path takes, what the API gateway answers before and after a body is read, and which file the
 * viewer serves. Most tests walk a table of inputs and expected results and print the failing
 * input. A request's path through them is route_of() first, then either the gateway, whose early
 * answer spares reading the body, or serve_viewer(), which takes files from a compiled-in table or
 * from a folder. The folder tests build their own tree in a temporary directory.
 */
#include "temp_dir.hpp"
#include "util/files.hpp"
#include "web/routes.hpp"
#include "web/ws_server.hpp"

#include <array>
#include <chrono>
#include <gtest/gtest.h>
#include <string>

namespace web_routes_test {

namespace {

using test_support::TempDir;
using tiles::MapKind;
using web::Route;
using namespace std::chrono_literals;

TEST(WebRoutes, PathsTakeTheirRoute) {
    struct Case {
        std::string_view target;
        bool has_viewer;
        Route route;
    };
    // path_of() drops the query first, so "tiles/" after a question mark cannot make a tile
    // request. Tile and API paths are recognised with or without a viewer; has_viewer only decides
    // what becomes of the rest, and "/tiles" without its closing slash belongs to the rest.
    const Case cases[] = {
        {"/tiles/5/10/12", true, Route::Tile},
        {"/api/v1/ping?x=1", true, Route::Api},
        {"/api/v1x", true, Route::Api}, // a plain prefix test
        {"/api/v1", false, Route::Api},
        {"/api/v", false, Route::NoBundle},
        {"/tiles", false, Route::NoBundle},
        {"/", false, Route::NoBundle},
        {"/", true, Route::Viewer},
        {"/index.html?tiles/", true, Route::Viewer},
    };
    for (const auto& c : cases)
        EXPECT_EQ(web::route_of(web::path_of(c.target), c.has_viewer), c.route) << c.target;
}

TEST(WebRoutes, TilePathsAreReadOrRefused) {
    struct Case {
        std::string_view path;
        std::optional<tiles::TileCoord> tile;
    };
    // The pieces are an optional kind, then zoom, x and y, while TileCoord takes x, y, zoom, kind:
    // "/tiles/5/10/12" gives {10, 12, 5}, and a missing kind means Satellite. A leading plus is
    // accepted before digits but not alone. x has only to fit 32 bits, so 4294967295 passes and
    // 4294967296 does not.
    const Case cases[] = {
        {"/tiles/5/10/12", tiles::TileCoord{10, 12, 5, MapKind::Satellite}},
        {"/tiles/hyb/+3/1/2", tiles::TileCoord{1, 2, 3, MapKind::Hybrid}},
        {"/tiles/ter/20/4294967295/0", tiles::TileCoord{4294967295u, 0, 20, MapKind::Terrain}},
        {"/tiles//tiles/map/1/0/1", tiles::TileCoord{0, 1, 1, MapKind::Map}},
        {"/tiles/ter/21/0/0", std::nullopt},  // zoom above 20
        {"/tiles/sat/3/1/2/x", std::nullopt}, // extra piece
        {"/tiles/sat/3/1/2.png", std::nullopt},
        {"/tiles/sat/256/0/0", std::nullopt}, // zoom overflow
        {"/tiles/sat/3/4294967296/0", std::nullopt},
        {"/tiles/sat/+/1/2", std::nullopt},
        {"/tiles/sat/-3/1/2", std::nullopt},
        {"/tiles/sat/3/1/", std::nullopt},
        {"/tiles/", std::nullopt},
        {"/tiles/sat/3//1/2", std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(web::parse_tile_path(c.path), c.tile) << c.path;
}

TEST(WebGateway, TokenPingAndDeclaredSizeComeBeforeTheBody) {
    using V = std::vector<std::string_view>;
    struct Case {
        ApiMethod method;
        std::string_view path;
        // One entry for each token header the request carried, so an absent header and a repeated
        // one can be told apart.
        V presented;
        std::string_view token;
        std::optional<std::size_t> declared;
        std::optional<std::uint16_t> status; // none: the request goes on to the body
    };
    // The order of the checks shows where two could apply. A PUT declaring 1,048,577 bytes without
    // a token gets 401, not 413, so a caller without the token learns nothing about sizes. Two
    // token headers get 400 even when no token is configured. Only GET on exactly "/api/v1/ping"
    // is answered here; POST and "/api/v1/pingx" go on.
    const Case cases[] = {
        {ApiMethod::Get, "/api/v1/ping", {}, "", {}, 200},
        {ApiMethod::Post, "/api/v1/ping", {}, "", {}, {}},
        {ApiMethod::Get, "/api/v1/pingx", {}, "", {}, {}},
        {ApiMethod::Get, "/api/v1/ping", {}, "s3cret", {}, 401}, // even the ping needs it
        {ApiMethod::Get, "/api/v1/ping", V{"s3cret"}, "s3cret", {}, 200},
        // One value to compare: a second header, right or not, refuses the request.
        {ApiMethod::Get, "/api/v1/ping", V{"wrong", "s3cret"}, "s3cret", {}, 400},
        {ApiMethod::Get, "/api/v1/ping", V{"s3cret", "s3cret"}, "s3cret", {}, 400},
        {ApiMethod::Get, "/api/v1/ping", V{"a", "b"}, "", {}, 400},
        {ApiMethod::Get, "/api/v1/ping", V{"s3cret "}, "s3cret", {}, 401},
        {ApiMethod::Get, "/api/v1/ping", V{"s3cre"}, "s3cret", {}, 401},
        {ApiMethod::Put, "/api/v1/layers/a", V{"s3cret"}, "s3cret", 1'048'576, {}},
        {ApiMethod::Put, "/api/v1/layers/a", V{"s3cret"}, "s3cret", 1'048'577, 413},
        {ApiMethod::Put, "/api/v1/layers/a", {}, "s3cret", 1'048'577, 401},
    };
    for (const auto& c : cases) {
        const auto answer =
            web::gateway_before_body(c.method, c.path, c.presented, c.token, c.declared);
        // An absent answer is turned into an absent status, so "goes on to the body" can be
        // compared like any status code.
        EXPECT_EQ(answer ? std::optional(answer->status) : std::nullopt, c.status)
            << c.path << " presented " << c.presented.size();
    }
    EXPECT_EQ(web::gateway_before_body(ApiMethod::Get, "/api/v1/ping", {}, "", {})->body,
              R"({"ok":true,"v":1})");
    EXPECT_EQ(web::gateway_before_body(ApiMethod::Get, "/api/v1/x", {}, "t", {})->body,
              R"({"error":"bad or missing X-Overlay-Token"})");
}

TEST(WebGateway, AnAddressHeldBackAfterWrongTokensGets429UntilItsWindowEnds) {
    using V = std::vector<std::string_view>;
    const web::GatewayPolicy policy{.token = "s3cret"};
    struct Case {
        V presented;
        std::optional<web::Hold> held;
        std::uint16_t status;
        bool counts; // a wrong token against the address
    };
    const web::Hold held{42s, web::HeldBy::Own};
    // The hold is looked at before the token, which is why a right and a wrong one both get 429.
    // Guesses made while held are not counted, so they are no further wrong tokens against the
    // address.
    const Case cases[] = {
        {V{"s3cret"}, std::nullopt, 200, false},
        {V{"guess"}, std::nullopt, 401, true},
        {V{}, std::nullopt, 401, false}, // no guess: any page can send that
        {V{"guess", "s3cret"}, std::nullopt, 400, false},
        {V{"s3cret"}, held, 429, false}, // held back: the right token waits too
        {V{"guess"}, held, 429, false},
    };
    for (const auto& c : cases) {
        const web::GatewayRequest request{.method = ApiMethod::Get,
                                          .path = "/api/v1/ping",
                                          .presented = c.presented,
                                          .held_for = c.held};
        const auto answer = web::gateway_before_body(request, policy);
        ASSERT_TRUE(answer);
        EXPECT_EQ(answer->status, c.status);
        // Only a 401 for a token that was really presented counts. The answer is passed in along
        // with the request because the request alone does not tell whether it was refused for its
        // token or for another reason.
        EXPECT_EQ(web::token_refused(request, policy, *answer), c.counts) << answer->status;
        // The waiting time is carried from the hold into the answer to be sent: 42 s with a 429,
        // and zero with the other statuses.
        const web::Answer sent = web::gateway_answer(*answer, request.held_for);
        EXPECT_EQ(sent.content_type, "application/json");
        EXPECT_EQ(sent.retry_after, c.status == 429 ? 42s : 0s);
    }
    // The answer says whose wrong tokens hold the address back.
    const std::pair<web::HeldBy, std::string_view> texts[] = {
        {web::HeldBy::Own,
         R"({"error":"too many wrong tokens from your address: try again in 7 s"})"},
        {web::HeldBy::Shared, R"({"error":"too many wrong tokens from your address and from )"
                              R"(others counted with it: try again in 7 s"})"},
        {web::HeldBy::Others, R"({"error":"too many wrong tokens from other addresses, more )"
                              R"(than the station can tell apart from yours: try again in 7 s"})"},
    };
    // The right token is presented in all three cases, so the text can come only from the hold and
    // its cause.
    for (const auto& [by, text] : texts)
        EXPECT_EQ(web::gateway_before_body(
                      {.presented = V{"s3cret"}, .held_for = web::Hold{7s, by}}, policy)
                      ->body,
                  text);
    EXPECT_EQ(web::gateway_before_body({.presented = V{"a", "b"}}, policy)->body,
              R"({"error":"more than one X-Overlay-Token header"})");
    // Without a token a held address means nothing (nothing is counted then).
    EXPECT_FALSE(web::gateway_before_body(
        {.method = ApiMethod::Put, .write = true, .path = "/api/v1/x", .held_for = web::Hold{7s}},
        web::GatewayPolicy{}));
}

TEST(WebGateway, BodyChecksThenHandlersInOrder) {
    std::vector<std::string> seen;
    // Handlers are asked in order until one returns a response; nullopt means "not mine". Each
    // notes its turn in `seen`, so the test can tell that the third is not reached once the second
    // has answered. They get the path without "/api/v1": "/api/v1/mine" arrives as "/mine".
    const std::vector<web::ApiHandler> handlers = {
        [&](const ApiRequest& r) -> std::optional<ApiResponse> {
            seen.push_back("first " + r.path);
            return std::nullopt;
        },
        [&](const ApiRequest& r) -> std::optional<ApiResponse> {
            seen.push_back("second " + r.path);
            if (r.path == "/mine") return ApiResponse{201, r.body};
            return std::nullopt;
        },
        [&](const ApiRequest&) -> std::optional<ApiResponse> {
            seen.push_back("third");
            return ApiResponse{500, "{}"};
        },
    };
    EXPECT_EQ(web::gateway_with_body(ApiMethod::Put, "/api/v1/mine", "ж", handlers),
              (ApiResponse{201, "ж"}));
    EXPECT_EQ(seen, (std::vector<std::string>{"first /mine", "second /mine"}));

    // Emptied so that the check below speaks only of the two refused bodies.
    seen.clear();
    // C3 opens a two-byte UTF-8 character, but 28 is an ordinary "(" and cannot continue it.
    EXPECT_EQ(web::gateway_with_body(ApiMethod::Put, "/api/v1/x", "\xC3\x28", handlers),
              (ApiResponse{400, R"({"error":"body is not valid UTF-8"})"}));
    EXPECT_EQ(web::gateway_with_body(ApiMethod::Put, "/api/v1/x",
                                     std::string(api::max_body_bytes + 1, 'a'), handlers),
              (ApiResponse{413, R"({"error":"body over 1048576 bytes"})"}));
    EXPECT_TRUE(seen.empty()) << "handlers are not asked about refused bodies";
    // The route's plain prefix test sends "/api/v1x" here as well; with no handler to claim it, it
    // ends as 404.
    EXPECT_EQ(web::gateway_with_body(ApiMethod::Get, "/api/v1x", "", {}),
              (ApiResponse{404, R"({"error":"not found"})"}));
}

TEST(WebViewer, ContentTypesByTheTextAfterTheLastDot) {
    // The match is case-sensitive, so "page.HTML" falls back to the general binary type, as does a
    // name with an unknown ending.
    const std::pair<std::string_view, std::string_view> cases[] = {
        {"index.html", "text/html; charset=utf-8"},
        {"a.b.js", "application/javascript"},
        {"x_bg.wasm", "application/wasm"},
        {"style.css", "text/css"},
        {"css", "text/css"}, // no dot: the whole name
        {"README", "application/octet-stream"},
        {"logo.png", "image/png"},
        {"page.HTML", "application/octet-stream"},
    };
    for (const auto& [name, type] : cases)
        EXPECT_EQ(web::content_type_of(name), type) << name;
}

TEST(WebViewer, ScriptGoesBeforeEveryHeadEnd) {
    // The byte FF can't occur in UTF-8 and comes out as U+FFFD, the bytes EF BF BD. The page has
    // two head ends, and the script must stand before both.
    const std::string page = web::inject_script("<head></head><p>\xFF</p></head>", 8081);
    const std::string script = "<script>\n"
                               "if (!location.search.includes('ws=')) {\n"
                               "    history.replaceState(null, '', location.pathname + '?ws=' + "
                               "location.hostname + ':8081' + location.hash);\n"
                               "}\n"
                               "</script>";
    EXPECT_EQ(page, "<head>" + script + "</head><p>\xEF\xBF\xBD</p>" + script + "</head>");
}

// The compiled-in table as the browser client's build will give it, sorted by name.
constexpr std::array<web::WebmapAsset, 3> assets = {{
    {"a/b.js", "nested"},
    {"index.html", "<html><head></head></html>"},
    {"webmap.js", "js"},
}};

TEST(WebViewer, EmbeddedFilesByName) {
    // No folder is configured, so the files can come only from the table; the port is an unusual
    // one that the loop can search for in a page to see whether the script was put in.
    const web::WebmapConfig config{std::nullopt, 9001};
    struct Case {
        std::string_view path;
        int status;
        std::string_view type;
        bool script;
    };
    // A ".." is refused only as a whole piece of the path: "/a/../index.html" gets 403 although it
    // would lead to a real entry, while "/a/..b.js" is just a name that is not there. A backslash
    // is read as a slash. "//index.html" finds the page but gets no script.
    const Case cases[] = {
        {"/", 200, "text/html; charset=utf-8", true},
        {"/index.html", 200, "text/html; charset=utf-8", true},
        {"//index.html", 200, "text/html; charset=utf-8", false},
        {"/webmap.js", 200, "application/javascript", false},
        {"/a/b.js", 200, "application/javascript", false},
        {"/a\\b.js", 200, "application/javascript", false},
        {"/a/../index.html", 403, "text/plain", false},
        {"/..", 403, "text/plain", false},
        {"/a/..b.js", 404, "text/plain", false},
        {"/missing.js", 404, "text/plain", false},
        {"/index.htm", 404, "text/plain", false},
    };
    for (const auto& c : cases) {
        const web::ViewerAnswer answer = web::serve_viewer(c.path, config, assets);
        EXPECT_EQ(answer.status, c.status) << c.path;
        EXPECT_EQ(answer.content_type, c.type) << c.path;
        EXPECT_EQ(answer.body().find("':9001'") != std::string::npos, c.script) << c.path;
    }
    // The answer may point into the table instead of owning its bytes, so the table must outlive
    // it; here it is a constant that lives as long as the program.
    const web::ViewerAnswer js = web::serve_viewer("/webmap.js", config, assets);
    ASSERT_TRUE(js.borrowed);
    EXPECT_EQ(js.borrowed->data(), assets[2].bytes.data()) << "the table's own bytes, no copy";
    EXPECT_EQ(web::serve_viewer("/missing", config, assets).body(), "Not Found");
    EXPECT_EQ(web::serve_viewer("/a/../x", config, assets).body(), "Forbidden");
}

TEST(WebViewer, FolderFilesStayInsideTheFolder) {
    TempDir tmp;
    const auto dist = tmp / "dist";
    std::filesystem::create_directories(dist / "sub");
    ASSERT_TRUE(files::write_atomic(dist / "index.html", "<head></head>", false));
    ASSERT_TRUE(files::write_atomic(dist / "css", "body{}", false));
    ASSERT_TRUE(files::write_atomic(dist / "README", "read me", false));
    ASSERT_TRUE(files::write_atomic(dist / "sub" / "x.wasm", "wasm", false));
    ASSERT_TRUE(files::write_atomic(tmp / "secret.txt", "no", false));
    // The link lies inside the folder but leads out of it, so comparing path text would not catch
    // it; the 403 below needs the link resolved.
    std::filesystem::create_symlink(tmp / "secret.txt", dist / "link.txt");
    const web::WebmapConfig config{dist, 8581};
    struct Case {
        std::string_view path;
        int status;
        std::string_view type;
    };
    // Unlike the table, the folder accepts ".." as long as the result stays inside: "/sub/../css"
    // is served, "/../secret.txt" is not. The type comes from the path as requested, where the
    // text after the last dot is "/css" and matches no known ending.
    const Case cases[] = {
        {"/", 200, "text/html; charset=utf-8"},
        {"/css", 200, "text/css"},
        {"/README", 200, "application/octet-stream"},
        {"/sub/x.wasm", 200, "application/wasm"},
        {"/sub/../css", 200, "application/octet-stream"}, // typed by the text after the last "."
        {"/../secret.txt", 403, "text/plain"},
        {"/link.txt", 403, "text/plain"},
        {"/nothing", 404, "text/plain"},
        {"/sub", 404, "text/plain"}, // a folder is not a file
    };
    for (const auto& c : cases) {
        const web::ViewerAnswer answer = web::serve_viewer(c.path, config, {});
        EXPECT_EQ(answer.status, c.status) << c.path;
        EXPECT_EQ(answer.content_type, c.type) << c.path;
    }
    EXPECT_NE(web::serve_viewer("/", config, {}).body().find("':8581'"), std::string::npos);
}

TEST(WebViewer, CompiledInFilesWinOverTheFolder) {
    TempDir tmp;
    // A filled table leaves the folder out of the configuration altogether. With neither a table
    // nor a folder there is no configuration, hence no viewer.
    EXPECT_EQ(web::viewer_config(assets, tmp.path(), 7)->dist_dir, std::nullopt);
    EXPECT_EQ(web::viewer_config({}, tmp.path(), 7)->dist_dir, tmp.path());
    EXPECT_EQ(web::viewer_config({}, tmp.path(), 7)->ws_port, 7);
    EXPECT_FALSE(web::viewer_config({}, std::nullopt, 7));
}

TEST(WebViewer, DevelopmentFolderIsTheFirstCandidateWithAPage) {
    TempDir tmp;
    const auto cwd = tmp / "work";
    const auto exe = tmp / "build" / "src";
    EXPECT_EQ(web::dist_dir_candidates(cwd, exe),
              (std::vector<std::filesystem::path>{cwd / "webmap/dist", exe / "webmap/dist",
                                                  exe / "../../webmap/dist"}));
    // An unknown working directory costs one candidate, an unknown program directory two.
    EXPECT_EQ(web::dist_dir_candidates(std::nullopt, exe).size(), 2u);
    EXPECT_EQ(web::dist_dir_candidates(cwd, std::nullopt).size(), 1u);

    const auto candidates = web::dist_dir_candidates(cwd, exe);
    EXPECT_EQ(web::first_dist_dir(candidates), std::nullopt);
    std::filesystem::create_directories(cwd / "webmap/dist"); // a folder without the page
    std::filesystem::create_directories(tmp / "webmap/dist");
    ASSERT_TRUE(files::write_atomic(tmp / "webmap/dist/index.html", "x", false));
    // The program's directory must exist before the lookup: on POSIX systems "build/src/../.."
    // resolves only if "build/src" is there.
    std::filesystem::create_directories(exe);
    EXPECT_EQ(web::first_dist_dir(candidates), exe / "../../webmap/dist"); // as built
    // With a page of its own, the working directory's folder now wins, as it stands first in the
    // list.
    ASSERT_TRUE(files::write_atomic(cwd / "webmap/dist/index.html", "x", false));
    EXPECT_EQ(web::first_dist_dir(candidates), cwd / "webmap/dist");
}

} // namespace

} // namespace web_routes_test
