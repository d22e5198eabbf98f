// One file's download against the simulated vehicles: files of every size over bursts of every
// length, lost requests and answers, refusals read as the vehicle means them, and replies that
// are not the file's.
#include "ftp/mavlink_ftp_download.hpp"
#include "ftp_sim_link.hpp"
#include "ftp_sim_server.hpp"
#include "mavlink_ftp_test_support.hpp"

#include <cstring>
#include <deque>
#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace ftp_mavlink_ftp_download_test {

namespace {

using namespace mavlink_ftp;
using namespace ftp_test;
using test_support::FtpKind;
using test_support::FtpSimLink;
using test_support::FtpSimServer;

constexpr Peer vehicle{1, 1};
const std::string path = "/APM/LOGS/00000042.BIN";

FtpSimServer::Options kind_options(FtpKind kind, std::uint32_t burst_cap) {
    FtpSimServer::Options options = test_support::ftp_kind_options(kind);
    options.burst_cap = burst_cap;
    return options;
}

// A download of `path` from the simulated vehicle over its link, on a clock of its own.
struct Rig {
    explicit Rig(FtpSimServer::Options options = {}, DownloadUse use = DownloadUse::Load,
                 double reply_loss = 0, double request_loss = 0, std::uint32_t seed = 1)
        : use(use), server(options), link(server, reply_loss, request_loss, seed),
          dl(path, {.use = use, .target = vehicle, .max_size = max_browser_file_size}, ledger,
             now) {
        capture().take();
    }

    void send_all() {
        while (auto req = dl.next_request(now)) {
            link.now = now;
            link.send(*req);
        }
    }
    // Hands the vehicle's replies to the download until nothing more is sent.
    void pump() {
        send_all();
        while (auto msg = link.next()) {
            if (const auto answer = ledger.match(*msg, vehicle, now); answer && dl.handles(*answer))
                dl.handle_answer(*answer, now);
            send_all();
        }
    }
    // Runs the download to its end: the link's replies, then time in steps of `step` whenever it
    // is quiet. False when it did not end within `limit`.
    bool run(std::chrono::milliseconds limit = std::chrono::minutes(10),
             std::chrono::milliseconds step = 50ms) {
        const Instant until = now + limit;
        pump();
        while (dl.busy() && now < until) {
            now += step;
            dl.on_timer(now);
            if (dl.timed_out(now)) {
                if (use == DownloadUse::Browser) {
                    dl.handle_timeout(now);
                } else {
                    return true; // the caller gives up
                }
            }
            pump();
        }
        return !dl.busy();
    }
    std::size_t sent(Opcode opcode) const {
        return static_cast<std::size_t>(
            std::count_if(link.sent.begin(), link.sent.end(),
                          [&](const Packet& p) { return p.opcode == opcode; }));
    }

    Instant now = t0();
    DownloadUse use;
    FtpSimServer server;
    FtpSimLink link;
    RequestLedger ledger;
    FtpDownload dl;
};

// ---------------------------------------------------------------------------------------------
// Every size, every burst length, every kind of vehicle

TEST(FtpDownload, EveryFileArrivesWholeAtItsOwnSize) {
    struct Burst {
        const char* what;
        std::uint32_t cap;
    };
    const Burst bursts[] = {{"2,000-packet bursts", 2000},
                            {"500-packet bursts", 500},
                            {"the whole file in one burst", 0}};
    const std::size_t sizes[] = {0, 1, 239, 240, 119'500, 119'501, 5'000'000};
    for (const FtpKind kind : test_support::ftp_kinds) {
        for (const Burst& b : bursts) {
            for (const std::size_t size : sizes) {
                SCOPED_TRACE(testing::Message() << test_support::ftp_kind_name(kind) << ", "
                                                << b.what << ", " << size << " bytes");
                Rig rig(kind_options(kind, b.cap));
                const Bytes content = pattern(size, static_cast<std::uint8_t>(size));
                rig.server.add_file(path, content);
                ASSERT_TRUE(rig.run());
                ASSERT_TRUE(rig.dl.done()) << rig.dl.error();
                EXPECT_EQ(rig.dl.take_data(), content);
                // Streamed once: a burst read for each burst the file needs, none asked twice.
                const std::size_t packets = (size + 238) / 239;
                const std::size_t per = b.cap == 0 ? std::max<std::size_t>(packets, 1) : b.cap;
                EXPECT_LE(rig.server.bursts, std::max<std::size_t>(1, (packets + per - 1) / per));
                EXPECT_EQ(rig.sent(Opcode::ResetSessions), 1u);
                EXPECT_EQ(rig.sent(Opcode::OpenFileRO), 1u);
            }
        }
    }
}

// 64 MB: the sequence numbers come round several times within one download.
TEST(FtpDownload, ALogWhoseNumbersWrapSeveralTimes) {
    for (const std::uint32_t cap : {2000u, 0u}) {
        SCOPED_TRACE(cap);
        Rig rig(kind_options(FtpKind::ArduPilot, cap), DownloadUse::Browser);
        const Bytes content = pattern(64u << 20, 3);
        rig.server.add_file(path, content);
        ASSERT_TRUE(rig.run());
        ASSERT_TRUE(rig.dl.done()) << rig.dl.error();
        EXPECT_TRUE(rig.dl.take_data() == content);
        EXPECT_GT(rig.link.sent.back().seq, 0); // well past one round of numbers
    }
}

// Where a file ends, however the vehicle closes its bursts and whichever packet the link loses:
// its end is known only from what the vehicle stated beyond doubt (a short packet, the size the
// open reported, an EOF to a plain read where the bytes end), never from a burst's EOF alone, so
// every download comes whole; none completes short.
TEST(FtpDownload, AFilesEndIsConfirmedNeverGuessed) {
    using test_support::FtpEof;
    struct Vehicle {
        const char* what;
        std::uint32_t cap;
        FtpEof eof;
        bool big; // the files longer than the numbers go too
    };
    const Vehicle vehicles[] = {
        {"ArduPilot's bursts", 2000, FtpEof::ArduPilot, false},
        {"the whole file in one burst", 0, FtpEof::FileEnd, true},
        {"its EOF numbered as a plain answer", 2000, FtpEof::AsAnswer, false}};
    struct File {
        const char* what;
        std::size_t size;
        bool big;
    };
    const File files[] = {
        {"ending on a packet boundary", 239 * 10, false},
        {"ending in a short packet", 239 * 10 + 100, false},
        {"a last packet of 24 bytes", 1'000'000, false},
        {"ArduPilot's next burst asked for at its end", 239 * 2000, false},
        {"60,000 packets in one burst", 239 * 60'000, true},
        {"70,000 packets: the numbers come round within the burst", 239 * 70'000, true},
    };
    for (const Vehicle& v : vehicles) {
        for (const File& file : files) {
            if (file.big && !v.big) continue;
            const Bytes content = pattern(file.size, static_cast<std::uint8_t>(file.size));
            for (const bool reported : {true, false}) {
                for (const bool lose_end : {false, true}) {
                    SCOPED_TRACE(fmt::format(
                        "{}, {}, {}, {}", v.what, file.what, reported ? "size reported" : "no size",
                        lose_end ? "the packet that ends it lost" : "none lost"));
                    FtpSimServer::Options options = kind_options(FtpKind::ArduPilot, v.cap);
                    options.eof = v.eof;
                    options.report_size = reported;
                    Rig rig(options, DownloadUse::Browser);
                    rig.server.add_file(path, content);
                    bool lost = !lose_end;
                    rig.link.drop_reply_if = [&](const Packet& p) {
                        if (lost || p.opcode != Opcode::Ack ||
                            std::uint64_t{p.offset} + p.data().size() != content.size())
                            return false;
                        return lost = true;
                    };
                    ASSERT_TRUE(rig.run());
                    ASSERT_TRUE(rig.dl.done()) << rig.dl.error();
                    EXPECT_TRUE(rig.dl.take_data() == content);
                    EXPECT_TRUE(lost);
                }
            }
        }
    }
}

// A vehicle that numbers its burst packets with gaps, or streams packets at offsets their places
// do not name: none of them is taken, the file is read whole all the same, and nothing of it is
// taken for its end.
TEST(FtpDownload, PacketsOutOfTheirPlacesEndNothing) {
    for (const bool reported : {true, false}) {
        SCOPED_TRACE(reported ? "size reported" : "no size");
        FtpSimServer::Options options = kind_options(FtpKind::ArduPilot, 2000);
        options.report_size = reported;
        Rig rig(options, DownloadUse::Browser);
        const Bytes content = pattern(327'803, 8);
        rig.server.add_file(path, content);
        int bursts = 0;
        rig.server.override_reply = [&](const Packet& req) -> std::optional<std::vector<Packet>> {
            if (req.opcode != Opcode::BurstReadFile || bursts++ > 0) return std::nullopt;
            // Every other number skipped; the EOF numbered on from the last.
            std::vector<Packet> out;
            for (std::uint32_t i = 0; i < 300; ++i) {
                Packet p = reply(Opcode::Ack, Opcode::BurstReadFile, req.offset + i * 239);
                p.seq = static_cast<std::uint16_t>(req.seq + 1 + 2 * i);
                p.size = 239;
                std::copy_n(content.begin() + p.offset, 239, p.data_field.begin());
                out.push_back(p);
            }
            Packet eof = nak(Opcode::BurstReadFile, 6);
            eof.seq = static_cast<std::uint16_t>(out.back().seq + 1);
            eof.burst_complete = 1;
            out.push_back(eof);
            return out;
        };
        ASSERT_TRUE(rig.run());
        ASSERT_TRUE(rig.dl.done()) << rig.dl.error();
        EXPECT_TRUE(rig.dl.take_data() == content);
    }
}

// A lost answer to the open, on every kind of vehicle: the answers to the requests sent behind
// the open (the vehicle carries them out in order) show at once that it was answered, and the
// open goes again with no wait.
TEST(FtpDownload, ALostOpenAnswerIsSettledAtOnce) {
    for (const FtpKind kind : test_support::ftp_kinds) {
        SCOPED_TRACE(test_support::ftp_kind_name(kind));
        Rig rig(kind_options(kind, 2000));
        const Bytes content = pattern(7538, 3);
        rig.server.add_file(path, content);
        bool dropped = false;
        rig.link.drop_reply_if = [&](const Packet& p) {
            if (dropped || p.req_opcode != Opcode::OpenFileRO) return false;
            return dropped = true;
        };
        rig.pump();
        ASSERT_TRUE(dropped);
        ASSERT_TRUE(rig.dl.done()) << rig.dl.error();
        EXPECT_EQ(rig.dl.take_data(), content);
        EXPECT_EQ(rig.now, t0()); // nothing waited for
    }
}

// The parameter load's open answered but its answer lost, and every data packet of the burst
// read behind it lost too (a file of three packets, as the serial-port labels): the EOF that
// closes the stream and the read behind it still come, in either order against the open's answer.
// The EOF shows the open carried out and the stream over: what it lost is read with plain reads,
// at once, and the file loads, streamed once, with one open.
TEST(FtpDownload, AStreamLostButItsEndStillLoads) {
    struct Case {
        const char* what;
        test_support::FtpFaultPlan plan;
    };
    const Case cases[] = {
        {"the open's answer lost", test_support::FtpFaultPlan{}.lose_open_and_stream(3)},
        {"the open's answer behind the EOF",
         test_support::FtpFaultPlan{}
             .answer_behind(test_support::FtpAnswer::Open, test_support::FtpAnswer::Eof)
             .lose_answer(test_support::FtpAnswer::BurstPacket, 1)
             .lose_answer(test_support::FtpAnswer::BurstPacket, 2)
             .lose_answer(test_support::FtpAnswer::BurstPacket, 3)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Rig rig(kind_options(FtpKind::ArduPilot, 2000));
        const Bytes content = pattern(519, 5);
        rig.server.add_file(path, content);
        rig.link.faults = c.plan;
        rig.pump();
        ASSERT_TRUE(rig.dl.done()) << "state " << static_cast<int>(rig.dl.state());
        EXPECT_EQ(rig.dl.take_data(), content);
        EXPECT_EQ(rig.link.faults.fired(), c.plan.answer_rules());
        EXPECT_EQ(rig.now, t0()); // nothing waited for
        EXPECT_EQ(rig.server.bursts, 1u);
        EXPECT_EQ(rig.sent(Opcode::OpenFileRO), 1u);
    }
}

// Lost requests and answers: every file still arrives whole, each lost piece asked for again
// once the vehicle could have answered it, never the whole file again.
TEST(FtpDownload, LostRequestsAndAnswersAreAskedAgain) {
    for (const FtpKind kind : test_support::ftp_kinds) {
        for (std::uint32_t seed = 1; seed <= 24; ++seed) {
            SCOPED_TRACE(testing::Message()
                         << test_support::ftp_kind_name(kind) << ", seed " << seed);
            Rig rig(kind_options(kind, 500), seed % 2 ? DownloadUse::Load : DownloadUse::Browser,
                    0.1, 0.1, seed);
            const Bytes content = pattern(seed % 3 ? 7'538 : 239'001, 9);
            rig.server.add_file(path, content);
            ASSERT_TRUE(rig.run());
            ASSERT_TRUE(rig.dl.done()) << rig.dl.error();
            EXPECT_EQ(rig.dl.take_data(), content);
            EXPECT_LE(rig.link.sent.size(), 4 + 2 * (content.size() / 239) / 5);
        }
    }
}

// ---------------------------------------------------------------------------------------------
// The open

// The open's fates. Its answer held back until a new attempt has gone out: what the first attempt's
// open answers when it comes late counts for nothing. The parameter load sends the burst read
// right behind its open where the session can hold no file of the station's (no open of its there
// since the last reset answered): an open lost on the way has the burst refused and goes again at
// once; an open whose answer alone is lost has its file stream behind it, which is taken. Behind
// an earlier open that may have left its file open, no burst goes behind the open (were the reset
// lost, that file would stream), and an open without an answer goes again.
TEST(FtpDownload, TheOpensFates) {
    struct Case {
        const char* what;
        DownloadUse use;
        bool open_lost;   // the open never reaches the vehicle
        bool answer_held; // the open's answer comes late, with a wrong size
        bool reset_answer_lost;
        bool earlier_open;  // an earlier open of the station's may have left its file open
        std::size_t opens;  // opens sent
        std::size_t bursts; // bursts the vehicle streamed
    };
    const Case cases[] = {
        {"FTP tab, the open's answer late", DownloadUse::Browser, false, true, false, false, 2, 1},
        {"load, the open lost", DownloadUse::Load, true, false, false, false, 2, 1},
        {"load, the open's answer late", DownloadUse::Load, false, true, false, false, 1, 1},
        {"load, the reset's and the open's answers lost", DownloadUse::Load, false, true, true,
         false, 1, 1},
        {"load, both answers lost behind an earlier open", DownloadUse::Load, false, true, true,
         true, 2, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Rig rig(kind_options(FtpKind::ArduPilot, 2000), c.use);
        if (c.earlier_open) {
            // An earlier transfer opened a file in session 0 and left it (its reset unanswered).
            rig.ledger.send_unowned({.target = vehicle, .opcode = Opcode::OpenFileRO}, rig.now);
            rig.ledger.expire(rig.now + 10s);
        }
        const Bytes content = pattern(5000, 1);
        rig.server.add_file(path, content);
        std::optional<Message> held;
        bool open_dropped = false;
        rig.link.drop_request_if = [&](const Packet& p) {
            if (!c.open_lost || open_dropped || p.opcode != Opcode::OpenFileRO) return false;
            open_dropped = true;
            return true;
        };
        bool reset_dropped = false;
        rig.link.drop_reply_if = [&](const Packet& p) {
            if (c.reset_answer_lost && !reset_dropped && p.req_opcode == Opcode::ResetSessions) {
                reset_dropped = true;
                return true;
            }
            if (!c.answer_held || p.req_opcode != Opcode::OpenFileRO || held) return false;
            Packet late = p;
            late.size = 4;
            const std::uint32_t wrong = 9999;
            std::memcpy(late.data_field.data(), &wrong, 4);
            held = message(late);
            return true;
        };
        ASSERT_TRUE(rig.run());
        ASSERT_TRUE(rig.dl.done()) << rig.dl.error();
        EXPECT_EQ(rig.dl.take_data(), content);
        if (held) {
            EXPECT_FALSE(rig.ledger.match(*held, vehicle, rig.now)); // nobody's
        }
        EXPECT_EQ(rig.sent(Opcode::OpenFileRO), c.opens);
        EXPECT_EQ(rig.server.bursts, c.bursts);
    }
}

// A refusal read as the vehicle means it.
TEST(FtpDownload, RefusalsOfTheOpen) {
    struct Case {
        const char* what;
        DownloadUse use;
        std::uint8_t code;
        bool reset_lost; // the reset before the open never reaches the vehicle
        std::string error;
    };
    const Case cases[] = {
        {"missing file, parameter load", DownloadUse::Load, 10, false,
         "open NAK err=10 — FC may not support FTP params"},
        {"missing file, FTP tab", DownloadUse::Browser, 10, false, "File not found"},
        {"refused after the reset, parameter load", DownloadUse::Load, 1, false,
         "open NAK err=1 — FC may not support FTP params"},
        {"refused after the reset, FTP tab: asked again, then failed", DownloadUse::Browser, 1,
         false, "Operation failed"},
        // Refused while the reset before it may not have arrived: a file still open explains it.
        {"refused before the reset's answer", DownloadUse::Load, 1, true, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Rig rig(kind_options(FtpKind::ArduPilot, 2000), c.use);
        rig.server.add_file(path, pattern(3000));
        int refusals = 0;
        rig.server.override_reply = [&](const Packet& req) -> std::optional<std::vector<Packet>> {
            if (req.opcode != Opcode::OpenFileRO || (c.reset_lost && refusals > 0))
                return std::nullopt;
            ++refusals;
            return std::vector<Packet>{[&] {
                Packet p = nak(Opcode::OpenFileRO, c.code);
                p.session = req.session;
                return p;
            }()};
        };
        bool reset_dropped = false;
        rig.link.drop_request_if = [&](const Packet& p) {
            if (!c.reset_lost || reset_dropped || p.opcode != Opcode::ResetSessions) return false;
            reset_dropped = true;
            return true;
        };
        rig.run();
        if (c.error.empty()) {
            ASSERT_TRUE(rig.dl.done()) << rig.dl.error();
            EXPECT_EQ(rig.sent(Opcode::OpenFileRO), 2u);
        } else {
            ASSERT_TRUE(rig.dl.failed());
            EXPECT_EQ(rig.dl.error(), c.error);
        }
    }
}

// ---------------------------------------------------------------------------------------------
// Bursts and reads

// A burst's last packet is lost. The read sent right behind the burst (the FTP tab's: of its last
// packet; the parameter load's, behind its open: of the first bytes) is answered once the stream
// is over, which shows its end without a wait for a silence; what is missing is then read.
TEST(FtpDownload, TheReadBehindABurstShowsItsEnd) {
    for (const DownloadUse use : {DownloadUse::Browser, DownloadUse::Load}) {
        SCOPED_TRACE(use == DownloadUse::Browser ? "FTP tab" : "parameter load");
        Rig rig(kind_options(FtpKind::ArduPilot, 2000), use);
        const Bytes content = pattern(239 * 10, 4);
        rig.server.add_file(path, content);
        rig.link.drop_reply_if = [](const Packet& p) {
            return p.req_opcode == Opcode::BurstReadFile && p.offset == 239 * 9;
        };
        rig.pump();
        ASSERT_TRUE(rig.dl.done()) << rig.dl.error();
        EXPECT_EQ(rig.dl.take_data(), content);
        EXPECT_EQ(rig.now, t0()); // nothing waited for
        EXPECT_EQ(rig.sent(Opcode::BurstReadFile), 1u);
        EXPECT_EQ(rig.sent(Opcode::ReadFile), use == DownloadUse::Browser ? 1u : 2u);
    }
}

TEST(FtpDownload, EndsAndShortFiles) {
    struct Case {
        const char* what;
        std::size_t content;                   // bytes the vehicle holds
        std::optional<std::uint32_t> reported; // size the open reports
        bool burst_supported;
        std::optional<std::size_t> want; // bytes downloaded; none: the download fails
        std::string error;
    };
    const Case cases[] = {
        {"the data ends before the size reported", 700, 1000, true, 700, ""},
        {"no size reported", 1000, std::nullopt, true, 1000, ""},
        {"no size, a file of whole packets", 478, std::nullopt, true, 478, ""},
        {"bursts refused: read piecewise", 600, 600, false, 600, ""},
        {"bursts refused and no size", 600, std::nullopt, false, std::nullopt,
         "FC does not support burst read and did not report a file size"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        FtpSimServer::Options options = kind_options(FtpKind::ArduPilot, 2000);
        options.burst_supported = c.burst_supported;
        options.report_size = c.reported.has_value();
        Rig rig(options, DownloadUse::Browser);
        const Bytes content = pattern(c.content, 2);
        rig.server.add_file(path, content);
        if (c.reported) rig.server.reported_sizes[path] = *c.reported;
        ASSERT_TRUE(rig.run());
        if (!c.want) {
            ASSERT_TRUE(rig.dl.failed());
            EXPECT_EQ(rig.dl.error(), c.error);
            continue;
        }
        ASSERT_TRUE(rig.dl.done()) << rig.dl.error();
        EXPECT_EQ(rig.dl.take_data(), Bytes(content.begin(), content.begin() + *c.want));
    }
}

// Replies that are not the file's: a read answered at another offset, burst packets whose
// offsets disagree with their numbers. Nothing of them is kept, and a download without a size is
// done only once every byte below its end has come.
TEST(FtpDownload, OnlyTheFilesOwnBytesAreKept) {
    FtpSimServer::Options options = kind_options(FtpKind::ArduPilot, 2000);
    options.report_size = false;
    Rig rig(options, DownloadUse::Browser);
    const Bytes content = pattern(1000, 6);
    rig.server.add_file(path, content);
    bool lied = false;
    rig.server.override_reply = [&](const Packet& req) -> std::optional<std::vector<Packet>> {
        if (req.opcode == Opcode::BurstReadFile && !lied) {
            lied = true;
            // The first packet, then one claiming a far offset with the second's number.
            Packet first = reply(Opcode::Ack, Opcode::BurstReadFile, 0);
            first.seq = static_cast<std::uint16_t>(req.seq + 1);
            first.size = 239;
            std::copy_n(content.begin(), 239, first.data_field.begin());
            Packet far = first;
            far.seq = static_cast<std::uint16_t>(req.seq + 2);
            far.offset = 335'657'728;
            far.size = 100;
            far.burst_complete = 1;
            return std::vector<Packet>{first, far};
        }
        if (req.opcode == Opcode::ReadFile && req.offset == 239) {
            Packet wrong = reply(Opcode::Ack, Opcode::ReadFile, 335'657'728);
            wrong.size = 100;
            return std::vector<Packet>{wrong};
        }
        return std::nullopt;
    };
    ASSERT_TRUE(rig.run(30s));
    ASSERT_TRUE(rig.dl.done()) << rig.dl.error();
    EXPECT_EQ(rig.dl.take_data(), content);
    EXPECT_LT(rig.dl.buffered_bytes(), 4096u);
}

// A vehicle that keeps sending one burst packet, the same one, forever, and streams nothing
// else: only new bytes count, the reads behind its stream are still asked for, and the file comes
// whole by them.
TEST(FtpDownload, AVehicleRepeatingItselfCannotHoldADownload) {
    for (const DownloadUse use : {DownloadUse::Load, DownloadUse::Browser}) {
        SCOPED_TRACE(use == DownloadUse::Load ? "load" : "browser");
        Rig rig(kind_options(FtpKind::ArduPilot, 2000), use);
        const Bytes content = pattern(327'803, 5);
        rig.server.add_file(path, content);
        std::optional<Packet> stuck;
        rig.server.override_reply = [&](const Packet& req) -> std::optional<std::vector<Packet>> {
            if (req.opcode != Opcode::BurstReadFile) return std::nullopt;
            if (!stuck) {
                stuck = reply(Opcode::Ack, Opcode::BurstReadFile, 0);
                stuck->seq = static_cast<std::uint16_t>(req.seq + 1);
                stuck->size = 239;
                std::copy_n(content.begin(), 239, stuck->data_field.begin());
            }
            return std::vector<Packet>{};
        };
        rig.pump();
        const Instant start = rig.now;
        while (rig.now - start < 60s && rig.dl.busy()) {
            rig.now += 100ms;
            if (stuck) rig.link.inject(*stuck);
            rig.pump();
            rig.dl.on_timer(rig.now);
            if (rig.dl.timed_out(rig.now)) {
                if (use == DownloadUse::Load) break;
                rig.dl.handle_timeout(rig.now);
            }
            rig.pump();
        }
        ASSERT_TRUE(rig.dl.done()) << rig.dl.error();
        EXPECT_EQ(rig.dl.take_data(), content);
    }
}

// A vehicle that streams nothing for a burst read and answers each plain read 3 s later with an
// EndOfFile at the read's offset: each moves where the file may end without confirming it, none
// brings a byte. Only new bytes are progress: the tab's download ends by its three time-outs,
// saying that the vehicle answers but sends no data (it would otherwise walk the end down a packet
// at a time, for an hour).
TEST(FtpDownload, AnswersThatBringNoByteAreNoProgress) {
    Rig rig(kind_options(FtpKind::ArduPilot, 2000), DownloadUse::Browser);
    rig.server.add_file(path, pattern(327'803, 6));
    std::deque<std::pair<Instant, Packet>> due; // answers the vehicle has yet to send
    std::size_t eofs = 0;
    rig.server.override_reply = [&](const Packet& req) -> std::optional<std::vector<Packet>> {
        if (req.opcode == Opcode::BurstReadFile) return std::vector<Packet>{};
        if (req.opcode != Opcode::ReadFile) return std::nullopt;
        Packet eof = nak(Opcode::ReadFile, static_cast<std::uint8_t>(NakCode::Eof));
        eof.seq = static_cast<std::uint16_t>(req.seq + 1);
        eof.session = req.session;
        eof.offset = req.offset;
        due.emplace_back(rig.now + 3s, eof);
        return std::vector<Packet>{};
    };
    rig.pump();
    const Instant start = rig.now;
    while (rig.now - start < 120s && rig.dl.busy()) {
        rig.now += 100ms;
        for (; !due.empty() && due.front().first <= rig.now; due.pop_front(), ++eofs)
            rig.link.inject(due.front().second);
        rig.pump();
        rig.dl.on_timer(rig.now);
        if (rig.dl.timed_out(rig.now)) rig.dl.handle_timeout(rig.now);
        rig.pump();
    }
    EXPECT_GE(eofs, 3u) << "the vehicle answered meanwhile";
    ASSERT_TRUE(rig.dl.failed());
    EXPECT_EQ(rig.dl.error(), timeout_no_data);
    EXPECT_LE(rig.now - start, (download_max_retries + 1) * browser_download_timeout + 1s);
}

// The vehicle refuses reads of the open file, after a first burst of it, for want of the file or
// of its session, as a vehicle that started again does (or one whose sessions were reset): the
// file exists, so this is never "File not found". The download sends nothing more and waits for a
// restart's verdict while the link carries the vehicle's messages, then fails saying that the
// vehicle closed the file; through a silent link it waits until the link is dead.
TEST(FtpDownload, AFileTheVehicleClosedIsNoMissingFile) {
    struct Case {
        const char* what;
        FtpKind kind;
        NakCode refusal;
        bool link_heard; // the vehicle's other messages go on after the refusal
        Instant::duration fails_after;
    };
    const Case cases[] = {
        {"ArduPilot, file not found", FtpKind::ArduPilot, NakCode::FileNotFound, true,
         restart_verdict_wait},
        {"a session of its own, invalid session", FtpKind::OwnSession, NakCode::InvalidSession,
         true, restart_verdict_wait},
        {"the link silent after the refusal", FtpKind::ArduPilot, NakCode::FileNotFound, false,
         dead_link_silence},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Rig rig(kind_options(c.kind, 100), DownloadUse::Browser);
        rig.server.add_file(path, pattern(327'803, 7));
        int bursts = 0;
        std::optional<Instant> refused;
        rig.server.override_reply = [&](const Packet& req) -> std::optional<std::vector<Packet>> {
            const bool read = req.opcode == Opcode::ReadFile || req.opcode == Opcode::BurstReadFile;
            if (!read || (req.opcode == Opcode::BurstReadFile && bursts++ == 0))
                return std::nullopt;
            if (!refused) refused = rig.now;
            Packet p = nak(req.opcode, static_cast<std::uint8_t>(c.refusal));
            p.session = req.session;
            return std::vector<Packet>{p};
        };
        // Telemetry every 100 ms, a heartbeat each second.
        Instant heard = rig.now;
        const auto telemetry = [&] {
            for (; heard <= rig.now; heard += 100ms)
                if (c.link_heard || !refused)
                    rig.ledger.heard(vehicle, (heard - t0()) % 1s == 0ms, heard);
        };
        // The heartbeats show the link's pace before the download starts.
        rig.now += 3s;
        telemetry();
        rig.pump();
        std::size_t sent_at_refusal = 0;
        while (rig.dl.busy() && rig.now - t0() < 60s) {
            rig.now += 100ms;
            telemetry();
            rig.dl.on_timer(rig.now);
            if (rig.dl.timed_out(rig.now)) rig.dl.handle_timeout(rig.now);
            rig.pump();
            if (refused && sent_at_refusal == 0) {
                EXPECT_EQ(rig.dl.state(), DownloadState::Closed);
                sent_at_refusal = rig.link.sent.size();
            }
        }
        ASSERT_TRUE(refused);
        EXPECT_EQ(rig.dl.progress().done, 100u * 239);
        ASSERT_TRUE(rig.dl.failed());
        EXPECT_EQ(rig.dl.error(), session_closed_failure);
        EXPECT_EQ(rig.link.sent.size(), sent_at_refusal) << "sent after the refusal";
        using secs = std::chrono::duration<double>;
        EXPECT_NEAR(secs(rig.now - *refused).count(), secs(c.fails_after).count(), 0.3);
    }
}

} // namespace

} // namespace ftp_mavlink_ftp_download_test
