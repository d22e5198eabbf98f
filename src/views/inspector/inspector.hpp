#pragma once
// The Messages tab: a live MAVLink message inspector. One row per message kind per sending system
// and component with its receive rate, bandwidth and count, a filter over the rows, and the
// decoded fields of each row the operator opens. Asks nothing of the application (its outcomes
// stay empty); the filter and the open rows are the tab's state, owned by the application and
// kept across disconnections.
#include "model/protocol.hpp"
#include "views/inspector/model.hpp"
#include "views/outcome.hpp"

#include <set>
#include <string>

namespace views::inspector {

struct State {
    std::string filter;             // as typed
    std::set<std::string> expanded; // table keys whose field list is open
};

// Only the common kinds.
using Outcomes = views::Outcomes<>;

// Draws the tab into the remaining area of the current window; edits `state` as the operator acts.
Outcomes draw(State& state, const protocol::FcState& fc);

} // namespace views::inspector
