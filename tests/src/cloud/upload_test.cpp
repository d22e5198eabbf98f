// The session upload: session stamps, the metadata record, the archive of a session folder, and
// the request against a loopback stand-in of the cloud service.
#include "cloud/upload.hpp"
#include "cloud_stub_server.hpp"
#include "temp_dir.hpp"
#include "util/files.hpp"
#include "zip/zip.hpp"

#include <cstdlib>
#include <fstream>
#include <gtest/gtest.h>
#include <set>

namespace cloud_upload_test {

namespace {

using test_support::CloudReply;
using test_support::CloudRequest;
using test_support::CloudStubServer;

TEST(CloudUpload, SessionStamps) {
    struct Case {
        const char* text;
        std::optional<std::uint64_t> secs;
    };
    const Case cases[] = {
        {"2024-05-01_123456z", 1714566896},
        {"2024-05-01T12:34:56Z", 1714566896},
        {"2024-05-01_123456", 1714566896},   // the shortest folder stamp
        {"2024-05-01T12:34:56", 1714566896}, // the shortest ISO stamp
        {"2024-05-01_12345", std::nullopt},
        {"2024-05-01T12:34:5", std::nullopt},
        {"2024-05-01 12:34:56", std::nullopt},           // neither form
        {"2024/05/01T12-34-56", 1714566896},             // separators are not examined
        {"2024-05-01T99:00:00", 1714521600 + 99 * 3600}, // nor the time ranges
        {"1970-01-01T00:00:00Z", 0},
        {"1969-12-31T23:59:59Z", std::nullopt},
        {"2023-02-29T00:00:00Z", std::nullopt},
        {"2024-02-29T00:00:00Z", 1709164800},
        {"2000-02-29T00:00:00Z", 951782400},
        {"2100-02-29T00:00:00Z", std::nullopt},
        {"2024-+5-01T12:34:56Z", 1714566896}, // a field may carry a plus sign
        {"2024-0x-01T12:34:56Z", std::nullopt},
        {"2024-05-01T12:34:-6Z", std::nullopt},
        {"", std::nullopt},
        {"2024-05-01\xc3\xa9:34:56Z", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(cloud::upload::parse_stamp_secs(c.text), c.secs);
    }
    EXPECT_EQ(cloud::upload::ymd_to_days(1970, 1, 1), 0u);
    EXPECT_EQ(cloud::upload::ymd_to_days(2000, 3, 1), 11017u);
    EXPECT_EQ(cloud::upload::ymd_to_days(2024, 12, 31), 20088u);
    for (const auto& [y, m, d] : {std::tuple{1969u, 12u, 31u},
                                  {1970u, 0u, 1u},
                                  {1970u, 13u, 1u},
                                  {1970u, 1u, 0u},
                                  {1970u, 4u, 31u},
                                  {2023u, 2u, 29u}}) {
        SCOPED_TRACE(testing::Message() << y << "-" << m << "-" << d);
        EXPECT_FALSE(cloud::upload::ymd_to_days(y, m, d));
    }
}

TEST(CloudUpload, MetadataRecord) {
    const std::string all_null = R"({"duration_seconds":null,"firmware_version":null,)"
                                 R"("protocol":null,"session_end":null,"session_start":null,)"
                                 R"("vehicle_type":null})";
    struct Case {
        const char* name;
        const char* session_json;
        std::string metadata;
    };
    const Case cases[] = {
        {"no file", "", all_null},
        {"not JSON", "{\"protocol\":", all_null},
        {"not an object", R"(["MAVLink2"])", all_null},
        {"whole record",
         R"({"protocol":"MAVLink2","vehicle":"Quadrotor","firmware":"ArduCopter",)"
         R"("fw_version":"4.5.7","start":"2024-05-01T12:00:00Z","end":"2024-05-01T13:30:00Z",)"
         R"("nickname":"x"})",
         R"({"duration_seconds":5400,"firmware_version":"ArduCopter 4.5.7","protocol":"MAVLink2",)"
         R"("session_end":"2024-05-01T13:30:00Z","session_start":"2024-05-01T12:00:00Z",)"
         R"("vehicle_type":"Quadrotor"})"},
        {"empty firmware version", R"({"firmware":"ArduPlane","fw_version":""})",
         R"({"duration_seconds":null,"firmware_version":"ArduPlane","protocol":null,)"
         R"("session_end":null,"session_start":null,"vehicle_type":null})"},
        {"no firmware version", R"({"firmware":"ArduPlane","fw_version":7})",
         R"({"duration_seconds":null,"firmware_version":"ArduPlane","protocol":null,)"
         R"("session_end":null,"session_start":null,"vehicle_type":null})"},
        {"version without firmware", R"({"fw_version":"4.5.7"})", all_null},
        {"values that are not strings",
         R"({"protocol":2,"vehicle":null,"firmware":{},"start":1,"end":2})", all_null},
        {"end before start", R"({"start":"2024-05-01T13:00:00Z","end":"2024-05-01T12:00:00Z"})",
         R"({"duration_seconds":0,"firmware_version":null,"protocol":null,)"
         R"("session_end":"2024-05-01T12:00:00Z","session_start":"2024-05-01T13:00:00Z",)"
         R"("vehicle_type":null})"},
        {"folder start, ISO end", R"({"start":"2024-05-01_120000z","end":"2024-05-01T12:01:40Z"})",
         R"({"duration_seconds":100,"firmware_version":null,"protocol":null,)"
         R"("session_end":"2024-05-01T12:01:40Z","session_start":"2024-05-01_120000z",)"
         R"("vehicle_type":null})"},
        {"start that does not exist",
         R"({"start":"2023-02-29T12:00:00Z","end":"2023-03-01T12:00:00Z"})",
         R"({"duration_seconds":null,"firmware_version":null,"protocol":null,)"
         R"("session_end":"2023-03-01T12:00:00Z","session_start":"2023-02-29T12:00:00Z",)"
         R"("vehicle_type":null})"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(cloud::upload::metadata_json(c.session_json), c.metadata);
    }
}

// A session folder as the link recording leaves it, plus what must not travel: a sub-folder and
// a link to a file outside the session (a planted link to a private key).
class SessionFolder : public ::testing::Test {
protected:
    void SetUp() override {
        std::filesystem::create_directories(session_);
        write("session.json", R"({"protocol":"MAVLink2","start":"2024-05-01T12:00:00Z"})");
        std::string tlog;
        for (int i = 0; i < 50'000; ++i)
            tlog += static_cast<char>((i * 7919) % 251);
        write("mav.tlog", tlog);
        write("mav.parm", "ARMING_CHECK     1\n");
        std::filesystem::create_directories(session_ / "sub");
        write("sub/inner.txt", "not packed");
        write_file(dir_ / "id_rsa", "PRIVATE KEY");
        std::filesystem::create_symlink(dir_ / "id_rsa", session_ / "key_link");
    }
    void write(const std::string& name, const std::string& data) {
        write_file(session_ / name, data);
    }
    static void write_file(const std::filesystem::path& path, const std::string& data) {
        ASSERT_TRUE(files::write_atomic(path, data, false));
    }
    // Name -> content of every entry, after checking method and time of each.
    static std::map<std::string, std::string> unpack(const std::string& archive,
                                                     timebase::WallTime stamped) {
        auto reader = zip::Reader::open_bytes(archive);
        EXPECT_TRUE(reader) << reader.error();
        std::map<std::string, std::string> out;
        if (!reader) return out;
        const zip::DosTime dos = zip::to_dos_time(stamped);
        for (std::size_t i = 0; i < reader->entries().size(); ++i) {
            const zip::Entry& e = reader->entries()[i];
            EXPECT_EQ(e.method, 8) << e.name;
            EXPECT_EQ(e.dos_time, dos.time) << e.name;
            EXPECT_EQ(e.dos_date, dos.date) << e.name;
            auto data = reader->read(i, 1 << 24);
            EXPECT_TRUE(data) << e.name;
            out[e.name] = data ? *data : std::string();
        }
        return out;
    }
    std::map<std::string, std::string> on_disk() const {
        std::map<std::string, std::string> out;
        for (const char* name : {"session.json", "mav.tlog", "mav.parm"})
            out[name] = *files::read_all(session_ / name);
        return out;
    }

    test_support::TempDir dir_;
    std::filesystem::path session_ = dir_.path() / "skarnvelde_2024-05-01_120000z";
    const timebase::WallTime now_ = timebase::WallTime(std::chrono::seconds(1714566896));
};

TEST_F(SessionFolder, PacksOnlyItsRegularFiles) {
    // A name that is not UTF-8 travels with the replacement character.
    write("odd\xff.bin", "odd");
    auto archive = cloud::upload::pack_session(session_, now_);
    ASSERT_TRUE(archive) << archive.error();
    auto expected = on_disk();
    expected["odd\xef\xbf\xbd.bin"] = "odd";
    EXPECT_EQ(unpack(*archive, now_), expected);
    EXPECT_EQ(archive->find("PRIVATE KEY"), std::string::npos);
    EXPECT_EQ(archive->find("not packed"), std::string::npos);
}

TEST_F(SessionFolder, ArchiveReadsInOtherTools) {
    auto archive = cloud::upload::pack_session(session_, now_);
    ASSERT_TRUE(archive);
    const auto zip_path = dir_.path() / "session.zip";
    ASSERT_TRUE(files::write_atomic(zip_path, *archive, false));
    const std::string unzip = "unzip -tqq '" + zip_path.string() + "' >/dev/null 2>&1";
    if (std::system("command -v unzip >/dev/null 2>&1") == 0) {
        EXPECT_EQ(std::system(unzip.c_str()), 0);
    }
    // Regular files with mode 0644, no ZIP64 records for small sizes, no comment.
    const std::string check =
        "python3 -c \"import sys,zipfile; z=zipfile.ZipFile(sys.argv[1]); "
        "assert z.testzip() is None; assert z.comment == b''; "
        "assert all(i.external_attr >> 16 == 0o100644 and i.compress_type == 8 and not i.extra "
        "for i in z.infolist()); print(len(z.infolist()))\" '" +
        zip_path.string() + "' >/dev/null 2>&1";
    if (std::system("python3 -c 'import zipfile' >/dev/null 2>&1") == 0) {
        EXPECT_EQ(std::system(check.c_str()), 0);
    }
}

TEST_F(SessionFolder, EmptyMissingAndOversizedFolders) {
    const auto empty = dir_.path() / "empty";
    std::filesystem::create_directories(empty);
    auto archive = cloud::upload::pack_session(empty, now_);
    ASSERT_TRUE(archive);
    auto reader = zip::Reader::open_bytes(*archive);
    ASSERT_TRUE(reader);
    EXPECT_TRUE(reader->entries().empty());

    EXPECT_FALSE(cloud::upload::pack_session(dir_.path() / "missing", now_));

    // A sparse file: the size is refused from the listing, nothing is read.
    {
        std::ofstream big(session_ / "huge.bin", std::ios::binary);
        big.seekp(static_cast<std::streamoff>(cloud::upload::max_session_bytes));
        big.put('x');
    }
    auto refused = cloud::upload::pack_session(session_, now_);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "session too large to upload (2.0 GiB; the limit is 2 GiB)");
}

TEST_F(SessionFolder, UploadsTwoParts) {
    CloudStubServer stub([](const CloudRequest&) {
        return CloudReply{201, R"({"flight_id":"fl-42","stored":true})"};
    });
    ASSERT_TRUE(stub.running());
    auto flight =
        cloud::upload::do_upload({stub.base() + "/", "u", "op@example.com", "tok"}, session_);
    ASSERT_TRUE(flight) << flight.error();
    EXPECT_EQ(*flight, "fl-42");

    const auto seen = stub.requests();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].method, "POST");
    EXPECT_EQ(seen[0].path, "/api/v1/flights");
    EXPECT_EQ(seen[0].authorization, "Bearer tok");
    EXPECT_TRUE(seen[0].content_type.starts_with("multipart/form-data; boundary="));
    ASSERT_EQ(seen[0].parts.size(), 2u);
    const auto& archive = seen[0].parts[0]; // by name: "archive", then "metadata"
    const auto& metadata = seen[0].parts[1];
    EXPECT_EQ(metadata.name, "metadata");
    EXPECT_EQ(metadata.filename, "");
    EXPECT_EQ(metadata.content_type, "");
    EXPECT_EQ(metadata.content,
              R"({"duration_seconds":null,"firmware_version":null,"protocol":"MAVLink2",)"
              R"("session_end":null,"session_start":"2024-05-01T12:00:00Z","vehicle_type":null})");
    EXPECT_EQ(archive.name, "archive");
    EXPECT_EQ(archive.filename, "session.zip");
    EXPECT_EQ(archive.content_type, "application/zip");
    auto reader = zip::Reader::open_bytes(archive.content);
    ASSERT_TRUE(reader);
    std::set<std::string> names;
    for (const auto& e : reader->entries())
        names.insert(e.name);
    EXPECT_EQ(names, (std::set<std::string>{"session.json", "mav.tlog", "mav.parm"}));
    // The metadata part comes first in the body.
    const auto meta_at = seen[0].body.find("name=\"metadata\"");
    const auto archive_at = seen[0].body.find("name=\"archive\"");
    if (meta_at != std::string::npos && archive_at != std::string::npos) {
        EXPECT_LT(meta_at, archive_at);
    }
}

TEST_F(SessionFolder, UploadFailureTexts) {
    struct Case {
        const char* name;
        CloudReply reply;
        const char* error;
    };
    const Case cases[] = {
        {"too large, with body",
         {413, "limit 100 MB", "text/plain"},
         "HTTP 413 Payload Too Large: limit 100 MB"},
        {"too large, empty", {413, ""}, "server returned HTTP 413 Payload Too Large"},
        {"no flight id", {200, R"({"id":"x"})"}, "parse: missing field `flight_id`"},
        {"flight id twice",
         {200, R"({"flight_id":"a","flight_id":"b"})"},
         "parse: duplicate field `flight_id`"},
        {"flight id not text", {200, R"({"flight_id":5})"}, "parse: `flight_id` is not a string"},
    };
    CloudStubServer stub([](const CloudRequest&) { return CloudReply{}; });
    const cloud::CloudClient client{stub.base(), "u", "op@example.com", "tok"};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        stub.set_handler([&](const CloudRequest&) { return c.reply; });
        auto result = cloud::upload::do_upload(client, session_);
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error(), c.error);
    }
    const auto sent = stub.requests().size();
    auto missing = cloud::upload::do_upload(client, dir_.path() / "missing");
    ASSERT_FALSE(missing);
    EXPECT_TRUE(missing.error().starts_with("zip: ")) << missing.error();
    EXPECT_EQ(stub.requests().size(), sent); // nothing sent
}

TEST_F(SessionFolder, UploadReportsOnTheChannel) {
    CloudStubServer stub([](const CloudRequest&) {
        return CloudReply{200, R"({"flight_id":"f"})"};
    });
    auto events = std::make_shared<cloud::CloudChannel>();
    cloud::upload::upload_session({stub.base(), "u", "op@example.com", "tok"}, session_, events);
    auto event = events->pop_for(std::chrono::seconds(120));
    ASSERT_TRUE(event);
    const auto* done = std::get_if<cloud::CloudEvent::Uploaded>(&event->value);
    ASSERT_TRUE(done);
    EXPECT_EQ(done->session_dir, session_);
    EXPECT_EQ(done->flight_id, "f");

    cloud::upload::upload_session({stub.base(), "u", "op@example.com", "tok"},
                                  dir_.path() / "missing", events);
    event = events->pop_for(std::chrono::seconds(120));
    ASSERT_TRUE(event);
    const auto* failed = std::get_if<cloud::CloudEvent::UploadFailed>(&event->value);
    ASSERT_TRUE(failed);
    EXPECT_EQ(failed->session_dir, dir_.path() / "missing");
    EXPECT_TRUE(failed->error.starts_with("zip: "));
}

} // namespace

} // namespace cloud_upload_test
