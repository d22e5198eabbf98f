#pragma once
// The "Manage markers" window: the operator's labels, flags, arrows and distance rings as an
// editable table over the editor of geodata/ops_markers.hpp, with Apply, export and import.
// The window never touches files: Import and Export come back as requests that the Map tab hands
// to the application, whose answers reach the editor on a later frame (`import_loaded`,
// `export_written`); meanwhile the window's file buttons wait.
#include "overlay/overlay_store.hpp"
#include "views/map/state.hpp"

#include <string>
#include <variant>

namespace views::ops_manager {

inline constexpr float window_width = 560;
inline constexpr float table_max_height = 300;

// Open a markers file to load into the table.
struct Import {
    bool operator==(const Import&) const = default;
};
// Save this content (the rows, already applied to the map) under a chosen name.
struct Export {
    ::ops_manager::Format format = ::ops_manager::Format::Json;
    std::string content;
    bool operator==(const Export&) const = default;
};

struct Result {
    bool open = true; // false after "Close" or the title-bar close button
    std::variant<std::monostate, Import, Export> file;
};

// One frame of the window over `ui`; new rows are placed at the map centre.
Result draw(map::OpsManagerUi& ui, const overlay_api::OverlayStore& store, double centre_lat,
            double centre_lon);

// "Export JSON…" / "Export CSV…": applies, then asks for the file (nothing when Apply failed).
Result export_rows(map::OpsManagerUi& ui, const overlay_api::OverlayStore& store,
                   ::ops_manager::Format format);

} // namespace views::ops_manager
