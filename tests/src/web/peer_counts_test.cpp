// Which connection makes room for a newcomer, which viewer gives way to a new one, the pace rule
// and the servers' share of the open-file limit, as plain functions.
#include "web/peer_counts.hpp"

#include <gtest/gtest.h>
#include <limits>
#include <string>
#include <vector>

namespace web_peer_counts_test {

namespace {

using namespace std::chrono_literals;
using web::OpenConnection;
using web::PeerCounts;
using web::Room;
using web::Stage;
using Clock = std::chrono::steady_clock;

const Clock::time_point now = Clock::time_point{} + 1h;

// Counts and open connections built together, as a server holds them.
struct Server {
    explicit Server(PeerCounts::Limits limits) : counts(limits) {}
    void add(std::uint64_t id, std::string peer, Stage stage, std::chrono::milliseconds age,
             std::uint64_t moved = 0) {
        EXPECT_EQ(counts.admit(peer), PeerCounts::Verdict::Admit);
        peers.push_back(std::move(peer));
        open.push_back({id, {}, stage, now - age, moved});
    }
    Room room_for(std::string_view peer) {
        for (std::size_t i = 0; i < open.size(); ++i)
            open[i].peer = peers[i];
        return web::make_room(peer, counts, open, now);
    }
    // The same for the viewer places: `counts` and `open` the viewers.
    Room viewer_room_for(std::string_view peer) {
        for (std::size_t i = 0; i < open.size(); ++i)
            open[i].peer = peers[i];
        return web::viewer_room(peer, counts, open);
    }
    PeerCounts counts;
    std::vector<std::string> peers;
    std::vector<OpenConnection> open;
};

Room replace(std::uint64_t id) {
    return {Room::Verdict::Replace, id};
}

TEST(MakeRoom, RoomMeansNoOneIsClosed) {
    Server s({.per_peer = 2, .total = 3});
    s.add(1, "127.0.0.2", Stage::Moving, 1s, 0);
    EXPECT_EQ(s.room_for("127.0.0.2"), Room{});
    EXPECT_EQ(s.room_for("127.0.0.1"), Room{});
}

TEST(MakeRoom, APeerAtItsCapReplacesItsOwnFirstToClose) {
    // A page in the operator's browser holding every place of 127.0.0.1: the operator's own
    // request takes the place of one of them, idle ones first, then the slowest.
    Server s({.per_peer = 3, .total = 100});
    s.add(1, "127.0.0.1", Stage::Moving, 10s, 50'000); // 5 kB/s
    s.add(2, "127.0.0.1", Stage::Moving, 10s, 100);    // 10 B/s
    s.add(3, "127.0.0.1", Stage::Idle, 2s);
    s.add(4, "127.0.0.2", Stage::Idle, 20s); // another address's: never taken for 127.0.0.1
    EXPECT_EQ(s.room_for("127.0.0.1"), replace(3));
    s.open[2].stage = Stage::Moving;
    s.open[2].moved = 1'000'000;
    EXPECT_EQ(s.room_for("127.0.0.1"), replace(2)) << "the slowest";
    for (auto& c : s.open)
        if (c.id <= 3) c.stage = Stage::Kept;
    EXPECT_EQ(s.room_for("127.0.0.1"), Room{Room::Verdict::PeerFull})
        << "refused only when none of its own may be closed";
}

TEST(MakeRoom, AFullServerClosesAnIdleOneOfAnyPeerFirst) {
    Server s({.per_peer = 10, .total = 4});
    s.add(1, "127.0.0.2", Stage::Moving, 30s, 1);
    s.add(2, "127.0.0.1", Stage::Idle, 2s);
    s.add(3, "127.0.0.3", Stage::Idle, 5s);
    s.add(4, "127.0.0.3", Stage::Handled, 9s);
    EXPECT_EQ(s.room_for("127.0.0.4"), replace(3)) << "the idle one waiting longest";
    s.open[2].stage = Stage::Done;
    s.open[2].since = now;
    EXPECT_EQ(s.room_for("127.0.0.4"), replace(3)) << "an answered one before an idle one";
}

TEST(MakeRoom, AFullServerOtherwiseTakesFromThePeerHoldingTheMost) {
    // Sixteen addresses of tricklers hold the server: the operator's newcomer takes the place
    // of the slowest of the address holding the most, never waits for one to end.
    Server s({.per_peer = 4, .total = 9});
    s.add(1, "127.0.0.2", Stage::Moving, 10s, 3); // slowest of all, but its peer holds few
    s.add(2, "127.0.0.3", Stage::Moving, 10s, 40);
    s.add(3, "127.0.0.3", Stage::Moving, 10s, 20);
    s.add(4, "127.0.0.3", Stage::Handled, 60s);
    s.add(5, "127.0.0.3", Stage::Moving, 1s, 5); // 5 B/s, faster than #3's 2 B/s
    s.add(6, "127.0.0.4", Stage::Moving, 10s, 10);
    s.add(7, "127.0.0.4", Stage::Moving, 10s, 10);
    s.add(8, "127.0.0.1", Stage::Moving, 10s, 10);
    s.add(9, "127.0.0.1", Stage::Kept, 10s);
    EXPECT_EQ(s.room_for("127.0.0.1"), replace(3));
    EXPECT_EQ(s.room_for("127.0.0.3"), replace(3)) << "its own, at its cap";
}

TEST(MakeRoom, ANewConnectionIsGivenAMomentBeforeItCountsAsIdle) {
    // The operator's ping has just been accepted when a crawler connects again.
    Server s({.per_peer = 4, .total = 3});
    s.add(1, "127.0.0.1", Stage::Idle, 100ms);
    s.add(2, "127.0.0.2", Stage::Moving, 10s, 50);
    s.add(3, "127.0.0.2", Stage::Moving, 10s, 60);
    EXPECT_EQ(s.room_for("127.0.0.2"), replace(2));
    EXPECT_EQ(s.room_for("127.0.0.3"), replace(2));
    s.open[0].since = now - web::idle_grace;
    EXPECT_EQ(s.room_for("127.0.0.3"), replace(1)) << "idle once the moment has passed";
}

TEST(MakeRoom, OnATieAnotherPeersPlaceIsTakenBeforeTheNewcomersOwn) {
    Server s({.per_peer = 4, .total = 4});
    s.add(1, "127.0.0.1", Stage::Moving, 10s, 1);
    s.add(2, "127.0.0.1", Stage::Moving, 10s, 1);
    s.add(3, "127.0.0.2", Stage::Moving, 10s, 900);
    s.add(4, "127.0.0.2", Stage::Moving, 10s, 800);
    EXPECT_EQ(s.room_for("127.0.0.1"), replace(4));
    EXPECT_EQ(s.room_for("127.0.0.2"), replace(1));
}

TEST(MakeRoom, KeptConnectionsAreNeverTaken) {
    Server s({.per_peer = 4, .total = 2});
    s.add(1, "127.0.0.2", Stage::Kept, 10s);
    s.add(2, "127.0.0.3", Stage::Kept, 10s);
    EXPECT_EQ(s.room_for("127.0.0.1"), Room{Room::Verdict::ServerFull});
}

// Every viewer place taken: a viewer from an address that holds none is served, the newest viewer
// among the addresses holding the most giving way, never one of the operator's own address.
TEST(ViewerRoom, ANewcomerFromAnAddressHoldingNoneIsServed) {
    struct Viewer {
        const char* peer;
        std::chrono::seconds age; // since it became a viewer
    };
    struct Case {
        const char* name;
        std::vector<Viewer> viewers; // ids 1, 2, ... in this order
        const char* newcomer;
        Room want;
    };
    const Room server_full{Room::Verdict::ServerFull};
    // Three places an address, six in all.
    const std::vector<Viewer> crowded = {{"127.0.0.2", 9s}, {"127.0.0.2", 8s}, {"127.0.0.2", 7s},
                                         {"127.0.0.3", 2s}, {"127.0.0.3", 1s}, {"127.0.0.4", 0s}};
    // clang-format off
    const Case cases[] = {
        {"a free place", {{"127.0.0.2", 9s}, {"127.0.0.2", 8s}}, "127.0.0.2", Room{}},
        {"its address at its cap", {{"127.0.0.2", 9s}, {"127.0.0.2", 8s}, {"127.0.0.2", 7s}},
         "127.0.0.2", Room{Room::Verdict::PeerFull}},
        {"the newest of the address holding the most", crowded, "127.0.0.5", replace(3)},
        {"an address that holds places gets no more", crowded, "127.0.0.4", server_full},
        {"on a tie, the newest among the addresses holding the most",
         {{"127.0.0.2", 9s}, {"127.0.0.2", 1s}, {"127.0.0.3", 8s}, {"127.0.0.3", 0s},
          {"127.0.0.4", 7s}, {"127.0.0.4", 2s}},
         "127.0.0.5", replace(4)},
        {"on the same moment, the later",
         {{"127.0.0.2", 5s}, {"127.0.0.2", 5s}, {"127.0.0.3", 5s}, {"127.0.0.3", 5s},
          {"127.0.0.4", 5s}, {"127.0.0.4", 5s}},
         "127.0.0.5", replace(6)},
        {"the operator's own address never gives way",
         {{"127.0.0.1", 2s}, {"127.0.0.1", 1s}, {"127.0.0.1", 0s}, {"127.0.0.2", 9s},
          {"127.0.0.2", 8s}, {"127.0.0.3", 7s}},
         "127.0.0.4", replace(5)},
        {"nor over IPv6",
         {{"::1", 2s}, {"::1", 1s}, {"::1", 0s}, {"127.0.0.2", 9s}, {"::ffff:127.0.0.1", 0s},
          {"127.0.0.2", 8s}},
         "127.0.0.4", replace(6)},
        {"the operator's own viewer is served like any newcomer",
         {{"127.0.0.2", 9s}, {"127.0.0.2", 8s}, {"127.0.0.3", 7s}, {"127.0.0.3", 6s},
          {"127.0.0.4", 5s}, {"127.0.0.4", 4s}},
         "127.0.0.1", replace(6)},
    };
    // clang-format on
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Server s({.per_peer = 3, .total = 6});
        std::uint64_t id = 1;
        for (const Viewer& v : c.viewers)
            s.add(id++, v.peer, Stage::Kept, v.age);
        EXPECT_EQ(s.viewer_room_for(c.newcomer), c.want);
    }
    // Only the operator's own viewers hold the places: nobody gives way.
    Server own({.per_peer = 3, .total = 3});
    for (std::uint64_t id = 1; id <= 3; ++id)
        own.add(id, "127.0.0.1", Stage::Kept, 1s);
    EXPECT_EQ(own.viewer_room_for("127.0.0.2"), server_full);
}

TEST(ClosesBefore, StageThenPaceThenAge) {
    const OpenConnection done{1, "a", Stage::Done, now, 0};
    const OpenConnection idle{2, "a", Stage::Idle, now - 2s, 0};
    const OpenConnection fast{3, "a", Stage::Moving, now - 1s, 10'000};
    const OpenConnection slow{4, "a", Stage::Moving, now - 100s, 10'000};
    const OpenConnection handled{5, "a", Stage::Handled, now - 1h, 0};
    const std::vector<OpenConnection> order = {done, idle, slow, fast, handled};
    for (std::size_t i = 0; i < order.size(); ++i)
        for (std::size_t j = 0; j < order.size(); ++j)
            EXPECT_EQ(web::closes_before(order[i], order[j], now), i < j) << i << " " << j;
    const OpenConnection older_idle{6, "a", Stage::Idle, now - 3s, 0};
    EXPECT_TRUE(web::closes_before(older_idle, idle, now));
    const OpenConnection just_begun{7, "a", Stage::Moving, now, 0};
    EXPECT_TRUE(web::closes_before(just_begun, fast, now)) << "nothing moved yet";
}

TEST(KeptPace, EachWindowMovesTheMinimumOrAllThatWasLeft) {
    struct Case {
        std::uint64_t moved;
        std::optional<std::uint64_t> left;
        bool kept;
    };
    const Case cases[] = {
        {4096, std::nullopt, true},
        {4095, std::nullopt, false},
        {1, 999'999, false},
        {0, 0, true},
        {10, 10, true},
        {9, 10, false},
        {5000, 1'000'000, true},
    };
    for (const Case& c : cases)
        EXPECT_EQ(web::kept_pace(c.moved, c.left, 4096), c.kept)
            << c.moved << " of " << c.left.value_or(0);
}

// An answer is judged over its last six windows together: a reader whose receive window stays
// shut for several windows and then takes a buffer's worth keeps the pace; one that takes nothing
// for six windows does not.
TEST(AnswerKeptPace, TheLastSixWindowsTogether) {
    using web::PaceMark;
    struct Case {
        const char* name;
        std::vector<std::uint64_t> moved_at; // what had moved as each window began
        std::uint64_t moved;                 // now
        std::optional<std::uint64_t> left;   // at the start of the span judged
        bool kept;
    };
    constexpr std::uint64_t least = 6 * 4096;
    const Case cases[] = {
        {"fewer than six windows: not judged yet", {0, 0, 0, 0, 0}, 0, std::nullopt, true},
        {"nothing taken in six windows", {0, 0, 0, 0, 0, 0}, 0, std::nullopt, false},
        {"a buffer's worth in the last of six", {0, 0, 0, 0, 0, 0}, 65'536, std::nullopt, true},
        {"the least pace over six",
         {100, 100, 100, 100, 100, 100},
         100 + least,
         std::nullopt,
         true},
        {"a byte short of it", {100, 100, 100, 100, 100, 100}, 99 + least, std::nullopt, false},
        {"only the last six count",
         {0, 90'000, 90'000, 90'000, 90'000, 90'000, 90'000},
         90'000,
         std::nullopt,
         false},
        {"all that was left", {0, 0, 0, 0, 0, 0}, 500, 500, true},
    };
    for (const Case& c : cases) {
        std::vector<PaceMark> marks;
        for (const std::uint64_t at : c.moved_at)
            marks.push_back({at, std::nullopt});
        if (marks.size() >= web::answer_pace_windows)
            marks[marks.size() - web::answer_pace_windows].left = c.left;
        EXPECT_EQ(web::answer_kept_pace(marks, c.moved, 4096), c.kept) << c.name;
    }
}

TEST(AnswerDeadline, LongEnoughForTheAnswerAtTheLeastPace) {
    using namespace std::chrono_literals;
    struct Case {
        const char* name;
        std::uint64_t bytes;
        std::chrono::milliseconds deadline;
    };
    // The station's rule: at least 60 s; 4 KiB a 5-s window, and the six windows the pace is
    // judged over more.
    const Case cases[] = {
        {"nothing", 0, 60s},
        {"a page", 1'300, 60s},
        {"what 6 windows take", 6 * 4096, 60s},
        {"what 7 windows take", 7 * 4096, 65s},
        {"a byte more", 7 * 4096 + 1, 70s},
        {"the 2.2-MB module", 2'190'000, 541 * 5s},
        {"more than a clock can hold", std::numeric_limits<std::uint64_t>::max(),
         std::chrono::milliseconds::max()},
    };
    for (const Case& c : cases)
        EXPECT_EQ(web::answer_deadline(60s, c.bytes, 5s, 4096), c.deadline) << c.name;
    EXPECT_EQ(web::answer_deadline(60s, 1'000'000, 5s, 0), 60s) << "no pace rule";
}

TEST(ConnectionsWithin, HalfOfWhatTheReserveLeavesAtMostWhatIsWanted) {
    EXPECT_EQ(web::connections_within(1024, 512), 384u);
    EXPECT_EQ(web::connections_within(1'048'576, 512), 512u);
    EXPECT_EQ(web::connections_within(1024, 4), 4u);
    EXPECT_EQ(web::connections_within(300, 512), 22u);
    EXPECT_EQ(web::connections_within(260, 512), web::least_connections);
    EXPECT_EQ(web::connections_within(0, 512), web::least_connections);
    // Both servers at their share leave the reserve to the rest of the program.
    EXPECT_LE(2 * web::connections_within(1024, 512) + web::reserved_descriptors, 1024u);
}

} // namespace

} // namespace web_peer_counts_test
