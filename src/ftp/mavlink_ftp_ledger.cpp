// The request ledger of one link: numbering, matching and settling of every FTP request.
#include "ftp/mavlink_ftp_ledger.hpp"

#include "ftp/log.hpp"
#include "mavlink/encode.hpp"

#include <algorithm>
#include <fmt/format.h>

namespace mavlink_ftp {

namespace {

// Ended bursts kept per target for a second stream (the radio carried the burst read twice).
constexpr std::size_t ended_bursts_kept = 4;

bool names_any_session(Opcode opcode) {
    // An open names the session the vehicle gives it; a reset closes them all.
    return opcode == Opcode::ResetSessions || opcode == Opcode::OpenFileRO ||
           opcode == Opcode::OpenFileWO || opcode == Opcode::CreateFile;
}

// A read in session 0 refused for want of a file open there: session 0 held none of the station's
// files when the vehicle took it (an open sent before it did not open one).
bool finds_no_file(const LedgerEntry& e, const Packet& reply) {
    if (reply.opcode != Opcode::Nak || e.session != 0) return false;
    if (e.opcode != Opcode::ReadFile && e.opcode != Opcode::BurstReadFile) return false;
    const NakError err = read_nak(reply);
    return err.code == static_cast<std::uint8_t>(NakCode::FileNotFound) ||
           err.code == static_cast<std::uint8_t>(NakCode::InvalidSession);
}

bool is_eof(const Packet& reply) {
    return reply.opcode == Opcode::Nak &&
           read_nak(reply).code == static_cast<std::uint8_t>(NakCode::Eof);
}

// The EOF that closes the stream of a burst read taken for lost while the vehicle may have been
// busy with it: it streamed after all, every data packet lost on the way.
bool closes_unheard_stream(const LedgerEntry& e, const Packet& reply) {
    return e.may_stream && !e.heard && e.streams == 0 && !e.closed && is_eof(reply);
}

bool may_go_unnamed(Opcode opcode) {
    // Some vehicles acknowledge a remove or a directory request without naming it.
    return opcode == Opcode::RemoveFile || opcode == Opcode::CreateDirectory ||
           opcode == Opcode::RemoveDirectory;
}

std::pair<std::uint8_t, std::uint8_t> key_of(Peer peer) {
    return {peer.system, peer.component};
}

} // namespace

TransferId RequestLedger::open_transfer() {
    const TransferId id = next_owner_++;
    owners_[id] = Owner{};
    return id;
}

void RequestLedger::close_transfer(TransferId owner) {
    const auto it = owners_.find(owner);
    if (it == owners_.end()) return;
    it->second.closed = true;
    it->second.lost.clear();
    sweep_owners();
}

std::uint32_t RequestLedger::begin_attempt(TransferId owner) {
    Owner& o = owners_[owner];
    ++o.attempt;
    std::erase_if(o.lost, [&](const LedgerEvent& ev) { return ev.request.attempt < o.attempt; });
    return o.attempt;
}

std::uint32_t RequestLedger::attempt(TransferId owner) const {
    const auto it = owners_.find(owner);
    return it == owners_.end() ? 0 : it->second.attempt;
}

Message RequestLedger::send(TransferId owner, const LedgerRequest& request, Instant now) {
    return record(owner, attempt(owner), request, now);
}

Message RequestLedger::send_unowned(const LedgerRequest& request, Instant now) {
    return record(0, 0, request, now);
}

Message RequestLedger::record(TransferId owner, std::uint32_t attempt, const LedgerRequest& request,
                              Instant now) {
    LedgerEntry e;
    e.owner = owner;
    e.attempt = attempt;
    e.target = request.target;
    e.seq = next_seq_;
    e.opcode = request.opcode;
    e.session = request.session;
    e.offset = request.offset;
    e.size = request.data.empty() ? request.size : static_cast<std::uint8_t>(request.data.size());
    e.order = next_order_++;
    e.sent = now;
    e.fresh = std::none_of(entries_.begin(), entries_.end(), [&](const LedgerEntry& other) {
        return other.target == request.target && !other.ended;
    });
    e.behind_stream = std::any_of(entries_.begin(), entries_.end(), [&](const LedgerEntry& other) {
        return other.target == request.target && other.burst() &&
               (!other.ended || now < other.tail_until);
    });
    std::uint16_t numbers = 1;
    if (e.burst()) {
        // Its packets, the EOF that may close it, and one number more: the vehicle takes a request
        // numbered one below its last answer for a repeat of the request that answer was for.
        e.reach = std::clamp<std::uint32_t>(request.packets, 1, burst_packets_reserved) + 1;
        numbers = static_cast<std::uint16_t>(e.reach + 2);
    }
    next_seq_ = static_cast<std::uint16_t>(next_seq_ + numbers);
    if (names_any_session(e.opcode) && e.opcode != Opcode::ResetSessions && e.session == 0)
        note_session_zero(e.target, e.order, true);
    log()->debug("FTP: request seq {} op {} session {} offset {} to {}:{} (transfer {}.{})", e.seq,
                 static_cast<unsigned>(e.opcode), e.session, e.offset, e.target.system,
                 e.target.component, owner, attempt);
    entries_.push_back(e);
    return make_request(request.target, {.seq = e.seq,
                                         .session = request.session,
                                         .opcode = request.opcode,
                                         .offset = request.offset,
                                         .data = request.data,
                                         .size = request.size});
}

bool RequestLedger::refused_elsewhere(const LedgerEntry& e, const Packet& reply, Peer from) const {
    if (reply.opcode != Opcode::Nak || reply.session == e.session) return false;
    const Target* t = find_target(from);
    return !(t && t->given_sessions.test(e.session));
}

bool RequestLedger::answers(const LedgerEntry& e, const Packet& reply, Peer from) const {
    if (from != e.target) return false;
    if (!names_any_session(e.opcode) && reply.session != e.session &&
        !refused_elsewhere(e, reply, from))
        return false;
    if (e.burst()) {
        if (reply.req_opcode != Opcode::BurstReadFile) return false;
        const bool data = reply.opcode == Opcode::Ack && !reply.data().empty();
        if (e.ended && !data && !closes_unheard_stream(e, reply)) return false;
        const std::uint32_t heard = e.heard ? seq_distance(e.seq, e.last_seq) : 0;
        const std::uint32_t reach =
            std::min<std::uint32_t>(std::max(e.reach, heard + burst_reach_ahead), 65535);
        return seq_within(reply.seq, static_cast<std::uint16_t>(e.seq + 1), reach);
    }
    if (e.ended && !e.late) return false;
    if (seq_distance(e.seq, reply.seq) != 1) return false;
    if (reply.req_opcode == e.opcode) return true;
    return reply.req_opcode == Opcode::None && reply.opcode == Opcode::Ack &&
           may_go_unnamed(e.opcode);
}

bool RequestLedger::owner_ended(const LedgerEntry& e) const {
    const auto it = owners_.find(e.owner);
    return it == owners_.end() || it->second.closed;
}

bool RequestLedger::orphan(const LedgerEntry& e) const {
    const auto it = owners_.find(e.owner);
    return it == owners_.end() || it->second.closed || e.attempt < it->second.attempt;
}

std::optional<LedgerAnswer> RequestLedger::match(const Message& msg, Peer from, Instant now) {
    if (msg.target_system != mavlink::station_system_id && msg.target_system != 0)
        return std::nullopt;
    const Packet reply = decode(msg.payload);
    if (reply.opcode != Opcode::Ack && reply.opcode != Opcode::Nak) return std::nullopt;
    const auto found = std::find_if(entries_.rbegin(), entries_.rend(),
                                    [&](const LedgerEntry& e) { return answers(e, reply, from); });
    if (found == entries_.rend()) {
        log()->debug("FTP: reply seq {} op {} to {} from {}:{} answers nothing outstanding",
                     reply.seq, static_cast<unsigned>(reply.opcode),
                     static_cast<unsigned>(reply.req_opcode), from.system, from.component);
        return std::nullopt;
    }
    auto it = std::prev(found.base());
    log()->debug("FTP: reply seq {} op {} to {} session {} offset {} size {}{} answers seq {} "
                 "(transfer {}.{}{})",
                 reply.seq, static_cast<unsigned>(reply.opcode),
                 static_cast<unsigned>(reply.req_opcode), reply.session, reply.offset, reply.size,
                 reply.opcode == Opcode::Nak ? fmt::format(" err {}", read_nak(reply).code) : "",
                 it->seq, it->owner, it->attempt, orphan(*it) ? ", ended" : "");
    LedgerAnswer out{*it, reply};
    Target& target = targets_[key_of(from)];
    const std::uint64_t order = it->order;
    if (refused_elsewhere(*it, reply, from)) target.renames_sessions = true;
    if (finds_no_file(*it, reply)) note_session_zero(from, order, false);
    if (it->burst()) {
        LedgerEntry& burst = *it;
        const bool data = reply.opcode == Opcode::Ack && !reply.data().empty();
        const std::uint32_t step =
            burst.size == 0 ? max_data : std::min<std::uint32_t>(burst.size, max_data);
        // A data packet's offset must name its place in the stream.
        const auto placed_at = [&](std::uint32_t index) {
            return data && index >= 1 &&
                   std::uint64_t{reply.offset} ==
                       std::uint64_t{burst.offset} + std::uint64_t{index - 1} * step;
        };
        out.repeat =
            burst.heard && reply.seq == burst.last_seq && reply.offset == burst.last_offset;
        if (burst.ended && !out.repeat) {
            const std::uint32_t ahead = burst.heard ? seq_distance(burst.last_seq, reply.seq) : 0;
            if (!burst.heard && burst.streams == 0) {
                // Its stream comes after all, later than its pace said: the first stream, not a
                // copy.
                burst.ended = false;
                burst.came_late = true;
                burst.copies_until.reset();
            } else if (burst.heard && !burst.closed && ahead > 0 && ahead <= burst_reach_ahead &&
                       placed_at(burst.last_index + ahead)) {
                // It goes on past where it was when its silence was taken for its end (the link
                // faded, the vehicle paused it): the same stream, still running. What was sent
                // behind it waits for it again.
                burst.ended = false;
                if (!burst.again) burst.copies_until.reset();
            } else {
                // It streams again: the radio carried its request twice (or the vehicle repeats
                // itself). Until this stream ends too, the requests behind it wait.
                if (!burst.copies_until) stream_over(burst, now);
                burst.again = true;
                burst.streams = static_cast<std::uint8_t>(std::min(burst.streams + 1, 255));
                burst.ended = false;
                burst.closed = false;
                burst.late = false;
                burst.heard = false;
                burst.first_at = now;
                burst.first_offset = reply.offset;
                burst.reached_at = Instant{}; // it advances again only past where it reached
            }
        }
        // Its place in the stream: counted on from the packet before it (or the request), so the
        // numbers may come round within one stream.
        out.index = burst.heard ? burst.last_index + seq_distance(burst.last_seq, reply.seq)
                                : seq_distance(burst.seq, reply.seq);
        out.placed = placed_at(out.index);
        out.again = burst.again;
        // A copy is the vehicle's work only within the time copies of the request explain.
        const bool copies_over = burst.again && (!burst.copies_until || now > *burst.copies_until);
        out.stale = out.repeat || (data && !out.placed) || copies_over;
        // Even a packet repeated shows the vehicle at work: requests behind it wait.
        target.last_heard = now;
        if (!out.stale) target.last_news = now;
        if (out.stale || (orphan(burst) && out.index > burst.packets()))
            target.last_stale = now;
        else if (owner_ended(burst))
            target.last_leftover = now;
        if (out.placed && !out.stale && out.index > burst.reached) {
            burst.reached = out.index;
            burst.reached_at = now;
        }
        if (!out.repeat && (out.placed || !data)) {
            if (!burst.heard) {
                burst.streams = std::max<std::uint8_t>(burst.streams, 1);
                if (burst.fresh && !burst.again) pace_.answered_after(now - burst.sent);
                burst.first_at = now;
                burst.first_offset = reply.offset;
            } else if (data && !out.stale && reply.offset > burst.first_offset) {
                const std::uint32_t places =
                    (reply.offset - burst.first_offset + max_data / 2) / max_data;
                pace_.packets_took(now - burst.first_at, std::max<std::uint32_t>(places, 1));
            }
            burst.heard = true;
            burst.last_seq = reply.seq;
            burst.last_index = out.index;
            burst.last_offset = reply.offset;
            if (!out.stale) burst.last_at = now;
        }
        if (!burst.ended) {
            out.stream_end = reply.opcode == Opcode::Nak || reply.burst_complete != 0;
            if (out.stream_end) {
                burst.ended = true;
                burst.closed = true;
                if (!burst.copies_until) stream_over(burst, now);
                if (reply.opcode == Opcode::Ack) burst.tail_until = now + pace_.eof_time();
            }
        }
        // The data of a burst read its running owner gave up with the attempt still go to it:
        // the stream it asked for, whose first packets were lost; and the EOF that closes it.
        const bool lost_to_nobody =
            owner_ended(burst) || (orphan(burst) && !data && !(out.stream_end && is_eof(reply)));
        if (!out.again) pass_before(from, order);
        if (lost_to_nobody) return std::nullopt;
        return out;
    }
    // A late answer still times the vehicle: its waits grow to what it takes.
    if (it->fresh) pace_.answered_after(now - it->sent);
    // One that waited at the vehicle while the reply before it went out (sent an answer wait
    // before that reply came) followed it straight away: the vehicle's pace of queued answers.
    if (!it->fresh && target.last_heard > it->sent &&
        target.last_heard - it->sent >= pace_.answer_wait() && now > target.last_heard)
        pace_.answers_apart(now - target.last_heard);
    const bool closes =
        it->opcode == Opcode::ResetSessions ||
        (it->opcode == Opcode::TerminateSession && it->session == 0 && reply.opcode == Opcode::Ack);
    if (closes) note_session_zero(from, order, false);
    const bool opens = it->opcode == Opcode::OpenFileRO || it->opcode == Opcode::OpenFileWO ||
                       it->opcode == Opcode::CreateFile;
    if (opens && reply.opcode == Opcode::Ack) target.given_sessions.set(reply.session);
    if (it->opcode == Opcode::OpenFileRO && reply.opcode == Opcode::Ack &&
        reply.session != it->session)
        target.renames_sessions = true;
    target.last_heard = now;
    target.last_news = now;
    const bool lost_to_nobody = orphan(*it);
    pass_before(from, order);
    std::erase_if(entries_, [&](const LedgerEntry& e) { return e.order == order; });
    sweep_owners();
    if (lost_to_nobody) return std::nullopt;
    return out;
}

void RequestLedger::settle(LedgerEntry& entry, Unanswered what) {
    if (!orphan(entry)) owners_[entry.owner].lost.push_back({entry, what});
    entry.ended = true;
    if (entry.burst() && !entry.copies_until)
        stream_over(entry, entry.heard ? entry.last_at : entry.sent);
}

void RequestLedger::stream_over(LedgerEntry& burst, Instant at) const {
    // A copy lasts as long as the stream did, at the least its packets at the link's pace.
    Instant::duration copy = burst.heard ? at - burst.first_at : Instant::duration{};
    if (const auto packet = pace_.packet_time()) {
        copy = std::max(copy, burst.last_index * *packet);
        copy += *packet;
    }
    burst.copies_until = at + stream_copies_waited_for * copy + pace_.stream_silence();
}

void RequestLedger::pass_before(Peer target, std::uint64_t order) {
    bool any = false;
    for (LedgerEntry& e : entries_) {
        if (e.order >= order || e.target != target) continue;
        if (e.ended) {
            // Answered in vain after all, or lost, or a stream that cannot come again: nothing of
            // it can come now.
            e.late = false;
            e.owner = dropped_owner;
            any = true;
            continue;
        }
        settle(e, e.burst() && e.heard ? Unanswered::StreamOver : Unanswered::Lost);
        e.closed = true; // the vehicle has gone on to what came after it
        any = true;
    }
    if (any) prune();
}

bool RequestLedger::busy(const LedgerEntry& b, bool lost_behind) const {
    // A burst read whose turn has come (nothing sent before it is outstanding, and the vehicle was
    // at work as it went out or since: it answered then, the answer the burst read went out upon,
    // or later, or the link carried any of its messages since) with a request sent behind it that
    // is not answered either: the vehicle may be busy with the burst, its packets lost on the way
    // (the answer behind it would have come at once had the burst read been lost alone), or the
    // burst read and what went behind it were both lost.
    const Target* t = find_target(b.target);
    const Instant heard = t ? t->last_heard : Instant{};
    const bool at_work = (heard != Instant{} && heard >= b.sent) || (t && t->last_message > b.sent);
    if (!at_work) return false;
    bool before = false;
    bool behind = false;
    for (const LedgerEntry& w : entries_) {
        if (w.target != b.target) continue;
        if (w.ended) {
            // Taken for lost while the burst read still waited (`lost_behind`): not answered
            // either.
            behind = behind || (lost_behind && w.late && w.order > b.order);
            continue;
        }
        before = before || w.order < b.order;
        behind = behind || w.order > b.order;
    }
    return !before && behind;
}

bool RequestLedger::behind_a_lost_burst(const LedgerEntry& x) const {
    return std::any_of(entries_.begin(), entries_.end(), [&](const LedgerEntry& w) {
        return w.target == x.target && w.may_stream && w.ended && !w.heard && w.streams == 0 &&
               !w.closed && x.order >= w.late_from;
    });
}

bool RequestLedger::overdue(const LedgerEntry& e, Instant now) const {
    const Target* t = find_target(e.target);
    // What stands ahead of it at the vehicle: the requests sent before it that no answer has
    // settled (those taken for lost after it went too: only their answers may have been lost),
    // each answered first, and a burst among them (or the request itself) whose stream comes
    // first.
    std::size_t ahead = 0;
    const LedgerEntry* stream = nullptr;
    for (const LedgerEntry& b : entries_) {
        if (b.order > e.order) break;
        if (b.target != e.target || (b.ended && !(b.late && b.late_from > e.order))) continue;
        if (b.burst() && !stream) stream = &b;
        if (b.order < e.order) ++ahead;
    }
    const bool itself = stream == &e;
    const Instant::duration answers = static_cast<long>(ahead) * pace_.queued_answer_time();
    // Whether a wait counts only the time the link carried the vehicle's messages: a fade then
    // does not count.
    const bool heard_only = t && t->quiet.tells_quiet();
    // The wait for a burst read's first packet, as the pace tells (`busy_first_packet_wait`) for
    // one the vehicle may be busy with, or one sent behind a burst read taken for lost that may
    // still stream (the burst asked for again, say: whatever goes behind it, the vehicle takes it
    // only once that stream is over).
    const Instant heard = t ? t->last_heard : Instant{};
    const auto first_packet_wait = [&](const LedgerEntry& b) {
        if (behind_a_lost_burst(b)) return pace_.busy_first_packet_wait(heard_only, true);
        if (busy(b)) return pace_.busy_first_packet_wait(heard_only, false);
        return pace_.first_packet_wait();
    };
    // Waited `wait` since `since`: a stream's silence, the wait for its first packet (and what
    // waits behind a stream) count only while the link carried the vehicle's messages.
    const auto waited = [&](Instant since, Instant::duration wait, bool on_the_link) {
        if (now < since) return false;
        return (on_the_link && t ? t->quiet.heard_for(since, now) : now - since) >= wait;
    };
    // Whatever the vehicle sends shows it at work on what stands ahead (`heard`).
    if (itself) {
        // A burst read: its own stream's last new packet (a packet repeated shows nothing), or,
        // before its stream, what stood ahead of it.
        if (e.heard)
            return waited(std::max(e.sent, e.last_at), answers + pace_.stream_silence(), true);
        return waited(std::max(e.sent, heard), answers + first_packet_wait(e), true);
    }
    // Behind others: the answers ahead take their time at the link's pace (behind a stream, the
    // EOF that may close it after its last data packet one more).
    Instant::duration wait = pace_.answer_wait() + answers;
    if (e.behind_stream) wait += pace_.eof_time();
    if (stream && stream->heard)
        return waited(std::max(e.sent, heard), std::max(wait, pace_.stream_silence()), true);
    if (stream)
        return waited(std::max(e.sent, heard), std::max(wait, first_packet_wait(*stream)), true);
    // Behind a burst read taken for lost that may still stream: as behind one asked again.
    if (behind_a_lost_burst(e)) {
        const Instant::duration asked_again = pace_.busy_first_packet_wait(heard_only, true);
        return waited(std::max(e.sent, heard), std::max(wait, asked_again), true);
    }
    return waited(std::max(e.sent, heard), wait, false);
}

void RequestLedger::expire(Instant now) {
    bool any = false;
    for (LedgerEntry& e : entries_) {
        // A running transfer takes its answers however late: an answer to a later request passes
        // them. An ended one's are kept a while.
        if (e.late && orphan(e) && now - e.sent >= late_answer_kept) {
            e.late = false;
            any = true;
        }
        if (e.ended || !overdue(e, now)) continue;
        if (e.burst()) {
            log()->debug("FTP: burst seq {} to {}:{} {} at {}", e.seq, e.target.system,
                         e.target.component, e.heard ? "fell silent" : "brought nothing",
                         e.heard ? e.last_offset : e.offset);
        }
        // A burst read the vehicle may have been busy with may still stream (its owner hears so).
        e.may_stream = e.burst() && !e.heard && busy(e, true);
        settle(e, e.burst() && e.heard ? Unanswered::StreamOver : Unanswered::Lost);
        e.late = !e.burst();
        e.late_from = next_order_;
        any = true;
    }
    if (any) prune();
}

void RequestLedger::prune() {
    // Settled requests are forgotten, but for those whose answers may still come late, and the
    // last few ended bursts of each target (should one stream again).
    std::map<std::pair<std::uint8_t, std::uint8_t>, std::size_t> kept;
    for (auto it = entries_.rbegin(); it != entries_.rend(); ++it) {
        if (!it->ended || it->owner == dropped_owner) continue;
        const bool keep =
            it->late || (it->burst() && kept[key_of(it->target)]++ < ended_bursts_kept);
        if (!keep) it->owner = dropped_owner;
    }
    std::erase_if(entries_, [](const LedgerEntry& e) { return e.owner == dropped_owner; });
    sweep_owners();
}

std::vector<LedgerEvent> RequestLedger::take_lost(TransferId owner) {
    const auto it = owners_.find(owner);
    if (it == owners_.end()) return {};
    return std::exchange(it->second.lost, {});
}

std::size_t RequestLedger::room(Peer target) const {
    std::size_t waiting = 0;
    const LedgerEntry* oldest = nullptr;
    bool came_late = false; // a burst read sent before streamed once taken for lost
    for (const LedgerEntry& e : entries_) {
        if (e.target != target) continue;
        came_late = came_late || e.came_late;
        if (e.ended) {
            // Taken for lost behind a burst read whose stream came after all (its first packets
            // lost): it waits at the vehicle behind that stream until it is answered.
            if (e.late && came_late) ++waiting;
            continue;
        }
        if (!oldest) oldest = &e;
        ++waiting;
    }
    // A burst whose packets come is the vehicle's work in hand, not a request in its queue.
    if (oldest && oldest->burst() && oldest->heard) --waiting;
    return waiting >= queue_room ? 0 : queue_room - waiting;
}

std::size_t RequestLedger::outstanding(TransferId owner) const {
    return static_cast<std::size_t>(
        std::count_if(entries_.begin(), entries_.end(), [&](const LedgerEntry& e) {
            return e.owner == owner && !e.ended && !orphan(e);
        }));
}

RequestLedger::StreamsAhead RequestLedger::streams_ahead(Peer target, TransferId owner,
                                                         Instant now) const {
    StreamsAhead out;
    for (const LedgerEntry& e : entries_) {
        if (e.target != target || !e.burst() || e.ended) continue;
        if (e.owner == owner) {
            out.own = true;
            continue;
        }
        out.others = true;
        // Advancing: past the place it had reached lately (counted while the link carried the
        // vehicle's messages), within what its burst read asked for. (One that has not started,
        // or only starts over, is waited for a while at most: the vehicle may never get to it.)
        if (e.heard && e.reached > 0 && e.reached < e.packets() &&
            heard_for(target, e.reached_at, now) < pace_.stream_silence()) {
            out.others_advance = true;
            out.others_left = std::max(out.others_left, e.packets() - e.reached);
        }
    }
    return out;
}

void RequestLedger::note_session_zero(Peer target, std::uint64_t order, bool open) {
    auto& events = targets_[key_of(target)].session_zero;
    events.emplace_back(order, open);
    std::sort(events.begin(), events.end());
    constexpr std::size_t kept = 16;
    if (events.size() > kept) events.erase(events.begin(), events.end() - kept);
}

bool RequestLedger::file_may_be_open(Peer target, std::uint64_t order) const {
    const auto t = targets_.find(key_of(target));
    if (t == targets_.end()) return false;
    // The last event before `order`: an open, or a close answered after the opens before it.
    const auto& events = t->second.session_zero;
    for (auto it = events.rbegin(); it != events.rend(); ++it)
        if (it->first < order) return it->second;
    return false;
}

const RequestLedger::Target* RequestLedger::find_target(Peer target) const {
    const auto t = targets_.find(key_of(target));
    return t == targets_.end() ? nullptr : &t->second;
}

Instant RequestLedger::last_heard(Peer target) const {
    const Target* t = find_target(target);
    return t ? t->last_heard : Instant{};
}

Instant RequestLedger::last_news(Peer target) const {
    const Target* t = find_target(target);
    return t ? t->last_news : Instant{};
}

Instant RequestLedger::last_stale(Peer target) const {
    const Target* t = find_target(target);
    return t ? t->last_stale : Instant{};
}

Instant RequestLedger::last_leftover(Peer target) const {
    const Target* t = find_target(target);
    return t ? t->last_leftover : Instant{};
}

bool RequestLedger::renames_sessions(Peer target) const {
    const Target* t = find_target(target);
    return t && t->renames_sessions;
}

void RequestLedger::heard(Peer from, bool heartbeat, Instant now) {
    Target& t = targets_[key_of(from)];
    t.quiet.heard(now, heartbeat);
    if (!t.last_message || now > *t.last_message) t.last_message = now;
}

Instant::duration RequestLedger::heard_for(Peer target, Instant from, Instant to) const {
    if (to <= from) return Instant::duration{};
    const Target* t = find_target(target);
    return t ? t->quiet.heard_for(from, to) : to - from;
}

Instant::duration RequestLedger::silent_for(Peer target, Instant now) const {
    const Target* t = find_target(target);
    if (!t || !t->last_message || now <= *t->last_message) return Instant::duration{};
    return now - *t->last_message;
}

void RequestLedger::new_vehicle() {
    entries_.clear();
    // What the link carries of each vehicle stays: the link is the same.
    for (auto& [key, t] : targets_) {
        const LinkQuiet quiet = t.quiet;
        const std::optional<Instant> last_message = t.last_message;
        t = Target{};
        t.quiet = quiet;
        t.last_message = last_message;
    }
    pace_.reset();
    for (auto& [id, o] : owners_)
        o.lost.clear();
    sweep_owners();
}

void RequestLedger::sweep_owners() {
    std::erase_if(owners_, [&](const auto& item) {
        const TransferId id = item.first;
        return item.second.closed &&
               std::none_of(entries_.begin(), entries_.end(),
                            [id](const LedgerEntry& e) { return e.owner == id; });
    });
}

} // namespace mavlink_ftp
