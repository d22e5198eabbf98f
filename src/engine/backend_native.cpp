#include "engine/backend_native.hpp"

#include "util/log.hpp"
#include "util/text_format.hpp"

namespace engine {
namespace {

const std::shared_ptr<spdlog::logger>& log() {
    static const auto logger = logging::get("skarnvelde::backend_native");
    return logger;
}

} // namespace

std::unique_ptr<NativeBackend> NativeBackend::start(protocol::Command first,
                                                    engine::WorkerOptions options,
                                                    std::chrono::milliseconds shutdown_wait,
                                                    std::function<void()> wake) {
    std::unique_ptr<NativeBackend> backend(new NativeBackend());
    backend->shutdown_wait_ = shutdown_wait;
    backend->wakes_ = static_cast<bool>(wake);
    // The link worker's clock stamps the reports it folds; their ages are read on it too.
    backend->snapshots_ = std::make_shared<engine::SnapshotQueue>(
        std::move(wake), backend->state_taps(), options.clock);
    auto spawned = engine::spawn_with_rc(backend->snapshots_, backend->commands_, backend->slot_,
                                         std::move(options));
    if (spawned)
        backend->worker_ = std::move(*spawned);
    else
        log()->error("{}", spawned.error()); // no worker: commands are dropped
    backend->commands_->push(std::move(first));
    return backend;
}

NativeBackend::~NativeBackend() {
    // Later sends go into a queue nobody reads; the worker's own queue gets a Disconnect and is
    // closed, which ends a connected worker's link and then the worker itself.
    auto old = std::exchange(commands_, std::make_shared<engine::CommandQueue>());
    commands_->close();
    old->push(protocol::Command::Disconnect{});
    old->close();
    old.reset();

    if (!worker_) return;
    const auto deadline = std::chrono::steady_clock::now() + shutdown_wait_;
    while (!worker_->finished->load() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(worker_shutdown_poll);
    if (worker_->finished->load()) {
        worker_->thread.join();
    } else {
        log()->warn("serial worker did not finish within {}s on shutdown",
                    text::shortest_f64(std::chrono::duration<double>(shutdown_wait_).count()));
        // Not a job (util/jobs.hpp): a long-lived worker, joined unless stuck past the grace.
        worker_->thread.detach();
    }
}

void NativeBackend::send_command(protocol::Command command) {
    (void)commands_->push(std::move(command)); // dropped once the worker has ended
}

std::vector<protocol::FcState> NativeBackend::recv_states() {
    return snapshots_->drain();
}

std::optional<std::chrono::milliseconds> NativeBackend::poll_interval() const {
    if (wakes_) return std::nullopt;
    return backend::polled_backend_interval;
}

void NativeBackend::set_rc_override(std::optional<protocol::RcOverrideFrame> frame) {
    slot_->set(std::move(frame));
}

} // namespace engine
