#include "proxy/rows/p2p_share.hpp"

#include "link/p2p/connect.hpp"
#include "proxy/log.hpp"
#include "proxy/rows/inbound.hpp"

#include <atomic>
#include <fmt/format.h>
#include <system_error>
#include <thread>

namespace proxy {
namespace {

constexpr auto one_second = std::chrono::milliseconds(1000);

// Reads the remote side's chunks until the row stops, `over` is set, or the connection closes.
void read_remote(const WorkerContext& context, p2p::P2pReceiver& receiver,
                 const std::atomic<bool>& over) {
    for (;;) {
        auto chunk = receiver.queue().pop_for(stop_check_period);
        if (chunk) {
            hand_over_chunk(context, *chunk);
            continue;
        }
        if (receiver.queue().is_closed()) return;
        if (context.stopping() || over.load() || receiver.closed()) return;
    }
}

// Queues the frame on the channel, waiting for room in 200 ms slices for at most the write
// time-out. False when the connection is gone or stalled, or the row stops.
bool send_frame(const WorkerContext& context, p2p::P2pSender& sender, const FrameBytes& frame) {
    p2p::Chunk chunk(frame->begin(), frame->end());
    auto waited = std::chrono::milliseconds::zero();
    for (;;) {
        if (sender.closed()) return false;
        switch (sender.queue().push_for(
            chunk, std::chrono::duration_cast<std::chrono::milliseconds>(stop_check_period))) {
        case p2p::OutboundQueue::Push::Queued:
            return true;
        case p2p::OutboundQueue::Push::Closed:
            return false;
        case p2p::OutboundQueue::Push::Full:
            break;
        }
        waited += std::chrono::duration_cast<std::chrono::milliseconds>(stop_check_period);
        if (context.stopping() || waited >= context.env.write_timeout) return false;
    }
}

// Runs one established connection until it is lost, the router closes the queue or the row
// stops. True when the router closed the queue.
bool serve(WorkerContext& context, p2p::P2pConn& conn) {
    context.succeed();
    context.state->detail.set("connected");
    if (const std::string route = conn.guard.route(); !route.empty())
        workers_log()->info("p2p share: connected via {}", route);

    std::atomic<bool> over{false};
    std::thread reader;
    try {
        reader = std::thread([&] { read_remote(context, conn.receiver, over); });
    } catch (const std::system_error& e) {
        workers_log()->warn("{}: no reader thread: {}", worker_name(context.row), e.what());
    }

    bool closed = false;
    bool lost = false;
    std::vector<FrameBytes> batch;
    while (!context.stopping() && !lost) {
        batch.clear();
        if (context.frames->pop_batch_for(batch, frame_batch_max, stop_check_period) == 0) {
            if (context.frames->is_closed()) {
                closed = true;
                break;
            }
            if (conn.receiver.closed()) {
                set_err(context.state->error, "link lost");
                break;
            }
            continue;
        }
        for (const FrameBytes& frame : batch) {
            if (send_frame(context, conn.sender, frame)) continue;
            if (!context.stopping()) set_err(context.state->error, "link lost");
            lost = true;
            break;
        }
    }
    context.state->connected = false;
    over = true;
    conn.guard.close();
    if (reader.joinable()) reader.join();
    return closed;
}

} // namespace

std::size_t hand_over_chunk(const WorkerContext& context, std::span<const std::uint8_t> chunk) {
    std::size_t n = 0;
    for (MavFrame& frame : datagram_frames(chunk)) {
        context.state->received.fetch_add(1, std::memory_order_relaxed);
        context.inbound.send(InboundFrame{context.channel, std::move(frame)});
        ++n;
    }
    return n;
}

void p2p_share_worker(WorkerContext& context, const P2pShareOptions& options) {
    while (!context.stopping()) {
        p2p::P2pConfig config;
        config.rendezvous =
            options.rendezvous ? options.rendezvous() : p2p::rendezvous_url(std::string_view{});
        config.pair_code = context.row.pair_code;
        config.role = p2p::P2pRole::Field;
        const p2p::Progress progress = [&](std::string_view stage) {
            context.state->detail.set(std::string(stage));
        };
        const p2p::Cancel cancel = [&] { return context.stopping(); };
        auto conn = options.connect ? options.connect(config, progress, cancel)
                                    : p2p::connect(config, progress, cancel);
        if (!conn) {
            if (context.stopping()) break;
            context.fail(conn.error());
            for (int n = p2p_retry_countdown_s; n >= 1 && !context.stopping(); --n) {
                context.state->detail.set(fmt::format("retry in {}s", n));
                context.wait(one_second);
            }
            continue;
        }
        if (serve(context, *conn)) break;
    }
    context.state->connected = false;
    context.state->detail.set(std::nullopt);
}

WorkerBody p2p_share_body(P2pShareOptions options) {
    return [options = std::move(options)](WorkerContext& context) {
        p2p_share_worker(context, options);
    };
}

} // namespace proxy
