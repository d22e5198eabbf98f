// webrtcbin behind the WebRTC stack interface.
//
// Lessons that shape this file:
//  - libnice gathers on the addresses it is given; tests give it 127.0.0.1 only (it gathers no
//    loopback candidates otherwise), production every IPv4 interface.
//  - The data channel must exist before the offer is made: an offer made earlier has nothing to
//    negotiate and the session never connects. Negotiation therefore never follows
//    "on-negotiation-needed"; the caller drives offer and answer.
//  - The answering side may be handed a channel that is already open, and "on-open" may still
//    fire: the channel reports Open once, whichever comes first.
//  - A message above 65,536 bytes is refused by the SCTP layer.
//  - Every asynchronous step answers through a GstPromise; it is waited for with a time limit so
//    that a stuck element cannot block the caller for ever.
#define GST_USE_UNSTABLE_API 1
#include "link/p2p/webrtc_gst.hpp"

#include "link/p2p/log.hpp"

#include <agent.h>
#include <chrono>
#include <condition_variable>
#include <fmt/format.h>
#include <gst/gst.h>
#include <gst/sdp/sdp.h>
#include <gst/webrtc/webrtc.h>
#include <interfaces.h>
#include <mutex>

namespace p2p::gst {
namespace {

using namespace std::chrono_literals;

// The most the SCTP layer of webrtcbin sends in one message.
constexpr std::size_t max_message_bytes = 65536;
// How long one asynchronous step (offer, answer, description, statistics) may take.
constexpr auto promise_timeout = 15s;

// Takes ownership of the error: it is freed here and must not be used afterwards. Null, or an
// error without a message, gives "unknown".
std::string take_error(GError* error) {
    std::string text = error != nullptr && error->message != nullptr ? error->message : "unknown";
    if (error != nullptr) g_error_free(error);
    return text;
}

// Starts GStreamer once and checks for the elements a data channel needs.
Result<void> start_gstreamer() {
    // The static makes the first call do the work, with concurrent callers waiting for it. The
    // result is kept either way, so after a failure a plugin installed later is noticed only by a
    // new process.
    static const Result<void> started = []() -> Result<void> {
        GError* error = nullptr;
        if (gst_init_check(nullptr, nullptr, &error) == FALSE)
            return fail("GStreamer: {}", take_error(error));
        // webrtcbin creates the ICE, DTLS and SCTP elements by itself when it negotiates. Looking
        // for them now turns a missing plugin into a message with its name instead of a connection
        // that fails later.
        for (const char* name : {"webrtcbin", "nicesrc", "nicesink", "dtlsenc", "sctpenc"}) {
            GstElementFactory* factory = gst_element_factory_find(name);
            if (factory == nullptr) return fail("GStreamer element {} is not installed", name);
            gst_object_unref(factory);
        }
        return {};
    }();
    return started;
}

// A GObject signal handler that keeps its shared state alive until it is disconnected.
template <class Shared>
gulong connect_shared(gpointer instance, const char* signal, GCallback callback,
                      const std::shared_ptr<Shared>& shared) {
    // The handler's data is a heap copy of the shared_ptr. GLib deletes it when the closure is
    // finalized, and a running call holds the closure, so a callback that overlaps a disconnect
    // still has valid state.
    return g_signal_connect_data(
        instance, signal, callback, new std::shared_ptr<Shared>(shared),
        [](gpointer data, GClosure*) { delete static_cast<std::shared_ptr<Shared>*>(data); },
        GConnectFlags{});
}

// `data` has to come from connect_shared, or from Promise's constructor, with the same `Shared`;
// the cast cannot check it.
template <class Shared>
Shared& shared_of(gpointer data) {
    return **static_cast<std::shared_ptr<Shared>*>(data);
}

// A promise answered by a webrtcbin thread, waited for with a time limit.
class Promise {
public:
    // The Pending state is shared with the promise, not held by this object alone, because
    // webrtcbin may keep its own reference to the promise and answer after a wait has timed out
    // and this object is gone.
    Promise() : pending_(std::make_shared<Pending>()) {
        promise_ = gst_promise_new_with_change_func(
            [](GstPromise*, gpointer data) {
                auto& pending = shared_of<Pending>(data);
                {
                    std::lock_guard lock(pending.mutex);
                    pending.done = true;
                }
                pending.changed.notify_all();
            },
            new std::shared_ptr<Pending>(pending_),
            [](gpointer data) { delete static_cast<std::shared_ptr<Pending>*>(data); });
    }
    ~Promise() { gst_promise_unref(promise_); }
    Promise(const Promise&) = delete;
    Promise& operator=(const Promise&) = delete;

    GstPromise* get() const { return promise_; }

    // The reply (owned by the promise; may be null), or why there is none.
    Result<const GstStructure*> wait() {
        // gst_promise_wait has no time limit, so the change function above signals a condition of
        // our own, and that is what is waited for here.
        std::unique_lock lock(pending_->mutex);
        if (!pending_->changed.wait_for(lock, promise_timeout, [&] { return pending_->done; })) {
            // The lock must be released first: interrupting a pending promise calls the change
            // function on this very thread, and that locks the same mutex.
            lock.unlock();
            gst_promise_interrupt(promise_);
            return fail("no answer from the WebRTC stack");
        }
        lock.unlock();
        // `done` is also set when the promise was interrupted or expired, so the outcome still has
        // to be asked for. The call does not block by now.
        if (gst_promise_wait(promise_) != GST_PROMISE_RESULT_REPLIED)
            return fail("the WebRTC stack dropped the request");
        const GstStructure* reply = gst_promise_get_reply(promise_);
        // webrtcbin reports a failed step as a normal reply with an "error" field.
        // gst_structure_get hands out a copy of the error, which take_error frees.
        if (reply != nullptr && gst_structure_has_field(reply, "error")) {
            GError* error = nullptr;
            gst_structure_get(reply, "error", G_TYPE_ERROR, &error, nullptr);
            return fail("{}", take_error(error));
        }
        // Points into the promise, so it may be used only while this Promise lives. Null is a
        // valid answer for steps that return no data.
        return reply;
    }

private:
    struct Pending {
        std::mutex mutex;
        std::condition_variable changed;
        bool done = false;
    };
    std::shared_ptr<Pending> pending_;
    GstPromise* promise_ = nullptr;
};

// Accepts the four types that webrtcbin knows. Any other word is an error here, before anything
// reaches the element.
Result<GstWebRTCSDPType> sdp_type_of(std::string_view word) {
    if (word == "offer") return GST_WEBRTC_SDP_TYPE_OFFER;
    if (word == "answer") return GST_WEBRTC_SDP_TYPE_ANSWER;
    if (word == "pranswer") return GST_WEBRTC_SDP_TYPE_PRANSWER;
    if (word == "rollback") return GST_WEBRTC_SDP_TYPE_ROLLBACK;
    return fail("unsupported description type \"{}\"", word);
}

SessionDescription from_gst(const GstWebRTCSessionDescription* description) {
    SessionDescription out;
    out.type = gst_webrtc_sdp_type_to_string(description->type);
    // The text is newly allocated and freed below, while the description itself stays with the
    // caller.
    gchar* text = gst_sdp_message_as_text(description->sdp);
    out.sdp = text != nullptr ? text : "";
    g_free(text);
    return out;
}

// A new description for webrtcbin (free with gst_webrtc_session_description_free).
Result<GstWebRTCSessionDescription*> to_gst(const SessionDescription& description) {
    auto type = sdp_type_of(description.type);
    if (!type) return fail_text(type.error());
    GstSDPMessage* message = nullptr;
    if (gst_sdp_message_new_from_text(description.sdp.c_str(), &message) != GST_SDP_OK)
        return fail("unreadable SDP");
    // Takes over `message`: freeing the description frees the SDP as well.
    return gst_webrtc_session_description_new(*type, message);
}

CandidateType candidate_type_of(const char* word) {
    // A null or unknown word ends as Unspecified, so an unfamiliar candidate type does not make
    // the statistics fail.
    const std::string_view w = word != nullptr ? word : "";
    if (w == "host") return CandidateType::Host;
    if (w == "srflx") return CandidateType::Srflx;
    if (w == "prflx") return CandidateType::Prflx;
    if (w == "relay") return CandidateType::Relay;
    return CandidateType::Unspecified;
}

PeerState peer_state_of(GstWebRTCPeerConnectionState state) {
    switch (state) {
    case GST_WEBRTC_PEER_CONNECTION_STATE_NEW:
        return PeerState::New;
    case GST_WEBRTC_PEER_CONNECTION_STATE_CONNECTING:
        return PeerState::Connecting;
    case GST_WEBRTC_PEER_CONNECTION_STATE_CONNECTED:
        return PeerState::Connected;
    case GST_WEBRTC_PEER_CONNECTION_STATE_DISCONNECTED:
        return PeerState::Disconnected;
    case GST_WEBRTC_PEER_CONNECTION_STATE_FAILED:
        return PeerState::Failed;
    case GST_WEBRTC_PEER_CONNECTION_STATE_CLOSED:
        return PeerState::Closed;
    }
    // Reached only for a value that is none of the listed states.
    return PeerState::Unspecified;
}

// --- data channel ------------------------------------------------------------------------------

struct ChannelShared {
    // Guards the three members below. It is not recursive, so a sink must not call set_event_sink
    // on its own channel.
    std::mutex mutex;
    std::function<void(ChannelEvent)> sink;
    std::vector<ChannelEvent> early; // events before the sink was set
    // Set by deliver or by set_event_sink, whichever reports Open first.
    bool open_reported = false;

    // Called on webrtcbin's threads. The sink only hands the event over, so it runs under the
    // lock, which keeps the events in their order.
    void deliver(ChannelEvent event) {
        std::lock_guard lock(mutex);
        // Only Open is filtered for repeats; other events pass as often as they come.
        if (event.kind == ChannelEvent::Kind::Open) {
            if (open_reported) return;
            open_reported = true;
        }
        if (sink)
            sink(std::move(event));
        else
            early.push_back(std::move(event));
    }
};

using Kind = ChannelEvent::Kind;

void on_open(GstWebRTCDataChannel*, gpointer data) {
    shared_of<ChannelShared>(data).deliver({Kind::Open, {}, {}});
}

void on_close(GstWebRTCDataChannel*, gpointer data) {
    shared_of<ChannelShared>(data).deliver({Kind::Close, {}, {}});
}

void on_error(GstWebRTCDataChannel*, GError* error, gpointer data) {
    // The error belongs to the signal's emitter, so its text is copied and, unlike in take_error,
    // it is not freed.
    std::string text = error != nullptr && error->message != nullptr ? error->message : "";
    shared_of<ChannelShared>(data).deliver({Kind::Error, {}, std::move(text)});
}

void on_message_data(GstWebRTCDataChannel*, GBytes* bytes, gpointer data) {
    ChannelEvent event{Kind::Message, {}, {}};
    // An empty message may arrive as null or as zero bytes; both are still delivered, as a Message
    // without bytes.
    if (bytes != nullptr) {
        gsize size = 0;
        const auto* p = static_cast<const std::uint8_t*>(g_bytes_get_data(bytes, &size));
        if (p != nullptr) event.bytes.assign(p, p + size);
    }
    shared_of<ChannelShared>(data).deliver(std::move(event));
}

void on_message_string(GstWebRTCDataChannel*, const gchar* text, gpointer data) {
    ChannelEvent event{Kind::Message, {}, {}};
    if (text != nullptr) {
        // Text messages become plain bytes, so the receiver cannot tell them from binary ones.
        const std::string_view s(text);
        event.bytes.assign(s.begin(), s.end());
    }
    shared_of<ChannelShared>(data).deliver(std::move(event));
}

void on_buffered_amount_low(GstWebRTCDataChannel*, gpointer data) {
    shared_of<ChannelShared>(data).deliver({Kind::BufferedAmountLow, {}, {}});
}

// One data channel with a reference of its own. The signals are connected in the constructor and
// lead to ChannelShared, not to this object, so events that come before a sink is set are kept,
// and a callback late in the destructor touches no freed member.
class GstChannel final : public DataChannel {
public:
    explicit GstChannel(GstWebRTCDataChannel* channel)
        : channel_(static_cast<GstWebRTCDataChannel*>(g_object_ref(channel))),
          shared_(std::make_shared<ChannelShared>()) {
        connect("on-open", G_CALLBACK(on_open));
        connect("on-close", G_CALLBACK(on_close));
        connect("on-error", G_CALLBACK(on_error));
        connect("on-message-data", G_CALLBACK(on_message_data));
        connect("on-message-string", G_CALLBACK(on_message_string));
        connect("on-buffered-amount-low", G_CALLBACK(on_buffered_amount_low));
    }

    ~GstChannel() override {
        // webrtcbin may keep the channel alive beyond this wrapper, so the handlers have to be
        // removed explicitly; dropping the reference would not do it.
        for (const gulong id : handlers_)
            g_signal_handler_disconnect(channel_, id);
        g_object_unref(channel_);
    }
    GstChannel(const GstChannel&) = delete;
    GstChannel& operator=(const GstChannel&) = delete;

    void set_event_sink(std::function<void(ChannelEvent)> sink) override {
        // Read before taking the lock: the element's own lock is never taken under ours.
        GstWebRTCDataChannelState state = GST_WEBRTC_DATA_CHANNEL_STATE_CLOSED;
        g_object_get(channel_, "ready-state", &state, nullptr);
        std::lock_guard lock(shared_->mutex);
        shared_->sink = std::move(sink);
        // The lock is held during the replay, so a new event waits in deliver and cannot overtake
        // the early ones.
        for (auto& event : shared_->early)
            shared_->sink(std::move(event));
        shared_->early.clear();
        // Covers a channel that opened before the handlers were connected. If "on-open" did fire
        // early, its event was replayed above and the flag is already set. If the channel opens
        // after the state was read, the signal reports it.
        if (state == GST_WEBRTC_DATA_CHANNEL_STATE_OPEN && !shared_->open_reported) {
            shared_->open_reported = true;
            shared_->sink({Kind::Open, {}, {}});
        }
    }

    Result<void> send(std::span<const std::uint8_t> bytes) override {
        // 65,536 bytes pass and 65,537 fail; a longer message has to be split by the caller.
        if (bytes.size() > max_message_bytes)
            return fail("message of {} bytes is above the limit of {}", bytes.size(),
                        max_message_bytes);
        // Copies the bytes, so the caller's buffer is free for reuse after the call. The send
        // takes no ownership of `data`, which is why it is released on both outcomes.
        GBytes* data = g_bytes_new(bytes.data(), bytes.size());
        GError* error = nullptr;
        const gboolean sent = gst_webrtc_data_channel_send_data_full(channel_, data, &error);
        g_bytes_unref(data);
        if (sent == FALSE) return fail("{}", take_error(error));
        return {};
    }

    void close() override {
        // The exchange lets one caller through, so repeated or concurrent calls close the channel
        // once.
        if (closed_.exchange(true)) return;
        gst_webrtc_data_channel_close(channel_);
    }

private:
    void connect(const char* signal, GCallback callback) {
        handlers_.push_back(connect_shared(channel_, signal, callback, shared_));
    }

    GstWebRTCDataChannel* channel_;
    std::shared_ptr<ChannelShared> shared_;
    std::vector<gulong> handlers_;
    std::atomic<bool> closed_{false};
};

// --- peer connection ---------------------------------------------------------------------------

struct PeerShared {
    PeerHandler handler; // set once before any signal is connected; read-only afterwards
};

void on_data_channel(GstElement*, GstWebRTCDataChannel* channel, gpointer data) {
    auto& shared = shared_of<PeerShared>(data);
    // The signal only lends the channel; the wrapper takes its own reference. Without a handler
    // the wrapper is destroyed right here and its signals are disconnected again.
    auto wrapped = std::make_shared<GstChannel>(channel);
    if (shared.handler.on_data_channel) shared.handler.on_data_channel(std::move(wrapped));
}

void on_connection_state(GstElement* webrtc, GParamSpec*, gpointer data) {
    auto& shared = shared_of<PeerShared>(data);
    GstWebRTCPeerConnectionState state = GST_WEBRTC_PEER_CONNECTION_STATE_NEW;
    // The notification carries no value, so the property is read now. After two quick changes both
    // calls can therefore see the later state.
    g_object_get(webrtc, "connection-state", &state, nullptr);
    if (shared.handler.on_connection_state)
        shared.handler.on_connection_state(peer_state_of(state));
}

void on_gathering_state(GstElement* webrtc, GParamSpec*, gpointer data) {
    auto& shared = shared_of<PeerShared>(data);
    GstWebRTCICEGatheringState state = GST_WEBRTC_ICE_GATHERING_STATE_NEW;
    g_object_get(webrtc, "ice-gathering-state", &state, nullptr);
    // The other gathering states are ignored; only the end of gathering is passed on.
    if (state == GST_WEBRTC_ICE_GATHERING_STATE_COMPLETE && shared.handler.on_gathering_complete)
        shared.handler.on_gathering_complete();
}

// Bus messages are not needed (every event comes through signals); errors go to the debug log.
GstBusSyncReply on_bus_message(GstBus*, GstMessage* message, gpointer) {
    if (GST_MESSAGE_TYPE(message) == GST_MESSAGE_ERROR) {
        GError* error = nullptr;
        gst_message_parse_error(message, &error, nullptr);
        log()->debug("p2p: GStreamer error: {}", take_error(error));
    }
    return GST_BUS_DROP;
}

// "stun:host:port" as webrtcbin spells it ("stun://host:port").
std::string webrtcbin_stun_url(std::string_view url) {
    if (url.starts_with("stun:") && !url.starts_with("stun://"))
        return fmt::format("stun://{}", url.substr(5));
    return std::string(url);
}

std::vector<std::string> ipv4_interface_addresses() {
    std::vector<std::string> out;
    // FALSE leaves out loopback interfaces. The list and its strings belong to the caller and are
    // freed together below.
    GList* ips = nice_interfaces_get_local_ips(FALSE);
    for (GList* i = ips; i != nullptr; i = i->next) {
        const auto* text = static_cast<const char*>(i->data);
        // A colon occurs in IPv6 addresses but not in dotted IPv4 ones, so this keeps IPv4 only.
        if (text != nullptr && std::string_view(text).find(':') == std::string_view::npos)
            out.emplace_back(text);
    }
    g_list_free_full(ips, g_free);
    return out;
}

// Reaches through webrtcbin's ICE object to the libnice agent. Once the agent has been given an
// address it gathers on the given ones only; with an empty list, or when no agent is found,
// libnice picks the addresses itself. It has to run before gathering starts.
void restrict_addresses(GstElement* webrtc, const std::vector<std::string>& addresses) {
    GstWebRTCICE* ice = nullptr;
    g_object_get(webrtc, "ice-agent", &ice, nullptr);
    if (ice == nullptr) return;
    NiceAgent* agent = nullptr;
    // Asking GObject for a property that does not exist logs a warning, so the class is checked
    // first.
    if (g_object_class_find_property(G_OBJECT_GET_CLASS(ice), "agent") != nullptr)
        g_object_get(ice, "agent", &agent, nullptr);
    if (agent != nullptr) {
        for (const auto& text : addresses) {
            NiceAddress address;
            nice_address_init(&address);
            if (nice_address_set_from_string(&address, text.c_str()) != FALSE)
                nice_agent_add_local_address(agent, &address);
            else
                log()->debug("p2p: ignoring local address {}", text);
        }
        g_object_unref(agent);
    }
    gst_object_unref(ice);
}

// One candidate of the ICE agent as a statistics entry. Ids name the candidate by its
// transport address; the selected pair refers to its candidates the same way.
std::string candidate_id(const GstWebRTCICECandidateStats& c, bool local) {
    // A local UDP candidate on port 5000 without a known address becomes "local:udp:?:5000". Both
    // candidate_entry and the selected pair in stats() use this function, so their ids match as
    // long as the format is changed only here.
    return fmt::format("{}:{}:{}:{}", local ? "local" : "remote", c.proto ? c.proto : "?",
                       c.ipaddr ? c.ipaddr : "?", c.port);
}

CandidateStats candidate_entry(const GstWebRTCICECandidateStats& c, bool local) {
    CandidateStats out;
    out.id = candidate_id(c, local);
    out.local = local;
    out.type = candidate_type_of(c.type);
    // Stays unset when the agent gives no address, so a reader can tell "unknown" from a real one.
    if (c.ipaddr != nullptr && c.ipaddr[0] != '\0') out.address = c.ipaddr;
    out.port = static_cast<std::uint16_t>(c.port);
    return out;
}

// Takes over `list`, an array that ends with a null pointer: the entries and the array are freed
// here. That is possible because candidate_entry copies the strings it keeps. A null list adds
// nothing.
void append_candidates(GstWebRTCICECandidateStats** list, bool local, StatsReport& report) {
    if (list == nullptr) return;
    for (std::size_t i = 0; list[i] != nullptr; ++i) {
        report.candidates.push_back(candidate_entry(*list[i], local));
        gst_webrtc_ice_candidate_stats_free(list[i]);
    }
    g_free(list);
}

// A GObject property that holds an object (null when absent or not an object property).
GObject* object_property(gpointer object, const char* name) {
    // Null in gives null out, so a chain of lookups can go on past a missing link and be checked
    // once at its end. A non-null result carries a reference that the caller must release.
    if (object == nullptr) return nullptr;
    GParamSpec* spec = g_object_class_find_property(G_OBJECT_GET_CLASS(object), name);
    if (spec == nullptr || !G_IS_PARAM_SPEC_OBJECT(spec)) return nullptr;
    GObject* value = nullptr;
    g_object_get(object, name, &value, nullptr);
    return value;
}

// One webrtcbin in a pipeline of its own. build() leaves it READY, where a data channel can be
// created; the first negotiation step moves it to PLAYING, and close() stops it for good. Its
// signals reach the caller's PeerHandler through PeerShared.
class GstPeer final : public PeerConnection {
public:
    static Result<std::shared_ptr<PeerConnection>> create(const PeerConfig& config,
                                                          PeerHandler handler) {
        // Held by the shared_ptr before build runs, so a failure half-way is cleaned up by the
        // destructor, which copes with a missing pipeline or element.
        auto peer = std::shared_ptr<GstPeer>(new GstPeer());
        if (auto made = peer->build(config, std::move(handler)); !made)
            return fail_text(made.error());
        return peer;
    }

    ~GstPeer() override {
        // Stopping the pipeline comes first, while element and handlers are still in place; only
        // then are the signals disconnected and the references released.
        close();
        if (webrtc_ != nullptr) {
            for (const gulong id : handlers_)
                g_signal_handler_disconnect(webrtc_, id);
            gst_object_unref(webrtc_);
        }
        if (pipe_ != nullptr) gst_object_unref(pipe_);
    }
    GstPeer(const GstPeer&) = delete;
    GstPeer& operator=(const GstPeer&) = delete;

    Result<std::shared_ptr<DataChannel>> create_data_channel(std::string_view label) override {
        GstStructure* options =
            gst_structure_new("options", "ordered", G_TYPE_BOOLEAN, TRUE, nullptr);
        GstWebRTCDataChannel* channel = nullptr;
        // A string_view need not end with a zero byte, which the signal's C string argument needs,
        // hence the copy.
        const std::string name(label);
        g_signal_emit_by_name(webrtc_, "create-data-channel", name.c_str(), options, &channel);
        gst_structure_free(options);
        if (channel == nullptr) return fail("the WebRTC stack refused the channel");
        auto wrapped = std::make_shared<GstChannel>(channel);
        // The signal returned a reference that is ours. The wrapper has taken its own by now, so
        // this one is released.
        g_object_unref(channel);
        return wrapped;
    }

    Result<SessionDescription> create_offer() override { return create("create-offer", "offer"); }
    Result<SessionDescription> create_answer() override {
        return create("create-answer", "answer");
    }

    Result<void> set_local_description(const SessionDescription& description) override {
        return set("set-local-description", description);
    }
    Result<void> set_remote_description(const SessionDescription& description) override {
        return set("set-remote-description", description);
    }

    std::optional<SessionDescription> local_description() override {
        GstWebRTCSessionDescription* description = nullptr;
        // Hands out a copy, which is freed below, or null as long as no local description has been
        // set.
        g_object_get(webrtc_, "local-description", &description, nullptr);
        if (description == nullptr) return std::nullopt;
        SessionDescription out = from_gst(description);
        gst_webrtc_session_description_free(description);
        return out;
    }

    Result<StatsReport> stats() override {
        // webrtcbin's own report lists no candidates for a connection that carries only data,
        // so the path is read from the ICE agent: the stream under the SCTP transport.
        GObject* sctp = object_property(webrtc_, "sctp-transport");
        // Each step follows one transport to the one beneath it: SCTP, DTLS, ICE and then the
        // stream. Before negotiation the first link is already null, and so the rest are too.
        GObject* dtls = object_property(sctp, "transport");
        GObject* ice_transport = object_property(dtls, "transport");
        GObject* stream = object_property(ice_transport, "stream");
        GstWebRTCICE* ice = nullptr;
        g_object_get(webrtc_, "ice-agent", &ice, nullptr);
        StatsReport report;
        if (stream != nullptr && ice != nullptr) {
            auto* ice_stream = reinterpret_cast<GstWebRTCICEStream*>(stream);
            GstWebRTCICECandidateStats* local = nullptr;
            GstWebRTCICECandidateStats* remote = nullptr;
            // No pair is selected until connectivity checks have succeeded; the report then lists
            // candidates only. The pair holds ids, not copies, which refer to entries added below.
            if (gst_webrtc_ice_get_selected_pair(ice, ice_stream, &local, &remote) != FALSE &&
                local != nullptr && remote != nullptr)
                report.pairs.push_back(
                    {candidate_id(*local, true), candidate_id(*remote, false), true});
            // Freed whether or not the pair was used, since one side may be set without the other.
            if (local != nullptr) gst_webrtc_ice_candidate_stats_free(local);
            if (remote != nullptr) gst_webrtc_ice_candidate_stats_free(remote);
            append_candidates(gst_webrtc_ice_get_local_candidates(ice, ice_stream), true, report);
            append_candidates(gst_webrtc_ice_get_remote_candidates(ice, ice_stream), false, report);
        }
        for (GObject* object : {stream, ice_transport, dtls, sctp})
            if (object != nullptr) g_object_unref(object);
        if (ice != nullptr) gst_object_unref(ice);
        // Tested only after the references are released, so this failure leaks none of them. Only
        // the pointer is compared here; the object is not touched.
        if (stream == nullptr) return fail("no transport yet");
        return report;
    }

    void close() override {
        if (closed_.exchange(true)) return;
        // Going to NULL stops the element's processing and frees its resources. `pipe_` is null
        // when build failed at its first step.
        if (pipe_ != nullptr) gst_element_set_state(pipe_, GST_STATE_NULL);
    }

private:
    GstPeer() = default;

    Result<void> build(const PeerConfig& config, PeerHandler handler) {
        pipe_ = gst_pipeline_new(nullptr);
        if (pipe_ == nullptr) return fail("cannot create a pipeline");
        // A new element has a floating reference that the first owner takes. Sinking it makes it
        // ours, which the unref in the destructor balances.
        gst_object_ref_sink(pipe_);
        webrtc_ = gst_element_factory_make("webrtcbin", nullptr);
        if (webrtc_ == nullptr) return fail("cannot create webrtcbin");
        // Sunk before gst_bin_add, so the bin takes a second reference and `webrtc_` stays valid
        // independently of the pipeline.
        gst_object_ref_sink(webrtc_);
        if (gst_bin_add(GST_BIN(pipe_), webrtc_) == FALSE) return fail("cannot use webrtcbin");
        g_object_set(webrtc_, "bundle-policy", GST_WEBRTC_BUNDLE_POLICY_MAX_BUNDLE, nullptr);
        // webrtcbin takes a single STUN server; the first of the list serves.
        if (!config.stun_urls.empty()) {
            const std::string url = webrtcbin_stun_url(config.stun_urls.front());
            g_object_set(webrtc_, "stun-server", url.c_str(), nullptr);
        }
        // An empty list means no choice by the caller and is replaced by the IPv4 addresses of
        // this machine's interfaces.
        restrict_addresses(webrtc_, config.local_addresses.empty() ? ipv4_interface_addresses()
                                                                   : config.local_addresses);

        GstBus* bus = gst_pipeline_get_bus(GST_PIPELINE(pipe_));
        gst_bus_set_sync_handler(bus, on_bus_message, nullptr, nullptr);
        gst_object_unref(bus);

        shared_ = std::make_shared<PeerShared>();
        // Has to be in place before the signals below are connected, since their callbacks read it
        // without a lock.
        shared_->handler = std::move(handler);
        handlers_.push_back(
            connect_shared(webrtc_, "on-data-channel", G_CALLBACK(on_data_channel), shared_));
        handlers_.push_back(connect_shared(webrtc_, "notify::connection-state",
                                           G_CALLBACK(on_connection_state), shared_));
        handlers_.push_back(connect_shared(webrtc_, "notify::ice-gathering-state",
                                           G_CALLBACK(on_gathering_state), shared_));
        // Last, with the signals connected and the addresses set, so that nothing the element does
        // from here on is missed.
        if (gst_element_set_state(pipe_, GST_STATE_READY) == GST_STATE_CHANGE_FAILURE)
            return fail("webrtcbin does not start");
        return {};
    }

    // The data channel of the offering side is made while the element is only READY; the
    // negotiation steps need it PLAYING.
    Result<void> ensure_playing() {
        // Set only after success, so a failed start is tried again by the next step. The flag has
        // no lock: offer, answer and description calls must not run at the same time on one peer.
        if (playing_) return {};
        if (gst_element_set_state(pipe_, GST_STATE_PLAYING) == GST_STATE_CHANGE_FAILURE)
            return fail("webrtcbin does not start");
        playing_ = true;
        return {};
    }

    // `signal` starts the step and `field` names the member of the reply that holds the
    // description. A reply that is null or lacks the field is a failure, for there is nothing to
    // return.
    Result<SessionDescription> create(const char* signal, const char* field) {
        if (auto playing = ensure_playing(); !playing) return fail_text(playing.error());
        Promise promise;
        g_signal_emit_by_name(webrtc_, signal, nullptr, promise.get());
        auto reply = promise.wait();
        if (!reply) return fail_text(reply.error());
        GstWebRTCSessionDescription* description = nullptr;
        if (*reply == nullptr ||
            gst_structure_get(*reply, field, GST_TYPE_WEBRTC_SESSION_DESCRIPTION, &description,
                              nullptr) == FALSE ||
            description == nullptr)
            return fail("the WebRTC stack gave no {}", field);
        SessionDescription out = from_gst(description);
        gst_webrtc_session_description_free(description);
        return out;
    }

    Result<void> set(const char* signal, const SessionDescription& description) {
        if (auto playing = ensure_playing(); !playing) return fail_text(playing.error());
        // Converted before the promise is made, so an unknown type or unreadable SDP fails without
        // disturbing the element.
        auto converted = to_gst(description);
        if (!converted) return fail_text(converted.error());
        Promise promise;
        g_signal_emit_by_name(webrtc_, signal, *converted, promise.get());
        // webrtcbin copies the description for its own use, so ours can go before the answer
        // arrives.
        gst_webrtc_session_description_free(*converted);
        auto reply = promise.wait();
        // Only success or failure counts; the reply's content, which may be null, is not looked
        // at.
        if (!reply) return fail_text(reply.error());
        return {};
    }

    GstElement* pipe_ = nullptr;
    GstElement* webrtc_ = nullptr;
    std::shared_ptr<PeerShared> shared_;
    std::vector<gulong> handlers_;
    bool playing_ = false;
    // Atomic because close() may be called from several threads, and again by the destructor.
    std::atomic<bool> closed_{false};
};

class GstStack final : public WebRtcStack {
public:
    Result<std::shared_ptr<PeerConnection>> create_peer_connection(const PeerConfig& config,
                                                                   PeerHandler handler) override {
        return GstPeer::create(config, std::move(handler));
    }
};

} // namespace

Result<std::shared_ptr<WebRtcStack>> stack() {
    // Comes before the stack is handed out, so whoever holds one can rely on GStreamer being
    // initialised and the checked elements being present.
    if (auto started = start_gstreamer(); !started) return fail_text(started.error());
    // GstStack has no state, so one instance serves the whole process; each connection gets its
    // own pipeline.
    static const auto shared = std::make_shared<GstStack>();
    return std::static_pointer_cast<WebRtcStack>(shared);
}

} // namespace p2p::gst
