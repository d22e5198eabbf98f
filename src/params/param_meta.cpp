/*
 * Picks one definitions file out of a table of compressed ones and answers small questions about
 * single parameters. Heartbeat types and board labels lead to a vehicle family, whose firmware
 * name is what the built-in rows, the cache and the download go by. Versions are compared by their
 * first two numbers only, so parse_minor decides what counts as the same release. choose_row makes
 * that choice both for the row's text, which is unpacked on demand, and for its version alone.
 */
#include "params/param_meta.hpp"

#include "util/text_format.hpp"
#include "util/text_parse.hpp"
#include "util/user_dirs.hpp"
#include "vehicle/vehicle_tables.hpp"

#include <algorithm>
#include <cmath>
#include <fmt/format.h>
#include <zlib.h>

namespace param_meta {
namespace {

using VersionKey = std::pair<std::uint8_t, std::uint8_t>;

// The row pointer refers into the caller's table, so a KeyedRow must not outlive that table.
struct KeyedRow {
    VersionKey key;
    const BakedRow* row;
};

// Rows of one vehicle whose version reduces, oldest first.
std::vector<KeyedRow> rows_of(std::span<const BakedRow> rows, std::string_view vehicle) {
    std::vector<KeyedRow> out;
    for (const auto& row : rows) {
        if (row.vehicle != vehicle) continue;
        if (auto key = parse_minor(row.version)) out.push_back({*key, &row});
    }
    // Equal keys keep their table order. With "4.6" and "4.6.1" both reduced to (4, 6), an exact
    // match takes the one listed first, while back() takes the one listed last.
    std::stable_sort(out.begin(), out.end(),
                     [](const KeyedRow& a, const KeyedRow& b) { return a.key < b.key; });
    return out;
}

struct Choice {
    KeyedRow row;
    bool exact = false;
};

std::optional<Choice> choose_row(std::span<const BakedRow> rows, std::string_view vehicle,
                                 std::optional<std::string_view> version) {
    const auto candidates = rows_of(rows, vehicle);
    if (candidates.empty()) return std::nullopt;
    const auto wanted = version ? parse_minor(*version) : std::nullopt;
    // A missing version and one that does not parse are treated alike: the newest row, not marked
    // exact, so fetch_and_parse still tries the cache and the download first.
    if (!wanted) return Choice{candidates.back(), false};
    for (const auto& c : candidates)
        if (c.key == *wanted) return Choice{c, true};
    for (auto it = candidates.rbegin(); it != candidates.rend(); ++it)
        if (it->key < *wanted) return Choice{*it, false};
    return Choice{candidates.front(), false};
}

std::string label_of(VersionKey key) {
    return fmt::format("{}.{}", key.first, key.second);
}

} // namespace

const VehicleFamily* family_of_type(std::uint8_t mav_type) {
    // Shifting a 32-bit mask by 32 or more is undefined, so larger types are turned away before
    // the search. Type 13 brings bit 13 of the ArduCopter mask down to bit 0 and matches there.
    if (mav_type >= 32) return nullptr;
    const auto it = std::ranges::find_if(vehicle_families, [&](const VehicleFamily& family) {
        return (family.types >> mav_type & 1u) != 0;
    });
    return it == vehicle_families.end() ? nullptr : &*it;
}

const VehicleFamily* family_named(std::string_view firmware) {
    const auto it = std::ranges::find(vehicle_families, firmware, &VehicleFamily::firmware);
    return it == vehicle_families.end() ? nullptr : &*it;
}

bool is_known_vehicle(std::string_view vehicle) {
    return family_named(vehicle) != nullptr;
}

Sources Sources::standard() {
    Sources s;
    s.baked = builtin_rows();
    // The qualified name is needed: inside this member function a bare cache_dir means the data
    // member.
    s.cache_dir = param_meta::cache_dir();
    return s;
}

// Both numbers must fit an unsigned byte, so "4.256" fails as a whole instead of wrapping. The
// pair compares numerically, which makes (4, 10) newer than (4, 9).
std::optional<std::pair<std::uint8_t, std::uint8_t>> parse_minor(std::string_view text) {
    text = text_parse::trim(text);
    const auto dot = text.find('.');
    if (dot == std::string_view::npos) return std::nullopt;
    const auto major = text_parse::u8(text.substr(0, dot));
    if (!major) return std::nullopt;
    const auto rest = text.substr(dot + 1);
    std::size_t n = 0;
    // Only the digits right after the dot count: "6.2", "6-dev" and "6rc1" all leave "6", while
    // "x" leaves an empty run and so no version.
    while (n < rest.size() && rest[n] >= '0' && rest[n] <= '9')
        ++n;
    const auto minor = text_parse::u8(rest.substr(0, n));
    if (!minor) return std::nullopt;
    return std::pair{*major, *minor};
}

std::optional<std::string_view> vehicle_xml_name(std::string_view label) {
    const auto named =
        std::ranges::find(vehicle::vehicle_type_names, label, &vehicle::VehicleTypeName::name);
    if (named == vehicle::vehicle_type_names.end()) return std::nullopt;
    const VehicleFamily* family = family_of_type(named->type);
    if (!family) return std::nullopt;
    return family->firmware;
}

std::optional<std::string> docs_url_for_vehicle(std::string_view vehicle, std::string_view name) {
    const VehicleFamily* family = family_named(vehicle);
    if (!family || !family->docs_site) return std::nullopt;
    return doc_link(*family->docs_site, name);
}

std::string doc_link(std::string_view site, std::string_view name) {
    std::string anchor;
    anchor.reserve(name.size());
    for (char c : name) {
        if (c == '_')
            c = '-';
        else if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
        anchor.push_back(c);
    }
    return fmt::format("{}/{}/docs/parameters.html#{}", docs_base, site, anchor);
}

// The three kinds do not mix: once a parameter has enumeration labels, an unlisted value gives
// nothing rather than falling through to bits or units.
std::optional<std::string> decoded_value(const ParamMeta& meta, float value) {
    if (!meta.values.empty()) {
        for (const auto& [code, label] : meta.values)
            if (static_cast<float>(code) == value) return label;
        return std::nullopt;
    }
    if (!meta.bitmask.empty()) {
        // The negated comparison also turns away NaN. The upper bound is 2 to the power 32, the
        // first value the cast below could not hold.
        if (!(value >= 0.0f) || value >= 4294967296.0f || std::trunc(value) != value)
            return std::nullopt;
        const auto bits = static_cast<std::uint32_t>(value);
        std::string out;
        // A value of 5 has bits 0 and 2 set, so their labels are joined in definition order. Set
        // bits without a label are left out, and a value of 0 ends with no text at all.
        for (const auto& [bit, label] : meta.bitmask) {
            if (bit >= 32 || (bits & (std::uint32_t{1} << bit)) == 0) continue;
            if (!out.empty()) out += ", ";
            out += label;
        }
        if (out.empty()) return std::nullopt;
        return out;
    }
    if (!meta.units.empty()) return fmt::format("{} {}", text::shortest_f32(value), meta.units);
    return std::nullopt;
}

bool is_readonly(std::string_view name, const ParamMeta* meta) {
    // The video transmitter's frequency is marked read-only in the definitions, yet the VTX tab
    // sets it: it must stay writable.
    if (name == "VTX_FREQ") return false;
    if (meta != nullptr && meta->read_only) return true;
    static constexpr std::string_view prefixes[] = {"STAT_",       "INS_ACC_ID",  "INS_GYR_ID",
                                                    "INS_ACC2_ID", "INS_GYR2_ID", "INS_ACC3_ID",
                                                    "INS_GYR3_ID"};
    for (auto p : prefixes)
        if (name.starts_with(p)) return true;
    return name == "MIS_TOTAL" || name == "FENCE_TOTAL" || name == "RALLY_TOTAL" ||
           name == "SYSID_BOARD_REV";
}

// The label is rebuilt from the key, so a row listed as "4.6.2" is labelled "4.6". If the chosen
// row does not unpack to UTF-8 text the result is empty; no other row is tried.
std::optional<BakedXml> baked_xml(std::span<const BakedRow> rows, std::string_view vehicle,
                                  std::optional<std::string_view> version) {
    const auto choice = choose_row(rows, vehicle, version);
    if (!choice) return std::nullopt;
    auto xml = gunzip(choice->row.row->gzip);
    if (!xml || !text_parse::check_utf8(*xml)) return std::nullopt;
    return BakedXml{label_of(choice->row.key), std::move(*xml), choice->exact};
}

// Makes the same choice as baked_xml without unpacking, and returns the table's version text
// unreduced.
std::optional<std::string> nearest_baked_version(std::span<const BakedRow> rows,
                                                 std::string_view vehicle,
                                                 std::optional<std::string_view> version) {
    const auto choice = choose_row(rows, vehicle, version);
    if (!choice) return std::nullopt;
    return std::string(choice->row.row->version);
}

std::vector<std::pair<std::string, std::string>> baked_defs(std::span<const BakedRow> rows) {
    std::vector<std::pair<std::string, std::string>> out;
    out.reserve(rows.size());
    for (const auto& row : rows)
        out.emplace_back(row.vehicle, row.version);
    return out;
}

// Unpacks in steps of 64 KiB until the end of the first gzip member; bytes after it are not read.
// Each return after a successful setup must call inflateEnd, or the decompressor's memory leaks.
Result<std::string> gunzip(std::span<const unsigned char> data) {
    z_stream zs{};
    // 15 window bits + 16: a gzip header is required.
    if (inflateInit2(&zs, 15 + 16) != Z_OK) return fail("cannot start decompression");
    zs.next_in = const_cast<Bytef*>(data.data());
    zs.avail_in = static_cast<uInt>(data.size());
    std::string out;
    char buf[65536];
    int rc = Z_OK;
    while (rc != Z_STREAM_END) {
        zs.next_out = reinterpret_cast<Bytef*>(buf);
        zs.avail_out = sizeof buf;
        rc = inflate(&zs, Z_NO_FLUSH);
        if (rc != Z_OK && rc != Z_STREAM_END) {
            const std::string reason = zs.msg != nullptr ? zs.msg : "truncated or corrupt data";
            inflateEnd(&zs);
            return fail("gzip: {}", reason);
        }
        out.append(buf, sizeof buf - zs.avail_out);
        // Input used up with room left in the buffer means inflate has nothing more to give,
        // although the stream never ended. With a full buffer, output may still be pending, so the
        // loop goes round again.
        if (rc == Z_OK && zs.avail_in == 0 && zs.avail_out != 0) {
            inflateEnd(&zs);
            return fail("gzip: truncated data");
        }
    }
    inflateEnd(&zs);
    return out;
}

std::optional<std::filesystem::path> cache_dir() {
    // The user-folder helper falls back to a relative ".cache" when the system names no cache
    // folder; definitions are then not cached at all rather than written into the working folder.
    const auto base = user_dirs::cache_dir();
    if (!base.is_absolute()) return std::nullopt;
    return base / "skarnvelde";
}

} // namespace param_meta
