// The desktop's opener: its argument vectors, its failures in the operator's words, and the opener
// run for real: a fake `xdg-open` on PATH that fails or succeeds, and none at all.
#include "app/services/desktop_opener.hpp"
#include "temp_dir.hpp"
#include "util/files.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace app_services_desktop_opener_test {

namespace {

namespace fs = std::filesystem;
namespace opener = app::desktop_opener;
using test_support::ScopedEnv;
using test_support::TempDir;

TEST(DesktopOpener, OneAbsolutePathArgumentWithoutAShell) {
    const auto args = opener::path_argv("/data/logs/skarnvelde_x';rm -rf ~;'");
    ASSERT_TRUE(args);
    EXPECT_EQ(*args, (std::vector<std::string>{"xdg-open", "/data/logs/skarnvelde_x';rm -rf ~;'"}));

    // A relative path (or one that looks like an option) is made absolute.
    const auto relative = opener::path_argv("--help");
    ASSERT_TRUE(relative);
    ASSERT_EQ(relative->size(), 2u);
    EXPECT_EQ(relative->at(1).front(), '/');

    EXPECT_FALSE(opener::path_argv(""));
}

TEST(DesktopOpener, OnlyPlainWebAddressesAreOpened) {
    for (const char* url : {"https://ardupilot.org/copter/docs/parameters.html#batt-arm-volt",
                            "http://127.0.0.1:8580", "https://example.org/a?b=1&c='2';d"}) {
        SCOPED_TRACE(url);
        const auto args = opener::url_argv(url);
        ASSERT_TRUE(args) << args.error();
        EXPECT_EQ(*args, (std::vector<std::string>{"xdg-open", url}));
    }
    for (const char* url :
         {"", "file:///etc/passwd", "--help", "javascript:alert(1)", "ardupilot.org",
          "https://example.org/a b", "https://example.org/\n-x", "https://example.org/\x7f"}) {
        SCOPED_TRACE(url);
        const auto args = opener::url_argv(url);
        ASSERT_FALSE(args);
        EXPECT_EQ(args.error(), fmt::format("\"{}\" is not a web address", url));
    }
}

TEST(DesktopOpener, FailuresSayWhatTheStatusMeans) {
    struct Case {
        int status;
        const char* want;
    };
    const Case cases[] = {
        {2, "it does not exist (xdg-open ended with status 2)"},
        {3, "no program on this computer opens it (xdg-open ended with status 3)"},
        {4, "the program that opens it failed (xdg-open ended with status 4)"},
        {1, "opening it failed (xdg-open ended with status 1)"},
        {-1, "opening it failed (xdg-open ended with status -1)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.status);
        EXPECT_EQ(opener::failure(c.status), c.want);
    }
}

// The opener found on PATH is run with what it opens as its one argument and waited for: its exit
// status decides, and a PATH without one says that it cannot be run.
TEST(DesktopOpener, RunsTheOpenerOnThePathAndNamesItsFailure) {
    const TempDir tmp;
    const fs::path bin = tmp / "bin";
    const fs::path given = tmp / "given";
    fs::create_directories(bin);
    auto install = [&](int status) {
        const fs::path script = bin / "xdg-open";
        ASSERT_TRUE(files::write_atomic(
            script, fmt::format("#!/bin/sh\nprintf '%s\\n' \"$#\" \"$@\" > '{}'\nexit {}\n",
                                given.string(), status)));
        fs::permissions(script, fs::perms::owner_all);
    };
    const ScopedEnv path("PATH", bin.c_str());
    const std::string url = "https://example.org/a?b=1&c=2";
    const fs::path folder = tmp / "a folder";

    install(3);
    const auto refused = opener::open_url(url);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(),
              "no program on this computer opens it (xdg-open ended with status 3)");
    EXPECT_EQ(files::read_all(given).value_or(""), "1\n" + url + "\n");
    const auto failed_folder = opener::open_path(folder);
    ASSERT_FALSE(failed_folder);
    EXPECT_EQ(files::read_all(given).value_or(""), "1\n" + folder.string() + "\n");

    install(0);
    EXPECT_TRUE(opener::open_url(url));
    EXPECT_TRUE(opener::open_path(folder));

    // Nothing is run for what is not a web address.
    fs::remove(given);
    EXPECT_FALSE(opener::open_url("file:///etc/passwd"));
    EXPECT_FALSE(fs::exists(given));

    fs::remove(bin / "xdg-open");
    const auto missing = opener::open_url(url);
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error(), "cannot run xdg-open: No such file or directory");
}

} // namespace

} // namespace app_services_desktop_opener_test
