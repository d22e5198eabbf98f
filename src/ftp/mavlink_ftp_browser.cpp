// FTP browser client: one operation at a time, each a short chain of requests and replies.
#include "ftp/mavlink_ftp_browser.hpp"

#include "ftp/log.hpp"
#include "util/clock.hpp"

#include <algorithm>
#include <limits>

namespace mavlink_ftp {

namespace {

// Largest upload whose every offset, and its length, fits the 32-bit offset field.
constexpr std::uint64_t max_upload_size = std::numeric_limits<std::uint32_t>::max();
// Requests of one operation remembered unanswered at once (the oldest are forgotten).
constexpr std::size_t max_unanswered = 16;

bool is_resetting(BrowserState s) {
    return s == BrowserState::ListResetting || s == BrowserState::DownloadResetting ||
           s == BrowserState::UploadResetting || s == BrowserState::OpResetting;
}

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

BrowserState browser_state(DownloadState state) {
    switch (state) {
    case DownloadState::Resetting:
        return BrowserState::DownloadResetting;
    case DownloadState::Opening:
        return BrowserState::Opening;
    case DownloadState::BurstReading:
        return BrowserState::BurstReading;
    case DownloadState::FillingGaps:
        return BrowserState::GapReading;
    case DownloadState::Done:
    case DownloadState::Failed:
        break;
    }
    return BrowserState::Idle;
}

} // namespace

BrowserState FtpBrowser::state() const {
    return download_ ? browser_state(download_->state()) : state_;
}

const std::vector<Gap>& FtpBrowser::gaps() const {
    static const std::vector<Gap> none;
    return download_ ? download_->gaps() : none;
}

std::optional<std::uint32_t> FtpBrowser::file_size() const {
    return download_ ? download_->file_size() : std::nullopt;
}

// ---------------------------------------------------------------------------------------------
// Requests

Message FtpBrowser::request(Opcode opcode, std::uint8_t session, std::uint32_t offset,
                            std::span<const std::uint8_t> data, std::uint8_t size) {
    Message msg = make_request(target_, {.seq = seq_,
                                         .session = session,
                                         .opcode = opcode,
                                         .offset = offset,
                                         .data = data,
                                         .size = size});
    sent_.push_back(
        {.target = target_, .seq = seq_, .opcode = opcode, .session = session, .at = now_});
    if (sent_.size() > max_unanswered) sent_.pop_front();
    ++seq_;
    return msg;
}

std::optional<FtpBrowser::Sent> FtpBrowser::take_answered(const Packet& reply) {
    const auto it = std::find_if(sent_.begin(), sent_.end(), [&](const Sent& s) {
        // A remove or directory request may be acknowledged without naming it.
        if (reply.req_opcode == Opcode::None && reply.opcode == Opcode::Ack &&
            reply.seq == static_cast<std::uint16_t>(s.seq + 1))
            return true;
        return answers(reply, s.seq, s.opcode, s.session, 0);
    });
    if (it == sent_.end()) return std::nullopt;
    const Sent found = *it;
    sent_.erase(it);
    return found;
}

TransferTrail FtpBrowser::trail(Instant now) const {
    if (download_) return download_->trail(now);
    TransferTrail out = download_trail_;
    out.next_seq = seq_;
    const Instant latest = now + burst_max_silence;
    for (const Sent& sent : sent_) {
        const Instant due = std::min(sent.at + 2 * download_retry_timeout, latest);
        if (due > now)
            out.unanswered.push_back({.target = sent.target,
                                      .seq = sent.seq,
                                      .opcode = sent.opcode,
                                      .session = sent.session,
                                      .due = due});
    }
    return out;
}

Message FtpBrowser::reset_sessions() {
    return request(Opcode::ResetSessions, 0, 0, {});
}

Message FtpBrowser::path_request(Opcode opcode, const std::string& path, std::uint32_t offset) {
    return request(opcode, 0, offset, path_bytes(path));
}

Opcode FtpBrowser::awaited() const {
    switch (state_) {
    case BrowserState::Idle:
    case BrowserState::DownloadResetting: // the download engine's
    case BrowserState::Opening:
    case BrowserState::BurstReading:
    case BrowserState::GapReading:
        break;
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
    }
    return Opcode::None;
}

// ---------------------------------------------------------------------------------------------
// Operation starts

bool FtpBrowser::refuse_long_path(const std::string& path) {
    // Whatever runs is abandoned first, as for any new operation; what answers the operations
    // before it is not this one's.
    release();
    state_ = BrowserState::Idle;
    sent_.clear();
    download_trail_ = {};
    auto refusal = long_path_refusal(path);
    if (!refusal) return false;
    fail(std::move(*refusal));
    return true;
}

Message FtpBrowser::begin(BrowserState state, Instant now) {
    state_ = state;
    retries_ = 0;
    last_activity_ = now;
    return reset_sessions();
}

std::optional<Message> FtpBrowser::list_dir(std::string path, Instant now) {
    now_ = now;
    if (refuse_long_path(path)) return std::nullopt;
    list_path_ = std::move(path);
    list_offset_ = 0;
    progress_.reset();
    return begin(BrowserState::ListResetting, now);
}

std::optional<Message> FtpBrowser::download_file(std::string path, Instant now) {
    now_ = now;
    if (refuse_long_path(path)) return std::nullopt;
    download_path_ = std::move(path);
    download_.emplace(download_path_,
                      DownloadRules{.use = DownloadUse::Browser,
                                    .target = target_,
                                    .max_size = max_browser_file_size,
                                    .first_seq = seq_,
                                    .retry_after = browser_timeout,
                                    .max_retries = browser_max_retries},
                      now);
    progress_ = download_->progress();
    return download_->first_request();
}

std::optional<Message> FtpBrowser::upload_file(std::string path, Bytes data, Instant now) {
    now_ = now;
    if (refuse_long_path(path)) return std::nullopt;
    if (data.size() > max_upload_size) {
        fail(fmt::format("File too large ({} bytes, max {})", data.size(), max_upload_size));
        return std::nullopt;
    }
    upload_path_ = std::move(path);
    upload_data_ = std::move(data);
    write_fallback_ = false;
    removed_existing_ = false;
    write_offset_ = 0;
    chunk_end_ = 0;
    progress_ = protocol::FtpProgress{0, static_cast<std::uint32_t>(upload_data_.size())};
    return begin(BrowserState::UploadResetting, now);
}

std::optional<Message> FtpBrowser::start_op(FtpOpKind kind, std::string path, Instant now) {
    now_ = now;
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

std::optional<Message> FtpBrowser::handle_reply(const Message& msg, Peer from, Instant now) {
    now_ = now;
    if (download_) return after_download_step(download_->handle_ftp_reply(msg, from, now));
    if (state_ == BrowserState::Idle) return std::nullopt;
    if (!reply_accepted(msg, from, target_)) return std::nullopt;
    const Packet reply = decode(msg.payload);
    const bool ack = reply.opcode == Opcode::Ack;
    if (!ack && reply.opcode != Opcode::Nak) return std::nullopt;
    // Only an answer to a request of this operation counts, once.
    if (!take_answered(reply)) return std::nullopt;
    // A remove or directory request may be acknowledged without naming it.
    const bool answers = reply.req_opcode == awaited() || (ack && state_ == BrowserState::OpSent &&
                                                           reply.req_opcode == Opcode::None);
    if (!answers) return std::nullopt;
    if (ack) {
        // Only the acknowledgement of the chunk or read in flight moves a transfer on; a stale
        // or repeated one must neither skip data nor refill the retry budget.
        if (state_ == BrowserState::Writing &&
            reply.offset != static_cast<std::uint32_t>(write_offset_)) {
            return std::nullopt;
        }
        retries_ = 0;
    }
    last_activity_ = now;
    return ack ? on_ack(reply) : on_nak(reply);
}

bool FtpBrowser::timed_out(Instant now) const {
    const Instant last = download_ ? download_->last_exchange() : last_activity_;
    return busy() && timebase::whole_seconds(last, now) >= browser_timeout.count();
}

std::optional<Message> FtpBrowser::handle_timeout(Instant now) {
    now_ = now;
    if (!busy()) return std::nullopt;
    if (download_) return after_download_step(download_->on_silence(now));
    if (retries_ < browser_max_retries) {
        ++retries_;
        log()->warn("FTP browser: timeout, retry #{}", retries_);
        last_activity_ = now;
        return current_request();
    }
    log()->error("FTP browser: timeout, giving up");
    fail("Timeout — no response from FC");
    return std::nullopt;
}

std::optional<Message> FtpBrowser::next_request(Instant now) {
    now_ = now;
    if (!download_) return std::nullopt;
    return after_download_step(download_->next_request(now));
}

std::optional<Message> FtpBrowser::cancel(Instant now) {
    now_ = now;
    if (!busy()) return std::nullopt;
    release();
    progress_.reset();
    state_ = BrowserState::Idle;
    results_.push_back(protocol::FtpResultMsg::Failed{"Cancelled"});
    last_activity_ = now;
    return reset_sessions();
}

std::optional<Message> FtpBrowser::after_reset() {
    switch (state_) {
    case BrowserState::ListResetting:
        return enter(BrowserState::ListingDir);
    case BrowserState::UploadResetting:
        return enter(BrowserState::OpeningForWrite);
    case BrowserState::OpResetting:
        return enter(BrowserState::OpSent);
    default:
        break;
    }
    return std::nullopt;
}

std::optional<Message> FtpBrowser::enter(BrowserState state) {
    state_ = state;
    return current_request();
}

std::optional<Message> FtpBrowser::on_ack(const Packet& reply) {
    switch (state_) {
    case BrowserState::ListResetting:
    case BrowserState::UploadResetting:
    case BrowserState::OpResetting:
        return after_reset();
    case BrowserState::ListingDir:
        return on_listing(reply.data());
    case BrowserState::UploadRemoving:
        return enter(BrowserState::OpeningForWrite);
    case BrowserState::OpeningForWrite:
        session_ = reply.session;
        state_ = BrowserState::Writing;
        write_offset_ = 0;
        chunk_end_ = 0;
        if (upload_data_.empty()) return after_writes();
        return send_next_write_chunk();
    case BrowserState::Writing:
        write_offset_ = chunk_end_;
        progress_ = protocol::FtpProgress{static_cast<std::uint32_t>(write_offset_),
                                          static_cast<std::uint32_t>(upload_data_.size())};
        if (write_offset_ < upload_data_.size()) return send_next_write_chunk();
        return after_writes();
    case BrowserState::Truncating:
        return finish_upload();
    case BrowserState::OpSent: {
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
        op_kind_ = FtpOpKind::NoOp;
        return std::nullopt;
    }
    case BrowserState::Idle:
    case BrowserState::DownloadResetting: // the download engine's
    case BrowserState::Opening:
    case BrowserState::BurstReading:
    case BrowserState::GapReading:
        break;
    }
    return std::nullopt;
}

std::optional<Message> FtpBrowser::on_nak(const Packet& reply) {
    const NakError err = read_nak(reply);
    if (is_resetting(state_)) return after_reset(); // nothing to reset is fine
    switch (state_) {
    case BrowserState::ListingDir:
        if (err.code == static_cast<std::uint8_t>(NakCode::Eof)) return finish_listing();
        break;
    case BrowserState::OpeningForWrite:
        if (write_fallback_) break;
        if (err.code == static_cast<std::uint8_t>(NakCode::FileExists) && !removed_existing_) {
            // Replace the file rather than overwrite it in place.
            log()->info("FTP browser: {} exists — removing it before creating it again",
                        upload_path_);
            removed_existing_ = true;
            retries_ = 0;
            return enter(BrowserState::UploadRemoving);
        }
        log()->warn("FTP browser: CreateFile refused (err={}, errno={}) — falling back to "
                    "OpenFileWO (the file is truncated to the upload length afterwards)",
                    err.code, err.errno_value);
        write_fallback_ = true;
        retries_ = 0;
        return current_request();
    case BrowserState::UploadRemoving:
        log()->warn("FTP browser: RemoveFile refused (err={}, errno={}) — falling back to "
                    "OpenFileWO (the file is truncated to the upload length afterwards)",
                    err.code, err.errno_value);
        write_fallback_ = true;
        retries_ = 0;
        return enter(BrowserState::OpeningForWrite);
    case BrowserState::Truncating:
        // The bytes are on the vehicle, but an older, longer file's tail may follow them.
        fail(fmt::format("File written but not truncated: {}", nak_text(err)));
        return std::nullopt;
    default:
        break;
    }
    if (names_the_file(err.code)) {
        fail(nak_text(err));
        return std::nullopt;
    }
    if (retries_ < browser_max_retries) {
        ++retries_;
        log()->warn("FTP browser: NAK err={} errno={} req_op={}, retry #{}", err.code,
                    err.errno_value, static_cast<unsigned>(reply.req_opcode), retries_);
        return current_request();
    }
    fail(nak_text(err));
    return std::nullopt;
}

std::optional<Message> FtpBrowser::current_request() {
    switch (state_) {
    case BrowserState::Idle:
    case BrowserState::DownloadResetting: // the download engine's
    case BrowserState::Opening:
    case BrowserState::BurstReading:
    case BrowserState::GapReading:
        break;
    case BrowserState::ListResetting:
    case BrowserState::UploadResetting:
    case BrowserState::OpResetting:
        return reset_sessions();
    case BrowserState::ListingDir:
        return path_request(Opcode::ListDirectory, list_path_, list_offset_);
    case BrowserState::UploadRemoving:
        return path_request(Opcode::RemoveFile, upload_path_);
    case BrowserState::OpeningForWrite:
        return path_request(write_fallback_ ? Opcode::OpenFileWO : Opcode::CreateFile,
                            upload_path_);
    case BrowserState::Writing:
        return send_next_write_chunk();
    case BrowserState::Truncating:
        return path_request(Opcode::TruncateFile, upload_path_,
                            static_cast<std::uint32_t>(upload_data_.size()));
    case BrowserState::OpSent:
        if (op_kind_ == FtpOpKind::NoOp) return std::nullopt;
        return path_request(op_opcode(op_kind_), op_path_);
    }
    return std::nullopt;
}

// ---------------------------------------------------------------------------------------------
// Listing

std::optional<Message> FtpBrowser::on_listing(std::span<const std::uint8_t> data) {
    const ListingChunk chunk = parse_listing(data);
    std::size_t added = 0;
    for (const auto& entry : chunk.entries) {
        if (!entry_names_.insert(entry.name).second) continue;
        entries_.push_back(entry);
        ++added;
    }
    if (chunk.raw_count == 0) return finish_listing();
    if (entries_.size() >= listing_cap) {
        log()->warn("FTP browser: listing capped at {} entries", listing_cap);
        return finish_listing();
    }
    if (added == 0) {
        // A vehicle that keeps sending names already listed would keep the listing going forever.
        log()->warn("FTP browser: listing capped at {} entries", entries_.size());
        return finish_listing();
    }
    list_offset_ += chunk.raw_count;
    return current_request();
}

std::optional<Message> FtpBrowser::finish_listing() {
    state_ = BrowserState::Idle;
    progress_.reset();
    results_.push_back(protocol::FtpResultMsg::Listing{list_path_, std::move(entries_)});
    entries_ = {};
    entry_names_ = {};
    return std::nullopt;
}

// ---------------------------------------------------------------------------------------------
// Download

std::optional<Message> FtpBrowser::after_download_step(std::optional<Message> next) {
    if (download_->done()) {
        results_.push_back(
            protocol::FtpResultMsg::Downloaded{download_path_, download_->take_data()});
    } else if (download_->failed()) {
        results_.push_back(protocol::FtpResultMsg::Failed{download_->error()});
    } else {
        progress_ = download_->progress();
        return next;
    }
    progress_.reset();
    end_download();
    return next; // the TerminateSession of a finished download
}

void FtpBrowser::end_download() {
    download_trail_ = download_->trail(now_);
    seq_ = download_->seq();
    session_ = download_->session();
    download_.reset();
}

// ---------------------------------------------------------------------------------------------
// Upload

std::optional<Message> FtpBrowser::send_next_write_chunk() {
    if (write_offset_ >= upload_data_.size()) return std::nullopt;
    chunk_end_ = std::min(write_offset_ + max_data, upload_data_.size());
    return request(Opcode::WriteFile, session_, static_cast<std::uint32_t>(write_offset_),
                   std::span(upload_data_).subspan(write_offset_, chunk_end_ - write_offset_));
}

std::optional<Message> FtpBrowser::after_writes() {
    if (!write_fallback_) return finish_upload();
    // OpenFileWO does not truncate: cut an older, longer file to the new length.
    return enter(BrowserState::Truncating);
}

std::optional<Message> FtpBrowser::finish_upload() {
    state_ = BrowserState::Idle;
    progress_.reset();
    upload_data_ = {};
    results_.push_back(protocol::FtpResultMsg::Uploaded{upload_path_});
    return request(Opcode::TerminateSession, session_, 0, {});
}

// ---------------------------------------------------------------------------------------------

void FtpBrowser::fail(std::string message) {
    log()->error("FTP browser: {}", message);
    state_ = BrowserState::Idle;
    progress_.reset();
    release();
    results_.push_back(protocol::FtpResultMsg::Failed{std::move(message)});
}

void FtpBrowser::release() {
    if (download_) end_download();
    upload_data_ = {};
    entries_ = {};
    entry_names_ = {};
}

} // namespace mavlink_ftp
