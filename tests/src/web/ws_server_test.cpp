#include "eventually.hpp"
#include "log_capture.hpp"
#include "loopback_socket.hpp"
#include "model/protocol_json.hpp"
#include "wake_signal.hpp"
#include "web/ws_server.hpp"

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>
#include <cmath>
#include <cstdio>
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <limits>
#include <nlohmann/json.hpp>
#include <sys/socket.h>
#include <thread>

namespace web_ws_server_test {

namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;
using namespace std::chrono_literals;

// A blocking WebSocket viewer on loopback, from `from` (an address of 127.0.0.0/8); a read that
// waits past the safety deadline fails instead of hanging the test.
class Viewer {
public:
    explicit Viewer(std::uint16_t port, const char* from = "127.0.0.1") : ws_(ioc_) {
        beast::error_code ec;
        ws_.next_layer().open(tcp::v4(), ec);
        ws_.next_layer().bind(tcp::endpoint(asio::ip::make_address(from), 0), ec);
        EXPECT_FALSE(ec) << ec.message();
        ws_.next_layer().connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), port), ec);
        EXPECT_FALSE(ec) << ec.message();
        const timeval limit{120, 0};
        setsockopt(ws_.next_layer().native_handle(), SOL_SOCKET, SO_RCVTIMEO, &limit,
                   sizeof(limit));
        ws_.handshake("127.0.0.1", "/any/path", ec);
        ok_ = !ec;
    }
    bool handshake_ok() const { return ok_; }

    // The next text message; empty once the connection ended.
    std::string next() {
        beast::flat_buffer buffer;
        beast::error_code ec;
        ws_.read(buffer, ec);
        if (ec) return {};
        return beast::buffers_to_string(buffer.data());
    }
    // The tag ("s" or "f") of the next message.
    std::string next_tag() {
        const std::string text = next();
        if (text.empty()) return {};
        return nlohmann::json::parse(text).at("t").get<std::string>();
    }
    websocket::stream<tcp::socket>& stream() { return ws_; }

private:
    asio::io_context ioc_;
    websocket::stream<tcp::socket> ws_;
    bool ok_ = false;
};

std::unique_ptr<web::WsServer> start(web::WsOptions options = {}) {
    auto started = web::WsServer::start("127.0.0.1", 0, options);
    EXPECT_TRUE(started) << (started ? "" : started.error());
    return started ? std::move(*started) : nullptr;
}

using test_support::eventually; // the tests check states, not durations

protocol::FcState state_with_roll(float roll) {
    protocol::FcState s;
    s.roll = roll;
    s.connected = true;
    return s;
}

TEST(WsServer, FullAtOnceThenFastWithAFullInPlaceOfOne) {
    // Short periods keep the test quick; the order of the messages is what is checked.
    auto server = start({.fast_period = 20ms, .full_period = 200ms});
    server->update_state(state_with_roll(0.5f));
    Viewer v(server->port());
    ASSERT_TRUE(v.handshake_ok());
    EXPECT_EQ(v.next_tag(), "s");
    std::vector<std::string> tags;
    while (std::count(tags.begin(), tags.end(), "s") < 2 && tags.size() < 200)
        tags.push_back(v.next_tag());
    ASSERT_LT(tags.size(), 200u);
    EXPECT_EQ(tags.back(), "s");
    EXPECT_GE(std::count(tags.begin(), tags.end(), "f"), 3) << "fast messages between fulls";
    EXPECT_EQ(std::count(tags.begin(), tags.end(), ""), 0);
}

// What a backend's taps call: a newest-state slot, not a queue. Each state replaces the one
// before, which the server lets go at once; a viewer is sent the newest; a sink kept past the
// server drops what it gets.
TEST(WsServer, TheStateSinkKeepsOnlyTheNewestState) {
    auto server = start({.fast_period = 20ms, .full_period = 200ms});
    const backend::StateSink sink = server->state_sink();
    std::vector<std::weak_ptr<const protocol::FcState>> handed;
    for (int i = 1; i <= 1000; ++i) {
        auto s = std::make_shared<const protocol::FcState>(state_with_roll(static_cast<float>(i)));
        handed.push_back(s);
        sink(std::move(s));
    }
    for (std::size_t i = 0; i + 1 < handed.size(); ++i)
        ASSERT_TRUE(handed[i].expired()) << i;
    ASSERT_FALSE(handed.back().expired());

    {
        Viewer v(server->port());
        ASSERT_TRUE(v.handshake_ok());
        EXPECT_EQ(nlohmann::json::parse(v.next()).at("roll"), 1000.0);
        sink(std::make_shared<const protocol::FcState>(state_with_roll(-2)));
        bool newest_sent = false;
        for (int i = 0; i < 1000 && !newest_sent; ++i)
            newest_sent = nlohmann::json::parse(v.next()).at("roll") == -2.0;
        EXPECT_TRUE(newest_sent);
    }

    server.reset();
    auto late = std::make_shared<const protocol::FcState>(state_with_roll(3));
    const std::weak_ptr<const protocol::FcState> late_seen = late;
    sink(std::move(late));
    EXPECT_TRUE(eventually([&] { return late_seen.expired(); }));
}

TEST(WsServer, NothingBeforeTheFirstState) {
    auto server = start({.fast_period = 20ms, .full_period = 10s});
    Viewer v(server->port());
    ASSERT_TRUE(v.handshake_ok());
    ASSERT_TRUE(eventually([&] { return server->clients() == 1; }));
    server->update_state(state_with_roll(0.25f));
    // Nothing was sent without a state: the first message carries the first state. (Its kind
    // depends on whether the viewer's first full slot passed before the state came.)
    const auto first = nlohmann::json::parse(v.next());
    EXPECT_EQ(first.at("roll"), 0.25);
    if (first.at("t") == "f") {
        // The full slot passed without a state: the next full is a whole period away.
        for (int i = 0; i < 5; ++i)
            EXPECT_EQ(nlohmann::json::parse(v.next()).at("t"), "f");
    }
}

TEST(WsServer, NonFiniteNumbersAreSentAsZeroWhereListed) {
    auto server = start({.fast_period = 20ms, .full_period = 200ms});
    protocol::FcState s = state_with_roll(std::numeric_limits<float>::quiet_NaN());
    s.home_lat = std::numeric_limits<double>::infinity();
    s.nav_roll = std::numeric_limits<float>::quiet_NaN();
    s.params = protocol::ParamTable{{"A", {.value = std::numeric_limits<float>::infinity()}},
                                    {"B", {.value = 2.5f}}};
    server->update_state(s);
    Viewer v(server->port());
    ASSERT_TRUE(v.handshake_ok());
    bool saw_full = false;
    bool saw_fast = false;
    while (!(saw_full && saw_fast)) {
        const std::string text = v.next();
        ASSERT_FALSE(text.empty());
        const auto j = nlohmann::json::parse(text);
        EXPECT_EQ(j.at("roll"), 0) << text.substr(0, 80);
        EXPECT_EQ(j.at("home_lat"), 0);
        if (j.at("t") == "s") {
            saw_full = true;
            EXPECT_TRUE(j.at("nav_roll").is_null()) << "not on the list: written as null";
            EXPECT_EQ(j.at("params").at("A").at("value"), 0);
            EXPECT_EQ(j.at("params").at("B").at("value"), 2.5);
        } else {
            saw_fast = true;
        }
    }
    EXPECT_TRUE(std::isnan(s.roll)) << "the caller's state is left alone";
}

TEST(WsServer, PingIsAnsweredAndTextIgnored) {
    auto server = start({.fast_period = 20ms, .full_period = 200ms});
    server->update_state(state_with_roll(1));
    Viewer v(server->port());
    ASSERT_TRUE(v.handshake_ok());
    std::string pong;
    v.stream().control_callback([&](websocket::frame_type kind, beast::string_view payload) {
        if (kind == websocket::frame_type::pong) pong = std::string(payload);
    });
    v.stream().text(true);
    v.stream().write(asio::buffer(std::string("{\"cmd\":\"arm\"}\r\nforged line")));
    v.stream().ping("hello-42");
    for (int i = 0; i < 100 && pong.empty(); ++i)
        ASSERT_FALSE(v.next().empty()) << "still connected and sent to";
    EXPECT_EQ(pong, "hello-42");
    EXPECT_EQ(server->clients(), 1u);
}

TEST(WsServer, StopEndsEveryViewer) {
    auto server = start();
    server->update_state(state_with_roll(1));
    std::vector<std::unique_ptr<Viewer>> viewers;
    for (int i = 0; i < 3; ++i) {
        viewers.push_back(std::make_unique<Viewer>(server->port()));
        ASSERT_TRUE(viewers.back()->handshake_ok());
        EXPECT_EQ(viewers.back()->next_tag(), "s");
    }
    ASSERT_TRUE(eventually([&] { return server->clients() == 3; }));
    const auto clients = server->clients_counter(); // outlives the server object
    std::atomic<std::size_t> left{3};
    std::vector<std::thread> readers;
    for (auto& v : viewers)
        readers.emplace_back([&left, &v] {
            while (!v->next().empty()) {
            }
            left.fetch_sub(1);
        });
    server.reset();
    for (auto& t : readers)
        t.join();
    EXPECT_EQ(left.load(), 0u) << "every viewer saw its connection end";
    EXPECT_TRUE(eventually([&] { return clients->load() == 0; }));
}

// An upgrade request (or a plain one) written by hand; the server's whole answer once it closes.
std::string raw_request(std::uint16_t port, std::string_view host, std::string_view origin,
                        bool upgrade, const char* from = "127.0.0.1") {
    test_support::LoopbackSocket s(port, from);
    std::string req = fmt::format("GET /ws HTTP/1.1\r\nHost: {}\r\n", host);
    if (!origin.empty()) req += fmt::format("Origin: {}\r\n", origin);
    if (upgrade)
        req += "Connection: Upgrade\r\nUpgrade: websocket\r\nSec-WebSocket-Version: 13\r\n"
               "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n";
    req += "\r\n";
    s.send(req);
    return s.read_to_close();
}

TEST(WsServer, ViewersBeyondTheCapAreRefusedWithAReason) {
    auto server = start({.max_viewers = 2, .http_port = 8580});
    server->update_state(state_with_roll(1));
    Viewer a(server->port());
    Viewer b(server->port());
    ASSERT_TRUE(a.handshake_ok() && b.handshake_ok());
    ASSERT_TRUE(eventually([&] { return server->clients() == 2; }));
    Viewer extra(server->port());
    EXPECT_FALSE(extra.handshake_ok());
    EXPECT_EQ(a.next_tag(), "s");
    // Refused before the upgrade with an answer that says why and when to come back.
    const std::string refused = raw_request(server->port(), "127.0.0.1", "", true);
    EXPECT_TRUE(refused.starts_with("HTTP/1.1 503 Service Unavailable\r\n")) << refused;
    EXPECT_NE(refused.find("\r\nRetry-After: 5\r\n"), std::string::npos) << refused;
    EXPECT_TRUE(refused.ends_with("\r\n\r\nthe station serves at most 2 viewers")) << refused;
    EXPECT_EQ(server->clients(), 2u);
    b.stream().close(websocket::close_code::normal);
    while (!b.next().empty()) {
    }
    ASSERT_TRUE(eventually([&] { return server->clients() == 1; }));
    Viewer again(server->port());
    EXPECT_TRUE(again.handshake_ok()) << "a place freed by a leaving viewer is taken again";
}

// One address (a computer on the network, or the programs of this one) holds at most its share
// of the viewer places, so the operator's map still finds one.
TEST(WsServer, OneAddressCannotTakeEveryViewersPlace) {
    auto server = start({.max_viewers = 5, .viewers_per_peer = 2, .http_port = 8580});
    server->update_state(state_with_roll(1));
    std::vector<std::unique_ptr<Viewer>> crowd;
    for (int i = 0; i < 2; ++i) {
        crowd.push_back(std::make_unique<Viewer>(server->port(), "127.0.0.2"));
        ASSERT_TRUE(crowd.back()->handshake_ok()) << i;
    }
    Viewer extra(server->port(), "127.0.0.2");
    EXPECT_FALSE(extra.handshake_ok());
    for (const bool upgrade : {true, false}) { // the socket, then the browser's question why
        const std::string refused =
            raw_request(server->port(), "127.0.0.1", "", upgrade, "127.0.0.2");
        EXPECT_TRUE(refused.starts_with("HTTP/1.1 503 Service Unavailable\r\n")) << refused;
        EXPECT_NE(refused.find("\r\nRetry-After: 5\r\n"), std::string::npos) << refused;
        EXPECT_TRUE(refused.ends_with("\r\n\r\nthe station serves at most 2 viewers to one "
                                      "address"))
            << refused;
    }

    // Other addresses find places, up to the server's cap.
    Viewer operator_map(server->port());
    ASSERT_TRUE(operator_map.handshake_ok());
    EXPECT_EQ(operator_map.next_tag(), "s");
    Viewer lan_a(server->port(), "127.0.0.3");
    Viewer lan_b(server->port(), "127.0.0.3");
    ASSERT_TRUE(lan_a.handshake_ok() && lan_b.handshake_ok());
    ASSERT_TRUE(eventually([&] { return server->clients() == 5; }));
    // Every place taken: an address that holds one gets no more.
    const std::string full = raw_request(server->port(), "127.0.0.1", "", true);
    EXPECT_TRUE(full.ends_with("\r\n\r\nthe station serves at most 5 viewers")) << full;

    // A viewer of the crowded address that leaves frees a place for that address again.
    crowd[0]->stream().close(websocket::close_code::normal);
    while (!crowd[0]->next().empty()) {
    }
    ASSERT_TRUE(eventually([&] { return server->clients() == 4; }));
    Viewer back(server->port(), "127.0.0.2");
    EXPECT_TRUE(back.handshake_ok());
    EXPECT_EQ(back.next_tag(), "s");
}

// Eight addresses of one computer hold every viewer place, sixteen each: a viewer from an address
// that holds none is served all the same, the newest viewer of the address holding the most
// giving way with a close that says why; the operator's own viewer never gives way, and an address
// that holds places gets no more.
TEST(WsServer, AViewerFromAnAddressThatHoldsNoneIsAlwaysServed) {
    auto server = start({.http_port = 8580});
    const web::WsOptions defaults;
    ASSERT_EQ(defaults.max_viewers, 8 * defaults.viewers_per_peer);
    std::vector<std::vector<std::unique_ptr<Viewer>>> crowd(8);
    for (std::size_t a = 0; a < crowd.size(); ++a) {
        const std::string from = fmt::format("127.0.0.{}", a + 2);
        for (std::size_t i = 0; i < defaults.viewers_per_peer; ++i) {
            crowd[a].push_back(std::make_unique<Viewer>(server->port(), from.c_str()));
            ASSERT_TRUE(crowd[a].back()->handshake_ok()) << from << " " << i;
        }
    }
    ASSERT_TRUE(eventually([&] { return server->clients() == defaults.max_viewers; }));
    const auto gave_way = [](Viewer& v) {
        while (!v.next().empty()) {
        }
        const auto& reason = v.stream().reason();
        EXPECT_EQ(reason.code, websocket::close_code::try_again_later);
        EXPECT_EQ(reason.reason, "the station serves at most 128 viewers: this one made room for "
                                 "a viewer from an address that had none");
    };

    // The operator's map on this computer: the browser's question finds a place, then its socket.
    const std::string asked = raw_request(server->port(), "127.0.0.1", "", false);
    EXPECT_TRUE(asked.starts_with("HTTP/1.1 426 Upgrade Required\r\n")) << asked;
    Viewer operator_map(server->port());
    ASSERT_TRUE(operator_map.handshake_ok());
    gave_way(*crowd[7].back()); // the newest of all, its address holding sixteen

    // The address that gave way holds places still: it gets no more while every place is taken.
    for (const bool upgrade : {true, false}) {
        const std::string full = raw_request(server->port(), "127.0.0.1", "", upgrade, "127.0.0.9");
        EXPECT_TRUE(full.starts_with("HTTP/1.1 503 Service Unavailable\r\n")) << full;
        EXPECT_TRUE(full.ends_with("\r\n\r\nthe station serves at most 128 viewers")) << full;
    }
    Viewer second_tab(server->port());
    EXPECT_FALSE(second_tab.handshake_ok()) << "the operator's address holds one already";

    // The operator's tablet, a new address: the newest of the addresses still holding sixteen
    // gives way, not the operator's, newer still.
    Viewer tablet(server->port(), "127.0.0.10");
    ASSERT_TRUE(tablet.handshake_ok());
    gave_way(*crowd[6].back());
    ASSERT_TRUE(eventually([&] { return server->clients() == defaults.max_viewers; }));
    server->update_state(state_with_roll(1));
    EXPECT_FALSE(operator_map.next().empty()) << "still open and sent to";
    EXPECT_FALSE(tablet.next().empty()) << "still open and sent to";
}

TEST(WsServer, TheStationsOwnPageMayAskWhyItWasRefused) {
    // What the browser client fetches at the socket's address after its socket failed: the
    // station's own page may read the answer, another site's may not.
    auto server = start({.max_viewers = 1, .http_port = 8580});
    const std::string own = "http://127.0.0.1:8580";
    const std::string open_answer = raw_request(server->port(), "127.0.0.1", own, false);
    EXPECT_TRUE(open_answer.starts_with("HTTP/1.1 426 Upgrade Required\r\n")) << open_answer;
    EXPECT_NE(open_answer.find("\r\nAccess-Control-Allow-Origin: " + own + "\r\n"),
              std::string::npos)
        << open_answer;
    Viewer v(server->port());
    ASSERT_TRUE(v.handshake_ok());
    ASSERT_TRUE(eventually([&] { return server->clients() == 1; }));
    const std::string full = raw_request(server->port(), "127.0.0.1", own, false);
    EXPECT_TRUE(full.starts_with("HTTP/1.1 503 Service Unavailable\r\n")) << full;
    EXPECT_NE(full.find("\r\nAccess-Control-Allow-Origin: " + own + "\r\n"), std::string::npos);
    EXPECT_TRUE(full.ends_with("the station serves at most 1 viewers")) << full;
    const std::string foreign =
        raw_request(server->port(), "127.0.0.1", "http://evil.example", false);
    EXPECT_TRUE(foreign.starts_with("HTTP/1.1 503 Service Unavailable\r\n")) << foreign;
    EXPECT_EQ(foreign.find("Access-Control-Allow-Origin"), std::string::npos) << foreign;
}

TEST(WsServer, OnlyTheStationsOwnPageMayWatch) {
    auto server = start({.http_port = 8580});
    server->update_state(state_with_roll(1));
    struct Case {
        std::string host;
        std::string origin; // empty: none, as a native tool
        int status;         // 101: the upgrade
    };
    const Case cases[] = {
        {"127.0.0.1", "", 101},
        {"127.0.0.1", "http://127.0.0.1:8580", 101},
        {"localhost", "http://localhost:8580", 101},
        {"127.0.0.1", "http://evil.example", 403},
        {"127.0.0.1", "http://127.0.0.1:3000", 403},
        {"127.0.0.1", "null", 403},
        {"evil.example", "", 403}, // a rebound name
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.host + " " + c.origin);
        if (c.status != 101) {
            const std::string refused = raw_request(server->port(), c.host, c.origin, true);
            EXPECT_TRUE(refused.starts_with("HTTP/1.1 403 Forbidden\r\n")) << refused;
            EXPECT_EQ(refused.find("Access-Control-Allow-Origin"), std::string::npos);
            continue;
        }
        asio::io_context ioc;
        websocket::stream<tcp::socket> ws(ioc);
        ws.next_layer().connect({asio::ip::make_address("127.0.0.1"), server->port()});
        const timeval limit{30, 0};
        setsockopt(ws.next_layer().native_handle(), SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof(limit));
        ws.set_option(websocket::stream_base::decorator([&](websocket::request_type& req) {
            if (!c.origin.empty()) req.set(beast::http::field::origin, c.origin);
        }));
        beast::error_code ec;
        ws.handshake(c.host, "/", ec);
        ASSERT_FALSE(ec) << ec.message();
        beast::flat_buffer buffer;
        ws.read(buffer, ec);
        EXPECT_FALSE(ec) << "the state follows";
    }
}

TEST(WsServer, AConnectionTakesAViewersPlaceOnlyOnceUpgraded) {
    auto server = start({.max_viewers = 1, .request_head = 300ms});
    server->update_state(state_with_roll(1));
    test_support::LoopbackSocket idle(server->port());
    test_support::LoopbackSocket slow(server->port());
    slow.send("GET / HTTP/1.1\r\nHo");
    Viewer v(server->port());
    EXPECT_TRUE(v.handshake_ok()) << "the waiting connections hold no place";
    EXPECT_EQ(v.next_tag(), "s");
    EXPECT_TRUE(idle.closed_within()) << "a request that never comes";
    EXPECT_TRUE(slow.closed_within()) << "a request that never ends";
    EXPECT_EQ(server->clients(), 1u);
}

TEST(WsServer, AFloodOfViewersCostsTheLogAFewLines) {
    auto capture = test_support::log_target("skarnvelde::ws_server");
    capture.take();
    auto server = start({.peer_log_interval = 1s});
    server->update_state(state_with_roll(1));
    constexpr int flood = 300;
    for (int i = 0; i < flood; ++i) {
        Viewer v(server->port());
        ASSERT_TRUE(v.handshake_ok());
        v.stream().close(websocket::close_code::normal);
    }
    // Every connection and every end is in the log, one by one or in a count.
    std::vector<std::string> lines;
    const auto counted = [&](std::string_view one, std::string_view words) {
        long total = 0;
        for (const std::string& l : lines) {
            if (l.starts_with(one)) ++total;
            long n = 0;
            if (l.starts_with("WS: ") && l.find(words) != std::string::npos &&
                std::sscanf(l.c_str(), "WS: %ld more", &n) == 1)
                total += n;
        }
        return total;
    };
    ASSERT_TRUE(eventually([&] {
        for (std::string& l : capture.take())
            lines.push_back(std::move(l));
        return counted("WS client connected: ", " more viewers connected in the last ") == flood &&
               counted("WS client disconnected", " more viewers disconnected in the last ") ==
                   flood;
    }));
    EXPECT_LT(lines.size(), 60u) << "not a line per connection";
}

// A handler that throws leaves the server without its event thread: the server says why, its
// port is free for the next server at once, and its viewers are closed.
TEST(WsServer, AFailedEventThreadFreesItsPortAndSaysWhy) {
    test_support::WakeSignal told;
    auto server = start({.on_failure = told.callback()});
    server->update_state(state_with_roll(1));
    const std::uint16_t port = server->port();
    Viewer v(port);
    ASSERT_TRUE(v.handshake_ok());
    EXPECT_EQ(v.next_tag(), "s");
    EXPECT_EQ(server->failure(), std::nullopt);

    server->run_on_event_thread([] { throw std::runtime_error("viewer table broke"); });
    ASSERT_TRUE(told.wait_until(std::chrono::steady_clock::now() + 120s));
    EXPECT_EQ(server->failure(), "viewer table broke");
    while (!v.next().empty()) {
    } // the messages sent before, then the end

    auto again = web::WsServer::start("127.0.0.1", port);
    ASSERT_TRUE(again) << again.error();
    server.reset(); // dropping the failed one leaves the new one serving
    (*again)->update_state(state_with_roll(2));
    Viewer next(port);
    ASSERT_TRUE(next.handshake_ok());
    EXPECT_EQ(next.next_tag(), "s");
    EXPECT_EQ(server, nullptr);
    EXPECT_TRUE(eventually([&] { return (*again)->clients() == 1; }));
}

TEST(WsServer, ARequestWithABodyOrAHugeHeadIsRefusedAndViewersGoOn) {
    auto server = start({.fast_period = 20ms, .full_period = 200ms});
    server->update_state(state_with_roll(1));
    Viewer v(server->port());
    ASSERT_TRUE(v.handshake_ok());
    EXPECT_EQ(v.next_tag(), "s");
    struct Case {
        std::string request;
        std::string_view status;
    };
    const Case cases[] = {
        // Its trailer is never read: an upgrade request has no body.
        {"POST / HTTP/1.1\r\nHost: 127.0.0.1\r\nTransfer-Encoding: chunked\r\n\r\n0\r\nX-T: " +
             std::string(70'000, 't') + "\r\n\r\n",
         "HTTP/1.1 400 Bad Request\r\n"},
        {"GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 5\r\n\r\nhello",
         "HTTP/1.1 400 Bad Request\r\n"},
        {"GET / HTTP/1.1\r\nX-Big: " + std::string(10'000, 'h') + "\r\n\r\n",
         "HTTP/1.1 431 Request Header Fields Too Large\r\n"},
    };
    for (const Case& c : cases) {
        test_support::LoopbackSocket attacker(server->port(), "127.0.0.2");
        ASSERT_TRUE(attacker.send(c.request));
        const std::string refused = attacker.read_to_close();
        EXPECT_TRUE(refused.starts_with(c.status)) << refused.substr(0, 80);
    }
    int fulls = 0;
    for (int i = 0; i < 400 && fulls < 2; ++i)
        fulls += v.next_tag() == "s";
    EXPECT_EQ(fulls, 2) << "the viewer keeps receiving";
    Viewer after(server->port());
    EXPECT_TRUE(after.handshake_ok());
}

// How many of `sockets` the server has closed.
std::size_t closed_count(std::vector<std::unique_ptr<test_support::LoopbackSocket>>& sockets) {
    std::size_t closed = 0;
    for (auto& s : sockets)
        closed += !s->open_now();
    return closed;
}

TEST(WsServer, TheConnectionCapsHoldBeforeTheUpgrade) {
    auto server = start({.request_head = 120s, .per_peer = 4, .max_connections = 8});
    server->update_state(state_with_roll(1));
    // Connections that never send their upgrade request, from two addresses. (Silent ones: the
    // order in which they are closed is then their age alone.)
    std::vector<std::unique_ptr<test_support::LoopbackSocket>> pending;
    const auto wait = [&](const char* from) {
        pending.push_back(std::make_unique<test_support::LoopbackSocket>(server->port(), from));
    };
    for (int i = 0; i < 4; ++i)
        wait("127.0.0.2");
    wait("127.0.0.2"); // over its address's cap: its own first is closed
    EXPECT_TRUE(pending[0]->closed_within());
    for (int i = 0; i < 4; ++i)
        wait("127.0.0.3");
    EXPECT_TRUE(test_support::eventually([&] { return closed_count(pending) == 1; }));
    // The server holds eight: a viewer takes the place of one of them.
    Viewer v(server->port());
    ASSERT_TRUE(v.handshake_ok());
    EXPECT_EQ(v.next_tag(), "s");
    EXPECT_TRUE(test_support::eventually([&] { return closed_count(pending) == 2; }));
    // A viewer holds a viewer's place, not one before the upgrade, and is never closed for
    // another.
    auto viewers = start({.request_head = 120s, .per_peer = 2});
    viewers->update_state(state_with_roll(1));
    std::vector<std::unique_ptr<Viewer>> watching;
    for (int i = 0; i < 3; ++i) {
        watching.push_back(std::make_unique<Viewer>(viewers->port()));
        ASSERT_TRUE(watching.back()->handshake_ok()) << i;
    }
    std::vector<std::unique_ptr<test_support::LoopbackSocket>> waiting;
    for (int i = 0; i < 3; ++i)
        waiting.push_back(std::make_unique<test_support::LoopbackSocket>(viewers->port()));
    EXPECT_TRUE(waiting[0]->closed_within());
    EXPECT_TRUE(waiting[1]->open_now() && waiting[2]->open_now());
    for (auto& v : watching)
        EXPECT_EQ(v->next_tag(), "s");
}

TEST(WsServer, LargeFullMessageArrivesWhole) {
    auto server = start({.fast_period = 20ms, .full_period = 200ms});
    protocol::FcState s = state_with_roll(1);
    protocol::ParamTable params;
    for (int i = 0; i < 20000; ++i)
        params.emplace(fmt::format("PARAM_{:05}", i), protocol::Parameter{.value = float(i)});
    s.params = std::move(params);
    server->update_state(s);
    Viewer v(server->port());
    ASSERT_TRUE(v.handshake_ok());
    // The viewer reads slowly: its socket fills while the server has more to send.
    std::this_thread::sleep_for(300ms);
    const std::string full = v.next();
    ASSERT_GT(full.size(), 1'000'000u);
    const auto j = nlohmann::json::parse(full);
    EXPECT_EQ(j.at("params").size(), 20000u);
    EXPECT_EQ(j.at("params").at("PARAM_19999").at("value"), 19999);
    int fulls = 0;
    for (int i = 0; i < 400 && fulls < 2; ++i)
        fulls += v.next_tag() == "s";
    EXPECT_EQ(fulls, 2) << "the viewer stays connected and keeps receiving";
    EXPECT_EQ(server->clients(), 1u);
}

TEST(WsServer, BindFailureIsAnError) {
    auto first = start();
    EXPECT_FALSE(web::WsServer::start("127.0.0.1", first->port()));
    EXPECT_FALSE(web::WsServer::start("no-such-host.invalid", 1));
}

TEST(WsServer, InboundTextRecordIsShortAndOneLine) {
    EXPECT_EQ(web::inbound_record("a\r\nb\x1b[2J"), "a..b.[2J");
    const std::string long_text = std::string(255, 'x') + "ж" + std::string(100, 'y');
    const std::string record = web::inbound_record(long_text);
    EXPECT_TRUE(record.starts_with(std::string(255, 'x') + "…")) << "cut before the character";
    EXPECT_TRUE(record.ends_with("(357 bytes)"));
}

} // namespace

} // namespace web_ws_server_test
