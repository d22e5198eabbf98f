#pragma once
// MAVLink FTP: the wire format the station's file-transfer clients speak, the single-file
// download behind the fast parameter load, and the decoder of the packed parameter file.
//
// Requests and replies travel in FILE_TRANSFER_PROTOCOL messages whose 251-byte payload holds a
// 12-byte header and up to 239 data bytes:
//
//   0 u16 seq | 2 u8 session | 3 u8 opcode | 4 u8 size | 5 u8 req_opcode | 6 u8 burst_complete |
//   7 u8 padding | 8 u32 offset | 12 data[239]            (little-endian)
//
// Both engines here and in mavlink_ftp_browser.hpp (whose downloads run on the one here) are
// passive state machines: they never read a clock, never block and do no I/O. The caller (the
// session loop on the link worker thread) sends the requests they return as MAVLink 2 frames from
// system 255, component 0, hands them every FILE_TRANSFER_PROTOCOL message it receives together
// with the frame's sender, and passes the current time in. Replies are accepted only from the
// component the engine addresses and only when addressed to this station (or broadcast); offsets
// and sizes from the vehicle are checked before anything is stored.
//
// Wiring of `FtpDownload` into the session loop (fast parameter load and serial-port labels):
//
//   FtpDownload dl(mavlink_ftp::param_pck_path, param_target_sys, now);
//   send(dl.first_request());                                    // ResetSessions, seq 0
//   while (auto more = dl.next_request(now)) send(*more);        // the open, a copy, the burst
//   ...on every FILE_TRANSFER_PROTOCOL frame while `dl` exists:
//   if (auto req = dl.handle_ftp_reply(msg, {frame.sysid, frame.compid}, now)) send(*req);
//   while (auto more = dl.next_request(now)) send(*more);        // further gap reads
//   if (dl.failed())  -> "MAVLink: FTP failed — falling back", parameter protocol
//   if (dl.done())    -> load_param_pck(dl.data()): the map, or "MAVLink: FTP parse failed: {}
//                        — falling back" with the error text
//   ...at the end of every pass:
//   if (auto req = dl.on_timer(now)) send(*req);                 // a lost request, again
//   while (auto more = dl.next_request(now)) send(*more);
//   if (dl.failed() || dl.timed_out(now)) -> "MAVLink: FTP timeout — falling back", parameter
//                                            protocol
#include "mavlink/enums.hpp"
#include "mavlink/messages.hpp"
#include "model/protocol.hpp"
#include "util/result.hpp"

#include <array>
#include <chrono>
#include <cstdint>
#include <deque>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace mavlink_ftp {

using Message = mavlink::msg::FileTransferProtocol;
using Bytes = std::vector<std::uint8_t>;
using Instant = protocol::Instant;

// ---------------------------------------------------------------------------------------------
// Wire format

inline constexpr std::size_t payload_size = 251;
inline constexpr std::size_t header_size = 12;
inline constexpr std::size_t max_data = payload_size - header_size; // 239
// Longest path a request can carry.
inline constexpr std::size_t max_path = max_data;
// The component that answers requests sent to component 0 (the autopilot). Replies are taken
// when addressed to the station (mavlink::station_system_id) or to all systems.
inline constexpr std::uint8_t autopilot_component_id = mavlink::enums::MAV_COMP_ID_AUTOPILOT1;
// The FTP browser reads files of at most this size.
inline constexpr std::uint64_t max_browser_file_size = 512ull * 1024 * 1024;
// The packed-parameter and serial-port-label downloads read files of at most this size.
inline constexpr std::uint64_t max_download_file_size = 16ull * 1024 * 1024;

enum class Opcode : std::uint8_t {
    None = 0,
    TerminateSession = 1,
    ResetSessions = 2,
    ListDirectory = 3,
    OpenFileRO = 4,
    ReadFile = 5,
    CreateFile = 6,
    WriteFile = 7,
    RemoveFile = 8,
    CreateDirectory = 9,
    RemoveDirectory = 10,
    OpenFileWO = 11,
    TruncateFile = 12,
    BurstReadFile = 15,
    Ack = 128,
    Nak = 129,
};

// NAK error codes.
enum class NakCode : std::uint8_t {
    None = 0,
    Fail = 1,
    FailErrno = 2,
    InvalidDataSize = 3,
    InvalidSession = 4,
    NoSessionsAvailable = 5,
    Eof = 6,
    UnknownCommand = 7,
    FileExists = 8,
    FileProtected = 9,
    FileNotFound = 10,
};

// One decoded payload. `data` holds the first min(size, 239) bytes of the data field.
struct Packet {
    std::uint16_t seq = 0;
    std::uint8_t session = 0;
    Opcode opcode = Opcode::None;
    std::uint8_t size = 0; // as sent; may claim more than 239
    Opcode req_opcode = Opcode::None;
    std::uint8_t burst_complete = 0;
    std::uint32_t offset = 0;
    std::array<std::uint8_t, max_data> data_field{};

    // The valid data bytes: min(size, 239).
    std::span<const std::uint8_t> data() const {
        return {data_field.data(), size < max_data ? size : max_data};
    }
};

// Reads a payload; a shorter one is zero-extended, bytes past 251 are ignored.
Packet decode(std::span<const std::uint8_t> payload);
// Writes the payload of a packet (unused data bytes zero).
std::array<std::uint8_t, payload_size> encode(const Packet& packet);

// Who a request goes to or a reply came from.
struct Peer {
    std::uint8_t system = 0;
    std::uint8_t component = 0;
    bool operator==(const Peer&) const = default;
};

// The `target_component` a request to `component` carries: the autopilot (1) is addressed as 0.
constexpr std::uint8_t wire_component(std::uint8_t component) {
    return component == autopilot_component_id ? 0 : component;
}

// True when a reply from `from`, as `msg` addresses it, belongs to an engine that talks to
// `target`: the sender is the target system and component, and the reply is addressed to this
// station (system 255) or to everyone (system 0).
bool reply_accepted(const Message& msg, Peer from, Peer target);

// A request message: `target_network` 0, the addressee (its component as `wire_component`), and a
// payload with `seq`, `session`, `opcode`, `offset` and `data` (size = data length, at most 239).
struct RequestFields {
    std::uint16_t seq = 0;
    std::uint8_t session = 0;
    Opcode opcode = Opcode::None;
    std::uint32_t offset = 0;
    std::span<const std::uint8_t> data{};
    std::uint8_t size = 0; // used instead of data's length when data is empty (reads)
};
Message make_request(Peer target, const RequestFields& fields);
// Data bytes of a path (no terminating NUL), cut to 239.
std::span<const std::uint8_t> path_bytes(std::string_view path);
// The refusal of a path longer than `max_path` ("Path too long (300 bytes, max 239)"): a path cut
// to fit could name another file. None for a path that fits.
std::optional<std::string> long_path_refusal(std::string_view path);

// The error code and errno of a NAK: code = data[0] when size >= 1, else Fail; errno = data[1]
// when the code is FailErrno and size >= 2, else 0.
struct NakError {
    std::uint8_t code = 1;
    std::uint8_t errno_value = 0;
    bool operator==(const NakError&) const = default;
};
NakError read_nak(const Packet& reply);
// The station's text for a NAK ("File not found", "System error (errno=30): read-only
// filesystem — SD card write-protected or mount failed", "Unknown error (code=11)", ...).
std::string nak_text(NakError error);
// True for the refusals that name the file (it exists, is protected, is not found): asking again
// cannot change them.
bool names_the_file(std::uint8_t code);

// File size carried by an OpenFileRO ACK (at least 4 data bytes), else none.
std::optional<std::uint32_t> reported_file_size(const Packet& ack);

// One ListDirectory reply: the directories and files it names (".", "..", skip entries and
// unknown types left out) and the number of non-empty entries it held, skipped ones included.
struct ListingChunk {
    std::vector<protocol::FtpDirEntry> entries;
    std::uint32_t raw_count = 0;
};
ListingChunk parse_listing(std::span<const std::uint8_t> data);

// ---------------------------------------------------------------------------------------------
// Single-file download (packed parameter file, serial-port labels, the FTP browser's downloads)

inline constexpr std::string_view param_pck_path = "@PARAM/param.pck";
inline constexpr std::string_view uarts_path = "@SYS/uarts.txt";
// The caller abandons a download that has heard nothing for this long (whole seconds); a `Load`
// download itself gives up then too. These waits are the `Load` rules' (the browser has its own).
inline constexpr std::chrono::seconds download_timeout{8};
// A vehicle that has not answered for this long since the start does not serve files: a `Load`
// download gives up. Until that first answer the request is repeated every
// `download_first_retry_timeout` (repeating a ResetSessions is harmless).
inline constexpr std::chrono::seconds download_first_answer_timeout{4};
inline constexpr std::chrono::milliseconds download_first_retry_timeout{500};
// Once the vehicle has answered, a request without an answer is sent again after one and a half
// times the slowest first answer to a request so far, within these bounds (the longest, the
// rules' `retry_after`, while nothing has measured the link yet). An answer to an open that was
// already taken for lost counts as one: a vehicle slow to open a file is not asked again and again
// before it can answer.
inline constexpr std::chrono::milliseconds download_min_retry_timeout{300};
inline constexpr std::chrono::milliseconds download_retry_timeout{1000};
// NAKs in a row (without an ACK that moves the download on) before a `Load` download gives up.
inline constexpr std::uint8_t download_max_retries = 3;
// Gap reads in flight at once (see `FtpDownload::next_request`).
inline constexpr std::size_t download_read_window = 4;

// When a burst is taken for over. The answer to a burst read is a stream of packets, and the
// autopilot takes a request with a new sequence number for a new burst, carried out once the
// stream it is sending has ended: a burst read sent while packets are still coming streams the
// file a second time, and the requests behind it wait in the vehicle's short queue (five on the
// autopilot; more are dropped). So no burst read goes out while one streams, and a stream is taken
// for over only after a silence longer than the link's measured pace makes plausible:
//   - packets of the burst have come: the next packet's time and `burst_silent_packets` more
//     without one (at least `download_min_retry_timeout`), or `burst_max_silence` while a single
//     packet has not shown the pace yet; as many losses in a row are far less likely than a stream
//     that has ended. What is left of a file whose size is known, when the reads in flight at once
//     can take it, is then read with plain reads, so even a stream that goes on after all is never
//     doubled; otherwise (a vehicle that ends its bursts after a number of packets, the last one
//     lost) a plain read of the next bytes goes out first, and its answer while no packet has come
//     since shows the stream over: the burst is asked for again from behind its bytes (should
//     that read go unanswered too, after as long again);
//   - none yet: the request or the first packets may be lost. The first packet comes an answer
//     wait (the round trip of the short answers, with its margin) after the request, plus its own
//     time on the link and a packet time for each one lost before it: the answer wait and
//     `burst_silent_packets` packet times, or, before any burst has shown the link's pace, the
//     answer wait and `burst_first_packet_wait` (a slow radio's vehicle paces its packets several
//     hundred milliseconds apart). The burst read then goes again. Sooner than that, once an
//     answer wait has passed without a packet, one plain read of the first bytes missing goes
//     out: the vehicle carries out its requests in order, one at a time, so while the burst
//     streams that read waits behind it, and an answer to it before any packet shows the burst
//     read lost: the burst goes out again at once, from behind the bytes the read brought.
// Every wait ends at `burst_max_silence`, well within `download_timeout`: a lost burst read is
// asked for again in bounded time.
inline constexpr int burst_silent_packets = 5;
inline constexpr std::chrono::milliseconds burst_first_packet_wait{1000};
inline constexpr std::chrono::milliseconds burst_max_silence{3000};

// What the decision to take a burst for over looks at.
struct BurstSilence {
    Instant since;              // the burst read went out, or the last burst packet came
    bool packets_heard = false; // burst packets have come since the burst read went out
    // The link's time per burst packet, measured on the bursts so far.
    std::optional<Instant::duration> packet_time{};
    // The wait for the answer to a short request (`FtpDownload::retry_timeout`).
    std::chrono::milliseconds answer_wait = download_retry_timeout;
};
// True when the burst is taken for over at `now`: lost, or ended with its last packets.
bool burst_resend_due(const BurstSilence& silence, Instant now);

// The answers to one burst read carry the request's sequence number plus one, or count on from
// there one a packet (as the standard has it): a burst read keeps the numbers of the packets it
// may bring for itself, so that no later request's answer can be taken for one of them, nor a
// later request for the repeat of one (the autopilot answers a request whose number is its last
// answer's minus one with that answer again). A burst of a file whose size is not known yet keeps
// `max_unsized_burst_span` numbers (the autopilot ends a burst after 500 packets), one of known
// size those of its packets, up to half the numbers there are.
inline constexpr std::uint16_t max_unsized_burst_span = 512;
inline constexpr std::uint16_t max_burst_span = 32768;
// Requests a download remembers at once; the oldest answered-in-vain ones are forgotten first.
inline constexpr std::size_t download_ledger_cap = 64;

// A request a transfer sent that had no answer when the transfer ended, and the latest time its
// answer can be expected (see `FtpConnection`).
struct Unanswered {
    Peer target;
    std::uint16_t seq = 0;
    Opcode opcode = Opcode::None;
    std::uint8_t session = 0;
    std::uint16_t span = 0; // a burst read's: how far past seq + 1 its packets number
    Instant due{};
    // A burst read whose stream has ended: only a second stream (the radio carried the request
    // twice) can still answer it.
    bool ended = false;
};

// What an ended transfer leaves to the next one on the connection.
struct TransferTrail {
    std::uint16_t next_seq = 0;   // the first number no request or answer of it can carry
    bool session_renamed = false; // an open was answered in another session than it asked for
    std::optional<Instant::duration> packet_time{}; // the link's pace, once a burst showed it
    std::vector<Unanswered> unanswered;
};

// True when `reply` answers the request `seq`/`opcode`, sent in `session`, that may be answered
// up to `span` numbers past seq + 1: the opcode it answers, its number, and its session (an
// open's or a reset's answer may name any).
bool answers(const Packet& reply, std::uint16_t seq, Opcode opcode, std::uint8_t session,
             std::uint16_t span);

// When a `Load` download sends a gap read again. The vehicle answers requests in order and one at
// a time, so once the link's pace is known, each read in flight has a time by which its answer is
// due: on an idle link, the slowest first answer to a request and the time of a full packet after
// it was sent; behind other answers (a burst, earlier reads), one packet time after the one before
// it. An answer that has not come `read_late_packets` packet times after it was due (at least
// `read_late_min`, as the vehicle's own delays do not follow the link's pace) was lost, or its
// read was: the read goes again. A read sent in vain costs one answer on the link, a read lost
// costs the wait: these waits are short.
inline constexpr int read_late_packets = 2;
inline constexpr std::chrono::milliseconds read_late_min{50};

// What the decision to send gap reads again looks at.
struct ReadPace {
    Instant last_answer;        // the last reply the download acted on came
    Instant::duration answer{}; // a read's answer on an idle link
    Instant::duration packet{}; // the link's time per answer of a full read
};
// How many of the reads in flight, sent at `sent` (oldest first), are overdue at `now`: as the
// answers come in order, the overdue ones are the oldest.
std::size_t reads_overdue(std::span<const Instant> sent, const ReadPace& pace, Instant now);

enum class DownloadState : std::uint8_t {
    Resetting,
    Opening,
    BurstReading,
    FillingGaps,
    Done,
    Failed
};

struct Gap {
    std::uint32_t start = 0;
    std::uint32_t length = 0;
    bool operator==(const Gap&) const = default;
};

// A file assembled from burst-read replies. A burst may skip ahead when packets are lost: each
// skipped range is remembered as a gap and read again, one request at a time, after the burst.
//
// Memory follows the bytes that arrive, never the offsets the vehicle names: bytes past a gap wait
// in a piece of their own until the gap before them is read, so one reply at a far offset costs
// what it carries, not the distance to it.
class BurstAssembler {
public:
    // Forgets the data, the gaps and the high-water mark.
    void reset();
    // Room for a file of `bytes`, reserved up to `max_reserve` (a larger file grows as it arrives).
    void reserve(std::size_t bytes);
    // Stores bytes at `offset` (the caller checked the bounds); a jump past the high-water mark
    // leaves a gap.
    void put(std::uint32_t offset, std::span<const std::uint8_t> bytes);
    // The whole file is one gap (a reader that cannot burst reads everything piecewise).
    void read_whole(std::uint32_t size);
    bool has_gaps() const { return !gaps_.empty(); }
    // Starts reading the gaps from the first one.
    void begin_gap_fill() {
        gap_index_ = 0;
        gap_done_ = 0;
    }
    // Offset of the gap read in flight; none once every gap is read.
    std::optional<std::uint32_t> awaited_gap_offset() const;
    // Counts `bytes` of the gap read in flight as read.
    void gap_read(std::size_t bytes);
    // The next gap read (offset, size); none when every gap is read (the gaps are then forgotten).
    std::optional<std::pair<std::uint32_t, std::uint8_t>> next_gap_read();
    std::uint32_t high_water() const { return high_water_; }
    const std::vector<Gap>& gaps() const { return gaps_; }
    // Cuts the data to the high-water mark: the file, once every gap is read.
    void trim();
    // The bytes from offset 0 up to the first one not received yet: the whole file once every
    // gap is read.
    const Bytes& data() const { return data_; }
    // The file, cut to the high-water mark; the assembler is left empty.
    Bytes take();
    // Memory held for the file's bytes (the capacity of every piece).
    std::size_t buffered_bytes() const;

    // Most a `reserve` sets aside ahead of the data.
    static constexpr std::size_t max_reserve = std::size_t{1} << 20;

private:
    using Pieces = std::map<std::uint32_t, Bytes>;
    // Appends to `piece` (starting at `start`) the pieces from `next` on that it reaches, dropping
    // them; bytes already in `piece` win.
    void absorb(Bytes& piece, std::uint64_t start, Pieces::iterator next);

    Bytes data_;   // from offset 0, without a break
    Pieces ahead_; // received past a gap, by offset; never overlapping or touching
    std::vector<Gap> gaps_;
    std::size_t gap_index_ = 0;
    std::uint32_t high_water_ = 0;
    std::uint32_t gap_done_ = 0;
};

// Who a download works for. The two differ where the vehicle refuses or goes quiet, and in their
// log lines and failure texts:
//   Load     the fast parameter load and the serial-port labels: the open goes out twice right
//            behind the reset, with the burst read behind them (a lost open or open answer costs
//            no wait); a refused open ends the download (the caller falls back to the parameter
//            protocol), a lost open starts over from ResetSessions, any other refusal is repeated
//            until `max_retries` NAKs in a row are spent, and a lost request is repeated after a
//            wait that follows the vehicle's answers (at most `retry_after`; for gap reads once
//            the link's pace is known, as `reads_overdue` says) until the vehicle has been silent
//            too long. It reads each gap as soon as the burst shows it (the vehicle answers those
//            reads behind the burst), and once every gap is asked for, a read still in flight
//            goes out a second time, so that the last reads' losses cost no wait;
//   Browser  the FTP tab: a refused open is asked again, a refusal that names the file (missing,
//            existing, protected) ends the download at once, and a vehicle that cannot burst is
//            read with plain reads; time-outs and refusals share one budget of `max_retries`
//            repeats, a repeat after `retry_after` of silence; a failure reads as the tab shows it.
// Both read the gaps several at a time, take an EOF's end as a tail still to read and keep the
// packets of a burst that arrives twice. Every read asks for the session's read size, 239 bytes,
// however little of the gap is left (the vehicle answers with what the file holds up to that
// size; the autopilot's packed parameter file refuses any other size once a session has read),
// and a refusal is matched to the read it answers by its sequence number (the request's plus one;
// a refusal carries no offset). A refusal that asking again cannot change (an invalid argument)
// ends either download at once; a `Load` download also ends at once when a gap read meets the end
// of the file before the end the open or the burst announced.
enum class DownloadUse : std::uint8_t { Load, Browser };

struct DownloadRules {
    DownloadUse use = DownloadUse::Load;
    Peer target{0, autopilot_component_id}; // replies are taken only from it
    std::uint64_t max_size = max_download_file_size;
    std::uint16_t first_seq = 0; // of the first request; the later ones count on from it
    // `Load`: the open's copy and the burst read go out behind the open before its answer. Off
    // once the vehicle has shown that it opens files in sessions of its own numbering, where a
    // burst read in session 0 can only be refused.
    bool pipeline = true;
    // The link's pace as an earlier transfer measured it.
    std::optional<Instant::duration> packet_time{};
    // The wait before a request without an answer is sent again (for `Load` the longest one).
    std::chrono::milliseconds retry_after = download_retry_timeout;
    std::uint8_t max_retries = download_max_retries;
};

// Reads one file into memory with burst reads, re-reading only what a burst skipped, a few reads
// at a time. A request whose answer does not come (lost on the way out or back) is sent again by
// `on_timer`, with a new sequence number, until the rules give up; the download then fails.
class FtpDownload {
public:
    // A download of `path` from the autopilot of `target_system` (sent as component 0, replies
    // expected from component 1); `now` starts the silence timer.
    FtpDownload(std::string path, std::uint8_t target_system, Instant now,
                std::uint64_t max_size = max_download_file_size);
    // A download by other rules (the FTP browser's).
    FtpDownload(std::string path, const DownloadRules& rules, Instant now);

    // The first request, sent by the caller: ResetSessions with session 0 and the rules' first
    // sequence number (0 unless set).
    Message first_request() const;

    // Advances the download on one received FILE_TRANSFER_PROTOCOL message; returns the next
    // request to send, or none. Messages from anyone but the target are ignored.
    std::optional<Message> handle_ftp_reply(const Message& msg, Peer from, Instant now);

    // The time step, called by the caller at the end of every pass: when the request in flight
    // has had no answer for `retry_timeout()` (a `Load` burst read, and the open with the burst
    // read behind it once the reset has answered: when `burst_resend_due`), as `on_silence`; a
    // `Load` download's gap reads, at a known pace, whose answers are overdue (`reads_overdue`)
    // go again. For `Load`, once the vehicle has been silent too long (see
    // `download_first_answer_timeout`, `download_timeout`) the download fails ("FTP: timeout,
    // giving up") and nothing is returned.
    std::optional<Message> on_timer(Instant now);
    // The request in flight had no answer: returns it again (for `Load` a lost open starts over
    // from ResetSessions, which closes whatever the open may have opened; lost gap reads go out
    // again through `next_request`). For `Browser`, with the retries spent, the download fails
    // ("Timeout — no response from FC") and nothing is returned.
    std::optional<Message> on_silence(Instant now);

    // The further requests to send after `first_request`, `handle_ftp_reply`, `on_timer` or
    // `on_silence` returned one: for `Load` the OpenFileRO right behind a ResetSessions, a copy of
    // it and the burst read (in session 0); while the gaps are read (for `Load` from the burst on),
    // up to `download_read_window` reads at once, and the second copies of the last ones as room
    // among the requests in flight allows. The caller sends what this returns until it returns
    // none; a caller that never asks waits for each answer.
    std::optional<Message> next_request(Instant now);

    // The wait before a request without an answer is sent again: for `Load` measured (see
    // `download_retry_timeout`; a burst read waits as `burst_resend_due` says), for `Browser` the
    // rules' `retry_after`.
    std::chrono::milliseconds retry_timeout() const;
    // The wait for a short request's answer as the vehicle's answers so far suggest (see
    // `download_retry_timeout`), whatever the rules' patience.
    std::chrono::milliseconds answer_wait() const;
    // The link's time per burst packet, once a burst has shown it: the time from the first packet
    // of a burst to its latest over the packets between their offsets, lost ones included.
    std::optional<Instant::duration> packet_time() const { return packet_time_; }

    // At least `download_timeout` whole seconds since the start or the last reply the download
    // acted on (stray replies from others or to other requests do not keep it alive).
    bool timed_out(Instant now) const;

    DownloadState state() const { return state_; }
    bool done() const { return state_ == DownloadState::Done; }
    bool failed() const { return state_ == DownloadState::Failed; }
    // Why the download failed, as its user words it (for `Browser` the FTP tab's text).
    const std::string& error() const { return error_; }
    // Bytes read so far of the size the vehicle reported: (0, size) once it is known, then the
    // high-water mark of the bursts (of itself while no size is known).
    const protocol::FtpProgress& progress() const { return progress_; }
    // The start, the last reply acted on or the last repeat.
    Instant last_exchange() const { return last_exchange_; }
    // The sequence number of the next request.
    std::uint16_t seq() const { return seq_; }
    // The file's bytes once `done()`.
    const Bytes& data() const { return file_.data(); }
    Bytes take_data() { return file_.take(); }
    const std::string& path() const { return path_; }
    Peer target() const { return rules_.target; }
    std::optional<std::uint32_t> file_size() const { return file_size_; }
    const std::vector<Gap>& gaps() const { return file_.gaps(); }
    std::uint32_t high_water() const { return file_.high_water(); }
    std::uint8_t retries() const { return retries_; }
    std::uint8_t session() const { return session_; }
    // Memory held for the file's bytes.
    std::size_t buffered_bytes() const { return file_.buffered_bytes(); }
    // The open was answered in another session than the request asked for (0).
    bool session_renamed() const { return session_renamed_; }
    // What the download leaves to the next transfer once it is dropped at `now`: the next free
    // sequence number, and the requests still unanswered whose answer may yet come.
    TransferTrail trail(Instant now) const;

private:
    // A request sent and not yet answered (a burst read until its stream ends).
    struct Sent {
        std::uint16_t seq = 0;
        Opcode opcode = Opcode::None;
        std::uint8_t session = 0;
        std::uint32_t offset = 0;
        Instant at{};
        std::uint16_t span = 0; // a burst read's: see `max_burst_span`
        // A burst read in a session the vehicle did not open: whatever answers it is dropped.
        bool stray = false;
        // A burst read whose stream has ended: should it stream again (the radio carried the
        // request twice), its packets still bring the file's bytes, and nothing else.
        bool ended = false;
    };
    // One read of a gap: the bytes it still wants (at most 239), sent or due to be sent (again).
    // The request asks for the session's read size whatever it wants: the vehicle answers with
    // what the file holds from the offset on, up to that size.
    struct GapRead {
        std::uint32_t offset = 0;
        std::uint8_t size = 0;
        bool sent = false;        // a sending of it is in flight
        bool copy_due = false;    // a further copy is to go out while one is in flight
        bool lost_before = false; // every sending of it has been taken for lost at least once
    };
    // A read request sent and not yet answered, nor taken for lost.
    struct ReadSent {
        std::uint16_t seq = 0; // an answer carries this plus one
        std::uint32_t offset = 0;
        Instant at{};
    };

    // The request `reply` answers, if one is outstanding; a request answered is forgotten, so
    // that a copy of its answer finds nothing (a burst read whose stream has ended is kept for
    // the data packets of a second stream alone).
    std::optional<Sent> take_answered(const Packet& reply);
    void remember(const Sent& sent);
    // How far past seq + 1 the packets of a burst read from `offset` may number.
    std::uint16_t burst_span(std::uint32_t offset) const;
    // The burst has been silent longer than its pace explains and what is left of the file is
    // short: it is read with plain reads.
    std::optional<Message> read_rest();
    // The size is known and what is left past the last byte received fits the reads in flight.
    bool rest_is_short() const;
    std::optional<Message> on_ack(const Packet& reply);
    std::optional<Message> on_nak(const Packet& reply);
    Message request(Opcode opcode, std::uint32_t offset, std::uint8_t size,
                    std::span<const std::uint8_t> data = {});
    // A request into an empty pipe: its first answer measures the round trip.
    Message fresh(Message msg);
    Message open_file();
    void answered_after(Instant::duration wait);
    Message burst_at(std::uint32_t offset);
    // Times a burst packet at `offset`.
    void burst_packet_at(std::uint32_t offset, Instant now);
    bool write_data(std::uint32_t offset, std::span<const std::uint8_t> bytes);
    std::optional<Message> finish_or_fill_gaps();
    std::optional<Message> next_read();
    // Reads the gaps left (`unread_`) from the first one on.
    std::optional<Message> fill_gaps();
    // The sending a read reply answers (by its sequence number, else by its offset); none for a
    // reply to no read in flight.
    std::deque<ReadSent>::iterator sending_answered_by(const Packet& reply);
    // Takes the sendings before `answered` for lost (the vehicle answers in order) and forgets
    // them with `answered`.
    void answered_in_order(std::deque<ReadSent>::iterator answered);
    // A sending of the read at `offset` is forgotten: the read is due again unless another one is
    // in flight.
    void sending_dropped(std::uint32_t offset);
    bool covers_missing(std::uint32_t offset, std::size_t size) const;
    std::optional<Message> take_burst_packet(const Packet& reply);
    // Data that answers a request no longer awaited (a read taken for lost, a second stream of a
    // burst): the bytes it brings that are still missing, and nothing else.
    std::optional<Message> take_late_bytes(const Packet& reply, Instant now);
    // A plain read of the bytes after the last one received, sent to learn whether a burst
    // streams, and its answer.
    Message probe(Instant now);
    std::optional<Message> on_probe_answer(const Packet& reply, Instant now);
    // Forgets the reads, sent or not, that bytes received at `offset` make needless.
    void settle_covered(std::uint32_t offset, std::size_t size);
    // The answer to a gap read, and a refusal of one.
    std::optional<Message> on_read_ack(const Packet& reply);
    std::optional<Message> on_read_nak(const Packet& reply);
    // Counts a NAK against the retries: false when the download has failed instead (the retries
    // are spent, or the browser was refused a file for good).
    bool nak_counted(const Packet& reply, NakError err);
    // `Load`, a burst packet that is not the burst's last: the reads of the gaps left so far.
    std::optional<Message> early_reads(const Packet& reply);
    // Queues the gaps the bursts have left that are not queued yet.
    void queue_new_gaps();
    // Once every gap is asked for, each read in flight is due a second copy, and a third once
    // all its sendings have been lost before: at the end of a download nothing else is coming, so
    // a copy costs little link time and a loss costs a whole wait.
    void copy_tail();
    // `Load`, filling gaps at a known pace: the reads whose answers are overdue, taken for lost;
    // false when none is.
    bool overdue_reads_lost(Instant now);
    // True when the refusal of the gap read at `offset` ends the download (it has then failed);
    // otherwise it is taken as any other NAK.
    bool gap_refusal_ends(std::uint32_t offset, NakError err);
    std::optional<Message> refused(NakError err, std::uint32_t offset);
    std::optional<Message> finish(bool gaps_filled);
    std::optional<Message> give_up(std::string reason);
    std::optional<Message> repeat();
    Opcode awaited() const;
    bool browsing() const { return rules_.use == DownloadUse::Browser; }
    bool opening() const {
        return state_ == DownloadState::Resetting || state_ == DownloadState::Opening;
    }

    BurstAssembler file_;
    std::string path_;
    DownloadRules rules_;
    std::optional<std::uint32_t> file_size_;
    protocol::FtpProgress progress_{0, 0};
    std::string error_;
    Instant last_activity_; // start or last reply acted on
    Instant last_exchange_; // start, last reply acted on or last repeat
    Instant measure_from_;  // when the request whose first answer is awaited went out
    bool measuring_ = true; // a fresh request waits for its first answer (never after a repeat)
    std::optional<Instant::duration> slowest_answer_;
    // The first packet of the burst read last sent that has come (its arrival and offset), and
    // whether any has.
    std::optional<std::pair<Instant, std::uint32_t>> burst_first_;
    bool burst_heard_ = false;
    std::optional<Instant::duration> packet_time_;
    std::vector<GapRead> reads_;  // in flight or due, at most `download_read_window`, by offset
    std::deque<Gap> unread_;      // the rest of the gaps, not yet asked for
    std::size_t gaps_queued_ = 0; // of the assembler's gaps, those queued in `unread_`
    Instant now_;                 // the time the call being handled was given
    // `Load`: the sequence number of the open's copy, and whether the burst read went out behind
    // it, since the last reset.
    std::optional<std::uint16_t> open_copy_seq_;
    bool burst_out_ = false;
    // The burst read behind the open was refused before the open's answer came: what the open's
    // session makes of it.
    std::optional<Packet> early_burst_refusal_;
    std::optional<std::uint16_t> burst_seq_; // the burst read whose stream is not over
    // The read sent when a burst's first packet was overdue, and whether one went for this burst.
    std::optional<std::uint16_t> probe_seq_;
    bool probed_ = false;
    Instant probe_at_{};
    Instant burst_last_{}; // its latest packet came
    std::deque<Sent> sent_;
    bool session_renamed_ = false;
    Instant last_answer_;            // the last reply acted on came
    std::deque<ReadSent> in_flight_; // read requests in the order they were sent
    std::uint16_t seq_;
    DownloadState state_ = DownloadState::Resetting;
    std::uint8_t session_ = 0;
    std::optional<Instant> open_sent_at_; // the last OpenFileRO
    // Repeats after time-outs since the last ACK that moved on (for `Browser` after NAKs too).
    std::uint8_t retries_ = 0;
    std::uint8_t naks_ = 0; // `Load`: repeats after NAKs since the last ACK that moved on
    bool answered_ = false; // the vehicle has answered a request
    bool open_out_ = false; // the OpenFileRO went out right behind the ResetSessions
};

// ---------------------------------------------------------------------------------------------
// Packed parameter file ("@PARAM/param.pck")

// A decoded file with what its header announced: `decoded` counts the entries read (a repeated
// name counts again while the map keeps one record).
struct ParamPck {
    protocol::ParamTable params;
    std::uint16_t announced = 0;
    std::uint32_t decoded = 0;
};
// Decodes the whole image. Errors: "param.pck too short: {} bytes", "bad magic: 0x{:04x}",
// "truncated at offset {}", "truncated name at offset {}", "unknown ptype {} at offset {}",
// "truncated value at offset {}", "truncated default at offset {}". Data that ends at an entry
// boundary ends the decoding without an error.
Result<ParamPck> decode_param_pck(std::span<const std::uint8_t> image);
// The parameter map of the image (what a backup of the file holds), or the error text.
Result<protocol::ParamTable> parse_param_pck(std::span<const std::uint8_t> image);
// The parameter map for the fast parameter load: as `parse_param_pck`, but an image holding fewer
// entries than its header announces fails with "param.pck truncated ({} of {} entries)" so the
// caller falls back instead of loading a partial table.
Result<protocol::ParamTable> load_param_pck(std::span<const std::uint8_t> image);

} // namespace mavlink_ftp
