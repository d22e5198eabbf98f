// The parameter download: first requests per link mode, the FTP fast path and its fallbacks, the
// no-reply retries, by-index windows, gap fills, completion, serial-port labels and the identity
// request.
#include "engine/param_download.hpp"
#include "fake_link.hpp"
#include "ftp_sim_server.hpp"
#include "mavlink/encode.hpp"
#include "vehicle/mavlink_apply.hpp"

#include <cstring>
#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace engine_param_download_test {

namespace {

using namespace std::chrono_literals;
using engine::ParamMode;
using engine::StepFlow;
using link_test::FakeLink;
using link_test::SentFrame;
using testing::ElementsAre;
using testing::IsEmpty;

constexpr std::uint32_t param_request_list_id = mavlink::msg::ParamRequestList::msg_id;
constexpr std::uint32_t param_request_read_id = mavlink::msg::ParamRequestRead::msg_id;
constexpr std::uint32_t ftp_id = mavlink::msg::FileTransferProtocol::msg_id;

struct Download {
    explicit Download(ParamMode mode = ParamMode::List) : mode(mode) {
        dl.last_param_activity = clock.steady();
    }

    engine::ParamContext cx() {
        return {link, state,   target_sys, param_target,  fetch_active,
                mode, browser, ftp,        clock.steady()};
    }
    // Timer steps with the UART labels and identity request out of the way unless asked for.
    Result<void> timers() {
        auto c = cx();
        return engine::param_timer_steps(dl, c);
    }
    void quiet_extras() {
        dl.uarts_tried = true;
        dl.metadata_requested = true;
    }
    // Hands every FTP request the station wrote to the server and every reply back, until quiet.
    std::vector<std::string> pump_ftp(test_support::FtpSimServer& server) {
        std::vector<std::string> results;
        for (int guard = 0; guard < 100000; ++guard) {
            std::vector<SentFrame> frames = link.take();
            std::vector<mavlink_ftp::Message> replies;
            for (const SentFrame& f : frames) {
                if (f.msgid() != ftp_id) {
                    other.push_back(f);
                    continue;
                }
                for (auto& r :
                     server.handle(f.as<mavlink::msg::FileTransferProtocol>(), clock.steady()))
                    replies.push_back(r);
            }
            if (replies.empty()) break;
            for (const auto& r : replies)
                EXPECT_TRUE(deliver(r, server.options.self));
        }
        return results;
    }
    // A reply as the receive path hands it over: matched by the link's ledger, then to the
    // download when it answers one of its requests.
    Result<StepFlow> deliver(const mavlink_ftp::Message& reply, mavlink_ftp::Peer from) {
        const auto answer = ftp.match(reply, from, clock.steady());
        if (!answer || !dl.param_ftp || !dl.param_ftp->handles(*answer)) return StepFlow::Continue;
        auto c = cx();
        return engine::param_ftp_frame(dl, c, *answer);
    }
    void add_params(std::uint16_t count, std::initializer_list<std::uint16_t> skip = {}) {
        auto& params = state.params.edit();
        for (std::uint16_t i = 0; i < count; ++i) {
            if (std::find(skip.begin(), skip.end(), i) != skip.end()) continue;
            params[fmt::format("P{:04}", i)] = protocol::Parameter{1.0f, 9, i, std::nullopt};
        }
    }
    // A PARAM_VALUE for `index` from the parameter target, as the receive path hands it over.
    void answer(std::uint16_t index) {
        mavlink::msg::ParamValue pv;
        const std::string name = fmt::format("P{:04}", index);
        std::copy(name.begin(), name.end(), pv.param_id.begin());
        pv.param_value = 1.0f;
        pv.param_type = 9;
        pv.param_index = index;
        pv.param_count = state.param_count;
        auto c = cx();
        (void)engine::param_value_received(dl, c, pv);
        state.params.edit()[name] = protocol::Parameter{1.0f, 9, index, std::nullopt};
    }
    std::vector<std::uint16_t> read_indices(const std::vector<SentFrame>& frames) {
        std::vector<std::uint16_t> out;
        for (const auto& f : frames) {
            EXPECT_EQ(f.msgid(), param_request_read_id);
            out.push_back(
                static_cast<std::uint16_t>(f.as<mavlink::msg::ParamRequestRead>().param_index));
        }
        return out;
    }

    FakeLink link;
    protocol::FcState state;
    timebase::ManualClock clock;
    mavlink_ftp::RequestLedger ftp; // before its users
    engine::ParamDownload dl;
    std::uint8_t target_sys = 1;
    protocol::BusKey param_target{1, 1};
    bool fetch_active = false;
    ParamMode mode;
    engine::FtpBrowserSlot browser;
    std::vector<SentFrame> other;
};

// The vehicle's answer to `request`, and a reply as it reaches the station.
mavlink_ftp::Packet reply_to(const mavlink_ftp::Message& request, mavlink_ftp::Opcode opcode,
                             std::uint32_t offset = 0) {
    const mavlink_ftp::Packet req = mavlink_ftp::decode(request.payload);
    mavlink_ftp::Packet p;
    p.seq = static_cast<std::uint16_t>(req.seq + 1);
    p.session = req.session;
    p.opcode = opcode;
    p.req_opcode = req.opcode;
    p.offset = offset;
    return p;
}
mavlink_ftp::Message message(const mavlink_ftp::Packet& p) {
    mavlink_ftp::Message msg;
    msg.target_system = mavlink::station_system_id;
    msg.payload = mavlink_ftp::encode(p);
    return msg;
}

test_support::Bytes packed(int count) {
    std::vector<test_support::PckEntry> entries;
    for (int i = 0; i < count; ++i)
        entries.push_back({fmt::format("PARAM_{:04}", i), 4, i * 0.25, std::nullopt});
    return test_support::build_param_pck(entries, false);
}

void expect_reset_sessions(const SentFrame& f, std::uint8_t system) {
    EXPECT_EQ(f.version(), 2);
    EXPECT_EQ(f.msgid(), ftp_id);
    const auto m = f.as<mavlink::msg::FileTransferProtocol>();
    EXPECT_EQ(m.target_network, 0);
    EXPECT_EQ(m.target_system, system);
    EXPECT_EQ(m.target_component, 0);
    std::array<std::uint8_t, 251> want{};
    want[3] = 2;
    EXPECT_EQ(m.payload, want);
}

TEST(ParamDownload, FirstRequestOfEachMode) {
    for (ParamMode mode : {ParamMode::List, ParamMode::ByIndex}) {
        Download d(mode);
        d.param_target = {3, 191};
        auto c = d.cx();
        ASSERT_TRUE(engine::send_first_param_request(d.dl, c));
        const auto frames = d.link.take();
        ASSERT_EQ(frames.size(), 1u);
        EXPECT_EQ(frames[0].version(), 1);
        if (mode == ParamMode::List) {
            const auto m = frames[0].as<mavlink::msg::ParamRequestList>();
            EXPECT_EQ(m.target_system, 3);
            EXPECT_EQ(m.target_component, 191);
        } else {
            const auto m = frames[0].as<mavlink::msg::ParamRequestRead>();
            EXPECT_EQ(m.target_system, 3);
            EXPECT_EQ(m.target_component, 191);
            EXPECT_EQ(m.param_index, 0);
            EXPECT_EQ(m.param_id, (std::array<char, 16>{}));
        }
    }
}

void expect_open(const SentFrame& f, std::uint8_t system, std::string_view path) {
    EXPECT_EQ(f.msgid(), ftp_id);
    const auto m = f.as<mavlink::msg::FileTransferProtocol>();
    EXPECT_EQ(m.target_system, system);
    const auto p = mavlink_ftp::decode(m.payload);
    EXPECT_EQ(p.opcode, mavlink_ftp::Opcode::OpenFileRO);
    EXPECT_EQ(std::string_view(reinterpret_cast<const char*>(p.data().data()), p.data().size()),
              path);
}

TEST(ParamDownload, FetchParamsUsesFtpOnlyForTheAutopilot) {
    Download d;
    d.state.params.edit()["OLD"] = {};
    d.state.param_count = 5;
    auto c = d.cx();
    ASSERT_TRUE(engine::fetch_params(d.dl, c));
    EXPECT_THAT(d.link.take_lines(),
                ElementsAre("MAVLink: requesting params from sysid=1 compid=1..."));
    auto frames = d.link.take();
    // The reset, and right behind it the open, the burst read and a read of the first bytes.
    ASSERT_EQ(frames.size(), 4u);
    expect_reset_sessions(frames[0], 1);
    expect_open(frames[1], 1, "@PARAM/param.pck");
    EXPECT_EQ(
        mavlink_ftp::decode(frames[2].as<mavlink::msg::FileTransferProtocol>().payload).opcode,
        mavlink_ftp::Opcode::BurstReadFile);
    EXPECT_TRUE(d.dl.param_ftp.has_value());
    EXPECT_TRUE(d.fetch_active);
    EXPECT_TRUE(d.state.params_loading);
    EXPECT_TRUE(d.state.params.empty());
    EXPECT_EQ(d.state.param_count, 0);
    EXPECT_EQ(d.state.activity, "Downloading params...");

    Download other(ParamMode::ByIndex);
    other.param_target = {1, 191};
    auto oc = other.cx();
    ASSERT_TRUE(engine::fetch_params(other.dl, oc));
    frames = other.link.take();
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(frames[0].msgid(), param_request_read_id);
    EXPECT_FALSE(other.dl.param_ftp.has_value());

    Download none;
    none.target_sys = 0;
    auto nc = none.cx();
    ASSERT_TRUE(engine::fetch_params(none.dl, nc));
    EXPECT_TRUE(none.link.frames.empty());
    EXPECT_TRUE(none.link.lines.empty());
    EXPECT_FALSE(none.fetch_active);
}

// A busy FTP-tab operation is cancelled first. The download starts at once after a listing; after
// a download whose stream may still be coming it waits for the stream's end, a few seconds at most.
TEST(ParamDownload, FetchParamsCancelsABusyBrowser) {
    struct Case {
        const char* what;
        bool streaming;           // the cancelled operation is a download whose burst streams
        bool stream_ends;         // ...and its stream ends with its flagged packet
        std::size_t sent_at_once; // requests of the parameter download sent with the cancel
    };
    // After a listing, the listing's and the cancel's resets may still wait at the vehicle: the
    // reset, the open and a read of the first bytes behind it go, without the burst read.
    const Case cases[] = {{"a listing", false, false, 3},
                          {"a stream that ends", true, true, 0},
                          {"a stream that goes on", true, false, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Download d;
        d.browser.emplace(d.ftp);
        d.browser->set_target({1, 1});
        const auto now = d.clock.steady();
        std::optional<mavlink_ftp::Message> burst;
        if (c.streaming) {
            auto reset = d.browser->download_file("/APM/LOGS/1.BIN", now);
            auto open = d.browser->handle_reply(message(reply_to(*reset, mavlink_ftp::Opcode::Ack)),
                                                {1, 1}, now);
            mavlink_ftp::Packet opened = reply_to(*open, mavlink_ftp::Opcode::Ack);
            const std::uint32_t size = 100000;
            opened.size = 4;
            std::memcpy(opened.data_field.data(), &size, 4);
            burst = d.browser->handle_reply(message(opened), {1, 1}, now);
            mavlink_ftp::Packet first = reply_to(*burst, mavlink_ftp::Opcode::Ack);
            first.size = 239;
            ASSERT_TRUE(d.deliver(message(first), {1, 1}));
            d.browser->handle_reply(message(first), {1, 1}, now);
        } else {
            ASSERT_TRUE(d.browser->list_dir("/APM", now));
        }
        auto cx = d.cx();
        ASSERT_TRUE(engine::fetch_params(d.dl, cx));
        EXPECT_THAT(d.link.lines,
                    ElementsAre("FTP browser: cancelled by parameter fetch",
                                "MAVLink: requesting params from sysid=1 compid=1..."));
        EXPECT_FALSE(d.browser->busy());
        ASSERT_EQ(d.browser->results().size(), 1u);
        std::vector<SentFrame> sent = d.link.take();
        ASSERT_EQ(sent.size(), 1u + c.sent_at_once); // the cancel's ResetSessions first
        const auto cancel =
            mavlink_ftp::decode(sent[0].as<mavlink::msg::FileTransferProtocol>().payload);
        EXPECT_EQ(cancel.opcode, mavlink_ftp::Opcode::ResetSessions);
        if (!c.streaming) {
            const auto first =
                mavlink_ftp::decode(sent[1].as<mavlink::msg::FileTransferProtocol>().payload);
            EXPECT_EQ(first.opcode, mavlink_ftp::Opcode::ResetSessions);
            EXPECT_EQ(first.seq, cancel.seq + 1); // numbered on from the browser's
            continue;
        }
        if (c.stream_ends) {
            mavlink_ftp::Packet last = reply_to(*burst, mavlink_ftp::Opcode::Ack, 239);
            last.seq = static_cast<std::uint16_t>(last.seq + 1);
            last.size = 10;
            last.burst_complete = 1;
            EXPECT_TRUE(d.deliver(message(last), {1, 1}));
        } else {
            d.clock.advance(mavlink_ftp::leftovers_wait);
        }
        auto later = d.cx();
        ASSERT_TRUE(engine::param_ftp_timeout(d.dl, later));
        sent = d.link.take();
        ASSERT_GE(sent.size(), 2u); // the reset and the open
        EXPECT_EQ(
            mavlink_ftp::decode(sent[0].as<mavlink::msg::FileTransferProtocol>().payload).opcode,
            mavlink_ftp::Opcode::ResetSessions);
    }
}

TEST(ParamDownload, PackedFileLoadsTheWholeList) {
    Download d;
    test_support::FtpSimServer server;
    server.add_file("@PARAM/param.pck", packed(900));
    d.state.param_count = 1000; // what PARAM_VALUE said before
    d.fetch_active = false;
    auto c = d.cx();
    ASSERT_TRUE(engine::auto_fetch_params(d.dl, c));
    EXPECT_THAT(d.link.take_lines(), ElementsAre("MAVLink: auto-fetching params from sysid=1..."));
    EXPECT_EQ(d.state.activity, "Downloading params via FTP...");
    d.pump_ftp(server);
    EXPECT_THAT(d.link.lines, ElementsAre("MAVLink: FTP param.pck — 900 params loaded"));
    EXPECT_EQ(d.state.param_count, 900);
    EXPECT_EQ(d.state.params.size(), 900u);
    EXPECT_EQ(d.state.params->at("PARAM_0899").value, 224.75f);
    EXPECT_FALSE(d.state.params_loading);
    EXPECT_TRUE(d.state.activity.empty());
    EXPECT_FALSE(d.fetch_active);
    EXPECT_FALSE(d.dl.param_ftp.has_value());
    ASSERT_EQ(d.link.saved.size(), 1u);
    EXPECT_EQ(d.link.saved[0].size(), 900u);
    EXPECT_THAT(d.other, IsEmpty());
}

TEST(ParamDownload, AutoFetchDoesNothingWhileADownloadRuns) {
    Download d;
    d.fetch_active = true;
    auto c = d.cx();
    ASSERT_TRUE(engine::auto_fetch_params(d.dl, c));
    EXPECT_TRUE(d.link.frames.empty());
    EXPECT_TRUE(d.link.lines.empty());
}

TEST(ParamDownload, FtpFallbacks) {
    // A refused file falls back at once.
    {
        Download d(ParamMode::ByIndex);
        test_support::FtpSimServer server; // no file: OpenFileRO is refused
        auto c = d.cx();
        ASSERT_TRUE(engine::fetch_params(d.dl, c));
        d.link.take_lines();
        d.clock.advance(1500ms);
        d.pump_ftp(server);
        EXPECT_THAT(d.link.lines, ElementsAre("MAVLink: FTP failed — falling back"));
        EXPECT_EQ(d.state.activity, "FTP failed, fetching params one-by-one...");
        ASSERT_EQ(d.other.size(), 1u);
        EXPECT_EQ(d.other[0].msgid(), param_request_read_id);
        EXPECT_EQ(d.dl.last_param_activity, d.clock.steady());
        EXPECT_FALSE(d.dl.param_ftp.has_value());
        EXPECT_TRUE(d.fetch_active);
    }
    // A file that does not decode falls back without restarting the wait.
    {
        Download d;
        test_support::FtpSimServer server;
        server.add_file("@PARAM/param.pck", {0x1B, 0x67, 1});
        auto c = d.cx();
        ASSERT_TRUE(engine::fetch_params(d.dl, c));
        d.link.take_lines();
        const auto started = d.clock.steady();
        d.clock.advance(1500ms);
        d.pump_ftp(server);
        EXPECT_THAT(
            d.link.lines,
            ElementsAre("MAVLink: FTP parse failed: param.pck too short: 3 bytes — falling back"));
        ASSERT_EQ(d.other.size(), 1u);
        EXPECT_EQ(d.other[0].msgid(), param_request_list_id);
        EXPECT_EQ(d.dl.last_param_activity, started);
        // Two seconds after the start the no-reply retry follows.
        d.quiet_extras();
        d.clock.advance(500ms);
        d.link.take_lines();
        ASSERT_TRUE(d.timers());
        EXPECT_THAT(d.link.lines, ElementsAre("MAVLink: no param reply from 1:1 — retry 1/4"));
    }
    // A truncated file is not loaded partly.
    {
        Download d;
        test_support::FtpSimServer server;
        std::vector<test_support::PckEntry> entries = {{"A", 4, 1}, {"B", 4, 2}};
        server.add_file("@PARAM/param.pck", test_support::build_param_pck(entries, false, 5));
        auto c = d.cx();
        ASSERT_TRUE(engine::fetch_params(d.dl, c));
        d.link.take_lines();
        d.pump_ftp(server);
        EXPECT_THAT(d.link.lines,
                    ElementsAre("MAVLink: FTP parse failed: param.pck truncated (2 of 5 entries) — "
                                "falling back"));
        EXPECT_TRUE(d.state.params.empty());
    }
    // Eight seconds of silence from a vehicle that answered the reset.
    {
        Download d;
        test_support::FtpSimServer server;
        auto c = d.cx();
        ASSERT_TRUE(engine::fetch_params(d.dl, c));
        const auto first = d.link.take();
        ASSERT_EQ(first.size(), 4u);
        for (auto& r :
             server.handle(first[0].as<mavlink::msg::FileTransferProtocol>(), d.clock.steady()))
            ASSERT_TRUE(d.deliver(r, server.options.self));
        d.link.take_lines();
        // The open goes again now and then (the reset before it), all unanswered; 8 s without a
        // byte end the download.
        for (int i = 0; i < 79; ++i) {
            d.clock.advance(100ms);
            auto cc = d.cx();
            auto flow = engine::param_ftp_timeout(d.dl, cc);
            ASSERT_TRUE(flow);
            EXPECT_EQ(*flow, StepFlow::Continue);
        }
        d.clock.advance(99ms);
        auto cc = d.cx();
        ASSERT_TRUE(engine::param_ftp_timeout(d.dl, cc));
        EXPECT_TRUE(d.link.lines.empty());
        for (const auto& frame : d.link.take())
            EXPECT_EQ(frame.msgid(), ftp_id);
        d.clock.advance(1ms);
        auto c8 = d.cx();
        auto flow = engine::param_ftp_timeout(d.dl, c8);
        ASSERT_TRUE(flow);
        EXPECT_EQ(*flow, StepFlow::Continue);
        EXPECT_THAT(d.link.lines, ElementsAre("MAVLink: FTP timeout — falling back"));
        EXPECT_EQ(d.state.activity, "FTP timeout, fetching params one-by-one...");
        const auto frames = d.link.take();
        ASSERT_EQ(frames.size(), 1u);
        EXPECT_EQ(frames[0].msgid(), param_request_list_id);
    }
}

TEST(ParamDownload, PackedRepliesFromAnotherSystemAreIgnored) {
    Download d;
    test_support::FtpSimServer server({.self = {2, 1}});
    server.add_file("@PARAM/param.pck", packed(3));
    d.param_target = {2, 1};
    d.target_sys = 2;
    auto c = d.cx();
    ASSERT_TRUE(engine::fetch_params(d.dl, c));
    const auto frames = d.link.take();
    ASSERT_EQ(frames.size(), 4u);
    // The same replies, but from system 3: the download never moves.
    for (const auto& frame : frames) {
        for (auto& r :
             server.handle(frame.as<mavlink::msg::FileTransferProtocol>(), d.clock.steady()))
            ASSERT_TRUE(d.deliver(r, {3, 1}));
    }
    EXPECT_TRUE(d.link.frames.empty());
    ASSERT_TRUE(d.dl.param_ftp.has_value());
    EXPECT_EQ(d.dl.param_ftp->state(), mavlink_ftp::DownloadState::Resetting);
}

TEST(ParamDownload, NoReplyRetriesThenGivesUp) {
    Download d(ParamMode::List);
    d.quiet_extras();
    d.fetch_active = true;
    d.state.params_loading = true;
    struct Step {
        std::uint32_t msgid;
        const char* line;
    };
    const Step steps[] = {
        {param_request_read_id, "MAVLink: no param reply from 1:1 — retry 1/4"},
        {param_request_list_id, "MAVLink: no param reply from 1:1 — retry 2/4"},
        {param_request_read_id, "MAVLink: no param reply from 1:1 — retry 3/4"},
        {param_request_list_id, "MAVLink: no param reply from 1:1 — retry 4/4"},
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(s.line);
        d.clock.advance(1999ms);
        ASSERT_TRUE(d.timers());
        EXPECT_TRUE(d.link.frames.empty());
        d.clock.advance(1ms);
        ASSERT_TRUE(d.timers());
        const auto frames = d.link.take();
        ASSERT_EQ(frames.size(), 1u);
        EXPECT_EQ(frames[0].msgid(), s.msgid);
        EXPECT_THAT(d.link.take_lines(), ElementsAre(s.line));
    }
    d.clock.advance(2s);
    ASSERT_TRUE(d.timers());
    EXPECT_TRUE(d.link.frames.empty());
    EXPECT_THAT(
        d.link.lines,
        ElementsAre("MAVLink: 1:1 never answered the param protocol (no PARAM_VALUE after 5 "
                    "requests) — it may not implement params"));
    EXPECT_FALSE(d.state.params_loading);
    EXPECT_FALSE(d.fetch_active);
}

TEST(ParamDownload, ByIndexWindowsCoverTheCountOnce) {
    Download d(ParamMode::ByIndex);
    d.quiet_extras();
    d.fetch_active = true;
    d.state.param_count = 10;
    ASSERT_TRUE(d.timers());
    EXPECT_THAT(d.read_indices(d.link.take()), ElementsAre(0, 1, 2, 3, 4));
    ASSERT_TRUE(d.timers());
    EXPECT_THAT(d.read_indices(d.link.take()), ElementsAre(5, 6, 7, 8, 9));
    ASSERT_TRUE(d.timers());
    EXPECT_TRUE(d.link.take().empty());
    EXPECT_EQ(d.state.activity, "Fetching params 0/10...");
}

TEST(ParamDownload, ListModeGapFillAsksForTheTenLowest) {
    Download d(ParamMode::List);
    d.quiet_extras();
    d.fetch_active = true;
    d.state.param_count = 100;
    d.add_params(100, {3,  5,  7,  11, 13, 17, 19, 23, 29, 31, 37, 41, 43,
                       47, 53, 59, 61, 67, 71, 73, 79, 83, 89, 97, 99});
    d.clock.advance(1999ms);
    ASSERT_TRUE(d.timers());
    EXPECT_TRUE(d.link.frames.empty());
    d.clock.advance(1ms);
    ASSERT_TRUE(d.timers());
    EXPECT_THAT(d.read_indices(d.link.take()), ElementsAre(3, 5, 7, 11, 13, 17, 19, 23, 29, 31));
    EXPECT_THAT(d.link.take_lines(),
                ElementsAre("MAVLink: gap fill #1 — 25 missing (have 75/100)"));
    EXPECT_EQ(d.state.activity, "Fetching params 75/100...");
    d.clock.advance(2s);
    ASSERT_TRUE(d.timers());
    EXPECT_EQ(d.link.take().size(), 10u);
    EXPECT_THAT(d.link.take_lines(),
                ElementsAre("MAVLink: gap fill #2 — 25 missing (have 75/100)"));
}

// One index the vehicle never answers: a fill per wait, then, after five fills in a row that
// brought nothing, the download ends 2 s after the last one with what it has.
TEST(ParamDownload, GivesUpAfterFiveBarrenFills) {
    struct Case {
        ParamMode mode;
        std::chrono::milliseconds wait;
        std::vector<std::uint16_t> reads; // of one fill
        std::vector<std::string> lines;
    };
    const auto line = [](int fill) {
        return fmt::format("MAVLink: gap fill #{} — 1 missing (have 999/1000)", fill);
    };
    const Case cases[] = {
        {ParamMode::List, 2000ms, {500}, {line(1), line(2), line(3), line(4), line(5)}},
        // By index, the last read of a fill goes out twice, and fills 1, 11, 21, ... are
        // announced.
        {ParamMode::ByIndex, 500ms, {500, 500}, {line(1)}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mode == ParamMode::List ? "list" : "by index");
        Download d(c.mode);
        d.quiet_extras();
        d.fetch_active = true;
        d.state.params_loading = true;
        d.state.param_count = 1000;
        d.add_params(1000, {500});
        d.dl.next_param_index = 1000;
        d.dl.unanswered = {500}; // by index, the sweep's read of 500 went unanswered
        std::vector<std::string> lines;
        for (int fill = 1; fill <= engine::param_max_barren_fills; ++fill) {
            d.clock.advance(c.wait - 1ms);
            ASSERT_TRUE(d.timers());
            ASSERT_TRUE(d.link.frames.empty());
            d.clock.advance(1ms);
            ASSERT_TRUE(d.timers());
            ASSERT_EQ(d.read_indices(d.link.take()), c.reads);
            for (auto& l : d.link.take_lines())
                lines.push_back(l);
        }
        EXPECT_EQ(lines, c.lines);
        d.clock.advance(1999ms);
        ASSERT_TRUE(d.timers());
        EXPECT_TRUE(d.link.lines.empty());
        EXPECT_TRUE(d.link.frames.empty()) << "no sixth fill";
        d.clock.advance(1ms);
        ASSERT_TRUE(d.timers());
        EXPECT_TRUE(d.link.frames.empty());
        EXPECT_THAT(
            d.link.lines,
            ElementsAre("MAVLink: param fetch done (999/1000 received, 1 missing after retries)"));
        EXPECT_FALSE(d.fetch_active);
        EXPECT_FALSE(d.state.params_loading);
        EXPECT_EQ(d.link.saved.size(), 1u);
        EXPECT_EQ(d.dl.gap_fills, 5u);
    }
}

// Fills go on as long as each brings something, far past any fixed number of fills.
TEST(ParamDownload, FillsGoOnWhileTheyBringParameters) {
    for (ParamMode mode : {ParamMode::List, ParamMode::ByIndex}) {
        SCOPED_TRACE(mode == ParamMode::List ? "list" : "by index");
        Download d(mode);
        d.quiet_extras();
        d.fetch_active = true;
        d.state.param_count = 100;
        d.dl.next_param_index = 100;
        const auto wait = mode == ParamMode::List ? 2000ms : 500ms;
        int fills = 0;
        for (int round = 0; d.fetch_active && round < 1000; ++round) {
            d.clock.advance(wait);
            const std::uint32_t fills_before = d.dl.gap_fills;
            ASSERT_TRUE(d.timers());
            const std::vector<std::uint16_t> asked = d.read_indices(d.link.take());
            if (asked.empty()) break;
            if (d.dl.gap_fills == fills_before) continue; // a by-index fill going on
            ++fills;
            // Only the lowest index a fill asks for is ever answered.
            auto& p = d.state.params.edit();
            p[fmt::format("P{:04}", asked.front())] =
                protocol::Parameter{1.0f, 9, asked.front(), {}};
        }
        EXPECT_EQ(fills, 100);
        ASSERT_TRUE(d.timers());
        EXPECT_THAT(d.link.lines, testing::Contains("MAVLink: all 100 parameters received"));
        EXPECT_FALSE(d.fetch_active);
    }
}

// By index, a fill asks for every missing index with a bounded number of reads unanswered, so
// neither the transmit queue nor the radio is flooded: each answer lets the next read go out, and
// the reads before an answer count as lost. When every read stays unanswered for 500 ms they
// count as lost and the fill goes on.
TEST(ParamDownload, ByIndexFillKeepsItsUnansweredReadsBounded) {
    Download d(ParamMode::ByIndex);
    d.quiet_extras();
    d.fetch_active = true;
    d.state.param_count = 1000;
    d.dl.next_param_index = 1000;
    auto& params = d.state.params.edit();
    for (std::uint16_t i = 0; i < 1000; i += 3) // 666 missing
        params[fmt::format("P{:04}", i)] = protocol::Parameter{1.0f, 9, i, {}};
    const std::vector<std::uint16_t> missing = vehicle::missing_param_indices(1000, d.state.params);
    ASSERT_EQ(missing.size(), 666u);
    const auto span = [&](std::size_t from, std::size_t to) {
        return std::vector<std::uint16_t>(missing.begin() + static_cast<std::ptrdiff_t>(from),
                                          missing.begin() + static_cast<std::ptrdiff_t>(to));
    };
    constexpr std::size_t window = engine::gap_fill_in_flight;

    // The sweep's reads are settled: the fill starts at once.
    ASSERT_TRUE(d.timers());
    EXPECT_EQ(d.read_indices(d.link.take()), span(0, window));
    EXPECT_THAT(d.link.take_lines(),
                ElementsAre("MAVLink: gap fill #1 — 666 missing (have 334/1000)"));
    EXPECT_EQ(d.state.activity, "Fetching params 334/1000...");
    d.clock.advance(499ms);
    ASSERT_TRUE(d.timers());
    EXPECT_TRUE(d.link.take().empty()) << "no read before an answer makes room";

    // Answers to the first, second and fifth read: the third and fourth were lost. Five reads go
    // out.
    d.answer(missing[0]);
    d.answer(missing[1]);
    d.answer(missing[4]);
    ASSERT_TRUE(d.timers());
    EXPECT_EQ(d.read_indices(d.link.take()), span(window, window + 5));

    // Then silence: after 500 ms the unanswered reads count as lost and the next ones go out.
    d.clock.advance(499ms);
    ASSERT_TRUE(d.timers());
    EXPECT_TRUE(d.link.take().empty());
    d.clock.advance(1ms);
    ASSERT_TRUE(d.timers());
    EXPECT_EQ(d.read_indices(d.link.take()), span(window + 5, 2 * window + 5));
    EXPECT_EQ(d.dl.gap_fills, 1u);
    EXPECT_EQ(d.dl.barren_fills, 0);
}

// By index, answers come back in the order the reads went out, so an answer shows the reads
// before it lost. Once the sweep is out, a fill asks at once for what is known lost (its last read
// twice, so that one loss cannot stall it), never for reads still on their way, and the next
// fill follows as soon as more are known lost.
TEST(ParamDownload, ByIndexFillsAskForTheReadsKnownLost) {
    Download d(ParamMode::ByIndex);
    d.quiet_extras();
    d.fetch_active = true;
    d.state.param_count = 10;
    ASSERT_TRUE(d.timers());
    ASSERT_TRUE(d.timers());
    ASSERT_THAT(d.read_indices(d.link.take()), ElementsAre(0, 1, 2, 3, 4, 5, 6, 7, 8, 9));

    d.answer(1);
    d.answer(3); // the reads of 0 and 2 were lost
    ASSERT_TRUE(d.timers());
    EXPECT_THAT(d.read_indices(d.link.take()), ElementsAre(0, 2, 2));
    EXPECT_THAT(d.link.take_lines(), ElementsAre("MAVLink: gap fill #1 — 8 missing (have 2/10)"));
    ASSERT_TRUE(d.timers());
    EXPECT_TRUE(d.link.take().empty()) << "nothing more is known lost";

    d.answer(9); // 4 to 8 were lost
    d.answer(0);
    ASSERT_TRUE(d.timers());
    EXPECT_THAT(d.read_indices(d.link.take()), ElementsAre(4, 5, 6, 7, 8, 8))
        << "2 is still on its way";
    EXPECT_EQ(d.dl.gap_fills, 2u);

    for (std::uint16_t i : {2, 4, 5, 6, 7, 8})
        d.answer(i);
    EXPECT_TRUE(d.dl.unanswered.empty()) << "an answer settles the copy of its read too";
    ASSERT_TRUE(d.timers());
    EXPECT_TRUE(d.link.take().empty());
    EXPECT_THAT(d.link.take_lines(), ElementsAre("MAVLink: all 10 parameters received"));
    EXPECT_FALSE(d.fetch_active);
}

TEST(ParamDownload, CompleteAsSoonAsTheCountIsReached) {
    Download d;
    d.quiet_extras();
    d.fetch_active = true;
    d.state.params_loading = true;
    d.state.param_count = 3;
    // Indices beyond the count still count as received.
    auto& p = d.state.params.edit();
    p["A"] = {1, 9, 0, {}};
    p["B"] = {1, 9, 7, {}};
    p["C"] = {1, 9, 9, {}};
    ASSERT_TRUE(d.timers());
    EXPECT_THAT(d.link.lines, ElementsAre("MAVLink: all 3 parameters received"));
    EXPECT_FALSE(d.fetch_active);
    EXPECT_FALSE(d.state.params_loading);
    EXPECT_TRUE(d.state.activity.empty());
    EXPECT_EQ(d.link.saved.size(), 1u);
}

TEST(ParamDownload, CancelOnlyWhileRunning) {
    Download d;
    auto c = d.cx();
    engine::cancel_fetch_params(d.dl, c);
    EXPECT_EQ(d.link.publications, 0);
    EXPECT_TRUE(d.link.lines.empty());

    ASSERT_TRUE(engine::fetch_params(d.dl, c));
    d.link.take_lines();
    d.state.params.edit()["A"] = {};
    d.state.param_count = 4;
    engine::cancel_fetch_params(d.dl, c);
    EXPECT_THAT(d.link.lines, ElementsAre("MAVLink: param fetch cancelled (1/4 received)"));
    EXPECT_FALSE(d.fetch_active);
    EXPECT_FALSE(d.state.params_loading);
    EXPECT_FALSE(d.dl.param_ftp.has_value());
    EXPECT_EQ(d.state.params.size(), 1u);
}

TEST(ParamDownload, SelectParamTargetRestartsAndDropsPendingWrites) {
    Download d(ParamMode::ByIndex);
    engine::PendingParamSets pending(1);
    engine::GivenUpParamSets given_up{{.name = "B", .value = 2}};
    auto c = d.cx();
    ASSERT_TRUE(engine::select_param_target(d.dl, c, {1, 191}, pending, given_up));
    EXPECT_THAT(d.link.lines, ElementsAre("MAVLink: params now target 1:191"));
    EXPECT_EQ(d.param_target, (protocol::BusKey{1, 191}));
    EXPECT_TRUE(pending.empty());
    EXPECT_TRUE(given_up.empty()) << "no echo of the new target confirms a write to the old one";
    EXPECT_EQ(d.state.activity, "Downloading params from 1:191...");
    const auto frames = d.link.take();
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(frames[0].msgid(), param_request_read_id);
    EXPECT_TRUE(d.fetch_active);
    // The line, the given-up write's verdict, then the state of the new download.
    EXPECT_EQ(d.link.publications, 3);
    const auto verdicts = d.link.take_verdicts();
    ASSERT_EQ(verdicts.size(), 1u);
    EXPECT_EQ(verdicts[0].verdict, protocol::ParamWrite::Verdict::Failed);
    EXPECT_EQ(verdicts[0].failure, protocol::ParamWriteFailure::TargetChanged);
}

TEST(ParamDownload, UartLabelParsing) {
    auto parse = [](std::string_view text) {
        return engine::parse_uart_labels(
            std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
    };
    const auto labels = parse("SERIAL1 GPS1\r\nSERIAL+2   TELEM extra\nSERIAL256 X\nSERIAL-1 Y\n"
                              "SERIALX Z\nSERIAL3\nSERIAL1 RCIN\n  SERIAL0 USB");
    EXPECT_EQ(labels, (protocol::UartLabels{{0, "USB"}, {1, "RCIN"}, {2, "TELEM"}}));
    EXPECT_TRUE(parse("nothing here\nSERIAL\n").empty());
}

TEST(ParamDownload, UartLabelsAfterTheDownload) {
    Download d;
    d.dl.metadata_requested = true;
    test_support::FtpSimServer server;
    server.add_file("@SYS/uarts.txt",
                    {'S', 'E', 'R', 'I', 'A', 'L', '1', ' ', 'G', 'P', 'S', '1', '\n'});
    // Not while the download runs, nor with an empty list.
    d.fetch_active = true;
    d.state.params.edit()["A"] = {};
    ASSERT_TRUE(d.timers());
    d.fetch_active = false;
    d.state.params = protocol::ParamTable{};
    ASSERT_TRUE(d.timers());
    EXPECT_FALSE(d.dl.param_ftp.has_value());

    d.state.params.edit()["A"] = {};
    d.state.uart_labels = {{4, "OLD"}};
    ASSERT_TRUE(d.timers());
    ASSERT_TRUE(d.dl.param_ftp_is_uarts);
    d.pump_ftp(server);
    EXPECT_THAT(d.link.lines, ElementsAre("MAVLink: loaded 1 UART labels from FC"));
    EXPECT_EQ(d.state.uart_labels, (protocol::UartLabels{{1, "GPS1"}}));
    EXPECT_TRUE(d.dl.uarts_tried);
    EXPECT_FALSE(d.dl.param_ftp.has_value());
    ASSERT_TRUE(d.timers());
    EXPECT_TRUE(d.link.take().empty()); // once per target
}

TEST(ParamDownload, UartLabelTimeoutSkipsTheRestOfThePass) {
    Download d;
    d.dl.metadata_requested = true;
    d.state.params.edit()["A"] = {};
    ASSERT_TRUE(d.timers());
    ASSERT_TRUE(d.dl.param_ftp_is_uarts);
    d.clock.advance(8s);
    auto c = d.cx();
    auto flow = engine::param_ftp_timeout(d.dl, c);
    ASSERT_TRUE(flow);
    EXPECT_EQ(*flow, StepFlow::NextPass);
    EXPECT_TRUE(d.dl.uarts_tried);
    EXPECT_FALSE(d.dl.param_ftp.has_value());
    EXPECT_THAT(d.link.lines, ElementsAre("MAVLink: FTP timeout — UART labels not loaded"));
}

TEST(ParamDownload, IdentityRequestOncePerTarget) {
    Download d;
    d.dl.uarts_tried = true;
    ASSERT_TRUE(d.timers());
    EXPECT_THAT(d.link.lines, ElementsAre("MAVLink: requesting metadata from sysid=1..."));
    const auto frames = d.link.take();
    ASSERT_EQ(frames.size(), 4u);
    const std::array<std::array<float, 3>, 4> want = {
        {{512, 242, 0}, {512, 148, 0}, {511, 83, 100000}, {511, 62, 100000}}};
    for (std::size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(frames[i].version(), 1);
        const auto m = frames[i].as<mavlink::msg::CommandLong>();
        EXPECT_EQ(m.target_system, 1);
        EXPECT_EQ(m.target_component, 0);
        EXPECT_EQ((std::array<float, 3>{static_cast<float>(m.command), m.param1, m.param2}),
                  want[i]);
    }
    ASSERT_TRUE(d.timers());
    EXPECT_TRUE(d.link.take().empty());

    // Write errors of the identity requests are ignored.
    Download failing;
    failing.dl.uarts_tried = true;
    failing.link.fail_writes = true;
    EXPECT_TRUE(failing.timers());
    EXPECT_TRUE(failing.dl.metadata_requested);
}

} // namespace

} // namespace engine_param_download_test
