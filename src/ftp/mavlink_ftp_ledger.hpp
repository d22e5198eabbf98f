#pragma once
// The request ledger of one link: every MAVLink FTP request the station sends, whoever sends it
// (the packed parameter file, the serial-port labels, each operation of the FTP tab, each log of a
// batch), is numbered and recorded here, and every reply is matched here to the request it
// answers, or to none.
//
// What it relies on of the vehicle (the autopilot's FTP worker; the other servers the station
// meets behave the same):
//   - a request is answered with its own number plus one; the packets of a burst read number on
//     from there, one a packet, and a burst that ends on a packet boundary closes with a NAK EOF
//     numbered on from its last packet;
//   - one worker carries out requests one at a time, in the order they arrive: a burst read is
//     streamed whole before the next request is taken, and requests that arrive meanwhile wait in
//     a short queue (five on the autopilot; more are dropped without an answer).
// Hence, for every target (a system and component of the bus):
//   - the answer to a request shows every request sent to the target before it settled: answered,
//     or lost on the way, or answered in vain (`take_lost`), and a burst sent before it streamed;
//   - a request is answered only once what stands ahead of it at the vehicle has been: its answer
//     is overdue (`expire`) when the target has sent nothing for the answer wait and the time the
//     answers ahead of it take at the link's pace (behind a stream, while the stream goes on), and
//     only then is it taken for lost; so the station never sends a request again while the
//     vehicle may still answer it, and an answer that comes late after all is still taken while
//     its transfer runs;
//   - at most `queue_room` requests are ever outstanding at the target beyond a stream the vehicle
//     is sending (`room`; one taken for lost behind a burst read whose stream then comes after
//     all still waits there), so the vehicle's queue never overflows because of the station.
//
// A burst's packets are placed in its stream by their numbers counted on in 32 bits (`index`), so
// a stream longer than the numbers still places them. A stream that comes again after it ended
// (the radio carried the burst read twice, or a vehicle streams it over and over) is the vehicle's
// work for as long as two copies of it can last at its pace; past that, and a packet repeated,
// shows nothing (`stale`). A stream advances only where it passes the place it had reached; one
// that starts over does not.
//
// Silences are judged on what the link carries (`heard`: every message of the vehicle): a stream
// is over once it has been silent for its pace's silence while the vehicle's other messages came,
// a burst read's wait for its first packet counts that time too, and what waits behind a stream
// waits through a silence of the whole link (a fade, a stalled vehicle). A stream taken for over by
// its silence that goes on after all, past where it was, was not over: it is the same stream still
// running, and what was sent behind it waits for it again. A burst read taken for lost without a
// packet while the vehicle may have been busy with it may still stream (its first packets lost)
// until the vehicle answers something sent after it: what goes out meanwhile (the burst read asked
// again, a new attempt's reset) waits behind it as a burst asked for again waits
// (`LinkPace::busy_first_packet_wait`), and should its stream come, it is that burst read's (the
// EOF that closes it too, when every data packet of it was lost).
//
// Owners: each transfer opens an owner (`open_transfer`) and closes it when it ends. Requests of a
// closed owner, and of an attempt its owner gave up (`begin_attempt`), stay in the ledger until
// they settle: their answers are matched here and reach nobody, but for the data packets of a
// given-up attempt's burst read and the EOF that closes its stream, which still reach its running
// owner (the owner tells whether they are its file's), and their streams still count as the
// vehicle's activity. Sequence numbers
// are 16 bits and wrap; `seq_distance` is the one place that compares them.
//
// Passive like the transfers: time comes in as `now`; only the link worker touches it.
#include "ftp/mavlink_ftp.hpp"
#include "ftp/mavlink_ftp_pace.hpp"

#include <bitset>
#include <cstdint>
#include <deque>
#include <map>
#include <optional>
#include <span>
#include <vector>

namespace mavlink_ftp {

// How far `to` lies after `from`, counting on through the wrap of the 16-bit numbers.
constexpr std::uint16_t seq_distance(std::uint16_t from, std::uint16_t to) {
    return static_cast<std::uint16_t>(to - from);
}
// True when `seq` is one of the `count` numbers from `first` on.
constexpr bool seq_within(std::uint16_t seq, std::uint16_t first, std::uint32_t count) {
    return seq_distance(first, seq) < count;
}

// Requests that may wait at the vehicle at once beyond the stream it is sending: what the
// autopilot's queue holds.
inline constexpr std::size_t queue_room = 5;
// The packets a burst read may bring when the file's size is not known, or is more: the autopilot
// ends a burst after 2,000 packets (500 in its earlier version) and asks for the next burst read.
inline constexpr std::uint32_t burst_packets_reserved = 2000;
// Past the last packet of a burst heard, the numbers still taken for its packets (a vehicle that
// streams a whole file at once counts on past every reservation).
inline constexpr std::uint32_t burst_reach_ahead = 4096;
// How long a request of an ended transfer taken for lost is still known, should its answer come
// late (a running transfer's are known until an answer to a later request passes them).
inline constexpr std::chrono::seconds late_answer_kept{10};
// Copies of a burst's stream that are waited for: the radio's copies of its request.
inline constexpr int stream_copies_waited_for = 2;

using TransferId = std::uint32_t;

// One request sent and not settled yet.
struct LedgerEntry {
    TransferId owner = 0;
    std::uint32_t attempt = 0;
    Peer target;
    std::uint16_t seq = 0;
    Opcode opcode = Opcode::None;
    std::uint8_t session = 0;
    std::uint32_t offset = 0; // reads: the first byte asked for; listings: the entry index
    std::uint8_t size = 0;    // reads: the bytes asked for (a burst's packets carry as many)
    std::uint64_t order = 0;  // send order on the link
    Instant sent{};
    bool fresh = false; // nothing else was outstanding at the target: its answer times the link
    // Sent while a burst's stream could still be coming: waits for it, and for the EOF that may
    // close it after its last data packet.
    bool behind_stream = false;
    // A burst read: how many numbers past `seq` its packets may carry, whether a packet has come,
    // the last one's number, place in the stream (counted from 1, in 32 bits), offset and arrival,
    // and whether its stream is over (the entry then stays for the bytes of a second stream alone,
    // should the radio have carried the request twice).
    std::uint32_t reach = 0;
    bool heard = false;
    std::uint16_t last_seq = 0;
    std::uint32_t last_index = 0;
    std::uint32_t last_offset = 0;
    Instant last_at{}; // its stream's last new packet
    bool ended = false;
    // Its stream ended for certain: closed by the vehicle (a NAK, a packet flagged complete), or
    // the vehicle answered a request sent after it. (One taken for over by its silence may go on.)
    bool closed = false;
    // The furthest place any stream of it reached, and when it got there.
    std::uint32_t reached = 0;
    Instant reached_at{};
    bool again = false;       // streaming (or streamed) a second time
    std::uint8_t streams = 0; // the streams begun (a count kept to a few)
    // Taken for lost without a packet while the vehicle may have been busy with it (its owner's
    // event says so too): its stream may still come, until the vehicle answers something sent
    // after it; and its stream that came after all.
    bool may_stream = false;
    bool came_late = false;
    // Set once its first stream is over: until when streams of it again are the vehicle's work.
    std::optional<Instant> copies_until;
    // A stream ended by its flagged data packet: until when the EOF that may close it can come.
    Instant tail_until{};
    // Taken for lost when its answer was overdue: should the answer come after all, it is still
    // taken (the vehicle was slower than the link's pace said, and its waits grow). The send order
    // the next request had then: a request sent before that may still have waited behind it.
    bool late = false;
    std::uint64_t late_from = 0;
    // Its first packet's arrival and offset: the packets after it time the link.
    Instant first_at{};
    std::uint32_t first_offset = 0;

    bool burst() const { return opcode == Opcode::BurstReadFile; }
    // The packets a burst read asked for.
    std::uint32_t packets() const { return reach > 0 ? reach - 1 : 0; }
};

// What a request to send holds (the ledger adds the number).
struct LedgerRequest {
    Peer target;
    Opcode opcode = Opcode::None;
    std::uint8_t session = 0;
    std::uint32_t offset = 0;
    std::span<const std::uint8_t> data{};
    std::uint8_t size = 0; // used instead of the data's length when there is no data (reads)
    // A burst read: the packets it may bring (at least 1; `burst_packets_reserved` when unknown).
    std::uint32_t packets = 0;
};

// A reply matched to the request it answers.
struct LedgerAnswer {
    LedgerEntry request; // as it stood before this reply
    Packet reply;
    // An answer to a burst read: its place in the stream (its first packet 1), counted from the
    // request's number in 32 bits. An EOF's place is one past the packets before it.
    std::uint32_t index = 0;
    // A burst packet whose number and offset equal the packet before it: a copy, or a vehicle
    // repeating itself. It shows nothing of the transfer's progress (though the vehicle is at work:
    // requests behind it wait).
    bool repeat = false;
    // A packet of a burst streaming again after its stream had ended: the radio carried the burst
    // read twice.
    bool again = false;
    // A packet repeated, or of a stream again past what copies of the request explain, or whose
    // offset is not its place in the stream: the vehicle keeps sending what it sent already, or
    // what is not the file's. It shows nothing, and keeps no clock.
    bool stale = false;
    // A data packet whose offset is its place in the stream: the burst's offset and a packet's
    // size for each place before it.
    bool placed = false;
    // The reply ends the burst's stream: a NAK, or the packet flagged `burst_complete`.
    bool stream_end = false;
};

// How a request settled without an answer of its own.
enum class Unanswered : std::uint8_t {
    Lost,       // no answer came, nor can one come now
    StreamOver, // a burst read whose stream ended without its last packet or closing NAK
};
struct LedgerEvent {
    LedgerEntry request;
    Unanswered what = Unanswered::Lost;
};

class RequestLedger {
public:
    // A new owner of requests; its first attempt is 0.
    TransferId open_transfer();
    // The owner has ended (or was given up): its requests still outstanding settle here.
    void close_transfer(TransferId owner);
    // The owner starts over: the requests of its earlier attempts reach it no more. Returns the new
    // attempt's number.
    std::uint32_t begin_attempt(TransferId owner);
    std::uint32_t attempt(TransferId owner) const;

    // Numbers and records a request of `owner`'s current attempt, and returns the message to send.
    Message send(TransferId owner, const LedgerRequest& request, Instant now);
    // A request on behalf of no running transfer (the reset of a cancel): its answer settles here.
    Message send_unowned(const LedgerRequest& request, Instant now);

    // The request `msg` from `from` answers, if one awaits it: the newest request it can answer.
    // Requests sent to the target before it are then settled (see `take_lost`). None for a reply
    // addressed elsewhere, answering nothing outstanding, or answering a closed owner's request or
    // a given-up attempt's (it is settled here), but for a data packet of a given-up attempt's
    // burst read or the EOF that closes its stream, whose answer carries that attempt's number.
    std::optional<LedgerAnswer> match(const Message& msg, Peer from, Instant now);

    // The time step: a request whose answer is overdue at `now` is taken for lost.
    void expire(Instant now);
    // Requests of `owner` that settled without an answer since the last call, oldest first.
    std::vector<LedgerEvent> take_lost(TransferId owner);

    // How many more requests may go to `target` now (see `queue_room`).
    std::size_t room(Peer target) const;
    // Requests of `owner` outstanding (bursts whose stream is over left out).
    std::size_t outstanding(TransferId owner) const;
    // Streams `target` may still be sending the station: one `owner` asked for (in an attempt it
    // gave up), and one another transfer asked for. A request sent meanwhile waits behind it at the
    // vehicle, and a reset closes the file it streams. Of another's: whether it advances at `now`
    // (past the place it had reached, within the silence of its pace as the link carried the
    // vehicle's messages, within the packets its burst read asked for; a stream the vehicle carries
    // out whole is waited for), and the packets it has left. One that has not started, or only
    // starts over, does not advance.
    struct StreamsAhead {
        bool own = false;
        bool others = false;
        bool others_advance = false;
        std::uint32_t others_left = 0;
    };
    StreamsAhead streams_ahead(Peer target, TransferId owner, Instant now) const;
    // The last reply `target` sent the station, whatever it was (the vehicle at work), the last
    // that showed progress, and the last that showed none (`stale`, or a stream of an ended
    // transfer past what its burst read asked for): the vehicle sending what it sent already.
    Instant last_heard(Peer target) const;
    Instant last_news(Peer target) const;
    Instant last_stale(Peer target) const;
    // The last packet of a stream an ended transfer asked for that showed the vehicle still at it:
    // the vehicle busy with an earlier transfer.
    Instant last_leftover(Peer target) const;
    // A message of `from`, whatever it is (the link worker hands in every one): what tells a
    // silence of the whole link from a stream's.
    void heard(Peer from, bool heartbeat, Instant now);
    // How much of `from` .. `to` the link carried messages of `target` (see `LinkQuiet`).
    Instant::duration heard_for(Peer target, Instant from, Instant to) const;
    // How long the link has carried no message of `target` at `now` (zero before the first).
    Instant::duration silent_for(Peer target, Instant now) const;
    // The send order the last request got.
    std::uint64_t last_order() const { return next_order_ - 1; }
    // True when a file the station opened in session 0 of `target` may still be open there for a
    // request sent at `order`: an open in that session went out before it, and no reset or
    // TerminateSession sent after that open has been answered since, nor a read sent after it
    // refused for want of an open file. (The station's first transfer on a link finds none.)
    bool file_may_be_open(Peer target, std::uint64_t order) const;
    // True once `target` has answered an open in another session than the request's, or refused
    // a request in another session than the one it went in: it numbers sessions itself, and a read
    // sent in session 0 behind an open can only be refused.
    bool renames_sessions(Peer target) const;

    // The number the next request gets.
    std::uint16_t next_seq() const { return next_seq_; }
    void set_next_seq(std::uint16_t seq) { next_seq_ = seq; }
    // What the link's answers have shown of its timing.
    const LinkPace& pace() const { return pace_; }
    // A new vehicle (or the same one started again): what was outstanding will not be answered,
    // and the link's timing is measured anew. The numbering goes on.
    void new_vehicle();

private:
    struct Owner {
        std::uint32_t attempt = 0;
        bool closed = false;
        std::vector<LedgerEvent> lost;
    };
    struct Target {
        Instant last_heard{};    // the last reply that showed the vehicle at work for the station
        Instant last_news{};     // the last one that showed progress (not `stale`)
        Instant last_stale{};    // the last one that showed none
        Instant last_leftover{}; // the last packet of an earlier transfer's stream
        bool renames_sessions = false;
        // Sessions the vehicle has named in answer to an open: a request in any other went in a
        // session the station chose itself, and the vehicle may refuse it in one of its own.
        std::bitset<256> given_sessions;
        LinkQuiet quiet;
        std::optional<Instant> last_message; // the last message of any kind
        // Opens sent in session 0 (true) and answered resets and session-0 terminations (false),
        // by send order: the last few.
        std::vector<std::pair<std::uint64_t, bool>> session_zero;
    };
    void note_session_zero(Peer target, std::uint64_t order, bool open);

    Message record(TransferId owner, std::uint32_t attempt, const LedgerRequest& request,
                   Instant now);
    // True when `reply` from `from` answers `entry`.
    bool answers(const LedgerEntry& entry, const Packet& reply, Peer from) const;
    // A refusal in another session than `entry`'s that still answers it: `entry` went in a session
    // the vehicle never gave, and vehicles that number their sessions refuse in one of their own.
    bool refused_elsewhere(const LedgerEntry& entry, const Packet& reply, Peer from) const;
    bool orphan(const LedgerEntry& entry) const;
    // The transfer that sent `entry` has ended (or it sent none).
    bool owner_ended(const LedgerEntry& entry) const;
    // The entry settles without an answer (`what`): its owner hears of it unless it is an orphan.
    void settle(LedgerEntry& entry, Unanswered what);
    // A burst's first stream is over at `at`: how long copies of it are waited for.
    void stream_over(LedgerEntry& burst, Instant at) const;
    // Every request sent to `target` before `order` has settled.
    void pass_before(Peer target, std::uint64_t order);
    // True when the answer to `entry` is overdue at `now`.
    bool overdue(const LedgerEntry& entry, Instant now) const;
    // A burst read the vehicle may be busy with, its first packets lost (see `overdue`); with
    // `lost_behind`, a request behind it taken for lost counts as unanswered too.
    bool busy(const LedgerEntry& burst, bool lost_behind = false) const;
    // `entry` went out after a burst read the vehicle may have been busy with was taken for lost
    // without a packet, and nothing sent after that one has been answered since: the vehicle may
    // still be streaming it, and takes `entry` only once that stream is over.
    bool behind_a_lost_burst(const LedgerEntry& entry) const;
    const Target* find_target(Peer target) const;
    // Forgets settled requests (an owner's last ended bursts kept), and closed owners with none.
    void prune();
    void sweep_owners();

    static constexpr TransferId dropped_owner = ~TransferId{0};

    std::deque<LedgerEntry> entries_; // in send order
    std::map<TransferId, Owner> owners_;
    std::map<std::pair<std::uint8_t, std::uint8_t>, Target> targets_;
    LinkPace pace_;
    std::uint64_t next_order_ = 0;
    TransferId next_owner_ = 1;
    std::uint16_t next_seq_ = 0;
};

} // namespace mavlink_ftp
