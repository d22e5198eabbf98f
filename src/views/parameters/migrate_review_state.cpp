/*
 * Turns a loaded file's parameters into a preselected plan: `rebuild` replaces the plan and then
 * asks `is_safe` about each row, so flag i of `selected` belongs to plan row i, and without a plan
 * there are no flags.
 */
#include "views/parameters/migrate_review_state.hpp"

namespace views::migrate_review {

bool is_safe(const param_migrate::PlanRow& row, const protocol::ParamTable& vehicle_params) {
    if (!row.new_name) return true;
    return row.verified && vehicle_params.contains(*row.new_name);
}

void MigrateReview::rebuild(const protocol::ParamTable& vehicle_params) {
    plan = param_migrate::plan_migration(params, vehicle, from_version, fc_version);
    selected.clear();
    if (!plan) return;
    selected.reserve(plan->size());
    for (const auto& row : *plan)
        selected.push_back(is_safe(row, vehicle_params));
}

} // namespace views::migrate_review
