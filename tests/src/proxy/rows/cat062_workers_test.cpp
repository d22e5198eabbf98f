// The CAT-062 rows against loopback sockets: consumers of a Publish row, the one-a-second pace of
// the senders, and tracks a Server row receives.
#include "../proxy_rig.hpp"
#include "proxy/formats/cat062.hpp"
#include "proxy/rows/cat062_workers.hpp"

#include <algorithm>
#include <gtest/gtest.h>
#include <set>
#include <string>
#include <tuple>
#include <vector>

namespace proxy_rows_cat062_workers_test {

namespace {

using namespace proxy_test;
using proxy::ProxyKind;
using proxy::ProxyOutputConfig;

ProxyOutputConfig cat_row(ProxyKind kind, std::uint16_t port, std::string host = "127.0.0.1") {
    ProxyOutputConfig r;
    r.kind = kind;
    r.host = std::move(host);
    r.port = port;
    r.enabled = true;
    return r;
}

// Only the latitude varies, so a test can tell from a received block which offered state it
// carries.
proxy::TargetState at_lat(double lat) {
    return proxy::TargetState{lat, 11.5, 500, 1, 2, 0};
}

// A worker body on its own thread with the queue of own-vehicle states and the track map.
class CatRun {
public:
    // The context is complete before the thread starts, because the body works on it by reference
    // from then on. The thread also holds this object's address, so the object has to stay in
    // place until the join.
    CatRun(ProxyOutputConfig row, proxy::WorkerEnv env, proxy::WorkerBody body) {
        context_.row = std::move(row);
        context_.channel = 4;
        context_.state = std::make_shared<proxy::RowState>();
        context_.targets = std::make_shared<proxy::TargetQueue>(proxy::target_queue_capacity);
        context_.shared = shared_;
        context_.env = std::move(env);
        thread_ = std::thread([this, body = std::move(body)] { body(context_); });
    }
    // A failed ASSERT leaves the test early, and destroying a std::thread that is still joinable
    // would terminate the program.
    ~CatRun() { stop(); }
    // The flag is set before the queue is closed, so a worker that notices the closed queue finds
    // the stop request already there. The joinable check lets a test call this itself and the
    // destructor call it again. After the join the worker can send nothing more, which the checks
    // for silence rely on.
    void stop() {
        context_.state->stop = true;
        context_.targets->close();
        if (thread_.joinable()) thread_.join();
    }
    proxy::RowState& state() { return *context_.state; }
    // Offers a state and waits until the worker has taken it.
    void offer(const proxy::TargetState& target) {
        // An empty queue shows that the state was taken out, not that its block has been sent.
        // Tests that need the result wait for a datagram, a counter or the join.
        context_.targets->try_push(target);
        EXPECT_TRUE(eventually([&] { return context_.targets->size() == 0; }));
    }
    proxy::SharedSlots& shared() { return *shared_; }

private:
    std::shared_ptr<proxy::SharedSlots> shared_ = std::make_shared<proxy::SharedSlots>();
    proxy::WorkerContext context_;
    std::thread thread_;
};

// The latitude of the one track in a block the row sent.
double sent_lat(const Bytes& block) {
    const auto tracks = proxy::decode_tracks(block);
    EXPECT_EQ(tracks.size(), 1u);
    // The fallback keeps an undecodable block a reported failure instead of an access past the end
    // of an empty vector.
    return tracks.empty() ? 0 : tracks[0].lat;
}

transport::SocketAddress address_of(std::uint16_t port) {
    const sockaddr_in a = Socket::loopback(port);
    return transport::SocketAddress::from(reinterpret_cast<const sockaddr*>(&a), sizeof a);
}

TEST(ConsumerTable, OneEntryPerAddressForThirtySecondsAndAtMostItsCapacity) {
    // Times are passed in as values, so thirty seconds pass here without waiting.
    const timebase::SteadyTime t0{std::chrono::hours(24)};
    using Heard = proxy::ConsumerTable::Heard;
    proxy::ConsumerTable table(2);
    EXPECT_EQ(table.heard(address_of(1000), t0), Heard::New);
    // The repeated heartbeat moves the expiry of 1000 from 30 s to 40 s after t0.
    EXPECT_EQ(table.heard(address_of(1000), t0 + 10s), Heard::Again);
    EXPECT_EQ(table.heard(address_of(1001), t0 + 1s), Heard::New);
    // A full table turns the newcomer away rather than dropping an older entry, so the size stays
    // at two.
    EXPECT_EQ(table.heard(address_of(1002), t0 + 1s), Heard::Full);
    EXPECT_EQ(table.size(), 2u);

    EXPECT_TRUE(table.expire(t0 + 30999ms).empty()) << "1001 was heard 29.999 s ago";
    // 1001 was heard at 1 s, so at 31 s exactly 30 s have passed: the limit itself already counts
    // as expired.
    const auto gone = table.expire(t0 + 31s);
    ASSERT_EQ(gone.size(), 1u);
    EXPECT_TRUE(gone[0].same_as(address_of(1001)));
    EXPECT_EQ(table.heard(address_of(1002), t0 + 31s), Heard::New) << "room again";
    // The left operand runs first, so the size is read after the expiry. 1002 came in at 31 s and
    // is the one entry left.
    EXPECT_TRUE(table.expire(t0 + 40s).size() == 1 && table.size() == 1)
        << "the refreshed 1000 goes 30 s after its last heartbeat";
}

TEST(Cat062Pace, ASenderSendsAgainAfterOneWholeSecond) {
    const timebase::SteadyTime t0{std::chrono::hours(24)};
    // Without an earlier send a block is due at once; after one, the full second itself is enough.
    EXPECT_TRUE(proxy::send_due(std::nullopt, t0));
    EXPECT_FALSE(proxy::send_due(t0, t0 + 999ms));
    EXPECT_TRUE(proxy::send_due(t0, t0 + 1s));
}

TEST(Cat062PublishRow, ServesConsumersThatSendTheHeartbeatOneBlockASecond) {
    // Time moves only when the test advances it, so the pace can be checked exactly. Declared
    // before the run, the clock is destroyed after the worker has been joined.
    timebase::ManualClock clock;
    const std::uint16_t port = free_port(SOCK_DGRAM);
    ProxyOutputConfig row = cat_row(ProxyKind::Cat062Publish, port, " ");
    row.track_id = 0x0042;
    CatRun run(row, instant_env(clock), proxy::cat062_publish_worker);
    ASSERT_TRUE(eventually([&] { return run.state().connected.load(); }));

    Socket consumer(SOCK_DGRAM);
    consumer.bind_loopback();
    run.offer(at_lat(1)); // nobody to send to
    const std::string almost = "VTPINGx";
    consumer.send_to(port, std::span(reinterpret_cast<const std::uint8_t*>(almost.data()), 7));
    const std::string ping(proxy::publish_heartbeat);
    const auto heartbeat = std::span(reinterpret_cast<const std::uint8_t*>(ping.data()), 6);
    consumer.send_to(port, heartbeat);
    consumer.send_to(port, heartbeat);
    // The state below must not be offered before the worker has registered the consumer, or its
    // block would go to nobody.
    ASSERT_TRUE(eventually([&] { return run.state().received == 2; }))
        << "two heartbeats, not the 7-byte datagram";
    ASSERT_TRUE(eventually([&] { return run.state().count == 1; })) << "one consumer";

    // The clock has not moved since the state at latitude 1. That one reached no consumer and so
    // did not use up the second, which lets this block go out at once.
    run.offer(at_lat(10));
    const auto first = consumer.receive();
    ASSERT_TRUE(first);
    EXPECT_EQ(first->size(), 46u);
    EXPECT_NEAR(sent_lat(*first), 10, 1e-5) << "the first state after the heartbeat";
    EXPECT_EQ(proxy::decode_tracks(*first)[0].track_number, 0x0042);

    clock.advance(1s);
    run.offer(at_lat(30));
    const auto next = consumer.receive();
    ASSERT_TRUE(next);
    EXPECT_NEAR(sent_lat(*next), 30, 1e-5) << "a second later";

    // This makes 31 s since the heartbeats. The count has to fall without a new state or datagram
    // to prompt the worker.
    clock.advance(30s);
    EXPECT_TRUE(eventually([&] { return run.state().count == 0; })) << "silent for 30 s";
    run.offer(at_lat(50)); // nobody left to send to
    // Joining first makes the zero wait below conclusive. The two blocks counted are those for
    // latitudes 10 and 30; the states offered without a consumer add nothing.
    run.stop();
    EXPECT_EQ(consumer.receive(0ms), std::nullopt);
    EXPECT_EQ(run.state().sent, 2u);
}

TEST(Cat062ClientRow, SendsTheOwnTrackToItsAddressAtMostOnceASecond) {
    timebase::ManualClock clock;
    Socket receiver(SOCK_DGRAM);
    // The receiver is bound before the row starts, so its port is known and the first block finds
    // a listener.
    const std::uint16_t port = receiver.bind_loopback();
    CatRun run(cat_row(ProxyKind::Cat062Client, port), instant_env(clock),
               proxy::cat062_client_worker);
    ASSERT_TRUE(eventually([&] { return run.state().connected.load(); }));

    run.offer(at_lat(10));
    const auto first = receiver.receive();
    ASSERT_TRUE(first);
    EXPECT_NEAR(sent_lat(*first), 10, 1e-5);
    EXPECT_EQ(proxy::decode_tracks(*first)[0].sac, proxy::default_sac);

    // The clock stands still, so this state is taken but not sent, and stopping the worker does
    // not flush it either.
    run.offer(at_lat(20)); // within the same second
    run.stop();
    EXPECT_EQ(receiver.receive(0ms), std::nullopt);
    EXPECT_EQ(run.state().sent, 1u);
}

TEST(Cat062ClientRow, APortWhereNothingListensIsCountedNotAnError) {
    timebase::ManualClock clock;
    const std::uint16_t port = free_port(SOCK_DGRAM);
    CatRun run(cat_row(ProxyKind::Cat062Client, port), instant_env(clock),
               proxy::cat062_client_worker);
    ASSERT_TRUE(eventually([&] { return run.state().connected.load(); }));
    // One block a second; the send after a refused block is told of the refusal.
    auto handled = [&] { return run.state().sent + run.state().refused; };
    // A refusal of a UDP datagram comes back asynchronously and surfaces on a later socket call,
    // so the number of rounds needed is not fixed. Ten is the upper bound.
    for (int second = 0; second < 10 && run.state().refused == 0; ++second) {
        // Read before the offer, since the worker may handle the state before the wait begins.
        const auto before = handled();
        run.offer(at_lat(10));
        ASSERT_TRUE(eventually([&] { return handled() > before; }));
        // Without this step the next state would fall within the same second, and the sum would
        // not grow.
        clock.advance(1s);
    }
    ASSERT_TRUE(eventually([&] { return run.state().no_listener.load(); }));
    EXPECT_GE(run.state().refused.load(), 1u);
    EXPECT_EQ(run.state().error.get(), std::nullopt);
    EXPECT_TRUE(run.state().connected.load());
}

TEST(Cat062ServerRow, FillsTheTrackMapAndNamesWhereTheOwnTrackCameFrom) {
    timebase::ManualClock clock;
    const std::uint16_t port = free_port(SOCK_DGRAM);
    ProxyOutputConfig row = cat_row(ProxyKind::Cat062Server, port, "");
    // Track number 2 occurs in both blocks below and is the one the detail text reports.
    row.track_id = 2;
    CatRun run(row, instant_env(clock), proxy::cat062_server_worker);
    ASSERT_TRUE(eventually([&] { return run.state().connected.load(); }));

    std::vector<proxy::asterix::Record> records(2);
    for (std::uint16_t i = 0; i < 2; ++i) {
        records[i].track_number = static_cast<std::uint16_t>(i + 1);
        records[i].position = proxy::asterix::Position{50.0 + i, 30.0};
    }
    Bytes datagram = *proxy::asterix::encode_block(records);
    // The same two track numbers are encoded again under source 9/9. Both blocks travel in one
    // datagram, and the four records become four tracks, because the source is part of a track's
    // key.
    for (auto& r : records)
        r.source = proxy::asterix::DataSource{9, 9};
    const Bytes second = *proxy::asterix::encode_block(records);
    datagram.insert(datagram.end(), second.begin(), second.end());

    Socket sender(SOCK_DGRAM);
    const std::uint16_t sender_port = sender.bind_loopback();
    sender.send_to(port, datagram);
    ASSERT_TRUE(eventually([&] { return run.state().count == 4; }));
    EXPECT_EQ(run.state().received, 4u);
    const auto tracks = run.shared().tracks.tracks(clock.steady());
    ASSERT_EQ(tracks.size(), 4u);
    EXPECT_EQ(tracks[0].sac, 0);
    EXPECT_EQ(tracks[3].sac, 9);
    EXPECT_EQ(run.state().detail.get(), "track 0002 from 127.0.0.1:" + std::to_string(sender_port));

    // The header announces a block of 9 bytes, but the datagram holds 5.
    const Bytes junk = {62, 0, 9, 1, 2};
    sender.send_to(port, junk); // counts nothing, says nothing
    clock.advance(10s);
    EXPECT_TRUE(eventually([&] { return run.state().count == 0; })) << "10 s without them";
    EXPECT_EQ(run.state().received, 4u);
    EXPECT_EQ(run.state().error.get(), std::nullopt);
}

TEST(Cat062ServerRow, AFloodOfDistinctTracksKeepsTheNewestUpToTheCap) {
    timebase::ManualClock clock;
    const std::uint16_t port = free_port(SOCK_DGRAM);
    CatRun run(cat_row(ProxyKind::Cat062Server, port), instant_env(clock),
               proxy::cat062_server_worker);
    ASSERT_TRUE(eventually([&] { return run.state().connected.load(); }));

    // Blocks of 250 records (3.5 KB), each track a key of its own, as a hostile sender would.
    constexpr std::size_t per_datagram = 250;
    // Four times the cap, so most tracks have to give way to later ones.
    constexpr std::size_t total = 4 * proxy::max_tracks;
    // The index alone makes each key distinct; index 250, for example, gives 5, 1 and 250. It is
    // sent as a 16-bit track number, so the total must not exceed 65536 or the keys read back
    // would not match.
    auto key_of = [](std::size_t i) {
        return std::tuple<int, int, int>{static_cast<int>(i % 7), static_cast<int>(i % 3),
                                         static_cast<int>(i)};
    };
    Socket sender(SOCK_DGRAM);
    sender.bind_loopback();
    for (std::size_t first = 0; first < total; first += per_datagram) {
        std::vector<proxy::asterix::Record> records;
        for (std::size_t i = first; i < std::min(total, first + per_datagram); ++i) {
            proxy::asterix::Record r;
            const auto [sac, sic, trk] = key_of(i);
            r.source = proxy::asterix::DataSource{static_cast<std::uint8_t>(sac),
                                                  static_cast<std::uint8_t>(sic)};
            r.track_number = static_cast<std::uint16_t>(trk);
            r.position = proxy::asterix::Position{50.0, 30.0 + static_cast<double>(i) * 1e-4};
            records.push_back(r);
        }
        const Bytes datagram = *proxy::asterix::encode_block(records);
        // A datagram longer than the worker's read buffer would lose its tail, and the count
        // awaited below would not be reached.
        ASSERT_LE(datagram.size(), proxy::server_read_size);
        sender.send_to(port, datagram);
        // One datagram at a time, so that the socket's buffer never overflows.
        ASSERT_TRUE(eventually([&] { return run.state().received == first + records.size(); }));
        // The cap has to hold after each datagram, not just at the end. The received counter, by
        // contrast, keeps counting records whose tracks have since been displaced.
        EXPECT_LE(run.state().count.load(), proxy::max_tracks);
    }

    EXPECT_EQ(run.state().count.load(), proxy::max_tracks);
    // The clock has not moved during the flood, so no track is missing through age; what is gone
    // was displaced.
    const auto kept = run.shared().tracks.tracks(clock.steady());
    std::set<std::tuple<int, int, int>> got;
    for (const auto& t : kept)
        got.emplace(t.sac, t.sic, t.track_number);
    std::set<std::tuple<int, int, int>> newest;
    for (std::size_t i = total - proxy::max_tracks; i < total; ++i)
        newest.insert(key_of(i));
    // The set would hide duplicate keys, so the size of the list itself is checked too.
    EXPECT_EQ(kept.size(), proxy::max_tracks);
    EXPECT_EQ(got, newest) << "the tracks received last";
}

} // namespace

} // namespace proxy_rows_cat062_workers_test
