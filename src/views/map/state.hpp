#pragma once
// The Map tab's records: its state (owned by the application), the marker manager's window state,
// the outcomes the tab hands back after drawing and the file results handed back to it.
#include "geodata/ops_markers.hpp"
#include "model/command.hpp"
#include "overlay/overlay_store.hpp"
#include "tiles/prefetch.hpp"
#include "tiles/tiles.hpp"
#include "util/result.hpp"
#include "views/outcome.hpp"

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace views::map {

// Highest zoom of an offline download at start (not saved).
inline constexpr std::uint8_t default_offline_max_zoom = 17;

// One saved place of the favourites menu (preference key "map_favourites").
struct FavLocation {
    std::string name;
    double lat = 0;
    double lon = 0;
    bool operator==(const FavLocation&) const = default;
};

// What a point chosen on the map is to become; the shell titles its confirmation by it.
enum class HomeOriginKind : std::uint8_t { SetHome = 0, SetOrigin = 1, PositionEstimate = 2 };

struct HomeOrigin {
    HomeOriginKind kind = HomeOriginKind::SetHome;
    double lat = 0;
    double lon = 0;
    bool operator==(const HomeOrigin&) const = default;
};

// A layer whose removal is being confirmed.
struct LayerRef {
    std::string id;
    std::string name;
    bool operator==(const LayerRef&) const = default;
};

// The "Manage markers" window while it is open: the table editor, and whether a file chooser or
// a file read or write of this window is under way (its buttons wait for it).
struct OpsManagerUi {
    ::ops_manager::Editor editor;
    // Which opening of the window this is: a file answer meant for an earlier window is dropped.
    std::uint64_t serial = 0;
    bool file_busy = false;
    // The export's content while its chooser asks for the file name.
    std::optional<std::string> pending_export;

    // A snapshot of the layers "ops" and "range".
    static OpsManagerUi from_store(const overlay_api::OverlayStore& store, std::uint64_t serial);
};

struct MapUiState {
    std::optional<std::size_t> pending_fav_remove; // favourite whose removal is confirmed
    std::optional<::tiles::LatLon> pending_fly_to; // read by the shell's fly-to confirmation
    std::optional<HomeOrigin> pending_home_origin; // read by the shell's confirmation
    std::string coord_text;                        // the toolbar's coordinate entry
    std::vector<FavLocation> favourites;           // from the preferences
    std::string fav_name;                          // name entry of the favourites menu
    std::vector<std::string> kml_paths;            // KML/KMZ files loaded as layers
    std::optional<LayerRef> pending_layer_remove;  // layer whose removal is confirmed
    std::optional<OpsManagerUi> ops_manager;       // the open "Manage markers" window
    float hold_secs = 0;                           // the landing button held this long
    bool show_ekf_takeoff = false;                 // the EKF takeoff window is open
    bool show_offline = false;                     // the offline map cache window is open
    std::uint8_t offline_max_zoom = default_offline_max_zoom;
    std::uint64_t ops_manager_openings = 0; // counts the marker window's openings (serials)
};

// --- What the tab asks of the application -------------------------------------------------------
//
// Besides the common kinds (views/outcome.hpp): the vehicle's commands and parameter writes
// (`Send`), console and status lines, the tab's file chooser (`ChooseFile`, one chooser for the KML
// files and the marker window, its answers in `TabInputs::file_answers`).

// Start the offline download of a region into the tile cache (replacing a finished one).
struct StartPrefetch {
    ::tiles::Bounds bounds;
    std::uint8_t max_zoom = 0;
    ::tiles::MapKind kind = ::tiles::MapKind::Hybrid;
    bool operator==(const StartPrefetch& o) const {
        return bounds.lat_min == o.bounds.lat_min && bounds.lat_max == o.bounds.lat_max &&
               bounds.lon_min == o.bounds.lon_min && bounds.lon_max == o.bounds.lon_max &&
               max_zoom == o.max_zoom && kind == o.kind;
    }
};

// "Close" or "Cancel" in the offline window: the download goes (a running one is cancelled).
struct EndPrefetch {
    bool operator==(const EndPrefetch&) const = default;
};

// File work the application runs off the UI thread; each result comes back in
// `TabInputs::file_results` on a later frame.
struct LoadKml { // read a KML or KMZ file into a layer of this colour
    std::filesystem::path path;
    std::string colour;
    bool operator==(const LoadKml&) const = default;
};
struct ImportMarkers { // read a markers file for the marker window `serial`
    std::uint64_t serial = 0;
    std::filesystem::path path;
    bool operator==(const ImportMarkers&) const = default;
};
struct ExportMarkers { // write the marker window `serial`'s export
    std::uint64_t serial = 0;
    std::filesystem::path path;
    std::string content;
    bool operator==(const ExportMarkers&) const = default;
};

// The tab's own kinds, which the application's Map handler applies.
using OwnOutcome = std::variant<StartPrefetch, EndPrefetch, LoadKml, ImportMarkers, ExportMarkers>;
using Outcome = views::Outcome<StartPrefetch, EndPrefetch, LoadKml, ImportMarkers, ExportMarkers>;
using Outcomes = views::Outcomes<StartPrefetch, EndPrefetch, LoadKml, ImportMarkers, ExportMarkers>;

// --- What the application hands back -------------------------------------------------------------

// The result of a file job (`LoadKml`, `ImportMarkers`, `ExportMarkers`).
struct FileResult {
    struct KmlLoaded { // a KML or KMZ file read into overlay items
        std::filesystem::path path;
        Result<std::vector<overlay_api::Item>> items;
    };
    struct MarkersImported { // a markers file read for the marker window `serial`
        std::uint64_t serial = 0;
        Result<std::vector<::ops_manager::Row>> rows;
    };
    struct MarkersExported { // the marker window `serial`'s export written to `path`
        std::uint64_t serial = 0;
        std::filesystem::path path;
        Result<void> written;
    };
    std::variant<KmlLoaded, MarkersImported, MarkersExported> value;
};

// The tab's file chooser as the frame begins: a request made while it is open is ignored.
enum class Chooser : std::uint8_t { Absent, Open, Ready };

// The offline download (`StartPrefetch`) as the frame begins: its counters, copied from the job.
struct OfflineJob {
    ::tiles::PrefetchProgress progress;
    std::uint64_t total = 0;
    bool finished = false;
    bool operator==(const OfflineJob&) const = default;
};

} // namespace views::map
