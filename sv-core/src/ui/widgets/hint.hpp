#pragma once
// A one-line caption followed by a small grey "?" whose hover text explains it, and the
// program's tooltip content (text wrapped at theme::tooltip_width).
#include "ui/widgets/response.hpp"
#include "ui/widgets/rich_text.hpp"

#include <optional>
#include <string_view>

namespace hint {

inline constexpr float gap = 2; // between the caption and the "?"
inline constexpr theme::Rgba marker_colour = theme::rgb(140, 140, 140);

// Draws the caption and the "?" on one row. An empty hover text shows no tooltip. Returns the
// response of the whole row (hovered when either part is).
widgets::Response hint(const widgets::RichText& text, std::string_view hover_text);

// Shows `text` as the tooltip of this frame, wrapped at theme::tooltip_width, opaque wherever it
// is called from (`OpaqueLayer`); at the pointer, or with its top-left corner at `anchor`.
void show_tooltip(std::string_view text, std::optional<ImVec2> anchor = std::nullopt);

// The tooltip of the last item drawn, shown while the pointer is over it.
void tooltip_on_hover(std::string_view text);

} // namespace hint
