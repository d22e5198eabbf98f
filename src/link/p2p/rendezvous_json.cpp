// The JSON bodies of the rendezvous exchange and the session-description text.
#include "link/p2p/rendezvous.hpp"
#include "util/json_util.hpp"

#include <array>

namespace p2p {
namespace {

using json_util::Json;

constexpr std::string_view peer_sdp_key = "peer_sdp";
// Compared exactly, so "Offer" is refused. "Unspecified" decodes here, but sdp_type_of in
// webrtc_gst.cpp has no match for it and fails.
constexpr std::array<std::string_view, 5> description_types = {"offer", "answer", "pranswer",
                                                               "rollback", "Unspecified"};

} // namespace

std::string offer_request_body(const P2pConfig& config, std::string_view own_sdp) {
    Json body = Json::object();
    body["pair_code"] = config.pair_code;
    body["role"] = std::string(role_word(config.role));
    // Without an own description this is an empty string; the member itself is still sent.
    body["sdp"] = std::string(own_sdp);
    return json_util::to_text(body);
}

Result<std::optional<std::string>> parse_offer_response(std::string_view body) {
    // The parser keeps the last of repeated members; a repeated answer is refused instead.
    bool repeated_sdp = false;
    // Depth 1 limits the check to members of the outermost object, so a `peer_sdp` nested deeper
    // does not count as a repeat.
    auto parsed = json_util::parse(body, [&](int depth, std::string_view key) {
        if (depth == 1 && key == peer_sdp_key) repeated_sdp = true;
    });
    if (!parsed) return fail_text(parsed.error());
    const Json& value = *parsed;
    if (!value.is_object()) return fail("the response is not a JSON object");
    if (repeated_sdp) return fail("duplicate field `peer_sdp`");
    const auto found = value.find(peer_sdp_key);
    // Missing and null both give success with an empty optional, which signal_loop takes as "not
    // there yet"; the errors around it are reported and retried instead.
    if (found == value.end() || found->is_null()) return std::optional<std::string>();
    if (!found->is_string()) return fail("`peer_sdp` is neither a string nor null");
    return std::optional<std::string>(found->get<std::string>());
}

Result<std::string> encode_session_description(const SessionDescription& description) {
    Json value = Json::object();
    value["type"] = description.type;
    value["sdp"] = description.sdp;
    return json_util::to_text(value);
}

Result<SessionDescription> decode_session_description(std::string_view text) {
    auto parsed = json_util::parse(text);
    if (!parsed) return fail_text(parsed.error());
    if (!parsed->is_object()) return fail("not a JSON object");
    const auto type = parsed->find("type");
    // A member of the wrong type gets the same message as a missing one.
    if (type == parsed->end() || !type->is_string()) return fail("missing field `type`");
    const auto sdp = parsed->find("sdp");
    if (sdp == parsed->end() || !sdp->is_string()) return fail("missing field `sdp`");
    SessionDescription out{type->get<std::string>(), sdp->get<std::string>()};
    // Only the type word is checked; the SDP text passes through unread and is first parsed in
    // to_gst, when the description is applied.
    if (std::find(description_types.begin(), description_types.end(), out.type) ==
        description_types.end())
        return fail("unknown description type `{}`", out.type);
    return out;
}

} // namespace p2p
