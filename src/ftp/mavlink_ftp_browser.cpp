// FTP browser client: one operation at a time, each a short chain of requests and replies.
#include "ftp/mavlink_ftp_browser.hpp"

#include "ftp/log.hpp"
#include "util/clock.hpp"

#include <algorithm>
#include <fmt/format.h>
#include <limits>

namespace mavlink_ftp {

namespace {

// Largest upload whose every offset, and its length, fits the 32-bit offset field.
constexpr std::uint64_t max_upload_size = std::numeric_limits<std::uint32_t>::max();

// Gives the opcode for both sending and matching an operation: `current_request` sends it and
// `awaited` compares answers with it. `NoOp` maps to `None`, and `current_request` returns before
// it could send that.
Opcode op_opcode(FtpOpKind kind) {
    switch (kind) {
    case FtpOpKind::RemoveFile:
        return Opcode::RemoveFile;
    case FtpOpKind::CreateDirectory:
        return Opcode::CreateDirectory;
    case FtpOpKind::RemoveDirectory:
        return Opcode::RemoveDirectory;
    case FtpOpKind::NoOp:
        break;
    }
    return Opcode::None;
}

// Folds the download's own steps into the browser's states. `Waiting` and `Resetting` look the
// same from outside, and `Closed` still counts as gap reading. `Done` and `Failed` read as `Idle`,
// although the download object may still be held for its last request.
BrowserState browser_state(DownloadState state) {
    switch (state) {
    case DownloadState::Waiting:
    case DownloadState::Resetting:
        return BrowserState::DownloadResetting;
    case DownloadState::Opening:
        return BrowserState::Opening;
    case DownloadState::BurstReading:
        return BrowserState::BurstReading;
    case DownloadState::FillingGaps:
    case DownloadState::Closed:
        return BrowserState::GapReading;
    case DownloadState::Done:
    case DownloadState::Failed:
        break;
    }
    return BrowserState::Idle;
}

// These three states get special treatment twice: `next_request` holds their request back behind
// other streams, and `on_nak` takes a refusal as success.
bool is_resetting(BrowserState s) {
    return s == BrowserState::ListResetting || s == BrowserState::UploadResetting ||
           s == BrowserState::OpResetting;
}

} // namespace

// Only the address is kept and the destructor still uses it, so the ledger must outlive the
// browser.
FtpBrowser::FtpBrowser(RequestLedger& ledger) : ledger_(&ledger) {}

FtpBrowser::~FtpBrowser() {
    release();
    if (op_ != 0) ledger_->close_transfer(op_);
}

// While a download object exists its state wins; `state_` stays `Idle` for all that time, because
// `begin_operation` set it so before the download was made.
BrowserState FtpBrowser::state() const {
    return download_ ? browser_state(download_->state()) : state_;
}

// ---------------------------------------------------------------------------------------------
// Requests

Message FtpBrowser::request(Opcode opcode, std::uint8_t session, std::uint32_t offset,
                            std::span<const std::uint8_t> data, std::uint8_t size) {
    // The time comes from `now_`, not from a parameter, so every entry point that can lead here
    // stores its `now` first. A stale `now_` would make the step look older than it is and time it
    // out early.
    last_activity_ = now_;
    // `cancel` reads this to tell an operation the vehicle has heard of from one that never got a
    // request out.
    sent_any_ = true;
    return ledger_->send(op_,
                         {.target = target_,
                          .opcode = opcode,
                          .session = session,
                          .offset = offset,
                          .data = data,
                          .size = size},
                         now_);
}

// Path requests go out with session 0, since no file is open through them yet. The offset field
// changes meaning with the opcode: the entry to continue from for `ListDirectory`, the new file
// length for `TruncateFile`.
Message FtpBrowser::path_request(Opcode opcode, const std::string& path, std::uint32_t offset) {
    return request(opcode, 0, offset, path_bytes(path));
}

// The opcode whose answer may move the present step on. It must stay in step with
// `current_request`: if the two disagree for a state, `handle_answer` drops every answer to that
// step and the operation runs into its time-out.
Opcode FtpBrowser::awaited() const {
    switch (state_) {
    case BrowserState::ListResetting:
    case BrowserState::UploadResetting:
    case BrowserState::OpResetting:
        return Opcode::ResetSessions;
    case BrowserState::ListingDir:
        return Opcode::ListDirectory;
    case BrowserState::UploadRemoving:
        return Opcode::RemoveFile;
    case BrowserState::OpeningForWrite:
        return write_fallback_ ? Opcode::OpenFileWO : Opcode::CreateFile;
    case BrowserState::Writing:
        return Opcode::WriteFile;
    case BrowserState::Truncating:
        return Opcode::TruncateFile;
    case BrowserState::OpSent:
        return op_opcode(op_kind_);
    default:
        break;
    }
    return Opcode::None;
}

// Builds the request from the state alone and uses nothing up, so calling it again after a
// time-out yields the same request. Offsets move only when an acknowledgement arrives.
std::optional<Message> FtpBrowser::current_request() {
    switch (state_) {
    case BrowserState::ListResetting:
    case BrowserState::UploadResetting:
    case BrowserState::OpResetting:
        return request(Opcode::ResetSessions, 0, 0, {});
    case BrowserState::ListingDir:
        return path_request(Opcode::ListDirectory, list_path_, list_offset_);
    case BrowserState::UploadRemoving:
        return path_request(Opcode::RemoveFile, upload_path_);
    case BrowserState::OpeningForWrite:
        return path_request(write_fallback_ ? Opcode::OpenFileWO : Opcode::CreateFile,
                            upload_path_);
    case BrowserState::Writing:
        if (write_offset_ >= upload_data_.size()) return std::nullopt;
        // A chunk holds at most 239 bytes. An upload of 500 bytes goes out as 0 to 239, 239 to 478
        // and 478 to 500, the last one carrying 22 bytes. The end is remembered here because
        // `on_ack` moves `write_offset_` to it.
        chunk_end_ = std::min(write_offset_ + max_data, upload_data_.size());
        return request(Opcode::WriteFile, session_, static_cast<std::uint32_t>(write_offset_),
                       std::span(upload_data_).subspan(write_offset_, chunk_end_ - write_offset_));
    case BrowserState::Truncating:
        return path_request(Opcode::TruncateFile, upload_path_,
                            static_cast<std::uint32_t>(upload_data_.size()));
    case BrowserState::OpSent:
        if (op_kind_ == FtpOpKind::NoOp) return std::nullopt;
        return path_request(op_opcode(op_kind_), op_path_);
    default:
        break;
    }
    return std::nullopt;
}

// Starts a step as a new attempt, so that `handle_answer` turns away late answers to the attempt
// before. Nothing is sent here: the request is only marked as due and leaves through
// `next_request` once there is room.
void FtpBrowser::enter(BrowserState state) {
    state_ = state;
    ledger_->begin_attempt(op_);
    request_due_ = true;
}

// The single place where queued work turns into a message, at most one per call. The order
// matters: a finished upload's `TerminateSession` comes first, then a running download, then the
// browser's own steps.
std::optional<Message> FtpBrowser::next_request(Instant now) {
    now_ = now;
    // This has to stand before the `Idle` check, because `finish_upload` has already set the state
    // to `Idle`. Without room the flag stays set and a later call tries again.
    if (terminate_due_ && ledger_->room(target_) > 0) {
        terminate_due_ = false;
        Message msg = request(Opcode::TerminateSession, session_, 0, {});
        // Closed only after the request is built, since `request` sends it under `op_`.
        end_operation();
        return msg;
    }
    if (download_) {
        std::optional<Message> next = download_->next_request(now);
        after_download_step();
        // Once the result has been reported, the first call that yields no further message drops
        // the download, and `state` falls back to `state_`.
        if (!next && download_reported_) download_.reset();
        return next;
    }
    // Worked out afresh on every call, so `timed_out` and `handle_timeout` see the wait as the
    // latest call found it.
    waiting_for_.reset();
    if (state_ == BrowserState::Idle) return std::nullopt;
    // The reset of a new operation waits for a stream an ended transfer asked for: while it
    // advances (the operation's clock holds meanwhile), else a while at most. A reset that went
    // out before the stream showed itself still running waits behind it at the vehicle, and the
    // clock holds the same.
    if (is_resetting(state_)) {
        const auto ahead = ledger_->streams_ahead(target_, op_, now);
        if (ahead.others_advance) {
            waiting_for_ = ahead.others_left;
            // Moving both times forward does two things: the allowance for leftovers counts from
            // the last moment the stream still advanced, and the operation's time-out cannot run
            // out meanwhile.
            waiting_since_ = now;
            last_activity_ = now;
            return std::nullopt;
        }
        // Other streams are still listed but no longer advance. Only a reset that has not gone out
        // yet waits here, for at most `leftovers_wait`; after that it is sent regardless.
        if (request_due_ && ahead.others && now - waiting_since_ < leftovers_wait)
            return std::nullopt;
    }
    // With no room the request stays due, so the step is delayed and not lost.
    if (!request_due_ || ledger_->room(target_) == 0) return std::nullopt;
    request_due_ = false;
    return current_request();
}

// ---------------------------------------------------------------------------------------------
// Operation starts

void FtpBrowser::begin_operation() {
    // Drops whatever was running without queueing a result for it.
    release();
    if (op_ != 0) ledger_->close_transfer(op_);
    // A fresh transfer id makes `handles` reject answers that belong to the previous operation.
    op_ = ledger_->open_transfer();
    state_ = BrowserState::Idle;
    sent_any_ = false;
    request_due_ = false;
    // A `TerminateSession` still owed by a finished upload is dropped here.
    terminate_due_ = false;
    retries_ = 0;
}

// Can be called twice in a row, as 0 stands for no open transfer. From here on `handles` takes no
// answer until another operation or download begins.
void FtpBrowser::end_operation() {
    if (op_ != 0) ledger_->close_transfer(op_);
    op_ = 0;
}

// Returns true when the path was refused and the failure queued. It also opens the new operation
// when the path fits, so callers run it before they store anything: its `release` would wipe
// upload data set earlier.
bool FtpBrowser::refuse_long_path(const std::string& path) {
    // Whatever runs is abandoned first, as for any new operation.
    begin_operation();
    auto refusal = long_path_refusal(path);
    if (!refusal) return false;
    fail(std::move(*refusal));
    return true;
}

// Both clocks start now: the wait for leftover streams and the operation's time-out. The first
// request may go out in this same call, or later if something holds it back.
std::optional<Message> FtpBrowser::begin(BrowserState state, Instant now) {
    now_ = now;
    waiting_since_ = now;
    last_activity_ = now;
    enter(state);
    return next_request(now);
}

// The chain is `ResetSessions`, then `ListDirectory` from entry 0, repeated with a growing offset
// until `on_listing` or an end-of-file NAK ends it.
std::optional<Message> FtpBrowser::list_dir(std::string path, Instant now) {
    if (refuse_long_path(path)) return std::nullopt;
    list_path_ = std::move(path);
    list_offset_ = 0;
    progress_.reset();
    return begin(BrowserState::ListResetting, now);
}

std::optional<Message> FtpBrowser::download_file(std::string path, Instant now) {
    if (refuse_long_path(path)) return std::nullopt;
    download_path_ = std::move(path);
    // `refuse_long_path` has just opened a transfer for the browser's own steps. With it closed,
    // `op_` is 0 for the whole download and `handles` asks the download instead.
    end_operation(); // the download is a transfer of its own
    download_reported_ = false;
    download_.emplace(download_path_,
                      DownloadRules{.use = DownloadUse::Browser,
                                    .target = target_,
                                    .max_size = max_browser_file_size},
                      *ledger_, now);
    progress_ = download_->progress();
    return next_request(now);
}

// The usual chain is reset, `CreateFile`, one `WriteFile` at a time, `TerminateSession`. If the
// file exists it is removed and created again; if creating or removing is refused, `OpenFileWO`
// opens it and a `TruncateFile` follows the writes.
std::optional<Message> FtpBrowser::upload_file(std::string path, Bytes data, Instant now) {
    if (refuse_long_path(path)) return std::nullopt;
    // Checked before any length or offset is cast to 32 bits. At 4294967296 bytes the cast would
    // give 0, so the progress total and the truncation length would both be wrong.
    if (data.size() > max_upload_size) {
        fail(fmt::format("File too large ({} bytes, max {})", data.size(), max_upload_size));
        return std::nullopt;
    }
    upload_path_ = std::move(path);
    upload_data_ = std::move(data);
    // Both flags belong to one upload: the first selects `OpenFileWO` and the truncation after it,
    // the second allows a single removal of an existing file.
    write_fallback_ = false;
    removed_existing_ = false;
    write_offset_ = 0;
    chunk_end_ = 0;
    progress_ = protocol::FtpProgress{0, static_cast<std::uint32_t>(upload_data_.size())};
    return begin(BrowserState::UploadResetting, now);
}

// Shared by the operations that need one request after the reset. The kind is stored before
// `begin`, since it decides the opcode sent, the answer awaited and the result reported.
std::optional<Message> FtpBrowser::start_op(FtpOpKind kind, std::string path, Instant now) {
    if (refuse_long_path(path)) return std::nullopt;
    op_kind_ = kind;
    op_path_ = std::move(path);
    progress_.reset();
    return begin(BrowserState::OpResetting, now);
}

std::optional<Message> FtpBrowser::remove_file(std::string path, Instant now) {
    return start_op(FtpOpKind::RemoveFile, std::move(path), now);
}

std::optional<Message> FtpBrowser::create_dir(std::string path, Instant now) {
    return start_op(FtpOpKind::CreateDirectory, std::move(path), now);
}

std::optional<Message> FtpBrowser::remove_dir(std::string path, Instant now) {
    return start_op(FtpOpKind::RemoveDirectory, std::move(path), now);
}

// ---------------------------------------------------------------------------------------------
// Replies, time-outs, cancel

bool FtpBrowser::handles(const LedgerAnswer& answer) const {
    if (download_) return download_->handles(answer);
    return op_ != 0 && answer.request.owner == op_;
}

std::optional<Message> FtpBrowser::handle_reply(const Message& msg, Peer from, Instant now) {
    // The ledger sees every message, even one whose answer turns out not to be ours.
    // `next_request` then runs in either case, so a foreign reply can still let a waiting request
    // out.
    if (const auto answer = ledger_->match(msg, from, now); answer && handles(*answer))
        handle_answer(*answer, now);
    return next_request(now);
}

void FtpBrowser::handle_answer(const LedgerAnswer& answer, Instant now) {
    now_ = now;
    if (download_) {
        download_->handle_answer(answer, now);
        after_download_step();
        return;
    }
    if (state_ == BrowserState::Idle || !handles(answer)) return;
    const Packet& reply = answer.reply;
    // Only the answer to the current step's request moves the operation on.
    if (answer.request.attempt != ledger_->attempt(op_) || answer.request.opcode != awaited())
        return;
    const bool ack = reply.opcode == Opcode::Ack;
    if (ack) {
        // Only the acknowledgement of the chunk in flight moves an upload on.
        if (state_ == BrowserState::Writing &&
            reply.offset != static_cast<std::uint32_t>(write_offset_))
            return;
        // Counts failures since the last useful acknowledgement. A stray write acknowledgement has
        // returned above, so it neither clears the count nor refreshes the clock. A NAK leaves the
        // count alone, which lets `on_nak` reach its limit.
        retries_ = 0;
    }
    last_activity_ = now;
    if (ack)
        on_ack(reply);
    else
        on_nak(reply);
}

void FtpBrowser::on_timer(Instant now) {
    now_ = now;
    ledger_->expire(now);
    if (download_) {
        download_->on_timer(now);
        after_download_step();
        return;
    }
    // A step's request is repeated on the operation's own time-out; an answer that comes late is
    // still taken.
    if (op_ != 0) ledger_->take_lost(op_);
}

// Only tells; the caller acts on it through `handle_timeout`.
bool FtpBrowser::timed_out(Instant now) const {
    if (download_) return download_->timed_out(now);
    // Behind a stream the clock holds through a fade of the link, but not once it is dead.
    if (busy() && waiting_for_ && link_dead(*ledger_, target_, now)) return true;
    // Nothing sent (were there no room at the vehicle) and nothing heard for the time-out.
    return busy() && timebase::whole_seconds(last_activity_, now) >= browser_timeout.count();
}

// Sends nothing itself. A retry only becomes a message at the next `next_request`.
void FtpBrowser::handle_timeout(Instant now) {
    now_ = now;
    if (!busy()) return;
    if (download_) {
        download_->handle_timeout(now);
        after_download_step();
        return;
    }
    // A dead link ends the operation at once, without using up retries.
    if (waiting_for_ && link_dead(*ledger_, target_, now)) {
        log()->error("FTP browser: nothing heard from the vehicle for {} s, giving up",
                     dead_link_silence.count());
        fail(std::string(timeout_link_silent));
        return;
    }
    // With a limit of 3, for example, three time-outs in a row each repeat the request and the
    // fourth one fails the operation. An accepted acknowledgement in between starts the count
    // again.
    if (retries_ >= browser_max_retries) {
        log()->error("FTP browser: timeout, giving up");
        fail(std::string(timeout_failure(*ledger_, target_, now, browser_timeout)));
        return;
    }
    ++retries_;
    log()->warn("FTP browser: timeout, retry #{}", retries_);
    last_activity_ = now;
    request_due_ = true; // the same step's request again: an answer to either sending will do
}

// Queues a `Failed` result with `why` as its text and returns the reset the caller has to send, if
// one is needed.
std::optional<Message> FtpBrowser::cancel(Instant now, std::string_view why) {
    now_ = now;
    if (!busy()) return std::nullopt;
    // An operation still waiting to start has nothing at the vehicle to reset.
    const bool started = download_ ? download_->state() != DownloadState::Waiting : sent_any_;
    release();
    end_operation();
    progress_.reset();
    state_ = BrowserState::Idle;
    request_due_ = false;
    terminate_due_ = false;
    results_.push_back(protocol::FtpResultMsg::Failed{std::string(why)});
    last_activity_ = now;
    if (!started) return std::nullopt;
    // Sent without an owner because the operation's transfer is closed by now; the answer to it
    // moves nothing here.
    return ledger_->send_unowned({.target = target_, .opcode = Opcode::ResetSessions}, now);
}

// Reached from an acknowledgement and from a NAK alike, so the operation goes on whichever way the
// vehicle answers the reset.
void FtpBrowser::after_reset() {
    switch (state_) {
    case BrowserState::ListResetting:
        enter(BrowserState::ListingDir);
        break;
    case BrowserState::UploadResetting:
        enter(BrowserState::OpeningForWrite);
        break;
    case BrowserState::OpResetting:
        enter(BrowserState::OpSent);
        break;
    default:
        break;
    }
}

void FtpBrowser::on_ack(const Packet& reply) {
    switch (state_) {
    case BrowserState::ListResetting:
    case BrowserState::UploadResetting:
    case BrowserState::OpResetting:
        after_reset();
        return;
    case BrowserState::ListingDir:
        on_listing(reply.data());
        return;
    case BrowserState::UploadRemoving:
        enter(BrowserState::OpeningForWrite);
        return;
    case BrowserState::OpeningForWrite:
        // The session the vehicle assigned goes into each `WriteFile` and into the closing
        // `TerminateSession`.
        session_ = reply.session;
        write_offset_ = 0;
        chunk_end_ = 0;
        // An empty file has no chunk to send, so no acknowledgement would ever lead out of
        // `Writing`. The state is set without `enter`, which would mark a request as due, and the
        // step after the writes follows directly.
        if (upload_data_.empty()) {
            state_ = BrowserState::Writing;
            after_writes();
            return;
        }
        enter(BrowserState::Writing);
        return;
    case BrowserState::Writing:
        // `handle_answer` has checked that the acknowledgement names the chunk in flight. In a
        // 500-byte upload, the one for offset 239 moves the offset to 478 and the progress to 478
        // of 500.
        write_offset_ = chunk_end_;
        progress_ = protocol::FtpProgress{static_cast<std::uint32_t>(write_offset_),
                                          static_cast<std::uint32_t>(upload_data_.size())};
        if (write_offset_ < upload_data_.size()) {
            enter(BrowserState::Writing);
            return;
        }
        after_writes();
        return;
    case BrowserState::Truncating:
        finish_upload();
        return;
    case BrowserState::OpSent:
        state_ = BrowserState::Idle;
        switch (op_kind_) {
        case FtpOpKind::RemoveFile:
            results_.push_back(protocol::FtpResultMsg::Deleted{op_path_});
            break;
        case FtpOpKind::CreateDirectory:
            results_.push_back(protocol::FtpResultMsg::DirCreated{op_path_});
            break;
        case FtpOpKind::RemoveDirectory:
            results_.push_back(protocol::FtpResultMsg::DirRemoved{op_path_});
            break;
        case FtpOpKind::NoOp:
            break;
        }
        // Cleared only after the switch above has used it to choose the result.
        op_kind_ = FtpOpKind::NoOp;
        end_operation();
        return;
    default:
        return;
    }
}

// Sorts refusals in three ways: those that are part of the normal course (a reset, the end of a
// listing), those an upload can get around by another route, and the rest, which are retried or
// end the operation.
void FtpBrowser::on_nak(const Packet& reply) {
    const NakError err = read_nak(reply);
    if (is_resetting(state_)) {
        after_reset(); // nothing to reset is fine
        return;
    }
    switch (state_) {
    case BrowserState::ListingDir:
        // Asking past the last entry is how a listing normally ends, so this is a result and not a
        // failure.
        if (err.code == static_cast<std::uint8_t>(NakCode::Eof)) {
            finish_listing();
            return;
        }
        break;
    case BrowserState::OpeningForWrite:
        // `OpenFileWO` was itself refused. No other route is left, so the general handling below
        // decides.
        if (write_fallback_) break;
        // The removal is tried once. `FileExists` leads to `RemoveFile` and a second `CreateFile`;
        // if that one is told `FileExists` as well, the upload goes on to `OpenFileWO` and the two
        // steps cannot alternate forever.
        if (err.code == static_cast<std::uint8_t>(NakCode::FileExists) && !removed_existing_) {
            // Replace the file rather than overwrite it in place.
            log()->info("FTP browser: {} exists — removing it before creating it again",
                        upload_path_);
            removed_existing_ = true;
            retries_ = 0;
            enter(BrowserState::UploadRemoving);
            return;
        }
        log()->warn("FTP browser: CreateFile refused (err={}, errno={}) — falling back to "
                    "OpenFileWO (the file is truncated to the upload length afterwards)",
                    err.code, err.errno_value);
        // Set before `enter`, because the state keeps its name and only this flag makes
        // `current_request` and `awaited` switch from `CreateFile` to `OpenFileWO`.
        write_fallback_ = true;
        retries_ = 0;
        enter(BrowserState::OpeningForWrite);
        return;
    case BrowserState::UploadRemoving:
        log()->warn("FTP browser: RemoveFile refused (err={}, errno={}) — falling back to "
                    "OpenFileWO (the file is truncated to the upload length afterwards)",
                    err.code, err.errno_value);
        write_fallback_ = true;
        retries_ = 0;
        enter(BrowserState::OpeningForWrite);
        return;
    case BrowserState::Truncating:
        // The bytes are on the vehicle, but an older, longer file's tail may follow them.
        fail(fmt::format("File written but not truncated: {}", nak_text(err)));
        return;
    default:
        break;
    }
    if (names_the_file(err.code)) {
        fail(nak_text(err));
        return;
    }
    if (retries_ < browser_max_retries) {
        ++retries_;
        log()->warn("FTP browser: NAK err={} errno={} req_op={}, retry #{}", err.code,
                    err.errno_value, static_cast<unsigned>(reply.req_opcode), retries_);
        // Unlike a time-out, this starts a new attempt: the old request has been answered, and a
        // second copy of that NAK must not count as another failure. The offsets are unchanged, so
        // the same chunk or listing position is asked for again.
        enter(state_);
        return;
    }
    fail(nak_text(err));
}

// ---------------------------------------------------------------------------------------------
// Listing

void FtpBrowser::on_listing(std::span<const std::uint8_t> data) {
    const ListingChunk chunk = parse_listing(data);
    std::size_t added = 0;
    for (const auto& entry : chunk.entries) {
        // Entries are told apart by name, so one that comes again in a later reply is listed once.
        if (!entry_names_.insert(entry.name).second) continue;
        entries_.push_back(entry);
        ++added;
    }
    if (chunk.raw_count == 0) {
        finish_listing();
        return;
    }
    // Tested after a whole reply has been taken in, so the list can end somewhat above the cap.
    if (entries_.size() >= listing_cap) {
        log()->warn("FTP browser: listing capped at {} entries", listing_cap);
        finish_listing();
        return;
    }
    if (added == 0) {
        // A vehicle that keeps sending names already listed would keep the listing going forever.
        log()->warn("FTP browser: listing capped at {} entries", entries_.size());
        finish_listing();
        return;
    }
    // The next request must skip everything the vehicle sent, not only what was kept. A reply with
    // ".", ".." and one file adds one entry but moves the offset by 3.
    list_offset_ += chunk.raw_count;
    enter(BrowserState::ListingDir);
}

void FtpBrowser::finish_listing() {
    state_ = BrowserState::Idle;
    progress_.reset();
    // Each result carries the path it was asked for, so the receiver can tell which directory the
    // entries belong to.
    results_.push_back(protocol::FtpResultMsg::Listing{list_path_, std::move(entries_)});
    entries_ = {};
    entry_names_ = {};
    end_operation();
}

// ---------------------------------------------------------------------------------------------
// Download

void FtpBrowser::after_download_step() {
    // Runs after each call that can change the download, often several times for one event. The
    // flag makes sure its end is reported once.
    if (!download_ || download_reported_) return;
    if (download_->done()) {
        results_.push_back(
            protocol::FtpResultMsg::Downloaded{download_path_, download_->take_data()});
    } else if (download_->failed()) {
        results_.push_back(protocol::FtpResultMsg::Failed{download_->error()});
    } else {
        progress_ = download_->progress();
        return;
    }
    // The download stays until its TerminateSession has gone out (`next_request`).
    download_reported_ = true;
    progress_.reset();
    session_ = download_->session();
}

// ---------------------------------------------------------------------------------------------
// Upload

void FtpBrowser::after_writes() {
    // Only the `OpenFileWO` route needs the cut. Writing 500 bytes over an old file of 800 leaves
    // its last 300 in place until `TruncateFile` sets the length to 500.
    if (!write_fallback_) {
        finish_upload();
        return;
    }
    // OpenFileWO does not truncate: cut an older, longer file to the new length.
    enter(BrowserState::Truncating);
}

void FtpBrowser::finish_upload() {
    state_ = BrowserState::Idle;
    progress_.reset();
    // Freed only now, because the truncation step still needs its size.
    upload_data_ = {};
    results_.push_back(protocol::FtpResultMsg::Uploaded{upload_path_});
    // The upload is reported before its session is closed. `op_` stays open on purpose of this
    // last request; `next_request` sends it and then ends the operation.
    terminate_due_ = true;
}

// ---------------------------------------------------------------------------------------------

void FtpBrowser::fail(std::string message) {
    // Ends the operation on the station's side only: the result is queued and no message goes to
    // the vehicle.
    log()->error("FTP browser: {}", message);
    state_ = BrowserState::Idle;
    progress_.reset();
    release();
    end_operation();
    request_due_ = false;
    results_.push_back(protocol::FtpResultMsg::Failed{std::move(message)});
}

// Frees the data of all kinds of operation but leaves `op_` alone, so callers that abandon an
// operation also close its transfer.
void FtpBrowser::release() {
    download_.reset();
    download_reported_ = false;
    upload_data_ = {};
    entries_ = {};
    entry_names_ = {};
}

} // namespace mavlink_ftp
