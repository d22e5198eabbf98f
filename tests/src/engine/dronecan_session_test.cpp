#include "../vehicle/dronecan_test_support.hpp"
#include "engine/dronecan_session.hpp"
#include "mavlink/encode.hpp"
#include "mavlink/messages.hpp"
#include "mavlink/parser.hpp"

#include <functional>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace engine_dronecan_session_test {

namespace {

using namespace std::chrono_literals;
using namespace dronecan_test;
using protocol::Instant;

// The loop's side as the steps see it: frames and console lines recorded, writes that can fail.
class FakeLink final : public engine::DroneCanLink {
public:
    Result<void> write_frame(std::span<const std::uint8_t> frame) override {
        Bytes bytes(frame.begin(), frame.end());
        auto parsed = mavlink::parse_frame(bytes);
        EXPECT_TRUE(parsed) << (parsed ? "" : parsed.error());
        if (parsed && fail_msgid && parsed->msgid == *fail_msgid) return fail("queue closed");
        frames.push_back(std::move(bytes));
        return {};
    }
    std::uint8_t next_seq() override { return seq++; }
    void log_line(protocol::LogLevel, std::string_view text) override { lines.emplace_back(text); }

    // Written frames as parsed views (valid while `frames` is unchanged).
    mavlink::Frame frame(std::size_t i) const { return *mavlink::parse_frame(frames.at(i)); }
    template <class Msg>
    std::vector<Msg> sent() const {
        std::vector<Msg> out;
        for (std::size_t i = 0; i < frames.size(); ++i)
            if (auto m = mavlink::decode_as<Msg>(frame(i))) out.push_back(*m);
        return out;
    }
    void clear() {
        frames.clear();
        lines.clear();
    }

    std::vector<Bytes> frames;
    std::vector<std::string> lines;
    std::optional<std::uint32_t> fail_msgid;
    std::uint8_t seq = 40;
};

class DroneCanSessionTest : public testing::Test {
protected:
    static constexpr std::uint8_t target = 1;
    const Instant t0 = Instant(24h);

    FakeLink link;
    protocol::FcState state;
    std::optional<engine::DroneCanSession> session;
    Instant now = t0;
    std::uint8_t target_sys = target;

    engine::DroneCanContext cx() { return {link, state, target_sys, now}; }

    Result<void> start(std::uint8_t bus) { return engine::start_dronecan(session, cx(), bus); }
    void stop() { engine::stop_dronecan(session, cx()); }
    Result<void> tick(std::chrono::nanoseconds since_start) {
        now = t0 + since_start;
        return engine::dronecan_periodic(session, cx());
    }

    template <class Msg>
    bool receive(const Msg& msg) {
        const Bytes bytes = mavlink::encode_v2(target, 1, 0, msg);
        const auto frame = mavlink::parse_frame(bytes);
        EXPECT_TRUE(frame);
        return engine::dronecan_receive(session, cx(), mavlink::receive(*frame));
    }
    bool receive_can(std::uint32_t can_id, const Bytes& data, std::uint8_t len_override = 0) {
        mavlink::msg::CanFrame can;
        can.target_system = 255;
        can.bus = 1;
        can.id = can_id | 0x80000000u;
        std::copy_n(data.begin(), std::min<std::size_t>(data.size(), 8), can.data.begin());
        can.len = len_override ? len_override : static_cast<std::uint8_t>(data.size());
        return receive(can);
    }
    // Every frame of a transfer from a node on the bus.
    void receive_transfer(std::uint32_t can_id, std::uint64_t signature, const Bytes& payload,
                          std::uint8_t tid) {
        for (const Bytes& frame : transfer_frames(signature, payload, tid))
            EXPECT_TRUE(receive_can(can_id, frame));
    }
    void receive_node_status(std::uint8_t node, const Bytes& payload) {
        EXPECT_TRUE(receive_can(msg_id(341, node), [&] {
            Bytes frame = payload;
            frame.push_back(0xC0);
            return frame;
        }()));
    }
    bool receive_ack(std::uint16_t command, std::uint8_t result) {
        mavlink::msg::CommandAck ack;
        ack.command = command;
        ack.result = result;
        return receive(ack);
    }

    const protocol::DroneCanState& can() const { return state.dronecan_state.get(); }
};

TEST_F(DroneCanSessionTest, StartSendsForwardAndFilterAndResetsTheState) {
    state.dronecan_state.edit().nodes[9].name = "old";
    state.dronecan_state.edit().add_log_row({"src", "old row", t0, 9, 1});
    state.dronecan_state.edit().frames_rx = 77;

    ASSERT_TRUE(start(2));
    EXPECT_EQ(link.lines, std::vector<std::string>{"DroneCAN: forwarding CAN2 over MAVLink"});
    ASSERT_EQ(link.frames.size(), 2u);

    const mavlink::Frame forward = link.frame(0);
    EXPECT_EQ(forward.version, 1);
    EXPECT_EQ(forward.sysid, 255);
    EXPECT_EQ(forward.compid, 0);
    EXPECT_EQ(forward.seq, 40);
    const auto command = mavlink::decode_as<mavlink::msg::CommandLong>(forward);
    ASSERT_TRUE(command);
    EXPECT_EQ(command->command, 32000);
    EXPECT_EQ(command->param1, 2.0f);
    for (float p : {command->param2, command->param3, command->param4, command->param5,
                    command->param6, command->param7})
        EXPECT_EQ(p, 0.0f);
    EXPECT_EQ(command->target_system, target);
    EXPECT_EQ(command->target_component, 0);
    EXPECT_EQ(command->confirmation, 0);

    const mavlink::Frame filter_frame = link.frame(1);
    EXPECT_EQ(filter_frame.version, 2);
    EXPECT_EQ(filter_frame.sysid, 255);
    EXPECT_EQ(filter_frame.compid, 0);
    EXPECT_EQ(filter_frame.seq, 41);
    // Hand-built MAVLink 2: no flags, trailing zeros dropped, no signature.
    EXPECT_EQ(filter_frame.incompat_flags, 0);
    EXPECT_EQ(filter_frame.bytes.size(), filter_frame.payload.size() + 12);
    EXPECT_NE(filter_frame.payload.back(), 0);
    const auto filter = mavlink::decode_as<mavlink::msg::CanFilterModify>(filter_frame);
    ASSERT_TRUE(filter);
    EXPECT_EQ(filter->bus, 2);
    EXPECT_EQ(filter->operation, 0);
    EXPECT_EQ(filter->num_ids, 3);
    const std::array<std::uint16_t, 16> ids = {341, 1, 16383};
    EXPECT_EQ(filter->ids, ids);
    EXPECT_EQ(filter->target_system, target);
    EXPECT_EQ(filter->target_component, 0);

    EXPECT_TRUE(can().nodes.empty());
    EXPECT_TRUE(can().log.empty());
    EXPECT_EQ(can().frames_rx, 0u);
    EXPECT_TRUE(can().forwarding);
    EXPECT_EQ(can().bus, 2);
    ASSERT_TRUE(session);
    EXPECT_EQ(session->bus, 2);

    // Every CAN_FRAME the station sends carries the bus counted from 0.
    ASSERT_TRUE(tick(1s));
    const auto frames = link.sent<mavlink::msg::CanFrame>();
    ASSERT_FALSE(frames.empty());
    for (const auto& frame : frames) {
        EXPECT_EQ(frame.bus, 1);
        EXPECT_EQ(frame.target_system, target);
        EXPECT_EQ(frame.target_component, 0);
    }
}

TEST_F(DroneCanSessionTest, StartWithoutTargetDoesNothing) {
    target_sys = 0;
    ASSERT_TRUE(start(1));
    EXPECT_TRUE(link.frames.empty());
    EXPECT_TRUE(link.lines.empty());
    EXPECT_FALSE(session);
    EXPECT_FALSE(can().forwarding);
}

TEST_F(DroneCanSessionTest, WriteErrors) {
    // The forwarding request's failure ends the loop; nothing further of the start happens.
    link.fail_msgid = mavlink::msg::CommandLong::msg_id;
    const auto started = start(1);
    ASSERT_FALSE(started);
    EXPECT_EQ(started.error(), "queue closed");
    EXPECT_EQ(link.lines, std::vector<std::string>{"DroneCAN: forwarding CAN1 over MAVLink"});
    EXPECT_TRUE(link.frames.empty());
    EXPECT_FALSE(session);
    EXPECT_FALSE(can().forwarding);

    // The filter's failure is ignored.
    link.clear();
    link.fail_msgid = mavlink::msg::CanFilterModify::msg_id;
    ASSERT_TRUE(start(1));
    EXPECT_TRUE(session);

    // Failed CAN_FRAMEs are ignored; the keep-alive's failure ends the loop.
    link.fail_msgid = mavlink::msg::CanFrame::msg_id;
    EXPECT_TRUE(tick(1s));
    link.fail_msgid = mavlink::msg::CommandLong::msg_id;
    EXPECT_FALSE(tick(2s));

    // The stop request's failure is ignored.
    link.clear();
    stop();
    EXPECT_EQ(link.lines, std::vector<std::string>{"DroneCAN: forwarding stopped"});
    EXPECT_FALSE(session);
}

TEST_F(DroneCanSessionTest, NodeStatusOncePerSecondWithWrappingTransferId) {
    ASSERT_TRUE(start(1));
    link.clear();
    ASSERT_TRUE(tick(999ms));
    EXPECT_TRUE(link.frames.empty());

    ASSERT_TRUE(tick(1s));
    const auto forwards = link.sent<mavlink::msg::CommandLong>();
    ASSERT_EQ(forwards.size(), 1u);
    EXPECT_EQ(forwards[0].param1, 1.0f);
    auto statuses = link.sent<mavlink::msg::CanFrame>();
    ASSERT_EQ(statuses.size(), 1u);
    EXPECT_EQ(statuses[0].id, 0x9001557Fu);
    EXPECT_EQ(statuses[0].len, 8);
    EXPECT_EQ(statuses[0].bus, 0);
    const std::array<std::uint8_t, 8> first = {1, 0, 0, 0, 0, 0, 0, 0xC1};
    EXPECT_EQ(statuses[0].data, first);

    for (int s = 2; s <= 32; ++s)
        ASSERT_TRUE(tick(std::chrono::seconds(s) + 300ms));
    statuses = link.sent<mavlink::msg::CanFrame>();
    ASSERT_EQ(statuses.size(), 32u);
    EXPECT_EQ(statuses[30].data[7], 0xDF); // transfer id 31
    const std::array<std::uint8_t, 8> wrapped = {32, 0, 0, 0, 0, 0, 0, 0xC0};
    EXPECT_EQ(statuses[31].data, wrapped);

    // Whole seconds count from the last broadcast, not from the start.
    link.clear();
    ASSERT_TRUE(tick(33s));
    EXPECT_TRUE(link.frames.empty());
}

TEST_F(DroneCanSessionTest, KeepAliveNeedsATarget) {
    ASSERT_TRUE(start(1));
    link.clear();
    target_sys = 0;
    ASSERT_TRUE(tick(1s));
    EXPECT_TRUE(link.sent<mavlink::msg::CommandLong>().empty());
    EXPECT_EQ(link.sent<mavlink::msg::CanFrame>().size(), 1u); // the NodeStatus still goes out
}

TEST_F(DroneCanSessionTest, UnnamedNodeIsAskedEveryFiveSecondsUntilItAnswers) {
    ASSERT_TRUE(start(1));
    now = t0 + 200ms;
    receive_node_status(10, node_status(1234, 1, 2, 3, 0x0A0B));
    ASSERT_TRUE(can().nodes.contains(10));
    const protocol::DroneCanNode& node = can().nodes.at(10);
    EXPECT_EQ(node.uptime_s, 1234u);
    EXPECT_EQ(node.health, 1);
    EXPECT_EQ(node.mode, 2);
    EXPECT_EQ(node.vendor_status, 0x0A0B);
    EXPECT_EQ(node.last_seen, t0 + 200ms);
    EXPECT_EQ(can().frames_rx, 1u);

    auto requests = [&] {
        std::vector<mavlink::msg::CanFrame> out;
        for (const auto& f : link.sent<mavlink::msg::CanFrame>())
            if (f.id != 0x9001557Fu) out.push_back(f);
        return out;
    };
    link.clear();
    ASSERT_TRUE(tick(1s));
    auto sent = requests();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].id, 0x90018AFFu);
    EXPECT_EQ(sent[0].len, 1);
    const std::array<std::uint8_t, 8> first = {0xC1};
    EXPECT_EQ(sent[0].data, first);

    // Further NodeStatus while the request is pending do not make it due again.
    receive_node_status(10, node_status(1235, 0, 0, 0, 0));
    for (int s = 2; s <= 5; ++s)
        ASSERT_TRUE(tick(std::chrono::seconds(s)));
    EXPECT_EQ(requests().size(), 1u);
    ASSERT_TRUE(tick(6s));
    sent = requests();
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[1].id, 0x90018AFFu);
    EXPECT_EQ(sent[1].data[0], 0xC2);

    // The answer names the node and ends the requests.
    NodeInfoFields f;
    f.sw_major = 1;
    f.sw_minor = 2;
    f.hw_major = 3;
    f.hw_minor = 4;
    for (std::uint8_t i = 0; i < 16; ++i)
        f.unique_id[i] = static_cast<std::uint8_t>(i * 17);
    f.name = bytes_of("org.ardupilot.gps");
    receive_transfer(srv_id(1, false, 127, 10), dronecan::get_node_info_signature, node_info(f), 2);
    EXPECT_EQ(node.name, "org.ardupilot.gps");
    EXPECT_EQ(node.hw_version, "3.4");
    EXPECT_EQ(node.sw_version, "1.2");
    EXPECT_EQ(node.unique_id, "00112233445566778899AABBCCDDEEFF");
    EXPECT_EQ(node.uptime_s, 1235u); // the response's status part is not taken
    EXPECT_TRUE(session->info_due.empty());
    for (int s = 7; s <= 20; ++s)
        ASSERT_TRUE(tick(std::chrono::seconds(s)));
    EXPECT_EQ(requests().size(), 2u);
    receive_node_status(10, node_status(1300, 0, 0, 0, 0));
    EXPECT_TRUE(session->info_due.empty());
}

TEST_F(DroneCanSessionTest, NodeInfoTexts) {
    struct Case {
        const char* name;
        std::uint32_t commit;
        Bytes node_name;
        const char* want_name;
        const char* want_sw;
    };
    const Case cases[] = {
        {"named, no commit", 0, bytes_of("esc"), "esc", "1.2"},
        {"commit in hex", 0x1A2B, bytes_of("esc"), "esc", "1.2 (00001a2b)"},
        {"empty name", 0, {}, "(unnamed)", "1.2"},
        {"invalid UTF-8", 0, {'e', 0xC3}, "e\xEF\xBF\xBD", "1.2"},
    };
    ASSERT_TRUE(start(1));
    std::uint8_t node = 20;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        receive_node_status(node, node_status(1, 0, 0, 0, 0));
        ASSERT_TRUE(session->info_due.contains(node));
        NodeInfoFields f;
        f.sw_major = 1;
        f.sw_minor = 2;
        f.vcs_commit = c.commit;
        f.name = c.node_name;
        receive_transfer(srv_id(1, false, 127, node), dronecan::get_node_info_signature,
                         node_info(f), 0);
        EXPECT_EQ(can().nodes.at(node).name, c.want_name);
        EXPECT_EQ(can().nodes.at(node).sw_version, c.want_sw);
        EXPECT_FALSE(session->info_due.contains(node));
        ++node;
    }
    // A response from a node never heard is recorded too, without a last-seen time.
    receive_transfer(srv_id(1, false, 127, 50), dronecan::get_node_info_signature, node_info({}),
                     0);
    EXPECT_EQ(can().nodes.at(50).name, "(unnamed)");
    EXPECT_EQ(can().nodes.at(50).last_seen, std::nullopt);
    // Responses to other nodes and undecodable ones are ignored.
    receive_transfer(srv_id(1, false, 126, 51), dronecan::get_node_info_signature, node_info({}),
                     0);
    Bytes short_info = node_info({});
    short_info.resize(40);
    receive_transfer(srv_id(1, false, 127, 52), dronecan::get_node_info_signature, short_info, 0);
    EXPECT_FALSE(can().nodes.contains(51));
    EXPECT_FALSE(can().nodes.contains(52));
}

TEST_F(DroneCanSessionTest, NodeStatusFromNodeZeroOrTooShortIsIgnored) {
    ASSERT_TRUE(start(1));
    receive_node_status(0, node_status(5, 0, 0, 0, 0));
    Bytes six = node_status(5, 0, 0, 0, 0);
    six.pop_back();
    receive_node_status(11, six);
    EXPECT_TRUE(can().nodes.empty());
    EXPECT_TRUE(session->info_due.empty());
    EXPECT_EQ(can().frames_rx, 2u);
}

TEST_F(DroneCanSessionTest, AnswersGetNodeInfoRequestsToNode127Only) {
    ASSERT_TRUE(start(2));
    now = t0 + 5s + 700ms;
    link.clear();
    EXPECT_TRUE(receive_can(srv_id(1, true, 127, 33), Bytes{0xC0 | 5}));
    const auto frames = link.sent<mavlink::msg::CanFrame>();
    ASSERT_EQ(frames.size(), 8u);
    const std::uint8_t tails[8] = {0x85, 0x25, 0x05, 0x25, 0x05, 0x25, 0x05, 0x65};
    for (std::size_t j = 0; j < 8; ++j) {
        EXPECT_EQ(frames[j].id, 0x900121FFu);
        EXPECT_EQ(frames[j].len, 8);
        EXPECT_EQ(frames[j].bus, 1);
        EXPECT_EQ(frames[j].target_system, target);
        EXPECT_EQ(frames[j].data[7], tails[j]);
    }
    // Uptime 5 s since the start: CRC 0xF5A3, least significant byte first.
    EXPECT_EQ(frames[0].data[0], 0xA3);
    EXPECT_EQ(frames[0].data[1], 0xF5);
    EXPECT_EQ(frames[0].data[2], 5);
    // Sequence numbers follow each other.
    for (std::size_t j = 1; j < link.frames.size(); ++j)
        EXPECT_EQ(link.frame(j).seq, static_cast<std::uint8_t>(link.frame(j - 1).seq + 1));

    link.clear();
    EXPECT_TRUE(receive_can(srv_id(1, true, 126, 33), Bytes{0xC0 | 5}));
    EXPECT_TRUE(receive_can(srv_id(2, true, 127, 33), Bytes{0xC0 | 5}));
    EXPECT_TRUE(link.frames.empty());
    EXPECT_TRUE(can().nodes.empty());

    // Write errors of the answer are ignored, frame by frame.
    link.fail_msgid = mavlink::msg::CanFrame::msg_id;
    EXPECT_TRUE(receive_can(srv_id(1, true, 127, 33), Bytes{0xC0 | 6}));
    EXPECT_EQ(link.seq, 40 + 2 + 8 + 8);
}

TEST_F(DroneCanSessionTest, Refusal) {
    ASSERT_TRUE(start(2));
    link.clear();
    EXPECT_FALSE(receive_ack(32000, 0)); // accepted
    EXPECT_FALSE(receive_ack(400, 4));   // another command
    EXPECT_TRUE(session);
    EXPECT_TRUE(link.lines.empty());

    EXPECT_TRUE(receive_ack(32000, 4));
    EXPECT_EQ(link.lines,
              std::vector<std::string>{"DroneCAN: CAN forward refused (check CAN_P2_DRIVER)"});
    EXPECT_FALSE(session);
    EXPECT_FALSE(can().forwarding);
    EXPECT_TRUE(link.frames.empty());

    // Without a session nothing reacts, and the periodic step sends nothing.
    link.clear();
    EXPECT_FALSE(receive_ack(32000, 4));
    ASSERT_TRUE(tick(5s));
    EXPECT_TRUE(link.lines.empty());
    EXPECT_TRUE(link.frames.empty());

    ASSERT_TRUE(start(1));
    stop();
    link.clear();
    EXPECT_FALSE(receive_ack(32000, 2));
    EXPECT_TRUE(link.lines.empty());
}

TEST_F(DroneCanSessionTest, CanFramesWithoutSessionAreNotCounted) {
    EXPECT_FALSE(receive_can(msg_id(341, 10), Bytes{1, 0, 0, 0, 0, 0, 0, 0xC0}));
    EXPECT_EQ(can().frames_rx, 0u);
    EXPECT_TRUE(can().nodes.empty());
}

TEST_F(DroneCanSessionTest, DeclaredLengthIsCappedToTheFrame) {
    ASSERT_TRUE(start(1));
    // Eight data bytes that end in a NodeStatus tail byte, announced as 12.
    Bytes frame = node_status(99, 0, 0, 0, 0);
    frame.push_back(0xC0);
    EXPECT_TRUE(receive_can(msg_id(341, 12), frame, 12));
    ASSERT_TRUE(can().nodes.contains(12));
    EXPECT_EQ(can().nodes.at(12).uptime_s, 99u);

    // CANFD: at most 64 bytes; a log message of 63 bytes plus the tail, announced as 70.
    mavlink::msg::CanfdFrame fd;
    fd.id = 0x80000000u | msg_id(16383, 13);
    const Bytes payload = log_message(1, "fd", std::string(60, 'x'));
    ASSERT_EQ(payload.size(), 63u);
    std::copy(payload.begin(), payload.end(), fd.data.begin());
    fd.data[63] = 0xC0;
    fd.len = 70;
    EXPECT_TRUE(receive(fd));
    ASSERT_EQ(can().log.size(), 1u);
    EXPECT_EQ(can().log[0].text, std::string(60, 'x'));
    EXPECT_EQ(can().frames_rx, 2u);
}

TEST_F(DroneCanSessionTest, StopKeepsNodesAndLogAndRestartEmptiesThem) {
    ASSERT_TRUE(start(2));
    receive_node_status(10, node_status(1, 0, 0, 0, 0));
    receive_transfer(msg_id(16383, 10), dronecan::log_message_signature,
                     log_message(1, "gps", "RTK float, 18 sats"), 0);
    link.clear();

    stop();
    EXPECT_FALSE(session);
    EXPECT_EQ(link.lines, std::vector<std::string>{"DroneCAN: forwarding stopped"});
    const auto commands = link.sent<mavlink::msg::CommandLong>();
    ASSERT_EQ(commands.size(), 1u);
    EXPECT_EQ(link.frame(0).version, 1);
    EXPECT_EQ(commands[0].command, 32000);
    for (float p : {commands[0].param1, commands[0].param2, commands[0].param3, commands[0].param4,
                    commands[0].param5, commands[0].param6, commands[0].param7})
        EXPECT_EQ(p, 0.0f);
    EXPECT_FALSE(can().forwarding);
    EXPECT_EQ(can().nodes.size(), 1u);
    EXPECT_EQ(can().log.size(), 1u);
    EXPECT_EQ(can().frames_rx, 5u); // one NodeStatus, four frames of the log message

    // A second stop, and periodic steps, do nothing.
    link.clear();
    stop();
    ASSERT_TRUE(tick(3s));
    EXPECT_TRUE(link.lines.empty());
    EXPECT_TRUE(link.frames.empty());

    ASSERT_TRUE(start(1));
    EXPECT_TRUE(can().nodes.empty());
    EXPECT_TRUE(can().log.empty());
    EXPECT_EQ(can().frames_rx, 0u);
    EXPECT_EQ(can().bus, 1);
}

TEST_F(DroneCanSessionTest, StopWithoutTargetSendsNothing) {
    ASSERT_TRUE(start(1));
    link.clear();
    target_sys = 0;
    stop();
    EXPECT_TRUE(link.frames.empty());
    EXPECT_EQ(link.lines, std::vector<std::string>{"DroneCAN: forwarding stopped"});
}

TEST_F(DroneCanSessionTest, RestartDropsTheSessionTables) {
    ASSERT_TRUE(start(1));
    receive_node_status(10, node_status(1, 0, 0, 0, 0));
    ASSERT_TRUE(tick(1s));
    now = t0 + 1s;
    ASSERT_TRUE(start(1));
    EXPECT_TRUE(session->info_due.empty());
    EXPECT_TRUE(session->request_tids.empty());
    EXPECT_EQ(session->started, t0 + 1s);
    EXPECT_EQ(session->status_tid, 0);
}

TEST_F(DroneCanSessionTest, LogKeepsTheNewestHundredNewestFirst) {
    ASSERT_TRUE(start(1));
    for (int i = 0; i < 101; ++i) {
        now = t0 + std::chrono::milliseconds(i);
        receive_can(msg_id(16383, static_cast<std::uint8_t>(i % 3)), [&] {
            Bytes frame = log_message(2, "n", std::to_string(i));
            frame.push_back(0xC0);
            return frame;
        }());
    }
    ASSERT_EQ(can().log.size(), 100u);
    EXPECT_EQ(can().log.front().text, "100");
    EXPECT_EQ(can().log.front().node_id, 1);
    EXPECT_EQ(can().log.front().level, 2);
    EXPECT_EQ(can().log.front().source, "n");
    EXPECT_EQ(can().log.front().time, t0 + 100ms);
    EXPECT_EQ(can().log.back().text, "1");

    // A source length that reaches the end of the payload is ignored.
    receive_can(msg_id(16383, 4), Bytes{0x44, 'a', 'b', 'c', 0xC0});
    EXPECT_EQ(can().log.front().text, "100");
}

TEST_F(DroneCanSessionTest, StalePartialTransfersArePurgedWithTheNodeStatus) {
    ASSERT_TRUE(start(1));
    const auto frames = transfer_frames(dronecan::log_message_signature,
                                        log_message(1, "gps", "RTK float, 18 sats"), 0);
    now = t0 + 500ms;
    receive_can(msg_id(16383, 10), frames[0]);
    ASSERT_EQ(session->reassembler.partials().size(), 1u);
    ASSERT_TRUE(tick(2s)); // 1.5 s old: kept
    EXPECT_EQ(session->reassembler.partials().size(), 1u);
    ASSERT_TRUE(tick(3s)); // 2.5 s old: dropped
    EXPECT_TRUE(session->reassembler.partials().empty());
}

} // namespace

} // namespace engine_dronecan_session_test
