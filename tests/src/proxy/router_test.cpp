// The router driven message by message on the test's thread: rows run a body that only waits to
// be stopped, the test marks rows connected and reads their queues.
#include "log_capture.hpp"
#include "mavlink/counts.hpp"
#include "proxy/router.hpp"
#include "proxy_rig.hpp"

#include <cmath>
#include <gtest/gtest.h>
#include <memory>
#include <string>
#include <vector>

namespace proxy_router_test {

namespace {

using namespace proxy_test;
using proxy::ProxyKind;
using proxy::ProxyOutputConfig;
namespace msg = mavlink::msg;

// Small port numbers such as 1 or 2 do for the rows here: the idle bodies never open a socket, and
// the number only tells the rows apart.
ProxyOutputConfig mav_row(ProxyKind kind, std::uint16_t port, bool bidirectional = true) {
    ProxyOutputConfig r;
    r.kind = kind;
    r.host = "127.0.0.1";
    r.port = port;
    r.enabled = true;
    r.bidirectional = bidirectional;
    return r;
}

// Everything runs on the test's thread except the idle worker bodies, so after handle() or tick()
// returns its effect can be read at once. A test feeds frames through from_fc() and from_row(),
// moves the clock by hand, and reads the queues that the workers and the vehicle link would
// otherwise empty.
struct Rig {
    Rig()
        : router(vehicle, shared,
                 proxy::SpawnContext{proxy::InboundSender(inbound), shared,
                                     bodies_of(idle_until_stopped), instant_env(clock)},
                 clock) {}

    // Applies and starts the rows, all connected.
    void start(std::vector<ProxyOutputConfig> rows) {
        router.handle(proxy::SetOutputs{std::move(rows)});
        router.handle(proxy::SetRunning{true});
        // The idle bodies never report a connection, so the flag is set here, on the slots as they
        // stand once the router runs. It is set for each slot, also for disabled rows and for
        // kinds that get no worker.
        for (const auto& slot : router.slots())
            slot.state->connected = true;
    }
    // A row number out of range throws instead of reading past the slots.
    const proxy::OutputSlot& slot(std::size_t row) const { return router.slots().at(row); }
    proxy::FrameQueue& queue(std::size_t row) const {
        // Only a row that takes MAVLink frames holds this alternative; for a CAT062 sender, which
        // takes targets, std::get throws.
        return *std::get<proxy::Frames>(slot(row).sender).queue;
    }
    // What the row's queue holds, parsed; the queue is emptied.
    std::vector<proxy::MavFrame> sent_to(std::size_t row) const {
        std::vector<proxy::MavFrame> out;
        while (auto bytes = queue(row).try_pop())
            for (auto& f : frames_in(**bytes))
                out.push_back(std::move(f));
        return out;
    }
    std::vector<proxy::MavFrame> sent_to_vehicle() {
        std::vector<proxy::MavFrame> out;
        while (auto bytes = vehicle->try_pop())
            for (auto& f : frames_in(**bytes))
                out.push_back(std::move(f));
        return out;
    }
    void from_row(std::size_t row, const proxy::MavFrame& f) {
        // The router is told the channel, not the row number. It is looked up for each frame,
        // because a row whose worker was replaced has a new channel.
        router.handle(proxy::InboundFrame{slot(row).channel, f});
    }
    void from_fc(const proxy::MavFrame& f) { router.handle(proxy::FromFc{received(f)}); }
    // Each row's queue and the vehicle queue emptied; who got something.
    std::vector<std::string> receivers() {
        // Reading empties the queues, so each call reports only what came since the last one. The
        // vehicle comes first and then the rows in ascending order; expected lists must keep that
        // order.
        std::vector<std::string> out;
        if (!sent_to_vehicle().empty()) out.push_back("vehicle");
        for (std::size_t row = 0; row < router.slots().size(); ++row)
            if (!sent_to(row).empty()) out.push_back("row " + std::to_string(row));
        return out;
    }

    // The members up to the shared slots must stay ahead of the router: its constructor uses them,
    // and members are built in order of declaration. On the way out the router goes first, while
    // the clock and queues it works with still exist.
    timebase::ManualClock clock;
    std::shared_ptr<proxy::RouterQueue> inbound = std::make_shared<proxy::RouterQueue>();
    std::shared_ptr<proxy::VehicleQueue> vehicle =
        std::make_shared<proxy::VehicleQueue>(proxy::vehicle_queue_capacity);
    std::shared_ptr<proxy::SharedSlots> shared = std::make_shared<proxy::SharedSlots>();
    proxy::Router router;
};

using Names = std::vector<std::string>;

TEST(Router, VehicleFramesReachEveryConnectedRowAsMavlink2) {
    Rig rig;
    rig.start({mav_row(ProxyKind::UdpClient, 1), mav_row(ProxyKind::TcpServer, 2),
               mav_row(ProxyKind::UdpServer, 3)});
    rig.slot(2).state->connected = false; // a row whose socket is not usable gets nothing
    const auto hb = heartbeat(1, 77);
    rig.from_fc(hb);
    for (std::size_t row : {0, 1}) {
        const auto bytes = rig.queue(row).try_pop();
        ASSERT_TRUE(bytes);
        EXPECT_EQ(**bytes, wire(hb)) << "row " << row;
        EXPECT_EQ((**bytes)[0], mavlink::magic_v2);
        // The count rises when the router queues a frame; the idle worker has taken nothing.
        EXPECT_EQ(rig.slot(row).state->sent, 1u);
    }
    EXPECT_TRUE(rig.sent_to(2).empty());
    EXPECT_EQ(rig.slot(2).state->sent, 0u);
    EXPECT_TRUE(rig.sent_to_vehicle().empty()) << "the vehicle's own frames do not go back to it";
}

// The window is half open: a copy 99 ms after the first is dropped, one at exactly 100 ms passes.
// The two copies come in through different rows, so the memory of seen frames is shared by the
// rows and not kept for each.
TEST(Router, SameBytesWithinAHundredMillisecondsPassOnce) {
    struct Case {
        std::chrono::milliseconds gap;
        std::size_t passes;
    };
    for (const Case c : {Case{50ms, 1}, Case{99ms, 1}, Case{100ms, 2}, Case{150ms, 2}}) {
        SCOPED_TRACE(c.gap.count());
        Rig rig;
        rig.start({mav_row(ProxyKind::UdpClient, 1), mav_row(ProxyKind::UdpServer, 2),
                   mav_row(ProxyKind::TcpClient, 3)});
        const auto hb = heartbeat(255, 9, 190); // same bytes, same sequence number
        rig.from_row(0, hb);
        rig.clock.advance(c.gap);
        rig.from_row(1, hb);
        EXPECT_EQ(rig.sent_to_vehicle().size(), c.passes);
        // Row 2 sends nothing itself, so it sees the same number of copies as the vehicle. A
        // heartbeat has no target and goes to everyone but its source.
        EXPECT_EQ(rig.sent_to(2).size(), c.passes);
        // Two copies went in, so a gap of 50 ms gives 1 pass and 1 drop, and a gap of 150 ms gives
        // 2 passes and no drop.
        EXPECT_EQ(rig.router.duplicates_dropped(), 2 - c.passes);
    }
}

std::string loop_warning(int count) {
    return "proxy: " + std::to_string(count) +
           " looped/duplicate frames from output rows dropped — check outputs for a loop (e.g. "
           "UDP Client dialing our own UDP Server)";
}

std::string radio_warning(int count) {
    return "proxy: " + std::to_string(count) +
           " duplicate frames from the vehicle link dropped (a radio on the link repeating frames)";
}

TEST(Router, DuplicateWarningOnlyWhenTheCountGrew) {
    test_support::LogTarget log("skarnvelde::proxy");
    // Clears what was logged before the test began, since the lists below are compared whole.
    log.take();
    Rig rig;
    rig.start({mav_row(ProxyKind::UdpClient, 1)});
    const auto hb = heartbeat(1, 5);
    // The first sighting passes and is remembered. The two copies from the row follow with the
    // clock standing still, so both fall within the 100 ms window.
    rig.from_fc(hb);
    for (int i = 0; i < 2; ++i)
        rig.from_row(0, hb); // the loop: the frame sent out comes back in within 100 ms
    rig.clock.advance(9s);
    rig.router.tick();
    EXPECT_TRUE(log.take(spdlog::level::warn).empty()) << "cleaning every 10 s only";
    rig.clock.advance(1s);
    rig.router.tick();
    EXPECT_EQ(log.take(spdlog::level::warn), Names{loop_warning(2)});
    rig.clock.advance(10s);
    rig.router.tick();
    EXPECT_TRUE(log.take(spdlog::level::warn).empty()) << "no warning while the count stays";
    rig.from_fc(hb); // the duplicate table was cleaned: it passes again
    rig.from_row(0, hb);
    rig.clock.advance(10s);
    rig.router.tick();
    // The total is now 3, but the warning gives the growth since the last one: 3 - 2 = 1.
    EXPECT_EQ(log.take(spdlog::level::warn), Names{loop_warning(1)});
}

// A copy dropped on the vehicle link is the vehicle's radio repeating itself, whether rows run or
// not; only copies coming back through a row point at a loop among the outputs.
TEST(Router, DuplicateWarningNamesWhereTheCopiesCameIn) {
    test_support::LogTarget log("skarnvelde::proxy");
    struct Case {
        const char* name;
        bool rows_running;
        int vehicle_copies;
        int row_copies;
        Names want;
    };
    // Where both kinds are due, the vehicle link's warning comes before the loop warning. A case
    // with row copies needs running rows, because from_row() looks the row up among the slots.
    const Case cases[] = {
        {"no rows, the vehicle link repeats", false, 3, 0, {radio_warning(3)}},
        {"rows running, the vehicle link repeats", true, 3, 0, {radio_warning(3)}},
        {"rows running, copies back through a row", true, 0, 2, {loop_warning(2)}},
        {"both at once", true, 1, 2, {radio_warning(1), loop_warning(2)}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        log.take();
        Rig rig;
        if (c.rows_running)
            rig.start({mav_row(ProxyKind::UdpClient, 1), mav_row(ProxyKind::UdpServer, 2)});
        const auto hb = heartbeat(1, 5);
        // This first frame passes and is not counted; each copy after it is a drop. With 1 vehicle
        // copy and 2 row copies the total is 3, split in the log as 1 and 2.
        rig.from_fc(hb);
        for (int i = 0; i < c.vehicle_copies; ++i)
            rig.from_fc(hb);
        for (int i = 0; i < c.row_copies; ++i)
            rig.from_row(1, hb);
        EXPECT_EQ(rig.router.duplicates_dropped(),
                  static_cast<std::uint64_t>(c.vehicle_copies + c.row_copies));
        // The copies are only counted as they come in; the warnings wait for the cleaning, which
        // is due after 10 s.
        rig.clock.advance(10s);
        rig.router.tick();
        EXPECT_EQ(log.take(spdlog::level::warn), c.want);
    }
}

TEST(Router, ListenOnlyRowsAndStreamRequestsFromRowsGoNowhere) {
    Rig rig;
    rig.start({mav_row(ProxyKind::UdpClient, 1, false), mav_row(ProxyKind::UdpServer, 2),
               mav_row(ProxyKind::TcpClient, 3)});
    const auto hb = heartbeat(255, 1, 190);
    rig.from_row(0, hb);
    rig.from_row(0, hb); // would count as a duplicate had it been routed
    EXPECT_EQ(rig.receivers(), Names{});
    EXPECT_TRUE(rig.router.routes().empty()) << "nothing learned";
    // A count of zero shows that a listen-only row's frames are turned away before the duplicate
    // check, so they cannot make a later genuine frame look like a copy.
    EXPECT_EQ(rig.router.duplicates_dropped(), 0u);

    msg::RequestDataStream rates;
    rates.target_system = 1;
    rates.target_component = 1;
    rates.req_message_rate = 50;
    rates.start_stop = 1;
    // Row 1 is bidirectional, so it is the kind of message that stops this frame, not the row's
    // setting.
    rig.from_row(1, frame_of(rates, 255, 190));
    EXPECT_EQ(rig.receivers(), Names{}) << "a ground station never sets the vehicle's rates";
    // From the vehicle the same message is forwarded. Row 0 gets it as well: listen-only limits
    // what a row may send in, not what it receives.
    rig.from_fc(frame_of(rates, 1, 1));
    EXPECT_EQ(rig.receivers(), (Names{"row 0", "row 1", "row 2"}));
}

TEST(Router, TargetedMessagesGoWhereTheirTargetWasLearned) {
    msg::MissionRequest mission;
    mission.target_system = 255;
    mission.target_component = 190;
    msg::MissionRequest to_any = mission;
    to_any.target_system = 0;
    msg::ParamSet param;
    param.target_system = 1;
    param.target_component = 1;
    msg::CommandLong command;
    command.target_system = 255;
    command.target_component = 7; // no component 7 learned
    // Manual control names a system but no component, so any component of system 255 matches the
    // route.
    msg::ManualControl manual;
    manual.target = 255;

    // From the vehicle (F = the vehicle) or from row 0, with the GCS (255/190) learned behind
    // the rows listed first.
    struct Case {
        const char* name;
        std::vector<std::size_t> gcs_behind;
        bool learn_vehicle;
        std::optional<std::size_t> from_row; // none: from the vehicle
        proxy::MavFrame frame;
        Names want;
    };
    const Case cases[] = {
        {"mission request to a GCS behind one row",
         {1},
         true,
         std::nullopt,
         frame_of(mission, 1, 1, 3),
         {"row 1"}},
        {"the same GCS id behind two rows: broadcast",
         {1, 2},
         true,
         std::nullopt,
         frame_of(mission, 1, 1, 3),
         {"row 0", "row 1", "row 2"}},
        {"target system 0: broadcast",
         {1},
         true,
         std::nullopt,
         frame_of(to_any, 1, 1, 3),
         {"row 0", "row 1", "row 2"}},
        {"component that was never heard: broadcast",
         {1},
         true,
         std::nullopt,
         frame_of(command, 1, 1, 3),
         {"row 0", "row 1", "row 2"}},
        {"manual control targets any component",
         {2},
         true,
         std::nullopt,
         frame_of(manual, 1, 1, 3),
         {"row 2"}},
        {"param set from a row while the vehicle's route is known",
         {},
         true,
         0,
         frame_of(param, 255, 190, 4),
         {"vehicle"}},
        {"param set from a row without a vehicle route",
         {},
         false,
         0,
         frame_of(param, 255, 190, 4),
         {"vehicle", "row 1", "row 2"}},
    };
    // Each case gets a new rig, so routes and remembered frames from one case cannot leak into the
    // next.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Rig rig;
        rig.start({mav_row(ProxyKind::UdpClient, 1), mav_row(ProxyKind::UdpServer, 2),
                   mav_row(ProxyKind::TcpServer, 3)});
        // Each learning frame gets its own number. With the clock standing still, the GCS
        // heartbeat from row 2 would otherwise be byte for byte the one from row 1 and be dropped
        // as a duplicate. For the case with two rows the numbers are 100 for the vehicle, 101 for
        // row 1 and 102 for row 2. Starting at 100 also stays clear of the 3 and 4 used by the
        // frames under test.
        std::uint8_t seq = 100;
        if (c.learn_vehicle) rig.from_fc(heartbeat(1, seq++));
        for (std::size_t row : c.gcs_behind)
            rig.from_row(row, heartbeat(255, seq++, 190));
        rig.receivers(); // what learning sent
        if (c.from_row) {
            rig.from_row(*c.from_row, c.frame);
        } else {
            rig.from_fc(c.frame);
        }
        // A frame does not go back to the row it came from: the param set without a vehicle route
        // is broadcast, yet row 0, its source, is missing from the list.
        EXPECT_EQ(rig.receivers(), c.want);
    }
}

TEST(Router, RoutesAreForgottenThirtySecondsAfterTheLastFrameAtTheNextCleaning) {
    Rig rig;
    rig.start({mav_row(ProxyKind::UdpClient, 1), mav_row(ProxyKind::UdpServer, 2)});
    // The vehicle is heard once, at 0 s, and never again. What row 0 sends later is from system
    // 255 and does not renew the route to system 1.
    rig.from_fc(heartbeat(1, 1));
    rig.receivers();
    msg::ParamSet param;
    param.target_system = 1;
    for (int i = 0; i < 2; ++i) { // cleanings at 10 s and 20 s keep it
        rig.clock.advance(10s);
        rig.router.tick();
    }
    // At 29 s the route is still in use, so the param set goes to the vehicle alone.
    rig.clock.advance(9s);
    rig.router.tick();
    rig.from_row(0, frame_of(param, 255, 190, 1));
    EXPECT_EQ(rig.receivers(), Names{"vehicle"});
    rig.clock.advance(1s);
    rig.router.tick(); // the cleaning 30 s after the vehicle's frame
    rig.from_row(0, frame_of(param, 255, 190, 2));
    // With the route gone, the same target is unknown and the frame is broadcast to everyone but
    // row 0.
    EXPECT_EQ(rig.receivers(), (Names{"vehicle", "row 1"}));
}

// A frame told apart from every other by its number (the same bytes twice would be a duplicate).
proxy::MavFrame numbered(std::uint32_t n) {
    msg::Attitude att;
    att.time_boot_ms = n;
    // The sequence number holds only the low 8 bits, so frames 0 and 256 both carry 0; the time
    // field is what keeps their bytes apart.
    return frame_of(att, 1, 1, static_cast<std::uint8_t>(n));
}

TEST(Router, ABurstReachesARowWholeAndARowFarBehindLosesItsOldest) {
    Rig rig;
    rig.start({mav_row(ProxyKind::UdpClient, 1), mav_row(ProxyKind::TcpServer, 2)});
    // A radio that buffered hands over 1,600 frames at once: the rows fall behind, lose nothing.
    for (std::uint32_t i = 0; i < 1600; ++i)
        rig.from_fc(numbered(i));
    EXPECT_EQ(rig.slot(0).state->sent, 1600u);
    EXPECT_EQ(rig.slot(0).state->dropped, 0u);
    // Reading row 0 here empties its queue, which makes it the row that keeps up. Row 1 is left
    // alone until the end.
    EXPECT_EQ(rig.sent_to(0).size(), 1600u) << "the row that keeps up gets every frame";

    // The other row's worker never took any; 300 ms later it is further behind than a row may
    // be: its oldest frames go, the newest 64 stay, and the drops are counted.
    rig.clock.advance(300ms);
    rig.from_fc(numbered(1600));
    EXPECT_EQ(rig.slot(1).state->sent, 1601u);
    // A frame counts as sent when it is queued, even if it is dropped later. Row 1 got 1,601
    // frames and keeps 64, so 1,537 are counted as dropped.
    EXPECT_EQ(rig.slot(1).state->dropped, 1601u - proxy::frame_queue_floor);
    const auto kept = rig.sent_to(1);
    ASSERT_EQ(kept.size(), proxy::frame_queue_floor);
    // The frames are numbered 0 to 1600, so with 64 kept the oldest left is 1601 - 64 = 1537.
    EXPECT_EQ(kept.front(), numbered(1601 - proxy::frame_queue_floor));
    EXPECT_EQ(kept.back(), numbered(1600));

    // The vehicle queue holds 128; the rest is lost without a count.
    for (int i = 0; i < 200; ++i)
        rig.from_row(0, heartbeat(255, static_cast<std::uint8_t>(i), 190));
    EXPECT_EQ(rig.sent_to_vehicle().size(), proxy::vehicle_queue_capacity);
}

TEST(Router, SleepsUntilToldSomethingWhileNothingCanChange) {
    Rig rig;
    // The budget is the time until the router next has work of its own. No value means it may
    // sleep until a message comes; zero means something is due now.
    EXPECT_EQ(rig.router.idle_budget(), std::nullopt) << "a new router has nothing to do";

    // A row list applied while stopped: its status is due once, then nothing.
    rig.router.handle(proxy::SetOutputs{{mav_row(ProxyKind::UdpClient, 1)}});
    // The change at 0 ms makes a publication due at 100 ms.
    EXPECT_EQ(rig.router.idle_budget(), std::chrono::nanoseconds(100ms));
    rig.clock.advance(100ms);
    EXPECT_EQ(rig.router.idle_budget(), std::chrono::nanoseconds::zero());
    rig.router.tick();
    EXPECT_EQ(rig.shared->status.status.outputs.size(), 1u);
    EXPECT_EQ(rig.router.idle_budget(), std::nullopt);

    // A running worker can change its row's state at any time: the status goes on.
    rig.router.handle(proxy::SetRunning{true});
    rig.clock.advance(100ms);
    rig.router.tick();
    // After each publication the next one is due 100 ms later for as long as the rows run, so
    // there is always a deadline.
    EXPECT_EQ(rig.router.idle_budget(), std::chrono::nanoseconds(100ms));

    // Stopped again, with a route learned: the cleaning 10 s on is all that is left.
    rig.router.handle(proxy::SetRunning{false});
    rig.from_fc(heartbeat(1));
    rig.clock.advance(100ms);
    rig.router.tick();
    // The clock now stands at 300 ms, after three steps of 100 ms. The cleaning is due 10 s after
    // the router began, not 10 s after the route was learned at 200 ms: 10,000 - 300 = 9,700 ms.
    EXPECT_EQ(rig.router.idle_budget(), std::chrono::nanoseconds(9700ms));
    // This takes the clock to 10,200 ms, past the deadline; the budget stops at zero and does not
    // go negative.
    rig.clock.advance(9900ms);
    EXPECT_EQ(rig.router.idle_budget(), std::chrono::nanoseconds::zero());
    // At 40,200 ms the route is 40 s old, beyond the 30 s it may live. With no route left there is
    // nothing to clean, and the router may sleep without a deadline again.
    rig.clock.advance(30s);
    rig.router.tick(); // forgets the route
    EXPECT_TRUE(rig.router.routes().empty());
    EXPECT_EQ(rig.router.idle_budget(), std::nullopt);
}

TEST(Router, ApplyKeepsWorkersOfRowsThatChangedOnlyInNameTokenOrAid) {
    Rig rig;
    ProxyOutputConfig a = mav_row(ProxyKind::UdpClient, 14550);
    ProxyOutputConfig b = mav_row(ProxyKind::TcpServer, 5760);
    rig.start({a, b});
    // Gives both rows a count of 1, so that a kept counter can be told from a fresh one.
    rig.from_fc(heartbeat(1, 1));
    // These copies share ownership of the states, so the old state of row 1 can still be read
    // after its worker has been replaced. Comparing the pointers is how the test tells a kept
    // worker from a new one.
    const auto a_state = rig.slot(0).state;
    const auto b_state = rig.slot(1).state;
    const auto a_channel = rig.slot(0).channel;

    a.name = "QGC on the laptop";
    a.token = "t";
    a.ekf_aid = true;
    b.port = 5761;
    rig.router.handle(proxy::SetOutputs{{a, b}});
    EXPECT_EQ(rig.slot(0).state, a_state) << "same worker, same counters";
    EXPECT_EQ(rig.slot(0).channel, a_channel);
    EXPECT_EQ(rig.slot(0).row.name, "QGC on the laptop");
    EXPECT_TRUE(rig.slot(0).row.ekf_aid);
    EXPECT_EQ(rig.slot(0).state->sent, 1u);
    EXPECT_NE(rig.slot(1).state, b_state) << "a new port is a new worker";
    EXPECT_EQ(rig.slot(1).state->sent, 0u);
    EXPECT_TRUE(b_state->stop) << "the old worker was stopped";
    // A new worker gets a higher channel than the one handed out before. Frames coming in are told
    // apart by channel alone, so a number used again could credit an old worker's frame to a new
    // row.
    EXPECT_GT(rig.slot(1).channel, a_channel);

    // Running again changes nothing; stopping disables every row; starting restarts them.
    rig.router.handle(proxy::SetRunning{true});
    EXPECT_EQ(rig.slot(0).state, a_state);
    rig.router.handle(proxy::SetRunning{false});
    EXPECT_TRUE(a_state->stop);
    for (const auto& slot : rig.router.slots()) {
        EXPECT_FALSE(slot.row.enabled);
        // Not joinable means the worker was already joined, so stopping waits for the threads to
        // end.
        EXPECT_FALSE(slot.thread.joinable());
    }
    // The published status is a copy that only tick() renews, so it shows the stop once the next
    // 100 ms have passed.
    rig.clock.advance(100ms);
    rig.router.tick();
    const proxy::ProxyStatus stopped = rig.shared->status.status;
    EXPECT_FALSE(stopped.running);
    ASSERT_EQ(stopped.outputs.size(), 2u);
    EXPECT_EQ(stopped.outputs[0].label, "127.0.0.1:14550");
    EXPECT_FALSE(stopped.outputs[0].enabled);
    EXPECT_FALSE(stopped.outputs[0].connected);
    // The row had sent 1 frame before the stop; a stopped row shows a count of zero but keeps its
    // label.
    EXPECT_EQ(stopped.outputs[0].sent, 0u);
}

TEST(Router, StatusIsPublishedEveryHundredMilliseconds) {
    Rig rig;
    ProxyOutputConfig web;
    web.kind = ProxyKind::SkarnVeldeWeb;
    web.host = "127.0.0.1";
    web.port = 8580;
    web.enabled = true;
    ProxyOutputConfig off = mav_row(ProxyKind::UdpServer, 14555);
    off.enabled = false;
    rig.start({mav_row(ProxyKind::UdpClient, 14550), web, off});
    // The idle worker reports nothing, so the test sets the error itself to see it carried into
    // the status.
    rig.slot(0).state->error.set("send: Connection refused");
    rig.from_fc(heartbeat(1, 1));

    rig.clock.advance(99ms);
    rig.router.tick();
    // At 99 ms the status is still the default, though the rows run and a frame was sent; 1 ms
    // later it is due.
    EXPECT_EQ(rig.shared->status.status, proxy::ProxyStatus{}) << "nothing published yet";
    rig.clock.advance(1ms);
    rig.router.tick();
    const proxy::ProxyStatus status = rig.shared->status.status;
    EXPECT_TRUE(status.running);
    ASSERT_EQ(status.outputs.size(), 3u);
    // The whole state is compared, so each field not set here must have its default value.
    proxy::ProxyOutputState want;
    want.label = "127.0.0.1:14550";
    want.kind = ProxyKind::UdpClient;
    want.enabled = true;
    want.connected = true;
    want.error = "send: Connection refused";
    want.sent = 1;
    EXPECT_EQ(status.outputs[0], want);
    // The web-sharing row and a disabled row: shown, never a worker, nothing counted.
    EXPECT_EQ(status.outputs[1].label, "127.0.0.1:8580");
    // start() marked this row connected too and a heartbeat went out, yet nothing is counted for
    // it.
    EXPECT_EQ(status.outputs[1].sent, 0u);
    EXPECT_FALSE(rig.slot(1).thread.joinable());
    EXPECT_FALSE(status.outputs[2].enabled);
    EXPECT_FALSE(rig.slot(2).thread.joinable());
}

TEST(Router, OwnVehicleGoesToCatSendersWithTheLastKnownVelocity) {
    Rig rig;
    ProxyOutputConfig client = mav_row(ProxyKind::Cat062Client, 1170);
    rig.start({client, mav_row(ProxyKind::UdpClient, 14550)});
    // With heading 90° and 10 m/s over ground, the east part is 10 * sin 90° = 10 and the north
    // part 10 * cos 90° = 0. The cosine is not exactly zero in floating point, hence the tolerance
    // below.
    msg::VfrHud hud;
    hud.heading = 90;
    hud.groundspeed = 10;
    hud.climb = 0.5f;
    rig.from_fc(frame_of(hud, 1, 1, 1));
    // The position leaves its velocity fields unset, so the velocity has to come from the HUD
    // message before it.
    msg::GlobalPositionInt still;
    still.lat = 504500000;
    still.lon = 305200000;
    still.alt = 123456;
    rig.from_fc(frame_of(still, 1, 1, 2));

    auto& targets = *std::get<proxy::Targets>(rig.slot(0).sender).queue;
    // The first target already has the position, so the HUD message alone queued none; it only
    // updated the velocity.
    const auto target = targets.try_pop();
    ASSERT_TRUE(target);
    // MAVLink gives the position in 1e-7 degrees and the altitude in millimetres: 504500000
    // becomes 50.45 and 123456 becomes 123.456 m.
    EXPECT_DOUBLE_EQ(target->lat, 50.45);
    EXPECT_DOUBLE_EQ(target->lon, 30.52);
    EXPECT_DOUBLE_EQ(target->alt, 123.456);
    EXPECT_NEAR(target->v_east, 10, 1e-9);
    EXPECT_NEAR(target->v_north, 0, 1e-9);
    EXPECT_DOUBLE_EQ(target->climb, 0.5);

    // A moving position wins over the HUD; a full queue of 8 counts the lost states.
    msg::GlobalPositionInt moving = still;
    // Speeds come in cm/s with z pointing down, so a vz of -100 is a climb of +1 m/s.
    moving.vx = 300;  // north 3 m/s
    moving.vz = -100; // climbing 1 m/s
    for (int i = 0; i < 10; ++i)
        rig.from_fc(frame_of(moving, 1, 1, static_cast<std::uint8_t>(3 + i)));
    EXPECT_EQ(rig.router.velocity(), (proxy::Velocity{0, 3, 1}));
    EXPECT_EQ(targets.size(), proxy::target_queue_capacity);
    // The queue was emptied by the read above, so ten states meet eight places and 10 - 8 = 2 are
    // lost.
    EXPECT_EQ(rig.slot(0).state->dropped, 2u);
    EXPECT_EQ(rig.slot(1).state->dropped, 0u) << "MAVLink rows take frames, not states";
}

// The vehicle link's record goes to every row as the same bytes, with no codec work in the
// router; a row's frame is encoded once and decoded once on its way in.
TEST(Router, RecordsAreForwardedWithoutEncodingAgain) {
    Rig rig;
    rig.start({mav_row(ProxyKind::UdpClient, 1), mav_row(ProxyKind::TcpServer, 2),
               mav_row(ProxyKind::UdpServer, 3)});
    msg::GlobalPositionInt pos;
    pos.lat = 473977420;
    const mavlink::ReceivedPtr record = received(frame_of(pos, 1, 1, 4));

    // The counters are reset after the record is made, because making it encodes and parses the
    // frame. From here on only the router's work is counted.
    mavlink::codec_counts() = {};
    rig.router.handle(proxy::FromFc{record});
    EXPECT_EQ(mavlink::codec_counts().decodes, 0u);
    EXPECT_EQ(mavlink::codec_counts().encodes, 0u);
    for (std::size_t row = 0; row < 3; ++row) {
        const auto bytes = rig.queue(row).try_pop();
        ASSERT_TRUE(bytes);
        // Pointers are compared, not contents: a copy with equal bytes would fail.
        EXPECT_EQ(bytes->get(), record->wire.get()) << "row " << row << " shares the bytes";
    }

    mavlink::codec_counts() = {};
    rig.from_row(0, heartbeat(255, 1, 190));
    EXPECT_EQ(mavlink::codec_counts().decodes, 1u);
    // The frame goes to the vehicle and to two other rows, yet is encoded once; the receivers
    // share the result.
    EXPECT_EQ(mavlink::codec_counts().encodes, 1u);
    EXPECT_EQ(rig.sent_to_vehicle(), std::vector{heartbeat(255, 1, 190)});
}

TEST(Router, MessageTargetsAreReadFromTheirOwnFields) {
    msg::SetMode mode;
    mode.target_system = 3;
    EXPECT_EQ(proxy::message_target(*received(frame_of(mode, 255, 190))),
              (proxy::MessageTarget{3, 0}));
    msg::FileTransferProtocol ftp;
    ftp.target_system = 1;
    ftp.target_component = 1;
    EXPECT_EQ(proxy::message_target(*received(frame_of(ftp, 255, 190))),
              (proxy::MessageTarget{1, 1}));
    msg::CommandInt command;
    command.target_system = 7;
    command.target_component = 9;
    EXPECT_EQ(proxy::message_target(*received(frame_of(command, 255, 190))),
              (proxy::MessageTarget{7, 9}));
    // A message without target fields gives no target at all, which is not the same as target
    // system 0.
    EXPECT_EQ(proxy::message_target(*received(heartbeat(1))), std::nullopt);
}

} // namespace

} // namespace proxy_router_test
