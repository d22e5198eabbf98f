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
    e.order = next_order_++;
    e.sent = now;
    e.fresh = std::none_of(entries_.begin(), entries_.end(), [&](const LedgerEntry& other) {
        return other.target == request.target && !other.ended;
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

bool RequestLedger::answers(const LedgerEntry& e, const Packet& reply, Peer from) {
    if (from != e.target) return false;
    if (!names_any_session(e.opcode) && reply.session != e.session) return false;
    if (e.burst()) {
        if (reply.req_opcode != Opcode::BurstReadFile) return false;
        const bool data = reply.opcode == Opcode::Ack && !reply.data().empty();
        if (e.ended && !data) return false;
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
    if (it->burst()) {
        LedgerEntry& burst = *it;
        const bool data = reply.opcode == Opcode::Ack && !reply.data().empty();
        out.repeat =
            burst.heard && reply.seq == burst.last_seq && reply.offset == burst.last_offset;
        if (burst.ended && !out.repeat) {
            // It streams again: the radio carried its request twice. Until this stream ends too,
            // the requests behind it wait, and a new transfer waits for it.
            burst.again = true;
            burst.streams = static_cast<std::uint8_t>(std::min(burst.streams + 1, 255));
            burst.ended = false;
            burst.late = false;
            burst.first_at = now;
            burst.first_offset = reply.offset;
        }
        out.again = burst.again || burst.ended;
        // Even a packet repeated shows the vehicle at work: its stream is not over. (Requests
        // behind it are awaited from its last new packet: a vehicle that repeats itself for ever
        // answers them never.)
        target.last_heard = now;
        if (!out.repeat) target.last_news = now;
        if (!out.repeat) {
            if (!burst.ended) {
                if (!burst.heard) {
                    burst.streams = 1;
                    if (burst.fresh) pace_.answered_after(now - burst.sent);
                    burst.first_at = now;
                    burst.first_offset = reply.offset;
                } else if (data && reply.offset > burst.first_offset) {
                    const std::uint32_t places =
                        (reply.offset - burst.first_offset + max_data / 2) / max_data;
                    pace_.packets_took(now - burst.first_at, std::max<std::uint32_t>(places, 1));
                }
                burst.heard = true;
                burst.last_seq = reply.seq;
                burst.last_offset = reply.offset;
            }
        }
        if (!burst.ended) {
            out.stream_end = reply.opcode == Opcode::Nak || reply.burst_complete != 0;
            burst.ended = out.stream_end;
        }
        const bool lost_to_nobody = orphan(burst);
        if (!out.again) pass_before(from, order);
        if (lost_to_nobody) return std::nullopt;
        return out;
    }
    // A late answer still times the vehicle: its waits grow to what it takes.
    if (it->fresh) pace_.answered_after(now - it->sent);
    const bool closes =
        it->opcode == Opcode::ResetSessions ||
        (it->opcode == Opcode::TerminateSession && it->session == 0 && reply.opcode == Opcode::Ack);
    if (closes) note_session_zero(from, order, false);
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
        any = true;
    }
    if (any) prune();
}

Instant RequestLedger::due(const LedgerEntry& e) const {
    const auto t = targets_.find(key_of(e.target));
    // A burst ahead of it (or the burst itself) that has not ended: its stream comes first.
    const auto ahead = std::find_if(entries_.begin(), entries_.end(), [&](const LedgerEntry& b) {
        return b.burst() && !b.ended && b.target == e.target && b.order <= e.order;
    });
    const bool itself = ahead != entries_.end() && ahead->order == e.order;
    Instant heard{};
    if (t != targets_.end()) heard = itself ? t->second.last_heard : t->second.last_news;
    const Instant since = std::max(e.sent, heard);
    Instant::duration wait = pace_.answer_wait();
    if (ahead != entries_.end()) {
        const Instant::duration stream =
            ahead->heard ? pace_.stream_silence() : pace_.first_packet_wait();
        wait = itself ? stream : std::max(stream, wait);
    }
    return since + wait;
}

void RequestLedger::expire(Instant now) {
    bool any = false;
    for (LedgerEntry& e : entries_) {
        if (e.late && now - e.sent >= late_answer_kept) {
            e.late = false;
            any = true;
        }
        if (e.ended || now < due(e)) continue;
        if (e.burst()) {
            log()->debug("FTP: burst seq {} to {}:{} {} at {}", e.seq, e.target.system,
                         e.target.component, e.heard ? "fell silent" : "brought nothing",
                         e.heard ? e.last_offset : e.offset);
        }
        settle(e, e.burst() && e.heard ? Unanswered::StreamOver : Unanswered::Lost);
        e.late = !e.burst();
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
    for (const LedgerEntry& e : entries_) {
        if (e.ended || e.target != target) continue;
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

RequestLedger::StreamsAhead RequestLedger::streams_ahead(Peer target, TransferId owner) const {
    StreamsAhead out;
    for (const LedgerEntry& e : entries_) {
        if (e.target != target || !e.burst() || e.ended) continue;
        (e.owner == owner ? out.own : out.others) = true;
    }
    return out;
}

std::optional<LedgerEntry> RequestLedger::live_burst(TransferId owner) const {
    const auto it = std::find_if(entries_.rbegin(), entries_.rend(), [&](const LedgerEntry& e) {
        return e.owner == owner && e.burst() && !e.ended && !orphan(e);
    });
    if (it == entries_.rend()) return std::nullopt;
    return *it;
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

bool RequestLedger::renames_sessions(Peer target) const {
    const auto t = targets_.find(key_of(target));
    return t != targets_.end() && t->second.renames_sessions;
}

void RequestLedger::new_vehicle() {
    entries_.clear();
    targets_.clear();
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
