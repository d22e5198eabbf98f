// The preset library's files and rows: lines, mask tags, folding, bits, names and the folder.
#include "log_capture.hpp"
#include "params/param_bits.hpp"
#include "params/presets.hpp"
#include "temp_dir.hpp"
#include "util/files.hpp"

#include <fmt/format.h>
#include <fstream>
#include <gtest/gtest.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace params_presets_test {

using namespace param_presets;

namespace {

// Makes input rows and expected rows alike. No mask and mask 0 differ: nullopt gives a plain
// value, while 0u gives a masked row that owns no bit. Nothing is cut to the mask here.
PresetRow row(std::string name, float value, std::optional<std::uint32_t> mask = std::nullopt,
              std::string comment = {}) {
    return PresetRow{std::move(name), value, mask, std::move(comment)};
}

// Puts bytes on disk without going through save_preset, so a test can lay down text that is not
// UTF-8 or a file that is no preset. An ofstream creates no folders, hence the parents first;
// binary mode keeps the bytes as given.
void write_file(const std::filesystem::path& path, std::string_view text) {
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
}

// Keeps the library's order, so comparing the result checks the sorting as well as which presets
// were found.
std::vector<std::string> names(const std::vector<Preset>& library) {
    std::vector<std::string> out;
    for (const auto& p : library)
        out.push_back(p.name);
    return out;
}

} // namespace

TEST(PresetLine, Forms) {
    struct Case {
        const char* name;
        PresetRow row;
        std::string want;
    };
    // The head is name, comma and value with six decimals, padded only when a mask or comment
    // follows. LOG_BITMASK,6.000000 has 20 characters and gets 10 blanks; A,31.000000 has 11 and
    // gets 19. Each byte of a line break becomes its own blank, so CR LF leaves two.
    const Case cases[] = {
        {"mask and comment pad the head to 30 columns", row("LOG_BITMASK", 6, 6, "fast logs"),
         "LOG_BITMASK,6.000000" + std::string(10, ' ') + "  # @mask=0x6 fast logs"},
        {"no comment, no mask: the head alone", row("RTL_ALT", 1500), "RTL_ALT,1500.000000"},
        {"comment only", row("A", 0.5f, std::nullopt, "note"),
         "A,0.500000" + std::string(20, ' ') + "  # note"},
        {"line breaks in the comment become spaces", row("A", 1, std::nullopt, "one\ntwo\r\nthree"),
         "A,1.000000" + std::string(20, ' ') + "  # one two  three"},
        {"bytes that are not UTF-8 in the comment are replaced",
         row("A", 1, std::nullopt, "t\x86ned"),
         "A,1.000000" + std::string(20, ' ') + "  # t\xEF\xBF\xBDned"},
        {"mask 0", row("A", 0, 0u), "A,0.000000" + std::string(20, ' ') + "  # @mask=0x0"},
        {"mask without comment has no trailing blank", row("A", 31, 0x1Fu),
         "A,31.000000" + std::string(19, ' ') + "  # @mask=0x1F"},
        {"a long head is not cut", row(std::string(40, 'N'), 1, std::nullopt, "c"),
         std::string(40, 'N') + ",1.000000  # c"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(preset_line(c.row), c.want);
    }
}

TEST(PresetMaskTag, Split) {
    struct Case {
        std::string_view comment;
        std::optional<std::uint32_t> mask;
        std::string_view rest;
    };
    // The digits are hexadecimal with or without a prefix, so ff is 255, and leading zeros do not
    // count against the 32 bits. If the number is absent, negative, too large or not hexadecimal,
    // there is no mask and the rest is the whole comment, tag included. After a good tag the rest
    // loses its blanks at both ends.
    const Case cases[] = {
        {"@mask=0x0x4 note", 4u, "note"},
        {"@mask=0x6", 6u, ""},
        {"@mask=ff  spaced  ", 0xFFu, "spaced"},
        {"@mask=+1F x", 0x1Fu, "x"},
        {"@mask=0XfF x", 0xFFu, "x"},
        {"@mask=0xFFFFFFFF", 0xFFFFFFFFu, ""},
        {"@mask=000000000001", 1u, ""},
        {"@mask=zz note", std::nullopt, "@mask=zz note"},
        {"@mask=0x100000000", std::nullopt, "@mask=0x100000000"},
        {"@mask=-1", std::nullopt, "@mask=-1"},
        {"@mask=+", std::nullopt, "@mask=+"},
        {"@mask= 4", std::nullopt, "@mask= 4"},
        {"@mask=0X0x4", std::nullopt, "@mask=0X0x4"}, // "0x" prefixes go first, then "0X"
        {"note @mask=0x4", std::nullopt, "note @mask=0x4"},
        {"@MASK=4", std::nullopt, "@MASK=4"},
        {"", std::nullopt, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.comment);
        const MaskTag tag = split_mask_tag(c.comment);
        EXPECT_EQ(tag.mask, c.mask);
        EXPECT_EQ(tag.rest, c.rest);
    }
}

TEST(PresetRows, MergeKeepsFirstPlaceLastValueAndMasks) {
    // B starts with bits outside its mask, 0xFF under 0x0F, to show that a merge leaves none of
    // them behind.
    std::vector<PresetRow> rows{row("A", 1, std::nullopt, "first"), row("B", 0xFF, 0x0Fu, "bits")};
    // Incoming rows apply in order, so of the two A rows the second wins with 3. B takes 0x35 &
    // 0x0F = 5, and C is appended with 7 & 3 = 3.
    merge_rows(rows,
               {row("A", 2), row("C", 7, 0x3u), row("B", 0x35), row("A", 3, std::nullopt, "")});
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_EQ(rows[0], row("A", 3, std::nullopt, "first")) << "an empty comment does not erase";
    EXPECT_EQ(rows[1], row("B", 5, 0x0Fu, "bits")) << "a mask-free value is cut to the row's mask";
    EXPECT_EQ(rows[2], row("C", 3, 0x3u)) << "a new masked row keeps only its bits";

    // The masks are not united: the row now owns only the high four bits, and the 5 it held in the
    // low ones is gone.
    merge_rows(rows, {row("B", 0xF0, 0xF0u, "high")});
    EXPECT_EQ(rows[1], row("B", 0xF0, 0xF0u, "high")) << "a later mask replaces the earlier one";
    // Read as a two's complement word, -5 would leave 3 under this mask, so the expected 0 tells
    // the two readings apart.
    merge_rows(rows, {row("C", -5, 0x3u)});
    EXPECT_EQ(rows[2].value, 0) << "a negative masked value is no bits";
}

TEST(PresetRows, FromTextReadsEveryLineForm) {
    // X is 5 & 4 = 4 at first; the later X,6 has no mask of its own, so it is cut to the same
    // mask, 6 & 4 = 4, and the note stays. The line that fits no form is dropped without stopping
    // the rest.
    const auto rows = rows_from_text("# header\r\n"
                                     "X,5 # @mask=0x0x4 note\r\n"
                                     "param set Y 2\n"
                                     "Z = 1.5  # plain\n"
                                     "bad line\n"
                                     "X,6\n"
                                     "W,7 # @mask=zz kept");
    ASSERT_EQ(rows.size(), 4u);
    EXPECT_EQ(rows[0], row("X", 4, 4u, "note")) << "first place, last value cut to the mask";
    EXPECT_EQ(rows[1], row("Y", 2));
    EXPECT_EQ(rows[2], row("Z", 1.5f, std::nullopt, "plain"));
    EXPECT_EQ(rows[3], row("W", 7, std::nullopt, "@mask=zz kept")) << "last line without end";
}

TEST(PresetRows, SetBitState) {
    struct Case {
        const char* name;
        PresetRow before;
        std::uint8_t bit;
        BitState state;
        std::uint32_t base;
        PresetRow after;
    };
    // Clear and DontCare both turn the bit off in the value, but Clear keeps it in the mask as an
    // owned 0 while DontCare takes it out. The base counts only for DontCare on an unmasked row: 5
    // with base 0x0F and bit 0 gives mask 0x0E and value 4. The masked case passes 0xFF to show
    // that it is ignored.
    const Case cases[] = {
        {"set on an unmasked row", row("A", 5), 1, BitState::Set, 0, row("A", 7)},
        {"clear on an unmasked row", row("A", 5), 0, BitState::Clear, 0, row("A", 4)},
        {"set on a masked row widens the mask", row("A", 1, 0x1u), 3, BitState::Set, 0,
         row("A", 9, 0x9u)},
        {"clear on a masked row owns the bit", row("A", 1, 0x1u), 2, BitState::Clear, 0,
         row("A", 1, 0x5u)},
        {"don't care on a masked row", row("A", 5, 0x7u), 2, BitState::DontCare, 0xFF,
         row("A", 1, 0x3u)},
        {"don't care on an unmasked row starts from the base mask", row("A", 5), 0,
         BitState::DontCare, 0x0F, row("A", 4, 0x0Eu)},
        {"bit numbers wrap at 32", row("A", 0), 33, BitState::Set, 0, row("A", 2)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // set_bit_state changes the row in place, so it works on a copy of the constant case.
        PresetRow r = c.before;
        set_bit_state(r, c.bit, c.state, c.base);
        EXPECT_EQ(r, c.after);
    }
}

TEST(PresetRows, AppliedValueReplacesOnlyOwnedBits) {
    // The reference keeps 0b1000, the part outside the mask, and the row supplies 0b0001 for the
    // two bits it owns.
    EXPECT_EQ(applied_value(row("A", 0b0001, 0b0011u), 0b1010), 0b1001);
    // Without a mask the reference plays no part, and the value may be a fraction.
    EXPECT_EQ(applied_value(row("A", 2.5f), 7), 2.5f);
    EXPECT_EQ(applied_value(row("A", 5, 0x0Fu), 0x34), 0x35);
}

// A masked row is a 32-bit word, kept exactly where its float cannot hold it (from 2^24 up):
// read from the digits, written whole, read back the same, applied as words and made a float once.
TEST(PresetRows, MaskedWordsStayExact) {
    constexpr std::uint32_t all = 0xFFFFFFFFu;
    struct Case {
        const char* text; // the value of the line
        std::uint32_t mask;
        std::uint32_t word; // the row's word
    };
    // A number past 32 bits is clamped to the highest word, a fraction is cut off and a negative
    // number gives 0. The mask is applied after that, so 4294967295 under 0x8980519 yields the
    // mask itself.
    const Case cases[] = {
        {"16777215", all, 16777215u}, // 2^24 - 1: the float holds it
        {"16777217", all, 16777217u}, // 2^24 + 1: its float is 2^24
        {"4294967295", 0x8980519u, 0x8980519u},
        {"4294967295", all, all},
        {"4294967296", all, all},
        {"2147483649", 0x80000001u, 0x80000001u},
        {"1.44180505e8", all, 144180505u},
        {"16777217.9", all, 16777217u},
        {"-5", 0xFFu, 0u},
        {"inf", all, all}, // no digits: its float's bits
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(fmt::format("{} & 0x{:X}", c.text, c.mask));
        const std::string line = fmt::format("LOG_BITMASK,{} # @mask=0x{:X}", c.text, c.mask);
        const auto rows = rows_from_text(line);
        ASSERT_EQ(rows.size(), 1u);
        const PresetRow& r = rows[0];
        EXPECT_EQ(r.mask, c.mask);
        EXPECT_EQ(row_bits(r), c.word);
        // Truncation only drops low bits, so it cannot set one the row does not own. 0xFFFFFFFF
        // becomes 0xFFFFFF00, where rounding to nearest would give 2^32, which no longer fits a
        // 32-bit word.
        EXPECT_EQ(r.value, param_bits::bits_to_value_truncated(c.word))
            << "the float a parameter carries";
        // 16777215 survives the trip through a float and needs no second copy; 16777217 comes back
        // as 16777216 and does.
        EXPECT_EQ(r.exact_bits.has_value(),
                  param_bits::value_to_bits(param_bits::bits_to_value_truncated(c.word)) != c.word)
            << "the word is kept beside its float only where the float loses it";

        const std::string written = preset_line(r);
        // The digits must come from the word, since the float of 16777217 would print as
        // 16777216.000000. The blank at the end of the prefix makes sure that no more digits
        // follow.
        EXPECT_TRUE(written.starts_with(fmt::format("LOG_BITMASK,{}.000000 ", c.word))) << written;
        EXPECT_EQ(rows_from_text(written), rows) << written;

        // Applied over a reference, the row's bits replace only the masked ones.
        for (const std::uint32_t reference : {0u, 0x80000000u, 0x00FFFF00u}) {
            SCOPED_TRACE(reference);
            // A float holds each of these references exactly, so bits can be lost only when the
            // merged word is converted at the end.
            const float ref = param_bits::bits_to_value(reference);
            const std::uint32_t applied =
                param_bits::apply_mask(param_bits::value_to_bits(ref), c.word, c.mask);
            EXPECT_EQ(applied_value(r, ref), param_bits::bits_to_value_truncated(applied));
        }
    }
    // LOG_BITMASK with every bit under a mask of bits up to 27: bit 5 stays outside the mask and
    // the low bits 0x19 stay set.
    const auto rows = rows_from_text("LOG_BITMASK,4294967295 # @mask=0x8980519");
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(row_bits(rows[0]) & 0x20u, 0u);
    EXPECT_EQ(row_bits(rows[0]) & 0xFFu, 0x19u);
    // Made a float once, at the end, keeping the word's 24 highest bits: 0x8980510, where the
    // nearest float, 0x8980520, would set bit 5 outside the mask.
    EXPECT_EQ(param_bits::value_to_bits(applied_value(rows[0], 0.0f)), 0x8980510u);
}

// Merging and bit changes keep a masked word exact, from a row or a typed number beyond a float.
TEST(PresetRows, MaskedWordsStayExactThroughMergesAndBits) {
    // Builds a masked row from a word, which row() cannot do because its float parameter would
    // already have lost the low bits. set_row_bits fills both the value and exact_bits, so the two
    // agree.
    auto exact = [](std::uint32_t word, std::uint32_t mask) {
        PresetRow r{"B", 0, mask, "", std::nullopt};
        set_row_bits(r, word);
        return r;
    };
    std::vector<PresetRow> rows{exact(0x8980519u, 0xFFFFFFFFu)};
    EXPECT_EQ(rows[0].exact_bits, 0x8980519u);

    // A mask-free line of the name (a paste): its digits, cut to the row's mask.
    merge_rows(rows, lines_from_text("B,16777217"));
    EXPECT_EQ(rows[0], exact(16777217u, 0xFFFFFFFFu));
    // A typed number (the value cell, the Add line) brings its word along.
    merge_rows(rows, {PresetRow{"B", 16777219.0f, std::nullopt, "",
                                bits_beyond_float("16777219", 16777219.0f)}});
    EXPECT_EQ(row_bits(rows[0]), 16777219u);
    // A mask-free value without digits of its own: its float.
    merge_rows(rows, {PresetRow{"B", 33554436.0f}});
    EXPECT_EQ(row_bits(rows[0]), 33554436u);
    EXPECT_FALSE(rows[0].exact_bits);

    // The three changes build on one another. Clearing bit 0 leaves the mask alone, setting bit 5
    // adds 0x20 to both word and mask, and giving up bit 3 takes 0x08 from both.
    PresetRow r = exact(0x8980519u, 0x8980519u);
    set_bit_state(r, 0, BitState::Clear, 0);
    EXPECT_EQ(r, exact(0x8980518u, 0x8980519u));
    set_bit_state(r, 5, BitState::Set, 0);
    EXPECT_EQ(r, exact(0x8980538u, 0x8980539u));
    set_bit_state(r, 3, BitState::DontCare, 0);
    EXPECT_EQ(r, exact(0x8980530u, 0x8980531u));

    // A row without mask stays its float; so does one whose mask goes.
    std::vector<PresetRow> plain;
    // Merging into an empty list appends the row. With no mask there is no word to keep, so
    // 16777217 ends as the float 16777216.
    merge_rows(plain, rows_from_text("P,16777217"));
    EXPECT_EQ(plain[0], row("P", 16777216.0f));
}

TEST(PresetNames, Sanitize) {
    struct Case {
        std::string_view in;
        std::string_view want;
    };
    // Letters of any script shown here, digits, blanks, dots, hyphens, underscores and parentheses
    // stay; other characters are removed, not replaced, and the ends are trimmed. The result can
    // be empty, which preset_path refuses, so a caller has to expect that.
    const Case cases[] = {
        {"My preset #2", "My preset 2"},
        {"../x", "..x"},
        {"???", ""},
        {"  a.b (copy)-1_x  ", "a.b (copy)-1_x"},
        {"Квадро №1", "Квадро 1"},
        {"tab\there", "tabhere"},
        {"a/b\\c:d", "abcd"},
        {"\xff\xfe", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.in);
        EXPECT_EQ(sanitize_preset_name(c.in), c.want);
    }
}

TEST(PresetNames, PathsStayInTheFolder) {
    const std::filesystem::path dir = "/data/presets";
    EXPECT_EQ(*preset_path(dir, "a.b"), dir / "a.b.param");
    // The suffix is appended to the name, so two dots become an ordinary file name and not the
    // parent folder.
    EXPECT_EQ(*preset_path(dir, ".."), dir / "...param");
    EXPECT_FALSE(preset_path(dir, ""));
    // A name with a separator is refused, not repaired as sanitize_preset_name would do.
    EXPECT_FALSE(preset_path(dir, "../x"));
    // The explicit length keeps the zero byte in the string; a plain literal would end there and
    // ask for the valid name "a".
    EXPECT_FALSE(preset_path(dir, std::string("a\0b", 3)));
}

TEST(PresetFolder, IsUnderTheUserDataFolder) {
    test_support::TempDir tmp;
    // The variable must stay set while presets_dir() runs, so this object has to outlive the call.
    test_support::ScopedEnv data("XDG_DATA_HOME", tmp.path().c_str());
    EXPECT_EQ(presets_dir(), tmp.path() / "skarnvelde" / "presets");
}

class PresetFiles : public ::testing::Test {
protected:
    test_support::TempDir tmp;
    // Initialised from tmp, which therefore must be declared before it. Neither of the two levels
    // exists at the start, so saving has to create both.
    std::filesystem::path dir = tmp.path() / "nested" / "presets";
};

TEST_F(PresetFiles, SaveAndListRoundTrip) {
    // These rows are the ones easily lost in text: a mask of 0 must not come back as no mask, and
    // the second # belongs to the comment.
    const std::vector<PresetRow> rows{row("LOG_BITMASK", 6, 6u, "fast logs"), row("ZERO", 0, 0u),
                                      row("A", 0.25f, std::nullopt, "x # y")};
    ASSERT_TRUE(save_preset(dir, "a.b", rows)) << "the folder and its parents are created";
    ASSERT_TRUE(save_preset(dir, "B", {row("Q", 1)}));
    const auto library = list_presets(dir);
    // Capital B (0x42) sorts before small a (0x61), although a.b was saved first.
    ASSERT_EQ(names(library), (std::vector<std::string>{"B", "a.b"})) << "byte order";
    EXPECT_EQ(library[1].rows, rows);
    EXPECT_EQ(*files::read_all(dir / "B.param"), "Q,1.000000\n");

    struct stat st {};
    ASSERT_EQ(::stat((dir / "B.param").c_str(), &st), 0);
    // The umask can only be read by setting it, so it is set to 0 and put back at once. It belongs
    // to the whole process, and no file may be created in between.
    const mode_t mask = ::umask(0);
    ::umask(mask);
    // A preset gets the mode of any newly created file, for example 0644 under umask 022. One left
    // with the 0600 of a private temporary file would fail here.
    EXPECT_EQ(st.st_mode & 0777, 0666 & ~mask);
}

TEST_F(PresetFiles, SaveReplacesTheWholeFileAndSkipsUnwritableNames) {
    ASSERT_TRUE(save_preset(dir, "p", {row("A", 1), row("B", 2)}));
    // A # starts a comment, so a name containing it could not be read back. Such a row is left
    // out, yet the save still succeeds with the others.
    ASSERT_TRUE(save_preset(dir, "p", {row("C", 3), row("BAD#NAME", 4)}));
    EXPECT_EQ(*files::read_all(dir / "p.param"), "C,3.000000\n");
    EXPECT_FALSE(save_preset(dir, "../escape", {row("A", 1)}));
    // From nested/presets the name would lead one level up, so that is where a stray file would
    // appear.
    EXPECT_FALSE(std::filesystem::exists(tmp.path() / "nested" / "escape.param"));
}

TEST_F(PresetFiles, ACommentThatIsNotUtf8KeepsThePresetListed) {
    // Pasted text can carry any bytes; the file is read back as UTF-8 only.
    const auto pasted = rows_from_text("A,1 # t\x86ned\n");
    // One bad byte on disk would make the whole preset unreadable and drop it from the list, so
    // the comment has to be valid UTF-8 by the time it is written.
    ASSERT_TRUE(save_preset(dir, "p", pasted));
    const auto library = list_presets(dir);
    ASSERT_EQ(names(library), std::vector<std::string>{"p"});
    EXPECT_EQ(library[0].rows, std::vector<PresetRow>{row("A", 1, std::nullopt, "t\uFFFDned")});
}

TEST_F(PresetFiles, ListingSkipsOtherFilesAndUnreadableOnes) {
    // Set up before the listing so that its warnings are captured.
    test_support::LogTarget log("skarnvelde::views::presets");
    write_file(dir / "good.param", "A,1\n");
    // The suffix is matched by case, so this one is no preset.
    write_file(dir / "upper.PARAM", "A,1\n");
    write_file(dir / "other.parm", "A,1\n");
    write_file(dir / "notes.txt", "A,1\n");
    write_file(dir / "latin1.param", "A,1 # caf\xe9\n");
    // Looks like the leftover of an interrupted save; its last extension is .tmp, so it is passed
    // over without a warning.
    write_file(dir / ".good.param.0123.tmp", "A,1\n");
    std::filesystem::create_directories(dir / "folder.param");
    // An empty file is a valid preset without rows, not a read failure.
    write_file(dir / "empty.param", "");
    const auto library = list_presets(dir);
    EXPECT_EQ(names(library), (std::vector<std::string>{"empty", "good"}));
    const auto warnings = log.take(spdlog::level::warn);
    // Only entries with the right suffix that cannot be read are reported; files with other
    // suffixes are skipped silently.
    EXPECT_EQ(warnings.size(), 2u) << "the non-UTF-8 file and the folder";
    for (const auto& w : warnings)
        EXPECT_TRUE(w.starts_with("preset ")) << w;

    // A folder that does not exist yet is an empty library and not an error.
    EXPECT_TRUE(list_presets(tmp.path() / "missing").empty());
}

TEST_F(PresetFiles, DeleteAndRename) {
    ASSERT_TRUE(save_preset(dir, "one", {row("A", 1)}));
    ASSERT_TRUE(save_preset(dir, "two", {row("B", 2)}));

    // A rename never overwrites: the target is checked first, even when it is the preset's own
    // name.
    const auto taken = rename_preset(dir, "one", "two");
    ASSERT_FALSE(taken);
    EXPECT_EQ(taken.error(), "preset \"two\" already exists");
    EXPECT_FALSE(rename_preset(dir, "one", "one")) << "its own name exists";
    // This also shows that the two refused renames left the source file in place.
    ASSERT_TRUE(rename_preset(dir, "one", "three"));
    EXPECT_EQ(names(list_presets(dir)), (std::vector<std::string>{"three", "two"}));
    EXPECT_FALSE(rename_preset(dir, "gone", "four"));

    ASSERT_TRUE(delete_preset(dir, "two"));
    // Deleting a preset that is already gone is an error carrying the system's own text, not a
    // silent success.
    const auto again = delete_preset(dir, "two");
    ASSERT_FALSE(again);
    EXPECT_NE(again.error().find("No such file"), std::string::npos) << again.error();
    EXPECT_EQ(names(list_presets(dir)), (std::vector<std::string>{"three"}));
}

TEST_F(PresetFiles, ReadTextFileRefusesNonUtf8) {
    write_file(dir / "x.param", "A,1\xff\n");
    // A bad byte refuses the whole file, even though the line before it could be parsed.
    EXPECT_FALSE(read_text_file(dir / "x.param"));
    EXPECT_FALSE(read_text_file(dir / "missing.param"));
}

} // namespace params_presets_test
