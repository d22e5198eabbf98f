#pragma once
// Faults by rule on the way between the station and a simulated vehicle's FTP service: lose the
// nth answer of a kind, hold it back for a while or until an answer of another kind has gone (out
// of their order), lose a start (the nth open's answer and the first packets of the stream after
// it), or carry the nth request of an opcode twice (back to back, as a radio that repeats a
// frame); and one of the vehicle's own: after the nth burst it streams, stream its packets again
// and again, never flagged complete, answering nothing else (`stream_again_for_ever`; the worker
// in time applies it). Each rule fires once, on its nth occurrence (counted from 1). The plan
// keeps its own counts, so a copy starts afresh; the synchronous link (ftp_sim_link.hpp), the
// simulated radio (param_sim_vehicle.hpp) and sv_poor_radio_vehicle each apply one (the last
// takes no rule that sets an answer aside).
//
// Kinds of answer, as the answers to one request show them (one answer may be of several kinds):
//   Reset       the answer to ResetSessions
//   Open        the first answer to an OpenFileRO of a path
//   OpenAgain   a later answer to an OpenFileRO of the same path (a repeat, a second open)
//   BurstFirst  a burst's first data packet
//   BurstLast   a burst's last data packet (flagged burst_complete, or before the EOF)
//   Eof         a NAK EndOfFile (the one that closes a burst, or the answer to a read)
//   Read        the answer to ReadFile
//   Terminate   the answer to TerminateSession
//   BurstPacket any data packet of a burst (lose several to have reads queue behind a stream)
//   FileLast    the data packet that ends the file: a short one, or the one an EOF follows
#include "ftp/mavlink_ftp.hpp"
#include "ftp_sim_worker.hpp"

#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace test_support {

enum class FtpAnswer : std::uint8_t {
    Reset,
    Open,
    OpenAgain,
    BurstFirst,
    BurstLast,
    Eof,
    Read,
    Terminate,
    BurstPacket,
    FileLast
};

inline constexpr FtpAnswer ftp_answers[] = {
    FtpAnswer::Reset,       FtpAnswer::Open,    FtpAnswer::OpenAgain, FtpAnswer::BurstFirst,
    FtpAnswer::BurstLast,   FtpAnswer::Eof,     FtpAnswer::Read,      FtpAnswer::Terminate,
    FtpAnswer::BurstPacket, FtpAnswer::FileLast};

inline std::string_view ftp_answer_name(FtpAnswer answer) {
    switch (answer) {
    case FtpAnswer::Reset:
        return "reset";
    case FtpAnswer::Open:
        return "open";
    case FtpAnswer::OpenAgain:
        return "open-again";
    case FtpAnswer::BurstFirst:
        return "burst-first";
    case FtpAnswer::BurstLast:
        return "burst-last";
    case FtpAnswer::Eof:
        return "eof";
    case FtpAnswer::Read:
        return "read";
    case FtpAnswer::Terminate:
        return "terminate";
    case FtpAnswer::BurstPacket:
        return "burst-packet";
    case FtpAnswer::FileLast:
        return "file-last";
    }
    return "?";
}

inline std::optional<FtpAnswer> parse_ftp_answer(std::string_view name) {
    for (const FtpAnswer answer : ftp_answers)
        if (ftp_answer_name(answer) == name) return answer;
    return std::nullopt;
}

// The requests by the names the bench's options and the tests use.
struct FtpRequestName {
    std::string_view name;
    mavlink_ftp::Opcode opcode;
};
inline constexpr FtpRequestName ftp_request_names[] = {
    {"terminate", mavlink_ftp::Opcode::TerminateSession},
    {"reset", mavlink_ftp::Opcode::ResetSessions},
    {"list", mavlink_ftp::Opcode::ListDirectory},
    {"open", mavlink_ftp::Opcode::OpenFileRO},
    {"read", mavlink_ftp::Opcode::ReadFile},
    {"burst", mavlink_ftp::Opcode::BurstReadFile},
    {"truncate", mavlink_ftp::Opcode::TruncateFile},
};

inline std::string_view ftp_request_name(mavlink_ftp::Opcode opcode) {
    for (const FtpRequestName& n : ftp_request_names)
        if (n.opcode == opcode) return n.name;
    return "?";
}

inline std::optional<mavlink_ftp::Opcode> parse_ftp_request(std::string_view name) {
    for (const FtpRequestName& n : ftp_request_names)
        if (n.name == name) return n.opcode;
    return std::nullopt;
}

class FtpFaultPlan {
public:
    using Packet = mavlink_ftp::Packet;
    using Opcode = mavlink_ftp::Opcode;

    struct Lose {
        FtpAnswer answer;
        int nth = 1;
    };
    struct Hold {
        FtpAnswer answer;
        std::chrono::nanoseconds by;
        int nth = 1;
    };
    struct Duplicate {
        Opcode opcode;
        int nth = 1;
    };
    // The nth answer of `answer`'s kind goes right behind the next answer of `behind`'s kind.
    struct Behind {
        FtpAnswer answer;
        FtpAnswer behind;
        int nth = 1;
    };
    // The nth open's answer lost, and the first `packets` data packets of the first burst that
    // streams after it (every one, its EOF aside, when there are no more).
    struct LoseStart {
        int packets = 1;
        int nth = 1;
    };
    std::vector<Lose> lose;
    std::vector<Hold> hold;
    std::vector<Duplicate> duplicate;
    std::vector<Behind> behind;
    std::vector<LoseStart> lose_start;

    FtpFaultPlan& lose_answer(FtpAnswer answer, int nth = 1) {
        lose.push_back({answer, nth});
        return *this;
    }
    FtpFaultPlan& hold_answer(FtpAnswer answer, std::chrono::nanoseconds by, int nth = 1) {
        hold.push_back({answer, by, nth});
        return *this;
    }
    FtpFaultPlan& answer_behind(FtpAnswer answer, FtpAnswer behind_it, int nth = 1) {
        behind.push_back({answer, behind_it, nth});
        return *this;
    }
    FtpFaultPlan& lose_open_and_stream(int packets, int nth = 1) {
        lose_start.push_back({packets, nth});
        return *this;
    }
    // Rules in the plan that fire on an answer.
    std::size_t answer_rules() const {
        return lose.size() + hold.size() + behind.size() + lose_start.size();
    }
    FtpFaultPlan& duplicate_request(Opcode opcode, int nth = 1) {
        duplicate.push_back({opcode, nth});
        return *this;
    }
    // After the nth burst that streams, the vehicle streams that burst's packets again, from its
    // first, over and over and never flagged complete (for `stream_again_span`).
    std::vector<int> stream_again;
    FtpFaultPlan& stream_again_for_ever(int nth = 1) {
        stream_again.push_back(nth);
        return *this;
    }

    // Rules that have fired so far.
    std::size_t fired() const { return fired_; }

    // Counts a request on its way to the vehicle: true when it is to arrive twice.
    bool duplicates(const Packet& request) {
        const int n = ++requests_[request.opcode];
        bool twice = false;
        for (const Duplicate& d : duplicate)
            if (d.opcode == request.opcode && d.nth == n) {
                twice = true;
                ++fired_;
            }
        return twice;
    }

    // Counts a burst read the vehicle carried out that streamed: true when it is to stream again
    // for ever.
    bool streams_again(const Packet& request) {
        if (request.opcode != Opcode::BurstReadFile) return false;
        const int n = ++streams_;
        bool again = false;
        for (const int nth : stream_again)
            if (nth == n) {
                again = true;
                ++fired_;
            }
        return again;
    }

    // What becomes of one answer: lost, or held back (zero: it goes at once); or set aside until an
    // answer goes that lets it go right behind it (`lets_go`: every answer set aside so far).
    struct Fate {
        bool lost = false;
        std::chrono::nanoseconds held{0};
        bool set_aside = false;
        bool lets_go = false;
    };
    // Counts the answers to `request` (its FTP answers, in the order sent) and gives each its fate.
    std::vector<Fate> answer(const Packet& request, std::span<const Packet> replies) {
        std::vector<Fate> out(replies.size());
        if (replies.empty()) return out;
        bool again = false;
        if (request.opcode == Opcode::OpenFileRO) {
            const auto d = request.data();
            again = ++opens_[std::string(d.begin(), d.end())] > 1;
        }
        const bool burst = request.opcode == Opcode::BurstReadFile;
        const auto is_eof = [](const Packet& p) {
            return p.opcode == Opcode::Nak && p.size >= 1 &&
                   p.data_field[0] == static_cast<std::uint8_t>(mavlink_ftp::NakCode::Eof);
        };
        const auto is_data = [](const Packet& p) {
            return p.opcode == Opcode::Ack && !p.data().empty();
        };
        // The burst's own stream: up to where its packets start over (a vehicle streaming again).
        std::size_t stream = replies.size();
        for (std::size_t i = 1; burst && i < replies.size(); ++i)
            if (is_data(replies[i]) && is_data(replies[i - 1]) &&
                replies[i].offset <= replies[i - 1].offset) {
                stream = i;
                break;
            }
        std::optional<std::size_t> first_data, last_data;
        for (std::size_t i = 0; burst && i < stream; ++i)
            if (replies[i].opcode == Opcode::Ack) {
                if (!first_data) first_data = i;
                last_data = i;
            }
        // A lost start: this is the first burst that streams since the open's answer was lost.
        int start_lost = 0;
        if (burst && first_data && start_packets_) start_lost = *std::exchange(start_packets_, {});
        for (std::size_t i = 0; i < replies.size(); ++i) {
            const Packet& p = replies[i];
            const bool eof = is_eof(p);
            const bool data =
                is_data(p) && i < stream && (burst || request.opcode == Opcode::ReadFile);
            if (burst && data && start_lost > 0) {
                out[i].lost = true;
                --start_lost;
            }
            const bool file_last = data && (p.data().size() < mavlink_ftp::max_data ||
                                            (i + 1 < stream && is_eof(replies[i + 1])));
            const bool kinds[] = {
                request.opcode == Opcode::ResetSessions,
                request.opcode == Opcode::OpenFileRO && !again,
                request.opcode == Opcode::OpenFileRO && again,
                first_data == i,
                last_data == i,
                eof,
                request.opcode == Opcode::ReadFile,
                request.opcode == Opcode::TerminateSession,
                burst && data,
                file_last,
            };
            static_assert(std::size(kinds) == std::size(ftp_answers));
            for (const FtpAnswer kind : ftp_answers)
                if (kinds[static_cast<std::size_t>(kind)]) judge(kind, out[i]);
            // What was set aside for one of its kinds goes right behind it.
            for (const FtpAnswer kind : ftp_answers)
                if (kinds[static_cast<std::size_t>(kind)] && !out[i].set_aside &&
                    std::erase(waiting_for_, kind) > 0)
                    out[i].lets_go = true;
        }
        return out;
    }

private:
    void judge(FtpAnswer kind, Fate& fate) {
        const int n = ++answers_[kind];
        for (const Lose& l : lose)
            if (l.answer == kind && l.nth == n) {
                fate.lost = true;
                ++fired_;
            }
        for (const Behind& b : behind)
            if (b.answer == kind && b.nth == n) {
                fate.set_aside = true;
                waiting_for_.push_back(b.behind);
                ++fired_;
            }
        for (const LoseStart& l : lose_start)
            if (kind == FtpAnswer::Open && l.nth == n) {
                fate.lost = true;
                start_packets_ = l.packets;
                ++fired_;
            }
        for (const Hold& h : hold)
            if (h.answer == kind && h.nth == n) {
                fate.held += h.by;
                ++fired_;
            }
    }

    std::map<Opcode, int> requests_;
    std::map<FtpAnswer, int> answers_;
    int streams_ = 0;                    // bursts carried out that streamed
    std::map<std::string, int> opens_;   // answered opens by path
    std::optional<int> start_packets_;   // a start's packets still to lose
    std::vector<FtpAnswer> waiting_for_; // the kinds answers set aside wait for
    std::size_t fired_ = 0;
};

// One message of the worker's on its way to the link, the plan's fault applied: its FTP answer
// decoded (none for a banner line), lost or held back, or set aside until an answer lets it go.
struct FtpSimSent {
    FtpTime ready; // held ones later
    FtpSimOutput msg;
    std::optional<mavlink_ftp::Packet> answer;
    bool lost = false;
    bool set_aside = false;
    bool lets_go = false;
};
inline std::vector<FtpSimSent> with_faults(FtpFaultPlan& plan, const mavlink_ftp::Packet& request,
                                           const std::vector<FtpSimWorker::Reply>& replies) {
    std::vector<mavlink_ftp::Packet> answers;
    for (const auto& reply : replies)
        if (const auto* msg = reply.ftp()) answers.push_back(mavlink_ftp::decode(msg->payload));
    const auto fates = plan.answer(request, answers);
    std::vector<FtpSimSent> out;
    std::size_t next = 0;
    for (const auto& reply : replies) {
        if (reply.ftp() == nullptr) {
            out.push_back({reply.ready, reply.msg, std::nullopt});
            continue;
        }
        const FtpFaultPlan::Fate fate = fates[next];
        out.push_back({reply.ready + fate.held, reply.msg, answers[next], fate.lost, fate.set_aside,
                       fate.lets_go});
        ++next;
    }
    return out;
}

} // namespace test_support
