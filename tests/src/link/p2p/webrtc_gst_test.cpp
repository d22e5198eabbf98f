// The real WebRTC stack: two GStreamer peers in this process meet through the loopback rendezvous
// stub, open the data channel on 127.0.0.1 with host candidates only (no STUN) and exchange bytes.
#include "link/p2p/connect.hpp"
#include "link/p2p/remote_link.hpp"
#include "link/p2p/webrtc_gst.hpp"
#include "p2p_test_support.hpp"

#include <future>
#include <gtest/gtest.h>
#include <regex>

namespace link_p2p_webrtc_gst_test {

using namespace p2p;
using namespace p2p_test;
using transport::IoStatus;

namespace {

class RealStack : public ::testing::Test {
protected:
    void SetUp() override {
        auto stack = gst::stack();
        if (!stack) GTEST_SKIP() << "GStreamer WebRTC stack unavailable: " << stack.error();
        LogCapture::instance().clear();
        options_.stack = *stack;
        options_.peer = PeerConfig{{}, {"127.0.0.1"}};
        options_.timings.pause = 50ms;
        options_.timings.poll = 10ms;
    }

    std::future<Side> start(P2pRole role) {
        return std::async(std::launch::async, [this, role] {
            Side side;
            side.result = connect(
                {stub_.base(), "AB3DEFGH9K", role},
                [&](std::string_view t) { side.progress.emplace_back(t); }, [] { return false; },
                options_);
            return side;
        });
    }

    StubRendezvous stub_;
    ConnectOptions options_;
};

std::vector<std::uint8_t> pattern(std::size_t n, std::uint8_t seed) {
    std::vector<std::uint8_t> out(n);
    for (std::size_t i = 0; i < n; ++i)
        out[i] = static_cast<std::uint8_t>(seed + i * 7);
    return out;
}

} // namespace

TEST_F(RealStack, LoopbackPeersOpenTheChannelAndExchangeBytes) {
    auto remote_future = start(P2pRole::Remote);
    auto field_future = start(P2pRole::Field);
    Side field = field_future.get();
    Side remote = remote_future.get();
    ASSERT_TRUE(field.result) << field.result.error();
    ASSERT_TRUE(remote.result) << remote.result.error();
    EXPECT_EQ(remote.progress.back(), "connecting");

    const std::regex route(R"(Host 127\.0\.0\.1:\d+ <-> Host 127\.0\.0\.1:\d+)");
    for (const Side* side : {&field, &remote}) {
        const std::string text = side->result->guard.route();
        EXPECT_TRUE(std::regex_match(text, route)) << text;
    }
    EXPECT_TRUE(LogCapture::instance().has(p2p_target, spdlog::level::info,
                                           "p2p: peer connection state connecting"));
    EXPECT_TRUE(LogCapture::instance().has(p2p_target, spdlog::level::info,
                                           "p2p: peer connection state connected"));

    p2p::RemoteWriter field_writer(std::move(field.result->sender));
    p2p::RemoteReader field_reader(std::move(field.result->receiver));
    p2p::RemoteWriter remote_writer(std::move(remote.result->sender));
    p2p::RemoteReader remote_reader(std::move(remote.result->receiver));

    // Many frames one way (batched into few messages), one large write the other way.
    std::vector<std::uint8_t> sent_down;
    for (int i = 0; i < 200; ++i) {
        const auto frame = pattern(280, static_cast<std::uint8_t>(i));
        sent_down.insert(sent_down.end(), frame.begin(), frame.end());
        field_writer.write(frame);
        ASSERT_EQ(field_writer.flush().status, IoStatus::Ok);
    }
    const auto up = pattern(100'000, 3);
    remote_writer.write(up);
    ASSERT_EQ(remote_writer.flush().status, IoStatus::Ok);
    EXPECT_EQ(read_exactly(remote_reader, sent_down.size()), sent_down);
    EXPECT_EQ(read_exactly(field_reader, up.size()), up);

    // Closing one side ends (the guard gives up waiting after its close time-out; the margin
    // beyond it is for a loaded machine), and the other side's reader sees the end.
    const auto start = std::chrono::steady_clock::now();
    field.result->guard.close();
    EXPECT_LT(std::chrono::steady_clock::now() - start, p2p::guard_close_timeout + 25s);
    std::array<std::uint8_t, 64> buffer{};
    EXPECT_TRUE(
        eventually([&] { return remote_reader.read(buffer).status == IoStatus::BrokenPipe; }));
    EXPECT_EQ(field_reader.read(buffer).status, IoStatus::BrokenPipe);
    field_writer.write(buffer);
    EXPECT_EQ(field_writer.flush().status, IoStatus::BrokenPipe);
    remote.result->guard.close();
}

} // namespace link_p2p_webrtc_gst_test
