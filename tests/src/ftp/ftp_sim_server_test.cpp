// The simulated vehicles' FTP service: ArduPilot's rules and the two other kinds, the worker in
// time, and the fault plan. Time is simulated: every request is handed its instant.
#include "ftp_sim_faults.hpp"
#include "ftp_sim_link.hpp"
#include "ftp_sim_server.hpp"
#include "ftp_sim_worker.hpp"
#include "param_sim_vehicle.hpp"

#include <algorithm>
#include <chrono>
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace ftp_ftp_sim_server_test {

namespace {

using namespace std::chrono_literals;
using mavlink_ftp::Message;
using mavlink_ftp::NakCode;
using mavlink_ftp::Opcode;
using mavlink_ftp::Packet;
using mavlink_ftp::Peer;
using test_support::Bytes;
using test_support::FtpAnswer;
using test_support::FtpKind;
using test_support::FtpSimServer;
using test_support::FtpSimWorker;
using test_support::FtpTime;

// Every request built by message() is addressed to this system and component. The station's side
// travels apart from it, in Req::from.
constexpr Peer vehicle{1, 1};
constexpr Peer station = test_support::ftp_sim_station;
// A second station. The per-station cases use it to show that the same session number, or the same
// sequence number, from someone else is a separate matter.
constexpr Peer other_station{254, 190};
// Held as a std::string because it serves both as the default path of an open and as the name the
// file is added to the server under.
const std::string pck(mavlink_ftp::param_pck_path);
constexpr FtpTime t0 = test_support::ftp_sim_epoch;

// Makes file content in which a block from the wrong offset shows up. i * 7 alone would repeat
// every 256 bytes; i / 251 shifts it, so byte 0 is 0 but byte 256 is 1792 + 1, which is 1 once cut
// to eight bits. With n at 0 the file is empty, which the burst cases use.
Bytes pattern(std::size_t n) {
    Bytes b(n);
    for (std::size_t i = 0; i < n; ++i)
        b[i] = static_cast<std::uint8_t>(i * 7 + i / 251);
    return b;
}

// One request of a station's.
struct Req {
    Opcode opcode = Opcode::None;
    std::uint8_t session = 0;
    std::uint32_t offset = 0;
    std::string path{};
    // Zero leaves the size field as the encoder set it from the data; another value replaces it in
    // message(). A read carries no data, so its size has to be given here to ask for any bytes.
    std::uint8_t size = 0;
    // Not part of the encoded payload: Vehicle::send hands it to the server beside the message,
    // and the answers must come back addressed to it.
    Peer from = station;
    std::optional<std::uint16_t> seq{}; // by default one past every number used so far
};
// The session is what the station asks for. Only the ArduPilot kind opens in it; the other two
// answer with a number of their own, so a later read must use the number from the answer.
Req open_in(std::uint8_t session, std::string path = pck) {
    return {.opcode = Opcode::OpenFileRO, .session = session, .path = std::move(path)};
}
// Asks for 239 bytes, the most one packet's data field carries, so consecutive reads lie at
// multiples of 239.
Req read_in(std::uint8_t session, std::uint32_t offset = 0) {
    return {.opcode = Opcode::ReadFile, .session = session, .offset = offset, .size = 239};
}
// Here the size sets the length of each packet in the stream, not of the stream itself, which runs
// to the end of the file or to the server's cap.
Req burst_in(std::uint8_t session, std::uint32_t offset = 0) {
    return {.opcode = Opcode::BurstReadFile, .session = session, .offset = offset, .size = 239};
}
Req terminate_in(std::uint8_t session) {
    return {.opcode = Opcode::TerminateSession, .session = session};
}
// Names no session, so it goes out with session 0, and the answer reads "s0" whichever sessions
// were closed.
Req reset() {
    return {.opcode = Opcode::ResetSessions};
}
// Takes the request by value and hands it back changed, so it wraps the other builders:
// from(other_station, numbered(10, read_in(0))).
Req from(Peer peer, Req r) {
    r.from = peer;
    return r;
}
// Fixes the sequence number, which is how a case sends a copy of an earlier request: the server's
// repeat rule goes by the number.
Req numbered(std::uint16_t seq, Req r) {
    r.seq = seq;
    return r;
}

// Turns a Req into the message a station would send. The size cannot be given to make_request, so
// the finished payload is decoded, patched and encoded again; the addressing stays as make_request
// set it.
Message message(const Req& r, std::uint16_t seq) {
    Message msg = mavlink_ftp::make_request(vehicle, {.seq = seq,
                                                      .session = r.session,
                                                      .opcode = r.opcode,
                                                      .offset = r.offset,
                                                      .data = mavlink_ftp::path_bytes(r.path)});
    Packet p = mavlink_ftp::decode(msg.payload);
    if (r.size != 0) p.size = r.size; // a read's size, or a size field its data does not fill
    msg.payload = mavlink_ftp::encode(p);
    return msg;
}

// The table is indexed by the code itself, so its order has to follow the NAK codes' values: 5
// reads "NoSessionsAvailable", 6 reads "Eof". A code of 11 or more lies past the table and reads
// "?".
std::string_view nak_name(std::uint8_t code) {
    static constexpr const char* names[] = {"None",
                                            "Fail",
                                            "FailErrno",
                                            "InvalidDataSize",
                                            "InvalidSession",
                                            "NoSessionsAvailable",
                                            "Eof",
                                            "UnknownCommand",
                                            "FileExists",
                                            "FileProtected",
                                            "FileNotFound"};
    return code < std::size(names) ? names[code] : "?";
}

// "ACK open s0", "NAK Fail open": what an answer says, without its number.
std::string text(const Packet& p) {
    // A NAK carries its code in the first data byte and the refused opcode in req_opcode. Its
    // session is left out of the text, so a step that expects a NAK says nothing about the session
    // number in it.
    if (p.opcode == Opcode::Nak)
        return fmt::format("NAK {} {}", nak_name(p.data_field[0]),
                           test_support::ftp_request_name(p.req_opcode));
    return fmt::format("ACK {} s{}", test_support::ftp_request_name(p.req_opcode), p.session);
}
// Joins the answers to one request in the order they came. No answer at all reads "-", so a step
// can demand silence, as the one that sends the vehicle an Ack does.
std::string text(const std::vector<Packet>& answers) {
    std::string out;
    for (const Packet& p : answers)
        out += (out.empty() ? "" : ", ") + text(p);
    return out.empty() ? "-" : out;
}

// A vehicle's FTP service and a station that numbers its requests one past every number used so
// far, unless a request names its own; every answer is checked to number on from the request's
// (but the EOF of a vehicle that numbers it as a plain answer).
struct Vehicle {
    // Keeps its own copy of the packed file's content beside the server's, so that tests can
    // compare what was read with what was put in.
    explicit Vehicle(FtpSimServer::Options options, Bytes content = pattern(478))
        : server(options), file(std::move(content)) {
        server.add_file(pck, file);
        // A second file, short enough to tell the two apart: a read at offset 100 is at the end of
        // this one but inside the default 478-byte one, so "NAK Eof read" proves that this file is
        // the open one.
        server.add_file("/APM/a.txt", pattern(100));
    }
    // Starts from the kind's usual options; a test that wants another burst cap or EOF style
    // changes the options first and uses the other constructor.
    explicit Vehicle(FtpKind kind = FtpKind::ArduPilot, Bytes content = pattern(478))
        : Vehicle(test_support::ftp_kind_options(kind), std::move(content)) {}

    // Sends one request at a given instant and returns the decoded answers, checking the address
    // and number of each on the way. These checks run in every test that goes through a Vehicle,
    // whatever else the test looks at.
    std::vector<Packet> send(const Req& r, FtpTime at) {
        const std::uint16_t seq = r.seq.value_or(next_seq);
        std::vector<Packet> out;
        for (const Message& m : server.handle(message(r, seq), at, r.from)) {
            EXPECT_EQ(m.target_system, r.from.system);
            EXPECT_EQ(m.target_component, r.from.component);
            out.push_back(mavlink_ftp::decode(m.payload));
            // With this option a NAK is numbered one past the request however many data packets
            // went before it. After a burst numbered 100 with two packets, 101 and 102, the EOF is
            // 101 again. A NAK that is the sole answer gets the same number under both rules.
            const bool plain_eof = server.options.eof == test_support::FtpEof::AsAnswer &&
                                   out.back().opcode == Opcode::Nak;
            // The sum is cut back to 16 bits because the numbers wrap: the second answer to
            // request 65534 is numbered 0, not 65536. out.size() already counts this answer, so
            // the first one is the request's number plus 1.
            EXPECT_EQ(out.back().seq,
                      static_cast<std::uint16_t>(seq + (plain_eof ? 1 : out.size())))
                << "answer " << out.size() << " to " << seq;
        }
        // Leaves the numbers taken by the answers behind as well. Request 0 with one answer uses 0
        // and 1, so the next request is 2. std::max keeps a request that named an old number from
        // pulling the count back, which would make later requests look like copies.
        next_seq = static_cast<std::uint16_t>(std::max(next_seq, seq) + out.size() + 1);
        return out;
    }

    // Public so that tests can add directories and read the server's counters, such as repeats and
    // bursts, after the steps have run.
    FtpSimServer server;
    Bytes file;
    std::uint16_t next_seq = 0;
};

struct Step {
    std::chrono::milliseconds at; // since t0
    Req req;
    // Compared in full with text() of the answers, so a burst has to list each of its packets,
    // separated by ", ".
    const char* want;
};

// Runs steps in order; each one's answers must read as it says.
void run_steps(Vehicle& v, const std::vector<Step>& steps) {
    // The steps share one vehicle, and each builds on the sessions, idle times and kept answers
    // the earlier ones left. A wrong answer does not stop the run, so after a failure the first
    // step reported is the one to look at.
    for (std::size_t i = 0; i < steps.size(); ++i) {
        SCOPED_TRACE(fmt::format("step {} at {} ms", i + 1, steps[i].at.count()));
        EXPECT_EQ(text(v.send(steps[i].req, t0 + steps[i].at)), steps[i].want);
    }
}

// Steps against a vehicle of a kind.
struct KindCase {
    const char* name;
    FtpKind kind;
    std::vector<Step> steps;
};
// Each case gets a fresh vehicle, so no session or number carries over from one case to the next.
void run_cases(std::span<const KindCase> cases) {
    for (const KindCase& c : cases) {
        SCOPED_TRACE(c.name);
        Vehicle v(c.kind);
        run_steps(v, c.steps);
    }
}

// The three kinds differ in who picks the session number, how many files may be open and what a
// second open does. Times matter only in the ArduPilot cases; the other two kinds' steps all
// happen at 0 ms.
TEST(FtpSimServer, SessionRulesByKind) {
    // The limits are tested on both sides and do not fall alike. Reopening an active session needs
    // more than 3 s: refused at 3000 ms, granted at 6001 ms, 3001 ms after the refusal. Taking
    // over another session needs just 3 s: refused at 2999 ms, granted at 3000. Closing for
    // idleness comes at 20 s sharp: reads 19999 ms apart keep the session, and the one at 59998
    // ms, 20000 after the last, finds it closed.
    const KindCase cases[] = {
        {"ArduPilot: a second open in an active session is refused, and the first one stands",
         FtpKind::ArduPilot,
         {{0ms, open_in(0), "ACK open s0"},
          {1000ms, open_in(0), "NAK Fail open"},
          {1001ms, read_in(0), "ACK read s0"}}},
        {
            "ArduPilot: a second open reopens once the session has idled more than 3 s",
            FtpKind::ArduPilot,
            {{0ms, open_in(0), "ACK open s0"},
             {3000ms, open_in(0, "/APM/a.txt"), "NAK Fail open"}, // 3 s is not more than 3 s
             {6001ms, open_in(0, "/APM/a.txt"), "ACK open s0"},
             {6002ms, read_in(0, 100), "NAK Eof read"}}, // a.txt, 100 bytes, is open now
        },
        {"ArduPilot: reads with no file open",
         FtpKind::ArduPilot,
         {{0ms, read_in(0), "NAK FileNotFound read"},
          {1ms, burst_in(0), "NAK FileNotFound burst"},
          {2ms, open_in(1), "ACK open s1"},
          {3ms, read_in(2), "NAK FileNotFound read"}}},
        {"ArduPilot: five sessions; another takes the least recently used one once it idled 3 s",
         FtpKind::ArduPilot,
         {{0ms, open_in(1), "ACK open s1"},
          {100ms, open_in(2), "ACK open s2"},
          {200ms, open_in(3), "ACK open s3"},
          {300ms, open_in(4), "ACK open s4"},
          {400ms, open_in(5), "ACK open s5"},
          {2999ms, open_in(6), "NAK NoSessionsAvailable open"},
          {3000ms, open_in(6), "ACK open s6"},
          {3001ms, read_in(1), "NAK NoSessionsAvailable read"}, // s1 closed, s2 idle 2.9 s
          {3002ms, read_in(2), "ACK read s2"},
          {3003ms, read_in(6), "ACK read s6"}}},
        {"ArduPilot: sessions belong to their station; a reset closes only its own",
         FtpKind::ArduPilot,
         {{0ms, open_in(0), "ACK open s0"},
          {1ms, from(other_station, open_in(0)), "ACK open s0"},
          {2ms, reset(), "ACK reset s0"},
          {3ms, read_in(0), "NAK FileNotFound read"},
          {4ms, from(other_station, read_in(0)), "ACK read s0"},
          {5ms, reset(), "ACK reset s0"}}}, // nothing left to close: acknowledged all the same
        {"ArduPilot: TerminateSession closes its own session's file",
         FtpKind::ArduPilot,
         {{0ms, open_in(0), "ACK open s0"},
          {1ms, open_in(1), "ACK open s1"},
          {2ms, terminate_in(0), "ACK terminate s0"},
          {3ms, read_in(0), "NAK FileNotFound read"},
          {4ms, read_in(1), "ACK read s1"},
          {5ms, open_in(0), "ACK open s0"}}},
        {"ArduPilot: a session idle for 20 s is closed",
         FtpKind::ArduPilot,
         {{0ms, open_in(0), "ACK open s0"},
          {19999ms, read_in(0), "ACK read s0"},
          {39998ms, read_in(0), "ACK read s0"},
          {59998ms, read_in(0), "NAK FileNotFound read"}}},
        {"numbered: each open in a session of the vehicle's own, four at once",
         FtpKind::NumberedSessions,
         {{0ms, open_in(0), "ACK open s1"},
          {0ms, open_in(0), "ACK open s2"},
          {0ms, open_in(7), "ACK open s3"},
          {0ms, open_in(0), "ACK open s4"},
          {0ms, open_in(0), "NAK NoSessionsAvailable open"},
          {0ms, read_in(2), "ACK read s2"},
          {0ms, read_in(0), "NAK FileNotFound read"},
          {0ms, terminate_in(2), "ACK terminate s2"},
          {0ms, burst_in(2), "NAK FileNotFound burst"},
          {0ms, read_in(1), "ACK read s1"},
          {0ms, open_in(0), "ACK open s5"}}},
        {"numbered: a reset closes every session",
         FtpKind::NumberedSessions,
         {{0ms, open_in(0), "ACK open s1"},
          {0ms, open_in(0), "ACK open s2"},
          {0ms, reset(), "ACK reset s0"},
          {0ms, read_in(1), "NAK FileNotFound read"},
          {0ms, read_in(2), "NAK FileNotFound read"}}},
        {"own session: one file at a time, in session 1",
         FtpKind::OwnSession,
         {{0ms, read_in(1), "NAK InvalidSession read"},
          {0ms, open_in(0), "ACK open s1"},
          {0ms, open_in(0), "NAK NoSessionsAvailable open"},
          {0ms, read_in(0), "NAK InvalidSession read"},
          {0ms, read_in(1), "ACK read s1"},
          {0ms, open_in(1, "/APM/a.txt"), "ACK open s1"},
          {0ms, read_in(1, 100), "NAK Eof read"},
          {0ms, terminate_in(1), "ACK terminate s1"},
          {0ms, read_in(1), "NAK InvalidSession read"}}},
        {"own session: a reset closes the file",
         FtpKind::OwnSession,
         {{0ms, open_in(0), "ACK open s1"},
          {0ms, reset(), "ACK reset s0"},
          {0ms, read_in(1), "NAK InvalidSession read"},
          {0ms, open_in(0), "ACK open s1"}}},
    };
    run_cases(cases);
}

// Answers every kind gives alike, but for the refusal of what it does not do.
TEST(FtpSimServer, OtherAnswers) {
    // Only the size field is raised; the path itself is an ordinary one. The refusal therefore
    // comes from the field's value, and no session is opened, as the ArduPilot case's next open in
    // session 0 shows.
    Req long_path = open_in(0);
    long_path.size = 240; // more than the data field holds
    // The contrast to the open above: there the size describes data that is carried, here data
    // that is wanted, so 250 is cut to 239 rather than refused.
    Req big_read = read_in(0);
    big_read.size = 250; // a read's size is what it asks for: 239 at most
    // A change to a file, which the ArduPilot kind refuses with Fail and the numbered kind
    // acknowledges.
    const Req truncate{.opcode = Opcode::TruncateFile, .path = "/APM/a.txt"};
    // An answer's opcode sent to the vehicle as if it were a request: both kinds stay silent,
    // shown as "-".
    const Req ack{.opcode = Opcode::Ack};
    const Req list{.opcode = Opcode::ListDirectory, .path = "/APM"};
    // A listing's offset counts entries, not bytes. /APM holds a.txt alone at this point, so entry
    // 1 is already past the end and gets EOF.
    Req listed_out = list;
    listed_out.offset = 1;
    const KindCase cases[] = {
        {"ArduPilot",
         FtpKind::ArduPilot,
         {{0ms, long_path, "NAK InvalidDataSize open"},
          {0ms, open_in(0), "ACK open s0"},
          {0ms, big_read, "ACK read s0"},
          {0ms, ack, "-"},
          {0ms, truncate, "NAK Fail truncate"},
          {0ms, list, "ACK list s0"},
          {0ms, listed_out, "NAK Eof list"}}},
        {"numbered",
         FtpKind::NumberedSessions,
         {{0ms, long_path, "NAK InvalidDataSize open"},
          {0ms, ack, "-"},
          {0ms, truncate, "ACK truncate s0"},
          {0ms, listed_out, "NAK Eof list"}}},
    };
    run_cases(cases);
    // The open's answer carries the size; a read 239 bytes of the file; a listing's answer its
    // entries and the request's offset.
    Vehicle v;
    const auto opened = v.send(open_in(0), t0);
    ASSERT_EQ(opened.size(), 1u);
    EXPECT_EQ(mavlink_ftp::reported_file_size(opened[0]), 478u);
    const auto read = v.send(big_read, t0);
    // ASSERT rather than EXPECT, because the next lines index the vector and would read past an
    // empty one.
    ASSERT_EQ(read.size(), 1u);
    EXPECT_EQ(Bytes(read[0].data().begin(), read[0].data().end()),
              Bytes(v.file.begin(), v.file.begin() + 239));
    // Gives /APM a second entry. The directory takes entry 0, so the same offset 1 that got EOF
    // above now yields a.txt.
    v.server.add_dir("/APM/LOGS");
    Req second = list;
    second.offset = 1;
    const auto listed = v.send(second, t0);
    ASSERT_EQ(listed.size(), 1u);
    EXPECT_EQ(listed[0].offset, 1u);
    const auto d = listed[0].data();
    // An entry is a type letter, the name, a tab, the size and a closing NUL. The length 11 is
    // given because a string built from the bare literal would stop at the NUL and lose it: 6 for
    // "Fa.txt", 1 for the tab, 3 for "100", 1 for the NUL.
    EXPECT_EQ(std::string(d.begin(), d.end()), std::string("Fa.txt\t100\0", 11));
}

// "101 ACK 0+239", "103 NAK Eof @478 end": a burst's packets with their numbers.
std::vector<std::string> burst_text(const std::vector<Packet>& packets) {
    // Shows more than text() does: the number, the offset and the burst_complete flag, which is
    // where the EOF styles differ. An EOF sent at once, with no packet before it, is expected
    // without " end", since no burst was under way.
    std::vector<std::string> out;
    for (const Packet& p : packets) {
        const char* end = p.burst_complete != 0 ? " end" : "";
        if (p.opcode == Opcode::Nak)
            out.push_back(
                fmt::format("{} NAK {} @{}{}", p.seq, nak_name(p.data_field[0]), p.offset, end));
        else
            out.push_back(fmt::format("{} ACK {}+{}{}", p.seq, p.offset, p.size, end));
    }
    return out;
}

// How a burst reads and ends, for each way a vehicle closes a burst at the end of the file:
// ArduPilot's (an EOF after the last packet, numbered on, at the last packet's offset on a packet
// boundary, at the end after a short packet; a burst asked for at the end or past it answered EOF
// with offset 0), one that closes only a boundary with an EOF carrying the end, and one that
// numbers its EOF as a plain answer.
TEST(FtpSimServer, BurstNumbersAndItsEnd) {
    using test_support::FtpEof;
    // One burst request and what it should yield under each EOF style. The styles share the data
    // packets and differ in whether an EOF follows, its number and its offset.
    struct Case {
        const char* name;
        std::size_t file;
        std::uint32_t offset;
        std::uint32_t cap;
        std::uint8_t size;
        std::uint16_t seq;
        std::vector<std::string> ardupilot, file_end, as_answer;
    };
    // Each case is file size, start offset, cap in packets, packet size and request number. From
    // offset 300 of 479 bytes one packet of 179 reaches the end. With a cap of 2 and 478 bytes,
    // the cap and the end of the file fall on the same packet, and the cap wins: the packet is
    // marked as the end and no EOF follows in any style.
    const Case cases[] = {
        {"the end on a packet boundary",
         478,
         0,
         2000,
         239,
         100,
         {"101 ACK 0+239", "102 ACK 239+239", "103 NAK Eof @239 end"},
         {"101 ACK 0+239", "102 ACK 239+239", "103 NAK Eof @478 end"},
         {"101 ACK 0+239", "102 ACK 239+239", "101 NAK Eof @478 end"}},
        {"a short last packet",
         479,
         0,
         2000,
         239,
         100,
         {"101 ACK 0+239", "102 ACK 239+239", "103 ACK 478+1 end", "104 NAK Eof @479 end"},
         {"101 ACK 0+239", "102 ACK 239+239", "103 ACK 478+1 end"},
         {"101 ACK 0+239", "102 ACK 239+239", "103 ACK 478+1 end", "101 NAK Eof @479 end"}},
        {"from inside the file",
         479,
         300,
         2000,
         239,
         100,
         {"101 ACK 300+179 end", "102 NAK Eof @479 end"},
         {"101 ACK 300+179 end"},
         {"101 ACK 300+179 end", "101 NAK Eof @479 end"}},
        {"at the end: NAK EOF at once",
         478,
         478,
         2000,
         239,
         100,
         {"101 NAK Eof @0"},
         {"101 NAK Eof @478"},
         {"101 NAK Eof @478"}},
        {"past the end",
         478,
         5000,
         2000,
         239,
         100,
         {"101 NAK Eof @0"},
         {"101 NAK Eof @5000"},
         {"101 NAK Eof @5000"}},
        {"an empty file",
         0,
         0,
         2000,
         239,
         100,
         {"101 NAK Eof @0"},
         {"101 NAK Eof @0"},
         {"101 NAK Eof @0"}},
        {"the cap's last packet ends the burst",
         1000,
         0,
         2,
         239,
         100,
         {"101 ACK 0+239", "102 ACK 239+239 end"},
         {"101 ACK 0+239", "102 ACK 239+239 end"},
         {"101 ACK 0+239", "102 ACK 239+239 end"}},
        {"the cap reached at the end on a boundary: nothing behind it",
         478,
         0,
         2,
         239,
         100,
         {"101 ACK 0+239", "102 ACK 239+239 end"},
         {"101 ACK 0+239", "102 ACK 239+239 end"},
         {"101 ACK 0+239", "102 ACK 239+239 end"}},
        {"packets of the request's size",
         250,
         0,
         2000,
         100,
         100,
         {"101 ACK 0+100", "102 ACK 100+100", "103 ACK 200+50 end", "104 NAK Eof @250 end"},
         {"101 ACK 0+100", "102 ACK 100+100", "103 ACK 200+50 end"},
         {"101 ACK 0+100", "102 ACK 100+100", "103 ACK 200+50 end", "101 NAK Eof @250 end"}},
        {"numbers wrap",
         478,
         0,
         2000,
         239,
         65534,
         {"65535 ACK 0+239", "0 ACK 239+239", "1 NAK Eof @239 end"},
         {"65535 ACK 0+239", "0 ACK 239+239", "1 NAK Eof @478 end"},
         {"65535 ACK 0+239", "0 ACK 239+239", "65535 NAK Eof @478 end"}},
    };
    struct Style {
        FtpKind kind;
        FtpEof eof;
        // A pointer to the member of Case that holds this style's expected packets, so one loop
        // can check all three columns.
        std::vector<std::string> Case::*want;
    };
    // FileEnd runs on two kinds, since the way a burst ends depends on the option and not on how
    // the kind hands out sessions. NumberedSessions appears twice, once for each of two styles.
    const Style styles[] = {{FtpKind::ArduPilot, FtpEof::ArduPilot, &Case::ardupilot},
                            {FtpKind::NumberedSessions, FtpEof::FileEnd, &Case::file_end},
                            {FtpKind::OwnSession, FtpEof::FileEnd, &Case::file_end},
                            {FtpKind::NumberedSessions, FtpEof::AsAnswer, &Case::as_answer}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        for (const Style& style : styles) {
            SCOPED_TRACE(fmt::format("{}, EOF style {}", test_support::ftp_kind_name(style.kind),
                                     static_cast<int>(style.eof)));
            // The kind's options come first, and the cap and EOF style then replace whatever it
            // set for them.
            auto options = test_support::ftp_kind_options(style.kind);
            options.burst_cap = c.cap;
            options.eof = style.eof;
            Vehicle v(options, pattern(c.file));
            // The session is taken from the open's answer because it is 0 for ArduPilot and 1 for
            // the other kinds. at(0) throws when there is no answer, where [0] would read past the
            // end.
            const std::uint8_t session = v.send(open_in(0), t0).at(0).session;
            Req burst = burst_in(session, c.offset);
            burst.size = c.size;
            // Numbered by the case so that the expected numbers are fixed, whatever the open
            // before it used.
            const auto packets = v.send(numbered(c.seq, burst), t0 + 1ms);
            EXPECT_EQ(burst_text(packets), c.*style.want);
            for (const Packet& p : packets) {
                // An EOF carries an error code rather than file content, and its offset can lie
                // past the file, so it is left out of the comparison.
                if (p.opcode != Opcode::Ack) continue;
                const auto d = p.data();
                ASSERT_EQ(Bytes(d.begin(), d.end()),
                          Bytes(v.file.begin() + p.offset, v.file.begin() + p.offset + p.size));
            }
        }
    }
}

// A 5,000,000-byte file read burst after burst: 20,921 packets, the last one 120 bytes.
TEST(FtpSimServer, BurstCaps) {
    // 20,920 packets of 239 bytes make 4,999,880, which leaves the 120 of the last packet. Shared
    // by all the cases, as each vehicle takes its own copy.
    const Bytes file = pattern(5'000'000);
    struct Case {
        std::uint32_t cap;
        std::size_t bursts;
        std::size_t last_burst; // packets
    };
    // The first row's ten full bursts hold 20,000 packets at a cap of 2000, leaving 921. The
    // second's 41 bursts at 500 hold 20,500, leaving 421. A cap of 0 means no cap, so one burst
    // carries the whole file.
    const Case cases[] = {{test_support::ardupilot_burst_cap, 11, 921},
                          {test_support::earlier_burst_cap, 42, 421},
                          {0, 1, 20921}};
    for (const Case& c : cases) {
        SCOPED_TRACE(fmt::format("cap {}", c.cap));
        auto options = test_support::ftp_kind_options(FtpKind::ArduPilot);
        options.burst_cap = c.cap;
        Vehicle v(options, file);
        v.send(open_in(0), t0);
        Bytes got;
        std::vector<std::size_t> sizes;
        // The limit of 100 bursts, well above the 42 expected at most, ends the loop if the bursts
        // stop bringing data; the size checks below then fail instead of the test hanging.
        while (got.size() < file.size() && sizes.size() < 100) {
            // Each burst starts where the bytes received so far end, as a station would continue a
            // file after a capped burst.
            auto packets = v.send(burst_in(0, static_cast<std::uint32_t>(got.size())), t0 + 1s);
            ASSERT_FALSE(packets.empty());
            // The file's end closes the last burst with an EOF behind its short packet.
            if (packets.back().opcode == Opcode::Nak) {
                EXPECT_EQ(packets.back().offset, file.size());
                // Taken off so that what remains is data packets alone. The loop below can then
                // expect the last of them to carry burst_complete, and the counts match the
                // cases', which leave the EOF out.
                packets.pop_back();
            }
            for (std::size_t i = 0; i < packets.size(); ++i) {
                ASSERT_EQ(packets[i].opcode, Opcode::Ack);
                // got grows inside this loop, so the check demands packets without gaps or
                // overlaps, both within a burst and from one burst to the next.
                ASSERT_EQ(packets[i].offset, got.size());
                // The flag must be on the last data packet and on none before it, since a station
                // takes it as the sign to ask for the next burst.
                ASSERT_EQ(packets[i].burst_complete != 0, i + 1 == packets.size());
                got.insert(got.end(), packets[i].data().begin(), packets[i].data().end());
            }
            sizes.push_back(packets.size());
        }
        EXPECT_EQ(got, file);
        // ASSERT, because sizes.back() below needs at least one burst.
        ASSERT_EQ(sizes.size(), c.bursts);
        EXPECT_EQ(sizes.back(), c.last_burst);
        // Every burst but the last is filled to the cap. With a cap of 0 there is a single burst,
        // so nothing is compared here.
        for (std::size_t i = 0; i + 1 < sizes.size(); ++i)
            EXPECT_EQ(sizes[i], c.cap);
        EXPECT_EQ(v.server.bursts, c.bursts);
    }
}

// Decides when the server sends its kept answer and when it carries a request out. The two
// counters tell these apart where the text alone cannot: a repeated reset reads "ACK reset s0"
// either way.
TEST(FtpSimServer, RepeatRule) {
    struct Case {
        const char* name;
        std::vector<Step> steps;
        // How many requests were met with the kept answer; bursts counts the streams actually
        // sent, so a copied burst read adds to that one instead.
        std::size_t repeats;
        std::size_t bursts;
    };
    // In the case with a request numbered as the burst's last packet, burst 20 sends 21, 22 and
    // the EOF as 23. Request 23 is a read at offset 0, which would be acknowledged if carried out,
    // so the EOF coming back proves that the kept packet was sent. In the case of the refused
    // open, the same number 50 is refused at 1000 ms and granted at 3000, when session 1 has idled
    // 3 s and can be taken over.
    const Case cases[] = {
        {"an open sent again with its own number gets the kept answer, not carried out again",
         {{0ms, numbered(10, open_in(0)), "ACK open s0"},
          {1ms, numbered(10, open_in(0)), "ACK open s0"}},
         1,
         0},
        {"the number decides, not the request: a read numbered as the open gets the open's answer",
         {{0ms, numbered(10, open_in(0)), "ACK open s0"},
          {1ms, numbered(10, read_in(0)), "ACK open s0"}},
         1,
         0},
        {"another station's request with that number is its own",
         {{0ms, numbered(10, open_in(0)), "ACK open s0"},
          {1ms, from(other_station, numbered(10, read_in(0))), "NAK FileNotFound read"}},
         0,
         0},
        {"in another session it is a new request",
         {{0ms, numbered(10, open_in(0)), "ACK open s0"},
          {1ms, numbered(10, open_in(1)), "ACK open s1"}},
         0,
         0},
        {"a refusal for want of a session is not kept: the request is carried out again",
         {{0ms, open_in(1), "ACK open s1"},
          {0ms, open_in(2), "ACK open s2"},
          {0ms, open_in(3), "ACK open s3"},
          {0ms, open_in(4), "ACK open s4"},
          {0ms, open_in(5), "ACK open s5"},
          {1000ms, numbered(50, open_in(6)), "NAK NoSessionsAvailable open"},
          {3000ms, numbered(50, open_in(6)), "ACK open s6"}},
         0,
         0},
        {"a copy of a burst read streams the burst again",
         {{0ms, open_in(0), "ACK open s0"},
          {1ms, numbered(20, burst_in(0)), "ACK burst s0, ACK burst s0, NAK Eof burst"},
          {2ms, numbered(20, burst_in(0)), "ACK burst s0, ACK burst s0, NAK Eof burst"}},
         0,
         2},
        {"after a burst, a request numbered as its last packet gets that packet again",
         {{0ms, open_in(0), "ACK open s0"},
          {1ms, numbered(20, burst_in(0)), "ACK burst s0, ACK burst s0, NAK Eof burst"},
          {2ms, numbered(23, read_in(0)), "NAK Eof burst"}},
         1,
         1},
        {"a reset sent again",
         {{0ms, numbered(0, reset()), "ACK reset s0"}, {1ms, numbered(0, reset()), "ACK reset s0"}},
         1,
         0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Vehicle v;
        run_steps(v, c.steps);
        EXPECT_EQ(v.server.repeats, c.repeats);
        EXPECT_EQ(v.server.bursts, c.bursts);
    }
}

// A worker over an ArduPilot holding a 5,000-byte packed file: a burst of 21 packets and its EOF,
// 10 ms apart.
struct Worker {
    // The 5000 bytes make 20 packets of 239 and one of 220; the short last packet is what brings
    // the separate EOF.
    Worker() {
        server.add_file(pck, pattern(5000));
        worker.burst_interval = 10ms;
    }
    // Numbers the requests one apart and does not look at Req::seq, nor does it skip the numbers
    // answers use as Vehicle does. Tests move seq themselves, and one that needs a request's own
    // number calls worker.arrive directly.
    std::vector<FtpSimWorker::Reply> arrive(const Req& r, FtpTime at) {
        return worker.arrive(message(r, seq++), at);
    }
    // Gets the FTP message out of a reply, which may instead hold one of the banner's status
    // texts.
    static const Message& ftp(const FtpSimWorker::Reply& reply) {
        EXPECT_NE(reply.ftp(), nullptr);
        return *reply.ftp();
    }

    FtpSimServer server;
    // Declared after server, which it is built on and goes on using: options changed on server
    // later apply to the worker's next requests too. Swapping the two members would hand it a
    // server that is not yet constructed.
    FtpSimWorker worker{server};
    std::uint16_t seq = 0;
};

// The worker does one thing at a time. arrive() returns the replies at once, each with the instant
// it is ready, so waiting shows in those instants rather than in the order of the calls.
TEST(FtpSimWorker, RequestsWaitBehindABurstAndTheSixthIsDropped) {
    Worker w;
    ASSERT_EQ(w.arrive(open_in(0), t0).size(), 1u + std::size(test_support::vehicle_banner_lines));
    w.seq = 100; // past the burst's numbers
    const auto burst = w.arrive(burst_in(0), t0 + 1ms);
    // The first packet is ready when the request arrives, 1 ms after t0, and the EOF 21 intervals
    // later, at 211 ms. The reads sent at 50 to 54 ms therefore all fall inside the stream.
    ASSERT_EQ(burst.size(), 22u); // 21 packets and the EOF behind the short one
    for (std::size_t i = 0; i < burst.size(); ++i)
        EXPECT_EQ(burst[i].ready, t0 + 1ms + static_cast<int>(i) * 10ms);
    const FtpTime burst_end = burst.back().ready;
    EXPECT_TRUE(w.worker.busy(t0 + 100ms));
    for (int i = 0; i < 5; ++i) {
        const auto answers =
            w.arrive(read_in(0, 239 * static_cast<std::uint32_t>(i)), t0 + 50ms + i * 1ms);
        ASSERT_EQ(answers.size(), 1u);
        // All five waiting reads are answered at the instant the stream ends: a single answer
        // takes no time of its own here, only a burst is paced.
        EXPECT_EQ(answers[0].ready, burst_end);
        // The offsets 0, 239, up to 956 show that each read got its own answer and that they were
        // served in the order they came.
        EXPECT_EQ(mavlink_ftp::decode(Worker::ftp(answers[0]).payload).offset, 239u * i);
    }
    // The burst being sent does not take a place in the queue: five reads wait, and the sixth gets
    // no reply at all, not even a NAK.
    EXPECT_TRUE(w.arrive(read_in(0), t0 + 60ms).empty()) << "the sixth finds the queue full";
    EXPECT_EQ(w.worker.dropped, 1u);
    EXPECT_EQ(w.worker.max_waiting, 5u);
    // Once the burst has gone the queue is free again.
    const auto later = w.arrive(read_in(0), burst_end + 1ms);
    ASSERT_EQ(later.size(), 1u);
    // Ready at its own arrival time, so nothing is left of the earlier wait; the dropped read is
    // not served late either.
    EXPECT_EQ(later[0].ready, burst_end + 1ms);
    EXPECT_EQ(w.worker.dropped, 1u);
}

// A stream longer than the 20-s idle time keeps its session: the session is sending all the
// while, and the read waiting behind the stream is served from the open file.
TEST(FtpSimWorker, AStreamKeepsItsSessionActive) {
    Worker w;
    // With the EOF the stream spans 21 intervals, so it ends about 31.5 s after the request, well
    // past the 20 s after which an idle session closes.
    w.worker.burst_interval = 1500ms; // 21 packets: 30 s
    w.arrive(open_in(0), t0);
    w.seq = 100;
    const auto burst = w.arrive(burst_in(0), t0 + 1ms);
    const auto read = w.arrive(read_in(0, 239), t0 + 2ms);
    ASSERT_EQ(read.size(), 1u);
    // Makes sure the case tests what it means to: the read must be served later than 20 s after
    // the last request before it. If sending did not count as use, the session would be closed by
    // then and the answer would be "NAK FileNotFound read".
    EXPECT_GT(read[0].ready - t0, 25s);
    EXPECT_EQ(text(mavlink_ftp::decode(Worker::ftp(read[0]).payload)), "ACK read s0");
}

// The queue overflows because the radio carried a request twice, or because the station sent
// more requests than the queue holds: only the latter is the station's doing.
TEST(FtpSimWorker, OverflowsTheStationCausedAreToldApart) {
    Worker w;
    w.arrive(open_in(0), t0);
    w.seq = 100;
    // Built once and delivered twice, so both carry the same number, which marks the second as a
    // copy.
    const Message stream = message(burst_in(0), w.seq++);
    w.worker.arrive(stream, t0 + 1ms);
    w.worker.arrive(stream, t0 + 1ms); // the radio's copy waits behind the stream it repeats
    // With the copy of the burst read these four fill the five places, so the next read is dropped
    // although the station itself sent no more than the queue holds.
    for (int i = 0; i < 4; ++i)
        w.arrive(read_in(0, 239 * static_cast<std::uint32_t>(i)), t0 + 2ms);
    EXPECT_TRUE(w.arrive(read_in(0, 2000), t0 + 3ms).empty());
    EXPECT_EQ(w.worker.dropped, 1u);
    EXPECT_EQ(w.worker.overfilled, 0u) << "five requests of the station's, one copy";

    // The same exchange without the copy: five reads of the station's own fill the queue, and the
    // sixth is dropped and counted in overfilled as well.
    Worker v;
    v.arrive(open_in(0), t0);
    v.seq = 100;
    v.arrive(burst_in(0), t0 + 1ms);
    for (int i = 0; i < 5; ++i)
        v.arrive(read_in(0, 239 * static_cast<std::uint32_t>(i)), t0 + 2ms);
    EXPECT_TRUE(v.arrive(read_in(0, 2000), t0 + 3ms).empty());
    EXPECT_EQ(v.worker.overfilled, 1u) << "six of the station's";
}

// Requests are carried out in turn, so a reset that arrives during a stream neither cuts it short
// nor takes the file from under it.
TEST(FtpSimWorker, AResetWaitingBehindAStreamClosesItsFileAfterIt) {
    Worker w;
    w.arrive(open_in(0), t0);
    w.seq = 100;
    const auto burst = w.arrive(burst_in(0), t0 + 1ms);
    const auto reset_ack = w.arrive(reset(), t0 + 2ms);
    ASSERT_EQ(burst.size(), 22u);
    Bytes streamed;
    for (const auto& packet : burst) {
        const Packet p = mavlink_ftp::decode(Worker::ftp(packet).payload);
        // Picks out the last reply by its address. It is the EOF, which holds an error code and
        // not file data, so it must not be added to streamed.
        if (&packet == &burst.back()) {
            ASSERT_EQ(p.opcode, Opcode::Nak);
            break;
        }
        ASSERT_EQ(p.opcode, Opcode::Ack);
        streamed.insert(streamed.end(), p.data().begin(), p.data().end());
    }
    EXPECT_EQ(streamed, pattern(5000)) << "the whole stream, though the reset came in its midst";
    ASSERT_EQ(reset_ack.size(), 1u);
    // The reset is acknowledged when the stream ends, not when it arrived at 2 ms.
    EXPECT_EQ(reset_ack[0].ready, burst.back().ready);
    // One second is well past the stream's end at 211 ms, so this read meets an idle worker and
    // shows the state the reset left behind.
    const auto read = w.arrive(read_in(0), t0 + 1s);
    ASSERT_EQ(read.size(), 1u);
    EXPECT_EQ(text(mavlink_ftp::decode(Worker::ftp(read[0]).payload)), "NAK FileNotFound read");
}

// The banner belongs to an open of the packed file that is actually carried out. A refused open, a
// repeated answer or an open of another file brings the answer alone.
TEST(FtpSimWorker, TheBannerFollowsTheOpenOfThePackedFile) {
    struct Case {
        const char* name;
        FtpKind kind;
        bool banner_option;
        std::vector<Req> requests; // the last one is judged
        std::size_t lines;
    };
    // The refused and the repeated case both send two opens, and differ only in the numbers: left
    // to the counter, the second is a new request and is refused; with 5 on both, it gets the kept
    // answer again.
    const Case cases[] = {
        {"ArduPilot opens the packed file", FtpKind::ArduPilot, true, {open_in(0)}, 6},
        {"another file", FtpKind::ArduPilot, true, {open_in(0, "/APM/a.txt")}, 0},
        {"the banner turned off", FtpKind::ArduPilot, false, {open_in(0)}, 0},
        {"an open refused", FtpKind::ArduPilot, true, {open_in(0), open_in(0)}, 0},
        {"the open's answer sent again",
         FtpKind::ArduPilot,
         true,
         {numbered(5, open_in(0)), numbered(5, open_in(0))},
         0},
        {"a vehicle that numbers its sessions", FtpKind::NumberedSessions, true, {open_in(0)}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Worker w;
        // Replaces the options of a server the worker already uses, before the first request
        // arrives.
        w.server.options = test_support::ftp_kind_options(c.kind);
        // Can turn the banner off but not on, so a kind that has none keeps its own setting even
        // where banner_option is true.
        w.server.options.banner = w.server.options.banner && c.banner_option;
        w.server.add_file("/APM/a.txt", pattern(100));
        std::vector<FtpSimWorker::Reply> replies;
        // Overwritten on each pass, so that after the loop replies holds the answers to the last
        // request alone.
        for (const Req& r : c.requests)
            replies = w.worker.arrive(message(r, r.seq.value_or(w.seq++)), t0);
        // An exact count, so a banner where none belongs fails here just as a missing line does.
        // The index arithmetic below relies on it.
        ASSERT_EQ(replies.size(), 1 + c.lines);
        ASSERT_NE(replies[0].ftp(), nullptr) << "the open's answer first";
        for (std::size_t i = 0; i < c.lines; ++i) {
            // get_if gives null when the reply is of another type, so an FTP message among the
            // lines fails the next check instead of throwing.
            const auto* line = std::get_if<mavlink::msg::Statustext>(&replies[1 + i].msg);
            ASSERT_NE(line, nullptr);
            EXPECT_EQ(line->severity, 6);
            EXPECT_EQ(std::string(line->text.data()), test_support::vehicle_banner_lines[i]);
            // The lines are ready together with the open's answer; being behind it is a matter of
            // their place in the list.
            EXPECT_EQ(replies[1 + i].ready, replies[0].ready);
        }
    }
}

TEST(FtpSimWorker, ArduPilotsPaceOnARadio) {
    // 3000 × 265 bytes / 5,760 bytes a second (57,600 baud) = 138.02 ms.
    const std::chrono::duration<double, std::milli> pace = test_support::burst_interval(3, 5760);
    EXPECT_NEAR(pace.count(), 138.02, 0.01);
    // Never faster than the link itself.
    EXPECT_EQ(test_support::burst_interval(0.5, 5760), test_support::burst_interval(1, 5760));
}

// The exchange the fault rules are judged on, over the synchronous link, and the answers that come
// back to the station ("reset ACK", "burst NAK Eof", ...).
std::vector<std::string> faulty_exchange(test_support::FtpFaultPlan plan) {
    FtpSimServer server;
    server.add_file(pck, pattern(478));
    test_support::FtpSimLink link(server);
    // Counted before the plan is moved into the link, as a moved-from plan can no longer be relied
    // on for the number.
    const std::size_t rules = plan.answer_rules();
    link.faults = std::move(plan);
    // The numbers leave room for the answers: burst 2 on a 478-byte file sends 3, 4 and the EOF as
    // 5, so the next request is 6. The read at 478 is at the end and gives a second EOF, and the
    // last open comes after the terminate, so that it is granted.
    const Req requests[] = {
        numbered(0, reset()),         numbered(1, open_in(0)),      numbered(2, burst_in(0)),
        numbered(6, read_in(0, 239)), numbered(7, read_in(0, 478)), numbered(8, terminate_in(0)),
        numbered(9, open_in(0)),
    };
    std::vector<std::string> out;
    for (const Req& r : requests) {
        link.send(message(r, *r.seq));
        // Emptied after each request, so the answers line up with the script. An answer that is
        // held back is not handed out here, since link.now has not moved.
        while (auto m = link.next())
            out.push_back(text(mavlink_ftp::decode(m->payload)));
    }
    // Longer than the 500 ms the tests hold an answer for, so whatever was held comes now and is
    // marked "later: ".
    link.now += 1s;
    while (auto m = link.next())
        out.push_back("later: " + text(mavlink_ftp::decode(m->payload)));
    // A rule that never matched would leave the answers looking normal; counting the rules that
    // fired catches that.
    EXPECT_EQ(link.faults.fired(), rules);
    return out;
}

// Each rule is tried twice on the same exchange, once losing the answer and once holding it, and
// must touch that one answer and no other.
TEST(FtpSimFaults, EachRuleLosesWhatItNames) {
    const std::vector<std::string> all = {"ACK reset s0", "ACK open s0",      "ACK burst s0",
                                          "ACK burst s0", "NAK Eof burst",    "ACK read s0",
                                          "NAK Eof read", "ACK terminate s0", "ACK open s0"};
    // The exchange without faults comes first. The cases below take their expectations from this
    // list by index, so they mean nothing unless it holds.
    ASSERT_EQ(faulty_exchange({}), all);
    struct Case {
        FtpAnswer answer;
        int nth;
        std::size_t lost; // index in `all`
    };
    // Index 6, the EOF to the read at 478, is named in two ways: as the second Eof after the
    // burst's, and as the second Read. BurstLast is index 3, the last data packet, not the EOF
    // behind it. The open at index 8 is OpenAgain, counted apart from the first.
    const Case cases[] = {
        {FtpAnswer::Reset, 1, 0},      {FtpAnswer::Open, 1, 1},      {FtpAnswer::OpenAgain, 1, 8},
        {FtpAnswer::BurstFirst, 1, 2}, {FtpAnswer::BurstLast, 1, 3}, {FtpAnswer::Eof, 1, 4},
        {FtpAnswer::Eof, 2, 6},        {FtpAnswer::Read, 1, 5},      {FtpAnswer::Read, 2, 6},
        {FtpAnswer::Terminate, 1, 7},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(fmt::format("{} {}", test_support::ftp_answer_name(c.answer), c.nth));
        std::vector<std::string> want = all;
        want.erase(want.begin() + static_cast<std::ptrdiff_t>(c.lost));
        EXPECT_EQ(faulty_exchange(test_support::FtpFaultPlan{}.lose_answer(c.answer, c.nth)), want);
        // Held back, it comes when its time has come, after what went meanwhile.
        std::vector<std::string> held = want;
        held.push_back("later: " + all[c.lost]);
        EXPECT_EQ(faulty_exchange(test_support::FtpFaultPlan{}.hold_answer(c.answer, 500ms, c.nth)),
                  held);
    }
}

// A lost start: the open's answer and the first packets of the stream after it (all of them, the
// EOF aside, when there are fewer). Answers out of their order: one set aside until the next answer
// of another kind, and sent right behind it.
TEST(FtpSimFaults, ALostStartAndAnswersOutOfTheirOrder) {
    const std::vector<std::string> all = {"ACK reset s0", "ACK open s0",      "ACK burst s0",
                                          "ACK burst s0", "NAK Eof burst",    "ACK read s0",
                                          "NAK Eof read", "ACK terminate s0", "ACK open s0"};
    using test_support::FtpFaultPlan;
    struct Case {
        const char* what;
        FtpFaultPlan plan;
        // The expected answers as indexes in the order they arrive; an index that is missing is an
        // answer that was lost.
        std::vector<std::size_t> order; // of `all`
    };
    // With 1, the open's answer and one packet are lost, indexes 1 and 2. With 5, there are two
    // data packets to lose, 2 and 3, and the EOF at 4 still comes. In the reordered cases nothing
    // is missing: index 1 moves behind 4, or index 2 behind 5.
    const Case cases[] = {
        {"the open's answer and a packet lost",
         FtpFaultPlan{}.lose_open_and_stream(1),
         {0, 3, 4, 5, 6, 7, 8}},
        {"the open's answer and every packet lost",
         FtpFaultPlan{}.lose_open_and_stream(5),
         {0, 4, 5, 6, 7, 8}},
        {"the open's answer behind the EOF",
         FtpFaultPlan{}.answer_behind(FtpAnswer::Open, FtpAnswer::Eof),
         {0, 2, 3, 4, 1, 5, 6, 7, 8}},
        {"the burst's first packet behind a read's answer",
         FtpFaultPlan{}.answer_behind(FtpAnswer::BurstFirst, FtpAnswer::Read),
         {0, 1, 3, 4, 5, 2, 6, 7, 8}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<std::string> want;
        for (const std::size_t i : c.order)
            want.push_back(all[i]);
        EXPECT_EQ(faulty_exchange(c.plan), want);
    }
}

TEST(FtpSimFaults, ADuplicatedRequestArrivesTwice) {
    FtpSimServer server;
    server.add_file(pck, pattern(478));
    test_support::FtpSimLink link(server);
    // The burst rule names the second burst read, so the first must stream once; the open rule
    // names no count and takes the first open.
    link.faults.duplicate_request(Opcode::BurstReadFile, 2).duplicate_request(Opcode::OpenFileRO);
    // All three requests go out before an answer is fetched. The numbers are ten apart, so none
    // falls on a number used by an earlier answer: burst 10 uses 11 to 13.
    link.send(message(open_in(0), 0));
    link.send(message(burst_in(0), 10));
    link.send(message(burst_in(0), 20));
    std::vector<std::string> got;
    while (auto m = link.next())
        got.push_back(text(mavlink_ftp::decode(m->payload)));
    // The open's copy gets the kept answer; the second burst read streams twice.
    EXPECT_EQ(got, (std::vector<std::string>{"ACK open s0", "ACK open s0", "ACK burst s0",
                                             "ACK burst s0", "NAK Eof burst", "ACK burst s0",
                                             "ACK burst s0", "NAK Eof burst", "ACK burst s0",
                                             "ACK burst s0", "NAK Eof burst"}));
    // Counts what the station sent, not what arrived: two of the three came twice, which makes
    // five arrivals at the vehicle.
    EXPECT_EQ(link.sent.size(), 3u);
    EXPECT_EQ(server.repeats, 1u);
    // One stream for the first burst read and two for the doubled one, while the open's copy adds
    // to repeats instead.
    EXPECT_EQ(server.bursts, 3u);
    EXPECT_EQ(link.faults.fired(), 2u);
    EXPECT_EQ(link.banner.size(), 6u) << "the banner of the one open carried out";
}

// A stream counts as coming for a request sent after its burst read and before the stream's end,
// and, where a session is asked for, in that session only.
TEST(FtpSimStreamWatch, ARequestSentWhileAStreamCouldBeComing) {
    test_support::FtpStreamWatch watch;
    watch.stream(2, 0, t0 + 1s); // the station's 2nd request, a burst in session 0
    watch.stream(5, 3, t0 + 3s); // its 5th, in session 3
    struct Case {
        const char* name;
        std::size_t sent;
        std::chrono::milliseconds at;
        // Without a value the question is about a stream in any session.
        std::optional<std::uint8_t> session;
        bool coming;
    };
    // The end is exclusive: at 1000 ms the first stream has landed, and at 2999 ms the second is
    // still coming but at 3000 no more. At 2000 ms, with 4 sent, neither counts: the first has
    // landed, and the second belongs to the 5th request.
    const Case cases[] = {
        {"before the first burst was asked for", 1, 500ms, std::nullopt, false},
        {"the first stream coming", 3, 500ms, std::nullopt, true},
        {"the first stream landed", 3, 1000ms, std::nullopt, false},
        {"its session's stream coming", 3, 500ms, 0, true},
        {"another session's", 3, 500ms, 3, false},
        {"the second stream asked for later", 4, 2000ms, std::nullopt, false},
        {"the second stream coming", 6, 2999ms, 3, true},
        {"the second stream landed", 6, 3000ms, std::nullopt, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(watch.coming(c.sent, t0 + c.at, c.session), c.coming);
    }
}

// The simulated radio's vehicle applies the plan and sends the banner as frames of its own.
TEST(FtpSimRadio, TheVehicleAppliesItsFaultPlanAndSendsItsBanner) {
    test_support::ParamSimScenario sc;
    sc.param_count = 50;
    // Loses the answer to the first open, so the run also covers a station that has to go on
    // without it.
    sc.ftp_faults.lose_answer(FtpAnswer::Open);
    test_support::ParamSimLink link(sc);
    const test_support::ParamSimResult r = link.run(60s);
    // The rule must have fired exactly once; otherwise the run would say nothing about the plan
    // reaching the simulated vehicle.
    EXPECT_EQ(link.vehicle().ftp_faults_fired(), 1u);
    // The station shows the vehicle's lines: each of the banner's, in order.
    auto line = r.lines.begin();
    for (const std::string_view want : test_support::vehicle_banner_lines) {
        // Starts from the previous match instead of the beginning, which is what makes the order
        // count. It looks for the banner's text inside the line, so the station may put something
        // of its own around it.
        line = std::find_if(line, r.lines.end(), [&](const std::string& l) {
            return l.find(want) != std::string::npos;
        });
        // Stops at the first line not found: with the search at the end, the ones after it would
        // fail as well and hide which was missing.
        ASSERT_NE(line, r.lines.end()) << want;
    }
}

} // namespace

} // namespace ftp_ftp_sim_server_test
