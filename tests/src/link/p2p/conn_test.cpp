// The running connection: chunk queues, reader and writer, outbound batching, the connection
// task's events and closing.
#include "link/p2p/conn.hpp"
#include "link/p2p/connect.hpp"
#include "link/p2p/remote_link.hpp"
#include "p2p_test_support.hpp"

#include <future>
#include <gtest/gtest.h>
#include <numeric>

namespace link_p2p_conn_test {

using namespace p2p;
using namespace p2p_test;
using transport::IoStatus;

namespace {

// Fills the chunk with a count that starts at `first` and wraps at 256, so bytes_of(3, 50) is 50,
// 51, 52. Lost, doubled or swapped bytes then show up in a plain comparison, which a constant fill
// would hide.
Chunk bytes_of(std::size_t n, std::uint8_t first = 0) {
    Chunk c(n);
    std::iota(c.begin(), c.end(), first);
    return c;
}

std::vector<std::size_t> sizes(const std::vector<Chunk>& chunks) {
    std::vector<std::size_t> out;
    for (const auto& c : chunks)
        out.push_back(c.size());
    return out;
}

} // namespace

// --- reader and writer -------------------------------------------------------------------------

TEST(RemoteReader, HandsOutAChunkInPiecesThenWaits) {
    // The test holds the other end of the queue and plays the part of the connection task: it
    // pushes chunks, and the reader takes them out.
    auto queue = std::make_shared<InboundQueue>(inbound_capacity);
    auto flags = std::make_shared<ConnFlags>();
    p2p::RemoteReader reader(P2pReceiver(queue, flags));
    queue->try_push(bytes_of(20));

    std::array<std::uint8_t, 8> buffer{};
    std::vector<std::uint8_t> got;
    // 20 bytes through a buffer of 8 come as 8, 8 and 4. The last piece is short because a chunk
    // ends there.
    for (const std::size_t want : {8u, 8u, 4u}) {
        const auto r = reader.read(buffer);
        ASSERT_EQ(r.status, IoStatus::Ok);
        ASSERT_EQ(r.count, want);
        // Only r.count bytes are taken: after the short third read the tail of the buffer still
        // holds bytes from the second.
        got.insert(got.end(), buffer.begin(), buffer.begin() + r.count);
    }
    EXPECT_EQ(got, bytes_of(20));

    // Nothing left: the fourth read waits for the next chunk and times out on a healthy link.
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(reader.read(buffer).status, IoStatus::TimedOut);
    EXPECT_GE(std::chrono::steady_clock::now() - start, 90ms);

    // A time-out must leave the reader usable. The first byte being 50 shows that the new chunk is
    // read from its start, with nothing left over from the old one.
    queue->try_push(bytes_of(3, 50));
    const auto r = reader.read(buffer);
    ASSERT_EQ(r.status, IoStatus::Ok);
    EXPECT_EQ(r.count, 3u);
    EXPECT_EQ(buffer[0], 50);
}

TEST(RemoteReader, BrokenPipeOnceClosedOrEnded) {
    auto queue = std::make_shared<InboundQueue>(inbound_capacity);
    auto flags = std::make_shared<ConnFlags>();
    p2p::RemoteReader reader(P2pReceiver(queue, flags));
    std::array<std::uint8_t, 8> buffer{};

    flags->closed = true; // the peer connection failed; nothing is waiting
    EXPECT_EQ(reader.read(buffer).status, IoStatus::BrokenPipe);

    // The task ended: what is still queued is read first, then the end (not an idle read).
    auto queue2 = std::make_shared<InboundQueue>(inbound_capacity);
    // This reader gets flags that nobody sets, so the end it reports can only come from the closed
    // queue. The case above is the opposite: the flag is set and the queue stays open.
    p2p::RemoteReader reader2(P2pReceiver(queue2, std::make_shared<ConnFlags>()));
    queue2->try_push(bytes_of(2));
    queue2->close();
    EXPECT_EQ(reader2.read(buffer).count, 2u);
    EXPECT_EQ(reader2.read(buffer).status, IoStatus::BrokenPipe);
}

TEST(RemoteWriter, OneChunkPerFlushAndBrokenPipeAfterClose) {
    auto queue = std::make_shared<OutboundQueue>(outbound_capacity);
    auto flags = std::make_shared<ConnFlags>();
    p2p::RemoteWriter writer(P2pSender(queue, flags));

    EXPECT_EQ(writer.flush().status, IoStatus::Ok); // nothing written: nothing queued
    EXPECT_EQ(queue->size(), 0u);
    // The second chunk starts at 100, so the order of the two writes is visible in the joined
    // result.
    const Chunk a = bytes_of(5), b = bytes_of(7, 100);
    EXPECT_EQ(writer.write(a).count, 5u);
    EXPECT_EQ(writer.write(b).count, 7u);
    // Writes only collect bytes; the flush hands them on as one chunk and reports their total, 5 +
    // 7 = 12.
    EXPECT_EQ(writer.flush().count, 12u);
    ASSERT_EQ(queue->size(), 1u);
    Chunk joined = a;
    joined.insert(joined.end(), b.begin(), b.end());
    EXPECT_EQ(*queue->try_pop(), joined);

    // The queue itself is still open and has room, so the failure below comes from the flag alone.
    flags->closed = true;
    writer.write(a);
    EXPECT_EQ(writer.flush().status, IoStatus::BrokenPipe);
    EXPECT_EQ(queue->size(), 0u);
    EXPECT_EQ(writer.flush().status, IoStatus::Ok); // the frame was discarded, not kept
}

TEST(RemoteWriter, WaitsForRoomAndFailsWhenThePumpIsGone) {
    // A capacity of 2, filled by the two one-byte chunks below, makes the very first flush find no
    // room.
    auto queue = std::make_shared<OutboundQueue>(2);
    auto flags = std::make_shared<ConnFlags>();
    p2p::RemoteWriter writer(P2pSender(queue, flags));
    queue->push_wait(bytes_of(1));
    queue->push_wait(bytes_of(1));

    // Set between the two flushes on the other thread, so this thread can tell a flush that is
    // still waiting from one that has finished.
    std::promise<void> flushed;
    auto flushed_future = flushed.get_future();
    std::thread transmit([&] {
        writer.write(bytes_of(3));
        EXPECT_EQ(writer.flush().status, IoStatus::Ok);
        flushed.set_value();
        writer.write(bytes_of(3));
        EXPECT_EQ(writer.flush().status, IoStatus::BrokenPipe); // queue full, then closed
    });
    // The flush cannot end before there is room: it waits for the pop, then queues its chunk
    // behind the one left (nothing dropped, the capacity kept).
    EXPECT_EQ(flushed_future.wait_for(0s), std::future_status::timeout);
    // Popping one chunk makes the room the waiting flush needs. The popped chunk is one of the two
    // pushed at the start, so the newcomer has not jumped the queue.
    EXPECT_EQ(queue->try_pop(), bytes_of(1));
    EXPECT_EQ(flushed_future.wait_for(120s), std::future_status::ready);
    EXPECT_EQ(queue->size(), 2u); // full again: the second flush waits until the close
    // Ends the second flush whether it is already waiting or has not yet begun, so the join cannot
    // hang and no timing is needed.
    queue->close();
    transmit.join();
    // Closing keeps what was already queued: the old chunk and the first 3-byte one can still be
    // taken. The 3-byte chunk of the failed flush never got in, so an empty result follows.
    EXPECT_EQ(queue->try_pop(), bytes_of(1));
    EXPECT_EQ(queue->try_pop(), bytes_of(3));
    EXPECT_EQ(queue->try_pop(), std::nullopt);
}

TEST(OutboundQueue, ABoundedPushKeepsTheChunkWhileThereIsNoRoom) {
    OutboundQueue queue(1);
    auto first = bytes_of(1);
    EXPECT_EQ(queue.push_for(first, 0ms), OutboundQueue::Push::Queued);
    auto second = bytes_of(2);
    // No room appears within the 1 ms, so the push gives up with Full. The chunk is checked
    // afterwards because a caller may want to offer the same one again, as happens below.
    EXPECT_EQ(queue.push_for(second, 1ms), OutboundQueue::Push::Full);
    EXPECT_EQ(second, bytes_of(2)) << "still the caller's to try again";
    EXPECT_EQ(queue.try_pop(), bytes_of(1));
    EXPECT_EQ(queue.push_for(second, 0ms), OutboundQueue::Push::Queued);
    queue.close();
    auto third = bytes_of(3);
    // The queue is full as well as closed at this point. Closed must win, since a caller told Full
    // would keep trying a queue that takes nothing more.
    EXPECT_EQ(queue.push_for(third, 0ms), OutboundQueue::Push::Closed);
}

// --- outbound pump -----------------------------------------------------------------------------

TEST(OutboundPump, JoinsWaitingChunksUpToTheBatchSize) {
    // `chunks` are the sizes queued and `messages` the sizes expected on the channel, both in
    // order.
    struct Case {
        const char* name;
        std::vector<std::size_t> chunks;
        std::vector<std::size_t> messages;
    };
    // A batch takes in another chunk only while it is below 8192 bytes. So 5000 grows to 10000 and
    // stops there, 280 three times gives 840, and 8192 goes out alone with the 10 after it. One
    // message holds at most 65536 bytes, which splits 70000 into 65536 and 4464.
    const Case cases[] = {
        {"two 5000-byte chunks join; the third goes next", {5000, 5000, 5000}, {10000, 5000}},
        {"small frames all join", {280, 280, 280}, {840}},
        {"a batch stops growing at 8192 bytes", {8192, 10}, {8192, 10}},
        {"never past the message limit", {40000, 40000}, {40000, 40000}},
        {"one chunk above the limit is split", {70000}, {65536, 4464}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto channel = std::make_shared<FakeChannel>();
        auto queue = std::make_shared<OutboundQueue>(outbound_capacity);
        Chunk all;
        for (const std::size_t n : c.chunks) {
            // Each chunk starts its count where the previous ones ended, so the whole stream is
            // one running pattern and a chunk sent out of order would not match it.
            const Chunk chunk = bytes_of(n, static_cast<std::uint8_t>(all.size()));
            all.insert(all.end(), chunk.begin(), chunk.end());
            queue->push_wait(chunk);
        }
        // Every chunk is queued before the pump starts, so the batches do not depend on timing.
        // The close lets the pump return once the queue is drained, which is why it can run on the
        // test's own thread.
        queue->close(); // the sender is gone; the pump still sends what waits
        outbound_pump(channel, queue);
        const auto sent = channel->sent();
        EXPECT_EQ(sizes(sent), c.messages);
        Chunk joined;
        for (const auto& m : sent)
            joined.insert(joined.end(), m.begin(), m.end());
        EXPECT_EQ(joined, all);
    }
}

TEST(OutboundPump, SendFailureEndsThePumpAndTheWriterLearnsOfIt) {
    // The capture is shared between tests, so an earlier record with the same text must not
    // satisfy the check below.
    LogCapture::instance().clear();
    auto channel = std::make_shared<FakeChannel>();
    channel->fail_sends("channel not open");
    auto queue = std::make_shared<OutboundQueue>(outbound_capacity);
    auto flags = std::make_shared<ConnFlags>();
    p2p::RemoteWriter writer(P2pSender(queue, flags));
    writer.write(bytes_of(10));
    // Ok only means that the chunk was queued. The failing channel has not been tried yet, as no
    // pump is running.
    ASSERT_EQ(writer.flush().status, IoStatus::Ok);

    outbound_pump(channel, queue); // returns on the failure
    EXPECT_TRUE(LogCapture::instance().has(p2p_target, spdlog::level::err,
                                           "p2p: data channel send failed: channel not open"));
    writer.write(bytes_of(10));
    // The pump is not given the flags, and the test leaves them unset. The writer can learn of the
    // failure only through the queue, so the pump must close it on its way out.
    EXPECT_EQ(writer.flush().status, IoStatus::BrokenPipe);
}

// --- connection task ---------------------------------------------------------------------------

TEST(ConnTask, OpenDescribesThePathOnce) {
    ConnRig rig;
    rig.open();
    rig.open(); // the stack may announce an open channel twice
    ASSERT_TRUE(eventually([&] { return rig.flags->open.load(); }));
    EXPECT_EQ(rig.guard.route(), "Host 127.0.0.1:40001 <-> Host 127.0.0.1:40002");
    // The full list of info records is compared, so a second line caused by the repeated open
    // would fail here.
    EXPECT_EQ(LogCapture::instance().texts(p2p_target, spdlog::level::info),
              std::vector<std::string>{
                  "p2p: connected via Host 127.0.0.1:40001 <-> Host 127.0.0.1:40002"});
}

TEST(ConnTask, InboundOverflowDropsAndWarnsEvery256) {
    ConnRig rig;
    rig.open();
    // Nothing reads the queue. It holds 512 chunks, so 600 - 512 = 88 are dropped. The first drop
    // is logged, and the next warning is due 256 drops later, at number 257.
    for (int i = 0; i < 600; ++i)
        rig.channel->inject_message(bytes_of(4, static_cast<std::uint8_t>(i)));
    ASSERT_TRUE(eventually([&] { return rig.inbound->dropped() == 88; }));
    EXPECT_EQ(rig.inbound->size(), 512u);
    auto warnings = [] { return LogCapture::instance().texts(p2p_target, spdlog::level::warn); };
    EXPECT_EQ(warnings(), std::vector<std::string>{"p2p: inbound queue full, 1 frames dropped"});

    // 88 + 169 = 257, which is exactly the drop that logs again; one message fewer would leave a
    // single warning.
    for (int i = 0; i < 169; ++i) // drops 89 to 257
        rig.channel->inject_message(bytes_of(4));
    // The counter moves before the warning is logged: wait for both.
    ASSERT_TRUE(
        eventually([&] { return rig.inbound->dropped() == 257 && warnings().size() == 2; }));
    EXPECT_EQ(warnings(),
              (std::vector<std::string>{"p2p: inbound queue full, 1 frames dropped",
                                        "p2p: inbound queue full, 257 frames dropped"}));

    // The oldest chunks were kept, in order.
    auto reader = rig.reader();
    std::array<std::uint8_t, 4> buffer{};
    ASSERT_EQ(reader.read(buffer).count, 4u);
    EXPECT_EQ(buffer[0], 0);
    ASSERT_EQ(reader.read(buffer).count, 4u);
    EXPECT_EQ(buffer[0], 1);
}

TEST(ConnTask, ChannelCloseEndsTheTaskAfterTheQueuedBytes) {
    ConnRig rig;
    auto reader = rig.reader();
    rig.open();
    rig.channel->inject_message(bytes_of(6));
    // Injected behind the message, so the task has to hand on the 6 bytes before it acts on the
    // close.
    rig.channel->inject({ChannelEvent::Kind::Close, {}, {}});
    ASSERT_TRUE(eventually([&] { return rig.flags->closed.load(); }));
    EXPECT_TRUE(rig.fake_peer().closed());

    std::array<std::uint8_t, 16> buffer{};
    // The closed flag is already set here, yet the queued bytes come first. BrokenPipe is reported
    // only once nothing is waiting.
    EXPECT_EQ(reader.read(buffer).count, 6u);
    EXPECT_EQ(reader.read(buffer).status, IoStatus::BrokenPipe);
    auto writer = rig.writer();
    writer.write(bytes_of(3));
    EXPECT_EQ(writer.flush().status, IoStatus::BrokenPipe);
}

TEST(ConnTask, MessagesTravelBetweenLinkedChannels) {
    ConnRig a;
    ConnRig b;
    // Linked in both directions, so what one side sends arrives at the other as an incoming
    // message, and a close is seen there too.
    a.channel->link(b.channel);
    b.channel->link(a.channel);
    a.open();
    b.open();
    auto writer = a.writer();
    auto reader = b.reader();
    writer.write(bytes_of(300));
    ASSERT_EQ(writer.flush().status, IoStatus::Ok);
    // The reader's own time-out may pass first on a loaded machine: read on until all came.
    EXPECT_EQ(read_exactly(reader, 300), bytes_of(300));
    std::array<std::uint8_t, 128> buffer{};

    // Closing one side closes its channel; the other side's task ends and its reader sees it.
    a.guard.close();
    EXPECT_TRUE(a.channel->close_called());
    // The read below has to wait for this: before the other task has ended, the reader could
    // report a mere time-out.
    EXPECT_TRUE(eventually([&] { return b.flags->closed.load(); }));
    EXPECT_EQ(reader.read(buffer).status, IoStatus::BrokenPipe);
}

TEST(P2pGuard, CloseGivesUpOnAHangingTask) {
    // The task's own grace outlasts any wait: only the guard's time-out ends the close.
    ConnRig rig(true, channel_announce_timeout, 200ms, 1h);
    rig.open();
    rig.channel->report_close(false); // the channel never confirms the close
    // False tells the caller that the task had not finished when the guard stopped waiting.
    EXPECT_FALSE(rig.guard.close());  // gave up after the guard's close time-out
    // The runtime's shutdown ended the task all the same.
    EXPECT_TRUE(eventually([&] { return rig.flags->closed.load(); }));
    EXPECT_TRUE(rig.fake_peer().closed());
    rig.guard.close(); // a second close does nothing
}

TEST(ConnTask, ChannelCloseThatNeverCompletesIsCutShort) {
    // The limits are the reverse of the previous test: the guard would wait 120 s, while the task
    // allows the channel only 50 ms to confirm its close.
    ConnRig rig(true, channel_announce_timeout, 120s, 50ms);
    rig.open();
    rig.channel->report_close(false);
    // The task closes the peer connection after its grace, long before the guard would give up.
    EXPECT_TRUE(rig.guard.close());
    EXPECT_TRUE(rig.channel->close_called());
    EXPECT_TRUE(rig.flags->closed.load());
    EXPECT_TRUE(rig.fake_peer().closed());
}

TEST(ConnTask, AnsweringSideWaitsForTheAnnouncedChannel) {
    {
        SCOPED_TRACE("announced");
        // With false the rig is the answering side: it has no channel of its own at first and gets
        // one through the peer connection's handler.
        ConnRig rig(false);
        auto theirs = std::make_shared<FakeChannel>();
        rig.fake_peer().handler().on_data_channel(theirs);
        rig.fake_peer().handler().on_data_channel(std::make_shared<FakeChannel>()); // dropped
        // The open and the message both come from the first channel announced. They reach the
        // flags and the inbound queue, so the second announcement did not replace it.
        theirs->inject({ChannelEvent::Kind::Open, {}, {}});
        ASSERT_TRUE(eventually([&] { return rig.flags->open.load(); }));
        theirs->inject_message(bytes_of(5));
        ASSERT_TRUE(eventually([&] { return rig.inbound->size() == 1; }));
    }
    {
        SCOPED_TRACE("never announced");
        // The limit for the announcement is cut to 50 ms, so the task gives up quickly and closes
        // the peer connection without the link ever having been open.
        ConnRig rig(false, 50ms);
        EXPECT_TRUE(eventually([&] { return rig.flags->closed.load(); }));
        EXPECT_TRUE(rig.fake_peer().closed());
        EXPECT_FALSE(rig.flags->open.load());
    }
    {
        SCOPED_TRACE("closed while waiting");
        // This rig keeps its default limit for the announcement, so the close has to interrupt the
        // wait for a channel.
        ConnRig rig(false);
        EXPECT_TRUE(rig.guard.close());
        EXPECT_TRUE(rig.flags->closed.load());
        EXPECT_TRUE(rig.fake_peer().closed());
    }
}

TEST(Handler, LogsStatesAndSetsClosedOnTheEndingOnes) {
    // Disconnected ends the link just as Failed and Closed do; the handler does not wait for the
    // connection to come back.
    const std::pair<PeerState, bool> cases[] = {
        {PeerState::New, false},         {PeerState::Connecting, false},
        {PeerState::Connected, false},   {PeerState::Disconnected, true},
        {PeerState::Failed, true},       {PeerState::Closed, true},
        {PeerState::Unspecified, false},
    };
    for (const auto& [state, closes] : cases) {
        SCOPED_TRACE(std::string(state_word(state)));
        // Cleared for every state, so that the record found below was logged by this pass.
        LogCapture::instance().clear();
        auto flags = std::make_shared<ConnFlags>();
        auto handler =
            make_handler(std::make_shared<GatheringSignal>(), std::make_shared<ConnInbox>(), flags);
        handler.on_connection_state(state);
        EXPECT_EQ(flags->closed.load(), closes);
        EXPECT_TRUE(LogCapture::instance().has(
            p2p_target, spdlog::level::info,
            fmt::format("p2p: peer connection state {}", state_word(state))));
    }
}

// --- route -------------------------------------------------------------------------------------

TEST(DescribeRoute, FindsTheNominatedPairsCandidates) {
    using T = CandidateType;
    // These two entries are shared by most cases: the ids are what a pair refers to, and the flag
    // says whether the entry is a local candidate.
    const CandidateStats local{"L1", true, T::Host, "192.168.1.5", 50000};
    const CandidateStats remote{"R1", false, T::Srflx, "203.0.113.7", 61000};
    // An empty `route` means that no path is reported at all. An empty `debug` means that both
    // candidates of the pair were found.
    struct Case {
        const char* name;
        StatsReport report;
        std::optional<std::string> route;
        std::optional<std::string> debug;
    };
    // Only a nominated pair counts, and the first one wins. A longer id that ends in the pair's id
    // after an underscore also matches, but the entry must be on the right side: a local L1 does
    // not serve as the remote. A missing local candidate is shown as "?" and a missing remote as
    // "n/a", with a debug text listing the ids the report did have. A candidate that is found but
    // has no address shows "?" in place of the address only and counts as resolved.
    const Case cases[] = {
        {"plain ids",
         {{{"L1", "R1", true}}, {local, remote}},
         "Host 192.168.1.5:50000 <-> Srflx 203.0.113.7:61000",
         std::nullopt},
        {"prefixed ids",
         {{{"L1", "R1", true}},
          {{"RTCLocalIceCandidate_L1", true, T::Prflx, "10.0.0.2", 1},
           {"RTCRemoteIceCandidate_R1", false, T::Relay, "198.51.100.1", 3478}}},
         "Prflx 10.0.0.2:1 <-> Relay 198.51.100.1:3478",
         std::nullopt},
        {"first nominated pair wins",
         {{{"x", "y", false}, {"L1", "R1", true}, {"R1", "L1", true}}, {local, remote}},
         "Host 192.168.1.5:50000 <-> Srflx 203.0.113.7:61000",
         std::nullopt},
        {"missing candidates fall back",
         {{{"L9", "R9", true}}, {local, remote}},
         "? <-> n/a",
         "p2p: unresolved candidate (pair local=L9 remote=R9); report has L:L1 R:R1"},
        {"a local id does not match a remote entry",
         {{{"L1", "L1", true}}, {local}},
         "Host 192.168.1.5:50000 <-> n/a",
         "p2p: unresolved candidate (pair local=L1 remote=L1); report has L:L1"},
        {"no address",
         {{{"L1", "R1", true}}, {{"L1", true, T::Unspecified, std::nullopt, 9}, remote}},
         "Unspecified ?:9 <-> Srflx 203.0.113.7:61000",
         std::nullopt},
        {"no nominated pair", {{{"L1", "R1", false}}, {local, remote}}, std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto route = describe_route(c.report);
        ASSERT_EQ(route.has_value(), c.route.has_value());
        // Without a route there is no text to compare; the assertion above has already made sure
        // that none was expected.
        if (!route) continue;
        EXPECT_EQ(route->text, *c.route);
        EXPECT_EQ(route->unresolved, c.debug);
    }
}

TEST(ConnTask, UnresolvedPathLogsTheDebugRecord) {
    // A debug record is dropped unless the logger's level lets it through, so the level is lowered
    // for this test. The old one is kept to be put back, as the logger is shared.
    auto logger = logging::get(p2p_target);
    const auto level = logger->level();
    logger->set_level(spdlog::level::debug);
    ConnRig rig;
    // Has to be in place before the channel opens, as that is when the path is described. The pair
    // names a and b while the report holds only a local c, so neither side is found.
    rig.stack.report = StatsReport{{{"a", "b", true}}, {{"c", true, CandidateType::Host, {}, 1}}};
    rig.open();
    ASSERT_TRUE(eventually([&] { return rig.flags->open.load(); }));
    // Put back only after the open flag has been seen. Restoring the level sooner could filter out
    // the very record checked below.
    logger->set_level(level);
    EXPECT_EQ(rig.guard.route(), "? <-> n/a");
    EXPECT_TRUE(LogCapture::instance().has(
        p2p_target, spdlog::level::debug,
        "p2p: unresolved candidate (pair local=a remote=b); report has L:c"));
}

} // namespace link_p2p_conn_test
