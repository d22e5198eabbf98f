#pragma once
// A simulated MAVLink FTP server and the lossy link in front of it, for driving the station's FTP
// engines without a vehicle.
//
// The server behaves like an autopilot's FTP service. Sessions follow one of two rules:
//   - one open file at a time, in the session the open ACKs hand out (an option: ArduPilot's is 0,
//     the session the station asks for; another number gives a vehicle whose file session is its
//     own): an open request in that session closes the file and opens the new one, from any other
//     session it is refused with NoSessionsAvailable until ResetSessions or TerminateSession, and
//     a read or write in another session, or with no file open, is refused with InvalidSession;
//   - `numbered_sessions`: each open is answered in a new session (1, 2, ... whatever the request
//     asked for), several at once, and a read or write in a session with no open file is refused
//     with FileNotFound.
// OpenFileRO reports the file size, BurstReadFile streams 239-byte packets from the offset to the
// end of the file (or for a set number of packets) and flags the last one with burst_complete, a
// read returns what the file holds from its offset up to the size asked for, reads at or past the
// end are answered with NAK EOF, listings pack as many NUL-ended entries ("D<name>",
// "F<name>\t<size>") as fit and end with NAK EOF, and replies echo the request's session, offset
// and opcode (req_opcode) with seq + 1; the packets of a burst count on from there, one number
// each (the EOF that closes it included), as the standard has them. As ArduPilot's, a NAK carries
// offset 0 (only the EOF that closes a burst carries the file's end), and its packed parameter
// file ("@PARAM/param.pck") keeps the read size of the session's first read (a burst reads 239
// bytes) and refuses a read of any other size with NAK FailErrno, errno EINVAL.
//
// `FtpSimWorker` puts the server in time, as an autopilot's FTP worker runs: one request at a
// time, those that arrive while a burst streams waiting in a short queue (more are dropped), the
// burst's packets paced.
//
// The link carries requests to the server and queues its replies; it can drop requests and
// replies at random (seeded, repeatable) or by a rule, and counts what went over it.
//
// Header-only: it uses the application's FTP codec, so it is compiled into the targets that link
// the application library (app_tests, ftp_bench) rather than into sv_test_support.
#include "ftp/mavlink_ftp.hpp"
#include "mavlink/encode.hpp"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <deque>
#include <functional>
#include <map>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace test_support {

using mavlink_ftp::Bytes;
using mavlink_ftp::Message;
using mavlink_ftp::NakCode;
using mavlink_ftp::Opcode;
using mavlink_ftp::Packet;
using mavlink_ftp::Peer;

class FtpSimServer {
public:
    struct Options {
        Peer self{1, 1};                  // the vehicle's system and component
        std::uint8_t session = 0;         // session id the open ACKs hand out
        std::uint32_t burst_packets = 0;  // packets per burst; 0: to the end of the file
        bool burst_supported = true;      // false: BurstReadFile gets NAK UnknownCommand
        bool report_size = true;          // false: open ACKs carry no size
        bool check_session = true;        // reads and writes in another session get InvalidSession
        bool numbered_sessions = false;   // each open gets a session of its own: 1, 2, ...
        bool burst_seq_increments = true; // false: every packet of a burst carries seq + 1
        bool create_fails_if_exists = false; // CreateFile on an existing file: NAK FileExists
        bool truncate_supported = true;
        bool dot_entries = false; // listings start with "D." and "D.."
        // A burst that reaches the end of the file ends with a NAK EOF carrying the file's end
        // as its offset (flagged burst_complete), as the autopilot sends it, instead of flagging
        // its last data packet.
        bool eof_after_burst = false;
        // As the autopilot: a request in the last reply's session whose sequence number is that
        // reply's minus one repeats the request the reply answered (the reply was lost), and gets
        // the last reply again instead of being carried out again. Any other request is new: a
        // burst read sent again with a new sequence number runs the whole burst again.
        bool repeats_by_seq = false;
    };

    FtpSimServer() = default;
    explicit FtpSimServer(Options options) : options(options) {}

    Options options;
    std::map<std::string, Bytes> files;
    std::set<std::string> dirs{"/"};
    // Sizes the open ACK reports instead of the content's (virtual files report a nominal size).
    std::map<std::string, std::uint32_t> reported_sizes;
    // Scripted NAKs: the next `times` requests with `opcode` get this NAK instead of a reply.
    struct ScriptedNak {
        Opcode opcode;
        std::uint8_t code;
        std::uint8_t errno_value = 0;
        int times = 1;
    };
    std::vector<ScriptedNak> scripted_naks;
    // Replaces the server's answer to a request when it returns a value (a reply left with
    // sequence number 0 gets the request's plus one).
    std::function<std::optional<std::vector<Packet>>(const Packet&)> override_reply;
    // Burst reads carried out (each streamed data), and requests answered as repeats.
    std::size_t bursts = 0;
    std::size_t repeats = 0;

    void add_file(const std::string& path, Bytes content) {
        files[path] = std::move(content);
        add_parents(path);
    }
    void add_dir(const std::string& path) {
        dirs.insert(path);
        add_parents(path);
    }

    // The replies to one request (none for requests not addressed to this server).
    std::vector<Message> handle(const Message& request) {
        if (request.target_system != options.self.system ||
            request.target_component != mavlink_ftp::wire_component(options.self.component)) {
            return {};
        }
        const Packet req = mavlink_ftp::decode(request.payload);
        std::vector<Packet> replies;
        if (options.repeats_by_seq && last_reply_ && last_reply_->session == req.session &&
            static_cast<std::uint16_t>(req.seq + 1) == last_reply_->seq) {
            ++repeats;
            replies.push_back(*last_reply_);
        } else {
            replies = answer(req);
            if (req.opcode == Opcode::BurstReadFile && !replies.empty() &&
                replies.front().opcode == Opcode::Ack)
                ++bursts;
        }
        if (!replies.empty()) last_reply_ = replies.back();
        std::vector<Message> out;
        out.reserve(replies.size());
        for (const Packet& p : replies) {
            Message msg;
            msg.target_network = 0;
            msg.target_system = mavlink::station_system_id;
            msg.target_component = mavlink::station_component_id;
            msg.payload = mavlink_ftp::encode(p);
            out.push_back(msg);
        }
        return out;
    }

    bool session_open() const { return !open_.empty(); }
    // Sessions open now, by number.
    std::vector<std::uint8_t> open_sessions() const {
        std::vector<std::uint8_t> out;
        for (const auto& [session, file] : open_)
            out.push_back(session);
        return out;
    }

private:
    struct OpenFile {
        std::string path;
        bool writable = false;
        std::optional<std::uint8_t> read_size{}; // of the session's first read
    };

    static constexpr std::uint8_t einval = 22;

    // False when the open file takes reads of one size only and this one is of another.
    static bool read_size_kept(OpenFile& file, std::uint8_t size) {
        if (file.path != mavlink_ftp::param_pck_path) return true;
        if (!file.read_size) file.read_size = size;
        return *file.read_size == size;
    }

    void add_parents(const std::string& path) {
        for (std::size_t pos = path.find('/', 1); pos != std::string::npos;
             pos = path.find('/', pos + 1)) {
            dirs.insert(path.substr(0, pos));
        }
    }

    static std::string path_of(const Packet& req) {
        const auto d = req.data();
        return std::string(reinterpret_cast<const char*>(d.data()), d.size());
    }

    static Packet reply_to(const Packet& req, Opcode opcode) {
        Packet p;
        p.seq = static_cast<std::uint16_t>(req.seq + 1);
        p.session = req.session;
        p.opcode = opcode;
        p.req_opcode = req.opcode;
        p.offset = req.offset;
        return p;
    }
    static Packet ack(const Packet& req) { return reply_to(req, Opcode::Ack); }
    static Packet nak(const Packet& req, NakCode code, std::uint8_t errno_value = 0) {
        Packet p = reply_to(req, Opcode::Nak);
        p.offset = 0;
        p.data_field[0] = static_cast<std::uint8_t>(code);
        p.size = 1;
        if (code == NakCode::FailErrno) {
            p.data_field[1] = errno_value;
            p.size = 2;
        }
        return p;
    }

    // The session an open request gets: with one file at a time, an open while a file is open
    // reopens in the same session and is refused from another; numbered sessions are new.
    std::optional<std::uint8_t> session_for_open(const Packet& req) {
        if (options.numbered_sessions) {
            if (open_.size() >= max_numbered_sessions) return std::nullopt;
            do {
                next_session_ = static_cast<std::uint8_t>(next_session_ + 1);
            } while (next_session_ == 0 || open_.contains(next_session_));
            return next_session_;
        }
        if (!open_.empty()) {
            if (req.session != options.session) return std::nullopt;
            open_.clear();
        }
        return options.session;
    }

    // The open file a read or write in the request's session works on, or the refusal.
    std::variant<OpenFile*, NakCode> file_in_session(const Packet& req) {
        if (options.numbered_sessions) {
            const auto it = open_.find(req.session);
            if (it == open_.end()) return NakCode::FileNotFound;
            return &it->second;
        }
        if (open_.empty()) return NakCode::InvalidSession;
        if (options.check_session && req.session != options.session) return NakCode::InvalidSession;
        return &open_.begin()->second;
    }

    // Answers an open: the session the file is opened in, or a refusal.
    Packet opened(const Packet& req, const std::string& path, bool writable) {
        const auto session = session_for_open(req);
        if (!session) return nak(req, NakCode::NoSessionsAvailable);
        open_[*session] = OpenFile{path, writable};
        Packet p = ack(req);
        p.session = *session;
        return p;
    }

    static Packet data_packet(const Packet& req, const Bytes& content, std::uint32_t offset,
                              std::size_t want) {
        Packet p = ack(req);
        p.offset = offset;
        const std::size_t n = std::min({want, mavlink_ftp::max_data, content.size() - offset});
        std::memcpy(p.data_field.data(), content.data() + offset, n);
        p.size = static_cast<std::uint8_t>(n);
        return p;
    }

    std::vector<Packet> answer(const Packet& req) {
        if (override_reply) {
            if (auto custom = override_reply(req)) {
                // A reply built without a number answers the request.
                for (Packet& p : *custom)
                    if (p.seq == 0) p.seq = static_cast<std::uint16_t>(req.seq + 1);
                return *custom;
            }
        }
        for (auto it = scripted_naks.begin(); it != scripted_naks.end(); ++it) {
            if (it->opcode != req.opcode) continue;
            Packet p = nak(req, static_cast<NakCode>(it->code), it->errno_value);
            p.data_field[0] = it->code;
            if (--it->times <= 0) scripted_naks.erase(it);
            return {p};
        }
        switch (req.opcode) {
        case Opcode::ResetSessions:
            open_.clear();
            return {ack(req)};
        case Opcode::TerminateSession:
            if (options.numbered_sessions)
                open_.erase(req.session);
            else
                open_.clear();
            return {ack(req)};
        case Opcode::OpenFileRO: {
            const std::string path = path_of(req);
            const auto it = files.find(path);
            if (it == files.end()) return {nak(req, NakCode::FileNotFound)};
            Packet p = opened(req, path, false);
            if (p.opcode == Opcode::Nak) return {p};
            if (options.report_size) {
                const auto rs = reported_sizes.find(path);
                const std::uint32_t size = rs != reported_sizes.end()
                                               ? rs->second
                                               : static_cast<std::uint32_t>(it->second.size());
                std::memcpy(p.data_field.data(), &size, 4);
                p.size = 4;
            }
            return {p};
        }
        case Opcode::ReadFile: {
            const auto in = file_in_session(req);
            if (const auto* refused = std::get_if<NakCode>(&in)) return {nak(req, *refused)};
            OpenFile& file = *std::get<OpenFile*>(in);
            if (!read_size_kept(file, req.size)) return {nak(req, NakCode::FailErrno, einval)};
            const Bytes& content = files[file.path];
            if (req.offset >= content.size()) return {nak(req, NakCode::Eof)};
            return {data_packet(req, content, req.offset, req.size)};
        }
        case Opcode::BurstReadFile: {
            if (!options.burst_supported) return {nak(req, NakCode::UnknownCommand)};
            const auto in = file_in_session(req);
            if (const auto* refused = std::get_if<NakCode>(&in)) return {nak(req, *refused)};
            OpenFile& file = *std::get<OpenFile*>(in);
            if (!read_size_kept(file, static_cast<std::uint8_t>(mavlink_ftp::max_data)))
                return {nak(req, NakCode::FailErrno, einval)};
            const Bytes& content = files[file.path];
            if (req.offset >= content.size()) return {nak(req, NakCode::Eof)};
            std::vector<Packet> out;
            std::uint64_t off = req.offset;
            for (; off < content.size(); off += mavlink_ftp::max_data) {
                out.push_back(data_packet(req, content, static_cast<std::uint32_t>(off),
                                          mavlink_ftp::max_data));
                if (options.burst_packets != 0 && out.size() >= options.burst_packets) break;
            }
            if (options.eof_after_burst && off + mavlink_ftp::max_data >= content.size()) {
                Packet end = nak(req, NakCode::Eof);
                end.offset = static_cast<std::uint32_t>(content.size());
                end.burst_complete = 1;
                out.push_back(end);
            } else {
                out.back().burst_complete = 1;
            }
            if (options.burst_seq_increments)
                for (std::size_t i = 0; i < out.size(); ++i)
                    out[i].seq = static_cast<std::uint16_t>(req.seq + 1 + i);
            return out;
        }
        case Opcode::ListDirectory:
            return list(req);
        case Opcode::CreateFile: {
            const std::string path = path_of(req);
            if (options.create_fails_if_exists && files.contains(path)) {
                return {nak(req, NakCode::FileExists)};
            }
            const Packet p = opened(req, path, true);
            if (p.opcode == Opcode::Ack) add_file(path, {});
            return {p};
        }
        case Opcode::OpenFileWO: {
            const std::string path = path_of(req);
            const Packet p = opened(req, path, true);
            if (p.opcode == Opcode::Ack && !files.contains(path)) add_file(path, {});
            return {p};
        }
        case Opcode::WriteFile: {
            const auto in = file_in_session(req);
            if (const auto* refused = std::get_if<NakCode>(&in)) return {nak(req, *refused)};
            const OpenFile& file = *std::get<OpenFile*>(in);
            if (!file.writable) return {nak(req, NakCode::InvalidSession)};
            Bytes& content = files[file.path];
            const auto d = req.data();
            if (content.size() < req.offset + d.size()) content.resize(req.offset + d.size());
            std::copy(d.begin(), d.end(), content.begin() + req.offset);
            return {ack(req)};
        }
        case Opcode::TruncateFile: {
            if (!options.truncate_supported) return {nak(req, NakCode::UnknownCommand)};
            const auto it = files.find(path_of(req));
            if (it == files.end()) return {nak(req, NakCode::FileNotFound)};
            it->second.resize(req.offset);
            return {ack(req)};
        }
        case Opcode::RemoveFile:
            if (files.erase(path_of(req)) == 0) return {nak(req, NakCode::FileNotFound)};
            return {ack(req)};
        case Opcode::CreateDirectory: {
            const std::string path = path_of(req);
            if (dirs.contains(path)) return {nak(req, NakCode::FileExists)};
            add_dir(path);
            return {ack(req)};
        }
        case Opcode::RemoveDirectory:
            if (dirs.erase(path_of(req)) == 0) return {nak(req, NakCode::FileNotFound)};
            return {ack(req)};
        default:
            return {nak(req, NakCode::UnknownCommand)};
        }
    }

    std::vector<Packet> list(const Packet& req) {
        std::string dir = path_of(req);
        if (dir.size() > 1 && dir.back() == '/') dir.pop_back();
        if (!dirs.contains(dir)) return {nak(req, NakCode::FileNotFound)};
        const std::string prefix = dir == "/" ? "/" : dir + "/";
        std::vector<std::string> entries;
        if (options.dot_entries) {
            entries.push_back("D.");
            entries.push_back("D..");
        }
        auto child = [&](const std::string& path) -> std::optional<std::string> {
            if (path.size() <= prefix.size() || path.compare(0, prefix.size(), prefix) != 0) {
                return std::nullopt;
            }
            const std::string rest = path.substr(prefix.size());
            if (rest.find('/') != std::string::npos) return std::nullopt;
            return rest;
        };
        for (const auto& d : dirs) {
            if (auto name = child(d)) entries.push_back("D" + *name);
        }
        for (const auto& [path, content] : files) {
            if (auto name = child(path)) {
                entries.push_back("F" + *name + "\t" + std::to_string(content.size()));
            }
        }
        if (req.offset >= entries.size()) return {nak(req, NakCode::Eof)};
        Packet p = ack(req);
        std::size_t used = 0;
        for (std::size_t i = req.offset; i < entries.size(); ++i) {
            const std::string& e = entries[i];
            if (used + e.size() + 1 > mavlink_ftp::max_data) break;
            std::memcpy(p.data_field.data() + used, e.data(), e.size());
            used += e.size() + 1; // NUL already there
        }
        p.size = static_cast<std::uint8_t>(used);
        return {p};
    }

    static constexpr std::size_t max_numbered_sessions = 4;

    std::map<std::uint8_t, OpenFile> open_; // by session
    std::uint8_t next_session_ = 0;
    std::optional<Packet> last_reply_;
};

// The kinds of vehicle the FTP tests and benches run against. Every kind closes a burst with a NAK
// EOF that carries the file's end, numbers a burst's packets on from the request's number, and
// answers a request whose number is its last answer's minus one with that answer again (a repeat).
enum class FtpKind : std::uint8_t {
    // ArduPilot's rules: the file is opened in the session the station asks for (0).
    ArduPilot,
    // Each open is answered in a session of the vehicle's own numbering (1, 2, ...); a read in a
    // session with no file open is refused with FileNotFound.
    NumberedSessions,
    // One file at a time, in a session of the vehicle's own (1); a read in another session is
    // refused with InvalidSession.
    OwnSession,
};

inline constexpr FtpKind ftp_kinds[] = {FtpKind::ArduPilot, FtpKind::NumberedSessions,
                                        FtpKind::OwnSession};

inline std::string_view ftp_kind_name(FtpKind kind) {
    switch (kind) {
    case FtpKind::ArduPilot:
        return "ardupilot";
    case FtpKind::NumberedSessions:
        return "numbered";
    case FtpKind::OwnSession:
        return "own-session";
    }
    return "?";
}

inline std::optional<FtpKind> parse_ftp_kind(std::string_view name) {
    for (const FtpKind kind : ftp_kinds)
        if (ftp_kind_name(kind) == name) return kind;
    return std::nullopt;
}

inline FtpSimServer::Options ftp_kind_options(FtpKind kind) {
    FtpSimServer::Options options;
    options.eof_after_burst = true;
    options.repeats_by_seq = true;
    options.numbered_sessions = kind == FtpKind::NumberedSessions;
    options.session = kind == FtpKind::OwnSession ? 1 : 0;
    return options;
}

// The radio link between an FTP client and the simulated server.
class FtpSimLink {
public:
    explicit FtpSimLink(FtpSimServer& server, double reply_loss = 0, double request_loss = 0,
                        std::uint32_t seed = 1)
        : server_(server), rng_(seed), reply_loss_(reply_loss), request_loss_(request_loss) {}

    // Rules that drop a particular request or reply (checked before the random loss).
    std::function<bool(const Packet&)> drop_request_if;
    std::function<bool(const Packet&)> drop_reply_if;

    // Every request the client sent, lost ones included, in order.
    std::vector<Packet> sent;
    std::size_t requests_lost = 0;
    std::size_t replies = 0; // replies the server sent
    std::size_t replies_lost = 0;

    Peer server_peer() const { return server_.options.self; }

    void send(const Message& request) {
        const Packet req = mavlink_ftp::decode(request.payload);
        sent.push_back(req);
        if ((drop_request_if && drop_request_if(req)) || lose(request_loss_)) {
            ++requests_lost;
            return;
        }
        for (const Message& reply : server_.handle(request)) {
            ++replies;
            const Packet p = mavlink_ftp::decode(reply.payload);
            if ((drop_reply_if && drop_reply_if(p)) || lose(reply_loss_)) {
                ++replies_lost;
                continue;
            }
            inbox_.push_back(reply);
        }
    }
    void send(const std::optional<Message>& request) {
        if (request) send(*request);
    }

    // Replies waiting for the client.
    std::size_t pending() const { return inbox_.size(); }
    std::optional<Message> next() {
        if (inbox_.empty()) return std::nullopt;
        Message m = inbox_.front();
        inbox_.pop_front();
        return m;
    }
    // Puts a reply on the way to the client as if the vehicle had sent it.
    void inject(const Packet& reply) {
        Message msg;
        msg.target_system = mavlink::station_system_id;
        msg.payload = mavlink_ftp::encode(reply);
        inbox_.push_back(msg);
    }

    // Hands every queued reply to `handle(msg, from)` and sends what it returns, until no reply
    // is left.
    template <class Handler>
    void pump(Handler&& handle) {
        while (auto msg = next())
            send(handle(*msg, server_peer()));
    }

private:
    bool lose(double rate) {
        if (rate <= 0) return false;
        // Raw generator output keeps the sequence identical on every standard library.
        return static_cast<double>(rng_()) < rate * 4294967296.0;
    }

    FtpSimServer& server_;
    std::deque<Message> inbox_;
    std::mt19937 rng_;
    double reply_loss_;
    double request_loss_;
};

// An autopilot's FTP worker in time, around a server: requests are carried out one at a time in
// the order they arrive. A burst keeps the worker busy while its packets leave, `burst_interval`
// apart (at least a packet's time on the link; ArduPilot paces them at a third of a radio's
// bandwidth), and the requests that arrive meanwhile wait in a queue of `queue_capacity` (5, as
// ArduPilot's): one more is dropped. Other requests are answered as soon as the worker is free.
class FtpSimWorker {
public:
    using Time = std::chrono::steady_clock::time_point;
    struct Reply {
        Time ready; // when it may leave
        Message msg;
    };

    explicit FtpSimWorker(FtpSimServer& server) : server_(&server) {}

    std::chrono::nanoseconds burst_interval{0};
    std::size_t queue_capacity = 5;
    // Requests dropped because the queue was full.
    std::size_t dropped = 0;

    // A request that arrived at `at`: its replies, each with the time it is ready to leave; none
    // when the queue was full (or the request was not for the server).
    std::vector<Reply> arrive(const Message& request, Time at) {
        while (!waiting_.empty() && waiting_.front() <= at)
            waiting_.pop_front();
        if (waiting_.size() >= queue_capacity) {
            ++dropped;
            return {};
        }
        const Time start = std::max(at, busy_until_);
        if (start > at) waiting_.push_back(start);
        const bool burst = mavlink_ftp::decode(request.payload).opcode == Opcode::BurstReadFile;
        std::vector<Reply> out;
        Time t = start;
        for (Message& reply : server_->handle(request)) {
            out.push_back({t, std::move(reply)});
            if (burst) t += burst_interval;
        }
        busy_until_ = out.empty() ? start : out.back().ready;
        return out;
    }

    // True while a burst streams at `at`.
    bool busy(Time at) const { return at < busy_until_; }

private:
    FtpSimServer* server_;
    std::deque<Time> waiting_; // when each request waiting in the queue starts
    Time busy_until_{};
};

// A packed parameter file, names prefix-compressed as the autopilot writes them.
struct PckEntry {
    std::string name;
    std::uint8_t ptype = 4; // 1 i8, 2 i16, 3 i32, 4 f32
    double value = 0;
    std::optional<double> default_value{}; // written (with flag 0x10) when the file has defaults
};

inline Bytes build_param_pck(const std::vector<PckEntry>& entries, bool with_defaults,
                             std::optional<std::uint16_t> announced = std::nullopt) {
    Bytes out;
    auto put16 = [&](std::uint16_t v) {
        out.push_back(static_cast<std::uint8_t>(v));
        out.push_back(static_cast<std::uint8_t>(v >> 8));
    };
    auto put_value = [&](std::uint8_t ptype, double v) {
        std::uint8_t raw[4]{};
        std::size_t n = 4;
        if (ptype == 1) {
            raw[0] = static_cast<std::uint8_t>(static_cast<std::int8_t>(v));
            n = 1;
        } else if (ptype == 2) {
            const auto i = static_cast<std::int16_t>(v);
            std::memcpy(raw, &i, 2);
            n = 2;
        } else if (ptype == 3) {
            const auto i = static_cast<std::int32_t>(v);
            std::memcpy(raw, &i, 4);
        } else {
            const auto f = static_cast<float>(v);
            std::memcpy(raw, &f, 4);
        }
        out.insert(out.end(), raw, raw + n);
    };
    put16(with_defaults ? 0x671C : 0x671B);
    put16(announced.value_or(static_cast<std::uint16_t>(entries.size())));
    put16(0);
    std::string prev;
    for (const auto& e : entries) {
        std::size_t shared = 0;
        while (shared < 15 && shared < prev.size() && shared < e.name.size() &&
               prev[shared] == e.name[shared]) {
            ++shared;
        }
        if (shared == e.name.size()) --shared; // at least one new byte
        const std::size_t suffix = e.name.size() - shared;
        const bool has_default = with_defaults && e.default_value.has_value();
        out.push_back(static_cast<std::uint8_t>(e.ptype | (has_default ? 0x10 : 0)));
        out.push_back(static_cast<std::uint8_t>(((suffix - 1) << 4) | shared));
        out.insert(out.end(), e.name.begin() + static_cast<std::ptrdiff_t>(shared), e.name.end());
        put_value(e.ptype, e.value);
        if (has_default) put_value(e.ptype, *e.default_value);
        prev = e.name;
    }
    return out;
}

} // namespace test_support
