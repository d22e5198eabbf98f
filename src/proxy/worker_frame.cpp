#include "proxy/worker_frame.hpp"

#include "proxy/log.hpp"
#include "util/threads.hpp"

#include <algorithm>
#include <fmt/format.h>
#include <system_error>

namespace proxy {
namespace {

// A queue nobody reads: every offer is refused as closed.
std::shared_ptr<FrameQueue> closed_queue() {
    auto queue = std::make_shared<FrameQueue>();
    queue->close();
    return queue;
}

bool takes_targets(ProxyKind kind) {
    return kind == ProxyKind::Cat062Client || kind == ProxyKind::Cat062Publish;
}

} // namespace

void WorkerContext::fail(std::string text) const {
    state->connected = false;
    set_err(state->error, std::move(text));
}

void WorkerContext::succeed() const {
    set_err(state->error, std::nullopt);
    state->connected = true;
}

bool ListenerWatch::absent(std::uint64_t refused, timebase::SteadyTime now) {
    if (refused != seen_) {
        seen_ = refused;
        last_refusal_ = now;
    }
    return last_refusal_ && now - *last_refusal_ < listener_quiet;
}

void ListenerWatch::update(RowState& state, timebase::SteadyTime now) {
    state.no_listener = absent(state.refused.load(), now);
}

void stop_aware_wait(const std::atomic<bool>& stop, std::chrono::milliseconds duration,
                     const std::function<void(std::chrono::milliseconds)>& sleep) {
    auto remaining = duration;
    while (!stop.load() && remaining > std::chrono::milliseconds::zero()) {
        const auto slice = std::min(
            remaining, std::chrono::duration_cast<std::chrono::milliseconds>(stop_check_period));
        sleep(slice);
        remaining -= slice;
    }
}

WorkerEnv system_worker_env() {
    WorkerEnv env;
    env.clock = &timebase::system();
    env.wait = [](const std::atomic<bool>& stop, std::chrono::milliseconds duration) {
        stop_aware_wait(stop, duration, [](std::chrono::milliseconds slice) {
            std::this_thread::sleep_for(slice);
        });
    };
    return env;
}

std::string worker_name(const ProxyOutputConfig& row) {
    return fmt::format("mav-out-{}-{}", kind_label(row.kind), row_label(row));
}

OutputSlot spawn_output(const ProxyOutputConfig& row, std::uint32_t channel,
                        const SpawnContext& context) {
    OutputSlot slot;
    slot.row = row;
    slot.channel = channel;
    const WorkerBody* body = nullptr;
    if (context.bodies) {
        const auto& entry =
            (*context.bodies)[static_cast<std::size_t>(row.kind) % proxy_kind_count];
        if (entry) body = &entry;
    }
    if (!row.enabled || row.kind == ProxyKind::SkarnVeldeWeb || body == nullptr) {
        slot.sender = Frames{closed_queue()};
        return slot;
    }

    WorkerContext worker;
    worker.row = row;
    worker.channel = channel;
    worker.state = slot.state;
    worker.inbound = context.inbound;
    worker.shared = context.shared;
    worker.env = context.env;
    if (takes_targets(row.kind)) {
        worker.targets = std::make_shared<TargetQueue>(target_queue_capacity);
        slot.sender = Targets{worker.targets};
    } else if (row_carries_mavlink(row.kind)) {
        worker.frames = std::make_shared<FrameQueue>();
        slot.sender = Frames{worker.frames};
    } else {
        slot.sender = Frames{closed_queue()};
    }

    const std::string name = worker_name(row);
    try {
        slot.thread = std::thread([name, run = *body, worker = std::move(worker)]() mutable {
            threads::set_current_name(name);
            log()->debug("{} started", name);
            run(worker);
            worker.state->connected = false;
            log()->debug("{} ended", name);
        });
    } catch (const std::system_error& e) {
        // No thread: the row shows why and stays idle.
        set_err(slot.state->error, fmt::format("spawn proxy output worker: {}", e.what()));
        log()->error("{}: spawn proxy output worker: {}", name, e.what());
    }
    return slot;
}

void stop_output(OutputSlot& slot) {
    slot.state->stop = true;
    std::visit([](auto& sender) { sender.queue->close(); }, slot.sender);
    if (slot.thread.joinable()) slot.thread.join();
}

} // namespace proxy
