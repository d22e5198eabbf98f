#pragma once
// A simulated MAVLink FTP server, for driving the station's FTP engines without a vehicle. It
// plays one of three kinds of vehicle (`FtpKind`); `handle` answers one request as the vehicle's
// FTP worker carries it out, at the time it is taken (`now`), for the requester that sent it.
//
// Rules of every kind, as ArduPilot's:
//   - Requests to another system or component are not answered; an ACK or NAK received is ignored
//     (no answer).
//   - Every answer carries the request's sequence number + 1 and the request's session and opcode
//     (req_opcode); a plain answer carries the request's offset. A NAK carries its code (and the
//     errno after FailErrno) and, on an ArduPilot, offset 0 (its answers start zeroed and a NAK
//     sets none); the other kinds carry the request's offset. The EOF that closes a burst is the
//     burst style's (`FtpEof`).
//   - Repeats: the server keeps its last answer, with the requester and the session of the
//     request it answered. A request from the same requester in the same session whose number + 1
//     equals the kept answer's number is not carried out: the kept answer goes again (`repeats`),
//     unless it was NoSessionsAvailable. After a burst the kept answer is its last packet numbered
//     one past it, so a copy of the burst read streams the burst again.
//   - OpenFileRO answers in the session the file is open in, with the file's size (4 bytes LE).
//     ReadFile answers with the request's offset and the bytes from there (the request's size, at
//     most 239); at or past the end NAK EOF.
//   - BurstReadFile streams packets of the request's size (239 at most; a size of 0 reads 239) at
//     offsets request offset + i × size, numbered on one each from the request's + 1, at most
//     `burst_cap` of them (0: to the end of the file). The last packet has burst_complete = 1: a
//     short packet at the end of the file, or the last the cap lets go (then nothing follows, even
//     at the file's end). A burst that reaches the end of the file closes with a NAK EOF flagged
//     burst_complete, as `Options::eof` says (`FtpEof`): numbered on from its last packet or as a
//     plain answer, after a short packet too or only on a packet boundary, carrying the file's end,
//     or ArduPilot's offsets. A burst at or past the end is answered with NAK EOF at once (on an
//     ArduPilot numbered request + 1 with offset 0).
//   - ListDirectory: entries "F<name>\t<size>\0" and "D<name>\0" from the entry the offset counts
//     (as many as fit), NAK EOF when none is left; the answer carries the request's offset.
//   - A request that carries data (a path, the bytes of a write) whose size field is larger than
//     239: NAK InvalidDataSize. A read's size field is the size to read.
//   - Opening "@PARAM/param.pck" counts a banner (`banners`) when `Options::banner` is set: the
//     FTP worker (ftp_sim_worker.hpp) sends the vehicle's STATUSTEXT banner after the open's
//     answer.
//
// Sessions by kind:
//   - `ArduPilot`: up to 5 sessions, each keyed by the requester (system, component; one channel)
//     and the request's session number, which the vehicle keeps. A request in a number it does not
//     know takes a free slot, or else the least recently used one if that has been idle for 3 s
//     (its file closed); otherwise NAK NoSessionsAvailable. ResetSessions closes every session of
//     the requester and is always ACKed; TerminateSession closes its session's file. An open in a
//     session whose file is open closes the old file when the session has been idle more than 3 s,
//     else NAK Fail. A read or write in a session with no open file: NAK FileNotFound. A session
//     idle for 20 s is closed; a burst keeps its session active while it streams (the session is
//     sending). An unsupported opcode (TruncateFile too): NAK Fail.
//   - `NumberedSessions`: each open is answered in a new session of the vehicle's own numbering
//     (1, 2, ... whatever the request asked for), up to 4 files at once (then NoSessionsAvailable);
//     a read or write in a session with no open file: NAK FileNotFound, in the session the vehicle
//     numbered last (its own number, not the request's; the request's before it numbered any);
//     ResetSessions closes every session, TerminateSession its own. An unsupported opcode: NAK
//     UnknownCommand.
//   - `OwnSession`: one file at a time, in the vehicle's own session (`own_session`, 1): an open
//     while a file is open is refused with NoSessionsAvailable unless it is in that session (then
//     the file is opened again); a read or write in another session, or with no file open: NAK
//     InvalidSession, in its own session; ResetSessions and TerminateSession close the file. An
//     unsupported opcode: NAK UnknownCommand.
//
// Header-only: it uses the application's FTP codec, so it is compiled into the targets that link
// the application library (app_tests, ftp_bench) rather than into sv_test_support. The worker in
// time, the lossy synchronous link and the fault plan are in ftp_sim_worker.hpp, ftp_sim_link.hpp
// and ftp_sim_faults.hpp.
#include "ftp/mavlink_ftp.hpp"
#include "ftp_sim_pck.hpp"
#include "mavlink/encode.hpp"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <functional>
#include <map>
#include <optional>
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

// The kinds of vehicle the FTP tests and benches run against (rules in the header above).
enum class FtpKind : std::uint8_t {
    ArduPilot,        // ArduPilot's sessions, as the station numbers them
    NumberedSessions, // each open in a session of the vehicle's own numbering
    OwnSession,       // one file at a time, in a session of the vehicle's own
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

// How a burst that reaches the end of the file closes (the NAK EOF after its last data packet).
enum class FtpEof : std::uint8_t {
    // ArduPilot's: after the last data packet, short or not, numbered on from it; its offset the
    // file's end after a short packet, the last packet's own offset when the file ends on a packet
    // boundary (only a short packet moves the offset on).
    ArduPilot,
    // Only when the file ends on a packet boundary, numbered on, carrying the file's end.
    FileEnd,
    // After the last data packet, short or not, numbered as a plain answer (request + 1),
    // carrying the file's end.
    AsAnswer,
};

using FtpTime = std::chrono::steady_clock::time_point;
// Where the synchronous link's clock starts (a day after the clock's epoch, as the FTP tests' t0).
inline constexpr FtpTime ftp_sim_epoch{std::chrono::hours(24)};
// The station as it sends its requests: system 255, component 0.
inline constexpr Peer ftp_sim_station{mavlink::station_system_id, mavlink::station_component_id};

// Packets per burst: ArduPilot's, and its earlier version's.
inline constexpr std::uint32_t ardupilot_burst_cap = 2000;
inline constexpr std::uint32_t earlier_burst_cap = 500;

class FtpSimServer {
public:
    using Time = FtpTime;

    // ArduPilot's session rules, its own idle times among them. They are the vehicle's rules, not
    // a test's waits: they run on the clock the caller hands to `handle`, which the in-process
    // tests step themselves (a loaded machine never moves it). Over a real socket the vehicle
    // keeps real time, as an autopilot does; the station there resets before every open, so no
    // outcome hangs on them.
    static constexpr std::size_t ardupilot_sessions = 5;
    static constexpr auto claim_idle = std::chrono::seconds(3);  // a slot may be taken over
    static constexpr auto reopen_idle = std::chrono::seconds(3); // an open may close the old file
    static constexpr auto close_idle = std::chrono::seconds(20); // the session is closed
    // Files a vehicle that numbers its sessions holds open at once.
    static constexpr std::size_t numbered_sessions_max = 4;

    struct Options {
        FtpKind kind = FtpKind::ArduPilot;
        Peer self{1, 1};                               // the vehicle's system and component
        std::uint32_t burst_cap = ardupilot_burst_cap; // packets per burst; 0: to the end
        FtpEof eof = FtpEof::ArduPilot;                // how a burst at the file's end closes
        std::uint8_t own_session = 1;        // OwnSession: the session its opens answer in
        bool burst_supported = true;         // false: BurstReadFile gets NAK UnknownCommand
        bool report_size = true;             // false: open ACKs carry no size
        bool create_fails_if_exists = false; // CreateFile on an existing file: FileExists
        bool dot_entries = false;            // listings start with "D." and "D.."
        bool banner = true; // opening the packed parameter file sends the vehicle's banner
    };

    FtpSimServer() = default;
    explicit FtpSimServer(Options options) : options(options) {}

    Options options;
    std::map<std::string, Bytes> files;
    std::set<std::string> dirs{"/"};
    // Sizes the open ACK reports instead of the content's (virtual files report a nominal size).
    std::map<std::string, std::uint32_t> reported_sizes;
    // Scripted NAKs: the next `times` requests with `opcode` get this NAK instead of an answer.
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
    // Burst reads carried out that streamed data, requests answered as repeats, and banners due
    // (opens of the packed parameter file carried out, with `options.banner`).
    std::size_t bursts = 0;
    std::size_t repeats = 0;
    std::size_t banners = 0;
    // The file the last burst read that streamed read from.
    std::string streamed_path;

    void add_file(const std::string& path, Bytes content) {
        files[path] = std::move(content);
        add_parents(path);
    }
    void add_dir(const std::string& path) {
        dirs.insert(path);
        add_parents(path);
    }

    // The answers to one request that reached the vehicle's FTP worker at `now` from `sender`
    // (none for requests not addressed to this vehicle, and for ACKs and NAKs).
    std::vector<Message> handle(const Message& request, Time now, Peer sender = ftp_sim_station) {
        if (request.target_system != options.self.system ||
            request.target_component != mavlink_ftp::wire_component(options.self.component))
            return {};
        const Packet req = mavlink_ftp::decode(request.payload);
        if (req.opcode == Opcode::Ack || req.opcode == Opcode::Nak) return {};
        std::vector<Packet> replies;
        if (repeats_kept(req, sender)) {
            ++repeats;
            replies.push_back(kept_->answer);
        } else {
            replies = carry_out(req, now, sender);
            keep(req, sender, replies);
            // A burst read that streams (a stream an override scripted too).
            if (req.opcode == Opcode::BurstReadFile && !replies.empty() &&
                replies.front().opcode == Opcode::Ack)
                ++bursts;
        }
        std::vector<Message> out;
        out.reserve(replies.size());
        for (const Packet& p : replies) {
            Message msg;
            msg.target_network = 0;
            msg.target_system = sender.system;
            msg.target_component = sender.component;
            msg.payload = mavlink_ftp::encode(p);
            out.push_back(msg);
        }
        return out;
    }

    bool session_open() const { return !open_sessions().empty(); }
    // Sessions with a file open, by number.
    std::vector<std::uint8_t> open_sessions() const {
        std::vector<std::uint8_t> out;
        for (const Session& s : sessions_)
            if (s.file) out.push_back(s.number);
        return out;
    }

private:
    struct OpenFile {
        std::string path;
        bool writable = false;
    };
    struct Session {
        Peer owner{}; // ArduPilot: the requester it belongs to
        std::uint8_t number = 0;
        Time last_active{}; // ArduPilot: its last request, or its stream's last packet
        std::optional<OpenFile> file{};
    };
    struct Kept {
        Peer sender;
        std::uint8_t session = 0; // of the request answered
        Packet answer;
    };

    static constexpr std::uint8_t ebadf = 9;

    bool ardupilot() const { return options.kind == FtpKind::ArduPilot; }

    void add_parents(const std::string& path) {
        for (std::size_t pos = path.find('/', 1); pos != std::string::npos;
             pos = path.find('/', pos + 1))
            dirs.insert(path.substr(0, pos));
    }

    // The path a request carries: its data up to the size field or the first NUL.
    static std::string path_of(const Packet& req) {
        const auto d = req.data();
        const auto end = std::find(d.begin(), d.end(), std::uint8_t{0});
        return {d.begin(), end};
    }
    static bool carries_data(Opcode op) {
        switch (op) {
        case Opcode::ListDirectory:
        case Opcode::OpenFileRO:
        case Opcode::CreateFile:
        case Opcode::WriteFile:
        case Opcode::RemoveFile:
        case Opcode::CreateDirectory:
        case Opcode::RemoveDirectory:
        case Opcode::OpenFileWO:
        case Opcode::TruncateFile:
            return true;
        default:
            return false;
        }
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
    Packet nak(const Packet& req, NakCode code, std::uint8_t errno_value = 0) const {
        Packet p = reply_to(req, Opcode::Nak);
        if (ardupilot()) p.offset = 0;
        p.data_field[0] = static_cast<std::uint8_t>(code);
        p.size = 1;
        if (code == NakCode::FailErrno) {
            p.data_field[1] = errno_value;
            p.size = 2;
        }
        return p;
    }

    bool repeats_kept(const Packet& req, Peer sender) const {
        if (!kept_ || kept_->sender != sender || kept_->session != req.session) return false;
        if (static_cast<std::uint16_t>(req.seq + 1) != kept_->answer.seq) return false;
        return !(kept_->answer.opcode == Opcode::Nak &&
                 kept_->answer.data_field[0] ==
                     static_cast<std::uint8_t>(NakCode::NoSessionsAvailable));
    }
    void keep(const Packet& req, Peer sender, const std::vector<Packet>& replies) {
        if (replies.empty()) return;
        kept_ = Kept{sender, req.session, replies.back()};
        const bool streamed =
            req.opcode == Opcode::BurstReadFile && replies.front().opcode == Opcode::Ack;
        if (streamed) kept_->answer.seq = static_cast<std::uint16_t>(kept_->answer.seq + 1);
    }

    // ---- Sessions ----

    Session* find(Peer owner, std::uint8_t number) {
        for (Session& s : sessions_)
            if (s.number == number && (!ardupilot() || s.owner == owner)) return &s;
        return nullptr;
    }
    // ArduPilot: the requester's session of that number, or a slot taken for it, or none.
public:
    // A stream of the session `number` of `owner` sent its last packet at `until`: the session was
    // active all the while.
    void streamed_until(Peer owner, std::uint8_t number, Time until) {
        if (Session* s = find(owner, number)) s->last_active = std::max(s->last_active, until);
    }

private:
    Session* claim(Peer owner, std::uint8_t number, Time now) {
        if (Session* s = find(owner, number)) return s;
        if (sessions_.size() < ardupilot_sessions) {
            sessions_.push_back({owner, number, now});
            return &sessions_.back();
        }
        const auto lru = std::min_element(
            sessions_.begin(), sessions_.end(),
            [](const Session& a, const Session& b) { return a.last_active < b.last_active; });
        if (now - lru->last_active < claim_idle) return nullptr;
        *lru = Session{owner, number, now};
        return &*lru;
    }
    void close_idle_sessions(Time now) {
        std::erase_if(sessions_,
                      [&](const Session& s) { return now - s.last_active >= close_idle; });
    }

    // The session an open goes into, or the refusal; `slot` is ArduPilot's session of the request.
    std::variant<Session*, NakCode> session_for_open(const Packet& req, Session* slot) {
        switch (options.kind) {
        case FtpKind::ArduPilot:
            return slot;
        case FtpKind::NumberedSessions:
            if (sessions_.size() >= numbered_sessions_max) return NakCode::NoSessionsAvailable;
            do {
                next_session_ = static_cast<std::uint8_t>(next_session_ + 1);
            } while (next_session_ == 0 || find({}, next_session_) != nullptr);
            sessions_.push_back({.number = next_session_});
            return &sessions_.back();
        case FtpKind::OwnSession:
            if (!sessions_.empty() && req.session != options.own_session)
                return NakCode::NoSessionsAvailable;
            sessions_.assign(1, {.number = options.own_session});
            return &sessions_.back();
        }
        return NakCode::Fail;
    }

    // The refusal of a read or write in a session with no open file: the vehicles that number their
    // sessions answer it in a session of their own.
    Packet no_file(const Packet& req, NakCode code) const {
        Packet p = nak(req, code);
        if (options.kind == FtpKind::NumberedSessions && next_session_ != 0)
            p.session = next_session_;
        else if (options.kind == FtpKind::OwnSession)
            p.session = options.own_session;
        return p;
    }

    // The session whose open file a read or write works on, or the refusal.
    std::variant<Session*, NakCode> session_with_file(const Packet& req, Session* slot) {
        switch (options.kind) {
        case FtpKind::ArduPilot:
            if (!slot->file) return NakCode::FileNotFound;
            return slot;
        case FtpKind::NumberedSessions:
            if (Session* s = find({}, req.session)) return s;
            return NakCode::FileNotFound;
        case FtpKind::OwnSession:
            if (sessions_.empty() || req.session != options.own_session)
                return NakCode::InvalidSession;
            return &sessions_.front();
        }
        return NakCode::Fail;
    }

    // Answers an open of `path` (which exists, or is to be created): the ACK in the session the
    // file is open in, or the refusal.
    Packet opened(const Packet& req, Session* slot, const std::string& path, bool writable) {
        const auto in = session_for_open(req, slot);
        if (const auto* refused = std::get_if<NakCode>(&in)) return nak(req, *refused);
        Session& s = *std::get<Session*>(in);
        s.file = OpenFile{path, writable};
        Packet p = ack(req);
        p.session = s.number;
        return p;
    }

    // ---- Carrying requests out ----

    std::vector<Packet> carry_out(const Packet& req, Time now, Peer sender) {
        if (override_reply) {
            if (auto custom = override_reply(req)) {
                for (Packet& p : *custom)
                    if (p.seq == 0) p.seq = static_cast<std::uint16_t>(req.seq + 1);
                return *custom;
            }
        }
        for (auto it = scripted_naks.begin(); it != scripted_naks.end(); ++it) {
            if (it->opcode != req.opcode) continue;
            Packet p = nak(req, static_cast<NakCode>(it->code), it->errno_value);
            if (--it->times <= 0) scripted_naks.erase(it);
            return {p};
        }
        if (req.opcode == Opcode::ResetSessions) {
            if (ardupilot())
                std::erase_if(sessions_, [&](const Session& s) { return s.owner == sender; });
            else
                sessions_.clear();
            return {ack(req)};
        }
        Session* slot = nullptr;
        if (ardupilot()) {
            close_idle_sessions(now);
            slot = claim(sender, req.session, now);
            if (slot == nullptr) return {nak(req, NakCode::NoSessionsAvailable)};
        }
        const Time idle_since = slot != nullptr ? slot->last_active : now;
        if (slot != nullptr) slot->last_active = now;
        if (carries_data(req.opcode) && req.size > mavlink_ftp::max_data)
            return {nak(req, NakCode::InvalidDataSize)};
        // ArduPilot: an open in a session whose file is open, while the session is active.
        const bool opens = req.opcode == Opcode::OpenFileRO || req.opcode == Opcode::OpenFileWO ||
                           req.opcode == Opcode::CreateFile;
        if (opens && slot != nullptr && slot->file) {
            if (now - idle_since <= reopen_idle) return {nak(req, NakCode::Fail)};
            slot->file.reset();
        }
        return dispatch(req, slot);
    }

    std::vector<Packet> dispatch(const Packet& req, Session* slot) {
        switch (req.opcode) {
        case Opcode::TerminateSession:
            if (ardupilot())
                slot->file.reset();
            else if (options.kind == FtpKind::NumberedSessions)
                std::erase_if(sessions_, [&](const Session& s) { return s.number == req.session; });
            else
                sessions_.clear();
            return {ack(req)};
        case Opcode::OpenFileRO:
            return {open_to_read(req, slot)};
        case Opcode::ReadFile:
        case Opcode::BurstReadFile:
            return read(req, slot);
        case Opcode::ListDirectory:
            return {list(req)};
        case Opcode::CreateFile: {
            const std::string path = path_of(req);
            if (options.create_fails_if_exists && files.contains(path))
                return {nak(req, NakCode::FileExists)};
            const Packet p = opened(req, slot, path, true);
            if (p.opcode == Opcode::Ack) add_file(path, {});
            return {p};
        }
        case Opcode::OpenFileWO: {
            const std::string path = path_of(req);
            const Packet p = opened(req, slot, path, true);
            if (p.opcode == Opcode::Ack && !files.contains(path)) add_file(path, {});
            return {p};
        }
        case Opcode::WriteFile:
            return {write(req, slot)};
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
        case Opcode::TruncateFile:
            if (!ardupilot()) {
                const auto it = files.find(path_of(req));
                if (it == files.end()) return {nak(req, NakCode::FileNotFound)};
                it->second.resize(req.offset);
                return {ack(req)};
            }
            [[fallthrough]];
        default:
            return {nak(req, ardupilot() ? NakCode::Fail : NakCode::UnknownCommand)};
        }
    }

    Packet open_to_read(const Packet& req, Session* slot) {
        const std::string path = path_of(req);
        const auto it = files.find(path);
        if (it == files.end()) return nak(req, NakCode::FileNotFound);
        Packet p = opened(req, slot, path, false);
        if (p.opcode == Opcode::Nak) return p;
        if (options.banner && path == mavlink_ftp::param_pck_path) ++banners;
        if (options.report_size) {
            const auto rs = reported_sizes.find(path);
            const std::uint32_t size = rs != reported_sizes.end()
                                           ? rs->second
                                           : static_cast<std::uint32_t>(it->second.size());
            for (std::size_t i = 0; i < 4; ++i)
                p.data_field[i] = static_cast<std::uint8_t>(size >> (8 * i));
            p.size = 4;
        }
        return p;
    }

    const Bytes& content_of(const OpenFile& file) const {
        static const Bytes none;
        const auto it = files.find(file.path);
        return it == files.end() ? none : it->second;
    }

    static Packet data_packet(const Packet& req, const Bytes& content, std::uint64_t offset,
                              std::size_t want) {
        Packet p = ack(req);
        p.offset = static_cast<std::uint32_t>(offset);
        const std::size_t n = std::min({want, mavlink_ftp::max_data, content.size() - offset});
        std::copy_n(content.begin() + static_cast<std::ptrdiff_t>(offset), n, p.data_field.begin());
        p.size = static_cast<std::uint8_t>(n);
        return p;
    }

    std::vector<Packet> read(const Packet& req, Session* slot) {
        const bool burst = req.opcode == Opcode::BurstReadFile;
        if (burst && !options.burst_supported) return {nak(req, NakCode::UnknownCommand)};
        const auto in = session_with_file(req, slot);
        if (const auto* refused = std::get_if<NakCode>(&in)) return {no_file(req, *refused)};
        const OpenFile& file = *std::get<Session*>(in)->file;
        const Bytes& content = content_of(file);
        if (req.offset >= content.size()) return {nak(req, NakCode::Eof)};
        if (!burst) return {data_packet(req, content, req.offset, req.size)};
        streamed_path = file.path;
        const std::size_t step = req.size == 0
                                     ? mavlink_ftp::max_data
                                     : std::min<std::size_t>(req.size, mavlink_ftp::max_data);
        std::vector<Packet> out;
        std::uint64_t off = req.offset;
        bool capped = false;
        while (off < content.size() && !capped) {
            out.push_back(data_packet(req, content, off, step));
            out.back().seq = static_cast<std::uint16_t>(req.seq + out.size());
            off += out.back().size;
            capped = options.burst_cap != 0 && out.size() >= options.burst_cap;
        }
        const bool short_end = out.back().size < step;
        if (capped || short_end) out.back().burst_complete = 1;
        // The EOF that closes a burst at the end of the file (a capped burst has ended already).
        if (capped || (short_end && options.eof == FtpEof::FileEnd)) return out;
        Packet end = nak(req, NakCode::Eof);
        end.seq = static_cast<std::uint16_t>(
            req.seq + (options.eof == FtpEof::AsAnswer ? 1 : out.size() + 1));
        end.offset = options.eof == FtpEof::ArduPilot && !short_end
                         ? out.back().offset
                         : static_cast<std::uint32_t>(content.size());
        end.burst_complete = 1;
        out.push_back(end);
        return out;
    }

    Packet write(const Packet& req, Session* slot) {
        const auto in = session_with_file(req, slot);
        if (const auto* refused = std::get_if<NakCode>(&in)) return no_file(req, *refused);
        const OpenFile& file = *std::get<Session*>(in)->file;
        if (!file.writable) return nak(req, NakCode::FailErrno, ebadf);
        Bytes& content = files[file.path];
        const auto d = req.data();
        if (content.size() < req.offset + d.size()) content.resize(req.offset + d.size());
        std::copy(d.begin(), d.end(), content.begin() + req.offset);
        return ack(req);
    }

    Packet list(const Packet& req) {
        std::string dir = path_of(req);
        if (dir.size() > 1 && dir.back() == '/') dir.pop_back();
        if (!dirs.contains(dir)) return nak(req, NakCode::FileNotFound);
        const std::string prefix = dir == "/" ? "/" : dir + "/";
        std::vector<std::string> entries;
        if (options.dot_entries) {
            entries.push_back("D.");
            entries.push_back("D..");
        }
        auto child = [&](const std::string& path) -> std::optional<std::string> {
            if (path.size() <= prefix.size() || path.compare(0, prefix.size(), prefix) != 0)
                return std::nullopt;
            std::string rest = path.substr(prefix.size());
            if (rest.find('/') != std::string::npos) return std::nullopt;
            return rest;
        };
        for (const auto& d : dirs)
            if (auto name = child(d)) entries.push_back("D" + *name);
        for (const auto& [path, content] : files)
            if (auto name = child(path))
                entries.push_back("F" + *name + "\t" + std::to_string(content.size()));
        if (req.offset >= entries.size()) return nak(req, NakCode::Eof);
        Packet p = ack(req);
        std::size_t used = 0;
        for (std::size_t i = req.offset; i < entries.size(); ++i) {
            const std::string& e = entries[i];
            if (used + e.size() + 1 > mavlink_ftp::max_data) break;
            std::memcpy(p.data_field.data() + used, e.data(), e.size());
            used += e.size() + 1; // the NUL is there already
        }
        p.size = static_cast<std::uint8_t>(used);
        return p;
    }

    std::vector<Session> sessions_;
    std::uint8_t next_session_ = 0; // NumberedSessions: the last number handed out
    std::optional<Kept> kept_;
};

inline FtpSimServer::Options ftp_kind_options(FtpKind kind) {
    FtpSimServer::Options options;
    options.kind = kind;
    options.banner = kind == FtpKind::ArduPilot;
    options.eof = kind == FtpKind::ArduPilot ? FtpEof::ArduPilot : FtpEof::FileEnd;
    return options;
}

} // namespace test_support
