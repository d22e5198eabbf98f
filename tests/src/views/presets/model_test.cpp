// The pure rules of the Presets tab: status against the reference, snapshots, the Add line, the
// display list, the cells and the bit lines.
#include "same_value_cases.hpp"
#include "views/presets/presets.hpp"

#include <gtest/gtest.h>

namespace views_presets_model_test {

using namespace views::presets;
using protocol::Parameter;
using views::param_kit::Tone;
using views::param_kit::ToneText;

namespace {

// Without a mask the row stands for the whole value; with one it owns only the mask's bits and
// leaves the others to the reference. A mask of 0 is therefore not the same as no mask: it marks a
// masked row that owns nothing.
PresetRow row(std::string name, float value, std::optional<std::uint32_t> mask = std::nullopt,
              std::string comment = {}) {
    return PresetRow{std::move(name), value, mask, std::move(comment)};
}

// Each entry gets the same param_type, so the rules under test can depend only on name and value.
// A name given twice would keep its last value.
protocol::ParamTable table(std::initializer_list<std::pair<const char*, float>> values) {
    protocol::ParamTable out;
    for (const auto& [name, value] : values)
        out[name] = Parameter{.value = value, .param_type = 9};
    return out;
}

// Only the bit names are filled in. The value names stay empty, so a meaning built from this
// metadata has to come from the bits.
param_meta::ParamMeta bits_meta(std::vector<std::pair<std::uint8_t, std::string>> bits) {
    param_meta::ParamMeta meta;
    meta.bitmask = std::move(bits);
    return meta;
}

// Reduces each display line to its parameter name and bit number. An empty bit marks the
// parameter's own line, a number one of the bit lines below it, so a single comparison checks both
// order and nesting.
std::vector<std::pair<std::string, std::optional<std::uint8_t>>>
lines_of(const std::vector<DisplayRow>& lines) {
    std::vector<std::pair<std::string, std::optional<std::uint8_t>>> out;
    for (const auto& l : lines)
        out.emplace_back(l.row->name, l.bit);
    return out;
}

} // namespace

TEST(PresetStatus, LibraryAndStatusLine) {
    // INS_ACCOFFS_X is the one row that counts as calibration or trim, which is why the amber
    // warning ends the status line in each case, whatever the reference holds.
    const Preset preset{"p", {row("A", 1), row("B", 2), row("INS_ACCOFFS_X", 0.1f)}};
    struct Case {
        const char* name;
        protocol::ParamTable reference;
        bool offline;
        ToneText library;
        std::vector<ToneText> line;
    };
    // The two texts answer different questions. With one row missing and none differing the
    // library says "0 differ", because a missing row rules out "match", and the status line gives
    // the missing count. With two rows differing only the library carries that number; the status
    // line then adds nothing about it.
    const Case cases[] = {
        {"no reference",
         {},
         false,
         {Tone::Weak, "3 params"},
         {{Tone::Default, "3 params"},
          {Tone::Grey, "3 not on FC"},
          {Tone::Amber, "1 cal/trim param(s) — dangerous on another airframe"}}},
        {"everything matches",
         table({{"A", 1}, {"B", 2}, {"INS_ACCOFFS_X", 0.1f}}),
         true,
         {Tone::Green, "match"},
         {{Tone::Default, "3 params"},
          {Tone::Green, "File matches this preset"},
          {Tone::Amber, "1 cal/trim param(s) — dangerous on another airframe"}}},
        {"one missing, none differing",
         table({{"A", 1}, {"B", 2}}),
         false,
         {Tone::Amber, "0 differ"},
         {{Tone::Default, "3 params"},
          {Tone::Grey, "1 not on FC"},
          {Tone::Amber, "1 cal/trim param(s) — dangerous on another airframe"}}},
        {"differing offline",
         table({{"A", 5}, {"B", 6}, {"INS_ACCOFFS_X", 0.1f}}),
         true,
         {Tone::Amber, "2 differ"},
         {{Tone::Default, "3 params"},
          {Tone::Amber, "1 cal/trim param(s) — dangerous on another airframe"}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // One summary feeds both texts. Whether there is a reference at all is passed separately,
        // so an empty table gives the neutral "3 params" in the library instead of a count of
        // differences.
        const Summary s = summarize(preset, c.reference);
        EXPECT_EQ(library_status(s, !c.reference.empty()), c.library);
        EXPECT_EQ(status_line(s, !c.reference.empty(), c.offline), c.line);
    }
    EXPECT_EQ(select_prompt(true), "Select a preset to see its diff against the file");
}

TEST(PresetStatus, DiffersUnlessTheSameValue) {
    for (const same_value_cases::Case& c : same_value_cases::cases) {
        SCOPED_TRACE(c.name);
        // The shared cases decide when two floats are the same value. An unmasked row has to
        // follow them exactly: it differs just when the case says the values are not the same.
        const Parameter p{.value = c.a};
        EXPECT_EQ(row_differs(row("A", c.b), &p), !c.same);
    }
}

TEST(PresetStatus, Differs) {
    // Builds a masked row from an exact 32-bit word. Passing the word through row() would turn it
    // into a float first, and a float keeps only 24 significant bits, so the low bits these cases
    // are about would be lost.
    const auto word = [](std::uint32_t bits, std::uint32_t mask) {
        PresetRow r{"A", 0, mask, ""};
        param_presets::set_row_bits(r, bits);
        return r;
    };
    struct Case {
        const char* name;
        PresetRow row;
        std::optional<float> reference;
        bool differs;
    };
    // For a masked row only the bits in the mask are compared. 0x35 & 0x0F is 5, equal to the row,
    // while 0x34 & 0x0F is 4, so bit 0 differs. The last three cases need the row's exact word:
    // 2^24 + 1 rounds to 2^24 as a float, so comparing floats would miss the difference.
    const Case cases[] = {
        {"within the float epsilon", row("A", 1.0f), 1.0000001f, false},
        {"beyond it", row("A", 1.0f), 1.0001f, true},
        {"masked, only owned bits count", row("A", 5, 0x0Fu), 0x35, false},
        {"masked, an owned bit differs", row("A", 5, 0x0Fu), 0x34, true},
        {"no reference", row("A", 5), std::nullopt, false},
        // 0x8980519's float is 0x8980520: bits 0, 3 and 4 of the word are not in it.
        {"masked word beyond a float, against its float", word(0x8980519u, 0x8980519u),
         144180512.0f, true},
        {"masked word beyond a float, its differing bits unowned", word(0x8980500u, 0x8980500u),
         144180512.0f, false},
        {"2^24 + 1 against 2^24", word(16777217u, 0xFFFFFFFFu), 16777216.0f, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Parameter p{.value = c.reference.value_or(0)};
        // A missing reference goes in as a null pointer, not as the 0 held by p. Row value 5
        // against 0 would differ, but against nothing it does not.
        EXPECT_EQ(row_differs(c.row, c.reference ? &p : nullptr), c.differs);
    }
}

TEST(PresetTopBar, SnapshotsAndAddLine) {
    // ZED has both a pending edit and a reference value, BETA only an edit, ALPHA only a reference
    // value, and NOWHERE neither, so the snapshots below show which source wins.
    views::parameters::ParametersUiState params;
    params.favourites = {"ZED", "ALPHA", "NOWHERE"};
    params.edits = {{"ZED", 9}, {"BETA", 2}};
    const auto reference = table({{"ALPHA", 1}, {"ZED", 3}, {"LOG_BITMASK", 6}});
    // A favourite takes its pending edit before the reference value, so ZED is 9 and not 3.
    // NOWHERE has no value to save and is left out.
    EXPECT_EQ(favourites_snapshot(params, reference),
              (std::vector<PresetRow>{row("ALPHA", 1), row("ZED", 9)}));
    // This snapshot takes the edits alone, so BETA is kept although the reference lacks it.
    EXPECT_EQ(changed_snapshot(params), (std::vector<PresetRow>{row("BETA", 2), row("ZED", 9)}));

    struct Case {
        const char* name;
        const char* name_field;
        const char* value_field;
        std::optional<Action::SetRow> row;
        bool warning;
    };
    // Names are trimmed and upper-cased before the reference is searched, so "lOg_bitmask " finds
    // LOG_BITMASK and its 6. The warning is kept for a missing or unreadable value; an unusable
    // name yields neither a row nor a warning.
    const Case cases[] = {
        {"empty value takes the reference's", "lOg_bitmask ", "",
         Action::SetRow{"p", "LOG_BITMASK", 6}, false},
        {"typed value with blanks", "rtl_alt", " 2.5 ", Action::SetRow{"p", "RTL_ALT", 2.5f},
         false},
        {"no reference value", "NEW_PARAM", "", std::nullopt, true},
        {"not a number", "A", "abc", std::nullopt, true},
        {"no name: the button is disabled", "  ", "1", std::nullopt, false},
        {"a name no file can hold", "A#B", "1", std::nullopt, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const AddChoice choice = add_row_choice("p", c.name_field, c.value_field, reference);
        EXPECT_EQ(choice.row, c.row);
        EXPECT_EQ(choice.warning.has_value(), c.warning);
        if (choice.warning) {
            EXPECT_EQ(*choice.warning, add_value_warning);
        }
    }

    EXPECT_EQ(rename_choice("old", " new #1 "), (Action::Rename{"old", "new 1"}));
    EXPECT_FALSE(rename_choice("old", "old"));
    EXPECT_FALSE(rename_choice("old", "???"));
}

TEST(PresetTable, DisplayListOrderAndBits) {
    // RC10_OPTION sorts before RC1_OPTION because names are compared character by character and
    // '0' comes before '_'. Row A has a mask of 0, so it owns no bits of its own to list.
    const Preset preset{"p", {row("RC1_OPTION", 1), row("RC10_OPTION", 2), row("A", 0, 0u)}};
    const protocol::ParamTable none;
    param_meta::ParamDefs defs;
    EXPECT_EQ(lines_of(display_list(preset, SortMode::NameAsc, none, defs, {}, false)),
              (decltype(lines_of({})){{"A", {}}, {"RC10_OPTION", {}}, {"RC1_OPTION", {}}}));
    EXPECT_EQ(lines_of(display_list(preset, SortMode::NameDesc, none, defs, {}, false)),
              (decltype(lines_of({})){{"RC1_OPTION", {}}, {"RC10_OPTION", {}}, {"A", {}}}));
    EXPECT_EQ(display_list(preset, SortMode::FileOrder, none, defs, {}, false).size(), 3u);

    // A masked row of value 0, mask 0 and no reference: every documented bit is listed.
    EXPECT_EQ(lines_of(display_list(preset, SortMode::FileOrder, none, defs, {"A"}, false)).size(),
              3u)
        << "no definition: no bit line";
    defs["A"] = bits_meta({{1, "One"}, {4, "Four"}});
    // Bit lines follow directly after their parameter's line, in bit order. Only A is expanded, so
    // the other two rows stay single lines.
    EXPECT_EQ(lines_of(display_list(preset, SortMode::FileOrder, none, defs, {"A"}, false)),
              (decltype(lines_of({})){
                  {"RC1_OPTION", {}}, {"RC10_OPTION", {}}, {"A", {}}, {"A", 1}, {"A", 4}}));

    // Listed bits: the reference's, the mask's and the row's; the documented ones with all bits.
    const PresetRow masked = row("A", 0b0001, 0b0011u);
    const Parameter ref{.value = 0b1000};
    // The mask gives bits 0 and 1, the row bit 0 again, and the reference value 8 gives bit 3; a
    // bit found twice is listed once. Bit 4 is merely documented, so it appears only when all bits
    // are asked for.
    EXPECT_EQ(listed_bits(masked, &ref, &defs["A"], false), (std::vector<std::uint8_t>{0, 1, 3}));
    EXPECT_EQ(listed_bits(masked, &ref, &defs["A"], true), (std::vector<std::uint8_t>{0, 1, 3, 4}));
}

TEST(PresetTable, SortHeaderCycles) {
    // Clicks go from file order to A→Z, then Z→A, then back to file order. The label has an arrow
    // only while a name sort is active.
    EXPECT_EQ(sort_header(SortMode::FileOrder).label, "NAME");
    EXPECT_EQ(sort_header(SortMode::FileOrder).next, SortMode::NameAsc);
    EXPECT_EQ(sort_header(SortMode::NameAsc).label, "NAME ▲");
    EXPECT_EQ(sort_header(SortMode::NameAsc).tooltip, "A→Z — click for Z→A");
    EXPECT_EQ(sort_header(SortMode::NameDesc).next, SortMode::FileOrder);
}

TEST(PresetTable, ResizableColumnsShrinkToFitDownToTheirLeastWidths) {
    using W = std::array<float, 4>;
    struct Case {
        const char* name;
        W widths;
        float room;
        W expected;
    };
    // The least widths are 70, 70, 90 and 60, 290 in all. With 420 of room, 130 remains for the
    // 210 above them, so each column keeps 130/210 of its excess: the first is 70 + 70 × 0.619 =
    // 113.33. With less room than 290 the columns stay at their least widths and overflow.
    const Case cases[] = {
        {"room for all: unchanged", {140, 110, 160, 90}, 600, {140, 110, 160, 90}},
        {"never widened", {100, 80, 100, 70}, 1000, {100, 80, 100, 70}},
        {"below the least width: raised", {10, 110, 160, 90}, 1000, {70, 110, 160, 90}},
        // 500 wide, 420 of room: the 210 above the least widths give up 80 in proportion.
        {"shrunk in proportion",
         {140, 110, 160, 90},
         420,
         {113.3333f, 94.7619f, 133.3333f, 78.5714f}},
        {"no room: least widths", {140, 110, 160, 90}, 100, {70, 70, 90, 60}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const W got = fit_resizable_widths(c.widths, c.room);
        // The expected widths are rounded to four decimals, so they are compared with a tolerance.
        for (std::size_t i = 0; i < got.size(); ++i)
            EXPECT_NEAR(got[i], c.expected[i], 1e-3) << i;
    }
}

TEST(PresetTable, MeaningAndApplyValue) {
    const PresetRow masked = row("M", 5, 0x0Fu);
    const Parameter same{.value = 0x35};
    const Parameter other{.value = 0x34};
    EXPECT_EQ(meaning_text(masked, &same, nullptr), std::nullopt);
    EXPECT_EQ(meaning_text(masked, &other, nullptr), "1 bit(s): +bit 0");
    // Applying a masked row keeps the reference's bits outside the mask: 0x34 keeps 0x30 and takes
    // 5 in the low four bits, giving 0x35, which is 53. The row's plain value would have cleared
    // bits 4 and 5.
    EXPECT_EQ(apply_value(masked, other), 53);
    EXPECT_EQ(apply_tooltip(masked, other, false), "Write M = 53 to the FC now");
    EXPECT_EQ(apply_tooltip(masked, other, true), "Stage M = 53 into the file edits");

    const auto logs = bits_meta({{0, "Fast"}, {2, "Medium"}});
    const Parameter four{.value = 4};
    // Plus marks a bit the preset turns on, minus one it turns off. Going from 4 to 1 sets bit 0
    // and clears bit 2. Names come in bit order, and a bit without a name still counts, as bit 3
    // does in the next check.
    EXPECT_EQ(meaning_text(row("L", 1), &four, &logs), "2 bit(s): +Fast, −Medium");
    EXPECT_EQ(meaning_text(row("L", 8), &four, &logs), "2 bit(s): −Medium, +(undocumented)");
    // With no reference there is no change to describe, so the names of the set bits are listed: 5
    // is bits 0 and 2.
    EXPECT_EQ(meaning_text(row("L", 5), nullptr, &logs), "Fast, Medium");

    param_meta::ParamMeta modes;
    modes.values = {{0, "Stabilize"}, {6, "RTL"}};
    const Parameter stabilize{.value = 0};
    const Parameter unknown{.value = 99};
    // For named values the arrow needs a name on both sides. An unnamed reference value leaves the
    // preset's name alone, and an unnamed preset value gives no text, even when the reference's
    // value has a name.
    EXPECT_EQ(meaning_text(row("F", 6), &stabilize, &modes), "Stabilize → RTL");
    EXPECT_EQ(meaning_text(row("F", 6), &unknown, &modes), "RTL");
    EXPECT_EQ(meaning_text(row("F", 7), &stabilize, &modes), std::nullopt);
}

TEST(PresetTable, Editors) {
    EXPECT_EQ(value_edit_number(" 2.5 "), 2.5f);
    // The cell shows a masked row's word whole, and a typed whole number beyond a float's reach
    // keeps its word for the row.
    PresetRow wide{"LOG_BITMASK", 0, 0xFFFFFFFFu, ""};
    // The word has to be stored through this call: 16777217 is one more than a float can hold
    // exactly, so the value field alone would read back as 16777216, as the unmasked row below
    // does.
    param_presets::set_row_bits(wide, 16777217u);
    EXPECT_EQ(preset_value_text(wide), "16777217");
    EXPECT_EQ(preset_value_text(row("A", 16777217.0f)), "16777216");
    // The action carries the float and the exact word side by side. 16777219 lies halfway between
    // two floats and rounds to 16777220, so only the word keeps what was typed. A fraction such as
    // 2.5 has no word.
    EXPECT_EQ(value_edit_choice("p", wide, " 16777219 "),
              (Action::SetRow{"p", "LOG_BITMASK", 16777220.0f, 16777219u}));
    EXPECT_EQ(value_edit_choice("p", wide, "2.5"), (Action::SetRow{"p", "LOG_BITMASK", 2.5f}));
    EXPECT_EQ(value_edit_choice("p", wide, "x"), std::nullopt);
    EXPECT_EQ(value_edit_number("-1e3"), -1000.0f);
    EXPECT_FALSE(value_edit_number("abc"));
    // Numbers are read as decimal, exponents included, but a hexadecimal prefix is refused.
    EXPECT_FALSE(value_edit_number("0x10"));
    EXPECT_FALSE(value_edit_number(""));

    const PresetRow commented = row("A", 1, std::nullopt, "note");
    // The text is trimmed before it is compared, so blanks around an unchanged note cause no
    // action. An empty text is a real change: it removes the comment.
    EXPECT_FALSE(comment_choice("p", commented, "  note "));
    EXPECT_EQ(comment_choice("p", commented, " other "), (Action::SetComment{"p", "A", "other"}));
    EXPECT_EQ(comment_choice("p", commented, ""), (Action::SetComment{"p", "A", ""}));
}

TEST(PresetBits, StatesLabelsAndTooltips) {
    EXPECT_EQ(next_bit_state(BitState::Set), BitState::Clear);
    EXPECT_EQ(next_bit_state(BitState::Clear), BitState::DontCare);
    EXPECT_EQ(next_bit_state(BitState::DontCare), BitState::Set);

    struct Case {
        const char* name;
        PresetRow row;
        std::optional<float> reference;
        std::uint8_t bit;
        BitState state;
        std::optional<bool> reference_bit;
        bool differs;
    };
    // A reference of 4 has only bit 2 on. An unmasked row owns all its bits, so a zero bit there
    // is Clear, while a bit outside a mask is DontCare and does not differ whatever the reference
    // holds. Without a reference the reference bit is unknown, not off, and nothing differs.
    const Case cases[] = {
        {"unmasked set against off", row("A", 5), 4, 0, BitState::Set, false, true},
        {"unmasked set against on", row("A", 5), 4, 2, BitState::Set, true, false},
        {"unmasked clear against on", row("A", 0), 4, 2, BitState::Clear, true, true},
        {"outside the mask", row("A", 1, 0x01u), 8, 3, BitState::DontCare, true, false},
        {"no reference", row("A", 1), std::nullopt, 0, BitState::Set, std::nullopt, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Parameter p{.value = c.reference.value_or(0)};
        const Parameter* ref = c.reference ? &p : nullptr;
        EXPECT_EQ(bit_state(c.row, c.bit), c.state);
        EXPECT_EQ(reference_bit(ref, c.bit), c.reference_bit);
        // Takes the expected state and reference bit, not the computed ones, so an error in either
        // function above does not show up here as well.
        EXPECT_EQ(bit_differs(c.state, c.reference_bit), c.differs);
    }

    const auto meta = bits_meta({{3, "Gyro"}});
    EXPECT_EQ(bit_label(3, &meta), "bit 3  Gyro");
    // "(undocumented)" needs metadata that lacks the bit. With no metadata at all the label is
    // just the number.
    EXPECT_EQ(bit_label(5, &meta), "bit 5  (undocumented)");
    EXPECT_EQ(bit_label(5, nullptr), "bit 5");
    EXPECT_EQ(bit_label_tooltip(23, nullptr), "bit 23");
    EXPECT_FALSE(is_high_bit(23));
    // A float has 24 significant bits, so a word using only bits 0 to 23 always fits exactly. From
    // bit 24 on, low bits may be rounded away, hence the warning in the tooltip.
    EXPECT_TRUE(is_high_bit(24));
    EXPECT_EQ(bit_label_tooltip(24, nullptr),
              "bit 24 — bit 24+ may not survive the float param transport");
    EXPECT_EQ(bit_state_tooltip(BitState::Clear), "Preset: off — click for don't care");
    EXPECT_EQ(bit_apply_tooltip(3, true), "Stage only bit 3 into the file edits");
    EXPECT_EQ(bit_apply_tooltip(3, false), "Write only bit 3 to the FC now");

    const Parameter ref{.value = 0b0100};
    // The starting mask joins the row's bit 0, the reference's bit 2 and the documented bit 3,
    // giving 0b1101. With neither reference nor metadata only the row's own bits are left.
    EXPECT_EQ(base_mask(row("A", 1), &ref, &meta), 0b1101u);
    EXPECT_EQ(base_mask(row("A", 1), nullptr, nullptr), 0b0001u);
}

} // namespace views_presets_model_test
