// sv_poor_radio_vehicle: a simulated ArduPilot vehicle that offers its parameters as the packed
// parameter file ("@PARAM/param.pck"), behind a seeded poor telemetry radio, on a loopback TCP
// port. It is the common ground on which bench/param_pck_pairs.sh runs the station's parameter
// download and an independent FTP client one after the other, seed by seed.
//
//   sv_poor_radio_vehicle [--port N] [--seed S] [--params N] [--baud B] [--latency-ms MS]
//                         [--loss P] [--duplication P] [--corruption P] [--kind K]
//                         [--burst-pace F] [--burst-cap N] [--no-banner] [--cut-tail]
//                         [--lose-answer KIND[:N]] [--hold-answer KIND[:N]@MS]
//                         [--duplicate-request OP[:N]] [--trace]
//
// Prints "listening on 127.0.0.1:PORT" (port 0: any free one), serves one station and exits when
// it has gone. The vehicle is system 1, component 1: a heartbeat at once and then every second;
// MAVLink FTP as the tests' FTP server and worker answer it (tests/support/ftp_sim_server.hpp has
// the rules), of the kind --kind names (`ardupilot`, the default: ArduPilot's sessions, as the
// station numbers them; `numbered`: each open in a session of its own numbering, reads in a
// session with no file open refused with FileNotFound; `own-session`: one session of its own,
// reads in another refused with InvalidSession). Every kind answers as ArduPilot does otherwise
// (numbering, repeats, a burst that reaches the end of the file closed by a NAK EOF), and carries
// out one request at a time: while a burst of up to --burst-cap packets (2000, ArduPilot's; 500
// its earlier version's; 0 the whole file) streams, its packets --burst-pace times a packet's time
// on the radio apart (by default 3 for every kind, ArduPilot's pace on a radio without flow
// control, so that the kinds compare with real vehicles; 1: as fast as the radio goes), up to five
// requests wait and more are dropped. Opening the packed file on an ArduPilot sends its banner
// (STATUSTEXT) unless --no-banner. PARAM_REQUEST_LIST streams every PARAM_VALUE,
// PARAM_REQUEST_READ by index answers one. The parameters are those of the tests' simulated
// vehicle (1000 by default).
//
// Faults by rule (each option may be given more than once): --lose-answer loses the Nth (1st)
// answer of a kind (reset, open, open-again, burst-first, burst-last, eof, read, terminate,
// burst-packet: any data packet of a burst, file-last: the packet that ends the file),
// --hold-answer holds it back MS milliseconds, --duplicate-request carries the Nth request of an
// opcode (reset, terminate, list, open, read, burst) twice, back to back.
//
// The radio between the station's socket and the vehicle carries one frame at a time in each
// direction at the baud rate (10 bits a byte), adds the latency, and loses, duplicates or corrupts
// (one byte changed) frames at random, from one generator seeded with --seed, as the tests'
// simulated link does (defaults: 57,600 baud, 80 ms, 10 %, 2 %, 1 %). A corrupted frame fails its
// checksum: the vehicle drops one, the station gets the other as it came. --cut-tail drops the
// last data packet of the first burst on its way to the station (an EOF behind it passes).
// At the end it writes to standard error the frames carried each way and those lost, the bursts it
// streamed, with those asked for while a burst before them was still coming (before its last
// packet, lost or not, would have reached the station), the file bytes the bursts streamed against
// the file's size, and the requests dropped on a full queue; then the most requests that waited in
// the queue, the resets and opens the station sent while a stream it asked for could still be
// coming (a reset: any stream; an open: one of its session), and the fault rules that fired.
// --trace also writes one line per
// frame carried: when it was ready to leave (ms from the start), up or down, when it landed or
// would have, its fate (ok, twice, corrupt, lost) and, for FTP, the packet's header.
#include "ftp_sim_faults.hpp"
#include "ftp_sim_server.hpp"
#include "ftp_sim_worker.hpp"
#include "mavlink/encode.hpp"
#include "mavlink/messages.hpp"
#include "mavlink/parser.hpp"
#include "param_sim_vehicle.hpp"

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fmt/format.h>
#include <map>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <optional>
#include <poll.h>
#include <random>
#include <string>
#include <string_view>
#include <sys/socket.h>
#include <unistd.h>
#include <variant>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
using Bytes = std::vector<std::uint8_t>;
using namespace std::chrono_literals;

constexpr std::uint8_t vehicle_system = 1;
constexpr std::uint8_t vehicle_component = 1;
constexpr auto heartbeat_period = 1s;

struct Args {
    std::uint16_t port = 0;
    std::uint32_t seed = 1;
    std::uint16_t params = 1000;
    double baud = 57600;
    double latency_ms = 80;
    double loss = 0.10;
    double duplication = 0.02;
    double corruption = 0.01;
    std::optional<double> burst_pace; // by default a third of the radio, as ArduPilot paces
    std::uint32_t burst_cap = test_support::ardupilot_burst_cap;
    test_support::FtpKind kind = test_support::FtpKind::ArduPilot;
    bool banner = true;
    bool cut_tail = false;
    bool trace = false;
    test_support::FtpFaultPlan faults;
};

template <class T>
bool parse_number(std::string_view text, T& out) {
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), out);
    return ec == std::errc{} && end == text.data() + text.size();
}

// "NAME[:N]": the name and the occurrence (1 when not given).
std::optional<std::pair<std::string_view, int>> name_and_nth(std::string_view text) {
    const auto colon = text.find(':');
    int nth = 1;
    if (colon != std::string_view::npos && (!parse_number(text.substr(colon + 1), nth) || nth < 1))
        return std::nullopt;
    return std::pair{text.substr(0, colon), nth};
}

// One fault rule of the options into the plan; false when the text is not one.
bool add_fault(std::string_view option, std::string_view text, test_support::FtpFaultPlan& plan) {
    if (option == "--duplicate-request") {
        const auto rule = name_and_nth(text);
        const auto opcode = rule ? test_support::parse_ftp_request(rule->first) : std::nullopt;
        if (!opcode) return false;
        plan.duplicate_request(*opcode, rule->second);
        return true;
    }
    double hold_ms = 0;
    if (option == "--hold-answer") {
        const auto at = text.find('@');
        if (at == std::string_view::npos || !parse_number(text.substr(at + 1), hold_ms))
            return false;
        text = text.substr(0, at);
    }
    const auto rule = name_and_nth(text);
    const auto answer = rule ? test_support::parse_ftp_answer(rule->first) : std::nullopt;
    if (!answer) return false;
    if (option == "--hold-answer")
        plan.hold_answer(*answer,
                         std::chrono::duration_cast<std::chrono::nanoseconds>(
                             std::chrono::duration<double, std::milli>(hold_ms)),
                         rule->second);
    else
        plan.lose_answer(*answer, rule->second);
    return true;
}

std::optional<Args> parse_args(int argc, char** argv) {
    Args a;
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (arg == "--cut-tail") {
            a.cut_tail = true;
            continue;
        }
        if (arg == "--trace") {
            a.trace = true;
            continue;
        }
        if (arg == "--no-banner") {
            a.banner = false;
            continue;
        }
        if (i + 1 >= argc) return std::nullopt;
        const std::string_view v = argv[++i];
        if (arg == "--kind") {
            const auto kind = test_support::parse_ftp_kind(v);
            if (!kind) return std::nullopt;
            a.kind = *kind;
            continue;
        }
        if (arg == "--lose-answer" || arg == "--hold-answer" || arg == "--duplicate-request") {
            if (!add_fault(arg, v, a.faults)) return std::nullopt;
            continue;
        }
        const bool ok = arg == "--port"          ? parse_number(v, a.port)
                        : arg == "--seed"        ? parse_number(v, a.seed)
                        : arg == "--params"      ? parse_number(v, a.params)
                        : arg == "--baud"        ? parse_number(v, a.baud)
                        : arg == "--latency-ms"  ? parse_number(v, a.latency_ms)
                        : arg == "--loss"        ? parse_number(v, a.loss)
                        : arg == "--duplication" ? parse_number(v, a.duplication)
                        : arg == "--corruption"  ? parse_number(v, a.corruption)
                        : arg == "--burst-pace"  ? parse_number(v, a.burst_pace.emplace())
                        : arg == "--burst-cap"   ? parse_number(v, a.burst_cap)
                                                 : false;
        if (!ok) return std::nullopt;
    }
    return a;
}

// The radio: both directions share one generator, as in the tests' simulated link.
class Radio {
public:
    explicit Radio(const Args& a)
        : bytes_per_sec_(a.baud / 10),
          latency_(std::chrono::duration_cast<Clock::duration>(
              std::chrono::duration<double, std::milli>(a.latency_ms))),
          loss_(a.loss), duplication_(a.duplication), corruption_(a.corruption), rng_(a.seed),
          trace_(a.trace), start_(Clock::now()) {}

    // The copies of `frame` that arrive (none, one or two), each with its arrival time, for a
    // frame ready to leave at `ready` in one direction.
    std::vector<std::pair<Clock::time_point, Bytes>> carry(Bytes frame, Clock::time_point ready,
                                                           bool uplink) {
        Clock::time_point& free = uplink ? up_free_ : down_free_;
        const Clock::time_point depart = std::max(ready, free);
        free = depart + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(
                            static_cast<double>(frame.size()) / bytes_per_sec_));
        const Clock::time_point arrive = free + latency_;
        if (!uplink) down_lands_ = arrive;
        ++(uplink ? up_ : down_);
        if (chance(loss_)) {
            ++(uplink ? up_lost_ : down_lost_);
            trace(frame, uplink, ready, arrive, "lost");
            return {};
        }
        const bool corrupted = chance(corruption_);
        if (corrupted) {
            trace(frame, uplink, ready, arrive, "corrupt");
            corrupt(frame);
        }
        std::vector<std::pair<Clock::time_point, Bytes>> out;
        const bool twice = chance(duplication_);
        if (!corrupted) trace(frame, uplink, ready, arrive, twice ? "twice" : "ok");
        if (twice) out.emplace_back(arrive, frame);
        out.emplace_back(arrive, std::move(frame));
        return out;
    }

    std::string tally() const {
        return fmt::format("up {} frames ({} lost), down {} frames ({} lost)", up_, up_lost_, down_,
                           down_lost_);
    }
    // When the last frame sent down reaches, or would have reached, the station.
    Clock::time_point down_lands() const { return down_lands_; }

private:
    // With --trace, one line per frame on standard error: when it was ready to go, when it lands
    // (or would have), what became of it, and for FTP its header.
    void trace(const Bytes& frame, bool uplink, Clock::time_point ready, Clock::time_point arrive,
               std::string_view fate) const {
        if (!trace_) return;
        const auto ms = [&](Clock::time_point t) {
            return std::chrono::duration<double, std::milli>(t - start_).count();
        };
        std::string what;
        if (auto f = mavlink::parse_frame(frame)) {
            what = fmt::format("msg {}", f->msgid);
            if (auto ftp = mavlink::decode_as<mavlink::msg::FileTransferProtocol>(*f)) {
                const mavlink_ftp::Packet p = mavlink_ftp::decode(ftp->payload);
                what += fmt::format(" ftp seq {} op {} req {} off {} size {} bc {}", p.seq,
                                    static_cast<int>(p.opcode), static_cast<int>(p.req_opcode),
                                    p.offset, p.size, p.burst_complete);
            }
        }
        fmt::print(stderr, "{:9.1f} {:4} {:9.1f} {:7} {}\n", ms(ready), uplink ? "up" : "down",
                   ms(arrive), fate, what);
    }
    bool chance(double p) { return p > 0 && std::uniform_real_distribution<>(0, 1)(rng_) < p; }
    void corrupt(Bytes& frame) {
        const std::size_t at =
            std::uniform_int_distribution<std::size_t>(0, frame.size() - 1)(rng_);
        frame[at] ^= static_cast<std::uint8_t>(std::uniform_int_distribution<int>(1, 255)(rng_));
    }

    double bytes_per_sec_;
    Clock::duration latency_;
    double loss_, duplication_, corruption_;
    std::mt19937 rng_;
    bool trace_;
    Clock::time_point start_;
    Clock::time_point up_free_{}, down_free_{}, down_lands_{};
    std::size_t up_ = 0, down_ = 0, up_lost_ = 0, down_lost_ = 0;
};

class Vehicle {
public:
    explicit Vehicle(const Args& a)
        : ftp_(test_support::ftp_kind_options(a.kind)), worker_(ftp_), faults_(a.faults),
          cut_tail_(a.cut_tail) {
        ftp_.options.burst_cap = a.burst_cap;
        ftp_.options.banner = ftp_.options.banner && a.banner;
        const double pace = a.burst_pace.value_or(test_support::ardupilot_radio_pace);
        worker_.burst_interval = test_support::burst_interval(pace, a.baud / 10);
        std::vector<test_support::PckEntry> entries;
        for (int i = 0; i < a.params; ++i)
            entries.push_back(
                {test_support::sim_param_name(i), 4, test_support::sim_param_value(i)});
        std::sort(entries.begin(), entries.end(),
                  [](const auto& x, const auto& y) { return x.name < y.name; });
        for (const auto& e : entries) {
            names_.push_back(e.name);
            values_.push_back(static_cast<float>(e.value));
        }
        file_ = test_support::build_param_pck(entries, false);
        ftp_.add_file(std::string(mavlink_ftp::param_pck_path), file_);
        last_packet_ = static_cast<std::uint32_t>((file_.size() - 1) / mavlink_ftp::max_data *
                                                  mavlink_ftp::max_data);
    }

    static mavlink::msg::Heartbeat heartbeat() {
        mavlink::msg::Heartbeat hb;
        hb.type = 2;      // quadrotor
        hb.autopilot = 3; // ArduPilot
        hb.base_mode = 1;
        hb.system_status = 3;
        return hb;
    }

    // Bursts streamed so far, the file bytes they carried, and requests dropped on a full queue.
    std::size_t bursts() const { return ftp_.bursts; }
    std::size_t streamed() const { return streamed_; }
    // Bursts streamed again for a copy the radio made of the request before.
    std::size_t duplicated() const { return duplicated_; }
    std::size_t dropped() const { return worker_.dropped; }
    std::size_t max_waiting() const { return worker_.max_waiting; }
    std::size_t file_size() const { return file_.size(); }
    test_support::FtpFaultPlan& faults() { return faults_; }

    // One message of the vehicle's, framed (and numbered) only when it leaves.
    using Outgoing = std::variant<mavlink::msg::Heartbeat, mavlink::msg::FileTransferProtocol,
                                  mavlink::msg::ParamValue, mavlink::msg::Statustext>;

    // The vehicle's answers to one frame from the station that reached it at `at`, each with the
    // time it is ready to leave.
    std::vector<std::pair<Clock::time_point, Outgoing>> answer(const mavlink::Frame& f,
                                                               Clock::time_point at) {
        std::vector<std::pair<Clock::time_point, Outgoing>> out;
        if (auto ftp = mavlink::decode_as<mavlink::msg::FileTransferProtocol>(f)) {
            const mavlink_ftp::Packet req = mavlink_ftp::decode(ftp->payload);
            const bool burst = req.opcode == mavlink_ftp::Opcode::BurstReadFile;
            const bool copy = burst && last_burst_seq_ == req.seq;
            if (burst) last_burst_seq_ = req.seq;
            const std::size_t bursts = ftp_.bursts;
            const auto replies = worker_.arrive(*ftp, at, {f.sysid, f.compid});
            if (copy && ftp_.bursts > bursts) ++duplicated_;
            for (const auto& sent : test_support::with_faults(faults_, req, replies)) {
                const auto& p = sent.answer;
                if (p && burst && !copy && p->opcode == mavlink_ftp::Opcode::Ack)
                    streamed_ += p->data().size();
                if (sent.lost || (p && cut(*p))) continue;
                out.emplace_back(sent.ready,
                                 std::visit([](const auto& m) { return Outgoing(m); }, sent.msg));
            }
        } else if (auto list = mavlink::decode_as<mavlink::msg::ParamRequestList>(f)) {
            if (list->target_system == vehicle_system)
                for (std::size_t i = 0; i < names_.size(); ++i)
                    out.emplace_back(at, param(i));
        } else if (auto read = mavlink::decode_as<mavlink::msg::ParamRequestRead>(f)) {
            if (read->target_system == vehicle_system && read->param_index >= 0 &&
                static_cast<std::size_t>(read->param_index) < names_.size())
                out.emplace_back(at, param(static_cast<std::size_t>(read->param_index)));
        }
        return out;
    }

    Bytes encode(const Outgoing& msg) {
        return std::visit([&](const auto& m) { return frame(m); }, msg);
    }

private:
    template <class Msg>
    Bytes frame(const Msg& msg) {
        return mavlink::encode_v2(vehicle_system, vehicle_component, seq_++, msg);
    }

    mavlink::msg::ParamValue param(std::size_t i) const {
        mavlink::msg::ParamValue pv;
        std::memcpy(pv.param_id.data(), names_[i].data(),
                    std::min<std::size_t>(names_[i].size(), 16));
        pv.param_value = values_[i];
        pv.param_type = 9;
        pv.param_index = static_cast<std::uint16_t>(i);
        pv.param_count = static_cast<std::uint16_t>(names_.size());
        return pv;
    }

    // The first burst's last data packet, when the tail is to be cut.
    bool cut(const mavlink_ftp::Packet& p) {
        if (!cut_tail_ || p.req_opcode != mavlink_ftp::Opcode::BurstReadFile) return false;
        if (p.burst_complete != 0) cut_tail_ = false; // the first burst ends with this packet
        return p.opcode == mavlink_ftp::Opcode::Ack && p.offset == last_packet_;
    }

    test_support::FtpSimServer ftp_;
    test_support::FtpSimWorker worker_;
    test_support::FtpFaultPlan faults_;
    std::size_t streamed_ = 0;
    std::size_t duplicated_ = 0;
    std::optional<std::uint16_t> last_burst_seq_;
    Bytes file_;
    std::vector<std::string> names_;
    std::vector<float> values_;
    std::uint32_t last_packet_ = 0;
    bool cut_tail_;
    std::uint8_t seq_ = 0;
};

int listen_on(std::uint16_t port, std::uint16_t& bound) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    const int on = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(port);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd, 1) != 0) {
        ::close(fd);
        return -1;
    }
    socklen_t len = sizeof addr;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
    bound = ntohs(addr.sin_port);
    return fd;
}

// Serves the station on `fd` until it closes the connection.
void serve(int fd, const Args& args) {
    Radio radio(args);
    Vehicle vehicle(args);
    mavlink::Parser parser;
    // Frames under way, by arrival.
    struct UnderWay {
        bool to_station = false;
        Bytes bytes;
        Clock::time_point sent{};  // by the station, for frames to the vehicle
        std::size_t ftp_index = 0; // of the station's FTP requests, the last sent before it
    };
    std::multimap<Clock::time_point, UnderWay> under_way;
    // The vehicle's messages by the time they are ready to leave: handed to the radio in that
    // order, so that its heartbeats go between the packets of a paced burst.
    std::multimap<Clock::time_point, Vehicle::Outgoing> leaving;
    // The streams the station asked for, and its FTP resets and opens as they left.
    test_support::FtpStreamWatch streams;
    struct Sent {
        std::size_t index;
        Clock::time_point at;
        mavlink_ftp::Packet request;
    };
    std::vector<Sent> resets_and_opens;
    std::size_t ftp_sent = 0;
    std::size_t overlapping = 0; // bursts asked for while the one before was coming
    const auto packet_time = std::chrono::duration_cast<Clock::duration>(
        std::chrono::duration<double>((12 + 251 + 2) * 10 / args.baud));
    const auto latency = std::chrono::duration_cast<Clock::duration>(
        std::chrono::duration<double, std::milli>(args.latency_ms));
    Bytes outbox;
    const Clock::time_point start = Clock::now();
    const Bytes first = vehicle.encode(Vehicle::heartbeat());
    outbox.insert(outbox.end(), first.begin(), first.end());
    Clock::time_point next_heartbeat = start + heartbeat_period;

    for (;;) {
        const Clock::time_point now = Clock::now();
        while (!under_way.empty() && under_way.begin()->first <= now) {
            auto node = under_way.extract(under_way.begin());
            UnderWay& frame = node.mapped();
            if (frame.to_station) {
                outbox.insert(outbox.end(), frame.bytes.begin(), frame.bytes.end());
            } else if (auto f = mavlink::parse_frame(frame.bytes)) {
                const std::size_t bursts = vehicle.bursts();
                const std::size_t copies = vehicle.duplicated();
                auto replies = vehicle.answer(*f, node.key());
                if (vehicle.bursts() > bursts && vehicle.duplicated() == copies) {
                    if (streams.coming(frame.ftp_index, frame.sent)) ++overlapping;
                    // Coming until its last data packet lands (the EOF behind it reads nothing).
                    const auto last_data =
                        std::find_if(replies.rbegin(), replies.rend(), [](const auto& r) {
                            const auto* m =
                                std::get_if<mavlink::msg::FileTransferProtocol>(&r.second);
                            return m && mavlink_ftp::decode(m->payload).opcode ==
                                            mavlink_ftp::Opcode::Ack;
                        });
                    if (auto ftp = mavlink::decode_as<mavlink::msg::FileTransferProtocol>(*f);
                        ftp && last_data != replies.rend())
                        streams.stream(frame.ftp_index, mavlink_ftp::decode(ftp->payload).session,
                                       last_data->first + packet_time + latency);
                }
                for (auto& [ready, reply] : replies)
                    leaving.emplace(ready, std::move(reply));
            }
        }
        if (now >= next_heartbeat) {
            leaving.emplace(next_heartbeat, Vehicle::heartbeat());
            next_heartbeat += heartbeat_period;
        }
        while (!leaving.empty() && leaving.begin()->first <= now) {
            auto node = leaving.extract(leaving.begin());
            for (auto& [at, copy] : radio.carry(vehicle.encode(node.mapped()), node.key(), false))
                under_way.emplace(at, UnderWay{true, std::move(copy)});
        }
        while (!outbox.empty()) {
            const auto n = ::send(fd, outbox.data(), outbox.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
            if (n < 0) {
                if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) break;
                return;
            }
            outbox.erase(outbox.begin(), outbox.begin() + n);
        }

        Clock::time_point due = next_heartbeat;
        if (!under_way.empty()) due = std::min(due, under_way.begin()->first);
        if (!leaving.empty()) due = std::min(due, leaving.begin()->first);
        const auto wait = std::max(due - Clock::now(), Clock::duration::zero());
        const auto secs = std::chrono::duration_cast<std::chrono::seconds>(wait);
        const timespec timeout{secs.count(),
                               static_cast<long>(std::chrono::nanoseconds(wait - secs).count())};
        pollfd p{fd, static_cast<short>(POLLIN | (outbox.empty() ? 0 : POLLOUT)), 0};
        if (::ppoll(&p, 1, &timeout, nullptr) < 0 && errno != EINTR) return;
        if ((p.revents & (POLLIN | POLLHUP | POLLERR)) == 0) continue;
        std::uint8_t buf[4096];
        const auto n = ::recv(fd, buf, sizeof buf, MSG_DONTWAIT);
        if (n == 0) break;
        if (n < 0) {
            if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) continue;
            break;
        }
        const Clock::time_point arrived = Clock::now();
        parser.push({buf, static_cast<std::size_t>(n)});
        while (auto f = parser.next()) {
            int copies = 1;
            if (const auto ftp = mavlink::decode_as<mavlink::msg::FileTransferProtocol>(*f)) {
                const mavlink_ftp::Packet req = mavlink_ftp::decode(ftp->payload);
                ++ftp_sent;
                if (req.opcode == mavlink_ftp::Opcode::ResetSessions ||
                    req.opcode == mavlink_ftp::Opcode::OpenFileRO)
                    resets_and_opens.push_back({ftp_sent, arrived, req});
                if (vehicle.faults().duplicates(req)) copies = 2;
            }
            for (int i = 0; i < copies; ++i) {
                Bytes bytes(f->bytes.begin(), f->bytes.end());
                for (auto& [at, copy] : radio.carry(std::move(bytes), arrived, true))
                    under_way.emplace(at, UnderWay{false, std::move(copy), arrived, ftp_sent});
            }
        }
    }
    fmt::print(stderr, "{}\n", radio.tally());
    fmt::print(stderr, "bursts {} ({} asked for while one was coming)\n", vehicle.bursts(),
               overlapping);
    fmt::print(stderr,
               "streamed {} bytes of a {}-byte file ({} bursts again for the radio's copy of a "
               "request); {} requests dropped on a full queue\n",
               vehicle.streamed(), vehicle.file_size(), vehicle.duplicated(), vehicle.dropped());
    const auto in_stream =
        std::count_if(resets_and_opens.begin(), resets_and_opens.end(), [&](const Sent& s) {
            const bool reset = s.request.opcode == mavlink_ftp::Opcode::ResetSessions;
            return streams.coming(s.index, s.at,
                                  reset ? std::nullopt : std::optional{s.request.session});
        });
    fmt::print(stderr,
               "at most {} requests waited in the queue; {} resets or opens sent while a stream "
               "could still be coming; {} fault rules fired\n",
               vehicle.max_waiting(), in_stream, vehicle.faults().fired());
}

} // namespace

int main(int argc, char** argv) {
    const auto args = parse_args(argc, argv);
    if (!args) {
        fmt::print(stderr, "usage: sv_poor_radio_vehicle [--port N] [--seed S] [--params N] "
                           "[--baud B] [--latency-ms MS] [--loss P] [--duplication P] "
                           "[--corruption P] [--kind ardupilot|numbered|own-session] "
                           "[--burst-pace F] [--burst-cap N] [--no-banner] [--cut-tail] "
                           "[--lose-answer KIND[:N]] [--hold-answer KIND[:N]@MS] "
                           "[--duplicate-request OP[:N]] [--trace]\n");
        return 2;
    }
    std::uint16_t port = 0;
    const int listener = listen_on(args->port, port);
    if (listener < 0) {
        fmt::print(stderr, "sv_poor_radio_vehicle: cannot listen on 127.0.0.1:{}: {}\n", args->port,
                   std::strerror(errno));
        return 1;
    }
    fmt::print("listening on 127.0.0.1:{}\n", port);
    std::fflush(stdout);
    const int fd = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    ::close(listener);
    if (fd < 0) return 1;
    const int on = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    serve(fd, *args);
    ::close(fd);
    return 0;
}
