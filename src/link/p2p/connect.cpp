/*
 * Sets up one connection on the calling thread and returns its handles only once the data channel
 * has opened. After the runtime and the peer connection are made, the field side offers and the
 * remote side answers, exchanging descriptions through signal_loop(). Ownership then passes to the
 * connection task and a P2pGuard, while connect() polls for open, cancel, failure or time-out.
 * Callbacks from the WebRTC stack reach this code through the gathering signal, the inbox and the
 * shared flags.
 */
#include "link/p2p/connect.hpp"

#include "link/p2p/log.hpp"
#include "link/p2p/webrtc_gst.hpp"

#include <fmt/format.h>
#include <thread>

namespace p2p {
namespace {

// Everything one set-up creates before the connection task takes over.
struct Parts {
    std::shared_ptr<ConnFlags> flags = std::make_shared<ConnFlags>();
    std::shared_ptr<ConnInbox> inbox = std::make_shared<ConnInbox>();
    std::shared_ptr<InboundQueue> inbound = std::make_shared<InboundQueue>(inbound_capacity);
    std::shared_ptr<OutboundQueue> outbound = std::make_shared<OutboundQueue>(outbound_capacity);
    std::shared_ptr<GatheringSignal> gathering = std::make_shared<GatheringSignal>();
    std::shared_ptr<RouteSlot> route = std::make_shared<RouteSlot>();
};

// Holds references to locals of connect(), so it is valid only while answer() or offer() runs; do
// not store it or capture it in a callback.
struct Exchange {
    PeerConnection& peer;
    GatheringSignal& gathering;
    const SignalContext& signal;
    const Progress& progress;
    std::chrono::milliseconds gathering_timeout;
};

// The order matters: an answer can be created only once the remote offer is set, and setting the
// local description starts the gathering that wait_gathered() waits for. The channel itself
// arrives later, through on_data_channel and the inbox.
Result<void> answer(const Exchange& x) {
    x.progress("waiting for field offer");
    auto offer_text = signal_loop(x.signal, std::nullopt);
    if (!offer_text) return fail_text(offer_text.error());
    auto offer = decode_session_description(*offer_text);
    if (!offer) return fail("peer sdp: {}", offer.error());
    if (auto set = x.peer.set_remote_description(*offer); !set)
        return fail("set remote sdp: {}", set.error());
    auto made = x.peer.create_answer();
    if (!made) return fail("create answer: {}", made.error());
    if (auto set = x.peer.set_local_description(*made); !set)
        return fail("set local sdp: {}", set.error());
    auto own = wait_gathered(x.peer, x.gathering, x.gathering_timeout);
    if (!own) return fail_text(own.error());
    if (auto posted = signal_loop(x.signal, *own); !posted) return fail_text(posted.error());
    x.progress("connecting");
    return {};
}

Result<std::shared_ptr<DataChannel>> offer(const Exchange& x) {
    // Created before the offer, because an offer describes what the connection holds at that
    // moment; without a channel there would be no data section to negotiate.
    auto channel = x.peer.create_data_channel(channel_label);
    if (!channel) return fail("data channel: {}", channel.error());
    auto made = x.peer.create_offer();
    if (!made) return fail("create offer: {}", made.error());
    if (auto set = x.peer.set_local_description(*made); !set)
        return fail("set local sdp: {}", set.error());
    auto own = wait_gathered(x.peer, x.gathering, x.gathering_timeout);
    if (!own) return fail_text(own.error());
    x.progress("waiting for remote peer");
    auto answer_text = signal_loop(x.signal, *own);
    if (!answer_text) return fail_text(answer_text.error());
    x.progress("connecting");
    auto answer = decode_session_description(*answer_text);
    if (!answer) return fail("peer sdp: {}", answer.error());
    if (auto set = x.peer.set_remote_description(*answer); !set)
        return fail("set remote sdp: {}", set.error());
    return std::move(*channel);
}

void real_sleep(std::chrono::milliseconds d) {
    std::this_thread::sleep_for(d);
}

} // namespace

PeerConfig production_peer_config() {
    return PeerConfig{{"stun:stun.l.google.com:19302", "stun:stun.cloudflare.com:3478"}, {}};
}

// done_ stays true, so gathering that completes before wait_for() is called is not missed.
void GatheringSignal::notify() {
    {
        std::lock_guard lock(mutex_);
        done_ = true;
    }
    changed_.notify_all();
}

bool GatheringSignal::wait_for(std::chrono::milliseconds timeout) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, timeout, [&] { return done_; });
}

// The callbacks hold shared pointers because the peer connection keeps them after connect() has
// returned and its locals are gone.
PeerHandler make_handler(std::shared_ptr<GatheringSignal> gathering,
                         std::shared_ptr<ConnInbox> inbox, std::shared_ptr<ConnFlags> flags) {
    PeerHandler handler;
    auto announced = std::make_shared<std::atomic<bool>>(false);
    handler.on_data_channel = [inbox, announced](std::shared_ptr<DataChannel> channel) {
        // exchange() returns the previous value: false for the first channel, which is pushed, and
        // true for later ones, even if two arrive at once.
        if (!announced->exchange(true)) inbox->push(AnnouncedChannel{std::move(channel)});
    };
    handler.on_connection_state = [flags](PeerState state) {
        log()->info("p2p: peer connection state {}", state_word(state));
        // The flag is never cleared, so a connection that recovers from Disconnected still counts
        // as closed.
        if (state == PeerState::Disconnected || state == PeerState::Failed ||
            state == PeerState::Closed)
            flags->closed = true;
    };
    handler.on_gathering_complete = [gathering] { gathering->notify(); };
    return handler;
}

Result<std::string> wait_gathered(PeerConnection& peer, GatheringSignal& gathering,
                                  std::chrono::milliseconds timeout) {
    // A time-out is not an error: the description read below holds the candidates found by then,
    // which can be enough to connect.
    if (!gathering.wait_for(timeout))
        log()->warn("p2p: ICE gathering timed out, using partial candidates");
    auto local = peer.local_description();
    if (!local) return fail("no local description");
    auto text = encode_session_description(*local);
    if (!text) return fail("encode sdp: {}", text.error());
    return text;
}

Result<P2pConn> connect(const P2pConfig& config, const Progress& progress, const Cancel& cancel,
                        const ConnectOptions& options) {
    const P2pTimings& t = options.timings;
    const timebase::Clock& clock = options.clock ? *options.clock : timebase::system();
    const std::function<void(std::chrono::milliseconds)> sleep =
        options.sleep ? options.sleep : real_sleep;

    const std::string base = strip_trailing_slashes(config.rendezvous);
    if (base.empty()) return fail_text(std::string(no_server_text));
    if (auto checked = check_base_url(base); !checked) return fail_text(checked.error());
    // Taken before the runtime, the stack and gathering start, so their time comes out of the
    // exchange budget; the wait for open has its own.
    const auto deadline = clock.steady() + t.exchange;

    std::shared_ptr<http_client::Client> http = options.http;
    if (!http) {
        auto made = http_client::make_client(http_options(t.request));
        if (!made) return fail("http client: {}", made.error());
        http = std::move(*made);
    }
    auto runtime = Runtime::start(runtime_workers, runtime_thread_name);
    if (!runtime) return fail_text(runtime.error());

    Parts parts;
    progress("harvesting candidates");
    PeerHandler handler = make_handler(parts.gathering, parts.inbox, parts.flags);

    std::shared_ptr<WebRtcStack> stack = options.stack;
    if (!stack) {
        auto gst = gst::stack();
        if (!gst) {
            log()->warn("p2p: WebRTC stack unavailable: {}", gst.error());
            return fail("no webrtc runtime");
        }
        stack = std::move(*gst);
    }
    auto peer = stack->create_peer_connection(options.peer.value_or(production_peer_config()),
                                              std::move(handler));
    if (!peer) return fail("peer connection: {}", peer.error());

    const SignalContext signal{*http,    base,  config, progress, cancel,
                               deadline, clock, sleep,  t.pause,  t.poll};
    const Exchange exchange{**peer, *parts.gathering, signal, progress, t.gathering};
    // Stays null on the remote side, which tells conn_task() to wait for the peer's announcement.
    std::shared_ptr<DataChannel> channel;
    if (config.role == P2pRole::Field) {
        auto offered = offer(exchange);
        // No connection task exists yet to close the peer connection, so both failure paths do it
        // here.
        if (!offered) {
            (*peer)->close();
            return fail_text(offered.error());
        }
        channel = std::move(*offered);
    } else if (auto answered = answer(exchange); !answered) {
        (*peer)->close();
        return fail_text(answered.error());
    }

    (*runtime)->on_shutdown([inbox = parts.inbox, outbound = parts.outbound] {
        // Registered before the task is spawned. Closing both queues releases tasks blocked in
        // pop(), so a shutdown can end them without a close request.
        inbox->close();
        outbound->close();
    });
    ConnTaskIo io{*peer,         std::move(channel),    parts.inbox,
                  parts.inbound, parts.outbound,        parts.flags,
                  parts.route,   (*runtime)->spawner(), t.announce};
    TaskHandle task =
        (*runtime)->spawn([io = std::move(io)]() mutable { conn_task(std::move(io)); });
    // The runtime moves into the guard only after the spawner and the task handle have been taken
    // from it. From here on, each return either closes the guard or hands it to the caller.
    P2pGuard guard(std::move(*runtime), parts.inbox, std::move(task), parts.flags, parts.route,
                   t.close);

    const auto open_start = clock.steady();
    for (;;) {
        // Tested first, so a channel that has just opened wins over a cancel or time-out in the
        // same round.
        if (parts.flags->open) {
            return P2pConn{std::move(guard), P2pReceiver(parts.inbound, parts.flags),
                           P2pSender(parts.outbound, parts.flags)};
        }
        if (cancel()) {
            guard.close();
            return fail("cancelled");
        }
        // Set by the state handler, or by the task when no channel was announced in time; without
        // this test the caller would sit out the full open time-out.
        if (parts.flags->closed) {
            guard.close();
            return fail("connection failed");
        }
        if (clock.steady() - open_start >= t.open) {
            guard.close();
            return fail("timed out establishing the P2P channel (NAT may be symmetric)");
        }
        sleep(t.poll);
    }
}

} // namespace p2p
