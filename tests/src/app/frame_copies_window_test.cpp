// Frames a slower second path delivers again seconds later, seen through the whole window: the
// real session loop (on an in-memory link, the test playing the vehicle) sets the copies aside,
// so the top bar never goes back to the vehicle of seconds ago and a text shows once.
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

} // namespace

} // namespace app_frame_copies_window_test
