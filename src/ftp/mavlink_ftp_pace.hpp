#pragma once
// What the answers on one link have shown of its timing, and the waits that follow from it: how
// long a short request's answer may take, how far apart a burst's packets come, and when a burst
// that has fallen silent, or never started, is taken for over.
//
//   - answer wait: one and a half times the slowest answer to a request sent when nothing else
//     was outstanding at the vehicle, within `min_answer_wait` .. `max_answer_wait`
//     (`first_answer_wait` while nothing has been measured);
//   - a stream heard and then silent for its next packet's time and `stream_silent_packets` more
//     is over (a poor radio loses runs of several packets; as many losses in a row are far less
//     likely than a stream that has ended), within `min_answer_wait` .. `max_stream_silence`,
//     and after `unknown_pace_silence` while the pace is unknown;
//   - a burst read with no packet after the answer wait and `first_packet_silent_packets` packet
//     times (before the pace is known, the answer wait and `first_packet_allowance`: a slow
//     radio's vehicle paces its packets hundreds of milliseconds apart) was lost, or all it sent
//     was; that wait ends at `max_first_packet_wait`. One with a request behind it unanswered
//     too (the ledger tells) is either a stream whose first packets were lost, the vehicle busy
//     with it, or a request lost with the one behind it. Once the pace is known it is waited for
//     as a silent stream. Before then it has the usual wait where that wait counts only the time
//     the link carried the vehicle's messages (once the heartbeats have shown their pace, a fade
//     lengthens the wait by itself), and it is then asked for again. Where a fade cannot be told,
//     or when it went out behind a burst read taken for lost that may still stream (the vehicle
//     takes it only once that stream is over), it is waited for `unknown_pace_first_packets`: a
//     fade at the open takes seconds of a slow radio's stream, its packets 0.4 s apart;
//   - a request waiting in the vehicle's queue behind others: for each answer ahead of it, the
//     time between two answers the vehicle sends one after the other (the largest of the last few
//     measured; a packet's time before any was), on top of its answer wait. A vehicle that paces
//     its bursts sends its plain answers at the link's own pace.
//
// And what the station hears of the vehicle at all (`LinkQuiet`): a stream's silence, and the wait
// for a burst's first packet, are counted only while the link carries the vehicle's other
// messages, so a fade of the whole link (or a vehicle that stalls) is not the end of a stream, nor
// the loss of a burst read whose first packets it took.
#include "ftp/mavlink_ftp.hpp"

#include <array>
#include <chrono>
#include <cstdint>
#include <deque>
#include <optional>

namespace mavlink_ftp {

inline constexpr std::chrono::milliseconds first_answer_wait{500};
inline constexpr std::chrono::milliseconds min_answer_wait{300};
inline constexpr std::chrono::milliseconds max_answer_wait{2000};
inline constexpr int stream_silent_packets = 15;
inline constexpr std::chrono::milliseconds unknown_pace_silence{3000};
inline constexpr std::chrono::milliseconds max_stream_silence{10000};
inline constexpr int first_packet_silent_packets = 5;
inline constexpr std::chrono::milliseconds first_packet_allowance{1000};
inline constexpr std::chrono::milliseconds max_first_packet_wait{3000};
inline constexpr std::chrono::milliseconds unknown_pace_first_packets{6000};
// A vehicle whose heartbeats come at most this far apart has shown its pace: a gap in its messages
// can then be told from its usual ones.
inline constexpr std::chrono::milliseconds quiet_heartbeat_max{2500};
// The shortest gap in the vehicle's messages that may be quiet.
inline constexpr std::chrono::milliseconds min_quiet_after{250};
// The gaps between the vehicle's messages that its usual gap is judged by.
inline constexpr std::size_t quiet_gaps_kept = 8;

class LinkPace {
public:
    // A request sent into an idle link was answered after `wait`.
    void answered_after(Instant::duration wait);
    // A burst's packets came `packets` packet places apart over `took`.
    void packets_took(Instant::duration took, std::uint32_t packets);
    // Two answers the vehicle sent one right after the other came `gap` apart.
    void answers_apart(Instant::duration gap);
    void reset() { *this = LinkPace{}; }

    bool answered() const { return slowest_answer_.has_value(); }
    std::chrono::milliseconds answer_wait() const;
    std::optional<Instant::duration> packet_time() const { return packet_time_; }
    // A stream heard and silent this long is over.
    Instant::duration stream_silence() const;
    // A burst read without a packet for this long was lost; one the vehicle may be busy with,
    // after the second (see above): `heard_only` when the wait counts only the time the link
    // carried the vehicle's messages, `asked_again` when it went out behind a burst read taken for
    // lost that may still stream.
    Instant::duration first_packet_wait() const;
    Instant::duration busy_first_packet_wait(bool heard_only, bool asked_again) const;
    // How long one answer waiting in the vehicle's queue takes to come once its turn has come (see
    // above; `first_answer_wait` / 3 before anything is known).
    Instant::duration queued_answer_time() const;
    // How long after a burst's last data packet the EOF that may close it comes: a packet's time.
    Instant::duration eof_time() const;

private:
    static constexpr std::size_t gaps_kept = 4;

    std::optional<Instant::duration> slowest_answer_;
    std::optional<Instant::duration> packet_time_;
    std::array<Instant::duration, gaps_kept> answer_gaps_{};
    std::size_t answer_gaps_seen_ = 0;
};

// The messages of one vehicle component (any message), as they arrive. Once its heartbeats have
// shown its pace, a gap in its messages longer than its usual gaps allow (twice the longest of its
// last few gaps, at least `min_quiet_after`, at most one and a half heartbeat periods) is quiet
// past that: a fade of the link, or the vehicle stalled. Until then nothing is quiet.
class LinkQuiet {
public:
    void heard(Instant now, bool heartbeat);
    // True once the heartbeats have shown the vehicle's pace: a quiet gap is told from then on.
    bool tells_quiet() const { return heartbeat_period_.has_value(); }
    // How much of `from` .. `to` the link was not quiet (the quiet gap still going on included).
    Instant::duration heard_for(Instant from, Instant to) const;

private:
    static constexpr std::size_t spans_kept = 32;

    // How long a gap has to last to be quiet; none before the heartbeats have shown the pace.
    std::optional<Instant::duration> quiet_after() const;

    std::optional<Instant> last_;
    std::optional<Instant> last_heartbeat_;
    std::optional<Instant::duration> heartbeat_period_;
    std::array<Instant::duration, quiet_gaps_kept> gaps_{};
    std::size_t gaps_seen_ = 0;
    std::deque<std::pair<Instant, Instant>> spans_; // quiet spans that ended, oldest first
};

} // namespace mavlink_ftp
