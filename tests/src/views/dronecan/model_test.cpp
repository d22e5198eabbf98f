/*
 * Pins down the words, colours and times shown for DroneCAN nodes and log rows, without drawing
 * anything. The functions under test take their data and the present time as arguments, so a fixed
 * instant serves as now and ages are written as offsets from it. One helper builds a fully filled
 * node; its last-seen time decides whether the cells come out online or offline. The other tests
 * feed single values, above all those at the edge of a range.
 */
#include "views/dronecan/model.hpp"
#include "views/toolkit.hpp"

#include <chrono>
#include <gtest/gtest.h>

namespace views_dronecan_model_test {

namespace {

namespace dc = views::dronecan;
using namespace std::chrono_literals;

// Some cases reach back beyond the clock's zero: t0 - 1h lies at -2600 s, which a signed duration
// holds.
const protocol::Instant t0 = protocol::Instant{} + 1000s;

// Health 1 and mode 0 are the values that read WARNING and Operational; the last-seen time is left
// to the caller.
protocol::DroneCanNode named(std::optional<protocol::Instant> seen) {
    return {.name = "org.ardupilot.gps",
            .hw_version = "1.2",
            .sw_version = "1.8 (d4e5f6a7)",
            .unique_id = "00112233445566778899AABBCCDDEEFF",
            .last_seen = seen,
            .uptime_s = 3725,
            .vendor_status = 0,
            .health = 1,
            .mode = 0};
}

// An empty result means that the view may be drawn. A missing backend is reported even if the
// protocol would do, and the accepted name carries a suffix, so comparing with the bare word
// MAVLink would not work.
TEST(DroneCanModel, Gate) {
    EXPECT_EQ(dc::gate_text(false, "MAVLink (mock)"), dc::no_backend_text);
    EXPECT_EQ(dc::gate_text(true, "CRSF"), dc::not_mavlink_text);
    EXPECT_EQ(dc::gate_text(true, "MAVLink (mock)"), std::nullopt);
}

// The limit is inclusive: an age of 3000 ms is still online, 3100 ms is not. A stamp later than
// now has a negative age and counts as online.
TEST(DroneCanModel, OnlineUntilThreeSecondsPassed) {
    struct Case {
        const char* what;
        std::optional<protocol::Instant> seen;
        bool online;
    };
    const Case cases[] = {
        {"2.9 s ago", t0 - 2900ms, true},    {"exactly 3.0 s ago", t0 - 3s, true},
        {"3.1 s ago", t0 - 3100ms, false},   {"an hour ago", t0 - 1h, false},
        {"never seen", std::nullopt, false}, {"stamped just after now", t0 + 1ms, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(dc::node_online(named(c.seen), t0), c.online);
    }
}

TEST(DroneCanModel, NodeCells) {
    // Uptime 3725 s is 3600 + 2 * 60 + 5, hence 01:02:05.
    dc::NodeCells online = dc::node_cells(100, named(t0 - 1s), t0);
    EXPECT_EQ(online, (dc::NodeCells{.id = "100",
                                     .name = "org.ardupilot.gps",
                                     .mode = "Operational",
                                     .health = dc::Word{"WARNING", views::toolkit::amber},
                                     .health_text = "WARNING",
                                     .uptime = "01:02:05",
                                     .hw = "1.2",
                                     .sw = "1.8 (d4e5f6a7)",
                                     .sw_tooltip = "UID 00112233445566778899AABBCCDDEEFF",
                                     .weak = false}));

    // Never seen, nothing known: "?" name, dashes, weak.
    const dc::NodeCells unknown = dc::node_cells(7, protocol::DroneCanNode{}, t0);
    // With no health word there is no colour either, so the dash stands in health_text alone.
    EXPECT_EQ(unknown, (dc::NodeCells{.id = "7",
                                      .name = "? (offline)",
                                      .mode = "—",
                                      .health = std::nullopt,
                                      .health_text = "—",
                                      .uptime = "—",
                                      .hw = "—",
                                      .sw = "—",
                                      .sw_tooltip = std::nullopt,
                                      .weak = true}));
    // Offline keeps versions and the tooltip.
    const dc::NodeCells gone = dc::node_cells(100, named(t0 - 3100ms), t0);
    EXPECT_EQ(gone.name, "org.ardupilot.gps (offline)");
    EXPECT_EQ(gone.hw, "1.2");
    EXPECT_TRUE(gone.sw_tooltip);
    EXPECT_TRUE(gone.weak);
}

TEST(DroneCanModel, Words) {
    using views::toolkit::amber;
    using views::toolkit::green;
    using views::toolkit::red;
    EXPECT_EQ(dc::mode_name(0), "Operational");
    EXPECT_EQ(dc::mode_name(1), "Initialization");
    EXPECT_EQ(dc::mode_name(2), "Maintenance");
    EXPECT_EQ(dc::mode_name(3), "SW Update");
    EXPECT_EQ(dc::mode_name(7), "Offline");
    // The named modes are not one unbroken range: 7 has a name while 4 to 6 do not, so a check
    // against an upper bound would not do.
    for (std::uint8_t m : {4, 5, 6, 8, 255}) {
        SCOPED_TRACE(int{m});
        EXPECT_EQ(dc::mode_name(m), "?");
    }
    EXPECT_EQ(dc::health_word(0), (dc::Word{"OK", green}));
    EXPECT_EQ(dc::health_word(1), (dc::Word{"WARNING", amber}));
    EXPECT_EQ(dc::health_word(2), (dc::Word{"ERROR", red}));
    EXPECT_EQ(dc::health_word(3), (dc::Word{"CRITICAL", red}));
    // A health value outside the table reads as the worst word, not as unknown.
    EXPECT_EQ(dc::health_word(200), (dc::Word{"CRITICAL", red}));

    // The DEBUG colour depends on the theme, so it is checked in all three. Level 7 further down
    // reads as ERROR, like 3.
    EXPECT_EQ(dc::level_word(0, theme::Theme::Light), (dc::Word{"DEBUG", theme::rgb(81, 80, 74)}));
    EXPECT_EQ(dc::level_word(0, theme::Theme::Dark), (dc::Word{"DEBUG", theme::rgb(44, 168, 86)}));
    EXPECT_EQ(dc::level_word(0, theme::Theme::Red), (dc::Word{"DEBUG", theme::rgb(225, 85, 75)}));
    EXPECT_EQ(dc::level_word(1, theme::Theme::Light), (dc::Word{"INFO", green}));
    EXPECT_EQ(dc::level_word(2, theme::Theme::Light), (dc::Word{"WARNING", amber}));
    EXPECT_EQ(dc::level_word(3, theme::Theme::Light), (dc::Word{"ERROR", red}));
    EXPECT_EQ(dc::level_word(7, theme::Theme::Light), (dc::Word{"ERROR", red}));
}

TEST(DroneCanModel, Texts) {
    EXPECT_EQ(dc::uptime_text(0), "00:00:00");
    EXPECT_EQ(dc::uptime_text(3725), "01:02:05");
    EXPECT_EQ(dc::uptime_text(360000), "100:00:00");
    // Hours do not wrap into days and may grow past two digits. The largest 32-bit value,
    // 4294967295 s, is 1193046 h with 1695 s left, which is 28 min 15 s.
    EXPECT_EQ(dc::uptime_text(0xFFFFFFFF), "1193046:28:15");
    // Ages are padded to three places, cut to whole seconds (5999 ms gives 5) and held within 0 to
    // 999, so 1500 s shows as 999 and a future stamp as 0.
    EXPECT_EQ(dc::age_text(t0 - 1500s, t0), "999s");
    EXPECT_EQ(dc::age_text(t0 - 5s, t0), "  5s");
    EXPECT_EQ(dc::age_text(t0 - 5999ms, t0), "  5s");
    EXPECT_EQ(dc::age_text(t0 + 2s, t0), "  0s");
    EXPECT_EQ(dc::bus_label(2), "CAN2");
    EXPECT_EQ(dc::forwarding_text(2, 1234), "forwarding CAN2 — 1234 frames");
}

} // namespace

} // namespace views_dronecan_model_test
