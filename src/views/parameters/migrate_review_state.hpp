#pragma once
// The migration review window's state: the plan of a loaded file's parameters from the release it
// was saved by to the release the vehicle runs, and the operator's row selection. Drawing lives
// with the window; this is the record the Parameters tab keeps while the window is open.
#include "model/protocol.hpp"
#include "params/param_migrate.hpp"

#include <filesystem>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

namespace views::migrate_review {

struct MigrateReview {
    std::string from_version;     // the plan's source release; the operator may change it
    std::string detected_version; // detected for the file
    std::string fc_version;       // the vehicle's release, the plan's target
    std::string vehicle;          // "Copter" or "Plane"
    std::filesystem::path path;   // the loaded file
    std::unordered_map<std::string, float> params; // the file's values
    std::vector<bool> selected;                    // one flag per plan row
    std::string filter;
    std::optional<std::vector<param_migrate::PlanRow>> plan;

    // Recomputes the plan and selects its safe rows: removed parameters, and verified renames
    // whose new name the vehicle has.
    void rebuild(const protocol::ParamTable& vehicle_params);
};

// A row is safe to stage without review.
bool is_safe(const param_migrate::PlanRow& row, const protocol::ParamTable& vehicle_params);

} // namespace views::migrate_review
