#pragma once
// The coloured command button used for nearly every action (connect, write, arm, calibrate,
// upload, delete...). Built by the caller for one frame and shown at once:
//
//     if (widgets::ActionButton{.label = "Write", .tooltip = "Send to the vehicle",
//                               .enabled = connected, .kind = widgets::ButtonKind::Green}
//             .show().clicked) { ... }
//
// The text is the button's ImGui id: buttons with the same text in one window need PushID (or
// a "##suffix" in the label).
#include "ui/theme.hpp"
#include "ui/widgets/response.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace widgets {

// Green, Red and Amber carry their own fill and white text; every other value is Plain
// (the theme's button look).
enum class ButtonKind : std::uint8_t { Green = 0, Red = 1, Amber = 2, Plain = 3 };

inline constexpr float action_button_height = 28; // minimum
inline constexpr float action_text_size = 15;
// A disabled button is drawn at ImGui's disabled alpha; on a dark window background its label
// fades further, to this share of that.
inline constexpr float disabled_label_fade = 0.65f;

struct ButtonColours {
    std::optional<theme::Rgba> fill{}; // absent: the theme's
    std::optional<theme::Rgba> text{};
};

ButtonColours button_colours(ButtonKind kind);
// The share of the disabled alpha a disabled button's label is drawn at under the current style:
// `disabled_label_fade` on a dark window background (a light label fading with its fill toward a
// dark panel keeps most of its contrast), else 1.
float disabled_label_share();

// The colours of a button kind pushed for the buttons drawn while it lives: one fill in every
// state (the colour is the button's meaning) and the text colour; Plain pushes nothing.
class ScopedButtonColours {
public:
    explicit ScopedButtonColours(ButtonKind kind);
    ~ScopedButtonColours();
    ScopedButtonColours(const ScopedButtonColours&) = delete;
    ScopedButtonColours& operator=(const ScopedButtonColours&) = delete;

private:
    int pushed_ = 0;
};

// "{icon}  {label}" when an icon is given, else the label.
std::string button_text(std::string_view label, std::optional<std::string_view> icon);
// The natural size of the text plus padding, widened to `width` and raised to the minimum height.
ImVec2 button_size(ImVec2 natural, std::optional<float> width);

struct ActionButton {
    std::string_view label{};
    std::optional<std::string_view> icon{};            // a symbol shown before the label
    std::optional<std::string_view> tooltip{};         // hover text, shown while enabled
    bool enabled = true;                               // false: drawn faded, and cannot be clicked
    std::optional<std::string_view> disabled_reason{}; // hover text while disabled: why
    std::optional<float> width{};                      // minimum width in points
    ButtonKind kind = ButtonKind::Plain;

    // Draws the button; `clicked` is ImGui's click (released over it after a press on it).
    Response show() const;
};

} // namespace widgets
