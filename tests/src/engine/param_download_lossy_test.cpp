// The parameter download through the whole session loop against a simulated vehicle on a poor
// radio link (loss, duplication, corruption, latency), over a table of random seeds: it must end
// with every parameter at its exact value, in the state and in the recording's mav.parm.
#include "link/recording.hpp"
#include "param_sim_vehicle.hpp"
#include "quiet_logs.hpp"
#include "temp_dir.hpp"

#include <fstream>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <set>
#include <sstream>

namespace engine_param_download_lossy_test {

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

// A poor telemetry radio: 57,600 baud, 80 ms each way, 10 % loss, 2 % duplication, 1 %
// corruption.
ParamSimScenario poor_radio(engine::LinkKind kind, std::uint32_t seed) {
    ParamSimScenario sc;
    sc.with_ftp = false; // the vehicle refuses the packed file: the parameter protocol
    sc.kind = kind;
    sc.bandwidth = 5760;
    sc.latency = 80ms;
    test_support::poor_radio(sc, seed);
    return sc;
}

// The "(have N/M)" count of a gap-fill line, or nothing for other lines.
std::optional<int> gap_fill_have(const std::string& line) {
    if (line.find("gap fill #") == std::string::npos) return std::nullopt;
    const std::size_t at = line.find("(have ");
    if (at == std::string::npos) return std::nullopt;
    return std::stoi(line.substr(at + 6));
}

class LossyParamDownload : public ::testing::Test {
protected:
    test_support::TempDir tmp;

private:
    test_support::QuietLogs quiet_ = test_support::quiet_link_logs();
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
            const ParamSimScenario sc = poor_radio(mode.kind, seed);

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

// A list request lost on the way is sent again: the list streams in, instead of being read ten
// indices at a time by the gap fills once a retry's read of index 0 has made the count known.
TEST_F(LossyParamDownload, ALostListRequestIsSentAgain) {
    struct Case {
        const char* what;
        bool poor;
        int lost; // list requests the relay drops, the first ones
    };
    const Case cases[] = {
        {"first lost, clean link", false, 1},
        {"first two lost, clean link", false, 2},
        {"first lost, poor radio", true, 1},
    };
    for (const Case& c : cases) {
        for (std::uint32_t seed : {1u, 2u, 3u}) {
            SCOPED_TRACE(fmt::format("{}, seed {}", c.what, seed));
            ParamSimScenario sc = poor_radio(engine::LinkKind::Tcp, seed);
            if (!c.poor) sc.loss = sc.duplication = sc.corruption = 0;
            sc.drop_request = [left = c.lost](const mavlink::Frame& f) mutable {
                if (f.msgid != mavlink::msg::ParamRequestList::msg_id || left == 0) return false;
                --left;
                return true;
            };
            ParamSimLink link(sc);
            const test_support::ParamSimResult r = link.run(600s);

            ASSERT_TRUE(r.ended);
            EXPECT_EQ(r.missing, 0u);
            EXPECT_THAT(r.lines, Contains("MAVLink: all 1000 parameters received"));
            // On the poor radio the retry that reads index 0 may be lost too, and the next one
            // asks for the list itself.
            if (!c.poor)
                EXPECT_THAT(
                    r.lines,
                    Contains(fmt::format(
                        "MAVLink: no param list from 1:1 — list request again {}/4", c.lost)));
            // Lost parameters are filled ten at a time: a hundred fills mean the list never came.
            const auto fills = std::count_if(r.lines.begin(), r.lines.end(),
                                             [](const std::string& l) { return gap_fill_have(l); });
            EXPECT_LT(fills, c.poor ? 40 : 1);
        }
    }
}

// List-mode gap fills follow the answers: a fill that brought parameters is followed by the next
// as soon as its answers are in, not after seconds of waiting for a PARAM_VALUE that will not come.
TEST_F(LossyParamDownload, ListFillsFollowTheAnswers) {
    int paced_fills = 0; // over every seed
    for (std::uint32_t seed : {1u, 2u, 3u, 4u}) {
        SCOPED_TRACE(fmt::format("seed {}", seed));
        ParamSimLink link(poor_radio(engine::LinkKind::Tcp, seed));
        const test_support::ParamSimResult r = link.run(600s);
        ASSERT_TRUE(r.ended);
        EXPECT_EQ(r.missing, 0u);
        std::optional<std::pair<int, double>> last; // have, time of the last fill
        int paced = 0;
        for (std::size_t i = 0; i < r.lines.size(); ++i) {
            const std::optional<int> have = gap_fill_have(r.lines[i]);
            if (!have) continue;
            if (last && *have > last->first) { // the previous fill brought parameters
                EXPECT_LT(r.line_secs[i] - last->second, 1.0) << r.lines[i];
                ++paced;
            }
            last = std::pair{*have, r.line_secs[i]};
        }
        paced_fills += paced;
    }
    EXPECT_GT(paced_fills, 10) << "the downloads needed fills";
}

// The packed file over the poor radio and over a slower one, on seeds whose first burst packets
// came after the wait that once sent the burst read again: the vehicle streams the file once, and
// no burst read leaves the station while a burst before it is still coming.
TEST_F(LossyParamDownload, ThePackedFileIsStreamedOnce) {
    struct Radio {
        const char* name;
        double bandwidth;
        std::vector<std::uint32_t> seeds;
    };
    const Radio radios[] = {
        {"57,600 baud", 5760, {69, 448, 616, 719, 729, 740, 888}},
        {"19,200 baud", 1920, {1, 2, 3, 4, 5, 7, 8}},
    };
    for (const Radio& radio : radios) {
        for (std::uint32_t seed : radio.seeds) {
            SCOPED_TRACE(fmt::format("{}, seed {}", radio.name, seed));
            ParamSimScenario sc = poor_radio(engine::LinkKind::Tcp, seed);
            sc.with_ftp = true;
            sc.bandwidth = radio.bandwidth;
            ParamSimLink link(sc);
            const test_support::ParamSimResult r = link.run(120s);
            ASSERT_TRUE(r.ended) << "still downloading after " << r.secs << " s";
            EXPECT_EQ(r.missing, 0u);
            EXPECT_THAT(r.lines, Contains("MAVLink: FTP param.pck — 1000 params loaded"));
            EXPECT_EQ(link.vehicle().bursts(), 1u);
            EXPECT_EQ(link.vehicle().overlapping_bursts(), 0u);
        }
    }
}

// Every kind of vehicle, behind the poor radio and a slower one whose vehicle paces its bursts at a
// third of the radio's bandwidth, as the autopilot does: the packed file and then the serial-port
// labels arrive whole, each answer taken by the transfer it belongs to (no late packet of the
// parameter file in the labels, no refusal of a burst read sent in a session the vehicle did not
// open counted as a failure), no file streamed twice, no burst asked for while one streams, and
// never more requests waiting at the vehicle than its queue takes.
TEST_F(LossyParamDownload, EveryKindOfVehicleServesTheFileAndTheLabelsOnce) {
    struct Radio {
        const char* name;
        double bandwidth;
    };
    const Radio radios[] = {{"57,600 baud", 5760}, {"19,200 baud", 1920}};
    // Three packets' worth: a file short enough to finish while a stream before it could still
    // be coming.
    std::string uarts;
    for (int port = 0; port < 8; ++port)
        uarts += fmt::format("SERIAL{} PORT{} baud=57600 protocol=MAVLink2 flow=off rxbuf=512\n",
                             port, port);
    for (const test_support::FtpKind kind : test_support::ftp_kinds) {
        for (const Radio& radio : radios) {
            for (std::uint32_t seed = 1; seed <= 8; ++seed) {
                SCOPED_TRACE(fmt::format("{}, {}, seed {}", test_support::ftp_kind_name(kind),
                                         radio.name, seed));
                ParamSimScenario sc = poor_radio(engine::LinkKind::Tcp, seed);
                sc.with_ftp = true;
                sc.bandwidth = radio.bandwidth;
                sc.ftp_kind = kind;
                sc.burst_pace = 3;
                sc.uarts_txt = uarts;
                ParamSimLink link(sc);
                const test_support::ParamSimResult r = link.run(120s);
                ASSERT_TRUE(r.ended) << "still downloading after " << r.secs << " s";
                EXPECT_EQ(r.missing, 0u);
                EXPECT_THAT(r.lines, Contains("MAVLink: FTP param.pck — 1000 params loaded"));
                const auto file = link.vehicle().file_size();
                const test_support::ParamSimResult after = link.run_for(30s);
                EXPECT_THAT(after.lines, Contains("MAVLink: loaded 8 UART labels from FC"));
                const protocol::UartLabels want = engine::parse_uart_labels(
                    std::span(reinterpret_cast<const std::uint8_t*>(uarts.data()), uarts.size()));
                EXPECT_EQ(link.state.uart_labels, want);
                EXPECT_EQ(link.vehicle().overlapping_bursts(), 0u);
                EXPECT_LT(link.vehicle().streamed_bytes(), file + uarts.size() + 2 * 239);
                EXPECT_EQ(link.vehicle().ftp_dropped(), 0u);
            }
        }
    }
}

// The radio carries the burst read twice, and the autopilot streams the file a second time, as it
// takes the copy for a new request: the gap reads wait behind that stream in the vehicle's queue.
// The station takes the stream's packets for what they fill and sends none of its reads again
// while the stream comes, so the queue never overflows.
TEST_F(LossyParamDownload, ReadsWaitBehindASecondStreamTheRadioCaused) {
    ParamSimScenario sc = poor_radio(engine::LinkKind::Tcp, 1);
    sc.with_ftp = true;
    sc.loss = sc.duplication = sc.corruption = 0;
    sc.burst_pace = 3;
    sc.duplicate_request = [copied = false](const mavlink::Frame& f) mutable {
        const auto ftp = mavlink::decode_as<mavlink::msg::FileTransferProtocol>(f);
        if (copied || !ftp) return false;
        copied = mavlink_ftp::decode(ftp->payload).opcode == mavlink_ftp::Opcode::BurstReadFile;
        return copied;
    };
    // Two packets of the first stream and the end of the file are lost.
    sc.drop_ftp_reply = [seen = std::set<std::uint32_t>{}](const mavlink_ftp::Packet& p) mutable {
        const bool data = p.req_opcode == mavlink_ftp::Opcode::BurstReadFile &&
                          p.opcode == mavlink_ftp::Opcode::Ack;
        return data && (p.offset == 956 || p.offset == 4063 || p.offset >= 7170) &&
               seen.insert(p.offset).second;
    };
    ParamSimLink link(sc);
    const test_support::ParamSimResult r = link.run(120s);
    ASSERT_TRUE(r.ended);
    EXPECT_EQ(r.missing, 0u);
    EXPECT_EQ(link.vehicle().duplicated_bursts(), 1u);
    EXPECT_EQ(link.vehicle().overlapping_bursts(), 0u);
    EXPECT_EQ(link.vehicle().ftp_dropped(), 0u);
    // Each gap read once as the burst showed it and once more as the last reads go.
    EXPECT_LE(link.vehicle().ftp_requests(mavlink_ftp::Opcode::ReadFile), 8u);
}

} // namespace

} // namespace engine_param_download_lossy_test
