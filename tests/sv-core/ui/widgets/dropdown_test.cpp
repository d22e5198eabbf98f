// Dropdown: the pure decisions, then the widget driven through a headless ImGui.
#include "imgui_fixture.hpp"
#include "ui/theme.hpp"
#include "ui/widgets/dropdown.hpp"

#include <algorithm>
#include <functional>
#include <gtest/gtest.h>
#include <imgui_internal.h>
#include <string>
#include <utility>
#include <vector>

namespace core_ui_widgets_dropdown_test {

namespace {

using test_support::ImGuiFixture;
using widgets::Dropdown;
namespace dd = widgets::dropdown;

// --- Decisions ----------------------------------------------------------------------------------

std::vector<dd::Row> rows_of(std::initializer_list<std::string_view> labels) {
    std::vector<dd::Row> rows;
    for (std::string_view l : labels)
        rows.push_back({l});
    return rows;
}

// filter_rows returns indices into the rows it was given, in their order. "alt" finds rows 0 and 1
// but not "A-l-t", whose hyphens break the substring, and "висо" must also find the upper-case
// "ВИСОТА max", so folding ASCII case alone would fail here. An empty filter keeps every row, even
// the one with an empty label, which no other filter matches.
TEST(DropdownFilter, MatchesLabelsAsUnicodeSubstrings) {
    const auto rows = rows_of({"Altitude", "Max ALT", "A-l-t", "Висота", "ВИСОТА max", ""});
    struct Case {
        const char* filter;
        std::vector<std::size_t> want;
    };
    const Case cases[] = {
        {"alt", {0, 1}},  {"ALT", {0, 1}}, {"", {0, 1, 2, 3, 4, 5}},
        {"висо", {3, 4}}, {"max", {1, 4}}, {"zzz", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.filter);
        EXPECT_EQ(dd::filter_rows(rows, c.filter), c.want);
    }
}

// Each case is one frame's input to apply_keys: the current highlight, the number of visible rows
// and the four keys. A highlight beyond the list goes to 0 rather than to the last row (4 of 2
// becomes 0). Enter and Escape both close, but only Enter yields a pick. With no rows there is no
// index to wrap to or pick, so only Escape has an effect.
TEST(DropdownKeys, HighlightMovesWithWrapAroundAndEnterPicks) {
    struct Case {
        const char* name;
        std::size_t highlight;
        std::size_t count;
        bool up, down, enter, escape;
        std::size_t want_highlight;
        std::optional<std::size_t> want_pick;
        bool want_close;
    };
    const Case cases[] = {
        {"down", 1, 5, false, true, false, false, 2, std::nullopt, false},
        {"down on the last wraps to the first", 4, 5, false, true, false, false, 0, std::nullopt,
         false},
        {"up on the first wraps to the last", 0, 5, true, false, false, false, 4, std::nullopt,
         false},
        {"down wins over up", 2, 5, true, true, false, false, 3, std::nullopt, false},
        {"stale highlight folds to the first", 4, 2, false, false, false, false, 0, std::nullopt,
         false},
        {"enter picks the highlight", 3, 5, false, false, true, false, 3, 3, true},
        {"escape closes", 3, 5, false, false, false, true, 3, std::nullopt, true},
        {"empty list: arrows do nothing", 0, 0, true, true, false, false, 0, std::nullopt, false},
        {"empty list: enter does nothing", 0, 0, false, false, true, false, 0, std::nullopt, false},
        {"empty list: escape still closes", 0, 0, false, false, false, true, 0, std::nullopt, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto out = dd::apply_keys(c.highlight, c.count, c.up, c.down, c.enter, c.escape);
        EXPECT_EQ(out.highlight, c.want_highlight);
        EXPECT_EQ(out.picked, c.want_pick);
        EXPECT_EQ(out.close, c.want_close);
    }
}

// A missing width gives 160, while a given one is raised to at least 140, so 90 becomes 140 and
// 300 stays. The list's height is the smaller of the two arguments. The content height of 3 * 13 +
// 3 * 4 is 51, and an empty list gives 0 rather than a negative gap.
TEST(DropdownLayout, SizesOfFaceAndList) {
    EXPECT_EQ(dd::face_label("Hybrid"), "Hybrid  ⏷");
    EXPECT_EQ(dd::face_label(""), "  ⏷");
    EXPECT_EQ(dd::min_width(std::nullopt), 160);
    EXPECT_EQ(dd::min_width(90.0f), 140);
    EXPECT_EQ(dd::min_width(300.0f), 300);
    EXPECT_EQ(dd::list_height(120, 300), 120);
    EXPECT_EQ(dd::list_height(900, 300), 300);
    EXPECT_EQ(dd::list_height(900, 100), 100);
    EXPECT_EQ(dd::list_content_height(3, 1, 13, 4), 3 * 13 + 3 * 4);
    EXPECT_EQ(dd::list_content_height(0, 0, 13, 4), 0);
}

// The ids are resolved inside a frame, where ImGui has a current window. A literal and a
// std::string with the same text must give the same id, and an index must tell apart rows that
// share a name, also from the name without an index.
TEST(DropdownId, SameSourceSameIdRowsApart) {
    ImGuiFixture ui;
    ui.frame([] {
        using widgets::IdSource;
        EXPECT_EQ(IdSource("joy_btn_dd_3").resolve(),
                  IdSource(std::string("joy_btn_dd_3")).resolve());
        EXPECT_EQ(IdSource("proxy_kind", 2).resolve(), IdSource("proxy_kind", 2).resolve());
        EXPECT_NE(IdSource("proxy_kind", 2).resolve(), IdSource("proxy_kind", 3).resolve());
        EXPECT_NE(IdSource("proxy_kind", 2).resolve(), IdSource("proxy_kind").resolve());
    });
}

// --- Widget -------------------------------------------------------------------------------------

// One dropdown over int values in the host window, drawn the same way every frame.
class DropdownWidget : public ::testing::Test {
protected:
    void SetUp() override { theme::apply_theme(theme::Theme::Dark); }

    ImGuiFixture ui;
    // The current value handed to the dropdown. A pick does not change it: draw_dropdown only
    // records the pick, so it stays as the test set it.
    int value = 0;
    std::vector<std::pair<int, std::string>> entries;
    std::vector<std::size_t> separated; // entries with a separator above them
    std::optional<float> width;
    std::optional<float> max_height;
    std::optional<std::string> face_override;
    std::optional<int> picked; // the last pick
    int pick_frames = 0;       // frames that reported a pick
    float row_alpha = 1;       // the opacity the dropdown's row is drawn at
    // Filled in by draw_dropdown, as is face, so a frame must be drawn before is_open, highlight
    // or click_face can be used.
    ImGuiID id = 0;
    test_support::ItemRect face;

    // The alpha covers the whole draw_dropdown call, so the popup opened by show() is also drawn
    // while the row's opacity is pushed.
    void body() {
        ImGui::PushStyleVar(ImGuiStyleVar_Alpha, row_alpha);
        draw_dropdown();
        ImGui::PopStyleVar();
    }
    // The dropdown is built anew each frame from the fields, so a test changes a field and draws
    // another frame to see the effect. A separator is added just before the item it belongs to,
    // and the options are set before show().
    void draw_dropdown() {
        Dropdown<int> d("dd", value);
        for (std::size_t i = 0; i < entries.size(); ++i) {
            if (std::ranges::count(separated, i) != 0) d.separator();
            d.item(entries[i].first, entries[i].second);
        }
        if (width) d.width(*width);
        if (max_height) d.max_height(*max_height);
        if (face_override) d.selected_text(*face_override);
        const auto result = d.show();
        face = {result.face.min, result.face.max};
        // Resolved inside the frame and right after show(), so that it comes from the same ID
        // stack as the widget's own id. The helpers below use it as the seed for the popup and
        // highlight keys.
        id = widgets::IdSource("dd").resolve();
        if (result.picked) {
            picked = result.picked;
            ++pick_frames;
        }
    }
    // The lambda holds only this and reads the fields when a frame runs, so changes made between
    // frames reach the next one.
    std::function<void()> drawer() {
        return [this] { body(); };
    }
    // Value, index and label number are the same here, so a picked value can be compared directly
    // with a row number.
    void numbered(int count) {
        entries.clear();
        for (int i = 0; i < count; ++i)
            entries.push_back({i, "entry " + std::to_string(i)});
    }

    void frame() { ui.frame(drawer()); }
    // Click the face, then one more frame: ImGui hides a new popup in its first frame.
    void click_face() {
        ui.click(face.center(), drawer());
        frame();
    }
    // The first frame gives face and id their values, which the click and the check need. The list
    // must be closed on entry, because a click on the face of an open list closes it. A failed
    // ASSERT_TRUE leaves only this helper; the calling test goes on.
    void open() {
        frame();
        click_face();
        ASSERT_TRUE(is_open());
    }
    void press(ImGuiKey key) { ui.press_key(key, drawer()); }
    void type(std::string_view text) {
        ui.type_text(text, drawer());
        frame();
    }
    // Rebuilds the popup's id by hashing popup_key with the dropdown's id as seed. It is asked
    // between frames, outside any popup, so the whole stack of open popups is searched.
    bool is_open() {
        ui.io();
        return ImGui::IsPopupOpen(ImHashStr(dd::popup_key, 0, id), ImGuiPopupFlags_AnyPopupLevel);
    }
    ImGuiStorage& storage() {
        ui.io();
        return ImGui::FindWindowByName("##test_host")->StateStorage;
    }
    // The highlight lives in the host window's storage, not in the popup's. A missing key also
    // reads as 0, so a 0 alone does not prove that the widget stored anything.
    int highlight() { return storage().GetInt(ImHashStr(dd::focus_key, 0, id), 0); }
    // The entries are in the first child window of the first open popup. The result is null when
    // no popup is open or it has no child yet. Fetch it again after drawing frames instead of
    // keeping the pointer.
    ImGuiWindow* list() {
        ui.io();
        ImGuiWindow* popup =
            GImGui->OpenPopupStack.empty() ? nullptr : GImGui->OpenPopupStack[0].Window;
        return popup != nullptr && !popup->DC.ChildWindows.empty() ? popup->DC.ChildWindows[0]
                                                                   : nullptr;
    }
    // Centre of the k-th visible row (no separators above it).
    ImVec2 row_center(int k) {
        // The list must be open, as the result of list() is used unchecked. Rows are one text line
        // high and one item spacing apart: with a line of 13 and a spacing of 4, row 2 has its
        // centre 2 * 17 + 6.5 = 40.5 below the top of the unscrolled list.
        ImGuiWindow* l = list();
        const float row_h = ImGui::GetTextLineHeight();
        const float step = row_h + ui.style().ItemSpacing.y;
        return ImVec2(l->Pos.x + 20, l->Pos.y - l->Scroll.y + k * step + row_h / 2);
    }
};

TEST_F(DropdownWidget, FilterFieldFromEightEntriesFocusedAtOpening) {
    numbered(7);
    open();
    EXPECT_FALSE(ui.drew_text("search..."));
    EXPECT_TRUE(ui.drew_text("entry 6"));
    press(ImGuiKey_Escape);
    EXPECT_FALSE(is_open());

    numbered(8);
    open();
    EXPECT_TRUE(ui.drew_text("search..."));
    // Focused: typing goes straight into the field.
    type("7");
    EXPECT_TRUE(ui.drew_text("entry 7"));
    EXPECT_FALSE(ui.drew_text("entry 6"));
}

TEST_F(DropdownWidget, FilterKeepsMatchingLabelsNeverValues) {
    // Eight entries, the fewest that show the search field by default. The value 42 has no digits
    // in its label, so typing "42" would find it only if values were searched.
    entries = {{1, "Altitude"}, {2, "Max ALT"}, {3, "A-l-t"}, {42, "forty-two"},
               {5, "five"},     {6, "six"},     {7, "seven"}, {8, "eight"}};
    open();
    type("alt");
    EXPECT_TRUE(ui.drew_text("Altitude"));
    EXPECT_TRUE(ui.drew_text("Max ALT"));
    EXPECT_FALSE(ui.drew_text("A-l-t"));
    press(ImGuiKey_Escape);
    open();
    type("42");
    EXPECT_TRUE(ui.drew_text("no matches"));
    EXPECT_FALSE(ui.drew_text("forty-two"));
}

TEST_F(DropdownWidget, NoMatchesIgnoresEnterAndArrowsEscapeCloses) {
    numbered(8);
    // Differs from the first row's value, so a wrong pick of that row would be reported and
    // counted instead of passing as a pick of the current entry.
    value = 3;
    open();
    type("nothing like it");
    EXPECT_TRUE(ui.drew_text("no matches"));
    for (ImGuiKey key : {ImGuiKey_DownArrow, ImGuiKey_UpArrow, ImGuiKey_Enter})
        press(key);
    EXPECT_TRUE(is_open());
    EXPECT_EQ(pick_frames, 0);
    press(ImGuiKey_Escape);
    EXPECT_FALSE(is_open());
    EXPECT_EQ(pick_frames, 0);
}

TEST_F(DropdownWidget, HighlightFallsBackWhenTheFilterShortensTheList) {
    entries = {{0, "alpha"}, {1, "beta"}, {2, "gamma"}, {3, "delta"}, {4, "epsilon"}};
    separated.clear();
    frame();
    // Five entries show no filter field: use a low threshold for this one.
    auto body = [this] {
        Dropdown<int> d("dd", value);
        for (const auto& [v, l] : entries)
            d.item(v, l);
        const auto r = d.filter_min_items(1).show();
        face = {r.face.min, r.face.max};
        id = widgets::IdSource("dd").resolve();
        if (r.picked) picked = r.picked;
    };
    ui.frame(body);
    ui.click(face.center(), body);
    ui.frame(body);
    ui.press_key(ImGuiKey_UpArrow, body); // first -> last
    EXPECT_EQ(highlight(), 4);
    ui.type_text("ta", body); // beta, delta
    ui.frame(body);
    // The old highlight 4 lies beyond the two rows left, so it goes to the first one.
    EXPECT_EQ(highlight(), 0);
    ui.press_key(ImGuiKey_Enter, body);
    // The pick is the value of the entry behind the filtered row: row 0 of the matches is beta,
    // with value 1, not the first entry alpha.
    EXPECT_EQ(picked, 1); // beta
}

TEST_F(DropdownWidget, ArrowsWrapAndEnterPicksInThatFrameOnly) {
    numbered(5);
    value = 0;
    open();
    EXPECT_EQ(highlight(), 0);
    press(ImGuiKey_UpArrow);
    EXPECT_EQ(highlight(), 4);
    press(ImGuiKey_DownArrow);
    EXPECT_EQ(highlight(), 0);
    // Both keys fall in one frame and Down wins, so the highlight goes from 0 to 1. The Enter
    // below picks that row.
    ui.press_keys({ImGuiKey_UpArrow, ImGuiKey_DownArrow}, drawer());
    EXPECT_EQ(highlight(), 1);

    // Enter picks in its own frame; the next frame reports nothing.
    ui.set_key(ImGuiKey_Enter, true);
    // The key is set by hand rather than through press(), so the frame with the pick and the one
    // after it can be checked apart.
    frame();
    EXPECT_EQ(picked, 1);
    EXPECT_EQ(pick_frames, 1);
    EXPECT_FALSE(is_open());
    ui.set_key(ImGuiKey_Enter, false);
    frame();
    EXPECT_EQ(pick_frames, 1);
}

TEST_F(DropdownWidget, PickingTheCurrentEntryClosesWithoutReport) {
    numbered(5);
    value = 0;
    open();
    press(ImGuiKey_Enter); // highlight starts on the first row, the current value
    EXPECT_FALSE(is_open());
    EXPECT_EQ(pick_frames, 0);
}

TEST_F(DropdownWidget, MouseClickOnARowPicksIt) {
    numbered(5);
    value = 0;
    open();
    const ImVec2 third = row_center(2);
    ui.move_mouse(third, drawer());
    ui.set_mouse_down(true);
    frame();
    // Pressing the button does not pick yet; the pick comes in the frame of the release.
    EXPECT_EQ(pick_frames, 0);
    ui.set_mouse_down(false);
    frame();
    EXPECT_EQ(picked, 2);
    EXPECT_EQ(pick_frames, 1);
    EXPECT_FALSE(is_open());
    frame();
    EXPECT_EQ(pick_frames, 1);
}

TEST_F(DropdownWidget, ReopeningResetsFilterAndHighlight) {
    numbered(10);
    open();
    // All ten labels contain "entry", so the list stays full and the highlight has room to move,
    // while the field holds text that reopening must clear.
    type("entry");
    press(ImGuiKey_DownArrow);
    EXPECT_EQ(highlight(), 1);
    press(ImGuiKey_Escape);
    EXPECT_FALSE(is_open());
    open();
    EXPECT_EQ(highlight(), 0);
    EXPECT_TRUE(ui.drew_text("search..."));
    EXPECT_TRUE(ui.drew_text("entry 9"));
    type("9"); // focused again
    EXPECT_FALSE(ui.drew_text("entry 8"));
}

TEST_F(DropdownWidget, FaceTogglesAndAClickOutsideCloses) {
    numbered(3);
    open();
    // For ImGui a click on the face is also a click outside the popup. It must leave the list
    // closed, not close it and open it again at once.
    click_face();
    EXPECT_FALSE(is_open());
    click_face();
    EXPECT_TRUE(is_open());
    ui.click(ImVec2(1000, 700), drawer());
    EXPECT_FALSE(is_open());
    EXPECT_EQ(pick_frames, 0);
}

TEST_F(DropdownWidget, EqualValuesShowTheFirstLabelAndAllAreSelected) {
    entries = {{1, "one"}, {2, "two (first)"}, {2, "two (second)"}, {3, "three"}};
    value = 2;
    open();
    EXPECT_TRUE(ui.drew_text("two (first)  ⏷"));
    // A colour of its own for selected rows: the highlight (first row) and both rows of value 2.
    ui.style().Colors[ImGuiCol_Header] = ImVec4(0.1f, 0.2f, 0.3f, 1.0f);
    ui.move_mouse(ImVec2(1000, 700), drawer());
    // Each unrounded filled rectangle has 4 vertices. Rows 0, 1 and 2 are filled, the first as the
    // highlight and the others as selected, which makes 12. The mouse was moved away so that no
    // hovered row changes the count.
    EXPECT_EQ(ui.vertex_count(ImGui::ColorConvertFloat4ToU32(ImVec4(0.1f, 0.2f, 0.3f, 1.0f))),
              3 * 4);
}

TEST_F(DropdownWidget, SeparatorsGoWithTheEntryBelow) {
    entries = {{0, "Serial"},     {1, "CRSF"},   {2, "TCP"},  {3, "UDP Server"},
               {4, "UDP Client"}, {5, "Remote"}, {6, "Demo"}, {7, "Log File"}};
    // Indices into entries: one separator above "TCP" and one above "Demo". "udp" matches only
    // entries 3 and 4, so both separators must go.
    separated = {2, 6};
    const ImVec4 line(0.9f, 0.1f, 0.9f, 1.0f);
    const ImU32 line_u32 = ImGui::ColorConvertFloat4ToU32(line);
    open();
    ui.style().Colors[ImGuiCol_Separator] = line;
    frame();
    EXPECT_TRUE(ui.colour_bounds(line_u32).has_value());
    const auto both = ui.vertex_count(line_u32);
    type("udp"); // no separated entry left
    EXPECT_EQ(ui.vertex_count(line_u32), 0);
    press(ImGuiKey_Escape);
    open();
    ui.style().Colors[ImGuiCol_Separator] = line;
    type("tcp"); // the first visible entry is separated: the list starts with its separator
    const auto one = ui.vertex_count(line_u32);
    EXPECT_GT(one, 0);
    EXPECT_LT(one, both);
    const auto bounds = ui.colour_bounds(line_u32);
    ASSERT_TRUE(bounds.has_value());
    // row_center leaves separators out, so this is the centre of a row starting at the very top of
    // the list. The real TCP row sits lower, beneath its separator.
    EXPECT_LT(bounds->max.y, row_center(0).y + 2); // above the TCP row
}

TEST_F(DropdownWidget, LongFaceTextIsCutWithAnEllipsis) {
    entries = {{0, "/dev/serial/by-id/usb-ArduPilot_fmuv3_3A0042000551383439363337-if00"}};
    width = 120.0f;
    frame();
    // A given width is taken exactly, and the text is cut to fit instead of widening the face.
    EXPECT_EQ(face.width(), 120);
    EXPECT_EQ(face.height(), theme::interact_height);
    EXPECT_TRUE(ui.drew_text("…"));
    EXPECT_FALSE(ui.drew_text("if00"));
    // Face text override and an unmatched value.
    value = 9;
    frame();
    // No entry has the value 9, so the label is empty and only the arrow shows. The two spaces
    // that face_label puts before it do not appear in the collected text.
    EXPECT_EQ(ui.text(), "⏷\n");
    face_override = "No ports";
    frame();
    EXPECT_TRUE(ui.drew_text("No ports  ⏷"));
}

TEST_F(DropdownWidget, ScrollsToKeepTheHighlightInView) {
    numbered(40);
    max_height = 100.0f;
    open();
    ImGuiWindow* l = list();
    ASSERT_NE(l, nullptr);
    EXPECT_EQ(l->Size.y, 100);
    EXPECT_EQ(l->Scroll.y, 0);
    // From row 0 the highlight wraps to row 39, far below the 100 visible points. ImGui applies a
    // scroll request in a later frame, hence the extra one.
    press(ImGuiKey_UpArrow); // to the last entry
    frame();
    l = list();
    EXPECT_GT(l->Scroll.y, 0);
    EXPECT_TRUE(ui.drew_text("entry 39"));
    // The face still shows "entry 0" followed by the arrow, as value is 0. The newline limits the
    // check to the row in the list.
    EXPECT_FALSE(ui.drew_text("entry 0\n"));
}

// The highest alpha among the vertices a window drew in the last frame.
int strongest_alpha(const ImGuiWindow* window) {
    // Stays 0 for a window without vertices, so a result of 255 also proves that something was
    // drawn. The maximum is used because smoothed edges have transparent vertices even in an
    // opaque window.
    int strongest = 0;
    for (const ImDrawVert& v : window->DrawList->VtxBuffer)
        strongest = std::max(strongest, static_cast<int>(v.col >> IM_COL32_A_SHIFT) & 0xFF);
    return strongest;
}

TEST_F(DropdownWidget, AFadedRowOpensAnOpaqueListThatStillPicks) {
    numbered(3);
    row_alpha = 0.5f;
    open();
    ImGuiWindow* popup = GImGui->OpenPopupStack[0].Window;
    ASSERT_NE(popup, nullptr);
    ASSERT_NE(list(), nullptr);
    // The popup and its child list have separate draw lists, so each is checked on its own.
    EXPECT_EQ(strongest_alpha(popup), 255) << "the list's frame and background";
    EXPECT_EQ(strongest_alpha(list()), 255) << "the entries";
    ui.click(row_center(2), drawer());
    EXPECT_EQ(picked, 2);
    EXPECT_FALSE(is_open());
}

TEST_F(DropdownWidget, ShortListShrinksToItsContent) {
    numbered(3);
    open();
    ImGuiWindow* l = list();
    ASSERT_NE(l, nullptr);
    // No scroll range means that all three rows fit, and the height below 100 shows that the list
    // did not keep a fixed size.
    EXPECT_EQ(l->ScrollMax.y, 0);
    EXPECT_LT(l->Size.y, 100);
    EXPECT_GE(l->Size.x, dd::popup_min_width);
}

} // namespace

} // namespace core_ui_widgets_dropdown_test
