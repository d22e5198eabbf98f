/*
 * Drives the HTTP routes of the overlay layers without a server: a request goes through handle
 * against an in-memory store, and the status and JSON text that come back are compared whole. A
 * manual clock stands behind the store, so item lifetimes and update ages are moved by hand, and a
 * counter behind the redraw callback shows which requests changed something. Some layers are
 * filled by store functions called directly, which go round both the routes and the counter. The
 * last test calls the token and body-size checks on their own.
 */
#include "overlay/overlay_api.hpp"
#include "overlay_test_print.hpp"

#include <chrono>
#include <gtest/gtest.h>
#include <string>

namespace core_overlay_overlay_api_test {

using namespace overlay_api;
using namespace std::chrono_literals;

namespace {

constexpr const char* feed_body =
    R"({"name":"Feed \"1\"","default_ttl_s":5,"items":[)"
    R"({"kind":"circle","id":"c","lat":50,"lon":30,"radius_m":100,"color":"#ff0000"}]})";

// gtest builds a new fixture for each test, so layers, time and the redraw count start afresh. The
// clock is declared before the store because the store is constructed from it.
class OverlayRoutes : public ::testing::Test {
protected:
    timebase::ManualClock clock;
    OverlayStore store{clock};
    int redraws = 0;
    RedrawRequest redraw = [this] { ++redraws; };

    std::optional<ApiResponse> call(ApiMethod method, std::string path, std::string body = {}) {
        return handle(store, redraw, ApiRequest{method, std::move(path), std::move(body)});
    }
};

const ApiResponse ok{200, R"({"ok":true})"};
const ApiResponse not_allowed{405, R"({"error":"method not allowed"})"};
const ApiResponse unknown{404, R"({"error":"unknown layer"})"};

} // namespace

TEST_F(OverlayRoutes, PathsThatAreNotOurs) {
    for (const char* path : {"/layersabc", "/layer", "/layers?x=1", "/ping", "", "/Layers/x"}) {
        SCOPED_TRACE(path);
        EXPECT_FALSE(call(ApiMethod::Get, path));
    }
}

TEST_F(OverlayRoutes, SummaryRoute) {
    EXPECT_EQ(call(ApiMethod::Get, "/layers"), (ApiResponse{200, R"({"layers":[]})"}));
    for (ApiMethod m : {ApiMethod::Put, ApiMethod::Post, ApiMethod::Delete, ApiMethod::Other}) {
        EXPECT_EQ(call(m, "/layers", feed_body), not_allowed);
    }

    ASSERT_EQ(call(ApiMethod::Put, "/layers/zeta", feed_body), ok);
    // Ages at the summary: zeta was put at 0 s and is read at 5.5 s, ops was added at 2.5 s and is
    // 3.0 s old. The feed's lifetime of 5 s is over by then, so zeta is listed with 0 items. ops
    // comes first although it was added later.
    clock.advance(2500ms);
    layer_add(store, "ops", Item{Item::Range{"r", 1, 2, "#fff", std::nullopt}});
    clock.advance(3s);
    EXPECT_EQ(layers_summary_json(store),
              R"({"layers":[)"
              R"({"id":"ops","name":"ops","items":1,"last_update_s":3.0},)"
              R"({"id":"zeta","name":"Feed \"1\"","items":0,"last_update_s":5.5}]})");
}

TEST_F(OverlayRoutes, OperatorLayersAreReadOnly) {
    ops_replace(store, {Item{Item::Range{"r1", 50.5, 30.25, "#00ff00", std::nullopt}}});
    auto owned = [](const char* id) {
        return ApiResponse{403, std::string(R"({"error":"layer ')") + id +
                                    R"x(' is operator-owned (read-only over HTTP)"})x"};
    };
    EXPECT_EQ(call(ApiMethod::Put, "/layers/ops", feed_body), owned("ops"));
    EXPECT_EQ(call(ApiMethod::Delete, "/layers/ops"), owned("ops"));
    // No layer named range exists here, as the 404 to the GET below shows, so ownership is decided
    // by the id alone.
    EXPECT_EQ(call(ApiMethod::Put, "/layers/range", feed_body), owned("range"));
    EXPECT_EQ(call(ApiMethod::Delete, "/layers/range"), owned("range"));
    // The method is judged before the owner: POST gets 405 here, not 403.
    EXPECT_EQ(call(ApiMethod::Post, "/layers/ops", feed_body), not_allowed);
    EXPECT_EQ(call(ApiMethod::Get, "/layers/ops"),
              (ApiResponse{200, R"({"name":"ops","default_ttl_s":0,"items":[)"
                                R"({"kind":"range","id":"r1","lat":50.5,"lon":30.25,)"
                                R"("color":"#00ff00","ttl_s":null}]})"}));
    EXPECT_EQ(call(ApiMethod::Get, "/layers/range"), unknown);
    EXPECT_EQ(redraws, 0);
}

TEST_F(OverlayRoutes, PutGetDelete) {
    const ApiResponse bad_id{400, R"({"error":"layer id must match [a-z0-9_-]{1,32}"})"};
    // Only PUT, which could create the layer, reports a malformed id; GET and DELETE treat the
    // same id as one that does not exist.
    EXPECT_EQ(call(ApiMethod::Put, "/layers/", feed_body), bad_id);
    EXPECT_EQ(call(ApiMethod::Put, "/layers/a/b", feed_body), bad_id);
    EXPECT_EQ(call(ApiMethod::Get, "/layers/"), unknown);
    EXPECT_EQ(call(ApiMethod::Delete, "/layers/"), unknown);
    EXPECT_EQ(call(ApiMethod::Get, "/layers/a/b"), unknown);

    ASSERT_EQ(call(ApiMethod::Put, "/layers/feed", feed_body), ok);
    EXPECT_EQ(redraws, 1);
    // The lifetime prints without a fraction, the item numbers keep theirs.
    const std::string content =
        R"({"name":"Feed \"1\"","default_ttl_s":5,"items":[{"kind":"circle","id":"c",)"
        R"("lat":50.0,"lon":30.0,"radius_m":100.0,"color":"#ff0000","label":"","fill":false,)"
        R"("ttl_s":null}]})";
    EXPECT_EQ(call(ApiMethod::Get, "/layers/feed"), (ApiResponse{200, content}));
    EXPECT_EQ(layer_content_json(store, "feed"), content);
    EXPECT_EQ(layer_content_json(store, "nope"), std::nullopt);

    // Expired items stay listed with a count of 0 and an empty content.
    clock.advance(5001ms);
    EXPECT_EQ(call(ApiMethod::Get, "/layers/feed"),
              (ApiResponse{200, R"({"name":"Feed \"1\"","default_ttl_s":5,"items":[]})"}));
    EXPECT_NE(layers_summary_json(store).find(R"("items":0)"), std::string::npos);

    EXPECT_EQ(call(ApiMethod::Post, "/layers/feed", feed_body), not_allowed);
    EXPECT_EQ(call(ApiMethod::Other, "/layers/feed"), not_allowed);
    EXPECT_EQ(call(ApiMethod::Delete, "/layers/feed"), ok);
    EXPECT_EQ(redraws, 2);
    EXPECT_EQ(call(ApiMethod::Delete, "/layers/feed"), unknown);
    EXPECT_EQ(redraws, 2);
}

TEST_F(OverlayRoutes, PutRefusals) {
    struct Case {
        const char* body;
        ApiResponse want;
    };
    // Faults in the text carry a line and column; rules checked on the values after reading do
    // not, and a bad coordinate names the item by its index from 0. In "not json" the reader takes
    // n as the start of null and stops at the o, which is column 2.
    const Case cases[] = {
        {"not json", {400, R"({"error":"expected ident at line 1 column 2"})"}},
        {"{}", {400, R"({"error":"missing field `items` at line 1 column 2"})"}},
        {R"({"items":[{"kind":"x"}]})",
         {400, R"({"error":"unknown variant `x`, expected one of `marker`, `circle`, `line`, )"
               R"(`polyline`, `pulse`, `arrow`, `range`, `sector` at line 1 column 21"})"}},
        {R"({"default_ttl_s":0,"items":[]})",
         {400, R"({"error":"default_ttl_s must be a positive number"})"}},
        {R"({"items":[{"kind":"range","id":"r","lat":95,"lon":0,"color":"#fff000"}]})",
         {400, R"({"error":"lat/lon out of range","item":0})"}},
        // Beyond the 32-bit float range a number would read as infinity, which could be stored
        // but not sent back: refused as it is read.
        {R"({"items":[{"kind":"pulse","id":"p","lat":1,"lon":2,"color":"#fff000",)"
         R"("duration_s":1e39}]})",
         {400, R"({"error":"number out of range at line 1 column 88"})"}},
        {R"({"items":[{"kind":"line","id":"l","a":[1,2],"b":[3,4],"color":"#fff000",)"
         R"("label_at":-1e39}]})",
         {400, R"({"error":"number out of range at line 1 column 90"})"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.body);
        EXPECT_EQ(call(ApiMethod::Put, "/layers/feed", c.body), c.want);
    }
    EXPECT_EQ(redraws, 0);
    // A refused PUT leaves nothing behind: the layer was not created either.
    EXPECT_EQ(call(ApiMethod::Get, "/layers/feed"), unknown);
}

// What a GET answers is accepted by a PUT and stored unchanged, down to the extremes of every
// float field.
TEST_F(OverlayRoutes, StoredLayersRoundTrip) {
    // 1e-45 and 1.4e-45 both read as the smallest 32-bit float, 3.4028235e38 is the largest, and
    // 4.9e-324 is the smallest positive 64-bit number. The coordinates -90 and 180 are accepted,
    // so the range includes these ends.
    const std::string body =
        R"({"name":"edge","default_ttl_s":3.4028235e38,"items":[)"
        R"({"kind":"pulse","id":"p","lat":-90,"lon":180,"color":"#010203",)"
        R"("duration_s":3.4028235e38},)"
        R"({"kind":"pulse","id":"q","lat":0,"lon":0,"color":"#010203","duration_s":-3.4e38},)"
        R"({"kind":"sector","id":"s","lat":1e-300,"lon":-0.0,"bearing_deg":-3.4028235e38,)"
        R"("fov_deg":1e-45,"radius_m":1.7e308,"color":"#01020304","ttl_s":3.4028235e38},)"
        R"({"kind":"polyline","id":"y","points":[[1.5,2.25]],"color":"#ffffff",)"
        R"("width":1.4e-45},)"
        R"({"kind":"arrow","id":"a","lat":1,"lon":2,"bearing_deg":3.4028235e38,)"
        R"("color":"#ffffff","length_m":4.9e-324}]})";
    ASSERT_EQ(call(ApiMethod::Put, "/layers/edge", body), ok);
    const auto first = call(ApiMethod::Get, "/layers/edge");
    ASSERT_TRUE(first);
    ASSERT_EQ(first->status, 200);
    // A number that became infinite would be written as null. ttl_s is the last field of an item,
    // so its null is followed by a brace; "null," can only come from another field.
    EXPECT_EQ(first->body.find("null,"), std::string::npos) << first->body;
    ASSERT_EQ(call(ApiMethod::Put, "/layers/edge", first->body), ok);
    EXPECT_EQ(call(ApiMethod::Get, "/layers/edge"), first);
}

TEST_F(OverlayRoutes, OversizedBodyIsRefusedBeforeReading) {
    std::string body = R"({"items":[],"pad":")";
    // The 2 leaves room for the closing quote and brace, so the body is exactly at the limit.
    body += std::string(api::max_body_bytes - body.size() - 2, 'x');
    body += "\"}";
    ASSERT_EQ(body.size(), api::max_body_bytes);
    EXPECT_EQ(call(ApiMethod::Put, "/layers/big", body), ok);
    // Goes in before the closing quote and brace, so the body is still valid JSON and one byte
    // over, and only its size can be the cause.
    body.insert(body.size() - 2, "x");
    EXPECT_EQ(call(ApiMethod::Put, "/layers/big", body),
              (ApiResponse{413, R"({"error":"body over 1048576 bytes"})"}));
}

TEST(ApiGateway, TokenAndBodyChecks) {
    EXPECT_TRUE(api::token_matches("s3cret", "s3cret"));
    EXPECT_FALSE(api::token_matches("s3cre", "s3cret"));
    EXPECT_FALSE(api::token_matches("s3cretX", "s3cret"));
    EXPECT_FALSE(api::token_matches("S3cret", "s3cret"));
    EXPECT_FALSE(api::token_matches("", ""));

    const ApiResponse refused{401, R"({"error":"bad or missing X-Overlay-Token"})"};
    EXPECT_EQ(api::check_token(std::nullopt, ""), std::nullopt); // no token configured
    EXPECT_EQ(api::check_token("anything", ""), std::nullopt);
    EXPECT_EQ(api::check_token(std::nullopt, "s3cret"), refused);
    EXPECT_EQ(api::check_token("wrong!", "s3cret"), refused);
    EXPECT_EQ(api::check_token("s3cret", "s3cret"), std::nullopt);

    // The limit itself passes; nullopt means no objection, otherwise the value is the response to
    // send.
    EXPECT_EQ(api::check_body_size(api::max_body_bytes), std::nullopt);
    EXPECT_EQ(api::check_body_size(api::max_body_bytes + 1),
              (ApiResponse{413, R"({"error":"body over 1048576 bytes"})"}));
}

} // namespace core_overlay_overlay_api_test
