// The FTP tab's commands: preconditions, client creation and addressing, busy-cancel, cancel and
// target selection, and the hand-over of results into snapshots.
#include "engine/ftp_commands.hpp"
#include "fake_link.hpp"
#include "ftp_sim_server.hpp"
#include "mavlink/encode.hpp"

#include <cstring>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace engine_ftp_commands_test {

namespace {

using namespace std::chrono_literals;
using link_test::FakeLink;
using link_test::SentFrame;
using testing::ElementsAre;
using C = protocol::Command;

struct Ftp {
    engine::FtpCommandContext cx() {
        return {link,    state, target_sys,        ftp_target,
                browser, ftp,   param_ftp_running, clock.steady()};
    }
    Result<void> run(const C& command) {
        auto c = cx();
        return engine::handle_ftp_command(command, c);
    }
    // The end-of-pass step.
    Result<void> step() {
        auto c = cx();
        return engine::ftp_browser_timeout(c);
    }
    // A reply from `from`, as the receive path hands it over: matched by the link's ledger.
    Result<void> reply(const mavlink_ftp::Packet& p, mavlink_ftp::Peer from) {
        mavlink_ftp::Message msg;
        msg.target_system = mavlink::station_system_id;
        msg.payload = mavlink_ftp::encode(p);
        const auto answer = ftp.match(msg, from, clock.steady());
        if (!answer) return {};
        auto c = cx();
        return engine::ftp_browser_frame(c, *answer);
    }
    // The vehicle's answer to a request the station sent.
    static mavlink_ftp::Packet ack_of(const SentFrame& request) {
        const mavlink_ftp::Packet req = packet(request);
        mavlink_ftp::Packet ack;
        ack.opcode = mavlink_ftp::Opcode::Ack;
        ack.req_opcode = req.opcode;
        ack.session = req.session;
        ack.seq = static_cast<std::uint16_t>(req.seq + 1);
        return ack;
    }
    static mavlink_ftp::Packet packet(const SentFrame& f) {
        return mavlink_ftp::decode(f.as<mavlink::msg::FileTransferProtocol>().payload);
    }

    FakeLink link;
    protocol::FcState state;
    timebase::ManualClock clock;
    std::uint8_t target_sys = 1;
    protocol::BusKey ftp_target{1, 1};
    mavlink_ftp::RequestLedger ftp; // before its users
    engine::FtpBrowserSlot browser;
    bool param_ftp_running = false;
};

TEST(FtpCommands, FirstOperationCreatesTheClientAndSendsResetSessions) {
    Ftp f;
    ASSERT_TRUE(f.run(C::FtpListDir{"/APM"}));
    EXPECT_TRUE(f.link.lines.empty());
    ASSERT_TRUE(f.browser.has_value());
    auto frames = f.link.take();
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(frames[0].version(), 2);
    const auto m = frames[0].as<mavlink::msg::FileTransferProtocol>();
    EXPECT_EQ(m.target_network, 0);
    EXPECT_EQ(m.target_system, 1);
    EXPECT_EQ(m.target_component, 0); // the autopilot, component 1, is addressed as 0
    // Its requests are numbered on from the link's FTP traffic before it (here, none).
    std::array<std::uint8_t, 251> want{};
    want[3] = 2;
    EXPECT_EQ(m.payload, want);
    EXPECT_EQ(f.ftp.next_seq(), 1);

    // A companion is addressed as itself once the target changes. The busy listing is cancelled
    // first (to the autopilot it was talking to); the new operation starts at once.
    f.ftp_target = {1, 191};
    ASSERT_TRUE(f.run(C::FtpDeleteFile{"/x"}));
    frames = f.link.take();
    ASSERT_EQ(frames.size(), 2u);
    EXPECT_EQ(Ftp::packet(frames[0]).opcode, mavlink_ftp::Opcode::ResetSessions);
    EXPECT_EQ(frames[0].as<mavlink::msg::FileTransferProtocol>().target_component, 0);
    EXPECT_EQ(Ftp::packet(frames[1]).opcode, mavlink_ftp::Opcode::ResetSessions);
    EXPECT_EQ(frames[1].as<mavlink::msg::FileTransferProtocol>().target_component, 191);
    EXPECT_EQ(Ftp::packet(frames[1]).seq, 2);
}

TEST(FtpCommands, PathLimit) {
    Ftp f;
    ASSERT_TRUE(f.run(C::FtpDownloadFile{std::string(239, 'a')}));
    EXPECT_EQ(f.link.take().size(), 1u);

    Ftp g;
    ASSERT_TRUE(g.run(C::FtpDownloadFile{std::string(240, 'a')}));
    EXPECT_TRUE(g.link.frames.empty());
    EXPECT_FALSE(g.browser.has_value());
    EXPECT_EQ(g.link.publications, 1);
    EXPECT_TRUE(g.state.ftp_results->empty()); // it travelled with that snapshot
}

TEST(FtpCommands, PathLimitResultTravelsInTheSnapshot) {
    Ftp g;
    std::vector<protocol::FtpResultMsg> seen;
    struct Spy final : engine::LoopLink {
        Ftp* f;
        std::vector<protocol::FtpResultMsg>* seen;
        Result<void> write_frame(std::span<const std::uint8_t>) override { return {}; }
        std::uint8_t next_seq() override { return 0; }
        void log_line(protocol::LogLevel, std::string_view) override {}
        void publish() override { *seen = f->state.ftp_results.get(); }
        void report_param_write(protocol::ParamWrite, protocol::ConsoleLine) override {}
        void save_params(const protocol::ParamTable&) override {}
    } spy;
    spy.f = &g;
    spy.seen = &seen;
    engine::FtpCommandContext cx{spy,       g.state, 1,     g.ftp_target,
                                 g.browser, g.ftp,   false, g.clock.steady()};
    ASSERT_TRUE(engine::handle_ftp_command(C::FtpUploadFile{std::string(240, 'b'), {1, 2}}, cx));
    ASSERT_EQ(seen.size(), 1u);
    ASSERT_TRUE(seen[0].is<protocol::FtpResultMsg::Failed>());
    EXPECT_EQ(std::get<protocol::FtpResultMsg::Failed>(seen[0].value).message,
              "Path too long (240 bytes, max 239)");
}

TEST(FtpCommands, Preconditions) {
    Ftp f;
    f.param_ftp_running = true;
    f.target_sys = 0; // refused with the line even before a target is known
    ASSERT_TRUE(f.run(C::FtpCreateDir{"/d"}));
    EXPECT_THAT(f.link.lines, ElementsAre("FTP browser: param download active, command dropped"));
    EXPECT_TRUE(f.link.frames.empty());
    // The refusal is answered, so the tab that asked does not wait for ever.
    EXPECT_EQ(f.link.publications, 2);         // the line, then the result
    EXPECT_TRUE(f.state.ftp_results->empty()); // it travelled with that snapshot

    Ftp g;
    g.target_sys = 0;
    ASSERT_TRUE(g.run(C::FtpRemoveDir{"/d"}));
    EXPECT_TRUE(g.link.frames.empty());
    EXPECT_TRUE(g.link.lines.empty());
    EXPECT_FALSE(g.browser.has_value());
    EXPECT_EQ(g.link.publications, 1);

    Ftp h; // cancel without a client, and on an idle client
    ASSERT_TRUE(h.run(C::FtpCancel{}));
    h.browser.emplace(h.ftp);
    ASSERT_TRUE(h.run(C::FtpCancel{}));
    EXPECT_TRUE(h.link.frames.empty());
    EXPECT_TRUE(h.browser->results().empty());
}

// A busy operation is cancelled first. The new one starts at once, unless the cancelled one was a
// download whose stream may still be coming: it then waits for the stream's end (its last packet,
// or a silence), a few seconds at most, and shows busy meanwhile.
TEST(FtpCommands, BusyClientIsCancelledFirst) {
    struct Case {
        const char* what;
        bool streaming;
        bool stream_ends;
    };
    for (const Case c : {Case{"nothing streams", false, false}, Case{"the stream ends", true, true},
                         Case{"the stream goes on", true, false}}) {
        SCOPED_TRACE(c.what);
        Ftp f;
        ASSERT_TRUE(f.run(C::FtpDownloadFile{"/a.bin"}));
        std::vector<SentFrame> sent = f.link.take();
        ASSERT_EQ(sent.size(), 1u);
        std::optional<SentFrame> burst;
        if (c.streaming) {
            ASSERT_TRUE(f.reply(Ftp::ack_of(sent[0]), {1, 1})); // the reset
            sent = f.link.take();
            ASSERT_EQ(sent.size(), 1u);
            mavlink_ftp::Packet opened = Ftp::ack_of(sent[0]); // the open, 10,000 bytes
            const std::uint32_t size = 10000;
            opened.size = 4;
            std::memcpy(opened.data_field.data(), &size, 4);
            ASSERT_TRUE(f.reply(opened, {1, 1}));
            sent = f.link.take();
            ASSERT_EQ(sent.size(), 2u); // the burst and the read behind it
            burst = sent[0];
            mavlink_ftp::Packet first = Ftp::ack_of(*burst);
            first.size = 239;
            ASSERT_TRUE(f.reply(first, {1, 1}));
        }
        ASSERT_TRUE(f.run(C::FtpListDir{"/"}));
        EXPECT_THAT(f.link.lines, ElementsAre("FTP: busy, cancelling previous operation"));
        const auto cancel = f.link.take();
        ASSERT_EQ(cancel.size(), c.streaming ? 1u : 2u);
        EXPECT_EQ(Ftp::packet(cancel[0]).opcode, mavlink_ftp::Opcode::ResetSessions);
        engine::hand_over_ftp_results(f.browser, f.state, f.link);
        EXPECT_EQ(f.link.publications, 2); // the line, then the results
        EXPECT_TRUE(f.state.ftp_busy);
        if (!c.streaming) {
            EXPECT_EQ(f.browser->state(), mavlink_ftp::BrowserState::ListResetting);
            continue;
        }
        ASSERT_TRUE(f.step());
        EXPECT_TRUE(f.link.take().empty());
        if (c.stream_ends) {
            mavlink_ftp::Packet last = Ftp::ack_of(*burst);
            last.seq = static_cast<std::uint16_t>(last.seq + 1);
            last.offset = 239;
            last.size = 239;
            last.burst_complete = 1;
            ASSERT_TRUE(f.reply(last, {1, 1}));
        } else {
            f.clock.advance(mavlink_ftp::leftovers_wait);
        }
        ASSERT_TRUE(f.step());
        const auto list = f.link.take();
        ASSERT_EQ(list.size(), 1u);
        EXPECT_EQ(Ftp::packet(list[0]).opcode, mavlink_ftp::Opcode::ResetSessions);
        EXPECT_EQ(f.browser->state(), mavlink_ftp::BrowserState::ListResetting);
    }
}

// An operation waiting for a stream to end has sent nothing: cancelled or replaced, it ends with
// "Cancelled" like a running one, and nothing goes to the vehicle for it.
TEST(FtpCommands, AWaitingOperationIsCancelledLikeARunningOne) {
    Ftp f;
    ASSERT_TRUE(f.run(C::FtpDownloadFile{"/a.bin"}));
    std::vector<SentFrame> sent = f.link.take();
    ASSERT_TRUE(f.reply(Ftp::ack_of(sent[0]), {1, 1}));
    sent = f.link.take();
    ASSERT_TRUE(f.reply(Ftp::ack_of(sent[0]), {1, 1})); // the open, without a size
    sent = f.link.take();
    mavlink_ftp::Packet first = Ftp::ack_of(sent[0]);
    first.size = 239;
    ASSERT_TRUE(f.reply(first, {1, 1}));       // the burst streams
    ASSERT_TRUE(f.run(C::FtpListDir{"/"}));    // cancels the download, then waits
    EXPECT_EQ(f.link.take().size(), 1u);       // the cancel's reset
    ASSERT_TRUE(f.run(C::FtpListDir{"/APM"})); // replaces the waiting listing
    ASSERT_TRUE(f.run(C::FtpCancel{}));
    EXPECT_TRUE(f.link.take().empty()); // nothing was sent for either
    const auto results = f.browser->results();
    ASSERT_EQ(results.size(), 3u);
    for (const auto& r : results)
        EXPECT_EQ(std::get<protocol::FtpResultMsg::Failed>(r.value).message, "Cancelled");
    engine::hand_over_ftp_results(f.browser, f.state, f.link);
    EXPECT_FALSE(f.state.ftp_busy);
    f.clock.advance(10s);
    ASSERT_TRUE(f.step());
    EXPECT_TRUE(f.link.take().empty());
}

TEST(FtpCommands, HandOverMovesResultsIntoOneSnapshot) {
    Ftp f;
    ASSERT_TRUE(f.run(C::FtpDownloadFile{"/a.bin"}));
    ASSERT_TRUE(f.run(C::FtpCancel{}));
    EXPECT_EQ(f.link.take().size(), 2u);
    engine::hand_over_ftp_results(f.browser, f.state, f.link);
    EXPECT_FALSE(f.state.ftp_busy);
    EXPECT_FALSE(f.state.ftp_progress.has_value());
    EXPECT_TRUE(f.state.ftp_results->empty());
    EXPECT_EQ(f.link.publications, 1);
    engine::hand_over_ftp_results(f.browser, f.state, f.link);
    EXPECT_EQ(f.link.publications, 1); // nothing new
}

TEST(FtpCommands, SelectFtpTargetDropsTheClientSilently) {
    Ftp f;
    ASSERT_TRUE(f.run(C::FtpDownloadFile{"/a.bin"}));
    f.link.take();
    f.state.ftp_busy = true;
    f.state.ftp_progress = protocol::FtpProgress{1, 2};
    ASSERT_TRUE(f.run(C::SelectFtpTarget{1, 191}));
    EXPECT_EQ(f.link.take().size(), 1u); // the cancel request
    EXPECT_FALSE(f.browser.has_value());
    EXPECT_FALSE(f.state.ftp_busy);
    EXPECT_FALSE(f.state.ftp_progress.has_value());
    EXPECT_TRUE(f.state.ftp_results->empty());
    EXPECT_THAT(f.link.lines, ElementsAre("FTP: target set to 1:191"));
    EXPECT_EQ(f.ftp_target, (protocol::BusKey{1, 191}));

    Ftp g;
    g.target_sys = 0;
    ASSERT_TRUE(g.run(C::SelectFtpTarget{1, 191}));
    EXPECT_EQ(g.ftp_target, (protocol::BusKey{1, 1}));
}

TEST(FtpCommands, RepliesOnlyFromTheFtpTargetAndAWholeListing) {
    Ftp f;
    test_support::FtpSimServer server;
    server.add_file("/APM/a.txt", {1, 2, 3});
    ASSERT_TRUE(f.run(C::FtpListDir{"/APM"}));
    auto first = f.link.take();
    auto replies =
        server.handle(first[0].as<mavlink::msg::FileTransferProtocol>(), f.clock.steady());
    // From another component: ignored.
    for (auto& r : replies)
        ASSERT_TRUE(f.reply(mavlink_ftp::decode(r.payload), {1, 2}));
    EXPECT_TRUE(f.link.frames.empty());
    for (int guard = 0; guard < 50 && !replies.empty(); ++guard) {
        for (auto& r : replies)
            ASSERT_TRUE(f.reply(mavlink_ftp::decode(r.payload), {1, 1}));
        replies.clear();
        for (auto& sent : f.link.take())
            for (auto& r :
                 server.handle(sent.as<mavlink::msg::FileTransferProtocol>(), f.clock.steady()))
                replies.push_back(r);
    }
    EXPECT_FALSE(f.state.ftp_busy);
    ASSERT_EQ(f.state.ftp_results->size(), 1u);
    const auto& listing =
        std::get<protocol::FtpResultMsg::Listing>(f.state.ftp_results->at(0).value);
    EXPECT_EQ(listing.path, "/APM");
    ASSERT_EQ(listing.entries.size(), 1u);
}

TEST(FtpCommands, TimeoutRepeatsTheRequest) {
    Ftp f;
    ASSERT_TRUE(f.run(C::FtpListDir{"/"}));
    f.link.take();
    f.clock.advance(4999ms);
    auto c = f.cx();
    ASSERT_TRUE(engine::ftp_browser_timeout(c));
    EXPECT_TRUE(f.link.frames.empty());
    f.clock.advance(1ms);
    auto c5 = f.cx();
    ASSERT_TRUE(engine::ftp_browser_timeout(c5));
    const auto frames = f.link.take();
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(frames[0].version(), 2);

    f.link.fail_writes = true;
    f.clock.advance(5s);
    auto cf = f.cx();
    auto r = engine::ftp_browser_timeout(cf);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "MAVLink: FTP write error: broken pipe");
}

TEST(FtpCommands, FirstRequestWriteFailureEndsTheLoop) {
    Ftp f;
    f.link.fail_writes = true;
    auto r = f.run(C::FtpListDir{"/"});
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "MAVLink: FTP write error: broken pipe");
    // Cancel requests' errors are ignored.
    EXPECT_TRUE(f.run(C::FtpCancel{}));
}

} // namespace

} // namespace engine_ftp_commands_test
