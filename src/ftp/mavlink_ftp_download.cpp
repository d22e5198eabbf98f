// Reading one file over MAVLink FTP: the open, the bursts, the reads of what they lost.
#include "ftp/mavlink_ftp_download.hpp"

#include "ftp/log.hpp"
#include "util/clock.hpp"

#include <algorithm>
#include <fmt/format.h>

namespace mavlink_ftp {

namespace {

constexpr auto full_read = static_cast<std::uint8_t>(max_data);
// The requests of an open with the burst read behind it: the reset, the open, the burst read and
// the read behind that; with a read alone behind it.
constexpr std::size_t open_with_burst = 4;
constexpr std::size_t open_with_read = 3;
// Plain reads that ask whether a burst read taken for lost streams: two, as one lost on the way
// would cost the whole wait again.
constexpr std::size_t probe_reads = 2;

// A refusal that asking again cannot change: the vehicle takes the request itself as invalid (the
// autopilot's packed parameter file, for one, refuses a read of another size than the session's
// first so).
bool refused_for_good(NakError err) {
    constexpr std::uint8_t invalid_argument = 22; // EINVAL
    return err.code == static_cast<std::uint8_t>(NakCode::FailErrno) &&
           err.errno_value == invalid_argument;
}

bool is(NakError err, NakCode code) {
    return err.code == static_cast<std::uint8_t>(code);
}

// A refusal of an open that a file still open in the session explains: had the reset before it
// arrived, the session would have been free.
bool session_refusal(NakError err) {
    return is(err, NakCode::Fail) || is(err, NakCode::InvalidSession) ||
           is(err, NakCode::NoSessionsAvailable);
}

std::uint32_t packets_in(std::uint64_t bytes) {
    return static_cast<std::uint32_t>((bytes + max_data - 1) / max_data);
}

std::string mib(std::uint64_t bytes) {
    return fmt::format("{} MiB", bytes >> 20);
}

} // namespace

FtpDownload::FtpDownload(std::string path, const DownloadRules& rules, RequestLedger& ledger,
                         Instant now)
    : ledger_(&ledger), path_(std::move(path)), rules_(rules), id_(ledger.open_transfer()),
      created_(now) {}

FtpDownload::FtpDownload(std::string path, std::uint8_t target_system, RequestLedger& ledger,
                         Instant now)
    : FtpDownload(std::move(path), DownloadRules{.target = {target_system, autopilot_component_id}},
                  ledger, now) {}

FtpDownload::~FtpDownload() {
    ledger_->close_transfer(id_);
}

// ---------------------------------------------------------------------------------------------
// Sending

Message FtpDownload::send(Opcode opcode, std::uint32_t offset, std::uint8_t size,
                          std::span<const std::uint8_t> data, std::uint32_t packets) {
    const bool in_session = opcode == Opcode::ReadFile || opcode == Opcode::BurstReadFile ||
                            opcode == Opcode::TerminateSession;
    return ledger_->send(id_,
                         {.target = rules_.target,
                          .opcode = opcode,
                          .session = in_session ? session_ : std::uint8_t{0},
                          .offset = offset,
                          .data = data,
                          .size = size,
                          .packets = packets},
                         now_);
}

std::optional<Message> FtpDownload::next_request(Instant now) {
    now_ = now;
    switch (state_) {
    case DownloadState::Waiting: {
        // A stream an ended transfer asked for is answered first: a reset sent now would wait
        // behind it, and close what it streams. It is waited for while it advances (the clock
        // holds meanwhile), else a while at most.
        const auto ahead = ledger_->streams_ahead(rules_.target, id_, now);
        waiting_for_.reset();
        if (ahead.others_advance) {
            waiting_for_ = ahead.others_left;
            created_ = now;
            return std::nullopt;
        }
        if (ahead.others && now - created_ < leftovers_wait) return std::nullopt;
        state_ = DownloadState::Resetting;
        last_progress_ = now;
        created_ = now; // from here on, the time-outs count
        return next_open_request();
    }
    case DownloadState::Resetting:
    case DownloadState::Opening:
        return next_open_request();
    case DownloadState::BurstReading:
        return next_burst_request();
    case DownloadState::FillingGaps: {
        const std::uint32_t upto = read_end();
        return next_read(end_unknown_at(upto) ? upto + 1 : upto);
    }
    case DownloadState::Closed:
        break;
    case DownloadState::Done:
        // The session is closed on the way out, when the vehicle has room for the request.
        if (!terminate_due_ || ledger_->room(rules_.target) == 0) return std::nullopt;
        terminate_due_ = false;
        return send(Opcode::TerminateSession, 0, 0);
    case DownloadState::Failed:
        break;
    }
    return std::nullopt;
}

std::optional<Message> FtpDownload::next_open_request() {
    const std::size_t room = ledger_->room(rules_.target);
    const bool open_behind = !browsing();
    if (!attempt_.reset_sent) {
        // A stream an earlier attempt asked for is answered first: the reset would wait behind it
        // and close what it streams. (Another transfer's is waited for a while, at most.)
        const auto ahead = ledger_->streams_ahead(rules_.target, id_, now_);
        if (ahead.own || (ahead.others && now_ - created_ < leftovers_wait)) return std::nullopt;
        if (room < (open_behind ? 2u : 1u)) return std::nullopt;
        attempt_.reset_sent = true;
        // The burst read goes behind the open only where its stream can be nothing but this
        // open's file: were the reset lost, a file the station left open in the session would
        // stream instead.
        attempt_.burst_behind =
            open_behind && room >= open_with_burst && !ledger_->renames_sessions(rules_.target) &&
            !ledger_->file_may_be_open(rules_.target, ledger_->last_order() + 1);
        attempt_.read_behind = open_behind && !attempt_.burst_behind && room >= open_with_read;
        return send(Opcode::ResetSessions, 0, 0);
    }
    if (room == 0) return std::nullopt;
    if (!attempt_.open_sent) {
        if (!open_behind && !attempt_.reset_answered) return std::nullopt;
        attempt_.open_sent = true;
        Message open = send(Opcode::OpenFileRO, 0, 0, path_bytes(path_));
        attempt_.open_order = ledger_->last_order();
        return open;
    }
    if (attempt_.read_behind) {
        if (attempt_.read_sent) return std::nullopt;
        attempt_.read_sent = true;
        reading_.insert(0);
        return send(Opcode::ReadFile, 0, full_read);
    }
    if (!attempt_.burst_behind) return std::nullopt;
    if (!burst_seq_) {
        burst_offset_ = frontier_;
        read_behind_ = burst_offset_;
        return send_burst(burst_packets_reserved);
    }
    return send_read_behind();
}

std::optional<Message> FtpDownload::next_burst_request() {
    // The reads that ask whether a burst read taken for lost streams.
    while (!probes_due_.empty()) {
        if (ledger_->room(rules_.target) == 0) return std::nullopt;
        const std::uint32_t at = probes_due_.front();
        probes_due_.erase(probes_due_.begin());
        if (reading_.contains(at)) continue; // a read out already asks
        reading_.insert(at);
        return send(Opcode::ReadFile, at, full_read);
    }
    if (burst_due_) {
        if (ledger_->room(rules_.target) == 0) return std::nullopt;
        burst_due_ = false;
        const auto last = limit();
        const std::uint32_t packets =
            last ? std::clamp(packets_in(*last - std::min(*last, burst_offset_)), 1u,
                              burst_packets_reserved)
                 : burst_packets_reserved;
        return send_burst(packets);
    }
    if (auto read = send_read_behind()) return read;
    return next_read(frontier_);
}

Message FtpDownload::send_burst(std::uint32_t packets) {
    burst_held_ = image_.held();
    Message msg = send(Opcode::BurstReadFile, burst_offset_, full_read, {}, packets);
    burst_seq_ = decode(msg.payload).seq;
    return msg;
}

std::optional<Message> FtpDownload::send_read_behind() {
    if (!read_behind_ || ledger_->room(rules_.target) == 0) return std::nullopt;
    std::uint32_t at = *std::exchange(read_behind_, std::nullopt);
    // The burst's last packet already here (an earlier stream brought it): the last of its
    // packets still missing instead, so the stream's end is still heard at once.
    while (image_.first_missing(at, at + max_data) != at) {
        if (at < burst_offset_ + max_data) return std::nullopt;
        at -= static_cast<std::uint32_t>(max_data);
    }
    if (reading_.contains(at)) return std::nullopt;
    reading_.insert(at);
    return send(Opcode::ReadFile, at, full_read);
}

std::optional<Message> FtpDownload::next_read(std::uint32_t limit) {
    if (ledger_->room(rules_.target) == 0) return std::nullopt;
    std::uint32_t from = 0;
    while (const auto at = image_.first_missing(from, limit)) {
        // A read outstanding that covers it: look past that read.
        const auto after = reading_.upper_bound(*at);
        if (after != reading_.begin()) {
            const std::uint64_t covered = std::uint64_t{*std::prev(after)} + max_data;
            if (covered > *at) {
                if (covered >= limit) return std::nullopt;
                from = static_cast<std::uint32_t>(covered);
                continue;
            }
        }
        reading_.insert(*at);
        return send(Opcode::ReadFile, *at, full_read);
    }
    return std::nullopt;
}

// ---------------------------------------------------------------------------------------------
// Answers

void FtpDownload::handle_answer(const LedgerAnswer& a, Instant now) {
    if (!busy()) return;
    now_ = now;
    if (a.request.attempt != ledger_->attempt(id_)) {
        take_earlier_stream(a);
        return;
    }
    answered_ = true;
    const bool read =
        a.request.opcode == Opcode::ReadFile || a.request.opcode == Opcode::BurstReadFile;
    if (read && !a.stale) last_answer_ = now;
    // The file is closed at the vehicle: what it still answers of the reads sent before changes
    // nothing now.
    if (state_ == DownloadState::Closed) return;
    const std::uint64_t held = image_.held();
    switch (a.request.opcode) {
    case Opcode::ResetSessions:
        on_reset_answer(a);
        break;
    case Opcode::OpenFileRO:
        if (a.reply.opcode == Opcode::Ack) last_progress_ = now;
        on_open_answer(a);
        break;
    case Opcode::BurstReadFile:
        if (a.reply.opcode == Opcode::Nak)
            on_burst_refused(a);
        else
            on_burst_packet(a);
        break;
    case Opcode::ReadFile:
        on_read_answer(a);
        break;
    default:
        break;
    }
    // Only new bytes are progress: an EOF that moves where the file may end without confirming
    // it, or a refusal, shows the vehicle alive, not the download any further. (One that confirms
    // the end has completed the file.)
    if (image_.held() > held) {
        last_progress_ = now;
        retries_ = 0;
    } else if (a.again && !a.stale) {
        // The radio carried a burst read twice and the vehicle streams it again: nothing new,
        // but the vehicle is at work for this download, and the clock waits for it (for as long
        // as a copy or two of it last: a vehicle that streams it over and over shows nothing).
        last_progress_ = now;
    }
    if (busy()) absorb_lost();
}

void FtpDownload::take_earlier_stream(const LedgerAnswer& a) {
    if (state_ == DownloadState::Closed || a.stale ||
        std::find(streams_kept_.begin(), streams_kept_.end(), a.request.attempt) ==
            streams_kept_.end())
        return;
    if (a.reply.opcode == Opcode::Nak) {
        // The EOF that closes it: the stream went to where the file may end, and what it lost is
        // read, never streamed again.
        if (!is(read_nak(a.reply), NakCode::Eof)) return;
        answered_ = true;
        burst_eof(a);
        check_complete();
        return;
    }
    if (!a.placed) return;
    answered_ = true;
    last_answer_ = now_;
    const std::uint64_t held = image_.held();
    const auto bytes = a.reply.data();
    if (!take_bytes(a.reply.offset, bytes)) return;
    if (!a.again) reach(a.reply.offset, bytes.size());
    if (bytes.size() < max_data && !short_answer(std::uint64_t{a.reply.offset} + bytes.size()))
        return;
    check_complete();
    if (image_.held() > held) {
        last_progress_ = now_;
        retries_ = 0;
    }
}

void FtpDownload::on_reset_answer(const LedgerAnswer& a) {
    if (a.request.attempt != ledger_->attempt(id_)) return;
    attempt_.reset_answered = true;
    if (state_ == DownloadState::Resetting) state_ = DownloadState::Opening;
}

void FtpDownload::on_open_answer(const LedgerAnswer& a) {
    if (state_ != DownloadState::Resetting && state_ != DownloadState::Opening) return;
    const Packet& reply = a.reply;
    if (reply.opcode == Opcode::Nak) {
        const NakError err = read_nak(reply);
        if (!attempt_.reset_answered && session_refusal(err)) {
            // The reset before it may not have arrived, and a file still open in the session then
            // explains the refusal: the open goes again behind a reset of its own.
            if (!refusal_counted(reply, err)) return;
            new_attempt("the open was refused before the reset was answered");
            return;
        }
        if (!browsing()) {
            error_ = fmt::format("open NAK err={} — FC may not support FTP params", err.code);
            log()->warn("FTP: {}", error_);
            state_ = DownloadState::Failed;
            return;
        }
        if (refusal_counted(reply, err)) new_attempt("the open was refused");
        return;
    }
    session_ = reply.session;
    const auto size = reported_file_size(reply);
    if (size && *size > rules_.max_size) {
        if (browsing())
            fail(fmt::format("FC reported file size exceeds {} — rejecting", mib(rules_.max_size)));
        else
            fail(fmt::format("{} reported size {} bytes exceeds the limit of {} bytes — giving up",
                             path_, *size, rules_.max_size));
        return;
    }
    if (file_size_ && size != file_size_) {
        fail(fmt::format("{} changed while it was read ({} bytes, then {})", path_, *file_size_,
                         size.value_or(0)));
        return;
    }
    if (size && !file_size_) {
        file_size_ = size;
        log()->info("{}: {} opened, size={} bytes", voice(), path_, *size);
    }
    retries_ = 0;
    if (attempt_.burst_behind && burst_seq_ && reply.session == 0) {
        // The burst read behind the open is the file's: it streams.
        state_ = DownloadState::BurstReading;
        burst_due_ = false;
        read_behind_.reset();
        check_complete(); // an empty file
        return;
    }
    if (attempt_.burst_behind || (attempt_.read_behind && reply.session != 0)) {
        // Opened in a session of the vehicle's own: what went behind the open in session 0 can
        // only be refused, and reaches this download no more.
        ledger_->begin_attempt(id_);
        reading_.clear();
    }
    check_complete(); // an empty file
    if (!busy()) return;
    // The read behind the open brings the first bytes: the rest is read after them.
    const bool first_read = attempt_.read_behind && reply.session == 0 && reading_.contains(0);
    read_from(first_read ? static_cast<std::uint32_t>(max_data) : 0);
}

void FtpDownload::read_from(std::uint32_t from) {
    // Where a stream of the file has come already (an earlier attempt's, its open's answer lost)
    // to where the file may end, or to a short rest from it, what that stream lost is read as any
    // gap is: never streamed again. Else a burst, past what it brought.
    const std::uint32_t streamed = std::max(frontier_, eof_hint_.value_or(0));
    const std::uint64_t near = std::uint64_t{streamed} + short_rest_reads * max_data;
    const auto last = limit();
    if ((last && *last <= from) || (streamed > 0 && (eof_hint_ || (last && *last <= near)))) {
        state_ = DownloadState::FillingGaps;
        return;
    }
    start_burst(std::max(from, frontier_));
}

bool FtpDownload::streams_the_file() const {
    // Else it may be a file an earlier open left in the session.
    return attempt_.burst_behind && burst_seq_ && attempt_.open_sent &&
           (attempt_.reset_answered ||
            !ledger_->file_may_be_open(rules_.target, attempt_.open_order));
}

bool FtpDownload::adopt_open_file(const Packet& reply) {
    if (!(attempt_.burst_behind || attempt_.read_behind) || reply.session != 0) return false;
    if (!attempt_.reset_answered && ledger_->file_may_be_open(rules_.target, attempt_.open_order))
        return false; // it may be a file an earlier open left in the session
    log()->info("{}: {} open's answer lost: the file is read behind it", voice(), path_);
    session_ = 0;
    if (attempt_.read_behind) {
        read_from(static_cast<std::uint32_t>(max_data));
        return true;
    }
    state_ = DownloadState::BurstReading;
    burst_due_ = false;
    read_behind_.reset();
    return true;
}

void FtpDownload::on_burst_packet(const LedgerAnswer& a) {
    const Packet& reply = a.reply;
    if ((state_ == DownloadState::Resetting || state_ == DownloadState::Opening) &&
        !(burst_seq_ == a.request.seq && adopt_open_file(reply)))
        return;
    const auto bytes = reply.data();
    // A burst's packets lie one after another from where it starts, each in its place in the
    // stream: a packet whose offset and place disagree carries none of the file's bytes (though it
    // may still end the stream).
    if (a.placed) {
        if (!take_bytes(reply.offset, bytes)) return;
        if (!a.again) reach(reply.offset, bytes.size());
        if (bytes.size() < max_data && !short_answer(std::uint64_t{reply.offset} + bytes.size()))
            return;
    }
    check_complete();
    if (!busy() || a.again || state_ != DownloadState::BurstReading) return;
    if (burst_seq_ != a.request.seq) return;
    // Its stream came: the reads that ask whether it streams are answered after it, as gaps'.
    forget_probes();
    const auto last = limit();
    if (a.stream_end || (last && frontier_ >= *last)) burst_over(false);
}

void FtpDownload::on_burst_refused(const LedgerAnswer& a) {
    const NakError err = read_nak(a.reply);
    // The EOF of the burst read behind the open, its data lost with the open's answer: the
    // vehicle read the file for it, so it carried out the open, and the stream is over.
    if (is(err, NakCode::Eof) && burst_seq_ == a.request.seq &&
        (state_ == DownloadState::Resetting || state_ == DownloadState::Opening))
        (void)adopt_open_file(a.reply);
    const bool current = state_ == DownloadState::BurstReading && burst_seq_ == a.request.seq;
    if (is(err, NakCode::Eof)) {
        burst_eof(a);
        check_complete();
        if (busy() && current) burst_over(true);
        return;
    }
    if (!current) return;
    burst_seq_.reset();
    if (session_closed(a, err)) return;
    if (refused_for_good(err)) {
        fail(browsing() ? nak_text(err)
                        : fmt::format("{} refused the burst read at {} ({}) — giving up", path_,
                                      a.request.offset, nak_text(err)));
        return;
    }
    if (is(err, NakCode::UnknownCommand)) {
        log()->warn("{}: BurstRead not supported, falling back to ReadFile", voice());
        if (!limit()) {
            fail("FC does not support burst read and did not report a file size");
            return;
        }
        state_ = DownloadState::FillingGaps;
        check_complete();
        return;
    }
    if (refusal_counted(a.reply, err)) start_burst(frontier_);
}

void FtpDownload::burst_eof(const LedgerAnswer& a) {
    // The packets before it lie one after another from the request's offset; some vehicles put
    // the file's end in its offset, others the last packet's or nothing. Where the file may end,
    // for the reads that confirm it.
    std::uint64_t hint = std::uint64_t{a.request.offset} +
                         std::uint64_t{std::max<std::uint32_t>(a.index, 1) - 1} * max_data;
    hint = std::max<std::uint64_t>(hint, a.reply.offset);
    hint = std::min<std::uint64_t>(hint, limit().value_or(UINT32_MAX));
    if (!browsing()) log()->info("FTP: burst EOF at {} bytes", frontier_);
    eof_hint_ = static_cast<std::uint32_t>(std::max<std::uint64_t>(hint, eof_hint_.value_or(0)));
}

void FtpDownload::on_read_answer(const LedgerAnswer& a) {
    const std::uint32_t at = a.request.offset;
    reading_.erase(at);
    if ((state_ == DownloadState::Resetting || state_ == DownloadState::Opening) &&
        (a.reply.opcode != Opcode::Ack || !adopt_open_file(a.reply)))
        return;
    const bool probe = state_ == DownloadState::BurstReading && probes_.contains(at);
    take_read(a);
    if (!probe || !busy() || state_ != DownloadState::BurstReading || probes_.empty()) return;
    // A read that asked whether the burst read taken for lost streams is answered before any of
    // its stream: the vehicle answers in order, so the burst read was lost. The reads stand for
    // the burst's first packets, and the burst goes again past them.
    const std::uint64_t past = std::uint64_t{*probes_.rbegin()} + max_data;
    frontier_ = static_cast<std::uint32_t>(std::max<std::uint64_t>(
        frontier_, std::min<std::uint64_t>(past, limit().value_or(UINT32_MAX))));
    forget_probes();
    burst_over(false);
}

void FtpDownload::take_read(const LedgerAnswer& a) {
    const Packet& reply = a.reply;
    const std::uint32_t at = a.request.offset;
    if (reply.opcode == Opcode::Nak) {
        const NakError err = read_nak(reply);
        if (is(err, NakCode::Eof)) {
            if (eof_at(at)) check_complete();
            return;
        }
        if (refused_for_good(err)) {
            fail(browsing() ? nak_text(err)
                            : fmt::format("{} refused the read of {} bytes at {} ({}) — giving up",
                                          path_, max_data, at, nak_text(err)));
            return;
        }
        if (session_closed(a, err)) return;
        refusal_counted(reply, err); // the read is planned again unless the download failed
        return;
    }
    // The answer to a read names the read's offset; one that names another is not the file's.
    if (reply.offset != at) return;
    const auto bytes = reply.data();
    if (!take_bytes(at, bytes)) return;
    if (bytes.size() < max_data && !short_answer(std::uint64_t{at} + bytes.size())) return;
    check_complete();
}

void FtpDownload::absorb_lost() {
    for (const LedgerEvent& event : ledger_->take_lost(id_)) {
        if (!busy()) return;
        const LedgerEntry& request = event.request;
        switch (request.opcode) {
        case Opcode::ResetSessions:
        case Opcode::OpenFileRO:
            // The attempt's answer did not come: the next attempt, once what went behind the open
            // has settled too (below). (An answered open has moved on, and the lost reset before
            // it does not matter.)
            if ((state_ == DownloadState::Resetting || state_ == DownloadState::Opening) &&
                request.attempt == ledger_->attempt(id_) &&
                (request.opcode == Opcode::OpenFileRO || !attempt_.open_sent))
                attempt_.unanswered = true;
            break;
        case Opcode::BurstReadFile:
            if (state_ != DownloadState::BurstReading || burst_seq_ != request.seq) break;
            if (event.what == Unanswered::StreamOver) {
                log()->debug("{}: {} burst over at {} bytes without its end", voice(), path_,
                             frontier_);
                burst_over(false);
            } else if (request.may_stream && probes_.empty() && !ledger_->pace().packet_time()) {
                // The vehicle may be busy with it, its first packets lost, or it was lost with
                // the read behind it: before the pace of a stream is known, its wait may be
                // shorter than such a loss lasts, and a burst read again would stream the file a
                // second time. Plain reads of its first packets ask; the stream, should it come
                // first, is still this burst's. (Once the pace is known it was waited for as long
                // as a stream's silence: no stream hides that long, and it goes again.)
                log()->info("{}: {} burst read at {} brought nothing: reads ask whether it "
                            "streams",
                            voice(), path_, burst_offset_);
                read_behind_.reset();
                ask_whether_it_streams();
            } else {
                log()->info("{}: {} burst read at {} brought nothing: asked for again", voice(),
                            path_, burst_offset_);
                burst_again();
            }
            break;
        case Opcode::ReadFile:
            reading_.erase(request.offset);
            // The reads that asked whether a burst read streams went unanswered too: the burst
            // read goes again.
            if (state_ == DownloadState::BurstReading && probes_.erase(request.offset) > 0 &&
                probes_.empty()) {
                log()->info("{}: {} burst read at {} brought nothing: asked for again", voice(),
                            path_, burst_offset_);
                burst_again();
            }
            break;
        default:
            break;
        }
    }
    // The burst read behind an open whose answer was lost may still stream: its first packet
    // shows the open carried out, and the stream is the file's (`adopt_open_file`). The open goes
    // again only once nothing of the attempt can come; should its stream come after all, later
    // than its first packets were waited for, it is still the file's.
    if (busy() && attempt_.unanswered &&
        (state_ == DownloadState::Resetting || state_ == DownloadState::Opening) &&
        ledger_->outstanding(id_) == 0) {
        if (streams_the_file()) streams_kept_.push_back(ledger_->attempt(id_));
        new_attempt("no answer");
    }
}

void FtpDownload::on_timer(Instant now) {
    if (!busy()) return;
    now_ = now;
    ledger_->expire(now);
    absorb_lost();
    if (!busy()) return;
    if (state_ == DownloadState::Closed) {
        // No restart ended it: the vehicle closed the file while it kept running (its sessions
        // were reset, or timed out).
        if (ledger_->heard_for(rules_.target, closed_at_, now) >= restart_verdict_wait ||
            link_dead(*ledger_, rules_.target, now))
            fail(std::string(session_closed_failure));
        return;
    }
    if (state_ == DownloadState::Resetting || state_ == DownloadState::Opening) {
        // The open went out before an earlier transfer's stream showed itself still running: it
        // waits behind that stream at the vehicle, and the clock holds while the stream advances.
        const auto ahead = ledger_->streams_ahead(rules_.target, id_, now);
        waiting_for_.reset();
        if (!ahead.others_advance) return;
        waiting_for_ = ahead.others_left;
        last_progress_ = now;
        created_ = now;
    } else if (state_ != DownloadState::Waiting) {
        waiting_for_.reset();
    }
}

bool FtpDownload::timed_out(Instant now) const {
    if (!busy() || state_ == DownloadState::Closed) return false;
    // Behind a stream the clocks hold through a fade of the link, but not once it is dead.
    if (waiting_for_ && link_dead(*ledger_, rules_.target, now)) return true;
    if (state_ == DownloadState::Waiting) return false;
    if (browsing())
        return timebase::whole_seconds(last_progress_, now) >= browser_download_timeout.count();
    // A fade is no sign that the vehicle does not answer: the clocks count only the time the link
    // carried its messages, and a link that has carried none for long is dead.
    if (link_dead(*ledger_, rules_.target, now)) return true;
    // No answer yet: the vehicle silent (answering nothing that stands ahead either) for long.
    if (!answered_)
        return ledger_->heard_for(rules_.target,
                                  std::max(created_, ledger_->last_news(rules_.target)),
                                  now) >= download_first_answer_timeout;
    return ledger_->heard_for(rules_.target, last_progress_, now) >= download_timeout;
}

void FtpDownload::handle_timeout(Instant now) {
    if (!busy()) return;
    now_ = now;
    if (waiting_for_ && link_dead(*ledger_, rules_.target, now)) {
        log()->error("{}: nothing heard from the vehicle for {} s, giving up", voice(),
                     dead_link_silence.count());
        fail(std::string(timeout_link_silent));
        return;
    }
    if (retries_ >= download_max_retries) {
        log()->error("{}: timeout, giving up", voice());
        std::string_view why =
            timeout_failure(*ledger_, rules_.target, now, browser_download_timeout);
        // Not silent: it answered what was asked, with none of the file's bytes.
        if (why == timeout_silent && answered_ && now - last_answer_ < browser_download_timeout)
            why = timeout_no_data;
        fail(std::string(why));
        return;
    }
    // The requests outstanding stay: the vehicle may still answer them, and each is asked for
    // again once its own wait is over.
    ++retries_;
    log()->warn("{}: timeout, retry #{}", voice(), retries_);
    last_progress_ = now;
}

// ---------------------------------------------------------------------------------------------
// Steps

void FtpDownload::new_attempt(std::string_view why) {
    log()->info("{}: {} — opened again ({})", voice(), path_, why);
    ledger_->begin_attempt(id_);
    attempt_ = {};
    session_ = 0;
    burst_seq_.reset();
    read_behind_.reset();
    forget_probes();
    reading_.clear();
    state_ = DownloadState::Resetting;
}

void FtpDownload::start_burst(std::uint32_t offset) {
    state_ = DownloadState::BurstReading;
    burst_offset_ = offset;
    burst_seq_.reset();
    burst_due_ = true;
    read_behind_.reset();
    forget_probes();
    // The read behind the burst: its answer comes once the stream is over, and brings the
    // burst's last packet, the one a loss there would leave unread (where the end is not known,
    // its first packet again).
    const auto last = limit();
    if (!last) {
        read_behind_ = offset;
    } else if (*last > offset) {
        const std::uint32_t packets = std::min(packets_in(*last - offset), burst_packets_reserved);
        if (packets >= 2)
            read_behind_ = offset + (packets - 1) * static_cast<std::uint32_t>(max_data);
    }
}

void FtpDownload::ask_whether_it_streams() {
    const std::uint64_t end = limit().value_or(UINT32_MAX);
    std::uint64_t from = burst_offset_;
    while (probes_.size() < probe_reads && from < end) {
        const auto at =
            image_.first_missing(static_cast<std::uint32_t>(from), static_cast<std::uint32_t>(end));
        if (!at) break;
        probes_.insert(*at);
        probes_due_.push_back(*at);
        from = std::uint64_t{*at} + max_data;
    }
    // Nothing of it missing any more: it is over.
    if (probes_.empty()) burst_over(false);
}

void FtpDownload::forget_probes() {
    probes_due_.clear();
    probes_.clear();
}

void FtpDownload::burst_again() {
    // From where it was to start (what lies before it, read already, is read as gaps).
    start_burst(std::max(frontier_, burst_offset_));
}

void FtpDownload::burst_over(bool eof) {
    burst_seq_.reset();
    burst_due_ = false;
    read_behind_.reset();
    forget_probes();
    check_complete();
    if (!busy()) return;
    const bool brought = image_.held() > burst_held_;
    const std::uint64_t near = std::uint64_t{frontier_} + short_rest_reads * max_data;
    const auto last = limit();
    // Its EOF puts the end near (or the burst brought nothing before it), or the rest is short:
    // plain reads of the rest, and one at the end to confirm it. Else the next burst.
    if ((eof && (!brought || eof_hint_.value_or(0) <= near)) || end_ || (last && *last <= near)) {
        state_ = DownloadState::FillingGaps;
        return;
    }
    start_burst(frontier_);
}

std::optional<std::uint32_t> FtpDownload::limit() const {
    std::optional<std::uint32_t> out = file_size_;
    for (const auto& end : {end_, eof_below_})
        if (end && (!out || *end < *out)) out = end;
    return out;
}

std::uint32_t FtpDownload::read_end() const {
    const auto extent = static_cast<std::uint32_t>(image_.extent());
    const auto last = limit();
    if (end_) return *last;
    // A burst's EOF puts the end here: the bytes up to it are read, the end is then confirmed.
    if (eof_hint_) return std::min(std::max(extent, *eof_hint_), last.value_or(UINT32_MAX));
    return last ? *last : extent;
}

bool FtpDownload::end_unknown_at(std::uint32_t offset) const {
    const auto last = limit();
    return !last || offset < *last;
}

bool FtpDownload::take_bytes(std::uint32_t offset, std::span<const std::uint8_t> bytes) {
    std::uint64_t end = std::uint64_t{offset} + bytes.size();
    // Past the size the open reported: not kept (the reported size is the file's).
    if (file_size_) {
        if (offset >= *file_size_) return true;
        end = std::min<std::uint64_t>(end, *file_size_);
    } else if (end > rules_.max_size) {
        if (browsing())
            fail(fmt::format("FC sent data past {} — rejecting", mib(rules_.max_size)));
        else
            fail(fmt::format("{} reply data ends at {} bytes, beyond the limit of {} bytes — "
                             "giving up",
                             path_, end, rules_.max_size));
        return false;
    }
    // Bytes past where the vehicle said the file ends: that statement was not the file's end.
    if (const auto last = limit(); last && end > *last && last != file_size_) {
        if (!contradiction(*last, "sent bytes past where it said the file ends")) return false;
        end_.reset();
        eof_below_.reset();
    }
    image_.put(offset, bytes.first(static_cast<std::size_t>(end - offset)));
    return true;
}

bool FtpDownload::short_answer(std::uint64_t end) {
    if (file_size_ && end >= *file_size_) return true; // the reported size ends it as well
    if (image_.holds_from(end)) return contradiction(end, "said it ends there");
    if (!end_ || end < *end_) end_ = static_cast<std::uint32_t>(end);
    if (file_size_)
        log()->info("{}: {} ends at {} bytes, before the {} reported", voice(), path_, end,
                    *file_size_);
    return true;
}

bool FtpDownload::eof_at(std::uint32_t offset) {
    if (image_.holds_from(offset)) return contradiction(offset, "said it ends there");
    if (!eof_below_ || offset < *eof_below_) eof_below_ = offset;
    return true;
}

bool FtpDownload::contradiction(std::uint64_t at, std::string_view what) {
    const std::string text =
        fmt::format("{} {} at {} bytes, but bytes past it have arrived", path_, what, at);
    if (retries_ >= download_max_retries) {
        fail(fmt::format("{} — it changed while it was read", text));
        return false;
    }
    ++retries_;
    log()->warn("{}: {}: asked again (#{})", voice(), text, retries_);
    return true;
}

void FtpDownload::reach(std::uint32_t offset, std::size_t bytes) {
    const std::uint64_t reached = std::uint64_t{offset} + bytes;
    frontier_ = static_cast<std::uint32_t>(std::min<std::uint64_t>(
        std::max<std::uint64_t>(frontier_, reached), limit().value_or(UINT32_MAX)));
}

void FtpDownload::check_complete() {
    if (!busy()) return;
    if (const auto last = limit(); last && image_.complete(*last)) finish(*last);
}

void FtpDownload::finish(std::uint32_t end) {
    state_ = DownloadState::Done;
    waiting_for_.reset();
    data_ = image_.take(end);
    terminate_due_ = true;
    log()->info("{}: download complete, {} bytes", voice(), data_.size());
}

Bytes FtpDownload::take_data() {
    return std::move(data_);
}

bool FtpDownload::session_closed(const LedgerAnswer& a, NakError err) {
    if (!browsing() || !(is(err, NakCode::FileNotFound) || is(err, NakCode::InvalidSession)))
        return false;
    if (state_ != DownloadState::BurstReading && state_ != DownloadState::FillingGaps) return false;
    if (a.request.session != session_) return false;
    log()->warn("{}: {} — the FC no longer holds the file open in session {} ({})", voice(), path_,
                session_, nak_text(read_nak(a.reply)));
    state_ = DownloadState::Closed;
    closed_at_ = now_;
    closed_news_ = true;
    burst_seq_.reset();
    burst_due_ = false;
    read_behind_.reset();
    forget_probes();
    reading_.clear();
    waiting_for_.reset();
    return true;
}

bool FtpDownload::refusal_counted(const Packet& reply, NakError err) {
    if (browsing() && names_the_file(err.code)) {
        fail(nak_text(err));
        return false;
    }
    if (retries_ >= download_max_retries) {
        fail(browsing() ? nak_text(err) : std::string("too many NAKs, giving up"));
        return false;
    }
    ++retries_;
    if (browsing()) {
        log()->warn("FTP browser: NAK err={} errno={} req_op={}, retry #{}", err.code,
                    err.errno_value, static_cast<unsigned>(reply.req_opcode), retries_);
    } else {
        log()->warn("FTP: NAK err={} req_op={}, retry #{}", err.code,
                    static_cast<unsigned>(reply.req_opcode), retries_);
    }
    return true;
}

void FtpDownload::fail(std::string reason) {
    log()->error("{}: {}", voice(), reason);
    error_ = std::move(reason);
    state_ = DownloadState::Failed;
}

protocol::FtpProgress FtpDownload::progress() const {
    const auto held =
        static_cast<std::uint32_t>(std::min<std::uint64_t>(image_.held(), UINT32_MAX));
    if (done())
        return {static_cast<std::uint32_t>(data_.size()), static_cast<std::uint32_t>(data_.size())};
    if (file_size_) return {std::min(held, *file_size_), *file_size_};
    return {held, held};
}

} // namespace mavlink_ftp
