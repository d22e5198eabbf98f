// The link worker's main loop, the opening of each transport, running and closing a link.
#include "engine/worker.hpp"

#include "engine/log.hpp"
#include "link/connection_string.hpp"
#include "link/recording.hpp"
#include "link/serial_port.hpp"
#include "link/tcp.hpp"
#include "link/tee_reader.hpp"
#include "link/tlog_replay.hpp"
#include "link/udp.hpp"
#include "periph/crsf.hpp"
#include "util/text_format.hpp"
#include "util/text_parse.hpp"
#include "vehicle/mavlink_apply.hpp"

#include <fmt/format.h>
#include <system_error>
#include <variant>

namespace engine {

using protocol::LogLevel;
namespace {

// Written to the state before the recording is created, so a CRSF session is created under this
// text. The MAVLink transports set their protocol text only once they have opened.
constexpr std::string_view crsf_protocol = "CRSF (RC Radio)";

// The replay transport as a byte reader of the session loop.
class TlogReader final : public transport::Reader {
public:
    explicit TlogReader(std::unique_ptr<tlog_replay::TlogTransport> transport)
        : transport_(std::move(transport)) {}
    // Maps the replay's three outcomes onto the reader's: data keeps its byte count, a timeout
    // means nothing is due yet and the loop may ask again, and the end of the log reads as end of
    // file, which ends a link.
    transport::IoResult read(std::span<std::uint8_t> dest) override {
        const tlog_replay::ReadResult r = transport_->read(dest);
        switch (r.status) {
        case tlog_replay::ReadStatus::Data:
            return transport::IoResult::bytes(r.count);
        case tlog_replay::ReadStatus::TimedOut:
            return transport::IoResult::timed_out();
        case tlog_replay::ReadStatus::End:
            return transport::IoResult::eof();
        }
        // Reached only if the status holds none of the listed values; treating that as end of file
        // stops the link instead of polling forever.
        return transport::IoResult::eof();
    }

private:
    std::unique_ptr<tlog_replay::TlogTransport> transport_;
};

// An opened link: its reading side, its writing side for the transmit thread, and what the
// session loop needs to know about it.
struct OpenLink {
    std::unique_ptr<transport::Reader> reader;
    std::unique_ptr<transport::Writer> writer;
    LinkKind kind = LinkKind::Serial;
    // Set only for a tlog replay, and null for every other kind of link.
    std::shared_ptr<tlog_replay::ReplayCtl> replay;
    std::string failure_line; // "{}" for the error text of a later failure (writer, thread)
};

// One connection attempt: from Connect to the end of Closing.
class Attempt {
public:
    // Keeps references to everything passed in, so all of it must outlive the attempt. The clock
    // pointer is dereferenced here, which is why the options must have been through with_defaults
    // first.
    Attempt(SnapshotQueue& snapshots, CommandQueue& commands, tx_thread::RcOverrideSlot& slot,
            const WorkerOptions& options)
        : snapshots_(snapshots), commands_(commands), slot_(slot), options_(options),
          clock_(*options.clock) {}

    void run(const protocol::Command::Connect& connect);

private:
    void line(LogLevel level, std::string_view text) { send_log(state_, snapshots_, level, text); }
    // A line whose words are not the worker's own (an error text, a device's name).
    void passed_line(std::string_view text) { line(vehicle::level_from_words(text), text); }
    void publish_state() { publish(state_, snapshots_); }
    // Ends an attempt whose link failed: the failure line, the error in the state. `link_opened`:
    // the transport had opened before it failed.
    void failed_open(std::string_view failure_line, std::string_view error, bool link_opened);
    Result<OpenLink> open(const transport::ConnectionTarget& target, std::uint32_t baud,
                          std::string& line);
    Result<std::unique_ptr<transport::SerialPort>> open_port(const std::string& path,
                                                             std::uint32_t baud);
    // Runs the MAVLink loop on an open link. Error: the transmit thread could not start.
    Result<void> run_link(OpenLink link, bool serial_port);
    void run_remote(const std::string& pair_code);
    bool take_disconnect();
    void closing();

    SnapshotQueue& snapshots_;
    CommandQueue& commands_;
    tx_thread::RcOverrideSlot& slot_;
    const WorkerOptions& options_;
    const timebase::Clock& clock_;

    // Lives as long as the attempt, so on a remote link it carries over from one reconnection to
    // the next, and run_remote clears the parts that must not.
    protocol::FcState state_;
    // Null when the recording could not be created and again after failed_open; every use tests
    // it, so an attempt runs without recording rather than failing.
    std::unique_ptr<recording::Recording> session_;
    std::shared_ptr<transport::CaptureBuffer> capture_ =
        std::make_shared<transport::CaptureBuffer>();
    // Shared by the writers, the transmit thread and the session loop, hence counted across all
    // reconnections of one attempt.
    std::shared_ptr<transport::DropCounter> drops_ = std::make_shared<transport::DropCounter>(0);
    // Set when the user asks to disconnect. It tells an intended end from a lost link: run_link
    // then omits the "Serial link lost." line and run_remote stops retrying.
    bool disconnect_requested_ = false;
};

// Takes the place of closing() for a link that failed: no "Disconnected." line and no finalising.
// The failure line is a format string known only at run time, hence fmt::runtime; "TCP connect
// failed: {}" with the error "refused" logs "TCP connect failed: refused" and leaves the firmware
// text as "Error: refused".
void Attempt::failed_open(std::string_view failure_line, std::string_view error, bool link_opened) {
    passed_line(fmt::format(fmt::runtime(failure_line), error));
    // A link that never opened recorded nothing: its session folder goes. One that opened keeps
    // its first session.json and frame files; it is not finalised.
    if (session_ && !link_opened) {
        // The folder's path and nickname are cleared along with it, before the state is published,
        // so that no later snapshot names a discarded session.
        session_->discard();
        state_.session_dir.clear();
        state_.session_nickname.clear();
        line(LogLevel::Info, "Session dropped: the link never opened");
    }
    state_.connected = false;
    state_.firmware = fmt::format("Error: {}", error);
    publish_state();
    session_.reset();
}

Result<std::unique_ptr<transport::SerialPort>> Attempt::open_port(const std::string& path,
                                                                  std::uint32_t baud) {
    line(LogLevel::Info, fmt::format("Opening {} at {} baud...", path, baud));
    auto port = transport::SerialPort::open(path, baud);
    // The error text goes in as an argument and not as the format string, so braces inside it are
    // printed as they are.
    if (!port) return fail("{}", port.error());
    // The wait comes after the port is opened and before the ports are listed, so the device has
    // time to settle before it is looked up. It goes through the options, so a caller can replace
    // the real sleep.
    options_.sleep(port_settle_wait);
    // The USB identity is only informative: if the ports cannot be listed, or this path yields no
    // identity line, the open still succeeds.
    if (auto ports = options_.enumerate_ports()) {
        if (auto usb = usb_identity_line(*ports, path)) passed_line(*usb);
    }
    return port;
}

// Opens any target except CRSF and remote, which run() handles beforehand; for those no branch
// matches and the link would come back with a null reader and writer. `failure` is set before each
// step that can fail, so on an error the caller finds the matching line in it. The baud rate
// matters to serial targets only.
Result<OpenLink> Attempt::open(const transport::ConnectionTarget& target, std::uint32_t baud,
                               std::string& failure) {
    OpenLink link;
    if (const auto* tcp = std::get_if<transport::TcpTarget>(&target)) {
        failure = "TCP connect failed: {}";
        line(LogLevel::Info, fmt::format("Connecting TCP to {}...", tcp->address));
        // The variable may share the namespace's name: a name followed by :: is looked up among
        // namespaces and types only, so later uses of transport:: still reach the namespace.
        auto transport = transport::TcpTransport::connect(tcp->address);
        if (!transport) return fail("{}", transport.error());
        state_.protocol = "MAVLink (TCP)";
        publish_state();
        // The writer is made while the transport is still held here; two lines further on
        // ownership moves to link.reader and the local pointer is null.
        auto writer = (*transport)->make_writer(drops_);
        if (!writer) return fail("{}", writer.error());
        link.reader = std::move(*transport);
        link.writer = std::move(*writer);
        link.kind = LinkKind::Tcp;
    } else if (const auto* udpin = std::get_if<transport::UdpInTarget>(&target)) {
        failure = "UDP bind failed: {}";
        line(LogLevel::Info, fmt::format("UDP listen on {}...", udpin->address));
        auto transport = transport::UdpInTransport::bind(udpin->address);
        if (!transport) return fail("{}", transport.error());
        state_.protocol = "MAVLink (UDP Server)";
        publish_state();
        auto writer = (*transport)->make_writer(drops_);
        if (!writer) return fail("{}", writer.error());
        link.reader = std::move(*transport);
        link.writer = std::move(*writer);
        link.kind = LinkKind::UdpIn;
    } else if (const auto* udpout = std::get_if<transport::UdpOutTarget>(&target)) {
        failure = "UDP socket failed: {}";
        line(LogLevel::Info, fmt::format("UDP connect to {}...", udpout->address));
        auto socket = transport::UdpOutTransport::bind_ephemeral();
        if (!socket) return fail("{}", socket.error());
        // This branch has two ways to fail, so the line changes once the socket is bound: an error
        // up to here reads "UDP socket failed", a later one "UDP connect failed".
        failure = "UDP connect failed: {}";
        auto transport = transport::UdpOutTransport::connect(std::move(*socket), udpout->address);
        if (!transport) return fail("{}", transport.error());
        state_.protocol = "MAVLink (UDP Client)";
        publish_state();
        auto writer = (*transport)->make_writer(drops_);
        if (!writer) return fail("{}", writer.error());
        link.reader = std::move(*transport);
        link.writer = std::move(*writer);
        link.kind = LinkKind::UdpOut;
    } else if (const auto* tlog = std::get_if<transport::TlogTarget>(&target)) {
        failure = "Cannot open tlog: {}";
        line(LogLevel::Info, fmt::format("Replaying tlog {} at {}x...", tlog->path,
                                         text::shortest_f64(tlog->speed)));
        auto transport =
            tlog_replay::TlogTransport::open(tlog->path, tlog->speed, tlog->loop, clock_);
        if (!transport) return fail("{}", transport.error());
        state_.protocol = "MAVLink (tlog)";
        // The control handle has to be taken before the transport is moved into its reader. The
        // session loop gets it through run_link, and the status is copied now so that the first
        // published snapshot already shows the replay.
        link.replay = (*transport)->control();
        state_.replay = link.replay->status();
        // The parameters go straight into the state. A failed load is not reported and does not
        // stop the replay, and a count of zero logs nothing.
        if (auto loaded = tlog_replay::load_param_snapshot(tlog->path, state_);
            loaded && *loaded != 0)
            line(LogLevel::Info, fmt::format("Loaded {} params from session snapshot", *loaded));
        publish_state();
        link.reader = std::make_unique<TlogReader>(std::move(*transport));
        // A replay has no vehicle to talk to, so whatever the transmit thread writes is thrown
        // away, while the rest of the session runs as on a live link.
        link.writer = std::make_unique<transport::DiscardWriter>();
        link.kind = LinkKind::Replay;
    } else if (const auto* port = std::get_if<transport::SerialTarget>(&target)) {
        failure = "Failed to open port: {}";
        auto opened = open_port(port->port, baud);
        if (!opened) return fail("{}", opened.error());
        line(LogLevel::Info, "Starting MAVLink protocol...");
        publish_state();
        auto writer = (*opened)->make_writer(drops_);
        if (!writer) return fail("{}", writer.error());
        link.reader = std::move(*opened);
        link.writer = std::move(*writer);
        link.kind = LinkKind::Serial;
    }
    // Holds the text of the last step begun, for example "UDP connect failed: {}", so that run()
    // can still report a transmit thread that does not start.
    link.failure_line = failure;
    return link;
}

// Owns the link for its whole life: the writer goes to the transmit thread, the reader stays here.
// The order of the teardown matters: the loop ends, the queue closes, the thread finishes, and
// only then is the transport closed.
Result<void> Attempt::run_link(OpenLink link, bool serial_port) {
    auto seq = std::make_shared<tx_thread::SeqCounter>(0);
    // The thread wants a shared pointer, but the slot is owned by the worker's caller and held
    // here by reference. The empty deleter keeps the last copy from freeing it.
    auto slot = std::shared_ptr<tx_thread::RcOverrideSlot>(&slot_, [](auto*) {});
    auto spawned = tx_thread::spawn(std::move(link.writer), slot, seq, drops_, clock_);
    if (!spawned) return fail("{}", spawned.error());
    {
        transport::TeeReader tee(*link.reader, capture_);
        // Stays empty without a session, in which case the loop gets a null recorder. One is built
        // for each run, so a remote link that reconnects has a new recorder on the same session.
        std::optional<SessionRecorder> recorder;
        if (session_) recorder.emplace(*session_);
        tx_thread::ChanWriter writer = std::move(spawned->writer);
        run_mavlink_inner(LinkIo{.writer = writer,
                                 .reader = tee,
                                 .state = state_,
                                 .snapshots = snapshots_,
                                 .commands = commands_,
                                 .recorder = recorder ? &*recorder : nullptr,
                                 .capture = capture_,
                                 .tx_drops = *drops_,
                                 .disconnect_requested = disconnect_requested_,
                                 .replay = link.replay,
                                 .slot = slot_,
                                 .seq = *seq,
                                 .kind = link.kind,
                                 .clock = clock_,
                                 .proxy = options_.proxy});
    } // the writer is dropped here, which closes the transmit queue
    // Must come after the block above: the thread is finished once its queue has closed, and by
    // then the tee no longer refers to the reader that is reset below.
    spawned->thread.finish();
    // The slot outlives this link and serves the next one too, so the target is cleared to keep
    // the old vehicle's id from carrying over.
    slot_.set_target_system(0);
    link.reader.reset(); // closes the transport
    if (serial_port && !disconnect_requested_) line(LogLevel::Info, "Serial link lost.");
    return {};
}

// Empties the queue rather than stopping at the first match, and discards everything else. With
// Connect, Disconnect and Connect queued, it returns true and leaves nothing behind.
bool Attempt::take_disconnect() {
    bool disconnect = false;
    while (auto command = commands_.try_pop())
        if (command->is<protocol::Command::Disconnect>()) disconnect = true;
    return disconnect;
}

// Retries until the user disconnects; neither a failed connection nor a lost link ends it. The
// session stays open across the retries, and run() closes it once this returns.
void Attempt::run_remote(const std::string& pair_code) {
    bool cancel = false;
    for (;;) {
        line(LogLevel::Info,
             fmt::format("P2P: connecting with pair code {}...", text::mask_pair_code(pair_code)));
        auto progress = [](std::string_view text) { log()->info("p2p: {}", text); };
        // Handed to the connector to ask whether to give up. The answer is kept in `cancel`
        // because asking removes the Disconnect from the queue: a second look would not find it,
        // and the code after the call needs to know.
        auto cancelled = [&] {
            if (take_disconnect()) cancel = true;
            return cancel;
        };
        auto connected = options_.connect_remote(pair_code, progress, cancelled);
        if (!connected) {
            if (cancel) break;
            line(LogLevel::Error,
                 fmt::format("P2P connect failed: {} — retrying in 10s...", connected.error()));
        } else {
            state_.protocol = "MAVLink (Remote P2P)";
            // State and capture outlast a single link, so what the previous connection left is
            // cleared before the new one is published.
            state_.activity.clear();
            capture_->clear();
            publish_state();
            if (!connected->route.empty())
                line(LogLevel::Info, fmt::format("P2P connected via {}", connected->route));
            // Moved out before the link is built, and called after run_link whether it succeeded
            // or not, when the reader and writer are done with.
            auto close = std::move(connected->close);
            // The failure line stays empty because errors on a remote link are logged here with
            // the retry text and do not go through failed_open.
            OpenLink link{std::move(connected->reader),
                          std::move(connected->writer),
                          LinkKind::Remote,
                          nullptr,
                          {}};
            auto ran = run_link(std::move(link), false);
            if (close) close();
            if (!ran) {
                line(LogLevel::Error,
                     fmt::format("P2P connect failed: {} — retrying in 10s...", ran.error()));
            } else {
                if (disconnect_requested_) return;
                line(LogLevel::Info, "Remote link lost — retrying in 10s...");
            }
        }
        // The pause is split into short sleeps so that a Disconnect cuts it short. Steady time is
        // used, so a change of the system clock does not alter its length. The break inside leaves
        // only this wait; the test after it leaves the retry loop.
        const auto start = clock_.steady();
        while (clock_.steady() - start < remote_retry_wait) {
            if (take_disconnect()) cancel = true;
            if (cancel) break;
            options_.sleep(remote_retry_poll);
        }
        if (cancel) break;
    }
    // The cancelled paths arrive here without the flag, while the return above happens only when
    // it is already set, so it is true however this method ends.
    disconnect_requested_ = true;
}

// The normal end of an attempt. The session is finalised first, with the state as the link left
// it, and only then is `connected` cleared and the last snapshot published.
void Attempt::closing() {
    if (session_) {
        session_->finalize(state_);
        line(LogLevel::Info, fmt::format("Session saved: {}", session_->directory().string()));
    }
    line(LogLevel::Info, "Disconnected.");
    state_.connected = false;
    publish_state();
}

// Carries one attempt from parsing the target to its end. Remote and CRSF targets take their own
// paths and return early; the others go through open() and run_link(). `connected` is true from
// the start, before anything has opened, so each failure has to pass through failed_open to clear
// it.
void Attempt::run(const protocol::Command::Connect& connect) {
    const transport::ConnectionTarget target = transport::parse_connection(connect.port);
    const bool crsf = std::holds_alternative<transport::CrsfTarget>(target);
    state_.connected = true;
    if (crsf) {
        state_.protocol = std::string(crsf_protocol);
        state_.telemetry_only = true;
    }

    // Created before the link is opened, so that the opening itself belongs to the session;
    // failed_open removes it if nothing opens. If creation fails, the error is logged and the
    // attempt goes on without a recording.
    if (auto created =
            recording::Recording::create(options_.session_base_dir(), state_.protocol, clock_)) {
        session_ = std::move(*created);
        state_.session_dir = text_parse::lossy_utf8(session_->directory().string());
        state_.session_nickname = session_->nickname();
        line(LogLevel::Info,
             fmt::format("Session: {} ({})", state_.session_dir, state_.session_nickname));
    } else {
        line(LogLevel::Error,
             fmt::format("Session init failed: {} (logging disabled)", created.error()));
    }

    if (const auto* remote = std::get_if<transport::RemoteTarget>(&target)) {
        run_remote(remote->pair_code);
        closing();
        return;
    }

    if (const auto* port = std::get_if<transport::CrsfTarget>(&target)) {
        auto opened = open_port(port->port, connect.baud);
        if (!opened) return failed_open("Failed to open port: {}", opened.error(), false);
        line(LogLevel::Info, "Reading CRSF telemetry (EdgeTX Telem Mirror)...");
        publish_state();
        {
            transport::TeeReader tee(**opened, capture_);
            run_crsf_loop(
                CrsfLoopIo{tee, state_, snapshots_, commands_, disconnect_requested_, clock_});
        }
        // The tee in the block above refers to the port, so the port is closed only after that
        // block has ended, and before the session is finalised.
        opened->reset();
        closing();
        return;
    }

    std::string failure;
    auto link = open(target, connect.baud, failure);
    if (!link) return failed_open(failure, link.error(), false);
    // Copied because the link is moved into run_link, after which its own text can no longer be
    // relied on.
    const std::string failure_line = link->failure_line;
    if (auto ran =
            run_link(std::move(*link), std::holds_alternative<transport::SerialTarget>(target));
        !ran)
        return failed_open(failure_line, ran.error(), true);
    closing();
}

} // namespace

// Takes at most one command per pass and ignores all but Disconnect, since this link only listens.
// The closed queue is tested only when it is empty, so commands still waiting are seen first.
void run_crsf_loop(CrsfLoopIo io) {
    crsf::Decoder decoder;
    std::array<std::uint8_t, crsf_read_size> buffer{};
    std::uint64_t frames = 0;
    auto last_rx = io.clock.steady();
    auto last_publish = last_rx;
    for (;;) {
        if (auto command = io.commands.try_pop()) {
            if (command->is<protocol::Command::Disconnect>()) {
                io.disconnect_requested = true;
                break;
            }
        } else if (io.commands.is_closed()) {
            send_log(io.state, io.snapshots, LogLevel::Info, "CRSF link lost.");
            break;
        }

        const transport::IoResult read = io.reader.read(buffer);
        if (read.ok()) {
            last_rx = io.clock.steady();
            // Only the bytes just read are passed on, as the rest of the buffer holds leftovers
            // from earlier reads. The decoder updates the state and the frame count directly.
            decoder.push(std::span<const std::uint8_t>(buffer).first(read.count), io.state, frames,
                         last_rx);
        } else if (read.status != transport::IoStatus::TimedOut) {
            send_log(io.state, io.snapshots, LogLevel::Info, "CRSF link lost.");
            break;
        }

        const auto now = io.clock.steady();
        // Also reached after a timed-out read, so a silent link keeps publishing and its age keeps
        // growing: last data at 10.0 s and a publish at 12.5 s give 2.5. Before any data arrives
        // the age counts from the start of the loop.
        if (now - last_publish >= crsf_publish_interval) {
            protocol::LinkStats& stats = io.state.link_stats;
            stats.packets_rx = frames;
            stats.last_rx_secs_ago = secs_f32(now - last_rx);
            // Adds the time that really passed since the last publish, not the nominal interval,
            // so late passes do not make the uptime fall behind.
            stats.uptime_secs += secs_f32(now - last_publish);
            publish(io.state, io.snapshots);
            last_publish = now;
        }
    }
}

// Fills in only what the caller left unset, so tests can replace the clock, the sleep or the port
// list one by one. Afterwards every member filled here can be used without a check.
WorkerOptions with_defaults(WorkerOptions options) {
    if (!options.clock) options.clock = &timebase::system();
    if (!options.session_base_dir)
        options.session_base_dir = [] { return recording::session_base_dir(); };
    if (!options.enumerate_ports)
        options.enumerate_ports = [] { return transport::system_ports(); };
    if (!options.sleep)
        options.sleep = [](std::chrono::milliseconds d) { std::this_thread::sleep_for(d); };
    if (!options.connect_remote) {
        // With this default a remote target fails on each try, and run_remote logs the error and
        // keeps retrying until a Disconnect.
        options.connect_remote = [](std::string_view, const auto&,
                                    const auto&) -> Result<transport::RemoteLink> {
            return fail("peer-to-peer links are not available");
        };
    }
    return options;
}

// Runs one attempt at a time and returns when pop() yields nothing. While an attempt runs, it
// reads the command queue itself.
void worker(std::shared_ptr<SnapshotQueue> snapshots, std::shared_ptr<CommandQueue> commands,
            std::shared_ptr<tx_thread::RcOverrideSlot> slot, WorkerOptions options) {
    options = with_defaults(std::move(options));
    while (std::optional<protocol::Command> command = commands->pop()) {
        const auto* connect = command->get_if<protocol::Command::Connect>();
        if (!connect) continue; // only Connect means anything between connections
        // A new object for each Connect, so no state, capture or drop count passes from one
        // connection to the next.
        Attempt attempt(*snapshots, *commands, *slot, options);
        attempt.run(*connect);
    }
}

Result<WorkerHandle> spawn_with_rc(std::shared_ptr<SnapshotQueue> snapshots,
                                   std::shared_ptr<CommandQueue> commands,
                                   std::shared_ptr<tx_thread::RcOverrideSlot> slot,
                                   WorkerOptions options) {
    // Owned jointly by the thread and the handle, so the flag stays valid whichever of them goes
    // first.
    auto finished = std::make_shared<std::atomic<bool>>(false);
    try {
        std::thread thread([snapshots, commands, slot, finished,
                            options = std::move(options)]() mutable {
            // Moving the captures into the call releases the thread's queues, slot and options
            // when worker() returns, before the flag is set. The lambda must be mutable for the
            // moves to be real ones.
            worker(std::move(snapshots), std::move(commands), std::move(slot), std::move(options));
            finished->store(true);
        });
        return WorkerHandle{std::move(thread), std::move(finished)};
    } catch (const std::system_error& e) {
        // std::thread throws when the system cannot start a thread; here that becomes an ordinary
        // error result.
        return fail("cannot start the serial worker: {}", e.what());
    }
}

} // namespace engine
