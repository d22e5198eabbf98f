// The status bar through the whole frame loop: the vehicle's feedback, which every snapshot of
// the link carries until the vehicle says something else, against the application's own
// messages.
#include "app_fakes.hpp"
#include "whole_window.hpp"

#include <gtest/gtest.h>

namespace app_status_line_test {

namespace {

using app::Tab;
using app_test::connected_state;
using protocol::Feedback;
using protocol::FeedbackLevel;

class StatusLine : public app_test::WholeWindow {
protected:
    // One snapshot per frame, as a steady link delivers them.
    void snapshots(const protocol::FcState& fc, int n) {
        for (int i = 0; i < n; ++i) {
            backend->pending = {fc};
            frames(1);
        }
    }
    bool saved_on_screen() const { return drew("Preset \"quad\" saved (0 params)"); }

    app_test::FakeBackend* backend = &f.attach_backend();
};

TEST_F(StatusLine, VehicleFeedbackShowsOnceWhenItChanges) {
    a.shell.active_tab = Tab::Presets;
    protocol::FcState fc = connected_state();
    fc.feedback = Feedback{"SET_MESSAGE_INTERVAL — accepted", FeedbackLevel::Ok};
    snapshots(fc, 2);
    EXPECT_TRUE(drew("SET_MESSAGE_INTERVAL — accepted")) << f.ui.text();

    // The application's message outlives the snapshots that still carry the old feedback.
    a.presets.ui.new_preset_name = "quad";
    frames();
    click("Create");
    ASSERT_TRUE(wait_for([&] { return saved_on_screen(); })) << f.ui.text();
    snapshots(fc, 10);
    EXPECT_TRUE(saved_on_screen()) << f.ui.text();
    EXPECT_FALSE(drew("SET_MESSAGE_INTERVAL — accepted"));

    // A new word from the vehicle replaces it, once.
    fc.feedback = Feedback{"COMPONENT_ARM_DISARM — denied", FeedbackLevel::Error};
    snapshots(fc, 1);
    EXPECT_TRUE(drew("COMPONENT_ARM_DISARM — denied")) << f.ui.text();
    EXPECT_EQ(a.console.status.level, FeedbackLevel::Error);
    a.set_status("Session name saved: field", FeedbackLevel::Ok);
    snapshots(fc, 10);
    EXPECT_TRUE(drew("Session name saved: field")) << f.ui.text();

    // Cleared by the link (a request whose answer may repeat the last one went out), the same
    // text is new again.
    fc.feedback.reset();
    snapshots(fc, 1);
    EXPECT_TRUE(drew("Session name saved: field"));
    fc.feedback = Feedback{"COMPONENT_ARM_DISARM — denied", FeedbackLevel::Error};
    snapshots(fc, 1);
    EXPECT_TRUE(drew("COMPONENT_ARM_DISARM — denied")) << f.ui.text();
}

TEST_F(StatusLine, VehicleFeedbackGoesWithTheLink) {
    protocol::FcState fc = connected_state();
    fc.detected_sysids = {{1, "Quadrotor"}}; // its heartbeat came: no waiting window
    fc.feedback = Feedback{"SET_MESSAGE_INTERVAL — accepted", FeedbackLevel::Ok};
    snapshots(fc, 2);
    ASSERT_TRUE(drew("SET_MESSAGE_INTERVAL — accepted")) << f.ui.text();
    click("DISCONNECT");
    frames();                 // the confirmation takes its size
    click_last("Disconnect"); // the confirmation
    ASSERT_FALSE(a.backend);
    frames();
    EXPECT_FALSE(drew("SET_MESSAGE_INTERVAL — accepted")) << f.ui.text();

    // A link that closes by itself takes its feedback too; a message of the application stays.
    backend = &f.attach_backend();
    snapshots(fc, 1);
    ASSERT_TRUE(drew("SET_MESSAGE_INTERVAL — accepted"));
    protocol::FcState down = fc;
    down.connected = false;
    snapshots(down, 1);
    frames();
    EXPECT_FALSE(a.backend);
    EXPECT_FALSE(drew("SET_MESSAGE_INTERVAL — accepted")) << f.ui.text();

    backend = &f.attach_backend();
    snapshots(fc, 1);
    a.set_status("Preset \"quad\" saved (0 params)", FeedbackLevel::Ok);
    snapshots(down, 1);
    frames();
    EXPECT_TRUE(saved_on_screen()) << f.ui.text();

    // A new link shows its first feedback even when it is the old one word for word.
    backend = &f.attach_backend();
    snapshots(fc, 1);
    EXPECT_TRUE(drew("SET_MESSAGE_INTERVAL — accepted")) << f.ui.text();
}

} // namespace

} // namespace app_status_line_test
