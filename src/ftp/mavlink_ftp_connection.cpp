// The bookkeeping the FTP transfers of one connection share.
#include "ftp/mavlink_ftp_connection.hpp"

#include "ftp/log.hpp"

#include <algorithm>

namespace mavlink_ftp {

namespace {

// A burst whose stream has ended is still known this long, should it stream again.
constexpr std::chrono::seconds forget_streams_after{30};

} // namespace

void FtpConnection::ended(TransferTrail trail, Instant now) {
    next_seq_ = trail.next_seq;
    // What has been answered, and streams over for a while, are forgotten.
    std::erase_if(unanswered_, [&](const Unanswered& u) {
        return u.ended ? u.due + forget_streams_after <= now : u.due <= now;
    });
    if (trail.packet_time) packet_time_ = trail.packet_time;
    if (trail.session_renamed && pipelining_) {
        pipelining_ = false;
        log()->info("FTP: the vehicle opens files in sessions of its own — from now on each "
                    "transfer waits for its open's answer before it reads");
    }
    for (Unanswered& left : trail.unanswered)
        unanswered_.push_back(left);
}

bool FtpConnection::settles(const Packet& reply, Peer from, Instant now) {
    const bool data = reply.opcode == Opcode::Ack && !reply.data().empty();
    const auto it = std::find_if(unanswered_.begin(), unanswered_.end(), [&](const Unanswered& u) {
        return u.target == from && (!u.ended || data) &&
               answers(reply, u.seq, u.opcode, u.session, u.span);
    });
    if (it == unanswered_.end()) return false;
    if (it->span == 0) {
        unanswered_.erase(it);
        return true;
    }
    // A stream goes on until its end comes, or it falls silent longer than its pace explains.
    if (reply.opcode == Opcode::Nak || reply.burst_complete != 0) {
        it->ended = true;
        it->due = now;
        return true;
    }
    const Instant::duration hold =
        packet_time_ ? std::max<Instant::duration>(burst_silent_packets * *packet_time_,
                                                   download_min_retry_timeout)
                     : Instant::duration(burst_max_silence);
    it->due = std::max(it->due, now + hold);
    return true;
}

bool FtpConnection::quiet(Instant now) const {
    return std::none_of(unanswered_.begin(), unanswered_.end(),
                        [&](const Unanswered& u) { return u.due > now; });
}

void FtpConnection::new_vehicle() {
    unanswered_.clear();
    packet_time_.reset();
    pipelining_ = true;
}

} // namespace mavlink_ftp
