// One record per received frame: over a whole pass of the session loop a frame is decoded at
// most once and encoded only when it came as MAVLink 1, the recording and the proxy get the same
// MAVLink 2 bytes, and the folded state does not depend on the version the frame came in.
#include "loop_rig.hpp"
#include "mavlink/counts.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace engine_receive_record_test {

namespace {

using loop_test::Rig;
using testing::Contains;
using Bytes = std::vector<std::uint8_t>;
using C = protocol::Command;
namespace msg = mavlink::msg;

struct Sample {
    std::string name;
    Bytes bytes;
    bool decoded = true; // a kind some step of the receive path reads
};

template <class Msg>
Sample sample(bool v1, const Msg& m, bool decoded = true, std::uint8_t compid = 1) {
    return {Msg::msg_name,
            v1 ? *mavlink::encode_v1(1, compid, 7, m) : mavlink::encode_v2(1, compid, 7, m),
            decoded};
}

template <std::size_t N>
void put(std::array<char, N>& out, std::string_view text) {
    std::copy(text.begin(), text.end(), out.begin());
}

// A frame of each kind the receive path reads, and one it does not (RAW_IMU).
std::vector<Sample> mix(bool v1) {
    msg::Heartbeat hb;
    hb.type = 2;
    hb.autopilot = 3;
    hb.base_mode = 0x80;
    msg::ParamValue echo;
    put(echo.param_id, "X");
    echo.param_value = 5;
    echo.param_type = 9;
    echo.param_index = 65535;
    echo.param_count = 500;
    msg::Gps2Raw gps2;
    gps2.fix_type = 3;
    gps2.lat = 473977420;
    msg::Attitude att;
    att.time_boot_ms = 5000;
    att.roll = 0.5f;
    msg::GlobalPositionInt pos;
    pos.time_boot_ms = 5100;
    pos.relative_alt = 12500;
    msg::SystemTime time;
    time.time_boot_ms = 5200;
    msg::CommandAck ack;
    ack.command = 400;
    ack.result = 0;
    msg::FileTransferProtocol ftp;
    ftp.target_system = 255;
    msg::NamedValueFloat named;
    put(named.name, "speed");
    named.value = 3;
    msg::Statustext text;
    text.severity = 6;
    put(text.text, "Ready to fly");
    msg::RawImu imu;
    imu.xacc = 9;
    return {sample(v1, hb),    sample(v1, echo), sample(v1, gps2),      sample(v1, att),
            sample(v1, pos),   sample(v1, time), sample(v1, ack),       sample(v1, ftp),
            sample(v1, named), sample(v1, text), sample(v1, imu, false)};
}

// Runs the mix through a fresh loop, checking it frame by frame; `state`: the state after it.
void run_mix(bool v1, protocol::FcState& state) {
    Rig rig;
    rig.proxy = std::make_shared<loop_test::FakeProxy>();
    rig.start();
    rig.acquire_target(1);
    rig.commands.push(C::SetParam{"X", 5, 9}); // the echo of the mix judges it
    rig.pass();
    rig.sent();
    rig.published();

    for (const Sample& s : mix(v1)) {
        SCOPED_TRACE(s.name + (v1 ? " as MAVLink 1" : " as MAVLink 2"));
        rig.reader.push(s.bytes);
        const std::size_t recorded = rig.recorder.frames.size();
        const std::size_t offered = rig.proxy->broadcast.size();

        mavlink::codec_counts() = {};
        rig.pass();
        const mavlink::CodecCounts counts = mavlink::codec_counts();
        // What the station wrote in the pass was encoded once each; the rest is the frame's.
        const std::size_t written = rig.sent().size();

        EXPECT_EQ(counts.decodes, s.decoded ? 1u : 0u);
        EXPECT_EQ(counts.encodes - written, v1 ? 1u : 0u);
        EXPECT_EQ(counts.renders, 1u) << "the inspector's rendering of the fields";

        ASSERT_EQ(rig.proxy->broadcast.size(), offered + 1);
        ASSERT_EQ(rig.recorder.frames.size(), recorded + 1);
        const mavlink::Received& record = *rig.proxy->broadcast.back();
        ASSERT_TRUE(record.wire);
        EXPECT_EQ(rig.recorder.frames.back(), *record.wire);
        const auto frame = mavlink::parse_frame(s.bytes);
        ASSERT_TRUE(frame);
        EXPECT_EQ(*record.wire, *mavlink::reencode_v2(*frame));
        if (!v1) EXPECT_EQ(*record.wire, s.bytes) << "MAVLink 2 goes on as it came";
        EXPECT_EQ(record.header.version, v1 ? 1 : 2);
    }
    const std::vector<std::string> lines = rig.lines();
    EXPECT_THAT(lines, Contains("MAVLink: X = 5 confirmed"));
    EXPECT_EQ(rig.recorder.param_saves, 1);
    state = rig.state;
}

TEST(ReceiveRecord, EachFrameIsDecodedOnceAndEncodedOnlyFromMavlink1) {
    protocol::FcState v2;
    protocol::FcState v1;
    run_mix(false, v2);
    run_mix(true, v1);

    // The folded values, read from the one decoded message of each frame.
    EXPECT_TRUE(v2.armed);
    EXPECT_EQ(v2.params->at("X").value, 5.0f);
    EXPECT_EQ(v2.gps2_fix, 3);
    EXPECT_DOUBLE_EQ(v2.gps2_lat, 47.397742);
    EXPECT_FLOAT_EQ(v2.roll, 0.5f * 57.29578f);
    EXPECT_FLOAT_EQ(v2.alt_rel, 12.5f);
    EXPECT_TRUE(v2.msg_table->contains("001:001:NAMED_VALUE_FLOAT.speed"));
    EXPECT_EQ(v1, v2) << "the version a frame came in changes nothing the user sees";
}

} // namespace

} // namespace engine_receive_record_test
