#pragma once
// Reading one file from the vehicle into memory: the packed parameter file and the serial-port
// labels for the link engine, and every download of the FTP tab.
//
// A transfer of the link's request ledger, as a state machine with one state per step:
//
//   Waiting      nothing sent yet: an ended transfer's stream may still be coming from the vehicle
//                (at most `leftovers_wait`)
//   Resetting    ResetSessions sent (with `Load` the open right behind it)
//   Opening      OpenFileRO sent, the reset answered
//   BurstReading one burst read out: its stream, the reads of what it lost so far and, as the
//                vehicle answers requests in order, a read of the burst's last packet (its last
//                one still missing) right behind it, whose answer tells that the stream is over
//                (or never started); once it is taken for lost while the vehicle may be busy with
//                it, plain reads of its first packets that ask whether it streams
//   FillingGaps  plain reads of what is still missing, a few at a time
//   Closed       (`Browser`) the vehicle refused a read of the open file for want of the file or
//                its session: it no longer holds it open. A vehicle that started again shows it
//                within `restart_verdict_wait`, and the caller then ends the download saying so;
//                else it fails with `session_closed_failure`. Nothing is sent meanwhile.
//   Done         every byte below the file's end received; TerminateSession goes out
//   Failed       given up (`error()` says why)
//
// The open is one attempt: a reset and an open. An attempt that goes unanswered, or whose open is
// refused in a way a reset that never arrived explains, is given up whole (the ledger then keeps
// its late answers from this transfer) and the next attempt starts with a reset of its own; one
// whose open went unanswered only once nothing sent behind the open can still come (the stream of
// the burst read behind it is the file's, its first packet the sign the open was carried out). No
// reset or open goes out once the file is open: a stream of the session could still be coming.
// The EOF of the burst read behind an open whose answer was lost shows the open carried out, as
// its first packet does, and ends that stream.
// A burst is asked for only when the one before has ended (its last packet, a NAK, an answer to a
// request sent after it, or a silence its pace cannot explain), and only past what a stream has
// brought: after a stream, whichever attempt asked for it, what it lost is read with plain reads.
// A burst read taken for lost while the vehicle may be busy with it (what went behind it
// unanswered too) before the pace of a stream is known may be a stream whose first packets were
// lost: plain reads of its first packets ask, and it goes again only once one is answered before
// any of its stream, or none is. A request the vehicle may still answer is never sent again; every
// read's answer must carry its own offset; only bytes not held yet count as progress (an answer
// that brings none, an EOF that moves the end without confirming it or a refusal, shows the
// vehicle alive but the download no further). A wait behind an ended
// transfer's stream holds the clocks through a fade, but ends once the link has been silent for
// `dead_link_silence`.
//
// Where the file ends is known only from what the vehicle stated beyond doubt:
//   - a short packet (of a burst or a read) received: the file ends where it ends;
//   - the size the open reported, once every byte below it has come (bytes past it are not kept);
//   - an EOF answering a plain read at an offset: the file ends there once every byte below it has
//     come.
// A burst's EOF only tells that its stream is over and where the file may end (its number, counted
// in 32 bits, and its offset: some vehicles put the last packet's offset or 0 there): the bytes up
// to there are read, and a read at the end confirms it. The download is done when every byte below
// such an end has arrived. An end that bytes already held contradict is not taken: the vehicle is
// asked again, a few times at most, and never cut short.
//
// Wiring (the caller sends every request `next_request` returns until it returns none):
//
//   FtpDownload dl(mavlink_ftp::param_pck_path, {.target = {sys, 1}}, ledger, now);
//   ...every pass, and after every reply:
//   if (auto answer = ledger.match(msg, from, now); answer && dl.handles(*answer))
//       dl.handle_answer(*answer, now);
//   dl.on_timer(now);                                   // once a pass
//   while (auto req = dl.next_request(now)) send(*req);
//   if (dl.failed()) ...; if (dl.done()) ... dl.take_data(); if (dl.timed_out(now)) ...
#include "ftp/mavlink_ftp.hpp"
#include "ftp/mavlink_ftp_image.hpp"
#include "ftp/mavlink_ftp_ledger.hpp"

#include <chrono>
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace mavlink_ftp {

// `Load`: no new byte for this long, or no answer at all for `download_first_answer_timeout`
// after the first request, and the caller gives up; both count only the time the link carried the
// vehicle's messages (a fade uses up neither), and a link silent for `dead_link_silence` ends them.
inline constexpr std::chrono::seconds download_timeout{8};
inline constexpr std::chrono::seconds download_first_answer_timeout{4};
// `Browser`: no new byte for this long is one time-out; after `download_max_retries` of them in a
// row the download fails.
inline constexpr std::chrono::seconds browser_download_timeout{5};
// Refusals in a row (without a new byte between them) before a download gives up.
inline constexpr std::uint8_t download_max_retries = 3;
// A download whose file the vehicle closed waits this long, counted while the link carries the
// vehicle's messages, before it fails: a vehicle that started again shows its new boot time within
// it (the caller asks for it, `take_closed`), and the frames after it that confirm the restart (a
// boot time that goes back is one only once the next ones go on from it, for two seconds, and a
// vehicle that tells it only when asked is asked at each heartbeat); its restart then ends the
// download instead.
inline constexpr std::chrono::seconds restart_verdict_wait{6};
// An ended transfer's stream that the vehicle still sends is waited for before a transfer starts
// (its reset would wait behind it, and close what it streams): as long as it advances within the
// packets its burst read asked for, else this long at most.
inline constexpr std::chrono::seconds leftovers_wait{3};
// The failure of a transfer whose time-outs ran out while the vehicle kept sending what it had
// sent already (a stream over and over, one packet repeated), rather than nothing at all.
inline constexpr std::string_view timeout_resending =
    "Timeout — FC keeps sending data it already sent";
inline constexpr std::string_view timeout_silent = "Timeout — no response from FC";
// ... while the vehicle was still sending the stream of an earlier transfer (a cancelled download,
// say): what the station asked for waits behind it.
inline constexpr std::string_view timeout_earlier_stream =
    "Timeout — FC still sending an earlier transfer";
// ... while the vehicle answered the download's requests but sent none of the file's bytes (an
// EndOfFile where the file cannot end, a refusal): answers that bring no byte are no progress.
inline constexpr std::string_view timeout_no_data = "Timeout — FC answers but sends no data";
// Of these, the one for time-outs of `timeout` that ran out at `now` toward `target`.
inline std::string_view timeout_failure(const RequestLedger& ledger, Peer target, Instant now,
                                        Instant::duration timeout) {
    if (now - ledger.last_stale(target) < timeout) return timeout_resending;
    if (now - ledger.last_leftover(target) < timeout) return timeout_earlier_stream;
    return timeout_silent;
}
// A wait behind an ended transfer's stream holds through a silence of the whole link (a fade, a
// stalled vehicle), but no longer than the tab's time-outs allow an operation without news: a link
// that has carried nothing of the vehicle for this long is dead, and what waits ends.
inline constexpr std::chrono::seconds dead_link_silence =
    browser_download_timeout * download_max_retries;
inline constexpr std::string_view timeout_link_silent =
    "Timeout — link silent, nothing heard from FC";
// True when something waiting behind a stream toward `target` has to end at `now`.
inline bool link_dead(const RequestLedger& ledger, Peer target, Instant now) {
    return ledger.silent_for(target, now) >= dead_link_silence;
}
// A file the vehicle no longer holds open in the download's session while it is read: it started
// again, or its sessions were reset or timed out.
inline constexpr std::string_view session_closed_failure = "FC closed the file during the transfer";
// What is left of a file whose end is known, when this many reads can take it, is read with plain
// reads rather than streamed.
inline constexpr std::uint32_t short_rest_reads = 4;

enum class DownloadState : std::uint8_t {
    Waiting,
    Resetting,
    Opening,
    BurstReading,
    FillingGaps,
    Closed,
    Done,
    Failed
};

// Who a download works for. The two differ where the vehicle refuses or goes quiet, and in their
// log lines and failure texts:
//   Load     the fast parameter load and the serial-port labels: the open goes out right behind
//            the reset; a refused open ends the download (the caller falls back to the parameter
//            protocol); the caller gives up on `timed_out`;
//   Browser  the FTP tab: the open goes out once the reset is answered; a refusal that names the
//            file (missing, existing, protected) ends the download at once, others are asked
//            again within one budget of `download_max_retries` shared with the time-outs; the
//            failure texts are the tab's.
enum class DownloadUse : std::uint8_t { Load, Browser };

struct DownloadRules {
    DownloadUse use = DownloadUse::Load;
    Peer target{0, autopilot_component_id}; // replies are taken only from it
    std::uint64_t max_size = max_download_file_size;
};

class FtpDownload {
public:
    FtpDownload(std::string path, const DownloadRules& rules, RequestLedger& ledger, Instant now);
    // A `Load` download from the autopilot of `target_system`.
    FtpDownload(std::string path, std::uint8_t target_system, RequestLedger& ledger, Instant now);
    // Closes the transfer in the ledger: what it left outstanding settles there.
    ~FtpDownload();
    FtpDownload(const FtpDownload&) = delete;
    FtpDownload& operator=(const FtpDownload&) = delete;

    // The next request to send now, or none (nothing to send, or no room at the vehicle yet).
    std::optional<Message> next_request(Instant now);
    // True when the ledger matched `answer` to a request of this download.
    bool handles(const LedgerAnswer& answer) const { return answer.request.owner == id_; }
    void handle_answer(const LedgerAnswer& answer, Instant now);
    // The time step: requests whose answers are overdue are taken for lost and asked again.
    void on_timer(Instant now);

    // `Load`: the caller gives up (see `download_timeout`). `Browser`: a time-out is due (see
    // `browser_download_timeout`), for `handle_timeout`. Either, at once, while it waits behind
    // a stream and the link is dead (`link_dead`).
    bool timed_out(Instant now) const;
    // `Browser`: counts a time-out and asks again for what is outstanding, or after
    // `download_max_retries` fails with "Timeout — no response from FC" (or the text that says
    // what the vehicle did instead, `timeout_failure`, `timeout_no_data`); behind a stream on a
    // dead link it fails at once with `timeout_link_silent`.
    void handle_timeout(Instant now);

    TransferId id() const { return id_; }
    DownloadState state() const { return state_; }
    // While it waits behind an ended transfer's stream that advances (to start, or with its open
    // waiting at the vehicle): the packets that stream has left to send.
    std::optional<std::uint32_t> waiting_for() const { return waiting_for_; }
    bool done() const { return state_ == DownloadState::Done; }
    bool failed() const { return state_ == DownloadState::Failed; }
    bool busy() const { return !done() && !failed(); }
    const std::string& error() const { return error_; }
    // True once after the download became `Closed`: the caller asks the vehicle for its boot time.
    bool take_closed() { return std::exchange(closed_news_, false); }
    // Bytes received of the size the vehicle reported: (0, 0) until it is known; of the bytes
    // received so far while none was reported.
    protocol::FtpProgress progress() const;
    // The file, once `done()`.
    Bytes take_data();
    const Bytes& data() const { return data_; }
    std::uint8_t session() const { return session_; }
    std::uint8_t retries() const { return retries_; }
    std::size_t buffered_bytes() const { return image_.buffered_bytes(); }

private:
    // One open: its reset, the open, and (`Load`) right behind the open either (with a vehicle
    // that keeps the station's session numbers) the burst read with a read of the file's first
    // bytes behind that, whose answer shows the stream over or never started; or a read of the
    // first bytes in session 0 alone. The vehicle answers in order, so the answer to what went
    // behind the open shows at once that the open was answered, should its own answer be lost.
    struct Attempt {
        bool reset_sent = false;
        bool reset_answered = false;
        bool open_sent = false;
        std::uint64_t open_order = 0;
        bool burst_behind = false; // the burst read goes out behind the open
        bool read_behind = false;  // a read of the first bytes goes out behind the open
        bool read_sent = false;
        // Its reset or open went unanswered: given up once what went behind the open has settled.
        bool unanswered = false;
    };

    bool browsing() const { return rules_.use == DownloadUse::Browser; }
    std::string_view voice() const { return browsing() ? "FTP browser" : "FTP"; }
    Message send(Opcode opcode, std::uint32_t offset, std::uint8_t size,
                 std::span<const std::uint8_t> data = {}, std::uint32_t packets = 0);
    // The next request of each phase, or none.
    std::optional<Message> next_open_request();
    std::optional<Message> next_burst_request();
    std::optional<Message> next_read(std::uint32_t limit);
    Message send_burst(std::uint32_t packets);
    // The read that goes right behind a burst read: its answer shows the stream over.
    std::optional<Message> send_read_behind();

    // The burst read behind the open streams, or the read behind it is answered, while the open's
    // own answer was lost: true when that can only be this open's file (the session was free
    // before it), and the download then goes on as if the open had been answered without a size.
    // (A vehicle that names its sessions itself refuses what went behind the open in session 0.)
    bool adopt_open_file(const Packet& reply);
    // The burst read that went behind this attempt's open (its answer lost) streams this file and
    // nothing else: the session was free for the open.
    bool streams_the_file() const;
    // A data packet of a burst read of an attempt given up (`streams_kept_`): the file's bytes,
    // however late it comes.
    void take_earlier_stream(const LedgerAnswer& a);
    void on_reset_answer(const LedgerAnswer& a);
    void on_open_answer(const LedgerAnswer& a);
    void on_burst_packet(const LedgerAnswer& a);
    void on_burst_refused(const LedgerAnswer& a);
    void on_read_answer(const LedgerAnswer& a);
    // A read's answer taken: its bytes, or the end or refusal it states.
    void take_read(const LedgerAnswer& a);
    // Requests the ledger settled without an answer.
    void absorb_lost();

    void new_attempt(std::string_view why);
    // The file open: the rest read from `from` on, by a burst, or by plain reads where a stream
    // of it has come already.
    void read_from(std::uint32_t from);
    void start_burst(std::uint32_t offset);
    // The burst read brought nothing (lost on the way, or all it sent): it goes again; or (the
    // vehicle may be busy with it) plain reads of its first packets ask whether it streams.
    void burst_again();
    void ask_whether_it_streams();
    void forget_probes();
    // The current burst's stream is over (`eof`: closed by an EOF): the next burst, the reads of
    // the rest, or the end.
    void burst_over(bool eof);
    // The offset below which every byte missing is read now, and whether a read at it is to find
    // out where the file ends.
    std::uint32_t read_end() const;
    bool end_unknown_at(std::uint32_t offset) const;
    // Where the file ends at the latest, as stated beyond doubt (see above), if known.
    std::optional<std::uint32_t> limit() const;
    // Stores the bytes of a reply at `offset`: false when the download failed on them.
    bool take_bytes(std::uint32_t offset, std::span<const std::uint8_t> bytes);
    // A short packet ended at `end`, a plain read at `offset` was answered EOF: where the file
    // ends, unless bytes held contradict it. False when the download failed on it.
    bool short_answer(std::uint64_t end);
    bool eof_at(std::uint32_t offset);
    // A burst's EOF, the `index`th answer of its stream.
    void burst_eof(const LedgerAnswer& a);
    // What the vehicle stated contradicts bytes held: asked again, a few times at most. False when
    // the download failed on it.
    bool contradiction(std::uint64_t at, std::string_view what);
    // A burst's packet of `bytes` at `offset` arrived: how far the bursts' streams reached.
    void reach(std::uint32_t offset, std::size_t bytes);
    void check_complete();
    void finish(std::uint32_t end);
    // A refusal counted against the retries: false when the download failed instead.
    bool refusal_counted(const Packet& reply, NakError err);
    // A read of the open file refused for want of the file or its session (`Browser`): the
    // vehicle holds it open no more, and the download waits for a restart's verdict (`Closed`).
    bool session_closed(const LedgerAnswer& a, NakError err);
    void fail(std::string reason);

    RequestLedger* ledger_;
    std::string path_;
    DownloadRules rules_;
    TransferId id_;
    DownloadState state_ = DownloadState::Waiting;
    std::string error_;
    Instant created_;          // made, or (once it starts) its first request went out
    Instant now_{};            // the time of the call being handled
    Instant last_progress_{};  // the first request, the open's answer or the last new byte
    Instant last_answer_{};    // the last answer to a read of the file, new bytes or not
    Instant closed_at_{};      // `Closed` since
    bool answered_ = false;    // the vehicle has answered a request of this download
    bool closed_news_ = false; // became `Closed`, not yet taken
    Attempt attempt_;
    // Attempts given up for want of an answer whose burst read behind the open streams this file:
    // their streams are still taken.
    std::vector<std::uint32_t> streams_kept_;
    std::uint8_t session_ = 0;
    std::optional<std::uint32_t> waiting_for_;
    std::optional<std::uint32_t> file_size_; // as the open reported it
    std::optional<std::uint32_t> end_;       // a short packet's end
    std::optional<std::uint32_t> eof_below_; // a plain read here was answered EOF
    std::optional<std::uint32_t> eof_hint_;  // where a burst's EOF puts the end
    FileImage image_;
    std::uint32_t frontier_ = 0;
    std::uint64_t burst_held_ = 0; // bytes held when the current burst was asked for
    // The burst being read: where it starts, its request's number once sent (or that it is due),
    // and where the read behind it is to read while it is still to go (the burst's last packet;
    // the first bytes, behind an open).
    std::uint32_t burst_offset_ = 0;
    std::optional<std::uint16_t> burst_seq_;
    bool burst_due_ = false;
    std::optional<std::uint32_t> read_behind_;
    // A burst read taken for lost while the vehicle may have been busy with it: the plain reads of
    // its first packets missing that ask whether it streams (by offset), and those not sent yet.
    std::set<std::uint32_t> probes_;
    std::vector<std::uint32_t> probes_due_;
    std::set<std::uint32_t> reading_; // offsets of the reads outstanding
    bool terminate_due_ = false;
    std::uint8_t retries_ = 0;
    Bytes data_;
};

} // namespace mavlink_ftp
