#include "ftp/mavlink_ftp_connection.hpp"
#include "ftp_sim_link.hpp"
#include "mavlink_ftp_test_support.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

namespace ftp_mavlink_ftp_connection_test {

namespace {

using namespace mavlink_ftp;
using namespace ftp_test;
using test_support::FtpKind;
using test_support::FtpSimLink;
using test_support::FtpSimServer;

constexpr Peer vehicle{1, 1};

// A vehicle with the packed parameter file and the serial-port labels, and a station reading them
// one after the other on one connection, as the session loop does.
struct Station {
    explicit Station(FtpKind kind = FtpKind::ArduPilot)
        : server(test_support::ftp_kind_options(kind)), link(server) {
        server.add_file(std::string(param_pck_path), params);
        server.add_file(std::string(uarts_path), labels);
        capture().take();
    }

    FtpDownload start(std::string_view path) {
        return FtpDownload(std::string(path),
                           DownloadRules{.target = vehicle,
                                         .first_seq = connection.next_seq(),
                                         .pipeline = connection.pipelining()},
                           now);
    }
    void send_all(FtpDownload& dl, const std::optional<Message>& first) {
        if (!first) return;
        link.send(*first);
        while (auto more = dl.next_request(now))
            link.send(*more);
    }
    // Hands the replies to the connection first, as the loop does, then to the download; held
    // replies are kept back for the test to deliver.
    void run(FtpDownload& dl) {
        send_all(dl, dl.first_request());
        for (int i = 0; i < 100 && !dl.done() && !dl.failed(); ++i) {
            while (auto m = link.next()) {
                const Packet p = packet_of(*m);
                if (hold && hold(p)) {
                    held.push_back(*m);
                    continue;
                }
                if (connection.settles(p, vehicle, now)) continue;
                send_all(dl, dl.handle_ftp_reply(*m, vehicle, now));
            }
            if (dl.done() || dl.failed()) break;
            now += download_retry_timeout;
            send_all(dl, dl.on_timer(now));
        }
    }

    test_support::Bytes params = pattern(1000, 1);
    test_support::Bytes labels = pattern(519, 2);
    FtpSimServer server;
    FtpSimLink link;
    FtpConnection connection;
    std::function<bool(const Packet&)> hold;
    std::vector<Message> held;
    Instant now = t0();
};

// The answers that come late for an ended transfer are its own: the next transfer, numbered on
// past them, never takes them for its file, and waits for them before it starts.
TEST(FtpConnection, LateAnswersBelongToTheTransferThatAskedForThem) {
    Station s;
    // The parameter file's burst ends with its EOF, which the radio delays.
    s.hold = [](const Packet& p) {
        return p.req_opcode == Opcode::BurstReadFile && p.opcode == Opcode::Nak;
    };
    FtpDownload params = s.start(param_pck_path);
    s.run(params);
    ASSERT_TRUE(params.done()); // every byte of the reported size: the EOF is not waited for
    EXPECT_EQ(params.data(), s.params);
    ASSERT_EQ(s.held.size(), 1u);
    s.connection.ended(params.trail(s.now), s.now);
    EXPECT_FALSE(s.connection.quiet(s.now)); // the EOF and the TerminateSession's answer
    EXPECT_EQ(s.connection.next_seq(), params.seq());

    // The labels start once the vehicle has answered what the parameter file left.
    s.hold = {};
    while (auto m = s.link.next())
        EXPECT_TRUE(s.connection.settles(packet_of(*m), vehicle, s.now));
    EXPECT_FALSE(s.connection.quiet(s.now));
    EXPECT_TRUE(s.connection.settles(packet_of(s.held.front()), vehicle, s.now));
    EXPECT_TRUE(s.connection.quiet(s.now));

    FtpDownload labels = s.start(uarts_path);
    // A stream of the parameter file the radio's copy of its burst read brings again: packets
    // whose numbers the labels never use.
    Packet again = reply(Opcode::Ack, Opcode::BurstReadFile, 0);
    again.seq = static_cast<std::uint16_t>(labels.seq() - 3);
    again.size = 239;
    std::copy_n(s.params.begin(), 239, again.data_field.begin());
    s.link.inject(again);
    s.run(labels);
    ASSERT_TRUE(labels.done());
    EXPECT_EQ(labels.data(), s.labels);
    for (const std::string& line : capture().take())
        EXPECT_EQ(line.find("NAK"), std::string::npos) << line;
}

// Once an open is answered in a session of the vehicle's own, later transfers no longer send the
// burst read behind the open, and the connection says so once.
TEST(FtpConnection, SessionsOfTheVehiclesOwnEndThePipelining) {
    for (const FtpKind kind : {FtpKind::NumberedSessions, FtpKind::OwnSession}) {
        SCOPED_TRACE(test_support::ftp_kind_name(kind));
        Station s(kind);
        for (int transfer = 0; transfer < 3; ++transfer) {
            SCOPED_TRACE(fmt::format("transfer {}", transfer));
            const std::size_t sent_before = s.link.sent.size();
            FtpDownload dl = s.start(transfer % 2 == 0 ? param_pck_path : uarts_path);
            s.run(dl);
            ASSERT_TRUE(dl.done());
            EXPECT_TRUE(dl.session_renamed());
            std::vector<Opcode> ops;
            for (std::size_t i = sent_before; i < s.link.sent.size(); ++i)
                ops.push_back(s.link.sent[i].opcode);
            using enum Opcode;
            const std::vector<Opcode> pipelined{ResetSessions, OpenFileRO,    OpenFileRO,
                                                BurstReadFile, BurstReadFile, TerminateSession};
            const std::vector<Opcode> plain{ResetSessions, OpenFileRO, BurstReadFile,
                                            TerminateSession};
            EXPECT_EQ(ops, transfer == 0 ? pipelined : plain);
            s.connection.ended(dl.trail(s.now), s.now);
            while (auto m = s.link.next())
                s.connection.settles(packet_of(*m), vehicle, s.now);
            EXPECT_TRUE(s.connection.quiet(s.now));
        }
        const auto lines = capture().take();
        EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                                [](const std::string& l) {
                                    return l.find("sessions of its own") != std::string::npos;
                                }),
                  1);
    }
}

// What an ended transfer left is awaited until it is answered or its time is past; a new vehicle
// starts with nothing awaited and the pipelining allowed again.
TEST(FtpConnection, UnansweredRequestsAreAwaitedUntilDue) {
    FtpConnection connection;
    const Instant now = t0();
    TransferTrail trail;
    trail.next_seq = 42;
    trail.session_renamed = true;
    trail.unanswered.push_back(
        {.target = vehicle, .seq = 40, .opcode = Opcode::TerminateSession, .due = now + 600ms});
    connection.ended(trail, now);
    EXPECT_EQ(connection.next_seq(), 42);
    EXPECT_FALSE(connection.pipelining());
    EXPECT_FALSE(connection.quiet(now + 599ms));
    EXPECT_TRUE(connection.quiet(now + 600ms));

    Packet answer = reply(Opcode::Ack, Opcode::TerminateSession);
    answer.seq = 41;
    EXPECT_FALSE(connection.settles(answer, {1, 191}, now)); // another component's
    EXPECT_TRUE(connection.settles(answer, vehicle, now));
    EXPECT_TRUE(connection.quiet(now));
    EXPECT_FALSE(connection.settles(answer, vehicle, now)); // a copy: already answered

    connection.ended(trail, now);
    connection.new_vehicle();
    EXPECT_TRUE(connection.quiet(now));
    EXPECT_TRUE(connection.pipelining());
    EXPECT_EQ(connection.next_seq(), 42);
}

} // namespace

} // namespace ftp_mavlink_ftp_connection_test
