/*
 * Decides when the wind forecast needs refreshing, downloads it on a worker and hands it to the UI
 * through a shared slot. `maybe_fetch` reads the in-flight flag and the slot, raises the flag and
 * spawns `run_fetch`, whose guard lowers it again. Flag and slot have separate mutexes, and no
 * function here holds both at once. Checking and raising the flag are two separate locks, so
 * `maybe_fetch` must be called from one thread only.
 */
#include "geodata/wind.hpp"

#include "net/http_client.hpp"
#include "net/http_url.hpp"
#include "util/log.hpp"
#include "util/text_format.hpp"

#include <algorithm>
#include <cmath>
#include <exception>
#include <fmt/format.h>

namespace wind {
namespace {

std::shared_ptr<spdlog::logger> log() {
    static const auto logger = logging::get("skarnvelde::wind");
    return logger;
}

// The diameter, not the radius: the haversine formula's factor of 2 is already in it.
constexpr double earth_diameter_km = 12742.0;
// As the map's tile requests.
constexpr auto max_connect_timeout = std::chrono::milliseconds(10'000);
constexpr long max_redirects = 5;
constexpr double deg_to_rad = 0.017453292519943295;

constexpr std::string_view hourly_variables =
    "wind_speed_10m,wind_speed_80m,wind_speed_120m,wind_speed_180m,wind_direction_10m,"
    "wind_direction_80m,wind_direction_120m,wind_direction_180m,wind_speed_975hPa,"
    "wind_direction_975hPa,wind_speed_950hPa,wind_direction_950hPa,wind_gusts_10m";

void set_in_flight(InFlight& flag, bool value) {
    std::lock_guard lock(flag.mutex);
    flag.value = value;
}

// Clears the in-flight flag and wakes the UI however the worker ends.
class FinishGuard {
public:
    // Keeps only a reference, so the context must outlive the guard; in a worker it is the copy
    // owned by the job.
    explicit FinishGuard(const Context& context) : context_(context) {}
    ~FinishGuard() {
        // The flag goes down before the wake, so the woken UI no longer finds this fetch marked as
        // running.
        set_in_flight(*context_.in_flight, false);
        if (context_.waker) context_.waker->wake();
    }
    FinishGuard(const FinishGuard&) = delete;
    FinishGuard& operator=(const FinishGuard&) = delete;

private:
    const Context& context_;
};

} // namespace

// The returned function captures nothing and makes a new client for each call, so no handle is
// carried over from one fetch to the next.
Fetch default_fetch() {
    return [](const std::string& url) -> tiles::FetchResult {
        http_client::Options options;
        // The request carries no headers of the station's own (no user agent).
        options.timeout = std::chrono::duration_cast<std::chrono::milliseconds>(request_timeout);
        options.connect_timeout = max_connect_timeout;
        options.max_answer_bytes = max_body_bytes;
        options.max_redirects = max_redirects;
        options.decompress = true;
        auto client = http_client::make_client(options);
        if (!client) return fail("cannot create an HTTP handle");
        http_client::Request request;
        request.url = url;
        auto answer = (*client)->send(request);
        if (!answer) return fail_text(std::move(answer.error().text));
        return tiles::HttpResponse{answer->status, std::move(answer->body)};
    };
}

// Two points 0.1 degrees of latitude apart are about 11.1 km from each other, already beyond the
// 10 km limit in `decide`.
double distance_km(double lat0, double lon0, double lat1, double lon1) {
    const double dlat = (lat1 - lat0) * deg_to_rad;
    const double dlon = (lon1 - lon0) * deg_to_rad;
    const double s_lat = std::sin(dlat / 2.0);
    const double s_lon = std::sin(dlon / 2.0);
    const double h =
        s_lat * s_lat + std::cos(lat0 * deg_to_rad) * std::cos(lat1 * deg_to_rad) * s_lon * s_lon;
    return earth_diameter_km * std::asin(std::sqrt(h));
}

// A running fetch wins over everything else, so a stale forecast never starts a second worker.
// Both limits are inclusive, and a null `current` leads straight to Fetch.
Decision decide(const WindData* current, bool in_flight, double lat, double lon,
                timebase::SteadyTime now) {
    if (in_flight) return Decision::Busy;
    if (current != nullptr && timebase::whole_seconds(current->fetched_at, now) <= max_age_s &&
        distance_km(current->lat, current->lon, lat, lon) <= max_distance_km)
        return Decision::Fresh;
    return Decision::Fetch;
}

std::string query_for(double lat, double lon) {
    return fmt::format("latitude={}&longitude={}&hourly={}&forecast_hours={}",
                       text::shortest_f64(lat), text::shortest_f64(lon), hourly_variables,
                       forecast_hours);
}

std::string url_for(std::string_view base_url, double lat, double lon) {
    // Trailing slashes are dropped so that a base address ending in one does not give a double
    // slash before "v1".
    while (!base_url.empty() && base_url.back() == '/')
        base_url.remove_suffix(1);
    return fmt::format("{}/v1/forecast?{}", base_url, query_for(lat, lon));
}

std::string status_text(long status) {
    return http_url::status_text(status);
}

bool maybe_fetch(const Context& context, double lat, double lon) {
    bool busy = false;
    {
        std::lock_guard lock(context.in_flight->mutex);
        busy = context.in_flight->value;
    }
    Decision decision = Decision::Fetch;
    {
        std::lock_guard lock(context.slot->mutex);
        const auto& data = context.slot->data;
        // `decide` gets a pointer into the slot, so the call has to stay inside the lock: a worker
        // could replace the data meanwhile.
        decision = decide(data ? &*data : nullptr, busy, lat, lon, context.clock->steady());
    }
    if (decision != Decision::Fetch) return false;

    // Raised before the spawn: a quick worker could otherwise clear the flag first, and raising it
    // afterwards would leave it set for good and block every later fetch.
    set_in_flight(*context.in_flight, true);
    // The job owns a copy of the context: its answer goes to the shared slot and the waker, which
    // the application clears at exit.
    auto started =
        context.spawn(fetch_thread_name, [context, lat, lon] { run_fetch(context, lat, lon); });
    // No worker runs in this case, so no guard will lower the flag; it has to be done here.
    if (!started) {
        set_in_flight(*context.in_flight, false);
        log()->warn("cannot start the wind forecast download: {}", started.error());
        return false;
    }
    return true;
}

void run_fetch(const Context& context, double lat, double lon) {
    // Declared outside the `try`, so it runs after the slot's lock is released, and also after
    // early returns and caught exceptions.
    const FinishGuard finish(context);
    try {
        const std::string url = url_for(context.base_url, lat, lon);
        auto response = context.fetch(url);
        // This and the other early returns leave the slot untouched: the old forecast stays
        // visible, and its unchanged age lets a later check try again.
        if (!response) {
            log()->debug("forecast request failed: {}", response.error());
            return;
        }
        if (!response->ok()) {
            log()->warn("Wind API returned {}", status_text(response->status));
            return;
        }
        auto frames = parse_forecast(response->body);
        if (!frames) {
            log()->debug("forecast not readable: {}", frames.error());
            return;
        }
        // Keeps the rule that a stored `WindData` has at least one frame.
        if (frames->empty()) {
            log()->debug("forecast without hours");
            return;
        }
        // Age counts from the end of the download, and the position is the requested one, from
        // which `decide` measures the distance. Building the value before locking keeps the lock
        // down to the move.
        WindData data{std::move(*frames), context.clock->steady(), lat, lon};
        std::lock_guard lock(context.slot->mutex);
        context.slot->data = std::move(data);
    } catch (const std::exception& e) {
        log()->debug("forecast fetch failed: {}", e.what());
    }
}

bool check_due(std::optional<timebase::SteadyTime> last_check, timebase::SteadyTime now) {
    return !last_check || timebase::whole_seconds(*last_check, now) >= check_period_s;
}

LatLon forecast_position(const PositionSources& s) {
    if (s.home_valid) return {s.home_lat, s.home_lon};
    // Only an exact 0 in both coordinates counts as no position; latitude 0 with longitude 12 is
    // still used.
    if (s.ahrs_lat != 0.0 || s.ahrs_lon != 0.0) return {s.ahrs_lat, s.ahrs_lon};
    return {s.map_lat, s.map_lon};
}

// `selected_hour` is also an output: hour 47 becomes 23 when the new forecast has 24 frames.
// Without a forecast it is left alone and the view stays empty.
ForecastView read_forecast(const Slot& slot, std::size_t& selected_hour) {
    std::lock_guard lock(slot.mutex);
    ForecastView view;
    if (!slot.data || slot.data->frames.empty()) return view;
    const auto& frames = slot.data->frames;
    // The empty case has returned above, so `size() - 1` cannot wrap.
    selected_hour = std::min(selected_hour, frames.size() - 1);
    view.labels.reserve(frames.size());
    for (const auto& frame : frames)
        view.labels.push_back(frame.time);
    view.speed_ms = frames[selected_hour].levels[0].speed_ms;
    view.dir_deg = frames[selected_hour].levels[0].dir_deg;
    return view;
}

} // namespace wind
