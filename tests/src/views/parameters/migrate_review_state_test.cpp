/*
 * Checks that rebuilding a migration review derives both the plan and the ticked rows from the
 * file's parameters and the vehicle's table, and clears both when no migration applies.
 */
#include "views/parameters/migrate_review_state.hpp"

#include <gtest/gtest.h>

namespace views_parameters_migrate_review_state_test {

using views::migrate_review::MigrateReview;

TEST(MigrateReviewState, RebuildSelectsTheSafeRows) {
    MigrateReview review{.from_version = "4.5",
                         .detected_version = "4.5",
                         .fc_version = "4.7",
                         .vehicle = "Copter",
                         .path = "f.param",
                         .params = {{"RTL_ALT", 1500},     // verified, vehicle has the new name
                                    {"WPNAV_SPEED", 500},  // verified, vehicle lacks the new name
                                    {"SR0_ADSB", 2},       // unverified
                                    {"GPS_MIN_DGPS", 100}, // removed in 4.5->4.6
                                    {"UNTOUCHED", 1}},
                         .selected = {true},
                         .filter = "rtl",
                         .plan = std::nullopt};
    // Only two new names exist here: the SR0_ADSB row stays unticked for being unverified, not for
    // a missing target.
    protocol::ParamTable vehicle;
    vehicle["RTL_ALT_M"].value = 20;
    vehicle["MAV1_ADSB"].value = 2;
    review.rebuild(vehicle);
    ASSERT_TRUE(review.plan);
    // Five parameters give four rows, as UNTOUCHED needs no migration.
    ASSERT_EQ(review.plan->size(), 4u);
    // Rows are sorted by old name: GPS_MIN_DGPS, RTL_ALT, SR0_ADSB, WPNAV_SPEED.
    EXPECT_EQ(review.selected, (std::vector<bool>{true, true, false, false}));
    EXPECT_EQ(review.filter, "rtl");

    // Source and vehicle versions are now equal, so the old ticks must go along with the plan.
    review.from_version = "4.7";
    review.rebuild(vehicle);
    EXPECT_FALSE(review.plan);
    EXPECT_TRUE(review.selected.empty());
}

} // namespace views_parameters_migrate_review_state_test
