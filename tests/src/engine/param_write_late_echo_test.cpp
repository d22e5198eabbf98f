// A parameter write whose echo the link held back, through the whole session loop against a
// simulated vehicle: held longer than the engine's resends, the write fails and is then confirmed
// as the echoes come in together; held for less, it is confirmed and never fails.
#include "param_sim_vehicle.hpp"
#include "quiet_logs.hpp"

#include <algorithm>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace engine_param_write_late_echo_test {

namespace {

using namespace std::chrono_literals;
using test_support::ParamSimLink;
using test_support::ParamSimScenario;
using testing::Contains;
using Verdict = protocol::ParamWrite::Verdict;

class ParamWriteLateEcho : public ::testing::Test {
    test_support::QuietLogs quiet_{{"skarnvelde::engine", spdlog::level::warn}};
};

TEST_F(ParamWriteLateEcho, TheEchoDecidesHoweverLateItComes) {
    struct Case {
        const char* what;
        std::chrono::milliseconds held_for; // from the write on, the vehicle's frames are held
        double duplication = 0;             // copies of frames, each way
        std::vector<Verdict> verdicts;
    };
    const Case cases[] = {
        {"held 2.5 s", 2500ms, 0, {Verdict::Pending, Verdict::Confirmed}},
        {"held 6 s", 6s, 0, {Verdict::Pending, Verdict::Failed, Verdict::Confirmed}},
        {"held 6 s, frames copied",
         6s,
         0.3,
         {Verdict::Pending, Verdict::Failed, Verdict::Confirmed}},
    };
    const std::string name = test_support::sim_param_name(7);
    const float written = 3000;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ParamSimScenario sc;
        sc.param_count = 200;
        sc.heartbeat_every = 1000ms;
        sc.latency = 40ms;
        sc.duplication = c.duplication;
        sc.held_from = 20s;
        sc.held_for = c.held_for;
        ParamSimLink link(sc);
        ASSERT_TRUE(link.run_for(20s).ended) << "the list is downloaded before the write";

        link.commands().push(protocol::Command::SetParam{name, written, 9});
        const test_support::ParamSimResult r = link.run_for(15s);

        std::vector<Verdict> verdicts;
        for (const protocol::ParamWrite& w : r.param_writes) {
            EXPECT_EQ(w.name, name);
            EXPECT_EQ(w.value, written);
            verdicts.push_back(w.verdict);
        }
        EXPECT_EQ(verdicts, c.verdicts);
        const bool failed = c.verdicts.size() == 3;
        EXPECT_EQ(std::count(r.lines.begin(), r.lines.end(),
                             fmt::format("MAVLink: failed to set {} to 3000 (no PARAM_VALUE "
                                         "received)",
                                         name)),
                  failed ? 1 : 0);
        const std::string confirmed = fmt::format("MAVLink: {} = 3000 confirmed", name);
        EXPECT_THAT(r.lines, Contains(failed ? confirmed + " (echoed after the write was given up)"
                                             : confirmed));
        EXPECT_EQ(link.state.params->at(name).value, written);
        EXPECT_EQ(r.missing, 0u) << "the station holds the vehicle's list";
        EXPECT_TRUE(link.loop().loop_state().given_up_sets.empty());
    }
}

} // namespace

} // namespace engine_param_write_late_echo_test
