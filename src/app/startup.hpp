#pragma once
// The command line. Options are whole arguments compared exactly; only the first occurrence of an
// option counts; an option with a value takes the next argument verbatim (even one starting with
// "--"), and is ignored when it is the last argument. Anything else is ignored; there is no help
// text. What is ignored, and a value its option cannot use, is named once with the reason
// (`argument_problems`): on standard error through the application log, on the console and in
// the status bar.
//
// `--win WxH` is read before the window exists; the creation step applies the rest to the new
// application object in the order of `option_table`. The README's option table lists the same
// rows (a test compares them).
#include "app/types.hpp"
#include "tiles/tiles.hpp"
#include "ui/theme.hpp"

#include <array>
#include <cstddef>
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

// The options, in the order they are applied.
enum class Option : std::uint8_t {
    Win,
    Port,
    Share,
    Demo,
    Params,
    Tlog,
    P2pShare,
    P2pBidir,
    Remote,
    Theme,
    Tab,
    EkfTakeoff,
    Zoom,
    Layer,
};

struct OptionRow {
    Option option;
    std::string_view word;  // "--port"
    std::string_view value; // what follows it ("PORT"); empty for a flag
    std::string_view text;  // what it does (Markdown, one line)
};

// clang-format off
inline constexpr std::array<OptionRow, 14> option_table = {{
    {Option::Win, "--win", "WxH", "Window size in pixels, e.g. `1600x900` (at most the display's)"},
    {Option::Port, "--port", "PORT",
     "Connects to `tcp:HOST:PORT` (`tcp:` alone: 127.0.0.1:5760), `udpin:HOST:PORT` (listens), "
     "`udpout:HOST:PORT`, or a serial device path such as `/dev/ttyACM0` (at the saved baud rate); "
     "also `crsf:DEVICE` (a CRSF radio) and `tlog:SPEED:LOOP:FILE` (a replay, LOOP `1` repeats)"},
    {Option::Share, "--share", "",
     "Starts the proxy with every enabled saved output row (the Sharing tab's rows) and switches "
     "web sharing on (the local web server's row)"},
    {Option::Demo, "--demo", "", "Starts the demo vehicle"},
    {Option::Params, "--params", "FILE", "Opens a `.param` file in the Parameters tab"},
    {Option::Tlog, "--tlog", "FILE", "Replays a telemetry log (`.tlog`)"},
    {Option::P2pShare, "--p2p-share", "CODE",
     "Shares the vehicle peer-to-peer under the pair code CODE"},
    {Option::P2pBidir, "--p2p-bidir", "",
     "With `--p2p-share`: the remote station may command the vehicle too"},
    {Option::Remote, "--remote", "CODE",
     "Connects to a vehicle shared peer-to-peer under the pair code CODE"},
    {Option::Theme, "--theme", "NAME", "`light`, `red`; anything else: dark"},
    {Option::Tab, "--tab", "WORD",
     "Opens the tab of one of the tab words below; another word is reported and opens Status"},
    {Option::EkfTakeoff, "--ekf-takeoff", "", "Opens the Map tab's EKF takeoff window"},
    {Option::Zoom, "--zoom", "N", "The map's zoom level at start, up to 20"},
    {Option::Layer, "--layer", "WORD", "The map's layer: `hyb`, `sat`, `map` or `ter`"},
}};
// clang-format on
static_assert([] {
    for (std::size_t i = 0; i < option_table.size(); ++i)
        if (static_cast<std::size_t>(option_table[i].option) != i) return false;
    return true;
}());

// "--port", ... of the table.
constexpr std::string_view option_word(Option option) {
    return option_table[static_cast<std::size_t>(option)].word;
}

// The argument after the first occurrence of `option` (the program path, args[0], is not
// searched); nothing when the option is absent or its first occurrence is the last argument.
std::optional<std::string> option_value(Args args, std::string_view option);
bool has_flag(Args args, std::string_view option);
inline std::optional<std::string> option_value(Args args, Option option) {
    return option_value(args, option_word(option));
}
inline bool has_flag(Args args, Option option) {
    return has_flag(args, option_word(option));
}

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
// The words of "--tab", each naming its tab: those of `tab_table`, in its order.
struct TabWord {
    std::string_view word;
    Tab tab;
};
std::span<const TabWord> tab_words();
// "--tab" value: the tab of one of `tab_words` (compared exactly), else nothing.
std::optional<Tab> tab_from_word(std::string_view text);
// "--tab" value: the tab of one of `tab_words`, else Status.
Tab tab_from_option(std::string_view text);
// The report of a "--tab" word that names no tab: the word and the words there are.
std::string unknown_tab_text(std::string_view text);
// "--theme" value: "light", "red", anything else dark.
theme::Theme theme_from_option(std::string_view text);

// "--theme" values that name a theme ("dark" is what any other value gives).
bool known_theme(std::string_view text);

// What the command line holds that the program does not take, or cannot use, in argument order,
// one text each naming the argument, or the option and its value, with the reason: an argument
// that is no option, an option given again, an option without its value, a value of --win,
// --port, --theme, --tab, --zoom or --layer that the option cannot use, and a --zoom above the
// largest zoom level (clamped to it).
std::vector<std::string> argument_problems(Args args);
// The status bar's text for the problems: the only one, or the first and how many more the
// console holds.
std::string problems_status(const std::vector<std::string>& problems);

// The creation step's options, applied to the finished application object: the problems are
// reported first; a --port value that names no link opens nothing.
void apply_options(App& app, Args args);

} // namespace app
