#pragma once
// The FTP tab's MAVLink FTP client: directory listing, download, upload (create, or
// remove-and-create, or open for writing then truncate), file removal and directory creation and
// removal.
//
// A passive state machine owned by the session loop (one per connection), on the link's request
// ledger: every operation is a transfer of its own there, so no answer to an earlier operation (a
// cancelled one, one the radio answered late) reaches a later one, and each step of an operation
// takes only the answers to its own request. Every operation ends with exactly one
// `protocol::FtpResultMsg` in `results()` (`Failed` on errors, time-outs and "Cancelled"). One
// operation runs at a time; starting one while another runs abandons the old one without a result,
// so the caller cancels first. Time comes in as `now`; nothing here reads a clock.
//
// Wiring into the session loop:
//
//   FtpBrowser browser(ledger);
//   browser.set_target({ftp_target_sys, ftp_target_comp});     // before every operation
//   if (browser.busy()) {                                      // "FTP: busy, cancelling ..."
//       if (auto req = browser.cancel(now)) send(*req);
//   }
//   if (auto req = browser.list_dir(path, now)) send(*req);    // or download_file, upload_file,
//   ... while (auto more = browser.next_request(now)) send(*more);
//   ...for every FILE_TRANSFER_PROTOCOL frame the ledger matches to the browser:
//   browser.handle_answer(answer, now); then the requests of `next_request`
//   ...at the end of every pass:
//   browser.on_timer(now); if (browser.timed_out(now)) browser.handle_timeout(now);
//   then the requests of `next_request`
//   ...when publishing: ftp_busy = busy(), ftp_progress = progress(), results moved by
//   take_results().
//
// An operation starts once no stream that an ended transfer asked for may still be coming (while
// it advances within its burst read's packets, or else `leftovers_wait` at most): its reset would
// wait behind that stream at the vehicle. Until then it is busy, has sent nothing, and says what it
// waits for (`waiting_for`).
#include "ftp/mavlink_ftp.hpp"
#include "ftp/mavlink_ftp_download.hpp"
#include "ftp/mavlink_ftp_ledger.hpp"

#include <chrono>
#include <cstdint>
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
// The result of an operation the operator (or the next operation) cancelled, and of one the
// vehicle's restart ended.
inline constexpr std::string_view cancelled = "Cancelled";
inline constexpr std::string_view cancelled_restart = "Cancelled — FC restarted";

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
    explicit FtpBrowser(RequestLedger& ledger);
    ~FtpBrowser();
    FtpBrowser(const FtpBrowser&) = delete;
    FtpBrowser& operator=(const FtpBrowser&) = delete;

    // The FTP target as it appears on the bus: requests go to its system and component (the
    // autopilot, component 1, addressed as 0); replies are taken only from it.
    void set_target(Peer target) { target_ = target; }
    Peer target() const { return target_; }

    // Operation starts; each returns its first request (ResetSessions) unless it has to wait. A
    // path longer than 239 bytes fails at once with "Path too long ({} bytes, max {})" and returns
    // nothing, and so does an upload of 4 GiB or more ("File too large ({} bytes, max {})"), which
    // the 32-bit offsets cannot address.
    std::optional<Message> list_dir(std::string path, Instant now);
    std::optional<Message> download_file(std::string path, Instant now);
    std::optional<Message> upload_file(std::string path, Bytes data, Instant now);
    std::optional<Message> remove_file(std::string path, Instant now);
    std::optional<Message> create_dir(std::string path, Instant now);
    std::optional<Message> remove_dir(std::string path, Instant now);

    // True when the ledger matched `answer` to a request of the running operation.
    bool handles(const LedgerAnswer& answer) const;
    void handle_answer(const LedgerAnswer& answer, Instant now);
    // For a link the browser has to itself: matches `msg` and handles it; returns the next request.
    std::optional<Message> handle_reply(const Message& msg, Peer from, Instant now);
    // The time step of a download (its lost requests, asked again).
    void on_timer(Instant now);
    // True when an operation runs and is due a time-out: nothing sent or heard for
    // `browser_timeout` (a download: no new byte for `browser_download_timeout`); at once while it
    // waits behind a stream on a dead link (`link_dead`).
    bool timed_out(Instant now) const;
    // Repeats the current request, or after `browser_max_retries` fails the operation with
    // "Timeout — no response from FC" (or `timeout_failure`'s other texts); behind a stream on a
    // dead link it fails at once with `timeout_link_silent`. Nothing while idle.
    void handle_timeout(Instant now);
    // The next request to send, until it returns none.
    std::optional<Message> next_request(Instant now);
    // Abandons the running operation with a `why` result ("Cancelled") and returns ResetSessions
    // (none for one still waiting to start, which sent nothing); nothing (and no result) while
    // idle.
    std::optional<Message> cancel(Instant now, std::string_view why = cancelled);

    BrowserState state() const;
    bool busy() const { return state() != BrowserState::Idle; }
    // While the running operation waits to start behind an ended transfer's stream that advances:
    // the packets that stream has left to send.
    std::optional<std::uint32_t> waiting_for() const {
        return download_ ? download_->waiting_for() : waiting_for_;
    }
    const std::optional<protocol::FtpProgress>& progress() const { return progress_; }
    const std::vector<protocol::FtpResultMsg>& results() const { return results_; }
    std::vector<protocol::FtpResultMsg> take_results() { return std::exchange(results_, {}); }
    std::uint8_t retries() const { return download_ ? download_->retries() : retries_; }
    std::uint8_t session() const { return download_ ? download_->session() : session_; }
    // True once after the running download found its file closed at the vehicle (see
    // `DownloadState::Closed`): the caller asks for the vehicle's boot time.
    bool take_file_closed() { return download_ && download_->take_closed(); }
    // Of the download in progress: the memory held for the file's bytes.
    std::size_t buffered_bytes() const { return download_ ? download_->buffered_bytes() : 0; }

private:
    // A new operation: the previous one's transfer ends, a new one opens.
    void begin_operation();
    void end_operation();
    // The operation in `state` starts with a reset (sent once no ended transfer's stream may still
    // come).
    std::optional<Message> begin(BrowserState state, Instant now);
    bool refuse_long_path(const std::string& path);
    std::optional<Message> start_op(FtpOpKind kind, std::string path, Instant now);

    Message request(Opcode opcode, std::uint8_t session, std::uint32_t offset,
                    std::span<const std::uint8_t> data, std::uint8_t size = 0);
    Message path_request(Opcode opcode, const std::string& path, std::uint32_t offset = 0);
    Opcode awaited() const;
    // The request of the current state: each state's one request, sent first or again.
    std::optional<Message> current_request();
    // Moves to `state`, whose request goes out next (answers to the steps before reach it no more).
    void enter(BrowserState state);

    void on_ack(const Packet& reply);
    void on_nak(const Packet& reply);
    void on_listing(std::span<const std::uint8_t> data);
    void finish_listing();
    void after_reset();
    void after_download_step();
    void after_writes();
    void finish_upload();
    void fail(std::string message);
    void release();

    RequestLedger* ledger_;
    TransferId op_ = 0; // the running operation's transfer (0: none)
    std::string list_path_;
    std::vector<protocol::FtpDirEntry> entries_;
    std::unordered_set<std::string> entry_names_;
    std::string download_path_;
    std::optional<FtpDownload> download_;
    bool download_reported_ = false; // its result is in `results_`; it waits to close its session
    std::string upload_path_;
    Bytes upload_data_;
    std::string op_path_;
    std::vector<protocol::FtpResultMsg> results_;
    std::size_t write_offset_ = 0;
    std::size_t chunk_end_ = 0;
    std::optional<protocol::FtpProgress> progress_;
    Instant last_activity_{};
    Instant waiting_since_{};
    std::optional<std::uint32_t> waiting_for_;
    bool sent_any_ = false;      // the operation has sent a request
    bool request_due_ = false;   // the current state's request is still to go out
    bool terminate_due_ = false; // an upload's TerminateSession is still to go out
    std::uint32_t list_offset_ = 0;
    bool write_fallback_ = false;
    bool removed_existing_ = false;
    FtpOpKind op_kind_ = FtpOpKind::NoOp;
    BrowserState state_ = BrowserState::Idle;
    std::uint8_t session_ = 0;
    Peer target_{0, autopilot_component_id};
    std::uint8_t retries_ = 0;
    Instant now_{};
};

} // namespace mavlink_ftp
