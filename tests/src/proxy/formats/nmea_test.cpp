// NMEA sentences from a phone: checksums, the GGA and RMC fixes, coordinates read as bytes, the
// line buffer of a stream, and the fix slot's age.
#include "proxy/formats/nmea.hpp"
#include "proxy/rows/gps_input.hpp"

#include <atomic>
#include <cstdint>
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <numeric>
#include <string>

namespace proxy_formats_nmea_test {

namespace {

using namespace std::chrono_literals;
using proxy::NmeaFix;
using proxy::nmea::Parsed;

// The span only views the text. A temporary string passed in lives to the end of the full
// expression, so the result may be used within that call but not stored.
std::span<const std::uint8_t> bytes_of(const std::string& text) {
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

Parsed parse(const std::string& text, const std::optional<NmeaFix>& previous = std::nullopt) {
    return proxy::nmea::parse_datagram(bytes_of(text), previous);
}

// "$body*XX" with the body's checksum.
std::string sentence(const std::string& body) {
    // The checksum is the XOR of the characters between `$` and `*`. The cast to an unsigned byte
    // keeps a negative `char` from setting bits above the lowest eight.
    const unsigned sum = std::accumulate(body.begin(), body.end(), 0u,
                                         [](unsigned a, char c) { return a ^ std::uint8_t(c); });
    // Two digits with a leading zero are required: the parser refuses a checksum of one digit.
    return fmt::format("${}*{:02X}\r\n", body, sum);
}

// The checksum is written out, not computed by `sentence`, so a mistake shared by that helper and
// the parser would show up here.
const std::string golden_gga = "$GNGGA,123519,4807.038,N,01131.000,E,1,08,0.9,545.4,M,46.9,M,,*59";

// The two differ in position, so the tests can tell from the latitude which sentence a fix came
// from: 48°07.1' here, 48°08.0' in `gga_2`.
const std::string rmc_a =
    sentence("GNRMC,123520,A,4807.100,N,01131.100,E,022.4,084.4,230394,003.1,W");
const std::string gga_2 = sentence("GPGGA,123521,4808.000,N,01132.000,E,2,11,1.2,-12.5,M,,M,,");

TEST(NmeaParse, TheGoldenGgaGivesTheWholeFix) {
    const Parsed p = parse(golden_gga);
    EXPECT_EQ(p.sentences, 1u);
    ASSERT_TRUE(p.fix);
    // 4807.038 is 48 degrees and 7.038 minutes: 48 + 7.038 / 60 = 48.1173.
    EXPECT_NEAR(p.fix->lat, 48.1173, 1e-9);
    // The tolerance is wider here because 11 + 31 / 60 does not end and the literal is rounded to
    // six places.
    EXPECT_NEAR(p.fix->lon, 11.516667, 1e-6);
    EXPECT_EQ(p.fix->quality, 1);
    EXPECT_EQ(p.fix->sats, 8);
    EXPECT_EQ(p.fix->hdop, 0.9f);
    EXPECT_EQ(p.fix->alt_m, 545.4f);
}

TEST(NmeaParse, OnlyLinesWithATwoDigitChecksumThatHoldsCount) {
    // The altitude is 545.6 and not the golden 545.4. '4' XOR '6' is 2, which turns the checksum
    // 59 into 5B, and only a checksum with a letter in it can test both cases.
    const std::string body = "GNGGA,123519,4807.038,N,01131.000,E,1,08,0.9,545.6,M,46.9,M,,";
    struct Case {
        const char* name;
        std::string text;
        std::size_t sentences;
        bool fix;
    };
    const Case cases[] = {
        {"upper-case checksum", "$" + body + "*5B", 1, true},
        {"lower-case checksum", "$" + body + "*5b", 1, true},
        {"wrong checksum", "$" + body + "*5C", 0, false},
        {"one digit", "$" + body + "*5", 0, false},
        {"three digits", "$" + body + "*5B0", 0, false},
        {"no star", "$" + body, 0, false},
        {"not hexadecimal", "$" + body + "*5G", 0, false},
        {"no dollar", body + "*5B", 0, false},
        {"blanks and CR around it", "  $" + body + "*5B \r", 1, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Parsed p = parse(c.text);
        // A line whose checksum fails is not counted either, so the count is that of valid
        // sentences and not of lines.
        EXPECT_EQ(p.sentences, c.sentences);
        EXPECT_EQ(p.fix.has_value(), c.fix);
    }
}

TEST(NmeaParse, WhichSentencesGiveTheFix) {
    const std::string gsa = sentence("GPGSA,A,3,04,05,,09,12,,,24,,,,,2.5,1.3,2.1");
    struct Case {
        const char* name;
        std::string text;
        std::size_t sentences;
        std::optional<double> lat; // of the fix, if any
    };
    // Counting and giving a fix are separate: a sentence with a valid checksum counts even if its
    // type is unknown or it has no usable fix. When GGA and RMC come together the GGA wins in
    // either order. The type must match in full, so `GNGGAX` is counted but not read as a GGA.
    const Case cases[] = {
        {"quality 0 is counted, no fix",
         sentence("GNGGA,123519,4807.038,N,01131.000,E,0,00,,,M,,M,,"), 1, std::nullopt},
        {"empty quality", sentence("GNGGA,123519,4807.038,N,01131.000,E,,08,0.9,545.4,M,,M,,"), 1,
         std::nullopt},
        {"five fields only", sentence("GNGGA,123519,4807.038,N,01131.000,E"), 1, std::nullopt},
        {"RMC void", sentence("GNRMC,123519,V,4807.038,N,01131.000,E,022.4,084.4,230394,,"), 1,
         std::nullopt},
        {"RMC of GN", rmc_a, 1, 48 + 7.1 / 60},
        {"RMC of GL", sentence("GLRMC,123520,A,4807.100,N,01131.100,E,022.4,084.4,230394,003.1,W"),
         1, 48 + 7.1 / 60},
        {"RMC then GGA: the GGA", rmc_a + gga_2, 2, 48 + 8.0 / 60},
        {"GGA then RMC: the GGA", gga_2 + rmc_a, 2, 48 + 8.0 / 60},
        {"other types are counted only", gsa + golden_gga, 2, 48.1173},
        {"an address of six letters",
         sentence("GNGGAX,123519,4807.038,N,01131.000,E,1,08,,,M,,M,,"), 1, std::nullopt},
        {"blank lines and a line without $ between", "\n\nGNGGA\n" + golden_gga + "\n\n", 1,
         48.1173},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Parsed p = parse(c.text);
        EXPECT_EQ(p.sentences, c.sentences);
        // Past this check a case with a latitude has a fix as well, so `p.fix` can be dereferenced
        // below.
        ASSERT_EQ(p.fix.has_value(), c.lat.has_value());
        if (c.lat) {
            EXPECT_NEAR(p.fix->lat, *c.lat, 1e-9);
        }
    }
}

TEST(NmeaParse, AnRmcOnlySourceKeepsWhatTheFixBeforeItHad) {
    const NmeaFix before = *parse(gga_2).fix;
    ASSERT_EQ(before.quality, 2);
    ASSERT_EQ(before.alt_m, -12.5f);

    // An RMC carries no satellites, HDOP or altitude. Those come from the fix passed in, and so
    // does quality 2, while the position is the RMC's own.
    const Parsed moved = parse(rmc_a, before);
    ASSERT_TRUE(moved.fix);
    EXPECT_NEAR(moved.fix->lat, 48 + 7.1 / 60, 1e-9);
    EXPECT_NEAR(moved.fix->lon, 11 + 31.1 / 60, 1e-9);
    EXPECT_EQ(moved.fix->sats, 11);
    EXPECT_EQ(moved.fix->hdop, 1.2f);
    EXPECT_EQ(moved.fix->alt_m, -12.5f);
    EXPECT_EQ(moved.fix->quality, 2);

    const Parsed alone = parse(rmc_a);
    ASSERT_TRUE(alone.fix);
    // With no fix before it, a valid RMC counts as quality 1 and the numbers it does not carry
    // stay absent, not zero.
    EXPECT_EQ(alone.fix->quality, 1);
    EXPECT_EQ(alone.fix->sats, std::nullopt);
    EXPECT_EQ(alone.fix->hdop, std::nullopt);
    EXPECT_EQ(alone.fix->alt_m, std::nullopt);
}

// A GGA's HDOP and altitude are taken only as finite numbers in their ranges; a field outside
// leaves the fix without that number (the position still counts), and a 40-digit number, which
// as a float is infinite, never becomes one.
TEST(NmeaParse, HdopAndAltitudeAreTakenOnlyInTheirRanges) {
    // About 1e40, past the largest float of about 3.4e38.
    const std::string forty_digits(40, '9');
    struct Case {
        const char* name;
        std::string hdop;
        std::string alt;
        std::optional<float> want_hdop;
        std::optional<float> want_alt;
    };
    // The bounds themselves are allowed for altitude, -1000 to 100000. HDOP starts at 0 and takes
    // 99.99 but not 100. The 400-digit number is too large even for a double. Each bad field drops
    // only itself: the other number is kept.
    const Case cases[] = {
        {"ordinary", "0.9", "545.4", 0.9f, 545.4f},
        {"edges", "99.99", "100000", 99.99f, 100000.0f},
        {"lowest", "0", "-1000", 0.0f, -1000.0f},
        {"40-digit altitude", "0.9", forty_digits, 0.9f, std::nullopt},
        {"40-digit HDOP", forty_digits, "545.4", std::nullopt, 545.4f},
        {"40-digit negative altitude", "0.9", "-" + forty_digits, 0.9f, std::nullopt},
        {"400 digits with a fraction", "0.9", std::string(400, '1') + ".5", 0.9f, std::nullopt},
        {"altitude above the bound", "0.9", "100000.1", 0.9f, std::nullopt},
        {"altitude below the bound", "0.9", "-1000.5", 0.9f, std::nullopt},
        {"HDOP above the bound", "100", "545.4", std::nullopt, 545.4f},
        {"negative HDOP", "-1", "545.4", std::nullopt, 545.4f},
        {"infinity and NaN spelled out", "nan", "inf", std::nullopt, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The checksum is computed for each case, so a rejection can only come from the fields and
        // not from the line as a whole.
        const Parsed p = parse(sentence(fmt::format(
            "GNGGA,123519,4807.038,N,01131.000,E,1,08,{},{},M,46.9,M,,", c.hdop, c.alt)));
        ASSERT_TRUE(p.fix);
        EXPECT_NEAR(p.fix->lat, 48.1173, 1e-9);
        EXPECT_EQ(p.fix->hdop, c.want_hdop);
        EXPECT_EQ(p.fix->alt_m, c.want_alt);
        // What an RMC after it carries on is the same.
        const Parsed moved = parse(rmc_a, p.fix);
        ASSERT_TRUE(moved.fix);
        EXPECT_EQ(moved.fix->alt_m, c.want_alt);
    }
}

TEST(NmeaParse, CoordinatesAreReadAsAsciiBytes) {
    struct Case {
        const char* name;
        std::string field;
        std::string hemisphere;
        std::size_t degree_digits;
        std::optional<double> want;
    };
    // The field is split after a fixed number of bytes, two for latitude and three for longitude,
    // and what follows is minutes. In `4é07.038` the split falls inside the two-byte character,
    // which must be refused as no digit and not cause an error. Signs, exponents and a second
    // point are refused although a general number parser might take some of them. Minutes must
    // stay below 60 and latitude within 90°.
    const Case cases[] = {
        {"north", "4807.038", "N", 2, 48 + 7.038 / 60},
        {"south", "4807.038", "S", 2, -(48 + 7.038 / 60)},
        {"west, three degree digits", "01131.000", "W", 3, -(11 + 31.0 / 60)},
        {"no fraction", "4807", "N", 2, 48 + 7.0 / 60},
        {"too short", "480", "N", 2, std::nullopt},
        {"empty", "", "N", 2, std::nullopt},
        {"a multi-byte character in the degrees",
         "4\xC3\xA9"
         "07.038",
         "N", 2, std::nullopt},
        {"a multi-byte character at the split",
         "\xC3\xA9"
         "07.038",
         "N", 2, std::nullopt},
        {"a stray byte in the minutes",
         "4807.0\xFF"
         "8",
         "N", 2, std::nullopt},
        {"Arabic-Indic digits",
         "\xD9\xA4\xD9\xA8"
         "07.0",
         "N", 2, std::nullopt},
        {"a sign in the minutes", "48-7.038", "N", 2, std::nullopt},
        {"a sign in the degrees", "+807.038", "N", 2, std::nullopt},
        {"two points", "4807.0.38", "N", 2, std::nullopt},
        {"sixty minutes", "4860.000", "N", 2, std::nullopt},
        {"past the pole", "9107.000", "N", 2, std::nullopt},
        {"exponent", "4807e1", "N", 2, std::nullopt},
        {"hemisphere of two letters", "4807.038", "NN", 2, std::nullopt},
        {"no hemisphere", "4807.038", "", 2, std::nullopt},
        {"lower-case hemisphere", "4807.038", "n", 2, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto got = proxy::nmea::parse_coord(c.field, c.hemisphere, c.degree_digits);
        ASSERT_EQ(got.has_value(), c.want.has_value());
        if (c.want) {
            EXPECT_NEAR(*got, *c.want, 1e-12);
        }
    }
}

TEST(NmeaLineBuffer, HandsOnWholeLinesAndDropsAnEndlessOne) {
    proxy::nmea::LineBuffer lines;
    const std::string second =
        sentence("GNGGA,123520,4807.100,N,01131.100,E,1,09,0.9,545.4,M,,M,,");
    // The read ends 20 characters into the second sentence, as a read from a stream may stop
    // anywhere.
    const std::string first_read = golden_gga + "\r\n" + second.substr(0, 20);
    EXPECT_EQ(lines.push(bytes_of(first_read)), golden_gga + "\r\n");
    // The 20 characters kept from the last read are joined with the rest, and the line comes out
    // whole.
    EXPECT_EQ(lines.push(bytes_of(second.substr(20))), second);
    EXPECT_EQ(lines.pending(), 0u);

    EXPECT_EQ(lines.push(bytes_of(std::string(9000, 'x'))), "");
    EXPECT_EQ(lines.pending(), 0u) << "9,000 bytes without a newline are thrown away";
    // The buffer works on after throwing bytes away: the next line comes out without any leftover
    // in front of it.
    EXPECT_EQ(lines.push(bytes_of(golden_gga + "\n")), golden_gga + "\n");

    // Exactly at the limit the bytes are kept, while the 9,000 above were over it.
    EXPECT_EQ(lines.push(bytes_of(std::string(8192, 'x'))), "");
    EXPECT_EQ(lines.pending(), 8192u) << "up to 8,192 bytes wait for their newline";
}

TEST(NmeaFixSlot, IngestCountsSentencesAndTheFixExpiresAfterTenSeconds) {
    timebase::ManualClock clock;
    proxy::FixSlot slot;
    std::atomic<std::uint64_t> received{0};
    // 0 stands for no current fix, here because the slot has never been filled.
    EXPECT_EQ(proxy::nmea_tick(slot, clock.steady()), 0u);

    const std::string quality0 = sentence("GNGGA,123519,4807.038,N,01131.000,E,0,00,,,M,,M,,");
    // The return value says whether a fix was stored. The sentence is still added to `received`,
    // which counts valid sentences.
    EXPECT_FALSE(proxy::nmea_ingest(bytes_of(quality0), slot, received, clock.steady()));
    EXPECT_EQ(received, 1u);
    EXPECT_EQ(proxy::nmea_tick(slot, clock.steady()), 0u);

    EXPECT_TRUE(proxy::nmea_ingest(bytes_of(gga_2), slot, received, clock.steady()));
    EXPECT_EQ(received, 2u);
    EXPECT_EQ(proxy::nmea_tick(slot, clock.steady()), 11u) << "the satellites";

    clock.advance(5s);
    // An RMC a little later moves the fix and keeps its satellites.
    EXPECT_TRUE(proxy::nmea_ingest(bytes_of(rmc_a), slot, received, clock.steady()));
    EXPECT_EQ(proxy::nmea_tick(slot, clock.steady()), 11u);
    // The GGA is now 14.999 s old but the RMC only 9.999 s. Age runs from the last fix, and the
    // satellites carried over live on with it.
    clock.advance(9999ms);
    EXPECT_EQ(proxy::nmea_tick(slot, clock.steady()), 11u);
    ASSERT_TRUE(proxy::nmea_fix(slot, clock.steady()));
    EXPECT_NEAR(proxy::nmea_fix(slot, clock.steady())->fix.lat, 48 + 7.1 / 60, 1e-9);
    clock.advance(1ms);
    EXPECT_EQ(proxy::nmea_tick(slot, clock.steady()), 0u) << "10 whole seconds old";
    EXPECT_FALSE(proxy::nmea_fix(slot, clock.steady()));

    // A fix without satellites counts 1, as does one that reports none.
    EXPECT_TRUE(proxy::nmea_ingest(bytes_of(rmc_a), slot, received, clock.steady()));
    EXPECT_EQ(proxy::nmea_tick(slot, clock.steady()), 1u);
    const std::string no_sats = sentence("GNGGA,123519,4807.038,N,01131.000,E,1,00,,,M,,M,,");
    EXPECT_TRUE(proxy::nmea_ingest(bytes_of(no_sats), slot, received, clock.steady()));
    // Zero satellites reported still gives 1, since 0 would read as no fix at all.
    EXPECT_EQ(proxy::nmea_tick(slot, clock.steady()), 1u);
}

} // namespace

} // namespace proxy_formats_nmea_test
