// Folding of calibration messages and telemetry (unit conversions, special values), and the
// frame entry point of the message folding.
#include "mavlink/encode.hpp"
#include "mavlink/parser.hpp"
#include "mavlink_apply_fixture.hpp"
#include "vehicle/mavlink_apply.hpp"

#include <gtest/gtest.h>
#include <limits>
#include <optional>

namespace vehicle_mavlink_apply_telemetry_test {

namespace {

using namespace fold_test;

// ---- Calibration

TEST_F(Fold, AccelCalPositionRequests) {
    // Converting a NaN, a negative or an out-of-range float straight to an unsigned integer is
    // undefined in C++, so the rows built on such values pin down a defined outcome: the request
    // is left as it was.
    constexpr float nan = std::numeric_limits<float>::quiet_NaN();
    struct Case {
        const char* name;
        std::uint16_t command;
        float param1;
        std::optional<std::uint8_t> want; // starting from 42
    };
    // The parameter is cut to a whole number first, then 1 to 6 become positions 0 to 5: 2.9 is
    // cut to 2 and stored as 1. The success and failure codes 16777215 and 16777216 are neighbours
    // that a float still holds exactly, and they map to 100 and 200. Whatever else arrives, or the
    // same value under another command, stores nothing.
    const Case cases[] = {
        {"level", 42429, 1, 0},
        {"back", 42429, 6, 5},
        {"truncates", 42429, 2.9f, 1},
        {"success", 42429, 16777215.0f, 100},
        {"failure", 42429, 16777216.0f, 200},
        {"zero", 42429, 0, 42},
        {"seven", 42429, 7, 42},
        {"negative reads as 0", 42429, -1, 42},
        {"NaN reads as 0", 42429, nan, 42},
        {"huge saturates", 42429, 1e20f, 42},
        {"other command", 400, 1, 42},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The seed 42 is a value that no accepted row produces, so an untouched field can be told
        // from a stored one. It is set again on each pass because the fixture's state outlives the
        // loop body.
        state.accel_cal_requested_pos = 42;
        msg::CommandLong m;
        m.command = c.command;
        m.param1 = c.param1;
        apply(m);
        EXPECT_EQ(state.accel_cal_requested_pos, c.want);
    }
}

TEST_F(Fold, MagCalProgressAndReport) {
    msg::MagCalProgress progress;
    progress.compass_id = 1;
    progress.completion_pct = 42;
    // Ten different bytes, so that a shifted or partly copied mask would fail the comparison
    // below.
    progress.completion_mask = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
    apply(progress);
    EXPECT_TRUE(state.mag_cal_active);
    // The compass id is a zero-based index: id 1 fills the middle slot and its neighbours stay at
    // 0.
    EXPECT_EQ(state.mag_cal_pct, (protocol::MagCalPct{0, 42, 0}));
    EXPECT_EQ(state.mag_cal_mask[1], progress.completion_mask);

    msg::MagCalReport report;
    report.compass_id = 1;
    report.cal_status = 4; // MAG_CAL_SUCCESS
    apply(report);
    // A successful report ends the run, lifts the percentage from the last progress value 42 to
    // 100 and wipes the mask. It raises no feedback, unlike the failed report in the next test.
    EXPECT_FALSE(state.mag_cal_active);
    EXPECT_EQ(state.mag_cal_pct, (protocol::MagCalPct{0, 100, 0}));
    EXPECT_EQ(state.mag_cal_mask[1], (std::array<std::uint8_t, 10>{}));
    EXPECT_FALSE(state.feedback);

    // Ids beyond the three compasses only switch the active flag.
    progress.compass_id = 3;
    // The message still carries 42 percent and a filled mask, so a write to a wrong slot would
    // show up in the percentages compared below.
    apply(progress);
    EXPECT_TRUE(state.mag_cal_active);
    EXPECT_EQ(state.mag_cal_pct, (protocol::MagCalPct{0, 100, 0}));
    report.compass_id = 7;
    apply(report);
    EXPECT_FALSE(state.mag_cal_active);
    EXPECT_EQ(state.mag_cal_pct, (protocol::MagCalPct{0, 100, 0}));
}

// The counterpart of the success case: a failed run must drop its percentage to 0, because a
// leftover 87 or a jump to 100 would look like progress or completion.
TEST_F(Fold, FailedMagCalReportDoesNotReadAsComplete) {
    msg::MagCalProgress progress;
    progress.compass_id = 0;
    progress.completion_pct = 87;
    progress.completion_mask.fill(0xFF);
    // Progress goes in first so that the report has a percentage and a full mask to wipe; on a
    // fresh state the zero checks would pass without any reset.
    apply(progress);

    msg::MagCalReport report;
    report.compass_id = 0;
    report.cal_status = 7; // MAG_CAL_BAD_RADIUS
    apply(report);
    EXPECT_FALSE(state.mag_cal_active);
    EXPECT_EQ(state.mag_cal_pct[0], 0);
    EXPECT_EQ(state.mag_cal_mask[0], (std::array<std::uint8_t, 10>{}));
    // The operator's text counts compasses from one, so id 0 reads as Compass 1, and the status
    // number appears under its enumerator name.
    EXPECT_EQ(state.feedback, (Feedback{"Compass 1 calibration failed (MAG_CAL_BAD_RADIUS)",
                                        FeedbackLevel::Error}));
}

// ---- Telemetry

TEST_F(Fold, ServoOutputPorts) {
    msg::ServoOutputRaw m;
    m.servo1_raw = 1100;
    m.servo8_raw = 1800;
    m.servo9_raw = 1999; // extension outputs are not read
    apply(m);
    m.port = 1;
    m.servo1_raw = 1200;
    m.servo8_raw = 1900;
    apply(m);
    // Each port covers eight outputs, and an output lands at port * 8 plus its position: servo 8
    // on port 1 goes to 1 * 8 + 7 = 15.
    EXPECT_EQ(state.servo_raw[0], 1100);
    EXPECT_EQ(state.servo_raw[7], 1800);
    EXPECT_EQ(state.servo_raw[8], 1200);
    EXPECT_EQ(state.servo_raw[15], 1900);
    // By the same arithmetic port 2 would start at index 16, past the last slot checked here.
    // Comparing the whole array shows that such a message is dropped rather than wrapped onto
    // earlier outputs.
    const auto before = state.servo_raw;
    m.port = 2;
    m.servo1_raw = 1;
    apply(m);
    EXPECT_EQ(state.servo_raw, before);
}

TEST_F(Fold, PositionAndGps) {
    // Positions arrive as integers: degrees times 1e7, altitudes in millimetres and heading in
    // hundredths of a degree, so 473977420 becomes 47.397742 and 27050 becomes 270.5.
    msg::GlobalPositionInt pos;
    pos.lat = 473977420;
    pos.lon = -1224194200;
    pos.alt = 488123;
    pos.relative_alt = -1500;
    pos.hdg = 27050;
    apply(pos);
    EXPECT_DOUBLE_EQ(state.ahrs_lat, 47.397742);
    EXPECT_DOUBLE_EQ(state.ahrs_lon, -122.41942);
    EXPECT_FLOAT_EQ(state.ahrs_alt, 488.123f);
    EXPECT_FLOAT_EQ(state.alt_rel, -1.5f);
    EXPECT_FLOAT_EQ(state.heading, 270.5f);
    // 65535 is MAVLink's marker for an unknown heading. The last good value has to stay, not turn
    // into 655.35.
    pos.hdg = 65535;
    apply(pos);
    EXPECT_FLOAT_EQ(state.heading, 270.5f);

    msg::GpsRawInt gps;
    gps.fix_type = 3;
    // 255 means an unknown satellite count and is stored as 0, so it cannot pass for a very good
    // reception.
    gps.satellites_visible = 255;
    gps.lat = 1;
    gps.alt = 100500;
    gps.vel = 1234;
    // Unlike the satellite count, the unknown marker is not filtered here: 65535 / 100 gives
    // 655.35, which reads as a very poor dilution.
    gps.eph = 65535;
    gps.epv = 150;
    EXPECT_FALSE(state.gps_raw_at);
    apply(gps);
    EXPECT_TRUE(state.gps_raw_seen);
    EXPECT_EQ(state.gps_raw_at, t0); // the arrival, on the folding's clock
    EXPECT_EQ(state.gps_fix, 3);
    EXPECT_EQ(state.gps_sats, 0);
    EXPECT_DOUBLE_EQ(state.gps_lat, 1e-7);
    EXPECT_FLOAT_EQ(state.gps_alt, 100.5f);
    EXPECT_FLOAT_EQ(state.gps_speed, 12.34f);
    EXPECT_FLOAT_EQ(state.gps_hdop, 655.35f);
    EXPECT_FLOAT_EQ(state.gps_vdop, 1.5f);

    // The second receiver has its own set of fields with the same scaling and the same treatment
    // of 255.
    msg::Gps2Raw gps2;
    gps2.fix_type = 6;
    gps2.satellites_visible = 255;
    gps2.lon = -10000000;
    gps2.alt = -2000;
    gps2.eph = 90;
    apply(gps2);
    EXPECT_TRUE(state.gps2_raw_seen);
    EXPECT_EQ(state.gps2_fix, 6);
    EXPECT_EQ(state.gps2_sats, 0);
    EXPECT_DOUBLE_EQ(state.gps2_lon, -1.0);
    EXPECT_FLOAT_EQ(state.gps2_alt, -2.0f);
    EXPECT_FLOAT_EQ(state.gps2_hdop, 0.9f);
    EXPECT_EQ(state.gps2_raw_at, t0);
    gps2.satellites_visible = 12;
    apply(gps2, t0 + 200ms);
    EXPECT_EQ(state.gps2_sats, 12);
    EXPECT_EQ(state.gps2_raw_at, t0 + 200ms); // each report renews it
    // The second receiver's later report must not renew the first one's stamp, or a silent first
    // receiver would look alive.
    EXPECT_EQ(state.gps_raw_at, t0);

    // Home and origin use the same 1e7 and millimetre scaling, and each raises a validity flag of
    // its own, so a consumer can tell a received position from the default.
    msg::HomePosition home;
    home.latitude = -338688000;
    home.longitude = 1512093000;
    home.altitude = 39000;
    apply(home);
    EXPECT_TRUE(state.home_valid);
    EXPECT_DOUBLE_EQ(state.home_lat, -33.8688);
    EXPECT_DOUBLE_EQ(state.home_lon, 151.2093);
    EXPECT_FLOAT_EQ(state.home_alt, 39.0f);

    msg::GpsGlobalOrigin origin;
    origin.latitude = 515007000;
    origin.longitude = -1246000;
    apply(origin);
    EXPECT_TRUE(state.origin_valid);
    EXPECT_DOUBLE_EQ(state.origin_lat, 51.5007);
    EXPECT_DOUBLE_EQ(state.origin_lon, -0.1246);
}

TEST_F(Fold, TelemetryUnits) {
    // Angles and rates come in radians and are stored in degrees. The comparisons are exact, so
    // the fold has to multiply in float by this very constant; another constant or rounding path
    // could differ in the last bit.
    msg::Attitude att;
    att.roll = 0.5f;
    att.pitch = -0.25f;
    att.yaw = 3.0f;
    att.rollspeed = 1.0f;
    att.pitchspeed = -2.0f;
    att.yawspeed = 0.1f;
    apply(att);
    EXPECT_EQ(state.roll, 0.5f * 57.29578f);
    EXPECT_EQ(state.pitch, -0.25f * 57.29578f);
    EXPECT_EQ(state.yaw, 3.0f * 57.29578f);
    EXPECT_EQ(state.roll_rate, 57.29578f);
    EXPECT_EQ(state.pitch_rate, -2.0f * 57.29578f);
    EXPECT_EQ(state.yaw_rate, 0.1f * 57.29578f);

    msg::AttitudeTarget target;
    target.body_roll_rate = 1.0f;
    target.body_pitch_rate = 0.5f;
    target.body_yaw_rate = -1.0f;
    apply(target);
    EXPECT_EQ(state.des_roll_rate, 57.29578f);
    EXPECT_EQ(state.des_pitch_rate, 0.5f * 57.29578f);
    EXPECT_EQ(state.des_yaw_rate, -57.29578f);

    // The initialiser follows the message's field order, heading before throttle: 90 is the
    // heading and 67 the throttle.
    msg::VfrHud hud{12.5f, 11.0f, 488.5f, -1.25f, 90, 67};
    apply(hud);
    EXPECT_EQ(state.airspeed, 12.5f);
    EXPECT_EQ(state.groundspeed, 11.0f);
    EXPECT_EQ(state.alt_msl, 488.5f);
    EXPECT_EQ(state.climb, -1.25f);
    EXPECT_EQ(state.throttle_pct, 67);
    EXPECT_EQ(state.heading, 0.0f); // VFR_HUD heading is not used

    // Temperature is in hundredths of a degree, so -525 becomes -5.25, while the differential
    // pressure is already in hPa and passes unscaled.
    msg::ScaledPressure baro;
    baro.press_abs = 1013.0f;
    baro.press_diff = 0.75f;
    baro.temperature = -525;
    apply(baro);
    EXPECT_FLOAT_EQ(state.baro_temp_c, -5.25f);
    EXPECT_EQ(state.press_diff_hpa, 0.75f);

    // These angles are in degrees on the wire already, unlike those of ATTITUDE, so scaling them
    // again would be wrong.
    msg::NavControllerOutput nav;
    nav.nav_roll = -12.5f;
    nav.nav_pitch = 3.0f;
    apply(nav);
    EXPECT_EQ(state.nav_roll, -12.5f);
    EXPECT_EQ(state.nav_pitch, 3.0f);

    // Channel n is stored at index n - 1. A channel left unset in the message reads as 0.
    msg::RcChannels rc;
    rc.chan1_raw = 1500;
    rc.chan16_raw = 2000;
    rc.chan17_raw = 1234;
    rc.rssi = 200;
    apply(rc);
    EXPECT_EQ(state.rc_raw[0], 1500);
    EXPECT_EQ(state.rc_raw[1], 0);
    EXPECT_EQ(state.rc_raw[15], 2000);
    EXPECT_EQ(state.rc_rssi, 200);

    msg::OpticalFlow flow;
    flow.quality = 180;
    flow.flow_comp_m_x = 0.25f;
    flow.flow_comp_m_y = -0.5f;
    apply(flow);
    EXPECT_TRUE(state.flow_present);
    EXPECT_EQ(state.flow_quality, 180);
    EXPECT_EQ(state.flow_x, 0.25f);
    EXPECT_EQ(state.flow_y, -0.5f);

    // Both rails are in millivolts: 5120 becomes 5.12 V.
    msg::PowerStatus power{5120, 4980, 3};
    apply(power);
    EXPECT_TRUE(state.power_status_seen);
    EXPECT_FLOAT_EQ(state.vcc_v, 5.12f);
    EXPECT_FLOAT_EQ(state.vservo_v, 4.98f);
    EXPECT_EQ(state.power_flags, 3);

    // Distances are in centimetres, so 345 becomes 3.45 m and the limits 20 and 4000 become 0.2 m
    // and 40 m.
    msg::DistanceSensor range;
    range.current_distance = 345;
    range.min_distance = 20;
    range.max_distance = 4000;
    range.type = 1;
    range.orientation = 25;
    apply(range);
    EXPECT_TRUE(state.rangefinder_present);
    EXPECT_FLOAT_EQ(state.rangefinder_dist_m, 3.45f);
    EXPECT_FLOAT_EQ(state.rangefinder_min_m, 0.2f);
    EXPECT_FLOAT_EQ(state.rangefinder_max_m, 40.0f);
    EXPECT_EQ(state.rangefinder_type, 1);

    msg::Wind wind{225.0f, 4.5f, 0.5f};
    apply(wind);
    EXPECT_EQ(state.wind_dir_deg, 225.0f);
    EXPECT_EQ(state.wind_speed, 4.5f);

    msg::EkfStatusReport ekf{0.1f, 0.2f, 0.3f, 0.4f, 0.5f, 0x1FF, 0.6f};
    // A time other than the fixture's default shows that the stamp is the arrival time handed to
    // the fold.
    apply(ekf, t0 + 1s);
    EXPECT_EQ(state.ekf_report_at, t0 + 1s);
    EXPECT_EQ(state.ekf_vel_variance, 0.1f);
    EXPECT_EQ(state.ekf_pos_horiz_variance, 0.2f);
    EXPECT_EQ(state.ekf_pos_vert_variance, 0.3f);
    EXPECT_EQ(state.ekf_compass_variance, 0.4f);
    EXPECT_EQ(state.ekf_terrain_variance, 0.5f);
    EXPECT_EQ(state.ekf_flags, 0x1FF);
    EXPECT_EQ(state.ekf_airspeed_variance, 0.6f);

    // The last clipping count exceeds the signed 32-bit maximum of 2147483647, so the counter must
    // stay unsigned all the way into the state.
    msg::Vibration vibe{0, 1.5f, 2.5f, 35.0f, 1, 2, 4000000000u};
    apply(vibe);
    EXPECT_EQ(state.vibe_x, 1.5f);
    EXPECT_EQ(state.vibe_y, 2.5f);
    EXPECT_EQ(state.vibe_z, 35.0f);
    EXPECT_EQ(state.clipping_0, 1u);
    EXPECT_EQ(state.clipping_1, 2u);
    EXPECT_EQ(state.clipping_2, 4000000000u);
}

// ---- Frames

TEST_F(Fold, ReceivedFrameFoldsAsItsMessage) {
    msg::SysStatus status;
    status.onboard_control_sensors_present = 0x2F;
    status.voltage_battery = 11100;
    status.battery_remaining = 55;
    // The same status goes through both protocol versions, which must fold alike. The version 1
    // encoder's result has to be unwrapped, and value() would throw if it held nothing.
    for (const auto& bytes :
         {mavlink::encode_v2(1, 1, 9, status), mavlink::encode_v1(1, 1, 9, status).value()}) {
        const auto frame = mavlink::parse_frame(bytes);
        ASSERT_TRUE(frame);
        // A fresh state per pass keeps one encoding from hiding a loss in the other. The fixture's
        // state is not reset, so the second pass also shows that folding the same status twice
        // changes nothing more.
        FcState by_frame;
        vehicle::apply_message(mavlink::receive(*frame), by_frame, t0);
        apply(status);
        EXPECT_EQ(by_frame, state);
        EXPECT_FLOAT_EQ(by_frame.voltage, 11.1f);
        // 0x2F has bits 0 to 3 and 5 set, and bit 3 is the barometer.
        EXPECT_TRUE(by_frame.sensor_baro);
    }

    // Messages of other kinds leave the state alone, whether the record decoded them or not.
    msg::SystemTime time;
    time.time_unix_usec = 1;
    const auto bytes = mavlink::encode_v2(1, 1, 10, time);
    const auto frame = mavlink::parse_frame(bytes);
    ASSERT_TRUE(frame);
    // The state already holds a folded status here, so a reset to defaults would be noticed as
    // well as a stray write.
    const FcState before = state;
    vehicle::apply_message(mavlink::receive(*frame), state, t0);
    EXPECT_EQ(state, before);
    vehicle::apply_message(mavlink::Message{}, state, t0);
    EXPECT_EQ(state, before);
}

// A name the caller already converted is the one stored; without one the fold converts it.
TEST_F(Fold, ParamValueTakesTheConvertedName) {
    msg::ParamValue value;
    const std::string_view id = "ATC_RAT_RLL_P";
    std::copy(id.begin(), id.end(), value.param_id.begin());
    value.param_value = 0.135f;
    value.param_index = 4;
    // The name differs from the id inside the message, so the key that appears in the table tells
    // which of the two was used.
    const std::string given = "GIVEN_NAME";
    vehicle::apply_message(mavlink::Message(value), state, t0, &given);
    EXPECT_TRUE(state.params->contains("GIVEN_NAME"));
    EXPECT_FALSE(state.params->contains("ATC_RAT_RLL_P"));
    // Without a name the same message lands under its own id, as a second entry next to the first.
    apply(value);
    ASSERT_TRUE(state.params->contains("ATC_RAT_RLL_P"));
    EXPECT_EQ(state.params->at("ATC_RAT_RLL_P").index, 4);
}

} // namespace

} // namespace vehicle_mavlink_apply_telemetry_test
