// The parameter download through the whole session loop against a simulated vehicle on a poor
// radio link (loss, duplication, corruption, latency), over a table of random seeds: it must end
// with every parameter at its exact value, in the state and in the recording's mav.parm.
#include "link/recording.hpp"
#include "param_sim_vehicle.hpp"
#include "temp_dir.hpp"
#include "util/log.hpp"

#include <fstream>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sstream>

namespace {

using namespace std::chrono_literals;
using test_support::ParamSimLink;
using test_support::ParamSimScenario;
using testing::Contains;
using testing::Not;

std::string read_text(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

class LossyParamDownload : public ::testing::Test {
protected:
    void SetUp() override {
        logging::get("skarnvelde::engine")->set_level(spdlog::level::warn);
        logging::get("skarnvelde::mavlink_ftp")->set_level(spdlog::level::err);
    }
    test_support::TempDir tmp;
};

TEST_F(LossyParamDownload, EveryParameterArrivesExactlyInBothModes) {
    struct Mode {
        const char* name;
        engine::LinkKind kind;
    };
    const Mode modes[] = {{"list", engine::LinkKind::Tcp}, {"by index", engine::LinkKind::UdpOut}};
    const std::uint32_t seeds[] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
    for (const Mode& mode : modes) {
        for (std::uint32_t seed : seeds) {
            SCOPED_TRACE(fmt::format("{} mode, seed {}", mode.name, seed));
            ParamSimScenario sc;
            sc.with_ftp = false; // the vehicle refuses the packed file: the parameter protocol
            sc.kind = mode.kind;
            sc.bandwidth = 5760; // 57,600 baud
            sc.latency = 80ms;
            sc.loss = 0.10;
            sc.duplication = 0.02;
            sc.corruption = 0.01;
            sc.seed = seed;

            auto session = recording::Recording::create(
                tmp /
                    fmt::format("{}_{}", mode.kind == engine::LinkKind::Tcp ? "tcp" : "udp", seed),
                "MAVLink");
            ASSERT_TRUE(session) << session.error();
            engine::SessionRecorder recorder(**session);
            ParamSimLink link(sc, &recorder);
            const test_support::ParamSimResult r = link.run(600s);

            ASSERT_TRUE(r.ended) << "still downloading after " << r.secs << " s";
            EXPECT_EQ(r.missing, 0u);
            EXPECT_EQ(link.state.params.size(), sc.param_count);
            EXPECT_EQ(link.state.param_count, sc.param_count);
            EXPECT_FALSE(link.state.params_loading);
            EXPECT_THAT(r.lines, Contains("MAVLink: all 1000 parameters received"));
            for (const std::string& line : r.lines)
                EXPECT_THAT(line, Not(testing::HasSubstr("missing after retries")));
            EXPECT_EQ(r.tx_drops, 0u) << "the fills never overflow the transmit queue";
            EXPECT_EQ(read_text((*session)->directory() / recording::params_file_name),
                      recording::param_file_text(link.vehicle().expected()));
        }
    }
}

} // namespace
