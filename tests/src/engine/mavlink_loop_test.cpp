// The session loop's skeleton, bus and target tracking, and the receive path.
#include "loop_rig.hpp"

#include <cstring>
#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace engine_mavlink_loop_test {

namespace {

using namespace std::chrono_literals;
using engine::Flow;
using loop_test::Bytes;
using loop_test::Rig;
using testing::Contains;
using testing::ElementsAre;
using C = protocol::Command;

// Sets just the two fields by which the tests tell senders apart. The pair 6, 8 is a ground
// station's and 2, 3 an ArduPilot quadrotor's.
mavlink::msg::Heartbeat heartbeat(std::uint8_t type, std::uint8_t autopilot) {
    mavlink::msg::Heartbeat hb;
    hb.type = type;
    hb.autopilot = autopilot;
    return hb;
}

// Group i gets stream id i + 1 and rate i, so stream_rates(3) holds (1, 0), (2, 1) and (3, 2), and
// stream_rates(0) an empty list. The length alone tells one command from another in the console
// lines, which is how the tests follow order.
C stream_rates(std::size_t groups) {
    C::SetStreamRates rates;
    for (std::size_t i = 0; i < groups; ++i)
        rates.rates.emplace_back(static_cast<std::uint8_t>(i + 1), static_cast<std::uint16_t>(i));
    return rates;
}

// Must match the loop's wording exactly, since the tests compare whole lines. The group count is
// the one part that varies.
std::string queued_line(std::size_t groups) {
    return fmt::format("MAVLink: stream rates queued ({} groups, waiting for target HEARTBEAT)",
                       groups);
}

// --- start and end -----------------------------------------------------------------------------

TEST(SessionLoop, StartAnnouncesAndSendsOneGcsHeartbeat) {
    // The loop is built and started by hand here, because rig.start() leaves neither the
    // announcement nor the first heartbeat behind for a test to look at.
    Rig rig;
    rig.loop.emplace(rig.io);
    ASSERT_TRUE(rig.loop->start());
    EXPECT_THAT(rig.lines(), ElementsAre("MAVLink: sending GCS heartbeat..."));
    const auto sent = rig.sent();
    ASSERT_EQ(sent.size(), 1u);
    // The station speaks MAVLink 1 framing for its own heartbeat, under system id 255 and
    // component 0.
    EXPECT_EQ(sent[0].version, 1);
    EXPECT_EQ(sent[0].sysid, 255);
    EXPECT_EQ(sent[0].compid, 0);
    EXPECT_EQ(sent[0].seq, 0);
    const auto hb = mavlink::decode_as<mavlink::msg::Heartbeat>(sent[0].frame());
    ASSERT_TRUE(hb);
    // In MAVLink's common enums these are a ground station (6) with no valid autopilot (8), in the
    // active state (4). Type and autopilot are the same pair the bus tests send for another ground
    // station.
    EXPECT_EQ(hb->type, 6);
    EXPECT_EQ(hb->autopilot, 8);
    EXPECT_EQ(hb->base_mode, 0);
    EXPECT_EQ(hb->custom_mode, 0u);
    EXPECT_EQ(hb->system_status, 4);
    EXPECT_EQ(hb->mavlink_version, 3);
    // The heartbeat took sequence number 0 and moved the shared counter on, so the station's next
    // frame carries 1.
    EXPECT_EQ(rig.seq.load(), 1);
}

TEST(SessionLoop, FirstWriteFailureEndsBeforeAnyPass) {
    Rig rig;
    // Closed before the loop runs, so the very first heartbeat has nowhere to go. The announcement
    // still appears because it is logged ahead of the write.
    rig.queue->close(); // the transmit thread is gone
    engine::run_mavlink_inner(rig.io);
    EXPECT_THAT(rig.lines(), ElementsAre("MAVLink: sending GCS heartbeat...",
                                         "MAVLink: write error: broken pipe"));
    // Stays false when the link fails, which lets the caller tell a broken link from a disconnect
    // the operator asked for.
    EXPECT_FALSE(rig.disconnect_requested);
}

TEST(SessionLoop, ReadErrorEndsTheLoop) {
    Rig rig;
    rig.start();
    // Set after start(), so the session is already running and the failure is met by the read
    // inside a pass.
    rig.reader.fail(transport::IoResult::failed("device gone"));
    EXPECT_EQ(rig.pass(), Flow::End);
    EXPECT_THAT(rig.lines(), ElementsAre("MAVLink: read error: device gone"));
    EXPECT_FALSE(rig.disconnect_requested);
}

// --- command drain -----------------------------------------------------------------------------

TEST(SessionLoop, DrainsAtMost64CommandsPerPassInOrder) {
    Rig rig;
    rig.start();
    // Each command has a different group count, so the line at index i must name i groups. A lost,
    // repeated or reordered command would show at its index.
    for (std::size_t i = 0; i < 100; ++i)
        rig.commands.push(stream_rates(i));

    EXPECT_EQ(rig.pass(), Flow::Continue);
    auto first = rig.lines();
    ASSERT_EQ(first.size(), 64u);
    for (std::size_t i = 0; i < 64; ++i)
        EXPECT_EQ(first[i], queued_line(i));
    // 100 queued less the 64 taken. The limit keeps a flood of commands from holding up reading
    // and timers in the same pass.
    EXPECT_EQ(rig.commands.size(), 36u);

    // No new command arrives between the passes: the second one picks up the remainder, groups 64
    // to 99, where the first stopped.
    EXPECT_EQ(rig.pass(), Flow::Continue);
    auto second = rig.lines();
    ASSERT_EQ(second.size(), 36u);
    EXPECT_EQ(second.front(), queued_line(64));
    EXPECT_EQ(second.back(), queued_line(99));
}

TEST(SessionLoop, DisconnectEndsTheLoopWhereItIsQueued) {
    Rig rig;
    rig.start();
    // A Connect that reaches a running session is consumed without a console line and does not end
    // the loop, so the expected output starts with the stream rates behind it.
    rig.commands.push(C::Connect{"tcp:", 0});
    rig.commands.push(stream_rates(1));
    rig.commands.push(C::Disconnect{});
    rig.commands.push(stream_rates(2));

    // Commands ahead of the Disconnect are still carried out, and draining stops at it. The
    // two-group list behind it is neither announced nor removed.
    EXPECT_EQ(rig.pass(), Flow::End);
    EXPECT_THAT(rig.lines(), ElementsAre(queued_line(1), "MAVLink: disconnect requested"));
    EXPECT_TRUE(rig.disconnect_requested);
    EXPECT_EQ(rig.commands.size(), 1u); // left for the worker
}

TEST(SessionLoop, ClosedCommandQueueDoesNotEndTheLoop) {
    Rig rig;
    rig.start();
    // A closed queue means no more commands, not the end of the session. Two passes are run
    // because the closed state is met again on each.
    rig.commands.close();
    EXPECT_EQ(rig.pass(), Flow::Continue);
    EXPECT_EQ(rig.pass(), Flow::Continue);
}

// --- bus and target tracking -------------------------------------------------------------------

TEST(BusTracking, ListsComponentsAndPicksTheFirstAutopilot) {
    // Seven frames fit in one pass, which reads up to ten. They cover a new component, a repeated
    // one, and senders that look like an autopilot in one field but not in the other.
    Rig rig;
    rig.start();
    rig.vehicle(1, 1, heartbeat(2, 3));     // ArduPilot quadrotor
    rig.vehicle(1, 154, heartbeat(26, 0));  // gimbal, generic autopilot
    rig.vehicle(255, 190, heartbeat(6, 8)); // another ground station
    rig.vehicle(1, 1, heartbeat(2, 3));     // known: nothing new
    rig.vehicle(1, 2, heartbeat(2, 3));     // ArduPilot, but not the autopilot component
    rig.vehicle(1, 191, heartbeat(18, 3));  // companion claiming ArduPilot
    rig.vehicle(2, 1, heartbeat(1, 12));    // a second vehicle (PX4 plane)
    rig.pass();

    const auto lines = rig.lines();
    // The first target starts the parameter download and, at the end of the pass, the identity
    // request.
    EXPECT_THAT(lines, ElementsAre("Bus: 1:1 Quadrotor (ArduPilot)",
                                   "MAVLink: auto-fetching params from sysid=1...",
                                   "Bus: 1:154 Gimbal (Generic)", "Bus: 255:190 GCS (—)",
                                   "Bus: 1:2 Quadrotor (ArduPilot)",
                                   "Bus: 1:191 Companion (ArduPilot)", "Bus: 2:1 Fixed Wing (PX4)",
                                   "MAVLink: requesting metadata from sysid=1..."));
    // Six entries from seven frames, as the repeated 1:1 shares its key of system and component
    // id.
    EXPECT_EQ(rig.state.bus_systems.size(), 6u);
    EXPECT_EQ(rig.state.bus_systems.at({1, 154}), "1:154 Gimbal (Generic)");
    // One entry per vehicle, not per component: 1:2 and 1:191 claim ArduPilot but add nothing to
    // system 1, and the ground station 255 is left out.
    EXPECT_THAT(
        rig.state.detected_sysids,
        ElementsAre(std::pair<const std::uint8_t, std::string>{1, "1: Quadrotor (ArduPilot)"},
                    std::pair<const std::uint8_t, std::string>{2, "2: Fixed Wing (PX4)"}));
    // The later heartbeat from 2:1 lists a second vehicle but does not take the target over.
    // Parameters and file transfer are bound to the full key 1:1, not just to the system id.
    EXPECT_EQ(rig.st().target_sys, 1);
    EXPECT_EQ(rig.st().param_target, (protocol::BusKey{1, 1}));
    EXPECT_EQ(rig.st().ftp_target, (protocol::BusKey{1, 1}));
    EXPECT_TRUE(rig.st().fetch_active);

    // The RC-override slot learns the target at the start of the next pass.
    EXPECT_EQ(rig.slot.target_system(), 0);
    rig.pass();
    EXPECT_EQ(rig.slot.target_system(), 1);
}

// The header's vehicle list and the vehicle state (the Status tab's board, the key of the
// parameter definitions) name a vehicle type alike, from the one table of type names.
TEST(BusTracking, TheVehicleListAndTheStateNameATypeAlike) {
    const std::pair<std::uint8_t, std::string_view> cases[] = {
        {2, "Quadrotor"}, {5, "Antenna Tracker"}, {12, "Submarine"}, {1, "Fixed Wing"}};
    for (const auto& [type, name] : cases) {
        SCOPED_TRACE(name);
        // A fresh rig per case, since the first vehicle heard stays the target and the cases share
        // system id 1. In one rig the later types would meet an already known component.
        Rig rig;
        rig.start();
        rig.vehicle(1, 1, heartbeat(type, 3));
        rig.pass();
        EXPECT_EQ(rig.state.board, name);
        EXPECT_EQ(rig.state.detected_sysids.at(1), fmt::format("1: {} (ArduPilot)", name));
        EXPECT_EQ(rig.state.bus_systems.at({1, 1}), fmt::format("1:1 {} (ArduPilot)", name));
    }
}

TEST(BusTracking, NamesOutsideTheTables) {
    // Types 0 and 31 both fall back to "Unknown", while 30 is still in the table. Autopilot 8,
    // which ground stations send, gives the dash seen in "255:190 GCS (—)".
    EXPECT_EQ(engine::bus_type_name(0), "Unknown");
    EXPECT_EQ(engine::bus_type_name(31), "Unknown");
    EXPECT_EQ(engine::bus_type_name(30), "Camera");
    EXPECT_EQ(engine::autopilot_name(4), "MAVLink");
    EXPECT_EQ(engine::autopilot_name(8), "—");
}

TEST(BusTracking, QueuedStreamRatesGoToTheFirstTarget) {
    Rig rig;
    rig.start();
    // With no target there is nobody to address, so a list is held back. Both are announced, but
    // just one list is kept: the later one with two groups is what the flush names.
    rig.commands.push(stream_rates(3));
    rig.commands.push(stream_rates(2)); // replaces the first list
    rig.pass();
    EXPECT_THAT(rig.lines(), ElementsAre(queued_line(3), queued_line(2)));
    EXPECT_TRUE(rig.sent().empty());

    // The first autopilot heartbeat releases the held list within the same pass. The flush sits
    // between the parameter download and the identity request, and the frames checked below follow
    // that order.
    rig.vehicle(7, 1, heartbeat(2, 3));
    rig.pass();
    EXPECT_THAT(rig.lines(),
                ElementsAre("Bus: 7:1 Quadrotor (ArduPilot)",
                            "MAVLink: auto-fetching params from sysid=7...",
                            "MAVLink: flushing queued stream rates (2 groups) to sysid=7",
                            "MAVLink: requesting metadata from sysid=7..."));
    // Eleven frames: four for the parameter download, two stream groups, one GPS interval and four
    // identity requests.
    auto sent = rig.sent();
    // The packed-parameter requests (the reset, and behind it the open, its copy and the burst
    // read) go first and the identity requests last.
    ASSERT_EQ(sent.size(), 11u);
    for (std::size_t i = 0; i < 4; ++i)
        EXPECT_EQ(sent[i].msgid, mavlink::msg::FileTransferProtocol::msg_id);
    // Dropping the four file-transfer frames leaves seven, and cutting to three removes the
    // identity requests. What remains is two RequestDataStream frames and the GPS interval.
    sent.erase(sent.begin(), sent.begin() + 4);
    sent.resize(3);
    // The list built by stream_rates(2) gives stream 1 at rate 0 and stream 2 at rate 1. The group
    // with rate 0 is sent as well, also with start_stop 1.
    for (std::size_t i = 0; i < 2; ++i) {
        EXPECT_EQ(sent[i].version, 1);
        const auto req = mavlink::decode_as<mavlink::msg::RequestDataStream>(sent[i].frame());
        ASSERT_TRUE(req);
        EXPECT_EQ(req->target_system, 7);
        EXPECT_EQ(req->target_component, 0);
        EXPECT_EQ(req->req_stream_id, i + 1);
        EXPECT_EQ(req->req_message_rate, i);
        EXPECT_EQ(req->start_stop, 1);
    }
    EXPECT_EQ(sent[2].version, 1);
    const auto cmd = mavlink::decode_as<mavlink::msg::CommandLong>(sent[2].frame());
    ASSERT_TRUE(cmd);
    // Command 511 is SET_MESSAGE_INTERVAL. Its first parameter is the message id, 24 for
    // GPS_RAW_INT, and the second the interval in microseconds, so 500000 asks for two a second.
    EXPECT_EQ(cmd->command, 511);
    EXPECT_EQ(cmd->param1, 24.0f);
    EXPECT_EQ(cmd->param2, 500000.0f);
    EXPECT_EQ(cmd->target_system, 7);
    // Cleared once flushed. If the list stayed pending, it could go out again when another vehicle
    // appears, which the lines below rule out.
    EXPECT_FALSE(rig.st().pending_stream_rates);

    rig.vehicle(8, 1, heartbeat(2, 3)); // a second vehicle: nothing more goes out
    rig.pass();
    EXPECT_TRUE(rig.sent().empty());
    EXPECT_EQ(rig.st().target_sys, 7);
}

TEST(BusTracking, StreamRatesWithATargetGoOutAtOnce) {
    Rig rig;
    rig.start();
    rig.acquire_target(3);
    // An empty list is still a valid command. It produces no RequestDataStream, so the single
    // frame checked below is the CommandLong that goes with the stream rates.
    rig.commands.push(stream_rates(0));
    rig.pass();
    EXPECT_THAT(rig.lines(), ElementsAre("MAVLink: setting stream rates (0 groups)"));
    const auto sent = rig.sent();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].msgid, mavlink::msg::CommandLong::msg_id);
}

// --- proxy -------------------------------------------------------------------------------------

TEST(SessionLoop, ProxyInputsGo32PerPassWithTheirOwnHeaders) {
    Rig rig;
    rig.proxy = std::make_shared<loop_test::FakeProxy>();
    rig.start();
    for (int i = 0; i < 50; ++i) {
        mavlink::msg::CommandLong cmd;
        cmd.command = static_cast<std::uint16_t>(1000 + i);
        // Encoding and parsing serves to obtain the payload bytes and message id. The zero header
        // is thrown away, and the frame is injected as 200:42 with i as its sequence number.
        // Command 1000 + i marks its place in the order.
        const auto bytes = mavlink::encode_v2(0, 0, 0, cmd);
        const auto frame = *mavlink::parse_frame(bytes);
        rig.proxy->inject_frame(200, 42, static_cast<std::uint8_t>(i), frame.msgid, frame.payload);
    }
    // Kept to show that forwarding does not use the station's own counter.
    const std::uint8_t seq_before = rig.seq.load();

    rig.pass();
    auto first = rig.sent();
    // 32 of the 50 go out now and the remaining 18 in the next pass, so a busy proxy client cannot
    // hold a pass for long.
    ASSERT_EQ(first.size(), 32u);
    for (std::size_t i = 0; i < first.size(); ++i) {
        EXPECT_EQ(first[i].version, 2);
        EXPECT_EQ(first[i].sysid, 200);
        EXPECT_EQ(first[i].compid, 42);
        EXPECT_EQ(first[i].seq, i);
        EXPECT_EQ(mavlink::decode_as<mavlink::msg::CommandLong>(first[i].frame())->command,
                  1000 + i);
    }
    rig.pass();
    EXPECT_EQ(rig.sent().size(), 18u);
    // Injected frames keep the numbers their sender gave them. Drawing from the station's counter
    // would leave gaps in its own sequence, which a receiver reads as lost packets.
    EXPECT_EQ(rig.seq.load(), seq_before);
}

TEST(SessionLoop, EveryFrameIsOfferedToTheProxy) {
    Rig rig;
    rig.proxy = std::make_shared<loop_test::FakeProxy>();
    rig.start();
    // Neither sender is the target, and 9:9 is a ground station. The proxy is offered both,
    // because routing does not depend on what the loop folds into its own state. The last argument
    // is the sequence number.
    rig.vehicle(9, 9, heartbeat(6, 8), 17);
    rig.vehicle(1, 1, mavlink::msg::Attitude{}, 3);
    rig.pass();
    ASSERT_EQ(rig.proxy->broadcast.size(), 2u);
    EXPECT_EQ(rig.proxy->broadcast[0]->header.sysid, 9);
    EXPECT_EQ(rig.proxy->broadcast[0]->header.seq, 17);
    EXPECT_EQ(rig.proxy->broadcast[1]->header.msgid, mavlink::msg::Attitude::msg_id);
}

TEST(SessionLoop, ProxyInjectWriteFailureEndsTheLoop) {
    Rig rig;
    rig.proxy = std::make_shared<loop_test::FakeProxy>();
    rig.start();
    // Nine zero bytes are the full length of a heartbeat payload.
    rig.proxy->inject_frame(1, 1, 0, mavlink::msg::Heartbeat::msg_id, Bytes(9, 0));
    // The clock has not moved, so no station heartbeat is due and the failed write is the proxy's.
    // It has a console line of its own, distinct from the plain write error.
    rig.queue->close();
    EXPECT_EQ(rig.pass(), Flow::End);
    EXPECT_THAT(rig.lines(), ElementsAre("MAVLink: proxy inject write error: broken pipe"));
}

// --- receive path ------------------------------------------------------------------------------

TEST(SessionLoop, TenFramesPerPassThenTheTimers) {
    Rig rig;
    rig.start();
    // The 25 frames take three passes of 10, 10 and 5. Without the limit a steady stream would
    // keep the timers at the end of the pass from running.
    for (int i = 0; i < 25; ++i)
        rig.vehicle(1, 1, mavlink::msg::Attitude{}, static_cast<std::uint8_t>(i));
    rig.pass();
    EXPECT_EQ(rig.st().msg_count, 10u);
    EXPECT_EQ(rig.published().size(), 10u); // one snapshot per frame
    rig.pass();
    rig.pass();
    EXPECT_EQ(rig.st().msg_count, 25u);
}

TEST(SessionLoop, EveryFrameIsRecordedOnceAsMavlink2WithItsHeader) {
    Rig rig;
    rig.start();
    mavlink::msg::Attitude att;
    att.roll = 0.5f;
    // Arrives as MAVLink 1 but is expected in the recording as version 2, with system, component
    // and sequence number as received.
    rig.vehicle_v1(3, 4, att, 77);
    rig.vehicle(5, 6, heartbeat(6, 8), 78);
    rig.pass();
    ASSERT_EQ(rig.recorder.frames.size(), 2u);
    const auto first = *mavlink::parse_frame(rig.recorder.frames[0]);
    EXPECT_EQ(first.version, 2);
    EXPECT_EQ(first.sysid, 3);
    EXPECT_EQ(first.compid, 4);
    EXPECT_EQ(first.seq, 77);
    EXPECT_EQ(mavlink::decode_as<mavlink::msg::Attitude>(first)->roll, 0.5f);
    EXPECT_EQ(mavlink::parse_frame(rig.recorder.frames[1])->seq, 78);
}

TEST(SessionLoop, RecordingFailureStopsRecordingOnce) {
    Rig rig;
    rig.start();
    // Both frames arrive in one pass. The first failed write switches logging off, so the second
    // is not tried and the console shows one line instead of two. The session itself goes on.
    rig.recorder.fail_writes = true;
    rig.vehicle(1, 1, mavlink::msg::Attitude{});
    rig.vehicle(1, 1, mavlink::msg::Attitude{});
    EXPECT_EQ(rig.pass(), Flow::Continue);
    EXPECT_THAT(rig.lines(),
                ElementsAre("Session: tlog write failed: disk full — logging disabled"));
    EXPECT_FALSE(rig.recorder.logging);
}

TEST(SessionLoop, ReplayPositionTravelsWithEverySnapshot) {
    auto ctl = std::make_shared<tlog_replay::ReplayCtl>(1'000'000, 9'000'000, 2.0f);
    // The position comes back in the snapshot as it was set, 4'000'000, not counted from the
    // 1'000'000 given first to the control.
    ctl->set_position(4'000'000);
    Rig rig(engine::LinkKind::Replay, ctl);
    rig.start();
    rig.vehicle(1, 1, mavlink::msg::Attitude{});
    rig.pass();
    const auto snaps = rig.published();
    ASSERT_FALSE(snaps.empty());
    ASSERT_TRUE(snaps.front().replay);
    EXPECT_EQ(snaps.front().replay->pos_us, 4'000'000u);

    // Replay commands reach the control.
    rig.commands.push(C::ReplayPause{true});
    rig.commands.push(C::ReplaySetSpeed{4.0f});
    rig.pass();
    EXPECT_TRUE(ctl->status().paused);
    EXPECT_EQ(ctl->status().speed, 4.0f);
}

// --- folding -----------------------------------------------------------------------------------

mavlink::msg::Attitude attitude(float roll) {
    mavlink::msg::Attitude att;
    att.roll = roll;
    return att;
}

TEST(Folding, AutopilotComponentOfTheTargetOnly) {
    Rig rig;
    rig.start();
    // 5:2 belongs to no known vehicle and is not component 1, so its attitude is dropped even
    // though no target exists yet.
    rig.vehicle(5, 2, attitude(0.5f)); // not an autopilot component
    rig.pass();
    EXPECT_EQ(rig.state.roll, 0.0f);
    rig.vehicle(5, 1, attitude(0.5f)); // any system's autopilot before a target exists
    rig.pass();
    // Tests for a change rather than for 0.5, so the check does not depend on the unit in which
    // the state holds roll.
    EXPECT_NE(rig.state.roll, 0.0f);

    rig.acquire_target(1);
    // Brings roll back to zero under the new target. Should a foreign attitude of 0.5 be folded
    // afterwards, it would show as a value other than zero.
    rig.vehicle(1, 1, attitude(0.0f));
    rig.pass();
    EXPECT_EQ(rig.state.roll, 0.0f);
    rig.vehicle(2, 1, attitude(0.5f));   // another vehicle
    rig.vehicle(1, 154, attitude(0.5f)); // a gimbal of the target
    rig.pass();
    EXPECT_EQ(rig.state.roll, 0.0f);

    // A ground station's heartbeat is never folded.
    rig.vehicle(255, 190, heartbeat(6, 8));
    rig.pass();
    // The board name still comes from the target's own heartbeat. Folding the ground station's
    // would have replaced it.
    EXPECT_EQ(rig.state.board, "Quadrotor");
}

TEST(Folding, ParameterValuesOnlyFromTheParameterTarget) {
    Rig rig;
    rig.start();
    rig.acquire_target(1);
    // The name is copied without a terminator, as MAVLink allows for an id that fills its field.
    // Type 9 is a 32-bit float, and the count of 100 is the total the vehicle claims, not the
    // number received.
    auto param = [](const char* name, float value) {
        mavlink::msg::ParamValue p;
        std::copy_n(name, std::strlen(name), p.param_id.begin());
        p.param_value = value;
        p.param_type = 9;
        p.param_count = 100;
        return p;
    };
    // Stricter than matching the system id: 1:154 shares the target's system and is still refused,
    // since a camera or gimbal has a parameter set of its own that must not mix with the
    // vehicle's.
    rig.vehicle(1, 154, param("CAM_X", 1));
    rig.vehicle(2, 1, param("OTHER", 2));
    rig.vehicle(1, 1, param("RATE_X", 3));
    rig.pass();
    ASSERT_EQ(rig.state.params.size(), 1u);
    EXPECT_EQ(rig.state.params.at("RATE_X").value, 3.0f);
    EXPECT_EQ(rig.state.param_count, 100);
}

TEST(Folding, SecondGpsFromOneComponentUntilItLosesItsFix) {
    Rig rig;
    rig.start();
    // Latitude is in units of 1e-7 degree, so 10'000'000 reads back as 1.0. The value alone tells
    // which component's report was folded last.
    auto gps2 = [](std::int32_t lat, std::uint8_t fix) {
        mavlink::msg::Gps2Raw g;
        g.lat = lat;
        g.fix_type = fix;
        return g;
    };
    rig.vehicle(1, 7, gps2(10'000'000, 3)); // heard first: chosen
    rig.vehicle(1, 8, gps2(20'000'000, 3)); // ignored
    rig.pass();
    EXPECT_DOUBLE_EQ(rig.state.gps2_lat, 1.0);

    // Time is counted from the chosen component's last report with a fix, here the one at 0 s.
    rig.clock.advance(2500ms);
    rig.vehicle(1, 7, gps2(11'000'000, 1)); // no fix: folded, but the choice is not renewed
    rig.vehicle(1, 8, gps2(21'000'000, 3)); // 2.5 s: not yet
    rig.pass();
    EXPECT_DOUBLE_EQ(rig.state.gps2_lat, 1.1);

    // 2.5 s plus 0.5 s makes 3 s since 1:7 last had a fix. Had its report without one renewed the
    // choice, only 0.5 s would have passed and 1:8 would still be ignored.
    rig.clock.advance(500ms);
    rig.vehicle(1, 8, gps2(22'000'000, 3)); // 3 whole seconds: takes over
    rig.vehicle(1, 7, gps2(12'000'000, 3));
    rig.pass();
    // 1:7 has its fix back and came last, yet 1.2 is not shown: the choice has moved to 1:8, and
    // 1:7 is now the one ignored.
    EXPECT_DOUBLE_EQ(rig.state.gps2_lat, 2.2);
}

TEST(Folding, StatusTextTravelsInExactlyOneSnapshot) {
    Rig rig;
    rig.start();
    rig.acquire_target(1);
    mavlink::msg::Statustext text;
    text.severity = 6;
    std::copy_n("Ready to fly", 12, text.text.begin());
    rig.vehicle(1, 1, text);
    rig.vehicle(1, 1, attitude(0.1f));
    rig.pass();
    // Long enough for a publication without any frame behind it. A text left in the state would be
    // carried by this snapshot too and counted a second time.
    rig.clock.advance(600ms);
    rig.pass(); // a timed publication
    const auto snaps = rig.published();
    int carrying = 0;
    for (const auto& s : snaps)
        for (const auto& line : s.log_messages)
            if (line.text == "[AP] Ready to fly") ++carrying;
    EXPECT_EQ(carrying, 1);
    // One for each of the two frames and one from the timer, so the single carrier was picked out
    // of several snapshots.
    EXPECT_GE(snaps.size(), 3u);
    EXPECT_TRUE(rig.state.log_messages.empty());
}

mavlink::msg::CommandAck ack(std::uint16_t command, std::uint8_t result) {
    mavlink::msg::CommandAck a;
    a.command = command;
    a.result = result;
    return a;
}

// What the station asks by itself at connect (identity, message intervals, the GPS interval of the
// stream rates) is answered in the console; the status bar's feedback stays for what the operator
// asked.
TEST(Folding, AcknowledgementsOfTheStationsOwnRequestsGoToTheConsoleOnly) {
    Rig rig;
    rig.start();
    // Queued before a target exists, so taking the target also flushes it and adds the GPS
    // interval to the requests that await an answer.
    rig.commands.push(stream_rates(1));
    rig.acquire_target(1); // identity: 2 REQUEST_MESSAGE, 2 SET_MESSAGE_INTERVAL; GPS interval
    EXPECT_EQ(rig.st().own_commands.waiting(), 5u);

    // These three settle one REQUEST_MESSAGE (512) and both kinds of outcome for
    // SET_MESSAGE_INTERVAL (511). Of the five requests, one 512 and one 511 are still open
    // afterwards.
    rig.vehicle(1, 1, ack(512, 0));
    rig.vehicle(1, 1, ack(511, 0));
    rig.vehicle(1, 1, ack(511, 3));
    rig.pass();
    EXPECT_FALSE(rig.state.feedback);
    EXPECT_THAT(rig.lines(), ElementsAre("MAVLink: REQUEST_MESSAGE \u2014 accepted",
                                         "MAVLink: SET_MESSAGE_INTERVAL \u2014 accepted",
                                         "MAVLink: SET_MESSAGE_INTERVAL \u2014 unsupported"));

    // The operator's command is answered in the status bar as before.
    rig.commands.push(C::Arm{});
    rig.pass();
    rig.published();
    rig.vehicle(1, 1, ack(400, 0));
    rig.pass();
    ASSERT_TRUE(rig.state.feedback);
    EXPECT_EQ(rig.state.feedback->message, "COMPONENT_ARM_DISARM \u2014 accepted");

    // An own request left unanswered longer than the window no longer claims an answer: a late
    // acknowledgement of the same command is someone else's.
    rig.clock.advance(engine::own_ack_window + 1s);
    // One 512 of the station's is still unanswered at this point. If it had not expired, this
    // denial would be matched to it and go to the console instead of the status bar.
    rig.vehicle(1, 1, ack(512, 2));
    rig.pass();
    EXPECT_EQ(rig.state.feedback->message, "REQUEST_MESSAGE \u2014 denied");
    EXPECT_EQ(rig.state.feedback->level, protocol::FeedbackLevel::Error);
    // Both open requests have lapsed, the 511 as well, although no acknowledgement for it came in.
    EXPECT_EQ(rig.st().own_commands.waiting(), 0u);
}

// A frame that arrives again (a slower second path's copy of the vehicle's answer and text)
// answers nothing and says nothing: the operator's second arming is not settled by the copy of
// the first one's refusal, the text shows once. The copy still goes to the router and into the
// recording, and counts on the link and in the inspector's row, whose fields stay the newest.
TEST(Folding, AFrameThatArrivesAgainStatesNothing) {
    Rig rig;
    rig.proxy = std::make_shared<loop_test::FakeProxy>();
    rig.start();
    rig.acquire_target(1);
    rig.published();

    rig.commands.push(C::Arm{});
    rig.pass();
    // Encoded once and kept, so that the very same bytes, sequence number 40 included, can be
    // pushed again later. Result 4 is a failure.
    const mavlink::Bytes refused = mavlink::encode_v2(1, 1, 40, ack(400, 4));
    mavlink::msg::Statustext text;
    text.severity = 4;
    std::copy_n("PreArm: Throttle below failsafe", 31, text.text.begin());
    const mavlink::Bytes told = mavlink::encode_v2(1, 1, 41, text);
    rig.reader.push(refused);
    rig.reader.push(told);
    rig.pass();
    ASSERT_TRUE(rig.state.feedback);
    EXPECT_EQ(rig.state.feedback->message, "COMPONENT_ARM_DISARM \u2014 failed");
    EXPECT_THAT(rig.lines(), Contains("[AP] PreArm: Throttle below failsafe"));

    rig.commands.push(C::Arm{});
    rig.pass();
    rig.clock.advance(1s);
    // The true answer to the second arming, with a new sequence number. It must be taken although
    // the same sender has acknowledged the same command before.
    rig.vehicle(1, 1, ack(400, 0), 42);
    rig.pass();
    EXPECT_EQ(rig.state.feedback->message, "COMPONENT_ARM_DISARM \u2014 accepted");
    // Counts taken before the copies arrive, so the checks below measure what the two repeated
    // frames add and nothing else.
    const auto rx = rig.state.link_stats.packets_rx;
    const auto recorded = rig.recorder.frames.size();
    const auto broadcast = rig.proxy->broadcast.size();
    rig.published();

    // The copies come 3 s after the originals, with a different acknowledgement in between, and
    // must still be recognised.
    rig.clock.advance(2s);
    rig.reader.push(refused);
    rig.reader.push(told);
    rig.pass();
    EXPECT_EQ(rig.state.feedback->message, "COMPONENT_ARM_DISARM \u2014 accepted");
    EXPECT_TRUE(rig.lines().empty());
    EXPECT_EQ(rig.state.link_stats.packets_rx, rx + 2);
    EXPECT_EQ(rig.recorder.frames.size(), recorded + 2);
    EXPECT_EQ(rig.proxy->broadcast.size(), broadcast + 2);
    const protocol::MavMsgEntry& row = rig.state.msg_table->at("001:001:COMMAND_ACK");
    // The refusal, the acceptance and the refusal's copy. The copy raises the count, but the
    // result field below still shows the acceptance.
    EXPECT_EQ(row.count, 3u);
    const auto result = std::find_if(row.fields.begin(), row.fields.end(),
                                     [](const auto& f) { return f.name == "result"; });
    ASSERT_NE(result, row.fields.end());
    EXPECT_EQ(result->value, "MAV_RESULT_ACCEPTED");
}

// Every console line carries its level: the loop's own lines the one their text calls for; lines
// whose words come from elsewhere (an acknowledgement's result, the autopilot's texts) the level
// of those words, as the console has always coloured them.
TEST(ConsoleLevels, EveryLineCarriesItsLevel) {
    using protocol::ConsoleLine;
    using protocol::LogLevel;
    Rig rig;
    rig.start();
    // Makes a stream-rate request part of what the station asked by itself, so the
    // acknowledgements below are answered in the console.
    rig.commands.push(stream_rates(1));
    rig.acquire_target(1);
    // Empties the console of the lines from taking the target, leaving those of the next pass for
    // the exact comparison.
    rig.console();

    rig.vehicle(1, 1, ack(512, 0));
    rig.vehicle(1, 1, ack(511, 4));
    mavlink::msg::Statustext text;
    // Severity 6 is informational in MAVLink, yet the line is expected as a warning: the level
    // follows the words of the text, not the severity sent with it.
    text.severity = 6;
    std::copy_n("Compass mismatch", 16, text.text.begin());
    rig.vehicle(1, 1, text);
    rig.pass();
    EXPECT_THAT(
        rig.console(),
        ElementsAre(ConsoleLine{LogLevel::Info, "MAVLink: REQUEST_MESSAGE \u2014 accepted"},
                    ConsoleLine{LogLevel::Error, "MAVLink: SET_MESSAGE_INTERVAL \u2014 failed"},
                    ConsoleLine{LogLevel::Warn, "[AP] Compass mismatch"}));

    rig.reader.fail(transport::IoResult::failed("device gone"));
    EXPECT_EQ(rig.pass(), Flow::End);
    EXPECT_THAT(rig.console(),
                ElementsAre(ConsoleLine{LogLevel::Error, "MAVLink: read error: device gone"}));
}

} // namespace

} // namespace engine_mavlink_loop_test
