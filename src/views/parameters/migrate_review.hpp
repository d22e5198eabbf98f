#pragma once
// The migration review window: the plan of a loaded file's parameters from the release it was
// saved by to the vehicle's release (renamed, rescaled, inverted and removed parameters), with a
// selection the operator stages as edits of the Parameters tab. Staging sends nothing; the
// operator writes the staged values through the Confirm Write dialog as usual.
#include "model/protocol.hpp"
#include "params/param_meta.hpp"
#include "params/param_migrate.hpp"
#include "views/outcome.hpp"
#include "views/parameters/migrate_review_state.hpp"
#include "views/parameters/state.hpp"

#include <string>
#include <string_view>

namespace views::migrate_review {

// A row's status text and whether the operator should look at it before staging.
struct RowStatus {
    std::string text;
    bool needs_review = false;
    bool operator==(const RowStatus&) const = default;
};
RowStatus status(const param_migrate::PlanRow& row, const protocol::ParamTable& vehicle_params);

// Six decimals without trailing zeros or point: 1500 -> "1500", 0.5 -> "0.5", 1e-7 -> "0".
std::string fmt_value(float value);

// The status cell's hover text: the notes, then the unverified warning for unverified renames.
std::string status_tooltip(const param_migrate::PlanRow& row);

// Whether a row passes the search field (upper-cased filter inside the old or new name).
bool row_matches(const param_migrate::PlanRow& row, std::string_view upper_filter);

struct Counts {
    std::size_t touched = 0;
    std::size_t checked = 0;
    std::size_t need_review = 0;
    bool operator==(const Counts&) const = default;
};
Counts counts(const MigrateReview& review, const protocol::ParamTable& vehicle_params);

std::string window_title(const MigrateReview& review);
std::string intro_text(const MigrateReview& review);
// Why there is no plan.
std::string no_plan_text(const MigrateReview& review);

// "Check safe" against the vehicle's parameters as they are now.
void check_safe(MigrateReview& review, const protocol::ParamTable& vehicle_params);
void set_all(MigrateReview& review, bool checked);
// "Migrate from:": plans again from another release (the selection returns to the safe rows).
void choose_source(MigrateReview& review, std::string_view version,
                   const protocol::ParamTable& vehicle_params);

// The window's outcomes: the common kinds only (the console line of a staging). The Parameters
// tab draws the window and passes them on with its own.
using Outcomes = views::Outcomes<>;

// "Stage n changes": takes the review out of the tab, replaces the old names' staged values by the
// new names' values and clears the pending migration.
Outcomes stage(parameters::ParametersUiState& ui, const protocol::ParamTable& vehicle_params,
               const param_meta::ParamDefs& definitions);

// The window, while `review` is set. Closing it keeps the pending migration (and its banner).
Outcomes draw(parameters::ParametersUiState& ui, const protocol::ParamTable& vehicle_params,
              const param_meta::ParamDefs& definitions);

} // namespace views::migrate_review
