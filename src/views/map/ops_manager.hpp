#pragma once
// The "Manage markers" window: the operator's labels, flags, arrows and distance rings as an
// editable table over the editor of geodata/ops_markers.hpp, with Apply, export and import.
// The window never touches files: Import and Export ask for the Map tab's file chooser
// (`views::ChooseFile`, its purpose naming the window's serial); the Map tab turns the answer into
// a file job of the application, whose result reaches the editor on a later frame
// (`import_loaded`, `export_written`). Meanwhile the window's file buttons wait.
#include "overlay/overlay_store.hpp"
#include "ui/widgets/file_dialog.hpp"
#include "views/map/state.hpp"
#include "views/outcome.hpp"

#include <cstdint>
#include <string>

namespace views::ops_manager {

inline constexpr float window_width = 560;
inline constexpr float table_max_height = 300;

// "Close" or the title-bar close button: the Map tab drops the window.
struct Close {
    bool operator==(const Close&) const = default;
};

using Outcomes = views::Outcomes<Close>;

// The chooser requests of the window `serial` (their purposes: map/model.hpp).
file_dialog::Request import_request(std::uint64_t serial);
file_dialog::Request export_request(std::uint64_t serial, ::ops_manager::Format format);

// One frame of the window over `ui`; new rows are placed at the map centre. `chooser` is the
// state of the tab's file chooser: the file buttons ask for it only when it is ready.
Outcomes draw(map::OpsManagerUi& ui, const overlay_api::OverlayStore& store, double centre_lat,
              double centre_lon, map::Chooser chooser);

// "Export JSON…" / "Export CSV…": applies, then, with the chooser ready, keeps the content and
// asks for the file (nothing more when Apply failed).
Outcomes export_rows(map::OpsManagerUi& ui, const overlay_api::OverlayStore& store,
                     ::ops_manager::Format format, map::Chooser chooser);
// "Import…": with the chooser ready, asks for the file.
Outcomes import_rows(map::OpsManagerUi& ui, map::Chooser chooser);

} // namespace views::ops_manager
