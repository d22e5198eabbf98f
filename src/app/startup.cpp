/*
 * Turns the command line into startup state in two passes over the same arguments.
 * argument_problems collects a text for whatever is unknown, repeated or unusable; apply_options
 * reports those texts, then looks the options up one by one and acts on them. Both use the same
 * value parsers, so a report and its effect agree. parse_win stands apart, since its size is
 * needed before the window exists. The only state kept here is the list of tab words, built on
 * first use.
 */
#include "app/startup.hpp"

#include "app/app.hpp"
#include "demo/backend_mock.hpp"
#include "link/connection_string.hpp"
#include "util/text_format.hpp"
#include "util/text_parse.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <fmt/format.h>

namespace app {

// The row's text spells the number out, so a changed max_map_zoom stops the build until that text
// is changed too; the messages below format the constant itself.
static_assert(max_map_zoom == 20, "the --zoom row of option_table names the largest zoom");

namespace {

// The whole text must be the number: "900px" fails because parsing ends before the text does, and
// a leading blank or "+" fails because std::from_chars accepts neither. It does accept "inf" and
// "nan", so the caller has to test for finite values.
std::optional<float> parse_f32(std::string_view s) {
    float v = 0;
    const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    if (s.empty() || ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
    return v;
}

} // namespace

std::optional<std::string> option_value(Args args, std::string_view option) {
    for (std::size_t i = 1; i < args.size(); ++i) {
        if (args[i] != option) continue;
        if (i + 1 < args.size()) return args[i + 1];
        return std::nullopt;
    }
    return std::nullopt;
}

bool has_flag(Args args, std::string_view option) {
    for (std::size_t i = 1; i < args.size(); ++i)
        if (args[i] == option) return true;
    return false;
}

// "1600x900" splits at index 4 into 1600 and 900. "1600x900x2" leaves "900x2" for the height,
// which is no number. A bad value ends the search instead of moving on to a later --win, so the
// default comes back with `given` false.
WinOption parse_win(Args args) {
    for (std::size_t i = 1; i + 1 < args.size(); ++i) {
        if (args[i] != option_word(Option::Win)) continue;
        const std::string_view value = args[i + 1];
        const auto x = value.find('x');
        if (x == std::string_view::npos) break;
        const auto w = parse_f32(value.substr(0, x));
        const auto h = parse_f32(value.substr(x + 1));
        // Only finite, positive sizes make a window.
        if (!w || !h || !std::isfinite(*w) || !std::isfinite(*h) || *w <= 0 || *h <= 0) break;
        return {{*w, *h}, true};
    }
    return {default_window_size, false};
}

std::optional<std::uint8_t> parse_zoom(std::string_view text) {
    return text_parse::u8(text);
}

// The list is a function static, so the returned span and the references to its elements stay
// valid until the program exits. Rows with an empty word are left out, which keeps their tabs out
// of reach of --tab.
std::span<const TabWord> tab_words() {
    // The one read of the tab table's command-line words.
    static const std::vector<TabWord> words = [] {
        std::vector<TabWord> out;
        for (const TabRow& row : tab_table)
            if (!row.word.empty()) out.push_back({row.word, row.tab});
        return out;
    }();
    return words;
}

std::optional<Tab> tab_from_word(std::string_view text) {
    for (const TabWord& w : tab_words())
        if (w.word == text) return w.tab;
    return std::nullopt;
}

Tab tab_from_option(std::string_view text) {
    return tab_from_word(text).value_or(Tab::Status);
}

std::string unknown_tab_text(std::string_view text) {
    std::string words;
    for (const TabWord& w : tab_words())
        words += fmt::format("{}{}", words.empty() ? "" : ", ", w.word);
    return fmt::format("--tab \"{}\": no such tab; opening Status. The tab words: {}",
                       text_parse::lossy_utf8(text), words);
}

// Must accept the same words as theme_from_option: a theme added to only one of them is either
// reported though it works, or silently turned into dark.
bool known_theme(std::string_view text) {
    return text == "light" || text == "red" || text == "dark";
}

namespace {

const OptionRow* option_row(std::string_view word) {
    for (const OptionRow& row : option_table)
        if (row.word == word) return &row;
    return nullptr;
}

// Why an option's value cannot be used; nothing when it can (or the option takes any value).
std::optional<std::string> value_problem(Option option, std::string_view value) {
    const std::string shown = text_parse::lossy_utf8(value);
    const std::string_view word = option_word(option);
    switch (option) {
    case Option::Win: {
        // parse_win skips the first argument as the program path, hence the empty string in front.
        // Running the real parser keeps this check equal to what the window gets.
        const std::vector<std::string> win_args = {"", std::string(word), std::string(value)};
        if (parse_win(win_args).given) return std::nullopt;
        return fmt::format("{} \"{}\": not a window size (WIDTHxHEIGHT, e.g. 1600x900); the "
                           "default size is used",
                           word, shown);
    }
    case Option::Port:
        if (auto problem = transport::connection_problem(value))
            return fmt::format("{} \"{}\": {}; nothing is opened", word, shown, *problem);
        return std::nullopt;
    case Option::Theme:
        if (known_theme(value)) return std::nullopt;
        return fmt::format("{} \"{}\": no such theme (light, red or dark); dark is used", word,
                           shown);
    case Option::Tab:
        if (tab_from_word(value)) return std::nullopt;
        return unknown_tab_text(value);
    case Option::Zoom: {
        // Two different failures: "abc" is no number and leaves the zoom alone, while 25 parses
        // but lies above the limit, so apply_options uses 20.
        const auto zoom = parse_zoom(value);
        if (!zoom)
            return fmt::format("{} \"{}\": not a zoom level from 0 to {}; the zoom stays", word,
                               shown, max_map_zoom);
        if (*zoom > max_map_zoom)
            return fmt::format("{} \"{}\": above the largest zoom level; zoom {} is used", word,
                               shown, max_map_zoom);
        return std::nullopt;
    }
    case Option::Layer:
        if (tiles::kind_from_word(value)) return std::nullopt;
        return fmt::format("{} \"{}\": not a map layer (hyb, sat, map or ter); the layer stays",
                           word, shown);
    // File paths and pair codes are not judged here.
    default:
        return std::nullopt;
    }
}

} // namespace

std::vector<std::string> argument_problems(Args args) {
    // Which arguments the options take: every option word, and the value after the first
    // occurrence of an option with a value (as `option_value` reads them).
    std::vector<bool> taken(args.size(), false);
    // One slot per argument, so the texts come out in argument order although they are found in
    // several ways.
    std::vector<std::optional<std::string>> notes(args.size());
    std::vector<Option> seen;
    for (std::size_t i = 1; i < args.size(); ++i) {
        const OptionRow* row = option_row(args[i]);
        // An argument already taken is the value of the option before it, even when it spells an
        // option: in "--theme --theme" the second word is the theme name.
        if (row == nullptr || taken[i]) continue;
        taken[i] = true;
        const bool again = std::find(seen.begin(), seen.end(), row->option) != seen.end();
        const bool valued = !row->value.empty();
        if (!again) {
            seen.push_back(row->option);
            if (!valued) continue;
            if (i + 1 >= args.size()) {
                notes[i] = fmt::format("{} needs a value ({}); ignored", row->word, row->value);
                continue;
            }
            taken[i + 1] = true;
            notes[i] = value_problem(row->option, args[i + 1]);
            continue;
        }
        // A repeated option takes its value along, so "--zoom 5 --zoom 7" gives one note and 7 is
        // not reported as unknown. Unlike at the first occurrence, a following option word is left
        // alone: in "--zoom 5 --zoom --demo", --demo is still read as an option.
        if (valued && i + 1 < args.size() && !option_row(args[i + 1])) {
            taken[i + 1] = true;
            notes[i] = fmt::format("{} \"{}\" given again; only the first {} counts", row->word,
                                   text_parse::lossy_utf8(args[i + 1]), row->word);
        } else {
            notes[i] = fmt::format("{} given again; only the first counts", row->word);
        }
    }
    std::vector<std::string> problems;
    for (std::size_t i = 1; i < args.size(); ++i) {
        if (notes[i]) problems.push_back(std::move(*notes[i]));
        // An argument gives at most one text, because a note is written only at an index already
        // marked as taken.
        if (!taken[i])
            problems.push_back(fmt::format("\"{}\" is not an option of this program; ignored",
                                           text_parse::lossy_utf8(args[i])));
    }
    return problems;
}

std::string problems_status(const std::vector<std::string>& problems) {
    if (problems.empty()) return {};
    if (problems.size() == 1) return "Command line: " + problems.front();
    // Three problems show the first and "and 2 more".
    return fmt::format("Command line: {} (and {} more on the console)", problems.front(),
                       problems.size() - 1);
}

theme::Theme theme_from_option(std::string_view text) {
    if (text == "light") return theme::Theme::Light;
    if (text == "red") return theme::Theme::Red;
    return theme::Theme::Dark;
}

// Needs an App whose clock, proxy and map widget exist, as they are used without a check. Options
// are read independently of each other, except that --p2p-bidir counts only together with
// --p2p-share.
void apply_options(App& app, Args args) {
    if (const std::vector<std::string> problems = argument_problems(args); !problems.empty()) {
        for (const std::string& problem : problems)
            app.log(LogLevel::Warn, fmt::format("Command line: {}", problem));
        app.set_status(problems_status(problems), protocol::FeedbackLevel::Warn);
    }

    if (auto port = option_value(args, Option::Port); port && !transport::connection_problem(*port))
        app.connect_port(*port);

    if (has_flag(args, Option::Share)) {
        // Only the first web row is switched on. The proxy is started even when there is no such
        // row, with the other rows as they were saved.
        for (auto& row : app.sharing.outputs) {
            if (row.kind == proxy::ProxyKind::SkarnVeldeWeb) {
                row.enabled = true;
                break;
            }
        }
        // The rows are handed over before the proxy is set running, so that it starts with the
        // current list.
        app.services.proxy->set_outputs(app.sharing.outputs);
        app.services.proxy->set_running(true);
        app.sharing.proxy_running = true;
        app.reconcile_web_sharing();
    }

    if (has_flag(args, Option::Demo)) {
        // Unlike the connection bar's demo start, the command line starts it without a line.
        app.backend = std::make_unique<demo::MockBackend>(*app.services.clock);
        app.share_backend_states();
        app.link.link_mode = ConnMode::Demo;
        for (std::string_view name : demo_favourites)
            app.parameters.ui.favourites.emplace(name);
    }

    if (auto path = option_value(args, Option::Params)) {
        // As if the operator had opened the file in the Parameters tab.
        views::parameters::Outcomes outcomes;
        outcomes.emplace_back(views::parameters::OpenSession{std::filesystem::path(*path)});
        // The handler needs a frame; this local one carries the present time and no repaint
        // request, and ends with the block.
        Frame frame{.now = app.services.clock->steady(), .repaint_after = std::nullopt};
        app.process_param_outcomes(std::move(outcomes), frame);
    }

    if (auto path = option_value(args, Option::Tlog)) {
        // connect_tlog takes no argument, so the path has to be stored first; --remote below
        // likewise sets its code and mode before connecting.
        app.link.tlog_path = std::filesystem::path(*path);
        app.connect_tlog();
    }

    if (auto value = option_value(args, Option::P2pShare)) {
        const std::string code = pair_code_from_field(*value);
        const bool bidir = has_flag(args, Option::P2pBidir);
        proxy::ProxyOutputConfig* share = nullptr;
        for (auto& row : app.sharing.outputs) {
            if (row.kind == proxy::ProxyKind::P2pRemote) {
                share = &row;
                break;
            }
        }
        if (share == nullptr) {
            proxy::ProxyOutputConfig row;
            row.kind = proxy::ProxyKind::P2pRemote;
            row.port = 0;
            row.baud = proxy::default_row_baud;
            row.rate_hz = proxy::default_row_rate_hz;
            app.sharing.outputs.push_back(std::move(row));
            // The address is taken after the push, which may move the rows, and no row is added
            // while the pointer is in use.
            share = &app.sharing.outputs.back();
        }
        // An existing peer-to-peer row is reused and overwritten rather than joined by a second
        // one. Without --p2p-bidir, a saved row that allowed commands is set back to one-way.
        share->pair_code = code;
        share->enabled = true;
        share->bidirectional = bidir;
        app.services.proxy->set_outputs(app.sharing.outputs);
        app.services.proxy->set_running(true);
        app.sharing.proxy_running = true;
        // The log is copied into session folders that can be uploaded: mask the code.
        app.log(LogLevel::Info, fmt::format("P2P share started, pair code {}{}",
                                            mask_pair_code(code), bidir ? " (bi-dir GCS)" : ""));
    }

    if (auto code = option_value(args, Option::Remote)) {
        app.link.remote_pair_code = pair_code_from_field(*code);
        app.link.conn_mode = ConnMode::Remote;
        app.connect_remote();
    }

    if (auto value = option_value(args, Option::Theme)) {
        app.shell.theme = theme_from_option(*value);
        app.apply_look();
    }

    if (auto value = option_value(args, Option::Tab))
        app.shell.active_tab = tab_from_option(*value);

    if (has_flag(args, Option::EkfTakeoff)) app.map.ui.show_ekf_takeoff = true;

    if (auto value = option_value(args, Option::Zoom)) {
        // Clamped here as well as reported: 25 becomes 20. Text that does not parse leaves the
        // widget's zoom untouched.
        if (auto z = parse_zoom(*value))
            app.map.widget->zoom = std::min<std::uint8_t>(*z, max_map_zoom);
    }

    if (auto value = option_value(args, Option::Layer)) {
        if (auto kind = tiles::kind_from_word(*value)) app.map.widget->kind = *kind;
    }
}

} // namespace app
