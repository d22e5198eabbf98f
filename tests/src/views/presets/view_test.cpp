// The Presets tab drawn headless over a temporary presets folder: the library, the top bar, the
// table with its editors and apply buttons, and the bit lines. File jobs run in place after each
// frame, as the application runs them on a worker.
#include "click.hpp"
#include "imgui_fixture.hpp"
#include "temp_dir.hpp"
#include "text_locator.hpp"
#include "ui/theme.hpp"
#include "views/presets/presets.hpp"

#include <gtest/gtest.h>

namespace views_presets_view_test {

using namespace views::presets;
using protocol::Command;
using protocol::Parameter;
using test_support::text_centre;

namespace {

// Leaving out the mask gives an unmasked row, as most presets in these tests use.
PresetRow row(std::string name, float value, std::optional<std::uint32_t> mask = std::nullopt,
              std::string comment = {}) {
    return PresetRow{std::move(name), value, mask, std::move(comment)};
}

// Holds everything the tab reads and writes, so a test can set a field, draw, and look at the
// state, the files or the outcomes afterwards. Nothing reaches the tab until a frame is drawn.
class PresetView : public ::testing::Test {
protected:
    // The members are built before this body runs, so the gui fixture already exists when the
    // theme is applied.
    PresetView() { theme::apply_theme(theme::Theme::Dark); }

    test_support::ImGuiFixture::Body body() {
        return [this] {
            // Answers are collected at the start of each frame, so one placed in the fake
            // chooser's ready list reaches the tab in the next frame drawn.
            answers = dialogs.poll();
            const TabInputs in{reference, defs, key, offline, answers};
            for (auto& o : draw(state, params, in)) {
                // Requests for the file chooser go to the fake one and are counted. The other
                // outcomes pile up in out over all frames until a test clears it.
                if (const auto* choose = std::get_if<views::ChooseFile>(&o)) {
                    ++picks;
                    dialogs.open(choose->request);
                } else {
                    out.push_back(std::move(o));
                }
            }
            // Jobs run after the drawing, so what they change is seen on screen from the next
            // frame on.
            run_queued_blocking(state, dir, reference, defs, out);
        };
    }
    // Two frames by default: the first runs a queued Reload after its draw, the second shows the
    // loaded presets.
    void frames(int n = 2) { gui.frames(n, body()); }
    // The occurrence counts from 0 among equal labels, so 1 picks the second row's button. A
    // failed assertion here leaves only this helper; the test itself goes on.
    void click(std::string_view label, int occurrence = 0) {
        ASSERT_TRUE(test_support::click_text(gui, label, body(), occurrence));
    }
    void hover(std::string_view label) {
        const auto at = text_centre(label);
        ASSERT_TRUE(at) << "not drawn: " << label << "\n" << gui.text();
        gui.move_mouse(*at, body());
        gui.frames(2, body());
    }
    bool drew(std::string_view s) const { return gui.drew_text(s); }
    // Writes the file directly and then queues a reload, so the preset is in the state only after
    // a frame has been drawn.
    void save(const std::string& name, std::vector<PresetRow> rows) {
        ASSERT_TRUE(param_presets::save_preset(dir, name, rows));
        state.queued.push_back(Action::Reload{});
    }
    // Replaces the whole table instead of adding to it. The type 9 given here is the one a write
    // to the vehicle has to carry.
    void set_reference(std::initializer_list<std::pair<const char*, float>> values) {
        reference.clear();
        for (const auto& [name, value] : values)
            reference[name] = Parameter{.value = value, .param_type = 9};
    }
    // A missing preset fails the test but still returns an empty one, so there is something to
    // refer to. The result points into the loaded presets; fetch it again after drawing, as a
    // reload may replace them.
    const Preset& preset(std::string_view name) const {
        const Preset* p = find_preset(state.presets, name);
        EXPECT_NE(p, nullptr) << name;
        static const Preset none;
        return p ? *p : none;
    }

    // Has to stay ahead of data and dir, which are built from its path. Members are destroyed in
    // reverse order, so it also outlives them.
    test_support::TempDir tmp;
    test_support::ScopedEnv data{"XDG_DATA_HOME", tmp.path().c_str()};
    std::filesystem::path dir = tmp.path() / "skarnvelde" / "presets";
    test_support::ImGuiFixture gui{ImVec2(1400, 800)};
    PresetsUiState state;
    views::parameters::ParametersUiState params;
    protocol::ParamTable reference;
    param_meta::ParamDefs defs;
    std::optional<std::string> key;
    bool offline = false;
    Outcomes out;
    file_dialog::FakeDialogs dialogs; // the import chooser
    std::vector<file_dialog::Answer> answers;
    int picks = 0;
};

} // namespace

TEST_F(PresetView, EmptyLibraryThenCreate) {
    frames();
    EXPECT_TRUE(drew("No presets yet — star params on the Parameters tab and save them here, or "
                     "import a .param file"));
    click("Import .param");
    EXPECT_EQ(picks, 1);
    ASSERT_TRUE(dialogs.open_request);
    EXPECT_EQ(dialogs.open_request->purpose, import_dialog_purpose);
    // The chooser fails: the status line says so, and nothing is imported.
    dialogs.ready.push_back({dialogs.open_request->purpose, std::nullopt, "no desktop portal"});
    // The answer above copies its purpose from this request, so the request can be dropped only
    // after that.
    dialogs.open_request.reset();
    // A single frame, because the check below expects exactly one status.
    frames(1);
    EXPECT_EQ(out, (Outcomes{views::Status{protocol::FeedbackLevel::Warn,
                                           "File dialog failed: no desktop portal"}}));
    EXPECT_TRUE(state.queued.empty());
    out.clear();

    // The # is not kept in the file name, so the preset becomes "Quad 1" on disk and in the
    // selection.
    state.new_preset_name = "Quad #1";
    frames();
    EXPECT_TRUE(drew("From ★ (0)"));
    click("Create");
    EXPECT_TRUE(std::filesystem::exists(dir / "Quad 1.param"));
    EXPECT_EQ(state.selected, "Quad 1");
    frames();
    EXPECT_TRUE(drew("0 params")) << gui.text();
    EXPECT_TRUE(drew("Quad 1"));

    // The name exists now: Create is disabled, the snapshots would overwrite.
    state.new_preset_name = "Quad 1";
    params.favourites = {"A"};
    set_reference({{"A", 3}});
    frames();
    EXPECT_TRUE(drew("overwrites existing"));
    // The disabled button is still drawn, so the click finds its label. The unchanged rows prove
    // that it did nothing.
    click("Create");
    EXPECT_TRUE(preset("Quad 1").rows.empty());
    // The snapshot button stays usable for an existing name and replaces its rows, here with the
    // one favourite at its reference value.
    click("From ★ (1)");
    EXPECT_EQ(preset("Quad 1").rows, (std::vector<PresetRow>{row("A", 3)}));
}

TEST_F(PresetView, ApplyAgainstTheVehicleAndTheFile) {
    // One row of each kind: a plain difference, a masked difference in bit 0 alone (5 against the
    // low four bits of 0x34), and a parameter the reference lacks. The missing one is not among
    // the "2 differ".
    save("quad", {row("RTL_ALT", 1500), row("LOG_BITMASK", 5, 0x0Fu), row("MISSING", 1)});
    set_reference({{"RTL_ALT", 1200}, {"LOG_BITMASK", 0x34}});
    frames();
    EXPECT_TRUE(drew("FC"));
    EXPECT_TRUE(drew("2 differ"));
    EXPECT_TRUE(drew("1 not on FC"));
    EXPECT_TRUE(drew("not on FC"));
    EXPECT_TRUE(drew("1 bit(s): +bit 0"));
    EXPECT_TRUE(drew("/0xF"));

    click("Set");
    // On the vehicle, Set sends the value at once. The type comes from the reference, since a
    // preset row has none.
    EXPECT_EQ(out[0], (Outcome{views::Send{Command::SetParam{"RTL_ALT", 1500, 9}}}));
    out.clear();
    // Apply stages its two rows as edits even while connected. LOG_BITMASK becomes 0x35: the high
    // bits of 0x34 stay and the owned low four become 5. It also selects the changed group on the
    // Parameters tab.
    click("Apply (2)");
    EXPECT_EQ(params.edits.at("LOG_BITMASK"), 0x35);
    EXPECT_EQ(params.selected_groups, (std::set<std::string>{"_CHANGED"}));

    // Emptied so that the check at the end can only pass through the Stage button.
    params.edits.clear();
    offline = true;
    frames();
    EXPECT_TRUE(drew("FILE"));
    EXPECT_TRUE(drew("1 not in file"));
    EXPECT_FALSE(drew("Set"));
    // The second Stage button belongs to LOG_BITMASK, the second row of the preset.
    click("Stage", 1);
    EXPECT_EQ(params.edits.at("LOG_BITMASK"), 0x35);
}

TEST_F(PresetView, ReadOnlyRowsCannotBeApplied) {
    param_meta::ParamMeta meta;
    meta.read_only = true;
    defs["RO"] = meta;
    save("p", {row("RO", 2)});
    // The value differs from the preset's 2, so the read-only flag is the only reason for Set to
    // do nothing.
    set_reference({{"RO", 1}});
    frames();
    click("Set");
    EXPECT_TRUE(out.empty());
}

TEST_F(PresetView, ValueAndCommentEditors) {
    save("p", {row("RTL_ALT", 1500, std::nullopt, "home")});
    frames();
    click("1500");
    ASSERT_TRUE(state.value_edit);
    frames(1);
    // Selects the whole text first, so that typing replaces "1500" instead of adding to it.
    gui.set_modifiers(true, false, false);
    gui.press_key(ImGuiKey_A, body());
    gui.set_modifiers(false, false, false);
    gui.type_text(" 2.5 ", body());
    gui.press_key(ImGuiKey_Enter, body());
    EXPECT_FALSE(state.value_edit);
    EXPECT_EQ(preset("p").rows[0].value, 2.5f);

    click("2.5");
    frames(1);
    gui.set_modifiers(true, false, false);
    gui.press_key(ImGuiKey_A, body());
    gui.set_modifiers(false, false, false);
    gui.type_text("abc", body());
    gui.press_key(ImGuiKey_Enter, body());
    // Text that is not a number is not stored: the row keeps its earlier value and the user gets a
    // warning instead.
    EXPECT_EQ(preset("p").rows[0].value, 2.5f);
    ASSERT_FALSE(out.empty());
    EXPECT_EQ(out.back(),
              (Outcome{views::Status{protocol::FeedbackLevel::Warn, "Enter a numeric value"}}));

    // The comment editor: Escape drops the edit; a click elsewhere commits it.
    click("home");
    ASSERT_TRUE(state.comment_edit);
    frames(1);
    // Typed without selecting first, so the edit really differs from "home" when Escape drops it.
    gui.type_text(" more", body());
    gui.press_key(ImGuiKey_Escape, body());
    EXPECT_FALSE(state.comment_edit);
    EXPECT_EQ(preset("p").rows[0].comment, "home");
    click("home");
    frames(1);
    gui.set_modifiers(true, false, false);
    gui.press_key(ImGuiKey_A, body());
    gui.set_modifiers(false, false, false);
    gui.type_text("home more", body());
    // Clicking a plain label takes the focus away from the editor, which is enough to commit.
    click("Add:");
    EXPECT_EQ(preset("p").rows[0].comment, "home more");
}

TEST_F(PresetView, AddLineTakesTheReferenceValue) {
    save("p", {});
    set_reference({{"LOG_BITMASK", 6}});
    // The blank and the mixed case check that the typed name is normalised before the lookup,
    // which supplies the 6.
    state.add_name = "lOg_bitmask ";
    frames();
    click("+ Add");
    EXPECT_EQ(preset("p").rows, (std::vector<PresetRow>{row("LOG_BITMASK", 6)}));
    EXPECT_TRUE(state.add_name.empty());

    state.add_name = "NOT_THERE";
    frames();
    click("+ Add");
    EXPECT_EQ(out.back(), (Outcome{views::Status{protocol::FeedbackLevel::Warn,
                                                 std::string(add_value_warning)}}));
    EXPECT_EQ(preset("p").rows.size(), 1u);
    // The name field is cleared only after a successful add. After a warning it keeps its text, so
    // the user can add a value without typing the name again.
    EXPECT_EQ(state.add_name, "NOT_THERE");
}

TEST_F(PresetView, BitLinesCycleThroughTheirStates) {
    param_meta::ParamMeta meta;
    meta.bitmask = {{0, "Fast"}, {2, "Medium"}, {25, "Raw"}};
    defs["LOG_BITMASK"] = meta;
    save("p", {row("LOG_BITMASK", 1)});
    set_reference({{"LOG_BITMASK", 0}});
    state.expanded = {"LOG_BITMASK"};
    // In the DontCare step bit 0 is in neither the reference nor the row's mask. Showing all
    // documented bits keeps its line in place for the next click.
    state.all_bits = true;
    frames();
    EXPECT_TRUE(drew("bit 0  Fast"));
    EXPECT_TRUE(drew("bit 25  Raw"));
    EXPECT_TRUE(drew("All bits"));

    // The checkbox of bit 0 sits on the line of its label, in the PRESET column.
    const auto label = text_centre("bit 0  Fast");
    const auto header = text_centre("PRESET");
    ASSERT_TRUE(label && header);
    // A checkbox has no text to search for, so its place is worked out from two labels: the height
    // from the bit's line, the side from the column header. The 15 pixels depend on the column's
    // layout.
    const ImVec2 box(header->x - 15, label->y);
    // The row starts at 1, so bit 0 is Set and the first click clears it. The third click brings
    // it back to Set.
    const BitState want[] = {BitState::Clear, BitState::DontCare, BitState::Set};
    for (const BitState w : want) {
        gui.click(box, body());
        EXPECT_EQ(bit_state(preset("p").rows[0], 0), w);
        EXPECT_TRUE(drew("bit 0  Fast")) << "the line stays listed";
    }
}

TEST_F(PresetView, HeaderSortsAndTheTrailingLineIsNeverHovered) {
    save("p", {row("RC1_OPTION", 1), row("RC10_OPTION", 2), row("A", 3)});
    frames();
    click("NAME", -1);
    EXPECT_EQ(state.sort, SortMode::NameAsc);
    const auto rc10 = text_centre("RC10_OPTION");
    const auto rc1 = text_centre("RC1_OPTION");
    ASSERT_TRUE(rc10 && rc1);
    EXPECT_LT(rc10->y, rc1->y);

    // The two rows are neighbours after the sort, so the distance between them is the height of
    // one line.
    const float line = rc1->y - rc10->y;
    gui.move_mouse(ImVec2(rc1->x, rc1->y), body());
    gui.frames(1, body());
    // The index follows the sorted display: A is 0, RC10_OPTION 1 and RC1_OPTION 2.
    EXPECT_EQ(state.hovered_row, 2u);
    EXPECT_TRUE(drew("+ note"));
    // One line below the last row is the trailing line, which must not count as a row.
    gui.move_mouse(ImVec2(rc1->x, rc1->y + line), body());
    gui.frames(1, body());
    EXPECT_FALSE(state.hovered_row);
}

TEST_F(PresetView, RenameAndDelete) {
    save("a", {row("A", 1)});
    save("b", {row("B", 1)});
    frames();
    EXPECT_EQ(state.selected, "a");
    click("Rename");
    ASSERT_TRUE(state.renaming);
    // The second half of the pair is the text being edited. The # is dropped again, and the
    // selection follows the preset to its new name.
    state.renaming->second = "c #1";
    frames(1);
    click("OK");
    EXPECT_EQ(state.selected, "c 1");
    EXPECT_TRUE(std::filesystem::exists(dir / "c 1.param"));

    // The first click only asks: the button turns into "Sure?", and the file is removed by the
    // second click. The frame in between draws the new label so it can be found.
    click("Delete");
    EXPECT_TRUE(state.confirm_delete);
    frames(1);
    click("Sure?");
    EXPECT_FALSE(std::filesystem::exists(dir / "c 1.param"));
    frames();
    EXPECT_EQ(state.selected, "b") << "the first remaining preset";
}

} // namespace views_presets_view_test
