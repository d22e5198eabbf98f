// The UDP and TCP MAVLink rows against loopback sockets that play the other ground station.
#include "../proxy_rig.hpp"
#include "log_capture.hpp"
#include "proxy/rows/mav_workers.hpp"

#include <algorithm>
#include <atomic>
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <mutex>
#include <thread>
#include <vector>

namespace proxy_rows_mav_workers_test {

namespace {

using namespace proxy_test;
using proxy::ProxyKind;
using proxy::ProxyOutputConfig;

ProxyOutputConfig mav_row(ProxyKind kind, std::uint16_t port) {
    ProxyOutputConfig r;
    r.kind = kind;
    r.host = "127.0.0.1";
    r.port = port;
    r.enabled = true;
    r.bidirectional = true;
    return r;
}

// One worker body on a thread of its own, with the queue and inbound queue the router would
// hold.
class WorkerRun {
public:
    WorkerRun(ProxyOutputConfig row, proxy::WorkerEnv env, proxy::WorkerBody body,
              std::shared_ptr<proxy::RowState> state = std::make_shared<proxy::RowState>()) {
        context_.row = std::move(row);
        context_.channel = 5;
        context_.state = std::move(state);
        context_.frames = std::make_shared<proxy::FrameQueue>();
        context_.inbound = proxy::InboundSender(inbound_);
        context_.env = std::move(env);
        thread_ = std::thread([this, body = std::move(body)] { body(context_); });
    }
    ~WorkerRun() { stop(); }

    void stop() {
        context_.state->stop = true;
        context_.frames->close();
        if (thread_.joinable()) thread_.join();
    }
    proxy::RowState& state() { return *context_.state; }
    bool connected() { return state().connected.load(); }
    std::optional<std::string> error() { return state().error.get(); }
    void push(const proxy::MavFrame& frame) {
        context_.frames->push(queued(frame), std::chrono::steady_clock::now());
    }
    // Pushes once the queue holds fewer frames than it always keeps, so that none is dropped.
    bool push_waiting(const proxy::MavFrame& frame) {
        if (!eventually([&] { return context_.frames->size() < proxy::frame_queue_floor; }))
            return false;
        push(frame);
        return true;
    }
    proxy::FrameQueue& frames() { return *context_.frames; }
    // The frames handed to the router so far (taken).
    std::vector<proxy::InboundFrame> inbound() {
        std::vector<proxy::InboundFrame> out;
        for (auto& message : inbound_->drain())
            out.push_back(std::get<proxy::InboundFrame>(std::move(message)));
        return out;
    }

private:
    std::shared_ptr<proxy::RouterQueue> inbound_ = std::make_shared<proxy::RouterQueue>();
    proxy::WorkerContext context_;
    std::thread thread_;
};

// Receives from the socket until a frame with the sequence number arrives; the frames seen.
std::vector<proxy::MavFrame> receive_until(Socket& socket, std::uint8_t seq) {
    std::vector<proxy::MavFrame> seen;
    mavlink::Parser parser; // a stream may split a frame between reads
    for (int reads = 0; reads < 1000; ++reads) {
        const auto bytes = socket.receive();
        if (!bytes || bytes->empty()) break;
        parser.push(*bytes);
        while (const auto frame = parser.next()) {
            seen.push_back(proxy::to_mav_frame(*frame));
            if (frame->seq == seq) return seen;
        }
    }
    ADD_FAILURE() << "frame " << int{seq} << " never arrived";
    return seen;
}

// Pushes frames until each peer has received one (a server serves a peer only once it has heard
// or accepted it), then one more that each reads up to.
void until_served(WorkerRun& run, std::vector<Socket*> peers, std::uint8_t& seq) {
    std::vector<bool> served(peers.size(), false);
    ASSERT_TRUE(eventually([&] {
        run.push(heartbeat(1, ++seq));
        bool all = true;
        for (std::size_t i = 0; i < peers.size(); ++i) {
            if (!served[i]) served[i] = peers[i]->receive(5ms).has_value();
            all = all && served[i];
        }
        return all;
    }));
    run.push(heartbeat(1, ++seq));
    for (Socket* peer : peers)
        receive_until(*peer, seq);
}

// Two frames and then bytes that are no frame, in one datagram.
Bytes two_frames_and_junk() {
    Bytes datagram = wire(heartbeat(255, 1, 190));
    const Bytes second = wire(heartbeat(255, 2, 190));
    datagram.insert(datagram.end(), second.begin(), second.end());
    for (std::uint8_t b : {0xFD, 0x09, 0x00, 0x13, 0x37, 0x42})
        datagram.push_back(b);
    return datagram;
}

TEST(UdpClientRow, SendsQueuedFramesAndHandsBackWhatThePeerSends) {
    timebase::ManualClock clock;
    Socket gcs(SOCK_DGRAM);
    const std::uint16_t port = gcs.bind_loopback();
    WorkerRun run(mav_row(ProxyKind::UdpClient, port), instant_env(clock), proxy::udp_out_worker);
    ASSERT_TRUE(eventually([&] { return run.connected(); }));
    EXPECT_EQ(run.error(), std::nullopt);

    run.push(heartbeat(1, 42));
    const auto datagram = gcs.receive_from();
    ASSERT_TRUE(datagram);
    EXPECT_EQ(datagram->first, wire(heartbeat(1, 42))) << "one frame per datagram, as queued";

    gcs.send_to(datagram->second, two_frames_and_junk());
    ASSERT_TRUE(eventually([&] { return run.state().received == 2; }));
    const auto frames = run.inbound();
    ASSERT_EQ(frames.size(), 2u);
    EXPECT_EQ(frames[0].channel, 5u);
    EXPECT_EQ(frames[0].frame, heartbeat(255, 1, 190));
    EXPECT_EQ(frames[1].frame, heartbeat(255, 2, 190));
}

TEST(UdpClientRow, ABurstGoesOutWholeOneFramePerDatagramInOrder) {
    timebase::ManualClock clock;
    Socket gcs(SOCK_DGRAM);
    const int big = 4 << 20; // room for the whole burst: the test is about the row, not the kernel
    if (::setsockopt(gcs.fd(), SOL_SOCKET, SO_RCVBUFFORCE, &big, sizeof big) != 0)
        ::setsockopt(gcs.fd(), SOL_SOCKET, SO_RCVBUF, &big, sizeof big);
    const std::uint16_t port = gcs.bind_loopback();
    WorkerRun run(mav_row(ProxyKind::UdpClient, port), instant_env(clock), proxy::udp_out_worker);
    ASSERT_TRUE(eventually([&] { return run.connected(); }));

    // 1,000 frames queued at one instant, as a radio that buffered hands them over.
    constexpr int burst = 1000;
    mavlink::msg::Attitude att;
    for (int i = 0; i < burst; ++i) {
        att.time_boot_ms = static_cast<std::uint32_t>(i);
        run.push(frame_of(att, 1, 1, static_cast<std::uint8_t>(i)));
    }
    for (int i = 0; i < burst; ++i) {
        const auto datagram = gcs.receive(30s);
        ASSERT_TRUE(datagram) << "frame " << i << " never came";
        const auto frames = frames_in(*datagram);
        ASSERT_EQ(frames.size(), 1u) << "one frame per datagram";
        att.time_boot_ms = static_cast<std::uint32_t>(i);
        EXPECT_EQ(frames[0], frame_of(att, 1, 1, static_cast<std::uint8_t>(i)));
    }
    EXPECT_EQ(run.frames().size(), 0u);
    EXPECT_EQ(run.error(), std::nullopt);
}

// UDP has no connection: a port where nothing listens answers each datagram with a refusal, which
// the row counts and shows as "no listener" while it goes on sending on the same socket; a program
// that starts listening there gets the frames.
TEST(UdpClientRow, APortWhereNothingListensIsNoErrorAndTheRowKeepsSending) {
    timebase::ManualClock clock;
    const std::uint16_t port = free_port(SOCK_DGRAM);
    std::atomic<int> retries{0};
    WorkerRun run(
        mav_row(ProxyKind::UdpClient, port),
        instant_env(clock, [&](const std::atomic<bool>&, std::chrono::milliseconds) { ++retries; }),
        proxy::udp_out_worker);
    ASSERT_TRUE(eventually([&] { return run.connected(); }));
    std::uint8_t seq = 0;
    ASSERT_TRUE(eventually([&] {
        run.push(heartbeat(1, ++seq));
        return run.state().no_listener.load();
    }));
    EXPECT_GE(run.state().refused.load(), 1u);
    EXPECT_TRUE(run.connected());
    EXPECT_EQ(run.error(), std::nullopt);

    Socket gcs(SOCK_DGRAM);
    gcs.bind_loopback(port);
    ASSERT_TRUE(eventually([&] {
        run.push(heartbeat(1, ++seq));
        return gcs.receive(5ms).has_value();
    }));
    // Once the refusals stop for `listener_quiet`, the row no longer says so.
    ASSERT_TRUE(eventually([&] {
        clock.advance(proxy::listener_quiet);
        run.push(heartbeat(1, ++seq));
        return !run.state().no_listener.load();
    }));
    EXPECT_TRUE(run.connected());
    EXPECT_EQ(run.error(), std::nullopt);
    EXPECT_EQ(retries.load(), 0) << "the row never gave its socket up";
}

TEST(UdpServerRow, ServesWhoeverSentADatagramUntilSixtySecondsOfSilence) {
    timebase::ManualClock clock;
    const std::uint16_t port = free_port(SOCK_DGRAM);
    WorkerRun run(mav_row(ProxyKind::UdpServer, port), instant_env(clock), proxy::udp_in_worker);
    ASSERT_TRUE(eventually([&] { return run.connected(); }));

    // Anything registers a peer, MAVLink or not; it then gets every frame.
    Socket old_peer(SOCK_DGRAM);
    old_peer.bind_loopback();
    const Bytes hello = {'h', 'e', 'l', 'l', 'o'};
    old_peer.send_to(port, hello);
    std::uint8_t seq = 0;
    until_served(run, {&old_peer}, seq);

    // 60 s of silence: the next frame goes only to a peer heard since.
    clock.advance(60s);
    Socket witness(SOCK_DGRAM);
    witness.bind_loopback();
    witness.send_to(port, hello);
    until_served(run, {&witness}, seq);
    EXPECT_FALSE(old_peer.receive(0ms)) << "sent before the witness's copy, had it been live";

    // Two frames and junk from a peer: two frames for the router, two counted.
    const auto before = run.state().received.load();
    witness.send_to(port, two_frames_and_junk());
    ASSERT_TRUE(eventually([&] { return run.state().received == before + 2; }));
    const auto frames = run.inbound();
    ASSERT_GE(frames.size(), 2u);
    EXPECT_EQ(frames.back().frame, heartbeat(255, 2, 190));
}

TEST(UdpServerRow, ReportsTheBindFailureWhileThePortIsHeldAndBindsOnceItIsFree) {
    timebase::ManualClock clock;
    auto holder = std::make_unique<Socket>(SOCK_DGRAM);
    const std::uint16_t port = holder->bind_loopback();
    const auto state = std::make_shared<proxy::RowState>();
    std::mutex mutex;
    std::vector<std::chrono::milliseconds> waits;
    std::vector<std::optional<std::string>> errors; // the row's error at each wait
    auto on_wait = [&](const std::atomic<bool>&, std::chrono::milliseconds wait) {
        std::lock_guard lock(mutex);
        waits.push_back(wait);
        errors.push_back(state->error.get());
        if (waits.size() == 2) holder.reset(); // freed during the second wait
    };
    WorkerRun run(mav_row(ProxyKind::UdpServer, port), instant_env(clock, on_wait),
                  proxy::udp_in_worker, state);
    ASSERT_TRUE(eventually([&] { return run.connected(); }));
    EXPECT_EQ(run.error(), std::nullopt) << "a successful bind clears the error";
    std::lock_guard lock(mutex);
    EXPECT_EQ(waits, (std::vector<std::chrono::milliseconds>{1s, 1s}));
    const std::optional<std::string> in_use = "bind: Address already in use";
    EXPECT_EQ(errors, (std::vector<std::optional<std::string>>{in_use, in_use}));
}

TEST(PeerTable, ExpiresAfterSixtyWholeSecondsAndHoldsAtMostItsCapacity) {
    timebase::ManualClock clock;
    const auto t0 = clock.steady();
    auto address = [](std::uint16_t port) {
        const sockaddr_in a = Socket::loopback(port);
        return transport::SocketAddress::from(reinterpret_cast<const sockaddr*>(&a), sizeof a);
    };
    proxy::PeerTable table(3);
    EXPECT_TRUE(table.heard(address(1), t0));
    EXPECT_TRUE(table.heard(address(2), t0 + 10s));
    EXPECT_TRUE(table.heard(address(3), t0 + 20s));
    EXPECT_FALSE(table.heard(address(4), t0 + 30s)) << "full of live peers";
    EXPECT_TRUE(table.heard(address(1), t0 + 30s)) << "a known peer is refreshed";
    EXPECT_EQ(table.live(t0 + 69s).size(), 3u);
    // Peer 2 was heard 60 s ago: gone, which makes room.
    EXPECT_EQ(table.live(t0 + 70s).size(), 2u);
    EXPECT_TRUE(table.heard(address(4), t0 + 70s));
    // Peer 3 has expired too when a newcomer finds the table full.
    EXPECT_FALSE(table.heard(address(5), t0 + 79s));
    EXPECT_TRUE(table.heard(address(5), t0 + 80s));
    const auto live = table.live(t0 + 80s);
    ASSERT_EQ(live.size(), 3u);
    EXPECT_TRUE(live[0].same_as(address(1)));
    EXPECT_TRUE(live[2].same_as(address(5)));
}

TEST(TcpClientRow, BacksOffThreeToThirtySecondsAndStartsAgainAfterAConnection) {
    EXPECT_EQ(proxy::next_backoff(3s), 6s);
    EXPECT_EQ(proxy::next_backoff(24s), 30s);
    EXPECT_EQ(proxy::next_backoff(30s), 30s);

    // A bound socket that does not listen refuses connections until the test lets it listen.
    timebase::ManualClock clock;
    Socket server(SOCK_STREAM);
    const std::uint16_t port = server.bind_loopback();
    std::mutex mutex;
    std::vector<std::chrono::milliseconds> waits;
    auto on_wait = [&](const std::atomic<bool>&, std::chrono::milliseconds wait) {
        std::lock_guard lock(mutex);
        waits.push_back(wait);
        if (waits.size() == 5) ::listen(server.fd(), 1);
    };
    WorkerRun run(mav_row(ProxyKind::TcpClient, port), instant_env(clock, on_wait),
                  proxy::tcp_worker);
    ASSERT_TRUE(eventually([&] { return run.connected(); }));
    {
        std::lock_guard lock(mutex);
        EXPECT_EQ(waits, (std::vector<std::chrono::milliseconds>{3s, 6s, 12s, 24s, 30s}));
    }
    EXPECT_EQ(run.error(), std::nullopt);

    // The connection is taken and lost; the port refuses again.
    Socket accepted = Socket::adopt(::accept(server.fd(), nullptr, nullptr));
    ASSERT_GE(accepted.fd(), 0);
    accepted.close();
    server.close();
    std::uint8_t seq = 0;
    ASSERT_TRUE(eventually([&] {
        run.push(heartbeat(1, ++seq)); // the send loop notices at a failed write
        std::lock_guard lock(mutex);
        return waits.size() >= 7;
    }));
    std::lock_guard lock(mutex);
    EXPECT_EQ(waits[5], 3s) << "a connection that once succeeded starts the back-off again";
    EXPECT_EQ(waits[6], 6s);
}

TEST(TcpServerRow, KeepsServingTheLiveClientAfterTheOtherLeaves) {
    timebase::ManualClock clock;
    const std::uint16_t port = free_port(SOCK_STREAM);
    WorkerRun run(mav_row(ProxyKind::TcpServer, port), instant_env(clock), proxy::tcp_in_worker);
    ASSERT_TRUE(eventually([&] { return run.connected(); }));
    Socket leaving(SOCK_STREAM);
    Socket staying(SOCK_STREAM);
    ASSERT_TRUE(leaving.connect_loopback(port));
    ASSERT_TRUE(staying.connect_loopback(port));
    std::uint8_t seq = 0;
    until_served(run, {&leaving, &staying}, seq);

    leaving.close();
    for (int i = 0; i < 20; ++i) {
        const std::uint8_t next = ++seq;
        run.push(heartbeat(1, next));
        const auto seen = receive_until(staying, next);
        ASSERT_FALSE(seen.empty());
        EXPECT_EQ(seen.back().seq, next);
    }

    // What a client sends reaches the router.
    const auto before = run.state().received.load();
    staying.send(wire(heartbeat(255, 7, 190)));
    staying.send(wire(heartbeat(255, 8, 190)));
    ASSERT_TRUE(eventually([&] { return run.state().received == before + 2; }));
    EXPECT_EQ(run.inbound().back().frame, heartbeat(255, 8, 190));
}

// Connects `client` and has it send a heartbeat: true once the row has taken it (the client is
// served), false when the row closed the client unread.
bool joined(WorkerRun& run, Socket& client, std::uint16_t port) {
    if (!client.connect_loopback(port)) return false;
    const auto before = run.state().received.load();
    client.send(wire(heartbeat(255, 1, 190)));
    bool closed = false;
    const bool done = eventually([&] {
        if (run.state().received > before) return true;
        const auto bytes = client.receive(1ms);
        closed = bytes && bytes->empty();
        return closed;
    });
    return done && !closed;
}

TEST(TcpServerRow, ServesAtMostItsCapAndFreesThePlacesOfClientsThatLeaveWhileNoFrameFlows) {
    timebase::ManualClock clock;
    const std::uint16_t port = free_port(SOCK_STREAM);
    const ProxyOutputConfig row = mav_row(ProxyKind::TcpServer, port);
    WorkerRun run(row, instant_env(clock), proxy::tcp_in_worker);
    ASSERT_TRUE(eventually([&] { return run.connected(); }));
    test_support::LogTarget logs("skarnvelde::proxy");
    logs.take();

    std::vector<std::unique_ptr<Socket>> clients;
    for (std::size_t i = 0; i < proxy::max_tcp_clients; ++i) {
        clients.push_back(std::make_unique<Socket>(SOCK_STREAM));
        ASSERT_TRUE(joined(run, *clients.back(), port)) << i;
    }
    // One more is closed unread, and said once however many try.
    for (int i = 0; i < 3; ++i) {
        Socket extra(SOCK_STREAM);
        EXPECT_FALSE(joined(run, extra, port));
    }
    const auto warnings = logs.take(spdlog::level::warn);
    EXPECT_EQ(std::count_if(warnings.begin(), warnings.end(),
                            [](const std::string& w) {
                                return w.find("refused client") != std::string::npos;
                            }),
              1);

    // Eight leave while the row has no frame to send: their places are free for eight others.
    for (int i = 0; i < 8; ++i)
        clients[i]->close();
    for (int i = 0; i < 8; ++i)
        ASSERT_TRUE(eventually([&] {
            auto next = std::make_unique<Socket>(SOCK_STREAM);
            if (!joined(run, *next, port)) return false;
            clients[i] = std::move(next);
            return true;
        })) << i;

    // And every one of them is served.
    std::vector<Socket*> all;
    for (auto& c : clients)
        all.push_back(c.get());
    std::uint8_t seq = 0;
    until_served(run, all, seq);
}

TEST(TcpServerRow, AClientThatStopsReadingIsDroppedWithoutCostingTheOtherAFrame) {
    timebase::ManualClock clock;
    const std::uint16_t port = free_port(SOCK_STREAM);
    proxy::WorkerEnv env = instant_env(clock);
    // Writes may block for as long as they like: only the stalled client's queue can drop it.
    env.write_timeout = std::chrono::minutes(10);
    const ProxyOutputConfig row = mav_row(ProxyKind::TcpServer, port);
    WorkerRun run(row, env, proxy::tcp_in_worker);
    ASSERT_TRUE(eventually([&] { return run.connected(); }));

    Socket stalled(SOCK_STREAM);
    const int small = 4096;
    ::setsockopt(stalled.fd(), SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
    ASSERT_TRUE(stalled.connect_loopback(port));
    Socket healthy(SOCK_STREAM);
    ASSERT_TRUE(healthy.connect_loopback(port));
    std::uint8_t seq = 0;
    until_served(run, {&stalled, &healthy}, seq);
    const std::string dropped_line =
        fmt::format("{}: client 127.0.0.1:{} is not taking its frames — dropped",
                    proxy::worker_name(row), stalled.local_port());
    test_support::LogTarget logs("skarnvelde::proxy");
    logs.take();

    // Big frames offered the way the router offers them, never waiting for the row; 32 at a time
    // and 10 ms apart on the row's clock, each lot read whole by the healthy client before the
    // next. The stalled client never reads again.
    mavlink::msg::FileTransferProtocol ftp;
    ftp.payload.fill(0x55);
    mavlink::Parser parser;
    std::size_t offered = 0;
    std::size_t got = 0;
    std::size_t row_drops = 0;
    auto offer_lot = [&] {
        for (int i = 0; i < 32; ++i) {
            const auto frame = frame_of(ftp, 1, 1, static_cast<std::uint8_t>(offered++));
            row_drops += run.frames().push(queued(frame), clock.steady()).dropped;
        }
        clock.advance(10ms);
        while (got < offered) {
            const auto bytes = healthy.receive();
            if (!bytes || bytes->empty()) return false;
            parser.feed(*bytes, [&](const mavlink::Frame& f) {
                if (f.msgid == mavlink::msg::FileTransferProtocol::msg_id) ++got;
            });
        }
        return got == offered;
    };
    auto& capture = test_support::LogCapture::instance();
    while (!capture.has("skarnvelde::proxy", dropped_line) && offered < 1'000'000)
        ASSERT_TRUE(offer_lot()) << "the healthy client lost frames after " << got;
    ASSERT_TRUE(capture.has("skarnvelde::proxy", dropped_line, spdlog::level::warn));
    for (int lot = 0; lot < 100; ++lot)
        ASSERT_TRUE(offer_lot()) << "the healthy client lost frames after " << got;

    EXPECT_EQ(got, offered);
    EXPECT_EQ(row_drops, 0u);
    const auto warnings = logs.take(spdlog::level::warn);
    EXPECT_EQ(std::count(warnings.begin(), warnings.end(), dropped_line), 1) << "logged once";
    // The stalled client was reset: what it never read is gone.
    EXPECT_TRUE(eventually([&] {
        pollfd p{stalled.fd(), 0, 0};
        return ::poll(&p, 1, 0) == 1 && (p.revents & (POLLERR | POLLHUP)) != 0;
    }));
}

} // namespace

} // namespace proxy_rows_mav_workers_test
