// The sign-in window drawn headless: the fields it edits, what its buttons ask for, and the held
// window of a running attempt.
#include "click.hpp"
#include "imgui_fixture.hpp"
#include "text_locator.hpp"
#include "views/login_dialog.hpp"

#include <gtest/gtest.h>

namespace views_login_dialog_view_test {

namespace {

using namespace views::login_dialog;

class LoginWindow : public ::testing::Test {
protected:
    test_support::ImGuiFixture::Body body() {
        return [this] {
            for (auto& o : draw(form, in))
                out.push_back(std::move(o));
        };
    }
    void frames(int n = 2) { gui.frames(n, body()); }
    void click(std::string_view label) {
        ASSERT_TRUE(test_support::click_text(gui, label, body()));
    }
    bool drew(std::string_view s) const { return gui.drew_text(s); }

    test_support::ImGuiFixture gui;
    cloud::LoginForm form{"http://127.0.0.1:9", "op@example.com", "", ""};
    Inputs in;
    Outcomes out;
};

TEST_F(LoginWindow, ButtonsAskAndTheFieldsAreTyped) {
    frames();
    EXPECT_TRUE(drew("Sign in / Create account"));
    EXPECT_TRUE(drew("http://127.0.0.1:9"));
    EXPECT_TRUE(out.empty());

    // The password field is the third; typed text lands in the form.
    const auto field = test_support::text_centre("Password");
    ASSERT_TRUE(field);
    gui.click(ImVec2(field->x + 120, field->y), body());
    gui.type_text("secret", body());
    EXPECT_EQ(form.password, "secret");

    out.clear();
    click("Continue");
    EXPECT_EQ(out, Outcomes{Submit{}});
    out.clear();
    click("Cancel");
    EXPECT_EQ(out, Outcomes{Close{}});
}

TEST_F(LoginWindow, ARunningAttemptHoldsTheWindowAndRedrawsIt) {
    in.busy = true;
    in.error = "server returned HTTP 401 Unauthorized";
    frames();
    EXPECT_TRUE(drew("Working…"));
    EXPECT_TRUE(drew("server returned HTTP 401 Unauthorized"));
    click("Working…");
    click("Cancel");
    const auto field = test_support::text_centre("Password");
    ASSERT_TRUE(field);
    gui.click(ImVec2(field->x + 120, field->y), body());
    gui.type_text("x", body());
    EXPECT_EQ(form.password, "");
    // Every frame asks for the next one, and nothing else.
    ASSERT_FALSE(out.empty());
    for (const auto& o : out)
        EXPECT_EQ(o, (views::Outcome<Submit, Close>{views::RedrawAfter{cloud::busy_redraw}}));
}

} // namespace

} // namespace views_login_dialog_view_test
