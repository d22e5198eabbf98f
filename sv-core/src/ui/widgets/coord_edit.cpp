/*
 * Keeps one position in step with its three text forms and parses what is typed into them. Each
 * frame `ui` draws the fields; a changed field calls its apply method, which parses the text,
 * stores `lat` and `lon` on success and has `refill` rewrite the other rows from them. Text that
 * does not parse only marks its row, so the position and the other rows stay at the last valid
 * entry. The parsers work on half-typed text, since they run at every edit.
 */
#include "ui/widgets/coord_edit.hpp"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <fmt/format.h>
#include <imgui.h>
#include <imgui_stdlib.h>
#include <vector>

namespace widgets {
namespace {

constexpr float latlon_field_width = 180;
constexpr float mgrs_field_width = 180;
constexpr float ucs_field_width = 75;
constexpr double max_abs_lat = 90;
constexpr double max_abs_lon = 180;
constexpr std::int64_t ucs_group = 100000; // the last five digits stand apart
// The toolkit has no error colour of its own; plain red reads as "wrong" on every theme.
const ImVec4 error_text_colour{1.0f, 0.0f, 0.0f, 1.0f};

bool is_digit(char c) {
    return c >= '0' && c <= '9';
}

// Draws one text field in the error colour when `ok` is false; true when its text changed.
bool field(const char* id, std::string& text, float width, bool ok) {
    ImGui::SetNextItemWidth(width);
    if (!ok) ImGui::PushStyleColor(ImGuiCol_Text, error_text_colour);
    const bool changed = ImGui::InputText(id, &text);
    // `ok` is a copy taken before the field is drawn, so the push and the pop always match.
    if (!ok) ImGui::PopStyleColor();
    return changed;
}

void label(const char* text) {
    ImGui::AlignTextToFramePadding();
    ImGui::TextUnformatted(text);
    ImGui::SameLine();
}

} // namespace

// The text is checked by hand first because `std::from_chars` alone would accept "inf" and "nan",
// stop quietly at trailing text and refuse a leading '+'. For "-2e3" it is handed "2e3", reads
// 2000, and the sign is applied at the end.
std::optional<double> parse_decimal(std::string_view text) {
    std::size_t i = 0;
    const std::size_t n = text.size();
    bool negative = false;
    if (i < n && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
    const std::size_t number_start = i;
    std::size_t int_digits = 0, frac_digits = 0;
    bool int_all_zero = true;
    while (i < n && is_digit(text[i])) {
        if (text[i] != '0') int_all_zero = false;
        ++i;
        ++int_digits;
    }
    if (i < n && text[i] == '.') {
        ++i;
        while (i < n && is_digit(text[i]))
            ++i, ++frac_digits;
    }
    // Turns away "", "-" and ".", which have no digit on either side of the point.
    if (int_digits + frac_digits == 0) return std::nullopt;
    bool has_exponent = false, negative_exponent = false;
    if (i < n && (text[i] == 'e' || text[i] == 'E')) {
        ++i;
        if (i < n && (text[i] == '+' || text[i] == '-')) negative_exponent = text[i++] == '-';
        std::size_t exp_digits = 0;
        while (i < n && is_digit(text[i]))
            ++i, ++exp_digits;
        // A bare "2e" ends here; `from_chars` would have read the 2 and left the "e".
        if (exp_digits == 0) return std::nullopt;
        has_exponent = true;
    }
    if (i != n) return std::nullopt;

    double value = 0;
    const char* first = text.data() + number_start;
    const auto [end, ec] = std::from_chars(first, text.data() + n, value);
    if (ec == std::errc::result_out_of_range) {
        // Too small reads as zero, too large as infinity, like a decimal reader that rounds.
        const bool tiny = has_exponent ? negative_exponent : int_all_zero;
        // `from_chars` leaves `value` untouched when out of range, so it is set here: "1e-999"
        // gives 0 and "1e999" gives infinity, which `parse_latlon` then refuses by its range
        // check.
        value = tiny ? 0.0 : HUGE_VAL;
    } else if (ec != std::errc{} || end != text.data() + n) {
        return std::nullopt;
    }
    return negative ? -value : value;
}

std::optional<coords::LatLon> parse_latlon(std::string_view text) {
    std::vector<std::string_view> pieces;
    std::size_t start = 0;
    // Running to `i == size` closes the last piece without a separator after it. Empty pieces are
    // dropped, so "50.45, 30.52" gives two, while decimal commas as in "50,45 30,52" give four and
    // are refused.
    for (std::size_t i = 0; i <= text.size(); ++i) {
        if (i < text.size() && text[i] != ' ' && text[i] != ',' && text[i] != ';') continue;
        const std::string_view piece = coords::trim_white_space(text.substr(start, i - start));
        if (!piece.empty()) pieces.push_back(piece);
        start = i + 1;
    }
    if (pieces.size() != 2) return std::nullopt;
    const auto lat = parse_decimal(pieces[0]);
    const auto lon = parse_decimal(pieces[1]);
    if (!lat || !lon) return std::nullopt;
    if (!(std::fabs(*lat) <= max_abs_lat && std::fabs(*lon) <= max_abs_lon)) return std::nullopt;
    return coords::LatLon{*lat, *lon};
}

// 5593954.4 rounds to 5593954 and splits into 55 and 93954, shown as "55-93954". The last group is
// padded with zeros, so 250 becomes "0-00250".
std::string format_ucs_axis(double metres) {
    const auto rounded = static_cast<std::int64_t>(std::round(metres));
    const std::int64_t rest = rounded % ucs_group;
    return fmt::format("{}-{:05}", rounded / ucs_group, rest < 0 ? -rest : rest);
}

CoordEdit::CoordEdit(double lat_deg, double lon_deg) : lat(lat_deg), lon(lon_deg) {
    refill(EditSource::None);
}

void CoordEdit::refill(EditSource source) {
    if (source != EditSource::LatLonRow) {
        latlon_text = fmt::format("{:.6f}, {:.6f}", lat, lon);
        latlon_ok = true;
    }
    if (source != EditSource::MgrsRow) {
        // A position without an MGRS form leaves the row empty, and that is not marked as an
        // error.
        mgrs_text = coords::latlon_to_mgrs(lat, lon).value_or(std::string{});
        mgrs_ok = true;
    }
    if (source != EditSource::UcsRow) {
        if (const auto ucs = coords::wgs_to_ucs2000(lat, lon)) {
            ucs_x_text = format_ucs_axis(ucs->x);
            ucs_y_text = format_ucs_axis(ucs->y);
        } else {
            // Outside the four zones: nothing to show, which is not an error.
            ucs_x_text.clear();
            ucs_y_text.clear();
        }
        ucs_ok = true;
    }
}

void CoordEdit::apply_latlon_text() {
    if (const auto p = parse_latlon(latlon_text)) {
        lat = p->lat;
        lon = p->lon;
        refill(EditSource::LatLonRow);
    } else {
        latlon_ok = false;
    }
}

void CoordEdit::apply_mgrs_text() {
    if (const auto p = coords::mgrs_to_latlon(mgrs_text)) {
        lat = p->lat;
        lon = p->lon;
        refill(EditSource::MgrsRow);
    } else {
        mgrs_ok = false;
    }
}

void CoordEdit::apply_ucs_text() {
    const auto x = coords::parse_ucs_axis(ucs_x_text);
    const auto y = coords::parse_ucs_axis(ucs_y_text);
    // Both axes must parse before the conversion is tried, and the conversion can fail as well;
    // either way the position stays where it was.
    const auto p = x && y ? coords::ucs2000_to_wgs(*x, *y) : std::nullopt;
    if (p) {
        lat = p->lat;
        lon = p->lon;
        refill(EditSource::UcsRow);
    } else {
        ucs_ok = false;
    }
}

void CoordEdit::ui() {
    // The object's address keeps the field ids of several editors in one window apart. It must
    // stay the same between frames, or ImGui sees new fields and the one being typed in loses its
    // focus.
    ImGui::PushID(this);

    label("Lat, lon:");
    if (field("##latlon", latlon_text, latlon_field_width, latlon_ok)) apply_latlon_text();

    label("MGRS:");
    if (field("##mgrs", mgrs_text, mgrs_field_width, mgrs_ok)) apply_mgrs_text();

    label("УСК x:");
    const bool ucs_ok_now = ucs_ok; // both fields take this frame's colour
    bool ucs_changed = field("##ucs_x", ucs_x_text, ucs_field_width, ucs_ok_now);
    ImGui::SameLine();
    label("y:");
    // `|=` does not short-circuit, so the y field is drawn even in a frame where x changed.
    ucs_changed |= field("##ucs_y", ucs_y_text, ucs_field_width, ucs_ok_now);
    if (ucs_changed) apply_ucs_text();

    ImGui::PopID();
}

} // namespace widgets
