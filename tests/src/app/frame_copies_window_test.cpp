// Frames a slower second path delivers again seconds later, and a second port of the vehicle's
// that numbers its own frames 3 s behind the first, seen through the whole window: the real
// session loop (on an in-memory link, the test playing the vehicle) sets the copies and the late
// frames aside, so the top bar never goes back to the vehicle of seconds ago and a text shows
// once.
#include "rig_window.hpp"

#include <algorithm>
#include <gtest/gtest.h>

namespace app_frame_copies_window_test {

namespace {

using namespace std::chrono_literals;
using app::Tab;

mavlink::Bytes heartbeat(std::uint8_t seq, bool armed) {
    mavlink::msg::Heartbeat hb;
    hb.type = 2;
    hb.autopilot = 3;
    hb.base_mode = armed ? 128 : 0;
    hb.custom_mode = armed ? 5 : 0;
    return mavlink::encode_v2(1, 1, seq, hb);
}

mavlink::Bytes position(std::uint8_t seq, std::int32_t relative_alt_mm) {
    mavlink::msg::GlobalPositionInt p;
    p.lat = 470'000'000;
    p.lon = 80'000'000;
    p.relative_alt = relative_alt_mm;
    return mavlink::encode_v2(1, 1, seq, p);
}

mavlink::Bytes attitude(std::uint8_t seq, std::uint32_t boot_ms) {
    mavlink::msg::Attitude a;
    a.time_boot_ms = boot_ms;
    return mavlink::encode_v2(1, 1, seq, a);
}

mavlink::Bytes text(std::uint8_t seq, std::string_view words) {
    mavlink::msg::Statustext st;
    st.severity = 6;
    std::copy(words.begin(), words.end(), st.text.begin());
    return mavlink::encode_v2(1, 1, seq, st);
}

class CopiesInTheWindow : public app_test::RigWindow {
protected:
    void SetUp() override {
        connect();
        a.shell.active_tab = Tab::Status;
        frames();
    }
    void deliver(const std::vector<mavlink::Bytes>& frames_in_order) {
        for (const mavlink::Bytes& frame : frames_in_order)
            rig.reader.push(frame);
        while (!rig.reader.empty())
            rig.pass();
        frames();
    }
    std::size_t console_count(std::string_view line) const {
        return static_cast<std::size_t>(
            std::count_if(a.console.lines.begin(), a.console.lines.end(),
                          [&](const protocol::ConsoleLine& l) { return l.text == line; }));
    }
};

TEST_F(CopiesInTheWindow, TheTopBarNeverGoesBackToTheVehicleOfSecondsAgo) {
    const mavlink::Bytes on_the_ground = heartbeat(20, false);
    const mavlink::Bytes at_zero = position(21, 0);
    const mavlink::Bytes arming = text(23, "Arming motors");
    deliver({on_the_ground, at_zero});
    EXPECT_TRUE(drew("DISARMED")) << f.ui.text();

    rig.clock.advance(1s);
    deliver({heartbeat(22, true), arming, position(24, 5000)});
    EXPECT_TRUE(drew("ARMED"));
    EXPECT_FALSE(drew("DISARMED"));
    EXPECT_EQ(a.state.flight_mode, "LOITER");

    // The slower path delivers the same frames 3 s later, behind the vehicle's newer ones.
    rig.clock.advance(2s);
    deliver({heartbeat(25, true), position(26, 6000), on_the_ground, at_zero, arming});
    EXPECT_TRUE(drew("ARMED"));
    EXPECT_FALSE(drew("DISARMED")) << f.ui.text();
    EXPECT_EQ(a.state.flight_mode, "LOITER");
    EXPECT_EQ(a.state.alt_rel, 6.0f);
    EXPECT_EQ(console_count("[AP] Arming motors"), 1u);
}

// The vehicle arms at 2 s; its second port, numbering from 200, brings everything 3 s later. From
// 3.5 s on the second port's heartbeats say it is on the ground (as it was 3 s before): the top bar
// stays ARMED, and the console has the arming once.
TEST_F(CopiesInTheWindow, ASecondPortThatLagsNeverTurnsTheTopBarBack) {
    std::uint8_t first = 20, second = 200;
    const std::uint32_t booted = 60'000;
    for (int tenth = 0; tenth <= 60; ++tenth) {
        const int ms = tenth * 100;
        std::vector<mavlink::Bytes> now;
        if (tenth % 10 == 0 || tenth == 20) now.push_back(heartbeat(first++, ms >= 2000));
        if (tenth == 20) now.push_back(text(first++, "Arming motors"));
        now.push_back(attitude(first++, booted + static_cast<std::uint32_t>(ms)));
        // What the vehicle sent on its second port 3 s before, 40 ms after the first port's.
        if (const int then = ms - 3000 + 40; then >= 0) {
            if (tenth % 10 == 0 || tenth == 50) now.push_back(heartbeat(second++, then >= 2000));
            if (tenth == 50) now.push_back(text(second++, "Arming motors"));
            now.push_back(attitude(second++, booted + static_cast<std::uint32_t>(then)));
        }
        deliver(now);
        if (ms >= 2000) {
            EXPECT_TRUE(drew("ARMED")) << ms << " ms";
            EXPECT_FALSE(drew("DISARMED")) << ms << " ms";
        }
        rig.clock.advance(100ms);
    }
    EXPECT_EQ(console_count("[AP] Arming motors"), 1u);
}

} // namespace

} // namespace app_frame_copies_window_test
