// The session loop with its command, parameter, FTP and DroneCAN steps wired in: a scripted
// vehicle on an in-memory link.
#include "../vehicle/dronecan_test_support.hpp"
#include "loop_rig.hpp"

#include <algorithm>
#include <cstring>
#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace engine_mavlink_loop_commands_test {

namespace {

using namespace std::chrono_literals;
using engine::Flow;
using loop_test::Rig;
using loop_test::Sent;
using testing::Contains;
using testing::ElementsAre;
using C = protocol::Command;

constexpr std::uint32_t command_long_id = mavlink::msg::CommandLong::msg_id;
constexpr std::uint32_t param_request_list_id = mavlink::msg::ParamRequestList::msg_id;
constexpr std::uint32_t param_request_read_id = mavlink::msg::ParamRequestRead::msg_id;
constexpr std::uint32_t request_data_stream_id = mavlink::msg::RequestDataStream::msg_id;
constexpr std::uint32_t param_set_id = mavlink::msg::ParamSet::msg_id;
constexpr std::uint32_t ftp_id = mavlink::msg::FileTransferProtocol::msg_id;
constexpr std::uint32_t can_frame_id = mavlink::msg::CanFrame::msg_id;

std::vector<Sent> of_kind(const std::vector<Sent>& sent, std::uint32_t msgid) {
    std::vector<Sent> out;
    std::copy_if(sent.begin(), sent.end(), std::back_inserter(out),
                 [&](const Sent& s) { return s.msgid == msgid; });
    return out;
}

mavlink::msg::ParamValue param_value(std::string_view name, float value, std::uint16_t index,
                                     std::uint16_t count) {
    mavlink::msg::ParamValue pv;
    std::memcpy(pv.param_id.data(), name.data(), std::min<std::size_t>(name.size(), 16));
    pv.param_value = value;
    pv.param_type = 9;
    pv.param_index = index;
    pv.param_count = count;
    return pv;
}

TEST(LoopCommands, VehicleCommandsNeedATarget) {
    Rig rig;
    rig.start();
    rig.commands.push(C::Arm{});
    rig.commands.push(C::ReplaySeek{5}); // a live link has no replay control
    rig.pass();
    EXPECT_TRUE(rig.sent().empty());
    EXPECT_TRUE(rig.lines().empty());

    rig.acquire_target(1);
    rig.commands.push(C::Arm{});
    rig.pass();
    const auto sent = rig.sent();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].version, 1);
    const auto arm = mavlink::decode_as<mavlink::msg::CommandLong>(sent[0].frame());
    ASSERT_TRUE(arm);
    EXPECT_EQ(arm->command, 400);
    EXPECT_EQ(arm->param1, 1.0f);
    EXPECT_EQ(arm->target_system, 1);
    EXPECT_THAT(rig.lines(), ElementsAre("MAVLink: sending ARM command..."));
}

TEST(LoopCommands, ClosedTransmitQueueEndsTheLoop) {
    Rig rig;
    rig.start();
    rig.acquire_target(1);
    rig.queue->close();
    rig.commands.push(C::Disarm{});
    EXPECT_EQ(rig.pass(), Flow::End);
    EXPECT_THAT(rig.lines(), ElementsAre("MAVLink: sending DISARM command...",
                                         "MAVLink: write error: broken pipe"));
}

TEST(LoopCommands, SelectSysidForgetsThePreviousTarget) {
    Rig rig;
    rig.start();
    C::SetStreamRates rates;
    rates.rates = {{10, 4}, {11, 2}};
    rig.commands.push(rates);
    rig.pass();
    rig.acquire_target(1); // flushes the rates; a new list is queued only while no target is known
    rig.commands.push(C::SetParam{"X", 5, 9});
    rig.pass();
    ASSERT_EQ(of_kind(rig.sent(), param_set_id).size(), 1u);
    ASSERT_FALSE(rig.state.msg_table->empty());

    rig.commands.push(C::SelectSysid{7});
    rig.pass();
    EXPECT_THAT(rig.lines(), Contains("MAVLink: switching to sysid=7"));
    EXPECT_EQ(rig.st().target_sys, 7);
    EXPECT_EQ(rig.st().param_target, (protocol::BusKey{7, 1}));
    EXPECT_EQ(rig.st().ftp_target, (protocol::BusKey{7, 1}));
    EXPECT_TRUE(rig.state.msg_table->empty());
    EXPECT_EQ(rig.state.link_stats.packets_rx, 0u);
    EXPECT_TRUE(rig.state.params.empty());
    EXPECT_FALSE(rig.state.params_loading);
    EXPECT_FALSE(rig.st().fetch_active);
    EXPECT_TRUE(rig.st().pending_sets.empty());
    // The write meant for system 1 is never resent to system 7.
    for (int i = 0; i < 4; ++i) {
        rig.clock.advance(1s);
        rig.pass();
    }
    EXPECT_TRUE(of_kind(rig.sent(), param_set_id).empty());
}

TEST(LoopCommands, SelectSysidDiscardsQueuedStreamRates) {
    Rig rig;
    rig.start();
    C::SetStreamRates rates;
    rates.rates = {{10, 4}};
    rig.commands.push(rates);
    rig.commands.push(C::SelectSysid{7});
    rig.pass();
    EXPECT_FALSE(rig.st().pending_stream_rates.has_value());
    rig.sent();
    mavlink::msg::Heartbeat hb;
    hb.type = 2;
    hb.autopilot = 3;
    rig.vehicle(7, 1, hb);
    rig.pass();
    EXPECT_TRUE(of_kind(rig.sent(), request_data_stream_id).empty());
}

TEST(LoopCommands, ForceTargetComponentOnUdp) {
    Rig rig(engine::LinkKind::UdpIn);
    rig.start();
    C::SetStreamRates rates;
    rates.rates = {{10, 4}, {6, 2}};
    rig.commands.push(rates);
    rig.commands.push(C::ForceTargetComponent{1, 191});
    rig.pass();
    EXPECT_EQ(rig.state.detected_sysids.at(1), "1: Companion");
    EXPECT_THAT(rig.lines(), Contains("MAVLink: force-targeting companion 1:191"));
    const auto sent = rig.sent();
    const auto reads = of_kind(sent, param_request_read_id);
    ASSERT_EQ(reads.size(), 1u);
    const auto read = mavlink::decode_as<mavlink::msg::ParamRequestRead>(reads[0].frame());
    EXPECT_EQ(read->target_system, 1);
    EXPECT_EQ(read->target_component, 191);
    EXPECT_EQ(read->param_index, 0);
    // The queued rates went to the new target, without the interval request.
    EXPECT_EQ(of_kind(sent, request_data_stream_id).size(), 2u);
    EXPECT_FALSE(rig.st().pending_stream_rates.has_value());
    EXPECT_TRUE(of_kind(sent, ftp_id).empty());
    EXPECT_TRUE(rig.state.params_loading);
    EXPECT_EQ(rig.state.activity, "Downloading params from 1:191...");
}

// A vehicle without MAVLink FTP that answers the parameter protocol, in list mode.
TEST(LoopCommands, ListModeDownloadFromAScriptedVehicle) {
    Rig rig(engine::LinkKind::Tcp);
    rig.start();
    mavlink::msg::Heartbeat hb;
    hb.type = 2;
    hb.autopilot = 3;
    rig.vehicle(1, 1, hb);
    rig.pass();
    auto sent = rig.sent();
    ASSERT_EQ(of_kind(sent, ftp_id).size(), 4u);          // the packed file is tried first
    EXPECT_EQ(of_kind(sent, command_long_id).size(), 4u); // identity requests
    EXPECT_TRUE(rig.state.params_loading);

    rig.clock.advance(8s);
    rig.pass();
    EXPECT_THAT(rig.lines(), Contains("MAVLink: FTP timeout — falling back"));
    ASSERT_EQ(of_kind(rig.sent(), param_request_list_id).size(), 1u);

    for (std::uint16_t i = 0; i < 10; ++i)
        rig.vehicle(1, 1, param_value(fmt::format("P{}", i), i * 0.5f, i, 10));
    // Another component's list changes nothing.
    rig.vehicle(1, 100, param_value("CAM_X", 1, 0, 50));
    rig.pass();
    rig.pass();
    EXPECT_THAT(rig.lines(), Contains("MAVLink: all 10 parameters received"));
    EXPECT_EQ(rig.state.params.size(), 10u);
    EXPECT_EQ(rig.state.param_count, 10);
    EXPECT_FALSE(rig.state.params_loading);
    EXPECT_TRUE(rig.state.activity.empty());
    EXPECT_EQ(rig.recorder.param_saves, 1);
    // Then the serial-port labels are asked for.
    rig.pass();
    // The reset, the open and a read of the first bytes behind it (the packed file's attempts
    // went unanswered, so a file may be open: no burst read behind them).
    EXPECT_EQ(of_kind(rig.sent(), ftp_id).size(), 3u);
    EXPECT_TRUE(rig.st().params.param_ftp_is_uarts);
}

// By-index mode with a lossy vehicle: every index arrives in the end.
TEST(LoopCommands, ByIndexDownloadFillsWhatWasLost) {
    Rig rig(engine::LinkKind::UdpOut);
    rig.start();
    rig.acquire_target(1);
    rig.clock.advance(8s);
    rig.pass(); // FTP silence: by index from here
    constexpr std::uint16_t count = 23;
    int answered = 0;
    for (int round = 0; round < 200 && rig.state.params.size() < count; ++round) {
        for (const Sent& s : of_kind(rig.sent(), param_request_read_id)) {
            const auto req = mavlink::decode_as<mavlink::msg::ParamRequestRead>(s.frame());
            const auto index = static_cast<std::uint16_t>(req->param_index);
            if (++answered % 4 == 0) continue; // every fourth reply is lost
            rig.vehicle(1, 1, param_value(fmt::format("P{:02}", index), index, index, count));
        }
        rig.clock.advance(100ms);
        rig.pass();
    }
    rig.pass();
    EXPECT_EQ(rig.state.params.size(), count);
    EXPECT_THAT(rig.lines(), Contains(fmt::format("MAVLink: all {} parameters received", count)));
    EXPECT_FALSE(rig.st().fetch_active);
}

// A thousand parameters over a link that loses every tenth PARAM_VALUE: the gap fills bring every
// value in, exactly.
TEST(LoopCommands, ListModeCompletesUnderTenPercentLoss) {
    Rig rig(engine::LinkKind::Serial);
    rig.start();
    rig.acquire_target(1);
    rig.clock.advance(8s);
    rig.pass();
    ASSERT_EQ(of_kind(rig.sent(), param_request_list_id).size(), 1u);
    constexpr std::uint16_t count = 1000;
    auto value_of = [](std::uint16_t i) { return static_cast<float>(i) * 0.37f - 11.0f; };
    int replies = 0;
    auto reply = [&](std::uint16_t i) {
        if (++replies % 10 == 0) return; // lost
        rig.vehicle(1, 1, param_value(fmt::format("P{:04}", i), value_of(i), i, count));
    };
    for (std::uint16_t i = 0; i < count; ++i)
        reply(i);
    for (int round = 0; round < 2000 && rig.st().fetch_active; ++round) {
        for (const Sent& s : of_kind(rig.sent(), param_request_read_id))
            reply(static_cast<std::uint16_t>(
                mavlink::decode_as<mavlink::msg::ParamRequestRead>(s.frame())->param_index));
        rig.clock.advance(100ms);
        rig.pass();
    }
    ASSERT_EQ(rig.state.params.size(), count);
    for (std::uint16_t i = 0; i < count; ++i)
        ASSERT_EQ(rig.state.params->at(fmt::format("P{:04}", i)).value, value_of(i));
    EXPECT_THAT(rig.lines(), Contains("MAVLink: all 1000 parameters received"));
    EXPECT_GT(rig.st().params.gap_fills, 0);
}

TEST(LoopCommands, ConfirmedWriteSavesTheEchoedList) {
    Rig rig;
    rig.start();
    rig.acquire_target(1);
    rig.commands.push(C::SetParam{"X", 1, 9});
    rig.pass();
    ASSERT_EQ(of_kind(rig.sent(), param_set_id).size(), 1u);
    rig.vehicle(1, 2, param_value("X", 1, 0, 500)); // another component: no confirmation
    rig.pass();
    EXPECT_EQ(rig.st().pending_sets.size(), 1u);
    rig.vehicle(1, 1, param_value("X", 1.0000001f, 0, 500));
    rig.pass();
    EXPECT_THAT(rig.lines(), Contains("MAVLink: X = 1.0000001 confirmed"));
    EXPECT_TRUE(rig.st().pending_sets.empty());
    EXPECT_EQ(rig.recorder.param_saves, 1);
    EXPECT_EQ(rig.state.params->at("X").value, 1.0000001f);
}

// The snapshots that carry write verdicts, in order.
std::vector<protocol::FcState> with_verdicts(std::vector<protocol::FcState> published) {
    std::erase_if(published, [](const protocol::FcState& s) { return s.param_writes.empty(); });
    return published;
}

// Each verdict travels in exactly one snapshot, with its console line; a confirmation in the one
// that already holds the echoed value, so the tab that shows it never sees the old value again.
// Turning the parameter traffic to another component gives a pending write up.
TEST(LoopCommands, VerdictsTravelInTheSnapshots) {
    using Verdict = protocol::ParamWrite::Verdict;
    Rig rig;
    rig.start();
    rig.acquire_target(1);
    rig.commands.push(C::SetParam{"X", 1, 9});
    rig.pass();
    auto carried = with_verdicts(rig.published());
    ASSERT_EQ(carried.size(), 1u);
    ASSERT_EQ(carried[0].param_writes.size(), 1u);
    EXPECT_EQ(carried[0].param_writes[0].verdict, Verdict::Pending);

    rig.vehicle(1, 1, param_value("X", 1.0000001f, 0, 500));
    rig.pass();
    carried = with_verdicts(rig.published());
    ASSERT_EQ(carried.size(), 1u);
    const protocol::FcState& confirming = carried[0];
    ASSERT_EQ(confirming.param_writes.size(), 1u);
    EXPECT_EQ(confirming.param_writes[0].name, "X");
    EXPECT_EQ(confirming.param_writes[0].value, 1.0f);
    EXPECT_EQ(confirming.param_writes[0].verdict, Verdict::Confirmed);
    EXPECT_EQ(confirming.params->at("X").value, 1.0000001f);
    EXPECT_THAT(confirming.log_messages,
                ElementsAre(protocol::ConsoleLine{protocol::LogLevel::Info,
                                                  "MAVLink: X = 1.0000001 confirmed"}));
    EXPECT_TRUE(rig.state.param_writes.empty());

    rig.commands.push(C::SetParam{"Y", 2, 9});
    rig.commands.push(C::SelectParamTarget{1, 191});
    rig.pass();
    carried = with_verdicts(rig.published());
    ASSERT_EQ(carried.size(), 2u);
    EXPECT_EQ(carried[0].param_writes.at(0).verdict, Verdict::Pending);
    const protocol::ParamWrite& dropped = carried[1].param_writes.at(0);
    EXPECT_EQ(dropped.name, "Y");
    EXPECT_EQ(dropped.verdict, Verdict::Failed);
    EXPECT_EQ(dropped.failure, protocol::ParamWriteFailure::TargetChanged);
    EXPECT_TRUE(rig.st().pending_sets.empty());
}

// Sends X = 1 and lets the resends run out with no answer: the write is given up.
void give_up_write(Rig& rig) {
    rig.commands.push(C::SetParam{"X", 1, 9});
    rig.pass();
    for (int second = 0; second <= engine::param_set_resends; ++second) {
        rig.clock.advance(1s);
        rig.pass();
    }
    ASSERT_THAT(rig.lines(), Contains("MAVLink: failed to set X to 1 (no PARAM_VALUE received)"));
    ASSERT_EQ(rig.st().given_up_sets.size(), 1u);
}

// The link held the vehicle's echoes past the last resend, then delivered the three at once: the
// first confirms the write in the snapshot that holds the echoed value, and the list is saved as
// for any confirmation; the copies change nothing.
TEST(LoopCommands, AnEchoAfterTheWriteWasGivenUpConfirmsIt) {
    using Verdict = protocol::ParamWrite::Verdict;
    Rig rig;
    rig.start();
    rig.acquire_target(1);
    give_up_write(rig);
    const int saves = rig.recorder.param_saves;
    for (int copy = 0; copy < 3; ++copy)
        rig.vehicle(1, 1, param_value("X", 1.0000001f, 0, 500));
    for (int i = 0; i < 3; ++i)
        rig.pass();
    const auto carried = with_verdicts(rig.published());
    ASSERT_EQ(carried.size(), 1u);
    const protocol::FcState& confirming = carried[0];
    ASSERT_EQ(confirming.param_writes.size(), 1u);
    EXPECT_EQ(confirming.param_writes[0].name, "X");
    EXPECT_EQ(confirming.param_writes[0].value, 1.0f);
    EXPECT_EQ(confirming.param_writes[0].verdict, Verdict::Confirmed);
    EXPECT_EQ(confirming.params->at("X").value, 1.0000001f);
    EXPECT_THAT(confirming.log_messages,
                Contains(protocol::ConsoleLine{
                    protocol::LogLevel::Info,
                    "MAVLink: X = 1.0000001 confirmed (echoed after the write was given up)"}));
    EXPECT_EQ(rig.recorder.param_saves, saves + 1);
    ASSERT_TRUE(rig.recorder.last_saved);
    EXPECT_EQ(rig.recorder.last_saved->at("X").value, 1.0000001f);
    EXPECT_TRUE(rig.st().given_up_sets.empty());
}

// Turning the parameter traffic to another vehicle or component forgets the given-up write: the
// new target's echo of the value confirms nothing.
TEST(LoopCommands, ATargetChangeForgetsAGivenUpWrite) {
    struct Case {
        const char* name;
        protocol::Command command;
        protocol::BusKey new_target;
    };
    const Case cases[] = {
        {"another system", C::SelectSysid{7}, {7, 1}},
        {"another component", C::SelectParamTarget{1, 191}, {1, 191}},
        {"a companion forced", C::ForceTargetComponent{1, 191}, {1, 191}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Rig rig;
        rig.start();
        rig.acquire_target(1);
        give_up_write(rig);
        rig.commands.push(c.command);
        rig.pass();
        EXPECT_TRUE(rig.st().given_up_sets.empty());
        EXPECT_EQ(rig.st().param_target, c.new_target);
        rig.vehicle(c.new_target.first, c.new_target.second, param_value("X", 1, 0, 500));
        rig.pass();
        EXPECT_TRUE(with_verdicts(rig.published()).empty());
    }
}

// The vehicle keeps another value than the one written (it cut a fraction): the state and the
// recording's snapshot follow the vehicle at once, whatever becomes of the write; a download
// saves only at its end.
TEST(LoopCommands, MismatchedEchoUpdatesTheListAndTheRecording) {
    Rig rig;
    rig.start();
    rig.acquire_target(1);
    rig.commands.push(C::CancelFetchParams{});
    rig.pass();
    rig.state.params.edit()["RTL_ALT"] = protocol::Parameter{3000, 4, 7, std::nullopt};
    rig.state.params.edit()["WPNAV_SPEED"] = protocol::Parameter{500, 9, 8, std::nullopt};
    rig.lines();
    rig.sent();

    rig.commands.push(C::SetParam{"RTL_ALT", 1500.7f, 4});
    rig.pass();
    ASSERT_EQ(of_kind(rig.sent(), param_set_id).size(), 1u);
    auto echo = param_value("RTL_ALT", 1500, 7, 900);
    echo.param_type = 4;
    rig.vehicle(1, 1, echo);
    rig.pass();
    EXPECT_EQ(rig.state.params->at("RTL_ALT").value, 1500.0f);
    ASSERT_EQ(rig.recorder.param_saves, 1);
    EXPECT_EQ(rig.recorder.last_saved->at("RTL_ALT").value, 1500.0f);
    EXPECT_EQ(rig.recorder.last_saved->at("WPNAV_SPEED").value, 500.0f);

    rig.vehicle(1, 1, echo); // the same value again: nothing new to save
    rig.pass();
    EXPECT_EQ(rig.recorder.param_saves, 1);

    for (int i = 0; i < 3; ++i) {
        rig.clock.advance(1s);
        rig.pass();
    }
    EXPECT_THAT(rig.lines(),
                Contains("MAVLink: failed to set RTL_ALT to 1500.7 (FC returned 1500)"));
    EXPECT_EQ(rig.state.params->at("RTL_ALT").value, 1500.0f);

    // A late echo after the write was given up, and a change made elsewhere, are saved too.
    echo.param_value = 1200;
    rig.vehicle(1, 1, echo);
    rig.pass();
    EXPECT_EQ(rig.recorder.param_saves, 2);
    EXPECT_EQ(rig.recorder.last_saved->at("RTL_ALT").value, 1200.0f);

    // While a download runs, only its end saves.
    rig.commands.push(C::FetchParams{});
    rig.pass();
    rig.vehicle(1, 1, param_value("WPNAV_SPEED", 750, 8, 900));
    rig.pass();
    EXPECT_EQ(rig.state.params->at("WPNAV_SPEED").value, 750.0f);
    EXPECT_EQ(rig.recorder.param_saves, 2);
}

TEST(LoopCommands, FtpCommandsWaitForTheParameterDownload) {
    Rig rig;
    rig.start();
    rig.acquire_target(1); // the packed parameter file is being fetched
    rig.commands.push(C::FtpListDir{"/"});
    rig.pass();
    EXPECT_THAT(rig.lines(), ElementsAre("FTP browser: param download active, command dropped"));
    EXPECT_TRUE(rig.sent().empty());

    // Once the download is cancelled the listing waits while the burst read it sent behind its
    // open could still be streaming (the vehicle here never answers: until its first packet can
    // no longer come), busy meanwhile.
    rig.commands.push(C::CancelFetchParams{});
    rig.commands.push(C::FtpListDir{"/"});
    rig.pass();
    EXPECT_TRUE(of_kind(rig.sent(), ftp_id).empty());
    EXPECT_TRUE(rig.state.ftp_busy);
    rig.clock.advance(mavlink_ftp::leftovers_wait);
    rig.pass();
    const auto ftp = of_kind(rig.sent(), ftp_id);
    ASSERT_EQ(ftp.size(), 1u);
    EXPECT_EQ(ftp[0].version, 2);
    EXPECT_TRUE(rig.state.ftp_busy);
}

TEST(LoopCommands, DroneCanNodeStatusFromTheVehicle) {
    Rig rig;
    rig.start();
    rig.acquire_target(1);
    rig.commands.push(C::DroneCanStart{1});
    rig.pass();
    const auto forward = of_kind(rig.sent(), command_long_id);
    ASSERT_EQ(forward.size(), 1u);
    EXPECT_EQ(mavlink::decode_as<mavlink::msg::CommandLong>(forward[0].frame())->command, 32000);

    mavlink::msg::CanFrame can;
    can.target_system = 255;
    can.bus = 0;
    can.id = dronecan_test::msg_id(341, 10) | 0x80000000u;
    dronecan_test::Bytes payload = dronecan_test::node_status(1234, 0, 0, 0, 0);
    payload.push_back(0xC0); // single-frame transfer, id 0
    std::copy(payload.begin(), payload.end(), can.data.begin());
    can.len = static_cast<std::uint8_t>(payload.size());
    rig.vehicle(1, 1, can);
    rig.pass();
    ASSERT_TRUE(rig.state.dronecan_state->nodes.contains(10));
    EXPECT_EQ(rig.state.dronecan_state->nodes.at(10).uptime_s, 1234u);

    rig.clock.advance(1s);
    rig.pass();
    bool asked = false;
    for (const Sent& s : of_kind(rig.sent(), can_frame_id))
        asked |= mavlink::decode_as<mavlink::msg::CanFrame>(s.frame())->id == 0x90018AFFu;
    EXPECT_TRUE(asked);

    rig.queue->close();
    rig.commands.push(C::DroneCanStop{}); // its write error is of no consequence
    EXPECT_EQ(rig.pass(), Flow::Continue);
    EXPECT_FALSE(rig.st().can_session.has_value());
}

} // namespace

} // namespace engine_mavlink_loop_commands_test
