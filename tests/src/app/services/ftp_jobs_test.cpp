// The FTP tab's file work: saving, reading uploads and restore files, writing logs.
#include "app/services/ftp_jobs.hpp"
#include "temp_dir.hpp"
#include "util/files.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace app_services_ftp_jobs_test {

namespace {

namespace jobs = app::ftp_jobs;
using namespace views::ftp;
using testing::HasSubstr;
using testing::StartsWith;

Bytes bytes(std::string_view text) {
    return Bytes(text.begin(), text.end());
}

// A read that fails comes back as "<missing>", so a comparison with the expected text fails with a
// readable value and no empty optional is dereferenced.
std::string read(const std::filesystem::path& p) {
    return files::read_all(p).value_or("<missing>");
}

TEST(FtpJobs, SaveFile) {
    test_support::TempDir tmp;
    const auto answer = jobs::save_file(tmp / "a.txt", bytes("hello"));
    EXPECT_EQ(answer, SaveAnswer(Saved{(tmp / "a.txt").string()}));
    EXPECT_EQ(read(tmp / "a.txt"), "hello");
    jobs::save_file(tmp / "a.txt", bytes("hi")); // replaced whole
    EXPECT_EQ(read(tmp / "a.txt"), "hi");
    // The folders no/such do not exist and save_file does not create parents, so this write has to
    // fail. Only the start of the message is compared, since the rest is the reason for the
    // failure.
    const auto failed = jobs::save_file(tmp / "no" / "such" / "dir.txt", bytes("x"));
    ASSERT_TRUE(std::holds_alternative<WorkerFailed>(failed));
    EXPECT_THAT(std::get<WorkerFailed>(failed).text, StartsWith("Could not save the file ("));
}

TEST(FtpJobs, UploadPathsAndReads) {
    test_support::TempDir tmp;
    ASSERT_TRUE(files::write_atomic(tmp / "notes.txt", "abc"));
    // The folder "/" already ends in the separator, so the result is /notes.txt and not
    // //notes.txt. The next case, /APM/scripts, needs one put in before the name.
    EXPECT_EQ(jobs::read_upload(tmp / "notes.txt", "/"),
              UploadAnswer(UploadPicked{"/notes.txt", bytes("abc")}));
    EXPECT_EQ(jobs::read_upload(tmp / "notes.txt", "/APM/scripts"),
              UploadAnswer(UploadPicked{"/APM/scripts/notes.txt", bytes("abc")}));
    // The byte ff can't occur in UTF-8. It is replaced by U+FFFD, whose three bytes are ef bf bd,
    // so the vehicle gets a valid name.
    EXPECT_EQ(jobs::upload_vehicle_path("/APM", std::filesystem::path("/x/bad\xff.lua")),
              "/APM/bad\xef\xbf\xbd.lua");
    // The path "/" has no file name at all, so the fallback name "file" is used.
    EXPECT_EQ(jobs::upload_vehicle_path("/", std::filesystem::path("/")), "/file");
    // An empty file is a valid upload of zero bytes, not a failed read.
    ASSERT_TRUE(files::write_atomic(tmp / "empty.bin", ""));
    EXPECT_EQ(jobs::read_upload(tmp / "empty.bin", "/"),
              UploadAnswer(UploadPicked{"/empty.bin", {}}));
}

TEST(FtpJobs, UploadFailures) {
    test_support::TempDir tmp;
    ASSERT_TRUE(files::write_atomic(tmp / "big.bin", std::string(100, 'x')));
    struct Case {
        const char* name;
        std::filesystem::path path;
        std::string want;
    } cases[] = {
        {"too large", tmp / "big.bin",
         "Could not read the selected file (file too large: 100 bytes)"},
        {"missing", tmp / "gone.bin",
         "Could not read the selected file (No such file or directory)"},
        {"a folder", tmp.path(), "Could not read the selected file (Is a directory)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The last argument is the size limit in bytes. With 99, the 100-byte file is over by one,
        // and the message gives the real size.
        EXPECT_EQ(jobs::read_upload(c.path, "/", 99), UploadAnswer(WorkerFailed{c.want}));
    }
}

TEST(FtpJobs, RestoreFile) {
    test_support::TempDir tmp;
    // BAD LINE is counted as one skipped line and does not stop the parse. The carriage return
    // after B,2 neither spoils the value nor counts as a bad line.
    ASSERT_TRUE(files::write_atomic(tmp / "b.parm", "A,1\nBAD LINE\nB,2\r\n"));
    EXPECT_EQ(jobs::read_restore_file(tmp / "b.parm"),
              RestoreAnswer(RestoreParsed{"b.parm", {{"A", 1}, {"B", 2}}, 1}));
    // c3 opens a two-byte UTF-8 sequence, but 28 is "(" and can't continue it. The whole file is
    // refused, although its first line would parse.
    ASSERT_TRUE(files::write_atomic(tmp / "bin.parm", "A,1\n\xc3\x28\n"));
    const auto bad = jobs::read_restore_file(tmp / "bin.parm");
    ASSERT_TRUE(std::holds_alternative<WorkerFailed>(bad));
    EXPECT_THAT(std::get<WorkerFailed>(bad).text, StartsWith("Could not read the selected file ("));
}

TEST(FtpJobs, WriteLogStaysInTheChosenFolder) {
    test_support::TempDir tmp;
    const auto folder = tmp / "logs";
    std::filesystem::create_directory(folder);
    // The index and total come back unchanged in the report, and an empty error means the log was
    // written.
    EXPECT_EQ(jobs::write_log(folder, "00000001.BIN", bytes("LOG"), 1, 2),
              (LogWriteReport{1, 2, std::nullopt, "00000001.BIN"}));
    EXPECT_EQ(read(folder / "00000001.BIN"), "LOG");

    // A link already standing under the log's name is replaced, not written through.
    const auto outside = tmp / "outside.txt";
    ASSERT_TRUE(files::write_atomic(outside, "keep"));
    std::filesystem::create_symlink(outside, folder / "00000002.BIN");
    EXPECT_FALSE(jobs::write_log(folder, "00000002.BIN", bytes("NEW"), 2, 2).error);
    EXPECT_EQ(read(outside), "keep");
    EXPECT_FALSE(std::filesystem::is_symlink(folder / "00000002.BIN"));
    EXPECT_EQ(read(folder / "00000002.BIN"), "NEW");

    // Names from the vehicle that would leave the folder or name nothing are refused.
    for (std::string_view name : {"..", ".", "", "../escape.BIN", "a\nb.BIN"}) {
        SCOPED_TRACE(std::string(name));
        const auto report = jobs::write_log(folder, name, bytes("X"), 1, 1);
        ASSERT_TRUE(report.error);
        EXPECT_THAT(*report.error, StartsWith("Save failed: "));
    }
    // From the logs folder, ../escape.BIN would land here, one level up.
    EXPECT_FALSE(std::filesystem::exists(tmp / "escape.BIN"));

    // write_log does not create the chosen folder. The report of a failure still carries the index
    // and total.
    const auto failed = jobs::write_log(tmp / "missing", "1.BIN", bytes("X"), 3, 4);
    EXPECT_EQ(failed.index, 3u);
    EXPECT_EQ(failed.total, 4u);
    ASSERT_TRUE(failed.error);
    EXPECT_THAT(*failed.error, HasSubstr("No such file or directory"));
}

} // namespace

} // namespace app_services_ftp_jobs_test
