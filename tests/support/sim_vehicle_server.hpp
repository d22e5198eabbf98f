#pragma once
// A simulated ArduPilot copter behind a loopback TCP socket, for checking the station over a real
// link (tests, and the sv_sim_vehicle tool for a look at the running program).
//
// It accepts one station at a time and serves the next one after it has gone. While a station is
// connected it sends every `telemetry_period` HEARTBEAT, SYS_STATUS, ATTITUDE,
// GLOBAL_POSITION_INT, GPS_RAW_INT, VFR_HUD, RC_CHANNELS and SERVO_OUTPUT_RAW with the values of
// the demo vehicle (demo::MockBackend), whose parameter table it holds as well. It answers
//   - PARAM_REQUEST_LIST with every PARAM_VALUE in index order, one per `param_pacing`;
//   - PARAM_REQUEST_READ by index, or by name when the index is -1, with one PARAM_VALUE (nothing
//     for an unknown name or index);
//   - PARAM_SET by storing the value (integer types rounded to the nearest integer and held to
//     the type's range) and echoing it in a PARAM_VALUE with index 65535, as ArduPilot does;
//     unknown names and values that are not finite are ignored;
//   - COMMAND_LONG with a COMMAND_ACK of the hook's result (accepted without a hook); an accepted
//     arm or disarm changes the heartbeat's armed flag;
//   - with `gps_echo`, GPS_INPUT by reporting its fix back at once as the fed instance's raw
//     report (GPS_RAW_INT for instance 0, which then no longer reports the demo's own fix, GPS2_RAW
//     for instance 1), as ArduPilot's MAVLink GPS does, for `gps_echo_limit` reports (0: no
//     limit), after which the instance falls silent while GPS_INPUT keeps arriving;
//     SET_GPS_GLOBAL_ORIGIN with GPS_GLOBAL_ORIGIN; and every telemetry period it reports its
//     home (HOME_POSITION) and an EKF navigating (EKF_STATUS_REPORT);
//   - FILE_TRANSFER_PROTOCOL with the tests' FTP server and worker (ftp_sim_server.hpp and
//     ftp_sim_worker.hpp; ArduPilot's rules by default, `ftp_kind` names another kind), on the
//     real clock, its bursts unpaced (as over a network link; `burst_interval` paces them) of
//     `burst_cap` packets at most.
//     By default it holds no files: the open of the packed parameter file is refused (NAK
//     FileNotFound), the first answer on which the station's download gives up, so it falls back
//     to the parameter protocol without waiting. With `param_pck` it offers the parameters as
//     "@PARAM/param.pck" (a byte in a 16-bit entry, as the file has no unsigned types), whose
//     opening on an ArduPilot sends the banner (STATUSTEXT); with `cut_tail` the last data packet
//     of each station's first burst is lost on the way when that burst reaches it (an EOF behind
//     it passes). `ftp_files` adds files of its own ("@SYS/uarts.txt", logs).
// Requests addressed to another system are recorded but not answered. Every message received is
// recorded in its one-line text form ("PARAM_SET { param_value: 5200.0, ... }").
//
// The server runs on a thread of its own; every member is safe to call from any thread, and the
// destructor (or `stop`) ends the thread at once, also while a station is connected.
//
// Header-only, like tcp_vehicle.hpp: it uses the application's codec and FTP engine, so it is
// compiled into the targets that link them (app_tests, sv_sim_vehicle).
#include "demo/backend_mock.hpp"
#include "ftp_sim_server.hpp"
#include "ftp_sim_worker.hpp"
#include "mavlink/encode.hpp"
#include "mavlink/messages.hpp"
#include "mavlink/parser.hpp"
#include "mavlink/tables.hpp"
#include "mavlink/text.hpp"
#include "util/result.hpp"
#include "util/saturate.hpp"
#include "vehicle/char_array.hpp"

#include <algorithm>
#include <arpa/inet.h>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <deque>
#include <fcntl.h>
#include <fmt/format.h>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <netinet/in.h>
#include <numbers>
#include <optional>
#include <poll.h>
#include <string>
#include <string_view>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <utility>
#include <vector>

namespace test_support {

struct SimVehicleOptions {
    std::uint16_t port = 0; // 0: an ephemeral port
    bool armed = false;
    std::chrono::milliseconds telemetry_period{100};
    std::chrono::microseconds param_pacing{1000}; // between two PARAM_VALUE of a streamed list
    bool param_pck = false; // offers the parameters as the packed parameter file
    bool cut_tail = false;  // loses the first burst's last data packet
    FtpKind ftp_kind = FtpKind::ArduPilot;
    std::uint32_t burst_cap = ardupilot_burst_cap; // packets per burst; 0: the whole file
    std::chrono::milliseconds burst_interval{0};   // between two packets of a burst; 0: unpaced
    std::map<std::string, std::string> ftp_files;  // further files, by path
    bool gps_echo = false; // reports the fed GPS fix back, the origin, and an EKF navigating
    std::size_t gps_echo_limit = 0; // reports of the fed fix before it falls silent; 0: no limit
    // Sees, on the server's thread, the text of every message received and the lines "station
    // connected" and "station disconnected".
    std::function<void(const std::string& line)> on_line;
};

// One message the vehicle received.
struct SimReceived {
    std::string name; // "PARAM_SET"
    std::string text; // the one-line text form, name first
};

class SimVehicleServer {
public:
    static constexpr std::uint8_t system_id = 1;
    static constexpr std::uint8_t component_id = 1;
    // The COMMAND_ACK result for a COMMAND_LONG (MAV_RESULT: 0 accepted, 4 failed, ...).
    using CommandHook = std::function<std::uint8_t(const mavlink::msg::CommandLong&)>;
    // The records kept: the newest ones.
    static constexpr std::size_t max_records = 20000;

    // Listens on 127.0.0.1 at `options.port`. Errors: the socket cannot be opened or bound.
    static Result<std::unique_ptr<SimVehicleServer>> start(SimVehicleOptions options = {}) {
        std::unique_ptr<SimVehicleServer> server(new SimVehicleServer(std::move(options)));
        if (auto opened = server->open(); !opened) return fail_text(opened.error());
        server->thread_ = std::thread([s = server.get()] { s->run(); });
        return server;
    }

    SimVehicleServer(const SimVehicleServer&) = delete;
    SimVehicleServer& operator=(const SimVehicleServer&) = delete;
    ~SimVehicleServer() { stop(); }

    // Ends the thread and closes every socket; a connected station sees the link close.
    void stop() {
        if (thread_.joinable()) {
            stopping_ = true;
            const char byte = 1;
            (void)!::write(wake_[1], &byte, 1);
            thread_.join();
        }
        for (int* fd : {&listener_, &wake_[0], &wake_[1]}) {
            if (*fd >= 0) ::close(*fd);
            *fd = -1;
        }
    }

    std::uint16_t port() const { return port_; }
    bool station_connected() const { return connected_; }
    // Stations accepted so far.
    std::size_t stations_served() const { return served_; }

    // The vehicle starts again: it sends and hears nothing for `down` (the link stays open), then
    // comes back with its boot time from zero, no file open and no parameter stream under way.
    void restart(std::chrono::milliseconds down) {
        restart_down_ms_ = std::max<std::int64_t>(down.count(), 1);
        const char byte = 1;
        (void)!::write(wake_[1], &byte, 1);
    }

    void set_armed(bool armed) { armed_ = armed; }
    bool armed() const { return armed_; }
    void set_command_hook(CommandHook hook) {
        std::lock_guard lock(mutex_);
        hook_ = std::move(hook);
    }

    std::vector<SimReceived> received() const {
        std::lock_guard lock(mutex_);
        return {received_.begin(), received_.end()};
    }
    // The parameter as the vehicle holds it.
    std::optional<protocol::Parameter> param(const std::string& name) const {
        std::lock_guard lock(mutex_);
        const auto it = params_.find(name);
        if (it == params_.end()) return std::nullopt;
        return it->second;
    }
    std::size_t param_count() const { return names_.size(); }

private:
    using Clock = std::chrono::steady_clock;
    using Bytes = std::vector<std::uint8_t>;
    // Telemetry is skipped while this much is still waiting to go out (a station that stopped
    // reading); answers are always queued.
    static constexpr std::size_t telemetry_backlog_limit = 64 * 1024;
    static constexpr std::uint16_t echo_index = 65535;

    // MAVLink numbers the vehicle uses.
    static constexpr std::uint8_t mav_type_quadrotor = 2;
    static constexpr std::uint8_t mav_autopilot_ardupilotmega = 3;
    static constexpr std::uint8_t mode_flag_custom = 1;
    static constexpr std::uint8_t mode_flag_stabilize = 16;
    static constexpr std::uint8_t mode_flag_armed = 128;
    static constexpr std::uint8_t mav_state_standby = 3;
    static constexpr std::uint8_t mav_state_active = 4;
    static constexpr std::uint32_t copter_mode_loiter = 5;
    static constexpr std::uint16_t cmd_arm_disarm = 400;
    static constexpr std::uint8_t result_accepted = 0;
    static constexpr std::uint32_t sensor_prearm_check = 1u << 28;

    // Parameter types.
    static constexpr std::uint8_t type_uint8 = 1;
    static constexpr std::uint8_t type_int8 = 2;
    static constexpr std::uint8_t type_uint16 = 3;
    static constexpr std::uint8_t type_int16 = 4;
    static constexpr std::uint8_t type_uint32 = 5;
    static constexpr std::uint8_t type_int32 = 6;
    static constexpr std::uint8_t type_real32 = 9;

    explicit SimVehicleServer(SimVehicleOptions options)
        : options_(std::move(options)), armed_(options_.armed) {
        params_ = demo::mock_parameters();
        names_.resize(params_.size());
        for (const auto& [name, p] : params_)
            if (p.index < names_.size()) names_[p.index] = name;
    }

    template <class Int>
    static float held(float value) {
        return static_cast<float>(numeric::saturating_cast<Int>(std::round(value)));
    }
    // The value a parameter of `type` stores: integer types round and saturate. The vehicle's
    // own rule, kept apart from the station's editors on purpose: a test then sees what a vehicle
    // makes of what the station sends.
    static float round_to_type(float value, std::uint8_t type) {
        switch (type) {
        case type_uint8:
            return held<std::uint8_t>(value);
        case type_int8:
            return held<std::int8_t>(value);
        case type_uint16:
            return held<std::uint16_t>(value);
        case type_int16:
            return held<std::int16_t>(value);
        case type_uint32:
            return held<std::uint32_t>(value);
        case type_int32:
            return held<std::int32_t>(value);
        default:
            return value;
        }
    }

    Result<void> open() {
        if (::pipe2(wake_, O_CLOEXEC | O_NONBLOCK) != 0)
            return fail("sim vehicle: pipe: {}", std::strerror(errno));
        listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (listener_ < 0) return fail("sim vehicle: socket: {}", std::strerror(errno));
        const int on = 1;
        ::setsockopt(listener_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        addr.sin_port = htons(options_.port);
        if (::bind(listener_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0)
            return fail("sim vehicle: bind 127.0.0.1:{}: {}", options_.port, std::strerror(errno));
        if (::listen(listener_, 1) != 0)
            return fail("sim vehicle: listen: {}", std::strerror(errno));
        socklen_t len = sizeof addr;
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&addr), &len);
        port_ = ntohs(addr.sin_port);
        return {};
    }

    // Empties the wake pipe once its byte has been seen (a restart asked for).
    void drain_wake() {
        char drained[16];
        while (::read(wake_[0], drained, sizeof drained) > 0) {
        }
    }

    void run() {
        while (!stopping_) {
            pollfd fds[2] = {{listener_, POLLIN, 0}, {wake_[0], POLLIN, 0}};
            if (::poll(fds, 2, -1) < 0 && errno != EINTR) return;
            if (stopping_) return;
            if ((fds[1].revents & POLLIN) != 0) drain_wake();
            if ((fds[0].revents & POLLIN) == 0) continue;
            const int fd = ::accept4(listener_, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
            if (fd < 0) continue;
            serve(fd);
            ::close(fd);
        }
    }

    // One station's connection, until it closes or the server stops.
    struct Session {
        int fd = -1;
        mavlink::Parser parser;
        Bytes outbox;
        std::uint8_t seq = 0;
        std::deque<std::uint16_t> param_queue; // indices still to stream
        Clock::time_point next_param{};
        Clock::time_point next_telemetry{};
        Clock::time_point started = Clock::now(); // the vehicle's boot, for its time stamps
        FtpSimServer ftp;
        FtpSimWorker ftp_worker{ftp};
        std::deque<FtpSimWorker::Reply> ftp_replies; // in order, each sent once it is ready
        bool first_burst = true; // of the packed file, while `cut_tail` is to lose its end
        std::size_t pck_size = 0;
        demo::MockBackend demo{timebase::system()};
        std::optional<protocol::FcState> demo_state;
        bool gps1_fed = false;                       // instance 0 reports only what it is fed
        std::size_t gps_echoes = 0;                  // fed fixes reported back
        std::optional<Clock::time_point> down_until; // restarting: deaf and mute until then
    };

    // The vehicle's files, as it starts: none open.
    void start_ftp(Session& s) {
        s.ftp = FtpSimServer{};
        s.ftp.options = ftp_kind_options(options_.ftp_kind);
        s.ftp.options.burst_cap = options_.burst_cap;
        s.ftp_worker = FtpSimWorker{s.ftp};
        s.ftp_worker.burst_interval = options_.burst_interval;
        s.ftp_replies.clear();
        for (const auto& [path, content] : options_.ftp_files)
            s.ftp.add_file(path, Bytes(content.begin(), content.end()));
        if (options_.param_pck) {
            Bytes file = param_pck();
            s.pck_size = file.size();
            s.ftp.add_file(std::string(mavlink_ftp::param_pck_path), std::move(file));
        }
    }

    // The packed parameter file of the parameters as they are now.
    Bytes param_pck() const {
        std::vector<PckEntry> entries;
        std::lock_guard lock(mutex_);
        for (const auto& [name, p] : params_) {
            const std::uint8_t ptype = p.param_type == type_int8 ? 1
                                       : p.param_type == type_uint8 || p.param_type == type_int16
                                           ? 2
                                       : p.param_type == type_real32 ? 4
                                                                     : 3;
            entries.push_back({name, ptype, p.value});
        }
        return build_param_pck(entries, false);
    }

    // True for the reply `cut_tail` loses: the first burst's last data packet.
    bool cut(Session& s, const mavlink_ftp::Packet& reply) const {
        if (!options_.cut_tail || !s.first_burst ||
            reply.req_opcode != mavlink_ftp::Opcode::BurstReadFile)
            return false;
        if (reply.burst_complete != 0) s.first_burst = false; // the first burst ends with it
        return reply.opcode == mavlink_ftp::Opcode::Ack &&
               reply.offset + std::size_t{reply.size} >= s.pck_size;
    }

    void serve(int fd) {
        Session s;
        s.fd = fd;
        start_ftp(s);
        s.next_telemetry = Clock::now();
        ++served_;
        connected_ = true;
        say("station connected");
        while (!stopping_) {
            const auto now = Clock::now();
            if (const std::int64_t down = restart_down_ms_.exchange(0); down > 0) {
                say("restarting");
                s.down_until = now + std::chrono::milliseconds(down);
                s.outbox.clear();
                s.param_queue.clear();
                s.ftp_replies.clear();
            }
            if (s.down_until && now >= *s.down_until) {
                s.down_until.reset();
                s.started = now;
                start_ftp(s);
                say("started again");
            }
            if (s.down_until) {
                s.next_telemetry = *s.down_until;
            } else if (now >= s.next_telemetry) {
                if (s.outbox.size() < telemetry_backlog_limit) send_telemetry(s, now);
                s.next_telemetry += options_.telemetry_period;
                if (s.next_telemetry <= now) s.next_telemetry = now + options_.telemetry_period;
            }
            while (!s.param_queue.empty() && s.next_param <= now) {
                send_param(s, s.param_queue.front());
                s.param_queue.pop_front();
                s.next_param += options_.param_pacing;
            }
            while (!s.ftp_replies.empty() && s.ftp_replies.front().ready <= now) {
                send_ftp_reply(s, s.ftp_replies.front());
                s.ftp_replies.pop_front();
            }
            if (!flush(s)) break;

            auto due = s.next_telemetry;
            if (!s.param_queue.empty()) due = std::min(due, s.next_param);
            if (!s.ftp_replies.empty()) due = std::min(due, s.ftp_replies.front().ready);
            const auto wait = std::max(due - Clock::now(), Clock::duration::zero());
            const auto secs = std::chrono::duration_cast<std::chrono::seconds>(wait);
            const timespec timeout{
                secs.count(),
                static_cast<long>(
                    std::chrono::duration_cast<std::chrono::nanoseconds>(wait - secs).count())};
            const short out = s.outbox.empty() ? short{0} : short{POLLOUT};
            pollfd fds[2] = {{fd, static_cast<short>(POLLIN | out), 0}, {wake_[0], POLLIN, 0}};
            if (::ppoll(fds, 2, &timeout, nullptr) < 0 && errno != EINTR) break;
            if (stopping_) break;
            if ((fds[1].revents & POLLIN) != 0) drain_wake();
            if ((fds[0].revents & POLLIN) != 0) {
                if (!receive(s)) break;
            } else if ((fds[0].revents & (POLLERR | POLLHUP)) != 0) {
                break;
            }
        }
        connected_ = false;
        say("station disconnected");
    }

    // Reads what has arrived and answers it; false when the station closed the link.
    bool receive(Session& s) {
        std::uint8_t buf[4096];
        for (;;) {
            const auto n = ::recv(s.fd, buf, sizeof buf, 0);
            if (n == 0) return false;
            if (n < 0) return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR;
            if (s.down_until) continue; // a vehicle starting again hears nothing
            s.parser.push({buf, static_cast<std::size_t>(n)});
            while (const auto frame = s.parser.next())
                handle(s, *frame);
        }
    }

    // Sends what the socket takes now; false on a broken link.
    bool flush(Session& s) {
        while (!s.outbox.empty()) {
            const auto n = ::send(s.fd, s.outbox.data(), s.outbox.size(), MSG_NOSIGNAL);
            if (n < 0) return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR;
            s.outbox.erase(s.outbox.begin(), s.outbox.begin() + n);
        }
        return true;
    }

    template <class Msg>
    void queue(Session& s, const Msg& msg) {
        const Bytes frame = mavlink::encode_v2(system_id, component_id, s.seq++, msg);
        s.outbox.insert(s.outbox.end(), frame.begin(), frame.end());
    }

    void say(const std::string& line) {
        if (options_.on_line) options_.on_line(line);
    }

    void record(const mavlink::Frame& frame) {
        const mavlink::MessageInfo* info = mavlink::find_message(frame.msgid);
        SimReceived r;
        r.name = info != nullptr ? info->name : fmt::format("MSG{}", frame.msgid);
        if (const auto ftp = mavlink::decode_as<mavlink::msg::FileTransferProtocol>(frame)) {
            r.text = ftp_text(*ftp);
        } else {
            auto text = mavlink::render_text(frame);
            r.text = text ? std::move(*text) : r.name;
        }
        say(r.text);
        std::lock_guard lock(mutex_);
        received_.push_back(std::move(r));
        if (received_.size() > max_records) received_.pop_front();
    }

    // The FTP request's header and data instead of the 251 payload bytes.
    static std::string ftp_text(const mavlink::msg::FileTransferProtocol& m) {
        const mavlink_ftp::Packet p = mavlink_ftp::decode(m.payload);
        std::string data;
        for (const std::uint8_t c : p.data()) {
            if (c >= 0x20 && c <= 0x7E && c != '"' && c != '\\')
                data += static_cast<char>(c);
            else
                data += fmt::format("\\x{:02X}", c);
        }
        return fmt::format(
            "FILE_TRANSFER_PROTOCOL {{ target_system: {}, target_component: {}, "
            "seq: {}, session: {}, opcode: {}, size: {}, offset: {}, data: \"{}\" }}",
            m.target_system, m.target_component, p.seq, p.session, static_cast<unsigned>(p.opcode),
            p.size, p.offset, data);
    }

    static bool addressed(std::uint8_t target_system) {
        return target_system == 0 || target_system == system_id;
    }

    void handle(Session& s, const mavlink::Frame& frame) {
        record(frame);
        namespace msg = mavlink::msg;
        if (const auto m = mavlink::decode_as<msg::ParamRequestList>(frame)) {
            if (!addressed(m->target_system)) return;
            if (s.param_queue.empty()) s.next_param = Clock::now();
            s.param_queue.clear();
            for (std::size_t i = 0; i < names_.size(); ++i)
                s.param_queue.push_back(static_cast<std::uint16_t>(i));
        } else if (const auto m = mavlink::decode_as<msg::ParamRequestRead>(frame)) {
            if (!addressed(m->target_system)) return;
            if (m->param_index >= 0) {
                if (static_cast<std::size_t>(m->param_index) < names_.size())
                    send_param(s, static_cast<std::uint16_t>(m->param_index));
            } else if (const auto p = param(vehicle::char_array_text(m->param_id))) {
                send_param(s, p->index);
            }
        } else if (const auto m = mavlink::decode_as<msg::ParamSet>(frame)) {
            if (addressed(m->target_system)) set_param(s, *m);
        } else if (const auto m = mavlink::decode_as<msg::CommandLong>(frame)) {
            if (addressed(m->target_system)) answer_command(s, frame, *m);
        } else if (const auto m = mavlink::decode_as<msg::GpsInput>(frame)) {
            if (options_.gps_echo) echo_fix(s, *m);
        } else if (const auto m = mavlink::decode_as<msg::SetGpsGlobalOrigin>(frame)) {
            if (!options_.gps_echo || !addressed(m->target_system)) return;
            msg::GpsGlobalOrigin origin;
            origin.latitude = m->latitude;
            origin.longitude = m->longitude;
            origin.altitude = m->altitude;
            queue(s, origin);
        } else if (const auto m = mavlink::decode_as<msg::FileTransferProtocol>(frame)) {
            const auto now = Clock::now();
            for (auto& reply : s.ftp_worker.arrive(*m, now, {frame.sysid, frame.compid})) {
                if (reply.ready <= now && s.ftp_replies.empty())
                    send_ftp_reply(s, reply);
                else
                    s.ftp_replies.push_back(std::move(reply));
            }
        }
    }

    void send_ftp_reply(Session& s, const FtpSimWorker::Reply& reply) {
        if (const auto* answer = reply.ftp()) {
            if (!cut(s, mavlink_ftp::decode(answer->payload))) queue(s, *answer);
        } else {
            queue(s, std::get<mavlink::msg::Statustext>(reply.msg));
        }
    }

    // The fed fix reported back by its instance, while the limit allows.
    void echo_fix(Session& s, const mavlink::msg::GpsInput& m) {
        if (m.gps_id == 0) s.gps1_fed = true;
        if (options_.gps_echo_limit != 0 && s.gps_echoes >= options_.gps_echo_limit) return;
        ++s.gps_echoes;
        const auto alt = whole<std::int32_t>(m.alt * 1000.0);
        const std::uint16_t eph = whole<std::uint16_t>(m.hdop * 100.0);
        if (m.gps_id == 0) {
            mavlink::msg::GpsRawInt gps;
            gps.lat = m.lat;
            gps.lon = m.lon;
            gps.alt = alt;
            gps.eph = eph;
            gps.fix_type = m.fix_type;
            gps.satellites_visible = m.satellites_visible;
            queue(s, gps);
        } else {
            mavlink::msg::Gps2Raw gps;
            gps.lat = m.lat;
            gps.lon = m.lon;
            gps.alt = alt;
            gps.eph = eph;
            gps.fix_type = m.fix_type;
            gps.satellites_visible = m.satellites_visible;
            queue(s, gps);
        }
        if (s.gps_echoes == options_.gps_echo_limit)
            say(fmt::format("GPS echo: {} reports sent, the fed instance falls silent",
                            s.gps_echoes));
    }

    mavlink::msg::ParamValue param_value(const std::string& name, const protocol::Parameter& p,
                                         std::uint16_t index) const {
        mavlink::msg::ParamValue pv;
        std::memcpy(pv.param_id.data(), name.data(), std::min(name.size(), pv.param_id.size()));
        pv.param_value = p.value;
        pv.param_type = p.param_type;
        pv.param_index = index;
        pv.param_count = static_cast<std::uint16_t>(names_.size());
        return pv;
    }

    void send_param(Session& s, std::uint16_t index) {
        const std::string& name = names_[index];
        std::optional<mavlink::msg::ParamValue> pv;
        {
            std::lock_guard lock(mutex_);
            pv = param_value(name, params_.at(name), index);
        }
        queue(s, *pv);
    }

    void set_param(Session& s, const mavlink::msg::ParamSet& m) {
        const std::string name = vehicle::char_array_text(m.param_id);
        if (!std::isfinite(m.param_value)) return;
        std::optional<mavlink::msg::ParamValue> echo;
        {
            std::lock_guard lock(mutex_);
            const auto it = params_.find(name);
            if (it == params_.end()) return;
            it->second.value = round_to_type(m.param_value, it->second.param_type);
            echo = param_value(name, it->second, echo_index);
        }
        queue(s, *echo);
    }

    void answer_command(Session& s, const mavlink::Frame& frame,
                        const mavlink::msg::CommandLong& m) {
        CommandHook hook;
        {
            std::lock_guard lock(mutex_);
            hook = hook_;
        }
        mavlink::msg::CommandAck ack;
        ack.command = m.command;
        ack.result = hook ? hook(m) : result_accepted;
        ack.target_system = frame.sysid;
        ack.target_component = frame.compid;
        if (m.command == cmd_arm_disarm && ack.result == result_accepted) armed_ = m.param1 == 1.0f;
        queue(s, ack);
    }

    // ---- Telemetry: the demo vehicle's state as the messages carry it ----

    template <class Int>
    static Int whole(double value) {
        return numeric::saturating_cast<Int>(std::round(value));
    }
    static constexpr double deg_to_rad = std::numbers::pi / 180;

    void send_telemetry(Session& s, Clock::time_point now) {
        auto states = s.demo.recv_states();
        if (!states.empty()) s.demo_state = std::move(states.back());
        if (!s.demo_state) return;
        const protocol::FcState& v = *s.demo_state;
        namespace msg = mavlink::msg;
        const auto boot_ms = static_cast<std::uint32_t>(
            std::chrono::duration_cast<std::chrono::milliseconds>(now - s.started).count());

        msg::Heartbeat hb;
        hb.type = mav_type_quadrotor;
        hb.autopilot = mav_autopilot_ardupilotmega;
        hb.base_mode = mode_flag_custom | mode_flag_stabilize | (armed_ ? mode_flag_armed : 0);
        hb.custom_mode = copter_mode_loiter;
        hb.system_status = armed_ ? mav_state_active : mav_state_standby;
        queue(s, hb);

        msg::SysStatus st;
        const auto bit = [](bool on, int n) { return on ? 1u << n : 0u; };
        const std::uint32_t sensors = bit(v.sensor_gyro, 0) | bit(v.sensor_acc, 1) |
                                      bit(v.sensor_mag, 2) | bit(v.sensor_baro, 3) |
                                      bit(v.sensor_airspeed, 4) | bit(v.sensor_gps, 5);
        st.onboard_control_sensors_present = sensors | sensor_prearm_check;
        st.onboard_control_sensors_enabled = sensors | sensor_prearm_check;
        st.onboard_control_sensors_health = sensors | sensor_prearm_check;
        st.load = static_cast<std::uint16_t>(v.cpu_load * 10);
        st.voltage_battery = whole<std::uint16_t>(v.voltage * 1000.0);
        st.current_battery = whole<std::int16_t>(v.current * 100.0);
        st.battery_remaining = v.battery_pct.value_or(-1);
        queue(s, st);

        msg::Attitude att;
        att.time_boot_ms = boot_ms;
        att.roll = static_cast<float>(v.roll * deg_to_rad);
        att.pitch = static_cast<float>(v.pitch * deg_to_rad);
        att.yaw = static_cast<float>(v.yaw * deg_to_rad);
        att.rollspeed = static_cast<float>(v.roll_rate * deg_to_rad);
        att.pitchspeed = static_cast<float>(v.pitch_rate * deg_to_rad);
        att.yawspeed = static_cast<float>(v.yaw_rate * deg_to_rad);
        queue(s, att);

        msg::GlobalPositionInt pos;
        pos.time_boot_ms = boot_ms;
        pos.lat = whole<std::int32_t>(v.ahrs_lat * 1e7);
        pos.lon = whole<std::int32_t>(v.ahrs_lon * 1e7);
        pos.alt = whole<std::int32_t>(v.ahrs_alt * 1000.0);
        pos.relative_alt = whole<std::int32_t>(v.alt_rel * 1000.0);
        pos.vx = whole<std::int16_t>(v.groundspeed * 100.0 * std::cos(v.heading * deg_to_rad));
        pos.vy = whole<std::int16_t>(v.groundspeed * 100.0 * std::sin(v.heading * deg_to_rad));
        pos.vz = whole<std::int16_t>(-v.climb * 100.0);
        pos.hdg = whole<std::uint16_t>(v.heading * 100.0);
        queue(s, pos);

        msg::GpsRawInt gps;
        gps.time_usec = std::uint64_t{boot_ms} * 1000;
        gps.lat = whole<std::int32_t>(v.gps_lat * 1e7);
        gps.lon = whole<std::int32_t>(v.gps_lon * 1e7);
        gps.alt = whole<std::int32_t>(v.gps_alt * 1000.0);
        gps.eph = 80; // HDOP 0.8
        gps.epv = 120;
        gps.vel = whole<std::uint16_t>(v.gps_speed * 100.0);
        gps.cog = whole<std::uint16_t>(v.heading * 100.0);
        gps.fix_type = v.gps_fix;
        gps.satellites_visible = v.gps_sats;
        if (!s.gps1_fed) queue(s, gps);

        if (options_.gps_echo) {
            // A home for the takeoff location, and the EKF.
            msg::HomePosition home;
            home.latitude = whole<std::int32_t>(v.home_lat * 1e7);
            home.longitude = whole<std::int32_t>(v.home_lon * 1e7);
            home.altitude = whole<std::int32_t>(v.home_alt * 1000.0);
            queue(s, home);
            msg::EkfStatusReport ekf;
            ekf.flags = 0x0037; // attitude, velocities, positions: navigating
            ekf.velocity_variance = 0.1f;
            ekf.pos_horiz_variance = 0.1f;
            ekf.pos_vert_variance = 0.1f;
            ekf.compass_variance = 0.1f;
            queue(s, ekf);
        }

        msg::VfrHud hud;
        hud.airspeed = v.airspeed;
        hud.groundspeed = v.groundspeed;
        hud.alt = v.alt_msl;
        hud.climb = v.climb;
        hud.heading = whole<std::int16_t>(v.heading);
        hud.throttle = v.throttle_pct;
        queue(s, hud);

        msg::RcChannels rc;
        rc.time_boot_ms = boot_ms;
        std::uint16_t* chans[] = {&rc.chan1_raw,  &rc.chan2_raw,  &rc.chan3_raw,  &rc.chan4_raw,
                                  &rc.chan5_raw,  &rc.chan6_raw,  &rc.chan7_raw,  &rc.chan8_raw,
                                  &rc.chan9_raw,  &rc.chan10_raw, &rc.chan11_raw, &rc.chan12_raw,
                                  &rc.chan13_raw, &rc.chan14_raw, &rc.chan15_raw, &rc.chan16_raw};
        for (std::size_t i = 0; i < std::size(chans); ++i) {
            *chans[i] = v.rc_raw[i];
            if (v.rc_raw[i] != 0) rc.chancount = static_cast<std::uint8_t>(i + 1);
        }
        rc.rssi = v.rc_rssi;
        queue(s, rc);

        msg::ServoOutputRaw servo;
        servo.time_usec = gps.time_usec;
        std::uint16_t* outs[] = {
            &servo.servo1_raw,  &servo.servo2_raw,  &servo.servo3_raw,  &servo.servo4_raw,
            &servo.servo5_raw,  &servo.servo6_raw,  &servo.servo7_raw,  &servo.servo8_raw,
            &servo.servo9_raw,  &servo.servo10_raw, &servo.servo11_raw, &servo.servo12_raw,
            &servo.servo13_raw, &servo.servo14_raw, &servo.servo15_raw, &servo.servo16_raw};
        for (std::size_t i = 0; i < std::size(outs); ++i)
            *outs[i] = v.servo_raw[i];
        queue(s, servo);
    }

    SimVehicleOptions options_;
    int listener_ = -1;
    int wake_[2] = {-1, -1};
    std::uint16_t port_ = 0;
    std::thread thread_;
    std::atomic<bool> stopping_{false};
    std::atomic<std::int64_t> restart_down_ms_{0};
    std::atomic<bool> connected_{false};
    std::atomic<std::size_t> served_{0};
    std::atomic<bool> armed_{false};

    mutable std::mutex mutex_;
    protocol::ParamTable params_;    // by name; values change with PARAM_SET
    std::vector<std::string> names_; // by index; fixed
    std::deque<SimReceived> received_;
    CommandHook hook_;
};

} // namespace test_support
