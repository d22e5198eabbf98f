#pragma once
// The command line. Options are whole arguments compared exactly; only the first occurrence of an
// option counts; an option with a value takes the next argument verbatim (even one starting with
// "--"), and is ignored when it is the last argument. Anything else is ignored, without a help
// text or an error.
//
// `--win WxH` is read before the window exists; the creation step applies the rest to the new
// application object in this fixed order: --port, --share, --demo, --params, --tlog, --p2p-share
// (with --p2p-bidir), --remote, --theme, --tab, --ekf-takeoff, --zoom, --layer.
#include "app/types.hpp"
#include "tiles/tiles.hpp"
#include "ui/theme.hpp"

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace app {

class App;

struct WindowSize {
    float width = 1140;
    float height = 4000;
    bool operator==(const WindowSize&) const = default;
};
inline constexpr WindowSize default_window_size{1140, 4000};

using Args = std::span<const std::string>;

// The argument after the first occurrence of `option` (the program path, args[0], is not
// searched); nothing when the option is absent or its first occurrence is the last argument.
std::optional<std::string> option_value(Args args, std::string_view option);
bool has_flag(Args args, std::string_view option);

// `--win`: the first "--win" that has a following argument, split at its first lower-case "x",
// both sides 32-bit decimal numbers without blanks, finite and above 0; else the default. The
// window shell clamps a size larger than the display.
struct WinOption {
    WindowSize size;
    bool given = false; // a valid size was on the command line
};
WinOption parse_win(Args args);

// "--zoom" value: an unsigned byte with an optional leading "+"; nothing otherwise.
std::optional<std::uint8_t> parse_zoom(std::string_view text);
// "--tab" value: a tab's word in `tab_table` (exact, lower case), else Status.
Tab tab_from_option(std::string_view text);
// "--theme" value: "light", "red", anything else dark.
theme::Theme theme_from_option(std::string_view text);

// The creation step's options, applied to the finished application object.
void apply_options(App& app, Args args);

} // namespace app
