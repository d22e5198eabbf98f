// libFuzzer target for the operations-markers import (CSV and JSON files).
//
// The input is read as CSV and as JSON. Rows that convert to items are exported to CSV and JSON
// again; both exports must import with the same markers, and from the second CSV round on the
// export must not change any more.
#include "fuzz_support.hpp"
#include "geodata/ops_markers.hpp"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace {

using fuzz::check;
using ops_manager::Row;

std::vector<ops_manager::RowKind> kinds(const std::vector<Row>& rows) {
    std::vector<ops_manager::RowKind> out;
    for (const auto& row : rows)
        out.push_back(row.kind);
    return out;
}

void round_trip(const std::vector<Row>& rows) {
    const auto items = ops_manager::to_items(rows);
    if (!items) {
        check(items.error().starts_with("row "), "row errors name the row");
        return;
    }
    check(items->size() == rows.size(), "one item per row");
    const auto expected = kinds(ops_manager::rows_from_items(*items));
    check(expected == kinds(rows), "items give back their rows' kinds");

    const auto from_json = ops_manager::rows_from_json(ops_manager::to_json(*items));
    check(from_json.has_value(), "an export reads back as JSON");
    check(kinds(*from_json) == expected, "the JSON export keeps every marker");

    const auto from_csv = ops_manager::rows_from_csv(ops_manager::to_csv(*items));
    check(from_csv.has_value(), "an export reads back as CSV");
    check(kinds(*from_csv) == expected, "the CSV export keeps every marker");

    // Arrows shorter than the file's precision (0.5 m) come back without a valid length.
    const auto second = ops_manager::to_items(*from_csv);
    if (!second) {
        check(second.error().ends_with("bad distance (km, positive)"), "only lengths get lost");
        return;
    }
    const std::string csv2 = ops_manager::to_csv(*second);
    const auto rows3 = ops_manager::rows_from_csv(csv2);
    check(rows3.has_value(), "a second export reads back");
    const auto third = ops_manager::to_items(*rows3);
    check(third.has_value(), "a second export converts");
    check(ops_manager::to_csv(*third) == csv2, "exports are stable from the second round");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text = fuzz::as_text(data, size);
    if (const auto rows = ops_manager::rows_from_csv(text)) {
        round_trip(*rows);
    } else {
        check(rows.error().starts_with("CSV line "), "CSV errors name the line");
    }
    if (const auto rows = ops_manager::rows_from_json(text)) {
        round_trip(*rows);
    } else {
        check(rows.error().starts_with("bad JSON: "), "JSON errors say so");
    }
    return 0;
}
