// Definition sources against a loopback stub server, a temporary cache folder, a fixture built-in
// table and a manual clock; then the application's poll of definition jobs.
#include "model/protocol.hpp"
#include "param_test_support.hpp"
#include "params/param_meta.hpp"
#include "params/param_meta_jobs.hpp"
#include "temp_dir.hpp"

#include <atomic>
#include <gtest/gtest.h>
#include <httplib.h>
#include <thread>

namespace params_param_meta_sources_test {

using namespace param_meta;
using param_test::defs_xml;
using param_test::LogCapture;

namespace {

constexpr const char* target = "skarnvelde::param_meta";

// Answers every GET with the configured status and body; counts requests.
class StubServer {
public:
    // Binding comes before the thread starts, so the port is known by the time base() is called.
    // The constructor then waits until the server runs, so a test may send a request or stop it
    // right away; the deadline keeps a failed start from hanging the test run.
    StubServer() {
        server_.Get(".*", [this](const httplib::Request& req, httplib::Response& res) {
            ++hits_;
            // Handlers run on the server's own threads while the test thread may call reply() or
            // last_path(), so the strings and the status are touched under the mutex. The hit
            // counter is atomic and needs no lock.
            std::lock_guard lock(mutex_);
            last_path_ = req.path;
            res.status = status_;
            res.set_content(body_, "application/xml");
        });
        port_ = server_.bind_to_any_port("127.0.0.1");
        thread_ = std::thread([this] { server_.listen_after_bind(); });
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
        while (!server_.is_running() && std::chrono::steady_clock::now() < deadline)
            std::this_thread::yield();
    }
    ~StubServer() { stop(); }
    void stop() {
        server_.stop();
        // A second stop() finds nothing to join, which lets the destructor run after an explicit
        // stop, as in dead_base().
        if (thread_.joinable()) thread_.join();
    }
    std::string base() const { return "http://127.0.0.1:" + std::to_string(port_); }
    void reply(int status, std::string body) {
        std::lock_guard lock(mutex_);
        status_ = status;
        body_ = std::move(body);
    }
    int hits() const { return hits_; }
    std::string last_path() {
        std::lock_guard lock(mutex_);
        return last_path_;
    }

private:
    httplib::Server server_;
    std::thread thread_;
    int port_ = 0;
    std::mutex mutex_;
    int status_ = 200;
    std::string body_;
    std::string last_path_;
    std::atomic<int> hits_{0};
};

class DefinitionSources : public ::testing::Test {
protected:
    void SetUp() override {
        // The capture is shared by the whole process, so records of earlier tests would otherwise
        // satisfy has().
        LogCapture::instance().clear();
        sources.server_base = server.base();
        sources.baked = rows;
        // The subfolder is not created here: a test starts without a cache folder until
        // write_cache() or a download makes it.
        sources.cache_dir = cache.path() / "skarnvelde";
        sources.clock = &clock;
        // A wait this long keeps a slow machine from turning a working download into a failed one.
        sources.timeout = std::chrono::seconds(120);
    }

    // The marker parameter of a definitions map ("" when it holds another number of entries).
    static std::string marker(const Result<ParamDefs>& defs) {
        // A failure comes back as its error text, so a mismatch in EXPECT_EQ shows the reason.
        if (!defs || defs->size() != 1) return defs ? "?" : "error: " + defs.error();
        return defs->begin()->first;
    }

    // Puts a definitions file in the cache and dates it back from the manual clock, not from real
    // time, so ages are exact to the second. A negative age dates the file in the future.
    void write_cache(const std::string& vehicle, const std::string& text,
                     std::chrono::seconds age) {
        std::filesystem::create_directories(*sources.cache_dir);
        const auto path = *sources.cache_dir / (vehicle + ".xml");
        param_test::write_text(path, text);
        // File times use their own clock, so the wall time is converted before it is set.
        std::filesystem::last_write_time(
            path, std::chrono::file_clock::from_sys(
                      std::chrono::time_point_cast<std::chrono::system_clock::duration>(
                          clock.wall() - age)));
    }

    // A port on which nothing listens.
    std::string dead_base() {
        // Binding a real server and stopping it gives a port that was just free, so a connection
        // there is refused quickly instead of running into the timeout.
        StubServer gone;
        auto base = gone.base();
        gone.stop();
        return base;
    }

    // Members are initialised in the order they are declared, so these texts must stay above the
    // rows built from them.
    const std::vector<unsigned char> copter45 = param_test::gzip(defs_xml("COPTER45"));
    const std::vector<unsigned char> copter46 = param_test::gzip(defs_xml("COPTER46"));
    const std::vector<unsigned char> copter47 = param_test::gzip(defs_xml("COPTER47"));
    const std::vector<unsigned char> sub47 = param_test::gzip(defs_xml("SUB47"));
    const BakedRow rows[4] = {{"ArduCopter", "4.5", copter45},
                              {"ArduCopter", "4.6", copter46},
                              {"ArduCopter", "4.7", copter47},
                              {"ArduSub", "4.7", sub47}};
    StubServer server;
    test_support::TempDir cache;
    timebase::ManualClock clock;
    Sources sources;
};

} // namespace

TEST_F(DefinitionSources, ExactBuiltInRowNeedsNoNetworkOrCache) {
    write_cache("ArduCopter", defs_xml("CACHED"), std::chrono::seconds(10));
    // The firmware version 4.6.3 is reduced to 4.6 to find its row. That row wins even over a
    // cache file ten seconds old.
    EXPECT_EQ(marker(fetch_and_parse(sources, "ArduCopter", "4.6.3")), "COPTER46");
    EXPECT_EQ(server.hits(), 0);
    EXPECT_TRUE(LogCapture::instance().has(target, "using baked param metadata ArduCopter 4.6",
                                           spdlog::level::info));
}

TEST_F(DefinitionSources, FreshCacheBeforeDownload) {
    server.reply(200, defs_xml("SERVER"));
    // One second short of seven days (7 * 86,400 = 604,800) still counts as fresh. Version 4.4 has
    // no built-in row, which is what lets the search reach the cache at all.
    write_cache("ArduCopter", defs_xml("CACHED"), std::chrono::seconds(604'799));
    EXPECT_EQ(marker(fetch_and_parse(sources, "ArduCopter", "4.4.0")), "CACHED");
    EXPECT_EQ(server.hits(), 0);
    EXPECT_TRUE(LogCapture::instance().has(target, "using cached param metadata for ArduCopter"));
}

TEST_F(DefinitionSources, StaleCacheIsReplacedByTheDownload) {
    server.reply(200, defs_xml("SERVER"));
    // At exactly seven days the file is stale: the limit itself is already too old.
    write_cache("ArduCopter", defs_xml("CACHED"), std::chrono::seconds(604'800));
    EXPECT_EQ(marker(fetch_and_parse(sources, "ArduCopter", "4.4.0")), "SERVER");
    EXPECT_EQ(server.hits(), 1);
    EXPECT_EQ(server.last_path(), "/Parameters/ArduCopter/apm.pdef.xml");
    // The download also overwrites the cache file, so the next search within seven days would need
    // no request.
    EXPECT_EQ(param_test::read_text(*sources.cache_dir / "ArduCopter.xml"), defs_xml("SERVER"));
    EXPECT_TRUE(LogCapture::instance().has(target, "downloading param metadata from " +
                                                       server.base() +
                                                       "/Parameters/ArduCopter/apm.pdef.xml"));
    EXPECT_TRUE(LogCapture::instance().has(target, "cached param metadata for ArduCopter"));
}

TEST_F(DefinitionSources, DownloadCreatesTheCacheFolder) {
    server.reply(200, defs_xml("SERVER"));
    // Without a version no built-in row can match exactly, so the search goes on to the download.
    EXPECT_EQ(marker(fetch_and_parse(sources, "ArduCopter", std::nullopt)), "SERVER");
    EXPECT_EQ(param_test::read_text(*sources.cache_dir / "ArduCopter.xml"), defs_xml("SERVER"));
    // Without a cache folder the download is still used and nothing is written.
    sources.cache_dir.reset();
    server.reply(200, defs_xml("SERVER2"));
    EXPECT_EQ(marker(fetch_and_parse(sources, "ArduCopter", std::nullopt)), "SERVER2");
}

TEST_F(DefinitionSources, FailedDownloadFallsBack) {
    struct Case {
        const char* name;
        const char* vehicle;
        const char* version;
        const char* want;
        const char* warning;
    };
    // With neither a cache nor a server, the nearest row stands in: 4.4 lies below all three
    // copter rows and takes 4.5, while 4.8 lies above them and takes 4.7. A version that can't be
    // read as numbers takes the newest row.
    const Case cases[] = {
        {"every row newer: the oldest", "ArduCopter", "4.4.0", "COPTER45",
         "download failed, using nearest baked ArduCopter 4.5"},
        {"newer than every row: the newest", "ArduCopter", "4.8.1", "COPTER47",
         "download failed, using nearest baked ArduCopter 4.7"},
        {"the only row", "ArduSub", "4.6", "SUB47",
         "download failed, using nearest baked ArduSub 4.7"},
        {"version that does not reduce", "ArduCopter", "dev", "COPTER47",
         "download failed, using nearest baked ArduCopter 4.7"},
    };
    sources.server_base = dead_base();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        LogCapture::instance().clear();
        EXPECT_EQ(marker(fetch_and_parse(sources, c.vehicle, c.version)), c.want);
        EXPECT_TRUE(LogCapture::instance().has(target, c.warning, spdlog::level::warn));
    }
}

TEST_F(DefinitionSources, StaleCacheAfterFailedDownload) {
    // The nearest row, 4.5, is also at hand here, so this pins the order after a failed download:
    // the stale cache comes first, then the built-in row.
    write_cache("ArduCopter", defs_xml("CACHED"), std::chrono::seconds(604'800));
    for (int status : {404, 500}) {
        SCOPED_TRACE(status);
        // The body would parse, so a result other than ERRORPAGE shows that the status decides. It
        // also must not reach the cache file, or the second round would find it.
        server.reply(status, defs_xml("ERRORPAGE"));
        EXPECT_EQ(marker(fetch_and_parse(sources, "ArduCopter", "4.4")), "CACHED");
        EXPECT_TRUE(LogCapture::instance().has(
            target, "download failed, using stale cache for ArduCopter", spdlog::level::warn));
    }
    // A cache file dated in the future is not fresh either.
    write_cache("ArduCopter", defs_xml("FUTURE"), std::chrono::seconds(-3600));
    // Status 200 with an empty body counts as a failed download too.
    server.reply(200, "");
    EXPECT_EQ(marker(fetch_and_parse(sources, "ArduCopter", "4.4")), "FUTURE");
    // Two requests from the loop and one for the future file. A third hit means that file was not
    // taken as fresh but used as a fallback after the download failed.
    EXPECT_EQ(server.hits(), 3);
}

TEST_F(DefinitionSources, EmptyOrUnreadableBodiesAreNotCached) {
    struct Case {
        const char* name;
        std::string body;
    };
    // Each body arrives with status 200, so the content alone decides. The last one is well-formed
    // XML and is refused for its doctype.
    const Case cases[] = {
        {"empty body", ""},
        {"not XML", "<html><body>maintenance"},
        {"not UTF-8", "<paramfile>\xFF</paramfile>"},
        {"doctype", "<!DOCTYPE paramfile><paramfile/>"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        server.reply(200, c.body);
        EXPECT_EQ(marker(fetch_and_parse(sources, "ArduCopter", "4.4")), "COPTER45");
        // A bad body kept on disk would count as fresh for seven days. The rounds also depend on
        // this, as each expects to find no cache.
        EXPECT_FALSE(std::filesystem::exists(*sources.cache_dir / "ArduCopter.xml"));
    }
}

TEST_F(DefinitionSources, BrokenFreshCacheFallsThroughToTheDownload) {
    // The file is fresh by age but can't be parsed, so it doesn't end the search. The download
    // then replaces it, and the damage does not last.
    write_cache("ArduCopter", "<paramfile><param", std::chrono::seconds(5));
    server.reply(200, defs_xml("SERVER"));
    EXPECT_EQ(marker(fetch_and_parse(sources, "ArduCopter", "4.4")), "SERVER");
    EXPECT_EQ(param_test::read_text(*sources.cache_dir / "ArduCopter.xml"), defs_xml("SERVER"));
}

TEST_F(DefinitionSources, NothingAvailable) {
    sources.server_base = dead_base();
    const auto unknown = fetch_and_parse(sources, "Blimp", "4.6");
    ASSERT_FALSE(unknown);
    // No row, no cache and no server: the fixed text is returned when no source gave anything to
    // parse.
    EXPECT_EQ(unknown.error(), download_failed_text);
    // An unknown vehicle name never reaches a cache path or a download address.
    sources.server_base = server.base();
    // The cache file is fresh and valid and the server is up, yet the call fails, because the name
    // is checked before either is tried. Otherwise "../ArduCopter" would lead out of the cache
    // folder.
    write_cache("Blimp", defs_xml("CACHED"), std::chrono::seconds(5));
    EXPECT_FALSE(fetch_and_parse(sources, "Blimp", "4.6"));
    EXPECT_FALSE(fetch_and_parse(sources, "../ArduCopter", "4.6"));
    EXPECT_EQ(server.hits(), 0);
    // Only a source that failed to parse: its error is the result.
    sources.server_base = dead_base();
    // Rover is a known name without a built-in row, so the broken file is the one source that
    // yields anything. Its parse error says more than the general download text and is returned in
    // its place.
    write_cache("Rover", "<broken", std::chrono::seconds(5));
    const auto broken = fetch_and_parse(sources, "Rover", "4.5");
    ASSERT_FALSE(broken);
    EXPECT_TRUE(broken.error().starts_with("XML parse error: ")) << broken.error();
}

TEST_F(DefinitionSources, AnyCachedPicksTheNewestXmlFile) {
    EXPECT_FALSE(any_cached(sources)); // no folder yet
    write_cache("Rover", defs_xml("ROVER"), std::chrono::seconds(500));
    write_cache("ArduPlane", defs_xml("PLANE"), std::chrono::seconds(100));
    // The extension must be exactly ".xml" in lower case, so neither of these two files is a
    // candidate.
    param_test::write_text(*sources.cache_dir / "newest.txt", defs_xml("TXT"));
    param_test::write_text(*sources.cache_dir / "upper.XML", defs_xml("UPPER"));
    const auto found = any_cached(sources);
    ASSERT_TRUE(found);
    // The newer of the two wins, 100 seconds old against 500, and the file name without its
    // extension is returned as the vehicle name.
    EXPECT_EQ(found->first, "ArduPlane");
    EXPECT_TRUE(found->second.contains("PLANE"));
    EXPECT_TRUE(LogCapture::instance().has(target, "offline param metadata from cached ArduPlane"));

    // The newest file is now unreadable, and the older, valid Rover file is not tried in its
    // place.
    write_cache("ArduPlane", "<broken", std::chrono::seconds(100));
    EXPECT_FALSE(any_cached(sources));
    sources.cache_dir.reset();
    EXPECT_FALSE(any_cached(sources));
}

TEST_F(DefinitionSources, CacheFolderFollowsTheUserCacheDirectory) {
    {
        // The inner block ends this setting before the variable is cleared below.
        test_support::ScopedEnv xdg("XDG_CACHE_HOME", cache.path().c_str());
        EXPECT_EQ(cache_dir(), cache.path() / "skarnvelde");
        EXPECT_EQ(cache_path(Sources::standard(), "Rover"),
                  cache.path() / "skarnvelde" / "Rover.xml");
    }
    test_support::ScopedEnv xdg("XDG_CACHE_HOME", nullptr);
    test_support::ScopedEnv home("HOME", nullptr);
    // With neither variable set there is no cache folder, and the caller gets no path instead of a
    // relative one.
    EXPECT_EQ(cache_dir(), std::nullopt);
}

// ---- The application's poll -----------------------------------------------------------------

namespace {

// Drives poll_definitions() one call at a time, as a frame loop would, with jobs that run on the
// test thread. They run at once, or wait in a queue when deferred is set, so a test decides when a
// job ends. The server is dead, so definitions come from the cache or the built-in rows.
class DefinitionPoll : public DefinitionSources {
protected:
    void SetUp() override {
        DefinitionSources::SetUp();
        sources.server_base = dead_base();
        // This follows the change of server_base, so the jobs see the dead address.
        launcher.sources = sources;
        launcher.spawn = [this](std::string_view, jobs::Job job) -> Result<void> {
            ++started;
            if (deferred)
                queued.push_back(std::move(job));
            else
                job();
            return {};
        };
    }
    void poll(const protocol::FcState& vehicle, const std::optional<SessionDefs>& session = {}) {
        poll_definitions(
            state, vehicle, session, launcher, [this](const protocol::ConsoleLine& line) {
                // The level goes in front as a number, so one string comparison checks both level
                // and text.
                console.push_back(std::to_string(static_cast<int>(line.level)) + " " + line.text);
            });
    }
    static protocol::FcState vehicle(std::string board, std::string fw) {
        protocol::FcState s;
        s.board = std::move(board);
        s.fw_version = std::move(fw);
        return s;
    }

    JobLauncher launcher;
    DefsState state;
    std::vector<std::string> console;
    std::vector<std::function<void()>> queued;
    bool deferred = false;
    int started = 0;
};

} // namespace

TEST_F(DefinitionPoll, OfflineJobRunsOnlyBeforeAnythingWasAsked) {
    write_cache("Rover", defs_xml("ROVER"), std::chrono::seconds(100));
    // An empty state stands for no connected vehicle. With no session either, the poll looks for
    // any cached file, and the key becomes the name of the vehicle found.
    poll(protocol::FcState{});
    EXPECT_EQ(started, 1);
    EXPECT_EQ(state.key, "Rover");
    EXPECT_TRUE(state.installed.contains("ROVER"));
    EXPECT_FALSE(state.receiver);
    EXPECT_EQ(console, (std::vector<std::string>{"0 Loaded 1 param descriptions (Rover)"}));
    poll(protocol::FcState{});
    // The key is set now, so a second poll with nothing connected starts no job.
    EXPECT_EQ(started, 1);
}

TEST_F(DefinitionPoll, OfflineJobWithoutCacheKeepsItsKey) {
    poll(protocol::FcState{});
    // The placeholder key stays after the search found nothing. It marks the search as done,
    // without which each frame would read the cache folder again.
    EXPECT_EQ(state.key, "(cached)");
    EXPECT_FALSE(state.receiver);
    EXPECT_TRUE(console.empty());
    poll(protocol::FcState{});
    EXPECT_EQ(started, 1);
}

TEST_F(DefinitionPoll, VehicleJobKeysAndInstall) {
    // The board name selects the vehicle and the version is cut to 4.6. Together they form the key
    // that later polls compare against to tell whether anything changed.
    poll(vehicle("Quadrotor", "4.6.3"));
    EXPECT_EQ(state.key, "ArduCopter 4.6");
    EXPECT_TRUE(state.installed.contains("COPTER46"));
    EXPECT_EQ(console,
              (std::vector<std::string>{"0 Loading param descriptions for ArduCopter 4.6...",
                                        "0 Loaded 1 param descriptions (ArduCopter 4.6)"}));
    poll(vehicle("Quadrotor", "4.6.3"));
    EXPECT_EQ(started, 1);
    // A firmware text that does not reduce: the vehicle name alone, built-in row as last resort.
    poll(vehicle("Quadrotor", "unknown"));
    EXPECT_EQ(state.key, "ArduCopter");
    EXPECT_TRUE(state.installed.contains("COPTER47"));
    EXPECT_EQ(started, 2);
}

TEST_F(DefinitionPoll, FailedJobIsNotRepeatedAndKeepsTheOldMap) {
    poll(vehicle("Quadrotor", "4.6.3"));
    ASSERT_TRUE(state.installed.contains("COPTER46"));
    LogCapture::instance().clear();
    poll(vehicle("Antenna Tracker", "4.6.0")); // no row, no cache, no server
    EXPECT_EQ(state.key, "AntennaTracker 4.6");
    EXPECT_FALSE(state.receiver);
    // The old descriptions stay in place under the new key, because a failed job installs nothing.
    EXPECT_TRUE(state.installed.contains("COPTER46"));
    // The last console line is still the loading message: the failure goes to the log and not to
    // the console.
    EXPECT_EQ(console.back(), "0 Loading param descriptions for AntennaTracker 4.6...");
    EXPECT_TRUE(LogCapture::instance().has("skarnvelde::app",
                                           "param metadata: download failed and no cache available",
                                           spdlog::level::err));
    // The key was set when the job started and survives the failure, so the same vehicle does not
    // trigger another attempt on each frame.
    poll(vehicle("Antenna Tracker", "4.6.0"));
    EXPECT_EQ(started, 2);
}

TEST_F(DefinitionPoll, FileSessionBeatsTheVehicleAndOneJobAtATime) {
    deferred = true;
    const SessionDefs session{"ArduSub", "4.7"};
    // Both a vehicle and a file session are given, and the session decides the key.
    poll(vehicle("Quadrotor", "4.6.3"), session);
    EXPECT_EQ(state.key, "ArduSub 4.7");
    ASSERT_TRUE(state.receiver);
    poll(vehicle("Quadrotor", "4.6.3"), session);
    poll(vehicle("Quadrotor", "4.6.3")); // session closed while the job runs: wait for it
    EXPECT_EQ(started, 1);
    queued.front()();
    // This poll just collects the result. Though the vehicle now calls for other definitions, the
    // new job waits for the next poll, so a poll does one or the other here.
    poll(vehicle("Quadrotor", "4.6.3"));
    EXPECT_TRUE(state.installed.contains("SUB47"));
    EXPECT_EQ(state.key, "ArduSub 4.7");
    // The next frame asks for the vehicle's definitions.
    poll(vehicle("Quadrotor", "4.6.3"));
    EXPECT_EQ(started, 2);
    EXPECT_EQ(state.key, "ArduCopter 4.6");
}

TEST_F(DefinitionPoll, DroppedJobIsForgotten) {
    deferred = true;
    poll(vehicle("Quadrotor", "4.6.3"), SessionDefs{"ArduCopter", "4.5"});
    // Gives up the receiver while the first job is still queued, so the next poll may start a
    // second job without waiting for it.
    drop_job(state);
    poll(vehicle("Quadrotor", "4.6.3"), SessionDefs{"ArduCopter", "4.7"});
    EXPECT_EQ(started, 2);
    queued[0](); // the abandoned job ends: nobody reads its result
    poll(vehicle("Quadrotor", "4.6.3"), SessionDefs{"ArduCopter", "4.7"});
    // The first job has ended with the 4.5 definitions, but its channel was abandoned, so they
    // must not show up under the key of the second job.
    EXPECT_TRUE(state.installed.empty());
    queued[1]();
    poll(vehicle("Quadrotor", "4.6.3"), SessionDefs{"ArduCopter", "4.7"});
    EXPECT_TRUE(state.installed.contains("COPTER47"));
}

// What the frame loop asks before it sleeps: whether the next poll would start a job.
TEST_F(DefinitionPoll, AWantedJobIsTheJobTheNextPollStarts) {
    deferred = true;
    const protocol::FcState quad = vehicle("Quadrotor", "4.6.3");
    const SessionDefs session{"ArduCopter", "4.5"};
    struct Step {
        const char* name;
        protocol::FcState vehicle;
        std::optional<SessionDefs> session;
        bool finish_job; // the running job ends before the poll
        bool wanted;
    };
    // The steps share one state and build on each other, so their order matters. In the third, the
    // search has ended without a result and its key still blocks a repeat; in the last, closing
    // the session changes the wanted key back to the vehicle's and a job is due again.
    const Step steps[] = {
        {"nothing asked yet: the offline job", protocol::FcState{}, std::nullopt, false, true},
        {"it runs", protocol::FcState{}, std::nullopt, false, false},
        {"it ended without a cache", protocol::FcState{}, std::nullopt, true, false},
        {"a file session", protocol::FcState{}, session, false, true},
        {"its job runs", quad, session, false, false},
        {"its job ended", quad, session, true, false},
        {"the session closed: the vehicle's", quad, std::nullopt, false, true},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.name);
        if (step.finish_job && !queued.empty()) {
            // The finished job is removed, so the front of the queue is the one still running when
            // a later step ends it.
            queued.front()();
            queued.erase(queued.begin());
        }
        // The question comes before the poll, because the poll changes the state it is about.
        // Answering no when a job is due would let the loop sleep through it.
        EXPECT_EQ(job_wanted(state, step.vehicle, step.session), step.wanted);
        const int before = started;
        poll(step.vehicle, step.session);
        EXPECT_EQ(started - before, step.wanted ? 1 : 0);
    }
}

TEST(DefinitionJobs, RunOnTheirOwnThread) {
    // The program's launcher: a detached thread that reports through the channel.
    StubServer server;
    server.reply(200, defs_xml("SERVER"));
    JobLauncher launcher;
    // With no built-in rows and no cache folder, the download is the one source left, so the
    // result must have come from the server.
    launcher.sources.baked = {};
    launcher.sources.cache_dir.reset();
    launcher.sources.server_base = server.base();
    auto receiver = start_vehicle_job(launcher, "ArduCopter", "ArduCopter 4.6", "4.6");
    // An empty result would mean that the channel closed without a value, that is, the job failed.
    // Blocking here replaces the polling of the tests above, since the job runs on another thread.
    const auto result = receiver->pop(); // waits for the job's send or its close
    ASSERT_TRUE(result);
    // The key passed in comes back with the result unchanged; the version for the search is a
    // separate argument.
    EXPECT_EQ(result->key, "ArduCopter 4.6");
    EXPECT_TRUE(result->defs.contains("SERVER"));
}

} // namespace params_param_meta_sources_test
