// Single-file MAVLink FTP download: ResetSessions, OpenFileRO, burst reads, gap filling.
#include "ftp/log.hpp"
#include "ftp/mavlink_ftp.hpp"
#include "util/clock.hpp"

#include <algorithm>
#include <cstring>

namespace mavlink_ftp {

namespace {

// The words of a user's log lines: "{prefix}: {path} opened, size={} bytes" and
// "{prefix}: {gaps_filled}, {} bytes".
struct Voice {
    std::string_view prefix;
    std::string_view gaps_filled;
};
constexpr Voice load_voice{"FTP", "gaps filled, download complete"};
constexpr Voice browser_voice{"FTP browser", "gaps filled"};

const Voice& voice_of(DownloadUse use) {
    return use == DownloadUse::Browser ? browser_voice : load_voice;
}

// A refusal that asking again cannot change: the vehicle takes the request itself as invalid (the
// autopilot's packed parameter file, for one, answers a read of another size than the session's
// first so).
bool refused_for_good(NakError err) {
    constexpr std::uint8_t invalid_argument = 22; // EINVAL
    return err.code == static_cast<std::uint8_t>(NakCode::FailErrno) &&
           err.errno_value == invalid_argument;
}

std::string mib(std::uint64_t bytes) {
    return fmt::format("{} MiB", bytes >> 20);
}

// The end of the file as the EOF NAK of a burst carries it in its offset. Packets lost at the
// burst's tail leave the span from the last byte received up to that end unread: it becomes a gap,
// read like any other before the download finishes. An end past the file's size or the limit is
// not believed.
void mark_tail_gap(BurstAssembler& file, std::uint32_t end, std::uint64_t limit,
                   const std::string& path, const Voice& voice) {
    if (end <= file.high_water()) return;
    if (end > limit) {
        log()->warn("{}: {} EOF at {} bytes, beyond the {} bytes allowed — ignored", voice.prefix,
                    path, end, limit);
        return;
    }
    log()->info("{}: {} ends at {} bytes: {} bytes of the tail to read", voice.prefix, path, end,
                end - file.high_water());
    file.put(end, {});
}

} // namespace

bool burst_resend_due(const BurstSilence& silence, Instant now) {
    using Wait = Instant::duration;
    const Wait answer = silence.answer_wait;
    Wait wait = silence.packets_heard ? Wait(burst_max_silence) : answer + burst_first_packet_wait;
    if (silence.packet_time) {
        const Wait packets = burst_silent_packets * *silence.packet_time;
        // Since the last packet heard: the next one's own time, and as many again lost.
        wait = silence.packets_heard
                   ? std::max<Wait>(packets + *silence.packet_time, download_min_retry_timeout)
                   : answer + packets;
    }
    return now - silence.since >= std::min<Wait>(wait, burst_max_silence);
}

bool answers(const Packet& reply, std::uint16_t seq, Opcode opcode, std::uint8_t session,
             std::uint16_t span) {
    if (reply.req_opcode != opcode) return false;
    if (static_cast<std::uint16_t>(reply.seq - seq - 1) > span) return false;
    // An open names the session the vehicle gives it; a reset closes them all.
    const bool any_session = opcode == Opcode::ResetSessions || opcode == Opcode::OpenFileRO ||
                             opcode == Opcode::OpenFileWO || opcode == Opcode::CreateFile;
    return any_session || reply.session == session;
}

std::size_t reads_overdue(std::span<const Instant> sent, const ReadPace& pace, Instant now) {
    const Instant::duration late =
        std::max<Instant::duration>(read_late_packets * pace.packet, read_late_min);
    Instant due = pace.last_answer;
    std::size_t overdue = 0;
    for (const Instant at : sent) {
        due = std::max(at + pace.answer, due + pace.packet);
        if (now < due + late) break;
        ++overdue;
    }
    return overdue;
}

FtpDownload::FtpDownload(std::string path, std::uint8_t target_system, Instant now,
                         std::uint64_t max_size)
    : FtpDownload(
          std::move(path),
          DownloadRules{.target = {target_system, autopilot_component_id}, .max_size = max_size},
          now) {}

FtpDownload::FtpDownload(std::string path, const DownloadRules& rules, Instant now)
    : path_(std::move(path)), rules_(rules), last_activity_(now), last_exchange_(now),
      measure_from_(now), packet_time_(rules.packet_time), now_(now), last_answer_(now),
      seq_(static_cast<std::uint16_t>(rules.first_seq + 1)) {
    sent_.push_back({.seq = rules.first_seq, .opcode = Opcode::ResetSessions, .at = now});
}

Message FtpDownload::first_request() const {
    return make_request(rules_.target, {.seq = rules_.first_seq, .opcode = Opcode::ResetSessions});
}

bool FtpDownload::timed_out(Instant now) const {
    return timebase::whole_seconds(last_activity_, now) >= download_timeout.count();
}

std::chrono::milliseconds FtpDownload::retry_timeout() const {
    if (browsing()) return rules_.retry_after;
    return answer_wait();
}

std::chrono::milliseconds FtpDownload::answer_wait() const {
    const auto longest = std::min(rules_.retry_after, download_retry_timeout);
    if (!answered_) return std::min(download_first_retry_timeout, longest);
    if (!slowest_answer_) return longest;
    const auto margin = std::chrono::ceil<std::chrono::milliseconds>(3 * *slowest_answer_ / 2);
    return std::clamp(margin, std::min(download_min_retry_timeout, longest), longest);
}

void FtpDownload::answered_after(Instant::duration wait) {
    slowest_answer_ = slowest_answer_ ? std::max(*slowest_answer_, wait) : wait;
}

Opcode FtpDownload::awaited() const {
    switch (state_) {
    case DownloadState::Resetting:
        return Opcode::ResetSessions;
    case DownloadState::Opening:
        return Opcode::OpenFileRO;
    case DownloadState::BurstReading:
        return Opcode::BurstReadFile;
    case DownloadState::FillingGaps:
        return Opcode::ReadFile;
    case DownloadState::Done:
    case DownloadState::Failed:
        break;
    }
    return Opcode::None;
}

std::optional<Message> FtpDownload::handle_ftp_reply(const Message& msg, Peer from, Instant now) {
    if (!reply_accepted(msg, from, rules_.target)) return std::nullopt;
    now_ = now;
    const Packet reply = decode(msg.payload);
    if (reply.opcode != Opcode::Ack && reply.opcode != Opcode::Nak) return std::nullopt;
    // Only the answer to a request of this download still unanswered counts, and only once: a
    // late answer to an earlier transfer, a copy the radio made, a packet of a stream this
    // download did not ask for are dropped, as is whatever answers a burst read sent in a session
    // the vehicle did not open (its refusal is no failure of the download).
    const std::optional<Sent> sent = take_answered(reply);
    log()->debug("{}: reply seq {} op {} to {} session {} offset {} size {}: {}",
                 voice_of(rules_.use).prefix, reply.seq, static_cast<unsigned>(reply.opcode),
                 static_cast<unsigned>(reply.req_opcode), reply.session, reply.offset, reply.size,
                 !sent         ? "not ours"
                 : sent->stray ? "stray"
                 : sent->ended ? "a stream again"
                               : "ours");
    if (!sent || sent->stray) return std::nullopt;
    const bool ack = reply.opcode == Opcode::Ack;
    if (sent->ended) {
        // A second stream of a burst read the radio carried twice: only bytes still missing. The
        // vehicle answers nothing else while it streams, so the reads behind the stream are not
        // overdue yet.
        last_activity_ = now;
        last_answer_ = now;
        return take_late_bytes(reply, now);
    }
    if (probe_seq_ == sent->seq) return on_probe_answer(reply, now);
    const bool current_burst = sent->opcode == Opcode::BurstReadFile && burst_seq_ == sent->seq;
    if (current_burst && (!ack || reply.burst_complete != 0)) burst_seq_.reset(); // its end
    if (!ack && current_burst && opening()) {
        // The burst read behind the open, refused before the open's answer came: whether that
        // is a refusal of the file or of a session the vehicle did not open, the open's answer
        // tells.
        early_burst_refusal_ = reply;
        return std::nullopt;
    }
    if (state_ == DownloadState::Resetting && reply.req_opcode == Opcode::OpenFileRO) {
        if (!open_out_) {
            // The open was repeated (through a reset) before this answer came: the wait was
            // short.
            if (open_sent_at_) answered_after(now - *open_sent_at_);
            return std::nullopt;
        }
        // The open went out behind the reset, whose answer is lost or late. A refusal may be of
        // a session the reset would have closed: the repeat of both tells. An open that
        // succeeded stands for both (whatever the vehicle answered later arrives behind it).
        if (!ack) return std::nullopt;
        state_ = DownloadState::Opening;
    }
    if (opening() && reply.req_opcode == Opcode::OpenFileRO && !ack && open_copy_seq_ &&
        sent->seq == *open_copy_seq_) {
        // The copy of the open refused while the first may have opened the file (a vehicle that
        // keeps one session refuses a second open). Once the reset has answered, the vehicle
        // answers in order: the first open's answer, due before this one, was lost, and the file
        // is open in a session not known here. The open goes again behind a reset, which closes
        // it. (Before the reset's answer, the first's answer, or the burst, tells.)
        if (state_ != DownloadState::Opening) return std::nullopt;
        last_activity_ = now;
        last_exchange_ = now;
        log()->warn("FTP: {} open's answer lost, opened again", path_);
        return repeat();
    }
    if (opening() && burst_out_ && ack && reply.req_opcode == Opcode::BurstReadFile &&
        !reply.data().empty()) {
        // The burst read behind the open streams: the open succeeded, its answer was lost.
        state_ = DownloadState::BurstReading;
        session_ = reply.session;
    }
    if (state_ == DownloadState::FillingGaps && ack && reply.req_opcode == Opcode::BurstReadFile) {
        // A burst sent twice (its request arrived twice, or was repeated in vain) goes on while
        // the gaps are read: its packets fill what they cover as the reads would, and the reads
        // wait behind it, not overdue yet.
        last_activity_ = now;
        last_answer_ = now;
        if (!covers_missing(reply.offset, reply.data().size())) return std::nullopt;
        last_activity_ = now;
        last_exchange_ = now;
        last_answer_ = now;
        return take_burst_packet(reply);
    }
    // A `Load` download reads the gaps a burst leaves while the burst is still coming: the
    // vehicle answers those reads behind it.
    const bool read_reply = reply.req_opcode == Opcode::ReadFile &&
                            (state_ == DownloadState::FillingGaps ||
                             (state_ == DownloadState::BurstReading && !browsing()));
    const Opcode want = awaited();
    if (want == Opcode::None || (reply.req_opcode != want && !read_reply)) return std::nullopt;
    // Only the answer to a read in flight moves a gap on: a repeated, late or empty one would
    // mark bytes as read that never arrived, and must not hold off the repeat of a lost read. A
    // data answer names its offset; a refusal carries none and is known by its sequence number.
    if (read_reply && ack && reply.data().empty()) return std::nullopt;
    // The answer to a read already taken for lost: its bytes are as good as any.
    if (read_reply && sending_answered_by(reply) == in_flight_.end())
        return ack ? take_late_bytes(reply, now) : std::nullopt;
    last_activity_ = now;
    last_exchange_ = now;
    last_answer_ = now;
    answered_ = true;
    if (measuring_) {
        answered_after(now - measure_from_);
        measuring_ = false;
    }
    measure_from_ = now; // a request made on this reply goes out now
    if (ack) {
        retries_ = 0;
        naks_ = 0;
        if (state_ == DownloadState::BurstReading && !read_reply && !reply.data().empty())
            burst_packet_at(reply.offset, now);
        if (sent->opcode == Opcode::BurstReadFile) burst_last_ = now;
    }
    if (read_reply) return ack ? on_read_ack(reply) : on_read_nak(reply);
    return ack ? on_ack(reply) : on_nak(reply);
}

Message FtpDownload::probe(Instant now) {
    probed_ = true;
    probe_seq_ = seq_;
    probe_at_ = now;
    return fresh(
        request(Opcode::ReadFile, file_.high_water(), static_cast<std::uint8_t>(max_data)));
}

std::optional<Message> FtpDownload::on_probe_answer(const Packet& reply, Instant now) {
    probe_seq_.reset();
    // A refusal tells nothing of the stream; the burst's own wait goes on.
    if (reply.opcode != Opcode::Ack || reply.data().empty()) return std::nullopt;
    const bool heard = burst_heard_;
    const bool over = state_ == DownloadState::BurstReading && (!heard || burst_last_ <= probe_at_);
    if (!over) return take_late_bytes(reply, now);
    // Answered while no packet came: the vehicle carries out its requests in order, so the burst
    // read sent before this read never reached it, or its stream has ended. The read's bytes are
    // the next ones; the burst goes out again from behind them.
    last_activity_ = now;
    last_exchange_ = now;
    last_answer_ = now;
    if (!write_data(reply.offset, reply.data())) return std::nullopt;
    progress_ = protocol::FtpProgress{file_.high_water(), file_size_.value_or(file_.high_water())};
    for (Sent& sent : sent_)
        if (sent.opcode == Opcode::BurstReadFile && burst_seq_ == sent.seq) sent.ended = true;
    burst_seq_.reset();
    if (heard) {
        log()->info("{}: {} burst over at {} bytes: asked for again", voice_of(rules_.use).prefix,
                    path_, reply.offset);
    } else {
        log()->info("{}: {} read answered before any burst packet: the burst read was lost",
                    voice_of(rules_.use).prefix, path_);
    }
    if ((file_size_ && file_.high_water() >= *file_size_) || reply.data().size() < max_data)
        return finish_or_fill_gaps();
    return fresh(burst_at(file_.high_water()));
}

std::optional<Message> FtpDownload::take_late_bytes(const Packet& reply, Instant now) {
    if (!covers_missing(reply.offset, reply.data().size())) return std::nullopt;
    last_activity_ = now;
    last_exchange_ = now;
    last_answer_ = now;
    if (state_ == DownloadState::FillingGaps) return take_burst_packet(reply);
    if (!write_data(reply.offset, reply.data())) return std::nullopt;
    settle_covered(reply.offset, reply.data().size());
    return next_read();
}

std::optional<Message> FtpDownload::on_timer(Instant now) {
    if (awaited() == Opcode::None) return std::nullopt;
    now_ = now;
    // The browser has its own patience: its retries, not a silence, end its downloads.
    if (!browsing()) {
        const auto silence = now - last_activity_;
        if (silence >= (answered_ ? std::chrono::nanoseconds(download_timeout)
                                  : std::chrono::nanoseconds(download_first_answer_timeout)))
            return give_up("timeout, giving up");
    }
    if (state_ == DownloadState::FillingGaps && !browsing() && packet_time_ && slowest_answer_) {
        // The link's pace is known: each read's answer has its time (see `reads_overdue`).
        if (overdue_reads_lost(now)) {
            ++retries_;
            last_exchange_ = now;
            log()->warn("FTP: timeout, retry #{}", retries_);
        }
        return next_read();
    }
    // With the burst read behind the open, the open's answer may be lost while the burst comes:
    // once the reset has answered, the open goes again only after the silence that would have
    // the burst read go again. A burst whose packets have come is never asked for again while it
    // may still be streaming.
    const bool burst_awaited =
        state_ == DownloadState::BurstReading || (state_ == DownloadState::Opening && burst_out_);
    if (burst_awaited && !browsing()) {
        const bool heard = state_ == DownloadState::BurstReading && burst_heard_;
        const BurstSilence silence{.since = heard ? burst_last_ : last_exchange_,
                                   .packets_heard = heard,
                                   .packet_time = packet_time_,
                                   .answer_wait = retry_timeout()};
        if (heard) {
            if (!burst_resend_due(silence, now)) return std::nullopt;
            if (rest_is_short()) return read_rest();
            // The stream has been silent too long; before a burst is asked for again, a plain
            // read asks whether it still comes. Should that read go unanswered too, the burst
            // goes again after as long once more.
            if (!probed_) return probe(now);
            if (!burst_resend_due({probe_at_, true, packet_time_, retry_timeout()}, now))
                return std::nullopt;
            burst_seq_.reset();
            return on_silence(now);
        }
        // No packet yet where the first should have come: a plain read tells whether the vehicle
        // streams (the read waits behind the stream) or lost the burst read (the read is answered
        // at once).
        if (state_ == DownloadState::BurstReading && !probed_ &&
            now - last_exchange_ >= retry_timeout())
            return probe(now);
        if (!burst_resend_due(silence, now)) return std::nullopt;
        return on_silence(now);
    }
    if (now - last_exchange_ < retry_timeout()) return std::nullopt;
    return on_silence(now);
}

bool FtpDownload::overdue_reads_lost(Instant now) {
    std::vector<Instant> times;
    for (const ReadSent& sent : in_flight_)
        times.push_back(sent.at);
    // A read's answer on an idle link: the slowest first answer so far (a short one, or a
    // burst's first packet) and the time of a full packet.
    const ReadPace pace{.last_answer = last_answer_,
                        .answer = *slowest_answer_ + *packet_time_,
                        .packet = *packet_time_};
    const std::size_t overdue = reads_overdue(times, pace, now);
    std::vector<std::uint32_t> lost;
    for (std::size_t i = 0; i < overdue; ++i)
        lost.push_back(in_flight_[i].offset);
    in_flight_.erase(in_flight_.begin(), in_flight_.begin() + static_cast<std::ptrdiff_t>(overdue));
    for (const std::uint32_t offset : lost)
        sending_dropped(offset);
    return overdue > 0;
}

std::optional<Message> FtpDownload::on_silence(Instant now) {
    if (awaited() == Opcode::None) return std::nullopt;
    now_ = now;
    const Voice& voice = voice_of(rules_.use);
    if (browsing() && retries_ >= rules_.max_retries) {
        log()->error("{}: timeout, giving up", voice.prefix);
        return give_up("Timeout — no response from FC");
    }
    ++retries_;
    last_exchange_ = now;
    // The answer to a repeat may be the late answer to the first sending: it measures nothing,
    // but for a ResetSessions it is taken as measured from the repeat (a wait that comes out too
    // short for the open that follows is lengthened by the open's late answer).
    measuring_ = state_ == DownloadState::Resetting || state_ == DownloadState::Opening;
    measure_from_ = now;
    log()->warn("{}: timeout, retry #{}", voice.prefix, retries_);
    return repeat();
}

std::optional<Message> FtpDownload::next_request(Instant now) {
    now_ = now;
    if (state_ == DownloadState::Resetting && !open_out_ && !browsing()) {
        // The open right behind the reset: the vehicle handles them in order. (A browser
        // download starts as every browser operation does, with the reset alone.)
        open_out_ = true;
        return open_file();
    }
    if (opening() && open_out_ && !browsing() && rules_.pipeline) {
        // A copy of the open, then the burst read: the vehicle handles them in order, so the
        // burst streams right behind the open's answer, and one lost open costs nothing. A second
        // open in the session closes the file and opens it again (or is refused, the first
        // standing).
        if (!open_copy_seq_) {
            open_copy_seq_ = seq_;
            return request(Opcode::OpenFileRO, 0, 0, path_bytes(path_));
        }
        if (!burst_out_) {
            burst_out_ = true;
            return burst_at(0);
        }
    }
    if (state_ == DownloadState::BurstReading && !browsing()) return next_read();
    if (state_ != DownloadState::FillingGaps) return std::nullopt;
    last_exchange_ = std::max(last_exchange_, now);
    return next_read();
}

std::optional<Message> FtpDownload::repeat() {
    switch (state_) {
    case DownloadState::Opening:
        if (browsing()) return open_file();
        // The open may have reached the vehicle and only its answer been lost: a second open
        // would then be refused as a second session. Closing every session first makes it safe.
        state_ = DownloadState::Resetting;
        [[fallthrough]];
    case DownloadState::Resetting:
        open_out_ = false; // the open goes out again behind the reset, if the caller asks
        open_copy_seq_.reset();
        if (burst_out_) {
            // The burst read behind the open is given up with it: what answers it now belongs
            // to no open of this round.
            for (Sent& sent : sent_)
                sent.stray = sent.stray || sent.opcode == Opcode::BurstReadFile;
            burst_seq_.reset();
            early_burst_refusal_.reset();
        }
        burst_out_ = false;
        return request(Opcode::ResetSessions, 0, 0);
    case DownloadState::BurstReading:
        // A stream heard and gone quiet for so long has ended: what is left of a file of known
        // size, when the reads in flight at once can take it, is read piecewise rather than
        // streamed again (a vehicle that ends its bursts after a number of packets, with the last
        // one lost, is asked for the next burst).
        if (burst_heard_ && rest_is_short()) return read_rest();
        return burst_at(file_.high_water());
    case DownloadState::FillingGaps:
        // Every read in flight is taken for lost: the first goes out now, the others through
        // `next_request`.
        in_flight_.clear();
        for (GapRead& read : reads_) {
            read.lost_before = read.lost_before || read.sent;
            read.sent = false;
            read.copy_due = false;
        }
        return next_read();
    case DownloadState::Done:
    case DownloadState::Failed:
        break;
    }
    return std::nullopt;
}

Message FtpDownload::request(Opcode opcode, std::uint32_t offset, std::uint8_t size,
                             std::span<const std::uint8_t> data) {
    const bool in_session = opcode == Opcode::ReadFile || opcode == Opcode::BurstReadFile ||
                            opcode == Opcode::TerminateSession;
    const std::uint8_t session = in_session ? session_ : std::uint8_t{0};
    Message msg = make_request(rules_.target, {.seq = seq_,
                                               .session = session,
                                               .opcode = opcode,
                                               .offset = offset,
                                               .data = data,
                                               .size = size});
    // A burst read keeps the numbers its packets may carry.
    const std::uint16_t span = opcode == Opcode::BurstReadFile ? burst_span(offset) : 0;
    remember({.seq = seq_,
              .opcode = opcode,
              .session = session,
              .offset = offset,
              .at = now_,
              .span = span});
    log()->debug("{}: request seq {} op {} session {} offset {}", voice_of(rules_.use).prefix, seq_,
                 static_cast<unsigned>(opcode), session, offset);
    seq_ = static_cast<std::uint16_t>(seq_ + 1 + span);
    return msg;
}

void FtpDownload::remember(const Sent& sent) {
    sent_.push_back(sent);
    if (sent_.size() <= download_ledger_cap) return;
    // The oldest request is forgotten, unless it is the burst whose stream is still coming.
    const auto oldest = std::find_if(sent_.begin(), sent_.end(),
                                     [&](const Sent& s) { return burst_seq_ != s.seq; });
    sent_.erase(oldest);
}

std::optional<FtpDownload::Sent> FtpDownload::take_answered(const Packet& reply) {
    const bool data = reply.opcode == Opcode::Ack && !reply.data().empty();
    const auto it = std::find_if(sent_.begin(), sent_.end(), [&](const Sent& s) {
        return (!s.ended || data) && answers(reply, s.seq, s.opcode, s.session, s.span);
    });
    if (it == sent_.end()) return std::nullopt;
    const Sent found = *it;
    // A burst read is answered until its stream ends; any other request by one answer.
    if (found.span == 0)
        sent_.erase(it);
    else if (reply.opcode == Opcode::Nak || reply.burst_complete != 0)
        it->ended = true;
    return found;
}

std::uint16_t FtpDownload::burst_span(std::uint32_t offset) const {
    if (!file_size_) return max_unsized_burst_span;
    const std::uint64_t left = *file_size_ > offset ? *file_size_ - offset : 0;
    const std::uint64_t packets = (left + max_data - 1) / max_data + 1; // and the end
    return static_cast<std::uint16_t>(std::min<std::uint64_t>(packets, max_burst_span));
}

bool FtpDownload::rest_is_short() const {
    return file_size_ &&
           *file_size_ <= std::uint64_t{file_.high_water()} + download_read_window * max_data;
}

std::optional<Message> FtpDownload::read_rest() {
    burst_seq_.reset();
    const Voice& voice = voice_of(rules_.use);
    log()->info("{}: {} burst silent at {} bytes — the rest is read piecewise", voice.prefix, path_,
                file_.high_water());
    mark_tail_gap(file_, *file_size_, *file_size_, path_, voice);
    return finish_or_fill_gaps();
}

TransferTrail FtpDownload::trail(Instant now) const {
    TransferTrail out;
    out.next_seq = seq_;
    out.session_renamed = session_renamed_;
    out.packet_time = packet_time_;
    const Instant latest = now + burst_max_silence;
    const Instant::duration answer = 2 * answer_wait();
    for (const Sent& sent : sent_) {
        if (sent.ended) {
            // Nothing more is awaited, but a second stream would still be known for ours.
            out.unanswered.push_back({.target = rules_.target,
                                      .seq = sent.seq,
                                      .opcode = sent.opcode,
                                      .session = sent.session,
                                      .span = sent.span,
                                      .due = now,
                                      .ended = true});
            continue;
        }
        Instant due = sent.at + answer;
        if (burst_seq_ == sent.seq && burst_heard_) {
            // A stream still coming: the packets it has left at its pace, and the silence that
            // would end it.
            const std::uint64_t left =
                file_size_ && *file_size_ > file_.high_water()
                    ? (*file_size_ - file_.high_water() + max_data - 1) / max_data
                    : 0;
            due = packet_time_
                      ? burst_last_ +
                            std::max(static_cast<std::int64_t>(left + 1 + burst_silent_packets) *
                                         *packet_time_,
                                     answer)
                      : burst_last_ + burst_max_silence;
        }
        due = std::min(due, latest);
        if (due > now)
            out.unanswered.push_back({.target = rules_.target,
                                      .seq = sent.seq,
                                      .opcode = sent.opcode,
                                      .session = sent.session,
                                      .span = sent.span,
                                      .due = due});
    }
    return out;
}

Message FtpDownload::fresh(Message msg) {
    measuring_ = true;
    return msg;
}

Message FtpDownload::open_file() {
    open_sent_at_ = measure_from_;
    return fresh(request(Opcode::OpenFileRO, 0, 0, path_bytes(path_)));
}

Message FtpDownload::burst_at(std::uint32_t offset) {
    burst_first_.reset();
    burst_heard_ = false;
    probed_ = false;
    burst_seq_ = seq_;
    return request(Opcode::BurstReadFile, offset, static_cast<std::uint8_t>(max_data));
}

void FtpDownload::burst_packet_at(std::uint32_t offset, Instant now) {
    burst_heard_ = true;
    if (!burst_first_) {
        burst_first_.emplace(now, offset);
        return;
    }
    const auto [first_at, first_offset] = *burst_first_;
    // A second copy, or a late packet of an earlier burst, tells nothing of the pace.
    if (offset <= first_offset) return;
    const std::uint32_t packets =
        std::max<std::uint32_t>(1, (offset - first_offset + max_data / 2) / max_data);
    packet_time_ = (now - first_at) / packets;
}

std::optional<Message> FtpDownload::on_ack(const Packet& reply) {
    switch (state_) {
    case DownloadState::Resetting:
        state_ = DownloadState::Opening;
        if (open_out_) return std::nullopt;
        return open_file();
    case DownloadState::Opening: {
        // Later requests use the session the vehicle opened the file in.
        session_ = reply.session;
        session_renamed_ = session_renamed_ || reply.session != 0;
        if (const auto size = reported_file_size(reply)) {
            if (*size > rules_.max_size) {
                if (browsing())
                    return give_up(fmt::format("FC reported file size exceeds {} — rejecting",
                                               mib(rules_.max_size)));
                return give_up(fmt::format("{} reported size {} bytes exceeds the limit of {} "
                                           "bytes — giving up",
                                           path_, *size, rules_.max_size));
            }
            file_size_ = *size;
            // A size is only a claim: the buffer grows as the data arrives.
            file_.reserve(*size);
            progress_ = protocol::FtpProgress{0, *size};
            const Voice& voice = voice_of(rules_.use);
            log()->info("{}: {} opened, size={} bytes", voice.prefix, path_, *size);
        }
        state_ = DownloadState::BurstReading;
        if (burst_out_) {
            // The burst read went out behind the open, in session 0. In that session it streams,
            // or its refusal is the file's; a vehicle that opened another session refuses it for
            // the session alone, whatever code it gives: the burst goes out in the session named.
            if (session_ == 0) {
                if (!early_burst_refusal_) return std::nullopt;
                const Packet refusal = *std::exchange(early_burst_refusal_, std::nullopt);
                return on_nak(refusal);
            }
            for (Sent& sent : sent_)
                sent.stray = sent.stray ||
                             (sent.opcode == Opcode::BurstReadFile && sent.session != session_);
            early_burst_refusal_.reset();
        }
        return fresh(burst_at(0));
    }
    case DownloadState::BurstReading: {
        const auto bytes = reply.data();
        if (!write_data(reply.offset, bytes)) return std::nullopt;
        progress_ =
            protocol::FtpProgress{file_.high_water(), file_size_.value_or(file_.high_water())};
        // The last byte of the size the open reported: nothing more can come. The browser waits
        // for the burst's end while the burst has left a gap, as it reads far files in full.
        if (file_size_ && file_.high_water() >= *file_size_ && (!browsing() || !file_.has_gaps()))
            return finish_or_fill_gaps();
        if (reply.burst_complete == 0) return early_reads(reply);
        if (bytes.size() < max_data) return finish_or_fill_gaps();
        return fresh(burst_at(reply.offset + static_cast<std::uint32_t>(bytes.size())));
    }
    case DownloadState::FillingGaps:
        return on_read_ack(reply);
    case DownloadState::Done:
    case DownloadState::Failed:
        break;
    }
    return std::nullopt;
}

std::optional<Message> FtpDownload::on_nak(const Packet& reply) {
    const NakError err = read_nak(reply);
    switch (state_) {
    case DownloadState::Resetting:
        // A vehicle without open sessions may refuse the reset; the open follows anyway.
        state_ = DownloadState::Opening;
        if (open_out_) return std::nullopt;
        return open_file();
    case DownloadState::Opening:
        if (browsing()) break;
        error_ = fmt::format("open NAK err={} — FC may not support FTP params", err.code);
        log()->warn("FTP: {}", error_);
        state_ = DownloadState::Failed;
        return std::nullopt;
    case DownloadState::BurstReading:
        if (refused_for_good(err)) return refused(err, file_.high_water());
        if (err.code == static_cast<std::uint8_t>(NakCode::Eof)) {
            if (!browsing()) log()->info("FTP: burst EOF at {} bytes", file_.high_water());
            mark_tail_gap(file_, reply.offset, file_size_ ? *file_size_ : rules_.max_size, path_,
                          voice_of(rules_.use));
            return finish_or_fill_gaps();
        }
        if (browsing() && err.code == static_cast<std::uint8_t>(NakCode::UnknownCommand)) {
            log()->warn("FTP browser: BurstRead not supported, falling back to ReadFile");
            if (!file_size_)
                return give_up("FC does not support burst read and did not report a file size");
            unread_.clear();
            if (*file_size_ > 0) unread_.push_back({0, *file_size_});
            return fill_gaps();
        }
        break;
    case DownloadState::FillingGaps:
        return on_read_nak(reply);
    case DownloadState::Done:
    case DownloadState::Failed:
        return std::nullopt;
    }
    if (!nak_counted(reply, err)) return std::nullopt;
    return repeat();
}

bool FtpDownload::nak_counted(const Packet& reply, NakError err) {
    if (browsing() && names_the_file(err.code)) {
        give_up(nak_text(err));
        return false;
    }
    // The browser's refusals and time-outs share one budget; a load counts NAKs on their own.
    std::uint8_t& spent = browsing() ? retries_ : naks_;
    if (spent >= rules_.max_retries) {
        give_up(browsing() ? nak_text(err) : std::string("too many NAKs, giving up"));
        return false;
    }
    ++spent;
    if (browsing()) {
        log()->warn("FTP browser: NAK err={} errno={} req_op={}, retry #{}", err.code,
                    err.errno_value, static_cast<unsigned>(reply.req_opcode), spent);
    } else {
        log()->warn("FTP: NAK err={} req_op={}, retry #{}", err.code,
                    static_cast<unsigned>(reply.req_opcode), spent);
    }
    return true;
}

std::optional<Message> FtpDownload::on_read_ack(const Packet& reply) {
    const auto bytes = reply.data();
    if (!write_data(reply.offset, bytes)) return std::nullopt;
    // The vehicle answers in order: a read sent before this one and still unanswered was
    // lost, or its answer was; it goes out again now rather than after the wait.
    answered_in_order(sending_answered_by(reply));
    const auto read = std::find_if(reads_.begin(), reads_.end(), [&](const GapRead& r) {
        return r.sent && r.offset == reply.offset;
    });
    if (read != reads_.end()) {
        if (bytes.size() < read->size) {
            // A short answer: the rest of the read is asked for again.
            read->offset += static_cast<std::uint32_t>(bytes.size());
            read->size = static_cast<std::uint8_t>(read->size - bytes.size());
            read->sent = false;
            read->copy_due = false;
        } else {
            reads_.erase(read);
        }
    }
    if (state_ == DownloadState::FillingGaps && reads_.empty() && unread_.empty())
        return finish(true);
    return next_read();
}

std::optional<Message> FtpDownload::on_read_nak(const Packet& reply) {
    const NakError err = read_nak(reply);
    const auto sending = sending_answered_by(reply);
    const std::uint32_t offset = sending->offset;
    answered_in_order(sending);
    if (gap_refusal_ends(offset, err)) return std::nullopt;
    if (!nak_counted(reply, err)) return std::nullopt;
    sending_dropped(offset);
    return next_read();
}

std::deque<FtpDownload::ReadSent>::iterator FtpDownload::sending_answered_by(const Packet& reply) {
    const auto by_seq = std::find_if(in_flight_.begin(), in_flight_.end(), [&](const ReadSent& r) {
        return static_cast<std::uint16_t>(r.seq + 1) == reply.seq;
    });
    if (by_seq != in_flight_.end() || reply.opcode != Opcode::Ack) return by_seq;
    return std::find_if(in_flight_.begin(), in_flight_.end(),
                        [&](const ReadSent& r) { return r.offset == reply.offset; });
}

void FtpDownload::answered_in_order(std::deque<ReadSent>::iterator answered) {
    std::vector<std::uint32_t> lost;
    for (auto it = in_flight_.begin(); it != answered; ++it)
        if (it->offset != answered->offset) lost.push_back(it->offset);
    in_flight_.erase(in_flight_.begin(), std::next(answered));
    for (const std::uint32_t offset : lost)
        sending_dropped(offset);
}

void FtpDownload::sending_dropped(std::uint32_t offset) {
    if (std::any_of(in_flight_.begin(), in_flight_.end(),
                    [&](const ReadSent& r) { return r.offset == offset; }))
        return;
    for (GapRead& read : reads_)
        if (read.sent && read.offset == offset) {
            read.sent = false;
            read.copy_due = false;
            read.lost_before = true;
        }
}

std::optional<Message> FtpDownload::early_reads(const Packet& reply) {
    if (browsing()) return std::nullopt;
    settle_covered(reply.offset, reply.data().size());
    queue_new_gaps();
    return next_read();
}

void FtpDownload::queue_new_gaps() {
    const std::vector<Gap>& gaps = file_.gaps();
    for (; gaps_queued_ < gaps.size(); ++gaps_queued_)
        unread_.push_back(gaps[gaps_queued_]);
}

bool FtpDownload::gap_refusal_ends(std::uint32_t offset, NakError err) {
    if (refused_for_good(err)) {
        refused(err, offset);
        return true;
    }
    if (!browsing() && err.code == static_cast<std::uint8_t>(NakCode::Eof)) {
        // The open or the burst's EOF told where the file ends, and the gap lies before that: a
        // file that now ends sooner has changed, and reading it again cannot make it whole.
        give_up(fmt::format("{} read at {} met the end of the file, before the {} bytes "
                            "announced — giving up",
                            path_, offset, file_size_.value_or(file_.high_water())));
        return true;
    }
    return false;
}

std::optional<Message> FtpDownload::refused(NakError err, std::uint32_t offset) {
    if (browsing()) return give_up(nak_text(err));
    return give_up(fmt::format("{} refused the read of {} bytes at {} ({}) — giving up", path_,
                               max_data, offset, nak_text(err)));
}

std::optional<Message> FtpDownload::give_up(std::string reason) {
    log()->error("{}: {}", voice_of(rules_.use).prefix, reason);
    error_ = std::move(reason);
    state_ = DownloadState::Failed;
    return std::nullopt;
}

bool FtpDownload::write_data(std::uint32_t offset, std::span<const std::uint8_t> bytes) {
    const std::uint64_t end = std::uint64_t{offset} + bytes.size();
    const std::uint64_t limit = file_size_ ? std::uint64_t{*file_size_} : rules_.max_size;
    if (end <= limit) {
        file_.put(offset, bytes);
        return true;
    }
    if (!browsing()) {
        give_up(fmt::format("{} reply data ends at {} bytes, beyond the {} of {} bytes — giving up",
                            path_, end, file_size_ ? "file size" : "limit", limit));
    } else if (file_size_) {
        give_up(fmt::format("FC sent data past the reported file size ({} > {} bytes) — rejecting",
                            end, limit));
    } else {
        give_up(fmt::format("FC sent data past {} — rejecting", mib(limit)));
    }
    return false;
}

std::optional<Message> FtpDownload::finish_or_fill_gaps() {
    if (!browsing()) {
        // The reads sent while the burst came stay in flight.
        queue_new_gaps();
        state_ = DownloadState::FillingGaps;
        if (reads_.empty() && unread_.empty()) return finish(file_.has_gaps());
        measuring_ = true;
        copy_tail();
        return next_read();
    }
    if (!file_.has_gaps()) return finish(false);
    unread_.assign(file_.gaps().begin(), file_.gaps().end());
    return fill_gaps();
}

std::optional<Message> FtpDownload::fill_gaps() {
    state_ = DownloadState::FillingGaps;
    reads_.clear();
    in_flight_.clear();
    if (unread_.empty()) return finish(true);
    measuring_ = true;
    return next_read();
}

bool FtpDownload::covers_missing(std::uint32_t offset, std::size_t size) const {
    const std::uint64_t end = std::uint64_t{offset} + size;
    const auto inside = [&](std::uint64_t start, std::uint64_t length) {
        return start < end && start + length > offset;
    };
    return std::any_of(reads_.begin(), reads_.end(),
                       [&](const GapRead& r) { return inside(r.offset, r.size); }) ||
           std::any_of(unread_.begin(), unread_.end(),
                       [&](const Gap& g) { return inside(g.start, g.length); });
}

std::optional<Message> FtpDownload::take_burst_packet(const Packet& reply) {
    const auto bytes = reply.data();
    if (!write_data(reply.offset, bytes)) return std::nullopt;
    settle_covered(reply.offset, bytes.size());
    if (reads_.empty() && unread_.empty()) return finish(true);
    return next_read();
}

void FtpDownload::settle_covered(std::uint32_t offset, std::size_t size) {
    const std::uint64_t start = offset;
    const std::uint64_t end = start + size;
    std::erase_if(reads_, [&](const GapRead& r) {
        return r.offset >= start && std::uint64_t{r.offset} + r.size <= end;
    });
    std::deque<Gap> left;
    for (const Gap& gap : unread_) {
        const std::uint64_t gap_end = std::uint64_t{gap.start} + gap.length;
        if (gap_end <= start || gap.start >= end) {
            left.push_back(gap);
            continue;
        }
        if (gap.start < start)
            left.push_back({gap.start, static_cast<std::uint32_t>(start - gap.start)});
        if (gap_end > end)
            left.push_back(
                {static_cast<std::uint32_t>(end), static_cast<std::uint32_t>(gap_end - end)});
    }
    unread_ = std::move(left);
}

std::optional<Message> FtpDownload::next_read() {
    auto due = std::find_if(reads_.begin(), reads_.end(), [](const GapRead& r) { return !r.sent; });
    // A second copy waits for room among the requests the vehicle holds.
    // The read that asks whether a burst streams takes a place in the vehicle's queue too.
    const std::size_t window = download_read_window - (probe_seq_ ? 1 : 0);
    if (due == reads_.end() && in_flight_.size() < window)
        due =
            std::find_if(reads_.begin(), reads_.end(), [](const GapRead& r) { return r.copy_due; });
    if (due == reads_.end()) {
        if (reads_.size() >= window || unread_.empty()) return std::nullopt;
        // The next piece of the first gap not yet asked for; reads stay in offset order.
        Gap& gap = unread_.front();
        const auto size = static_cast<std::uint8_t>(std::min<std::uint32_t>(gap.length, max_data));
        due = reads_.insert(reads_.end(), GapRead{gap.start, size});
        gap.start += size;
        gap.length -= size;
        if (gap.length == 0) unread_.pop_front();
    }
    due->sent = true;
    due->copy_due = false;
    in_flight_.push_back({seq_, due->offset, now_});
    Message msg = request(Opcode::ReadFile, due->offset, static_cast<std::uint8_t>(max_data));
    if (state_ == DownloadState::FillingGaps && !browsing()) copy_tail();
    return msg;
}

void FtpDownload::copy_tail() {
    if (!unread_.empty()) return;
    for (GapRead& read : reads_) {
        const auto sendings =
            std::count_if(in_flight_.begin(), in_flight_.end(),
                          [&](const ReadSent& r) { return r.offset == read.offset; });
        const long wanted = read.lost_before ? 3 : 2;
        read.copy_due = read.sent && sendings < wanted;
    }
}

std::optional<Message> FtpDownload::finish(bool gaps_filled) {
    state_ = DownloadState::Done;
    file_.trim();
    const Voice& voice = voice_of(rules_.use);
    log()->info("{}: {}, {} bytes", voice.prefix,
                gaps_filled ? voice.gaps_filled : "download complete", file_.data().size());
    return request(Opcode::TerminateSession, 0, 0);
}

} // namespace mavlink_ftp
