// Where the OSD fonts come from: built in, a cache file, or the published .mcm fetched from a
// loopback stub server, converted and cached; then the UI thread's store of fonts and its jobs.
#include "osd_test_fonts.hpp"
#include "periph/osd_font_sources.hpp"
#include "periph/osd_font_store.hpp"
#include "stub_server.hpp"
#include "temp_dir.hpp"
#include "util/files.hpp"

#include <gtest/gtest.h>
#include <system_error>

namespace periph_osd_font_sources_test {

namespace {

using namespace std::chrono_literals;
using map_test::StubReply;
using map_test::StubServer;
using osd_font::FontOrigin;
using Kind = osd_font::FontStatus::Kind;

// An unreadable file gives an empty vector, so comparing it with a font's bytes fails as an
// ordinary mismatch.
std::vector<std::uint8_t> file_bytes(const std::filesystem::path& path) {
    const auto text = files::read_all(path);
    return text ? std::vector<std::uint8_t>(text->begin(), text->end())
                : std::vector<std::uint8_t>{};
}

// A stub serving the published folder: font i's .mcm made from made_font(i), unless `reply`
// says otherwise; nothing built in, a cache folder of its own.
class FontSources : public ::testing::Test {
protected:
    // The server and the temporary folder are complete before this body runs, so their addresses
    // can be used here. The cache folder is only named, not created.
    FontSources() {
        sources.base = server.base();
        sources.cache_dir = tmp.path() / "osd-fonts";
        sources.timeout = 120s;
    }
    // The index is not clamped, so it must be below font_count. Index 2 gives
    // /libraries/AP_OSD/fonts/bfstyle.mcm.
    static std::string path_of(std::size_t index) {
        return "/libraries/AP_OSD/fonts/" + std::string(osd_font::font_names[index]) + ".mcm";
    }
    // Spelled out by hand, osd-fonts/font2.bin for index 2, so a change in how load_font names its
    // cache files makes these tests fail.
    std::filesystem::path cached(std::size_t index) const {
        return tmp.path() / "osd-fonts" / ("font" + std::to_string(index) + ".bin");
    }

    // A path that matches no font name gets a 404. It is static, so a test can hand it to
    // set_handler to bring the working server back after reply().
    static StubReply published(const std::string& path) {
        for (std::size_t i = 0; i < osd_font::font_count; ++i)
            if (path == path_of(i))
                return {200, test_support::mcm_text(test_support::made_font(i))};
        return {404, "not here"};
    }
    // The answer is captured by copy because the handler runs later, when this parameter is gone.
    // It is then given for every path.
    void reply(StubReply answer) {
        server.set_handler([answer](const std::string&) { return answer; });
    }

    StubServer server{published};
    test_support::TempDir tmp;
    osd_font::FontSources sources;
};

TEST_F(FontSources, FetchedOnceConvertedAndCached) {
    ASSERT_TRUE(server.running());
    const auto first = osd_font::load_font(sources, 2);
    ASSERT_TRUE(first.has_value()) << first.error();
    EXPECT_EQ(first->origin, FontOrigin::Download);
    // The stub sent text and these are the binary bytes, so the conversion has run by the time
    // load_font returns.
    EXPECT_EQ(first->bytes, test_support::made_font(2));
    EXPECT_EQ(server.hits(path_of(2)), 1);
    EXPECT_EQ(file_bytes(cached(2)), test_support::made_font(2)); // the firmware's .bin form

    // Later lookups read the cache; the server is asked no more.
    const auto again = osd_font::load_font(sources, 2);
    ASSERT_TRUE(again.has_value()) << again.error();
    EXPECT_EQ(again->origin, FontOrigin::Cache);
    EXPECT_EQ(again->bytes, test_support::made_font(2));
    EXPECT_EQ(server.total_hits(), 1);

    // Past the last index is the last font; a base address may end in a slash.
    sources.base += "/";
    // Index 9 is clamped to 4, which is not cached yet, so this makes a second request. The path
    // counted below has one slash after the base, so the trailing slash was not doubled.
    const auto last = osd_font::load_font(sources, 9);
    ASSERT_TRUE(last.has_value()) << last.error();
    EXPECT_EQ(last->bytes, test_support::made_font(4));
    EXPECT_EQ(server.hits("/libraries/AP_OSD/fonts/digital.mcm"), 1);
}

TEST_F(FontSources, FailuresAreErrorsAndCacheNothing) {
    struct Case {
        const char* name;
        StubReply answer;
        const char* says; // a part of the error
    };
    const Case cases[] = {
        {"missing file", {404, "not here"}, "HTTP status 404"},
        {"server error", {500, ""}, "HTTP status 500"},
        {"not a font", {200, "<html>rate limited</html>"}, "line 1 is not \"MAX7456\""},
        {"cut off after a line",
         {200, test_support::mcm_text(test_support::made_font(0)).substr(0, 90'007)},
         "ends after 9000 of 16384"},
        {"cut off inside a line",
         {200, test_support::mcm_text(test_support::made_font(0)).substr(0, 90'000)},
         "line 9001 is not 8 binary digits"},
        {"far too large", {200, std::string(std::size_t{2} << 20, '0')}, "exceeds"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case loads font 0 again, and it reaches the stub because the case before stored
        // nothing usable.
        reply(c.answer);
        const auto font = osd_font::load_font(sources, 0);
        ASSERT_FALSE(font.has_value());
        EXPECT_NE(font.error().find(c.says), std::string::npos) << font.error();
        EXPECT_NE(font.error().find(server.base() + path_of(0)), std::string::npos) << font.error();
        EXPECT_FALSE(std::filesystem::exists(cached(0)));
    }
    // No server, and no download address at all.
    sources.base = "http://127.0.0.1:9";
    // Relies on nothing serving fonts at this loopback port. A failed connection comes back as an
    // error value, just as a bad answer does.
    EXPECT_FALSE(osd_font::load_font(sources, 0).has_value());
    sources.base.clear();
    const auto none = osd_font::load_font(sources, 0);
    ASSERT_FALSE(none.has_value());
    EXPECT_NE(none.error().find("no download address"), std::string::npos) << none.error();
}

TEST_F(FontSources, UnusableCacheIsFetchedAgainAndReplaced) {
    std::filesystem::create_directories(cached(1).parent_path());
    // A font has 13'824 bytes, so these 100 cannot be one. load_font must go on to the download
    // instead of returning them or giving up.
    ASSERT_TRUE(files::write_atomic(cached(1), std::string(100, 'x'), false));
    const auto font = osd_font::load_font(sources, 1);
    ASSERT_TRUE(font.has_value()) << font.error();
    EXPECT_EQ(font->origin, FontOrigin::Download);
    // The bad file has to be overwritten, or each later load would download the font again.
    EXPECT_EQ(file_bytes(cached(1)), test_support::made_font(1));
}

TEST_F(FontSources, BuiltInFontsNeedNoRequest) {
    // The stub publishes only made_font(0) to made_font(4), so these bytes can come from nowhere
    // but the built-in slot.
    const std::vector<std::uint8_t> own = test_support::made_font(7);
    sources.builtin[3] = own;
    const auto font = osd_font::load_font(sources, 3);
    ASSERT_TRUE(font.has_value()) << font.error();
    EXPECT_EQ(font->origin, FontOrigin::BuiltIn);
    EXPECT_EQ(font->bytes, own);
    EXPECT_EQ(server.total_hits(), 0);
    EXPECT_FALSE(std::filesystem::exists(cached(3)));
}

TEST(FontSourcesStandard, FromTheEnvironment) {
    test_support::TempDir tmp;
    // Set for the whole test, so the expected cache folder does not depend on the user's
    // environment.
    const test_support::ScopedEnv cache("XDG_CACHE_HOME", tmp.path().c_str());
    {
        const test_support::ScopedEnv base(osd_font::font_base_env, "http://127.0.0.1:8000/fonts");
        const auto s = osd_font::FontSources::standard();
        EXPECT_EQ(s.base, "http://127.0.0.1:8000/fonts");
        EXPECT_EQ(s.cache_dir, tmp.path() / "skarnvelde" / "osd-fonts");
        // Comparing data pointers instead of contents shows that the standard sources refer to the
        // embedded fonts and hold no copy.
        for (std::size_t i = 0; i < osd_font::font_count; ++i)
            EXPECT_EQ(s.builtin[i].data(), osd_font::FONTS[i].data()) << i;
    }
    // The cast gives both elements the type const char*. A bare nullptr beside a string literal
    // would leave the list without a single element type.
    for (const char* unset : {static_cast<const char*>(nullptr), ""}) {
        const test_support::ScopedEnv base(osd_font::font_base_env, unset);
        EXPECT_EQ(osd_font::FontSources::standard().base, osd_font::default_font_base);
    }
    EXPECT_EQ(osd_font::font_url(osd_font::default_font_base, 1),
              "https://raw.githubusercontent.com/ArduPilot/ardupilot/master/libraries/AP_OSD/fonts/"
              "clarity_medium.mcm");
}

// The store over the same stub, its jobs queued and run when the test says.
class FontStore : public FontSources {
protected:
    // The launcher only queues the job and reports success, so a test can look at the store
    // between the start of a load and its end. The lambda holds this, so the store must not start
    // jobs once the fixture is gone.
    osd_font::FontStore store() {
        return osd_font::FontStore(osd_font::FontLauncher{
            sources, [this](std::string_view, std::function<void()> job) -> Result<void> {
                jobs.push_back(std::move(job));
                return {};
            }});
    }
    // The list is emptied before the first job runs. A job that queued another would add to the
    // new list, not to the one being walked, and the new job would wait for the next call.
    void run_jobs() {
        for (auto& job : std::exchange(jobs, {}))
            job();
    }
    std::vector<std::function<void()>> jobs;
    // Tests pass times counted from here to update(), so the retry wait is covered without
    // sleeping.
    const timebase::SteadyTime t0{std::chrono::hours(1)};
};

TEST_F(FontStore, LoadsAFontOnceShownAndKeepsIt) {
    osd_font::FontStore fonts = store();
    EXPECT_EQ(fonts.status(2).kind, Kind::Loading); // not asked for yet
    EXPECT_TRUE(fonts.update(2, t0).empty());
    ASSERT_EQ(jobs.size(), 1u);
    EXPECT_TRUE(fonts.update(2, t0 + 1s).empty());
    EXPECT_EQ(jobs.size(), 1u); // one load at a time
    EXPECT_EQ(fonts.status(2).kind, Kind::Loading);

    // Running the job is not the end of the load for the user: the next update() hands back its
    // console line, and the status is read after that.
    run_jobs();
    const protocol::ConsoleLines loaded = {
        {protocol::LogLevel::Info, "OSD font bfstyle loaded (downloaded)"}};
    EXPECT_EQ(fonts.update(2, t0 + 2s), loaded);
    const osd_font::FontStatus ready = fonts.status(2);
    ASSERT_EQ(ready.kind, Kind::Ready);
    ASSERT_TRUE(ready.font);
    EXPECT_TRUE(
        std::equal(ready.font->begin(), ready.font->end(), test_support::made_font(2).begin()));
    EXPECT_EQ(osd_font::status_text(ready, 2), std::nullopt);
    EXPECT_TRUE(fonts.update(2, t0 + 3s).empty());
    EXPECT_TRUE(jobs.empty());
    EXPECT_EQ(server.total_hits(), 1);

    // A result that arrives after a change of font is still taken.
    fonts.update(0, t0 + 4s);
    // Font 0 is still loading, yet font 1 gets a job of its own: the limit of one load holds per
    // font. The single update(1) below then returns both console lines.
    fonts.update(1, t0 + 4s);
    run_jobs();
    EXPECT_EQ(fonts.update(1, t0 + 5s).size(), 2u);
    EXPECT_EQ(fonts.status(0).kind, Kind::Ready);
    EXPECT_EQ(fonts.status(1).kind, Kind::Ready);
}

TEST_F(FontStore, FailureIsShownThenTriedAgainLater) {
    reply({404, "not here"});
    osd_font::FontStore fonts = store();
    fonts.update(0, t0);
    run_jobs();
    // The failure is taken in at t0 + 1s and the retry time counts from there, not from the start
    // of the job at t0.
    const auto notes = fonts.update(0, t0 + 1s);
    ASSERT_EQ(notes.size(), 1u);
    EXPECT_EQ(notes[0].level, protocol::LogLevel::Error);
    EXPECT_TRUE(notes[0].text.starts_with("OSD font clarity: download from")) << notes[0].text;
    const osd_font::FontStatus failed = fonts.status(0);
    ASSERT_EQ(failed.kind, Kind::Failed);
    EXPECT_NE(failed.error.find("HTTP status 404"), std::string::npos) << failed.error;
    EXPECT_EQ(osd_font::status_text(failed, 0),
              "OSD font clarity is not available: " + failed.error);

    // Not again within the retry time; then once more, and this time the server has it.
    fonts.update(0, t0 + 1s + osd_font::retry_after - 1s);
    EXPECT_TRUE(jobs.empty());
    EXPECT_EQ(fonts.status(0).kind, Kind::Failed);
    // The bound is inclusive: exactly retry_after past the failure is enough for a new job, and
    // the status goes back to Loading.
    fonts.update(0, t0 + 1s + osd_font::retry_after);
    EXPECT_EQ(jobs.size(), 1u);
    EXPECT_EQ(fonts.status(0).kind, Kind::Loading);
    // The handler has to change before run_jobs(), as the request is made when the job runs, not
    // when it is queued.
    server.set_handler(published);
    run_jobs();
    fonts.update(0, t0 + 2min);
    EXPECT_EQ(fonts.status(0).kind, Kind::Ready);
}

TEST_F(FontStore, BuiltInOrNothingWithoutJobs) {
    // Built-in fonts are there at once, with or without a way to load others.
    const auto own = test_support::test_fonts();
    sources.builtin = own;
    osd_font::FontStore with_builtin = store();
    for (std::size_t i = 0; i < osd_font::font_count; ++i) {
        SCOPED_TRACE(i);
        const osd_font::FontStatus s = with_builtin.status(i);
        ASSERT_EQ(s.kind, Kind::Ready);
        // The same pointer, so the store hands out the built-in bytes without copying them.
        EXPECT_EQ(s.font->data(), own[i].data());
        EXPECT_TRUE(with_builtin.update(i, t0).empty());
    }
    EXPECT_TRUE(jobs.empty());

    // Nothing built in and nothing to load with: a failure that says so, and no job.
    osd_font::FontStore bare;
    // This failure brings no console line; it is seen through status() alone.
    EXPECT_TRUE(bare.update(1, t0).empty());
    const osd_font::FontStatus none = bare.status(1);
    EXPECT_EQ(none.kind, Kind::Failed);
    EXPECT_NE(none.error.find("not built into this program"), std::string::npos) << none.error;

    // A job that cannot start is a failure too.
    sources.builtin = {};
    osd_font::FontStore refused(osd_font::FontLauncher{
        sources, [](std::string_view, std::function<void()>) -> Result<void> {
            return fail("Resource temporarily unavailable");
        }});
    // The refusal comes back within this call, so a single update() is enough to reach Failed.
    refused.update(4, t0);
    EXPECT_EQ(refused.status(4).kind, Kind::Failed);
    EXPECT_NE(refused.status(4).error.find("cannot start the font job"), std::string::npos);
}

TEST(FontStatusText, SaysWhatThePreviewWaitsFor) {
    struct Case {
        osd_font::FontStatus status;
        std::size_t index;
        std::optional<std::string> want;
    };
    // Index 7 is clamped, so its text names digital. The Ready case carries no font, so the text
    // has to follow from the kind alone.
    const Case cases[] = {
        {{.kind = Kind::Loading}, 1, "Downloading OSD font clarity_medium …"},
        {{.kind = Kind::Loading}, 7, "Downloading OSD font digital …"},
        {{.kind = Kind::Failed, .error = "HTTP status 404"},
         3,
         "OSD font bold is not available: HTTP status 404"},
        {{.kind = Kind::Ready}, 0, std::nullopt},
    };
    for (const Case& c : cases)
        EXPECT_EQ(osd_font::status_text(c.status, c.index), c.want) << c.index;
}

} // namespace

} // namespace periph_osd_font_sources_test
