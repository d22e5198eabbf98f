#pragma once
// The FTP tab's MAVLink FTP client: directory listing, download (burst reads with gap filling,
// plain reads when bursts are refused), upload (create, or remove-and-create, or open for writing
// then truncate), file removal and directory creation and removal.
//
// A passive state machine owned by the session loop (one per connection): every call returns at
// most one request for the caller to send, and every operation ends with exactly one
// `protocol::FtpResultMsg` in `results()` (`Failed` on errors, time-outs and "Cancelled"). One
// operation runs at a time; starting one while another runs abandons the old one without a result,
// so the caller cancels first. Time comes in as `now`; nothing here reads a clock.
//
// Wiring into the session loop:
//
//   browser.set_target({ftp_target_sys, ftp_target_comp});    // before every operation
//   if (browser.busy()) {                                     // "FTP: busy, cancelling ..."
//       if (auto req = browser.cancel(now)) send(*req);
//   }
//   if (auto req = browser.list_dir(path, now)) send(*req);   // or download_file, upload_file, ...
//   while (auto more = browser.next_request(now)) send(*more); // a download's further requests
//   ...for every FILE_TRANSFER_PROTOCOL frame while busy():
//   if (auto req = browser.handle_reply(msg, {frame.sysid, frame.compid}, now)) send(*req);
//   while (auto more = browser.next_request(now)) send(*more);
//   ...at the end of every pass:
//   if (browser.timed_out(now)) {
//       if (auto req = browser.handle_timeout(now)) send(*req);
//       while (auto more = browser.next_request(now)) send(*more);
//   }
//   ...when publishing: ftp_busy = busy(), ftp_progress = progress(), results moved by
//   take_results().
//
// A download runs on a download engine the browser owns (`FtpDownload` by the `Browser` rules),
// which shares the browser's request counter; the other operations are the browser's own. A
// caller that asks for `next_request` lets the download send its open right behind the reset and
// read its gaps several at a time; one that never asks gets one request per call.
//
// The browser keeps its own last-activity time (a download its engine's): an operation start, a
// time-out repeat and every reply it acts on renew it. Replies it ignores (from another sender,
// answering another request, acknowledging a chunk or read that is not in flight) renew nothing
// and leave the retry count alone, so a vehicle that keeps sending stray replies cannot hold an
// operation open forever.
#include "ftp/mavlink_ftp.hpp"

#include <chrono>
#include <cstdint>
#include <deque>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_set>
#include <utility>
#include <vector>

namespace mavlink_ftp {

// No request sent and no reply heard for this long (whole seconds): the request is repeated.
inline constexpr std::chrono::seconds browser_timeout{5};
// Repeats of one request (time-outs and NAKs together) before the operation fails.
inline constexpr std::uint8_t browser_max_retries = 3;
// A listing stops asking for more once it holds this many entries.
inline constexpr std::size_t listing_cap = 1000;
// First request counter of a new browser.
inline constexpr std::uint16_t browser_first_seq = 100;

enum class FtpOpKind : std::uint8_t { NoOp, RemoveFile, CreateDirectory, RemoveDirectory };

// The current step and the request it waits on.
enum class BrowserState : std::uint8_t {
    Idle,
    ListResetting,     // ResetSessions before a listing
    ListingDir,        // ListDirectory
    DownloadResetting, // ResetSessions before a download
    Opening,           // OpenFileRO
    BurstReading,      // BurstReadFile
    GapReading,        // ReadFile (gap filling or plain reads)
    UploadResetting,   // ResetSessions before an upload
    UploadRemoving,    // RemoveFile of an existing destination before creating it again
    OpeningForWrite,   // CreateFile, or OpenFileWO after the fallback
    Writing,           // WriteFile
    Truncating,        // TruncateFile at the upload length (after OpenFileWO)
    OpResetting,       // ResetSessions before a remove or directory operation
    OpSent,            // RemoveFile, CreateDirectory or RemoveDirectory
};

class FtpBrowser {
public:
    FtpBrowser() = default;

    // The FTP target as it appears on the bus: requests go to its system and component (the
    // autopilot, component 1, addressed as 0); replies are taken only from it.
    void set_target(Peer target) { target_ = target; }
    Peer target() const { return target_; }

    // Operation starts; each returns its first request (ResetSessions). A path longer than 239
    // bytes fails at once with "Path too long ({} bytes, max {})" and returns nothing, and so
    // does an upload of 4 GiB or more ("File too large ({} bytes, max {})"), which the 32-bit
    // offsets cannot address.
    std::optional<Message> list_dir(std::string path, Instant now);
    std::optional<Message> download_file(std::string path, Instant now);
    std::optional<Message> upload_file(std::string path, Bytes data, Instant now);
    std::optional<Message> remove_file(std::string path, Instant now);
    std::optional<Message> create_dir(std::string path, Instant now);
    std::optional<Message> remove_dir(std::string path, Instant now);

    // One FILE_TRANSFER_PROTOCOL message from `from`; returns the next request or none.
    std::optional<Message> handle_reply(const Message& msg, Peer from, Instant now);
    // True when an operation runs and nothing was sent or heard for `browser_timeout`.
    bool timed_out(Instant now) const;
    // Repeats the current request, or after `browser_max_retries` fails the operation with
    // "Timeout — no response from FC". Nothing while idle.
    std::optional<Message> handle_timeout(Instant now);
    // The further requests of a download to send after any call above returned one, until this
    // returns none (see `FtpDownload::next_request`); none for the other operations.
    std::optional<Message> next_request(Instant now);
    // Abandons the running operation with a "Cancelled" result and returns ResetSessions; nothing
    // (and no result) while idle.
    std::optional<Message> cancel(Instant now);

    BrowserState state() const;
    bool busy() const { return state() != BrowserState::Idle; }
    const std::optional<protocol::FtpProgress>& progress() const { return progress_; }
    const std::vector<protocol::FtpResultMsg>& results() const { return results_; }
    std::vector<protocol::FtpResultMsg> take_results() { return std::exchange(results_, {}); }
    // The next request's sequence number.
    std::uint16_t seq() const { return download_ ? download_->seq() : seq_; }
    void set_seq(std::uint16_t seq) { seq_ = seq; }
    std::uint8_t retries() const { return download_ ? download_->retries() : retries_; }
    std::uint8_t session() const { return download_ ? download_->session() : session_; }
    FtpOpKind op_kind() const { return op_kind_; }
    const std::string& download_path() const { return download_path_; }
    const std::string& op_path() const { return op_path_; }
    // Of the download in progress: the gaps to read again, the size the vehicle reported and the
    // memory held for the file's bytes.
    const std::vector<Gap>& gaps() const;
    std::optional<std::uint32_t> file_size() const;
    std::size_t buffered_bytes() const { return download_ ? download_->buffered_bytes() : 0; }
    // What the operation leaves to the next transfer once it has ended (or is abandoned) at
    // `now`: the next free sequence number and its requests still unanswered.
    TransferTrail trail(Instant now) const;

private:
    // A request of the browser's own operations, sent and not yet answered.
    struct Sent {
        Peer target;
        std::uint16_t seq = 0;
        Opcode opcode = Opcode::None;
        std::uint8_t session = 0;
        Instant at{};
    };

    // The request of this operation that `reply` answers, forgotten once answered; none for an
    // answer to anything else (an earlier operation, a copy the radio made).
    std::optional<Sent> take_answered(const Packet& reply);
    Message request(Opcode opcode, std::uint8_t session, std::uint32_t offset,
                    std::span<const std::uint8_t> data, std::uint8_t size = 0);
    Message reset_sessions();
    Message path_request(Opcode opcode, const std::string& path, std::uint32_t offset = 0);
    Opcode awaited() const;
    bool refuse_long_path(const std::string& path);
    Message begin(BrowserState state, Instant now);
    // A remove or create of one path: the operations that need no data.
    std::optional<Message> start_op(FtpOpKind kind, std::string path, Instant now);

    std::optional<Message> on_ack(const Packet& reply);
    std::optional<Message> on_nak(const Packet& reply);
    std::optional<Message> on_listing(std::span<const std::uint8_t> data);
    std::optional<Message> finish_listing();
    std::optional<Message> after_reset();
    // The request of the current state: each state's one request, sent first or again.
    std::optional<Message> current_request();
    std::optional<Message> enter(BrowserState state);
    // Takes the download's result once it has one; passes its next request on.
    std::optional<Message> after_download_step(std::optional<Message> next);
    void end_download();
    std::optional<Message> send_next_write_chunk();
    std::optional<Message> after_writes();
    std::optional<Message> finish_upload();
    void fail(std::string message);
    void release();

    std::string list_path_;
    std::vector<protocol::FtpDirEntry> entries_;
    std::unordered_set<std::string> entry_names_;
    std::string download_path_;
    std::optional<FtpDownload> download_;
    std::string upload_path_;
    Bytes upload_data_;
    std::string op_path_;
    std::vector<protocol::FtpResultMsg> results_;
    std::size_t write_offset_ = 0;
    std::size_t chunk_end_ = 0;
    std::optional<protocol::FtpProgress> progress_; // a download's: its engine's, mirrored
    Instant last_activity_{};
    Instant now_{};                // the time the call being handled was given
    std::deque<Sent> sent_;        // this operation's own requests not yet answered
    TransferTrail download_trail_; // what the last download left
    std::uint32_t list_offset_ = 0;
    std::uint16_t seq_ = browser_first_seq;
    bool write_fallback_ = false;
    bool removed_existing_ = false;
    FtpOpKind op_kind_ = FtpOpKind::NoOp;
    BrowserState state_ = BrowserState::Idle;
    std::uint8_t session_ = 0;
    Peer target_{0, autopilot_component_id};
    std::uint8_t retries_ = 0;
};

} // namespace mavlink_ftp
