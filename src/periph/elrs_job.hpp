#pragma once
// One run of the ELRS link-mode fixer on a thread of its own, and the record through which it
// reports to the UI thread.
//
// The UI thread creates an `ElrsFixJob`, starts the run with `start_fix_thread` and, once per
// frame, `take()`s the progress lines and the result; after a result the job is finished and can
// be dropped. The run holds the job's lock only to append a line or store the result, never while
// it uses the port, and calls `wake` after each change so an idle UI draws again.
#include "periph/elrs.hpp"
#include "periph/elrs_port.hpp"
#include "util/result.hpp"

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace elrs {

class ElrsFixJob {
public:
    // What the UI takes each frame: the lines added since the last take, and the result once.
    struct Taken {
        std::vector<std::string> lines;
        std::optional<Result<std::string>> result; // success text or error text
    };

    void add_line(std::string line);
    void finish(Result<std::string> result);
    Taken take();

private:
    std::mutex mutex_;
    std::vector<std::string> lines_;
    std::optional<Result<std::string>> result_;
};

struct FixRun {
    std::string port_name;
    std::uint32_t baud = 0;
    std::shared_ptr<ElrsFixJob> job; // required
    std::function<void()> wake;      // asks the UI for a frame; may be empty
    // The port to use; empty for the system's serial port.
    std::function<std::unique_ptr<BytePort>()> make_port;
    Timing timing = Timing::system();
};

// The run's body: `run_fix` reporting into the job, then the result stored.
void run_fix_job(FixRun run);

// Starts `run_fix_job` on a job thread ("elrs-fix"). Fails when the system cannot start a
// thread; nothing is stored in the job then.
Result<void> start_fix_thread(FixRun run);

} // namespace elrs
