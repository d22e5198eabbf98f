#pragma once
// The link worker: one thread per native backend that waits for `Connect`, records the session,
// opens the transport named by the connection string, runs the MAVLink session loop (or, for
// "crsf:", a telemetry read loop of its own), closes everything down and waits for the next
// `Connect`. It ends when its command queue is closed.
//
// Every step reports through console lines (`send_log`); `connected` is true in every snapshot of
// a connection attempt from its first line on, so a transport that fails to open shows as a rise
// and a fall of the flag, with "Error: {}" in `firmware` in the falling snapshot.
#include "engine/mavlink_loop.hpp"
#include "engine/publish.hpp"
#include "link/list_ports.hpp"
#include "link/transport.hpp"
#include "link/tx_thread.hpp"
#include "util/clock.hpp"
#include "util/result.hpp"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <thread>

namespace engine {

using namespace std::chrono_literals;

// A serial port settles this long after opening before its USB identity is looked up.
inline constexpr auto port_settle_wait = 200ms;
inline constexpr auto crsf_publish_interval = 200ms;
inline constexpr std::size_t crsf_read_size = 512;
// A peer-to-peer link that failed or ended is tried again after this wait.
inline constexpr auto remote_retry_wait = 10s;
inline constexpr auto remote_retry_poll = 200ms;

struct WorkerOptions {
    const timebase::Clock* clock = &timebase::system();
    // Where session folders go.
    std::function<std::filesystem::path()> session_base_dir;
    // The system's ports, for the USB identity line of a serial link.
    transport::PortEnumerator enumerate_ports;
    // Real waits of the worker (the settle wait of a serial port, the retry wait of a remote
    // link's poll).
    std::function<void(std::chrono::milliseconds)> sleep;
    // Sets up `remote:` links; without one, such a link fails to open.
    transport::RemoteConnector connect_remote;
    ProxyLookup proxy;
};

// The defaults of every option that is left empty.
WorkerOptions with_defaults(WorkerOptions options);

// The worker thread's body; returns when the command queue is closed.
void worker(std::shared_ptr<SnapshotQueue> snapshots, std::shared_ptr<CommandQueue> commands,
            std::shared_ptr<tx_thread::RcOverrideSlot> slot, WorkerOptions options = {});

// A running worker thread and the flag it raises when it returns.
struct WorkerHandle {
    std::thread thread;
    std::shared_ptr<std::atomic<bool>> finished;
};
// Starts the worker on a thread of its own. Fails when the system cannot start a thread.
Result<WorkerHandle> spawn_with_rc(std::shared_ptr<SnapshotQueue> snapshots,
                                   std::shared_ptr<CommandQueue> commands,
                                   std::shared_ptr<tx_thread::RcOverrideSlot> slot,
                                   WorkerOptions options = {});

// The CRSF read loop of an open port (exposed for tests): folds the telemetry of every frame into
// the state with a decoder of its own and publishes the state every 200 ms.
struct CrsfLoopIo {
    transport::Reader& reader;
    protocol::FcState& state;
    SnapshotQueue& snapshots;
    CommandQueue& commands;
    bool& disconnect_requested;
    const timebase::Clock& clock;
};
void run_crsf_loop(CrsfLoopIo io);

} // namespace engine
