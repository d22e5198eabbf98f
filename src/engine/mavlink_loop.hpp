#pragma once
// The MAVLink session loop: one call runs one MAVLink connection from the station's first
// heartbeat until the link ends (a Disconnect, a read error or a failed write).
//
// The loop is a sequence of passes. A pass writes the target into the RC-override slot, drains at
// most 64 queued commands, hands the FTP browser's results over, writes at most 32 frames that
// proxy inputs queued for the vehicle, reads up to ten frames (stopping at the first read
// time-out) and ends with a block of timers. Every handled frame is followed by a published
// snapshot, so the user interface is never more than one frame behind the vehicle.
//
// Split by area: mavlink_loop.cpp (start, pass, receive path), mavlink_loop_bus.cpp (bus and
// target tracking), mavlink_loop_inspector.cpp (inspector rows and link counters),
// mavlink_loop_timers.cpp (the end-of-pass block), mavlink_loop_commands.cpp (the command drain)
// and mavlink_loop_hooks.cpp (parameters, FTP, DroneCAN and folding steps).
#include "engine/dronecan_session.hpp"
#include "engine/ftp_commands.hpp"
#include "engine/loop_link.hpp"
#include "engine/message_rate.hpp"
#include "engine/own_commands.hpp"
#include "engine/param_download.hpp"
#include "engine/param_writes.hpp"
#include "engine/publish.hpp"
#include "engine/reboot_watch.hpp"
#include "link/tee_reader.hpp"
#include "link/transport.hpp"
#include "link/tx_thread.hpp"
#include "mavlink/arrivals.hpp"
#include "mavlink/encode.hpp"
#include "mavlink/frame.hpp"
#include "mavlink/parser.hpp"
#include "mavlink/received.hpp"
#include "model/protocol.hpp"
#include "proxy/proxy_handle.hpp"
#include "util/clock.hpp"
#include "util/result.hpp"

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

namespace recording {
class Recording;
}
namespace tlog_replay {
class ReplayCtl;
}

namespace engine {

using namespace std::chrono_literals;

inline constexpr std::size_t max_commands_per_pass = 64;
inline constexpr std::size_t max_injects_per_pass = 32;
inline constexpr int max_reads_per_pass = 10;
// Timed publication while no frame was published.
inline constexpr auto publish_interval = 500ms;
// Whole-second timers of the end-of-pass block.
inline constexpr std::int64_t heartbeat_secs = 1;
inline constexpr std::int64_t info_record_after_secs = 1; // fires when exceeded: about every 2 s
inline constexpr std::int64_t doctor_wait_secs = 5;
inline constexpr std::int64_t tx_drop_report_secs = 5;
inline constexpr std::int64_t flush_armed_secs = 1;
inline constexpr std::int64_t flush_disarmed_secs = 5;
// A second GPS component takes over GPS2_RAW after the first sent no usable fix for this long
// (whole seconds exceeded).
inline constexpr std::int64_t gps2_hold_secs = 2;
inline constexpr float silence_warn_secs = 3.0f;
inline constexpr float silence_wedged_secs = 30.0f;
// How often the inspector rows' rates are recomputed without a frame.
inline constexpr auto rates_refresh_interval = 250ms;
// EWMA weight of the newest interval in the link rate.
inline constexpr float rate_weight = 0.05f;
// Intervals shorter than this leave the rates as they are.
inline constexpr float min_rate_interval_secs = 0.001f;
// Which transport the loop runs on (the parameter download pulls by index on UDP links).
enum class LinkKind : std::uint8_t { Serial, Tcp, UdpIn, UdpOut, Remote, Replay };

// The loop's view of the connection's recording.
class FrameRecorder {
public:
    virtual ~FrameRecorder() = default;
    // False once the frame writers were dropped.
    virtual bool logging_frames() const = 0;
    virtual Result<void> log_frame(std::span<const std::uint8_t> frame) = 0;
    // Flushes both frame writers (attempting both); the first error.
    virtual Result<void> flush_frames() = 0;
    virtual void drop_frame_writers() = 0;
    virtual void save_params(const protocol::ParamTable& params) = 0;
};

// A recorder over the link worker's session recording.
class SessionRecorder final : public FrameRecorder {
public:
    explicit SessionRecorder(recording::Recording& session) : session_(session) {}
    bool logging_frames() const override;
    Result<void> log_frame(std::span<const std::uint8_t> frame) override;
    Result<void> flush_frames() override;
    void drop_frame_writers() override;
    void save_params(const protocol::ParamTable& params) override;

private:
    recording::Recording& session_;
};

using ProxyLookup = std::function<std::shared_ptr<proxy::ProxyHandle>()>;

// Everything the loop works with; the link worker owns it all and gets it back when the loop
// returns.
struct LinkIo {
    tx_thread::ChanWriter& writer; // the only way frames go out; never blocks
    transport::Reader& reader;     // the transport's reading side (its TeeReader)
    protocol::FcState& state;      // the live vehicle state
    SnapshotQueue& snapshots;      // to the user interface
    CommandQueue& commands;        // from the user interface
    FrameRecorder* recorder;       // absent when the recording could not be created
    std::shared_ptr<transport::CaptureBuffer>
        capture;                                    // the link's first bytes, for the link doctor
    const transport::DropCounter& tx_drops;         // frames dropped on the uplink
    bool& disconnect_requested;                     // set when a Disconnect ends the loop
    std::shared_ptr<tlog_replay::ReplayCtl> replay; // replay links only
    tx_thread::RcOverrideSlot& slot; // the loop writes the target at every pass start
    tx_thread::SeqCounter& seq;      // shared with the "link-tx" thread
    LinkKind kind = LinkKind::Serial;
    const timebase::Clock& clock = timebase::system();
    ProxyLookup proxy = {}; // empty: the process-wide handle (proxy::existing)
};

// Reads one frame at a time from a byte reader through the codec's streaming parser.
class FrameReader {
public:
    explicit FrameReader(transport::Reader& reader) : reader_(reader) {}

    enum class Kind { Frame, Idle, Failed };
    struct Outcome {
        Kind kind = Kind::Idle;
        mavlink::Frame frame{};   // valid until the next call
        transport::IoResult io{}; // for Idle and Failed
    };
    // The next frame, reading at most once; Idle when that read timed out or brought no complete
    // frame; Failed on any other read outcome (end of link, transport error).
    Outcome next();

    const mavlink::ParserStats& stats() const { return parser_.stats(); }

private:
    transport::Reader& reader_;
    mavlink::Parser parser_;
    std::array<std::uint8_t, 2048> buffer_{};
};

enum class Flow { Continue, End, NextPass };

// What a receive-path step tells the rest of the path.
enum class FrameFlow { Continue, SkipRest, End };

// The loop's own state for one connection.
struct LoopState {
    using Instant = protocol::Instant;
    using StreamRates = std::vector<std::pair<std::uint8_t, std::uint16_t>>;

    // Target tracking.
    std::uint8_t target_sys = 0;                     // 0 while no target is known
    protocol::BusKey param_target{0, 1};             // where parameter traffic goes
    protocol::BusKey ftp_target{0, 1};               // whose FTP replies reach the FTP browser
    bool fetch_active = false;                       // a parameter download runs
    std::optional<StreamRates> pending_stream_rates; // asked for while no target was known
    std::optional<StreamRates> stream_rates;         // the last asked for, sent again on a reboot
    RebootWatch reboot;                              // of the target's autopilot

    // Timers.
    std::uint64_t msg_count = 0; // frames decoded since the loop started
    Instant link_start{};
    Instant last_publish{};
    Instant last_heartbeat{};
    Instant last_info_log{};
    Instant last_tlog_flush{};
    std::optional<Instant> last_rx; // last frame of the target system the station had not had
    // The newest the target system stated among those frames: the silence of a lost link counts
    // from it.
    std::optional<Instant> newest_stated;
    std::optional<Instant> last_frame;  // last frame of the target system, whatever it was
    std::optional<Instant> last_health; // the previous pass's link-health check
    bool doctor_done = false;
    bool silence_warned_3s = false;
    bool silence_warned_30s = false;
    std::uint64_t tx_drops_reported = 0;
    std::optional<Instant> last_tx_drop_report;

    // Inspector.
    std::unordered_map<std::string, MessageRate> msg_rates; // by row key
    Instant last_rates{};                                   // rows' rates last recomputed

    // How each frame is taken (news, late, a copy), from the senders' clocks, numberings and
    // paths; on a replay, the log time of the last frame.
    mavlink::Arrivals arrivals;
    std::optional<Instant> arrivals_clock;

    // The component whose GPS2_RAW frames are folded, and when it last had a usable fix.
    std::optional<std::pair<std::uint8_t, Instant>> gps2_source;

    // Commands sent on the station's own account, whose acknowledgements go to the console only.
    OwnCommands own_commands;

    // What EXTERNAL_POSITION_ESTIMATE stamps count from (fixed by the first one sent).
    std::optional<Instant> position_estimate_epoch;

    // The link's MAVLink FTP requests, whoever sent them (before its users, which close their
    // transfers in it as they go).
    mavlink_ftp::RequestLedger ftp;
    // Parameter download and writes, the FTP tab's client and DroneCAN forwarding.
    ParamDownload params;
    PendingParamSets pending_sets;
    GivenUpParamSets given_up_sets; // writes a late echo may still confirm
    FtpBrowserSlot ftp_browser;     // created by the first FTP-tab operation
    std::optional<DroneCanSession> can_session;
};

class SessionLoop {
public:
    explicit SessionLoop(LinkIo io);
    ~SessionLoop();
    SessionLoop(const SessionLoop&) = delete;
    SessionLoop& operator=(const SessionLoop&) = delete;

    // Announces the station and sends its first heartbeat. False when that write failed (the
    // console line is sent; no pass may run).
    bool start();
    // One pass. Continue, or End when the link ended (its console line was sent).
    Flow run_pass();

    LoopState& loop_state() { return st_; }
    const LoopState& loop_state() const { return st_; }
    protocol::FcState& state() { return io_.state; }
    const FrameReader& frame_reader() const { return frames_; }

    // ---- Services the steps share ----
    protocol::Instant now() const { return io_.clock.steady(); }
    // A console line (publishes a snapshot).
    void log_line(protocol::LogLevel level, std::string_view text);
    // A console line whose words are not the loop's own (a step's error, the vehicle's answer):
    // its level follows from its words.
    void log_passed(std::string_view text);
    void publish();
    // Frames of the station itself: 255/0 with the next sequence number. Errors: the writer's.
    Result<void> write_bytes(std::span<const std::uint8_t> frame);
    template <class Msg>
    Result<void> write_v1(const Msg& msg) {
        return write_v1_frame(link_, msg);
    }
    template <class Msg>
    Result<void> write_v2(const Msg& msg) {
        return write_v2_frame(link_, msg);
    }
    // Writes a frame; on failure sends "MAVLink: write error: {}" and returns false (the loop
    // must end).
    template <class Msg>
    bool send_v1(const Msg& msg) {
        return report_write(write_v1(msg));
    }
    template <class Msg>
    bool send_v2(const Msg& msg) {
        return report_write(write_v2(msg));
    }
    // `line` is an error line ("{}" for the error text).
    bool report_write(const Result<void>& written,
                      std::string_view line = "MAVLink: write error: {}");

    std::uint8_t next_seq() { return io_.seq.fetch_add(1, std::memory_order_relaxed); }

private:
    // Pass steps.
    Flow drain_commands();
    Flow handle_command(protocol::Command command);
    Flow inject_proxy_frames(proxy::ProxyHandle* proxy);
    Flow receive(const mavlink::Frame& frame, proxy::ProxyHandle* proxy);
    // The snapshot after a frame: what the frame's steps queued for the user interface goes out.
    void publish_frame(protocol::Instant t);

    // Bus and target tracking.
    Flow on_heartbeat(const mavlink::Received& record);
    // A frame of the target's autopilot, as judged: a later boot is a restart, and the reboot
    // watch takes the news. The target's autopilot started again: its stream rates and
    // parameters again.
    Flow watch_reboot(const mavlink::Received& record, const mavlink::Arrivals::Judged& judged);
    // Asks the target's autopilot for its boot time (SYSTEM_TIME), which the reboot watch judges.
    Flow ask_boot_time();
    Flow vehicle_restarted();

    // How the frame is taken (mavlink/arrivals.hpp), and when it was stated on the loop's clock:
    // on a replay, judged by the log's clock.
    mavlink::Arrivals::Judged judge(const mavlink::Received& record, const mavlink::Frame& frame);
    // Into the session recording, when it records frames.
    void record_frame(const mavlink::Received& record);

    // Inspector rows, link counters and uptime: a row's count and rates count every frame, as do
    // the link's frame counts and rate; a row's fields are the newest news's, losses are the
    // numbers each numbering skipped, and a frame the station had not had ends a silence of the
    // link (a copy does not).
    void update_inspector(const mavlink::Received& record, protocol::Instant now,
                          const mavlink::Arrivals::Judged& judged);
    // Every row's rates at `now`, so a stream that stopped falls to 0 Hz.
    void refresh_rates(protocol::Instant now);

    // Folding rules and folding. The acknowledgement of a command the station sent on its own
    // becomes a console line instead of the state's feedback.
    bool should_fold(const mavlink::Received& record, protocol::Instant now);
    // `param_name`: PARAMETER_VALUE's name as the parameter download converted it, when it did.
    void fold(const mavlink::Received& record, protocol::Instant now,
              const std::string* param_name);

    // The end-of-pass block.
    Flow end_of_pass();
    void link_health(protocol::Instant now);
    void run_link_doctor();
    void timed_publication(protocol::Instant now);
    void flush_recording(protocol::Instant now);
    bool send_heartbeat();

    // Steps of the parameter download and writes, the FTP clients and DroneCAN
    // (mavlink_loop_hooks.cpp).
    bool start_auto_fetch(); // false when the loop must end
    struct ParamEcho {
        std::string name;
        float value = 0;
        bool saves = false; // changes the held list outside a download
    };
    std::optional<ParamEcho> param_echo(const mavlink::Received& record);
    bool judge_param_echo(const ParamEcho& echo);
    bool dronecan_frame(const mavlink::Received& record);
    FrameFlow ftp_frame(const mavlink::Received& record);
    void hand_over_ftp_results();
    Flow param_ftp_timeout();
    Flow ftp_browser_timeout();
    Flow param_timers();
    Flow dronecan_timers();

    // Commands that change the target (mavlink_loop_commands.cpp).
    void select_sysid(std::uint8_t sysid);
    Flow force_target_component(std::uint8_t sysid, std::uint8_t compid);
    void drop_ftp_browser();
    // Sends the ending console line of a failed step: End; else Continue.
    Flow ended(const Result<void>& step);

    ParamMode param_mode() const;
    ParamContext param_context();
    FtpCommandContext ftp_context();
    DroneCanContext dronecan_context();

    // The loop as the command, parameter, FTP and DroneCAN steps see it.
    class Link final : public LoopLink {
    public:
        explicit Link(SessionLoop& loop) : loop_(loop) {}
        Result<void> write_frame(std::span<const std::uint8_t> frame) override {
            return loop_.write_bytes(frame);
        }
        std::uint8_t next_seq() override { return loop_.next_seq(); }
        void log_line(protocol::LogLevel level, std::string_view text) override {
            loop_.log_line(level, text);
        }
        void publish() override { loop_.publish(); }
        void report_param_write(protocol::ParamWrite write, protocol::ConsoleLine line) override {
            send_param_write(loop_.io_.state, loop_.io_.snapshots, std::move(write),
                             std::move(line));
        }
        void save_params(const protocol::ParamTable& params) override {
            if (loop_.io_.recorder) loop_.io_.recorder->save_params(params);
        }
        void own_command_sent(std::uint16_t command) override {
            loop_.st_.own_commands.sent(command, loop_.now());
        }

    private:
        SessionLoop& loop_;
    };

    LinkIo io_;
    LoopState st_;
    FrameReader frames_;
    Link link_{*this};
};

// Runs one MAVLink connection until it ends; the caller learns how from `disconnect_requested`.
void run_mavlink_inner(LinkIo io);

// ---- Inspector helpers (pure) ----

// The inspector row key "{:03}:{:03}:{}".
std::string inspector_key(std::uint8_t sysid, std::uint8_t compid, std::string_view row_name);
// The row name of a frame: the message name, or "{name}.{value name}" for NAMED_VALUE_FLOAT and
// NAMED_VALUE_INT with a non-empty UTF-8 name.
std::string inspector_row_name(const mavlink::Received& record);
// Unit of a field from the inspector's unit table (empty when not listed).
std::string_view field_unit(std::string_view message, std::string_view field);
// The fields of a message rendering "NAME { field: value, ... }" with display text, type and unit.
std::vector<protocol::MavField> parse_mav_fields(std::string_view rendering,
                                                 std::string_view message_name);
// The same for a received frame, through the codec's rendering of its payload.
std::vector<protocol::MavField> parse_mav_fields(const mavlink::Received& record,
                                                 std::string_view message_name);
// "2023-11-14T22:13:20.000Z" for microseconds since the Unix epoch within 2000-01-01 to
// 2100-01-01 (inclusive), else nothing.
std::optional<std::string> unix_usec_text(std::string_view value);
// Seconds as a 32-bit float: whole seconds plus nanoseconds / 1e9.
float secs_f32(std::chrono::nanoseconds d);

// ---- Bus names ----
// The vehicle type's name (vehicle/vehicle_tables.hpp), "Unknown" for a number without one.
std::string_view bus_type_name(std::uint8_t type);
std::string_view autopilot_name(std::uint8_t autopilot);

} // namespace engine
