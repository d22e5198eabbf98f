// The link worker through the native backend: opening each kind of link, failed opens, replays
// with their parameter snapshot, serial ports (a pseudo-terminal), the CRSF loop and shutdown.
#include "engine/backend_native.hpp"
#include "engine/worker.hpp"
#include "log_capture.hpp"
#include "mavlink/encode.hpp"
#include "mavlink/messages.hpp"
#include "mavlink/parser.hpp"
#include "periph/crsf.hpp"
#include "tcp_vehicle.hpp"
#include "temp_dir.hpp"
#include "util/log.hpp"
#include "wake_signal.hpp"

#include <algorithm>
#include <arpa/inet.h>
#include <condition_variable>
#include <fcntl.h>
#include <filesystem>
#include <fmt/format.h>
#include <fstream>
#include <future>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <mutex>
#include <netinet/in.h>
#include <pty.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace engine_worker_test {

namespace {

using namespace std::chrono_literals;
using engine::NativeBackend;
using protocol::ConsoleLine;
using protocol::FcState;
using testing::Contains;
using testing::ElementsAre;
using testing::Not;
using C = protocol::Command;
constexpr auto Info = protocol::LogLevel::Info;
namespace fs = std::filesystem;

// How long a test waits for the worker before it fails.
constexpr auto wait_limit = 120s;

// Gathers snapshots over several `collect_until` calls, so a condition sees the whole history of
// the run. The tests index `lines()` by position, which works because the snapshots stay in the
// order they were drained.
struct Collected {
    std::vector<FcState> snapshots;
    std::vector<std::string> lines() const {
        std::vector<std::string> out;
        for (const auto& s : snapshots)
            for (const protocol::ConsoleLine& line : s.log_messages)
                out.push_back(line.text);
        return out;
    }
    // Compares the whole line. For a line whose tail varies, such as a folder or a system error,
    // the tests use `starts_with` on `lines()` instead.
    bool has_line(std::string_view text) const {
        for (const auto& s : snapshots)
            for (const auto& l : s.log_messages)
                if (l.text == text) return true;
        return false;
    }
};

// The predicate owns its text, so a temporary string can be passed in. It searches everything
// collected so far, so a line that arrived during an earlier wait satisfies it at once.
auto line_seen(std::string text) {
    return [text = std::move(text)](const Collected& c) { return c.has_line(text); };
}

class WorkerTest : public ::testing::Test {
protected:
    // A backend whose snapshots wake `collect_until`.
    std::unique_ptr<NativeBackend>
    start(C first, engine::WorkerOptions o,
          std::chrono::milliseconds shutdown_wait = engine::worker_shutdown_wait) {
        return NativeBackend::start(std::move(first), std::move(o), shutdown_wait,
                                    snapshots_arrived.callback());
    }

    // Drains snapshots into `into` until `done` holds, waiting for the next ones in between
    // (bounded, so a fault fails the test instead of hanging it).
    void collect_until(NativeBackend& backend, Collected& into,
                       const std::function<bool(const Collected&)>& done) {
        // Fixed once for the whole call: further snapshots do not extend the time allowed.
        const auto deadline = std::chrono::steady_clock::now() + wait_limit;
        for (;;) {
            // Draining comes before the test and the wait, so snapshots queued before this call
            // count without needing another wake-up.
            auto more = backend.recv_states();
            into.snapshots.insert(into.snapshots.end(), std::make_move_iterator(more.begin()),
                                  std::make_move_iterator(more.end()));
            // `done` is tried first, so there is no wait once the condition holds; otherwise the
            // loop ends when the wait reports the deadline.
            if (done(into) || !snapshots_arrived.wait_until(deadline)) break;
        }
        // The loop has two ways out, so the condition is tested again to tell them apart. ASSERT
        // macros need a function returning void, which is why the snapshots come back through
        // `into`.
        ASSERT_TRUE(done(into)) << "timed out; lines: " << fmt::format("{}", into.lines().size());
    }

    // Keeps the worker off the machine it runs on: recordings go below the temporary folder and
    // the port list is empty. Tests replace single members of the result where they need a port, a
    // stuck call or a remote peer.
    engine::WorkerOptions options() {
        engine::WorkerOptions o;
        o.session_base_dir = [dir = tmp.path() / "logs"] { return dir; };
        o.enumerate_ports = [] { return Result<std::vector<transport::SystemPort>>{}; };
        // Returns at once, so waits made through this hook cost no test time. A test that must
        // hold the worker in such a wait puts a gate here.
        o.sleep = [](std::chrono::milliseconds) {};
        o.proxy = [] { return std::shared_ptr<proxy::ProxyHandle>(); };
        return o;
    }
    // A directory iterator gives no particular order, so a caller may index the result only after
    // checking that it holds a single entry.
    std::vector<fs::path> session_dirs() const {
        std::vector<fs::path> out;
        // `options()` names this folder without creating it, and iterating over a missing folder
        // would throw.
        if (!fs::exists(tmp.path() / "logs")) return out;
        for (const auto& e : fs::directory_iterator(tmp.path() / "logs"))
            out.push_back(e.path());
        return out;
    }

    // The backends are locals of the test bodies, so they are destroyed before these members: the
    // folder they record into and the signal they wake.
    test_support::TempDir tmp;
    test_support::WakeSignal snapshots_arrived;
};

using test_support::TcpVehicle;

TEST_F(WorkerTest, TcpLinkFromConnectToDisconnect) {
    TcpVehicle vehicle;
    const std::string address = fmt::format("127.0.0.1:{}", vehicle.port());
    auto backend = start(C::Connect{"tcp:" + address, 0}, options());
    Collected got;
    // Searches all the snapshots rather than the last one, since one drain can return several.
    collect_until(*backend, got, [](const Collected& c) {
        for (const auto& s : c.snapshots)
            if (s.detected_sysids.contains(1)) return true;
        return false;
    });
    backend->send_command(C::Disconnect{});
    // The closing line and the final, disconnected snapshot may arrive in separate batches.
    collect_until(*backend, got, [](const Collected& c) {
        // `back()` is valid here because `has_line` can only be true once there is at least one
        // snapshot.
        return c.has_line("Disconnected.") && !c.snapshots.back().connected;
    });

    const auto dirs = session_dirs();
    ASSERT_EQ(dirs.size(), 1u);
    const std::string dir = dirs[0].string();
    const auto lines = got.lines();
    // Three lines are checked from the front and three from the back. Six keeps the two groups
    // apart and keeps `lines.size() - 3` from wrapping round.
    ASSERT_GE(lines.size(), 6u);
    EXPECT_EQ(lines[0], fmt::format("Session: {} ({})", dir, got.snapshots[0].session_nickname));
    EXPECT_EQ(lines[1], "Connecting TCP to " + address + "...");
    EXPECT_EQ(lines[2], "MAVLink: sending GCS heartbeat...");
    EXPECT_THAT(lines, Contains("Bus: 1:1 Quadrotor (ArduPilot)"));
    EXPECT_EQ(lines[lines.size() - 3], "MAVLink: disconnect requested");
    EXPECT_EQ(lines[lines.size() - 2], "Session saved: " + dir);
    EXPECT_EQ(lines.back(), "Disconnected.");

    // Stops before the last snapshot: the state may fall to disconnected only once, at the very
    // end. Writing `i + 1 <` avoids the wrap that `size() - 1` would give on an empty list.
    for (std::size_t i = 0; i + 1 < got.snapshots.size(); ++i)
        EXPECT_TRUE(got.snapshots[i].connected) << i;
    EXPECT_FALSE(got.snapshots.back().connected);
    EXPECT_EQ(got.snapshots.back().protocol, "MAVLink (TCP)");
    EXPECT_EQ(got.snapshots.back().session_dir, dir);
    EXPECT_TRUE(fs::exists(dirs[0] / "mav.tlog"));

    // The vehicle heard the station's heartbeat.
    const auto frames = vehicle.received();
    ASSERT_FALSE(frames.empty());
    EXPECT_EQ(frames[0].msgid, mavlink::msg::Heartbeat::msg_id);
    EXPECT_EQ(frames[0].sysid, 255);
    EXPECT_EQ(frames[0].version, 1);
}

// The worker hands its snapshots to the backend's subscribers as it publishes them, whether or
// not anybody drains the user interface's queue: the same states in the same order, and none
// once the subscription has gone.
TEST_F(WorkerTest, SubscribersGetTheSnapshotsWithoutADrain) {
    TcpVehicle vehicle;
    auto backend = start(C::Connect{fmt::format("tcp:127.0.0.1:{}", vehicle.port()), 0}, options());
    std::mutex mutex;
    std::condition_variable changed;
    // Filled by the subscription's callback while the test's own thread reads it, so each access
    // takes the mutex, even one that only asks for the size.
    std::vector<std::shared_ptr<const FcState>> tapped; // guarded by mutex
    backend::StateSubscription subscription =
        backend->subscribe_states([&](std::shared_ptr<const FcState> s) {
            {
                // The inner block releases the mutex before the notification, so the woken waiter
                // does not run straight into a lock that is still held.
                const std::lock_guard lock(mutex);
                tapped.push_back(std::move(s));
            }
            changed.notify_all();
        });
    {
        // Nothing calls recv_states meanwhile.
        std::unique_lock lock(mutex);
        // The predicate is checked before the first wait, so a state that was tapped before this
        // point is not missed. At the deadline the call returns the predicate's value, which turns
        // a time-out into a failure.
        ASSERT_TRUE(changed.wait_until(lock, std::chrono::steady_clock::now() + wait_limit, [&] {
            return std::any_of(tapped.begin(), tapped.end(),
                               [](const auto& s) { return s->detected_sysids.contains(1); });
        }));
    }
    const std::vector<FcState> drained = backend->recv_states();
    std::vector<std::shared_ptr<const FcState>> seen;
    {
        const std::lock_guard lock(mutex);
        seen = tapped;
    }
    ASSERT_GE(drained.size(), seen.size());
    for (std::size_t i = 0; i < seen.size(); ++i) {
        EXPECT_EQ(seen[i]->log_messages, drained[i].log_messages) << i;
        EXPECT_EQ(seen[i]->detected_sysids, drained[i].detected_sysids) << i;
    }

    // The subscription goes first, then the count is taken, then the disconnect is sent. The
    // disconnect makes the worker publish more snapshots, which reach the queue but must leave
    // `tapped` at the same size.
    subscription.reset();
    const std::size_t before_drop = [&] {
        const std::lock_guard lock(mutex);
        return tapped.size();
    }();
    backend->send_command(C::Disconnect{});
    Collected got;
    collect_until(*backend, got, [](const Collected& c) {
        return c.has_line("Disconnected.") && !c.snapshots.back().connected;
    });
    const std::lock_guard lock(mutex);
    EXPECT_EQ(tapped.size(), before_drop);
}

TEST_F(WorkerTest, FailedOpensRiseAndFallWithTheErrorInFirmware) {
    // A port that nobody listens on.
    const int probe = ::socket(AF_INET, SOCK_STREAM, 0);
    // The port stays zero, so `bind` has the kernel pick a free one and `getsockname` reads back
    // which. No `listen` is ever called on it, and after the close a connection there is refused.
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(probe, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    socklen_t len = sizeof addr;
    ::getsockname(probe, reinterpret_cast<sockaddr*>(&addr), &len);
    const auto closed_port = ntohs(addr.sin_port);
    ::close(probe);

    struct Case {
        std::string connection;
        std::vector<std::string> opening; // lines between the session line and the failure
        std::string failure_prefix;
    };
    const std::string tcp = fmt::format("127.0.0.1:{}", closed_port);
    // The expected lines show how the connection string is taken apart: `tlog:2:1:` and a path
    // gives that path at 2x, while `tlog:x` leaves an empty path at 1x. An empty path or port name
    // shows up as two spaces in a row, as in `Opening  at 57600 baud...`.
    const Case cases[] = {
        {"tcp:" + tcp, {"Connecting TCP to " + tcp + "..."}, "TCP connect failed: "},
        {"udpin:256.1.1.1:5", {"UDP listen on 256.1.1.1:5..."}, "UDP bind failed: "},
        {"udpout:nowhere", {"UDP connect to nowhere..."}, "UDP connect failed: "},
        {"tlog:2:1:" + (tmp.path() / "missing.tlog").string(),
         {"Replaying tlog " + (tmp.path() / "missing.tlog").string() + " at 2x..."},
         "Cannot open tlog: "},
        {"tlog:x", {"Replaying tlog  at 1x..."}, "Cannot open tlog: "},
        {"/nonexistent/ttyX",
         {"Opening /nonexistent/ttyX at 57600 baud..."},
         "Failed to open port: "},
        {"crsf:", {"Opening  at 57600 baud..."}, "Failed to open port: "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.connection);
        // A new folder for each case, so the check for leftovers at the end sees only what this
        // case did.
        test_support::TempDir logs;
        auto o = options();
        o.session_base_dir = [dir = logs.path()] { return dir; };
        auto backend = start(C::Connect{c.connection, 57600}, o);
        Collected got;
        collect_until(*backend, got, [](const Collected& col) {
            return !col.snapshots.empty() && !col.snapshots.back().connected;
        });
        // Ends the worker before the snapshots and the folder are examined, so that neither is
        // looked at while it still runs.
        backend.reset();

        const auto& snaps = got.snapshots;
        // Each line travels in a snapshot of its own. With one opening line there are five: 0 the
        // session, 1 the opening, 2 the failure, 3 the dropped session and 4 the fall, which
        // carries no line.
        const std::size_t n = c.opening.size();
        // Session line, opening lines, failure line, the dropped session, the fall.
        ASSERT_EQ(snaps.size(), n + 4);
        ASSERT_FALSE(snaps[0].session_dir.empty());
        for (std::size_t i = 0; i < n; ++i)
            EXPECT_THAT(snaps[i + 1].log_messages, ElementsAre(ConsoleLine{Info, c.opening[i]}));
        ASSERT_EQ(snaps[n + 1].log_messages.size(), 1u);
        const std::string failure = snaps[n + 1].log_messages[0].text;
        // Only the prefix is fixed; what follows depends on the error met. The firmware check
        // below derives its text from this line: `TCP connect failed: X` must become `Error: X`.
        EXPECT_TRUE(failure.starts_with(c.failure_prefix)) << failure;
        EXPECT_THAT(snaps[n + 2].log_messages,
                    ElementsAre(ConsoleLine{Info, "Session dropped: the link never opened"}));
        for (std::size_t i = 0; i <= n + 2; ++i)
            EXPECT_TRUE(snaps[i].connected);
        EXPECT_FALSE(snaps.back().connected);
        EXPECT_TRUE(snaps.back().log_messages.empty());
        EXPECT_EQ(snaps.back().firmware, "Error: " + failure.substr(c.failure_prefix.size()));
        EXPECT_TRUE(snaps.back().session_dir.empty());
        EXPECT_THAT(got.lines(), Not(Contains("Disconnected.")));

        // A link that never opened leaves no session folder behind.
        EXPECT_TRUE(fs::is_empty(logs.path())) << fs::directory_iterator(logs.path())->path();
    }
}

TEST_F(WorkerTest, ReplayLoadsTheParameterSnapshotBesideTheLog) {
    const fs::path dir = tmp.path() / "recorded";
    fs::create_directories(dir);
    {
        // Both streams close at the end of this block, which flushes them to disk before the
        // backend opens the files.
        std::ofstream parm(dir / "mav.parm");
        parm << "RATE_X           0.135\nARMING_CHECK     1\n";
        std::ofstream tlog(dir / "mav.tlog", std::ios::binary);
        mavlink::msg::Heartbeat hb;
        hb.type = 2;
        hb.autopilot = 3;
        const auto frame = mavlink::encode_v2(1, 1, 0, hb);
        // A tlog record is a timestamp in microseconds since the Unix epoch, here 1.7 billion
        // seconds, followed by the raw frame.
        const std::uint64_t t = 1'700'000'000'000'000;
        // Writes the timestamp as eight bytes with the highest first: shifts of 56, 48 and so on
        // down to 0.
        for (int i = 7; i >= 0; --i)
            tlog.put(static_cast<char>(t >> (8 * i)));
        tlog.write(reinterpret_cast<const char*>(frame.data()),
                   static_cast<std::streamsize>(frame.size()));
    }
    auto backend = start(C::Connect{"tlog:1:0:" + (dir / "mav.tlog").string(), 0}, options());
    Collected got;
    collect_until(*backend, got, line_seen("MAVLink: sending GCS heartbeat..."));
    EXPECT_TRUE(got.has_line("Loaded 2 params from session snapshot"));
    // Points into `got.snapshots`. The next `collect_until` may grow that vector and move its
    // elements, so all checks through this pointer and the references taken from it come before
    // the disconnect.
    const FcState* loaded = nullptr;
    for (const auto& s : got.snapshots)
        if (!s.params.empty()) loaded = &s;
    ASSERT_NE(loaded, nullptr);
    EXPECT_EQ(loaded->protocol, "MAVLink (tlog)");
    EXPECT_TRUE(loaded->replay);
    EXPECT_EQ(loaded->param_count, 2);
    const auto& arming = loaded->params.at("ARMING_CHECK");
    // The file lists RATE_X first, yet ARMING_CHECK gets index 0: the index does not follow the
    // order of the lines. The type comes from how the value is written: `1` gives 6, a 32-bit
    // integer, and `0.135` gives 9, a float.
    EXPECT_EQ(arming.index, 0);
    EXPECT_EQ(arming.param_type, 6);
    EXPECT_EQ(arming.value, 1.0f);
    const auto& rate = loaded->params.at("RATE_X");
    EXPECT_EQ(rate.index, 1);
    EXPECT_EQ(rate.param_type, 9);
    EXPECT_EQ(rate.value, 0.135f);

    backend->send_command(C::Disconnect{});
    collect_until(*backend, got, line_seen("Disconnected."));
    EXPECT_THAT(got.lines(), Not(Contains("Serial link lost.")));
}

TEST_F(WorkerTest, CommandsOtherThanConnectAreDroppedWhileIdle) {
    // The first command is not a Connect, so the worker starts without a link and has to wait for
    // one.
    auto backend = start(C::FetchParams{}, options());
    backend->send_command(C::Arm{});
    TcpVehicle vehicle;
    backend->send_command(C::Connect{fmt::format("tcp:127.0.0.1:{}", vehicle.port()), 0});
    Collected got;
    collect_until(*backend, got, line_seen("MAVLink: sending GCS heartbeat..."));
    // The session line comes first, so the two dropped commands left no line of their own.
    EXPECT_TRUE(got.lines().front().starts_with("Session: "));
}

// --- serial ports through a pseudo-terminal ----------------------------------------------------

struct Pty {
    Pty() { EXPECT_EQ(::openpty(&master, &slave, name, nullptr, nullptr), 0); }
    ~Pty() {
        // -1 marks an end that is already closed. Closing its old number again could hit a
        // descriptor opened since then by another thread.
        if (master >= 0) ::close(master);
        if (slave >= 0) ::close(slave);
    }
    void close_master() {
        ::close(master);
        master = -1;
    }
    int master = -1;
    int slave = -1;
    char name[128] = {};
};

TEST_F(WorkerTest, SerialDisconnectIsNoLostLink) {
    Pty pty;
    auto o = options();
    // Reports the pseudo-terminal as a USB device under the same name that the Connect uses, so
    // the worker can match the port it opens to this entry.
    o.enumerate_ports = [name = std::string(pty.name)] {
        transport::SystemPort usb;
        usb.name = name;
        usb.is_usb = true;
        usb.vid = 0x1209;
        usb.pid = 0x5741;
        usb.product = "CubeOrange";
        return Result<std::vector<transport::SystemPort>>{std::vector<transport::SystemPort>{usb}};
    };
    auto backend = start(C::Connect{pty.name, 57600}, o);
    Collected got;
    collect_until(*backend, got, line_seen("MAVLink: sending GCS heartbeat..."));
    // The ids appear in hexadecimal without a prefix, and the serial number, which the entry above
    // leaves unset, as a question mark.
    EXPECT_TRUE(got.has_line("USB: CubeOrange vid=1209 pid=5741 sn=?"));
    backend->send_command(C::Disconnect{});
    collect_until(*backend, got, line_seen("Disconnected."));
    const auto lines = got.lines();
    EXPECT_EQ(lines[1], fmt::format("Opening {} at 57600 baud...", pty.name));
    EXPECT_EQ(lines[3], "Starting MAVLink protocol...");
    EXPECT_THAT(lines, Not(Contains("Serial link lost.")));
    EXPECT_TRUE(lines[lines.size() - 2].starts_with("Session saved: "));
    EXPECT_EQ(got.snapshots.back().protocol, "MAVLink");
}

TEST_F(WorkerTest, SerialHangUpIsALostLink) {
    Pty pty;
    auto backend = start(C::Connect{pty.name, 57600}, options());
    Collected got;
    collect_until(*backend, got, line_seen("MAVLink: sending GCS heartbeat..."));
    ::close(pty.slave); // only the station holds the port now
    // Keeps the destructor from closing this descriptor a second time.
    pty.slave = -1;
    // Closing the master hangs up the terminal, so the worker's read on the slave side fails
    // although nobody asked for a disconnect.
    pty.close_master();
    collect_until(*backend, got, line_seen("Disconnected."));
    const auto lines = got.lines();
    // Found by search, then its neighbours fix the order: the read error, the lost link, the saved
    // session. Both neighbours exist, since the session line comes earlier and the wait above
    // ended on a later line.
    const auto lost = std::find(lines.begin(), lines.end(), "Serial link lost.");
    ASSERT_NE(lost, lines.end());
    EXPECT_TRUE((lost - 1)->starts_with("MAVLink: read error: "));
    EXPECT_TRUE((lost + 1)->starts_with("Session saved: "));
}

// --- CRSF --------------------------------------------------------------------------------------

std::vector<std::uint8_t> crsf_frame(std::uint8_t type, std::vector<std::uint8_t> payload) {
    // The body is the type and the payload. The checksum covers just these, while the length byte
    // also counts the checksum itself: 8 payload bytes make a body of 9, a length of 10 and a
    // frame of 12 bytes.
    std::vector<std::uint8_t> body{type};
    body.insert(body.end(), payload.begin(), payload.end());
    std::vector<std::uint8_t> out{0xC8, static_cast<std::uint8_t>(body.size() + 1)};
    out.insert(out.end(), body.begin(), body.end());
    out.push_back(crsf::crc8(body));
    return out;
}

// Runs the loop on the test's own thread with a clock that moves only inside `read`, so the timing
// is exact and no real time passes.
TEST(CrsfLoop, CountsFramesAndPublishesEvery200ms) {
    timebase::ManualClock clock;
    engine::SnapshotQueue snapshots;
    engine::CommandQueue commands;
    protocol::FcState state;
    bool disconnect = false;

    // Each read delivers one frame (split across reads every third time) after 50 ms.
    struct Reader final : transport::Reader {
        timebase::ManualClock& clock;
        engine::CommandQueue& commands;
        int reads = 0;
        std::vector<std::uint8_t> pending;
        Reader(timebase::ManualClock& c, engine::CommandQueue& q) : clock(c), commands(q) {}
        transport::IoResult read(std::span<std::uint8_t> dest) override {
            clock.advance(50ms);
            // The loop blocks this thread until it ends, so the Disconnect has to come from inside
            // a read. The fortieth read is at 40 × 50 ms = 2 s.
            if (++reads == 40) commands.push(protocol::Command::Disconnect{});
            if (pending.empty()) {
                pending = crsf_frame(0x08, {1, 2, 3, 4, 5, 6, 7, 8});
                pending.insert(pending.begin(), 0x00); // a stray byte between frames
            }
            // Every third read hands over at most 4 of the 13 pending bytes, and the next read
            // brings the rest, so the parser has to keep a partial frame between reads.
            const std::size_t n =
                std::min(dest.size(), reads % 3 == 0 ? std::size_t{4} : pending.size());
            std::copy_n(pending.begin(), n, dest.begin());
            pending.erase(pending.begin(), pending.begin() + static_cast<std::ptrdiff_t>(n));
            return transport::IoResult::bytes(n);
        }
    } reader(clock, commands);

    commands.push(protocol::Command::FetchParams{}); // dropped
    engine::run_crsf_loop({reader, state, snapshots, commands, disconnect, clock});
    EXPECT_TRUE(disconnect);
    const auto snaps = snapshots.drain();
    // 2 s at one snapshot every 200 ms makes about ten; nine leaves room at the end of the run.
    ASSERT_GE(snaps.size(), 9u);
    std::uint64_t last = 0;
    for (const auto& s : snaps) {
        EXPECT_GE(s.link_stats.packets_rx, last);
        last = s.link_stats.packets_rx;
        // Exactly zero, because each read delivers bytes and time does not move between a read and
        // the publication that follows it.
        EXPECT_EQ(s.link_stats.last_rx_secs_ago, 0.0f);
    }
    // The first snapshot is due after four reads of 50 ms.
    EXPECT_FLOAT_EQ(snaps[0].link_stats.uptime_secs, 0.2f);
    // 13 of the 40 reads are multiples of three and leave their frame unfinished, so 27 frames
    // complete when the buffer takes a whole one. The bounds allow for some difference around
    // that.
    EXPECT_GT(last, 20u);
    EXPECT_LE(last, 39u);
    // The battery frame's telemetry reaches the published state.
    EXPECT_FLOAT_EQ(snaps.back().voltage, 25.8f);
    // Both values are big-endian tenths: bytes 1, 2 make 0x0102 = 258, so 25.8 V, and bytes 3, 4
    // make 0x0304 = 772, so 77.2 A.
    EXPECT_FLOAT_EQ(snaps.back().current, 77.2f);
    // The capacity has three bytes, 0x050607 = 329223, more than 16 bits hold. It is capped at
    // 65535 rather than wrapped.
    EXPECT_EQ(snaps.back().mah_drawn, 65535);
    EXPECT_EQ(snaps.back().battery_pct, 8);
}

TEST(CrsfLoop, EndOfDataIsALostLink) {
    timebase::ManualClock clock;
    engine::SnapshotQueue snapshots;
    engine::CommandQueue commands;
    protocol::FcState state;
    bool disconnect = false;
    // Never moves the clock, so no periodic snapshot comes due and the one expected below is the
    // closing one.
    struct Eof final : transport::Reader {
        transport::IoResult read(std::span<std::uint8_t>) override {
            return transport::IoResult::eof();
        }
    } reader;
    engine::run_crsf_loop({reader, state, snapshots, commands, disconnect, clock});
    const auto snaps = snapshots.drain();
    ASSERT_EQ(snaps.size(), 1u);
    EXPECT_THAT(snaps[0].log_messages, ElementsAre(ConsoleLine{Info, "CRSF link lost."}));
    // The flag stays false: it tells a requested end from a link that was lost.
    EXPECT_FALSE(disconnect);
}

TEST_F(WorkerTest, CrsfLinkOverAPortFoldsTelemetryIntoTheState) {
    Pty pty;
    auto backend = start(C::Connect{std::string("crsf:") + pty.name, 115200}, options());
    Collected got;
    // Nothing is written before this line shows that the worker has the port open and is reading
    // it.
    collect_until(*backend, got, line_seen("Reading CRSF telemetry (EdgeTX Telem Mirror)..."));
    // A radio's telemetry mirror: battery, attitude and a flight mode, the attitude frame split
    // over two writes and a stray byte between frames.
    std::vector<std::uint8_t> bytes = crsf_frame(0x08, {0x00, 0x7E, 0x00, 0x0C, 0, 0x01, 0xF4, 77});
    const auto attitude = crsf_frame(0x1E, {0x03, 0xE8, 0xFC, 0x18, 0x00, 0x00});
    bytes.push_back(0x55);
    // Four bytes end inside the payload, after the first half of the 16-bit pitch, so even a
    // single value is split over the two writes.
    bytes.insert(bytes.end(), attitude.begin(), attitude.begin() + 4);
    ASSERT_EQ(::write(pty.master, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    std::vector<std::uint8_t> rest(attitude.begin() + 4, attitude.end());
    const auto mode = crsf_frame(0x21, {'A', 'N', 'G', 'L', 0});
    rest.insert(rest.end(), mode.begin(), mode.end());
    ASSERT_EQ(::write(pty.master, rest.data(), rest.size()), static_cast<ssize_t>(rest.size()));

    collect_until(*backend, got, [](const Collected& c) {
        // Three frames are written in all, so the stray byte must not count as one. The count only
        // rises, which makes the last snapshot enough to look at.
        return !c.snapshots.empty() && c.snapshots.back().link_stats.packets_rx == 3;
    });
    // Valid only until the next `collect_until`, which may move the snapshots.
    const FcState& s = got.snapshots.back();
    EXPECT_EQ(s.protocol, "CRSF (RC Radio)");
    EXPECT_TRUE(s.telemetry_only);
    // From the battery payload: 0x007E = 126 tenths of a volt, 0x000C = 12 tenths of an ampere,
    // 0x0001F4 = 500 mAh, then 77 percent.
    EXPECT_FLOAT_EQ(s.voltage, 12.6f);
    EXPECT_FLOAT_EQ(s.current, 1.2f);
    EXPECT_EQ(s.mah_drawn, 500);
    EXPECT_EQ(s.battery_pct, 77);
    // Angles arrive as signed steps of 0.0001 rad, pitch first: 0x03E8 = 1000 is 0.1 rad, or
    // 5.729578 degrees, and 0xFC18 is -1000, the same angle the other way.
    EXPECT_NEAR(s.pitch, 5.729578f, 1e-4);
    EXPECT_NEAR(s.roll, -5.729578f, 1e-4);
    EXPECT_EQ(s.flight_mode, "ANGL");
    EXPECT_TRUE(s.armed);

    backend->send_command(C::Disconnect{});
    collect_until(*backend, got, line_seen("Disconnected."));
    EXPECT_FALSE(got.has_line("CRSF link lost."));
}

// --- shutdown ----------------------------------------------------------------------------------

TEST_F(WorkerTest, DroppingTheBackendLeavesAStuckWorkerBehind) {
    auto sink = std::make_unique<test_support::LogTarget>("skarnvelde::backend_native");
    // Discards what was captured so far, so the final check sees only lines logged from here on.
    sink->take();
    // Never fulfilled and never freed: the stuck worker stays blocked until the process ends. A
    // worker woken after the test would log while the process is tearing its loggers down.
    auto* release = new std::promise<void>();
    auto released = release->get_future().share();
    // Shared because a `std::function` must be copyable and a promise is not. The callback holds
    // it by value, since the stuck worker outlives this test's locals.
    auto entered = std::make_shared<std::promise<void>>();
    auto o = options();
    o.session_base_dir = [released, entered] {
        entered->set_value();
        released.wait();                      // stuck until the test lets go
        return fs::path("/dev/null/nowhere"); // then no recording is made
    };
    auto backend = start(C::Connect{"tcp:127.0.0.1:1", 0}, o, 100ms);
    // Without this wait the backend could be dropped before the worker reaches the blocking call,
    // and the time-out would not be tested.
    entered->get_future().wait();
    backend.reset(); // returns although the worker is stuck
    // The line names the wait the backend was given.
    EXPECT_THAT(sink->take(), ElementsAre("serial worker did not finish within 0.1s on shutdown"));
}

TEST_F(WorkerTest, DroppingAnIdleBackendJoinsTheWorker) {
    auto backend = start(C::FetchParams{}, options());
    backend->set_rc_override(protocol::RcOverrideFrame{});
    // An idle worker publishes nothing, not even for the dropped command or the override.
    EXPECT_TRUE(backend->recv_states().empty());
    EXPECT_TRUE(backend->is_active());
    backend.reset();
}

// --- remote links ------------------------------------------------------------------------------

// A latch the worker's waits block at until the test opens it; opened at the latest when the
// test ends.
class Gate {
public:
    Gate() = default;
    Gate(const Gate&) = delete;
    Gate& operator=(const Gate&) = delete;
    ~Gate() { open(); }

    void open() {
        // A promise may be fulfilled only once and throws the second time, while the destructor
        // opens the gate again after a test has already done so.
        std::call_once(opened_, [this] { promise_.set_value(); });
    }
    // What a waiter holds (it keeps the latch alive).
    std::shared_future<void> passage() const { return passage_; }

private:
    std::promise<void> promise_;
    // Initialised from `promise_`, which therefore has to be declared before it.
    std::shared_future<void> passage_ = promise_.get_future().share();
    std::once_flag opened_;
};

// The reading side of a peer that says nothing: a read waits for the gate (a real transport
// waits for its read time-out), then times out.
class QuietPeer final : public transport::Reader {
public:
    explicit QuietPeer(std::shared_future<void> gate) : gate_(std::move(gate)) {}
    transport::IoResult read(std::span<std::uint8_t>) override {
        // Without a pause here the session loop would spin on time-outs. Once the gate is open,
        // each read times out at once.
        gate_.wait();
        return transport::IoResult::timed_out();
    }

private:
    std::shared_future<void> gate_;
};

TEST_F(WorkerTest, RemoteLinkRetriesUntilDisconnect) {
    auto attempts = std::make_shared<std::atomic<int>>(0);
    Gate retry_wait; // the retry wait polls for a Disconnect once the test has sent it
    auto o = options();
    // With the default hook, which returns at once, the worker would go on retrying and the count
    // of attempts would depend on timing. Here it stops in the first retry wait.
    o.sleep = [gate = retry_wait.passage()](std::chrono::milliseconds) { gate.wait(); };
    o.connect_remote = [attempts](std::string_view code, const auto& progress,
                                  const auto&) -> Result<transport::RemoteLink> {
        progress("offer sent");
        attempts->fetch_add(1);
        return fail("no answer for {}", code);
    };
    // The code is trimmed and put in upper case before use: `  ab12 ` reaches the connector as
    // AB12, as the failure line shows.
    auto backend = start(C::Connect{"remote:  ab12 ", 0}, o);
    Collected got;
    collect_until(*backend, got,
                  line_seen("P2P connect failed: no answer for AB12 — retrying in 10s..."));
    // Queued before the gate opens, so the retry wait finds it as it wakes. The other way round, a
    // second attempt could start first.
    backend->send_command(C::Disconnect{});
    retry_wait.open();
    collect_until(*backend, got, line_seen("Disconnected."));
    const auto lines = got.lines();
    EXPECT_EQ(lines[1], "P2P: connecting with pair code ****..."); // a credential: masked
    EXPECT_EQ(lines[lines.size() - 2].rfind("Session saved: ", 0), 0u);
    EXPECT_EQ(attempts->load(), 1);
}

TEST(WorkerOptions, RemoteLinksWithoutAConnectorFailToOpen) {
    // An empty connector is replaced by one that returns an error, so the worker can call it
    // without testing for one.
    const auto o = engine::with_defaults({});
    ASSERT_TRUE(o.connect_remote);
    const auto link = o.connect_remote(
        "AB3DEFGH9K", [](std::string_view) {}, [] { return false; });
    ASSERT_FALSE(link);
    EXPECT_EQ(link.error(), "peer-to-peer links are not available");
}

TEST_F(WorkerTest, RemoteLinkRunsTheSessionLoop) {
    Gate quiet; // the peer's reads wait until the test has sent its Disconnect
    auto o = options();
    o.connect_remote = [gate = quiet.passage()](std::string_view, const auto&,
                                                const auto&) -> Result<transport::RemoteLink> {
        transport::RemoteLink link;
        link.reader = std::make_unique<QuietPeer>(gate);
        // The station's own frames, such as its heartbeats, go nowhere; the peer never answers in
        // any case.
        link.writer = std::make_unique<transport::DiscardWriter>();
        link.route = "relay";
        return link;
    };
    auto backend = start(C::Connect{"remote:XY", 0}, o);
    Collected got;
    collect_until(*backend, got, line_seen("MAVLink: sending GCS heartbeat..."));
    // Sent while the peer's read is still held, so the command is already waiting when that read
    // returns.
    backend->send_command(C::Disconnect{});
    quiet.open();
    collect_until(*backend, got, line_seen("Disconnected."));
    EXPECT_THAT(got.lines(), Contains("P2P connected via relay"));
    // A requested disconnect must not be taken for a lost remote link, which would lead to a retry
    // instead of an end.
    EXPECT_THAT(got.lines(), Not(Contains("Remote link lost — retrying in 10s...")));
    EXPECT_EQ(got.snapshots.back().protocol, "MAVLink (Remote P2P)");
}

} // namespace

} // namespace engine_worker_test
