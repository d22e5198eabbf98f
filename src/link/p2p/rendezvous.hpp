#pragma once
// Rendezvous signalling: both sides of a peer-to-peer link post their session descriptions under
// a shared pair code to "{base}/api/v1/p2p/offer" until each has the other's.
//
// The pair code is a credential (whoever knows it can take the other side's place): it is made
// from the system's random source, never written to the log in clear (see text::mask_pair_code),
// and only sent to a rendezvous server reached over https:// (plain http only on this computer).
#include "link/p2p/webrtc_stack.hpp"
#include "net/http_client.hpp"
#include "net/http_url.hpp"
#include "util/clock.hpp"
#include "util/result.hpp"

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace p2p {

using namespace std::chrono_literals;

enum class P2pRole { Field, Remote };
// "field" or "remote", the words on the wire.
std::string_view role_word(P2pRole role);

struct P2pConfig {
    std::string rendezvous; // base URL of the rendezvous service
    std::string pair_code;  // sent unchanged
    P2pRole role = P2pRole::Remote;
};

using Progress = std::function<void(std::string_view)>;
using Cancel = std::function<bool()>;

inline constexpr const char* rendezvous_env = "SKARNVELDE_P2P_RENDEZVOUS";
inline constexpr std::string_view offer_path = "/api/v1/p2p/offer";
inline constexpr std::string_view pair_code_alphabet = "ABCDEFGHJKLMNPQRSTUVWXYZ23456789";
inline constexpr std::size_t pair_code_length = 10;
// A rendezvous response above this size is refused.
inline constexpr std::size_t max_response_bytes = 1024 * 1024;

inline constexpr auto exchange_timeout = 300s; // the whole rendezvous, from the start
inline constexpr auto request_timeout = 15s;   // one HTTP request
inline constexpr auto signal_pause = 2s;       // between rendezvous requests
inline constexpr auto cancel_poll = 100ms;     // how often a pause asks the cancel callback

inline constexpr std::string_view no_server_text =
    "no rendezvous server (set the Cloud server URL first)";

// The base URL: SKARNVELDE_P2P_RENDEZVOUS when it is set and valid UTF-8 (as is, even empty),
// else `configured` (the application passes the cloud settings' server URL).
std::string rendezvous_url(std::string_view configured);

// A new pair code: 10 characters drawn uniformly from the 32-character alphabet with the
// system's random source.
std::string generate_pair_code();

// The base URL without its trailing slashes.
using http_url::strip_trailing_slashes;
// Ok for an https:// URL, and for http:// to this computer (localhost, 127.0.0.0/8, [::1]); the
// failure names the "rendezvous server URL".
Result<void> check_base_url(std::string_view base);

// The request body: {"pair_code":"…","role":"…","sdp":"…"}, compact, in that order.
std::string offer_request_body(const P2pConfig& config, std::string_view own_sdp);
// The "peer_sdp" member of a response: a string, or nothing for null or a missing member. Other
// members are ignored; a repeated "peer_sdp", a value of another type, a body that is not one
// JSON object or anything but white space after it are errors.
Result<std::optional<std::string>> parse_offer_response(std::string_view body);

// A session description as JSON text {"type":"…","sdp":"…"}, and back.
Result<std::string> encode_session_description(const SessionDescription& description);
Result<SessionDescription> decode_session_description(std::string_view text);

// "{code} {reason phrase}" ("404 Not Found"); the code alone when the phrase is not known.
using http_url::status_text;

// The rendezvous client's options: `timeout` a request, no redirects followed (one would carry
// the pair code to wherever the server points), plain http only on this computer, response
// bodies capped at max_response_bytes.
http_client::Options http_options(std::chrono::milliseconds timeout);

// What one run of the signal loop uses.
struct SignalContext {
    http_client::Client& http; // posts the JSON bodies
    std::string base;          // without trailing slashes
    const P2pConfig& config;
    const Progress& progress;
    const Cancel& cancel;
    timebase::SteadyTime deadline;
    const timebase::Clock& clock;
    const std::function<void(std::chrono::milliseconds)>& sleep;
    std::chrono::milliseconds pause = signal_pause;
    std::chrono::milliseconds poll = cancel_poll;
};

// Posts the own description (or "" when there is none) until the response carries the other
// side's description, and returns it. Problems (no response, a status other than 2xx, an
// unreadable body) are logged, reported as progress and retried after a pause. Fails with
// "cancelled" or "timed out waiting for peer".
Result<std::string> signal_loop(const SignalContext& context,
                                std::optional<std::string_view> own_sdp);

} // namespace p2p
