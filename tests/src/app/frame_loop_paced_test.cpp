// The frame loop run as the window shell runs it, paced and with no input at all: what a frame
// leaves pending runs without input.
#include "../params/param_test_support.hpp"
#include "app/startup.hpp"
#include "paced_window.hpp"

#include <algorithm>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace app_frame_loop_paced_test {

namespace {

using namespace std::chrono_literals;
using app_test::PacedWindow;

bool console_has(const app::App& a, std::string_view prefix) {
    return std::ranges::any_of(a.console.lines, [&](const protocol::ConsoleLine& line) {
        return line.text.starts_with(prefix);
    });
}

// Built-in definitions for every ArduCopter release a file session may choose: one parameter.
const std::vector<unsigned char>& stub_defs() {
    static const std::vector<unsigned char> gz = param_test::gzip(param_test::defs_xml("STUB"));
    return gz;
}
const param_meta::BakedRow copter_rows[] = {{"ArduCopter", "4.5", stub_defs()},
                                            {"ArduCopter", "4.6", stub_defs()},
                                            {"ArduCopter", "4.7", stub_defs()}};

// `--params FILE` at start, nothing touched: the file is read and its definitions loaded, both on
// workers that finish while the window waits. The file's result lands after the start-up frames
// have polled the definitions; the frame that opens the session leaves the definitions job to
// the next frame, which must come without input.
TEST(PacedFrameLoop, AParameterFileGivenAtStartGetsItsDefinitionsWithoutInput) {
    PacedWindow w([](PacedWindow& w) {
        w.f.services.spawn = w.held({"param-file"});
        w.f.services.param_jobs.spawn = w.held({std::string(param_meta::job_thread_name)});
        w.f.services.param_jobs.sources.baked = copter_rows;
    });
    const auto path = w.f.tmp.path() / "copter.param";
    param_test::write_text(
        path, "MOT_THST_HOVER,0.35\nPILOT_SPEED_UP,250\nATC_RAT_RLL_P,0.135\nFLTMODE1,5\n");
    app::App& a = w.app();
    const std::vector<std::string> args = {"skarnvelde", "--params", path.string()};
    app::apply_options(a, args);

    w.run_to_rest();

    ASSERT_TRUE(a.parameters.file_session);
    EXPECT_TRUE(console_has(a, "Editing " + path.string() + " offline: 4 params, ArduCopter "));
    EXPECT_TRUE(console_has(a, "Loading param descriptions for ArduCopter "));
    EXPECT_TRUE(console_has(a, "Loaded 1 param descriptions (ArduCopter "));
    EXPECT_EQ(a.parameters.defs.installed.size(), 1U);
    EXPECT_TRUE(w.at_rest()) << "the loop sleeps once it is done";
}

} // namespace

} // namespace app_frame_loop_paced_test
