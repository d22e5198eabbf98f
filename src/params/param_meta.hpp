#pragma once
// Parameter definitions: display names, documentation, units, ranges, enumeration labels and
// bitmask bits of a firmware vehicle's parameters, read from the firmware project's published
// `apm.pdef.xml`.
//
// Three sources, tried in a fixed order by `fetch_and_parse`: copies built into the program (one
// per vehicle and release series), a per-vehicle cache file in the user cache folder, and a
// download from the firmware project's definition server. Lookups block; they run on short-lived
// definition jobs (param_meta_jobs.hpp), never in a frame.
#include "net/http_client.hpp"
#include "util/clock.hpp"
#include "util/result.hpp"

#include <array>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <initializer_list>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

namespace param_meta {

using namespace std::chrono_literals;

// A cache file younger than this (whole seconds) is used without asking the server.
inline constexpr std::chrono::seconds cache_fresh_for = std::chrono::seconds(604'800);
inline constexpr std::chrono::seconds download_timeout = 15s;
inline constexpr std::string_view default_server_base = "https://autotest.ardupilot.org";
inline constexpr std::string_view docs_base = "https://ardupilot.org";
inline constexpr std::string_view download_failed_text = "download failed and no cache available";

// A set of MAV_TYPE numbers (all below 32): bit n stands for type n.
constexpr std::uint32_t mav_types(std::initializer_list<std::uint8_t> types) {
    std::uint32_t bits = 0;
    for (std::uint8_t t : types)
        bits |= std::uint32_t{1} << t;
    return bits;
}

// A vehicle family: the firmware whose parameter definitions it reads, the label shown for it
// (which the migration tables also go by), the site of its parameter documentation, and the
// heartbeat types that run it.
struct VehicleFamily {
    std::string_view firmware;                 // "ArduPlane": definitions, caches, downloads
    std::string_view label;                    // "Plane"
    std::optional<std::string_view> docs_site; // "plane"; none for a family without one
    std::uint32_t types = 0;                   // `mav_types`
};

// The families, one row each. Only their firmware names ever reach a cache path or a download
// address.
inline constexpr std::array<VehicleFamily, 5> vehicle_families = {{
    // fixed wing and the VTOL types
    {"ArduPlane", "Plane", "plane", mav_types({1, 19, 20, 21, 22, 23, 24, 25})},
    // quadrotor, coaxial, helicopter, hexarotor, octorotor, tricopter
    {"ArduCopter", "Copter", "copter", mav_types({2, 3, 4, 13, 14, 15})},
    // ground rover, surface boat
    {"Rover", "Rover", "rover", mav_types({10, 11})},
    {"ArduSub", "Sub", std::nullopt, mav_types({12})},
    {"AntennaTracker", "Tracker", "antennatracker", mav_types({5})},
}};

// The family of a heartbeat's MAV_TYPE; none for a type no family runs.
const VehicleFamily* family_of_type(std::uint8_t mav_type);
// The family of a firmware name ("ArduCopter"); none for another text.
const VehicleFamily* family_named(std::string_view firmware);
bool is_known_vehicle(std::string_view vehicle);

// One parameter definition; the map key is its name.
struct ParamMeta {
    std::string human_name{};
    std::string documentation{};
    std::string units{};
    std::optional<std::pair<float, float>> range{}; // minimum, maximum
    std::optional<float> increment{};
    std::vector<std::pair<std::int32_t, std::string>> values{};  // codes unique, definition order
    std::vector<std::pair<std::uint8_t, std::string>> bitmask{}; // bits unique, definition order
    bool read_only = false;
    bool reboot_required = false;
    bool operator==(const ParamMeta&) const = default;
};

// Parameter name (bare, as the vehicle reports it) -> definition.
using ParamDefs = std::unordered_map<std::string, ParamMeta>;

// One built-in definitions file: gzip-compressed `apm.pdef.xml` of a vehicle and release series.
struct BakedRow {
    std::string_view vehicle;
    std::string_view version; // "4.6"
    std::span<const unsigned char> gzip;
};

// The rows built into this program, in table order. Rows whose published file was not available
// at build time are left out.
std::span<const BakedRow> builtin_rows();

// Where definitions come from. `standard()` is the running program's; tests substitute a loopback
// server, a temporary cache folder, a fixture table and a manual clock.
struct Sources {
    std::string server_base{default_server_base};
    std::span<const BakedRow> baked{};
    std::optional<std::filesystem::path> cache_dir{};   // absent: no cache at all
    const timebase::Clock* clock = &timebase::system(); // wall time for the cache's age
    std::chrono::milliseconds timeout = download_timeout;
    http_client::ClientFactory http{}; // the download's client; empty: libcurl

    static Sources standard();
};

// ---- Pure rules -------------------------------------------------------------------------------

// "4.6.2", " 4.6 ", "4.6-dev", "4.6rc1" -> (4, 6); "4", "V4.6", "4.x", "4.256" -> nothing.
std::optional<std::pair<std::uint8_t, std::uint8_t>> parse_minor(std::string_view text);

// The vehicle-type name of the vehicle state ("Quadrotor", "Fixed Wing": the vehicle tables'
// `vehicle_type_names`) -> the firmware name of its family; none for another text or a type no
// family runs.
std::optional<std::string_view> vehicle_xml_name(std::string_view board_label);

std::optional<std::string> docs_url_for_vehicle(std::string_view vehicle, std::string_view name);
// Base address + "/{site}/docs/parameters.html#{anchor}" (anchor: lower case, '_' -> '-').
std::string doc_link(std::string_view site, std::string_view name);

// The text shown beside a value: its enumeration label, its set bits' labels, or value and units.
std::optional<std::string> decoded_value(const ParamMeta& meta, float value);

// Read-only parameters are never written: by definition, or by their name (counters, sensor ids).
bool is_readonly(std::string_view name, const ParamMeta* meta);

// Reads an `apm.pdef.xml` text; the error is "XML parse error: {}".
Result<ParamDefs> parse_xml(std::string_view xml);

// ---- Built-in rows ----------------------------------------------------------------------------

struct BakedXml {
    std::string label; // "{}.{}" of the chosen row's version
    std::string xml;
    bool exact = false; // the row's version key equals the requested one
};

// The built-in row for a vehicle and optional version: the same release, else the newest older
// one, else the oldest; the newest when no version is given. Decompressed on use.
std::optional<BakedXml> baked_xml(std::span<const BakedRow> rows, std::string_view vehicle,
                                  std::optional<std::string_view> version);
std::optional<std::string> nearest_baked_version(std::span<const BakedRow> rows,
                                                 std::string_view vehicle,
                                                 std::optional<std::string_view> version);
std::vector<std::pair<std::string, std::string>> baked_defs(std::span<const BakedRow> rows);

// Decompresses a gzip stream (the built-in rows).
Result<std::string> gunzip(std::span<const unsigned char> data);

// ---- Cache and download (blocking) ------------------------------------------------------------

// "skarnvelde" under the user cache folder; nothing when the system names no cache folder.
std::optional<std::filesystem::path> cache_dir();
std::optional<std::filesystem::path> cache_path(const Sources& sources, std::string_view vehicle);

struct CachedXml {
    std::string xml;
    bool fresh = false;
};
std::optional<CachedXml> read_cache(const Sources& sources, std::string_view vehicle);

// Built-in exact row, fresh cache, download, stale cache, nearest built-in row: the first that
// gives definitions. A source whose text does not parse passes the lookup on to the next one.
Result<ParamDefs> fetch_and_parse(const Sources& sources, std::string_view vehicle,
                                  std::optional<std::string_view> version);

// The newest cache file of any vehicle, parsed: (vehicle name = file stem, definitions).
std::optional<std::pair<std::string, ParamDefs>> any_cached(const Sources& sources);

} // namespace param_meta
