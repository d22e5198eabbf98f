// The timing of one link's FTP answers.
#include "ftp/mavlink_ftp_pace.hpp"

#include <algorithm>

namespace mavlink_ftp {

using Wait = Instant::duration;

// The slowest answer only ever grows until reset(), so one slow answer keeps the waits built on it
// long.
void LinkPace::answered_after(Wait wait) {
    slowest_answer_ = slowest_answer_ ? std::max(*slowest_answer_, wait) : wait;
}

// Each measurement replaces the one before, with no averaging; zero packets would divide by zero,
// so the old pace stays.
void LinkPace::packets_took(Wait took, std::uint32_t packets) {
    if (packets == 0) return;
    packet_time_ = took / packets;
}

std::chrono::milliseconds LinkPace::answer_wait() const {
    if (!slowest_answer_) return first_answer_wait;
    // Multiplying before halving and rounding up keep the wait from falling short of the margin:
    // 251 ms gives 377 ms, 100 ms gives 150 and is raised to 300.
    const auto margin = std::chrono::ceil<std::chrono::milliseconds>(3 * *slowest_answer_ / 2);
    return std::clamp(margin, min_answer_wait, max_answer_wait);
}

Wait LinkPace::stream_silence() const {
    if (!packet_time_) return unknown_pace_silence;
    // At 20 ms a packet this is 16 * 20 = 320 ms.
    const Wait packets = (stream_silent_packets + 1) * *packet_time_;
    return std::clamp<Wait>(packets, min_answer_wait, max_stream_silence);
}

Wait LinkPace::first_packet_wait() const {
    const Wait allowance =
        packet_time_ ? first_packet_silent_packets * *packet_time_ : Wait(first_packet_allowance);
    return std::min<Wait>(answer_wait() + allowance, max_first_packet_wait);
}

Wait LinkPace::busy_first_packet_wait(bool heard_only, bool asked_again) const {
    if (packet_time_) return std::max(first_packet_wait(), stream_silence());
    if (heard_only && !asked_again) return first_packet_wait();
    return std::max<Wait>(first_packet_wait(), unknown_pace_first_packets);
}

void LinkPace::answers_apart(Wait gap) {
    // The counter keeps counting past the array's size; its remainder picks the oldest slot to
    // overwrite.
    answer_gaps_[answer_gaps_seen_++ % answer_gaps_.size()] = gap;
}

Wait LinkPace::queued_answer_time() const {
    if (answer_gaps_seen_ == 0) return eof_time();
    const auto kept = answer_gaps_.begin() + std::min(answer_gaps_seen_, answer_gaps_.size());
    const Wait apart = *std::max_element(answer_gaps_.begin(), kept);
    return packet_time_ ? std::min(apart, *packet_time_) : apart;
}

Wait LinkPace::eof_time() const {
    return packet_time_.value_or(Wait(first_answer_wait) / 3);
}

std::optional<Wait> LinkQuiet::quiet_after() const {
    if (!heartbeat_period_) return std::nullopt;
    Wait longest{};
    for (std::size_t i = 0; i < std::min(gaps_seen_, gaps_.size()); ++i)
        longest = std::max(longest, gaps_[i]);
    // Taking the larger of the two keeps the upper bound from dropping below the lower one, which
    // std::clamp requires. With a 1 s period, a longest gap of 300 ms gives 600 ms, and one of 900
    // ms is cut to 1500.
    const Wait most = std::max<Wait>(3 * *heartbeat_period_ / 2, min_quiet_after);
    return std::clamp<Wait>(2 * longest, min_quiet_after, most);
}

void LinkQuiet::heard(Instant now, bool heartbeat) {
    if (last_ && now > *last_) {
        const Wait gap = now - *last_;
        // Judged before the gap is stored below; stored first, a long gap would raise the
        // threshold it is measured against.
        if (const auto after = quiet_after(); after && gap > *after) {
            spans_.emplace_back(*last_ + *after, now);
            if (spans_.size() > spans_kept) spans_.pop_front();
        }
        gaps_[gaps_seen_++ % gaps_.size()] = gap;
    }
    if (heartbeat) {
        // Heartbeats further apart than this leave the earlier period standing.
        if (last_heartbeat_ && now > *last_heartbeat_ &&
            now - *last_heartbeat_ <= quiet_heartbeat_max)
            heartbeat_period_ = now - *last_heartbeat_;
        last_heartbeat_ = now;
    }
    if (!last_ || now > *last_) last_ = now;
}

Wait LinkQuiet::heard_for(Instant from, Instant to) const {
    if (to <= from) return Wait{};
    const auto overlap = [&](Instant a, Instant b) {
        const Instant lo = std::max(a, from);
        const Instant hi = std::min(b, to);
        return hi > lo ? hi - lo : Wait{};
    };
    Wait quiet{};
    for (const auto& [a, b] : spans_)
        quiet += overlap(a, b);
    // Ended spans stop at or before `last_`, so the gap still open is never counted twice. With
    // `last_` at 6 s, a 0.6 s threshold and `to` at 10 s, it adds 3.4 s of quiet.
    if (const auto after = quiet_after(); after && last_) quiet += overlap(*last_ + *after, to);
    return (to - from) - quiet;
}

} // namespace mavlink_ftp
