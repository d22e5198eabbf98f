#pragma once
// The vehicle state snapshot and the small records that travel with it.
//
// `FcState` describes one connected vehicle as the link engine sees it. The link worker owns the
// live copy and publishes whole copies (snapshots) to the user interface; the demo vehicle makes
// the same record from a simulation; the browser map client reads it back from JSON. Records are
// plain values: a copy never changes after it was taken. Large, rarely changing members live in
// `Cow<T>` (protocol_cow.hpp) so a snapshot copy costs the same with 10 or 1,000 parameters.
//
// The serialised fields of `FcState` and `FastState` are declared once, in the tables below; the
// struct members, the JSON writer and the JSON reader are all generated from them, so their order
// (the JSON member order, part of the wire format) cannot drift.
#include "model/console.hpp"
#include "model/protocol_cow.hpp"
#include "util/clock.hpp"
#include "util/result.hpp"

#include <array>
#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

namespace protocol {

// Monotonic-clock reading; meaningless outside the process.
using Instant = timebase::SteadyTime;
using Bytes = std::vector<std::uint8_t>;

// ---------------------------------------------------------------------------------------------
// Enumerations

// Level of the one-line feedback on the last operator action.
enum class FeedbackLevel : std::uint8_t { Ok, Warn, Error };

// Telemetry-rate preset (kept in the preferences as the bare variant name).
enum class StreamPreset : std::uint8_t { Low, Med, High, Custom };

inline constexpr std::array<std::string_view, 3> feedback_level_names = {"Ok", "Warn", "Error"};
inline constexpr std::array<std::string_view, 4> stream_preset_names = {"Low", "Med", "High",
                                                                        "Custom"};

std::string_view to_string(FeedbackLevel level);
std::string_view to_string(StreamPreset preset);
// Exact, case-sensitive variant names; anything else fails with
// "unknown variant `low`, expected one of `Low`, `Med`, `High`, `Custom`".
Result<FeedbackLevel> feedback_level_from_name(std::string_view name);
Result<StreamPreset> stream_preset_from_name(std::string_view name);

// The error text of a rejected enumeration name, in the form every reader uses:
// "unknown variant `x`, expected `A`" / "expected `A` or `B`" / "expected one of `A`, `B`, `C`".
std::string unknown_variant_error(std::string_view name, const std::string_view* names,
                                  std::size_t count);

// ---------------------------------------------------------------------------------------------
// Small records

// One-line feedback on the last operator action: (message text, level).
struct Feedback {
    std::string message{};
    FeedbackLevel level = FeedbackLevel::Ok;
    bool operator==(const Feedback&) const = default;
};

// MAVLink parameter type numbers (the `param_type` of a parameter): the integer types, and the
// 32-bit float that every value travels as and that values from text files carry.
inline constexpr std::uint8_t param_type_uint8 = 1;
inline constexpr std::uint8_t param_type_int8 = 2;
inline constexpr std::uint8_t param_type_uint16 = 3;
inline constexpr std::uint8_t param_type_int16 = 4;
inline constexpr std::uint8_t param_type_uint32 = 5;
inline constexpr std::uint8_t param_type_int32 = 6;
inline constexpr std::uint8_t param_type_uint64 = 7;
inline constexpr std::uint8_t param_type_int64 = 8;
inline constexpr std::uint8_t param_type_real32 = 9;

// One autopilot parameter. JSON members in declared order.
struct Parameter {
    float value = 0;                 // as reported by the vehicle (every type carried as a float)
    std::uint8_t param_type = 0;     // MAVLink parameter type number
    std::uint16_t index = 0;         // index on the vehicle
    std::optional<float> default_{}; // JSON name "default"; known from the packed parameter file

    // True when a default is known and the value differs from it (a NaN value always differs).
    bool is_modified() const;

    bool operator==(const Parameter&) const = default;
};

// One decoded field of a message-inspector row.
struct MavField {
    std::string name{};
    std::string value{}; // display text
    std::string ty{};    // "bool", "array", "string", "enum", "int" or "float"
    std::string unit{};  // may be empty
    bool operator==(const MavField&) const = default;
};

// One message-inspector row.
struct MavMsgEntry {
    std::uint8_t sysid = 0;
    std::uint8_t compid = 0;
    // Decoded fields of the newest message. Replaced as a whole on every message
    // (`entry.fields = std::move(decoded)`), so copies of the table share the field lists.
    Cow<std::vector<MavField>> fields{};
    std::uint64_t count = 0; // messages received
    float rate_hz = 0;       // messages per second
    float bps = 0;           // bytes per second
    bool operator==(const MavMsgEntry&) const = default;
};

struct LinkStats {
    std::uint64_t packets_rx = 0;   // frames received
    std::uint64_t packets_lost = 0; // frames lost by sequence gaps
    float rx_rate = 0;              // frames per second
    float uptime_secs = 0;          // since the link loop started
    float last_rx_secs_ago = 0;     // since the last frame
    bool operator==(const LinkStats&) const = default;
};

// Position of a running telemetry-log replay. Times are microseconds since the Unix epoch as
// stored in the log.
struct ReplayStatus {
    std::uint64_t pos_us = 0;
    std::uint64_t start_us = 0;
    std::uint64_t end_us = 0;
    float speed = 0;
    bool paused = false;
    bool finished = false;
    bool operator==(const ReplayStatus&) const = default;
};

// One RC override as sent in RC_CHANNELS_OVERRIDE.
struct RcOverrideFrame {
    std::array<std::uint16_t, 16> channels{}; // microseconds; MAVLink meanings of 0 and 65534
    std::uint8_t rate_hz = 0;                 // send rate
    bool wide = false; // true: 16 channels over MAVLink 2; false: 8 over MAVLink 1
    bool operator==(const RcOverrideFrame&) const = default;
};

struct DroneCanNode {
    std::string name{};       // "(unnamed)" when the node sends none
    std::string hw_version{}; // "major.minor"
    std::string sw_version{}; // "major.minor", plus " (commit)" in lower-case hex when reported
    std::string unique_id{};  // 32 upper-case hex digits
    std::optional<Instant> last_seen{}; // last NodeStatus; none while never seen
    std::uint32_t uptime_s = 0;
    std::uint16_t vendor_status = 0;
    std::uint8_t health = 0; // 0 to 3
    std::uint8_t mode = 0;   // 0 to 7
    bool operator==(const DroneCanNode&) const = default;
};

struct DroneCanLogRow {
    std::string source{};
    std::string text{};
    Instant time{}; // arrival
    std::uint8_t node_id = 0;
    std::uint8_t level = 0; // DroneCAN log level 0 to 7
    bool operator==(const DroneCanLogRow&) const = default;
};

struct DroneCanState {
    static constexpr std::size_t max_log_rows = 100;

    std::map<std::uint8_t, DroneCanNode> nodes{}; // by node id
    std::vector<DroneCanLogRow> log{};            // newest first, at most `max_log_rows`
    std::uint64_t frames_rx = 0;                  // CAN frames received while forwarding
    bool forwarding = false;
    std::uint8_t bus = 0; // the CAN bus being forwarded

    // Puts a row at the front and cuts the list to `max_log_rows`.
    void add_log_row(DroneCanLogRow row);

    bool operator==(const DroneCanState&) const = default;
};

struct FtpDirEntry {
    std::string name{};
    std::uint64_t size = 0; // bytes; 0 for directories
    bool is_dir = false;
    bool operator==(const FtpDirEntry&) const = default;
};

// One MAVLink-FTP result for the FTP tab.
struct FtpResultMsg {
    struct Listing {
        std::string path;
        std::vector<FtpDirEntry> entries; // each name once
        bool operator==(const Listing&) const = default;
    };
    struct Downloaded {
        std::string path;
        Bytes data;
        bool operator==(const Downloaded&) const = default;
    };
    struct Uploaded {
        std::string path;
        bool operator==(const Uploaded&) const = default;
    };
    struct Deleted {
        std::string path;
        bool operator==(const Deleted&) const = default;
    };
    struct DirCreated {
        std::string path;
        bool operator==(const DirCreated&) const = default;
    };
    struct DirRemoved {
        std::string path;
        bool operator==(const DirRemoved&) const = default;
    };
    // The operation failed or was cancelled ("Cancelled").
    struct Failed {
        std::string message;
        bool operator==(const Failed&) const = default;
    };
    using Variant =
        std::variant<Listing, Downloaded, Uploaded, Deleted, DirCreated, DirRemoved, Failed>;

    Variant value;

    template <class T>
    requires std::is_constructible_v<Variant, T&&> &&
        (!std::is_same_v<std::remove_cvref_t<T>, FtpResultMsg>)FtpResultMsg(T&& v)
        : value(std::forward<T>(v)) {}
    FtpResultMsg() = default;

    template <class T>
    bool is() const {
        return std::holds_alternative<T>(value);
    }
    template <class T>
    const T* get_if() const {
        return std::get_if<T>(&value);
    }
    template <class T>
    T* get_if() {
        return std::get_if<T>(&value);
    }

    bool operator==(const FtpResultMsg&) const = default;
};

// Bytes done and bytes total of the running MAVLink-FTP transfer.
struct FtpProgress {
    std::uint32_t done = 0;
    std::uint32_t total = 0;
    bool operator==(const FtpProgress&) const = default;
};

// Why the link engine gave up on a parameter write.
enum class ParamWriteFailure : std::uint8_t {
    NoAnswer,      // the resends were spent without an echo of the name
    OtherValue,    // the vehicle kept answering with another value (`ParamWrite::reported`)
    NameTooLong,   // not sent: the name needs more than the 16 bytes PARAM_SET carries
    NotFinite,     // not sent: NaN or an infinity
    NoVehicle,     // not sent: no target vehicle is known yet
    TargetChanged, // given up: the parameter traffic turned to another vehicle or component
};

// The link engine's verdict on one parameter write (a `Command::SetParam`): the one judge of
// whether a write took. A write is reported when it goes out (`Pending`) and once more when it
// ends (`Confirmed` or `Failed`); a write refused before sending is reported `Failed` only. A write
// that failed for want of its echo (`NoAnswer`, `OtherValue`) is reported `Confirmed` after all
// when that echo comes later, before the name is written again or the target changes. A newer
// write of the same name takes the place of a pending one, which then ends without a verdict.
struct ParamWrite {
    enum class Verdict : std::uint8_t { Pending, Confirmed, Failed };

    std::string name;
    float value = 0; // as the command gave it, bit for bit
    Verdict verdict = Verdict::Pending;
    std::optional<ParamWriteFailure> failure{}; // set when Failed
    std::optional<float> reported{};            // the vehicle's last other value (OtherValue)
    bool operator==(const ParamWrite&) const = default;
};

// Map and array types of the state (named so the field tables stay one row per field).
using ParamTable = std::map<std::string, Parameter>;
using MsgTable = std::map<std::string, MavMsgEntry>; // key "{:03}:{:03}:{}" sysid:compid:name
using SysidMap = std::map<std::uint8_t, std::string>;
using BusKey = std::pair<std::uint8_t, std::uint8_t>; // (system id, component id)
using BusMap = std::map<BusKey, std::string>;
using UartLabels = std::map<std::uint8_t, std::string>;
using TextList = std::vector<std::string>;
using TextSet = std::set<std::string>;
using Channels16 = std::array<std::uint16_t, 16>;
using MagCalPct = std::array<std::uint8_t, 3>;
using MagCalMask = std::array<std::array<std::uint8_t, 10>, 3>;
using OptText = std::optional<std::string>;
using OptFeedback = std::optional<Feedback>;

// ---------------------------------------------------------------------------------------------
// FcState: serialised fields in declared order (= JSON member order).
//
// X(type, name, initial value). Angles are degrees, distances metres, speeds metres per second,
// latitudes and longitudes degrees (WGS84) unless noted. "demo" marks fields that only the demo
// vehicle fills.
// clang-format off
#define SV_FC_STATE_FIELDS(X) \
    X(bool,                  connected,              {})          /* a link is running */ \
    X(std::string,           protocol,               {"MAVLink"}) /* link-kind label, "MAVLink (TCP)" ... */ \
    X(std::optional<ReplayStatus>, replay,           {})          /* only while a log is replayed */ \
    X(std::string,           firmware,               {})          /* "ArduPilot", "PX4", ...; "Error: {}" after a failed open */ \
    X(std::string,           fw_version,             {})          /* AUTOPILOT_VERSION "major.minor.patch" + release type */ \
    X(std::string,           os_version,             {})          \
    X(std::string,           git_hash,               {})          /* flight custom version, hex */ \
    X(std::string,           board,                  {})          /* vehicle type name, "Quadrotor" ... */ \
    X(std::uint32_t,         board_version,          {})          \
    X(std::uint64_t,         uid,                    {})          \
    X(std::string,           craft_name,             {})          /* demo */ \
    X(std::string,           frame_string,           {})          /* boot banner lines */ \
    X(std::string,           board_id,               {})          \
    X(std::string,           rcout_string,           {})          \
    X(TextList,              imu_strings,            {})          \
    X(float,                 roll,                   {})          \
    X(float,                 pitch,                  {})          \
    X(float,                 yaw,                    {})          \
    X(float,                 roll_rate,              {})          /* degrees per second */ \
    X(float,                 pitch_rate,             {})          \
    X(float,                 yaw_rate,               {})          \
    X(float,                 des_roll_rate,          {})          /* ATTITUDE_TARGET body rates */ \
    X(float,                 des_pitch_rate,         {})          \
    X(float,                 des_yaw_rate,           {})          \
    X(float,                 nav_roll,               {})          /* NAV_CONTROLLER_OUTPUT */ \
    X(float,                 nav_pitch,              {})          \
    X(float,                 voltage,                {})          /* volts */ \
    X(float,                 current,                {})          /* amperes */ \
    X(std::optional<std::int8_t>, battery_pct,       {})          /* %; none unknown */ \
    X(std::uint8_t,          battery_cells,          {})          /* demo */ \
    X(std::uint16_t,         battery_capacity,       {})          /* mAh, demo */ \
    X(std::uint16_t,         mah_drawn,              {})          /* saturating at 65535 */ \
    X(bool,                  armed,                  {})          \
    X(bool,                  sensor_acc,             {})          /* SYS_STATUS present bits */ \
    X(bool,                  sensor_gyro,            {})          \
    X(bool,                  sensor_baro,            {})          \
    X(bool,                  sensor_mag,             {})          \
    X(bool,                  sensor_gps,             {})          \
    X(bool,                  sensor_airspeed,        {})          \
    X(bool,                  sensor_flow,            {})          \
    X(bool,                  sensor_rangefinder,     {})          \
    X(bool,                  sensor_rc_receiver,     {})          \
    X(bool,                  sensor_ahrs,            {})          \
    X(bool,                  sensor_battery,         {})          \
    X(bool,                  health_acc,             {})          /* SYS_STATUS health bits */ \
    X(bool,                  health_gyro,            {})          \
    X(bool,                  health_baro,            {})          \
    X(bool,                  health_mag,             {})          \
    X(bool,                  health_gps,             {})          \
    X(bool,                  health_airspeed,        {})          \
    X(bool,                  health_flow,            {})          \
    X(bool,                  health_rangefinder,     {})          \
    X(bool,                  health_rc_receiver,     {})          \
    X(bool,                  health_ahrs,            {})          \
    X(bool,                  health_battery,         {})          \
    X(std::uint16_t,         cpu_load,               {})          /* percent */ \
    X(std::optional<std::uint16_t>, cycle_time,      {})          /* µs; none unknown */ \
    X(std::uint16_t,         i2c_errors,             {})          /* demo */ \
    X(float,                 vibe_x,                 {})          /* m/s/s */ \
    X(float,                 vibe_y,                 {})          \
    X(float,                 vibe_z,                 {})          \
    X(std::uint32_t,         clipping_0,             {})          \
    X(std::uint32_t,         clipping_1,             {})          \
    X(std::uint32_t,         clipping_2,             {})          \
    X(OptText,               ext_pos_result,         {})          /* COMMAND_ACK 43003 result name */ \
    X(bool,                  aux65_cmd_high,         {})          \
    X(OptText,               aux65_ack,              {})          /* COMMAND_ACK 218 result name */ \
    X(std::uint8_t,          ekf_src_set_cmd,        {})          \
    X(float,                 ekf_vel_variance,       {})          \
    X(float,                 ekf_pos_horiz_variance, {})          \
    X(float,                 ekf_pos_vert_variance,  {})          \
    X(float,                 ekf_compass_variance,   {})          \
    X(float,                 ekf_terrain_variance,   {})          \
    X(std::uint16_t,         ekf_flags,              {})          \
    X(float,                 ekf_airspeed_variance,  {})          \
    X(float,                 gps_hdop,               {})          \
    X(float,                 gps_vdop,               {})          \
    X(float,                 baro_temp_c,            {})          \
    X(float,                 press_diff_hpa,         {})          \
    X(float,                 wind_dir_deg,           {})          \
    X(float,                 wind_speed,             {})          \
    X(float,                 vcc_v,                  {})          \
    X(float,                 vservo_v,               {})          \
    X(std::uint16_t,         power_flags,            {})          \
    X(bool,                  power_status_seen,      {})          \
    X(float,                 rangefinder_dist_m,     {})          \
    X(float,                 rangefinder_min_m,      {})          \
    X(float,                 rangefinder_max_m,      {})          \
    X(std::uint8_t,          rangefinder_type,       {})          \
    X(bool,                  rangefinder_present,    {})          \
    X(std::uint8_t,          flow_quality,           {})          \
    X(float,                 flow_x,                 {})          \
    X(float,                 flow_y,                 {})          \
    X(bool,                  flow_present,           {})          \
    X(std::string,           gyro_hw,                {})          /* demo */ \
    X(std::string,           acc_hw,                 {})          /* demo */ \
    X(std::string,           baro_hw,                {})          /* demo */ \
    X(std::string,           mag_hw,                 {})          /* demo */ \
    X(std::string,           flight_mode,            {})          \
    X(std::uint8_t,          vehicle_type,           {})          /* MAVLink vehicle type */ \
    X(std::uint8_t,          gps_fix,                {})          \
    X(std::uint8_t,          gps_sats,               {})          \
    X(bool,                  gps_raw_seen,           {})          \
    X(double,                gps_lat,                {})          \
    X(double,                gps_lon,                {})          \
    X(float,                 gps_alt,                {})          /* above mean sea level */ \
    X(float,                 gps_speed,              {})          \
    X(std::uint8_t,          gps2_fix,               {})          \
    X(std::uint8_t,          gps2_sats,              {})          \
    X(bool,                  gps2_raw_seen,          {})          \
    X(double,                gps2_lat,               {})          \
    X(double,                gps2_lon,               {})          \
    X(float,                 gps2_alt,               {})          \
    X(float,                 gps2_hdop,              {})          \
    X(float,                 airspeed,               {})          \
    X(float,                 groundspeed,            {})          \
    X(float,                 alt_msl,                {})          \
    X(float,                 climb,                  {})          \
    X(std::uint16_t,         throttle_pct,           {})          \
    X(double,                ahrs_lat,               {})          /* fused position */ \
    X(double,                ahrs_lon,               {})          \
    X(float,                 ahrs_alt,               {})          \
    X(float,                 alt_rel,                {})          /* above home */ \
    X(float,                 heading,                {})          \
    X(double,                home_lat,               {})          \
    X(double,                home_lon,               {})          \
    X(float,                 home_alt,               {})          \
    X(bool,                  home_valid,             {})          \
    X(double,                origin_lat,             {})          /* EKF origin */ \
    X(double,                origin_lon,             {})          \
    X(bool,                  origin_valid,           {})          \
    X(Cow<ParamTable>,       params,                 {})          /* by name; shared storage */ \
    X(std::uint16_t,         param_count,            {})          /* announced by the vehicle */ \
    X(bool,                  params_loading,         {})          \
    X(std::string,           activity,               {})          /* progress line; empty when idle */ \
    X(TextSet,               prearm_failures,        {})          /* without the "PreArm: " prefix */ \
    X(OptFeedback,           feedback,               {})          \
    X(ConsoleLines,          log_messages,           {})          /* console lines since the last snapshot */ \
    X(Channels16,            servo_raw,              {})          /* microseconds */ \
    X(Channels16,            rc_raw,                 {})          /* microseconds */ \
    X(std::uint8_t,          rc_rssi,                {})          \
    X(SysidMap,              detected_sysids,        {})          /* system id -> description */ \
    X(BusMap,                bus_systems,            {})          /* (sysid, compid) -> description */ \
    X(Cow<MsgTable>,         msg_table,              {})          /* inspector rows; shared storage */ \
    X(LinkStats,             link_stats,             {})          \
    X(UartLabels,            uart_labels,            {})          /* serial port number -> label */ \
    X(std::optional<std::uint8_t>, accel_cal_requested_pos, {})   /* 0..5, 100 success, 200 failure */ \
    X(MagCalPct,             mag_cal_pct,            {})          /* per compass, percent */ \
    X(bool,                  mag_cal_active,         {})          \
    X(MagCalMask,            mag_cal_mask,           {})          /* 80 direction bits per compass */ \
    X(bool,                  elrs_detected,          {})          \
    X(bool,                  telemetry_only,         {})          /* CRSF telemetry-only link */ \
    X(std::optional<float>,  gps_raw_secs_ago,       {})          /* report ages at publication; see below */ \
    X(std::optional<float>,  gps2_raw_secs_ago,      {})          \
    X(std::optional<float>,  ekf_report_secs_ago,    {})

// FastState: the high-rate subset, each a copy of the FcState field of the same name.
// X(type, name)
#define SV_FAST_STATE_FIELDS(X) \
    X(bool,          connected)       \
    X(std::string,   protocol)        \
    X(bool,          armed)           \
    X(std::string,   flight_mode)     \
    X(std::string,   activity)        \
    X(float,         roll)            \
    X(float,         pitch)           \
    X(float,         yaw)             \
    X(float,         roll_rate)       \
    X(float,         pitch_rate)      \
    X(float,         yaw_rate)        \
    X(float,         des_roll_rate)   \
    X(float,         des_pitch_rate)  \
    X(float,         des_yaw_rate)    \
    X(float,         voltage)         \
    X(float,         current)         \
    X(std::optional<std::int8_t>, battery_pct) \
    X(std::uint16_t, mah_drawn)       \
    X(std::uint8_t,  gps_fix)         \
    X(std::uint8_t,  gps_sats)        \
    X(double,        gps_lat)         \
    X(double,        gps_lon)         \
    X(float,         gps_alt)         \
    X(float,         gps_speed)       \
    X(float,         airspeed)        \
    X(float,         groundspeed)     \
    X(float,         alt_msl)         \
    X(float,         climb)           \
    X(std::uint16_t, throttle_pct)    \
    X(double,        ahrs_lat)        \
    X(double,        ahrs_lon)        \
    X(float,         ahrs_alt)        \
    X(float,         alt_rel)         \
    X(float,         heading)         \
    X(double,        home_lat)        \
    X(double,        home_lon)        \
    X(float,         home_alt)        \
    X(bool,          home_valid)      \
    X(Channels16,    servo_raw)       \
    X(Channels16,    rc_raw)          \
    X(std::uint8_t,  rc_rssi)         \
    X(std::uint16_t, cpu_load)        \
    X(std::optional<std::uint16_t>, cycle_time) \
    X(LinkStats,     link_stats)      \
    X(TextSet,       prearm_failures) \
    X(OptFeedback,   feedback)        \
    X(ConsoleLines,  log_messages)    \
    X(std::optional<float>, gps_raw_secs_ago)  \
    X(std::optional<float>, gps2_raw_secs_ago) \
    X(std::optional<float>, ekf_report_secs_ago)
// clang-format on

struct FastState {
#define SV_PROTOCOL_DECLARE(type, name) type name{};
    SV_FAST_STATE_FIELDS(SV_PROTOCOL_DECLARE)
#undef SV_PROTOCOL_DECLARE

    bool operator==(const FastState&) const = default;
};

struct FcState {
#define SV_PROTOCOL_DECLARE(type, name, init) type name init;
    SV_FC_STATE_FIELDS(SV_PROTOCOL_DECLARE)
#undef SV_PROTOCOL_DECLARE

    // ---- Never serialised: travel inside snapshots only. ----
    std::string session_dir{};      // the connection's session recording (lossy UTF-8)
    std::string session_nickname{}; // the recording session's two-word nickname
    // When each pre-arm failure text was last received; in step with `prearm_failures`.
    std::map<std::string, Instant> prearm_seen{};
    Cow<DroneCanState> dronecan_state{}; // shared storage
    // MAVLink-FTP results since the last snapshot, oldest first. Emptied by assignment
    // (`ftp_results = {}`) after a publication, so downloaded data is never copied per snapshot.
    Cow<std::vector<FtpResultMsg>> ftp_results{};
    std::optional<FtpProgress> ftp_progress{}; // absent when no transfer runs
    bool ftp_busy = false;
    // While the running operation waits to start behind the stream of an earlier transfer the
    // vehicle is still sending: the packets that stream has left.
    std::optional<std::uint32_t> ftp_waiting_for{};
    // When the newest report of each kind arrived (GPS_RAW_INT or a CRSF GPS frame, GPS2_RAW,
    // EKF_STATUS_REPORT), on the clock of whoever holds this copy: the link worker stamps them as
    // it folds; a holder on another clock takes them from the `*_secs_ago` fields
    // (`take_report_ages`). None before the first report.
    std::optional<Instant> gps_raw_at{};
    std::optional<Instant> gps2_raw_at{};
    std::optional<Instant> ekf_report_at{};
    // Verdicts on parameter writes since the last snapshot, oldest first (emptied after each
    // publication, like `log_messages`). Not part of the JSON state: they answer this station's
    // own commands, and a viewer of the JSON state sends none.
    std::vector<ParamWrite> param_writes{};

    // Drops pre-arm failures not received within the last 64 whole seconds (or never stamped)
    // and prunes `prearm_seen` to the remaining texts.
    void expire_prearm(Instant now);

    // The high-rate subset; `log_messages` is copied, not drained.
    FastState to_fast() const;

    // The serialised report ages as of `now` (the holder's clock), for a copy that leaves for a
    // reader on another clock: the user interface, the browser viewers.
    void stamp_report_ages(Instant now);
    // The arrival instants on this holder's clock from the ages a copy was published with, taken
    // to be as of `now`.
    void take_report_ages(Instant now);

    // A copy visits every member; compiled once, in protocol.cpp, instead of in every file that
    // passes vehicle states around.
    FcState();
    FcState(const FcState&);
    FcState(FcState&&) noexcept;
    FcState& operator=(const FcState&);
    FcState& operator=(FcState&&) noexcept;
    ~FcState();
    bool operator==(const FcState&) const;
};

// Number of serialised members.
#define SV_PROTOCOL_COUNT3(type, name, init) +1
#define SV_PROTOCOL_COUNT2(type, name) +1
inline constexpr int fc_state_field_count = 0 SV_FC_STATE_FIELDS(SV_PROTOCOL_COUNT3);
inline constexpr int fast_state_field_count = 0 SV_FAST_STATE_FIELDS(SV_PROTOCOL_COUNT2);
#undef SV_PROTOCOL_COUNT3
#undef SV_PROTOCOL_COUNT2
static_assert(fc_state_field_count == 155);
static_assert(fast_state_field_count == 50);

// Names of the FcState members that never reach JSON.
inline constexpr std::array<std::string_view, 12> fc_state_unserialised_names = {
    "session_dir",  "session_nickname", "prearm_seen",     "dronecan_state",
    "ftp_results",  "ftp_progress",     "ftp_waiting_for", "ftp_busy",
    "param_writes", "gps_raw_at",       "gps2_raw_at",     "ekf_report_at"};

// ---------------------------------------------------------------------------------------------
// WebSocket envelope: a fast message ("t":"f") or a full one ("t":"s").
struct WsMessage {
    using Fast = FastState;
    using Full = FcState;
    using Variant = std::variant<FastState, FcState>;

    Variant value{};

    WsMessage(FastState fast) : value(std::move(fast)) {}
    WsMessage(FcState full) : value(std::move(full)) {}

    bool is_fast() const { return value.index() == 0; }
    // "f" or "s".
    std::string_view tag() const { return is_fast() ? "f" : "s"; }

    bool operator==(const WsMessage&) const = default;
};

// ---------------------------------------------------------------------------------------------
// Helpers

// The five telemetry rates of the user interface (Hz, in its order of stream groups) as
// (MAVLink data-stream id, rate) pairs: EXTRA1, EXTRA2, POSITION, EXTENDED_STATUS, RC_CHANNELS.
std::vector<std::pair<std::uint8_t, std::uint16_t>>
stream_rates_to_pairs(const std::array<std::uint16_t, 5>& rates);

// Name of an ARSPD_TYPE number ("MS4525", ..., "SITL"); none for unknown numbers and 0.
std::optional<std::string_view> arspd_type_name(int type);

// Longest a pre-arm failure stays visible without being received again (whole seconds).
inline constexpr std::int64_t prearm_keep_secs = 64;

// ---------------------------------------------------------------------------------------------
// Report freshness
//
// A GPS instance's raw report and the EKF status report hold only while they keep coming: a report
// is live while at most `report_live_for` has passed since it arrived (3.0 s: live; any longer:
// not), the span after which the link itself counts as lost. An older report counts as no report;
// its values stay in the state as last received, for a read-out that says how old they are.
inline constexpr std::chrono::seconds report_live_for{3};

enum class Report : std::uint8_t { Gps1, Gps2, Ekf };

// Seconds since the report arrived, as of `now` on the holder's clock (0 for an arrival later
// than `now`); none before the first report.
std::optional<float> report_age(const FcState& state, Report report, Instant now);
bool report_live(const FcState& state, Report report, Instant now);
// The same for an age as carried in the serialised state (`*_secs_ago`), for a reader without
// the arrival instants (the browser client): live when known and at most 3 s.
bool age_live(std::optional<float> secs_ago);

} // namespace protocol
