// The packed parameter file over a link that loses FTP requests and answers: the download's own
// repeats go out from the loop's time step, and only a download whose retries are spent falls
// back to the parameter protocol.
#include "engine/param_download.hpp"
#include "fake_link.hpp"
#include "ftp_sim_server.hpp"
#include "log_capture.hpp"
#include "loop_rig.hpp"
#include "param_sim_vehicle.hpp"
#include "util/log.hpp"

#include <fmt/format.h>
#include <functional>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace engine_param_download_ftp_retry_test {

namespace {

using namespace std::chrono_literals;
using engine::ParamMode;
using engine::StepFlow;
using link_test::FakeLink;
using link_test::SentFrame;
using mavlink_ftp::Opcode;
using mavlink_ftp::Packet;
using testing::Contains;
using testing::ElementsAre;
using testing::HasSubstr;
using testing::IsEmpty;
using testing::Not;

constexpr std::uint32_t ftp_id = mavlink::msg::FileTransferProtocol::msg_id;
constexpr std::uint32_t param_request_list_id = mavlink::msg::ParamRequestList::msg_id;
constexpr std::uint32_t param_request_read_id = mavlink::msg::ParamRequestRead::msg_id;

test_support::Bytes packed(int count) {
    std::vector<test_support::PckEntry> entries;
    for (int i = 0; i < count; ++i)
        entries.push_back({fmt::format("PARAM_{:04}", i), 4, i * 0.25, std::nullopt});
    return test_support::build_param_pck(entries, false);
}

// The download's steps on a fake link, with a vehicle whose FTP server sits behind `drop`.
struct Download {
    explicit Download(ParamMode mode = ParamMode::List) : mode(mode) {
        dl.last_param_activity = clock.steady();
        dl.metadata_requested = true;
    }

    engine::ParamContext cx() {
        return {link, state,   target_sys, param_target,  fetch_active,
                mode, browser, ftp,        clock.steady()};
    }
    // Hands the FTP requests written so far to the server (those `drop` lets through) and its
    // answers back to the download, until nothing more is sent. Other frames are kept.
    void exchange() {
        for (int guard = 0; guard < 100000; ++guard) {
            std::vector<mavlink_ftp::Message> replies;
            for (const SentFrame& f : link.take()) {
                if (f.msgid() != ftp_id) {
                    other.push_back(f);
                    continue;
                }
                const auto msg = f.as<mavlink::msg::FileTransferProtocol>();
                ftp_sent.push_back(mavlink_ftp::decode(msg.payload));
                ftp_times.push_back(clock.steady() - start);
                if (drop && drop(ftp_sent.back())) continue;
                for (auto& r : server.handle(msg, clock.steady()))
                    replies.push_back(r);
            }
            if (replies.empty()) return;
            for (const auto& r : replies) {
                // Matched by the link's ledger, as the receive path does.
                const auto answer = ftp.match(r, server.options.self, clock.steady());
                if (!answer || !dl.param_ftp || !dl.param_ftp->handles(*answer)) continue;
                auto c = cx();
                ASSERT_TRUE(engine::param_ftp_frame(dl, c, *answer));
            }
        }
    }
    // The loop's end-of-pass FTP step; then whatever it sent is exchanged.
    Result<StepFlow> timer_step() {
        auto c = cx();
        auto flow = engine::param_ftp_timeout(dl, c);
        exchange();
        return flow;
    }
    // Passes 100 ms apart until the FTP download has ended (or `limit` has passed).
    void run(std::chrono::milliseconds limit = 20s) {
        exchange();
        while (dl.param_ftp && clock.steady() - start < limit) {
            clock.advance(100ms);
            ASSERT_TRUE(timer_step());
        }
    }

    FakeLink link;
    protocol::FcState state;
    timebase::ManualClock clock;
    protocol::Instant start = clock.steady();
    mavlink_ftp::RequestLedger ftp; // before its users
    engine::ParamDownload dl;
    std::uint8_t target_sys = 1;
    protocol::BusKey param_target{1, 1};
    bool fetch_active = false;
    ParamMode mode;
    engine::FtpBrowserSlot browser;
    test_support::FtpSimServer server;
    std::function<bool(const Packet&)> drop; // requests lost on the way to the vehicle
    std::vector<Packet> ftp_sent;
    std::vector<protocol::Instant::duration> ftp_times; // since the start
    std::vector<SentFrame> other;
};

// Drops the first request with `op`, and only that one.
std::function<bool(const Packet&)> first_of(Opcode op) {
    return [op, used = false](const Packet& p) mutable {
        if (used || p.opcode != op) return false;
        used = true;
        return true;
    };
}

// (opcode, time since the start) of an FTP request the loop sent.
struct Sent {
    Opcode opcode;
    std::chrono::milliseconds at;
    bool operator==(const Sent&) const = default;
};

std::ostream& operator<<(std::ostream& os, const Sent& s) {
    return os << "{op " << static_cast<int>(s.opcode) << " at " << s.at.count() << " ms}";
}

std::vector<Sent> sent_requests(const Download& d) {
    std::vector<Sent> out;
    for (std::size_t i = 0; i < d.ftp_sent.size(); ++i)
        out.push_back({d.ftp_sent[i].opcode,
                       std::chrono::duration_cast<std::chrono::milliseconds>(d.ftp_times[i])});
    return out;
}

// The open goes out right behind the reset, the burst read right behind the open, and a read of
// the file's first bytes behind that. A lost reset costs nothing: the open behind it opens the
// file. A lost open: the burst read behind it is refused (no file is open), and the attempt goes
// again at once, its burst read right behind its open again (that refusal showed session 0 free).
// A lost burst read: the read behind it is answered before any packet, which shows the
// burst read lost; the burst goes again at once, behind the bytes the read brought, with a read of
// its last packet behind it.
TEST(PackedParamRetry, LostRequestsAreSentAgainAndTheFileLoads) {
    using enum Opcode;
    struct Case {
        const char* what;
        Opcode lost;
        std::vector<Sent> want;
    };
    const Case cases[] = {
        {"the ResetSessions: the open behind it carries on",
         ResetSessions,
         {{ResetSessions, 0ms},
          {OpenFileRO, 0ms},
          {BurstReadFile, 0ms},
          {ReadFile, 0ms},
          {TerminateSession, 0ms}}},
        // Again with the burst read and a read of the first bytes behind the open: the refusal
        // showed that the open before opened nothing.
        {"the open: the attempt goes again",
         OpenFileRO,
         {{ResetSessions, 0ms},
          {OpenFileRO, 0ms},
          {BurstReadFile, 0ms},
          {ReadFile, 0ms},
          {ResetSessions, 0ms},
          {OpenFileRO, 0ms},
          {BurstReadFile, 0ms},
          {ReadFile, 0ms},
          {TerminateSession, 0ms}}},
        {"the burst read",
         BurstReadFile,
         {{ResetSessions, 0ms},
          {OpenFileRO, 0ms},
          {BurstReadFile, 0ms},
          {ReadFile, 0ms},
          {BurstReadFile, 0ms},
          {ReadFile, 0ms},
          {TerminateSession, 0ms}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Download d;
        d.server.add_file("@PARAM/param.pck", packed(300));
        d.drop = first_of(c.lost);
        auto cx = d.cx();
        ASSERT_TRUE(engine::fetch_params(d.dl, cx));
        d.link.take_lines();
        d.run();
        EXPECT_THAT(d.link.lines, ElementsAre("MAVLink: FTP param.pck — 300 params loaded"));
        EXPECT_EQ(d.state.params.size(), 300u);
        EXPECT_FALSE(d.fetch_active);
        EXPECT_THAT(d.other, IsEmpty()); // no parameter protocol
        EXPECT_EQ(sent_requests(d), c.want);
        // Every request, repeats included, carries a new sequence number, past the numbers the
        // packets of a burst read before it may carry.
        for (std::size_t i = 1; i < d.ftp_sent.size(); ++i) {
            const auto& before = d.ftp_sent[i - 1];
            const int step = static_cast<std::uint16_t>(d.ftp_sent[i].seq - before.seq);
            EXPECT_GE(step, before.opcode == BurstReadFile ? 10 : 1) << i;
        }
    }
}

TEST(PackedParamRetry, AVehicleThatNeverAnswersFallsBackOnceTheRetriesAreSpent) {
    struct Case {
        const char* what;
        ParamMode mode;
        std::uint32_t first_request;
    };
    const Case cases[] = {
        {"list mode", ParamMode::List, param_request_list_id},
        {"by-index mode", ParamMode::ByIndex, param_request_read_id},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Download d(c.mode);
        d.drop = [](const Packet&) { return true; };
        auto cx = d.cx();
        ASSERT_TRUE(engine::fetch_params(d.dl, cx));
        d.link.take_lines();
        d.run();
        // The reset, the open, the burst read and the read behind it at 0 s; the reset and the
        // open again once the burst could no longer be streaming (its first packet's wait: the
        // first answer wait, a second, and the reset's and the open's answers ahead of it), with a
        // read of the first bytes behind them now and no burst (the open before may have opened
        // the file); again each time the read behind the open is overdue too (its answer would
        // have shown the open carried out: the answer wait and the answers ahead of it, the
        // reset's and the open's); at 4 s the fallback.
        std::vector<Sent> want;
        for (const Opcode op :
             {Opcode::ResetSessions, Opcode::OpenFileRO, Opcode::BurstReadFile, Opcode::ReadFile})
            want.push_back({op, 0ms});
        for (const auto at : {1900ms, 2800ms, 3700ms})
            for (const Opcode op : {Opcode::ResetSessions, Opcode::OpenFileRO, Opcode::ReadFile})
                want.push_back({op, at});
        EXPECT_EQ(sent_requests(d), want);
        // New numbers every time, the burst read's packets' kept apart.
        for (std::size_t i = 1; i < d.ftp_sent.size(); ++i) {
            const auto& before = d.ftp_sent[i - 1];
            EXPECT_EQ(static_cast<std::uint16_t>(d.ftp_sent[i].seq - before.seq),
                      before.opcode == Opcode::BurstReadFile
                          ? mavlink_ftp::burst_packets_reserved + 3
                          : 1)
                << i;
        }
        EXPECT_THAT(d.link.lines, ElementsAre("MAVLink: FTP timeout — falling back"));
        EXPECT_EQ(d.state.activity, "FTP timeout, fetching params one-by-one...");
        EXPECT_EQ(d.clock.steady() - d.start, 4s);
        ASSERT_EQ(d.other.size(), 1u);
        EXPECT_EQ(d.other[0].msgid(), c.first_request);
        EXPECT_EQ(d.dl.last_param_activity, d.clock.steady());
        EXPECT_TRUE(d.fetch_active);
    }
}

// A refusal of a read that no repeat can change (the vehicle takes the read as invalid) ends the
// download at once: the loop falls back to the parameter protocol on the refusal, not after the
// download's silence, and the reason is in the log.
TEST(PackedParamRetry, ARefusalNoRepeatCanChangeFallsBackAtOnce) {
    Download d;
    const test_support::Bytes file = packed(300);
    d.server.add_file("@PARAM/param.pck", file);
    // The burst loses its second packet; the reads are refused with EINVAL.
    d.server.override_reply = [&](const Packet& req) -> std::optional<std::vector<Packet>> {
        if (req.opcode == Opcode::ReadFile) {
            Packet refusal;
            refusal.opcode = Opcode::Nak;
            refusal.req_opcode = Opcode::ReadFile;
            refusal.session = req.session;
            refusal.size = 2;
            refusal.data_field[0] = 2;
            refusal.data_field[1] = 22;
            return std::vector<Packet>{refusal};
        }
        if (req.opcode != Opcode::BurstReadFile) return std::nullopt;
        std::vector<Packet> burst;
        for (std::uint32_t at = 0; at < file.size(); at += 239) {
            Packet p;
            p.seq = static_cast<std::uint16_t>(req.seq + 1 + at / 239);
            p.opcode = Opcode::Ack;
            p.req_opcode = Opcode::BurstReadFile;
            p.session = req.session;
            p.offset = at;
            p.size = static_cast<std::uint8_t>(std::min<std::size_t>(239, file.size() - at));
            std::copy_n(file.begin() + at, p.size, p.data_field.begin());
            p.burst_complete = at + 239 >= file.size();
            if (at != 239) burst.push_back(p);
        }
        return burst;
    };
    auto ftp_lines = test_support::log_target("skarnvelde::mavlink_ftp");
    ftp_lines.take();
    auto cx = d.cx();
    ASSERT_TRUE(engine::fetch_params(d.dl, cx));
    d.link.take_lines();
    d.run();
    EXPECT_THAT(d.link.lines, ElementsAre("MAVLink: FTP failed — falling back"));
    EXPECT_EQ(d.clock.steady(), d.start); // on the refusal itself
    // The reset, the open, the burst, the read of the first bytes right behind it, which is
    // refused, and the read of the gap as the burst showed it.
    ASSERT_EQ(d.ftp_sent.size(), 5u);
    EXPECT_EQ(d.ftp_sent[3].opcode, Opcode::ReadFile);
    EXPECT_EQ(d.ftp_sent[3].offset, 0u);
    EXPECT_EQ(d.ftp_sent[3].size, 239);
    EXPECT_EQ(d.ftp_sent[4].offset, 239u);
    ASSERT_EQ(d.other.size(), 1u);
    EXPECT_EQ(d.other[0].msgid(), param_request_list_id);
    EXPECT_THAT(ftp_lines.take(spdlog::level::err),
                ElementsAre("FTP: @PARAM/param.pck refused the read of 239 bytes at 0 (System "
                            "error (errno=22): invalid argument) — giving up"));
}

TEST(PackedParamRetry, UartLabelsGiveUpSayingSoOnceTheRetriesAreSpent) {
    Download d;
    d.dl.uarts_tried = false;
    d.state.params.edit()["A"] = {};
    d.drop = [](const Packet&) { return true; };
    auto cx = d.cx();
    ASSERT_TRUE(engine::param_timer_steps(d.dl, cx));
    ASSERT_TRUE(d.dl.param_ftp_is_uarts);
    d.exchange();
    for (int step = 1; step <= 3; ++step) {
        d.clock.advance(1s);
        auto flow = d.timer_step();
        ASSERT_TRUE(flow);
        EXPECT_EQ(*flow, StepFlow::Continue);
    }
    d.clock.advance(1s);
    auto flow = d.timer_step();
    ASSERT_TRUE(flow);
    EXPECT_EQ(*flow, StepFlow::NextPass);
    // The reset, the open, the burst read and the read behind it at 0 s; the reset, the open and
    // a read of the first bytes at 2 s (the burst's first packet's wait past by then) and at 3 s
    // (the open's answer wait).
    EXPECT_EQ(d.ftp_sent.size(), 10u);
    EXPECT_TRUE(d.dl.uarts_tried);
    EXPECT_FALSE(d.dl.param_ftp.has_value());
    EXPECT_THAT(d.link.lines, ElementsAre("MAVLink: FTP timeout — UART labels not loaded"));
}

TEST(PackedParamRetry, AFailedRepeatEndsTheLoop) {
    Download d;
    auto cx = d.cx();
    ASSERT_TRUE(engine::fetch_params(d.dl, cx));
    d.link.take();
    d.link.fail_writes = true;
    d.clock.advance(2s);
    auto c = d.cx();
    const auto flow = engine::param_ftp_timeout(d.dl, c);
    ASSERT_FALSE(flow);
    EXPECT_EQ(flow.error(), "MAVLink: FTP write error: broken pipe");
}

// The whole session loop: the repeat goes out through the transmit queue from the end of a pass.
TEST(PackedParamRetry, TheSessionLoopSendsTheRepeat) {
    loop_test::Rig rig(engine::LinkKind::Serial);
    rig.start();
    test_support::FtpSimServer server;
    server.add_file("@PARAM/param.pck", packed(50));
    auto drop = first_of(Opcode::OpenFileRO);
    int opens = 0;
    mavlink::msg::Heartbeat hb;
    hb.type = 2;
    hb.autopilot = 3;
    rig.vehicle(1, 1, hb);
    const auto start = rig.clock.steady();
    std::vector<std::string> lines;
    for (int pass = 0; pass < 200 && rig.state.params.size() < 50; ++pass) {
        rig.pass();
        for (const loop_test::Sent& s : rig.sent()) {
            if (s.msgid != ftp_id) continue;
            const auto msg = mavlink::decode_as<mavlink::msg::FileTransferProtocol>(s.frame());
            const Packet req = mavlink_ftp::decode(msg->payload);
            const auto path = req.data();
            opens += req.opcode == Opcode::OpenFileRO &&
                     std::string_view(reinterpret_cast<const char*>(path.data()), path.size()) ==
                         mavlink_ftp::param_pck_path;
            if (drop(req)) continue;
            for (const auto& reply : server.handle(*msg, rig.clock.steady()))
                rig.vehicle(1, 1, reply);
        }
        const auto published = rig.lines();
        lines.insert(lines.end(), published.begin(), published.end());
        rig.clock.advance(100ms);
    }
    EXPECT_EQ(rig.state.params.size(), 50u);
    EXPECT_EQ(opens, 2);
    EXPECT_LT(rig.clock.steady() - start, 2s);
    EXPECT_THAT(lines, Contains("MAVLink: FTP param.pck — 50 params loaded"));
    EXPECT_THAT(lines, Not(Contains(HasSubstr("falling back"))));
}

// The whole loop against a simulated vehicle behind a poor telemetry radio (57,600 baud, 80 ms
// each way, 10 % loss, 2 % duplication, 1 % corruption): the packed file arrives whole, without
// falling back to the parameter protocol, whatever the seed.
TEST(PackedParamRetry, ThePackedFileArrivesOverAPoorRadio) {
    // Thousands of frames: keep the logs to what matters, as they were afterwards.
    const auto serial_log = logging::get("skarnvelde::engine");
    const auto ftp_log = logging::get("skarnvelde::mavlink_ftp");
    const auto serial_level = serial_log->level();
    const auto ftp_level = ftp_log->level();
    serial_log->set_level(spdlog::level::warn);
    ftp_log->set_level(spdlog::level::err);
    for (std::uint32_t seed = 1; seed <= 16; ++seed) {
        SCOPED_TRACE(fmt::format("seed {}", seed));
        test_support::ParamSimScenario sc;
        sc.bandwidth = 5760;
        sc.latency = 80ms;
        test_support::poor_radio(sc, seed);
        test_support::ParamSimLink link(sc);
        const test_support::ParamSimResult r = link.run(120s);
        ASSERT_TRUE(r.ended);
        EXPECT_EQ(r.missing, 0u);
        EXPECT_THAT(r.lines, Contains("MAVLink: FTP param.pck — 1000 params loaded"));
        EXPECT_THAT(r.lines, Not(Contains(HasSubstr("falling back"))));
    }
    serial_log->set_level(serial_level);
    ftp_log->set_level(ftp_level);
}

// A relay that loses the first burst's last packets: the read sent right behind the burst brings
// the last one and shows the stream over, the rest is read like any other gap, and the packed file
// loads without falling back to the parameter protocol; on a clean link without a single request
// sent again after a silence.
TEST(PackedParamRetry, PacketsLostAtTheBurstsTailAreRead) {
    const auto engine_log = logging::get("skarnvelde::engine");
    const auto ftp_log = logging::get("skarnvelde::mavlink_ftp");
    const auto engine_level = engine_log->level();
    const auto ftp_level = ftp_log->level();
    engine_log->set_level(spdlog::level::warn);
    ftp_log->set_level(spdlog::level::warn);
    auto ftp_lines = test_support::log_target("skarnvelde::mavlink_ftp");
    struct Case {
        const char* what;
        std::uint32_t cut; // the first burst's data at or past this offset is lost
        bool lossy;
    };
    const Case cases[] = {
        {"the last packet, clean link", 7409, false},
        {"the last two packets, clean link", 7000, false},
        {"the last packet, poor radio", 7409, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        test_support::ParamSimScenario sc;
        sc.kind = engine::LinkKind::Serial;
        if (c.lossy) {
            sc.bandwidth = 5760;
            sc.latency = 80ms;
            test_support::poor_radio(sc, 5);
        }
        // The first burst is over once a read's answer comes (the vehicle answers in order).
        sc.drop_ftp_reply = [cut = c.cut, first_burst = true](const Packet& p) mutable {
            if (p.req_opcode == Opcode::ReadFile) first_burst = false;
            return first_burst && p.req_opcode == Opcode::BurstReadFile && p.offset >= cut;
        };
        ftp_lines.take();
        test_support::ParamSimLink link(sc);
        const test_support::ParamSimResult r = link.run(120s);
        ASSERT_TRUE(r.ended);
        EXPECT_EQ(r.missing, 0u);
        EXPECT_THAT(r.lines, Contains("MAVLink: FTP param.pck — 1000 params loaded"));
        EXPECT_THAT(r.lines, Not(Contains(HasSubstr("falling back"))));
        EXPECT_THAT(r.lines, Not(Contains(HasSubstr("gap fill"))));
        EXPECT_EQ(link.vehicle().bursts(), 1u);
        if (!c.lossy) {
            EXPECT_THAT(ftp_lines.take(spdlog::level::warn), IsEmpty()); // no repeat, no NAK
            EXPECT_LT(r.secs, 2.0); // simulated: the file's time on the link and a read
        }
    }
    engine_log->set_level(engine_level);
    ftp_log->set_level(ftp_level);
}

} // namespace

} // namespace engine_param_download_ftp_retry_test
