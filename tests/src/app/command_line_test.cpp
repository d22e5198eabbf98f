// The command line as a person meets it: the README's option table and tab words are the
// program's own, and a "--tab" word that names no tab is said on the console.
#include "app/app.hpp"
#include "app/startup.hpp"
#include "app_fakes.hpp"
#include "link/connection_string.hpp"
#include "native_link.hpp"
#include "util/files.hpp"
#include "whole_window.hpp"

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace app_command_line_test {

namespace {

using app_test::AppFixture;

std::filesystem::path source_dir() {
    const char* env = std::getenv("SV_SOURCE_DIR");
    if (env != nullptr && *env != '\0') return env;
    return (std::filesystem::path(__FILE__).parent_path() / "../../..").lexically_normal();
}

// The lines of the README section headed `heading`, up to the next section.
std::vector<std::string> readme_section(std::string_view heading) {
    const auto text = files::read_all(source_dir() / "README.md");
    if (!text) return {};
    std::vector<std::string> lines;
    bool inside = false;
    std::size_t at = 0;
    while (at < text->size()) {
        const std::size_t end = std::min(text->find('\n', at), text->size());
        const std::string line = text->substr(at, end - at);
        at = end + 1;
        if (line.starts_with("## ")) {
            if (inside) break;
            inside = line.substr(3) == heading;
            continue;
        }
        if (inside) lines.push_back(line);
    }
    return lines;
}

// What the README section must hold, from the program's tables: the option rows in the order
// they are applied, and the tab words' line.
std::vector<std::string> wanted_rows() {
    std::vector<std::string> rows;
    for (const app::OptionRow& row : app::option_table)
        rows.push_back(fmt::format("| `{}{}{}` | {} |", row.word, row.value.empty() ? "" : " ",
                                   row.value, row.text));
    return rows;
}

std::string wanted_tab_words() {
    std::string line = "Tab words:";
    for (const app::TabWord& w : app::tab_words())
        line += fmt::format("{} `{}`", line.ends_with(':') ? "" : ",", w.word);
    return line + ".";
}

TEST(CommandLineReadme, ListsTheProgramsOptionsAndTabWords) {
    const std::vector<std::string> section = readme_section("Command-line options");
    ASSERT_FALSE(section.empty()) << "README.md under " << source_dir()
                                  << " has no \"## Command-line options\" section";
    std::vector<std::string> rows;
    std::vector<std::string> tab_lines;
    for (const std::string& line : section) {
        if (line.starts_with("| `-")) rows.push_back(line);
        if (line.starts_with("Tab words:")) tab_lines.push_back(line);
    }
    // On a difference the message holds the lines to paste.
    const std::vector<std::string> want = wanted_rows();
    EXPECT_EQ(rows, want) << "the README's rows should read:\n"
                          << fmt::format("{}", fmt::join(want, "\n"));
    EXPECT_EQ(tab_lines, std::vector<std::string>{wanted_tab_words()});
}

TEST(CommandLineReadme, TableHoldsEveryOptionOnce) {
    // Each option's word is one of its own, and every word the program reads is in the table.
    for (std::size_t i = 0; i < app::option_table.size(); ++i) {
        const app::OptionRow& row = app::option_table[i];
        SCOPED_TRACE(row.word);
        EXPECT_TRUE(row.word.starts_with("--"));
        EXPECT_FALSE(row.text.empty());
        for (std::size_t j = i + 1; j < app::option_table.size(); ++j)
            EXPECT_NE(app::option_table[j].word, row.word);
    }
    const std::vector<std::string> args = {"skarnvelde", "--tab", "osd", "--demo", "--zoom", "3"};
    EXPECT_EQ(app::option_value(args, app::Option::Tab), "osd");
    EXPECT_TRUE(app::has_flag(args, app::Option::Demo));
    EXPECT_EQ(app::option_value(args, app::Option::Zoom), "3");
    EXPECT_EQ(app::option_value(args, app::Option::Layer), std::nullopt);
}

TEST(CommandLine, UnknownTabWordIsReported) {
    struct Case {
        const char* word;
        app::Tab tab;
        bool reported;
    };
    const Case cases[] = {
        {"osd", app::Tab::Osd, false},
        {"status", app::Tab::Status, false},
        {"params", app::Tab::Status, true},
        {"Map", app::Tab::Status, true}, // words are compared exactly
        {"vtx", app::Tab::Status, true}, // a tab without a word of its own
        {"", app::Tab::Status, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.word);
        AppFixture f;
        app::App& a = f.create();
        a.shell.active_tab = app::Tab::Logs;
        a.console.lines.clear();
        app::apply_options(a, std::vector<std::string>{"skarnvelde", "--tab", c.word});
        EXPECT_EQ(a.shell.active_tab, c.tab);
        if (!c.reported) {
            EXPECT_TRUE(a.console.lines.empty());
            continue;
        }
        ASSERT_EQ(a.console.lines.size(), 1u);
        const protocol::ConsoleLine& line = a.console.lines.front();
        EXPECT_EQ(line.level, app::LogLevel::Warn);
        const std::string report =
            fmt::format("Command line: --tab \"{}\": no such tab; opening Status. The tab "
                        "words: status, map, servos, calibration, sensors, dronecan, osd, rcin, "
                        "joystick, parameters, presets, pid, messages, video, sharing, ftp, logs",
                        c.word);
        EXPECT_EQ(line.text, report);
        // The status bar says it too, where the operator looks.
        EXPECT_EQ(a.console.status.text, report);
        EXPECT_EQ(a.console.status.level, protocol::FeedbackLevel::Warn);
    }
    // A word that is not text is shown without breaking the console line.
    EXPECT_NE(app::unknown_tab_text("\xff").find("\"\xEF\xBF\xBD\""), std::string::npos);
}

// Arguments the program does not take, and values their option cannot use, are named once each
// with the reason; what the program takes is not mentioned.
TEST(CommandLine, NamesWhatItIgnoresAndWhy) {
    struct Case {
        const char* name;
        std::vector<std::string> args;
        std::vector<std::string> problems;
    };
    const std::string tab_words = "The tab words: status, map, servos, calibration, sensors, "
                                  "dronecan, osd, rcin, joystick, parameters, presets, pid, "
                                  "messages, video, sharing, ftp, logs";
    const Case cases[] = {
        {"all taken",
         {"--demo", "--win", "800x600", "--port", "tcp:", "--zoom", "+7", "--layer", "sat",
          "--theme", "dark", "--tab", "osd", "--params", "--demo"},
         {}},
        {"not an option",
         {"--help", "extra"},
         {"\"--help\" is not an option of this program; ignored",
          "\"extra\" is not an option of this program; ignored"}},
        {"given again",
         {"--tab", "osd", "--demo", "--tab", "map", "--demo"},
         {"--tab \"map\" given again; only the first --tab counts",
          "--demo given again; only the first counts"}},
        {"no value", {"--zoom"}, {"--zoom needs a value (N); ignored"}},
        {"bad zoom",
         {"--zoom", "abc"},
         {"--zoom \"abc\": not a zoom level from 0 to 20; the zoom stays"}},
        {"zoom over a byte",
         {"--zoom", "300"},
         {"--zoom \"300\": not a zoom level from 0 to 20; the zoom stays"}},
        {"the largest zoom", {"--zoom", "20"}, {}},
        {"one above the largest zoom",
         {"--zoom", "21"},
         {"--zoom \"21\": above the largest zoom level; zoom 20 is used"}},
        {"the largest byte",
         {"--zoom", "+255"},
         {"--zoom \"+255\": above the largest zoom level; zoom 20 is used"}},
        {"empty window",
         {"--win", "0x0"},
         {"--win \"0x0\": not a window size (WIDTHxHEIGHT, e.g. 1600x900); the default size is "
          "used"}},
        {"bad layer",
         {"--layer", "Sat"},
         {"--layer \"Sat\": not a map layer (hyb, sat, map or ter); the layer stays"}},
        {"bad theme",
         {"--theme", "blue"},
         {"--theme \"blue\": no such theme (light, red or dark); dark is used"}},
        {"bad tab",
         {"--tab", "params"},
         {"--tab \"params\": no such tab; opening Status. " + tab_words}},
        {"a number is no serial device",
         {"--port", "99999"},
         {"--port \"99999\": neither a serial device path (/dev/…) nor tcp:, udpin:, udpout:, "
          "remote:, tlog: or crsf:; nothing is opened"}},
        {"tcp port not a number",
         {"--port", "tcp:127.0.0.1:notaport"},
         {"--port \"tcp:127.0.0.1:notaport\": the port \"notaport\" is not a number from 0 to "
          "65535; nothing is opened"}},
        {"udp without a port",
         {"--port", "udpout:example"},
         {"--port \"udpout:example\": \"example\" has no port (HOST:PORT); nothing is opened"}},
        {"tlog without a file",
         {"--port", "tlog:1:0:"},
         {"--port \"tlog:1:0:\": no file (tlog:SPEED:LOOP:FILE); nothing is opened"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> args = {"skarnvelde"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        EXPECT_EQ(app::argument_problems(args), c.problems);
    }
    // Forms a link can have pass.
    for (const char* port : {"tcp:", "tcp:[::1]:5760", "udpin:0.0.0.0:14550", "remote:ab12",
                             "crsf:/dev/ttyUSB0", "/dev/ttyACM0", "tlog:2:1:/tmp/a:b.tlog"}) {
        SCOPED_TRACE(port);
        EXPECT_EQ(transport::connection_problem(port), std::nullopt);
    }
}

// The map's zoom at start: a byte up to the largest zoom level is taken as it is; a byte above it
// is clamped to it and said so; anything else leaves the zoom where it was and is said so too.
TEST(CommandLine, ZoomAboveTheLargestIsClampedAndNamed) {
    struct Case {
        const char* value;
        std::uint8_t zoom; // from 5
        bool named;
    };
    const Case cases[] = {
        {"0", 0, false},  {"+7", 7, false}, {"19", 19, false}, {"20", 20, false},
        {"21", 20, true}, {"99", 20, true}, {"255", 20, true}, {"256", 5, true},
        {"-1", 5, true},  {"abc", 5, true}, {"", 5, true},     {"20.0", 5, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value);
        AppFixture f;
        app::App& a = f.create();
        a.map.widget->zoom = 5;
        a.console.lines.clear();
        app::apply_options(a, std::vector<std::string>{"skarnvelde", "--zoom", c.value});
        EXPECT_EQ(a.map.widget->zoom, c.zoom);
        ASSERT_EQ(a.console.lines.size(), c.named ? 1u : 0u);
        if (!c.named) continue;
        EXPECT_TRUE(a.console.lines[0].text.starts_with(
            fmt::format("Command line: --zoom \"{}\": ", c.value)))
            << a.console.lines[0].text;
        EXPECT_EQ(a.console.lines[0].level, app::LogLevel::Warn);
        EXPECT_EQ(a.console.status.text, a.console.lines[0].text);
    }
}

// A port the command line cannot use opens nothing: no link, no session; the console and the
// status bar say which argument and why, and the application log (standard error) holds it as a
// warning.
TEST(CommandLine, AnUnusablePortOpensNothingAndSaysWhy) {
    AppFixture f;
    app::App& a = f.create();
    a.console.lines.clear();
    (void)app_test::app_records().take();
    app::apply_options(a, std::vector<std::string>{"skarnvelde", "--port", "99999", "--zoom", "abc",
                                                   "--frobnicate"});
    EXPECT_FALSE(a.backend);
    EXPECT_TRUE(std::none_of(f.journal->begin(), f.journal->end(), [](const std::string& e) {
        return e.starts_with("start_native");
    })) << fmt::format("{}", fmt::join(*f.journal, "\n"));
    ASSERT_EQ(a.console.lines.size(), 3u);
    for (const protocol::ConsoleLine& line : a.console.lines) {
        EXPECT_EQ(line.level, app::LogLevel::Warn);
        EXPECT_TRUE(line.text.starts_with("Command line: ")) << line.text;
    }
    EXPECT_EQ(a.console.status.text,
              "Command line: --port \"99999\": neither a serial device path (/dev/…) nor tcp:, "
              "udpin:, udpout:, remote:, tlog: or crsf:; nothing is opened (and 2 more on the "
              "console)");
    EXPECT_EQ(a.console.status.level, protocol::FeedbackLevel::Warn);
    const auto records = app_test::app_records().take();
    EXPECT_EQ(std::count_if(records.begin(), records.end(),
                            [](const auto& r) {
                                return r.first == spdlog::level::warn &&
                                       r.second.starts_with("UI: Command line: ");
                            }),
              3);
}

// A port that opens is the form's port, even one the system does not list.
TEST(CommandLine, TheFormShowsTheGivenPort) {
    AppFixture f;
    f.ports = {{"/dev/ttyS0", "/dev/ttyS0"}};
    app::App& a = f.create();
    app::apply_options(a, std::vector<std::string>{"skarnvelde", "--port", "/dev/ttyUSB7"});
    EXPECT_TRUE(a.backend);
    EXPECT_EQ(a.link.conn_mode, app::ConnMode::Serial);
    EXPECT_EQ(app::connection_bar::port_label(a.link, "?"), "/dev/ttyUSB7");
    app::apply_options(a, std::vector<std::string>{"skarnvelde", "--port", "/dev/ttyS0"});
    EXPECT_EQ(a.link.ports.size(), 2u) << "a listed port is selected, not added";
    EXPECT_EQ(app::connection_bar::port_label(a.link, "?"), "/dev/ttyS0");
}

// The whole window with the real link worker: the command line's port does not open, the status
// bar names it with the reason at error level, and the session that never had a link leaves no
// folder behind.
class CommandLineWindow : public app_test::WholeWindow {
protected:
    CommandLineWindow() : WholeWindow([](AppFixture& fx) { app_test::use_native_link(fx); }) {}
    std::filesystem::path logs() const { return f.tmp.path() / "logs"; }
};

TEST_F(CommandLineWindow, APortThatDoesNotOpenAnswersInTheStatusBarAndLeavesNoSession) {
    const std::string port = (f.tmp.path() / "no-such-tty").string();
    (void)app_test::app_records().take();
    app::apply_options(a, std::vector<std::string>{"skarnvelde", "--port", port});
    ASSERT_TRUE(a.backend);
    const std::string answer = fmt::format("Connection to {} failed: ", port);
    ASSERT_TRUE(wait_for([&] { return !a.backend && drew(answer); })) << f.ui.text();
    EXPECT_TRUE(a.console.status.text.starts_with(answer)) << a.console.status.text;
    EXPECT_NE(a.console.status.text.find("No such file or directory"), std::string::npos)
        << a.console.status.text;
    EXPECT_EQ(a.console.status.level, protocol::FeedbackLevel::Error);
    const auto records = app_test::app_records().take();
    EXPECT_TRUE(std::any_of(records.begin(), records.end(), [&](const auto& r) {
        return r.first == spdlog::level::err && r.second == "UI: " + a.console.status.text;
    }));
    std::error_code ec;
    EXPECT_TRUE(!std::filesystem::exists(logs(), ec) || std::filesystem::is_empty(logs(), ec))
        << std::filesystem::directory_iterator(logs())->path();
    // The form keeps the port that was given.
    EXPECT_EQ(app::connection_bar::port_label(a.link, "?"), port);

    // The command line's own complaints show in the status bar too.
    app::apply_options(a, std::vector<std::string>{"skarnvelde", "--zoom", "abc"});
    frames();
    EXPECT_TRUE(drew("Command line: --zoom \"abc\": not a zoom level from 0 to 20; the zoom stays"))
        << f.ui.text();
}

} // namespace

} // namespace app_command_line_test
