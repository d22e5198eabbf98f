#pragma once
// A label styled by the caller (colour, size, family, weak) and drawn as one ImGui text item.
#include "ui/theme.hpp"

#include <optional>
#include <string>

namespace widgets {

struct RichText {
    std::string text{};
    std::optional<theme::Rgba> colour{}; // absent: the theme's text colour (or weak colour)
    float size = 0;                      // points; 0 keeps the current font
    theme::Family family = theme::Family::Proportional;
    bool weak = false; // the theme's dimmed text colour, when no colour is given
};

// Draws the text as a label (no wrapping, no interaction of its own).
void label(const RichText& text);

} // namespace widgets
