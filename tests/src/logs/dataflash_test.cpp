#include "dataflash_writer.hpp"
#include "logs/dataflash.hpp"

#include <array>
#include <cmath>
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <limits>
#include <string>
#include <vector>

namespace logs_dataflash_test {

namespace {

using dataflash::LogData;
using dataflash::NameSet;
using test_support::DataflashWriter;
using Bytes = std::vector<std::uint8_t>;

const std::vector<double>& numbers(const LogData& log, const std::string& message,
                                   const std::string& label) {
    return log.tables.at(message).values.at(label);
}

std::vector<std::string> strings(const dataflash::TextColumn& column) {
    return {column.begin(), column.end()};
}

TEST(DataflashParse, ShortInputsAndGarbage) {
    struct Case {
        const char* name;
        Bytes data;
        std::uint64_t corrupt;
    };
    const Case cases[] = {
        {"empty", {}, 0},
        {"one byte", {0xA3}, 0},
        {"two bytes", {0xA3, 0x95}, 0},
        // The scan stops when fewer than 3 bytes remain: only the first of three is counted.
        {"three garbage bytes", {1, 2, 3}, 1},
        {"garbage without a sync byte", Bytes(1000, 0x55), 998},
        {"lone sync bytes", {0xA3, 0xA3, 0x95, 0xA3, 0xA3, 0x00, 0x95}, 5},
        // A header of an undescribed type is garbage, one byte at a time.
        {"undescribed type", {0xA3, 0x95, 0x40, 0x00, 0x00}, 3},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const LogData log = dataflash::parse(c.data, {"GPS"}).value();
        EXPECT_TRUE(log.formats.empty());
        EXPECT_TRUE(log.tables.empty());
        EXPECT_EQ(log.messages, 0u);
        EXPECT_EQ(log.corrupt_bytes, c.corrupt);
    }
}

TEST(DataflashParse, FmtSelfDescriptionIsStoredButType128StaysFmt) {
    DataflashWriter w;
    w.format(128, "FMT", "BBnNZ", "Type,Length,Name,Format,Columns");
    ASSERT_EQ(w.size(), 89u);
    // A record of type 128 is always read as a description, so this one describes type 7.
    w.format(7, "ABC", "B", "X").record(7, {42});
    const LogData log = dataflash::parse(w.bytes(), {"FMT", "ABC"}).value();
    ASSERT_TRUE(log.formats.contains(128));
    const auto& fmt = log.formats.at(128);
    EXPECT_EQ(fmt.length, 89);
    EXPECT_EQ(fmt.name, "FMT");
    EXPECT_EQ(fmt.format, "BBnNZ");
    EXPECT_EQ(fmt.labels,
              (std::vector<std::string>{"Type", "Length", "Name", "Format", "Columns"}));
    EXPECT_FALSE(log.tables.contains("FMT"));
    EXPECT_EQ(numbers(log, "ABC", "X"), std::vector<double>{42});
    EXPECT_EQ(log.messages, 3u);
    EXPECT_EQ(log.corrupt_bytes, 0u);
}

TEST(DataflashParse, InvalidDescriptionsAreSkippedWhole) {
    struct Case {
        const char* name;
        std::uint8_t length;
        const char* chars;
        const char* message;
    };
    const Case cases[] = {
        {"length does not match (1 + 8 + 3 = 12)", 10, "BQ", "BAD"},
        {"unknown format character", 4, "x", "BAD"},
        {"empty name", 4, "B", ""},
        {"length below the header", 2, "", "BAD"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        DataflashWriter w;
        w.format_raw(9, c.length, c.message, c.chars, "A,B");
        // Ten bytes that would be a record of the refused type: garbage, one byte per step.
        w.raw({0xA3, 0x95, 9, 1, 2, 3, 4, 5, 6, 7});
        w.format(10, "OK", "B", "V").record(10, {5});
        const LogData log = dataflash::parse(w.bytes(), {"BAD", "OK", ""}).value();
        EXPECT_FALSE(log.formats.contains(9));
        EXPECT_EQ(log.messages, 3u); // both FMT records and the OK record
        EXPECT_EQ(log.corrupt_bytes, 10u);
        EXPECT_EQ(numbers(log, "OK", "V"), std::vector<double>{5});
    }
}

TEST(DataflashParse, EmptyFormatWithLengthThreeIsValid) {
    DataflashWriter w;
    w.format(11, "TICK", "", "").record(11, {}).record(11, {});
    const LogData log = dataflash::parse(w.bytes(), {"TICK"}).value();
    ASSERT_TRUE(log.formats.contains(11));
    EXPECT_EQ(log.formats.at(11).length, 3);
    EXPECT_EQ(log.tables.at("TICK").rows, 2u);
    EXPECT_EQ(log.messages, 3u);
}

TEST(DataflashParse, LaterDescriptionReplacesEarlierOne) {
    DataflashWriter w;
    w.format(20, "ATT", "B", "Roll").record(20, {1});
    w.format(20, "ATT", "Bh", "Roll,Yaw").record(20, {2, -300});
    const LogData log = dataflash::parse(w.bytes(), {"ATT"}).value();
    EXPECT_EQ(log.formats.at(20).length, 6);
    EXPECT_EQ(log.formats.at(20).format, "Bh");
    EXPECT_EQ(numbers(log, "ATT", "Roll"), (std::vector<double>{1, 2}));
    EXPECT_EQ(numbers(log, "ATT", "Yaw"), std::vector<double>{-300});
    EXPECT_EQ(log.tables.at("ATT").rows, 2u);
    EXPECT_EQ(log.messages, 4u);
    EXPECT_EQ(log.corrupt_bytes, 0u);
}

TEST(DataflashParse, LabelsAreTrimmedAndMissingOnesNamedByField) {
    DataflashWriter w;
    w.format(30, "LBL", "BBBB", "A, ,B , C").record(30, {1, 2, 3, 4});
    const LogData log = dataflash::parse(w.bytes(), {"LBL"}).value();
    EXPECT_EQ(log.formats.at(30).labels, (std::vector<std::string>{"A", "B", "C"}));
    const auto& values = log.tables.at("LBL").values;
    ASSERT_EQ(values.size(), 4u);
    EXPECT_EQ(values.at("A"), std::vector<double>{1});
    EXPECT_EQ(values.at("B"), std::vector<double>{2});
    EXPECT_EQ(values.at("C"), std::vector<double>{3});
    EXPECT_EQ(values.at("f3"), std::vector<double>{4});
}

TEST(DataflashParse, DecodesEveryFieldKind) {
    DataflashWriter w;
    w.format(40, "NUMS", "bBMhHcCiIeELfd", "b,B,M,h,H,c,C,i,I,e,E,L,f,d");
    w.record(40, {-5, 250, 7, -30000, 65000, -1.0, 655.35, -2000000000, 4000000000LL, -12.5,
                  42949672.95, 1.0, 0.15, 0.1});
    w.format(41, "BIG", "qQ", "q,Q");
    w.record(41, {-(1LL << 62), 9007199254740993LL});
    w.format(42, "TXT", "naNZ", "n,a,N,Z"); // the array takes its width but gives no column
    w.record(42, {"ab", 0, "exactly16chars!!", "Z text"});
    const LogData log = dataflash::parse(w.bytes(), {"NUMS", "BIG", "TXT"}).value();

    const auto& n = log.tables.at("NUMS").values;
    struct Case {
        const char* label;
        double want;
    };
    const Case cases[] = {
        {"b", -5},
        {"B", 250},
        {"M", 7},
        {"h", -30000},
        {"H", 65000},
        {"c", -1.0},
        {"C", 655.35},
        {"i", -2000000000},
        {"I", 4000000000.0},
        {"e", -12.5},
        {"E", 42949672.95},
        {"L", 1.0},
        {"f", static_cast<double>(0.15f)},
        {"d", 0.1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        ASSERT_EQ(n.at(c.label).size(), 1u);
        EXPECT_EQ(n.at(c.label)[0], c.want);
    }
    EXPECT_EQ(numbers(log, "BIG", "q"), std::vector<double>{-0x1p62});
    EXPECT_EQ(numbers(log, "BIG", "Q"), std::vector<double>{9007199254740992.0}); // nearest double

    const auto& t = log.tables.at("TXT");
    EXPECT_TRUE(t.values.empty());
    EXPECT_EQ(strings(t.text.at("n")), std::vector<std::string>{"ab"});
    EXPECT_EQ(strings(t.text.at("N")), std::vector<std::string>{"exactly16chars!!"});
    EXPECT_EQ(strings(t.text.at("Z")), std::vector<std::string>{"Z text"});
    EXPECT_EQ(t.rows, 1u);
}

TEST(DataflashParse, SharedLabelReadsItsFirstFieldOnce) {
    // Twelve fields under one label would otherwise make one column twelve entries a record.
    DataflashWriter w;
    w.format(50, "DUP", "BBbbbbbbbbbb", "V,V,V,V,V,V,V,V,V,V,V,V");
    w.record(50, {1, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0})
        .record(50, {3, 4, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0});
    const LogData log = dataflash::parse(w.bytes(), {"DUP"}).value();
    EXPECT_EQ(numbers(log, "DUP", "V"), (std::vector<double>{1, 3}));
    EXPECT_EQ(log.tables.at("DUP").values.size(), 1u);
    EXPECT_EQ(log.tables.at("DUP").rows, 2u);
}

TEST(DataflashParse, OnlyWantedMessagesAreDecoded) {
    DataflashWriter w;
    w.standard_formats();
    w.record(test_support::df_type::mode, {1, 5, 5, 1});
    w.record(test_support::df_type::err, {2, 11, 2});
    w.format(60, "IMU", "Qf", "TimeUS,GyrX").record(60, {3, 0.5});
    const std::size_t format_count = 8;

    const LogData none = dataflash::parse(w.bytes(), {}).value();
    EXPECT_TRUE(none.tables.empty());
    EXPECT_EQ(none.messages, format_count + 3);
    EXPECT_EQ(none.formats.size(), format_count);

    // Described but unrecorded messages get no table; names are case-sensitive.
    const LogData some = dataflash::parse(w.bytes(), {"MODE", "GPS", "imu"}).value();
    EXPECT_EQ(some.messages, format_count + 3);
    ASSERT_EQ(some.tables.size(), 1u);
    EXPECT_EQ(numbers(some, "MODE", "Mode"), std::vector<double>{5});
}

TEST(DataflashParse, ColumnFilterDecodesOnlyKeptColumns) {
    DataflashWriter w;
    w.format(61, "BAT", "QfZf", "TimeUS,Volt,Note,Curr").record(61, {1, 16.5, "x", 3.0});
    w.record(61, {2, 16.1, "y", 9.0});
    const auto keep = [](const dataflash::Format& format, std::string_view label) {
        return format.name == "BAT" && (label == "Curr" || label == "Note")
                   ? dataflash::Decode::Column
                   : dataflash::Decode::Skip;
    };
    const LogData log = dataflash::parse(w.bytes(), {"BAT"}, keep).value();
    const auto& bat = log.tables.at("BAT");
    EXPECT_EQ(bat.rows, 2u);
    ASSERT_EQ(bat.values.size(), 1u);
    // Fields after a skipped one are read at their own offsets.
    EXPECT_EQ(numbers(log, "BAT", "Curr"), (std::vector<double>{3, 9}));
    EXPECT_EQ(strings(bat.text.at("Note")), (std::vector<std::string>{"x", "y"}));
    EXPECT_EQ(log.messages, 3u);
}

TEST(DataflashParse, TruncatedRecordEndsTheParse) {
    DataflashWriter w;
    w.format(70, "POS", "If", "T,Alt").record(70, {1, 10.0}).record(70, {2, 20.0});
    Bytes data = w.take();
    data.pop_back(); // the last record now misses its final byte
    const LogData log = dataflash::parse(data, {"POS"}).value();
    EXPECT_EQ(log.messages, 2u); // the FMT record and the first POS record
    EXPECT_EQ(log.tables.at("POS").rows, 1u);
    EXPECT_EQ(numbers(log, "POS", "Alt"), std::vector<double>{10});
    EXPECT_EQ(log.corrupt_bytes, 0u);

    // A truncated FMT record ends it too.
    DataflashWriter fmt_only;
    fmt_only.format(71, "X", "B", "A");
    Bytes cut = fmt_only.take();
    cut.resize(88);
    const LogData none = dataflash::parse(cut, {"X"}).value();
    EXPECT_EQ(none.messages, 0u);
    EXPECT_TRUE(none.formats.empty());
}

TEST(DataflashParse, GarbageBetweenRecordsIsCountedAndSkipped) {
    DataflashWriter w;
    w.format(80, "V", "B", "A").raw({0xA3, 0x00, 0x95, 0x11}).record(80, {1});
    w.raw({0xA3, 0x95}).record(80, {2}); // a header cut short by the next record
    const LogData log = dataflash::parse(w.bytes(), {"V"}).value();
    EXPECT_EQ(numbers(log, "V", "A"), (std::vector<double>{1, 2}));
    EXPECT_EQ(log.corrupt_bytes, 6u);
    EXPECT_EQ(log.messages, 3u);
}

TEST(DataflashCstr, StopsAtNulAndReplacesInvalidUtf8) {
    struct Case {
        const char* name;
        Bytes bytes;
        std::size_t width;
        std::string want;
    };
    const Case cases[] = {
        {"up to the NUL", {'A', 'B', 0, 'C'}, 4, "AB"},
        {"whole field without NUL", {'A', 'B', 'C', 'D'}, 4, "ABCD"},
        {"only the first width bytes", {'A', 'B', 'C', 'D'}, 2, "AB"},
        {"width beyond the bytes", {'A', 'B'}, 4, "AB"},
        {"leading NUL", {0, 'A'}, 2, ""},
        {"invalid UTF-8",
         {'A', 0xFF, 'B', 0},
         4,
         "A\xEF\xBF\xBD"
         "B"},
        {"valid UTF-8 kept", {0xC2, 0xB2, 0}, 3, "\xC2\xB2"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(dataflash::cstr(c.bytes, c.width), c.want);
    }
}

TEST(DataflashParse, SummarisedColumnsKeepOnlyTheirSummary) {
    DataflashWriter w;
    w.format(61, "BAT", "QfZfb", "TimeUS,Volt,Note,Curr,Clip");
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const std::vector<std::array<double, 3>> rows = {{16.5, 3, 0}, {nan, 9, 2}, {16.1, nan, 1}};
    for (const auto& [volt, curr, clip] : rows)
        w.record(61, {1, volt, "x", curr, static_cast<int>(clip)});
    const auto keep = [](const dataflash::Format&, std::string_view label) {
        if (label == "TimeUS") return dataflash::Decode::Column;
        return label == "Clip" ? dataflash::Decode::Skip : dataflash::Decode::Summary;
    };
    const LogData log = dataflash::parse(w.bytes(), {"BAT"}, keep).value();
    const auto& bat = log.tables.at("BAT");
    EXPECT_EQ(bat.rows, 3u);
    EXPECT_EQ(bat.values.size(), 1u); // TimeUS
    EXPECT_TRUE(bat.text.empty());    // a text is never summarised
    ASSERT_EQ(bat.summaries.size(), 2u);
    const auto& volt = bat.summaries.at("Volt");
    EXPECT_EQ(volt.count, 3u);
    EXPECT_FLOAT_EQ(volt.first, 16.5);
    EXPECT_FLOAT_EQ(volt.min, 16.1); // not-a-number is passed over
    EXPECT_FLOAT_EQ(volt.max, 16.5);
    const auto& curr = bat.summaries.at("Curr");
    EXPECT_EQ(curr.count, 3u);
    EXPECT_EQ(curr.max, 9);
}

// The tables are counted before they are made: a log whose wanted records would take more than
// the limit is refused without them, whatever its size on disk.
TEST(DataflashParse, DecodedBytesAreCountedAndBounded) {
    const auto flood = test_support::clip_flood_log(1000);
    const auto every_column = dataflash::parse(flood, {"VIBE"}).value();
    // One column ("Clip", read once a record) of 1000 numbers, and the table.
    EXPECT_EQ(every_column.decoded_bytes,
              dataflash::table_overhead + dataflash::column_overhead + 4 + 1000 * sizeof(double));
    EXPECT_EQ(every_column.tables.at("VIBE").values.at("Clip").size(), 1000u);
    const auto summarised = dataflash::parse(flood, {"VIBE"}, [](auto, auto) {
                                return dataflash::Decode::Summary;
                            }).value();
    EXPECT_EQ(summarised.decoded_bytes, dataflash::table_overhead + dataflash::column_overhead + 4);
    EXPECT_EQ(summarised.tables.at("VIBE").summaries.at("Clip").max, 6);

    const auto at_limit = dataflash::parse(flood, {"VIBE"}, {}, every_column.decoded_bytes);
    ASSERT_TRUE(at_limit);
    EXPECT_EQ(at_limit->decoded_bytes, every_column.decoded_bytes);
    const auto over = dataflash::parse(flood, {"VIBE"}, {}, every_column.decoded_bytes - 1);
    ASSERT_FALSE(over);
    EXPECT_EQ(over.error(), fmt::format("the wanted records decode to more than {} bytes",
                                        every_column.decoded_bytes - 1));

    // Texts count at their own length (invalid UTF-8 as replaced) and an end offset each; columns
    // that later descriptions add get room for their own entries only, and no column holds spare
    // room.
    DataflashWriter w;
    w.format(62, "TXT", "nN", "A,B").record(62, {"ab", "0123456789abcdef"});
    w.format(62, "TXT", "nNZ", "A,B,C").record(62, {"cd", "x", "y"}).record(62, {"e", "", "\xFF"});
    const auto texts = dataflash::parse(w.bytes(), {"TXT"}).value();
    constexpr std::size_t end = sizeof(std::size_t);
    const std::size_t a = 3 * end + 5, b = 3 * end + 17, c = 2 * end + 4;
    EXPECT_EQ(texts.decoded_bytes,
              dataflash::table_overhead + 3 * dataflash::column_overhead + 3 + a + b + c);
    const auto& columns = texts.tables.at("TXT").text;
    EXPECT_EQ(columns.at("A").heap_bytes(), a);
    EXPECT_EQ(columns.at("B").heap_bytes(), b);
    EXPECT_EQ(columns.at("C").heap_bytes(), c);
    EXPECT_EQ(strings(columns.at("C")), (std::vector<std::string>{"y", "\xEF\xBF\xBD"}));
}

TEST(DataflashParse, InvalidUtf8InTextFieldsIsReplaced) {
    DataflashWriter w;
    w.format(90, "MSG", "Z", "Message").record(90, {std::string("bad \xFF byte")});
    const LogData log = dataflash::parse(w.bytes(), {"MSG"}).value();
    EXPECT_EQ(strings(log.tables.at("MSG").text.at("Message")),
              std::vector<std::string>{"bad \xEF\xBF\xBD byte"});
}

} // namespace

} // namespace logs_dataflash_test
