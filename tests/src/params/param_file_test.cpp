/*
 * Checks the text form of parameters in both directions: single lines into name, value and
 * comment, whole files into a map, and a table back into a file. The two directions are tied
 * together by writing a table and parsing the result, which must give the same names and values.
 * The reader skips lines it can't parse but refuses a file with invalid UTF-8, and the writer
 * leaves out names that would not survive the round trip. Files live in a temporary folder made
 * anew for each test that needs one.
 */
#include "param_test_support.hpp"
#include "params/param_file.hpp"
#include "temp_dir.hpp"

#include <cmath>
#include <csignal>
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <limits>
#include <sys/resource.h>

namespace params_param_file_test {

using namespace param_file;

namespace {

protocol::ParamTable table(std::initializer_list<std::pair<const char*, float>> values) {
    protocol::ParamTable out;
    for (const auto& [name, value] : values)
        out[name] = protocol::Parameter{.value = value};
    return out;
}

} // namespace

TEST(ParameterTextLine, Forms) {
    struct Case {
        const char* line;
        std::optional<std::pair<std::string, float>> want;
        const char* comment = "";
    };
    using P = std::pair<std::string, float>;
    const Case cases[] = {
        {"RTL_ALT,1500.000000", P{"RTL_ALT", 1500}},
        {"RTL_ALT          1500", P{"RTL_ALT", 1500}},
        {"RTL_ALT=1500", P{"RTL_ALT", 1500}},
        {"param set RTL_ALT 1500", P{"RTL_ALT", 1500}},
        {"RTL_ALT,1500.000000            # return altitude", P{"RTL_ALT", 1500}, "return altitude"},
        {"A = 1.5", P{"A", 1.5f}},
        {"A\t1.5", P{"A", 1.5f}},
        {"A=1 # note", P{"A", 1}, "note"},
        {"  A , 2  ", P{"A", 2}},
        {"A,1e3", P{"A", 1000}},
        {"A,-.5", P{"A", -0.5f}},
        {"A,1\r", P{"A", 1}},
        {"A\xC2\xA0"
         "3",
         P{"A", 3}},                      // a no-break space separates too
        {"A=B,4", P{"A=B", 4}},           // a comma anywhere wins over '='
        {"ABC \xa3,1", P{"ABC \xa3", 1}}, // a stray byte (a pasted line) stays in the name
        {"A,1,2", std::nullopt},
        {"A 1 2", std::nullopt},
        {"A,0x10", std::nullopt},
        {"A,1 000", std::nullopt},
        {"PARAM SET A 2", std::nullopt},
        {"# comment", std::nullopt},
        {"   ", std::nullopt},
        {"", std::nullopt},
        {"A", std::nullopt},
        {"A,", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        const auto got = parse_param_line(c.line);
        // A mismatch ends the test here, because the lines below dereference both optionals.
        ASSERT_EQ(got.has_value(), c.want.has_value());
        if (!got) continue;
        EXPECT_EQ(got->name, c.want->first);
        // Exact comparison holds since both sides are the float nearest to the same decimal text.
        // NaN equals nothing, itself included, so it is checked apart from the table.
        EXPECT_EQ(got->value, c.want->second);
        EXPECT_EQ(got->comment, c.comment);
    }
    const auto inf = parse_param_line("A,inf");
    ASSERT_TRUE(inf);
    EXPECT_EQ(inf->value, std::numeric_limits<float>::infinity());
    const auto nan = parse_param_line("A,nan");
    ASSERT_TRUE(nan);
    EXPECT_TRUE(std::isnan(nan->value));
}

TEST(ParameterTextFile, ReadsWholeFiles) {
    test_support::TempDir dir;
    const auto path = dir / "p.param";
    // Mixes CRLF and LF endings and leaves the last line unterminated. A appears twice and the
    // later 3 wins over 1, while "broken line" splits into a name and a value that is no number,
    // so it is skipped without failing the file.
    param_test::write_text(path, "# saved\r\nA,1\r\nB 2\nA,3\n\nbroken line\nC=4");
    const auto params = parse_param_file(path);
    ASSERT_TRUE(params) << params.error();
    EXPECT_EQ(*params, (ValueMap{{"A", 3}, {"B", 2}, {"C", 4}}));

    // A file without a single parameter is a success with an empty map, not an error.
    for (const char* text : {"", "# only\n#comments\n", "\n\n"}) {
        param_test::write_text(path, text);
        const auto empty = parse_param_file(path);
        ASSERT_TRUE(empty);
        EXPECT_TRUE(empty->empty());
    }
    // One bad byte rejects the whole file, though its first line is fine. The check belongs to the
    // file reader: parse_param_line alone accepts such a byte in a name.
    param_test::write_text(path, "A,1\nB\xFF,2\n");
    EXPECT_FALSE(parse_param_file(path));
    EXPECT_FALSE(parse_param_file(dir / "missing.param"));
}

TEST(ParameterTextFile, WritesCanonicalLinesInNameOrder) {
    test_support::TempDir dir;
    const auto path = dir / "out.param";
    const auto written = write_param_file(path, table({{"B", 2}, {"A", 0.1f}, {"a", 3}}));
    ASSERT_TRUE(written) << written.error();
    EXPECT_EQ(*written, 3u);
    // Order is by byte value, so the lower-case "a" comes after "B".
    EXPECT_EQ(param_test::read_text(path), "A,0.100000\nB,2.000000\na,3.000000\n");

    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    // Six decimals are written whatever the size of the value, so 1e-7 comes out as 0.000000 and
    // would read back as 0. The sign of negative zero is kept.
    EXPECT_EQ(param_file_text(table({{"N", nan},
                                     {"M", -inf},
                                     {"P", inf},
                                     {"Q", -1},
                                     {"R", 1500},
                                     {"S", -0.0f},
                                     {"T", 1e-7f}})),
              "M,-inf\nN,NaN\nP,inf\nQ,-1.000000\nR,1500.000000\nS,-0.000000\nT,0.000000\n");

    // The written file reads back to the same values.
    const auto back = parse_param_file(path);
    ASSERT_TRUE(back);
    // 0.1f is not exactly 0.1, but "0.100000" parses to the same nearest float, so nothing is lost
    // here.
    EXPECT_EQ(*back, (ValueMap{{"A", 0.1f}, {"B", 2}, {"a", 3}}));
}

TEST(ParameterTextFile, NamesThatWouldInjectLinesAreNotWritten) {
    test_support::TempDir dir;
    const auto path = dir / "out.param";
    // Written as it stands, the second name would put "ARMING_CHECK,0.000000" on a line of its own
    // and set another parameter when read back. Such names are dropped without an error, and the
    // returned count covers just the lines written: 1 of 6.
    const auto written = write_param_file(
        path,
        table({{"OK", 1}, {"X\nARMING_CHECK", 0}, {"Y\r", 2}, {"Z,W", 3}, {"H#", 4}, {"", 5}}));
    ASSERT_TRUE(written);
    EXPECT_EQ(*written, 1u);
    EXPECT_EQ(param_test::read_text(path), "OK,1.000000\n");
    EXPECT_EQ(format_param_line("X\nY", 1), std::nullopt);
}

// Every name the writer writes reads back as itself; names that would read back as another name
// (or spoil the whole file) are left out.
TEST(ParameterTextFile, WrittenNamesReadBackUnchanged) {
    // "param set param set X,1" reads as the name "param set X", which would be written as
    // "param set X,1.000000" and read back as X.
    const auto line = parse_param_line("param set param set X,1");
    ASSERT_TRUE(line);
    EXPECT_EQ(line->name, "param set X");

    struct Case {
        const char* name;
        bool writable;
    };
    // Refused are names whose edges would be trimmed, including by Unicode spaces, names that
    // begin with the "param set" prefix with a space or tab inside, and bytes that are not UTF-8.
    // "param setX" passes because no space follows "set", and "X param set Y" because the prefix
    // counts at the start alone.
    const Case cases[] = {
        {"param set X", false},  {"param set ", false}, {" X", false},
        {"X ", false},           {"X\u00A0", false},    {"\u2003X", false},
        {"X\xFF", false},        {"\xC0\x80", false},   {"param setX", true},
        {"PARAM SET X", true},   {"A B", true},         {"A=B", true},
        {"X param set Y", true}, {"ЖУК", true},         {"param\tset X", false},
    };
    test_support::TempDir dir;
    const auto path = dir / "names.param";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(is_writable_name(c.name), c.writable);
        // Z_LAST comes along each time to show that a refused name costs its own line and not the
        // rest of the file.
        ASSERT_TRUE(write_param_file(path, table({{c.name, 2}, {"Z_LAST", 3}})));
        const auto back = parse_param_file(path);
        ASSERT_TRUE(back) << back.error();
        ValueMap want{{"Z_LAST", 3}};
        if (c.writable) want.emplace(c.name, 2);
        EXPECT_EQ(*back, want);
        EXPECT_EQ(format_param_line(c.name, 1).has_value(), c.writable);
    }
}

TEST(ParameterTextFile, FailedWriteLeavesTheOriginal) {
    test_support::TempDir dir;
    const auto path = dir / "keep.param";
    param_test::write_text(path, "ORIGINAL,1.000000\n");
    protocol::ParamTable big;
    // Each line, such as "PARAM_000,1.000000" with its newline, takes 19 bytes, so 200 of them
    // make 3800, far over the limit set below.
    for (int i = 0; i < 200; ++i)
        big[fmt::format("PARAM_{:03}", i)] = protocol::Parameter{.value = 1};

    // A file size limit makes the write fail part-way (as a full disk would).
    const auto old_handler = std::signal(SIGXFSZ, SIG_IGN);
    rlimit old_limit{};
    ::getrlimit(RLIMIT_FSIZE, &old_limit);
    // The hard limit is kept and the soft one lowered, because a process may raise its soft limit
    // again up to the hard one without privileges.
    rlimit small = old_limit;
    small.rlim_cur = 256;
    ::setrlimit(RLIMIT_FSIZE, &small);
    // The limit holds for the whole process, so it covers this one call, and the checks wait until
    // it is lifted. With SIGXFSZ ignored, a write past the limit returns an error instead of
    // ending the process.
    const auto written = write_param_file(path, big);
    ::setrlimit(RLIMIT_FSIZE, &old_limit);
    std::signal(SIGXFSZ, old_handler);

    EXPECT_FALSE(written);
    EXPECT_EQ(param_test::read_text(path), "ORIGINAL,1.000000\n");
    // The one entry is the original file, so the failed write left no partial file beside it.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 1);
    // A missing parent folder is an error; the writer does not create it.
    EXPECT_FALSE(write_param_file(dir / "no" / "such" / "folder.param", big));
}

} // namespace params_param_file_test
