#pragma once
// The backend of every real vehicle link: the user interface sends commands into one queue and
// drains whole vehicle-state snapshots from another; the link worker thread between them owns the
// transport. RC override values bypass the queues through the shared override slot. The worker
// hands each snapshot to the backend's state subscribers too, on its own thread
// (`subscribe_states`), whether or not the user interface drains them.
#include "engine/worker.hpp"
#include "model/backend.hpp"

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <thread>

namespace engine {

using namespace std::chrono_literals;

// How long dropping the backend waits for the worker, and how often it looks.
inline constexpr auto worker_shutdown_wait = 2s;
inline constexpr auto worker_shutdown_poll = 10ms;

class NativeBackend final : public backend::Backend {
public:
    // Creates the queues and the override slot, starts the link worker and hands it the first
    // command (the application's Connect). `wake`, when given, runs on the worker's thread when a
    // snapshot arrives after the last `recv_states` (once until the next one), so a reader can
    // wait for snapshots instead of polling.
    static std::unique_ptr<NativeBackend>
    start(protocol::Command first, engine::WorkerOptions options = {},
          std::chrono::milliseconds shutdown_wait = worker_shutdown_wait,
          std::function<void()> wake = {});
    // Sends Disconnect, closes the worker's queue and waits for the worker; a worker that does not
    // finish in time is left running detached (with a warning).
    ~NativeBackend() override;
    NativeBackend(const NativeBackend&) = delete;
    NativeBackend& operator=(const NativeBackend&) = delete;

    void send_command(protocol::Command command) override;
    std::vector<protocol::FcState> recv_states() override;
    bool is_active() const override { return true; }
    // Polled only when started without a wake.
    std::optional<std::chrono::milliseconds> poll_interval() const override;
    void set_rc_override(std::optional<protocol::RcOverrideFrame> frame) override;

private:
    NativeBackend() = default;

    std::shared_ptr<engine::CommandQueue> commands_ = std::make_shared<engine::CommandQueue>();
    std::shared_ptr<engine::SnapshotQueue> snapshots_ = std::make_shared<engine::SnapshotQueue>();
    std::shared_ptr<tx_thread::RcOverrideSlot> slot_ =
        std::make_shared<tx_thread::RcOverrideSlot>();
    std::optional<engine::WorkerHandle> worker_;
    std::chrono::milliseconds shutdown_wait_ = worker_shutdown_wait;
    bool wakes_ = false;
};

} // namespace engine
