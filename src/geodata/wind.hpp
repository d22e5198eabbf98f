#pragma once
// The hourly wind forecast for the operator's area: speed and direction at six heights and gusts
// near the ground for the next 48 hours, from the Open-Meteo forecast API.
//
// The UI thread calls `maybe_fetch` (at most every 30 s while the Map tab is shown); it decides
// whether the forecast in the slot is stale or was fetched too far away and, if so, starts one
// worker that downloads and parses a new forecast, swaps it into the slot, clears the in-flight
// flag and wakes the UI. A failed fetch leaves the old forecast in place. The UI reads the slot
// with `read_forecast`.
//
// Limits: the request gives up after 10 s, the body is cut off past `max_body_bytes` and at most
// `max_frames` forecast hours are kept. TLS certificates are verified.
#include "tiles/fetch.hpp"
#include "util/clock.hpp"
#include "util/jobs.hpp"
#include "util/result.hpp"
#include "util/waker.hpp"

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace wind {

using namespace std::chrono_literals;

inline constexpr std::string_view default_base_url = "https://api.open-meteo.com";
inline constexpr int forecast_hours = 48;
inline constexpr auto request_timeout = 10s;
inline constexpr std::size_t max_body_bytes = std::size_t{2} << 20;
// The service forecasts at most 16 days ahead.
inline constexpr std::size_t max_frames = 16 * 24;
// A forecast younger than this (900 whole seconds or fewer) fetched within this distance of the
// position is kept.
inline constexpr std::int64_t max_age_s = 900;
inline constexpr double max_distance_km = 10.0;
// The shell calls `maybe_fetch` when this many whole seconds have passed since its last call.
inline constexpr std::int64_t check_period_s = 30;
inline constexpr float kmh_per_ms = 3.6f;
// Heights of the six levels, in metres (the last two stand for the 975 and 950 hPa levels).
inline constexpr std::array<std::uint16_t, 6> level_heights = {10, 80, 120, 180, 300, 500};

struct WindLevel {
    float speed_ms = 0.0f;
    float dir_deg = 0.0f; // as the service gives it
    float gust_ms = 0.0f; // only the 10 m level carries gusts
    std::uint16_t alt_m = 0;
    bool operator==(const WindLevel&) const = default;
};

struct WindFrame {
    std::string time; // the clock part of the hour ("13:00"), or ""
    std::array<WindLevel, 6> levels{};
    bool operator==(const WindFrame&) const = default;
};

struct WindData {
    std::vector<WindFrame> frames; // never empty
    timebase::SteadyTime fetched_at{};
    double lat = 0.0;
    double lon = 0.0;
};

// The newest successful forecast, shared by the UI thread and the fetch worker; replaced whole,
// never edited in place.
struct Slot {
    mutable std::mutex mutex;
    std::optional<WindData> data;
};

// True while a fetch worker runs.
struct InFlight {
    mutable std::mutex mutex;
    bool value = false;
};

// A blocking GET of the request URL (run on the worker).
using Fetch = std::function<tiles::FetchResult(const std::string& url)>;
// Starts the worker (a job thread in the program).
using Spawn = jobs::Starter;
// The name of the worker's thread.
inline constexpr std::string_view fetch_thread_name = "wind-fetch";

// libcurl with the limits above.
Fetch default_fetch();

// Everything a fetch needs besides the position. The application builds one at start-up; tests
// inject the clock, fetch, spawner and a loopback base address.
struct Context {
    std::shared_ptr<Slot> slot = std::make_shared<Slot>();
    std::shared_ptr<InFlight> in_flight = std::make_shared<InFlight>();
    std::shared_ptr<util::Waker> waker = std::make_shared<util::Waker>();
    const timebase::Clock* clock = &timebase::system();
    std::string base_url = std::string(default_base_url);
    Fetch fetch = default_fetch();
    Spawn spawn = jobs::start;
};

// Great-circle distance in km (haversine on a sphere of diameter 12742 km).
double distance_km(double lat0, double lon0, double lat1, double lon1);

enum class Decision { Busy, Fresh, Fetch };
// Busy: a fetch is running. Fresh: the forecast is at most 900 whole seconds old and was fetched
// within 10 km. Fetch otherwise.
Decision decide(const WindData* current, bool in_flight, double lat, double lon,
                timebase::SteadyTime now);

// The query and the whole URL for a position ("{base}/v1/forecast?latitude=47&...").
std::string query_for(double lat, double lon);
std::string url_for(std::string_view base_url, double lat, double lon);

// The frames of a service answer (at most `max_frames`); an error for text that is not JSON.
// Missing or non-numeric values read as 0; no "hourly" or no "time" gives no frames.
Result<std::vector<WindFrame>> parse_forecast(std::string_view body);

// "503 Service Unavailable" (the number alone for a status without a standard phrase).
std::string status_text(long status);

// On the UI thread: starts a fetch when `decide` says so; returns whether one was started.
// Never blocks on the network. When the worker cannot be started the in-flight flag is cleared
// again and false is returned.
bool maybe_fetch(const Context& context, double lat, double lon);

// The worker's whole job (run by `maybe_fetch` on the spawned thread): fetch, parse, swap the
// forecast in when it has frames, then always clear the in-flight flag and wake the UI.
void run_fetch(const Context& context, double lat, double lon);

// --- Shell side --------------------------------------------------------------------------------

// Whether the shell's periodic check is due (never checked, or 30 whole seconds since).
bool check_due(std::optional<timebase::SteadyTime> last_check, timebase::SteadyTime now);

// The forecast position: home when valid, else the AHRS position when either coordinate is not
// 0, else the map centre.
struct PositionSources {
    bool home_valid = false;
    double home_lat = 0.0, home_lon = 0.0;
    double ahrs_lat = 0.0, ahrs_lon = 0.0;
    double map_lat = 0.0, map_lon = 0.0;
};
struct LatLon {
    double lat = 0.0;
    double lon = 0.0;
    bool operator==(const LatLon&) const = default;
};
LatLon forecast_position(const PositionSources& sources);

// What the Map tab shows: the hour labels and the 10 m wind of the selected hour.
struct ForecastView {
    std::vector<std::string> labels; // empty without a forecast
    float speed_ms = 0.0f;
    float dir_deg = 0.0f;
    bool operator==(const ForecastView&) const = default;
};
// Locks the slot for the read; clamps `selected_hour` to the last frame when a forecast exists.
ForecastView read_forecast(const Slot& slot, std::size_t& selected_hour);

} // namespace wind
