// The application side of the Map tab: its own outcomes applied (the offline download started,
// the file jobs of KML loading and marker import and export run off the UI thread, their results
// handed back to the tab's next draw), the wind forecast checked, and the saved KML layers loaded
// at start.
#include "app/app.hpp"
#include "app/services/log.hpp"
#include "geodata/kml.hpp"
#include "geodata/ops_markers.hpp"
#include "views/outcome.hpp"

#include <fmt/format.h>
#include <functional>
#include <optional>
#include <type_traits>
#include <utility>
#include <variant>

namespace app {
namespace {

// Starts a file job; when it cannot start, the status line says so and the marker window that
// asked (if any) gets its file buttons back.
void start_file_job(App& app, std::function<void()> job,
                    std::optional<std::uint64_t> marker_window) {
    const auto failed = start_job(app.services.spawn, "map-file", std::move(job));
    if (!failed) return;
    app.set_status(fmt::format("File job could not start: {}", *failed),
                   protocol::FeedbackLevel::Error);
    if (marker_window) views::map::release_marker_window(app.map.ui, *marker_window);
}

} // namespace

// =================================================================================================
// Outcomes

void App::process_map_outcome(views::map::OwnOutcome outcome) {
    namespace vm = views::map;
    using FileResult = vm::FileResult;
    std::visit(
        [&]<class T>(T& o) {
            if constexpr (std::is_same_v<T, vm::StartPrefetch>) {
                const map::MapWidgetConfig& config = map.widget->config();
                tiles::PrefetchOptions options;
                options.endpoints = config.endpoints;
                options.cache_root = config.cache_root;
                if (services.prefetch_client) options.make_client = services.prefetch_client;
                options.request_redraw = wake;
                map.prefetch = tiles::start_prefetch(o.bounds, o.max_zoom, o.kind, options);
            } else if constexpr (std::is_same_v<T, vm::EndPrefetch>) {
                map.prefetch.reset(); // cancels a running download and joins its workers
            } else if constexpr (std::is_same_v<T, vm::LoadKml>) {
                start_file_job(
                    *this,
                    [results = map.file_events, kml = services.kml, path = std::move(o.path),
                     colour = std::move(o.colour)] {
                        results->push({FileResult::KmlLoaded{path, kml->load(path, colour)}});
                    },
                    std::nullopt);
            } else if constexpr (std::is_same_v<T, vm::ImportMarkers>) {
                start_file_job(
                    *this,
                    [results = map.file_events, path = std::move(o.path), serial = o.serial] {
                        auto text = ops_manager::read_import_file(path);
                        Result<std::vector<ops_manager::Row>> rows =
                            text ? ops_manager::parse_import(path, *text)
                                 : Result<std::vector<ops_manager::Row>>(Unexpected(text.error()));
                        results->push({FileResult::MarkersImported{serial, std::move(rows)}});
                    },
                    o.serial);
            } else if constexpr (std::is_same_v<T, vm::ExportMarkers>) {
                start_file_job(
                    *this,
                    [results = map.file_events, path = std::move(o.path), serial = o.serial,
                     content = std::move(o.content)] {
                        Result<void> written = ops_manager::write_export_file(path, content);
                        if (!written)
                            app_log()->warn("markers export to {} failed: {}", path.string(),
                                            written.error());
                        results->push({FileResult::MarkersExported{serial, path, written}});
                    },
                    o.serial);
            } else {
                static_assert(views::unhandled<T>, "an outcome kind without a handler");
            }
        },
        outcome);
}

// =================================================================================================
// Wind forecast

void App::start_wind(const WakeFn& wake_fn) {
    if (!services.wind || !services.wind->fetch) return;
    wind::Context context;
    context.clock = services.clock;
    context.base_url = services.wind->base_url;
    context.fetch = services.wind->fetch;
    if (services.spawn) context.spawn = services.spawn;
    context.waker = std::make_shared<util::Waker>(wake_fn);
    map.wind = std::move(context);
}

void App::check_wind(timebase::SteadyTime t) {
    if (!map.wind || !wind::check_due(map.wind_checked, t)) return;
    map.wind_checked = t;
    const wind::LatLon at =
        wind::forecast_position({state.home_valid, state.home_lat, state.home_lon, state.ahrs_lat,
                                 state.ahrs_lon, map.widget->center_lat, map.widget->center_lon});
    wind::maybe_fetch(*map.wind, at.lat, at.lon);
}

// =================================================================================================
// Start-up

void App::reload_kml_layers(std::vector<std::string> paths) {
    if (paths.empty()) return;
    // Installed straight into the shared store as each file is read; the saved list is not
    // changed, and a failure is logged and skipped.
    auto job = [paths = std::move(paths), kml = services.kml, store = sharing.overlays,
                wake_fn = wake] {
        for (std::size_t i = 0; i < paths.size(); ++i) {
            const std::filesystem::path path = paths[i];
            auto items = kml->load(path, std::string(kml::palette_colour(i)));
            if (!items) {
                app_log()->warn("KML reload failed for {}: {}", paths[i], items.error());
                continue;
            }
            overlay_api::layer_set_named(store, kml->layer_id_for(path), kml::layer_name_for(path),
                                         std::move(*items));
        }
        if (wake_fn) wake_fn();
    };
    if (auto failed = start_job(services.spawn, "kml-reload", std::move(job)))
        app_log()->warn("KML reload could not start: {}", *failed);
}

} // namespace app
