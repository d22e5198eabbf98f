/*
 * Checks how a wind forecast is requested, parsed, stored and shown. A decision based on age,
 * distance and a running request determines whether a worker is started; the worker fetches JSON,
 * fills a shared slot, clears the in-flight flag and wakes the UI. The slot and the flag each have
 * their own mutex, which the tests take before looking inside. Most tests use a manual clock and a
 * worker that runs in place, while the fixture at the end uses a real thread and a local HTTP
 * server.
 */
#include "geodata/wind.hpp"
#include "log_capture.hpp"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <mutex>
#include <system_error>
#include <thread>

namespace geodata_wind_test {

namespace {

using namespace std::chrono_literals;
using wind::Decision;

constexpr double lat0 = 47.0;
constexpr double lon0 = 30.52;

// A JSON answer with `hours` hours, speeds in km/h as the service gives them.
std::string answer(std::size_t hours) {
    std::string time, speed, dir, gust;
    for (std::size_t i = 0; i < hours; ++i) {
        const char* sep = i == 0 ? "" : ",";
        time += fmt::format("{}\"2024-06-01T{:02}:00\"", sep, i % 24);
        // Each hour has its own speed, so a test can tell which hour was read: hour 0 gives 36
        // km/h (10 m/s) and hour 2 gives 38. Times wrap after 24 hours, so index 13 reads 13:00
        // and index 24 reads 00:00 again.
        speed += fmt::format("{}{}", sep, 36 + i);
        dir += fmt::format("{}{}", sep, 270);
        gust += fmt::format("{}{}", sep, 72);
    }
    // Gusts are given once, for the 10 m level. The loop then adds speed and direction for all six
    // levels, each piece starting with its own comma.
    std::string hourly = fmt::format(R"("time":[{}],"wind_gusts_10m":[{}])", time, gust);
    for (const char* level : {"10m", "80m", "120m", "180m", "975hPa", "950hPa"})
        hourly +=
            fmt::format(R"(,"wind_speed_{0}":[{1}],"wind_direction_{0}":[{2}])", level, speed, dir);
    // Doubled braces are literal ones in the format string; the innermost pair is the placeholder
    // for the hourly fields.
    return fmt::format(R"({{"latitude":47.0,"hourly":{{{}}}}})", hourly);
}

// Makes a stored forecast with a single frame whose time is "old", so a test can see whether a
// later fetch replaced it.
wind::WindData forecast_at(double lat, double lon, timebase::SteadyTime at) {
    wind::WindData d;
    d.frames.resize(1);
    d.frames[0].time = "old";
    d.fetched_at = at;
    d.lat = lat;
    d.lon = lon;
    return d;
}

// A point `km` north of (lat0, lon0).
double north_by(double km) {
    // Dividing the distance by the Earth's radius of 6371 km gives an angle in radians, and
    // dividing by pi/180 turns it into degrees. For 10.5 km that is about 0.0944 degrees. Along a
    // meridian this is the great-circle distance, so it can be compared closely with distance_km.
    return lat0 + km / (12742.0 / 2.0) / 0.017453292519943295;
}

TEST(Wind, DecisionTable) {
    timebase::ManualClock clock;
    const auto t0 = clock.steady();
    struct Case {
        const char* name;
        bool has_forecast;
        std::chrono::milliseconds age;
        double km_away;
        bool in_flight;
        Decision want;
    };
    // A running request wins over everything else, even a stale forecast far away. Age counts in
    // whole seconds, so 900.9 s is still 900 and fresh, and 901 s is the first age to fetch again.
    // Distance matters on its own: a forecast only five minutes old is refetched when it was made
    // 10.5 km away, but not at 9 km.
    const Case cases[] = {
        {"no forecast", false, 0ms, 0, false, Decision::Fetch},
        {"in flight", false, 0ms, 0, true, Decision::Busy},
        {"in flight, stale and far", true, 5000s, 500, true, Decision::Busy},
        {"900 s, same place", true, 900s, 0, false, Decision::Fresh},
        {"900.9 s counts as 900", true, 900900ms, 0, false, Decision::Fresh},
        {"901 s", true, 901s, 0, false, Decision::Fetch},
        {"5 min, 9 km", true, 300s, 9, false, Decision::Fresh},
        {"5 min, 10.5 km", true, 300s, 10.5, false, Decision::Fetch},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto data = forecast_at(north_by(c.km_away), lon0, t0);
        // The stored forecast is the one that is shifted north, while the question is always asked
        // for (lat0, lon0). A null pointer means that there is no forecast yet.
        EXPECT_EQ(
            wind::decide(c.has_forecast ? &data : nullptr, c.in_flight, lat0, lon0, t0 + c.age),
            c.want);
    }
    EXPECT_NEAR(wind::distance_km(lat0, lon0, north_by(10.5), lon0), 10.5, 1e-9);
}

TEST(Wind, RequestUrl) {
    // Whole degrees are written without a decimal point, so 47.0 becomes "47".
    EXPECT_EQ(wind::query_for(47, 30.52),
              "latitude=47&longitude=30.52&hourly=wind_speed_10m,wind_speed_80m,wind_speed_120m,"
              "wind_speed_180m,wind_direction_10m,wind_direction_80m,wind_direction_120m,"
              "wind_direction_180m,wind_speed_975hPa,wind_direction_975hPa,wind_speed_950hPa,"
              "wind_direction_950hPa,wind_gusts_10m&forecast_hours=48");
    // The trailing slash of the base address must not produce a double slash, and tiny values must
    // be written out instead of as 1e-07. The first 69 characters end right after the longitude.
    EXPECT_EQ(wind::url_for("http://127.0.0.1:9/", -0.000001, 1e-7).substr(0, 69),
              "http://127.0.0.1:9/v1/forecast?latitude=-0.000001&longitude=0.0000001");
}

TEST(Wind, ParsesLevelsAndHours) {
    // The time array sets the number of hours. The other arrays may be shorter, absent or hold
    // values of the wrong type, and those entries read as zero instead of failing the parse.
    const auto frames = wind::parse_forecast(R"({"hourly":{
        "time":["2024-06-01T13:00", "1300", 5],
        "wind_speed_10m":[36, 7.2, null], "wind_direction_10m":[270, "x", 90.5],
        "wind_gusts_10m":[72],
        "wind_speed_80m":[18, 18, 18], "wind_direction_80m":[10, 20, 30],
        "wind_speed_950hPa":[3.6, true, 3.6]}})");
    ASSERT_TRUE(frames.has_value()) << frames.error();
    ASSERT_EQ(frames->size(), 3u); // the short gust array keeps every hour
    const auto& f = *frames;
    // Only the part of the timestamp after the date is kept. A string without that shape, or a
    // value that is no string, gives an empty label but still counts as an hour.
    EXPECT_EQ(f[0].time, "13:00");
    EXPECT_EQ(f[1].time, "");
    EXPECT_EQ(f[2].time, "");

    // Speeds and gusts are converted from km/h to m/s: 36 / 3.6 = 10 and 72 / 3.6 = 20.
    EXPECT_EQ(f[0].levels[0], (wind::WindLevel{10.0f, 270.0f, 20.0f, 10}));
    EXPECT_EQ(f[1].levels[0], (wind::WindLevel{2.0f, 0.0f, 0.0f, 10})); // "x" reads 0, no gust
    EXPECT_EQ(f[2].levels[0], (wind::WindLevel{0.0f, 90.5f, 0.0f, 10}));
    EXPECT_EQ(f[0].levels[1], (wind::WindLevel{5.0f, 10.0f, 0.0f, 80}));
    EXPECT_EQ(f[1].levels[5].speed_ms, 0.0f); // a boolean is not a number
    // The 950 hPa level is the last of the six and has a fixed height of 500 m. Its direction
    // array is absent, so the direction reads 0.
    EXPECT_EQ(f[2].levels[5], (wind::WindLevel{1.0f, 0.0f, 0.0f, 500}));
    for (std::size_t l = 0; l < 6; ++l) {
        // Levels 2 to 4 are not in the body at all, yet they still carry their heights. Gusts
        // appear only on the lowest level.
        EXPECT_EQ(f[0].levels[l].alt_m, wind::level_heights[l]);
        if (l > 0) {
            EXPECT_EQ(f[0].levels[l].gust_ms, 0.0f);
        }
    }
}

TEST(Wind, AnswersWithoutHours) {
    // Well-formed JSON without usable hours is a success with no frames, whatever its shape. Only
    // text that is not valid JSON, as in the check after the loop, is an error.
    for (const char* body : {R"({"hourly":{"time":[]}})", R"({"hourly":[1]})", R"({})", "[]",
                             R"({"hourly":{"time":"2024"}})"}) {
        SCOPED_TRACE(body);
        const auto frames = wind::parse_forecast(body);
        ASSERT_TRUE(frames.has_value());
        EXPECT_TRUE(frames->empty());
    }
    EXPECT_FALSE(wind::parse_forecast("{\"hourly\":").has_value());
    // Hours beyond max_frames are dropped, so a longer answer is cut short instead of refused.
    EXPECT_EQ(wind::parse_forecast(answer(wind::max_frames + 5))->size(), wind::max_frames);
}

// A context whose fetches answer from a table and whose worker runs in place.
struct FakeWorld {
    timebase::ManualClock clock;
    wind::Context context;
    std::vector<std::string> urls;
    tiles::FetchResult reply = tiles::HttpResponse{200, answer(48)};
    int wakes = 0;
    int spawns = 0;

    // The context points at the clock member and its callbacks capture this, so a FakeWorld has to
    // stay where it was built and outlive its context's use.
    FakeWorld() {
        context.clock = &clock;
        context.base_url = "http://stub";
        context.fetch = [this](const std::string& url) {
            urls.push_back(url);
            return reply;
        };
        // The job finishes before spawn returns, so a test can look at the slot, the flag and the
        // wake count right after maybe_fetch without waiting.
        context.spawn = [this](std::string_view, jobs::Job job) -> Result<void> {
            ++spawns;
            job();
            return {};
        };
        context.waker->set([this] { ++wakes; });
    }
    bool in_flight() const {
        std::lock_guard lock(context.in_flight->mutex);
        return context.in_flight->value;
    }
    // Returns nothing while the slot is empty. The checked access throws if a forecast without
    // frames was ever stored, which would fail the test.
    std::optional<std::string> first_time() const {
        std::lock_guard lock(context.slot->mutex);
        if (!context.slot->data) return std::nullopt;
        return context.slot->data->frames.at(0).time;
    }
};

TEST(Wind, FetchFillsTheSlot) {
    FakeWorld w;
    EXPECT_TRUE(wind::maybe_fetch(w.context, lat0, lon0));
    ASSERT_EQ(w.urls.size(), 1u);
    EXPECT_EQ(w.urls[0], "http://stub/v1/forecast?" + wind::query_for(lat0, lon0));
    {
        std::lock_guard lock(w.context.slot->mutex);
        ASSERT_TRUE(w.context.slot->data.has_value());
        EXPECT_EQ(w.context.slot->data->frames.size(), 48u);
        // The manual clock does not move during the fetch, so the stored time must match exactly.
        EXPECT_EQ(w.context.slot->data->fetched_at, w.clock.steady());
        EXPECT_EQ(w.context.slot->data->lat, lat0);
    }
    EXPECT_FALSE(w.in_flight());
    EXPECT_EQ(w.wakes, 1);

    // Fresh: nothing more until 901 s have passed.
    w.clock.advance(900s);
    EXPECT_FALSE(wind::maybe_fetch(w.context, lat0, lon0));
    // Brings the total to 901 s, the first age that counts as stale.
    w.clock.advance(1s);
    EXPECT_TRUE(wind::maybe_fetch(w.context, lat0, lon0));
    EXPECT_EQ(w.urls.size(), 2u);
}

TEST(Wind, FailedFetchesKeepTheOldForecast) {
    struct Case {
        const char* name;
        tiles::FetchResult reply;
        std::vector<std::string> warnings;
    };
    // Only an HTTP status other than success is expected to log a warning here. 599 has no
    // standard reason phrase, so its message ends with the number.
    const Case cases[] = {
        {"no hourly", tiles::HttpResponse{200, "{}"}, {}},
        {"empty time", tiles::HttpResponse{200, R"({"hourly":{"time":[]}})"}, {}},
        {"bad JSON", tiles::HttpResponse{200, "<html>"}, {}},
        {"transport error", fail("Couldn't connect to server"), {}},
        {"503", tiles::HttpResponse{503, "busy"}, {"Wind API returned 503 Service Unavailable"}},
        {"599", tiles::HttpResponse{599, ""}, {"Wind API returned 599"}},
    };
    auto capture = test_support::log_target("skarnvelde::wind");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FakeWorld w;
        {
            std::lock_guard lock(w.context.slot->mutex);
            w.context.slot->data = forecast_at(lat0, lon0, w.clock.steady());
        }
        // One hour is well past the 900 s limit, so the stored forecast is stale and a fetch is
        // certain to start.
        w.clock.advance(1h);
        w.reply = c.reply;
        // Empties the capture so that the check below sees only messages from this case.
        capture.take();
        // True means that a fetch was started, not that it succeeded. Even a failed one clears the
        // flag and wakes the UI once.
        EXPECT_TRUE(wind::maybe_fetch(w.context, lat0, lon0));
        EXPECT_EQ(w.first_time(), "old");
        EXPECT_FALSE(w.in_flight());
        EXPECT_EQ(w.wakes, 1);
        EXPECT_EQ(capture.take(spdlog::level::warn), c.warnings);
    }
}

TEST(Wind, InFlightFlagBlocksAndIsAlwaysCleared) {
    FakeWorld w;
    {
        std::lock_guard lock(w.context.in_flight->mutex);
        // Sets the flag by hand, as if a worker were still busy. With no forecast stored, only
        // this flag can hold the next call back.
        w.context.in_flight->value = true;
    }
    EXPECT_FALSE(wind::maybe_fetch(w.context, 10.0, 10.0));
    EXPECT_EQ(w.spawns, 0);
    {
        std::lock_guard lock(w.context.in_flight->mutex);
        w.context.in_flight->value = false;
    }

    // A worker that cannot start must not leave the flag set, or no forecast would come again.
    w.context.spawn = [](std::string_view, jobs::Job) -> Result<void> {
        return fail_text("Resource temporarily unavailable");
    };
    EXPECT_FALSE(wind::maybe_fetch(w.context, lat0, lon0));
    EXPECT_FALSE(w.in_flight());

    // A fetch that throws still clears the flag.
    w.context.spawn = jobs::in_place();
    w.context.fetch = [](const std::string&) -> tiles::FetchResult { throw std::bad_alloc(); };
    // The worker did start, so the result is true, unlike in the case above. The exception has to
    // be caught within the job, or it would escape into this test.
    EXPECT_TRUE(wind::maybe_fetch(w.context, lat0, lon0));
    EXPECT_FALSE(w.in_flight());
}

TEST(Wind, ShellSide) {
    timebase::ManualClock clock;
    const auto t0 = clock.steady();
    // With no earlier check one is due at once; after that the interval is 30 s, with the limit
    // itself included.
    EXPECT_TRUE(wind::check_due(std::nullopt, t0));
    EXPECT_FALSE(wind::check_due(t0, t0 + 29999ms));
    EXPECT_TRUE(wind::check_due(t0, t0 + 30s));

    // After the flag come three latitude and longitude pairs in order of preference. The home pair
    // is used while it is valid, then the AHRS pair, then the last one. The AHRS pair is passed
    // over only when both values are zero, so a position on the equator alone still counts.
    wind::PositionSources s{true, 1, 2, 3, 4, 5, 6};
    EXPECT_EQ(wind::forecast_position(s), (wind::LatLon{1, 2}));
    s.home_valid = false;
    EXPECT_EQ(wind::forecast_position(s), (wind::LatLon{3, 4}));
    s.ahrs_lat = 0;
    EXPECT_EQ(wind::forecast_position(s), (wind::LatLon{0, 4}));
    s.ahrs_lon = 0;
    EXPECT_EQ(wind::forecast_position(s), (wind::LatLon{5, 6}));

    wind::Slot slot;
    std::size_t hour = 7;
    // An empty slot gives a default view. The hour is passed by reference, so the later call can
    // correct it.
    EXPECT_EQ(wind::read_forecast(slot, hour), wind::ForecastView{});
    slot.data = wind::WindData{*wind::parse_forecast(answer(3)), t0, 0, 0};
    const auto view = wind::read_forecast(slot, hour);
    // Three hours are stored, so the requested hour 7 is pulled back to the last index, 2. Its
    // speed is 36 + 2 = 38 km/h, or about 10.56 m/s.
    EXPECT_EQ(hour, 2u);
    EXPECT_EQ(view.labels, (std::vector<std::string>{"00:00", "01:00", "02:00"}));
    EXPECT_FLOAT_EQ(view.speed_ms, 38.0f / 3.6f);
    EXPECT_EQ(view.dir_deg, 270.0f);
}

TEST(Wind, WakerIsSafeAfterShutdown) {
    auto waker = std::make_shared<util::Waker>();
    int wakes = 0;
    // The callback refers to a local variable, so after clear() a late wake() must do nothing
    // instead of calling it.
    waker->set([&] { ++wakes; });
    waker->wake();
    waker->clear(); // the window goes away
    waker->wake();  // a worker finishing late
    EXPECT_EQ(wakes, 1);
}

// The real worker thread and libcurl against a loopback stand-in for the service.
class WindStub : public ::testing::Test {
protected:
    void SetUp() override {
        server_.Get("/v1/forecast", [this](const httplib::Request& req, httplib::Response& res) {
            {
                // Requests are handled on server threads, so the recorded values are guarded by
                // the mutex. A test that changes the status or body does so before starting the
                // fetch.
                std::lock_guard lock(mutex_);
                targets_.push_back(req.target);
                if (req.has_header("User-Agent"))
                    user_agents_.push_back(req.get_header_value("User-Agent"));
            }
            res.status = status_;
            res.set_content(body_, "application/json");
        });
        // Lets the system pick a free port, so parallel runs do not collide. Binding comes before
        // the thread starts, so the port is already known when the base address is built.
        port_ = server_.bind_to_any_port("127.0.0.1");
        ASSERT_GT(port_, 0);
        thread_ = std::thread([this] { server_.listen_after_bind(); });
        // Gives the listening loop time to start, with a limit so that a server that never runs
        // cannot hang the test here.
        const auto deadline = std::chrono::steady_clock::now() + 120s;
        while (!server_.is_running() && std::chrono::steady_clock::now() < deadline)
            std::this_thread::yield();

        context_.base_url = fmt::format("http://127.0.0.1:{}", port_);
        context_.waker->set([this] {
            // The worker calls this from its own thread. Counting under the same mutex that
            // wait_for_wakes uses ensures that no wake is lost between its check and its wait.
            std::lock_guard lock(mutex_);
            ++wakes_;
            woken_.notify_all();
        });
    }
    void TearDown() override {
        // The waker is cleared first so that a late worker no longer calls into the fixture.
        // Stopping the server then ends the listening loop, which lets the join return. The thread
        // may never have started if SetUp failed early, hence the joinable check.
        context_.waker->clear();
        server_.stop();
        if (thread_.joinable()) thread_.join();
    }
    // Waits until the worker has woken the UI `n` times in all.
    bool wait_for_wakes(int n) {
        std::unique_lock lock(mutex_);
        // Compares a running total, so a wake that came before this call still counts. It returns
        // false when the time runs out.
        return woken_.wait_for(lock, 120s, [&] { return wakes_ >= n; });
    }

    httplib::Server server_;
    std::thread thread_;
    int port_ = -1;
    std::mutex mutex_;
    std::condition_variable woken_;
    int wakes_ = 0;
    std::vector<std::string> targets_;
    std::vector<std::string> user_agents_;
    int status_ = 200;
    std::string body_ = answer(48);
    wind::Context context_;
};

TEST_F(WindStub, SlotFillsWithTwoDays) {
    ASSERT_TRUE(wind::maybe_fetch(context_, lat0, lon0));
    ASSERT_TRUE(wait_for_wakes(1));
    {
        // The flag must already be clear when the wake arrives; otherwise a UI that reacts to it
        // at once would still find the fetch busy.
        std::lock_guard lock(context_.in_flight->mutex);
        EXPECT_FALSE(context_.in_flight->value);
    }
    std::lock_guard lock(context_.slot->mutex);
    ASSERT_TRUE(context_.slot->data.has_value());
    EXPECT_EQ(context_.slot->data->frames.size(), 48u);
    EXPECT_EQ(context_.slot->data->frames[13].time, "13:00");
    EXPECT_EQ(context_.slot->data->frames[0].levels.size(), 6u);
    std::lock_guard server_lock(mutex_);
    EXPECT_EQ(targets_, std::vector<std::string>{"/v1/forecast?" + wind::query_for(lat0, lon0)});
    // No User-Agent header may be sent; the handler records one only if the request has it.
    EXPECT_TRUE(user_agents_.empty());
}

TEST_F(WindStub, OversizedBodyIsRefused) {
    // Trailing spaces keep the body valid JSON, so the size limit is the only reason for refusing
    // it. The worker still wakes the UI, but the slot stays empty.
    body_ = answer(48) + std::string(wind::max_body_bytes, ' ');
    ASSERT_TRUE(wind::maybe_fetch(context_, lat0, lon0));
    ASSERT_TRUE(wait_for_wakes(1));
    std::lock_guard lock(context_.slot->mutex);
    EXPECT_FALSE(context_.slot->data.has_value());
}

} // namespace

} // namespace geodata_wind_test
