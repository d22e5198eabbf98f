// The file side of the Logs tab: the session-folder scan, session.json reading and the guarded
// folder delete.
#include "app/services/logs_files.hpp"
#include "temp_dir.hpp"
#include "util/files.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

namespace app_services_logs_files_test {

namespace {

namespace fs = std::filesystem;
using app::logs_files::delete_session;
using app::logs_files::read_session;
using app::logs_files::read_session_json;
using app::logs_files::scan_sessions;
using test_support::TempDir;

// Without json the folder gets no session.json, which is a different case from an empty one.
// Missing parents are created and an existing folder is accepted, so a test may call this twice
// with the same name.
fs::path make_session(const fs::path& base, const std::string& name,
                      std::optional<std::string> json = std::nullopt) {
    const fs::path dir = base / name;
    fs::create_directories(dir);
    if (json) {
        // An EXPECT and not an ASSERT, because the fatal GoogleTest macros return without a value
        // and so don't compile in a function that returns a path.
        EXPECT_TRUE(files::write_atomic(dir / "session.json", *json));
    }
    return dir;
}

TEST(LogsScan, ListsNewestHundredOfMany) {
    TempDir tmp;
    // The number is padded to six digits, so the order by name is also the order by number.
    for (int i = 0; i < 250; ++i)
        make_session(tmp.path(), fmt::format("skarnvelde_2025-01-01_{:06}z", i));
    const auto scanned = scan_sessions(tmp.path());
    // The total counts all 250 folders, while the list stops at 100: from 000249z down to 000150z.
    EXPECT_EQ(scanned.total, 250u);
    ASSERT_EQ(scanned.sessions.size(), 100u);
    EXPECT_EQ(scanned.sessions.front().dir_name, "skarnvelde_2025-01-01_000249z");
    EXPECT_EQ(scanned.sessions.back().dir_name, "skarnvelde_2025-01-01_000150z");
    EXPECT_EQ(scanned.sessions.front().path, tmp.path() / "skarnvelde_2025-01-01_000249z");
}

TEST(LogsScan, OnlyRealFoldersWithTheExactPrefix) {
    TempDir tmp;
    const fs::path base = tmp.path() / "logs";
    make_session(base, "skarnvelde_", R"({"nickname": "bare prefix"})");
    make_session(base, "SKARNVELDE_2025-01-01_000000z");
    make_session(base, "other");
    // A regular file whose name fits the pattern: the name alone must not make it a session.
    ASSERT_TRUE(files::write_atomic(base / "skarnvelde_2025-01-02_000000z", "a file"));
    // A link named like a session, pointing at a folder outside the logs folder.
    const fs::path outside = make_session(tmp.path(), "elsewhere");
    fs::create_directory_symlink(outside, base / "skarnvelde_2025-01-03_000000z");

    const auto scanned = scan_sessions(base);
    // The base holds five entries: the bare prefix, the upper-case name, "other", the file and the
    // link. Only the first one counts.
    EXPECT_EQ(scanned.total, 1u);
    ASSERT_EQ(scanned.sessions.size(), 1u);
    EXPECT_EQ(scanned.sessions[0].dir_name, "skarnvelde_");
    EXPECT_EQ(scanned.sessions[0].nickname, "bare prefix");

    // A base folder that cannot be listed gives nothing.
    const auto missing = scan_sessions(tmp.path() / "missing");
    EXPECT_EQ(missing.total, 0u);
    EXPECT_TRUE(missing.sessions.empty());
}

TEST(LogsScan, SessionJsonKeys) {
    struct Case {
        const char* name;
        const char* json;
        views::logs::SessionEntry want;
        // Kept apart from the wanted entry, because valid JSON of the wrong shape still parses and
        // just leaves the fields at their defaults.
        bool parses;
    };
    // A value of the wrong type is dropped without failing the read: even 12.0 is not taken as the
    // count 12. The full case wants no duration although start and end are given, since that field
    // is filled in by read_session.
    const Case cases[] = {
        {"full",
         R"({"nickname":"Ridge","protocol":"MAVLink","vehicle":"Quadrotor","firmware":"ArduCopter",
             "fw_version":"4.5.7","start":"2025-06-01T14:00:00Z","end":"2025-06-01T14:02:05Z",
             "params_count":1234})",
         {.nickname = "Ridge",
          .protocol = "MAVLink",
          .vehicle = "Quadrotor",
          .firmware = "ArduCopter",
          .fw_version = "4.5.7",
          .start = "2025-06-01T14:00:00Z",
          .end = "2025-06-01T14:02:05Z",
          .params_count = 1234},
         true},
        {"negative count", R"({"params_count": -5})", {}, true},
        {"fractional count", R"({"params_count": 12.0})", {}, true},
        {"count as text", R"({"params_count": "12"})", {}, true},
        {"vehicle as a number", R"({"vehicle": 3, "nickname": null})", {}, true},
        {"not an object", R"(["nickname"])", {}, true},
        {"not JSON", R"({"nickname": "x")", {}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        views::logs::SessionEntry got;
        EXPECT_EQ(read_session_json(c.json, got).has_value(), c.parses);
        // Checked for the failed parse too: the entry must still be at its defaults then.
        EXPECT_EQ(got, c.want);
    }
}

TEST(LogsScan, ReadSessionFillsDurationAndSurvivesBadFiles) {
    TempDir tmp;
    const fs::path good = make_session(
        tmp.path(), "skarnvelde_2025-06-01_140000z",
        R"({"start":"2025-06-01T14:00:00Z","end":"2025-06-01T14:02:05Z","vehicle":"Plane"})");
    const auto entry = read_session(good);
    EXPECT_EQ(entry.dir_name, "skarnvelde_2025-06-01_140000z");
    EXPECT_EQ(entry.vehicle, "Plane");
    // From 14:00:00 to 14:02:05 is 125 seconds, which is 2 minutes and 5 seconds. The seconds are
    // padded to two digits.
    EXPECT_EQ(entry.duration, "2m 05s");

    // The second round writes an empty session.json over the broken one in the same folder. The
    // folder name is still reported in both rounds, so a damaged session stays in view.
    for (const char* json : {"{broken", ""}) {
        SCOPED_TRACE(json);
        const fs::path bad = make_session(tmp.path(), "skarnvelde_bad", json);
        const auto e = read_session(bad);
        EXPECT_EQ(e.dir_name, "skarnvelde_bad");
        EXPECT_TRUE(e.start.empty());
        EXPECT_EQ(e.params_count, 0u);
    }
    // No session.json at all: the entry comes back with empty fields, and without start and end
    // there is no duration.
    const auto missing = read_session(make_session(tmp.path(), "skarnvelde_none"));
    EXPECT_TRUE(missing.nickname.empty());
    EXPECT_TRUE(missing.duration.empty());
}

TEST(LogsDelete, RemovesOnlySessionFoldersOfTheBase) {
    TempDir tmp;
    const fs::path base = tmp.path() / "logs";
    const fs::path outside = make_session(tmp.path(), "keep");
    ASSERT_TRUE(files::write_atomic(outside / "precious", "data"));

    // A session folder holding a link to the outside: the link goes, its target stays.
    const fs::path session = make_session(base, "skarnvelde_2025-06-01_140000z", "{}");
    fs::create_directory_symlink(outside, session / "link");
    ASSERT_TRUE(delete_session(base, session));
    EXPECT_FALSE(fs::exists(session));
    EXPECT_TRUE(fs::exists(outside / "precious"));

    // Refused: a link named like a session, a folder of another name, a folder outside the base,
    // a path that climbs out of the base.
    fs::create_directory_symlink(outside, base / "skarnvelde_link");
    const fs::path other = make_session(base, "other");
    const fs::path foreign = make_session(tmp.path(), "skarnvelde_foreign");
    // The first ".." leads from skarnvelde_x back to the base and the second one out of it, so the
    // path ends at the foreign folder. Both its first and its last part look like a session of the
    // base.
    const fs::path climbing = base / "skarnvelde_x" / ".." / ".." / "skarnvelde_foreign";
    // The system resolves ".." only through a folder that exists. Without this one the climbing
    // path would merely be missing, and its refusal would prove nothing.
    fs::create_directories(base / "skarnvelde_x");
    // Joining an empty name gives the base folder itself, with a trailing separator. The last path
    // has a fitting name but nothing behind it, and that also counts as a failed delete.
    for (const fs::path& p : {base / "skarnvelde_link", other, foreign, climbing, base / "",
                              base / "skarnvelde_missing"}) {
        SCOPED_TRACE(p.string());
        EXPECT_FALSE(delete_session(base, p));
    }
    // A refusal must come before any removal. The file behind skarnvelde_link shows that the link
    // was not followed and its target not emptied.
    EXPECT_TRUE(fs::exists(outside / "precious"));
    EXPECT_TRUE(fs::exists(other));
    EXPECT_TRUE(fs::exists(foreign));
}

} // namespace

} // namespace app_services_logs_files_test
