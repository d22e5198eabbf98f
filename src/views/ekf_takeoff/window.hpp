#pragma once
// The launch wizard window "EKF Takeoff": six step rows with their marks and status texts, the
// shown step's panel under its row, the banner naming the first step that is not ready, and the
// close button. It never talks to the link: commands, parameter writes and console lines come
// back as outcomes that the application applies after drawing.
#include "model/protocol.hpp"
#include "views/ekf_takeoff/eval.hpp"
#include "views/ekf_takeoff/state.hpp"

#include <imgui.h>
#include <string_view>

namespace views::ekf_takeoff {

inline constexpr float window_width = 460;
inline constexpr float content_min_width = 440;

// Draws the window while `open`; its close button clears `open` and the origin request time.
// The window stays within the display: the step rows and the shown step's panel scroll inside it,
// the banner and the close button stay under them.
Outcomes draw(bool& open, EkfTakeoffState& st, const protocol::FcState& fc, const EvalInputs& in);

// The size of the scrolling area of the steps: what they hold (`content`), at least `least`, at
// most the `room` the display leaves them (the height never below `least`); wider by the scroll
// bar when they scroll.
struct Fit {
    ImVec2 size;
    bool scrolls = false;
};
Fit fit_body(ImVec2 content, ImVec2 room, ImVec2 least, float scrollbar);

// A blinking warning: black on red and red on nothing, alternating every 167 ms.
void flash_label(std::string_view text, Outcomes& out);

} // namespace views::ekf_takeoff
