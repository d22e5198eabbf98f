#include "ftp/mavlink_ftp.hpp"
#include "ftp_sim_link.hpp"
#include "mavlink_ftp_test_support.hpp"

#include <algorithm>
#include <fmt/format.h>
#include <functional>
#include <gtest/gtest.h>
#include <optional>
#include <set>

namespace ftp_mavlink_ftp_download_test {

namespace {

using namespace mavlink_ftp;
using namespace ftp_test;
using test_support::FtpSimLink;
using test_support::FtpSimServer;

// (opcode, offset, size) of a request, for comparing request sequences.
struct Req {
    Opcode opcode;
    std::uint32_t offset = 0;
    std::uint8_t size = 0;
    bool operator==(const Req&) const = default;
};

std::ostream& operator<<(std::ostream& os, const Req& r) {
    return os << "{op " << static_cast<int>(r.opcode) << ", off " << r.offset << ", size "
              << static_cast<int>(r.size) << "}";
}

std::vector<Req> requests(const FtpSimLink& link) {
    std::vector<Req> out;
    for (const auto& p : link.sent) {
        // Paths make the size of open requests uninteresting here.
        const bool path_op = p.opcode == Opcode::OpenFileRO;
        out.push_back({p.opcode, p.offset, path_op ? std::uint8_t{0} : p.size});
    }
    return out;
}

const Req reset{Opcode::ResetSessions};
const Req open_ro{Opcode::OpenFileRO};
const Req terminate{Opcode::TerminateSession};
Req burst(std::uint32_t offset) {
    return {Opcode::BurstReadFile, offset, 239};
}
Req read(std::uint32_t offset, std::uint8_t size) {
    return {Opcode::ReadFile, offset, size};
}

// A vehicle (system 1) offering `content` as the packed parameter file.
struct Fixture {
    explicit Fixture(test_support::Bytes content, FtpSimServer::Options options = {})
        : server(options), link(server), file(std::move(content)) {
        server.add_file(std::string(param_pck_path), file);
        capture().take();
    }

    FtpDownload start() {
        FtpDownload dl(std::string(param_pck_path), 1, now);
        link.send(dl.first_request());
        return dl;
    }
    void pump(FtpDownload& dl) {
        link.pump([&](const Message& m, Peer from) { return dl.handle_ftp_reply(m, from, now); });
    }
    // Runs the download to its end over `over` as the session loop does: every reply as it
    // comes, and whenever the link has gone quiet, the retry time passes and the time step runs.
    // Returns the number of time steps that sent a request again; the loop's own 8 s silence
    // must never be reached.
    int run(FtpDownload& dl, FtpSimLink& over) {
        int repeats = 0;
        for (int i = 0; i < 1000; ++i) {
            over.pump(
                [&](const Message& m, Peer from) { return dl.handle_ftp_reply(m, from, now); });
            if (dl.done() || dl.failed()) break;
            now += download_retry_timeout;
            EXPECT_FALSE(dl.timed_out(now));
            const auto again = dl.on_timer(now);
            repeats += again.has_value();
            over.send(again);
        }
        return repeats;
    }

    // The caller of the session loop: what `next_request` adds goes out behind each request.
    void send_all(FtpDownload& dl, const std::optional<Message>& first) {
        if (!first) return;
        link.send(*first);
        while (auto more = dl.next_request(now))
            link.send(*more);
    }
    FtpDownload start_pipelined() {
        FtpDownload dl(std::string(param_pck_path), 1, now);
        send_all(dl, dl.first_request());
        return dl;
    }
    // As `run`, for that caller.
    int run_pipelined(FtpDownload& dl) {
        int repeats = 0;
        for (int i = 0; i < 1000; ++i) {
            while (auto m = link.next())
                send_all(dl, dl.handle_ftp_reply(*m, link.server_peer(), now));
            if (dl.done() || dl.failed()) break;
            now += download_retry_timeout;
            EXPECT_FALSE(dl.timed_out(now));
            const auto again = dl.on_timer(now);
            repeats += again.has_value();
            send_all(dl, again);
        }
        return repeats;
    }

    FtpSimServer server;
    FtpSimLink link;
    test_support::Bytes file;
    Instant now = t0();
};

// A rule that drops the first packet it matches, and only that one.
std::function<bool(const Packet&)> once(std::function<bool(const Packet&)> match) {
    return [match = std::move(match), used = false](const Packet& p) mutable {
        if (used || !match(p)) return false;
        used = true;
        return true;
    };
}

std::function<bool(const Packet&)> opcode_is(Opcode op) {
    return [op](const Packet& p) { return p.opcode == op; };
}
std::function<bool(const Packet&)> answer_to(Opcode op, std::optional<std::uint32_t> offset = {}) {
    return [op, offset](const Packet& p) {
        return p.req_opcode == op && (!offset || p.offset == *offset);
    };
}

TEST(FtpDownload, ReadsAFileInOneBurst) {
    Fixture f(pattern(1000));
    FtpDownload dl = f.start();
    f.pump(dl);
    ASSERT_TRUE(dl.done());
    EXPECT_EQ(dl.data(), f.file);
    EXPECT_EQ(requests(f.link), (std::vector<Req>{reset, open_ro, burst(0), terminate}));
    // seq 0 for the caller's ResetSessions, then one per request, past the numbers the burst's
    // packets may carry (five packets and its end); target component 0.
    std::vector<std::uint16_t> seqs;
    for (const Packet& p : f.link.sent)
        seqs.push_back(p.seq);
    EXPECT_EQ(seqs, (std::vector<std::uint16_t>{0, 1, 2, 9}));
    EXPECT_EQ(dl.first_request().target_system, 1);
    EXPECT_EQ(dl.first_request().target_component, 0);
    const auto lines = capture().take();
    EXPECT_TRUE(has_line(lines, "FTP: @PARAM/param.pck opened, size=1000 bytes"));
    EXPECT_TRUE(has_line(lines, "FTP: download complete, 1000 bytes"));
}

TEST(FtpDownload, UsesTheSessionTheVehicleOpened) {
    FtpSimServer::Options options;
    options.kind = test_support::FtpKind::OwnSession;
    options.own_session = 3;
    options.burst_cap = 2;
    Fixture f(pattern(1000), options);
    FtpDownload dl = f.start();
    f.link.drop_reply_if = [](const Packet& p) {
        return p.req_opcode == Opcode::BurstReadFile && p.offset == 478;
    };
    f.pump(dl);
    ASSERT_TRUE(dl.done());
    EXPECT_EQ(dl.data(), f.file);
    for (const auto& p : f.link.sent) {
        const bool in_session = p.opcode == Opcode::BurstReadFile || p.opcode == Opcode::ReadFile ||
                                p.opcode == Opcode::TerminateSession;
        EXPECT_EQ(p.session, in_session ? 3 : 0) << static_cast<int>(p.opcode);
    }
}

// A gap is read as soon as the burst shows it: the vehicle answers the read behind the burst. Once
// every gap is asked for, a read still in flight goes out a second time, so that its loss costs no
// wait (here the first answers come, and the second copies are answered in vain).
TEST(FtpDownload, BurstsWithLostPacketsFillTheGaps) {
    struct Case {
        const char* what;
        std::vector<std::uint32_t> lost; // offsets of lost burst packets
        std::vector<Gap> gaps;
        std::vector<Req> reads;
    };
    const Case cases[] = {
        {"one packet", {239}, {{239, 239}}, {read(239, 239), read(239, 239)}},
        {"two in a row",
         {239, 478},
         {{239, 478}},
         {read(239, 239), read(478, 239), read(478, 239)}},
        {"two apart",
         {0, 717},
         {{0, 239}, {717, 239}},
         {read(0, 239), read(717, 239), read(717, 239)}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Fixture f(pattern(1000));
        FtpDownload dl = f.start();
        f.link.drop_reply_if = [&](const Packet& p) {
            return p.req_opcode == Opcode::BurstReadFile &&
                   std::find(c.lost.begin(), c.lost.end(), p.offset) != c.lost.end();
        };
        // Stop after the burst to look at the gaps.
        while (auto m = f.link.next()) {
            auto req = dl.handle_ftp_reply(*m, f.link.server_peer(), f.now);
            if (dl.state() == DownloadState::FillingGaps) {
                EXPECT_EQ(dl.gaps(), c.gaps);
                f.link.send(req);
                break;
            }
            f.link.send(req);
        }
        f.pump(dl);
        ASSERT_TRUE(dl.done());
        EXPECT_EQ(dl.data(), f.file);
        std::vector<Req> want{reset, open_ro, burst(0)};
        want.insert(want.end(), c.reads.begin(), c.reads.end());
        want.push_back(terminate);
        EXPECT_EQ(requests(f.link), want);
        EXPECT_TRUE(has_line(capture().take(), "FTP: gaps filled, download complete, 1000 bytes"));
    }
}

TEST(FtpDownload, NakHandling) {
    {
        SCOPED_TRACE("NAK to ResetSessions still opens, with seq 1");
        Fixture f(pattern(10));
        f.server.scripted_naks.push_back({Opcode::ResetSessions, 1});
        FtpDownload dl = f.start();
        f.pump(dl);
        ASSERT_TRUE(dl.done());
        EXPECT_EQ(f.link.sent.at(1).opcode, Opcode::OpenFileRO);
        EXPECT_EQ(f.link.sent.at(1).seq, 1);
    }
    {
        SCOPED_TRACE("NAK to OpenFileRO fails at once");
        Fixture f(pattern(10));
        f.server.files.clear();
        FtpDownload dl = f.start();
        f.pump(dl);
        EXPECT_TRUE(dl.failed());
        EXPECT_EQ(requests(f.link), (std::vector<Req>{reset, open_ro}));
        EXPECT_TRUE(
            has_line(capture().take(), "FTP: open NAK err=10 — FC may not support FTP params"));
    }
    {
        SCOPED_TRACE("EOF after a burst ending on a full packet completes (no size reported)");
        FtpSimServer::Options options;
        options.report_size = false;
        Fixture f(pattern(478), options);
        FtpDownload dl = f.start();
        f.pump(dl);
        ASSERT_TRUE(dl.done());
        EXPECT_EQ(dl.data(), f.file);
        EXPECT_EQ(requests(f.link),
                  (std::vector<Req>{reset, open_ro, burst(0), burst(478), terminate}));
        EXPECT_TRUE(has_line(capture().take(), "FTP: burst EOF at 478 bytes"));
    }
    {
        SCOPED_TRACE("the last byte of the reported size ends the burst without waiting for EOF");
        Fixture f(pattern(478));
        FtpDownload dl = f.start();
        f.pump(dl);
        ASSERT_TRUE(dl.done());
        EXPECT_EQ(dl.data(), f.file);
        EXPECT_EQ(requests(f.link), (std::vector<Req>{reset, open_ro, burst(0), terminate}));
    }
    {
        SCOPED_TRACE("four other NAKs: three repeats at the high-water mark, then failed");
        FtpSimServer::Options options;
        options.burst_cap = 2;
        Fixture f(pattern(1000), options);
        f.server.override_reply = [&](const Packet& req) -> std::optional<std::vector<Packet>> {
            if (req.opcode != Opcode::BurstReadFile || req.offset == 0) return std::nullopt;
            Packet p;
            p.opcode = Opcode::Nak;
            p.req_opcode = req.opcode;
            p.size = 2;
            p.data_field = {2, 5};
            return std::vector{p};
        };
        FtpDownload dl = f.start();
        f.pump(dl);
        EXPECT_TRUE(dl.failed());
        EXPECT_EQ(requests(f.link), (std::vector<Req>{reset, open_ro, burst(0), burst(478),
                                                      burst(478), burst(478), burst(478)}));
        const auto lines = capture().take();
        EXPECT_TRUE(has_line(lines, "FTP: NAK err=2 req_op=15, retry #3"));
        EXPECT_TRUE(has_line(lines, "FTP: too many NAKs, giving up"));
    }
    {
        SCOPED_TRACE("a NAK while filling a gap repeats that read");
        Fixture f(pattern(1000));
        f.link.drop_reply_if = [](const Packet& p) {
            return p.req_opcode == Opcode::BurstReadFile && p.offset == 239;
        };
        f.server.scripted_naks.push_back({Opcode::ReadFile, 1});
        FtpDownload dl = f.start();
        f.pump(dl);
        ASSERT_TRUE(dl.done());
        EXPECT_EQ(dl.data(), f.file);
        EXPECT_EQ(requests(f.link), (std::vector<Req>{reset, open_ro, burst(0), read(239, 239),
                                                      read(239, 239), terminate}));
    }
}

// A refusal that the same request would only meet again ends the download at once, with the
// reason in the log, so the caller falls back without waiting for its time-out.
TEST(FtpDownload, ARefusalThatAskingAgainCannotChangeEndsAtOnce) {
    constexpr std::uint8_t einval = 22;
    struct Case {
        const char* what;
        FtpSimServer::ScriptedNak refusal;
        std::vector<Req> requests;
        const char* line;
    };
    const Case cases[] = {
        {"a gap read taken as invalid",
         {Opcode::ReadFile, static_cast<std::uint8_t>(NakCode::FailErrno), einval},
         {reset, open_ro, burst(0), read(239, 239), read(239, 239)},
         "FTP: @PARAM/param.pck refused the read of 239 bytes at 239 (System error (errno=22): "
         "invalid argument) — giving up"},
        {"a gap read meeting the end of the file before the announced end",
         {Opcode::ReadFile, static_cast<std::uint8_t>(NakCode::Eof)},
         {reset, open_ro, burst(0), read(239, 239), read(239, 239)},
         "FTP: @PARAM/param.pck read at 239 met the end of the file, before the 1000 bytes "
         "announced — giving up"},
        {"a burst taken as invalid",
         {Opcode::BurstReadFile, static_cast<std::uint8_t>(NakCode::FailErrno), einval},
         {reset, open_ro, burst(0)},
         "FTP: @PARAM/param.pck refused the read of 239 bytes at 0 (System error (errno=22): "
         "invalid argument) — giving up"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Fixture f(pattern(1000));
        f.link.drop_reply_if = [](const Packet& p) {
            return p.req_opcode == Opcode::BurstReadFile && p.offset == 239;
        };
        f.server.scripted_naks.push_back(c.refusal);
        FtpDownload dl = f.start();
        f.pump(dl);
        EXPECT_TRUE(dl.failed());
        EXPECT_EQ(requests(f.link), c.requests);
        EXPECT_TRUE(has_line(capture().take(), c.line));
    }
}

// The packed parameter file takes reads of the session's first size only, and its refusals carry
// no offset: a tail shorter than a read is read with a whole read, and every refusal is matched to
// the read it answers by its sequence number.
TEST(FtpDownload, ReadsKeepTheSessionsSizeAndRefusalsAreKnownBySequence) {
    // 1000 bytes: packets at 0, 239, 478, 717 and 956 (44 bytes); the 239 and the last are lost,
    // the EOF that closes the burst is not.
    FtpSimServer::Options options;
    Fixture f(pattern(1000), options);
    f.link.drop_reply_if = [](const Packet& p) {
        return p.req_opcode == Opcode::BurstReadFile && (p.offset == 239 || p.offset == 956);
    };
    // The second read in flight is refused once (the vehicle was busy): the copy of it that went
    // out as it was one of the last reads answers.
    f.server.override_reply =
        [&, reads = 0](const Packet& req) mutable -> std::optional<std::vector<Packet>> {
        if (req.opcode != Opcode::ReadFile || ++reads != 2) return std::nullopt;
        Packet busy = reply(Opcode::Nak, Opcode::ReadFile);
        busy.seq = static_cast<std::uint16_t>(req.seq + 1);
        busy.size = 1;
        busy.data_field[0] = static_cast<std::uint8_t>(NakCode::Fail);
        return std::vector{busy};
    };
    FtpDownload dl = f.start_pipelined();
    EXPECT_EQ(f.run_pipelined(dl), 0); // no wait for a time-out
    ASSERT_TRUE(dl.done());
    EXPECT_EQ(dl.data(), f.file);
    EXPECT_EQ(requests(f.link),
              (std::vector<Req>{reset, open_ro, open_ro, burst(0), read(239, 239), read(956, 239),
                                read(239, 239), read(956, 239), terminate}));
    EXPECT_TRUE(has_line(capture().take(), "FTP: NAK err=1 req_op=5, retry #1"));
}

// The autopilot ends a burst with a NAK EOF that carries the file's end in its offset. When the
// burst's last packets are lost, the span from the last byte received up to that end is read
// before the download finishes.
TEST(FtpDownload, AnEofPastTheLastByteReadsTheTail) {
    struct Case {
        const char* what;
        bool report_size;
        std::uint32_t lost_from; // the burst's data at or past this offset is lost
        std::vector<Req> reads;
    };
    // 1000 bytes: packets at 0, 239, 478, 717 and 956 (44 bytes).
    const Case cases[] = {
        {"the last packet", true, 956, {read(956, 239)}},
        {"the last two packets", true, 717, {read(717, 239), read(956, 239)}},
        {"the last packet, no size reported", false, 956, {read(956, 239)}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        FtpSimServer::Options options;
        options.report_size = c.report_size;
        Fixture f(pattern(1000), options);
        f.link.drop_reply_if = [&](const Packet& p) {
            return p.opcode == Opcode::Ack && p.req_opcode == Opcode::BurstReadFile &&
                   p.offset >= c.lost_from;
        };
        FtpDownload dl = f.start();
        f.pump(dl);
        ASSERT_TRUE(dl.done());
        EXPECT_EQ(dl.data(), f.file);
        std::vector<Req> want{reset, open_ro, burst(0)};
        want.insert(want.end(), c.reads.begin(), c.reads.end());
        want.push_back(terminate);
        EXPECT_EQ(requests(f.link), want);
        const auto lines = capture().take();
        EXPECT_TRUE(has_line(lines, fmt::format("FTP: burst EOF at {} bytes", c.lost_from)));
        EXPECT_TRUE(has_line(lines, "FTP: gaps filled, download complete, 1000 bytes"));
    }
}

// An end the file cannot have is not believed: the download ends with what arrived.
TEST(FtpDownload, AnEofBeyondTheFileIsNotBelieved) {
    struct Case {
        const char* what;
        bool report_size; // 1000 bytes
        std::uint32_t end;
    };
    const Case cases[] = {
        {"past the reported size", true, 1200},
        {"past the limit", false, 0xFFFFFF00},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        FtpSimServer::Options options;
        options.report_size = c.report_size;
        Fixture f(pattern(1000), options);
        // The whole file, its last packet without the end flag, then the EOF.
        f.server.override_reply = [&](const Packet& req) -> std::optional<std::vector<Packet>> {
            if (req.opcode != Opcode::BurstReadFile) return std::nullopt;
            std::vector<Packet> out;
            for (std::uint32_t off = 0; off < f.file.size(); off += 239) {
                Packet p = reply(Opcode::Ack, Opcode::BurstReadFile, off);
                p.size = static_cast<std::uint8_t>(std::min<std::size_t>(239, f.file.size() - off));
                std::copy_n(f.file.begin() + off, p.size, p.data_field.begin());
                out.push_back(p);
            }
            Packet eof = nak(Opcode::BurstReadFile, static_cast<std::uint8_t>(NakCode::Eof));
            eof.offset = c.end;
            out.push_back(eof);
            return out;
        };
        FtpDownload dl(std::string(param_pck_path), 1, f.now, 1000);
        f.link.send(dl.first_request());
        f.pump(dl);
        ASSERT_TRUE(dl.done());
        EXPECT_EQ(dl.data(), f.file);
        EXPECT_EQ(requests(f.link), (std::vector<Req>{reset, open_ro, burst(0), terminate}));
    }
}

// A caller that sends what `next_request` adds: the open right behind the reset, a copy of it and
// the burst read, which the vehicle handles in order. One lost open costs nothing, nor does the
// loss of the opens' answers (the burst shows that the file is open); a burst read in a session the
// vehicle did not open goes again in the one it opened.
TEST(FtpDownload, TheOpenGoesRightBehindTheReset) {
    struct Case {
        const char* what;
        std::function<bool(const Packet&)> drop_request;
        std::function<bool(const Packet&)> drop_reply;
        bool session_left_open; // another session holds a file: a second open is refused
        std::vector<Req> want;
        int repeats;
        std::uint8_t session = 0; // the session the vehicle opens
    };
    const std::vector<Req> once_through{reset, open_ro, open_ro, burst(0), terminate};
    const std::vector<Req> twice{reset,   open_ro, open_ro,  burst(0), reset,
                                 open_ro, open_ro, burst(0), terminate};
    const Case cases[] = {
        {"all answered", {}, {}, false, once_through, 0},
        {"the reset lost: the open's answer stands for both",
         once(opcode_is(Opcode::ResetSessions)),
         {},
         false,
         once_through,
         0},
        {"the reset's answer lost",
         {},
         once(answer_to(Opcode::ResetSessions)),
         false,
         once_through,
         0},
        {"the open lost: its copy opens",
         once(opcode_is(Opcode::OpenFileRO)),
         {},
         false,
         once_through,
         0},
        {"both opens lost: all again",
         [n = 0](const Packet& p) mutable { return p.opcode == Opcode::OpenFileRO && ++n <= 2; },
         {},
         false,
         twice,
         1},
        {"the opens' answers lost: the burst shows the file open",
         {},
         answer_to(Opcode::OpenFileRO),
         false,
         once_through,
         0},
        {"the reset lost and a session left open: the refusals wait for the repeat",
         once(opcode_is(Opcode::ResetSessions)),
         {},
         true,
         {reset, open_ro, open_ro, burst(0), reset, open_ro, open_ro, burst(0), burst(0),
          terminate},
         1,
         3},
        {"a vehicle of one session of its own, the open's answer lost: its copy's refusal shows "
         "it, all again at once",
         {},
         [n = 0](const Packet& p) mutable {
             return p.req_opcode == Opcode::OpenFileRO && p.opcode == Opcode::Ack && ++n == 1;
         },
         false,
         {reset, open_ro, open_ro, burst(0), reset, open_ro, open_ro, burst(0), burst(0),
          terminate},
         0,
         3},
        {"a vehicle that opens another session: the burst read goes again in it",
         {},
         {},
         false,
         {reset, open_ro, open_ro, burst(0), burst(0), terminate},
         0,
         3},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        FtpSimServer::Options options;
        options.kind =
            c.session == 0 ? test_support::FtpKind::ArduPilot : test_support::FtpKind::OwnSession;
        options.own_session = c.session;
        Fixture f(pattern(1000), options);
        if (c.session_left_open) {
            // Left by another client of the vehicle's: the same file, opened in its session.
            Packet open;
            open.opcode = Opcode::OpenFileRO;
            open.session = 3;
            open.size = static_cast<std::uint8_t>(param_pck_path.size());
            std::copy(param_pck_path.begin(), param_pck_path.end(), open.data_field.begin());
            Message msg = message(open);
            msg.target_system = 1;
            ASSERT_EQ(f.server.handle(msg, f.link.now).size(), 1u);
            ASSERT_TRUE(f.server.session_open());
        }
        f.link.drop_request_if = c.drop_request;
        f.link.drop_reply_if = c.drop_reply;
        FtpDownload dl = f.start_pipelined();
        const int repeats = f.run_pipelined(dl);
        ASSERT_TRUE(dl.done());
        EXPECT_EQ(dl.data(), f.file);
        EXPECT_EQ(requests(f.link), c.want);
        EXPECT_EQ(repeats, c.repeats);
        EXPECT_EQ(dl.session(), c.session);
        const auto sent = f.link.sent;
        EXPECT_EQ(sent.back().session, c.session); // the TerminateSession
    }
}

// The gaps of a burst are read a few at a time: up to `download_read_window` reads travel at once,
// and each answer lets the next one go.
TEST(FtpDownload, GapReadsTravelTogether) {
    // 2000 bytes: packets at 0, 239, ..., 1673 and 1912 (88 bytes); six lost.
    const std::vector<std::uint32_t> lost = {239, 478, 956, 1195, 1434, 1673};
    const auto lost_in_burst = [&](const Packet& p) {
        return p.req_opcode == Opcode::BurstReadFile &&
               std::find(lost.begin(), lost.end(), p.offset) != lost.end();
    };
    std::vector<Req> all_reads;
    for (std::uint32_t off : lost)
        all_reads.push_back(read(off, 239));
    {
        SCOPED_TRACE("four at once, the others as answers come");
        Fixture f(pattern(2000));
        f.link.drop_reply_if = lost_in_burst;
        FtpDownload dl = f.start_pipelined();
        std::size_t out_before_first_answer = 0;
        while (auto m = f.link.next()) {
            if (packet_of(*m).req_opcode == Opcode::ReadFile && out_before_first_answer == 0) {
                const auto r = requests(f.link);
                out_before_first_answer = static_cast<std::size_t>(std::count_if(
                    r.begin(), r.end(), [](const Req& q) { return q.opcode == Opcode::ReadFile; }));
            }
            f.send_all(dl, dl.handle_ftp_reply(*m, f.link.server_peer(), f.now));
        }
        EXPECT_EQ(out_before_first_answer, download_read_window);
        ASSERT_TRUE(dl.done());
        EXPECT_EQ(dl.data(), f.file);
        // Once the last gap is asked for, the reads still in flight go out a second time as
        // answers make room: here the three last ones.
        std::vector<Req> want{reset, open_ro, open_ro, burst(0)};
        want.insert(want.end(), all_reads.begin(), all_reads.end());
        want.insert(want.end(), all_reads.end() - 3, all_reads.end());
        want.push_back(terminate);
        EXPECT_EQ(requests(f.link), want);
    }
    {
        SCOPED_TRACE("a read overtaken by a later one's answer goes again at once");
        Fixture f(pattern(2000));
        f.link.drop_reply_if = lost_in_burst;
        f.link.drop_request_if =
            once([](const Packet& p) { return p.opcode == Opcode::ReadFile && p.offset == 478; });
        FtpDownload dl = f.start_pipelined();
        EXPECT_EQ(f.run_pipelined(dl), 0); // no wait for the time step
        ASSERT_TRUE(dl.done());
        EXPECT_EQ(dl.data(), f.file);
        // Sent, sent again on the later answer, then, as one of the last reads and one lost
        // before, a second and a third copy (a read never lost gets only a second: see above).
        const auto r = requests(f.link);
        EXPECT_EQ(std::count(r.begin(), r.end(), read(478, 239)), 4);
    }
    {
        SCOPED_TRACE("the second copy of a burst the vehicle sent twice fills the gaps");
        Fixture f(pattern(2000));
        f.server.override_reply = [&](const Packet& req) -> std::optional<std::vector<Packet>> {
            if (req.opcode != Opcode::BurstReadFile) return std::nullopt;
            std::vector<Packet> out;
            for (int copy = 0; copy < 2; ++copy) {
                for (std::uint32_t off = 0; off < f.file.size(); off += 239) {
                    Packet p = reply(Opcode::Ack, Opcode::BurstReadFile, off);
                    p.size =
                        static_cast<std::uint8_t>(std::min<std::size_t>(239, f.file.size() - off));
                    std::copy_n(f.file.begin() + off, p.size, p.data_field.begin());
                    out.push_back(p);
                }
                out.back().burst_complete = 1;
            }
            return out;
        };
        f.link.drop_reply_if = [&, seen = std::set<std::uint32_t>{}](const Packet& p) mutable {
            return lost_in_burst(p) && seen.insert(p.offset).second; // the first copy's only
        };
        // Every read is lost: only the second copy can fill the gaps.
        f.link.drop_request_if = opcode_is(Opcode::ReadFile);
        FtpDownload dl = f.start_pipelined();
        EXPECT_EQ(f.run_pipelined(dl), 0);
        ASSERT_TRUE(dl.done());
        EXPECT_EQ(dl.data(), f.file);
        EXPECT_TRUE(has_line(capture().take(), "FTP: gaps filled, download complete, 2000 bytes"));
    }
}

TEST(FtpDownload, ShortAndEmptyFiles) {
    {
        SCOPED_TRACE("data ends before the reported size");
        Fixture f(pattern(700));
        f.server.reported_sizes[std::string(param_pck_path)] = 1000;
        FtpDownload dl = f.start();
        f.pump(dl);
        ASSERT_TRUE(dl.done());
        EXPECT_EQ(dl.file_size(), 1000u);
        EXPECT_EQ(dl.data(), f.file);
    }
    {
        SCOPED_TRACE("empty file");
        Fixture f({});
        FtpDownload dl = f.start();
        f.pump(dl);
        ASSERT_TRUE(dl.done());
        EXPECT_TRUE(dl.data().empty());
    }
    {
        SCOPED_TRACE("no size reported");
        FtpSimServer::Options options;
        options.report_size = false;
        Fixture f(pattern(600), options);
        FtpDownload dl = f.start();
        f.pump(dl);
        ASSERT_TRUE(dl.done());
        EXPECT_EQ(dl.file_size(), std::nullopt);
        EXPECT_EQ(dl.data(), f.file);
    }
}

TEST(FtpDownload, SizesAndOffsetsFromTheVehicleAreChecked) {
    {
        SCOPED_TRACE("reported size above the 16 MiB cap");
        Fixture f(pattern(10));
        f.server.reported_sizes[std::string(param_pck_path)] = 16 * 1024 * 1024 + 1;
        FtpDownload dl = f.start();
        f.pump(dl);
        EXPECT_TRUE(dl.failed());
        EXPECT_EQ(requests(f.link), (std::vector<Req>{reset, open_ro}));
    }
    {
        SCOPED_TRACE("exactly 16 MiB is accepted");
        Fixture f(pattern(10));
        f.server.reported_sizes[std::string(param_pck_path)] = 16 * 1024 * 1024;
        FtpDownload dl = f.start();
        f.pump(dl);
        EXPECT_TRUE(dl.done());
    }
    struct Case {
        const char* what;
        bool report_size;
        std::uint32_t offset;
    };
    const Case cases[] = {
        {"data past the reported size", true, 900},
        {"offset far past the reported size", true, 0xFFFFFF00},
        {"offset past the cap without a size", false, 16 * 1024 * 1024},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        FtpSimServer::Options options;
        options.report_size = c.report_size;
        Fixture f(pattern(1000), options);
        f.server.override_reply = [&](const Packet& req) -> std::optional<std::vector<Packet>> {
            if (req.opcode != Opcode::BurstReadFile) return std::nullopt;
            Packet p;
            p.opcode = Opcode::Ack;
            p.req_opcode = req.opcode;
            p.offset = c.offset;
            p.size = 239;
            p.burst_complete = 1;
            return std::vector{p};
        };
        FtpDownload dl = f.start();
        f.pump(dl);
        EXPECT_TRUE(dl.failed());
        EXPECT_LT(dl.data().capacity(), 2000u); // nothing allocated for the claimed offset
    }
}

TEST(FtpDownload, IgnoresRepliesFromOthersAndStaleReplies) {
    Fixture f(pattern(1000));
    FtpDownload dl = f.start();
    const auto reset_ack = f.link.next();
    ASSERT_TRUE(reset_ack);
    EXPECT_FALSE(dl.handle_ftp_reply(*reset_ack, {2, 1}, f.now));   // another vehicle
    EXPECT_FALSE(dl.handle_ftp_reply(*reset_ack, {1, 191}, f.now)); // another component
    auto elsewhere = *reset_ack;
    elsewhere.target_system = 200; // a reply to another ground station
    EXPECT_FALSE(dl.handle_ftp_reply(elsewhere, {1, 1}, f.now));
    // An ACK that answers another request (a stale TerminateSession) changes nothing.
    EXPECT_FALSE(
        dl.handle_ftp_reply(message(reply(Opcode::Ack, Opcode::TerminateSession)), {1, 1}, f.now));
    EXPECT_EQ(dl.state(), DownloadState::Resetting);
    f.link.send(dl.handle_ftp_reply(*reset_ack, {1, 1}, f.now));
    f.pump(dl);
    EXPECT_TRUE(dl.done());
}

TEST(FtpDownload, RepeatedGapReplyDoesNotSkipData) {
    Fixture f(pattern(1000));
    f.link.drop_reply_if = [](const Packet& p) {
        return p.req_opcode == Opcode::BurstReadFile && (p.offset == 239 || p.offset == 478);
    };
    FtpDownload dl = f.start();
    // Deliver until the first gap read is answered, then hand that answer in twice.
    std::optional<Message> first_gap_reply;
    while (auto m = f.link.next()) {
        if (packet_of(*m).req_opcode == Opcode::ReadFile && !first_gap_reply) {
            first_gap_reply = *m;
            const auto next = dl.handle_ftp_reply(*m, f.link.server_peer(), f.now);
            ASSERT_TRUE(next);
            EXPECT_EQ(packet_of(*next).offset, 478u);
            EXPECT_FALSE(dl.handle_ftp_reply(*m, f.link.server_peer(), f.now));
            f.link.send(next);
            continue;
        }
        f.link.send(dl.handle_ftp_reply(*m, f.link.server_peer(), f.now));
    }
    ASSERT_TRUE(dl.done());
    EXPECT_EQ(dl.data(), f.file);
}

TEST(FtpDownload, SilenceTimer) {
    Fixture f(pattern(1000));
    FtpDownload dl = f.start();
    EXPECT_FALSE(dl.timed_out(f.now + 7999ms));
    EXPECT_TRUE(dl.timed_out(f.now + 8s));
    // An accepted reply restarts it.
    const auto m = f.link.next();
    f.link.send(dl.handle_ftp_reply(*m, f.link.server_peer(), f.now + 5s));
    EXPECT_FALSE(dl.timed_out(f.now + 12s));
    EXPECT_TRUE(dl.timed_out(f.now + 13s));
}

TEST(FtpDownload, FileThroughTheDecoder) {
    std::vector<test_support::PckEntry> entries;
    for (int i = 0; i < 300; ++i) {
        entries.push_back({fmt::format("PARAM_{:05}", i), 4, i * 0.5, std::nullopt});
    }
    FtpSimServer::Options options;
    options.burst_cap = 10;
    Fixture f(test_support::build_param_pck(entries, true), options);
    f.link.drop_reply_if = [](const Packet& p) {
        return p.req_opcode == Opcode::BurstReadFile && (p.offset == 478 || p.offset == 1195);
    };
    FtpDownload dl = f.start();
    f.pump(dl);
    EXPECT_EQ(f.link.replies_lost, 2u);
    ASSERT_TRUE(dl.done());
    EXPECT_EQ(dl.data(), f.file);
    const auto params = load_param_pck(dl.data());
    ASSERT_TRUE(params) << params.error();
    EXPECT_EQ(params->size(), 300u);
    EXPECT_EQ(params->at("PARAM_00007").value, 3.5f);
}

TEST(FtpDownload, ALostRequestOrAnswerIsSentAgain) {
    struct Case {
        const char* what;
        std::function<bool(const Packet&)> drop_request;
        std::function<bool(const Packet&)> drop_reply;
        std::vector<Req> want;
        int repeats;                                 // time steps that sent a request again
        std::uint8_t session = 0;                    // the session id the vehicle hands out
        const char* line = "FTP: timeout, retry #1"; // logged when a time step sent anything
    };
    // 1000 bytes: one burst of packets at 0, 239, 478, 717 and 956.
    const Case cases[] = {
        {"the first ResetSessions",
         once(opcode_is(Opcode::ResetSessions)),
         {},
         {reset, reset, open_ro, burst(0), terminate},
         1},
        {"the ResetSessions ACK",
         {},
         once(answer_to(Opcode::ResetSessions)),
         {reset, reset, open_ro, burst(0), terminate},
         1},
        {"the open request: a reset first, then the open",
         once(opcode_is(Opcode::OpenFileRO)),
         {},
         {reset, open_ro, reset, open_ro, burst(0), terminate},
         1},
        {"the open ACK of a vehicle that opened a session",
         {},
         once(answer_to(Opcode::OpenFileRO)),
         {reset, open_ro, reset, open_ro, burst(0), terminate},
         1,
         3},
        {"the burst request: a read answered before any packet shows it lost",
         once(opcode_is(Opcode::BurstReadFile)),
         {},
         {reset, open_ro, burst(0), read(0, 239), burst(239), terminate},
         1,
         0,
         "FTP: @PARAM/param.pck read answered before any burst packet: the burst read was lost"},
        {"a packet inside the burst: read as the burst shows it, and again as the burst ends",
         {},
         once(answer_to(Opcode::BurstReadFile, 239)),
         {reset, open_ro, burst(0), read(239, 239), read(239, 239), terminate},
         0},
        {"the burst's last packet: the stream has fallen silent, the rest is read",
         {},
         once(answer_to(Opcode::BurstReadFile, 956)),
         {reset, open_ro, burst(0), read(956, 239), terminate},
         1,
         0,
         "FTP: @PARAM/param.pck burst silent at 956 bytes — the rest is read piecewise"},
        {"a gap read: its second copy answers, no wait",
         once(opcode_is(Opcode::ReadFile)),
         [](const Packet& p) { return p.req_opcode == Opcode::BurstReadFile && p.offset == 239; },
         {reset, open_ro, burst(0), read(239, 239), read(239, 239), terminate},
         0},
        {"a gap read's answer: the second copy's answers, no wait",
         {},
         [used = false](const Packet& p) mutable {
             if (p.req_opcode == Opcode::BurstReadFile) return p.offset == 239;
             if (p.req_opcode != Opcode::ReadFile || used) return false;
             used = true;
             return true;
         },
         {reset, open_ro, burst(0), read(239, 239), read(239, 239), terminate},
         0},
        {"both copies of a gap read",
         [n = 0](const Packet& p) mutable { return p.opcode == Opcode::ReadFile && ++n <= 2; },
         [](const Packet& p) { return p.req_opcode == Opcode::BurstReadFile && p.offset == 239; },
         {reset, open_ro, burst(0), read(239, 239), read(239, 239), read(239, 239), terminate},
         1},
        {"the TerminateSession ACK: the file is complete before it",
         {},
         answer_to(Opcode::TerminateSession),
         {reset, open_ro, burst(0), terminate},
         0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        FtpSimServer::Options options;
        options.kind =
            c.session == 0 ? test_support::FtpKind::ArduPilot : test_support::FtpKind::OwnSession;
        options.own_session = c.session;
        Fixture f(pattern(1000), options);
        f.link.drop_request_if = c.drop_request;
        f.link.drop_reply_if = c.drop_reply;
        FtpDownload dl = f.start();
        const int repeats = f.run(dl, f.link);
        ASSERT_TRUE(dl.done());
        EXPECT_EQ(dl.data(), f.file);
        EXPECT_EQ(requests(f.link), c.want);
        EXPECT_EQ(repeats, c.repeats);
        EXPECT_EQ(has_line(capture().take(), c.line), c.repeats > 0);
        // Every request, repeats included, carries a new sequence number, and none after a
        // burst read one its packets may carry.
        for (std::size_t i = 1; i < f.link.sent.size(); ++i) {
            const Packet& before = f.link.sent[i - 1];
            const int step = f.link.sent[i].seq - before.seq;
            EXPECT_GE(step, before.opcode == Opcode::BurstReadFile ? 6 : 1) << i;
        }
    }
}

TEST(FtpDownload, CompletesOverATenPercentLossyLink) {
    std::vector<test_support::PckEntry> entries;
    for (int i = 0; i < 1000; ++i)
        entries.push_back({fmt::format("PARAM_{:04}", i), 4, i * 0.25, std::nullopt});
    const auto file = test_support::build_param_pck(entries, false);
    int lossy_runs = 0;
    for (std::uint32_t seed = 1; seed <= 40; ++seed) {
        SCOPED_TRACE(fmt::format("seed {}", seed));
        Fixture f(file);
        FtpSimLink lossy(f.server, 0.10, 0.10, seed);
        FtpDownload dl(std::string(param_pck_path), 1, f.now);
        lossy.send(dl.first_request());
        const int repeats = f.run(dl, lossy);
        ASSERT_TRUE(dl.done()) << "failed after " << repeats << " repeats";
        EXPECT_EQ(dl.data(), file);
        EXPECT_TRUE(load_param_pck(dl.data()));
        lossy_runs += repeats > 0;
    }
    EXPECT_GT(lossy_runs, 20); // most runs lost a request or a last packet and waited for it
}

TEST(FtpDownload, RetryTimer) {
    Fixture f(pattern(1000));
    f.link.drop_request_if = [](const Packet&) { return true; };
    FtpDownload dl = f.start();
    const Instant start = f.now;
    constexpr auto every = download_first_retry_timeout;
    EXPECT_FALSE(dl.on_timer(start + every - 1ms));
    // Until the vehicle first answers, the reset goes again every half second, each time with a
    // new sequence number.
    const int repeats = static_cast<int>(download_first_answer_timeout / every) - 1;
    ASSERT_EQ(repeats, 7);
    for (int i = 1; i <= repeats; ++i) {
        const auto again = dl.on_timer(start + i * every);
        ASSERT_TRUE(again) << i;
        EXPECT_EQ(packet_of(*again).opcode, Opcode::ResetSessions);
        EXPECT_EQ(packet_of(*again).seq, i);
        EXPECT_FALSE(dl.on_timer(start + i * every + 499ms));
    }
    // Four seconds without an answer: the vehicle serves no files; the caller falls back.
    EXPECT_FALSE(dl.on_timer(start + download_first_answer_timeout));
    EXPECT_TRUE(dl.failed());
    EXPECT_FALSE(dl.on_timer(start + 10s));
    const auto lines = capture().take();
    EXPECT_TRUE(has_line(lines, "FTP: timeout, retry #7"));
    EXPECT_TRUE(has_line(lines, "FTP: timeout, giving up"));
}

// Once the vehicle has answered, the wait before a repeat follows its answers: one and a half
// times the slowest first answer to a request, within bounds.
TEST(FtpDownload, TheWaitFollowsTheAnswers) {
    struct Case {
        const char* what;
        std::vector<std::chrono::milliseconds> answers; // of the reset, then of the open
        std::chrono::milliseconds want;
    };
    const Case cases[] = {
        {"nothing answered yet", {}, download_first_retry_timeout},
        {"a quick answer: the shortest wait", {20ms}, download_min_retry_timeout},
        {"a radio's answer", {260ms}, 390ms},
        {"the slowest answer counts", {260ms, 120ms}, 390ms},
        {"a slow answer: the longest wait", {900ms}, download_retry_timeout},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Fixture f(pattern(1000));
        FtpDownload dl = f.start();
        for (const auto delay : c.answers) {
            const auto answer = f.link.next();
            ASSERT_TRUE(answer);
            f.now += delay;
            f.link.send(dl.handle_ftp_reply(*answer, f.link.server_peer(), f.now));
        }
        EXPECT_EQ(dl.retry_timeout(), c.want);
    }
    {
        SCOPED_TRACE("an answer to an open already sent again lengthens the wait");
        Fixture f(pattern(1000));
        FtpDownload dl = f.start();
        f.link.send(dl.handle_ftp_reply(*f.link.next(), f.link.server_peer(), f.now));
        const auto open_ack = f.link.next(); // held back: the vehicle is slow to open
        ASSERT_TRUE(open_ack);
        f.now += download_min_retry_timeout;
        const auto again = dl.on_timer(f.now);
        ASSERT_TRUE(again);
        EXPECT_EQ(packet_of(*again).opcode, Opcode::ResetSessions);
        f.now += 200ms; // the open's answer, 500 ms after the open
        EXPECT_FALSE(dl.handle_ftp_reply(*open_ack, f.link.server_peer(), f.now));
        EXPECT_EQ(dl.retry_timeout(), 750ms);
    }
}

// A burst is taken for over only after a silence that the link's pace cannot explain: each case's
// wait, and 1 ms less.
TEST(FtpDownload, ABurstReadGoesAgainOnlyAfterASilenceThePaceCannotExplain) {
    using std::chrono::milliseconds;
    struct Case {
        const char* what;
        bool heard;                         // burst packets came since the request
        std::optional<milliseconds> packet; // the measured time per packet
        milliseconds answer;                // the answer wait
        milliseconds wait;                  // the silence that makes the burst read due
    };
    const Case cases[] = {
        {"no packet yet, pace unknown: the answer wait and a second", false, {}, 300ms, 1300ms},
        {"no packet yet, the answer wait of a slow link", false, {}, 1000ms, 2000ms},
        {"no packet yet, a 46 ms pace: the answer wait and five packets", false, 46ms, 300ms,
         530ms},
        {"no packet yet, a very slow pace: the longest silence", false, 800ms, 1000ms,
         burst_max_silence},
        {"packets at 46 ms (57,600 baud): the shortest wait", true, 46ms, 390ms,
         download_min_retry_timeout},
        {"packets at 137 ms (19,200 baud): the next and five more", true, 137ms, 300ms, 822ms},
        {"one packet, pace unknown: the longest silence", true, {}, 390ms, burst_max_silence},
        {"packets a second apart: the longest silence", true, 1000ms, 300ms, burst_max_silence},
    };
    const Instant since = t0();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::optional<Instant::duration> packet;
        if (c.packet) packet = *c.packet;
        const BurstSilence silence{since, c.heard, packet, c.answer};
        EXPECT_FALSE(burst_resend_due(silence, since + c.wait - 1ms));
        EXPECT_TRUE(burst_resend_due(silence, since + c.wait));
    }
}

// A gap read goes again once its answer is overdue: each case's instant at which that many of the
// reads in flight are overdue, and 1 ms before it. The pace: a read answered on an idle link takes
// 200 ms, a full packet 50 ms, an answer is overdue two packet times after it was due.
TEST(FtpDownload, AGapReadGoesAgainOnceItsAnswerIsOverdue) {
    using std::chrono::milliseconds;
    struct Case {
        const char* what;
        milliseconds last_answer;       // since the start
        std::vector<milliseconds> sent; // the reads in flight, oldest first
        std::vector<milliseconds> due;  // the first, then the first two, ... overdue
        milliseconds packet = 50ms;
    };
    const Case cases[] = {
        {"one read on an idle link: its answer wait", 0ms, {0ms}, {300ms}},
        {"reads behind a burst: one packet after the burst's end, then one after the other",
         1000ms,
         {100ms, 300ms, 600ms},
         {1150ms, 1200ms, 1250ms}},
        {"a read sent after the last answer: its own answer wait",
         1000ms,
         {800ms, 1000ms},
         {1150ms, 1300ms}},
        {"a fast link: late by the shortest margin", 1000ms, {0ms, 0ms}, {1051ms, 1052ms}, 1ms},
    };
    const Instant start = t0();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<Instant> sent;
        for (const milliseconds at : c.sent)
            sent.push_back(start + at);
        const ReadPace pace{
            .last_answer = start + c.last_answer, .answer = 200ms, .packet = c.packet};
        for (std::size_t n = 0; n < c.due.size(); ++n) {
            SCOPED_TRACE(fmt::format("{} overdue", n + 1));
            EXPECT_EQ(reads_overdue(sent, pace, start + c.due[n] - 1ms), n);
            EXPECT_EQ(reads_overdue(sent, pace, start + c.due[n]), n + 1);
        }
    }
    EXPECT_EQ(
        reads_overdue({}, {.last_answer = start, .answer = 200ms, .packet = 50ms}, start + 10s),
        0u);
}

// A burst on a slow link: its first packet comes later than a short answer's wait, then one every
// 200 ms, two of them lost on the way. The burst read does not go again while its packets come;
// the download measures their pace and reads the two lost ones while the burst comes.
TEST(FtpDownload, ABurstStillComingIsNotAskedForAgain) {
    Fixture f(pattern(3000)); // 13 packets
    FtpDownload dl = f.start_pipelined();
    f.now += 100ms; // the answers to the reset and the open
    for (int i = 0; i < 2; ++i)
        f.send_all(dl, dl.handle_ftp_reply(*f.link.next(), f.link.server_peer(), f.now));
    ASSERT_EQ(dl.state(), DownloadState::BurstReading);
    ASSERT_EQ(dl.retry_timeout(), download_min_retry_timeout);
    const Instant start = f.now;
    Instant next_packet = f.now + 400ms;
    int burst_reads_again = 0;
    while (!dl.done() && !dl.failed() && f.now - start < 20s) {
        f.now += 50ms; // a pass of the session loop
        if (f.now >= next_packet) {
            next_packet += 200ms;
            if (const auto m = f.link.next()) {
                const Packet p = packet_of(*m);
                const bool lost = p.req_opcode == Opcode::BurstReadFile &&
                                  p.opcode == Opcode::Ack && (p.offset == 717 || p.offset == 956);
                if (!lost) f.send_all(dl, dl.handle_ftp_reply(*m, f.link.server_peer(), f.now));
            }
        }
        const auto again = dl.on_timer(f.now);
        burst_reads_again += again && packet_of(*again).opcode == Opcode::BurstReadFile;
        f.send_all(dl, again);
    }
    ASSERT_TRUE(dl.done());
    EXPECT_EQ(dl.data(), f.file);
    EXPECT_EQ(burst_reads_again, 0);
    ASSERT_TRUE(dl.packet_time());
    EXPECT_EQ(*dl.packet_time(), 200ms);
    const std::vector<Req> sent = requests(f.link);
    EXPECT_EQ(std::count(sent.begin(), sent.end(), burst(0)), 1);
    // Each lost packet read as the burst showed its gap, and again as the burst ended.
    EXPECT_EQ(std::count(sent.begin(), sent.end(), read(717, 239)), 2);
    EXPECT_EQ(std::count(sent.begin(), sent.end(), read(956, 239)), 2);
}

// The vehicle has shown that it serves the file: losses in a row are the link's, and only a
// silence of `download_timeout` ends the download.
TEST(FtpDownload, OnceAnsweredOnlySilenceEndsTheDownload) {
    Fixture f(pattern(1000));
    f.link.drop_request_if = [](const Packet& p) { return p.opcode == Opcode::BurstReadFile; };
    FtpDownload dl = f.start();
    f.pump(dl);
    ASSERT_EQ(dl.state(), DownloadState::BurstReading);
    const Instant answered = f.now;
    int repeats = 0;
    while (!dl.failed() && f.now - answered < 20s) {
        f.now += 100ms;
        if (dl.on_timer(f.now)) ++repeats;
    }
    EXPECT_TRUE(dl.failed());
    EXPECT_EQ(f.now - answered, download_timeout);
    // The burst read every 1.3 s (the shortest answer wait and a second, as no burst packet has
    // shown the link's pace), each time a read 0.3 s after it to learn whether the vehicle streams
    // (none of them answered here).
    EXPECT_EQ(repeats, 12);
}

TEST(FtpDownload, AnAckRefillsTheRetriesAndAStaleAnswerDoesNot) {
    {
        SCOPED_TRACE("two time-outs, then the ACK");
        Fixture f(pattern(1000));
        FtpDownload dl = f.start();
        const auto reset_ack = f.link.next();
        ASSERT_TRUE(reset_ack);
        for (int i = 0; i < 2; ++i) {
            f.now += download_retry_timeout;
            ASSERT_TRUE(dl.on_timer(f.now));
        }
        EXPECT_EQ(dl.retries(), 2);
        f.link.send(dl.handle_ftp_reply(*reset_ack, f.link.server_peer(), f.now));
        EXPECT_EQ(dl.retries(), 0);
    }
    {
        SCOPED_TRACE("a repeated gap answer neither moves the gap nor holds off the repeat");
        Fixture f(pattern(1000));
        f.link.drop_reply_if = [](const Packet& p) {
            return p.req_opcode == Opcode::BurstReadFile && (p.offset == 239 || p.offset == 717);
        };
        f.link.drop_request_if =
            once([](const Packet& p) { return p.opcode == Opcode::ReadFile && p.offset == 717; });
        FtpDownload dl = f.start();
        std::optional<Message> first_answer;
        while (auto m = f.link.next()) {
            const auto req = dl.handle_ftp_reply(*m, f.link.server_peer(), f.now);
            f.link.send(req);
            if (packet_of(*m).req_opcode == Opcode::ReadFile) {
                first_answer = *m;
                ASSERT_TRUE(req);
                EXPECT_EQ(packet_of(*req).offset, 717u); // lost on the way
                break;
            }
        }
        ASSERT_TRUE(first_answer);
        EXPECT_FALSE(dl.handle_ftp_reply(*first_answer, f.link.server_peer(), f.now + 900ms));
        const auto again = dl.on_timer(f.now + download_retry_timeout);
        ASSERT_TRUE(again);
        EXPECT_EQ(packet_of(*again).offset, 717u);
        f.link.send(again);
        f.pump(dl);
        ASSERT_TRUE(dl.done());
        EXPECT_EQ(dl.data(), f.file);
    }
}

TEST(FtpDownload, OneFarReplyReservesNothing) {
    struct Case {
        const char* what;
        std::optional<std::uint32_t> reported; // the open ACK's size, if any
    };
    const Case cases[] = {
        {"no size reported", std::nullopt},
        {"the largest size accepted", static_cast<std::uint32_t>(max_download_file_size)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        FtpSimServer::Options options;
        options.report_size = c.reported.has_value();
        Fixture f(pattern(1000), options);
        if (c.reported) f.server.reported_sizes[std::string(param_pck_path)] = *c.reported;
        f.server.override_reply = [&](const Packet& req) -> std::optional<std::vector<Packet>> {
            if (req.opcode != Opcode::BurstReadFile) return std::nullopt;
            Packet p;
            p.opcode = Opcode::Ack;
            p.req_opcode = req.opcode;
            // One packet short of the largest file: more of the burst is to come.
            p.offset = static_cast<std::uint32_t>(max_download_file_size - 2 * 239);
            p.size = 239;
            return std::vector{p};
        };
        // The reads of the gap it leaves go unanswered.
        f.link.drop_request_if = opcode_is(Opcode::ReadFile);
        FtpDownload dl = f.start();
        f.pump(dl);
        EXPECT_EQ(dl.state(), DownloadState::BurstReading);
        EXPECT_EQ(dl.high_water(), max_download_file_size - 239);
        EXPECT_LE(dl.buffered_bytes(), BurstAssembler::max_reserve + 4096);
    }
}

// Every kind of vehicle, with the open pipelined (a connection's first transfer) and without (once
// the vehicle has shown sessions of its own), on a clean link and over seeded losses: the file
// arrives whole, and the refusal of the burst read sent behind the open in a session the vehicle
// did not open is no failure of the download (nothing is counted, nothing repeated for it).
TEST(FtpDownload, EveryKindOfVehicle) {
    using test_support::FtpKind;
    struct Case {
        FtpKind kind;
        bool pipeline;
        std::vector<Req> clean; // the requests on a clean link
        bool renamed;
    };
    const Case cases[] = {
        {FtpKind::ArduPilot, true, {reset, open_ro, open_ro, burst(0), terminate}, false},
        {FtpKind::NumberedSessions,
         true,
         {reset, open_ro, open_ro, burst(0), burst(0), terminate},
         true},
        {FtpKind::OwnSession, true, {reset, open_ro, open_ro, burst(0), burst(0), terminate}, true},
        {FtpKind::NumberedSessions, false, {reset, open_ro, burst(0), terminate}, true},
        {FtpKind::OwnSession, false, {reset, open_ro, burst(0), terminate}, true},
    };
    const test_support::Bytes file = pattern(3000);
    for (const Case& c : cases) {
        for (std::uint32_t seed = 0; seed <= 12; ++seed) {
            SCOPED_TRACE(fmt::format("{}, {}, seed {}", test_support::ftp_kind_name(c.kind),
                                     c.pipeline ? "pipelined" : "not pipelined", seed));
            Fixture f(file, test_support::ftp_kind_options(c.kind));
            // Seed 0: a clean link; the others lose a tenth of everything.
            FtpSimLink lossy(f.server, seed == 0 ? 0 : 0.1, seed == 0 ? 0 : 0.1, seed);
            FtpDownload dl(
                std::string(param_pck_path),
                DownloadRules{.target = {1, autopilot_component_id}, .pipeline = c.pipeline},
                f.now);
            const auto send_all = [&](const std::optional<Message>& first) {
                if (!first) return;
                lossy.send(*first);
                while (auto more = dl.next_request(f.now))
                    lossy.send(*more);
            };
            send_all(dl.first_request());
            for (int i = 0; i < 1000 && !dl.done() && !dl.failed(); ++i) {
                while (auto m = lossy.next())
                    send_all(dl.handle_ftp_reply(*m, lossy.server_peer(), f.now));
                if (dl.done() || dl.failed()) break;
                f.now += download_retry_timeout;
                send_all(dl.on_timer(f.now));
            }
            ASSERT_TRUE(dl.done());
            EXPECT_EQ(dl.data(), file);
            EXPECT_EQ(dl.session_renamed(), c.renamed);
            if (seed == 0) {
                EXPECT_EQ(requests(lossy), c.clean);
            }
            for (const std::string& line : capture().take())
                EXPECT_EQ(line.find("NAK err"), std::string::npos) << line;
        }
    }
}

// A download takes only answers to the requests it has outstanding, each once: a packet of a
// stream it did not ask for, an answer in a session its request was not sent in, and the radio's
// copy of a refusal change nothing.
TEST(FtpDownload, OnlyItsOwnAnswersCountAndEachOnce) {
    {
        SCOPED_TRACE("another transfer's burst packet while the open is unanswered");
        Fixture f(pattern(1000));
        FtpDownload dl = f.start_pipelined();
        Packet stray = reply(Opcode::Ack, Opcode::BurstReadFile, 0);
        stray.seq = 60000; // numbered for an earlier transfer's burst read
        stray.size = 239;
        EXPECT_FALSE(dl.handle_ftp_reply(message(stray), f.link.server_peer(), f.now));
        EXPECT_EQ(dl.state(), DownloadState::Resetting);
        EXPECT_EQ(dl.high_water(), 0u);
        f.run_pipelined(dl);
        ASSERT_TRUE(dl.done());
        EXPECT_EQ(dl.data(), f.file);
    }
    {
        SCOPED_TRACE("its own burst's number, in another session");
        Fixture f(pattern(1000));
        FtpDownload dl = f.start_pipelined();
        const Packet burst_req = f.link.sent.at(3);
        ASSERT_EQ(burst_req.opcode, Opcode::BurstReadFile);
        Packet elsewhere = reply(Opcode::Ack, Opcode::BurstReadFile, 0);
        elsewhere.seq = static_cast<std::uint16_t>(burst_req.seq + 1);
        elsewhere.session = 5;
        elsewhere.size = 239;
        EXPECT_FALSE(dl.handle_ftp_reply(message(elsewhere), f.link.server_peer(), f.now));
        EXPECT_EQ(dl.high_water(), 0u);
    }
    {
        SCOPED_TRACE("a gap read's refusal carried twice");
        Fixture f(pattern(1000));
        f.link.drop_reply_if = [](const Packet& p) {
            return p.req_opcode == Opcode::BurstReadFile && p.offset == 239;
        };
        f.server.scripted_naks.push_back({Opcode::ReadFile, 1});
        FtpDownload dl = f.start();
        while (auto m = f.link.next()) {
            const auto next = dl.handle_ftp_reply(*m, f.link.server_peer(), f.now);
            if (packet_of(*m).opcode == Opcode::Nak) {
                // The radio's copy of the refusal comes right behind it.
                EXPECT_FALSE(dl.handle_ftp_reply(*m, f.link.server_peer(), f.now));
            }
            f.link.send(next);
        }
        ASSERT_TRUE(dl.done());
        EXPECT_EQ(dl.data(), f.file);
        const auto lines = capture().take();
        EXPECT_TRUE(has_line(lines, "FTP: NAK err=1 req_op=5, retry #1"));
        EXPECT_FALSE(has_line(lines, "FTP: NAK err=1 req_op=5, retry #2"));
    }
}

// A burst whose packets come is never asked for again while it may still be streaming, whatever
// its pace; a slow vehicle paces them several hundred milliseconds apart.
TEST(FtpDownload, ABurstIsNotAskedForAgainWhileItMayStillStream) {
    using std::chrono::milliseconds;
    struct Case {
        const char* what;
        milliseconds spacing;
        std::vector<std::uint32_t> lost; // burst packets lost on the way
    };
    const Case cases[] = {
        {"the first two packets of a slow burst lost", 410ms, {0, 239}},
        {"the second and third of a slow burst lost", 410ms, {239, 478}},
        {"four in a row of a quicker burst lost", 140ms, {717, 956, 1195, 1434}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Fixture f(pattern(3000)); // 13 packets
        FtpDownload dl = f.start_pipelined();
        f.now += 100ms; // the answers to the reset and the open
        for (int i = 0; i < 2; ++i)
            f.send_all(dl, dl.handle_ftp_reply(*f.link.next(), f.link.server_peer(), f.now));
        ASSERT_EQ(dl.state(), DownloadState::BurstReading);
        Instant next_packet = f.now + 150ms;
        int burst_reads_again = 0;
        for (const Instant start = f.now; !dl.done() && !dl.failed() && f.now - start < 30s;) {
            f.now += 10ms; // a pass of the session loop
            if (f.now >= next_packet) {
                // The next burst packet; short answers before it come at once.
                next_packet += c.spacing;
                while (const auto m = f.link.next()) {
                    const Packet p = packet_of(*m);
                    const bool packet =
                        p.req_opcode == Opcode::BurstReadFile && p.opcode == Opcode::Ack;
                    const bool lost =
                        packet && std::find(c.lost.begin(), c.lost.end(), p.offset) != c.lost.end();
                    if (!lost) f.send_all(dl, dl.handle_ftp_reply(*m, f.link.server_peer(), f.now));
                    if (packet) break;
                }
            }
            const auto again = dl.on_timer(f.now);
            burst_reads_again += again && packet_of(*again).opcode == Opcode::BurstReadFile;
            f.send_all(dl, again);
        }
        ASSERT_TRUE(dl.done());
        EXPECT_EQ(dl.data(), f.file);
        EXPECT_EQ(burst_reads_again, 0);
    }
}

} // namespace

} // namespace ftp_mavlink_ftp_download_test
