#pragma once
// Open and save file dialogs that never block the frame.
//
// The application opens a dialog with `open` and reads its answer from `poll` on a later frame;
// a view never calls either: it returns a `Request` as an outcome and receives the `Answer` as an
// input of a later draw. The real implementation runs the desktop's file chooser (zenity) as a
// child process on a worker thread; tests use a fake that answers what the test says. At most one
// dialog is open per instance, so a second click while the chooser is up does not stack another
// one.
#include "util/channel.hpp"

#include <atomic>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <sys/types.h>
#include <thread>
#include <utility>
#include <vector>

namespace file_dialog {

enum class Kind : std::uint8_t { Open, Save, Folder };

struct Request {
    Kind kind = Kind::Open;
    std::string purpose;                 // handed back with the answer: what to do with the path
    std::string title;                   // window title
    std::string suggested_name;          // save dialogs: the file name offered
    std::string filter_name;             // "Parameter files"
    std::vector<std::string> extensions; // without the dot: "param", "parm", "txt"
    bool all_files_filter = false;       // also offer "All files" (*)
    bool operator==(const Request&) const = default;
};

struct Answer {
    std::string purpose;
    std::optional<std::filesystem::path> path; // none: cancelled (or failed)
    std::optional<std::string> error;          // the chooser could not be run
    bool operator==(const Answer&) const = default;
};

class FileDialogs {
public:
    virtual ~FileDialogs() = default;
    // Starts a dialog; false (and nothing happens) while another one is open.
    virtual bool open(Request request) = 0;
    // Answers of the dialogs that closed since the last call, oldest first.
    virtual std::vector<Answer> poll() = 0;
    virtual bool is_open() const = 0;
};

// The chooser's argument vector (without the program name).
std::vector<std::string> zenity_args(const Request& request);

// The chooser's answer from its exit status and standard output: status 0 with a path chooses
// it (one trailing line feed dropped); anything else is a cancel.
std::optional<std::filesystem::path> chosen_path(int exit_status, std::string_view output);

// Runs `program` (zenity unless a test names another) with `zenity_args`, found on PATH, without a
// shell, on a worker thread; the answer arrives through a channel whose push calls `wake`.
class ChooserDialogs final : public FileDialogs {
public:
    explicit ChooserDialogs(std::string program = "zenity", std::function<void()> wake = {});
    // Ends a chooser that is still open (the child started here) and joins the worker.
    ~ChooserDialogs() override;
    ChooserDialogs(const ChooserDialogs&) = delete;
    ChooserDialogs& operator=(const ChooserDialogs&) = delete;

    bool open(Request request) override;
    std::vector<Answer> poll() override;
    bool is_open() const override { return busy_.load(); }

private:
    void run(Request request);

    std::string program_;
    chan::Channel<Answer> answers_;
    std::thread worker_;
    std::atomic<bool> busy_{false};
    std::atomic<bool> stopping_{false};
    std::atomic<pid_t> child_{0};
};

// A dialog double for tests: records requests and answers them when told.
class FakeDialogs final : public FileDialogs {
public:
    bool open(Request request) override {
        if (open_request) return false;
        open_request = std::move(request);
        requests.push_back(*open_request);
        return true;
    }
    std::vector<Answer> poll() override { return std::exchange(ready, {}); }
    bool is_open() const override { return open_request.has_value(); }

    // Closes the open dialog with a chosen path, or cancelled (nullopt).
    void answer(std::optional<std::filesystem::path> path) {
        if (!open_request) return;
        ready.push_back({open_request->purpose, std::move(path), std::nullopt});
        open_request.reset();
    }

    std::optional<Request> open_request;
    std::vector<Request> requests;
    std::vector<Answer> ready;
};

} // namespace file_dialog
