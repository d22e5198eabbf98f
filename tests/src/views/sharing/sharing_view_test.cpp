/*
 * Draws the sharing tab in an ImGui fixture, clicks on the texts it finds there, and checks the
 * drawn text, the rows, the unsaved flag and the outcomes reported back. The fixture class owns
 * everything the tab reads or edits, and `body` returns the function that draws one frame from
 * those members. A test changes members, runs frames, then looks at the result. Clicks are aimed
 * at text already drawn, so at least one frame has to run before the first click. Outcomes pile up
 * over all frames until a test clears them.
 */
#include "imgui_fixture.hpp"
#include "text_locator.hpp"
#include "ui/theme.hpp"
#include "views/sharing/sharing.hpp"

#include <algorithm>
#include <gtest/gtest.h>
#include <imgui_internal.h>
#include <string>
#include <vector>

namespace views_sharing_sharing_view_test {

namespace {

namespace vs = views::sharing;
using proxy::ProxyKind;
using vs::Outcome;

class SharingView : public ::testing::Test {
protected:
    // Normalizing the empty list creates the two service rows, web at index 0 and P2P at index 1
    // with the code "CODE100000". Rows that a test appends therefore start at index 2.
    SharingView() {
        theme::apply_theme(theme::Theme::Light);
        vs::normalize_outputs(rows, [this] { return next_code(); });
    }
    // "CODE" and six digits make 10 characters, as long as a generated code, and the counter makes
    // each one different.
    std::string next_code() { return "CODE" + std::to_string(100000 + codes++); }
    test_support::ImGuiFixture::Body body() {
        // The function captures `this` and reads the members when it runs, so a change to `status`
        // or `web` between frames shows up in the next one.
        return [this] {
            const vs::TabInputs in{.web = web,
                                   .status = status,
                                   .aid_result = aid,
                                   .fix = fix,
                                   .phones = phones,
                                   .new_pair_code = [this] { return next_code(); }};
            // `draw` edits `state` and `rows` in place and returns the outcomes of this frame
            // alone; they are appended, so none is lost when a click takes several frames.
            auto now = vs::draw(state, rows, in);
            out.insert(out.end(), now.begin(), now.end());
        };
    }
    // Needed for labels such as "…", "+ Add" and "Copy" that occur in several places; the row text
    // picks the right one. A failed assertion leaves only this helper, and the test itself goes
    // on.
    void click_in_row(std::string_view label, std::string_view row) {
        const auto at = test_support::text_centre_in_row(label, row);
        ASSERT_TRUE(at) << "not drawn: " << label << " in " << row << "\n" << ui.text();
        ui.click(*at, body());
    }
    void click(std::string_view label) {
        const auto at = test_support::text_centre(label);
        ASSERT_TRUE(at) << "not drawn: " << label << "\n" << ui.text();
        ui.click(*at, body());
    }
    bool drew(std::string_view text) const { return ui.drew_text(text); }
    // The outcomes of the tab's own kind, in order.
    std::vector<Outcome> own() const {
        std::vector<Outcome> kinds;
        // The tab can also return other kinds of outcome, such as a request to redraw later; those
        // are skipped, so the tests can compare exact lists.
        for (const auto& o : out)
            if (const auto* k = std::get_if<Outcome>(&o)) kinds.push_back(*k);
        return kinds;
    }

    test_support::ImGuiFixture ui;
    std::vector<proxy::ProxyOutputConfig> rows;
    vs::SharingUiState state;
    // Left at their defaults, these inputs describe a stopped proxy, a web server that is not
    // running and no phones nearby.
    vs::WebShareStatus web;
    proxy::ProxyStatus status;
    std::optional<std::string> aid;
    std::optional<proxy::AgedFix> fix;
    std::vector<proxy::Beacon> phones;
    vs::Outcomes out;
    int codes = 0;
};

TEST_F(SharingView, SectionsAndServiceRows) {
    // ImGui sizes its windows and tables from what it measured a frame earlier, so the second
    // frame is the one to look at.
    ui.frames(2, body());
    for (const char* text : {"Sharing", "SERVICES", "GCS LINKS", "RADAR / ATC FEEDS",
                             "HOME POSITION GPS", "RC LINK", "← SkarnVeldeWeb", "↔ P2P Remote",
                             "CODE100000", "Start Proxy", "stopped", "Status", "TX / RX"}) {
        SCOPED_TRACE(text);
        EXPECT_TRUE(drew(text)) << ui.text();
    }
    // The service rows added at the start do not count as an edit.
    EXPECT_FALSE(drew("Apply *"));
    EXPECT_FALSE(drew("unsaved changes"));
}

TEST_F(SharingView, AddInRadarFeedsAppendsADisabledClientAndShowsUnsavedInTheSameFrame) {
    ui.frames(2, body());
    click_in_row("+ Add", "RADAR / ATC FEEDS");
    // The two service rows and the new one.
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_EQ(rows.back(), vs::new_row(ProxyKind::Cat062Client));
    EXPECT_TRUE(state.dirty);
    EXPECT_TRUE(drew("Apply *")) << ui.text();
    EXPECT_TRUE(drew("unsaved changes — click Apply"));
    // Adding a row only marks the list as unsaved; nothing is applied until the button is clicked.
    EXPECT_TRUE(own().empty());
    // The new row itself is looked for one frame later than the unsaved mark.
    ui.frame(body());
    EXPECT_TRUE(drew("→ CAT-062 Client")) << ui.text();
    EXPECT_TRUE(drew("CAT-062 Client :1170"));

    click("Apply *");
    EXPECT_EQ(own(), std::vector<Outcome>{Outcome::Apply});
    EXPECT_FALSE(state.dirty);
}

TEST_F(SharingView, RemovingADisabledRowAppliesTheRestAndClearsUnsaved) {
    rows.push_back(vs::new_row(ProxyKind::UdpClient));
    state.dirty = true;
    ui.frames(2, body());
    // Enabled: "Remove row" does nothing.
    rows.back().enabled = true;
    click_in_row("…", "UDP Client :14550");
    ui.frame(body());
    ASSERT_TRUE(drew("Remove row")) << ui.text();
    click("Remove row");
    // Still the two service rows and the UDP row: the item is shown for an enabled row but has no
    // effect.
    EXPECT_EQ(rows.size(), 3u);
    EXPECT_TRUE(own().empty());

    rows.back().enabled = false;
    ui.frames(2, body());
    // The menu may still be open after the click that did nothing, and a click on "…" could then
    // close it, so it is opened only when it is not showing.
    if (!drew("Remove row")) {
        click_in_row("…", "UDP Client :14550");
        ui.frame(body());
    }
    click("Remove row");
    EXPECT_EQ(rows.size(), 2u);
    // Removal applies at once, with no click on Apply, which is why the unsaved mark goes too.
    EXPECT_EQ(own(), std::vector<Outcome>{Outcome::Apply});
    EXPECT_FALSE(state.dirty);
    ui.frame(body());
    EXPECT_FALSE(drew("unsaved changes"));
}

TEST_F(SharingView, StopKeepsUnsavedStartClearsIt) {
    state.dirty = true;
    status.running = true;
    ui.frames(2, body());
    EXPECT_TRUE(drew("running"));
    click("Stop Proxy");
    EXPECT_EQ(own(), std::vector<Outcome>{Outcome::Stop});
    EXPECT_TRUE(state.dirty);
    // Without this the next check would see Stop followed by Start.
    out.clear();
    // The tab only reports that Stop was clicked; the running state is an input, so the test has
    // to change it itself.
    status.running = false;
    ui.frames(2, body());
    EXPECT_TRUE(drew("unsaved changes — click Apply"));
    click("Start Proxy");
    EXPECT_EQ(own(), std::vector<Outcome>{Outcome::Start});
    // Starting counts as applying the edited rows, whereas stopping left them unsaved.
    EXPECT_FALSE(state.dirty);
}

TEST_F(SharingView, SortReordersAndApplies) {
    // Put in front of the service rows, where sorting by kind must move it to the end.
    rows.insert(rows.begin(), vs::new_row(ProxyKind::TcpServer));
    ui.frames(2, body());
    click("Sort");
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_EQ(rows[0].kind, ProxyKind::SkarnVeldeWeb);
    EXPECT_EQ(rows[2].kind, ProxyKind::TcpServer);
    EXPECT_EQ(own(), std::vector<Outcome>{Outcome::Apply});
}

TEST_F(SharingView, WebLineFollowsTheServer) {
    ui.frames(2, body());
    // With no server address there is no API line at all.
    EXPECT_FALSE(drew("API:"));
    web.http_addr = "127.0.0.1:8580";
    web.http_running = true;
    ui.frames(2, body());
    EXPECT_TRUE(drew("API:"));
    EXPECT_TRUE(drew("http://127.0.0.1:8580/api/v1"));
    // The server runs but has no viewer files yet, so only the API line appears.
    EXPECT_FALSE(drew("Viewer:"));
    web.viewer_files = true;
    ui.frames(2, body());
    EXPECT_TRUE(drew("Viewer:"));
    // The row text selects the button that belongs to the API address and not the viewer's.
    click_in_row("Copy", "API:");
    EXPECT_EQ(own(), std::vector<Outcome>{Outcome::UrlCopied});
    EXPECT_STREQ(ImGui::GetClipboardText(), "http://127.0.0.1:8580/api/v1");
}

TEST_F(SharingView, ServiceRowMenusCannotRemove) {
    ui.frames(2, body());
    click_in_row("…", "← SkarnVeldeWeb");
    ui.frame(body());
    EXPECT_TRUE(drew("Token")) << ui.text();
    EXPECT_TRUE(drew("No map viewer bundle"));
    EXPECT_TRUE(drew("tools/setup.sh")); // the way to build the client, which the build has
    EXPECT_FALSE(drew("Remove row"));
    // A click outside closes the menu.
    ui.click(ImVec2(5, 790), body());
    ui.frame(body());
    EXPECT_FALSE(drew("Token"));
    click_in_row("…", "↔ P2P Remote");
    ui.frame(body());
    ASSERT_TRUE(drew("Regenerate")) << ui.text();
    EXPECT_FALSE(drew("Remove row"));
    // Index 1 is the P2P row from the constructor; its new code comes from `next_code` through
    // `new_pair_code`.
    const std::string before = rows[1].pair_code;
    click("Regenerate");
    EXPECT_NE(rows[1].pair_code, before);
    EXPECT_EQ(rows[1].pair_code.size(), 10u);
    // A new code is an edit like any other and waits for Apply.
    EXPECT_TRUE(state.dirty);
}

TEST_F(SharingView, PairCodeCopiesAndSaysSoForOnePointTwoSeconds) {
    ui.frames(2, body());
    click("CODE100000");
    EXPECT_EQ(own(), std::vector<Outcome>{Outcome::PairCodeCopied});
    EXPECT_STREQ(ImGui::GetClipboardText(), "CODE100000");
    EXPECT_TRUE(drew("Copied")) << ui.text();
    // With no input nothing else would cause a redraw, so the tab asks for one in 150 ms;
    // otherwise "Copied" could stay on screen past its time.
    EXPECT_TRUE(std::find(out.begin(), out.end(),
                          vs::Outcomes::value_type{
                              views::RedrawAfter{std::chrono::milliseconds(150)}}) != out.end());
    // The fixture's clock moves 1/60 s a frame: 1.2 s is 72 frames.
    ui.set_mouse_pos(ImVec2(-100, -100));
    // 60 frames are 1.0 s, still inside the limit; the 14 more make 74 frames or about 1.23 s,
    // just past it.
    ui.frames(60, body());
    EXPECT_TRUE(drew("Copied"));
    ui.frames(14, body());
    EXPECT_FALSE(drew("Copied"));
}

// The status of the rows as the proxy reports it: each service row idle, then `entry` for a
// third row.
proxy::ProxyStatus running_with(proxy::ProxyOutputState entry) {
    proxy::ProxyStatus s;
    s.running = true;
    // Entries line up with the rows by position, so the two service rows need theirs before
    // `entry` can be the third.
    s.outputs.resize(2);
    for (auto& service : s.outputs)
        service.enabled = true;
    // Without this the row would read "not applied" and the error or refusals under test would not
    // show.
    entry.enabled = true;
    s.outputs.push_back(std::move(entry));
    return s;
}

// At the window's narrowest width (1140 points, of which the side panel takes 170) a long status is
// cut to its column: TX / RX and the row's menu stay on screen, and the whole status shows on
// hover.
TEST_F(SharingView, ALongStatusIsCutAndTheRowEndsOnScreen) {
    constexpr float narrowest = 1140 - 170;
    ui.io().DisplaySize = ImVec2(narrowest, 800);
    auto udp = vs::new_row(ProxyKind::UdpClient);
    // A disabled row would show "disabled" and no traffic.
    udp.enabled = true;
    rows.push_back(udp);
    proxy::ProxyOutputState entry;
    // With 28 characters this is below the 40-character limit for errors, so any cut seen here
    // comes from the width of the column.
    entry.error = "send: Network is unreachable";
    entry.sent = 48213;
    entry.dropped = 12;
    entry.received = 9120;
    status = running_with(entry);
    ui.frames(3, body());

    ASSERT_TRUE(drew("48213 (-12) / 9120")) << ui.text();
    // The last word of the error is gone from the cell, which shows that the text was cut.
    EXPECT_FALSE(drew("unreachable"));
    const auto line = test_support::glyphs_on_line("UDP Client :14550");
    ASSERT_FALSE(line.empty()) << ui.text();
    EXPECT_EQ(line.back().codepoint, U'…') << "the row's menu ends the line";
    // The right edge of the last glyph must lie within the 970 points of the display.
    EXPECT_LE(line.back().max.x, narrowest);
    for (const char* other : {"← SkarnVeldeWeb", "↔ P2P Remote"}) {
        SCOPED_TRACE(other);
        const auto service = test_support::glyphs_on_line(other);
        ASSERT_FALSE(service.empty());
        EXPECT_EQ(service.back().codepoint, U'…');
        EXPECT_LE(service.back().max.x, narrowest);
    }

    // The start of the text survives the cut, so it is a dependable place to hover; the frame
    // after the move draws the tooltip.
    ui.move_mouse(test_support::expect_text_centre(ui, "error: "), body());
    ui.frame(body());
    EXPECT_TRUE(drew("error: send: Network is unreachable")) << ui.text();
}

// A UDP row whose peer does not listen says so, with where it sends and the refusals on hover.
TEST_F(SharingView, NoListenerIsNeutralWithTheRefusalsOnHover) {
    auto udp = vs::new_row(ProxyKind::UdpClient);
    udp.enabled = true;
    rows.push_back(udp);
    proxy::ProxyOutputState entry;
    entry.label = "127.0.0.1:14550";
    entry.connected = true;
    entry.no_listener = true;
    entry.refused = 42;
    status = running_with(entry);
    ui.frames(2, body());
    ASSERT_TRUE(drew("no listener")) << ui.text();
    // This covers the whole tab: the web server is down too, but its row is disabled and so does
    // not read "error".
    EXPECT_FALSE(drew("error"));
    ui.move_mouse(test_support::expect_text_centre(ui, "no listener"), body());
    ui.frame(body());
    EXPECT_TRUE(drew("No program listens on 127.0.0.1:14550 right now")) << ui.text();
    EXPECT_TRUE(drew("Datagrams refused so far: 42"));
}

// The highest alpha among the vertices a window drew in the last frame.
int strongest_alpha(const ImGuiWindow* window) {
    int strongest = 0;
    // A vertex packs its colour into 32 bits; the shift and mask take out the alpha, 0 to 255. The
    // highest value is used because smoothed edges are partly transparent even in an opaque
    // window, while fading lowers every vertex. A window that drew nothing gives 0.
    for (const ImDrawVert& v : window->DrawList->VtxBuffer)
        strongest = std::max(strongest, static_cast<int>(v.col >> IM_COL32_A_SHIFT) & 0xFF);
    return strongest;
}

// A new row is disabled until ticked and drawn faded; its Kind list and its menu are not.
TEST_F(SharingView, ADisabledRowsKindListAndMenuOpenOpaque) {
    ui.frames(2, body());
    click_in_row("+ Add", "GCS LINKS");
    ui.frame(body());
    ASSERT_FALSE(rows.back().enabled);
    // "→ UDP Client" is the text of the Kind field and "UDP Client :14550" the name that
    // identifies the row.
    click_in_row("→ UDP Client", "UDP Client :14550");
    ui.frame(body());
    ASSERT_TRUE(drew("← UDP Server")) << ui.text();
    // Checked first because `back` needs a stack that is not empty; the last entry is the popup
    // opened most recently.
    ASSERT_FALSE(GImGui->OpenPopupStack.empty());
    EXPECT_EQ(strongest_alpha(GImGui->OpenPopupStack.back().Window), 255);
    click("→ TCP Client");
    EXPECT_EQ(rows.back().kind, ProxyKind::TcpClient);

    ui.frames(2, body());
    // The row is now named "TCP Client :14550": changing the kind kept the port and did not bring
    // in the 5760 a new TCP client starts with.
    click_in_row("…", "TCP Client :14550");
    ui.frame(body());
    ASSERT_TRUE(drew("Remove row")) << ui.text();
    ASSERT_FALSE(GImGui->OpenPopupStack.empty());
    EXPECT_EQ(strongest_alpha(GImGui->OpenPopupStack.back().Window), 255);
}

} // namespace

} // namespace views_sharing_sharing_view_test
