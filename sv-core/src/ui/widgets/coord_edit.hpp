#pragma once
// Coordinate entry: one position shown at once as latitude/longitude, MGRS and UCS-2000 ("УСК")
// text rows. A valid entry typed into any row moves the position and rewrites the other rows; the
// row being typed in is never rewritten under the operator's cursor.
//
// The owner keeps a CoordEdit in its view state, calls `ui()` every frame and reads `lat` and
// `lon` afterwards; `refill(EditSource::None)` after moving the position from outside.
#include "geo/coords.hpp"

#include <optional>
#include <string>
#include <string_view>

namespace widgets {

// The row an edit came from; `refill` leaves that row as typed. `None` rewrites every row.
enum class EditSource { None, LatLonRow, MgrsRow, UcsRow };

struct CoordEdit {
    std::string latlon_text;
    std::string mgrs_text;
    std::string ucs_x_text;
    std::string ucs_y_text;
    double lat = 0; // degrees WGS84
    double lon = 0;
    bool latlon_ok = true; // false: the row shows its text in the error colour
    bool mgrs_ok = true;
    bool ucs_ok = true; // both UCS-2000 fields

    CoordEdit() : CoordEdit(0, 0) {}
    CoordEdit(double lat_deg, double lon_deg);

    // Rewrites every row except `source` from `lat`/`lon` and clears their error marks.
    void refill(EditSource source);

    // Draws the three rows into the current window and applies what was typed.
    void ui();

    // What a change of each row's text does (the fields call these when edited).
    void apply_latlon_text();
    void apply_mgrs_text();
    void apply_ucs_text();
};

// "lat lon" typed by the operator: two decimal numbers separated by ' ', ',' or ';' (any run of
// them), |lat| <= 90 and |lon| <= 180. Other white space (a tab) does not separate.
std::optional<coords::LatLon> parse_latlon(std::string_view text);

// A decimal number as the operator may type it: optional sign, digits with an optional point,
// optional exponent ("1.", ".5", "-2e3"); nothing else, no surrounding space.
std::optional<double> parse_decimal(std::string_view text);

// A UCS-2000 coordinate as shown in the fields: rounded to whole metres (halves away from zero),
// its digits above the last five, '-', the last five digits ("55-93954").
std::string format_ucs_axis(double metres);

} // namespace widgets
