/*
 * Turns the vehicle's parameter table into what the tab shows, and the operator's choices into
 * lists of parameter writes followed by a console line. Nothing here draws, sends or keeps state:
 * each function works from its arguments alone, and the tab's drawing code passes the lists on.
 * The writes of the grid and the typed fields are all built by one helper that looks the parameter
 * up first, so a parameter the vehicle lacks is never written.
 */
#include "views/vtx/model.hpp"

#include "util/text_parse.hpp"
#include "views/toolkit.hpp"

#include <fmt/format.h>

namespace views::vtx {
namespace {

namespace band_table = ::vtx;

// A write of `name` with its stored type, when the vehicle has the parameter.
std::optional<Send> write(const protocol::ParamTable& params, std::string_view name, float value) {
    const auto it = params.find(std::string(name));
    if (it == params.end()) return std::nullopt;
    return Send{protocol::Command::SetParam{std::string(name), value, it->second.param_type}};
}

protocol::ConsoleLine info(std::string text) {
    return protocol::ConsoleLine{protocol::LogLevel::Info, std::move(text)};
}

} // namespace

std::optional<std::string_view> gate_text(bool has_backend, std::string_view protocol) {
    return toolkit::link_gate(has_backend, protocol, no_backend_text, not_mavlink_text);
}

Values read_values(const protocol::ParamTable& params) {
    Values v;
    // Leaves `out` alone when the parameter is missing, which is how the defaults of `Values` (-1
    // or 0) come to mean "not reported".
    auto read = [&](std::string_view name, std::int32_t& out) {
        if (const auto x = toolkit::param_i32(params, name)) out = *x;
    };
    read("VTX_ENABLE", v.enable);
    read("VTX_BAND", v.band);
    read("VTX_CHANNEL", v.channel);
    read("VTX_FREQ", v.freq);
    read("VTX_POWER", v.power);
    v.options = toolkit::param_u32_mask(params, "VTX_OPTIONS").value_or(0);
    return v;
}

bool reports_vtx(const protocol::ParamTable& params) {
    return params.contains("VTX_ENABLE");
}

bool edit_enabled(const protocol::ParamTable& params, const Values& v) {
    return !params.empty() && v.enable == 1;
}

StatusWord status_word(std::int32_t enable) {
    if (enable == 1) return {"ENABLED", toolkit::green};
    if (enable == 0) return {"DISABLED", toolkit::amber};
    return {"—", std::nullopt};
}

std::vector<std::string> status_details(const Values& v) {
    std::vector<std::string> out;
    // The cast turns a negative band into a huge number (-1 becomes 4294967295), so one comparison
    // rejects both ends of the range.
    if (static_cast<std::uint32_t>(v.band) < band_table::bands.size())
        out.push_back(
            fmt::format("Band {}", band_table::bands[static_cast<std::size_t>(v.band)].name));
    // Channels are stored from 0 and shown from 1. The sum is done in 64 bits because a saturated
    // value can be the largest 32-bit integer, where adding 1 would overflow.
    if (v.channel >= 0) out.push_back(fmt::format("Ch {}", std::int64_t{v.channel} + 1));
    if (v.freq > 0) out.push_back(fmt::format("{} MHz", v.freq));
    if (v.power >= 1) out.push_back(fmt::format("{} mW", v.power));
    return out;
}

std::optional<std::pair<std::uint8_t, std::uint8_t>> current_cell(const Values& v) {
    // Both ranges are checked before the narrowing below; otherwise a band of 256 would become 0
    // and mark a cell of the first band.
    if (v.band < 0 || v.band >= static_cast<std::int32_t>(band_table::bands.size()))
        return std::nullopt;
    if (v.channel < 0 || v.channel >= 8) return std::nullopt;
    return std::pair{static_cast<std::uint8_t>(v.band), static_cast<std::uint8_t>(v.channel)};
}

std::optional<std::uint16_t> parse_freq(std::string_view text) {
    const auto v = text_parse::u16(text);
    if (!v || !band_table::is_valid_freq(*v)) return std::nullopt;
    return v;
}

std::optional<std::uint16_t> parse_power(std::string_view text) {
    const auto v = text_parse::u16(text);
    if (!v || *v < min_power_mw || *v > max_power_mw) return std::nullopt;
    return v;
}

DefinedBits option_bits(const param_meta::ParamDefs& defs) {
    // A definition with an empty bit list counts as none, so the built-in list is used then too.
    if (const auto it = defs.find("VTX_OPTIONS"); it != defs.end() && !it->second.bitmask.empty())
        return it->second.bitmask;
    DefinedBits out;
    for (const band_table::OptionBit& b : band_table::default_option_bits)
        out.emplace_back(b.bit, std::string(b.name));
    return out;
}

Outcomes grid_click(const protocol::ParamTable& params, std::uint8_t band, std::uint8_t channel) {
    // `at` throws on an index outside the table, before any write is built; the unchecked
    // `bands[band]` further down relies on this.
    const std::uint16_t mhz = band_table::bands.at(band).mhz.at(channel);
    const auto b = write(params, "VTX_BAND", band);
    const auto c = write(params, "VTX_CHANNEL", channel);
    const auto f = write(params, "VTX_FREQ", mhz);
    // All three or none: a partial write would leave band, channel and frequency contradicting
    // each other on the vehicle.
    if (!b || !c || !f)
        return {protocol::ConsoleLine{protocol::LogLevel::Warn, std::string(incomplete_text)}};
    // The writes come first because the caller tells success from the warning by looking at the
    // first element. Channel index 0 is reported as Ch 1.
    return {*b, *c, *f,
            info(fmt::format("VTX Band {} Ch {} ({} MHz)", band_table::bands[band].name,
                             channel + 1, mhz))};
}

Outcomes apply_freq(const protocol::ParamTable& params, std::uint16_t mhz) {
    Outcomes out;
    if (auto f = write(params, "VTX_FREQ", mhz)) out.push_back(std::move(*f));
    // A frequency outside the table has no band or channel to go with it, so those two parameters
    // keep their values.
    if (const auto bc = band_table::freq_to_band_channel(mhz)) {
        if (auto b = write(params, "VTX_BAND", bc->first)) out.push_back(std::move(*b));
        if (auto c = write(params, "VTX_CHANNEL", bc->second)) out.push_back(std::move(*c));
    }
    out.push_back(info(fmt::format("VTX frequency set to {} MHz", mhz)));
    return out;
}

Outcomes apply_power(const protocol::ParamTable& params, std::uint16_t mw) {
    auto p = write(params, "VTX_POWER", mw);
    // The empty list also tells the caller that nothing was applied, so it leaves the typed text
    // as it is.
    if (!p) return {};
    return {std::move(*p), info(fmt::format("VTX power set to {} mW", mw))};
}

Outcomes apply_options(const protocol::ParamTable& params, std::uint32_t mask,
                       const DefinedBits& bits) {
    // Parameter values travel as floats, which hold every whole number exactly up to 16777216,
    // enough for any mix of bits 0 to 23.
    auto o = write(params, "VTX_OPTIONS", static_cast<float>(mask));
    if (!o) return {};
    return {std::move(*o),
            info(fmt::format("VTX options: {}", band_table::format_bitmask_summary(mask, bits)))};
}

} // namespace views::vtx
