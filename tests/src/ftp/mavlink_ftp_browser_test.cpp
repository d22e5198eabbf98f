/*
 * Drives an FtpBrowser through listings, downloads, uploads and simple file operations against a
 * simulated vehicle, then compares results, requests and log lines with what is expected. Fixture
 * joins browser, link and server on a clock moved by hand, so time-outs cost no real time. A
 * request from the browser goes over the link to the server, and the replies waiting there go back
 * into handle_reply, which may return the next request. Some tests skip the link and hand the
 * browser packets of their own. Results stay queued in the browser until only_result or failure
 * takes them, so one operation allows one such call.
 */
#include "ftp/mavlink_ftp_browser.hpp"
#include "ftp_sim_link.hpp"
#include "ftp_sim_server.hpp"
#include "mavlink_ftp_test_support.hpp"

#include <cstring>
#include <fmt/format.h>
#include <gtest/gtest.h>

namespace ftp_mavlink_ftp_browser_test {

namespace {

using namespace mavlink_ftp;
using namespace ftp_test;
using protocol::FtpDirEntry;
using protocol::FtpResultMsg;
using test_support::FtpSimLink;
using test_support::FtpSimServer;

// One sent request reduced to what the tests compare. The defaults let an opcode alone stand for a
// request with offset 0 and size 0, as `reset` and `terminate` do. Sequence numbers are left out,
// so a repeated request compares equal to its first sending.
struct Req {
    Opcode opcode;
    std::uint32_t offset = 0;
    std::uint8_t size = 0;
    bool operator==(const Req&) const = default;
};

// Lets a failed comparison print the requests in readable form. The size is cast because a
// std::uint8_t would be streamed as a character, not as a number.
std::ostream& operator<<(std::ostream& os, const Req& r) {
    return os << "{op " << static_cast<int>(r.opcode) << ", off " << r.offset << ", size "
              << static_cast<int>(r.size) << "}";
}

// Tells the requests whose size is the length of a path from those whose size is a count of file
// bytes. An opcode not listed here keeps its size in requests(), and the expected Req must then
// carry that size too.
bool is_path_op(Opcode op) {
    switch (op) {
    case Opcode::ListDirectory:
    case Opcode::OpenFileRO:
    case Opcode::CreateFile:
    case Opcode::RemoveFile:
    case Opcode::CreateDirectory:
    case Opcode::RemoveDirectory:
    case Opcode::OpenFileWO:
    case Opcode::TruncateFile:
        return true;
    default:
        return false;
    }
}

// (opcode, offset, size) of every request sent; path sizes are left out.
std::vector<Req> requests(const FtpSimLink& link) {
    std::vector<Req> out;
    for (const auto& p : link.sent) {
        out.push_back({p.opcode, p.offset, is_path_op(p.opcode) ? std::uint8_t{0} : p.size});
    }
    return out;
}

const Req reset{Opcode::ResetSessions};
const Req terminate{Opcode::TerminateSession};
// Expected form of a request that carries a path: its size stays 0 because requests() clears it.
// The offset matters for TruncateFile, where it holds the new length, as in
// op(Opcode::TruncateFile, 300).
Req op(Opcode opcode, std::uint32_t offset = 0) {
    return {opcode, offset, 0};
}
// The size is the number of bytes asked for, not the number that comes back: the last packet of a
// 1000-byte file is asked for as read(956, 239) though 44 bytes are left.
Req read(std::uint32_t offset, std::uint8_t size) {
    return {Opcode::ReadFile, offset, size};
}
// Unlike a read, a write states the bytes it really carries, so the last chunk of 500 bytes is
// write(478, 22).
Req write(std::uint32_t offset, std::uint8_t size) {
    return {Opcode::WriteFile, offset, size};
}
// A burst asks for packets of 239 data bytes, so the packets it brings lie at multiples of 239.
// The offsets in the download tests follow from this.
Req burst(std::uint32_t offset) {
    return {Opcode::BurstReadFile, offset, 239};
}

// Holds one browser with its simulated vehicle. A test configures `server` and the link's drop
// hooks first, then starts an operation on `browser` and passes the returned request to run or
// send_all, since starting an operation sends nothing by itself.
struct Fixture {
    explicit Fixture(FtpSimServer::Options options = {}) : server(options), link(server) {
        // handle_reply is given the sender of each reply, and the tests that call it directly pass
        // {1, 1} to match this target.
        browser.set_target({1, 1});
        // Discards log lines left from before this fixture, so that a later has_line check cannot
        // be met by an earlier test or an earlier block of the same test.
        capture().take();
    }

    // Sends `first` and what the browser has to send behind it.
    void send_all(const std::optional<Message>& first, FtpSimLink& over) {
        // The link gets the fixture's time before anything is sent over it, so both work on the
        // same clock.
        over.now = now;
        over.send(first);
        // handle_reply and the start calls return at most one request; whatever else the browser
        // wants to send at this moment, such as the read behind a burst, is fetched here until it
        // has no more.
        while (auto more = browser.next_request(now))
            over.send(*more);
    }
    void send_all(const std::optional<Message>& first) { send_all(first, link); }
    // Feeds waiting replies to the browser until the link is empty. Requests made on the way are
    // sent at once, so their replies are handled in the same call. No time passes, which means
    // that only recovery that needs no timer can happen here.
    void pump(FtpSimLink& over) {
        while (auto m = over.next())
            send_all(browser.handle_reply(*m, over.server_peer(), now), over);
    }
    void pump() { pump(link); }
    // Sends the first request and runs the operation to its end: the link's replies, then time in
    // steps of `step` whenever the link is quiet, with the browser's time-outs.
    void run(std::optional<Message> first, std::chrono::milliseconds step = browser_timeout) {
        run_over(first, link, step);
    }
    // Works like run over a link chosen by the caller, for instance a lossy one in place of the
    // fixture's own. A small step gives on_timer several turns before the browser times out; the
    // default moves on by a whole browser_timeout each time the link is quiet.
    void run_over(std::optional<Message> first, FtpSimLink& over,
                  std::chrono::milliseconds step = browser_timeout) {
        send_all(first, over);
        // The limit turns an operation that never ends into a test failure instead of a hang. With
        // steps of 100 ms it allows 500 s of simulated time.
        for (int i = 0; i < 5000; ++i) {
            pump(over);
            // Checked before the clock moves, so a finished operation leaves `now` at the time of
            // its last exchange.
            if (!browser.busy()) return;
            now += step;
            browser.on_timer(now);
            if (browser.timed_out(now)) browser.handle_timeout(now);
            // There is no first request here: what on_timer or handle_timeout left to be sent is
            // fetched through next_request.
            send_all(std::nullopt, over);
        }
        FAIL() << "operation did not end";
    }
    // Starts a download of `path` and answers its reset and its open (reporting `size`, when
    // given); what the browser sends next.
    std::optional<Message> opened(const std::string& path, std::optional<std::uint32_t> size) {
        // The packets are exchanged by hand, not over the link, so link.sent stays empty and the
        // server sees nothing of it. The checks are EXPECT with an explicit return because a gtest
        // ASSERT cannot be used in a function that returns a value.
        const auto reset_req = browser.download_file(path, now);
        EXPECT_TRUE(reset_req);
        if (!reset_req) return std::nullopt;
        const auto open =
            browser.handle_reply(message(reply_to(*reset_req, Opcode::Ack)), {1, 1}, now);
        EXPECT_TRUE(open);
        if (!open) return std::nullopt;
        Packet open_ack = reply_to(*open, Opcode::Ack);
        // The open's ACK carries the file size as four bytes at the start of its data. Without a
        // size the reply is left as reply_to made it, which stands for a vehicle that does not
        // report one.
        if (size) {
            open_ack.size = 4;
            std::memcpy(open_ack.data_field.data(), &*size, 4);
        }
        return browser.handle_reply(message(open_ack), {1, 1}, now);
    }
    // Empties the browser's result queue and expects exactly one entry in it. The check does not
    // stop the test, so an empty queue gives a default FtpResultMsg instead of reading the front
    // of an empty vector.
    FtpResultMsg only_result() {
        auto results = browser.take_results();
        EXPECT_EQ(results.size(), 1u);
        return results.empty() ? FtpResultMsg{} : results.front();
    }
    // Takes the result as only_result does, so the two cannot both be used on the same operation.
    // Any other kind of result gives a fixed text, which then shows up in the failed comparison.
    std::string failure() {
        const auto r = only_result();
        const auto* f = r.get_if<FtpResultMsg::Failed>();
        return f ? f->message : "(not a failure)";
    }

    // Members are built in the order they are declared: the link is constructed from the server
    // and the browser from the ledger, so `server` must stay above `link` and `ledger` above
    // `browser`.
    FtpSimServer server;
    FtpSimLink link;
    RequestLedger ledger;
    FtpBrowser browser{ledger};
    // Simulated time. It moves only when run_over advances it; tests that need a later moment pass
    // `now` plus a duration themselves.
    Instant now = t0();
};

// ---------------------------------------------------------------------------------------------
// Listing

TEST(FtpBrowserList, ListsADirectoryOverSeveralReplies) {
    FtpSimServer::Options options;
    options.dot_entries = true;
    Fixture f(options);
    f.server.add_dir("/APM/LOGS/old");
    std::vector<FtpDirEntry> want{{"old", 0, true}};
    for (int i = 0; i < 40; ++i) {
        // Zero padding makes the order by name the same as the order by number, so `want` can be
        // filled in a simple loop.
        const std::string name = fmt::format("{:08}.BIN", i);
        f.server.add_file("/APM/LOGS/" + name, pattern(static_cast<std::size_t>(i) * 10));
        want.push_back({name, static_cast<std::uint64_t>(i) * 10, false});
    }
    const auto first = f.browser.list_dir("/APM/LOGS", f.now);
    ASSERT_TRUE(first);
    // The target set by the fixture is component 1, yet the request is addressed to component 0,
    // which in MAVLink means every component. RepliesFromAnotherComponentAreIgnored shows a target
    // of 191 being addressed as 191.
    EXPECT_EQ(first->target_system, 1);
    EXPECT_EQ(first->target_component, 0);
    EXPECT_EQ(f.browser.state(), BrowserState::ListResetting);
    f.run(first);
    EXPECT_EQ(f.only_result(), FtpResultMsg(FtpResultMsg::Listing{"/APM/LOGS", want}));
    // Offsets count every entry received, "." and ".." included; EOF ends the listing.
    const auto& sent = f.link.sent;
    // One reset and at least three list requests: the entries must not fit in a single reply, or
    // the checks on growing offsets below would prove nothing.
    ASSERT_GE(sent.size(), 4u);
    EXPECT_EQ(sent[1].offset, 0u);
    // Everything behind the reset is a ListDirectory with the next sequence number, so a listing
    // opens no session and ends without a TerminateSession.
    for (std::size_t i = 1; i < sent.size(); ++i) {
        EXPECT_EQ(sent[i].opcode, Opcode::ListDirectory);
        EXPECT_EQ(sent[i].seq, sent[0].seq + i);
        if (i > 1) {
            EXPECT_GT(sent[i].offset, sent[i - 1].offset);
        }
    }
    EXPECT_EQ(sent.back().offset, 43u); // 2 dot entries + 1 folder + 40 files
    EXPECT_FALSE(f.browser.busy());
    EXPECT_EQ(f.browser.progress(), std::nullopt);
}

TEST(FtpBrowserList, EmptyListings) {
    {
        SCOPED_TRACE("first reply NAK EOF");
        Fixture f;
        f.server.add_dir("/empty");
        f.run(f.browser.list_dir("/empty", f.now));
        EXPECT_EQ(f.only_result(), FtpResultMsg(FtpResultMsg::Listing{"/empty", {}}));
    }
    {
        SCOPED_TRACE("first reply an ACK without data");
        Fixture f;
        // Returning nullopt leaves a request to the server's normal handling, so the reset is
        // still acknowledged as usual; a returned vector takes the place of the server's own
        // replies.
        f.server.override_reply = [](const Packet& req) -> std::optional<std::vector<Packet>> {
            if (req.opcode != Opcode::ListDirectory) return std::nullopt;
            return std::vector{reply(Opcode::Ack, Opcode::ListDirectory)};
        };
        f.run(f.browser.list_dir("/x", f.now));
        EXPECT_EQ(f.only_result(), FtpResultMsg(FtpResultMsg::Listing{"/x", {}}));
    }
}

// Builds a listing ACK whose entries follow each other with one byte between them for the
// terminating NUL. That byte is skipped, not written, so it relies on the data field being zero
// beforehand. Three entries such as "Fa\t1" take 4 + 1 bytes each, which gives a size of 15.
Packet listing_reply(std::uint32_t offset, std::initializer_list<std::string_view> entries) {
    Packet p = reply(Opcode::Ack, Opcode::ListDirectory, offset);
    std::size_t used = 0;
    for (auto e : entries) {
        std::copy(e.begin(), e.end(), p.data_field.begin() + static_cast<std::ptrdiff_t>(used));
        used += e.size() + 1;
    }
    p.size = static_cast<std::uint8_t>(used);
    return p;
}

TEST(FtpBrowserList, RepeatedNamesAreDroppedAndALoopingVehicleEndsTheListing) {
    Fixture f;
    int replies = 0;
    f.server.override_reply = [&](const Packet& req) -> std::optional<std::vector<Packet>> {
        if (req.opcode != Opcode::ListDirectory) return std::nullopt;
        ++replies;
        // The second "a" has another size; the expected listing keeps the first one, with size 1.
        if (req.offset == 0) return std::vector{listing_reply(0, {"Fa\t1", "Fb\t2", "Fa\t3"})};
        // From here on the vehicle keeps sending what it sent already.
        return std::vector{listing_reply(req.offset, {"Fb\t2", "Fa\t1"})};
    };
    f.run(f.browser.list_dir("/loop", f.now));
    // The second reply brings no new name, and this alone ends the listing. Without that rule a
    // vehicle that never sends EOF would be asked forever, at offsets 3, 5, 7 and so on.
    EXPECT_EQ(replies, 2);
    EXPECT_EQ(f.only_result(),
              FtpResultMsg(FtpResultMsg::Listing{"/loop", {{"a", 1, false}, {"b", 2, false}}}));
    EXPECT_EQ(f.link.sent.at(2).offset, 3u); // the repeated "a" still counted
    EXPECT_TRUE(has_line(capture().take(), "FTP browser: listing capped at 2 entries"));
}

TEST(FtpBrowserList, StopsAtTheCap) {
    Fixture f;
    // 1200 files are more than the cap, so the listing has to stop before the server runs out of
    // entries.
    for (int i = 0; i < 1200; ++i)
        f.server.add_file(fmt::format("/big/{:05}.BIN", i), {});
    f.run(f.browser.list_dir("/big", f.now));
    const auto result = f.only_result();
    const auto* listing = result.get_if<FtpResultMsg::Listing>();
    ASSERT_TRUE(listing);
    // The cap is applied after a whole reply has been taken in, so the listing may exceed it by
    // part of one reply. A reply holds at most 239 bytes and each of these names alone takes 9,
    // which keeps the excess well below 100.
    EXPECT_GE(listing->entries.size(), listing_cap);
    EXPECT_LT(listing->entries.size(), 1100u); // the whole last reply, no more
    EXPECT_EQ(f.link.sent.back().opcode, Opcode::ListDirectory);
    EXPECT_TRUE(has_line(capture().take(), "FTP browser: listing capped at 1000 entries"));
}

// ---------------------------------------------------------------------------------------------
// Download

TEST(FtpBrowserDownload, BurstWithALostPacketIsFilledBeforeTheResult) {
    Fixture f;
    const auto file = pattern(1000);
    f.server.add_file("/APM/LOGS/1.BIN", file);
    // Drops the packet only as part of the burst. The plain read of the same offset has another
    // req_opcode and gets through, so the gap can be filled.
    f.link.drop_reply_if = [](const Packet& p) {
        return p.req_opcode == Opcode::BurstReadFile && p.offset == 239;
    };
    f.send_all(f.browser.download_file("/APM/LOGS/1.BIN", f.now));
    // Progress exists as soon as the download is started, but the total stays 0 until the open's
    // ACK reports the size.
    EXPECT_EQ(f.browser.progress(), (protocol::FtpProgress{0, 0}));
    // pump is enough here: the lost packet is noticed from the packets that follow it, without
    // waiting for a time-out.
    f.pump();
    EXPECT_EQ(f.only_result(), FtpResultMsg(FtpResultMsg::Downloaded{"/APM/LOGS/1.BIN", file}));
    // The read of the burst's last packet goes right behind it; the gap is read as the burst
    // shows it.
    EXPECT_EQ(requests(f.link), (std::vector<Req>{reset, op(Opcode::OpenFileRO), burst(0),
                                                  read(956, 239), read(239, 239), terminate}));
    EXPECT_EQ(f.browser.progress(), std::nullopt);
    const auto lines = capture().take();
    EXPECT_TRUE(has_line(lines, "FTP browser: /APM/LOGS/1.BIN opened, size=1000 bytes"));
    EXPECT_TRUE(has_line(lines, "FTP browser: download complete, 1000 bytes"));
}

TEST(FtpBrowserDownload, ProgressCountsTheBytesReceived) {
    FtpSimServer::Options options;
    // Short bursts spread the file over several of them, which lets progress be watched across
    // more than one burst.
    options.burst_cap = 2;
    Fixture f(options);
    f.server.add_file("/f", pattern(1000));
    f.send_all(f.browser.download_file("/f", f.now));
    std::vector<protocol::FtpProgress> seen;
    // pump is written out here because progress has to be read after every single reply. It is
    // empty once the download has ended, hence the check before storing it.
    while (auto m = f.link.next()) {
        f.send_all(f.browser.handle_reply(*m, f.link.server_peer(), f.now));
        if (f.browser.progress()) seen.push_back(*f.browser.progress());
    }
    // Nothing known before the open's answer, then the bytes received of the size.
    ASSERT_GE(seen.size(), 2u);
    EXPECT_EQ(seen[0], (protocol::FtpProgress{0, 0}));
    EXPECT_EQ(seen[1], (protocol::FtpProgress{0, 1000}));
    // The first entry still has a total of 0, from before the open was answered, and would fail
    // the check on the total below.
    seen.erase(seen.begin());
    for (std::size_t i = 1; i < seen.size(); ++i) {
        EXPECT_GE(seen[i].done, seen[i - 1].done);
        EXPECT_EQ(seen[i].total, 1000u);
    }
    EXPECT_TRUE(f.only_result().is<FtpResultMsg::Downloaded>());
}

TEST(FtpBrowserDownload, EmptyFileAndMissingSize) {
    {
        Fixture f;
        f.server.add_file("/empty", {});
        f.run(f.browser.download_file("/empty", f.now));
        EXPECT_EQ(f.only_result(), FtpResultMsg(FtpResultMsg::Downloaded{"/empty", {}}));
    }
    {
        FtpSimServer::Options options;
        options.report_size = false;
        Fixture f(options);
        f.server.add_file("/nosize", pattern(500));
        f.run(f.browser.download_file("/nosize", f.now));
        EXPECT_EQ(f.only_result(), FtpResultMsg(FtpResultMsg::Downloaded{"/nosize", pattern(500)}));
    }
    {
        SCOPED_TRACE("data ends before the reported size");
        Fixture f;
        f.server.add_file("/short", pattern(700));
        // The server reports 1000 bytes but holds 700. The end of the data decides, so the result
        // is the 700 bytes and not a failure or a padded file.
        f.server.reported_sizes["/short"] = 1000;
        f.run(f.browser.download_file("/short", f.now));
        EXPECT_EQ(f.only_result(), FtpResultMsg(FtpResultMsg::Downloaded{"/short", pattern(700)}));
    }
}

TEST(FtpBrowserDownload, BurstRefusedFallsBackToPlainReads) {
    FtpSimServer::Options options;
    options.burst_supported = false;
    {
        Fixture f(options);
        f.server.add_file("/f", pattern(600));
        f.run(f.browser.download_file("/f", f.now));
        EXPECT_EQ(f.only_result(), FtpResultMsg(FtpResultMsg::Downloaded{"/f", pattern(600)}));
        // The last packet of 600 bytes, at 478, is requested before the refusal of the burst is
        // known. The fallback then reads 0 and 239 and does not ask for 478 again.
        EXPECT_EQ(requests(f.link),
                  (std::vector<Req>{reset, op(Opcode::OpenFileRO), burst(0), read(478, 239),
                                    read(0, 239), read(239, 239), terminate}));
        EXPECT_TRUE(has_line(capture().take(),
                             "FTP browser: BurstRead not supported, falling back to ReadFile"));
    }
    {
        // Added to the refused burst: with no size there is no known end to read up to, so the
        // browser fails instead of falling back.
        options.report_size = false;
        Fixture f(options);
        f.server.add_file("/f", pattern(600));
        f.run(f.browser.download_file("/f", f.now));
        EXPECT_EQ(f.failure(), "FC does not support burst read and did not report a file size");
    }
}

// A burst packet numbered `index` places on from the burst read `request`.
Packet burst_packet(const Message& request, std::uint32_t index, std::uint8_t size = 239) {
    // Offset and sequence number are both derived from `index`, as in a real burst: index 10 gives
    // offset 2390 and a number ten above the first packet's. The number has 16 bits and wraps, so
    // indexes 65536 apart share a number and differ only in their offset.
    Packet p = reply_to(request, Opcode::Ack, index * 239u);
    p.seq = static_cast<std::uint16_t>(p.seq + index);
    p.size = size;
    return p;
}

TEST(FtpBrowserDownload, SizeLimitAndUntrustedOffsets) {
    struct Case {
        const char* what;
        std::optional<std::uint32_t> size;
        std::optional<std::uint32_t> index; // a burst packet this many places on
        bool renumbered;  // the packet keeps the first packet's number: not where it claims to be
        std::string want; // failure text, or empty when the download goes on
    };
    // 536870912 is 512 * 1024 * 1024, the largest size accepted. Index 10 lies at offset 2390,
    // past a file of 1000 bytes. Index 35 * 65536 + 500 has the same number as index 500, but its
    // offset is 548328140.
    const Case cases[] = {
        {"512 MiB accepted", 536870912, std::nullopt, false, ""},
        {"one byte more refused", 536870913, std::nullopt, false,
         "FC reported file size exceeds 512 MiB — rejecting"},
        {"a packet past the size reported is not the file's", 1000, 10, false, ""},
        {"an offset its number does not name is not the file's", std::nullopt, 10, true, ""},
        // Its number within what the burst may bring, its offset 35 rounds of the numbers on: a
        // stream's places are counted on from the packets heard, so it lies where no packet of
        // this stream can be yet (past 512 MiB, too).
        {"an offset rounds of the numbers ahead of the stream is not the file's", std::nullopt,
         35 * 65536 + 500, false, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Fixture f;
        const auto next = f.opened("/f", c.size);
        if (c.index) {
            ASSERT_TRUE(next);
            Packet data = burst_packet(*next, *c.index);
            // Gives the packet the number that belongs to offset 0 while its offset still says
            // 2390, so the two contradict each other.
            if (c.renumbered) data.seq = static_cast<std::uint16_t>(packet_of(*next).seq + 1);
            f.browser.handle_reply(message(data), {1, 1}, f.now);
        }
        if (c.want.empty()) {
            ASSERT_TRUE(next);
            EXPECT_EQ(packet_of(*next).opcode, Opcode::BurstReadFile);
            EXPECT_TRUE(f.browser.busy());
            // The packet was dropped without being counted and without ending the download, which
            // still waits for its data.
            EXPECT_EQ(f.browser.progress()->done, 0u);
            f.browser.cancel(f.now);
        } else {
            // The size is judged when the open's ACK arrives, so the failure is already queued
            // when opened() returns.
            EXPECT_EQ(f.failure(), c.want);
            EXPECT_FALSE(f.browser.busy());
        }
    }
}

TEST(FtpBrowserDownload, OneFarReplyReservesNothing) {
    constexpr std::uint32_t cap = 536870912;
    struct Case {
        const char* what;
        std::optional<std::uint32_t> reported; // the open ACK's size, if any
    };
    const Case cases[] = {{"no size reported", std::nullopt}, {"512 MiB reported", cap}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Fixture f;
        const auto burst_req = f.opened("/f", c.reported);
        ASSERT_TRUE(burst_req);
        // One burst packet claiming a place far on (34 rounds of the numbers), below the cap,
        // then the first packet: the far one is not where the stream can be, and costs nothing.
        const std::uint32_t index = 34 * 65536 + 1000;
        ASSERT_LT(std::uint64_t{index} * 239, cap);
        f.browser.handle_reply(message(burst_packet(*burst_req, index)), {1, 1}, f.now);
        f.browser.handle_reply(message(burst_packet(*burst_req, 0)), {1, 1}, f.now);
        EXPECT_TRUE(f.browser.busy());
        EXPECT_EQ(f.browser.progress()->done, 239u);
        // Memory has to follow the data received, not the size reported or the offset claimed: one
        // packet of 239 bytes has been accepted, while the reported size in the second case is 512
        // MiB.
        EXPECT_LE(f.browser.buffered_bytes(), 4096u);
        f.browser.cancel(f.now);
        EXPECT_EQ(f.browser.buffered_bytes(), 0u);
    }
}

TEST(FtpBrowserDownload, CompletesOverALossyLink) {
    // Fixed seeds make every run lose the same packets. Seeds 1 to 3 use a rate of 0.05, the
    // others 0.1.
    for (std::uint32_t seed : {1u, 2u, 3u, 4u, 5u, 6u}) {
        SCOPED_TRACE(seed);
        Fixture f;
        const double loss = seed <= 3 ? 0.05 : 0.1;
        FtpSimLink lossy(f.server, loss, loss, seed);
        const auto file = pattern(20000, static_cast<std::uint8_t>(seed));
        f.server.add_file("/APM/LOGS/2.BIN", file);
        // 20000 bytes take 84 packets, the last one of 163 bytes. Steps of 100 ms let the
        // browser's timer work act on losses that no later packet reveals.
        f.run_over(f.browser.download_file("/APM/LOGS/2.BIN", f.now), lossy, 100ms);
        EXPECT_EQ(f.only_result(), FtpResultMsg(FtpResultMsg::Downloaded{"/APM/LOGS/2.BIN", file}));
    }
}

// The reads of what a burst lost: each gap once, as the burst shows it, and the burst's last
// packet right behind the burst.
TEST(FtpBrowserDownload, EachGapIsReadOnce) {
    Fixture f;
    const auto file = pattern(2000);
    f.server.add_file("/f", file);
    // Of the nine packets of 2000 bytes, at 0 to 1912, the burst delivers only those at 0, 717 and
    // 1912. This leaves one gap of two packets and one of four.
    const std::vector<std::uint32_t> lost{239, 478, 956, 1195, 1434, 1673};
    f.link.drop_reply_if = [&](const Packet& p) {
        return p.req_opcode == Opcode::BurstReadFile &&
               std::find(lost.begin(), lost.end(), p.offset) != lost.end();
    };
    f.run(f.browser.download_file("/f", f.now), 100ms);
    EXPECT_EQ(f.only_result(), FtpResultMsg(FtpResultMsg::Downloaded{"/f", file}));
    std::vector<std::uint32_t> reads;
    for (const Req& r : requests(f.link))
        if (r.opcode == Opcode::ReadFile) reads.push_back(r.offset);
    // The order is not under test: 1912 is asked for right behind the burst, ahead of the gaps.
    // Sorting keeps duplicates, so a gap read twice still fails the comparison.
    std::sort(reads.begin(), reads.end());
    std::vector<std::uint32_t> want = lost;
    want.push_back(1912); // the burst's last packet
    EXPECT_EQ(reads, want);
    EXPECT_EQ(f.server.bursts, 1u);
}

// A file of whole packets ends with an EOF behind its last packet: packets lost at the burst's
// tail are read, whether or not the open reported the size (the EOF's number tells the end).
TEST(FtpBrowserDownload, PacketsLostBeforeTheEofAreRead) {
    struct Case {
        const char* what;
        bool report_size;
        std::uint32_t lost_from; // the burst's data at or past this offset is lost
    };
    // 956 bytes: four whole packets, at 0, 239, 478 and 717, then the EOF.
    const Case cases[] = {
        {"the last packet", true, 717},
        {"the last two packets", true, 478},
        {"the last packet, no size reported", false, 717},
        {"the last two packets, no size reported", false, 478},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        FtpSimServer::Options options;
        options.report_size = c.report_size;
        Fixture f(options);
        const auto file = pattern(956);
        f.server.add_file("/f", file);
        f.link.drop_reply_if = [&](const Packet& p) {
            // The check for an ACK lets the EOF through, as that is a NAK. In the cases without a
            // size it is the only sign of the end: its number is four places on from the first
            // packet's, so with 0 and 239 received, 478 and 717 are still to be read.
            return p.opcode == Opcode::Ack && p.req_opcode == Opcode::BurstReadFile &&
                   p.offset >= c.lost_from;
        };
        f.run(f.browser.download_file("/f", f.now), 100ms);
        EXPECT_EQ(f.only_result(), FtpResultMsg(FtpResultMsg::Downloaded{"/f", file}));
        // The missing tail must come from plain reads and not from a second burst.
        EXPECT_EQ(f.server.bursts, 1u);
    }
}

// ---------------------------------------------------------------------------------------------
// Upload

TEST(FtpBrowserUpload, WritesChunksAndTerminates) {
    Fixture f;
    const auto data = pattern(500);
    const auto first = f.browser.upload_file("/APM/scripts/a.lua", data, f.now);
    EXPECT_EQ(f.browser.progress(), (protocol::FtpProgress{0, 500}));
    f.link.send(first);
    std::vector<protocol::FtpProgress> seen;
    while (auto m = f.link.next()) {
        // Each reply to an upload leads to at most one request, returned directly by handle_reply,
        // so next_request is not needed here.
        f.link.send(f.browser.handle_reply(*m, f.link.server_peer(), f.now));
        if (f.browser.progress()) seen.push_back(*f.browser.progress());
    }
    EXPECT_EQ(f.only_result(), FtpResultMsg(FtpResultMsg::Uploaded{"/APM/scripts/a.lua"}));
    EXPECT_EQ(requests(f.link), (std::vector<Req>{reset, op(Opcode::CreateFile), write(0, 239),
                                                  write(239, 239), write(478, 22), terminate}));
    EXPECT_EQ(f.server.files.at("/APM/scripts/a.lua"), data);
    // The entries follow the ACKs of the reset, the create and the first two chunks. The ACK of
    // the last chunk ends the progress, so {500, 500} is not seen.
    EXPECT_EQ(seen,
              (std::vector<protocol::FtpProgress>{{0, 500}, {0, 500}, {239, 500}, {478, 500}}));
}

TEST(FtpBrowserUpload, EmptyUpload) {
    Fixture f;
    f.run(f.browser.upload_file("/x", {}, f.now));
    EXPECT_EQ(f.only_result(), FtpResultMsg(FtpResultMsg::Uploaded{"/x"}));
    // With no bytes to send, the ACK of the create leads straight to TerminateSession, without an
    // empty write.
    EXPECT_EQ(requests(f.link), (std::vector<Req>{reset, op(Opcode::CreateFile), terminate}));
    EXPECT_TRUE(f.server.files.at("/x").empty());
}

TEST(FtpBrowserUpload, WrongOffsetAckIsIgnoredAndTheTimeoutRepeatsTheChunk) {
    Fixture f;
    bool lied = false;
    f.server.override_reply = [&](const Packet& req) -> std::optional<std::vector<Packet>> {
        // Only the first write is answered wrongly. The override also keeps that chunk from the
        // server, so the file is complete only if the browser sends the chunk again.
        if (req.opcode != Opcode::WriteFile || lied) return std::nullopt;
        lied = true;
        return std::vector{reply(Opcode::Ack, Opcode::WriteFile, 4096)};
    };
    f.run(f.browser.upload_file("/y", pattern(300), f.now));
    EXPECT_EQ(f.only_result(), FtpResultMsg(FtpResultMsg::Uploaded{"/y"}));
    EXPECT_EQ(requests(f.link), (std::vector<Req>{reset, op(Opcode::CreateFile), write(0, 239),
                                                  write(0, 239), write(239, 61), terminate}));
    // The repeat must carry the same bytes, not just the same offset and size.
    EXPECT_EQ(f.link.sent[2].data_field, f.link.sent[3].data_field);
    EXPECT_EQ(f.server.files.at("/y"), pattern(300));
}

TEST(FtpBrowserUpload, ExistingFileIsRemovedAndCreatedAgain) {
    FtpSimServer::Options options;
    options.create_fails_if_exists = true;
    Fixture f(options);
    f.server.add_file("/s.lua", pattern(2000));
    // The new content is shorter and uses another pattern seed, so anything left of the old 2000
    // bytes would show in the final comparison.
    f.run(f.browser.upload_file("/s.lua", pattern(300, 9), f.now));
    EXPECT_EQ(f.only_result(), FtpResultMsg(FtpResultMsg::Uploaded{"/s.lua"}));
    EXPECT_EQ(requests(f.link),
              (std::vector<Req>{reset, op(Opcode::CreateFile), op(Opcode::RemoveFile),
                                op(Opcode::CreateFile), write(0, 239), write(239, 61), terminate}));
    EXPECT_EQ(f.server.files.at("/s.lua"), pattern(300, 9));
}

// A vehicle that truncates files (ArduPilot refuses TruncateFile).
FtpSimServer::Options truncating() {
    return test_support::ftp_kind_options(test_support::FtpKind::NumberedSessions);
}

TEST(FtpBrowserUpload, OtherCreateRefusalsOverwriteInPlaceAndTruncate) {
    {
        Fixture f(truncating());
        f.server.add_file("/t.txt", pattern(2000));
        // The NAK carries error 2 with errno 13, as the log line below shows. This is not the
        // answer for an existing file, so the browser goes to OpenFileWO without trying to remove
        // the file.
        f.server.scripted_naks.push_back({Opcode::CreateFile, 2, 13});
        f.run(f.browser.upload_file("/t.txt", pattern(300, 5), f.now));
        EXPECT_EQ(f.only_result(), FtpResultMsg(FtpResultMsg::Uploaded{"/t.txt"}));
        EXPECT_EQ(
            requests(f.link),
            (std::vector<Req>{reset, op(Opcode::CreateFile), op(Opcode::OpenFileWO), write(0, 239),
                              write(239, 61), op(Opcode::TruncateFile, 300), terminate}));
        EXPECT_EQ(f.server.files.at("/t.txt"), pattern(300, 5));
        EXPECT_TRUE(has_line(capture().take(),
                             "FTP browser: CreateFile refused (err=2, errno=13) — falling back to "
                             "OpenFileWO (the file is truncated to the upload length "
                             "afterwards)"));
    }
    {
        SCOPED_TRACE("FileExists, then the remove refused");
        FtpSimServer::Options options = truncating();
        options.create_fails_if_exists = true;
        Fixture f(options);
        f.server.add_file("/t.txt", pattern(2000));
        // When the old file cannot be removed, a second CreateFile would meet it again, so the
        // browser overwrites it in place.
        f.server.scripted_naks.push_back({Opcode::RemoveFile, 9});
        f.run(f.browser.upload_file("/t.txt", pattern(10, 3), f.now));
        EXPECT_EQ(f.only_result(), FtpResultMsg(FtpResultMsg::Uploaded{"/t.txt"}));
        EXPECT_EQ(requests(f.link),
                  (std::vector<Req>{reset, op(Opcode::CreateFile), op(Opcode::RemoveFile),
                                    op(Opcode::OpenFileWO), write(0, 10),
                                    op(Opcode::TruncateFile, 10), terminate}));
        EXPECT_EQ(f.server.files.at("/t.txt"), pattern(10, 3));
    }
    {
        SCOPED_TRACE("no truncation on the vehicle");
        Fixture f;
        f.server.scripted_naks.push_back({Opcode::CreateFile, 1});
        f.run(f.browser.upload_file("/t.txt", pattern(10), f.now));
        // The data has been written, yet the upload is reported as failed, because old bytes may
        // still follow the new ones.
        EXPECT_EQ(f.failure(), "File written but not truncated: Operation failed");
    }
    {
        SCOPED_TRACE("OpenFileWO refused too: three repeats, then failed");
        Fixture f;
        f.server.scripted_naks.push_back({Opcode::CreateFile, 1});
        // The last value is how many times the NAK is given: the first OpenFileWO and its three
        // repeats are all refused. No file was opened, so no TerminateSession follows.
        f.server.scripted_naks.push_back({Opcode::OpenFileWO, 1, 0, 4});
        f.run(f.browser.upload_file("/t.txt", pattern(10), f.now));
        EXPECT_EQ(f.failure(), "Operation failed");
        EXPECT_EQ(requests(f.link),
                  (std::vector<Req>{reset, op(Opcode::CreateFile), op(Opcode::OpenFileWO),
                                    op(Opcode::OpenFileWO), op(Opcode::OpenFileWO),
                                    op(Opcode::OpenFileWO)}));
    }
}

// ---------------------------------------------------------------------------------------------
// Simple operations

TEST(FtpBrowserOps, RemoveAndDirectories) {
    Fixture f;
    f.server.add_file("/a/b.txt", pattern(3));
    f.run(f.browser.remove_file("/a/b.txt", f.now));
    EXPECT_EQ(f.only_result(), FtpResultMsg(FtpResultMsg::Deleted{"/a/b.txt"}));
    EXPECT_FALSE(f.server.files.contains("/a/b.txt"));
    f.run(f.browser.create_dir("/a/new", f.now));
    EXPECT_EQ(f.only_result(), FtpResultMsg(FtpResultMsg::DirCreated{"/a/new"}));
    EXPECT_TRUE(f.server.dirs.contains("/a/new"));
    f.run(f.browser.remove_dir("/a/new", f.now));
    EXPECT_EQ(f.only_result(), FtpResultMsg(FtpResultMsg::DirRemoved{"/a/new"}));

    // The link keeps the requests of all operations of this fixture, so the count is taken
    // relative to here. The two added requests are the reset and a single RemoveFile.
    const std::size_t before = f.link.sent.size();
    f.run(f.browser.remove_file("/a/b.txt", f.now));
    EXPECT_EQ(f.failure(), "File not found");
    EXPECT_EQ(f.link.sent.size(), before + 2); // no retry of a missing file
}

TEST(FtpBrowserOps, OnlyTheOperationsAckCompletesIt) {
    Fixture f;
    f.link.send(f.browser.create_dir("/d", f.now));
    const auto mkdir = f.browser.handle_reply(*f.link.next(), {1, 1}, f.now); // ResetSessions ACK
    ASSERT_TRUE(mkdir);
    ASSERT_EQ(f.browser.state(), BrowserState::OpSent);
    // A late acknowledgement of something else (TerminateSession, RemoveFile) is not ours, nor
    // one of the right kind that answers another request.
    f.browser.handle_reply(message(reply(Opcode::Ack, Opcode::TerminateSession)), {1, 1}, f.now);
    f.browser.handle_reply(message(reply(Opcode::Ack, Opcode::RemoveFile)), {1, 1}, f.now);
    // Right opcode but a number one too low: the sequence number has to match as well as the kind
    // of request.
    Packet earlier = reply_to(*mkdir, Opcode::Ack);
    --earlier.seq;
    f.browser.handle_reply(message(earlier), {1, 1}, f.now);
    EXPECT_EQ(f.browser.state(), BrowserState::OpSent);
    // An ACK naming no request completes it, when it answers the request's number.
    Packet done = reply_to(*mkdir, Opcode::Ack);
    done.req_opcode = Opcode::None;
    f.browser.handle_reply(message(done), {1, 1}, f.now);
    EXPECT_EQ(f.only_result(), FtpResultMsg(FtpResultMsg::DirCreated{"/d"}));
}

// ---------------------------------------------------------------------------------------------
// Retries, time-outs, cancel, sender

TEST(FtpBrowserRetry, TimeoutsShareOneBudgetThatAnAckRefills) {
    Fixture f;
    f.server.add_dir("/d");
    int resets_dropped = 0;
    // Drops the first two resets and every ListDirectory. Two time-outs use up two of three
    // retries before the reset is acknowledged; that ACK restores the budget, so the list request
    // is sent once and repeated three times. Without the refill it would be repeated only once.
    f.link.drop_request_if = [&](const Packet& p) {
        if (p.opcode == Opcode::ResetSessions && resets_dropped < 2) {
            ++resets_dropped;
            return true;
        }
        return p.opcode == Opcode::ListDirectory;
    };
    f.run(f.browser.list_dir("/d", f.now));
    EXPECT_EQ(
        requests(f.link),
        (std::vector<Req>{reset, reset, reset, op(Opcode::ListDirectory), op(Opcode::ListDirectory),
                          op(Opcode::ListDirectory), op(Opcode::ListDirectory)}));
    EXPECT_EQ(f.failure(), "Timeout — no response from FC");
    const auto lines = capture().take();
    EXPECT_TRUE(has_line(lines, "FTP browser: timeout, retry #1"));
    EXPECT_TRUE(has_line(lines, "FTP browser: timeout, retry #3"));
    EXPECT_TRUE(has_line(lines, "FTP browser: timeout, giving up"));
    EXPECT_TRUE(has_line(lines, "FTP browser: Timeout — no response from FC"));
    f.browser.handle_timeout(f.now + 1h); // idle: nothing
    EXPECT_TRUE(f.browser.results().empty());
}

TEST(FtpBrowserRetry, TimerRunsFromTheLastExchange) {
    Fixture f;
    EXPECT_FALSE(f.browser.timed_out(f.now + 1h)); // idle
    f.link.send(f.browser.list_dir("/d", f.now));
    // The limit is 5 s, and reaching it exactly counts as timed out. The reply taken at 3 s below
    // starts the period again, which moves the end to 8 s.
    EXPECT_FALSE(f.browser.timed_out(f.now + 4999ms));
    EXPECT_TRUE(f.browser.timed_out(f.now + 5s));
    f.browser.handle_reply(*f.link.next(), {1, 1}, f.now + 3s); // the ResetSessions ACK
    EXPECT_FALSE(f.browser.timed_out(f.now + 7s));
    EXPECT_TRUE(f.browser.timed_out(f.now + 8s));
}

TEST(FtpBrowserRetry, NakRetriesAndImmediateFailures) {
    {
        SCOPED_TRACE("NAK 5 three times is retried, a fourth fails");
        Fixture f;
        f.server.add_file("/f", pattern(10));
        // Four refusals: the first open and its three retries. The ACKs of the resets in between
        // do not refill the budget, or the retries would never run out.
        f.server.scripted_naks.push_back({Opcode::OpenFileRO, 5, 0, 4});
        f.run(f.browser.download_file("/f", f.now));
        EXPECT_EQ(f.failure(), "No sessions available (FC busy)");
        // Each open again behind a reset of its own.
        EXPECT_EQ(requests(f.link),
                  (std::vector<Req>{reset, op(Opcode::OpenFileRO), reset, op(Opcode::OpenFileRO),
                                    reset, op(Opcode::OpenFileRO), reset, op(Opcode::OpenFileRO)}));
        EXPECT_TRUE(
            has_line(capture().take(), "FTP browser: NAK err=5 errno=0 req_op=4, retry #3"));
    }
    // These codes are final: the reset and one RemoveDirectory are sent, with no retry.
    for (std::uint8_t code : {8, 9, 10}) {
        SCOPED_TRACE(code);
        Fixture f;
        f.server.scripted_naks.push_back({Opcode::RemoveDirectory, code});
        f.run(f.browser.remove_dir("/d", f.now));
        EXPECT_EQ(f.failure(), nak_text({code, 0}));
        EXPECT_EQ(f.link.sent.size(), 2u);
    }
}

// A download keeps the browser's one budget: refusals and time-outs together, not a budget each.
TEST(FtpBrowserRetry, RefusalsAndTimeoutsOfADownloadShareOneBudget) {
    Fixture f;
    f.server.add_file("/f", pattern(10));
    f.server.scripted_naks.push_back({Opcode::OpenFileRO, 5, 0, 2});
    int opens = 0;
    // The first two opens reach the server and are refused, which uses two retries. The third is
    // lost, its time-out uses the last retry, and the time-out after that gives up.
    f.link.drop_request_if = [&](const Packet& p) {
        return p.opcode == Opcode::OpenFileRO && ++opens > 2;
    };
    f.run(f.browser.download_file("/f", f.now), 250ms);
    EXPECT_EQ(f.failure(), "Timeout — no response from FC");
    const auto lines = capture().take();
    EXPECT_TRUE(has_line(lines, "FTP browser: NAK err=5 errno=0 req_op=4, retry #2"));
    EXPECT_TRUE(has_line(lines, "FTP browser: timeout, retry #3"));
    EXPECT_TRUE(has_line(lines, "FTP browser: timeout, giving up"));
}

TEST(FtpBrowserRetry, NakToResetSessionsCountsAsSuccess) {
    Fixture f;
    f.server.add_dir("/d");
    // A refused reset does not stop the operation: the browser goes on to the list request as if
    // it had been acknowledged.
    f.server.scripted_naks.push_back({Opcode::ResetSessions, 1});
    f.run(f.browser.list_dir("/d", f.now));
    EXPECT_EQ(f.only_result(), FtpResultMsg(FtpResultMsg::Listing{"/d", {}}));
}

TEST(FtpBrowserCancel, CancelQueuesCancelledAndResets) {
    Fixture f;
    // Cancelling while idle returns no request and queues no result, so a caller need not check
    // busy() first.
    EXPECT_FALSE(f.browser.cancel(f.now));
    EXPECT_TRUE(f.browser.results().empty());

    f.server.add_file("/f", pattern(1000));
    f.send_all(f.browser.download_file("/f", f.now));
    f.link.next(); // the ResetSessions ACK never arrives
    const auto req = f.browser.cancel(f.now);
    ASSERT_TRUE(req);
    const Packet p = packet_of(*req);
    EXPECT_EQ(p.opcode, Opcode::ResetSessions);
    // Only the download's reset has been sent so far; the cancel's reset takes the next number, so
    // a late ACK of the old one cannot be taken for its answer.
    EXPECT_EQ(p.seq, f.link.sent.front().seq + 1);
    EXPECT_FALSE(f.browser.busy());
    EXPECT_EQ(f.browser.progress(), std::nullopt);
    EXPECT_EQ(f.failure(), "Cancelled");
    // Replies to the cancelled operation find the browser idle.
    EXPECT_FALSE(
        f.browser.handle_reply(message(reply(Opcode::Ack, Opcode::ResetSessions)), {1, 1}, f.now));
    EXPECT_TRUE(f.browser.results().empty());
}

TEST(FtpBrowserSender, RepliesFromAnotherComponentAreIgnored) {
    Fixture f;
    f.browser.set_target({1, 191});
    const auto first = f.browser.list_dir("/d", f.now);
    ASSERT_TRUE(first);
    EXPECT_EQ(first->target_component, 191);
    // The same packet is handed in twice and only the sender differs, so the sender alone decides
    // whether it is accepted.
    const auto ack = message(reply_to(*first, Opcode::Ack));
    EXPECT_FALSE(f.browser.handle_reply(ack, {1, 1}, f.now));
    EXPECT_EQ(f.browser.state(), BrowserState::ListResetting);
    const auto next = f.browser.handle_reply(ack, {1, 191}, f.now);
    ASSERT_TRUE(next);
    EXPECT_EQ(packet_of(*next).opcode, Opcode::ListDirectory);
}

TEST(FtpBrowserStart, LongPathsAreRefusedBeforeAnythingIsSent) {
    Fixture f;
    // 239 bytes is the longest path accepted, the same as the data size of a packet. The operation
    // is then cancelled and its "Cancelled" result taken, so that failure() below finds just the
    // refusal.
    EXPECT_TRUE(f.browser.list_dir(std::string(239, 'a'), f.now));
    f.browser.cancel(f.now);
    f.browser.take_results();
    EXPECT_FALSE(f.browser.remove_file(std::string(240, 'a'), f.now));
    EXPECT_EQ(f.failure(), "Path too long (240 bytes, max 239)");
    EXPECT_FALSE(f.browser.busy());
}

TEST(FtpBrowserStart, ANewOperationReplacesARunningOne) {
    Fixture f;
    f.server.add_dir("/d");
    f.server.add_file("/f", pattern(1000));
    f.send_all(f.browser.download_file("/f", f.now));
    f.link.next(); // drop the old operation's ACK
    f.run(f.browser.list_dir("/d", f.now));
    const auto results = f.browser.take_results();
    // The replaced download leaves no "Cancelled" result behind, unlike an explicit cancel; only
    // the listing is reported.
    ASSERT_EQ(results.size(), 1u);
    EXPECT_TRUE(results[0].is<FtpResultMsg::Listing>());
}

} // namespace

} // namespace ftp_mavlink_ftp_browser_test
