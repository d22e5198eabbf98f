#pragma once
// Pieces shared by the wizard window and its step panels (draw code only).
#include "views/ekf_takeoff/eval.hpp"
#include "views/ekf_takeoff/panel_model.hpp"
#include "views/ekf_takeoff/state.hpp"

#include <optional>
#include <string_view>

namespace views::ekf_takeoff::parts {

// One read-out in its tone (a spinner before the text for `Spinner`).
void line(const Line& l, Outcomes& out);
// A caption in weak text, then the rest of the row on the same line at a fixed column.
void caption(std::string_view text);
void spinner_text(std::string_view text, std::optional<theme::Rgba> colour);

struct PanelInputs {
    const protocol::FcState& fc;
    const LaunchEval& eval;
    const EvalInputs& in;
};
void panel(std::size_t step, EkfTakeoffState& st, const PanelInputs& p, Outcomes& out);

} // namespace views::ekf_takeoff::parts
