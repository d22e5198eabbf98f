/*
 * Checks how a file chooser request becomes a program's argument list and how that program's
 * result becomes an answer. A Request goes through zenity_args, and the exit status and output are
 * read by chosen_path. The tests of ChooserDialogs run real programs in place of the chooser and
 * collect the Answer with poll() after a wake-up callback. FakeDialogs is driven by hand to check
 * that a second dialog is refused while one is open.
 */
#include "ui/widgets/file_dialog.hpp"

#include <chrono>
#include <gtest/gtest.h>

namespace core_ui_widgets_file_dialog_test {

using namespace file_dialog;
using namespace std::chrono_literals;

namespace {

// The title holds a shell command substitution and the name a space, so any expansion or splitting
// on the way to the program would show.
Request save_request() {
    return {.kind = Kind::Save,
            .purpose = "p.save",
            .title = "Save $(touch /tmp/x) file",
            .suggested_name = "my params.param",
            .filter_name = "Parameter files",
            .extensions = {"param", "parm", "txt"},
            .all_files_filter = false};
}

// Runs one dialog with `program` and waits (without sleeping) for its answer.
Answer run_with(const std::string& program, Request request) {
    // Declared before dialogs and so destroyed after it, because the callback refers to this
    // channel.
    chan::Channel<int> woke;
    ChooserDialogs dialogs(program, [&woke] { woke.push(1); });
    EXPECT_TRUE(dialogs.open(std::move(request)));
    // Waits at most 100 times 100 ms, about 10 seconds. A wake-up ends a wait early, and poll()
    // runs after a timeout too, so the answer does not depend on the wake-up.
    for (int i = 0; i < 100; ++i) {
        woke.pop_for(100ms);
        auto answers = dialogs.poll();
        if (!answers.empty()) return answers.front();
    }
    // The test is marked as failed but goes on, with an Answer that has neither path nor error.
    ADD_FAILURE() << "no answer from " << program;
    return {};
}

} // namespace

TEST(FileDialog, ZenityArguments) {
    EXPECT_EQ(
        zenity_args(save_request()),
        (std::vector<std::string>{"--file-selection", "--save", "--confirm-overwrite",
                                  "--filename=my params.param", "--title=Save $(touch /tmp/x) file",
                                  "--file-filter=Parameter files | *.param *.parm *.txt"}));
    // A suggested name is passed on only when saving, so "x" must not appear. Without extensions
    // there is no filter argument either.
    Request open{.kind = Kind::Open,
                 .purpose = "p.open",
                 .title = "Open",
                 .suggested_name = "x",
                 .filter_name = {},
                 .extensions = {},
                 .all_files_filter = false};
    EXPECT_EQ(zenity_args(open), (std::vector<std::string>{"--file-selection", "--title=Open"}));
    Request log{.kind = Kind::Open,
                .purpose = "log",
                .title = {},
                .suggested_name = {},
                .filter_name = "MAVLink tlog",
                .extensions = {"tlog"},
                .all_files_filter = true};
    // The empty title is left out, and the filter for all files comes after the request's own.
    EXPECT_EQ(zenity_args(log),
              (std::vector<std::string>{"--file-selection", "--file-filter=MAVLink tlog | *.tlog",
                                        "--file-filter=All files | *"}));
}

TEST(FileDialog, ChosenPath) {
    // One trailing newline is removed, but it need not be there. A path counts only with status 0
    // and non-empty output, so status 5 gives none even though a path was printed.
    EXPECT_EQ(chosen_path(0, "/home/a/b.param\n"), std::filesystem::path("/home/a/b.param"));
    EXPECT_EQ(chosen_path(0, "/with space/x.param"), std::filesystem::path("/with space/x.param"));
    EXPECT_FALSE(chosen_path(1, "")) << "cancel";
    EXPECT_FALSE(chosen_path(0, "\n"));
    EXPECT_FALSE(chosen_path(5, "/x\n"));
}

TEST(FileDialog, ChooserRunsWithoutAShell) {
    // echo prints its arguments: the answer shows they arrived as one vector, unexpanded.
    const Answer echoed = run_with("echo", save_request());
    EXPECT_EQ(echoed.purpose, "p.save");
    // The whole line printed by echo is taken as the chosen path, which lets the test search it
    // for the title.
    ASSERT_TRUE(echoed.path);
    EXPECT_NE(echoed.path->string().find("--title=Save $(touch /tmp/x) file"), std::string::npos);
    EXPECT_FALSE(echoed.error);

    const Answer cancelled = run_with("false", save_request());
    EXPECT_FALSE(cancelled.path);
    EXPECT_FALSE(cancelled.error) << "status 1 is the chooser's cancel";

    // A program that cannot be started must give an error naming it, unlike a cancel, which leaves
    // both path and error empty.
    const Answer missing = run_with("/nonexistent/chooser", save_request());
    EXPECT_FALSE(missing.path);
    ASSERT_TRUE(missing.error);
    EXPECT_NE(missing.error->find("/nonexistent/chooser"), std::string::npos);
}

TEST(FileDialog, OneDialogAtATime) {
    FakeDialogs fake;
    EXPECT_TRUE(fake.open(save_request()));
    EXPECT_FALSE(fake.open(save_request()));
    fake.answer("/x.param");
    const auto answers = fake.poll();
    ASSERT_EQ(answers.size(), 1u);
    EXPECT_EQ(answers[0].path, std::filesystem::path("/x.param"));
    EXPECT_TRUE(fake.open(save_request()));
}

TEST(FileDialog, FolderArguments) {
    Request folder{.kind = Kind::Folder,
                   .purpose = "logs",
                   .title = "Select folder to save logs",
                   .suggested_name = {},
                   .filter_name = {},
                   .extensions = {},
                   .all_files_filter = false};
    EXPECT_EQ(zenity_args(folder),
              (std::vector<std::string>{"--file-selection", "--directory",
                                        "--title=Select folder to save logs"}));
}

} // namespace core_ui_widgets_file_dialog_test
