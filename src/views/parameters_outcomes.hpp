#pragma once
// Applying the Parameters tab's outcomes. The application object calls `process_param_outcomes`
// after each piece of the tab has drawn, handing it the narrow set of its members the outcomes
// touch; nothing here needs a window.
#include "backend.hpp"
#include "params/param_meta.hpp"
#include "params/param_meta_jobs.hpp"
#include "protocol.hpp"
#include "views/parameters_state.hpp"

#include <deque>
#include <functional>
#include <optional>
#include <span>
#include <string>

namespace views::parameters {

// The application's members that outcomes read or change.
struct OutcomeContext {
    ParametersUiState& ui;
    std::optional<FileSession>& session; // at most one open file session
    const protocol::FcState& vehicle;    // the newest vehicle state
    param_meta::DefsState& definitions;  // installed map and the running job's receiver
    backend::Backend* backend = nullptr; // absent before connecting and after a disconnect
    std::function<void(std::uint8_t level, const std::string& text)> log; // console + log
    std::function<void(std::uint8_t level, const std::string& text)>
        set_status; // stamped by the app
    std::span<const param_meta::BakedRow> baked = param_meta::builtin_rows();
};

// Applies the queue from the front; outcomes that steps append (a load's messages, a save's
// status) are applied in the same call.
void process_param_outcomes(OutcomeContext& ctx, Outcomes outcomes);

// The definitions a file session asks for: (vehicle, version), or none without a session.
std::optional<param_meta::SessionDefs> session_defs(const std::optional<FileSession>& session);

} // namespace views::parameters
