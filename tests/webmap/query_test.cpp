#include "query.hpp"
#include "rules.hpp"

#include <gtest/gtest.h>
#include <optional>
#include <string>

namespace webmap_query_test {

// The page address's query text decides between the station's WebSocket and the demo vehicle.
TEST(WebmapQuery, WsAddress) {
    struct Case {
        const char* search;
        std::optional<std::string> want;
    };
    const Case cases[] = {
        {"?ws=192.168.1.5:8081", "ws://192.168.1.5:8081"},
        {"ws=192.168.1.5:8081", "ws://192.168.1.5:8081"}, // no leading "?"
        {"?ws=ws://station.local:8081", "ws://station.local:8081"},
        {"?zoom=3&ws=a:1&x=2", "ws://a:1"}, // not the first piece
        {"?ws=a:1&ws=b:2", "ws://a:1"},     // the first of several wins
        {"?x=1&ws=first:1&y&ws=second:2", "ws://first:1"},
        {"?ws=host%3A8081", "ws://host%3A8081"}, // taken as it stands, not decoded
        {"?ws=ws%3A%2F%2Fh%3A1", "ws://ws%3A%2F%2Fh%3A1"},
        {"?ws=wss://h:1", "ws://wss://h:1"}, // only "ws://" counts as the scheme
        {"?ws=ws:/h", "ws://ws:/h"},
        {"?ws=", "ws://"}, // present but empty: still not demo mode
        {"", std::nullopt},
        {"?", std::nullopt},
        {"?wsx=1", std::nullopt},
        {"?xws=a:1", std::nullopt},
        {"?WS=a:1", std::nullopt},
        {"?w=1&s=2", std::nullopt},
        {"?&&", std::nullopt},
        {"?ws", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.search);
        EXPECT_EQ(webmap::ws_address(c.search), c.want);
    }
}

// A query cut inside a piece reads only the bytes it is given (the WebAssembly side passes a
// length, not a terminated string).
TEST(WebmapQuery, ReadsOnlyTheGivenLength) {
    const char text[] = "?ws=abc&ws=def";
    const auto cut = webmap::rules::ws_value(text, 6);
    ASSERT_TRUE(cut.found);
    EXPECT_EQ(cut.start, 4);
    EXPECT_EQ(cut.length, 2);
    EXPECT_FALSE(webmap::rules::ws_value(text, 3).found);
    EXPECT_FALSE(webmap::rules::ws_value(text, 0).found);
}

} // namespace webmap_query_test
