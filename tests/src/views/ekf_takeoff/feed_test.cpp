// The assisted launch's feed engine under a fake clock: pacing, accuracies, echo, release.
#include "fixture.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace views_ekf_takeoff_feed_test {

using namespace ekf_takeoff_test;
using ::testing::ElementsAre;
using FeedState = et::FeedState;

TEST(EkfTakeoffFeed, StartPlantsOriginAndHomeThenFeedsFromTheNextTick) {
    Feed f;
    f.fc.alt_msl = 121.5f;
    const et::Outcomes out = f.start({47.123456789, 30.5, 118.25f});
    EXPECT_THAT(sent(out),
                ElementsAre(Command{Command::DoAuxFunction{65, 0}},
                            Command{Command::SetOrigin{47.123456789, 30.5, 118.25f}},
                            Command{Command::SetHome{47.123456789, 30.5, 118.25f}},
                            Command{Command::ExternalPositionEstimate{47.123456789, 30.5, 0.1f}}));
    EXPECT_THAT(lines(out), ElementsAre("EKF takeoff: feeding — AUX 65 low, source set 1, "
                                        "origin/home 47.123457,30.500000 alt 118.25m, GPS_INPUT "
                                        "5 Hz as GPS1"));
    // The log line comes after the commands.
    EXPECT_TRUE(std::holds_alternative<protocol::ConsoleLine>(out.back()));
    EXPECT_EQ(f.st.feed_state, FeedState::Feeding);
    EXPECT_EQ(f.st.arm_alt, 121.5f);
    ASSERT_TRUE(f.st.feed_started);
    EXPECT_EQ(f.st.feed_started->at, f.now);
}

// 50-ms frames: the first GpsInput at once (0.5 m / 1 m), then every fourth frame.
TEST(EkfTakeoffFeed, PacedEvery200MsWhateverTheFrameRate) {
    Feed f;
    f.start();
    std::vector<int> sent_at;
    std::vector<Command::GpsInput> inputs;
    for (int frame = 0; frame < 12; ++frame) {
        const et::Outcomes out = frame == 0 ? f.tick() : f.advance(50ms);
        for (const auto& g : sent_of<Command::GpsInput>(out)) {
            sent_at.push_back(frame);
            inputs.push_back(g);
        }
    }
    EXPECT_THAT(sent_at, ElementsAre(0, 4, 8));
    EXPECT_EQ(inputs.front(), (Command::GpsInput{47, 30, 120, 0, 0.5f, 1.0f}));
    // At 550 ms, 150 ms after the last send: 199.999 ms after it is too early (whole
    // milliseconds count), 200 ms is due.
    EXPECT_TRUE(sent_of<Command::GpsInput>(f.advance(49ms + 999us)).empty());
    EXPECT_EQ(sent_of<Command::GpsInput>(f.advance(1us)).size(), 1u);
}

// The distance flown grows the horizontal accuracy only while armed above 3 m/s.
TEST(EkfTakeoffFeed, DistanceFlownFromAirspeedWhileArmed) {
    struct Case {
        bool armed;
        float airspeed;
        float flown;
        float h_acc;
    };
    for (const Case c : {Case{true, 20, 200, 100}, Case{true, 2.9f, 0, 0.5f},
                         Case{false, 30, 0, 0.5f}, Case{true, 2.5f, 0, 0.5f}}) {
        Feed f;
        f.start();
        f.fc.armed = c.armed;
        f.fc.airspeed = c.airspeed;
        et::Outcomes out = f.tick(); // the first send: no time has passed
        for (int i = 0; i < 50; ++i)
            out = f.advance(200ms); // 10 s of sends
        EXPECT_NEAR(f.st.flown_m, c.flown, 0.01f) << c.airspeed;
        const auto inputs = sent_of<Command::GpsInput>(out);
        ASSERT_EQ(inputs.size(), 1u);
        EXPECT_FLOAT_EQ(inputs[0].hacc_m, c.h_acc) << c.airspeed;
        EXPECT_EQ(f.st.feed_state, FeedState::Feeding);
    }
}

// The vertical accuracy follows the height gained since the last disarmed altitude.
TEST(EkfTakeoffFeed, VerticalAccuracyFromTheDisarmedReference) {
    Feed f;
    f.start(); // disarmed at 120 m
    f.tick();
    const auto vacc_at = [&](bool armed, float alt) {
        f.fc.armed = armed;
        f.fc.alt_msl = alt;
        const auto inputs = sent_of<Command::GpsInput>(f.advance(200ms));
        return inputs.empty() ? -1.0f : inputs[0].vacc_m;
    };
    EXPECT_FLOAT_EQ(vacc_at(true, 150), 31);
    EXPECT_FLOAT_EQ(vacc_at(true, 250), 100);
    EXPECT_FLOAT_EQ(vacc_at(true, 60), 61);
    EXPECT_FLOAT_EQ(vacc_at(false, 200), 1); // disarmed: the reference moves to 200
    EXPECT_FLOAT_EQ(vacc_at(true, 230), 31);
}

TEST(EkfTakeoffFeed, ArmEdgesAreLoggedOnce) {
    Feed f;
    f.start();
    f.tick();
    f.fc.armed = true;
    EXPECT_THAT(lines(f.advance(50ms)), ElementsAre("EKF takeoff: armed — awaiting launch"));
    EXPECT_THAT(lines(f.advance(50ms)), ElementsAre());
    f.fc.armed = false;
    EXPECT_THAT(lines(f.advance(50ms)), ElementsAre("EKF takeoff: disarmed while feeding"));
}

// The echo within 1 m with a 3D fix is logged once; losing the fix is logged once.
TEST(EkfTakeoffFeed, EchoOfTheInjectedFix) {
    Feed f;
    f.start();
    f.fc.gps_raw_seen = true;
    f.fc.gps_fix = 3;
    f.fc.gps_lat = 47.000005; // about 0.56 m north
    f.fc.gps_lon = 30;
    f.fc.gps_alt = 120.9f;
    EXPECT_THAT(lines(f.tick()), ElementsAre("EKF takeoff: FC echoes injected fix"));
    EXPECT_TRUE(f.st.echo_ok);
    EXPECT_THAT(lines(f.advance(50ms)), ElementsAre());
    f.fc.gps_fix = 2;
    EXPECT_THAT(lines(f.advance(50ms)),
                ElementsAre("EKF takeoff: FC stopped echoing injected fix"));
    EXPECT_THAT(lines(f.advance(50ms)), ElementsAre());
    // 1.1 m off, or the other instance, is no echo.
    f.fc.gps_fix = 3;
    f.fc.gps_alt = 121.1f;
    EXPECT_THAT(lines(f.advance(50ms)), ElementsAre());
    f.fc.gps_alt = 120;
    f.st.gps_id = 1;
    EXPECT_THAT(lines(f.advance(50ms)), ElementsAre());
}

// An echo whose reports stop is lost once its last report is more than 3 s old, logged once.
TEST(EkfTakeoffFeed, AnEchoThatStopsReportingIsLost) {
    Feed f;
    f.start();
    f.fc.gps_raw_seen = true;
    f.fc.gps_fix = 3;
    f.fc.gps_lat = 47;
    f.fc.gps_lon = 30;
    f.fc.gps_alt = 120;
    EXPECT_THAT(lines(f.tick()), ElementsAre("EKF takeoff: FC echoes injected fix"));
    f.reporting = false;
    for (int i = 0; i < 60; ++i) // 3 s of frames 50 ms apart: still the last report's echo
        EXPECT_THAT(lines(f.advance(50ms)), ElementsAre());
    EXPECT_TRUE(f.st.echo_ok);
    EXPECT_THAT(lines(f.advance(1ms)), ElementsAre("EKF takeoff: FC stopped echoing injected fix"));
    EXPECT_FALSE(f.st.echo_ok);
    EXPECT_THAT(lines(f.advance(40s)), ElementsAre());
    // The feed itself goes on.
    EXPECT_EQ(sent_of<Command::GpsInput>(f.advance(200ms)).size(), 1u);
    f.reporting = true;
    EXPECT_THAT(lines(f.advance(50ms)), ElementsAre("EKF takeoff: FC echoes injected fix"));
}

// Released when armed at the release airspeed or faster; a disarmed fast vehicle keeps feeding.
TEST(EkfTakeoffFeed, ReleaseAtTheTypedAirspeed) {
    struct Case {
        bool armed;
        float airspeed;
        FeedState after;
    };
    for (const Case c :
         {Case{true, 11.9f, FeedState::Feeding}, Case{true, 12.0f, FeedState::Released},
          Case{false, 30, FeedState::Feeding}}) {
        Feed f;
        f.st.release_text = "12";
        f.st.aux65_on_release = false;
        f.start();
        f.fc.armed = c.armed;
        f.fc.airspeed = c.airspeed;
        f.tick();
        EXPECT_EQ(f.st.feed_state, c.after) << c.airspeed;
        // A released feed sends nothing more.
        const bool more = !sent_of<Command::GpsInput>(f.advance(200ms)).empty();
        EXPECT_EQ(more, c.after == FeedState::Feeding);
    }
    // A text that does not parse releases at 10 m/s.
    Feed f;
    f.st.release_text = "fast";
    f.start();
    f.fc.armed = true;
    f.fc.airspeed = 10;
    f.tick();
    EXPECT_EQ(f.st.feed_state, FeedState::Released);
}

TEST(EkfTakeoffFeed, ReleaseWithBothOptionsInOrder) {
    Feed f;
    f.st.release_text = "12";
    f.st.set1_on_release = true;
    f.st.aux65_on_release = true;
    f.start();
    f.tick();
    f.fc.armed = true;
    f.fc.airspeed = 12;
    const et::Outcomes out = f.advance(100ms); // no GpsInput due: the release still happens
    EXPECT_EQ(
        out,
        (et::Outcomes{
            protocol::ConsoleLine{protocol::LogLevel::Info, "EKF takeoff: armed — awaiting launch"},
            views::RedrawAfter{200ms},
            protocol::ConsoleLine{protocol::LogLevel::Info,
                                  "EKF takeoff: released at 12.0 m/s — GPS feed stopped"},
            views::Send{Command::SetEkfSourceSet{1}},
            protocol::ConsoleLine{protocol::LogLevel::Info, "EKF takeoff: EKF source set 1 (GPS)"},
            views::Send{Command::DoAuxFunction{65, 2}},
            protocol::ConsoleLine{protocol::LogLevel::Info, "EKF takeoff: AUX 65 -> high"},
        }));
    EXPECT_EQ(f.st.released_airspeed, 12);
    EXPECT_TRUE(f.st.feed_position); // kept after the release
    EXPECT_TRUE(f.tick().empty());
}

TEST(EkfTakeoffFeed, LinkLossWinsOverAClosedWizard) {
    struct Case {
        bool connected;
        bool open;
        std::optional<protocol::ConsoleLine> line;
    };
    for (const Case& c :
         {Case{false, false,
               protocol::ConsoleLine{protocol::LogLevel::Error,
                                     "EKF takeoff: feed aborted — link lost"}},
          Case{false, true,
               protocol::ConsoleLine{protocol::LogLevel::Error,
                                     "EKF takeoff: feed aborted — link lost"}},
          Case{true, false,
               protocol::ConsoleLine{protocol::LogLevel::Warn,
                                     "EKF takeoff: feed stopped — wizard closed"}}}) {
        Feed f;
        f.start();
        f.fc.connected = c.connected;
        f.open = c.open;
        EXPECT_EQ(f.tick(), (et::Outcomes{*c.line}));
        EXPECT_EQ(f.st.feed_state, FeedState::Idle);
        EXPECT_FALSE(f.st.feed_position);
        EXPECT_TRUE(f.advance(1s).empty());
    }
}

TEST(EkfTakeoffFeed, StopAndResetReturnToIdleKeepingTheOptions) {
    Feed f;
    f.start();
    et::Outcomes out;
    et::stop_feed(f.st, out);
    EXPECT_THAT(lines(out), ElementsAre("EKF takeoff: feed stopped by operator"));
    EXPECT_TRUE(sent(out).empty());
    EXPECT_EQ(f.st.feed_state, FeedState::Idle);
    EXPECT_FALSE(f.st.feed_position);

    f.st.release_text = "12";
    f.st.set1_on_release = true;
    f.start();
    f.fc.armed = true;
    f.fc.airspeed = 15;
    f.tick();
    ASSERT_EQ(f.st.feed_state, FeedState::Released);
    et::reset_feed(f.st);
    EXPECT_EQ(f.st.feed_state, FeedState::Idle);
    EXPECT_FALSE(f.st.feed_position);
    EXPECT_EQ(f.st.release_text, "12");
    EXPECT_TRUE(f.st.set1_on_release);
    EXPECT_TRUE(f.st.aux65_on_release);
}

} // namespace views_ekf_takeoff_feed_test
