#pragma once
// The WebRTC stack as the peer-to-peer link uses it: one peer connection per link, one data
// channel, offer and answer with every gathered candidate inside the description (no trickle),
// connection-state events and the network path that was chosen.
//
// The real stack is GStreamer's webrtcbin (webrtc_gst.hpp); tests also use an in-process fake.
// Every callback of the stack may run on one of the stack's own threads: handlers only hand the
// event over (a queue push, a flag) and never block.
#include "util/result.hpp"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace p2p {

enum class PeerState { New, Connecting, Connected, Disconnected, Failed, Closed, Unspecified };
// "new", "connecting", "connected", "disconnected", "failed", "closed", "Unspecified".
std::string_view state_word(PeerState state);

enum class CandidateType { Host, Srflx, Prflx, Relay, Unspecified };
// "Host", "Srflx", "Prflx", "Relay", "Unspecified".
std::string_view candidate_type_word(CandidateType type);

// A session description: its type word ("offer", "answer", "pranswer", "rollback" or
// "Unspecified") and the SDP text.
struct SessionDescription {
    std::string type;
    std::string sdp;
    bool operator==(const SessionDescription&) const = default;
};

// One event of a data channel.
struct ChannelEvent {
    enum class Kind { Message, Open, Close, Error, Closing, BufferedAmountLow };
    Kind kind = Kind::Message;
    std::vector<std::uint8_t> bytes; // Message: the message's bytes (a text message as UTF-8)
    std::string error;               // Error: the stack's text
};

class DataChannel {
public:
    virtual ~DataChannel() = default;
    // From now on every event goes to `sink` (on a stack thread). Events that came before are
    // delivered first, and a channel that is already open reports Open once. An open channel
    // reports Open at most once, however the stack announces it.
    virtual void set_event_sink(std::function<void(ChannelEvent)> sink) = 0;
    // Sends one message. Fails when the channel is not open or the message is too large.
    virtual Result<void> send(std::span<const std::uint8_t> bytes) = 0;
    virtual void close() = 0;
};

// What the statistics report says about the network path.
struct CandidatePairStats {
    std::string local_id;
    std::string remote_id;
    bool nominated = false;
};
struct CandidateStats {
    std::string id;
    bool local = true; // a local candidate, else a remote one
    CandidateType type = CandidateType::Unspecified;
    std::optional<std::string> address;
    std::uint16_t port = 0;
};
struct StatsReport {
    std::vector<CandidatePairStats> pairs; // in the report's order
    std::vector<CandidateStats> candidates;
};

// The peer connection's event handler. Each member may be empty.
struct PeerHandler {
    std::function<void(std::shared_ptr<DataChannel>)> on_data_channel; // announced by the peer
    std::function<void(PeerState)> on_connection_state;
    std::function<void()> on_gathering_complete;
};

struct PeerConfig {
    // STUN servers as "stun:host:port".
    std::vector<std::string> stun_urls;
    // Local addresses the ICE agent gathers on; empty means every interface. Tests name
    // "127.0.0.1" to keep both peers on the loopback interface.
    std::vector<std::string> local_addresses;
};

class PeerConnection {
public:
    virtual ~PeerConnection() = default; // closes the connection
    // Ordered and reliable (no retransmit or lifetime limit).
    virtual Result<std::shared_ptr<DataChannel>> create_data_channel(std::string_view label) = 0;
    virtual Result<SessionDescription> create_offer() = 0;
    virtual Result<SessionDescription> create_answer() = 0;
    virtual Result<void> set_local_description(const SessionDescription& description) = 0;
    virtual Result<void> set_remote_description(const SessionDescription& description) = 0;
    // The local description with the candidates gathered so far; none before one is set.
    virtual std::optional<SessionDescription> local_description() = 0;
    virtual Result<StatsReport> stats() = 0;
    // Idempotent; the peer sees its channel close.
    virtual void close() = 0;
};

class WebRtcStack {
public:
    virtual ~WebRtcStack() = default;
    virtual Result<std::shared_ptr<PeerConnection>> create_peer_connection(const PeerConfig& config,
                                                                           PeerHandler handler) = 0;
};

} // namespace p2p
