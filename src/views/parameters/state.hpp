#pragma once
// The Parameters tab's state and the life of a parameter write.
//
// A value is staged in `edits`, sent after the operator confirmed it (the write is then pending in
// `pending_writes`), and ends when the link engine's verdict on it arrives
// (`apply_write_verdicts`): the engine alone judges the vehicle's echo, and the tab shows its
// answer. A failed write keeps its reason (`write_errors`) and its value (`failed_writes`) until
// the name is written again or its change is dropped, or until the engine confirms that value
// after all: an echo the link held back past the engine's resends. The tab, its dialogs and its
// background checks never touch the link, a file or a file chooser: they return outcomes
// (views/outcome.hpp plus the tab's own kinds below) that the application applies in order
// (app/tabs/parameters.hpp); a chooser's answer comes back as an input of a later draw.
#include "model/command.hpp"
#include "model/protocol.hpp"
#include "params/param_file.hpp"
#include "params/param_meta.hpp"
#include "ui/widgets/file_dialog.hpp"
#include "util/result.hpp"
#include "views/outcome.hpp"
#include "views/parameters/migrate_review_state.hpp"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <unordered_map>
#include <utility>
#include <variant>
#include <vector>

namespace views::parameters {

using Instant = timebase::SteadyTime;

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

// The writes sent since none was pending, as their verdicts arrive: what the status bar reports
// when the last of them ends.
struct WriteBatch {
    std::vector<std::string> confirmed; // the names confirmed, in that order
    float last_value = 0;               // the value of the last confirmed write
    std::vector<std::pair<std::string, std::string>> failed; // name, reason
    bool empty() const { return confirmed.empty() && failed.empty(); }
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
    ValueMap edits{};                                // staged, not yet confirmed by the vehicle
    ValueMap pending_writes{};                       // sent, waiting for the link engine's verdict
    WriteBatch batch{};                              // the writes of the batch under way
    std::vector<std::string> last_batch_confirmed{}; // the names the last ended batch confirmed
    std::unordered_map<std::string, std::string> write_errors{}; // failed writes, the reason shown
    ValueMap failed_writes{}; // the value of each write in `write_errors`, as it was sent
    std::set<std::string> write_unchecked{};
    std::set<std::string> reboot_needed{};
    std::uint8_t param_target_sysid = 0;
    std::uint8_t param_target_compid = 1;
    bool confirm_write_open = false;
    bool dismiss_cal_trims = true;
    bool close_confirm_open = false;
    bool was_loading = false;
};

// The tab's own outcomes, beside the common ones (commands, console and status lines, file
// choosers, web addresses), applied by the application after drawing in the order produced.

// Write the tab's staged values over the vehicle's (or the session's) parameters to a file.
struct SaveFile {
    std::filesystem::path path;
    bool operator==(const SaveFile&) const = default;
};
// Read a parameter file and stage it against the vehicle.
struct LoadFile {
    std::filesystem::path path;
    bool operator==(const LoadFile&) const = default;
};
// Open a parameter file for offline editing.
struct OpenSession {
    std::filesystem::path path;
    bool operator==(const OpenSession&) const = default;
};
struct CloseSession {
    bool operator==(const CloseSession&) const = default;
};
// Write the offline session with its staged values to `path`.
struct SaveSession {
    std::filesystem::path path;
    bool operator==(const SaveSession&) const = default;
};
// Decode the offline session with other definitions.
struct SetSessionDefinitions {
    std::string vehicle;
    std::string version;
    bool operator==(const SetSessionDefinitions&) const = default;
};

// One of the tab's own outcomes: the steps the application applies in order, one file job at a
// time.
using FileStep =
    std::variant<SaveFile, LoadFile, OpenSession, CloseSession, SaveSession, SetSessionDefinitions>;

// The file work of a step, run off the UI thread: a read (LoadFile, OpenSession) or a write of
// `rows` (SaveFile, SaveSession), whose rows were laid out on the UI thread before it started.
struct FileJob {
    std::variant<LoadFile, OpenSession, SaveFile, SaveSession> step;
    protocol::ParamTable rows{}; // what a write writes
    ValueMap staged{};           // SaveSession: the staged values it writes
};

// What a file job did, handed back to the UI thread.
struct FileJobResult {
    FileJob job;
    Result<ValueMap> read{};         // a read: the file's values, or why it could not be read
    Result<std::size_t> written = 0; // a write: the rows written, or why it failed
};

using Outcome = views::Outcome<SaveFile, LoadFile, OpenSession, CloseSession, SaveSession,
                               SetSessionDefinitions>;
using Outcomes = views::Outcomes<SaveFile, LoadFile, OpenSession, CloseSession, SaveSession,
                                 SetSessionDefinitions>;

// MAVLink parameter types 1 to 8 (UINT8 ... INT64) hold whole numbers.
bool is_integer_param_type(std::uint8_t param_type);
// The value a parameter of `param_type` can hold: for the integer types, the nearest whole number
// (halves away from zero) within the type's range, as the nearest float inside it; other types,
// and NaN, unchanged. Editors and writes pass every value through it, so that the vehicle is never
// sent a fraction it would cut off.
float param_value_for_type(float value, std::uint8_t param_type);

// A write sent now: pending until the link engine's verdict on this value arrives; an earlier
// failure of the name is forgotten.
void record_write(ParametersUiState& ui, const std::string& name, float value);

// Forgets the failed write of `name` (its reason and its value), or of every name.
void forget_write_failure(ParametersUiState& ui, const std::string& name);
void forget_write_failures(ParametersUiState& ui);

// The link engine's verdicts, oldest first. A verdict ends the pending write of its name when it
// is about the value last sent, bit for bit (a verdict on an older or another tab's write of the
// name is not this write's): a confirmed write drops the staged value, a failed one keeps it and
// records the reason (`write_failure_text`) and the value. With no write of the name pending, a
// `Confirmed` verdict on the value of its failed write, bit for bit, ends the failure: the vehicle
// took the write after all. The staged value goes when it is still that value (one staged since
// stays), and the write joins the batch's confirmed ones. Any other verdict on a name not pending,
// and `Pending`, change nothing.
void apply_write_verdicts(ParametersUiState& ui, std::span<const protocol::ParamWrite> verdicts);

// When the last pending write of a batch has its verdict: the status bar's report of the batch,
// once ("ATC_RAT_RLL_P = 0.135 confirmed", "{n} parameters written and confirmed", or at error
// level "Could not write {name}: {reason}" / "{f} of {n} parameter writes failed — {name}:
// {reason}, …"); nothing while writes are pending or when no verdict came since the last report.
std::optional<views::Status> take_write_report(ParametersUiState& ui);

// The reason shown for a failed write: "no response from FC", "not confirmed — FC reports {}", or
// why it was not sent.
std::string write_failure_text(const protocol::ParamWrite& write);

// After a parameter download has ended: reports missing parameters and drops staged values the
// vehicle already holds bit for bit (writes in flight wait for their verdict).
Outcomes reconcile_after_fetch(ParametersUiState& ui, const protocol::FcState& vehicle);

// Resets the write state (staged, pending, failed), the group list and the load/migration state;
// search, favourites, unticked names, reboot list and target stay.
void clear_param_edits(ParametersUiState& ui);

// Per-vehicle calibration and trim values, which loading a file leaves out by default.
bool is_vehicle_calibration(std::string_view name);

bool is_param_readonly(std::string_view name, const param_meta::ParamDefs& defs);

} // namespace views::parameters
