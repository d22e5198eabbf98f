#pragma once
// The one request type that flows from the user interface through the active backend to the link
// engine. A command is a plain value: the sender builds it, hands it over by move and forgets it;
// results only come back through later vehicle-state snapshots.
//
// Every variant is a small record nested in `Command`, so call sites read like the variant names:
//
//     backend.send_command(protocol::Command::SetRelay{.relay = 2, .state = true});
//     if (const auto* relay = cmd.get_if<protocol::Command::SetRelay>()) { ... }
//     std::visit(handler, cmd.value);
//
// The order of the alternatives is part of the record (the variant's position, `index()`).
#include <cstdint>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

namespace protocol {

template <class T, class V>
inline constexpr bool is_alternative_v = false;
template <class T, class... Ts>
inline constexpr bool is_alternative_v<T, std::variant<Ts...>> = (std::is_same_v<T, Ts> || ...);

// T (without reference or const) is one of the alternatives of the variant V.
template <class T, class V>
concept alternative_of = is_alternative_v<std::remove_cvref_t<T>, V>;

struct Command {
    // Open a link: `port` is the connection string (a serial path or a prefixed form such as
    // "tcp:", "udpin:", "udpout:", "remote:", "tlog:", "crsf:"), `baud` the serial speed.
    struct Connect {
        static constexpr std::string_view variant_name = "Connect";
        std::string port;
        std::uint32_t baud = 0;
        bool operator==(const Connect&) const = default;
    };
    struct Disconnect {
        static constexpr std::string_view variant_name = "Disconnect";
        bool operator==(const Disconnect&) const = default;
    };
    struct FetchParams {
        static constexpr std::string_view variant_name = "FetchParams";
        bool operator==(const FetchParams&) const = default;
    };
    struct CancelFetchParams {
        static constexpr std::string_view variant_name = "CancelFetchParams";
        bool operator==(const CancelFetchParams&) const = default;
    };
    // Write one parameter with the given MAVLink parameter type; confirmed by the vehicle's echo.
    struct SetParam {
        static constexpr std::string_view variant_name = "SetParam";
        std::string name;
        float value = 0;
        std::uint8_t param_type = 0;
        bool operator==(const SetParam&) const = default;
    };
    struct Arm {
        static constexpr std::string_view variant_name = "Arm";
        bool operator==(const Arm&) const = default;
    };
    struct Disarm {
        static constexpr std::string_view variant_name = "Disarm";
        bool operator==(const Disarm&) const = default;
    };
    struct Reboot {
        static constexpr std::string_view variant_name = "Reboot";
        bool operator==(const Reboot&) const = default;
    };
    // Accelerometer level calibration.
    struct Calibrate {
        static constexpr std::string_view variant_name = "Calibrate";
        bool operator==(const Calibrate&) const = default;
    };
    struct CalibrateAccel6Point {
        static constexpr std::string_view variant_name = "CalibrateAccel6Point";
        bool operator==(const CalibrateAccel6Point&) const = default;
    };
    struct CalibrateAccelSimple {
        static constexpr std::string_view variant_name = "CalibrateAccelSimple";
        bool operator==(const CalibrateAccelSimple&) const = default;
    };
    // The vehicle is in the calibration position it asked for (the number it asked for).
    struct AccelCalAckPosition {
        static constexpr std::string_view variant_name = "AccelCalAckPosition";
        std::uint8_t position = 0;
        bool operator==(const AccelCalAckPosition&) const = default;
    };
    struct CancelAccelCal {
        static constexpr std::string_view variant_name = "CancelAccelCal";
        bool operator==(const CancelAccelCal&) const = default;
    };
    struct StartMagCal {
        static constexpr std::string_view variant_name = "StartMagCal";
        bool operator==(const StartMagCal&) const = default;
    };
    struct AcceptMagCal {
        static constexpr std::string_view variant_name = "AcceptMagCal";
        bool operator==(const AcceptMagCal&) const = default;
    };
    struct CancelMagCal {
        static constexpr std::string_view variant_name = "CancelMagCal";
        bool operator==(const CancelMagCal&) const = default;
    };
    struct CalibrateGyro {
        static constexpr std::string_view variant_name = "CalibrateGyro";
        bool operator==(const CalibrateGyro&) const = default;
    };
    struct CalibrateBaro {
        static constexpr std::string_view variant_name = "CalibrateBaro";
        bool operator==(const CalibrateBaro&) const = default;
    };
    // Compass calibration against a known yaw, degrees.
    struct FixedMagCalYaw {
        static constexpr std::string_view variant_name = "FixedMagCalYaw";
        float yaw_deg = 0;
        bool operator==(const FixedMagCalYaw&) const = default;
    };
    struct SetRelay {
        static constexpr std::string_view variant_name = "SetRelay";
        std::uint8_t relay = 0;
        bool state = false;
        bool operator==(const SetRelay&) const = default;
    };
    // Pulse width in microseconds.
    struct SetServo {
        static constexpr std::string_view variant_name = "SetServo";
        std::uint8_t channel = 0;
        std::uint16_t pwm = 0;
        bool operator==(const SetServo&) const = default;
    };
    // Make this system id the target vehicle.
    struct SelectSysid {
        static constexpr std::string_view variant_name = "SelectSysid";
        std::uint8_t sysid = 0;
        bool operator==(const SelectSysid&) const = default;
    };
    // Use this component for parameters and download its parameters.
    struct SelectParamTarget {
        static constexpr std::string_view variant_name = "SelectParamTarget";
        std::uint8_t sysid = 0;
        std::uint8_t compid = 0;
        bool operator==(const SelectParamTarget&) const = default;
    };
    // Target this (companion) component for parameters and file transfer, and download its
    // parameters.
    struct ForceTargetComponent {
        static constexpr std::string_view variant_name = "ForceTargetComponent";
        std::uint8_t sysid = 0;
        std::uint8_t compid = 0;
        bool operator==(const ForceTargetComponent&) const = default;
    };
    // Log time in microseconds since the Unix epoch.
    struct ReplaySeek {
        static constexpr std::string_view variant_name = "ReplaySeek";
        std::uint64_t pos_us = 0;
        bool operator==(const ReplaySeek&) const = default;
    };
    struct ReplaySetSpeed {
        static constexpr std::string_view variant_name = "ReplaySetSpeed";
        float speed = 0;
        bool operator==(const ReplaySetSpeed&) const = default;
    };
    struct ReplayPause {
        static constexpr std::string_view variant_name = "ReplayPause";
        bool paused = false;
        bool operator==(const ReplayPause&) const = default;
    };
    // One MANUAL_CONTROL sample: the four axes and the button bitmask as MAVLink carries them.
    struct ManualControl {
        static constexpr std::string_view variant_name = "ManualControl";
        std::int16_t x = 0;
        std::int16_t y = 0;
        std::int16_t z = 0;
        std::int16_t r = 0;
        std::uint16_t buttons = 0;
        bool operator==(const ManualControl&) const = default;
    };
    // Degrees; `alt` metres above home.
    struct FlyTo {
        static constexpr std::string_view variant_name = "FlyTo";
        double lat = 0;
        double lon = 0;
        float alt = 0;
        bool operator==(const FlyTo&) const = default;
    };
    struct Takeoff {
        static constexpr std::string_view variant_name = "Takeoff";
        float alt = 0;
        bool operator==(const Takeoff&) const = default;
    };
    // `alt_m` metres above mean sea level.
    struct SetHome {
        static constexpr std::string_view variant_name = "SetHome";
        double lat = 0;
        double lon = 0;
        float alt_m = 0;
        bool operator==(const SetHome&) const = default;
    };
    // Set the EKF global origin.
    struct SetOrigin {
        static constexpr std::string_view variant_name = "SetOrigin";
        double lat = 0;
        double lon = 0;
        float alt_m = 0;
        bool operator==(const SetOrigin&) const = default;
    };
    struct RequestGlobalOrigin {
        static constexpr std::string_view variant_name = "RequestGlobalOrigin";
        bool operator==(const RequestGlobalOrigin&) const = default;
    };
    // Inject one GPS fix (GPS_INPUT); accuracies in metres.
    struct GpsInput {
        static constexpr std::string_view variant_name = "GpsInput";
        double lat = 0;
        double lon = 0;
        float alt_m = 0;
        std::uint8_t gps_id = 0;
        float hacc_m = 0;
        float vacc_m = 0;
        bool operator==(const GpsInput&) const = default;
    };
    struct SetEkfSourceSet {
        static constexpr std::string_view variant_name = "SetEkfSourceSet";
        std::uint8_t set = 0;
        bool operator==(const SetEkfSourceSet&) const = default;
    };
    // Trigger an auxiliary function; `value` is the switch position (0 low, 1 middle, 2 high).
    struct DoAuxFunction {
        static constexpr std::string_view variant_name = "DoAuxFunction";
        std::uint16_t function = 0;
        std::uint8_t value = 0;
        bool operator==(const DoAuxFunction&) const = default;
    };
    // An external position estimate with its accuracy in metres.
    struct ExternalPositionEstimate {
        static constexpr std::string_view variant_name = "ExternalPositionEstimate";
        double lat = 0;
        double lon = 0;
        float acc_m = 0;
        bool operator==(const ExternalPositionEstimate&) const = default;
    };
    // (MAVLink data-stream id, rate in Hz) pairs, normally from protocol::stream_rates_to_pairs.
    // An empty list is valid.
    struct SetStreamRates {
        static constexpr std::string_view variant_name = "SetStreamRates";
        std::vector<std::pair<std::uint8_t, std::uint16_t>> rates;
        bool operator==(const SetStreamRates&) const = default;
    };
    struct SetMode {
        static constexpr std::string_view variant_name = "SetMode";
        std::uint32_t custom_mode = 0;
        bool operator==(const SetMode&) const = default;
    };
    struct FtpListDir {
        static constexpr std::string_view variant_name = "FtpListDir";
        std::string path;
        bool operator==(const FtpListDir&) const = default;
    };
    struct FtpDownloadFile {
        static constexpr std::string_view variant_name = "FtpDownloadFile";
        std::string path;
        bool operator==(const FtpDownloadFile&) const = default;
    };
    // `data` may be empty (an empty file).
    struct FtpUploadFile {
        static constexpr std::string_view variant_name = "FtpUploadFile";
        std::string path;
        std::vector<std::uint8_t> data;
        bool operator==(const FtpUploadFile&) const = default;
    };
    struct FtpDeleteFile {
        static constexpr std::string_view variant_name = "FtpDeleteFile";
        std::string path;
        bool operator==(const FtpDeleteFile&) const = default;
    };
    struct FtpCreateDir {
        static constexpr std::string_view variant_name = "FtpCreateDir";
        std::string path;
        bool operator==(const FtpCreateDir&) const = default;
    };
    struct FtpRemoveDir {
        static constexpr std::string_view variant_name = "FtpRemoveDir";
        std::string path;
        bool operator==(const FtpRemoveDir&) const = default;
    };
    struct FtpCancel {
        static constexpr std::string_view variant_name = "FtpCancel";
        bool operator==(const FtpCancel&) const = default;
    };
    struct SelectFtpTarget {
        static constexpr std::string_view variant_name = "SelectFtpTarget";
        std::uint8_t sysid = 0;
        std::uint8_t compid = 0;
        bool operator==(const SelectFtpTarget&) const = default;
    };
    struct DroneCanStart {
        static constexpr std::string_view variant_name = "DroneCanStart";
        std::uint8_t bus = 0;
        bool operator==(const DroneCanStart&) const = default;
    };
    struct DroneCanStop {
        static constexpr std::string_view variant_name = "DroneCanStop";
        bool operator==(const DroneCanStop&) const = default;
    };

    using Variant = std::variant<
        Connect, Disconnect, FetchParams, CancelFetchParams, SetParam, Arm, Disarm, Reboot,
        Calibrate, CalibrateAccel6Point, CalibrateAccelSimple, AccelCalAckPosition, CancelAccelCal,
        StartMagCal, AcceptMagCal, CancelMagCal, CalibrateGyro, CalibrateBaro, FixedMagCalYaw,
        SetRelay, SetServo, SelectSysid, SelectParamTarget, ForceTargetComponent, ReplaySeek,
        ReplaySetSpeed, ReplayPause, ManualControl, FlyTo, Takeoff, SetHome, SetOrigin,
        RequestGlobalOrigin, GpsInput, SetEkfSourceSet, DoAuxFunction, ExternalPositionEstimate,
        SetStreamRates, SetMode, FtpListDir, FtpDownloadFile, FtpUploadFile, FtpDeleteFile,
        FtpCreateDir, FtpRemoveDir, FtpCancel, SelectFtpTarget, DroneCanStart, DroneCanStop>;

    static constexpr std::size_t variant_count = std::variant_size_v<Variant>;

    template <class T>
    static constexpr bool is_variant_record = []<std::size_t... I>(std::index_sequence<I...>) {
        return (std::is_same_v<T, std::variant_alternative_t<I, Variant>> || ...);
    }
    (std::make_index_sequence<variant_count>{});

    Variant value;

    // Implicit from any variant record, so `send_command(Command::Arm{})` reads naturally.
    template <alternative_of<Variant> T>
    Command(T&& v) : value(std::forward<T>(v)) {}

    // Copying, moving, destroying and comparing a command visits all of its variants; they are
    // compiled once, in command.cpp, instead of in every file that passes commands around.
    Command(const Command&);
    Command(Command&&) noexcept;
    Command& operator=(const Command&);
    Command& operator=(Command&&) noexcept;
    ~Command();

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

    // Position of the variant in the declared order (0 = Connect ... 48 = DroneCanStop).
    std::size_t index() const { return value.index(); }
    // The variant's name, e.g. "SetRelay".
    std::string_view name() const;

    bool operator==(const Command&) const;
};

static_assert(Command::variant_count == 49);

// The text form used where a command is logged: "Disconnect", "AccelCalAckPosition(3)",
// "SetRelay { relay: 2, state: true }", "Connect { port: \"tcp:1.2.3.4:5760\", baud: 115200 }".
// Texts are quoted with escapes, floats always show a fraction (50.0), lists are bracketed and
// pairs parenthesised.
std::string to_text(const Command& command);

} // namespace protocol
