#pragma once
// The Map tab: the toolbar (mode buttons, view controls, menus), the map widget with the video
// inset, the replay bar of a replayed log, the confirmation and offline windows and the marker
// manager. `draw` runs once per frame while the tab is shown and returns its outcomes, which the
// application applies right after; the answers of its file chooser and the results of its file
// jobs come back in its inputs. Every rule it uses is in model.hpp. Drawing is split by area:
//   map.cpp          the frame and its windows
//   toolbar.cpp  the toolbar row
//   menus.cpp    the Show, Layers, Favourites and Vehicle menus
//   replay.cpp   the replay bar and its scrub bar
//   inset.cpp    the map area with the video inset
#include "model/protocol.hpp"
#include "ui/map/map_widget.hpp"
#include "ui/widgets/file_dialog.hpp"
#include "views/map/model.hpp"
#include "views/map/state.hpp"
#include "views/video/state.hpp"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>

namespace views::map {

// What the application hands the tab each frame.
struct TabInputs {
    const protocol::FcState& fc;
    timebase::SteadyTime now{}; // the frame's time: it ages the GPS and EKF reports
    bool link_up = false;       // a backend exists
    std::uint8_t pid_axis = 0;  // the PID tab's axis (0 roll, 1 pitch, 2 yaw)
    // From the forecast, a copy taken before drawing (empty and zero without one).
    std::span<const std::string> hour_labels{};
    Wind wind{};
    Chooser chooser = Chooser::Absent;
    std::optional<OfflineJob> offline{}; // the offline download, running or finished
    // Answers of the tab's file chooser and results of its file jobs since the tab last drew,
    // oldest first.
    std::span<const file_dialog::Answer> file_answers{};
    std::span<const FileResult> file_results{};
};

// Draws the tab into the current window: first what came back (answers, then results), then
// the frame. `selected_hour` is the forecast hour the slider edits.
Outcomes draw(MapUiState& ui, ::map::MapWidget& widget, std::size_t& selected_hour,
              video::VideoUi& video, const TabInputs& in);

// The scrub bar of the replay: the rest of the row (at least 40 points) and 18 points high; a
// click, or the end of a drag, on it fills `seek` with the position under the pointer.
void scrub_bar(const protocol::ReplayStatus& replay, std::optional<std::uint64_t>& seek);

} // namespace views::map
