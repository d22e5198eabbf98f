#include "ftp_sim_server.hpp"
#include "mavlink_ftp.hpp"
#include "mavlink_ftp_test_support.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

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

    FtpSimServer server;
    FtpSimLink link;
    test_support::Bytes file;
    Instant now = t0();
};

TEST(FtpDownload, ReadsAFileInOneBurst) {
    Fixture f(pattern(1000));
    FtpDownload dl = f.start();
    f.pump(dl);
    ASSERT_TRUE(dl.done());
    EXPECT_EQ(dl.data(), f.file);
    EXPECT_EQ(requests(f.link), (std::vector<Req>{reset, open_ro, burst(0), terminate}));
    // seq 0 for the caller's ResetSessions, then one per request; target component 0.
    for (std::size_t i = 0; i < f.link.sent.size(); ++i)
        EXPECT_EQ(f.link.sent[i].seq, i);
    EXPECT_EQ(dl.first_request().target_system, 1);
    EXPECT_EQ(dl.first_request().target_component, 0);
    const auto lines = capture().take();
    EXPECT_TRUE(has_line(lines, "FTP: param.pck opened, size=1000 bytes"));
    EXPECT_TRUE(has_line(lines, "FTP: download complete, 1000 bytes"));
}

TEST(FtpDownload, UsesTheSessionTheVehicleOpened) {
    FtpSimServer::Options options;
    options.session = 3;
    options.burst_packets = 2;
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

TEST(FtpDownload, BurstsWithLostPacketsFillTheGaps) {
    struct Case {
        const char* what;
        std::vector<std::uint32_t> lost; // offsets of lost burst packets
        std::vector<Gap> gaps;
        std::vector<Req> reads;
    };
    const Case cases[] = {
        {"one packet", {239}, {{239, 239}}, {read(239, 239)}},
        {"two in a row", {239, 478}, {{239, 478}}, {read(239, 239), read(478, 239)}},
        {"two apart", {0, 717}, {{0, 239}, {717, 239}}, {read(0, 239), read(717, 239)}},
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
        SCOPED_TRACE("EOF after a burst ending on a full packet completes");
        Fixture f(pattern(478));
        FtpDownload dl = f.start();
        f.pump(dl);
        ASSERT_TRUE(dl.done());
        EXPECT_EQ(dl.data(), f.file);
        EXPECT_EQ(requests(f.link),
                  (std::vector<Req>{reset, open_ro, burst(0), burst(478), terminate}));
        EXPECT_TRUE(has_line(capture().take(), "FTP: burst EOF at 478 bytes"));
    }
    {
        SCOPED_TRACE("four other NAKs: three repeats at the high-water mark, then failed");
        FtpSimServer::Options options;
        options.burst_packets = 2;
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
    options.burst_packets = 10;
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

} // namespace
