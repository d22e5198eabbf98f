/*
 * Maps the connection-state and candidate-type enumerators to fixed words. Both functions return
 * views of string literals, so a result stays valid for the whole run of the program.
 */
#include "link/p2p/webrtc_stack.hpp"

namespace p2p {

std::string_view state_word(PeerState state) {
    switch (state) {
    case PeerState::New:
        return "new";
    case PeerState::Connecting:
        return "connecting";
    case PeerState::Connected:
        return "connected";
    case PeerState::Disconnected:
        return "disconnected";
    case PeerState::Failed:
        return "failed";
    case PeerState::Closed:
        return "closed";
    case PeerState::Unspecified:
        break;
    }
    // Reached by Unspecified and by a value outside the enumerators; with no default case, a
    // compiler can warn when a new state is left out.
    return "Unspecified";
}

std::string_view candidate_type_word(CandidateType type) {
    switch (type) {
    case CandidateType::Host:
        return "Host";
    case CandidateType::Srflx:
        return "Srflx";
    case CandidateType::Prflx:
        return "Prflx";
    case CandidateType::Relay:
        return "Relay";
    case CandidateType::Unspecified:
        break;
    }
    return "Unspecified";
}

} // namespace p2p
