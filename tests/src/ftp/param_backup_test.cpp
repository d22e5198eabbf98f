// The FTP tab's parameter backup text: what the writer puts in a line, what the restore reader
// keeps, and the local names of vehicle files.
#include "ftp/param_backup.hpp"

#include <gtest/gtest.h>
#include <limits>

namespace ftp_param_backup_test {

namespace {

using param_backup::Row;

// Builds a table from name and value pairs; a name given twice keeps its last value, since
// operator[] overwrites.
protocol::ParamTable table(std::initializer_list<std::pair<std::string, float>> rows) {
    protocol::ParamTable t;
    for (const auto& [name, value] : rows)
        t[name] = protocol::Parameter{value};
    return t;
}

TEST(ParamBackup, WriterSortsAndWritesShortestValues) {
    const auto backup = param_backup::backup_text(
        table({{"B", 100000.0f}, {"A", 1.0f}, {"C", 0.1f}, {"D", 1e-7f}, {"E", -2.5f}}));
    // Lines come out in name order although B is given first. Values take the fewest digits that
    // give the same float again and no exponent: 0.1f is 0.1, not 0.100000001, and 1e-7f is
    // 0.0000001.
    EXPECT_EQ(backup.text, "A,1\nB,100000\nC,0.1\nD,0.0000001\nE,-2.5\n");
    EXPECT_EQ(backup.written, 5u);
    EXPECT_EQ(backup.skipped, 0u);
    EXPECT_EQ(param_backup::backup_text({}).text, "");
}

TEST(ParamBackup, WriterLeavesOutNamesALineCannotCarry) {
    // Names come from the vehicle's packed file: any byte, up to 31 of them.
    const auto backup = param_backup::backup_text(table({{"OK_1", 1},
                                                         {"", 2},
                                                         {"EVIL\nX,5", 3},
                                                         {"A,B", 4},
                                                         {"#C", 5},
                                                         {" LEAD", 6},
                                                         {"ABCDEFGHIJKLMNOPQ", 7},
                                                         {"TAB\tX", 8},
                                                         {"\xef\xbf\xbd", 9},
                                                         {"ABCDEFGHIJKLMNOP", 10}}));
    // ABCDEFGHIJKLMNOP has 16 bytes, the longest name accepted; with a Q added it has 17 and is
    // left out.
    EXPECT_EQ(backup.text, "ABCDEFGHIJKLMNOP,10\nOK_1,1\n");
    // Each name left out is counted. Written as they are, a line feed would start a second line, a
    // comma would shift the value, a leading # would read back as a comment and a leading blank
    // would be trimmed to another name.
    EXPECT_EQ(backup.skipped, 8u);
}

TEST(ParamBackup, NonFiniteValuesAreWrittenButNeverReadBack) {
    const float inf = std::numeric_limits<float>::infinity();
    const auto backup = param_backup::backup_text(
        table({{"A", std::numeric_limits<float>::quiet_NaN()}, {"B", inf}, {"C", -inf}}));
    EXPECT_EQ(backup.text, "A,NaN\nB,inf\nC,-inf\n");
    const auto read = param_backup::read_restore(backup.text);
    ASSERT_TRUE(read);
    // The read succeeds although no row is left: unusable lines raise skipped and are not an
    // error.
    EXPECT_TRUE(read->rows.empty());
    EXPECT_EQ(read->skipped, 3u);
}

TEST(ParamBackup, ReaderOnTheSample) {
    const auto read = param_backup::read_restore(
        "RATE_RLL_P,0.15\n# a comment\n\nFOO=1\nBAR,abc\n  X , 2\nA,1,2\n");
    ASSERT_TRUE(read);
    // Seven lines give two rows and three skips; the comment and the empty line count as neither.
    // Blanks around the name and value of X are trimmed.
    EXPECT_EQ(read->rows, (std::vector<Row>{{"RATE_RLL_P", 0.15f}, {"X", 2.0f}}));
    EXPECT_EQ(read->skipped, 3u); // FOO=1, BAR,abc, A,1,2
}

TEST(ParamBackup, ReaderRows) {
    // Rows are expected in file order, and repeated names are not merged. 1e39 is above the
    // largest float, about 3.4e38, and is skipped rather than turned into infinity. A line with
    // blanks before its # is still a comment, so it adds nothing to skipped.
    struct Case {
        const char* name;
        std::string_view text;
        std::vector<Row> rows;
        std::size_t skipped;
    } cases[] = {
        {"CRLF reads like LF", "A,1\r\nB,2\r\n", {{"A", 1}, {"B", 2}}, 0},
        {"no final line feed", "A,1", {{"A", 1}}, 0},
        {"repeated names stay", "A,1\nA,2\n", {{"A", 1}, {"A", 2}}, 0},
        {"exponent and sign", "A,-1.5e2\nB,+3\n", {{"A", -150}, {"B", 3}}, 0},
        {"unicode blanks trimmed", "\u00a0A\u2003,\t7\u3000\n", {{"A", 7}}, 0},
        {"empty name", ",5\n", {}, 1},
        {"name of 17 bytes would write its 16-byte prefix", "ABCDEFGHIJKLMNOPQ,1\n", {}, 1},
        {"name of 16 bytes", "ABCDEFGHIJKLMNOP,1\n", {{"ABCDEFGHIJKLMNOP", 1}}, 0},
        {"name with a blank inside", "A B,1\n", {}, 1},
        {"name with a dot", "A.B,1\n", {}, 1},
        {"nan and inf", "A,nan\nB,inf\nC,-Infinity\n", {}, 3},
        {"out of float range", "A,1e39\n", {}, 1},
        {"comment after blanks", "   # x,1\n", {}, 0},
        {"no comma", "A 1\n", {}, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto read = param_backup::read_restore(c.text);
        ASSERT_TRUE(read);
        EXPECT_EQ(read->rows, c.rows);
        EXPECT_EQ(read->skipped, c.skipped);
    }
}

TEST(ParamBackup, ReaderRefusesInvalidUtf8) {
    // The bad bytes refuse the whole text, including the good row A,1 before them.
    EXPECT_FALSE(param_backup::read_restore("A,1\n\xff\xfe,2\n"));
}

TEST(ParamBackup, WhatTheWriterWritesReadsBack) {
    const auto params = table({{"ATC_RAT_RLL_P", 0.135f}, {"BATT_CAPACITY", 5200}, {"Z", -1e-20f}});
    const auto read = param_backup::read_restore(param_backup::backup_text(params).text);
    ASSERT_TRUE(read);
    // Checked first because the loop below would pass on an empty result.
    ASSERT_EQ(read->rows.size(), 3u);
    // The comparison is exact, since the written text must give the same float back. at() throws
    // if the reader returns a name that was not in the table.
    for (const Row& row : read->rows)
        EXPECT_EQ(row.value, params.at(row.name).value) << row.name;
}

TEST(ParamBackup, LocalFileNames) {
    // A want of nullopt means the vehicle's name cannot be used for a local file: it is empty, a
    // dot or two dots, or holds a slash or a control character, 0x7F included. A backslash is
    // replaced by an underscore instead. The name with a NUL inside needs its length given,
    // because a string_view made from the bare literal would end at the NUL.
    struct Case {
        std::string_view name;
        std::optional<std::string> want;
    } cases[] = {
        {"00000012.BIN", "00000012.BIN"},
        {"", std::nullopt},
        {".", std::nullopt},
        {"..", std::nullopt},
        {"a/b", std::nullopt},
        {"x';rm -rf ~;'.BIN", "x';rm -rf ~;'.BIN"}, // only ever a file name, never a command
        {std::string_view("a\0b", 3), std::nullopt},
        {"line\nbreak", std::nullopt},
        {"del\x7f", std::nullopt},
        {"back\\slash", "back_slash"},
        {"...", "..."},
        {"\xef\xbf\xbd.BIN", "\xef\xbf\xbd.BIN"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.name));
        EXPECT_EQ(param_backup::local_file_name(c.name), c.want);
    }
}

} // namespace

} // namespace ftp_param_backup_test
