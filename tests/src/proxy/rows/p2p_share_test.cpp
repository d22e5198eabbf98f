// The P2P share row over a fake peer-to-peer connection: frames both ways, the retry countdown,
// a lost link set up again at once, and a remote side that stops reading.
#include "../proxy_rig.hpp"
#include "proxy/rows/p2p_share.hpp"

#include <gtest/gtest.h>
#include <mutex>
#include <string>
#include <vector>

namespace proxy_rows_p2p_share_test {

namespace {

using namespace proxy_test;
using proxy::ProxyKind;
using proxy::ProxyOutputConfig;

// One connection's queues and flags, as the connection task would hold them.
struct FakeLink {
    // A test can pass a small capacity so that one frame fills the outbound queue; the inbound
    // queue keeps its normal size.
    explicit FakeLink(std::size_t outbound_capacity = p2p::outbound_capacity)
        : outbound(std::make_shared<p2p::OutboundQueue>(outbound_capacity)) {}
    // Guard, receiver and sender are all given this one object, so a test ends the link by setting
    // closed here.
    std::shared_ptr<p2p::ConnFlags> flags = std::make_shared<p2p::ConnFlags>();
    std::shared_ptr<p2p::InboundQueue> inbound =
        std::make_shared<p2p::InboundQueue>(p2p::inbound_capacity);
    std::shared_ptr<p2p::OutboundQueue> outbound;

    // The connection is built around the link's own queues, which leaves the test holding the far
    // end: it pops from outbound what the row sent and pushes into inbound what the remote would
    // send. The guard gets an empty task handle, as no connection task runs behind it.
    p2p::P2pConn conn() const {
        return p2p::P2pConn{p2p::P2pGuard({}, nullptr, p2p::TaskHandle{}, flags, nullptr),
                            p2p::P2pReceiver(inbound, flags), p2p::P2pSender(outbound, flags)};
    }
};

// The share worker on its own thread; each attempt takes the next scripted outcome (a link, or
// an error text) and the waits are recorded with the detail text shown while waiting.
class ShareRun {
public:
    using Outcome = std::variant<std::shared_ptr<FakeLink>, std::string>;

    // Everything the worker uses is set up before the thread starts on the last line. The waits
    // are counted from 1 for `stop_at_wait`; without a value the run ends only through stop() or
    // the destructor.
    ShareRun(std::vector<Outcome> script, std::chrono::milliseconds write_timeout = 2s,
             std::optional<std::size_t> stop_at_wait = std::nullopt)
        : script_(std::move(script)), stop_at_wait_(stop_at_wait) {
        context_.row.kind = ProxyKind::P2pRemote;
        context_.row.pair_code = "ABCDEFGH23";
        context_.row.enabled = true;
        context_.channel = 9;
        context_.state = std::make_shared<proxy::RowState>();
        context_.frames = std::make_shared<proxy::FrameQueue>();
        context_.inbound = proxy::InboundSender(inbound_);
        // Called on the worker's thread in place of a sleep, hence the lock. It returns at once,
        // so a ten second countdown takes no real time, and it reads the detail text at the moment
        // the row would be showing it.
        context_.env =
            instant_env(clock_, [this](const std::atomic<bool>&, std::chrono::milliseconds d) {
                std::lock_guard lock(mutex_);
                waits_.push_back({d, context_.state->detail.get().value_or("")});
                // The wait is recorded before this check, so a value of 4 gives four recorded
                // waits, with the stop set during the fourth.
                if (stop_at_wait_ && waits_.size() == *stop_at_wait_) context_.state->stop = true;
            });
        // Must follow the assignment of env above, which would overwrite it.
        context_.env.write_timeout = write_timeout;
        proxy::P2pShareOptions options;
        options.rendezvous = [] { return std::string("https://rendezvous.invalid"); };
        options.connect = [this](const p2p::P2pConfig& config, const p2p::Progress& progress,
                                 const p2p::Cancel&) -> Result<p2p::P2pConn> {
            std::lock_guard lock(mutex_);
            configs_.push_back(config);
            progress("waiting for remote peer");
            // The last outcome repeats once the script is used up: with two entries, attempts take
            // index 0, 1, 1 and so on. The script needs at least one entry, as size() - 1 would
            // wrap around on an empty one.
            const std::size_t i = std::min(attempts_++, script_.size() - 1);
            if (const auto* text = std::get_if<std::string>(&script_[i])) return fail_text(*text);
            // A repeated link gives a new connection over the same queues and flags, so one that
            // was closed stays closed.
            return std::get<std::shared_ptr<FakeLink>>(script_[i])->conn();
        };
        // The options are copied into the thread because the local ends with the constructor. The
        // context is reached through `this`, so the object has to stay in place until the thread
        // is joined.
        thread_ = std::thread([this, options] { proxy::p2p_share_worker(context_, options); });
    }
    // Joins also when a failed ASSERT leaves the test early; destroying a thread that is still
    // joinable would end the process.
    ~ShareRun() { stop(); }
    void stop() {
        // The flag comes before the close, so a worker that returns from the closed queue already
        // finds the stop.
        context_.state->stop = true;
        context_.frames->close();
        join();
    }
    // Sets no stop itself, so calling it alone suits only a run whose `stop_at_wait` ends the
    // worker. The check lets the destructor call it again after a test has joined.
    void join() {
        if (thread_.joinable()) thread_.join();
    }
    proxy::RowState& state() { return *context_.state; }
    void push(const proxy::MavFrame& frame) {
        context_.frames->push(queued(frame), std::chrono::steady_clock::now());
    }
    std::size_t attempts() {
        std::lock_guard lock(mutex_);
        return attempts_;
    }
    std::vector<std::pair<std::chrono::milliseconds, std::string>> waits() {
        std::lock_guard lock(mutex_);
        return waits_;
    }
    std::vector<p2p::P2pConfig> configs() {
        std::lock_guard lock(mutex_);
        return configs_;
    }
    std::vector<proxy::InboundFrame> inbound() {
        // Draining empties the queue, so a second call returns only what arrived since. A message
        // of another type makes std::get throw.
        std::vector<proxy::InboundFrame> out;
        for (auto& message : inbound_->drain())
            out.push_back(std::get<proxy::InboundFrame>(std::move(message)));
        return out;
    }

private:
    timebase::ManualClock clock_;
    // Guards attempts_, waits_ and configs_, which the worker's thread writes through the
    // callbacks while the test reads copies of them.
    std::mutex mutex_;
    std::vector<Outcome> script_;
    std::size_t attempts_ = 0;
    std::optional<std::size_t> stop_at_wait_;
    std::vector<std::pair<std::chrono::milliseconds, std::string>> waits_;
    std::vector<p2p::P2pConfig> configs_;
    std::shared_ptr<proxy::RouterQueue> inbound_ = std::make_shared<proxy::RouterQueue>();
    proxy::WorkerContext context_;
    std::thread thread_;
};

TEST(P2pShareRow, PassesFramesBothWaysAsTheFieldSide) {
    auto link = std::make_shared<FakeLink>();
    ShareRun run({link});
    ASSERT_TRUE(eventually([&] { return run.state().connected.load(); }));
    EXPECT_EQ(run.state().detail.get(), "connected");
    // The config is recorded inside the connect call, before the row can be connected, so at(0)
    // has an entry here.
    const auto config = run.configs().at(0);
    EXPECT_EQ(config.role, p2p::P2pRole::Field);
    EXPECT_EQ(config.pair_code, "ABCDEFGH23");
    EXPECT_EQ(config.rendezvous, "https://rendezvous.invalid");

    run.push(heartbeat(1, 7));
    std::optional<p2p::Chunk> sent;
    // The condition itself takes the chunk off the queue and keeps it in `sent` for the comparison
    // below.
    ASSERT_TRUE(eventually([&] { return (sent = link->outbound->try_pop()).has_value(); }));
    EXPECT_EQ(*sent, wire(heartbeat(1, 7))) << "the frame's bytes as queued";

    // Two whole frames and half of a third in one chunk: two frames reach the router.
    Bytes chunk = wire(heartbeat(255, 1, 190));
    const Bytes second = wire(heartbeat(255, 2, 190));
    const Bytes third = wire(heartbeat(255, 3, 190));
    chunk.insert(chunk.end(), second.begin(), second.end());
    chunk.insert(chunk.end(), third.begin(), third.begin() + third.size() / 2);
    link->inbound->try_push(chunk);
    // Waits on the counter and drains afterwards, since polling with inbound() would throw away
    // frames taken in an earlier round.
    ASSERT_TRUE(eventually([&] { return run.state().received == 2; }));
    const auto frames = run.inbound();
    ASSERT_EQ(frames.size(), 2u);
    EXPECT_EQ(frames[0].channel, 9u);
    EXPECT_EQ(frames[1].frame, heartbeat(255, 2, 190));
}

TEST(P2pShareRow, AFailedSetUpCountsDownTenSecondsBeforeTheNextAttempt) {
    auto link = std::make_shared<FakeLink>();
    ShareRun run({std::string("rendezvous: server returned HTTP 503 Service Unavailable"), link});
    ASSERT_TRUE(eventually([&] { return run.state().connected.load(); }));
    EXPECT_EQ(run.state().error.get(), std::nullopt) << "cleared by the connection";
    const auto waits = run.waits();
    // The pause is ten waits of one second, each with its own text: i = 0 shows "retry in 10s" and
    // i = 9 shows "retry in 1s", after which the second attempt takes the link.
    ASSERT_EQ(waits.size(), 10u);
    for (int i = 0; i < 10; ++i) {
        EXPECT_EQ(waits[i].first, 1000ms);
        EXPECT_EQ(waits[i].second, fmt::format("retry in {}s", 10 - i));
    }
    EXPECT_EQ(run.attempts(), 2u);
}

TEST(P2pShareRow, StopDuringTheCountdownEndsWithoutDetailText) {
    ShareRun run({std::string("no rendezvous server (set the Cloud server URL first)")}, 2s, 4);
    run.join(); // ends on its own once the stop flag is set
    EXPECT_EQ(run.waits().size(), 4u);
    EXPECT_EQ(run.state().detail.get(), std::nullopt);
    EXPECT_EQ(run.state().error.get(), "no rendezvous server (set the Cloud server URL first)");
    // The script's only outcome would repeat, so a further attempt after the stop would show here
    // as 2.
    EXPECT_EQ(run.attempts(), 1u);
}

TEST(P2pShareRow, ALostLinkIsSetUpAgainAtOnce) {
    auto first = std::make_shared<FakeLink>();
    auto second = std::make_shared<FakeLink>();
    ShareRun run({first, second});
    ASSERT_TRUE(eventually([&] { return run.state().connected.load(); }));
    first->flags->closed = true;
    // The connected flag alone could still be the first link's, so the second attempt is required
    // as well.
    ASSERT_TRUE(eventually([&] { return run.attempts() == 2 && run.state().connected.load(); }));
    EXPECT_TRUE(run.waits().empty()) << "no countdown after a lost link";

    run.push(heartbeat(1, 8));
    std::optional<p2p::Chunk> sent;
    ASSERT_TRUE(eventually([&] { return (sent = second->outbound->try_pop()).has_value(); }));
    EXPECT_EQ(*sent, wire(heartbeat(1, 8)));
}

TEST(P2pShareRow, ARemoteThatStopsReadingCostsTheLinkNotTheRow) {
    auto stalled = std::make_shared<FakeLink>(1);
    auto next = std::make_shared<FakeLink>();
    ShareRun run({stalled, next}, 400ms);
    ASSERT_TRUE(eventually([&] { return run.state().connected.load(); }));
    run.push(heartbeat(1, 1)); // fills the channel's queue of one
    run.push(heartbeat(1, 2)); // waits for room, then gives up
    ASSERT_TRUE(eventually([&] { return run.attempts() == 2; }));
    // Nothing pops from this queue, so the first frame keeps its only place. The second finds no
    // room within the 400 ms write timeout and never enters; the row drops the link and its next
    // attempt takes `next`.
    EXPECT_EQ(stalled->outbound->size(), 1u);
    EXPECT_TRUE(eventually([&] { return run.state().connected.load(); }));
    run.stop(); // a worker stuck in the write would hang here
}

} // namespace

} // namespace proxy_rows_p2p_share_test
