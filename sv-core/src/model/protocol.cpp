/*
 * Implements the non-trivial behaviour of the vehicle state records: enumeration names to and from
 * text, expiry of timed entries, the reduced high-rate copy, and report ages. Arrival instants
 * mean something on one clock only, so a publisher turns them into ages with `stamp_report_ages`
 * and a holder on another clock turns them back with `take_report_ages`; `report_age` and
 * `report_live` then work from the rebuilt instants. The caller passes `now` in each
 * time-dependent function, so it must come from the same clock as the stored instants.
 */
#include "model/protocol.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <fmt/format.h>

namespace protocol {

FcState::FcState() = default;
FcState::FcState(const FcState&) = default;
FcState::FcState(FcState&&) noexcept = default;
FcState& FcState::operator=(const FcState&) = default;
FcState& FcState::operator=(FcState&&) noexcept = default;
FcState::~FcState() = default;
// Compares the unserialised members too, arrival instants included. A NaN in a plain float field
// makes a state unequal even to its own copy.
bool FcState::operator==(const FcState&) const = default;

// `names` must hold at least `count` entries; with a count of 0 it is not read.
std::string unknown_variant_error(std::string_view name, const std::string_view* names,
                                  std::size_t count) {
    std::string out = fmt::format("unknown variant `{}`, ", name);
    if (count == 0) return out + "there are no variants";
    if (count == 1) return out + fmt::format("expected `{}`", names[0]);
    if (count == 2) return out + fmt::format("expected `{}` or `{}`", names[0], names[1]);
    out += "expected one of ";
    for (std::size_t i = 0; i < count; ++i) {
        if (i > 0) out += ", ";
        out += fmt::format("`{}`", names[i]);
    }
    return out;
}

namespace {

// The position in `names` becomes the enumerator's value, so the table must follow the
// enumeration's order, from 0 without gaps: "High" is found at index 2 and gives
// `StreamPreset::High`.
template <class Enum, std::size_t N>
Result<Enum> enum_from_name(std::string_view name, const std::array<std::string_view, N>& names) {
    for (std::size_t i = 0; i < N; ++i)
        if (names[i] == name) return static_cast<Enum>(i);
    return fail_text(unknown_variant_error(name, names.data(), N));
}

} // namespace

// A value outside the table gives "?", which `feedback_level_from_name` does not accept back.
std::string_view to_string(FeedbackLevel level) {
    const auto i = static_cast<std::size_t>(level);
    return i < feedback_level_names.size() ? feedback_level_names[i] : std::string_view{"?"};
}

std::string_view to_string(StreamPreset preset) {
    const auto i = static_cast<std::size_t>(preset);
    return i < stream_preset_names.size() ? stream_preset_names[i] : std::string_view{"?"};
}

Result<FeedbackLevel> feedback_level_from_name(std::string_view name) {
    return enum_from_name<FeedbackLevel>(name, feedback_level_names);
}

Result<StreamPreset> stream_preset_from_name(std::string_view name) {
    return enum_from_name<StreamPreset>(name, stream_preset_names);
}

bool Parameter::is_modified() const {
    // `!=` on floats: a NaN value differs from every default.
    return default_.has_value() && value != *default_;
}

// Inserting at the front shifts the rows already held, a cost the cap keeps small; the 101st row
// pushes out the oldest.
void DroneCanState::add_log_row(DroneCanLogRow row) {
    log.insert(log.begin(), std::move(row));
    if (log.size() > max_log_rows) log.resize(max_log_rows);
}

void FcState::expire_prearm(Instant now) {
    for (auto it = prearm_failures.begin(); it != prearm_failures.end();) {
        const auto seen = prearm_seen.find(*it);
        bool keep = false;
        if (seen != prearm_seen.end()) {
            // A stamp in the future (clock oddities) counts as age zero.
            const auto age = now > seen->second ? now - seen->second : Instant::duration::zero();
            // The cast drops fractions before comparing: an age of 64.9 s counts as 64 and stays,
            // 65.0 s goes.
            keep =
                std::chrono::duration_cast<std::chrono::seconds>(age).count() <= prearm_keep_secs;
        }
        // `erase` invalidates the erased iterator, so the loop goes on from the one it returns.
        it = keep ? std::next(it) : prearm_failures.erase(it);
    }
    // Must follow the loop, so that the stamps of failures just dropped go too.
    std::erase_if(prearm_seen,
                  [&](const auto& entry) { return !prearm_failures.contains(entry.first); });
}

FastState FcState::to_fast() const {
    FastState fast;
#define SV_PROTOCOL_COPY(type, name) fast.name = name;
    SV_FAST_STATE_FIELDS(SV_PROTOCOL_COPY)
#undef SV_PROTOCOL_COPY
    return fast;
}

namespace {

using Seconds = std::chrono::duration<float>;

// The arrival instant and the serialised age of one kind of report.
struct ReportFields {
    std::optional<Instant> FcState::*at;
    std::optional<float> FcState::*secs_ago;
};
// Indexed by the numeric value of `Report`, so the rows must stay in the order Gps1, Gps2, Ekf.
constexpr std::array<ReportFields, 3> report_fields = {{
    {&FcState::gps_raw_at, &FcState::gps_raw_secs_ago},
    {&FcState::gps2_raw_at, &FcState::gps2_raw_secs_ago},
    {&FcState::ekf_report_at, &FcState::ekf_report_secs_ago},
}};

float seconds_since(Instant at, Instant now) {
    return now > at ? Seconds(now - at).count() : 0.0f;
}

} // namespace

// Overwrites each age, clearing it where no report has arrived, so no age from an earlier stamping
// survives.
void FcState::stamp_report_ages(Instant now) {
    for (const ReportFields& f : report_fields) {
        const std::optional<Instant>& at = this->*f.at;
        this->*f.secs_ago = at ? std::optional(seconds_since(*at, now)) : std::nullopt;
    }
}

void FcState::take_report_ages(Instant now) {
    for (const ReportFields& f : report_fields) {
        const std::optional<float> ago = this->*f.secs_ago;
        // A NaN age (a damaged copy) counts as none, a negative one as zero.
        if (!ago || std::isnan(*ago)) {
            this->*f.at = std::nullopt;
            continue;
        }
        // The upper bound keeps huge or infinite ages within what the clock's integer ticks can
        // hold: 1e9 s is 1e18 ns, below the 64-bit limit of about 9.2e18. NaN has to be sorted out
        // before this, since `clamp` would let it through.
        const auto back =
            std::chrono::duration_cast<Instant::duration>(Seconds(std::clamp(*ago, 0.0f, 1e9f)));
        this->*f.at = now - back;
    }
}

std::optional<float> report_age(const FcState& state, Report report, Instant now) {
    const std::optional<Instant>& at = state.*report_fields[static_cast<std::size_t>(report)].at;
    if (!at) return std::nullopt;
    return seconds_since(*at, now);
}

// Compares in clock durations, without rounding to float: exactly 3 s is still live, one tick more
// is not. An arrival later than `now` counts as live.
bool report_live(const FcState& state, Report report, Instant now) {
    const std::optional<Instant>& at = state.*report_fields[static_cast<std::size_t>(report)].at;
    return at && (now <= *at || now - *at <= report_live_for);
}

bool age_live(std::optional<float> secs_ago) {
    // NaN compares false: not live.
    return secs_ago && *secs_ago <= Seconds(report_live_for).count();
}

std::vector<std::pair<std::uint8_t, std::uint16_t>>
stream_rates_to_pairs(const std::array<std::uint16_t, 5>& rates) {
    // MAVLink data-stream ids: EXTRA1, EXTRA2, POSITION, EXTENDED_STATUS, RC_CHANNELS.
    constexpr std::array<std::uint8_t, 5> stream_ids = {10, 11, 6, 2, 3};
    std::vector<std::pair<std::uint8_t, std::uint16_t>> out;
    out.reserve(stream_ids.size());
    // Pairs by position, so `rates` must follow the order of `stream_ids`: a first rate of 4 gives
    // (10, 4). Rates of 0 are passed on as well.
    for (std::size_t i = 0; i < stream_ids.size(); ++i)
        out.emplace_back(stream_ids[i], rates[i]);
    return out;
}

// The views point at string literals and so stay valid for the whole run.
std::optional<std::string_view> arspd_type_name(int type) {
    switch (type) {
    case 1:
        return "MS4525";
    case 2:
        return "Analog";
    case 3:
        return "MS5525";
    case 4:
        return "MS5525 (0x76)";
    case 5:
        return "MS5525 (0x77)";
    case 6:
        return "SDP3X";
    case 7:
        return "DLVR-5in";
    case 8:
        return "DroneCAN";
    case 9:
        return "DLVR-10in";
    case 10:
        return "DLVR-20in";
    case 11:
        return "DLVR-30in";
    case 12:
        return "DLVR-60in";
    case 13:
        return "NMEA";
    case 14:
        return "MSP";
    case 15:
        return "ASP5033";
    case 16:
        return "ExternalAHRS";
    case 100:
        return "SITL";
    default:
        return std::nullopt;
    }
}

} // namespace protocol
