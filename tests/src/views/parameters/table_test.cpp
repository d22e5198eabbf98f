// The table's row rules and the value editors' helpers.
#include "views/param_kit/param_kit.hpp"
#include "views/parameters/parameters.hpp"

#include <cmath>
#include <gtest/gtest.h>
#include <limits>

namespace views_parameters_table_test {

using namespace views::parameters;
using protocol::Command;
using views::param_kit::bitmask_entries;
using views::param_kit::enum_code;
using views::param_kit::enum_face;
using views::param_kit::Tone;
using views::param_kit::with_bit;

// apply_row_edit takes the source value before the typed one. The source decides whether an edit
// remains: typing 2 over 1 stages 2, and typing 1 again removes the entry rather than staging an
// unchanged value.
TEST(ParamTableEdits, SourceValueBackUnstagesAndNegativeZeroIsAChange) {
    ParametersUiState ui;
    apply_row_edit(ui, "A", 1.0f, 2.0f, false);
    EXPECT_EQ(ui.edits.at("A"), 2.0f);
    apply_row_edit(ui, "A", 1.0f, 1.0f, false);
    EXPECT_FALSE(ui.edits.contains("A")) << "typing the source value back undoes the edit";

    apply_row_edit(ui, "Z", 0.0f, -0.0f, false);
    ASSERT_TRUE(ui.edits.contains("Z")) << "-0 over 0 differs bit for bit";
    // The sign bit has to be tested by itself, because -0 == 0 holds for floats and a plain
    // comparison would also pass if the sign had been lost.
    EXPECT_TRUE(std::signbit(ui.edits.at("Z")));

    ui.write_errors = {{"Z", "no response from FC"}};
    apply_row_edit(ui, "Z", 0.0f, std::nullopt, /*revert=*/true);
    EXPECT_FALSE(ui.edits.contains("Z"));
    EXPECT_FALSE(ui.write_errors.contains("Z")) << "revert also clears the failure";
}

// A write request updates the state at once and hands the sending over as an outcome. The name
// becomes pending, its old error goes and a reboot is noted where the definition asks for one. The
// order of the two outcomes is part of the contract, as they are checked by index.
TEST(ParamTableEdits, WriteRequestAppendsSendThenInfo) {
    ParametersUiState ui;
    ui.edits = {{"R", 1.5f}};
    ui.write_errors = {{"R", "not confirmed — FC reports 1"}};
    param_meta::ParamDefs defs;
    defs["R"].reboot_required = true;
    Outcomes out;
    request_write(ui, out, "R", 1.5f, 9, defs);
    ASSERT_EQ(out.size(), 2u);
    EXPECT_EQ(out[0], (Outcome{views::Send{Command::SetParam{"R", 1.5f, 9}}}));
    EXPECT_EQ(out[1], (Outcome{protocol::ConsoleLine{protocol::LogLevel::Info, "Set R = 1.5"}}));
    EXPECT_EQ(ui.pending_writes.at("R"), 1.5f);
    EXPECT_FALSE(ui.write_errors.contains("R"));
    EXPECT_TRUE(ui.reboot_needed.contains("R"));
    EXPECT_TRUE(ui.edits.contains("R")) << "stays staged until the engine confirms";
}

// An integer parameter is written as a whole number, and the row shows what was sent.
TEST(ParamTableEdits, IntegerWriteIsRoundedAndShownRounded) {
    // With type 4, 1500.7 becomes 1501 in the command, the console line, the staged value and the
    // pending value alike. They must agree because a verdict ends a write only when its value
    // matches the pending one bit for bit; a pending 1500.7 would never match a confirmation of
    // 1501.
    ParametersUiState ui;
    ui.edits = {{"RTL_ALT", 1500.7f}}; // staged from a file or the clipboard
    Outcomes out;
    request_write(ui, out, "RTL_ALT", 1500.7f, 4, {});
    ASSERT_EQ(out.size(), 2u);
    EXPECT_EQ(out[0], (Outcome{views::Send{Command::SetParam{"RTL_ALT", 1501, 4}}}));
    EXPECT_EQ(out[1],
              (Outcome{protocol::ConsoleLine{protocol::LogLevel::Info, "Set RTL_ALT = 1501"}}));
    EXPECT_EQ(ui.edits.at("RTL_ALT"), 1501.0f);
    EXPECT_EQ(ui.pending_writes.at("RTL_ALT"), 1501.0f);
}

// The cell offers an action only for a staged value in a row that can be written: file mode,
// read-only and missing each empty it. Pending outranks plain staged. The name's colour follows
// its own order: grey for read-only or missing wins over green, and a failure stays red even after
// the edit was reverted and the cell is empty.
TEST(ParamTableEdits, SetCellAndNameTone) {
    struct Case {
        const char* what;
        bool file_mode, missing, read_only, pending, staged, failed;
        SetCell cell;
        Tone tone;
    };
    const Case cases[] = {
        {"clean", false, false, false, false, false, false, SetCell::Empty, Tone::Default},
        {"staged", false, false, false, false, true, false, SetCell::Set, Tone::Green},
        {"staged and pending", false, false, false, true, true, false, SetCell::Waiting,
         Tone::Amber},
        {"failed, still staged", false, false, false, false, true, true, SetCell::Retry, Tone::Red},
        {"failed, reverted", false, false, false, false, false, true, SetCell::Empty, Tone::Red},
        {"file mode", true, false, false, false, true, false, SetCell::Empty, Tone::Green},
        {"read-only staged", false, false, true, false, true, false, SetCell::Empty, Tone::Grey},
        {"missing", false, true, false, false, true, false, SetCell::Empty, Tone::Grey},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(set_cell(c.file_mode, c.missing, c.read_only, c.pending, c.staged, c.failed),
                  c.cell);
        // The two functions take their flags in different orders: set_cell has missing before
        // read_only, name_tone the reverse. All are bools, so the compiler won't catch a swap.
        EXPECT_EQ(name_tone(c.read_only, c.missing, c.failed, c.pending, c.staged), c.tone);
    }
    EXPECT_EQ(missing_name_text("X", false), "X [NOT ON FC]");
    EXPECT_EQ(missing_name_text("X", true), "X [NOT IN FILE]");
}

// raw_note takes the shown value, then the source value. A difference between them wins over the
// default, so 4 over 3 gives "was: 3" even though a default of 2.5 is known.
TEST(ParamTableCells, RawNoteAndDescription) {
    protocol::Parameter p{.value = 3, .param_type = 9, .index = 0, .default_ = 2.5f};
    EXPECT_EQ(raw_note(3, 3, &p), "def: 2.5");
    EXPECT_EQ(raw_note(4, 3, &p), "was: 3");
    p.default_.reset();
    EXPECT_FALSE(raw_note(3, 3, &p)) << "file parameters carry no defaults";

    param_meta::ParamMeta meta;
    EXPECT_EQ(description_text(meta), "");
    meta.units = "cm";
    EXPECT_EQ(description_text(meta), "") << "units alone say nothing";
    meta.human_name = "RTL altitude";
    EXPECT_EQ(description_text(meta), "RTL altitude [cm]");
    meta.units.clear();
    EXPECT_EQ(description_text(meta), "RTL altitude");
}

TEST(ParamTableCells, DocsLinkByVehicleType) {
    const auto copter = docs_url(nullptr, 2, "RTL_ALT");
    ASSERT_TRUE(copter);
    EXPECT_NE(copter->find("/copter/"), std::string::npos);
    EXPECT_NE(docs_url(nullptr, 1, "X")->find("/plane/"), std::string::npos);
    EXPECT_NE(docs_url(nullptr, 11, "X")->find("/rover/"), std::string::npos);
    EXPECT_NE(docs_url(nullptr, 5, "X")->find("/antennatracker/"), std::string::npos);
    EXPECT_FALSE(docs_url(nullptr, 12, "X")) << "a submarine has no site: only Copy name";
    // An open file session names its vehicle itself, and that name decides the link: type 12 alone
    // gives none, but the session's ArduSub does.
    const FileSession session{.path = "f", .vehicle = "ArduSub", .version = "4.7", .params = {}};
    EXPECT_EQ(docs_url(&session, 12, "X"), param_meta::docs_url_for_vehicle("ArduSub", "X"));
}

// The code is the value truncated toward zero, so 1.9 is 1 and -0.5 is 0, and NaN counts as 0. A
// code without a label shows "?" so the row still tells its number.
TEST(ParamEditors, EnumerationFace) {
    param_meta::ParamMeta meta;
    meta.values = {{0, "Disabled"}, {1, "Enabled"}};
    struct Case {
        float value;
        const char* face;
    };
    const Case cases[] = {{1.0f, "1: Enabled"},   {2.0f, "2: ?"}, {1.9f, "1: Enabled"},
                          {-0.5f, "0: Disabled"}, {7.0f, "7: ?"}, {NAN, "0: Disabled"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.face);
        EXPECT_EQ(enum_face(meta, c.value), c.face);
    }
    // Values beyond the int32 range are clamped to its ends, since converting such a float
    // directly to an integer is undefined in C++.
    EXPECT_EQ(enum_code(1e20f), std::numeric_limits<std::int32_t>::max());
    EXPECT_EQ(enum_code(-1e20f), std::numeric_limits<std::int32_t>::min());
}

TEST(ParamEditors, BitmaskListAndRounding) {
    param_meta::ParamMeta meta;
    meta.bitmask = {{0, "A"}, {2, "C"}, {40, "past the word"}};
    // 10 is binary 1010, so bits 1 and 3 are set. Neither is documented, so they follow the
    // documented entries rather than being hidden. Bit 40 doesn't fit the 32-bit word and gets no
    // entry.
    const auto entries = bitmask_entries(meta, 10);
    std::vector<std::pair<std::string, bool>> got;
    for (const auto& e : entries)
        got.emplace_back(e.label, e.set);
    EXPECT_EQ(got, (std::vector<std::pair<std::string, bool>>{{"0: A", false},
                                                              {"2: C", false},
                                                              {"1: (undocumented)", true},
                                                              {"3: (undocumented)", true}}));

    EXPECT_EQ(with_bit(-3.0f, 2, true), 4.0f) << "a negative value is the word 0";
    // From 2^24 on, floats are 2 apart, so an odd word falls halfway and rounds to the neighbour
    // with the even mantissa. 16777217 goes down to 16777216, while 16777219 goes up to 16777220,
    // so setting bit 0 can also change other bits.
    EXPECT_EQ(with_bit(16777216.0f, 0, true), 16777216.0f) << "2^24 + 1 rounds back";
    EXPECT_EQ(with_bit(16777216.0f, 1, true), 16777218.0f);
    EXPECT_EQ(with_bit(16777218.0f, 0, true), 16777220.0f);
    EXPECT_EQ(with_bit(10.0f, 1, false), 8.0f);
}

// A documented increment replaces the step derived from the range: 0 to 100 gives 0.5 until the
// increment of 10 is set.
TEST(ParamEditors, NumberFields) {
    param_meta::ParamMeta meta;
    meta.range = std::pair(0.0f, 100.0f);
    EXPECT_FLOAT_EQ(ranged_field(meta).step, 0.5f);
    EXPECT_EQ(ranged_field(meta).max_decimals, 4);
    meta.increment = 10.0f;
    EXPECT_FLOAT_EQ(ranged_field(meta).step, 10.0f);

    // Both ends belong to the range, so 100 gives no hint and 150 and -1 do. NaN gives none
    // either.
    EXPECT_EQ(range_hint({0, 100}, 150), "[0-100]");
    EXPECT_FALSE(range_hint({0, 100}, 100));
    EXPECT_EQ(range_hint({0, 100}, -1), "[0-100]");
    EXPECT_EQ(range_hint({0.5f, 1}, 2), "[0.5-1]");
    EXPECT_FALSE(range_hint({0, 100}, NAN));

    EXPECT_EQ(plain_field(4).step, 1.0f);
    EXPECT_EQ(plain_field(4).max_decimals, 0);
    EXPECT_FLOAT_EQ(plain_field(9).step, 0.01f);
    EXPECT_EQ(plain_field(9).max_decimals, 6);

    // Integer types show and drag whole numbers in every field, 64-bit ones included.
    EXPECT_EQ(ranged_field(meta, 4).max_decimals, 0);
    EXPECT_EQ(ranged_field(meta, 9).max_decimals, 4);
    EXPECT_EQ(plain_field(8).max_decimals, 0);
    EXPECT_EQ(raw_number_field(6).max_decimals, 0);
    EXPECT_EQ(raw_number_field(9).max_decimals, 6);
    EXPECT_FLOAT_EQ(raw_number_field(6).step, 0.01f);

    // The second argument caps the decimals. A value that needs fewer gets fewer, 0.25 two and
    // 1500 none, and 0.123456789 is cut at the cap of 4. While editing, the cap itself is used.
    EXPECT_EQ(number_format(1500, 6, false), "%.0f");
    EXPECT_EQ(number_format(0.25f, 6, false), "%.2f");
    EXPECT_EQ(number_format(0.123456789f, 4, false), "%.4f");
    EXPECT_EQ(number_format(1500, 6, true), "%.6f") << "full precision while editing";
}

// Negative values and NaN become 0, fractions are dropped, and anything from 2^32 up gives the
// full word. The limits matter because an out-of-range float has no defined conversion to uint32.
TEST(ParameterBits, Conversions) {
    struct Case {
        float value;
        std::uint32_t bits;
    };
    const Case cases[] = {
        {-3, 0},
        {0, 0},
        {1.9f, 1},
        {5e9f, 4294967295u},
        {4294967296.0f, 4294967295u},
        {255, 255},
        {-0.5f, 0},
        {std::numeric_limits<float>::quiet_NaN(), 0},
        {std::numeric_limits<float>::infinity(), 4294967295u},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value);
        EXPECT_EQ(value_to_bits(c.value), c.bits);
    }
    EXPECT_EQ(bits_to_value(16777217u), 16777216.0f);
    EXPECT_EQ(bits_to_value(5), 5.0f);
    // The third argument selects which bits are taken from the second; the rest stay as in the
    // first. Here the low four bits become 0101 and the high 1111 is kept.
    EXPECT_EQ(apply_mask(0b1111'0000, 0b0000'0101, 0b0000'1111), 0b1111'0101u);
    EXPECT_EQ(apply_mask(0xFFFFFFFFu, 0, 0x0Fu), 0xFFFFFFF0u);
}

} // namespace views_parameters_table_test
