// The timing of one link's FTP answers.
#include "ftp/mavlink_ftp_pace.hpp"

#include <algorithm>

namespace mavlink_ftp {

using Wait = Instant::duration;

void LinkPace::answered_after(Wait wait) {
    slowest_answer_ = slowest_answer_ ? std::max(*slowest_answer_, wait) : wait;
}

void LinkPace::packets_took(Wait took, std::uint32_t packets) {
    if (packets == 0) return;
    packet_time_ = took / packets;
}

std::chrono::milliseconds LinkPace::answer_wait() const {
    if (!slowest_answer_) return first_answer_wait;
    const auto margin = std::chrono::ceil<std::chrono::milliseconds>(3 * *slowest_answer_ / 2);
    return std::clamp(margin, min_answer_wait, max_answer_wait);
}

Wait LinkPace::stream_silence() const {
    if (!packet_time_) return unknown_pace_silence;
    const Wait packets = (stream_silent_packets + 1) * *packet_time_;
    return std::clamp<Wait>(packets, min_answer_wait, max_stream_silence);
}

Wait LinkPace::first_packet_wait() const {
    const Wait allowance =
        packet_time_ ? first_packet_silent_packets * *packet_time_ : Wait(first_packet_allowance);
    return std::min<Wait>(answer_wait() + allowance, max_first_packet_wait);
}

Wait LinkPace::queued_answer_time() const {
    return packet_time_.value_or(Wait(first_answer_wait) / 3);
}

} // namespace mavlink_ftp
