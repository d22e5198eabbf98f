/*
 * Carries a parameter write from sending to its report, and holds the rules for parameter values
 * and names. `record_write` marks a value as pending, `apply_write_verdicts` moves it to the
 * confirmed or failed side of `ui.batch`, and `take_write_report` turns the batch into one status
 * line once nothing is pending. `reconcile_after_fetch` is another way out for staged values, when
 * a download shows that the vehicle already holds them. Sent and reported values are matched by
 * their bits, so both must be the very same float.
 */
#include "views/parameters/state.hpp"

#include "util/text_format.hpp"
#include "views/parameters/log.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <fmt/format.h>
#include <limits>
#include <utility>

namespace views::parameters {
namespace {

// Stricter than ==: 0 and -0 differ, while a NaN matches itself when the bits agree.
bool same_bits(float a, float b) {
    return std::bit_cast<std::uint32_t>(a) == std::bit_cast<std::uint32_t>(b);
}

bool is_digit(char c) {
    return c >= '0' && c <= '9';
}

// `prefix`, one or more digits, then exactly one of the suffixes to the end.
bool numbered_trim(std::string_view name, std::string_view prefix) {
    // RC10_TRIM with the prefix RC leaves 10_TRIM, two digits and then _TRIM, so it matches;
    // RC_SPEED fails for want of a digit and RC1_OPTION for its suffix.
    if (!name.starts_with(prefix)) return false;
    name.remove_prefix(prefix.size());
    std::size_t digits = 0;
    while (digits < name.size() && is_digit(name[digits]))
        ++digits;
    if (digits == 0) return false;
    const auto rest = name.substr(digits);
    return rest == "_MIN" || rest == "_MAX" || rest == "_TRIM";
}

bool contains_any(std::string_view name, std::initializer_list<std::string_view> parts) {
    for (auto p : parts)
        if (name.find(p) != std::string_view::npos) return true;
    return false;
}

// `value` rounded and clamped to the range of the integer type T, as a float inside that range.
template <class T>
float whole_in_range(float value) {
    // The smallest value and one past the largest are 0 or powers of two, exact as floats; the
    // largest value of a 32- or 64-bit type is not, and its nearest float is one past it.
    const double lo = static_cast<double>(std::numeric_limits<T>::min());
    const double end = std::ldexp(1.0, std::numeric_limits<T>::digits); // one past the largest
    // For 64-bit types `end - 1.0` rounds back to `end` in a double, so the clamp alone cannot
    // keep the value below `end`; the test after the cast does.
    const double whole = std::clamp(std::round(static_cast<double>(value)), lo, end - 1.0);
    float out = static_cast<float>(whole);
    // The int32 limit 2147483647 becomes the float 2147483648, which is `end`; one step toward
    // zero gives 2147483520, the largest float that fits.
    if (static_cast<double>(out) >= end) out = std::nextafter(out, 0.0f);
    // Rounding -0.3 gives -0, which `same_bits` would tell apart from a 0 in a verdict.
    return out == 0.0f ? 0.0f : out; // no -0 for a whole number
}

// A confirmation that came after its write was given up (an echo the link held back): it ends
// the failed write of the name when it is about that write's value, bit for bit.
void confirm_failed_write(ParametersUiState& ui, const protocol::ParamWrite& write) {
    const auto failed = ui.failed_writes.find(write.name);
    if (failed == ui.failed_writes.end() || !same_bits(failed->second, write.value) ||
        !ui.write_errors.contains(write.name))
        return;
    forget_write_failure(ui, write.name);
    // A staged value other than the one written is a change made since: it stays.
    if (const auto edit = ui.edits.find(write.name);
        edit != ui.edits.end() && same_bits(edit->second, write.value))
        ui.edits.erase(edit);
    // Not reported yet, the failure is no longer the batch's to report.
    std::erase_if(ui.batch.failed, [&](const auto& f) { return f.first == write.name; });
    // If the failure was already reported, its batch has been emptied, and this entry lets
    // `take_write_report` show the late confirmation as well.
    ui.batch.confirmed.push_back(write.name);
    ui.batch.last_value = write.value;
}

} // namespace

bool is_integer_param_type(std::uint8_t param_type) {
    return param_type >= param_type_uint8 && param_type <= param_type_int64;
}

float param_value_for_type(float value, std::uint8_t param_type) {
    // NaN has no place in an order, so it must leave before rounding and clamping. Other values
    // are fitted: as uint8, 2.5 becomes 3, 300 becomes 255 and -4 becomes 0.
    if (std::isnan(value)) return value;
    switch (param_type) {
    case param_type_uint8:
        return whole_in_range<std::uint8_t>(value);
    case param_type_int8:
        return whole_in_range<std::int8_t>(value);
    case param_type_uint16:
        return whole_in_range<std::uint16_t>(value);
    case param_type_int16:
        return whole_in_range<std::int16_t>(value);
    case param_type_uint32:
        return whole_in_range<std::uint32_t>(value);
    case param_type_int32:
        return whole_in_range<std::int32_t>(value);
    case param_type_uint64:
        return whole_in_range<std::uint64_t>(value);
    case param_type_int64:
        return whole_in_range<std::int64_t>(value);
    default:
        return value;
    }
}

void record_write(ParametersUiState& ui, const std::string& name, float value) {
    // Must be tested before the new write is added, as the map is no longer empty after that.
    if (ui.pending_writes.empty()) {
        // A new batch: what an earlier one left unreported is reported no more.
        ui.batch = {};
        ui.last_batch_confirmed.clear();
    }
    ui.pending_writes[name] = value;
    forget_write_failure(ui, name);
}

// `name` must not refer to a key inside `write_errors`: the first erase would destroy it before
// the second reads it.
void forget_write_failure(ParametersUiState& ui, const std::string& name) {
    ui.write_errors.erase(name);
    ui.failed_writes.erase(name);
}

void forget_write_failures(ParametersUiState& ui) {
    ui.write_errors.clear();
    ui.failed_writes.clear();
}

void apply_write_verdicts(ParametersUiState& ui, std::span<const protocol::ParamWrite> verdicts) {
    using Verdict = protocol::ParamWrite::Verdict;
    for (const protocol::ParamWrite& write : verdicts) {
        if (write.verdict == Verdict::Pending) continue;
        const auto pending = ui.pending_writes.find(write.name);
        if (pending == ui.pending_writes.end()) {
            if (write.verdict == Verdict::Confirmed) confirm_failed_write(ui, write);
            continue;
        }
        // A name written as 0.15 and then as 0.2 skips the verdict on 0.15 here and stays pending
        // until the one on 0.2.
        if (!same_bits(pending->second, write.value)) continue;
        ui.pending_writes.erase(pending);
        if (write.verdict == Verdict::Confirmed) {
            ui.edits.erase(write.name);
            ui.batch.confirmed.push_back(write.name);
            ui.batch.last_value = write.value;
        } else {
            std::string reason = write_failure_text(write);
            ui.batch.failed.emplace_back(write.name, reason);
            ui.write_errors[write.name] = std::move(reason);
            ui.failed_writes[write.name] = write.value;
        }
    }
}

std::optional<views::Status> take_write_report(ParametersUiState& ui) {
    if (!ui.pending_writes.empty() || ui.batch.empty()) return std::nullopt;
    // Taking the batch out leaves an empty one, which keeps it from being reported twice. It held
    // something, so without failures at least one name was confirmed.
    const WriteBatch batch = std::exchange(ui.batch, {});
    ui.last_batch_confirmed = batch.confirmed;
    using protocol::FeedbackLevel;
    if (batch.failed.empty()) {
        if (batch.confirmed.size() == 1)
            return views::Status{FeedbackLevel::Ok,
                                 fmt::format("{} = {} confirmed", batch.confirmed.back(),
                                             text::shortest_f32(batch.last_value))};
        return views::Status{FeedbackLevel::Ok, fmt::format("{} parameters written and confirmed",
                                                            batch.confirmed.size())};
    }
    const auto& [name, reason] = batch.failed.front();
    // Three confirmed and two failed give "2 of 5 parameter writes failed", with the first failure
    // named and an ellipsis for the other.
    const std::size_t total = batch.confirmed.size() + batch.failed.size();
    if (total == 1)
        return views::Status{FeedbackLevel::Error,
                             fmt::format("Could not write {}: {}", name, reason)};
    return views::Status{FeedbackLevel::Error,
                         fmt::format("{} of {} parameter writes failed — {}: {}{}",
                                     batch.failed.size(), total, name, reason,
                                     batch.failed.size() > 1 ? ", …" : "")};
}

std::string write_failure_text(const protocol::ParamWrite& write) {
    using protocol::ParamWriteFailure;
    // A failure without a code reads as no answer, and so does another value when the reported one
    // is absent.
    switch (write.failure.value_or(ParamWriteFailure::NoAnswer)) {
    case ParamWriteFailure::NoAnswer:
        break;
    case ParamWriteFailure::OtherValue:
        if (!write.reported) break;
        return fmt::format("not confirmed — FC reports {}", text::shortest_f32(*write.reported));
    case ParamWriteFailure::NameTooLong:
        return "not sent — name longer than 16 characters";
    case ParamWriteFailure::NotFinite:
        return "not sent — not a finite number";
    case ParamWriteFailure::NoVehicle:
        return "not sent — no vehicle yet";
    case ParamWriteFailure::TargetChanged:
        return "given up — the parameter target changed";
    }
    return "no response from FC";
}

Outcomes reconcile_after_fetch(ParametersUiState& ui, const protocol::FcState& vehicle) {
    const bool was = ui.was_loading;
    ui.was_loading = vehicle.params_loading;
    Outcomes out;
    // Acts once, on the call that first sees the download ended. It needs an earlier call made
    // while loading, since that one sets `was_loading`.
    if (!was || vehicle.params_loading) return out;

    const auto held = static_cast<std::uint16_t>(vehicle.params.size());
    if (vehicle.param_count != 0 && held < vehicle.param_count) {
        out.push_back(views::Status{protocol::FeedbackLevel::Warn,
                                    fmt::format("{} params missing — click Fetch Params to retry",
                                                vehicle.param_count - held)});
    }
    if (vehicle.params.empty()) return out;

    const auto& params = vehicle.params.get();
    std::size_t reconciled = 0;
    // The predicate may call `forget_write_failure` because that changes other maps, not the one
    // being walked. A name the vehicle lacks stays staged.
    std::erase_if(ui.edits, [&](const auto& entry) {
        const auto it = params.find(entry.first);
        if (it == params.end() || !same_bits(it->second.value, entry.second)) return false;
        forget_write_failure(ui, entry.first);
        ++reconciled;
        return true;
    });
    if (reconciled > 0) {
        log()->info("reconciled {} params (FC already has expected values)", reconciled);
    }
    return out;
}

// With both pending and failed writes gone, a verdict that arrives later finds nothing to match
// and changes nothing.
void clear_param_edits(ParametersUiState& ui) {
    ui.edits.clear();
    ui.pending_writes.clear();
    forget_write_failures(ui);
    ui.batch = {};
    ui.last_batch_confirmed.clear();
    ui.groups.clear();
    ui.groups_for_count = 0;
    ui.close_confirm_open = false;
    ui.pending_load.reset();
    ui.migration.reset();
    ui.review.reset();
}

// Prefix and fragment must both match: COMPASS_OFS_X counts, COMPASS_USE does not.
bool is_vehicle_calibration(std::string_view name) {
    if (name.starts_with("INS_") && contains_any(name, {"OFFS", "SCAL", "TCAL", "CALTEMP"}))
        return true;
    if (name.starts_with("COMPASS_") && contains_any(name, {"OFS", "DIA", "ODI", "MOT", "SCALE"}))
        return true;
    if (name.starts_with("AHRS_TRIM_")) return true;
    if (name == "GND_TEMP" || name == "GND_ABS_PRESS") return true;
    if (name.starts_with("BARO") && contains_any(name, {"GND_PRESS"})) return true;
    if (name.starts_with("ARSPD") && contains_any(name, {"_OFFSET"})) return true;
    // Covers end points as well as trims: SERVO3_MIN counts, SERVO3_FUNCTION does not.
    return numbered_trim(name, "RC") || numbered_trim(name, "SERVO");
}

bool is_param_readonly(std::string_view name, const param_meta::ParamDefs& defs) {
    // A name without a definition passes null, so `is_readonly` has just the name to go by.
    const auto it = defs.find(std::string(name));
    return param_meta::is_readonly(name, it == defs.end() ? nullptr : &it->second);
}

} // namespace views::parameters
