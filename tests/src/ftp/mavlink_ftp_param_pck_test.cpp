/*
 * Hand-built param.pck images are decoded, and the resulting table or the exact error text is
 * checked. An image is a six-byte header, then entries made of a type byte, a name-length byte,
 * the new part of the name, a little-endian value and sometimes a default. The same bytes go
 * through three entry points: parse_param_pck yields the table by name, decode_param_pck also
 * tells how many records were read, and load_param_pck turns down a table that ends before the
 * announced count. The tests share no state of their own, except that the last one reads the
 * captured log.
 */
#include "ftp/mavlink_ftp_param_pck.hpp"
#include "mavlink_ftp_test_support.hpp"

#include <bit>
#include <fmt/format.h>
#include <gtest/gtest.h>

namespace ftp_mavlink_ftp_param_pck_test {

namespace {

using mavlink_ftp::decode_param_pck;
using mavlink_ftp::load_param_pck;
using mavlink_ftp::parse_param_pck;
using test_support::Bytes;

// Both numbers are stored low byte first, so 0x671B becomes 1B 67. The count is only what the file
// announces; tests set it apart from the real number of entries on purpose. The two zero bytes
// complete the header, which puts the first entry at offset 6.
Bytes header(std::uint16_t magic, std::uint16_t count) {
    return {static_cast<std::uint8_t>(magic),
            static_cast<std::uint8_t>(magic >> 8),
            static_cast<std::uint8_t>(count),
            static_cast<std::uint8_t>(count >> 8),
            0,
            0};
}

// Takes the image by value, so a header kept in a variable can be extended again and again without
// carrying over the bytes of an earlier case.
Bytes cat(Bytes a, std::initializer_list<std::uint8_t> b) {
    a.insert(a.end(), b);
    return a;
}

// The error text is compared whole, offset included, so a change in wording or in the order of the
// decoder's checks shows up here.
TEST(ParamPck, Errors) {
    const Bytes ok_header = header(0x671B, 3);
    struct Case {
        const char* what;
        Bytes image;
        std::string want;
    };
    // Offsets count from the start of the file and name the field that could not be read. In "name
    // cut" the type byte is at 6 and the length byte at 7; 0x20 asks for three characters from
    // offset 8 and only two are there. An unknown ptype is reported after the name, where its
    // value would start, not at the type byte. The type byte 0x20 is not padding, since it is not
    // zero, yet its type bits are 0. In "default cut" the two-byte value fills 9 and 10, leaving
    // one byte for the default at 11.
    const Case cases[] = {
        {"empty", {}, "param.pck too short: 0 bytes"},
        {"five bytes", {0x1B, 0x67, 1, 0, 0}, "param.pck too short: 5 bytes"},
        {"magic 1234", header(0x1234, 0), "bad magic: 0x1234"},
        {"magic 00ab", header(0x00AB, 0), "bad magic: 0x00ab"},
        {"type byte alone", cat(ok_header, {0x04}), "truncated at offset 6"},
        {"type after padding", cat(ok_header, {0, 0, 0x04}), "truncated at offset 8"},
        {"name cut", cat(ok_header, {0x04, 0x20, 'A', 'B'}), "truncated name at offset 8"},
        {"ptype 5", cat(ok_header, {0x05, 0x00, 'A', 1, 2, 3, 4}), "unknown ptype 5 at offset 9"},
        {"ptype 0", cat(ok_header, {0x20, 0x00, 'A', 1}), "unknown ptype 0 at offset 9"},
        {"value cut", cat(ok_header, {0x04, 0x00, 'A', 1, 2}), "truncated value at offset 9"},
        {"default cut", cat(header(0x671C, 1), {0x12, 0x00, 'A', 1, 2, 3}),
         "truncated default at offset 11"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const auto r = parse_param_pck(c.image);
        // Stops the test here if the parse succeeded, because there is an error to read only after
        // a failure.
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error(), c.want);
    }
    // An error abandons the whole file even after good entries.
    const auto bad_second = cat(ok_header, {0x01, 0x00, 'A', 5, 0x07, 0x00, 'B', 1});
    // The first entry takes offsets 6 to 9 and the second starts at 10, so its value would be at
    // 13.
    EXPECT_EQ(parse_param_pck(bad_second).error(), "unknown ptype 7 at offset 13");
}

TEST(ParamPck, NamesSharePrefixes) {
    // ABC, then 2 bytes of it plus D; then a shared nibble of 15 against the 3-byte ABD.
    const Bytes image = cat(header(0x671B, 3), {0x01, 0x20, 'A', 'B', 'C', 1, //
                                                0x01, 0x02, 'D', 2,           //
                                                0x01, 0x0F, 'X', 3});
    // The high nibble of the length byte is the count of new characters less one, the low nibble
    // the count kept from the previous name. 0x20 gives three new and none kept, 0x02 gives one
    // new after "AB". 0x0F asks for 15 kept, which is cut to the three that "ABD" has, giving
    // "ABDX".
    const auto r = parse_param_pck(image);
    ASSERT_TRUE(r) << r.error();
    ASSERT_EQ(r->size(), 3u);
    EXPECT_EQ(r->at("ABC").value, 1.0f);
    EXPECT_EQ(r->at("ABD").value, 2.0f);
    EXPECT_EQ(r->at("ABDX").value, 3.0f);
    EXPECT_EQ(r->at("ABC").index, 0);
    EXPECT_EQ(r->at("ABD").index, 1);
    EXPECT_EQ(r->at("ABDX").index, 2);
}

// File types 1 to 4 are i8, i16, i32 and f32, and come out as the MAVLink parameter types 2, 4, 6
// and 9. Values are held as float whatever their type.
TEST(ParamPck, ValuesAndTypes) {
    const float f = -1234.5678f;
    const auto fb = std::bit_cast<std::uint32_t>(f);
    const Bytes image = cat(header(0x671B, 5), {0x01,
                                                0x00,
                                                'A',
                                                0xFF, // i8 -1
                                                0x02,
                                                0x00,
                                                'B',
                                                0x00,
                                                0x80, // i16 -32768
                                                0x03,
                                                0x00,
                                                'C',
                                                0x01,
                                                0x00,
                                                0x00,
                                                0x01, // i32 16777217
                                                0x04,
                                                0x00,
                                                'D',
                                                static_cast<std::uint8_t>(fb),
                                                static_cast<std::uint8_t>(fb >> 8),
                                                static_cast<std::uint8_t>(fb >> 16),
                                                static_cast<std::uint8_t>(fb >> 24), // f32
                                                0xE3,
                                                0x00,
                                                'E',
                                                0x80,
                                                0xFF,
                                                0xFF,
                                                0xFF}); // high bits of the type byte ignored
    const auto r = parse_param_pck(image);
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(r->at("A").value, -1.0f);
    EXPECT_EQ(r->at("A").param_type, 2);
    EXPECT_EQ(r->at("B").value, -32768.0f);
    EXPECT_EQ(r->at("B").param_type, 4);
    // 16777217 is 2^24 + 1, which a float cannot hold, so the nearest even neighbour comes back.
    EXPECT_EQ(r->at("C").value, 16777216.0f);
    EXPECT_EQ(r->at("C").param_type, 6);
    // Comparing bits shows that a float passes through unchanged, not merely close.
    EXPECT_EQ(std::bit_cast<std::uint32_t>(r->at("D").value), fb);
    EXPECT_EQ(r->at("D").param_type, 9);
    // The bytes 80 FF FF FF are 0xFFFFFF80, which is -128 only when read as a signed 32-bit
    // number; 0xE3 therefore counted as type 3.
    EXPECT_EQ(r->at("E").value, -128.0f);
    EXPECT_FALSE(r->at("A").default_); // no defaults with magic 0x671B
}

TEST(ParamPck, Defaults) {
    // With 0x671C: no flag -> default = value; flag 0x10 -> the next field.
    const Bytes with = cat(header(0x671C, 2), {0x01, 0x00, 'A', 5, //
                                               0x11, 0x00, 'B', 6, 9});
    const auto r = parse_param_pck(with);
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(r->at("A").default_, 5.0f);
    EXPECT_EQ(r->at("B").value, 6.0f);
    EXPECT_EQ(r->at("B").default_, 9.0f);
    EXPECT_TRUE(r->at("B").is_modified());

    // With 0x671B the flag is ignored and no default is read: the next byte starts an entry.
    const Bytes without = cat(header(0x671B, 2), {0x11, 0x00, 'A', 6, //
                                                  0x01, 0x00, 'B', 7});
    // Were the flag obeyed here, the 0x01 that opens B's entry would be taken as A's default and
    // everything after it would be read one byte off.
    const auto w = parse_param_pck(without);
    ASSERT_TRUE(w) << w.error();
    EXPECT_EQ(w->at("A").value, 6.0f);
    EXPECT_FALSE(w->at("A").default_);
    EXPECT_EQ(w->at("B").value, 7.0f);
}

TEST(ParamPck, PaddingDuplicatesAndEarlyEnd) {
    // Zero padding before entries is skipped; a repeated name keeps the second record with the
    // index of the map size at that point.
    const Bytes image = cat(header(0x671B, 3), {0, 0, 0x01, 0x00, 'A', 1, //
                                                0x01, 0x00, 'B', 2,       //
                                                0, 0x01, 0x00, 'A', 3});
    const auto r = decode_param_pck(image);
    ASSERT_TRUE(r) << r.error();
    ASSERT_EQ(r->params.size(), 2u);
    EXPECT_EQ(r->params.at("A").value, 3.0f);
    EXPECT_EQ(r->params.at("A").index, 2);
    EXPECT_EQ(r->params.at("B").index, 1);
    // Counts records, not names: three were read though the map holds two. Comparing the map's
    // size with the announced count would wrongly refuse a file with a repeated name.
    EXPECT_EQ(r->decoded, 3u);
    EXPECT_TRUE(load_param_pck(image)); // every announced entry was read

    // Count 0: empty whatever follows.
    const auto empty = parse_param_pck(cat(header(0x671B, 0), {0x05, 0x05, 0x05}));
    ASSERT_TRUE(empty);
    EXPECT_TRUE(empty->empty());

    // Announced 3, only 2 present (or padding running to the end): the decoder returns what it
    // read, the loading path refuses the partial table.
    for (const Bytes& short_image :
         {cat(header(0x671B, 3), {0x01, 0x00, 'A', 1, 0x01, 0x00, 'B', 2}),
          cat(header(0x671B, 3), {0x01, 0x00, 'A', 1, 0x01, 0x00, 'B', 2, 0, 0, 0})}) {
        // Running out of bytes between entries is not an error for the parser, unlike a cut inside
        // an entry.
        const auto partial = parse_param_pck(short_image);
        ASSERT_TRUE(partial) << partial.error();
        EXPECT_EQ(partial->size(), 2u);
        const auto loaded = load_param_pck(short_image);
        ASSERT_FALSE(loaded);
        EXPECT_EQ(loaded.error(), "param.pck truncated (2 of 3 entries)");
    }
    // Entries beyond the announced count are not read.
    const auto extra = parse_param_pck(cat(header(0x671B, 1), {0x01, 0x00, 'A', 1, 0x09}));
    // The lone 0x09 would fail as a truncated entry if the decoder went on past the one announced.
    ASSERT_TRUE(extra);
    EXPECT_EQ(extra->size(), 1u);
}

TEST(ParamPck, InvalidUtf8NamesAreReplaced) {
    // Length byte 0x10 means two characters, 'A' and 0xFF; the latter can't occur in UTF-8.
    const auto r = parse_param_pck(cat(header(0x671B, 1), {0x01, 0x10, 'A', 0xFF, 1}));
    ASSERT_TRUE(r) << r.error();
    // EF BF BD is U+FFFD, the replacement character, which stands in for the one bad byte.
    EXPECT_TRUE(r->contains("A\xEF\xBF\xBD"));
}

TEST(ParamPck, RoundTripOfARealisticFile) {
    std::vector<test_support::PckEntry> entries;
    for (int i = 0; i < 900; ++i) {
        const std::string group = i % 3 == 0 ? "ATC_RAT_" : (i % 3 == 1 ? "SERVO" : "INS_ACC");
        // The types cycle through 1 to 4, and values stay within 0 to 99 so that they fit even an
        // i8. Every fifth entry has a default of 1, which never equals its value, since that value
        // is a multiple of 5.
        entries.push_back({fmt::format("{}{:04}", group, i), static_cast<std::uint8_t>(1 + i % 4),
                           static_cast<double>(i % 100),
                           i % 5 == 0 ? std::optional(1.0) : std::nullopt});
    }
    // Sorted before the image is built, since each entry's index is later compared with its
    // position in this vector. Neighbours in name order also share long prefixes.
    std::sort(entries.begin(), entries.end(),
              [](const auto& a, const auto& b) { return a.name < b.name; });
    const auto image = test_support::build_param_pck(entries, true);
    // Takes out what was logged earlier, so the line looked for at the end comes from this load.
    ftp_test::capture().take();
    const auto r = load_param_pck(image);
    ASSERT_TRUE(r) << r.error();
    ASSERT_EQ(r->size(), entries.size());
    for (std::size_t i = 0; i < entries.size(); ++i) {
        const auto& p = r->at(entries[i].name);
        EXPECT_EQ(p.value, static_cast<float>(entries[i].value));
        EXPECT_EQ(p.index, i);
        // An entry without a default of its own must report its value as the default.
        EXPECT_EQ(p.default_,
                  static_cast<float>(entries[i].default_value.value_or(entries[i].value)));
    }
    EXPECT_TRUE(ftp_test::has_line(ftp_test::capture().take(),
                                   "FTP: parsed 900 params from param.pck (900 expected)"));
}

} // namespace

} // namespace ftp_mavlink_ftp_param_pck_test
