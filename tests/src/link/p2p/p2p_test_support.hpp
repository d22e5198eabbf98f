/*
 * Lets both ends of a peer-to-peer link run in one process, with loopback HTTP as the only
 * network. In a full set-up each side posts its description to StubRendezvous and gets the other's
 * back; once the offering FakePeer is given the answer, it finds the answering peer through the
 * shared FakeStack, which joins their channels. From then on, bytes sent on one FakeChannel arrive
 * as Message events at the other, on the sender's thread. ConnRig leaves out the signalling and
 * runs the connection task over one unlinked channel, whose events a test injects by hand. A stack
 * must outlive its peers, which hold a plain reference to it.
 */
#pragma once
// Fixtures of the peer-to-peer tests: a log capture, a loopback rendezvous server and an
// in-process WebRTC stack whose peers connect to each other inside the test process.
#include "eventually.hpp"
#include "link/p2p/conn.hpp"
#include "link/p2p/connect.hpp"
#include "link/p2p/remote_link.hpp"
#include "link/p2p/webrtc_stack.hpp"
#include "log_capture.hpp"
#include "util/log.hpp"

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <httplib.h>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace p2p_test {

using namespace std::chrono_literals;

inline constexpr const char* p2p_target = "skarnvelde::p2p";

// The outcome of one side's connect, with its progress lines.
struct Side {
    // Starts as a failure, so a Side whose connect has not finished cannot pass for a success.
    Result<p2p::P2pConn> result = fail("not run");
    std::vector<std::string> progress;
};

// Reads until `n` bytes have come, the reader fails or 120 s have passed.
inline std::vector<std::uint8_t> read_exactly(transport::Reader& reader, std::size_t n) {
    std::vector<std::uint8_t> got;
    std::array<std::uint8_t, 4096> buffer{};
    const auto end = std::chrono::steady_clock::now() + 120s;
    while (got.size() < n && std::chrono::steady_clock::now() < end) {
        const auto r = reader.read(buffer);
        // A timed-out read only means that nothing has come yet, so it is tried again until the
        // deadline. Any other failure ends the loop, and the caller gets what was read so far.
        if (r.status == transport::IoStatus::TimedOut) continue;
        if (!r.ok()) break;
        // The whole read is kept, so the result can be longer than n: with n = 10 and reads of 8
        // bytes it holds 16.
        got.insert(got.end(), buffer.begin(), buffer.begin() + r.count);
    }
    return got;
}

// Records of every logger, kept until cleared.
struct LogCapture {
    static LogCapture& instance() {
        static LogCapture capture;
        test_support::LogCapture::instance(); // starts keeping records
        return capture;
    }
    void clear() { test_support::LogCapture::instance().clear(); }
    std::vector<std::string> texts(const std::string& target, spdlog::level::level_enum level) {
        return test_support::LogCapture::instance().texts(target, level);
    }
    // Takes the level before the text, while the wrapped capture takes the text first.
    bool has(const std::string& target, spdlog::level::level_enum level, const std::string& text) {
        return test_support::LogCapture::instance().has(target, text, level);
    }
};

using test_support::eventually;

// A rendezvous service on 127.0.0.1: answers each POST with the other role's description for the
// same pair code (null until that side has posted one). Canned responses, when queued, are sent
// first, one per request.
class StubRendezvous {
public:
    struct Canned {
        int status;
        std::string body;
    };

    StubRendezvous() {
        server_.set_tcp_nodelay(true);
        // The pattern matches any path, so a request to a wrong address still reaches handle and
        // is recorded.
        server_.Post(".*", [this](const httplib::Request& req, httplib::Response& res) {
            handle(req, res);
        });
        // Binding before the thread starts means that port_ is fixed before anyone can call
        // base(), and a free port lets several stubs run side by side.
        port_ = server_.bind_to_any_port("127.0.0.1");
        thread_ = std::thread([this] { server_.listen_after_bind(); });
        // Returns only once the server runs, or after 120 s, so that a test's first request does
        // not come too early.
        const auto deadline = std::chrono::steady_clock::now() + 120s;
        while (!server_.is_running() && std::chrono::steady_clock::now() < deadline)
            std::this_thread::yield();
    }
    ~StubRendezvous() {
        // Stopping makes listen_after_bind return; without it the join would wait without end.
        server_.stop();
        if (thread_.joinable()) thread_.join();
    }
    StubRendezvous(const StubRendezvous&) = delete;
    StubRendezvous& operator=(const StubRendezvous&) = delete;

    std::string base() const { return "http://127.0.0.1:" + std::to_string(port_); }

    void queue(int status, std::string body) {
        std::lock_guard lock(mutex_);
        canned_.push_back({status, std::move(body)});
    }
    // Gives a copy taken under the lock, because server threads may add to the list while the test
    // looks at it.
    std::vector<std::string> paths() {
        std::lock_guard lock(mutex_);
        return paths_;
    }
    std::vector<std::string> bodies() {
        std::lock_guard lock(mutex_);
        return bodies_;
    }
    std::size_t hits() {
        std::lock_guard lock(mutex_);
        return bodies_.size();
    }

private:
    // Server threads may call this at the same time, so the lock is held for the whole request.
    // Path and body are recorded before anything is checked, so refused and canned requests count
    // in hits() as well.
    void handle(const httplib::Request& req, httplib::Response& res) {
        std::lock_guard lock(mutex_);
        paths_.push_back(req.path);
        bodies_.push_back(req.body);
        // A canned answer ends the request here: the posted description is not stored, and the
        // other side sees it only if it is posted again.
        if (!canned_.empty()) {
            res.status = canned_.front().status;
            res.set_content(canned_.front().body, "application/json");
            canned_.pop_front();
            return;
        }
        // With exceptions turned off, malformed JSON gives a discarded value, which is not an
        // object and so gets status 400.
        const auto body = nlohmann::json::parse(req.body, nullptr, false);
        if (req.path != "/api/v1/p2p/offer" || !body.is_object()) {
            res.status = 400;
            return;
        }
        const std::string code = body.value("pair_code", "");
        const std::string role = body.value("role", "");
        const std::string sdp = body.value("sdp", "");
        auto& slots = store_[code];
        // A request without a description only asks for the other side's; it must not wipe one
        // stored earlier.
        if (!sdp.empty()) slots[role] = sdp;
        // If the field side posts first, it gets null. The remote side's request then gets the
        // field's description, and once the remote has posted its own, the field's next request
        // gets that.
        const auto other = slots.find(role == "field" ? "remote" : "field");
        nlohmann::json reply = nlohmann::json::object();
        reply["peer_sdp"] = other == slots.end() ? nlohmann::json() : nlohmann::json(other->second);
        res.set_content(reply.dump(), "application/json");
    }

    httplib::Server server_;
    std::thread thread_;
    int port_ = 0;
    std::mutex mutex_;
    std::deque<Canned> canned_;
    std::vector<std::string> paths_;
    std::vector<std::string> bodies_;
    // Descriptions by pair code, then by role. A later post of the same role replaces the earlier
    // one.
    std::map<std::string, std::map<std::string, std::string>> store_;
};

// --- in-process WebRTC stack -------------------------------------------------------------------

class FakeChannel final : public p2p::DataChannel {
public:
    using Event = p2p::ChannelEvent;
    using Kind = Event::Kind;

    // Delivers an event as the stack would (Open at most once).
    void inject(Event event) {
        // The lock stays held while the sink runs, so events arrive one at a time and in order.
        // The sink must therefore not call back into this channel, as the mutex is not recursive.
        std::lock_guard lock(mutex_);
        if (event.kind == Kind::Open) {
            // A repeated Open is dropped altogether, even after a Close, because the mark is not
            // reset.
            if (open_reported_) return;
            open_reported_ = true;
        }
        if (event.kind == Kind::Close) open_ = false;
        if (event.kind == Kind::Open) open_ = true;
        if (sink_)
            sink_(std::move(event));
        else
            early_.push_back(std::move(event));
    }
    void inject_message(std::vector<std::uint8_t> bytes) {
        inject(Event{Kind::Message, std::move(bytes), {}});
    }

    // Links one direction only, so join calls it on both channels. The pointer is weak, since two
    // channels that owned each other would never be freed.
    void link(const std::shared_ptr<FakeChannel>& peer) {
        std::lock_guard lock(mutex_);
        peer_ = peer;
    }
    // Each later send fails with this text and is not recorded; an empty text lets sends through
    // again.
    void fail_sends(std::string error) {
        std::lock_guard lock(mutex_);
        send_error_ = std::move(error);
    }
    // When false, close() reports nothing (a channel that hangs on close).
    void report_close(bool report) {
        std::lock_guard lock(mutex_);
        report_close_ = report;
    }
    std::vector<p2p::Chunk> sent() {
        std::lock_guard lock(mutex_);
        return sent_;
    }
    // Counts all sends since the channel was made, not since the call, and gives false when the
    // limit passes first.
    bool wait_sent(std::size_t count, std::chrono::milliseconds limit = 120s) {
        std::unique_lock lock(mutex_);
        return sent_changed_.wait_for(lock, limit, [&] { return sent_.size() >= count; });
    }
    bool close_called() const { return close_called_.load(); }

    // Events that came before there was a sink are replayed in order under the lock, so a new
    // event cannot overtake them.
    void set_event_sink(std::function<void(Event)> sink) override {
        std::lock_guard lock(mutex_);
        sink_ = std::move(sink);
        for (auto& e : early_)
            sink_(std::move(e));
        early_.clear();
    }

    Result<void> send(std::span<const std::uint8_t> bytes) override {
        std::shared_ptr<FakeChannel> peer;
        {
            // The lock ends with this block, before the peer is called. If it were held, two
            // channels sending to each other at once could each wait for the other's lock.
            std::lock_guard lock(mutex_);
            if (!send_error_.empty()) return fail_text(send_error_);
            sent_.emplace_back(bytes.begin(), bytes.end());
            peer = peer_.lock();
        }
        sent_changed_.notify_all();
        // Delivery happens within this call, so the peer's sink has run by the time send returns.
        // Without a linked peer the bytes are only recorded, and the send still succeeds.
        if (peer) peer->inject_message({bytes.begin(), bytes.end()});
        return {};
    }

    void close() override {
        // Only the first call goes further, but close_called() turns true even when reporting is
        // switched off.
        if (close_called_.exchange(true)) return;
        std::shared_ptr<FakeChannel> peer;
        bool report = false;
        {
            std::lock_guard lock(mutex_);
            report = report_close_;
            peer = peer_.lock();
        }
        if (!report) return;
        // Both ends are told, this one first. The peer's own close_called_ is untouched, so its
        // later close reports to both again, and a sink must cope with a second Close.
        inject(Event{Kind::Close, {}, {}});
        if (peer) peer->inject(Event{Kind::Close, {}, {}});
    }

private:
    std::mutex mutex_;
    std::condition_variable sent_changed_;
    std::function<void(Event)> sink_;
    std::vector<Event> early_;
    std::weak_ptr<FakeChannel> peer_;
    std::vector<p2p::Chunk> sent_;
    std::string send_error_;
    bool open_reported_ = false;
    bool open_ = false;
    bool report_close_ = true;
    std::atomic<bool> close_called_{false};
};

// FakePeer and FakeStack use each other, so the peer's methods that need the whole stack are
// defined after both classes.
class FakeStack;

// A peer whose descriptions are "fake {id}"; setting the answer on the offering side joins the
// two peers' channels and opens them.
class FakePeer final : public p2p::PeerConnection {
public:
    FakePeer(FakeStack& stack, std::string id, p2p::PeerHandler handler)
        : stack_(stack), id_(std::move(id)), handler_(std::move(handler)) {}
    // A peer dropped without a close still reports Closed and closes its channel, so the handler
    // must be callable during destruction.
    ~FakePeer() override { close(); }

    const std::string& id() const { return id_; }
    const p2p::PeerHandler& handler() const { return handler_; }
    // The offering peer has a channel from create_data_channel on; the answering peer has none
    // until join gives it one.
    std::shared_ptr<FakeChannel> own_channel() {
        std::lock_guard lock(mutex_);
        return channel_;
    }
    void adopt_channel(std::shared_ptr<FakeChannel> channel) {
        std::lock_guard lock(mutex_);
        channel_ = std::move(channel);
    }
    // Calls the handler directly on the caller's thread. The state is not stored, so reporting the
    // same one twice calls it twice.
    void set_state(p2p::PeerState state) {
        if (handler_.on_connection_state) handler_.on_connection_state(state);
    }

    Result<std::shared_ptr<p2p::DataChannel>> create_data_channel(std::string_view) override {
        auto channel = std::make_shared<FakeChannel>();
        // Kept as a FakeChannel, so that join can later link it and inject events, which the
        // returned interface does not offer.
        adopt_channel(channel);
        return std::shared_ptr<p2p::DataChannel>(channel);
    }
    Result<p2p::SessionDescription> create_offer() override {
        return p2p::SessionDescription{"offer", "fake " + id_};
    }
    Result<p2p::SessionDescription> create_answer() override {
        std::lock_guard lock(mutex_);
        // An answer needs the offer first, so set_remote_description must come before this.
        if (!remote_) return fail("no remote description");
        return p2p::SessionDescription{"answer", "fake " + id_};
    }
    Result<void> set_local_description(const p2p::SessionDescription& d) override;
    Result<void> set_remote_description(const p2p::SessionDescription& d) override;
    std::optional<p2p::SessionDescription> local_description() override {
        std::lock_guard lock(mutex_);
        return local_;
    }
    Result<p2p::StatsReport> stats() override;
    void close() override {
        // Lets close run once, whether it is called by the connection, a test or the destructor.
        if (closed_.exchange(true)) return;
        set_state(p2p::PeerState::Closed);
        if (auto channel = own_channel()) channel->close();
    }
    bool closed() const { return closed_.load(); }

private:
    FakeStack& stack_;
    std::string id_;
    p2p::PeerHandler handler_;
    std::mutex mutex_;
    std::shared_ptr<FakeChannel> channel_;
    std::optional<p2p::SessionDescription> local_;
    std::optional<p2p::SessionDescription> remote_;
    std::atomic<bool> closed_{false};
};

// Makes the peers and joins them by id. Its switches are read when a description is set or peers
// are joined, so a test should set them before the connection starts.
class FakeStack final : public p2p::WebRtcStack {
public:
    // Switches for failure paths.
    std::atomic<bool> gathering_completes{true};
    // When false, join stops after Connecting: the answering peer gets no channel and no Open is
    // reported.
    std::atomic<bool> channel_opens{true};
    // One pair that joins c1 to c2. Each peer returns this same report, whichever side it plays,
    // and it is read without a lock, so change it only while no connection runs.
    p2p::StatsReport report{{{"c1", "c2", true}},
                            {{"c1", true, p2p::CandidateType::Host, "127.0.0.1", 40001},
                             {"c2", false, p2p::CandidateType::Host, "127.0.0.1", 40002}}};

    Result<std::shared_ptr<p2p::PeerConnection>>
    create_peer_connection(const p2p::PeerConfig&, p2p::PeerHandler handler) override {
        std::lock_guard lock(mutex_);
        auto peer =
            std::make_shared<FakePeer>(*this, "peer" + std::to_string(++made_), std::move(handler));
        // The map holds weak pointers, so the stack does not keep a peer alive and its destructor
        // runs when the last user lets go.
        peers_[peer->id()] = peer;
        return std::shared_ptr<p2p::PeerConnection>(peer);
    }

    std::shared_ptr<FakePeer> find(const std::string& id) {
        std::lock_guard lock(mutex_);
        const auto it = peers_.find(id);
        // Gives null both for an id never made and for a peer already destroyed.
        return it == peers_.end() ? nullptr : it->second.lock();
    }

    // Joins the offering peer's channel to a new channel of the answering peer, announces it
    // there and opens both.
    void join(FakePeer& offerer, FakePeer& answerer) {
        offerer.set_state(p2p::PeerState::Connecting);
        answerer.set_state(p2p::PeerState::Connecting);
        if (!channel_opens) return;
        // The offering peer must have made its channel before it takes the answer, as the pointer
        // is used unchecked below.
        auto a = offerer.own_channel();
        auto b = std::make_shared<FakeChannel>();
        answerer.adopt_channel(b);
        // Both directions are linked before either Open goes out, so bytes sent in reply to an
        // Open already have somewhere to go.
        a->link(b);
        b->link(a);
        offerer.set_state(p2p::PeerState::Connected);
        answerer.set_state(p2p::PeerState::Connected);
        // The new channel has no sink yet, so this Open is held back and replayed once the
        // answering side sets one, ahead of any message.
        b->inject({FakeChannel::Kind::Open, {}, {}});
        if (answerer.handler().on_data_channel) answerer.handler().on_data_channel(b);
        // The offering side opens last, when the answering side already has its channel and can
        // take the first bytes.
        a->inject({FakeChannel::Kind::Open, {}, {}});
    }

private:
    std::mutex mutex_;
    int made_ = 0;
    std::map<std::string, std::weak_ptr<FakePeer>> peers_;
};

inline Result<void> FakePeer::set_local_description(const p2p::SessionDescription& d) {
    {
        std::lock_guard lock(mutex_);
        // For peer1 an offer of "fake peer1" is kept as "fake peer1 candidates". This happens even
        // when gathering is set not to complete, so a partial description can still be read.
        local_ = p2p::SessionDescription{d.type, d.sdp + " candidates"};
    }
    // Called after the lock is released, because the handler may ask for local_description(),
    // which takes the same mutex.
    if (stack_.gathering_completes && handler_.on_gathering_complete)
        handler_.on_gathering_complete();
    return {};
}

inline Result<void> FakePeer::set_remote_description(const p2p::SessionDescription& d) {
    if (!d.sdp.starts_with("fake ")) return fail("not a fake description");
    // Takes the id out of the text: "fake peer2 candidates" loses its first 5 characters, and the
    // rest is cut at the blank, which leaves "peer2".
    std::string peer_id = d.sdp.substr(5);
    if (const auto blank = peer_id.find(' '); blank != std::string::npos) peer_id.resize(blank);
    {
        std::lock_guard lock(mutex_);
        remote_ = d;
    }
    // Only an answer joins the peers. An offer is just stored, which is what lets create_answer
    // succeed afterwards.
    if (d.type == "answer") {
        // The shared pointer keeps the answering peer alive while join works on it.
        auto answerer = stack_.find(peer_id);
        if (!answerer) return fail("unknown peer {}", peer_id);
        stack_.join(*this, *answerer);
    }
    return {};
}

inline Result<p2p::StatsReport> FakePeer::stats() {
    return stack_.report;
}

// --- a running connection ----------------------------------------------------------------------

// A connection task on its own runtime over a fake channel, as the set-up leaves it.
class ConnRig {
public:
    // With own_channel the task gets the channel at once, as on the offering side. Without it the
    // task gets null, as on the answering side, where a channel has to be announced through the
    // peer's handler. The time limits can be shortened to test their expiry.
    explicit ConnRig(bool own_channel = true,
                     std::chrono::milliseconds announce = p2p::channel_announce_timeout,
                     std::chrono::milliseconds close_timeout = p2p::guard_close_timeout,
                     std::chrono::milliseconds close_grace = p2p::channel_close_grace) {
        LogCapture::instance().clear();
        peer = *stack.create_peer_connection({}, p2p::make_handler(gathering, inbox, flags));
        auto runtime = std::move(p2p::Runtime::start().value()); // no thread: the rig cannot run
        // The hook copies the shared pointers and not the rig itself, so it stays valid whenever
        // the runtime calls it.
        runtime->on_shutdown([in = inbox, out = outbound] {
            in->close();
            out->close();
        });
        p2p::ConnTaskIo io{peer,     own_channel ? channel : nullptr,
                           inbox,    inbound,
                           outbound, flags,
                           route,    runtime->spawner(),
                           announce, close_grace};
        auto task =
            runtime->spawn([io = std::move(io)]() mutable { p2p::conn_task(std::move(io)); });
        // This comes last because it moves the runtime away, and the lines above still need it for
        // the spawner, the hook and the task.
        guard = p2p::P2pGuard(std::move(runtime), inbox, task, flags, route, close_timeout);
    }

    // The cast holds because FakeStack makes no other kind of peer.
    FakePeer& fake_peer() { return static_cast<FakePeer&>(*peer); }
    // The channel starts unopened, so a test calls this when it wants the link up. If the task has
    // not set its sink yet, the event waits in the channel.
    void open() { channel->inject({p2p::ChannelEvent::Kind::Open, {}, {}}); }
    p2p::RemoteReader reader() { return p2p::RemoteReader(p2p::P2pReceiver(inbound, flags)); }
    p2p::RemoteWriter writer() { return p2p::RemoteWriter(p2p::P2pSender(outbound, flags)); }

    // Declared first and so destroyed last, because the peer keeps a plain reference to it.
    FakeStack stack;
    // Linked to no other channel: what the task sends can be seen through sent() and wait_sent(),
    // and incoming bytes are supplied with inject_message().
    std::shared_ptr<FakeChannel> channel = std::make_shared<FakeChannel>();
    std::shared_ptr<p2p::GatheringSignal> gathering = std::make_shared<p2p::GatheringSignal>();
    std::shared_ptr<p2p::ConnFlags> flags = std::make_shared<p2p::ConnFlags>();
    std::shared_ptr<p2p::ConnInbox> inbox = std::make_shared<p2p::ConnInbox>();
    std::shared_ptr<p2p::InboundQueue> inbound =
        std::make_shared<p2p::InboundQueue>(p2p::inbound_capacity);
    std::shared_ptr<p2p::OutboundQueue> outbound =
        std::make_shared<p2p::OutboundQueue>(p2p::outbound_capacity);
    std::shared_ptr<p2p::RouteSlot> route = std::make_shared<p2p::RouteSlot>();
    std::shared_ptr<p2p::PeerConnection> peer;
    // Declared last and so destroyed first, which gives up the runtime it owns while the stack,
    // peer and queues still exist.
    p2p::P2pGuard guard;
};

} // namespace p2p_test
