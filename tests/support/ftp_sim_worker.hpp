#pragma once
// The vehicle's FTP worker in time, around an `FtpSimServer`, as ArduPilot's runs: one worker for
// the whole vehicle takes one request at a time, in the order they arrive, and answers it before
// it takes the next. A burst is carried out whole, its packets `burst_interval` apart, and the
// requests that arrive meanwhile wait in a queue of 5: one more is dropped silently (counted in
// `dropped`). A ResetSessions that waits behind a stream is carried out after it and closes the
// file the stream read. Opening "@PARAM/param.pck" makes the vehicle send its banner (STATUSTEXT)
// right after the open's answer, when the server's options say so.
//
// Also here: the banner, the burst pacing ArduPilot keeps on a serial radio, and the watch over
// the streams the station asked for that the vehicle wrappers count with.
#include "ftp_sim_server.hpp"
#include "mavlink/messages.hpp"

#include <algorithm>
#include <chrono>
#include <deque>
#include <functional>
#include <optional>
#include <set>
#include <string_view>
#include <variant>
#include <vector>

namespace test_support {

// One message of the vehicle's FTP worker: an FTP answer or a line of its banner.
using FtpSimOutput = std::variant<Message, mavlink::msg::Statustext>;

// The banner ArduPilot sends when the packed parameter file is opened (severity INFO).
inline constexpr std::string_view vehicle_banner_lines[] = {
    "ArduCopter V4.5.7 (2b0bd8e9)",
    "ChibiOS: 6a85082c",
    "CubeOrange 0034002A 3131510D 35393337",
    "RCOut: PWM:1-8",
    "IMU0: fast sampling enabled 8.0kHz/2.0kHz",
    "Frame: QUAD/X",
};
inline constexpr std::uint8_t banner_severity = 6; // MAV_SEVERITY_INFO

inline mavlink::msg::Statustext statustext(std::string_view text,
                                           std::uint8_t severity = banner_severity) {
    mavlink::msg::Statustext st;
    st.severity = severity;
    std::copy_n(text.begin(), std::min(text.size(), st.text.size()), st.text.begin());
    return st;
}

inline std::vector<mavlink::msg::Statustext> vehicle_banner() {
    std::vector<mavlink::msg::Statustext> out;
    for (const std::string_view line : vehicle_banner_lines)
        out.push_back(statustext(line));
    return out;
}

// Bytes of a FILE_TRANSFER_PROTOCOL frame with a full payload (MAVLink 2, unsigned).
inline constexpr std::size_t full_ftp_frame = 12 + 251 + 2;

// The time between two packets of a burst when each leaves `pace` times a full FTP frame's time
// on a link of `bytes_per_sec` apart. ArduPilot paces at 3 on a serial radio without flow control
// (3000 × packet bytes / link bytes per second, in milliseconds); 1 is the link's own pace.
inline std::chrono::nanoseconds burst_interval(double pace, double bytes_per_sec) {
    const double secs = std::max(pace, 1.0) * static_cast<double>(full_ftp_frame) / bytes_per_sec;
    return std::chrono::nanoseconds(static_cast<std::int64_t>(secs * 1e9));
}
inline constexpr double ardupilot_radio_pace = 3;

class FtpSimWorker {
public:
    using Time = FtpTime;
    struct Reply {
        Time ready; // when it may leave
        FtpSimOutput msg;
        // The FTP answer, or none for a banner line.
        const Message* ftp() const { return std::get_if<Message>(&msg); }
    };

    explicit FtpSimWorker(FtpSimServer& server) : server_(&server) {}

    std::chrono::nanoseconds burst_interval{0};
    std::size_t queue_capacity = 5;
    // A burst read that streamed, for which this returns true, is streamed again and again: its
    // packets from its first on, never flagged complete, for `stream_again_span` (a vehicle stuck
    // in a loop; it answers nothing else meanwhile).
    std::function<bool(const mavlink_ftp::Packet&)> streams_again;
    std::chrono::nanoseconds stream_again_span = std::chrono::minutes(30);
    // Requests dropped because the queue was full, and the most that ever waited in it.
    std::size_t dropped = 0;
    std::size_t max_waiting = 0;
    // Of the drops, those the station's own requests caused: more different requests (by sequence
    // number) waited than the queue holds. (A radio that carries a request twice fills the queue
    // with one request.)
    std::size_t overfilled = 0;

    // A request from `sender` that arrived at `at`: the worker's messages in answer, each with the
    // time it is ready to leave; none when the queue was full (or nothing answers the request).
    // The server carries it out at the time the worker takes it.
    std::vector<Reply> arrive(const Message& request, Time at, Peer sender = ftp_sim_station) {
        while (!waiting_.empty() && waiting_.front().first <= at)
            waiting_.pop_front();
        while (!streams_.empty() && streams_.front().until <= at)
            streams_.pop_front();
        const std::uint16_t seq = mavlink_ftp::decode(request.payload).seq;
        if (waiting_.size() >= queue_capacity) {
            ++dropped;
            // Copies of the request in hand (the stream going on), or of one waiting, are the
            // radio's.
            std::set<std::uint16_t> distinct{seq};
            for (const auto& [start, waiting] : waiting_)
                distinct.insert(waiting);
            if (!streams_.empty() && streams_.front().from <= at)
                distinct.erase(streams_.front().seq);
            overfilled += distinct.size() > queue_capacity;
            return {};
        }
        const Time start = std::max(at, busy_until_);
        if (start > at) {
            waiting_.emplace_back(start, seq);
            max_waiting = std::max(max_waiting, waiting_.size());
        }
        const std::size_t banners = server_->banners;
        const std::size_t bursts = server_->bursts;
        std::vector<Message> answers = server_->handle(request, start, sender);
        const bool burst = server_->bursts > bursts;
        if (burst && streams_again && streams_again(mavlink_ftp::decode(request.payload)))
            stream_again(answers);
        std::vector<Reply> out;
        Time t = start;
        for (Message& reply : answers) {
            out.push_back({t, std::move(reply)});
            if (burst) t += burst_interval;
        }
        if (server_->banners > banners)
            for (const auto& line : vehicle_banner())
                out.push_back({start, line});
        if (burst) {
            busy_until_ = t - burst_interval;
            streams_.push_back({start, busy_until_, seq});
            server_->streamed_until(sender, mavlink_ftp::decode(request.payload).session,
                                    busy_until_);
        }
        return out;
    }

    // True while a burst streams at `at`.
    bool busy(Time at) const { return at < busy_until_; }
    // The vehicle started again: nothing streams, nothing waits (the counts stay).
    void restart() {
        waiting_.clear();
        streams_.clear();
        busy_until_ = Time{};
    }

private:
    // Appends the burst's data packets again and again, none flagged complete.
    void stream_again(std::vector<Message>& answers) const {
        std::vector<Message> packets;
        for (const Message& m : answers) {
            mavlink_ftp::Packet p = mavlink_ftp::decode(m.payload);
            if (p.opcode != mavlink_ftp::Opcode::Ack) continue;
            p.burst_complete = 0;
            Message copy = m;
            copy.payload = mavlink_ftp::encode(p);
            packets.push_back(copy);
        }
        if (packets.empty()) return;
        const std::size_t count = burst_interval.count() > 0
                                      ? static_cast<std::size_t>(stream_again_span / burst_interval)
                                      : 20 * packets.size();
        for (std::size_t i = 0; i < count; ++i)
            answers.push_back(packets[i % packets.size()]);
    }

    FtpSimServer* server_;
    // When each request waiting in the queue is taken, and its sequence number.
    std::deque<std::pair<Time, std::uint16_t>> waiting_;
    // The streams carried out and to come: from, until, and their requests' numbers.
    struct Stream {
        Time from;
        Time until;
        std::uint16_t seq;
    };
    std::deque<Stream> streams_;
    Time busy_until_{};
};

// The streams the station asked for (bursts, not the radio's copies of a burst read) and when each
// one's last packet lands, or would land, at the station; for judging a request the station sent
// by whether a stream asked for before it could still be coming when it left.
class FtpStreamWatch {
public:
    using Time = FtpTime;

    // The burst read that was the station's `asked`-th request, in session `session`.
    void stream(std::size_t asked, std::uint8_t session, Time lands) {
        streams_.push_back({asked, session, lands});
    }
    // The vehicle's answer to a later request lands at `at`: every stream known so far is over by
    // then (the vehicle carries out requests in order), whatever it would have taken had its
    // packets lost before the radio been sent.
    void answered(Time at) {
        for (Stream& s : streams_)
            s.lands = std::min(s.lands, at);
    }
    // True when the station's `sent`-th request, sent at `at`, left while a stream it asked for
    // before (in `session`, when one is named) could still be coming.
    bool coming(std::size_t sent, Time at,
                std::optional<std::uint8_t> session = std::nullopt) const {
        return std::any_of(streams_.begin(), streams_.end(), [&](const Stream& s) {
            return s.asked < sent && at < s.lands && (!session || *session == s.session);
        });
    }

private:
    struct Stream {
        std::size_t asked;
        std::uint8_t session;
        Time lands;
    };
    std::vector<Stream> streams_;
};

} // namespace test_support
