#pragma once
// The Map tab's records: its state (owned by the application), the marker manager's window state
// and the outcome type the tab hands back after drawing.
#include "geodata/ops_markers.hpp"
#include "model/command.hpp"
#include "overlay/overlay_store.hpp"
#include "tiles/prefetch.hpp"
#include "tiles/tiles.hpp"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace views::map {

// Status levels carried by outcomes.
inline constexpr std::uint8_t level_info = 0;
inline constexpr std::uint8_t level_warn = 1;
inline constexpr std::uint8_t level_error = 2;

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

    // A snapshot of the layers "ops" and "range".
    static OpsManagerUi from_store(const overlay_api::OverlayStore& store, std::uint64_t serial);
};

struct MapUiState {
    std::optional<std::size_t> pending_fav_remove; // favourite whose removal is confirmed
    std::optional<::map::LatLon> pending_fly_to;   // read by the shell's fly-to confirmation
    std::optional<HomeOrigin> pending_home_origin; // read by the shell's confirmation
    std::string coord_text;                        // the toolbar's coordinate entry
    std::vector<FavLocation> favourites;           // from the preferences
    std::string fav_name;                          // name entry of the favourites menu
    std::vector<std::string> kml_paths;            // KML/KMZ files loaded as layers
    std::optional<LayerRef> pending_layer_remove;  // layer whose removal is confirmed
    std::optional<OpsManagerUi> ops_manager;       // the open "Manage markers" window
    std::optional<::map::PrefetchJob> prefetch;    // running or finished offline download
    float hold_secs = 0;                           // the landing button held this long
    bool show_ekf_takeoff = false;                 // the EKF takeoff window is open
    bool show_offline = false;                     // the offline map cache window is open
    std::uint8_t offline_max_zoom = default_offline_max_zoom;
    std::uint64_t ops_manager_openings = 0; // counts the marker window's openings (serials)
};

// One request of the tab for the application, applied after drawing in the order produced.
struct Outcome {
    struct SetParam {
        std::string name;
        float value = 0;
        std::uint8_t param_type = 0;
        bool operator==(const SetParam&) const = default;
    };
    struct Status {
        std::string text;
        std::uint8_t level = level_info;
        bool operator==(const Status&) const = default;
    };
    struct Log {
        std::string text;
        bool operator==(const Log&) const = default;
    };
    // File work the application starts off the UI thread; each answer comes back on a later
    // frame.
    struct ChooseKml { // open a KML/KMZ file and load it as a layer
        bool operator==(const ChooseKml&) const = default;
    };
    struct ChooseMarkersImport { // open a markers file for the marker window `serial`
        std::uint64_t serial = 0;
        bool operator==(const ChooseMarkersImport&) const = default;
    };
    struct ChooseMarkersExport { // save `content` for the marker window `serial`
        std::uint64_t serial = 0;
        ::ops_manager::Format format = ::ops_manager::Format::Json;
        std::string content;
        bool operator==(const ChooseMarkersExport&) const = default;
    };
    // Start the offline download of a region into the tile cache.
    struct StartPrefetch {
        ::map::Bounds bounds;
        std::uint8_t max_zoom = 0;
        ::map::MapKind kind = ::map::MapKind::Hybrid;
        bool operator==(const StartPrefetch& o) const {
            return bounds.lat_min == o.bounds.lat_min && bounds.lat_max == o.bounds.lat_max &&
                   bounds.lon_min == o.bounds.lon_min && bounds.lon_max == o.bounds.lon_max &&
                   max_zoom == o.max_zoom && kind == o.kind;
        }
    };

    using Value = std::variant<SetParam, protocol::Command, Status, Log, ChooseKml,
                               ChooseMarkersImport, ChooseMarkersExport, StartPrefetch>;
    Value value;

    template <class T>
    const T* get_if() const {
        return std::get_if<T>(&value);
    }
    bool operator==(const Outcome&) const = default;
};

using Outcomes = std::vector<Outcome>;

} // namespace views::map
