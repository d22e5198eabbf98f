#pragma once
// The tones of the parameter views: the one colour vocabulary of the Parameters tab, the Presets
// tab and the migration review. No drawing here (param_kit.hpp maps a tone to its colour), so
// the pure rules that choose a tone can name it.
#include <cstdint>
#include <string>

namespace views::param_kit {

// Green: staged, current, matching. Amber: pending, differing, needs a look. Red: failed,
// conflicting. Grey: absent or read-only. Weak: captions and "no value". Default: the text colour.
enum class Tone : std::uint8_t { Default, Green, Amber, Red, Grey, Weak };

// A text and the tone it is drawn in.
struct ToneText {
    Tone tone = Tone::Default;
    std::string text;
    bool operator==(const ToneText&) const = default;
};

} // namespace views::param_kit
