// The command line as a person meets it: the README's option table and tab words are the
// program's own, and a "--tab" word that names no tab is said on the console.
#include "app/startup.hpp"
#include "app_fakes.hpp"
#include "util/files.hpp"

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
        const app::LogLine& line = a.console.lines.front();
        EXPECT_EQ(line.level, app::LogLevel::Warn);
        EXPECT_EQ(line.text, fmt::format("--tab: no tab is called \"{}\"; opening Status. The tab "
                                         "words: status, map, servos, calibration, sensors, "
                                         "dronecan, osd, rcin, joystick, parameters, presets, "
                                         "pid, messages, video, sharing, ftp, logs",
                                         c.word));
    }
    // A word that is not text is shown without breaking the console line.
    EXPECT_NE(app::unknown_tab_text("\xff").find("\"\xEF\xBF\xBD\""), std::string::npos);
}

} // namespace

} // namespace app_command_line_test
