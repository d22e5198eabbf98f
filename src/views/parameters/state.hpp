#pragma once
// The Parameters tab's state and the life of a parameter write.
//
// A value is staged in `edits`, sent after the operator confirmed it (the write is then pending in
// `pending_writes` with its send time), and counts as written only when the vehicle's own report
// of the parameter shows it. The tab, its dialogs and its background checks never touch the link,
// a file or a file chooser: they return `Outcome` values that the application applies in order
// (app/parameter_outcomes.hpp); a chooser's answer comes back as an input of a later draw.
#include "model/command.hpp"
#include "model/protocol.hpp"
#include "params/param_file.hpp"
#include "params/param_meta.hpp"
#include "ui/widgets/file_dialog.hpp"
#include "views/migrate_review_state.hpp"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <utility>
#include <variant>
#include <vector>

namespace views::parameters {

using namespace std::chrono_literals;
using Instant = timebase::SteadyTime;

// A write the vehicle has not echoed within this time has failed.
inline constexpr auto write_timeout = 5s;
// A write confirms when the echo is within this distance of the sent value...
inline constexpr float confirm_tolerance = 1e-4f;
// ...or, for values smaller than `small_value_limit`, within this fraction of the value.
inline constexpr float small_value_limit = 0.1f;
inline constexpr float small_value_tolerance = 0.001f;

// Status and console levels.
inline constexpr std::uint8_t level_info = 0;
inline constexpr std::uint8_t level_warning = 1;
inline constexpr std::uint8_t level_error = 2;

// MAVLink parameter types, as the record layer names them.
using protocol::param_type_int16;
using protocol::param_type_int32;
using protocol::param_type_int64;
using protocol::param_type_int8;
using protocol::param_type_real32;
using protocol::param_type_uint16;
using protocol::param_type_uint32;
using protocol::param_type_uint64;
using protocol::param_type_uint8;

using ValueMap = param_file::ValueMap;

// The offline editing session of one parameter file.
struct FileSession {
    std::filesystem::path path;  // after a save, the path saved to
    std::string vehicle;         // definitions vehicle name ("ArduCopter" ...)
    std::string version;         // definitions version ("4.6")
    protocol::ParamTable params; // type 9, index 0, no default
};

// A loaded file whose release differs from the vehicle's, waiting for the operator's review.
struct MigrationPending {
    std::string from_version;
    std::string detected_version;
    std::string fc_version;
    std::string vehicle; // "Copter" or "Plane"
    std::filesystem::path path;
    ValueMap params;
};

struct ParametersUiState {
    std::optional<std::size_t> hovered_row{};
    std::string search{};
    std::vector<std::pair<std::string, std::size_t>> groups{}; // (prefix, parameter count)
    std::size_t groups_for_count = 0;
    std::set<std::string> selected_groups{};
    std::set<std::string> favourites{};
    std::optional<std::filesystem::path> pending_load{};
    std::optional<MigrationPending> migration{};
    std::optional<migrate_review::MigrateReview> review{};
    ValueMap edits{};          // staged, not yet confirmed by the vehicle
    ValueMap pending_writes{}; // sent, waiting for the echo
    std::unordered_map<std::string, Instant> write_sent_at{};
    std::unordered_map<std::string, std::string> write_errors{};
    std::set<std::string> write_unchecked{};
    std::set<std::string> reboot_needed{};
    std::uint8_t param_target_sysid = 0;
    std::uint8_t param_target_compid = 1;
    bool confirm_write_open = false;
    bool dismiss_cal_trims = true;
    bool close_confirm_open = false;
    bool was_loading = false;
};

// One action for the application, applied after drawing in the order produced.
struct Outcome {
    struct Send {
        protocol::Command command;
        bool operator==(const Send&) const = default;
    };
    struct SaveFile {
        std::filesystem::path path;
        bool operator==(const SaveFile&) const = default;
    };
    struct LoadFile {
        std::filesystem::path path;
        bool operator==(const LoadFile&) const = default;
    };
    struct OpenSession {
        std::filesystem::path path;
        bool operator==(const OpenSession&) const = default;
    };
    struct CloseSession {
        bool operator==(const CloseSession&) const = default;
    };
    struct SaveSession {
        std::filesystem::path path;
        bool operator==(const SaveSession&) const = default;
    };
    struct SetSessionDefinitions {
        std::string vehicle;
        std::string version;
        bool operator==(const SetSessionDefinitions&) const = default;
    };
    struct Info {
        std::string text;
        bool operator==(const Info&) const = default;
    };
    struct Error {
        std::string text;
        bool operator==(const Error&) const = default;
    };
    struct Status {
        std::uint8_t level = level_info;
        std::string text;
        bool operator==(const Status&) const = default;
    };
    // Open a file chooser; its answer arrives in `TabInputs::file_answers` on a later frame.
    struct ChooseFile {
        file_dialog::Request request;
        bool operator==(const ChooseFile&) const = default;
    };
    // Open a web address (a parameter's documentation) in the desktop's browser.
    struct OpenUrl {
        std::string url;
        bool operator==(const OpenUrl&) const = default;
    };
    using Variant = std::variant<Send, SaveFile, LoadFile, OpenSession, CloseSession, SaveSession,
                                 SetSessionDefinitions, Info, Error, Status, ChooseFile, OpenUrl>;

    Variant value;

    template <class T>
    requires protocol::alternative_of<T, Variant> Outcome(T&& v) : value(std::forward<T>(v)) {}

    template <class T>
    bool is() const {
        return std::holds_alternative<T>(value);
    }
    template <class T>
    const T* get_if() const {
        return std::get_if<T>(&value);
    }

    bool operator==(const Outcome&) const = default;
};

using Outcomes = std::vector<Outcome>;

// MAVLink parameter types 1 to 8 (UINT8 ... INT64) hold whole numbers.
bool is_integer_param_type(std::uint8_t param_type);
// The value a parameter of `param_type` can hold: for the integer types, the nearest whole number
// (halves away from zero) within the type's range, as the nearest float inside it; other types,
// and NaN, unchanged. Editors and writes pass every value through it, so that the vehicle is never
// sent a fraction it would cut off.
float param_value_for_type(float value, std::uint8_t param_type);

// Whether the vehicle's value confirms a sent value (see the tolerances above).
bool write_confirmed(float sent, float reported);

// Ends confirmed writes and fails those older than `write_timeout` (decisions first, then
// applied). Names without a send time never fail.
void poll_writes(ParametersUiState& ui, const protocol::ParamTable& vehicle_params, Instant now);

// After a parameter download has ended: reports missing parameters and drops staged and pending
// values the vehicle already holds bit for bit.
Outcomes reconcile_after_fetch(ParametersUiState& ui, const protocol::FcState& vehicle);

// Resets the write state (staged, pending, failed), the group list and the load/migration state;
// search, favourites, unticked names, reboot list and target stay.
void clear_param_edits(ParametersUiState& ui);

// Per-vehicle calibration and trim values, which loading a file leaves out by default.
bool is_vehicle_calibration(std::string_view name);

bool is_param_readonly(std::string_view name, const param_meta::ParamDefs& defs);

} // namespace views::parameters
