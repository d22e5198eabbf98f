// What the link's FTP transfers keep to, whatever the link loses: the whole session loop against
// every kind of simulated vehicle behind a 57,600- and a 19,200-baud radio (10 % loss, 2 %
// duplication, 1 % corruption, 80 ms each way), on a simulated clock, with a fault injected by rule
// into every phase of the transfers (an answer of each kind lost, held back, a request of each kind
// carried twice) on top of the radio's own, over many seeds:
//   - every file arrives exact, with its own size, and the parameters never fall back to the
//     parameter protocol;
//   - no burst is asked for while one streams, and no reset or open goes out while a stream of its
//     session may still be coming: no file streams twice but where the radio carried a burst read
//     twice;
//   - never more requests wait at the vehicle than its queue holds: none is dropped there but
//     where the radio carried requests twice;
//   - every transfer ends within its time-out rules.
#include "param_sim_vehicle.hpp"
#include "util/log.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <tuple>

namespace engine_ftp_properties_test {

namespace {

using namespace std::chrono_literals;
using mavlink_ftp::Opcode;
using test_support::FtpAnswer;
using test_support::FtpFaultPlan;
using test_support::FtpKind;
using test_support::ParamSimLink;
using test_support::ParamSimScenario;
using testing::Contains;
using testing::HasSubstr;
using testing::Matches;
using testing::Not;

struct Radio {
    const char* name;
    double bandwidth;
    std::chrono::seconds params_within; // the packed file, however the faults fall
};
const Radio radios[] = {{"57,600 baud", 5760, 60s}, {"19,200 baud", 1920, 120s}};

// One fault by rule, named for the trace.
struct Fault {
    std::string name;
    FtpFaultPlan plan;
};

std::vector<Fault> faults() {
    std::vector<Fault> out{{"none", {}}};
    for (const FtpAnswer answer : test_support::ftp_answers) {
        const std::string name(test_support::ftp_answer_name(answer));
        // The first of each kind (the packed file's), and the second (mostly the labels').
        for (const int nth : {1, 2})
            out.push_back(
                {fmt::format("lose {} #{}", name, nth), FtpFaultPlan{}.lose_answer(answer, nth)});
        out.push_back(
            {fmt::format("hold {} 1.5 s", name), FtpFaultPlan{}.hold_answer(answer, 1500ms)});
    }
    for (const Opcode op : {Opcode::ResetSessions, Opcode::OpenFileRO, Opcode::BurstReadFile,
                            Opcode::ReadFile, Opcode::TerminateSession})
        out.push_back({fmt::format("request {} twice", static_cast<int>(op)),
                       FtpFaultPlan{}.duplicate_request(op)});
    return out;
}

// Each kind of vehicle behind each radio under each fault, for the seeds `first` to `last`, each
// run named in the trace.
template <typename Run>
void for_each_run(const std::vector<Fault>& faults, std::uint32_t first, std::uint32_t last,
                  Run run) {
    for (const FtpKind kind : test_support::ftp_kinds)
        for (const Radio& radio : radios)
            for (const Fault& fault : faults)
                for (std::uint32_t seed = first; seed <= last; ++seed) {
                    SCOPED_TRACE(fmt::format("{}, {}, {}, seed {}",
                                             test_support::ftp_kind_name(kind), radio.name,
                                             fault.name, seed));
                    run(kind, radio, fault, seed);
                }
}

// The starts of the packed file (the first open, `packed_packets` long) and of the labels (the
// second, `label_packets`), by rule: each open's answer lost with the first N packets of the
// stream after it, for every N up to the file's length (at its length, every packet but the EOF);
// the EOF before the open's answer; a read's answer before the burst's first packet.
std::vector<Fault> start_faults(int packed_packets, int label_packets) {
    std::vector<Fault> out;
    for (const auto& [file, nth, packets] :
         {std::tuple{"packed file", 1, packed_packets}, std::tuple{"labels", 2, label_packets}}) {
        for (int n = 1; n <= packets; ++n)
            out.push_back({fmt::format("{}: the open's answer and {} packets lost", file, n),
                           FtpFaultPlan{}.lose_open_and_stream(n, nth)});
        out.push_back({fmt::format("{}: the EOF before the open's answer", file),
                       FtpFaultPlan{}.answer_behind(FtpAnswer::Open, FtpAnswer::Eof, nth)});
        out.push_back({fmt::format("{}: a read's answer before the burst's", file),
                       FtpFaultPlan{}.answer_behind(FtpAnswer::BurstFirst, FtpAnswer::Read, nth)});
    }
    return out;
}

ParamSimScenario radio_scenario(FtpKind kind, const Radio& radio, std::uint32_t seed) {
    ParamSimScenario sc;
    sc.kind = engine::LinkKind::Serial;
    sc.ftp_kind = kind;
    // ArduPilot paces its bursts at a third of a radio; the others stream at its pace.
    sc.burst_pace = kind == FtpKind::ArduPilot ? 3 : 1;
    sc.bandwidth = radio.bandwidth;
    sc.latency = 80ms;
    test_support::poor_radio(sc, seed);
    return sc;
}

// Three packets' worth of serial-port labels.
std::string uarts_txt() {
    std::string out;
    for (int port = 0; port < 8; ++port)
        out += fmt::format("SERIAL{} PORT{} baud=57600 protocol=MAVLink2 flow=off rxbuf=512\n",
                           port, port);
    return out;
}

test_support::Bytes log_file(std::size_t n, std::uint32_t seed) {
    test_support::Bytes b(n);
    for (std::size_t i = 0; i < n; ++i)
        b[i] = static_cast<std::uint8_t>((i * 31 + seed * 7) >> 3);
    return b;
}

// The parameters, then the labels' attempt (the vehicle has none); then the vehicle's rule is armed
// and the FTP tab asks for `path`: its results within `within`.
std::vector<protocol::FtpResultMsg> ftp_tab_download(ParamSimLink& link, bool& armed,
                                                     const std::string& path,
                                                     std::chrono::seconds within) {
    EXPECT_TRUE(link.run(120s).ended);
    link.run_for(5s);
    armed = true;
    link.commands().push(protocol::Command::FtpDownloadFile{path});
    return link.run_for(within).ftp_results;
}

// The one result of a command: a failure saying `message`.
void expect_failure(const std::vector<protocol::FtpResultMsg>& results, std::string_view message) {
    ASSERT_EQ(results.size(), 1u);
    const auto* failed = std::get_if<protocol::FtpResultMsg::Failed>(&results[0].value);
    ASSERT_TRUE(failed);
    EXPECT_EQ(failed->message, message);
}

// The parameters, then the FTP tab's download of `path`, cancelled 10 s into its first burst: the
// vehicle goes on streaming that burst (for minutes at a third of the radio's pace).
void cancel_a_running_burst(ParamSimLink& link, const std::string& path) {
    bool armed = false;
    (void)ftp_tab_download(link, armed, path, 10s);
    link.commands().push(protocol::Command::FtpCancel{});
    link.run_for(2s);
}

// A vehicle that paces its bursts at a packet every 100 ms, behind a clean 57,600-baud radio, with
// a log at `path`.
ParamSimScenario paced_log(const std::string& path, std::size_t bytes, std::uint32_t seed) {
    ParamSimScenario sc = radio_scenario(FtpKind::ArduPilot, radios[0], 1);
    sc.loss = sc.duplication = sc.corruption = 0;
    sc.burst_pace = 100.0 / 46.0;
    sc.param_count = 20;
    sc.ftp_files[path] = log_file(bytes, seed);
    return sc;
}

// The data packet numbered `k` past the burst read `req` (239 bytes at `offset`).
mavlink_ftp::Packet burst_packet(const mavlink_ftp::Packet& req, std::uint32_t k,
                                 std::uint32_t offset, bool complete) {
    mavlink_ftp::Packet p;
    p.seq = static_cast<std::uint16_t>(req.seq + 1 + k);
    p.session = req.session;
    p.opcode = Opcode::Ack;
    p.req_opcode = Opcode::BurstReadFile;
    p.offset = offset;
    p.size = 239;
    p.burst_complete = complete ? 1 : 0;
    return p;
}

class FtpProperties : public ::testing::Test {
protected:
    void SetUp() override {
        for (auto& [log, level] : levels_) {
            level = log->level();
            log->set_level(spdlog::level::err);
        }
    }
    void TearDown() override {
        for (auto& [log, level] : levels_)
            log->set_level(level);
    }

    // What the vehicle saw of the station's FTP requests: the properties every run keeps.
    static void expect_kept_to_the_vehicles_rules(const test_support::ParamSimVehicle& vehicle) {
        EXPECT_EQ(vehicle.overlapping_bursts(), 0u) << "a burst asked for while one streamed";
        EXPECT_EQ(vehicle.resets_in_stream(), 0u) << "a reset or open sent while its stream ran";
        EXPECT_EQ(vehicle.ftp_overfilled(), 0u)
            << "more of the station's requests waited than the vehicle's queue holds";
    }

private:
    std::vector<std::pair<std::shared_ptr<spdlog::logger>, spdlog::level::level_enum>> levels_{
        {logging::get("skarnvelde::engine"), {}}, {logging::get("skarnvelde::mavlink_ftp"), {}}};
};

// The packed parameter file, then the serial-port labels. What a stream brought is never streamed
// again: what it lost is read with plain reads.
TEST_F(FtpProperties, ThePackedFileAndTheLabels) {
    const std::string uarts = uarts_txt();
    const protocol::UartLabels labels = engine::parse_uart_labels(
        std::span(reinterpret_cast<const std::uint8_t*>(uarts.data()), uarts.size()));
    std::size_t runs = 0;
    std::size_t fired = 0;
    for_each_run(
        faults(), 1, 4,
        [&](FtpKind kind, const Radio& radio, const Fault& fault, std::uint32_t seed) {
            ParamSimScenario sc = radio_scenario(kind, radio, seed);
            sc.uarts_txt = uarts;
            sc.ftp_faults = fault.plan;
            ParamSimLink link(sc);
            const test_support::ParamSimResult r = link.run(radio.params_within);
            ASSERT_TRUE(r.ended) << "still downloading after " << r.secs << " s";
            EXPECT_EQ(r.missing, 0u);
            EXPECT_THAT(r.lines, Contains("MAVLink: FTP param.pck — 1000 params loaded"));
            EXPECT_THAT(r.lines, Not(Contains(HasSubstr("falling back"))));
            const test_support::ParamSimResult after = link.run_for(60s);
            EXPECT_EQ(link.state.uart_labels, labels);
            const auto& vehicle = link.vehicle();
            expect_kept_to_the_vehicles_rules(vehicle);
            EXPECT_EQ(vehicle.bursts_streaming_again(), 0u)
                << "a burst read for what a stream had brought";
            if (vehicle.duplicated_bursts() == 0) {
                EXPECT_LT(vehicle.streamed_bytes(), vehicle.file_size() + uarts.size() + 2 * 239)
                    << "a file streamed twice";
            }
            fired += vehicle.ftp_faults_fired();
            ++runs;
        });
    // Most rules met their phase (a rule for an answer no transfer asks for, or one the radio lost
    // first, does not fire).
    EXPECT_GT(fired, runs / 2);
}

// The starts of the packed file and the labels lost by rule (`start_faults`), on every kind of
// vehicle behind either radio and its weather:
//   - every download ends: the parameters all arrive and the labels load; a start lost for longer
//     than the load's time-outs allow (4 s without any answer, 8 s without a byte) may end the load
//     by them, saying so, and the parameter protocol takes over; a shorter one loads over FTP;
//   - after a stream, whichever attempt asked for it, no burst read goes for what it brought or
//     the gaps it left: those are read with plain reads;
//   - each file streams once, but where the radio lost a burst read on the way or carried one
//     twice, or where nothing of a stream reached the station (which it cannot tell from a burst
//     read lost);
//   - no more of the station's requests wait at the vehicle than its queue holds, and what goes
//     into a stream the station cannot see is one new attempt's reset and open at most.
TEST_F(FtpProperties, LostStartsEndAndStreamOnce) {
    const std::string uarts = uarts_txt();
    const protocol::UartLabels labels = engine::parse_uart_labels(
        std::span(reinterpret_cast<const std::uint8_t*>(uarts.data()), uarts.size()));
    const auto packets = [](std::size_t bytes) { return static_cast<int>((bytes + 238) / 239); };
    const int packed = packets(ParamSimLink({}).vehicle().file_size());
    std::size_t fired = 0;
    std::size_t runs = 0;
    // Seed 0: the radio itself loses nothing.
    for_each_run(
        start_faults(packed, packets(uarts.size())), 0, 4,
        [&](FtpKind kind, const Radio& radio, const Fault& fault, std::uint32_t seed) {
            ParamSimScenario sc = radio_scenario(kind, radio, seed);
            if (seed == 0) sc.loss = sc.duplication = sc.corruption = 0;
            sc.uarts_txt = uarts;
            sc.ftp_faults = fault.plan;
            ParamSimLink link(sc);
            const test_support::ParamSimResult r = link.run(radio.params_within);
            ASSERT_TRUE(r.ended) << "still downloading after " << r.secs << " s";
            EXPECT_EQ(r.missing, 0u);
            link.run_for(60s);
            EXPECT_EQ(link.state.uart_labels, labels);
            // The packets a lost start takes, at the vehicle's pace, with a second to
            // spare: within the load's wait for a byte it loads over FTP; on the poor
            // radio, which may lose the reset's answer too, within its wait for any.
            const auto& lost = fault.plan.lose_start;
            const auto pace = test_support::burst_interval(sc.burst_pace, sc.bandwidth);
            const std::chrono::seconds waits = seed == 0
                                                   ? mavlink_ftp::download_timeout
                                                   : mavlink_ftp::download_first_answer_timeout;
            const bool within =
                lost.empty() || lost[0].nth != 1 || lost[0].packets * pace + 1s < waits;
            if (within) {
                EXPECT_THAT(r.lines, Contains("MAVLink: FTP param.pck — 1000 params loaded"));
            } else if (!Matches(Contains("MAVLink: FTP param.pck — 1000 params loaded"))(r.lines)) {
                EXPECT_THAT(r.lines, Contains("MAVLink: FTP timeout — falling back"));
            }
            const auto& vehicle = link.vehicle();
            EXPECT_EQ(vehicle.bursts_streaming_again(), 0u)
                << "a burst read for what a stream had brought";
            if (vehicle.duplicated_bursts() + vehicle.lost_burst_reads() +
                    vehicle.unseen_streams() ==
                0) {
                EXPECT_LT(vehicle.streamed_bytes(), vehicle.file_size() + uarts.size() + 2 * 239)
                    << "a file streamed twice";
            }
            EXPECT_EQ(vehicle.overlapping_bursts(), 0u) << "a burst asked for while one streamed";
            EXPECT_LE(vehicle.resets_in_stream(), 2u)
                << "more than one attempt's reset and open sent into a stream";
            EXPECT_EQ(vehicle.ftp_overfilled(), 0u)
                << "more of the station's requests waited than the vehicle's queue holds";
            fired += vehicle.ftp_faults_fired();
            ++runs;
        });
    EXPECT_GT(fired, runs / 2);
}

// A flight log through the FTP tab after the parameters, as the operator asks for it: whole, with
// its own size, and the tab always answered.
TEST_F(FtpProperties, AFlightLogThroughTheFtpTab) {
    const std::string path = "/APM/LOGS/00000007.BIN";
    for_each_run(
        faults(), 1, 2,
        [&](FtpKind kind, const Radio& radio, const Fault& fault, std::uint32_t seed) {
            ParamSimScenario sc = radio_scenario(kind, radio, seed);
            const test_support::Bytes log = log_file(20'000 + seed * 977, seed);
            sc.ftp_files[path] = log;
            sc.ftp_faults = fault.plan;
            sc.param_count = 200;
            ParamSimLink link(sc);
            const test_support::ParamSimResult r = link.run(radio.params_within);
            ASSERT_TRUE(r.ended);
            link.run_for(5s); // the labels' attempt (the vehicle has none)
            link.commands().push(protocol::Command::FtpDownloadFile{path});
            // At the radio's pace (a third of it for ArduPilot) with room for losses.
            const test_support::ParamSimResult got = link.run_for(
                radio.bandwidth > 2000 ? std::chrono::seconds(60) : std::chrono::seconds(150));
            ASSERT_EQ(got.ftp_results.size(), 1u);
            const auto* file =
                std::get_if<protocol::FtpResultMsg::Downloaded>(&got.ftp_results[0].value);
            ASSERT_TRUE(file)
                << std::get<protocol::FtpResultMsg::Failed>(got.ftp_results[0].value).message;
            EXPECT_EQ(file->path, path);
            EXPECT_TRUE(file->data == log);
            expect_kept_to_the_vehicles_rules(link.vehicle());
        });
}

// The radio carries the log's first burst read twice behind a slow radio: the vehicle streams that
// burst again in full (tens of seconds of bytes the station holds already) before it reads on. The
// FTP tab waits for it, the vehicle at work, and the log arrives whole.
TEST_F(FtpProperties, ABurstStreamedAgainInFullIsWaitedFor) {
    const std::string path = "/APM/LOGS/00000008.BIN";
    ParamSimScenario sc = radio_scenario(FtpKind::ArduPilot, radios[1], 1);
    sc.loss = sc.duplication = sc.corruption = 0;
    sc.burst_cap = 100; // each burst's second stream takes about 40 s at this pace
    sc.param_count = 20;
    const test_support::Bytes log = log_file(100'000, 1);
    sc.ftp_files[path] = log;
    auto armed = std::make_shared<bool>(false);
    sc.duplicate_request = [armed](const mavlink::Frame& frame) {
        const auto ftp = mavlink::decode_as<mavlink::msg::FileTransferProtocol>(frame);
        if (!*armed || !ftp) return false;
        if (mavlink_ftp::decode(ftp->payload).opcode != Opcode::BurstReadFile) return false;
        *armed = false;
        return true;
    };
    ParamSimLink link(sc);
    const auto got = ftp_tab_download(link, *armed, path, 600s);
    ASSERT_EQ(got.size(), 1u);
    const auto* file = std::get_if<protocol::FtpResultMsg::Downloaded>(&got[0].value);
    ASSERT_TRUE(file) << std::get<protocol::FtpResultMsg::Failed>(got[0].value).message;
    EXPECT_TRUE(file->data == log);
    EXPECT_EQ(link.vehicle().duplicated_bursts(), 1u);
    expect_kept_to_the_vehicles_rules(link.vehicle());
}

// A vehicle that streams the log's first burst over and over (each stream flagged complete, then
// from its start again): a copy or two of a burst read are waited for, no more, and the FTP tab is
// answered by its time-out rule, saying that the vehicle keeps sending what it sent.
TEST_F(FtpProperties, ABurstStreamedOverAndOverHoldsNothing) {
    const std::string path = "/APM/LOGS/00000009.BIN";
    ParamSimScenario sc = paced_log(path, 100'000, 2);
    auto armed = std::make_shared<bool>(false);
    sc.ftp_override =
        [armed](const mavlink_ftp::Packet& req) -> std::optional<std::vector<mavlink_ftp::Packet>> {
        if (!*armed || req.opcode != Opcode::BurstReadFile) return std::nullopt;
        constexpr std::uint32_t per_stream = 40; // 4 s a stream
        std::vector<mavlink_ftp::Packet> out;
        for (std::uint32_t i = 0; i < 125 * per_stream; ++i) {
            const std::uint32_t k = i % per_stream;
            out.push_back(burst_packet(req, k, req.offset + k * 239, k + 1 == per_stream));
        }
        return out;
    };
    ParamSimLink link(sc);
    const auto got = ftp_tab_download(link, *armed, path, 120s);
    expect_failure(got, mavlink_ftp::timeout_resending);
}

// A loss-free 19,200-baud radio that loses a few packets of the packed file's stream (about 18 s
// long at ArduPilot's pace): the reads for those gaps wait at the vehicle behind the stream and are
// answered at the radio's pace once it ends. None is asked again while it may still wait there, so
// the vehicle's queue never overflows, the labels after it load, and no fault costs a fallback.
// Where the stream's first packets are lost, the read sent behind the burst read, unanswered too,
// shows the vehicle busy with it: the burst is not asked for again while it streams.
TEST_F(FtpProperties, ReadsQueuedBehindALongStreamAreAnsweredInTurn) {
    const std::string uarts = uarts_txt();
    for (const FtpKind kind : test_support::ftp_kinds) {
        for (const std::vector<int> lost :
             {std::vector<int>{1, 2, 3, 4}, std::vector<int>{3, 10, 20, 30},
              std::vector<int>{2, 4, 6, 8, 10, 12}, std::vector<int>{5, 6, 7, 8},
              std::vector<int>{27, 28, 29, 30, 31, 32}}) {
            SCOPED_TRACE(fmt::format("{}, packets {} lost", test_support::ftp_kind_name(kind),
                                     fmt::join(lost, ",")));
            ParamSimScenario sc = radio_scenario(kind, radios[1], 1);
            sc.loss = sc.duplication = sc.corruption = 0;
            sc.burst_pace = 3; // every kind at ArduPilot's pace: a stream as long as its
            sc.uarts_txt = uarts;
            for (const int nth : lost)
                sc.ftp_faults.lose_answer(FtpAnswer::BurstPacket, nth);
            ParamSimLink link(sc);
            const test_support::ParamSimResult r = link.run(radios[1].params_within);
            ASSERT_TRUE(r.ended);
            EXPECT_EQ(r.missing, 0u);
            EXPECT_THAT(r.lines, Not(Contains(HasSubstr("falling back"))));
            link.run_for(60s);
            EXPECT_FALSE(link.state.uart_labels.empty()) << "the labels were lost";
            expect_kept_to_the_vehicles_rules(link.vehicle());
            EXPECT_EQ(link.vehicle().ftp_dropped(), 0u);
            EXPECT_EQ(link.vehicle().ftp_faults_fired(), lost.size());
        }
    }
}

// The operator cancels a log whose burst the vehicle carries out whole (2,000 packets paced at a
// third of the radio: four minutes) and asks for a listing: it waits for the stream, saying so,
// and goes out once the stream ends.
TEST_F(FtpProperties, ACommandBehindACancelledBurstGoesOutOnceTheStreamEnds) {
    const std::string path = "/APM/LOGS/00000010.BIN";
    ParamSimScenario sc = radio_scenario(FtpKind::ArduPilot, radios[0], 1);
    sc.loss = sc.duplication = sc.corruption = 0;
    sc.param_count = 20;
    sc.ftp_files[path] = log_file(1'000'000, 3);
    ParamSimLink link(sc);
    cancel_a_running_burst(link, path);
    link.commands().push(protocol::Command::FtpListDir{"/APM/LOGS"});
    test_support::ParamSimResult waited = link.run_for(20s);
    EXPECT_TRUE(waited.ftp_results.empty());
    ASSERT_TRUE(link.state.ftp_waiting_for);
    EXPECT_GT(*link.state.ftp_waiting_for, 1000u);
    const test_support::ParamSimResult got = link.run_for(300s);
    ASSERT_EQ(got.ftp_results.size(), 1u);
    const auto* listing = std::get_if<protocol::FtpResultMsg::Listing>(&got.ftp_results[0].value);
    ASSERT_TRUE(listing)
        << std::get<protocol::FtpResultMsg::Failed>(got.ftp_results[0].value).message;
    EXPECT_FALSE(link.state.ftp_waiting_for);
    const auto& vehicle = link.vehicle();
    EXPECT_EQ(vehicle.ftp_dropped(), 0u);
    EXPECT_EQ(vehicle.overlapping_bursts(), 0u);
    // The cancel's own reset goes at once (it waits at the vehicle behind the stream); the
    // listing's waits for the stream to end.
    EXPECT_EQ(vehicle.resets_in_stream(), 1u);
}

// A vehicle that, once the log's first burst has streamed, streams its packets again and again,
// never flagged complete, answering nothing else: two copies of the stream are waited for, no
// more. The download fails by the tab's rule saying that the vehicle keeps sending what it sent,
// and the next command ends by the same rule.
TEST_F(FtpProperties, AStreamAgainForEverEndsEachCommandByTheRule) {
    const std::string path = "/APM/LOGS/00000011.BIN";
    ParamSimScenario sc = radio_scenario(FtpKind::ArduPilot, radios[0], 1);
    sc.loss = sc.duplication = sc.corruption = 0;
    sc.param_count = 20;
    sc.burst_cap = 100;
    sc.ftp_files[path] = log_file(327'803, 4);
    sc.ftp_faults.stream_again_for_ever(2); // the packed file's burst is the first
    ParamSimLink link(sc);
    bool armed = false;
    const auto got = ftp_tab_download(link, armed, path, 180s);
    expect_failure(got, mavlink_ftp::timeout_resending);
    EXPECT_EQ(link.vehicle().ftp_faults_fired(), 1u);

    link.commands().push(protocol::Command::FtpListDir{"/APM"});
    const test_support::ParamSimResult listing = link.run_for(60s);
    expect_failure(listing.ftp_results, mavlink_ftp::timeout_resending);
}

// A vehicle that answers every burst read with one packet, the same, again and again, 100 ms
// apart and without end (busy with it, it answers nothing else): only new bytes count, so each
// transfer ends by its time-out rules, and none holds the link for the next. The packed file falls
// back to the parameter protocol, the labels give up, the FTP tab is answered, and a parameter
// refresh starts and falls back in its turn.
TEST_F(FtpProperties, AVehicleRepeatingOnePacketHoldsNothing) {
    ParamSimScenario sc = radio_scenario(FtpKind::ArduPilot, radios[0], 1);
    sc.loss = sc.duplication = sc.corruption = 0;
    sc.burst_pace = 100.0 / 46.0; // a packet every 100 ms
    sc.uarts_txt = uarts_txt();
    sc.ftp_override =
        [](const mavlink_ftp::Packet& req) -> std::optional<std::vector<mavlink_ftp::Packet>> {
        if (req.opcode != Opcode::BurstReadFile) return std::nullopt;
        return std::vector<mavlink_ftp::Packet>(5000, burst_packet(req, 0, req.offset, false));
    };
    ParamSimLink link(sc);
    const test_support::ParamSimResult params = link.run(60s);
    ASSERT_TRUE(params.ended);
    EXPECT_EQ(params.missing, 0u);
    const auto fell_back =
        std::find(params.lines.begin(), params.lines.end(), "MAVLink: FTP timeout — falling back");
    ASSERT_NE(fell_back, params.lines.end());
    EXPECT_LE(params.line_secs[static_cast<std::size_t>(fell_back - params.lines.begin())], 10.0);

    // The labels give up within their time-out; the FTP tab is then answered by its own rules,
    // saying that the vehicle keeps sending what it sent.
    link.run_for(15s);
    link.commands().push(protocol::Command::FtpListDir{"/APM"});
    const test_support::ParamSimResult listing = link.run_for(30s);
    expect_failure(listing.ftp_results, mavlink_ftp::timeout_resending);

    // A parameter refresh: its file download starts at once and falls back in its turn.
    link.commands().push(protocol::Command::FetchParams{});
    const test_support::ParamSimResult refresh = link.run(30s);
    ASSERT_TRUE(refresh.ended);
    EXPECT_THAT(refresh.lines, Contains("MAVLink: FTP timeout — falling back"));
    EXPECT_EQ(refresh.missing, 0u);
}

// A paced ArduPilot behind a clean 57,600-baud radio, its heartbeats each second, with a 1 MB log
// at `log` (its bursts take four minutes at this pace) and a 20 KB one at `next`.
ParamSimScenario two_logs(const std::string& log, const std::string& next, std::uint32_t seed) {
    ParamSimScenario sc = radio_scenario(FtpKind::ArduPilot, radios[0], 1);
    sc.loss = sc.duplication = sc.corruption = 0;
    sc.param_count = 20;
    sc.heartbeat_every = 1s;
    sc.ftp_files[log] = log_file(1'000'000, seed);
    sc.ftp_files[next] = log_file(20'000, seed + 1);
    return sc;
}

// The one result of a command: a file with `content`, downloaded.
void expect_downloaded(const std::vector<protocol::FtpResultMsg>& results,
                       const test_support::Bytes& content) {
    ASSERT_EQ(results.size(), 1u);
    const auto* file = std::get_if<protocol::FtpResultMsg::Downloaded>(&results[0].value);
    ASSERT_TRUE(file) << std::get<protocol::FtpResultMsg::Failed>(results[0].value).message;
    EXPECT_TRUE(file->data == content);
}

// The operator cancels a log whose burst the vehicle carries out whole (2,000 packets at a third of
// the radio: four minutes) and asks for another file: the download waits for the stream, saying
// so. The link fades for 3.5 s meanwhile (nothing either way, heartbeats included): the wait holds
// through the fade and counts on once the stream comes back. The download goes out after the
// stream and completes; no reset or open goes out while the stream runs.
TEST_F(FtpProperties, AFadeDoesNotEndAWaitBehindAnEarlierStream) {
    const std::string path = "/APM/LOGS/00000012.BIN";
    const std::string next = "/APM/LOGS/00000013.BIN";
    const ParamSimScenario sc = two_logs(path, next, 5);
    ParamSimLink link(sc);
    cancel_a_running_burst(link, path);
    link.commands().push(protocol::Command::FtpDownloadFile{next});
    EXPECT_TRUE(link.run_for(5s).ftp_results.empty());
    ASSERT_TRUE(link.state.ftp_waiting_for);
    const std::uint32_t before = *link.state.ftp_waiting_for;
    link.vehicle().fade(link.clock.steady(), 3500ms);
    for (int second = 1; second <= 4; ++second) {
        EXPECT_TRUE(link.run_for(1s).ftp_results.empty());
        ASSERT_TRUE(link.state.ftp_waiting_for) << "the wait ended " << second << " s into it";
    }
    EXPECT_TRUE(link.run_for(5s).ftp_results.empty());
    ASSERT_TRUE(link.state.ftp_waiting_for);
    EXPECT_LT(*link.state.ftp_waiting_for, before - 20) << "the stream came back";
    expect_downloaded(link.run_for(300s).ftp_results, sc.ftp_files.at(next));
    EXPECT_FALSE(link.state.ftp_waiting_for);
    // The cancel's own reset went at once (it waits at the vehicle behind the stream); the
    // download's waited for the stream to end.
    EXPECT_EQ(link.vehicle().resets_in_stream(), 1u);
    EXPECT_EQ(link.vehicle().ftp_dropped(), 0u);
}

// As above, but a relay holds the vehicle's FTP messages for 40 s from the cancel on while its
// heartbeats pass (an FTP worker that stalls, as the station sees it): the next download, which
// cannot see the stream, fails by its time-outs, and the operator asks for it again at once. The
// held stream then goes on, new packets of the cancelled burst: a stream still running, never data
// sent again. The retry waits for it, saying so, and completes.
TEST_F(FtpProperties, ARetryAfterAFailureBehindARunningStreamWaitsForIt) {
    const std::string path = "/APM/LOGS/00000014.BIN";
    const std::string next = "/APM/LOGS/00000015.BIN";
    const ParamSimScenario sc = two_logs(path, next, 7);
    ParamSimLink link(sc);
    bool armed = false;
    (void)ftp_tab_download(link, armed, path, 10s);
    link.vehicle().hold_ftp(link.clock.steady(), 40s);
    link.commands().push(protocol::Command::FtpCancel{});
    link.run_for(2s);
    link.commands().push(protocol::Command::FtpDownloadFile{next});
    const test_support::ParamSimResult failed = link.run_for(35s);
    ASSERT_EQ(failed.ftp_results.size(), 1u);
    ASSERT_TRUE(
        std::holds_alternative<protocol::FtpResultMsg::Failed>(failed.ftp_results[0].value));
    link.commands().push(protocol::Command::FtpDownloadFile{next});
    EXPECT_TRUE(link.run_for(20s).ftp_results.empty());
    ASSERT_TRUE(link.state.ftp_waiting_for) << "the retry does not say what it waits for";
    expect_downloaded(link.run_for(300s).ftp_results, sc.ftp_files.at(next));
}

// A vehicle whose burst streams 100 packets (flagged complete: it caps them there), then sends its
// first packet again at a wrong offset flagged complete, the same packet at its right offset, and
// three old packets, over and over, answering nothing else. Its stream again counts for two copies
// of the stream, no more: the download fails by the tab's rule saying that the vehicle keeps
// sending what it sent, and the listing after it waits no packet count (nothing advances) and ends
// by the same rule.
TEST_F(FtpProperties, AStreamStartingOverAndOverIsNeverAFirstStream) {
    const std::string path = "/APM/LOGS/00000016.BIN";
    ParamSimScenario sc = paced_log(path, 1'000'000, 9);
    auto armed = std::make_shared<bool>(false);
    sc.ftp_override =
        [armed](const mavlink_ftp::Packet& req) -> std::optional<std::vector<mavlink_ftp::Packet>> {
        if (!*armed || req.opcode != Opcode::BurstReadFile) return std::nullopt;
        *armed = false;
        std::vector<mavlink_ftp::Packet> out;
        for (std::uint32_t k = 0; k < 100; ++k)
            out.push_back(burst_packet(req, k, req.offset + k * 239, k == 99));
        for (int cycle = 0; cycle < 800; ++cycle) {
            out.push_back(burst_packet(req, 0, req.offset + 5000, true));
            out.push_back(burst_packet(req, 0, req.offset, false));
            for (std::uint32_t k = 1; k < 4; ++k)
                out.push_back(burst_packet(req, k, req.offset + k * 239, false));
        }
        return out;
    };
    ParamSimLink link(sc);
    const auto got = ftp_tab_download(link, *armed, path, 90s);
    expect_failure(got, mavlink_ftp::timeout_resending);
    link.commands().push(protocol::Command::FtpListDir{"/APM"});
    std::vector<protocol::FtpResultMsg> listed;
    for (int second = 0; second < 40 && listed.empty(); ++second) {
        listed = link.run_for(1s).ftp_results;
        EXPECT_FALSE(link.state.ftp_waiting_for) << "a count shown " << second << " s in";
    }
    expect_failure(listed, mavlink_ftp::timeout_resending);
}

// A lost answer to the packed file's open costs no wait, whatever the vehicle's sessions: what went
// behind the open is answered (a vehicle that numbers its sessions refuses it, in a session of its
// own) and shows that the open was answered, so the open goes again at once.
TEST_F(FtpProperties, ALostOpenAnswerCostsNoWait) {
    for (const FtpKind kind : test_support::ftp_kinds) {
        SCOPED_TRACE(test_support::ftp_kind_name(kind));
        ParamSimScenario sc = radio_scenario(kind, radios[0], 1);
        sc.loss = sc.duplication = sc.corruption = 0;
        sc.burst_pace = 3;
        const double clean = ParamSimLink(sc).run(radios[0].params_within).secs;
        auto dropped = std::make_shared<bool>(false);
        sc.drop_ftp_reply = [dropped](const mavlink_ftp::Packet& p) {
            if (*dropped || p.req_opcode != Opcode::OpenFileRO) return false;
            return *dropped = true;
        };
        ParamSimLink link(sc);
        const test_support::ParamSimResult r = link.run(radios[0].params_within);
        ASSERT_TRUE(*dropped);
        ASSERT_TRUE(r.ended);
        EXPECT_EQ(r.missing, 0u);
        EXPECT_THAT(r.lines, Not(Contains(HasSubstr("falling back"))));
        // The open again, and its answer, a round trip on this radio.
        EXPECT_LT(r.secs, clean + 1.0) << "clean run: " << clean << " s";
        expect_kept_to_the_vehicles_rules(link.vehicle());
    }
}

// The packed file's first burst read and the read sent behind it are lost on the way to a paced
// vehicle whose telemetry keeps coming (a heartbeat each second, its attitude five times a second):
// the vehicle answered the open and then had nothing to do. Its heartbeats show the link heard all
// along, so there is no fade to wait through: the burst is asked for again after the usual wait for
// a first packet (the pace of the packets not known yet), not the seconds a fade would take, and
// the loss costs about that wait. The parameters load over FTP, the file streamed once.
TEST_F(FtpProperties, ALostBurstReadIsAskedAgainAfterTheUsualWait) {
    for (const Radio& radio : radios) {
        SCOPED_TRACE(radio.name);
        ParamSimScenario sc = radio_scenario(FtpKind::ArduPilot, radio, 1);
        sc.loss = sc.duplication = sc.corruption = 0;
        sc.heartbeat_every = 1s;
        sc.attitude_every = 200ms;
        const double clean = ParamSimLink(sc).run(radio.params_within).secs;
        // The relay: when each burst read left the station, and the first one and the read behind
        // it lost.
        struct Relay {
            ParamSimLink* link = nullptr;
            std::vector<double> bursts; // seconds since the link opened
            int lost = 0;
        };
        const auto relay = std::make_shared<Relay>();
        sc.drop_request = [relay](const mavlink::Frame& frame) {
            const auto ftp = mavlink::decode_as<mavlink::msg::FileTransferProtocol>(frame);
            if (!ftp) return false;
            const Opcode op = mavlink_ftp::decode(ftp->payload).opcode;
            if (op == Opcode::BurstReadFile)
                relay->bursts.push_back(
                    std::chrono::duration<double>(relay->link->clock.steady().time_since_epoch())
                        .count());
            const bool lose = (op == Opcode::BurstReadFile && relay->lost == 0) ||
                              (op == Opcode::ReadFile && relay->lost == 1);
            return lose && ++relay->lost;
        };
        ParamSimLink link(sc);
        relay->link = &link;
        const test_support::ParamSimResult r = link.run(radio.params_within);
        ASSERT_EQ(relay->lost, 2);
        ASSERT_TRUE(r.ended);
        EXPECT_EQ(r.missing, 0u);
        EXPECT_THAT(r.lines, Contains("MAVLink: FTP param.pck — 1000 params loaded"));
        EXPECT_THAT(r.lines, Not(Contains(HasSubstr("falling back"))));
        ASSERT_GE(relay->bursts.size(), 2u);
        // Asked again after the usual wait for a first packet: no sooner than its shortest, no
        // later than its longest and the open's answer (the second heartbeat, 2 s in, shows the
        // link's pace); not after the 6 s a wait through a fade would take.
        const double again = relay->bursts[1] - relay->bursts[0];
        const std::chrono::duration<double> shortest =
            mavlink_ftp::min_answer_wait + mavlink_ftp::first_packet_allowance;
        EXPECT_GE(again, shortest.count());
        EXPECT_LE(again,
                  std::chrono::duration<double>(mavlink_ftp::max_first_packet_wait).count() + 0.5);
        EXPECT_LT(r.secs, clean + 3.5) << "clean run: " << clean << " s";
        EXPECT_LT(link.vehicle().streamed_bytes(), link.vehicle().file_size() + 2 * 239)
            << "the file streamed twice";
        expect_kept_to_the_vehicles_rules(link.vehicle());
    }
}

// A relay that loses the answer to the first open it sees once armed, and the first `packets` data
// packets of the first burst after that: the open's answer and its stream's first packets. As the
// vehicle takes that burst read, `at_stream` is called (a test fades the link there).
std::function<bool(const mavlink_ftp::Packet&)>
lose_open_and_first_packets(std::shared_ptr<bool> armed, std::shared_ptr<int> lost, int packets = 1,
                            std::function<void()> at_stream = {}) {
    auto streaming = std::make_shared<bool>(false);
    return [armed, lost, packets, at_stream, streaming](const mavlink_ftp::Packet& p) {
        if (!*armed) return false;
        if (*lost == 0) {
            if (p.req_opcode != Opcode::OpenFileRO) return false;
            return ++*lost, true;
        }
        if (p.req_opcode != Opcode::BurstReadFile || p.opcode != Opcode::Ack) return false;
        if (!std::exchange(*streaming, true) && at_stream) at_stream();
        if (*lost > packets) return false;
        return ++*lost, true;
    };
}

// The answer to the open and the first packet of the stream behind it are lost on a loss-free
// paced link: the vehicle opened the file and streams it for the burst read sent behind the open.
// That stream, for this download's own attempt in its session, is the file's bytes: the attempt
// is not given up while it may still come, its bytes are taken, and the parameters load over FTP,
// the file streamed once, with no fall-back. The FTP tab's download over the same losses arrives
// whole.
TEST_F(FtpProperties, TheStreamBehindAnOpenWhoseAnswerWasLostIsTheFile) {
    for (const Radio& radio : radios) {
        for (const FtpKind kind : test_support::ftp_kinds) {
            SCOPED_TRACE(fmt::format("{}, {}", radio.name, test_support::ftp_kind_name(kind)));
            ParamSimScenario sc = radio_scenario(kind, radio, 1);
            sc.loss = sc.duplication = sc.corruption = 0;
            sc.burst_pace = 3;
            const double clean = ParamSimLink(sc).run(radio.params_within).secs;
            const auto lost = std::make_shared<int>(0);
            sc.drop_ftp_reply = lose_open_and_first_packets(std::make_shared<bool>(true), lost);
            ParamSimLink link(sc);
            const test_support::ParamSimResult r = link.run(radio.params_within);
            ASSERT_EQ(*lost, 2);
            ASSERT_TRUE(r.ended);
            EXPECT_EQ(r.missing, 0u);
            EXPECT_THAT(r.lines, Contains("MAVLink: FTP param.pck — 1000 params loaded"));
            EXPECT_THAT(r.lines, Not(Contains(HasSubstr("falling back"))));
            EXPECT_LT(r.secs, clean + 3.0) << "clean run: " << clean << " s";
            EXPECT_LT(link.vehicle().streamed_bytes(), link.vehicle().file_size() + 2 * 239)
                << "the file streamed twice";
            expect_kept_to_the_vehicles_rules(link.vehicle());
        }
        SCOPED_TRACE(fmt::format("{}, the FTP tab", radio.name));
        const std::string path = "/APM/LOGS/00000020.BIN";
        ParamSimScenario sc = radio_scenario(FtpKind::ArduPilot, radio, 1);
        sc.loss = sc.duplication = sc.corruption = 0;
        sc.burst_pace = 3;
        sc.param_count = 20;
        sc.ftp_files[path] = log_file(30'000, 21);
        const auto armed = std::make_shared<bool>(false);
        const auto lost = std::make_shared<int>(0);
        sc.drop_ftp_reply = lose_open_and_first_packets(armed, lost);
        ParamSimLink link(sc);
        const auto got = ftp_tab_download(link, *armed, path, radio.bandwidth > 2000 ? 60s : 120s);
        EXPECT_EQ(*lost, 2);
        expect_downloaded(got, sc.ftp_files.at(path));
        expect_kept_to_the_vehicles_rules(link.vehicle());
    }
}

// A fade at the open, on paced vehicles that send their heartbeat each second or only once: the
// open's answer is lost and with it (a) the first 8 packets of the stream behind it, over 3 s at
// 19,200 baud, or (b) everything, both ways, for 4 s from the moment the vehicle takes that
// stream's burst read, the vehicle going on. The stream the vehicle sends for the download's own
// burst read is the file's, its first packets lost for seconds, and it is taken however late it
// comes. A burst read the vehicle may be busy with (what went behind it is unanswered too) waits
// for its first packet only while the link carries the vehicle's messages: a fade of the whole
// link asks for nothing again. Where the heartbeats show the link heard all along (a), the burst
// read is given up after the usual wait, once, and what goes out for it waits at the vehicle
// behind the stream (its attempt's reset, open and read, or reads that ask whether the burst
// streams), so the vehicle's queue never overflows; the stream is taken, what it lost is read
// with plain reads, and the file streams once. Where they cannot tell a fade
// (a single heartbeat), a burst read is waited for 6 s before the pace is known: the stream comes
// within it, and no reset or burst read goes out while it comes. The parameters load over FTP
// with no fall-back; the FTP tab's log, over the same weather at its first stream, arrives whole.
TEST_F(FtpProperties, AFadeAtTheOpenKeepsItsStream) {
    struct Weather {
        const char* name;
        int packets;                    // of the stream, lost after the open's answer
        std::chrono::milliseconds fade; // the whole link, as the vehicle takes the burst read
    };
    const Weather weathers[] = {
        {"the open's answer and 8 packets lost", 8, 0ms},
        {"the open's answer lost, the link silent for 4 s", 0, 4000ms},
    };
    // The weather on `sc`'s link once `armed` is set: how much it lost and faded, for the checks.
    struct Relay {
        std::shared_ptr<bool> armed = std::make_shared<bool>(false);
        std::shared_ptr<int> lost = std::make_shared<int>(0);
        std::shared_ptr<ParamSimLink*> link = std::make_shared<ParamSimLink*>(nullptr);
        std::shared_ptr<bool> faded = std::make_shared<bool>(false);
    };
    const auto weather = [](ParamSimScenario& sc, const Weather& w,
                            std::chrono::milliseconds heartbeats) {
        Relay relay;
        sc.loss = sc.duplication = sc.corruption = 0;
        sc.burst_pace = 3;
        sc.heartbeat_every = heartbeats;
        sc.drop_ftp_reply =
            lose_open_and_first_packets(relay.armed, relay.lost, w.packets, [relay, fade = w.fade] {
                if (fade.count() == 0) return;
                ParamSimLink& link = **relay.link;
                link.vehicle().fade(link.clock.steady(), fade);
                *relay.faded = true;
            });
        return relay;
    };
    // What the vehicle saw: the rules kept, but where the burst read was given up into the stream
    // (the link heard all along while the stream's first packets were lost).
    const auto expect_kept = [](const test_support::ParamSimVehicle& vehicle, bool asked_again) {
        if (!asked_again) {
            expect_kept_to_the_vehicles_rules(vehicle);
            return;
        }
        EXPECT_EQ(vehicle.overlapping_bursts(), 0u) << "a burst asked for into the stream";
        EXPECT_LE(vehicle.resets_in_stream(), 2u) << "more than one attempt's reset and open";
        EXPECT_EQ(vehicle.ftp_overfilled(), 0u)
            << "more of the station's requests waited than the vehicle's queue holds";
    };
    for (const auto heartbeats : {0ms, 1000ms}) {
        for (const Radio& radio : radios) {
            for (const Weather& w : weathers) {
                const std::string trace =
                    fmt::format("{}, {}, heartbeats {} ms", radio.name, w.name, heartbeats.count());
                const bool asked_again = heartbeats.count() > 0 && w.packets > 0;
                for (const FtpKind kind : test_support::ftp_kinds) {
                    SCOPED_TRACE(fmt::format("{}, {}", trace, test_support::ftp_kind_name(kind)));
                    ParamSimScenario sc = radio_scenario(kind, radio, 1);
                    const Relay relay = weather(sc, w, heartbeats);
                    *relay.armed = true;
                    ParamSimLink link(sc);
                    *relay.link = &link;
                    const test_support::ParamSimResult r = link.run(radio.params_within);
                    ASSERT_EQ(*relay.lost, 1 + w.packets);
                    ASSERT_EQ(*relay.faded, w.fade.count() > 0);
                    ASSERT_TRUE(r.ended);
                    EXPECT_EQ(r.missing, 0u);
                    EXPECT_THAT(r.lines, Contains("MAVLink: FTP param.pck — 1000 params loaded"));
                    EXPECT_THAT(r.lines, Not(Contains(HasSubstr("falling back"))));
                    EXPECT_LT(link.vehicle().streamed_bytes(), link.vehicle().file_size() + 2 * 239)
                        << "the file streamed twice";
                    EXPECT_EQ(link.vehicle().bursts_streaming_again(), 0u)
                        << "a burst read for what the stream had brought";
                    expect_kept(link.vehicle(), asked_again);
                }
                SCOPED_TRACE(fmt::format("{}, the FTP tab", trace));
                const std::string path = "/APM/LOGS/00000021.BIN";
                ParamSimScenario sc = radio_scenario(FtpKind::ArduPilot, radio, 1);
                sc.param_count = 20;
                sc.ftp_files[path] = log_file(30'000, 22);
                const Relay relay = weather(sc, w, heartbeats);
                ParamSimLink link(sc);
                *relay.link = &link;
                const auto got =
                    ftp_tab_download(link, *relay.armed, path, radio.bandwidth > 2000 ? 60s : 120s);
                EXPECT_EQ(*relay.lost, 1 + w.packets);
                EXPECT_EQ(*relay.faded, w.fade.count() > 0);
                expect_downloaded(got, sc.ftp_files.at(path));
                expect_kept(link.vehicle(), asked_again);
            }
        }
    }
}

// The open's answer and the stream's first packets lost for about 7 s while the vehicle's
// heartbeats come: longer than a burst read waits for its first packet, so the attempt is given up
// and the open goes again (on a vehicle that numbers its sessions, the burst read again). The
// stream, the download's own file in its session, still comes: its packets are the file's bytes,
// taken however late they come, and the parameters load over FTP with no fall-back.
TEST_F(FtpProperties, AStreamThatComesAfterItsAttemptWasGivenUpIsTaken) {
    struct Case {
        const Radio& radio;
        std::uint16_t params;
        int packets; // lost after the open's answer: about 7 s of the stream
    };
    const Case cases[] = {{radios[0], 3000, 51}, {radios[1], 1000, 17}};
    for (const Case& c : cases) {
        for (const FtpKind kind : test_support::ftp_kinds) {
            SCOPED_TRACE(fmt::format("{}, {}", c.radio.name, test_support::ftp_kind_name(kind)));
            ParamSimScenario sc = radio_scenario(kind, c.radio, 1);
            sc.loss = sc.duplication = sc.corruption = 0;
            sc.burst_pace = 3;
            sc.heartbeat_every = 1s;
            sc.param_count = c.params;
            const auto lost = std::make_shared<int>(0);
            sc.drop_ftp_reply =
                lose_open_and_first_packets(std::make_shared<bool>(true), lost, c.packets);
            ParamSimLink link(sc);
            const test_support::ParamSimResult r = link.run(c.radio.params_within);
            ASSERT_EQ(*lost, 1 + c.packets);
            ASSERT_TRUE(r.ended);
            EXPECT_EQ(r.missing, 0u);
            EXPECT_THAT(r.lines, Contains(fmt::format("MAVLink: FTP param.pck — {} params loaded",
                                                      c.params)));
            EXPECT_THAT(r.lines, Not(Contains(HasSubstr("falling back"))));
        }
    }
}

// The time of the first console line `line` in `r`, since the loop started.
std::optional<double> line_at(const test_support::ParamSimResult& r, std::string_view line) {
    const auto it = std::find(r.lines.begin(), r.lines.end(), line);
    if (it == r.lines.end()) return std::nullopt;
    return r.line_secs[static_cast<std::size_t>(it - r.lines.begin())];
}

// A relay in front of a loss-free 19,200-baud radio loses the packed file's open answer and the
// first 6, 8 or 12 packets of the stream after it, while the vehicle's telemetry flows (a heartbeat
// each second, its attitude five times a second): no fade to wait through, so the burst read is
// given up after the usual wait, and what goes out for it (a new attempt, or on a vehicle that
// numbers its sessions a read that asks whether the burst streams) waits at the vehicle behind the
// stream. The stream is the file's and is taken; what it lost is read with plain reads, never
// streamed again. The file streams once, and the labels load within 3 s of the parameters.
TEST_F(FtpProperties, ALostStartCostsOneStream) {
    const std::string uarts = uarts_txt();
    for (const int packets : {6, 8, 12}) {
        for (const FtpKind kind : test_support::ftp_kinds) {
            SCOPED_TRACE(fmt::format("{}, the open's answer and {} packets lost",
                                     test_support::ftp_kind_name(kind), packets));
            ParamSimScenario sc = radio_scenario(kind, radios[1], 1);
            sc.loss = sc.duplication = sc.corruption = 0;
            sc.burst_pace = 3;
            sc.heartbeat_every = 1s;
            sc.attitude_every = 200ms;
            sc.uarts_txt = uarts;
            const auto lost = std::make_shared<int>(0);
            sc.drop_ftp_reply =
                lose_open_and_first_packets(std::make_shared<bool>(true), lost, packets);
            ParamSimLink link(sc);
            const test_support::ParamSimResult r = link.run(radios[1].params_within);
            ASSERT_EQ(*lost, 1 + packets);
            ASSERT_TRUE(r.ended);
            EXPECT_EQ(r.missing, 0u);
            EXPECT_THAT(r.lines, Not(Contains(HasSubstr("falling back"))));
            const auto params = line_at(r, "MAVLink: FTP param.pck — 1000 params loaded");
            const auto labels = line_at(link.run_for(30s), "MAVLink: loaded 8 UART labels from FC");
            ASSERT_TRUE(params);
            ASSERT_TRUE(labels) << "the labels did not load";
            EXPECT_LE(*labels - *params, 3.0);
            const auto& vehicle = link.vehicle();
            EXPECT_EQ(vehicle.bursts_streaming_again(), 0u)
                << "a burst read for what the stream had sent";
            EXPECT_LT(vehicle.streamed_bytes(), vehicle.file_size() + uarts.size() + 2 * 239)
                << "a file streamed twice";
            EXPECT_EQ(vehicle.overlapping_bursts(), 0u) << "a burst read sent into the stream";
            EXPECT_EQ(vehicle.ftp_overfilled(), 0u);
        }
    }
}

// The labels' stream and reads go unanswered (a relay drops their answers once the parameters have
// loaded): the labels give up by their own rule, 8 s without a byte, and the console says so in
// one line. The FTP client is then free for the FTP tab's next operation.
TEST_F(FtpProperties, TheLabelsSayWhenTheyGiveUp) {
    ParamSimScenario sc = radio_scenario(FtpKind::ArduPilot, radios[0], 1);
    sc.loss = sc.duplication = sc.corruption = 0;
    sc.heartbeat_every = 1s;
    sc.param_count = 20;
    sc.uarts_txt = uarts_txt();
    sc.ftp_files["/APM/LOGS/00000023.BIN"] = log_file(1000, 23);
    const auto armed = std::make_shared<bool>(false);
    sc.drop_ftp_reply = [armed](const mavlink_ftp::Packet& p) {
        return *armed &&
               (p.req_opcode == Opcode::BurstReadFile || p.req_opcode == Opcode::ReadFile);
    };
    ParamSimLink link(sc);
    const test_support::ParamSimResult params = link.run(60s);
    ASSERT_TRUE(params.ended);
    *armed = true;
    const test_support::ParamSimResult labels = link.run_for(20s);
    const std::string gave_up = "MAVLink: FTP timeout — UART labels not loaded";
    EXPECT_EQ(std::count(labels.lines.begin(), labels.lines.end(), gave_up), 1);
    const auto at = line_at(labels, gave_up);
    ASSERT_TRUE(at);
    EXPECT_GE(*at - params.secs,
              std::chrono::duration<double>(mavlink_ftp::download_timeout).count());
    EXPECT_LE(*at - params.secs,
              std::chrono::duration<double>(mavlink_ftp::download_timeout).count() + 1.5);
    EXPECT_TRUE(link.state.uart_labels.empty());

    link.commands().push(protocol::Command::FtpListDir{"/APM/LOGS"});
    const test_support::ParamSimResult listed = link.run_for(10s);
    ASSERT_EQ(listed.ftp_results.size(), 1u);
    EXPECT_TRUE(
        std::holds_alternative<protocol::FtpResultMsg::Listing>(listed.ftp_results[0].value));
}

// The whole link silent for 10 s in the middle of the packed file's stream, on a paced vehicle
// whose heartbeats have shown the link's pace: longer than the load's 8 s without a new byte, but
// that clock counts only the time the link carried the vehicle's messages, so the parameters load
// over FTP once the link is back. A vehicle gone for good ends the load once the link has been
// silent for the dead link's time, and the parameter protocol takes over.
TEST_F(FtpProperties, AFadeInTheStreamIsNoSilenceOfTheVehicle) {
    for (const Radio& radio : radios) {
        for (const auto fade : {std::chrono::seconds(10), std::chrono::seconds(3600)}) {
            SCOPED_TRACE(fmt::format("{}, the link silent for {} s", radio.name, fade.count()));
            ParamSimScenario sc = radio_scenario(FtpKind::ArduPilot, radio, 1);
            sc.loss = sc.duplication = sc.corruption = 0;
            sc.burst_pace = 3;
            sc.heartbeat_every = 1s;
            // 3,000 parameters: at a third of either radio the stream outlasts the fade's start.
            sc.param_count = 3000;
            ParamSimLink link(sc);
            link.vehicle().fade(link.clock.steady() + 4s, fade);
            const test_support::ParamSimResult r = link.run(120s);
            const auto fell_back =
                std::find(r.lines.begin(), r.lines.end(), "MAVLink: FTP timeout — falling back");
            if (fade < mavlink_ftp::dead_link_silence) {
                EXPECT_TRUE(r.ended);
                EXPECT_EQ(r.missing, 0u);
                EXPECT_THAT(r.lines, Contains("MAVLink: FTP param.pck — 3000 params loaded"));
                EXPECT_EQ(fell_back, r.lines.end());
                continue;
            }
            ASSERT_NE(fell_back, r.lines.end());
            const double at = r.line_secs[static_cast<std::size_t>(fell_back - r.lines.begin())];
            EXPECT_GE(at, 4.0 + mavlink_ftp::dead_link_silence.count() - 1);
            EXPECT_LE(at, 4.0 + mavlink_ftp::dead_link_silence.count() + 1);
        }
    }
}

// The operator cancels a log whose burst the vehicle carries out whole and asks for something
// else, which waits behind the stream, saying so. Then the link goes dead (nothing either way, for
// good): the wait holds as it does through a fade, but no longer than the tab's three 5-s
// time-outs allow an operation without news; then the listing or the download ends saying that
// the link went silent, and a parameter refresh falls back as it does when the vehicle does not
// answer. An 8-s fade is held through, and what waits goes out once the stream ends.
TEST_F(FtpProperties, ADeadLinkEndsAWaitBehindAnEarlierStream) {
    enum class Next : std::uint8_t { Listing, Download, Refresh };
    struct Case {
        const char* what;
        Next next;
        std::chrono::seconds fade;
    };
    const Case cases[] = {
        {"a listing, the link dead", Next::Listing, 3600s},
        {"a download, the link dead", Next::Download, 3600s},
        {"a parameter refresh, the link dead", Next::Refresh, 3600s},
        {"a listing, an 8-s fade", Next::Listing, 8s},
    };
    const std::string fallback = "MAVLink: FTP timeout — falling back";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string path = "/APM/LOGS/00000017.BIN";
        const std::string next = "/APM/LOGS/00000018.BIN";
        const ParamSimScenario sc = two_logs(path, next, 11);
        ParamSimLink link(sc);
        cancel_a_running_burst(link, path);
        switch (c.next) {
        case Next::Listing:
            link.commands().push(protocol::Command::FtpListDir{"/APM/LOGS"});
            break;
        case Next::Download:
            link.commands().push(protocol::Command::FtpDownloadFile{next});
            break;
        case Next::Refresh:
            link.commands().push(protocol::Command::FetchParams{});
            break;
        }
        const test_support::ParamSimResult before = link.run_for(5s);
        EXPECT_TRUE(before.ftp_results.empty());
        if (c.next == Next::Refresh) {
            EXPECT_TRUE(link.state.params_loading);
        } else {
            ASSERT_TRUE(link.state.ftp_waiting_for);
        }
        link.vehicle().fade(link.clock.steady(), c.fade);
        // Second by second from the fade on: what each brought.
        std::vector<protocol::FtpResultMsg> results;
        bool fell_back = false;
        int seconds = 0;
        while (results.empty() && !fell_back && seconds < 30) {
            test_support::ParamSimResult r = link.run_for(1s);
            ++seconds;
            results = std::move(r.ftp_results);
            fell_back = std::find(r.lines.begin(), r.lines.end(), fallback) != r.lines.end();
            if (c.next != Next::Refresh && results.empty())
                EXPECT_TRUE(link.state.ftp_waiting_for) << "the line gone " << seconds << " s in";
        }
        if (c.fade < mavlink_ftp::dead_link_silence) {
            EXPECT_EQ(seconds, 30) << "the wait ended " << seconds << " s into an 8-s fade";
            const test_support::ParamSimResult got = link.run_for(300s);
            ASSERT_EQ(got.ftp_results.size(), 1u);
            EXPECT_TRUE(
                std::holds_alternative<protocol::FtpResultMsg::Listing>(got.ftp_results[0].value));
            continue;
        }
        // The silence is the tab's time-outs long, no more; the vehicle last sent just before the
        // fade began.
        EXPECT_GE(seconds, 15);
        EXPECT_LE(seconds, 16);
        if (c.next == Next::Refresh) {
            EXPECT_TRUE(fell_back);
            EXPECT_TRUE(results.empty());
        } else {
            expect_failure(results, mavlink_ftp::timeout_link_silent);
            EXPECT_FALSE(link.state.ftp_busy);
        }
    }
}

// The vehicle starts again while the FTP tab downloads a log, behind a link that stays open (a
// radio): the download ends saying that the FC restarted, whether the station hears of it first
// from the vehicle's boot time or from the refusals of the session the restarted vehicle no longer
// has. Never "File not found", nor a "Cancelled" the tab does not show. The parameters load again.
TEST_F(FtpProperties, ARestartEndsADownloadSayingSo) {
    struct Case {
        const char* what;
        bool boot_time; // streamed; else only told when asked
        bool poor;
        std::chrono::milliseconds down = 5600ms; // silent as it starts again
    };
    const Case cases[] = {
        {"boot time streamed", true, false},
        {"boot time when asked", false, false},
        {"boot time when asked, poor radio", false, true},
        // Too short a silence for the link to count as lost: the refusal of the file's session
        // comes first, and the station asks the vehicle for its boot time.
        {"a quick restart, boot time when asked", false, false, 1500ms},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string path = "/APM/LOGS/00000019.BIN";
        ParamSimScenario sc = paced_log(path, 1'000'000, 13);
        sc.heartbeat_every = 1s;
        if (c.boot_time) sc.boot_time_every = 200ms;
        if (c.poor) test_support::poor_radio(sc, 5);
        sc.silent_from = 40s;
        sc.silent_for = c.down;
        sc.reboots = true;
        ParamSimLink link(sc);
        ASSERT_TRUE(link.run(30s).ended);
        link.run_for(5s); // the labels' attempt
        link.commands().push(protocol::Command::FtpDownloadFile{path});
        const test_support::ParamSimResult r = link.run_for(60s);
        expect_failure(r.ftp_results, mavlink_ftp::cancelled_restart);
        EXPECT_EQ(std::count(r.lines.begin(), r.lines.end(),
                             "MAVLink: sysid=1 restarted — stream rates and parameters again"),
                  1);
        EXPECT_THAT(r.lines, Contains("MAVLink: FTP param.pck — 20 params loaded"));
    }
}

} // namespace

} // namespace engine_ftp_properties_test
