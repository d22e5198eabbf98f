// The application side of the Map tab: its outcomes applied, its file choosers and the file
// jobs they start (KML loading, marker import and export) run off the UI thread, the offline
// download started, the wind forecast checked, and the saved KML layers loaded at start.
#include "app/app.hpp"
#include "geodata/kml.hpp"
#include "geodata/ops_markers.hpp"
#include "util/log.hpp"

#include <charconv>
#include <fmt/format.h>

namespace app {
namespace {

// The logger is looked up on the first call and kept. C++ runs the initialiser of a local static
// once even when threads race, which matters because the KML reload job logs from off the UI
// thread.
std::shared_ptr<spdlog::logger> app_log() {
    static const auto log = logging::get("skarnvelde::app");
    return log;
}

// What a chooser's answer is for: "kml", or a marker window's import or export with its serial.
constexpr std::string_view purpose_kml = "kml";
// The window's serial follows the colon in decimal, as in "markers-import:7". Neither prefix
// starts the other, so one purpose can't yield both an import and an export serial.
constexpr std::string_view purpose_import = "markers-import:";
constexpr std::string_view purpose_export = "markers-export:";

// Gives the number after the prefix only when the whole rest is one unsigned 64-bit decimal:
// "markers-import:12" gives 12, while "markers-import:", "markers-import:12x" and a number too
// large give nothing.
std::optional<std::uint64_t> serial_after(std::string_view purpose, std::string_view prefix) {
    if (!purpose.starts_with(prefix)) return std::nullopt;
    purpose.remove_prefix(prefix.size());
    std::uint64_t serial = 0;
    const auto [end, ec] = std::from_chars(purpose.data(), purpose.data() + purpose.size(), serial);
    if (ec != std::errc() || end != purpose.data() + purpose.size()) return std::nullopt;
    return serial;
}

// Levels above 2 are lowered to 2 before the cast, so 7 becomes 2 and the enum never receives a
// larger value.
protocol::FeedbackLevel feedback_level(std::uint8_t level) {
    return static_cast<protocol::FeedbackLevel>(std::min<std::uint8_t>(level, 2));
}

} // namespace

// =================================================================================================
// Outcomes

void App::process_map_outcomes(views::map::Outcomes outcomes) {
    using Outcome = views::map::Outcome;
    // Applied strictly in list order. Each outcome is visited by non-const reference, so its
    // strings and content can be moved out; an outcome is spent once handled.
    for (auto& outcome : outcomes) {
        std::visit(
            [&](auto& o) {
                using T = std::decay_t<decltype(o)>;
                if constexpr (std::is_same_v<T, Outcome::SetParam>) {
                    send_cmd(protocol::Command::SetParam{std::move(o.name), o.value, o.param_type});
                } else if constexpr (std::is_same_v<T, protocol::Command>) {
                    send_cmd(std::move(o));
                } else if constexpr (std::is_same_v<T, Outcome::Status>) {
                    set_status(std::move(o.text), feedback_level(o.level));
                } else if constexpr (std::is_same_v<T, Outcome::Log>) {
                    log(LogLevel::Info, std::move(o.text));
                } else if constexpr (std::is_same_v<T, Outcome::ChooseKml>) {
                    if (!map.dialogs) {
                        set_status("File dialogs are not available", protocol::FeedbackLevel::Warn);
                        // Leaves the visitor only; the outcomes after this one are still applied.
                        return;
                    }
                    // The purpose string comes back in the dialog's answer, where
                    // start_map_file_job compares it to choose the job.
                    map.dialogs->open({file_dialog::Kind::Open,
                                       std::string(purpose_kml),
                                       "Load KML",
                                       "",
                                       "KML",
                                       {"kml", "kmz"},
                                       false});
                } else if constexpr (std::is_same_v<T, Outcome::ChooseMarkersImport>) {
                    // Stays false both without a dialog service and when the service refuses the
                    // request. The serial travels inside the purpose, so the answer can be matched
                    // to the window that asked.
                    const bool opened =
                        map.dialogs &&
                        map.dialogs->open({file_dialog::Kind::Open,
                                           fmt::format("{}{}", purpose_import, o.serial),
                                           "Import markers",
                                           "",
                                           "Markers (JSON, CSV)",
                                           {"json", "csv"},
                                           true});
                    // The window's file buttons wait only for a chooser that opened.
                    if (!opened && map.ui.ops_manager && map.ui.ops_manager->serial == o.serial)
                        map.ui.ops_manager->file_busy = false;
                } else if constexpr (std::is_same_v<T, Outcome::ChooseMarkersExport>) {
                    const bool opened =
                        map.dialogs &&
                        map.dialogs->open({file_dialog::Kind::Save,
                                           fmt::format("{}{}", purpose_export, o.serial),
                                           "Export markers",
                                           std::string(ops_manager::default_file_name(o.format)),
                                           o.format == ops_manager::Format::Csv ? "CSV" : "JSON",
                                           {o.format == ops_manager::Format::Csv ? "csv" : "json"},
                                           false});
                    if (opened) {
                        // The text to write waits here until the save dialog answers. There is one
                        // slot, so the serial is stored with it and compared before the write.
                        map.pending_export = PendingMarkersExport{o.serial, std::move(o.content)};
                    } else if (map.ui.ops_manager && map.ui.ops_manager->serial == o.serial) {
                        // The serial check keeps an outcome of an earlier window from changing the
                        // busy flag of a window opened since.
                        map.ui.ops_manager->file_busy = false;
                    }
                } else if constexpr (std::is_same_v<T, Outcome::StartPrefetch>) {
                    const map::MapWidgetConfig& config = map.widget->config();
                    map::PrefetchOptions options;
                    options.endpoints = config.endpoints;
                    options.cache_root = config.cache_root;
                    // Assigned only when a factory was supplied; otherwise the default in
                    // PrefetchOptions stays in force.
                    if (services.prefetch_client) options.make_client = services.prefetch_client;
                    options.request_redraw = wake;
                    map.ui.prefetch = map::start_prefetch(o.bounds, o.max_zoom, o.kind, options);
                }
            },
            outcome.value);
    }
}

// =================================================================================================
// File choosers and file jobs

void App::poll_map_files() {
    // Answers are handled before the events are drained, so a job that finishes at once has its
    // result applied in the same call. Events are drained even without a dialog service.
    if (map.dialogs) {
        for (const file_dialog::Answer& answer : map.dialogs->poll())
            start_map_file_job(answer);
    }
    for (MapFileEvent& event : map.file_events->drain())
        apply_map_file_event(std::move(event));
}

// Turns one dialog answer into a background job. The job only does file work and pushes a
// MapFileEvent; the UI state changes later, in apply_map_file_event. Every path that starts no job
// must release the marker window here, since no event will follow to do it.
void App::start_map_file_job(const file_dialog::Answer& answer) {
    const auto import_serial = serial_after(answer.purpose, purpose_import);
    const auto export_serial = serial_after(answer.purpose, purpose_export);
    const auto serial = import_serial ? import_serial : export_serial;
    // The marker window's file buttons work again (a cancelled export leaves the rows applied).
    auto release_window = [&] {
        if (serial && map.ui.ops_manager && map.ui.ops_manager->serial == *serial)
            map.ui.ops_manager->file_busy = false;
    };
    std::optional<PendingMarkersExport> pending;
    // The slot is emptied by every export answer, cancelled ones included, so unwritten content
    // doesn't stay behind.
    if (export_serial) pending = std::exchange(map.pending_export, std::nullopt);
    if (answer.error) set_status(*answer.error, protocol::FeedbackLevel::Error);
    // An answer without a path ends here. An error has already been shown by then, and a plain
    // cancel shows nothing.
    if (!answer.path) {
        release_window();
        return;
    }
    const std::filesystem::path path = *answer.path;
    std::function<void()> job;
    // The jobs capture copies and this handle to the event queue, not the application object, so
    // they read no UI state while running.
    auto events = map.file_events;
    if (answer.purpose == purpose_kml) {
        if (!services.kml) {
            set_status("KML load failed: KML import is not available in this build",
                       protocol::FeedbackLevel::Error);
            // No release is needed: a KML purpose carries no serial, so no marker window waits for
            // it.
            return;
        }
        // The colour is worked out while the job is being built, from the paths listed at that
        // moment, because the job itself must not read map.ui.
        job = [events, kml = services.kml, path,
               colour = views::map::kml_default_colour(map.ui.kml_paths)] {
            events->push({MapFileEvent::KmlLoaded{path, kml->load(path, colour)}});
        };
    } else if (import_serial) {
        // A failed read skips the parse and its error becomes the rows result. One event is
        // therefore pushed for either outcome, and the window is released through the same path.
        job = [events, path, serial = *import_serial] {
            auto text = ops_manager::read_import_file(path);
            Result<std::vector<ops_manager::Row>> rows =
                text ? ops_manager::parse_import(path, *text)
                     : Result<std::vector<ops_manager::Row>>(Unexpected(text.error()));
            events->push({MapFileEvent::MarkersImported{serial, std::move(rows)}});
        };
    } else if (export_serial && pending && pending->serial == *export_serial) {
        // Reached only when the parked content has the answer's serial. The content is moved into
        // the job, so closing the window doesn't affect the write.
        job = [events, path, serial = *export_serial, content = std::move(pending->content)] {
            events->push({MapFileEvent::MarkersExported{
                serial, path, ops_manager::write_export_file(path, content)}});
        };
    } else {
        // Taken for an unknown purpose, a serial that didn't parse, or an export whose content is
        // absent or belongs to another serial.
        release_window();
        return;
    }
    // A returned value means the job never started and will push no event, hence the release here.
    // For KML the release does nothing.
    if (auto failed = start_job(services.spawn, "map-file", std::move(job))) {
        set_status(fmt::format("File job could not start: {}", *failed),
                   protocol::FeedbackLevel::Error);
        release_window();
    }
}

void App::apply_map_file_event(MapFileEvent event) {
    // Gives null when no marker window is open or its serial differs: an event for serial 3 finds
    // nothing once window 4 is open. The pointer is used at once and not kept.
    auto window_of = [&](std::uint64_t serial) -> views::map::OpsManagerUi* {
        auto& window = map.ui.ops_manager;
        return window && window->serial == serial ? &*window : nullptr;
    };
    std::visit(
        [&](auto& e) {
            using T = std::decay_t<decltype(e)>;
            if constexpr (std::is_same_v<T, MapFileEvent::KmlLoaded>) {
                // The load result becomes an outcome and takes the same route as those from the
                // tab itself, as a list of one.
                process_map_outcomes(
                    {views::map::kml_loaded(map.ui, *map.widget, e.path, std::move(e.items))});
            } else if constexpr (std::is_same_v<T, MapFileEvent::MarkersImported>) {
                // An answer for a window that was closed (or opened again) since is dropped.
                if (auto* w = window_of(e.serial)) {
                    w->editor.import_loaded(std::move(e.rows));
                    w->file_busy = false;
                }
            } else {
                // The failure is logged before the window is looked up, so it leaves a trace even
                // when the window has closed meanwhile. An open window receives success and
                // failure alike.
                if (!e.written)
                    app_log()->warn("markers export to {} failed: {}", e.path.string(),
                                    e.written.error());
                if (auto* w = window_of(e.serial)) {
                    w->editor.export_written(e.path, e.written);
                    w->file_busy = false;
                }
            }
        },
        event.value);
}

// =================================================================================================
// Wind forecast

void App::start_wind(const WakeFn& wake_fn) {
    // Without a fetch function map.wind stays empty, and check_wind then returns at once on each
    // call.
    if (!services.wind || !services.wind->fetch) return;
    wind::Context context;
    context.clock = services.clock;
    context.base_url = services.wind->base_url;
    context.fetch = services.wind->fetch;
    // An empty spawn function is not copied over, so the context keeps its own default.
    if (services.spawn) context.spawn = services.spawn;
    context.waker = std::make_shared<util::Waker>(wake_fn);
    map.wind = std::move(context);
}

// Returns early until check_due accepts the time since the last check.
void App::check_wind(timebase::SteadyTime t) {
    if (!map.wind || !wind::check_due(map.wind_checked, t)) return;
    // Recorded before the fetch is attempted, so the next check is timed from this one whatever
    // maybe_fetch decides.
    map.wind_checked = t;
    // Home with its valid flag, the AHRS position and the map centre all go in as candidates; one
    // position comes out.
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
        // The index picks the colour and advances on failures too. If the first file can't be
        // read, the second still gets palette_colour(1), so one bad file doesn't recolour the
        // others.
        for (std::size_t i = 0; i < paths.size(); ++i) {
            const std::filesystem::path path = paths[i];
            // Without an importer every path gets this error and is skipped below, which is why
            // kml can be dereferenced after the check.
            auto items = kml ? kml->load(path, std::string(kml::palette_colour(i)))
                             : Result<std::vector<overlay_api::Item>>(
                                   fail("KML import is not available in this build"));
            if (!items) {
                app_log()->warn("KML reload failed for {}: {}", paths[i], items.error());
                continue;
            }
            overlay_api::layer_set_named(store, kml->layer_id_for(path), kml::layer_name_for(path),
                                         std::move(*items));
        }
        // One redraw request after the whole list, made even when every file failed.
        if (wake_fn) wake_fn();
    };
    // A failed start is only logged, as no window or button waits for this job.
    if (auto failed = start_job(services.spawn, "kml-reload", std::move(job)))
        app_log()->warn("KML reload could not start: {}", *failed);
}

} // namespace app
