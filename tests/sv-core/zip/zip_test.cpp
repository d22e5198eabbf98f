/*
 * Tests the ZIP writer and reader together, mostly in memory. Archives made by build are read back
 * whole, or first damaged by patching single header fields, cutting them short or putting bytes in
 * front, and then the reader must give the right data or a stated error. The last tests exchange
 * archives with Python's zipfile in both directions, so that an error shared by our writer and
 * reader cannot hide; they are skipped where Python is not available.
 */
#include "temp_dir.hpp"
#include "util/files.hpp"
#include "zip/zip.hpp"

#include <chrono>
#include <cstdlib>
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace core_zip_zip_test {

namespace {

using zip::Method;
using namespace std::chrono_literals;

// 16 MiB, above the size of every entry that is read with it, so it never decides the outcome.
constexpr std::uint64_t cap = std::uint64_t{16} << 20;

// Text that compresses well but not trivially.
std::string sample_text(std::size_t size) {
    std::string s;
    s.reserve(size);
    // The fixed start value gives the same text on every run; the unsigned arithmetic wraps at 32
    // bits by definition. The last line is usually cut by the final resize.
    std::uint32_t x = 12345;
    while (s.size() < size) {
        x = x * 1103515245u + 12345u;
        s += fmt::format("<coord>{},{}</coord>\n", x % 360, (x >> 8) % 180);
    }
    s.resize(size);
    return s;
}

// Packs the pairs in the given order, all with one method, and returns the archive's bytes. Tests
// rely on the order when they address entries by index.
std::string build(const std::vector<std::pair<std::string, std::string>>& files, Method method,
                  bool zip64 = false) {
    zip::Writer writer(zip::Writer::Options{zip64});
    for (const auto& [name, data] : files) {
        auto added = writer.add(name, data, {method});
        EXPECT_TRUE(added.has_value()) << added.error();
    }
    return writer.finish();
}

// ZIP stores numbers with the low byte first, so 0x02014b50 is searched as 50 4B 01 02. Returns
// npos when it is not found.
std::size_t find_signature(const std::string& bytes, std::uint32_t signature,
                           std::size_t from = 0) {
    const std::string sig{
        static_cast<char>(signature & 0xff), static_cast<char>(signature >> 8 & 0xff),
        static_cast<char>(signature >> 16 & 0xff), static_cast<char>(signature >> 24 & 0xff)};
    return bytes.find(sig, from);
}

// Overwrites four bytes in place, low byte first: 1000 becomes E8 03 00 00. The caller must make
// sure that at + 3 lies within the string.
void patch32(std::string& bytes, std::size_t at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i)
        bytes[at + i] = static_cast<char>(v >> (8 * i) & 0xff);
}

// Marks the start of an entry's header in the central directory. The tests below patch fields at
// fixed distances from it: flags at 8, method at 10, CRC at 16, compressed size at 20, full size
// at 24 and the local header's offset at 42.
constexpr std::uint32_t central_signature = 0x02014b50;

TEST(Zip, EveryMethodRoundTrips) {
    // The checks below use fixed positions in this list: 1 is the empty file, 2 the non-ASCII name
    // and 3 the folder.
    const std::vector<std::pair<std::string, std::string>> files = {
        {"doc.kml", sample_text(300'000)},
        {"empty.txt", ""},
        {"files/ünïcode.txt", "x"},
        {"dir/", ""},
    };
    for (const Method method :
         {Method::Stored, Method::Deflate, Method::Bzip2, Method::Xz, Method::Zstd}) {
        for (const bool zip64 : {false, true}) {
            SCOPED_TRACE(fmt::format("{} zip64={}",
                                     zip::method_name(static_cast<std::uint16_t>(method)), zip64));
            auto reader = zip::Reader::open_bytes(build(files, method, zip64));
            ASSERT_TRUE(reader.has_value()) << reader.error();
            ASSERT_EQ(reader->entries().size(), files.size());
            for (std::size_t i = 0; i < files.size(); ++i) {
                const zip::Entry& e = reader->entries()[i];
                EXPECT_EQ(e.name, files[i].first);
                // This holds for the empty file and the folder too: the writer does not switch
                // them to Stored.
                EXPECT_EQ(e.method, static_cast<std::uint16_t>(method));
                EXPECT_EQ(e.size, files[i].second.size());
                EXPECT_TRUE(e.readable());
                auto data = reader->read(i, cap);
                ASSERT_TRUE(data.has_value()) << data.error();
                EXPECT_EQ(*data, files[i].second);
            }
            EXPECT_EQ(reader->entries()[2].flags & (1u << 11), 1u << 11); // UTF-8 name
            EXPECT_TRUE(reader->entries()[3].is_directory());
            EXPECT_EQ(reader->find("empty.txt"), 1u);
            EXPECT_FALSE(reader->find("missing").has_value());
        }
    }
}

TEST(Zip, WriterRefusesBadNames) {
    zip::Writer writer;
    EXPECT_EQ(writer.add("", "x").error(), "empty entry name");
    ASSERT_TRUE(writer.add("a.txt", "x").has_value());
    // The name alone decides, even though the data differs from the first "a.txt".
    EXPECT_EQ(writer.add("a.txt", "y").error(), "duplicate entry \"a.txt\"");
    // The format keeps a name's length in 16 bits, so 65535 bytes is the most it can hold.
    EXPECT_FALSE(writer.add(std::string(70000, 'n'), "x").has_value());
}

TEST(Zip, DosTimesAreUtcAndClamped) {
    struct Case {
        const char* name;
        timebase::WallTime when;
        std::uint16_t time, date;
    };
    using timebase::WallTime;
    // A DOS time packs hours, minutes and half seconds, so 20 s is written as 10; a date packs
    // years since 1980, month and day. Times outside the range go to its nearest end: second 0 of
    // 1970 becomes 1980-01-01 00:00:00, and 5,000,000,000 s, in the year 2128, becomes 2107-12-31
    // 23:59:58, as the year has only 7 bits (1980 + 127).
    const Case cases[] = {
        // 2023-11-14 22:13:20 UTC
        {"ordinary", WallTime(1'700'000'000s), (22 << 11) | (13 << 5) | 10,
         ((2023 - 1980) << 9) | (11 << 5) | 14},
        {"before 1980", WallTime(0s), 0, (1 << 5) | 1},
        {"after 2107", WallTime(5'000'000'000s), (23 << 11) | (59 << 5) | 29,
         (127 << 9) | (12 << 5) | 31},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto t = zip::to_dos_time(c.when);
        EXPECT_EQ(t.time, c.time);
        EXPECT_EQ(t.date, c.date);
    }
}

// A tiny archive that inflates to far more than the cap stops at the cap; one whose directory
// understates the size stops just past the stated size.
TEST(Zip, DecodingStopsAtTheCap) {
    const std::string zeros(std::size_t{16} << 20, '\0');
    for (const Method method : {Method::Deflate, Method::Bzip2, Method::Xz, Method::Zstd}) {
        SCOPED_TRACE(zip::method_name(static_cast<std::uint16_t>(method)));
        std::string bomb = build({{"doc.kml", zeros}}, method);
        // Makes sure the case is a real one: 16 MiB of zeros must shrink to under 1 MiB with each
        // method.
        ASSERT_LT(bomb.size(), std::size_t{1} << 20);
        auto reader = zip::Reader::open_bytes(bomb);
        ASSERT_TRUE(reader.has_value());
        EXPECT_EQ(reader->read(0, 1 << 20).error(), "\"doc.kml\" is larger than 1048576 bytes");

        // The same data with its stated size lowered to 1000 bytes.
        const std::size_t central = find_signature(bomb, central_signature);
        // Only the central directory is changed, and the reader takes the entry's size from there.
        // As 1000 is below the cap of 1048576, the size alone no longer gives the excess away, and
        // the error must name the declared size, not the cap.
        patch32(bomb, central + 24, 1000);
        auto lying = zip::Reader::open_bytes(bomb);
        ASSERT_TRUE(lying.has_value());
        EXPECT_EQ(lying->entries()[0].size, 1000u);
        EXPECT_EQ(lying->read(0, 1 << 20).error(),
                  "\"doc.kml\" decodes to more than its declared 1000 bytes");
    }
}

TEST(Zip, DamagedArchivesFailWithAReason) {
    const std::string text = sample_text(5000);
    const std::string good = build({{"a.kml", text}}, Method::Deflate);
    const std::size_t central = find_signature(good, central_signature);

    // A row fills in one of the two errors: archives that cannot be opened never get as far as a
    // read.
    struct Case {
        const char* name;
        std::string bytes;
        std::string open_error; // empty: opens, and reading entry 0 fails with read_error
        std::string read_error;
    };
    std::string bad_crc = good;
    // The data stays whole and only the recorded checksum is wrong.
    patch32(bad_crc, central + 16, 0x12345678);
    std::string short_data = good; // the directory says the data is shorter than it is
    patch32(short_data, central + 20, 100);
    std::string flipped = build({{"a.kml", text}}, Method::Stored);
    // The local header takes 30 bytes and the name "a.kml" 5, so byte 40 falls in the text. With
    // Stored there is no decoder to notice the change, which leaves the CRC to catch it.
    flipped[40] ^= 0x20;
    std::string encrypted = good;
    // Bit 0 of the flags marks an encrypted entry.
    encrypted[central + 8] |= 1;
    std::string method14 = good;
    // Sets the low byte of the 16-bit method; the high byte is already 0, as Deflate is 8.
    method14[central + 10] = 14;
    std::string bad_offset = good;
    // Offset 7 lies inside the real local header, so no header signature is found there.
    patch32(bad_offset, central + 42, 7);

    const Case cases[] = {
        {"CRC differs", bad_crc, "", "\"a.kml\": CRC mismatch"},
        {"stored byte changed", flipped, "", "\"a.kml\": CRC mismatch"},
        {"compressed data cut short", short_data, "", "\"a.kml\": compressed data ends early"},
        {"encrypted", encrypted, "", "\"a.kml\" is encrypted"},
        {"unknown method", method14, "", "\"a.kml\": unsupported compression method 14"},
        {"offset into the data", bad_offset, "", "\"a.kml\": bad local header"},
        {"not an archive", "hello, this is plain text and no archive at all",
         "not a ZIP archive (no end of central directory)", ""},
        {"empty file", "", "not a ZIP archive (too short)", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto reader = zip::Reader::open_bytes(c.bytes);
        if (!c.open_error.empty()) {
            ASSERT_FALSE(reader.has_value());
            EXPECT_EQ(reader.error(), c.open_error);
            continue;
        }
        ASSERT_TRUE(reader.has_value()) << reader.error();
        auto data = reader->read(0, cap);
        ASSERT_FALSE(data.has_value());
        EXPECT_EQ(data.error(), c.read_error);
    }
}

// Every cut of a small archive fails to open or to read; none reads as different data.
TEST(Zip, TruncatedArchivesNeverReadWrongData) {
    const std::string text = sample_text(3000);
    const std::string whole = build({{"a.kml", text}, {"b.txt", "bee"}}, Method::Deflate);
    // Stops one byte short of the full size, so every archive tried here really is cut.
    for (std::size_t n = 0; n < whole.size(); ++n) {
        SCOPED_TRACE(n);
        auto reader = zip::Reader::open_bytes(whole.substr(0, n));
        // Failing to open is a correct outcome, and so is a failed read below; only data that is
        // handed out gets compared.
        if (!reader) continue;
        for (std::size_t i = 0; i < reader->entries().size(); ++i) {
            auto data = reader->read(i, cap);
            if (data) {
                EXPECT_EQ(*data, i == 0 ? text : "bee");
            }
        }
    }
}

TEST(Zip, ReadsFromFilesAndSkipsPrependedBytes) {
    test_support::TempDir dir;
    const std::string archive = build({{"doc.kml", "<kml/>"}}, Method::Deflate);
    // The offsets in the archive count from its own start, but here it begins 14 bytes into the
    // file, so the reader must work out that shift.
    ASSERT_TRUE(files::write_atomic(dir / "stub.kmz", "#!stub prefix\n" + archive, false));
    auto source = zip::open_file(dir / "stub.kmz");
    ASSERT_TRUE(source.has_value());
    auto reader = zip::Reader::open(std::move(*source));
    ASSERT_TRUE(reader.has_value()) << reader.error();
    EXPECT_EQ(*reader->read(0, cap), "<kml/>");

    EXPECT_EQ(zip::open_file(dir / "missing.kmz").error(), "No such file or directory");
    EXPECT_EQ(zip::open_file(dir.path()).error(), "not a regular file");
}

// --- Interoperability with Python's zipfile ----------------------------------------------------

class PythonZip : public ::testing::Test {
protected:
    void SetUp() override {
        // Skipping here in SetUp also keeps the test body from running. bz2 is tried as well
        // because a Python build may lack it.
        if (std::system("python3 -c 'import zipfile, bz2' >/dev/null 2>&1") != 0)
            GTEST_SKIP() << "python3 with zipfile and bz2 is not available";
    }
    // Runs a Python script with the temp folder as its working directory; true on exit 0.
    bool python(const std::string& script) {
        const auto path = dir_ / "script.py";
        EXPECT_TRUE(files::write_atomic(path, script, false));
        // The change of folder lets scripts use bare file names for what the test reads or writes
        // in dir_. The paths stand in single quotes, so they must not contain one.
        const std::string cmd =
            fmt::format("cd '{}' && python3 '{}'", dir_.path().string(), path.string());
        return std::system(cmd.c_str()) == 0;
    }
    // GoogleTest makes a new fixture for each test, so each one starts with a folder of its own.
    test_support::TempDir dir_;
};

TEST_F(PythonZip, OurReaderReadsPythonArchives) {
    // All five entries hold the same data, which is also written plainly to data.txt for
    // comparison. The archive comment puts bytes after the end record, so the reader must search
    // for that record and not expect it at the very end of the file. The last entry forces ZIP64
    // fields although its size does not need them.
    ASSERT_TRUE(python(R"(
import zipfile
data = ''.join('<c>%d,%d</c>\n' % (i % 360, i % 90) for i in range(20000)).encode()
with zipfile.ZipFile('py.zip', 'w') as z:
    z.comment = b'made by python'
    z.writestr('stored.kml', data, compress_type=zipfile.ZIP_STORED)
    z.writestr('deflate.kml', data, compress_type=zipfile.ZIP_DEFLATED)
    z.writestr('bzip2.kml', data, compress_type=zipfile.ZIP_BZIP2)
    z.writestr('lzma.kml', data, compress_type=zipfile.ZIP_LZMA)
    with z.open('zip64.kml', 'w', force_zip64=True) as f:
        f.write(data)
open('data.txt', 'wb').write(data)
)"));
    const auto expected = files::read_all(dir_ / "data.txt");
    ASSERT_TRUE(expected.has_value());
    auto source = zip::open_file(dir_ / "py.zip");
    ASSERT_TRUE(source.has_value());
    auto reader = zip::Reader::open(std::move(*source));
    ASSERT_TRUE(reader.has_value()) << reader.error();
    ASSERT_EQ(reader->entries().size(), 5u);
    for (const char* name : {"stored.kml", "deflate.kml", "bzip2.kml", "zip64.kml"}) {
        SCOPED_TRACE(name);
        auto data = reader->read(*reader->find(name), cap);
        ASSERT_TRUE(data.has_value()) << data.error();
        EXPECT_EQ(*data, *expected);
    }
    // Python's LZMA entries use the older method 14, which this reader leaves alone.
    const auto lzma = *reader->find("lzma.kml");
    // The archive as a whole still opens, and only this entry is refused.
    EXPECT_FALSE(reader->entries()[lzma].readable());
    EXPECT_EQ(reader->read(lzma, cap).error(), "\"lzma.kml\": unsupported compression method 14");
}

TEST_F(PythonZip, PythonReadsOurArchives) {
    const std::string text = sample_text(100'000);
    for (const bool zip64 : {false, true}) {
        zip::Writer writer(zip::Writer::Options{zip64});
        ASSERT_TRUE(writer.add("stored.txt", text, {Method::Stored}));
        ASSERT_TRUE(writer.add("deflate.txt", text, {Method::Deflate}));
        // This time is 2023-11-14 22:13:20 UTC, which the script checks. The seconds are even, so
        // the two-second steps of DOS times lose nothing.
        ASSERT_TRUE(
            writer.add("bzip2.txt", text, {Method::Bzip2, 0, timebase::WallTime(1'700'000'000s)}));
        // Without the UTF-8 flag Python would decode this name as code page 437, and the namelist
        // check would fail.
        ASSERT_TRUE(writer.add("ünï/cöde.txt", "u", {Method::Deflate}));
        ASSERT_TRUE(files::write_atomic(dir_ / "ours.zip", writer.finish(), false));
        ASSERT_TRUE(files::write_atomic(dir_ / "text.txt", text, false));
        SCOPED_TRACE(zip64 ? "zip64" : "plain");
        // A failed assert ends the script with a non-zero status, which python returns as false.
        // testzip reads every entry and checks its CRC, giving None when all match.
        EXPECT_TRUE(python(R"(
import zipfile, sys
text = open('text.txt', 'rb').read()
with zipfile.ZipFile('ours.zip') as z:
    assert z.testzip() is None
    assert z.namelist() == ['stored.txt', 'deflate.txt', 'bzip2.txt', 'ünï/cöde.txt'], z.namelist()
    for n in ['stored.txt', 'deflate.txt', 'bzip2.txt']:
        assert z.read(n) == text, n
    assert z.getinfo('bzip2.txt').date_time == (2023, 11, 14, 22, 13, 20)
    assert z.read('ünï/cöde.txt') == b'u'
)"));
    }
}

} // namespace

} // namespace core_zip_zip_test
