#pragma once
// The Map tab: the toolbar (mode buttons, view controls, menus), the map widget with the video
// inset, the replay bar of a replayed log, the confirmation and offline windows and the marker
// manager. `draw` runs once per frame while the tab is shown and returns its outcomes, which the
// application applies right after; every rule it uses is in model.hpp. Drawing is split by
// area:
//   map.cpp          the frame and its windows
//   toolbar.cpp  the toolbar row
//   menus.cpp    the Show, Layers, Favourites and Vehicle menus
//   replay.cpp   the replay bar and its scrub bar
//   inset.cpp    the map area with the video inset
#include "model/protocol.hpp"
#include "ui/map/map_widget.hpp"
#include "views/map/model.hpp"
#include "views/map/state.hpp"
#include "views/video_state.hpp"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>

namespace views::map {

// Draws the tab into the current window. `hour_labels` and `wind` come from the forecast (empty
// and zero without one); `selected_hour` is the forecast hour the slider edits; `pid_axis` is the
// PID tab's axis (0 roll, 1 pitch, 2 yaw).
Outcomes draw(MapUiState& ui, ::map::MapWidget& widget, const protocol::FcState& fc, bool link_up,
              std::uint8_t pid_axis, std::span<const std::string> hour_labels, Wind wind,
              std::size_t& selected_hour, video::VideoUi& video);

// The scrub bar of the replay: the rest of the row (at least 40 points) and 18 points high; a
// click, or the end of a drag, on it fills `seek` with the position under the pointer.
void scrub_bar(const protocol::ReplayStatus& replay, std::optional<std::uint64_t>& seek);

} // namespace views::map
