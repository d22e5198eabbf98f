/*
 * Starts the router on its own thread and passes the program's calls on to it. Frames and row
 * changes go in as messages on one queue, frames for the vehicle come back through a second one,
 * and status, tracks, GPS fix and RC values pass through shared slots. A handle whose `running_`
 * is null ignores what it is given and answers with nothing. The process-wide handle sits behind a
 * mutex and is created at most once.
 */
#include "proxy/proxy_handle.hpp"

#include "proxy/log.hpp"
#include "proxy/router.hpp"
#include "proxy/start.hpp"
#include "util/threads.hpp"

#include <mutex>
#include <system_error>
#include <thread>

namespace proxy {

struct ProxyHandle::Running {
    std::shared_ptr<RouterQueue> queue;
    std::shared_ptr<VehicleQueue> vehicle;
    std::shared_ptr<SharedSlots> shared;
    // Borrowed: a clock given in the options must outlive the handle and its router.
    const timebase::Clock* clock = nullptr;
    std::thread router;
};

ProxyHandle::ProxyHandle() = default;

ProxyHandle::~ProxyHandle() {
    if (!running_) return;
    // The router's loop ends only on a closed queue, so joining before closing would wait forever.
    running_->queue->close();
    if (running_->router.joinable()) running_->router.join();
}

void ProxyHandle::broadcast_from_fc(mavlink::ReceivedPtr frame) {
    if (running_ && frame) running_->queue->push(RouterMsg(FromFc{std::move(frame)}));
}

std::optional<mavlink::SharedBytes> ProxyHandle::poll_inject() {
    if (!running_) return std::nullopt;
    return running_->vehicle->try_pop();
}

void ProxyHandle::set_outputs(std::vector<ProxyOutputConfig> rows) {
    if (running_) running_->queue->push(RouterMsg(SetOutputs{std::move(rows)}));
}

void ProxyHandle::set_running(bool running) {
    if (running_) running_->queue->push(RouterMsg(SetRunning{running}));
}

ProxyStatus ProxyHandle::status() const {
    if (!running_) return {};
    // Readers share this lock; the router takes it exclusively when it publishes.
    std::shared_lock lock(running_->shared->status.mutex);
    return running_->shared->status.status;
}

std::vector<Cat062Track> ProxyHandle::cat062_tracks() const {
    if (!running_) return {};
    return running_->shared->tracks.tracks(running_->clock->steady());
}

std::optional<AgedFix> ProxyHandle::nmea_fix() const {
    if (!running_) return std::nullopt;
    return proxy::nmea_fix(running_->shared->fix, running_->clock->steady());
}

void ProxyHandle::set_rc(std::optional<std::array<std::uint16_t, 16>> channels) {
    if (running_) proxy::set_rc(running_->shared->rc, channels, running_->clock->steady());
}

SharedSlots* ProxyHandle::shared() const {
    return running_ ? running_->shared.get() : nullptr;
}

std::shared_ptr<ProxyHandle> start_proxy(ProxyOptions options) {
    auto handle = std::make_shared<ProxyHandle>();
    auto running = std::make_unique<ProxyHandle::Running>();
    running->queue = std::make_shared<RouterQueue>();
    running->vehicle = std::make_shared<VehicleQueue>(vehicle_queue_capacity);
    running->shared = std::make_shared<SharedSlots>();
    running->clock = options.clock != nullptr ? options.clock : &timebase::system();
    SpawnContext spawn{InboundSender(running->queue), running->shared,
                       options.bodies ? options.bodies
                                      : std::make_shared<const BodyTable>(standard_bodies()),
                       std::move(options.env)};
    // A Router can be neither copied nor moved, so the thread's lambda owns it through a pointer.
    // The workers are stopped by its destructor once `run` has returned.
    auto router = std::make_unique<Router>(running->vehicle, running->shared, std::move(spawn),
                                           *running->clock);
    try {
        running->router = std::thread([router = std::move(router), queue = running->queue]() {
            threads::set_current_name("mav-proxy");
            router->run(*queue);
        });
    } catch (const std::system_error& e) {
        // Without its thread the proxy stays a handle that forwards nothing.
        log()->error("spawn proxy router thread: {}", e.what());
        return handle;
    }
    // Set only after the thread has started, so a non-null `running_` means there is a router to
    // take the messages.
    handle->running_ = std::move(running);
    return handle;
}

namespace {

std::mutex& process_mutex() {
    static std::mutex mutex;
    return mutex;
}

// Never destroyed: the router and its workers run until the process ends.
std::shared_ptr<ProxyHandle>& process_slot() {
    static auto* slot = new std::shared_ptr<ProxyHandle>();
    return *slot;
}

} // namespace

std::shared_ptr<ProxyHandle> existing() {
    std::lock_guard lock(process_mutex());
    return process_slot();
}

std::shared_ptr<ProxyHandle> handle() {
    return handle(ProxyOptions{});
}

std::shared_ptr<ProxyHandle> handle(ProxyOptions options) {
    // Held across the start, so two first callers cannot each start a router.
    std::lock_guard lock(process_mutex());
    auto& slot = process_slot();
    // The options count only for the call that creates the handle; later callers get the same
    // handle whatever they pass.
    if (!slot) slot = start_proxy(std::move(options));
    return slot;
}

} // namespace proxy
