/*
 * Checks the wait between a refused WebSocket and the next try, with the time passed in as plain
 * seconds so that no test has to sleep. A socket that closes before it ever opened makes the
 * object ask why; the answer sets the reason and the wait, and due() then lets one new socket
 * through. The last tests follow the refusal outward: to the address the question goes to and the
 * labels the strip shows.
 */
#include "reconnect.hpp"
#include "strip.hpp"

#include <gtest/gtest.h>

namespace webmap_reconnect_test {

namespace {

using webmap::Reconnect;
using Step = Reconnect::Step;

TEST(WebmapReconnect, ARefusedSocketIsAskedAboutAndOpenedAgain) {
    Reconnect life;
    EXPECT_TRUE(life.closed()) << "closed before it opened: ask why";
    EXPECT_EQ(life.step(), Step::Asking);
    EXPECT_FALSE(life.due(100)) << "not before the answer";
    // Answered at 100 with a wait of 2, so the next socket is due at 102 and not yet at 101.9.
    life.answered(503, "the station serves at most 128 viewers", "2", 100);
    EXPECT_EQ(life.reason(), "the station serves at most 128 viewers");
    EXPECT_FALSE(life.due(101.9));
    EXPECT_TRUE(life.due(102));
    EXPECT_FALSE(life.due(102)) << "one socket per wait";
    EXPECT_EQ(life.reason(), "the station serves at most 128 viewers") << "kept while it tries";
    // Refused again, this time without a reason it can read: the default wait.
    EXPECT_TRUE(life.closed());
    // Status 0 with empty texts also clears the reason kept from the first refusal.
    life.answered(0, "", "", 200);
    EXPECT_EQ(life.reason(), std::nullopt);
    EXPECT_FALSE(life.due(200 + webmap::default_retry_seconds - 0.1));
    EXPECT_TRUE(life.due(200 + webmap::default_retry_seconds));
    life.opened();
    EXPECT_EQ(life.step(), Step::Open);
    // A socket that was open and closes (sharing stopped) is not asked about nor opened again.
    EXPECT_FALSE(life.closed());
    EXPECT_EQ(life.step(), Step::Ended);
    // An answer that arrives after the end must change nothing, or a socket would be opened again.
    life.answered(503, "late", "1", 300);
    EXPECT_FALSE(life.due(1000));
    EXPECT_EQ(life.reason(), std::nullopt);
}

TEST(WebmapReconnect, WhatTheAnswerMeans) {
    struct Case {
        int status;
        std::string_view body;
        std::string_view retry_after;
        std::optional<std::string> reason;
        double wait;
    };
    // A wait in seconds is held between 1 and max_retry_seconds; a date or an empty text gives the
    // default. Control characters become one space each, so "\r\n" leaves two. The 426 row has a
    // body but yields no reason.
    const Case cases[] = {
        {503, "full", "7", "full", 7},
        {503, "full", " 120 ", "full", webmap::max_retry_seconds},
        {503, "full", "0", "full", 1},
        {503, "full", "Wed, 21 Oct 2015 07:28:00 GMT", "full", webmap::default_retry_seconds},
        {503, "", "3", std::nullopt, 3},
        {503, "line one\r\nline\ttwo\x1b[2J", "", "line one  line two [2J",
         webmap::default_retry_seconds},
        {426, "this port serves the vehicle's state over WebSocket only", "", std::nullopt,
         webmap::default_retry_seconds},
        {0, "", "", std::nullopt, webmap::default_retry_seconds},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.status);
        Reconnect life;
        ASSERT_TRUE(life.closed());
        life.answered(c.status, c.body, c.retry_after, 0);
        EXPECT_EQ(life.reason(), c.reason);
        EXPECT_FALSE(life.due(c.wait - 0.01));
        EXPECT_TRUE(life.due(c.wait));
    }
    // The 119 letters and one "ж" make 120 characters, and "…" stands for the rest. The limit
    // counts characters, not bytes: "ж" takes two bytes in UTF-8.
    const std::string long_reason = std::string(119, 'x') + "жжж";
    EXPECT_EQ(webmap::shown_reason(long_reason), std::string(119, 'x') + "ж…");
    EXPECT_EQ(webmap::shown_reason("\xFF\xFEok"), "ok");
}

TEST(WebmapReconnect, TheQuestionGoesToTheSocketsAddressOverHttp) {
    EXPECT_EQ(webmap::probe_address("ws://192.168.1.20:8581"), "http://192.168.1.20:8581");
    EXPECT_EQ(webmap::probe_address("wss://gcs.example/ws"), "https://gcs.example/ws");
    EXPECT_EQ(webmap::probe_address("http://x"), std::nullopt);
}

TEST(WebmapReconnect, TheStripShowsTheRefusal) {
    protocol::FcState s;
    s.connected = true;
    // The refusal takes the place of the vehicle's labels although s is connected.
    const auto refused =
        webmap::status_strip(s, {.demo = false,
                                 .backend_active = false,
                                 .refused = "the station serves at most 128 viewers"});
    ASSERT_EQ(refused.size(), 2u);
    EXPECT_EQ(refused[0],
              (webmap::StripLabel{"the station serves at most 128 viewers", webmap::red}));
    EXPECT_EQ(refused[1], (webmap::StripLabel{"RETRYING…", webmap::amber}));
    const auto open =
        webmap::status_strip(s, {.demo = false, .backend_active = true, .refused = "stale"});
    EXPECT_EQ(open[0].text, "DISARMED") << "an open socket shows the vehicle";
}

} // namespace

} // namespace webmap_reconnect_test
