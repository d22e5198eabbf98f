#pragma once
// What the MAVLink FTP transfers of one connection share: the numbering of their requests, what
// the vehicle has shown of its sessions and pace, and the requests of ended transfers that may
// still be answered.
//
// Every transfer (the packed parameter file, the serial-port labels, each operation of the FTP
// tab) numbers its requests on from where the one before it stopped, past the numbers its bursts
// may still answer with, so an answer always names the transfer it belongs to: a late packet of
// the parameter file can never be taken for part of the next file. A transfer starts only once the
// requests an ended one left unanswered have been answered or can no longer be (`quiet`): the
// vehicle answers in order, so a new transfer's requests would otherwise wait behind a stream
// still coming, in the vehicle's short queue. And once an open has been answered in another
// session than it asked for, the vehicle numbers sessions itself: later transfers no longer send
// the burst read behind the open, where it could only be refused.
//
// Passive like the engines: time comes in as `now`; only the link worker touches it.
#include "ftp/mavlink_ftp.hpp"

#include <cstdint>
#include <optional>
#include <vector>

namespace mavlink_ftp {

class FtpConnection {
public:
    // The sequence number the next transfer starts from.
    std::uint16_t next_seq() const { return next_seq_; }
    // False once the vehicle has opened a file in a session of its own numbering.
    bool pipelining() const { return pipelining_; }
    // The link's time per burst packet, as the last transfer that measured it found it.
    std::optional<Instant::duration> packet_time() const { return packet_time_; }

    // A transfer has ended: its numbers are used up, and what it left unanswered is awaited
    // until due. The first time an open was answered in a session of the vehicle's own, says so.
    void ended(TransferTrail trail, Instant now);
    // A reply from `from` at `now`: true when it answers a request an ended transfer left (it
    // then belongs to no running transfer). The packets of a stream keep the connection from
    // being quiet until the stream has been silent for a while, a second stream of an ended
    // burst (its request carried twice) too.
    bool settles(const Packet& reply, Peer from, Instant now);
    // True when no ended transfer's request may still be answered at `now`.
    bool quiet(Instant now) const;
    // A new vehicle (or the same one started again): its sessions and pace are learnt anew; the
    // numbering goes on.
    void new_vehicle();

private:
    std::vector<Unanswered> unanswered_;
    std::optional<Instant::duration> packet_time_;
    std::uint16_t next_seq_ = 0;
    bool pipelining_ = true;
};

} // namespace mavlink_ftp
