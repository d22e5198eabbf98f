// The station's web servers under a low open-file limit (`ulimit -n 1024`) and a flood of
// WebSocket connections that never finish their upgrade: the servers keep to their share of the
// descriptors, the API answers, a viewer gets in, and the preferences and a recording still get
// theirs. The servers run in a process of their own (sv_web_fd_station), whose limit is lowered
// there; this process only raises its own soft limit for its 1,100 sockets.
#include "eventually.hpp"
#include "loopback_socket.hpp"
#include "temp_dir.hpp"
#include "util/open_files.hpp"
#include "web/peer_counts.hpp"

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>
#include <cstdio>
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <memory>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace web_open_files_test {

namespace {

using test_support::LoopbackSocket;

// The station process: started with the limits and a folder, asked one line at a time.
class Station {
public:
    Station(std::uint64_t soft, std::uint64_t hard, const std::filesystem::path& folder) {
        int to_child[2];
        int from_child[2];
        if (::pipe2(to_child, O_CLOEXEC) != 0 || ::pipe2(from_child, O_CLOEXEC) != 0) return;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, to_child[0], 0);
        posix_spawn_file_actions_adddup2(&actions, from_child[1], 1);
        std::string soft_text = std::to_string(soft);
        std::string hard_text = std::to_string(hard);
        const std::string folder_text = folder.string();
        char* argv[] = {const_cast<char*>(SV_WEB_FD_STATION), soft_text.data(), hard_text.data(),
                        const_cast<char*>(folder_text.c_str()), nullptr};
        const int spawned =
            ::posix_spawn(&pid_, SV_WEB_FD_STATION, &actions, nullptr, argv, environ);
        posix_spawn_file_actions_destroy(&actions);
        ::close(to_child[0]);
        ::close(from_child[1]);
        in_ = ::fdopen(to_child[1], "w");
        out_ = ::fdopen(from_child[0], "r");
        if (spawned != 0) {
            pid_ = -1;
            return;
        }
        const std::string first = line();
        started_ =
            std::sscanf(first.c_str(), "limit %llu http %hu ws %hu", &limit, &http, &ws) == 3;
    }
    ~Station() {
        if (in_) {
            std::fputs("quit\n", in_);
            std::fclose(in_);
        }
        if (out_) std::fclose(out_);
        if (pid_ > 0) {
            int status = 0;
            ::waitpid(pid_, &status, 0);
        }
    }
    Station(const Station&) = delete;
    Station& operator=(const Station&) = delete;

    bool started() const { return started_; }
    std::string ask(std::string_view command) {
        std::fputs((std::string(command) + "\n").c_str(), in_);
        std::fflush(in_);
        return line();
    }

    unsigned long long limit = 0;
    std::uint16_t http = 0;
    std::uint16_t ws = 0;

private:
    std::string line() {
        std::string text;
        for (int c; out_ && (c = std::fgetc(out_)) != EOF && c != '\n';)
            text += static_cast<char>(c);
        return text;
    }
    pid_t pid_ = -1;
    std::FILE* in_ = nullptr;
    std::FILE* out_ = nullptr;
    bool started_ = false;
};

std::size_t closed_count(std::vector<std::unique_ptr<LoopbackSocket>>& sockets) {
    std::size_t closed = 0;
    for (auto& s : sockets)
        closed += !s->open_now();
    return closed;
}

TEST(OpenFiles, AFloodOfPendingViewersLeavesTheStationItsFiles) {
    constexpr int flood = 1100;
    if (files::raise_open_file_limit() < flood + 300)
        GTEST_SKIP() << "this process cannot hold the flood's sockets";
    test_support::TempDir folder;
    Station station(1024, 1024, folder.path());
    ASSERT_TRUE(station.started());
    EXPECT_EQ(station.limit, 1024u) << "no higher hard limit to raise it to";

    // From 44 addresses, 25 each: under the per-address cap, so the total holds them back.
    std::vector<std::unique_ptr<LoopbackSocket>> pending;
    for (int i = 0; i < flood; ++i) {
        const std::string from = fmt::format("127.0.0.{}", 2 + i % 44);
        pending.push_back(std::make_unique<LoopbackSocket>(station.ws, from.c_str()));
        ASSERT_TRUE(pending.back()->connected()) << i;
        ASSERT_TRUE(pending.back()->send("GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Slow: a"));
    }
    const std::size_t share = web::connections_within(1024, 512);
    EXPECT_TRUE(test_support::eventually([&] { return closed_count(pending) >= flood - share; }))
        << "the server keeps at most its share and closes the rest";

    httplib::Client api("127.0.0.1", station.http);
    api.set_read_timeout(30, 0);
    const auto ping = api.Get("/api/v1/ping");
    ASSERT_TRUE(ping);
    EXPECT_EQ(ping->status, 200);
    EXPECT_EQ(station.ask("save"), "saved");
    EXPECT_EQ(station.ask("record"), "recorded");
    unsigned long long held = 0;
    ASSERT_EQ(std::sscanf(station.ask("fds").c_str(), "fds %llu", &held), 1);
    EXPECT_LE(held + web::reserved_descriptors - 32, 1024u) << held << " descriptors held";

    // A viewer still gets in.
    namespace asio = boost::asio;
    namespace websocket = boost::beast::websocket;
    asio::io_context ioc;
    websocket::stream<asio::ip::tcp::socket> viewer(ioc);
    boost::beast::error_code ec;
    viewer.next_layer().connect({asio::ip::make_address("127.0.0.1"), station.ws}, ec);
    ASSERT_FALSE(ec) << ec.message();
    viewer.handshake("127.0.0.1", "/", ec);
    EXPECT_FALSE(ec) << ec.message();
}

TEST(OpenFiles, TheStationRaisesItsSoftLimitToTheHardOne) {
    rlimit own{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &own), 0);
    const std::uint64_t hard = std::min<std::uint64_t>(own.rlim_max, 4096);
    if (hard <= 512) GTEST_SKIP() << "no hard limit above 512 to raise to";
    test_support::TempDir folder;
    Station station(512, hard, folder.path());
    ASSERT_TRUE(station.started());
    EXPECT_EQ(station.limit, hard);
}

} // namespace

} // namespace web_open_files_test
