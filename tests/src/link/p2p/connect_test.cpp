// The set-up of a peer-to-peer link with the in-process stack: two peers meet through the loopback
// rendezvous stub and carry bytes both ways; the failure paths give their texts.
#include "link/p2p/connect.hpp"
#include "link/p2p/remote_link.hpp"
#include "p2p_test_support.hpp"

#include <future>
#include <gtest/gtest.h>

namespace link_p2p_connect_test {

using namespace p2p;
using namespace p2p_test;
using transport::IoStatus;

namespace {

// Each test runs one or both ends of a link against the fixture's own stub server and fake stack.
// The worker threads read base_ and options_ through this, so a test must finish changing them
// before it calls start. Member order matters too: base_ is built from stub_, which has to exist
// first.
class Connect : public ::testing::Test {
protected:
    // The log capture is shared by the whole process, so records of earlier tests are dropped
    // here; some tests count records and would otherwise go on too soon.
    void SetUp() override {
        LogCapture::instance().clear();
        options_.stack = stack_;
        options_.timings.pause = 20ms;
        options_.timings.poll = 5ms;
    }

    // Runs connect on a thread of its own, because each side blocks until the other has answered.
    // The future comes from std::async, so its destructor waits for the thread, and a test that
    // stops early cannot leave one running on a destroyed fixture.
    std::future<Side> start(
        P2pRole role, Cancel cancel = [] { return false; }) {
        return std::async(std::launch::async, [this, role, cancel] {
            Side side;
            std::mutex m;
            // The callback refers to side and m, which live only until this lambda returns, so
            // connect must not call it after that.
            const Progress progress = [&](std::string_view t) {
                std::lock_guard lock(m);
                side.progress.emplace_back(t);
            };
            // Both sides use the same pair code, which makes the stub file their descriptions
            // together and hand each one the other's.
            side.result = connect({base_, "AB3DEFGH9K", role}, progress, cancel, options_);
            return side;
        });
    }

    StubRendezvous stub_;
    std::string base_ = stub_.base();
    // One stack serves both sides: the offering peer looks up the answering one by id in it, which
    // would fail with a stack per side.
    std::shared_ptr<FakeStack> stack_ = std::make_shared<FakeStack>();
    ConnectOptions options_;
};

} // namespace

TEST_F(Connect, TwoPeersMeetAndCarryBytesBothWays) {
    base_ += "//";                               // trailing slashes post to the same address
    auto remote_future = start(P2pRole::Remote); // the remote side may come first
    auto field_future = start(P2pRole::Field);
    Side field = field_future.get();
    Side remote = remote_future.get();
    ASSERT_TRUE(field.result) << field.result.error();
    ASSERT_TRUE(remote.result) << remote.result.error();
    for (const auto& path : stub_.paths())
        EXPECT_EQ(path, "/api/v1/p2p/offer");

    EXPECT_EQ(field.progress, (std::vector<std::string>{"harvesting candidates",
                                                        "waiting for remote peer", "connecting"}));
    EXPECT_EQ(remote.progress, (std::vector<std::string>{"harvesting candidates",
                                                         "waiting for field offer", "connecting"}));
    // Both peers return the same canned report from FakeStack, so the remote side also shows port
    // 40001 on the left, just as the field side would.
    EXPECT_EQ(remote.result->guard.route(), "Host 127.0.0.1:40001 <-> Host 127.0.0.1:40002");

    // Only the sender and receiver are moved out. The guard stays in the result and is used below
    // to close each side.
    p2p::RemoteWriter field_writer(std::move(field.result->sender));
    p2p::RemoteReader field_reader(std::move(field.result->receiver));
    p2p::RemoteWriter remote_writer(std::move(remote.result->sender));
    p2p::RemoteReader remote_reader(std::move(remote.result->receiver));

    const std::vector<std::uint8_t> heartbeat = {0xfe, 9, 0, 1,  1, 0, 0, 0, 0,
                                                 0,    2, 3, 81, 4, 3, 0, 0};
    field_writer.write(heartbeat);
    ASSERT_EQ(field_writer.flush().status, IoStatus::Ok);
    EXPECT_EQ(read_exactly(remote_reader, heartbeat.size()), heartbeat);
    remote_writer.write(heartbeat);
    remote_writer.write(heartbeat);
    ASSERT_EQ(remote_writer.flush().status, IoStatus::Ok);
    // Two writes of 17 bytes must arrive as 34. read_exactly gives fewer if the reader ends early
    // and may give more if surplus bytes come, so comparing the size catches both.
    EXPECT_EQ(read_exactly(field_reader, 2 * heartbeat.size()).size(), 2 * heartbeat.size());

    // The field side goes away: the remote side's reader sees the end.
    field.result->guard.close();
    // A read may first report another status while the close travels across, hence the repeated
    // tries.
    std::array<std::uint8_t, 8> buffer{};
    EXPECT_TRUE(
        eventually([&] { return remote_reader.read(buffer).status == IoStatus::BrokenPipe; }));
    remote.result->guard.close();
}

// connect_remote blocks the test's own thread, so the field side has to be started on another
// thread beforehand. The base URL is passed as a function here, not as a string.
TEST_F(Connect, RemoteLinkForTheWorker) {
    auto field_future = start(P2pRole::Field);
    std::vector<std::string> progress;
    auto link = connect_remote(
        "AB3DEFGH9K", [&](std::string_view t) { progress.emplace_back(t); }, [] { return false; },
        options_, [this] { return base_ + "/"; });
    Side field = field_future.get();
    ASSERT_TRUE(link) << link.error();
    ASSERT_TRUE(field.result) << field.result.error();
    EXPECT_EQ(link->route, "Host 127.0.0.1:40001 <-> Host 127.0.0.1:40002");

    p2p::RemoteReader field_reader(std::move(field.result->receiver));
    link->writer->write(std::vector<std::uint8_t>{1, 2, 3});
    ASSERT_EQ(link->writer->flush().status, IoStatus::Ok);
    EXPECT_EQ(read_exactly(field_reader, 3), (std::vector<std::uint8_t>{1, 2, 3}));

    link->close();
    std::array<std::uint8_t, 8> buffer{};
    // The side that closed must see the end on its very next read. The other side learns of it
    // through its channel, so that check below is repeated until it holds.
    EXPECT_EQ(link->reader->read(buffer).status, IoStatus::BrokenPipe);
    EXPECT_TRUE(
        eventually([&] { return field_reader.read(buffer).status == IoStatus::BrokenPipe; }));
}

// Trailing slashes are cut before the checks: "/" and "///" count as empty, and the last message
// quotes the URL without its final slash. Plain http is refused there, while the other tests may
// use it on 127.0.0.1.
TEST_F(Connect, BaseUrlProblemsFailBeforeAnyRequest) {
    const std::pair<std::string, std::string> cases[] = {
        {"", "no rendezvous server (set the Cloud server URL first)"},
        {"/", "no rendezvous server (set the Cloud server URL first)"},
        {"///", "no rendezvous server (set the Cloud server URL first)"},
        {"http://rv.example.com/", "rendezvous server URL \"http://rv.example.com\" must use "
                                   "https:// (plain http only on this computer)"},
    };
    for (const auto& [base, error] : cases) {
        SCOPED_TRACE(base);
        const auto got = connect(
            {base, "AB3DEFGH9K", P2pRole::Remote}, [](std::string_view) {}, [] { return false; },
            options_);
        ASSERT_FALSE(got);
        EXPECT_EQ(got.error(), error);
    }
    EXPECT_EQ(stub_.hits(), 0u);
}

// No remote side is started, so the field side would keep waiting for an answer; the stop flag
// ends it. Waiting for a first hit makes sure that the description was posted before the cancel.
TEST_F(Connect, GatheringTimeOutGoesOnWithWhatItHas) {
    stack_->gathering_completes = false;
    options_.timings.gathering = 20ms;
    std::atomic<bool> stop{false};
    auto field_future = start(P2pRole::Field, [&] { return stop.load(); });
    ASSERT_TRUE(eventually([&] { return stub_.hits() > 0; }));
    stop = true;
    const Side field = field_future.get();
    ASSERT_FALSE(field.result);
    EXPECT_EQ(field.result.error(), "cancelled");
    EXPECT_TRUE(LogCapture::instance().has(
        p2p_target, spdlog::level::warn, "p2p: ICE gathering timed out, using partial candidates"));
    // The partial description was posted all the same.
    EXPECT_NE(stub_.bodies()[0].find(R"(\"type\":\"offer\")"), std::string::npos)
        << stub_.bodies()[0];
}

// With channel_opens off, join reports Connecting to both peers and returns, so neither side gets
// an Open event and both run into the 200 ms limit.
TEST_F(Connect, ChannelThatNeverOpensTimesOut) {
    stack_->channel_opens = false;
    options_.timings.open = 200ms;
    options_.timings.announce = 120s; // the answering side's task outlives the open wait
    auto remote_future = start(P2pRole::Remote);
    auto field_future = start(P2pRole::Field);
    const Side field = field_future.get();
    const Side remote = remote_future.get();
    for (const Side* side : {&field, &remote}) {
        ASSERT_FALSE(side->result);
        EXPECT_EQ(side->result.error(),
                  "timed out establishing the P2P channel (NAT may be symmetric)");
    }
    EXPECT_TRUE(LogCapture::instance().has(p2p_target, spdlog::level::info,
                                           "p2p: peer connection state connecting"));
}

TEST_F(Connect, FailedPeerConnectionEndsTheWait) {
    stack_->channel_opens = false;
    // Declared before the futures, so it is destroyed after them: their destructors wait for
    // threads that still read this flag.
    std::atomic<bool> stop_remote{false};
    auto remote_future = start(P2pRole::Remote, [&] { return stop_remote.load(); });
    auto field_future = start(P2pRole::Field);
    // Both peers reach "connecting"; then the offering peer's connection fails.
    ASSERT_TRUE(eventually(
        [&] { return LogCapture::instance().texts(p2p_target, spdlog::level::info).size() >= 2; }));
    // Holding the peer here keeps it alive after connect has let go of it, so closed() can still
    // be asked below.
    std::shared_ptr<FakePeer> field_peer;
    // Which side becomes peer1 depends on which thread comes first. Only the offering peer has a
    // channel at this point, since join returned before giving the answering peer one.
    for (const char* id : {"peer1", "peer2"})
        if (auto p = stack_->find(id); p && p->own_channel()) field_peer = p;
    ASSERT_TRUE(field_peer);
    field_peer->set_state(PeerState::Failed);
    const Side field = field_future.get();
    ASSERT_FALSE(field.result);
    EXPECT_EQ(field.result.error(), "connection failed");
    EXPECT_TRUE(field_peer->closed());
    EXPECT_TRUE(LogCapture::instance().has(p2p_target, spdlog::level::info,
                                           "p2p: peer connection state failed"));
    // The remote side hears nothing of the failure, because the field side's channel was never
    // linked to another. It waits on until its own flag is set.
    stop_remote = true;
    EXPECT_EQ(remote_future.get().result.error(), "cancelled");
}

// Waits for two info records, one "connecting" per peer, so that the cancel falls into the wait
// for the channel and not into the exchange of descriptions.
TEST_F(Connect, CancelWhileConnecting) {
    stack_->channel_opens = false;
    std::atomic<bool> stop{false};
    auto remote_future = start(P2pRole::Remote, [&] { return stop.load(); });
    auto field_future = start(P2pRole::Field, [&] { return stop.load(); });
    ASSERT_TRUE(eventually(
        [&] { return LogCapture::instance().texts(p2p_target, spdlog::level::info).size() >= 2; }));
    stop = true;
    for (auto* f : {&field_future, &remote_future}) {
        const Side side = f->get();
        ASSERT_FALSE(side.result);
        EXPECT_EQ(side.result.error(), "cancelled");
    }
}

} // namespace link_p2p_connect_test
