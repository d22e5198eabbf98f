// Extraction to disk: names that lead outside the folder, links and special entries are refused,
// permission bits are restored without setuid, setgid or sticky, and caps hold.
#include "temp_dir.hpp"
#include "zip/zip.hpp"

#include <fstream>
#include <gtest/gtest.h>
#include <optional>
#include <string>
#include <sys/stat.h>
#include <vector>

namespace core_zip_zip_extract_test {

namespace {

namespace fs = std::filesystem;

struct Item {
    std::string name;
    std::string data;
    // Unix mode with its file type bits, in octal; left unset, the entry is added without one.
    std::optional<std::uint32_t> mode{};
};

// Builds an archive in memory and opens it. The writer accepts names such as "../escaped" and link
// modes, so refusing them is left to extraction.
zip::Reader archive(const std::vector<Item>& items) {
    zip::Writer writer;
    for (const auto& item : items) {
        zip::AddOptions options;
        options.unix_mode = item.mode;
        EXPECT_TRUE(writer.add(item.name, item.data, options)) << item.name;
    }
    auto reader = zip::Reader::open_bytes(writer.finish());
    EXPECT_TRUE(reader) << reader.error();
    return std::move(*reader);
}

// A file that cannot be opened reads as empty, so comparing with non-empty text also catches a
// missing file.
std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

// Every file below `root`, as relative names.
std::vector<std::string> files_below(const fs::path& root) {
    std::vector<std::string> names;
    // Folders are listed along with files, and links to folders are not followed.
    for (const auto& e : fs::recursive_directory_iterator(root))
        names.push_back(fs::relative(e.path(), root).string());
    // Directory iteration has no fixed order.
    std::sort(names.begin(), names.end());
    return names;
}

TEST(ZipExtract, EntryNamesThatLeaveTheFolderAreRefused) {
    struct Case {
        std::string name;
        bool ok;
    };
    // A ".." counts only as a whole path component: "a/.." is refused although it leads back to
    // the folder itself, while "..a/b.." passes. The name with a NUL is built with its length, 3,
    // as it would otherwise end after "a".
    const Case cases[] = {
        {"bin/tool", true},
        {"a/b/../c", false},
        {"..", false},
        {"../evil", false},
        {"a/..", false},
        {"/etc/passwd", false},
        {"a\\..\\evil", false},
        {std::string("a\0b", 3), false},
        {"", false},
        {"..a/b..", true},
        {"./a", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(bool(zip::check_entry_name(c.name)), c.ok);
    }
}

TEST(ZipExtract, HostileArchivesWriteNothingOutsideTheFolder) {
    struct Case {
        const char* name;
        std::vector<Item> items;
        std::string error_start;
    };
    // The type bits of the mode choose the kind of entry: 0120000 is a symbolic link, whose data
    // is its target, 010000 a fifo and 040000 a folder. Entries count from 0, so "link then write
    // through it" must already fail at entry 1, the link, before entry 2 could be written through
    // it.
    const Case cases[] = {
        {"parent step", {{"ok.txt", "x"}, {"../escaped", "evil"}}, "zip entry 1: "},
        {"absolute", {{"/tmp/escaped", "evil"}}, "zip entry 0: absolute name"},
        {"backslash", {{"..\\escaped", "evil"}}, "zip entry 0: backslash"},
        {"symbolic link", {{"link", "/etc", 0120777u}}, "zip entry 0: \"link\" is a symbolic link"},
        {"link then write through it",
         {{"d/", "", 040755u}, {"d/l", "..", 0120777u}, {"d/l/escaped", "evil"}},
         "zip entry 1: "},
        {"fifo", {{"pipe", "", 010644u}}, "zip entry 0: \"pipe\" is not a plain file"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        test_support::TempDir dir;
        // The target is one level below the temp folder, so a file that escapes by one ".." lands
        // where the checks below can see it.
        const fs::path folder = dir / "out";
        fs::create_directory(folder);
        auto done = zip::extract_all(archive(c.items), folder);
        ASSERT_FALSE(done);
        EXPECT_TRUE(done.error().starts_with(c.error_start)) << done.error();
        EXPECT_FALSE(fs::exists(dir / "escaped"));
        EXPECT_FALSE(fs::exists(fs::path("/tmp/escaped")));
        // Entries ahead of the refused one, such as ok.txt, may remain, but only under "out".
        for (const auto& name : files_below(dir.path()))
            EXPECT_TRUE(name == "out" || name.starts_with("out/")) << name;
    }
}

TEST(ZipExtract, RepeatedNamesFailInsteadOfOverwriting) {
    // The writer refuses a repeated name, so the second one is renamed in the stored bytes.
    zip::Writer writer;
    ASSERT_TRUE(writer.add("Q1", "first", {.method = zip::Method::Stored}));
    ASSERT_TRUE(writer.add("Q2", "other", {.method = zip::Method::Stored}));
    std::string bytes = writer.finish();
    // The name stands in the local header and again in the central directory, and both copies must
    // change to agree. The new name is as long as the old one, so all stored offsets still hold.
    for (std::size_t at = bytes.find("Q2"); at != std::string::npos; at = bytes.find("Q2", at))
        bytes[at + 1] = '1';
    auto reader = zip::Reader::open_bytes(bytes);
    ASSERT_TRUE(reader) << reader.error();
    test_support::TempDir dir;
    auto done = zip::extract_all(*reader, dir.path());
    ASSERT_FALSE(done);
    // The second entry fails on creating its file, and the first one's content stays.
    EXPECT_TRUE(done.error().starts_with("create Q1: ")) << done.error();
    EXPECT_EQ(read_file(dir / "Q1"), "first");
}

TEST(ZipExtract, ModesAreRestoredWithoutSpecialBits) {
    struct Case {
        const char* name;
        std::optional<std::uint32_t> recorded;
        mode_t want;
    };
    // Only the lower nine bits come back: 0104755 carries setuid (04000) and yields 0755, 0103775
    // carries setgid and sticky (03000) and yields 0775. With no recorded mode the file gets 0644.
    const Case cases[] = {
        {"plain", std::nullopt, 0644},        {"executable", 0100755u, 0755},
        {"setuid root tool", 0104755u, 0755}, {"setgid and sticky", 0103775u, 0775},
        {"private", 0100600u, 0600},
    };
    // The process mask would clear bits from created files: under 022, the expected 0775 would
    // come out as 0755.
    const mode_t old_mask = ::umask(0);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        test_support::TempDir dir;
        const auto reader = archive({{"bin/", "", 040755u}, {"bin/file", "data", c.recorded}});
        ASSERT_TRUE(zip::extract_all(reader, dir.path()));
        struct stat st {};
        // lstat does not follow links, so a link in place of the file would fail the S_ISREG
        // check.
        ASSERT_EQ(::lstat((dir / "bin/file").c_str(), &st), 0);
        EXPECT_TRUE(S_ISREG(st.st_mode));
        // The mask 07777 keeps the three special bits in the comparison, so one that survived
        // would show.
        EXPECT_EQ(st.st_mode & 07777, c.want);
        EXPECT_EQ(read_file(dir / "bin/file"), "data");
    }
    ::umask(old_mask);
}

TEST(ZipExtract, CapsStopLargeArchives) {
    // Two entries of 600 bytes each. A cap of 500 per entry stops the first; a total cap of 1000
    // lets the first through and stops the second, which would bring the sum to 1200.
    const auto reader = archive({{"a", std::string(600, 'x')}, {"b", std::string(600, 'y')}});
    struct Case {
        const char* name;
        zip::ExtractLimits limits;
        std::string error_start;
    };
    const Case cases[] = {
        {"entry cap", {.entry_bytes = 500, .total_bytes = 10000}, "zip entry 0: "},
        {"total cap", {.entry_bytes = 1000, .total_bytes = 1000}, "zip entry 1: the archive"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        test_support::TempDir dir;
        auto done = zip::extract_all(reader, dir.path(), c.limits);
        ASSERT_FALSE(done);
        EXPECT_TRUE(done.error().starts_with(c.error_start)) << done.error();
    }
}

} // namespace

} // namespace core_zip_zip_extract_test
