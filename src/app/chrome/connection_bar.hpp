#pragma once
// The connection bar's inputs and outcomes, and its decisions, kept out of the drawing code:
// which alarm the link indicator shows and in what colour, the replay-speed selector's values,
// when CONNECT is enabled, what choosing a flight mode or leaving the session-name field asks
// for, and how the port selection follows a port when the list is enumerated again.
//
// The bar draws over the link's form (`LinkArea`) and the session-name field (`SessionArea`),
// which it edits in place, and returns what the operator asked for as outcomes; the application
// applies them in order right after drawing (`App::process_connection_bar_outcomes`).
#include "app/areas.hpp"
#include "app/types.hpp"
#include "model/protocol.hpp"
#include "ui/theme.hpp"
#include "ui/widgets/file_dialog.hpp"
#include "vehicle/vehicle_tables.hpp"
#include "views/toolkit.hpp"

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace app::connection_bar {

// --- Inputs and outcomes -------------------------------------------------------------------------

// What the bar reads besides its areas; prepared by the frame loop.
struct Inputs {
    const protocol::FcState& vehicle;
    bool had_backend = false; // a backend existed before this frame's dialogs ran: the summary
    Tab active_tab = Tab::Status;
    theme::Theme theme = theme::Theme::Light;
    float right_limit_x = 0; // where the header's right side begins (window coordinates)
    // The replay log chooser's answers since the last frame.
    std::vector<file_dialog::Answer> log_answers;
};

// What the operator asked for, applied by the application in the order produced.
struct RefreshPorts { // the port list is open: list the ports again, the selection follows
    bool operator==(const RefreshPorts&) const = default;
};
struct ChooseLogFile { // open the replay log chooser
    file_dialog::Request request;
    bool operator==(const ChooseLogFile&) const = default;
};
struct Status { // a status-line message
    std::string text;
    protocol::FeedbackLevel level = protocol::FeedbackLevel::Warn;
    bool operator==(const Status&) const = default;
};
struct Connect { // CONNECT (or PLAY) with the form of this mode
    ConnMode mode = ConnMode::Serial;
    bool operator==(const Connect&) const = default;
};
struct SelectSystem { // another detected system becomes the target
    std::uint8_t sysid = 0;
    bool operator==(const SelectSystem&) const = default;
};
struct SaveSessionName { // the session's nickname (trimmed; empty removes it)
    std::string nickname;
    bool operator==(const SaveSessionName&) const = default;
};
struct SetMode { // a flight mode change
    std::uint32_t number = 0;
    std::string name;
    bool operator==(const SetMode&) const = default;
};
struct AskDisconnect { // raise the disconnect confirmation
    bool operator==(const AskDisconnect&) const = default;
};
struct AskElrsFix { // raise the ELRS link-mode fix confirmation
    bool operator==(const AskElrsFix&) const = default;
};
using Outcome = std::variant<RefreshPorts, ChooseLogFile, Status, Connect, SelectSystem,
                             SaveSessionName, SetMode, AskDisconnect, AskElrsFix>;
using Outcomes = std::vector<Outcome>;

// --- Colours -------------------------------------------------------------------------------------

inline constexpr theme::Rgba link_green = views::toolkit::green;
inline constexpr theme::Rgba amber = views::toolkit::amber;
inline constexpr theme::Rgba alarm_red = views::toolkit::red;
inline constexpr theme::Rgba alarm_red_dim{121, 28, 28, 140};

// The alarm colour at UI time `t` (s): bright while the integer part of 4·t is even, dim while it
// is odd, so it changes every quarter second.
theme::Rgba blink_colour(double t);

// --- Link indicator ------------------------------------------------------------------------------

inline constexpr float lost_after_s = 3.0f;
inline constexpr float stale_after_s = 1.5f;

enum class LinkAlarm : std::uint8_t { None, Stale, Lost, NoLink };

// Lost beyond 3 s of silence (NoLink when nothing was ever received); stale between 1.5 s and 3 s
// once packets have arrived.
LinkAlarm link_alarm(std::uint64_t packets_rx, float secs_ago);
// Seconds as the nearest whole number, a tie going to the even one (2.5 → 2, 3.5 → 4).
long whole_seconds_even(float secs);

struct IndicatorView {
    LinkAlarm alarm = LinkAlarm::None;
    std::string text; // empty when nothing is shown
    theme::Rgba colour{};
    bool interactive = false; // tooltip and click-to-acknowledge
    bool repaint = false;     // keeps the blinking going without input
    bool operator==(const IndicatorView&) const = default;
};

// Evaluates the indicator: clears `acked` while the link is within 3 s, picks text and colour
// (blinking alarm colour for a lost link until acknowledged, then steady red).
IndicatorView evaluate_indicator(const protocol::LinkStats& stats, bool& acked, double t);

// The indicator is drawn while the vehicle is connected and the Status tab is not shown.
inline bool indicator_drawn(bool connected, Tab active_tab) {
    return connected && active_tab != Tab::Status;
}

// --- Replay speed --------------------------------------------------------------------------------

struct SpeedItem {
    std::uint16_t value; // speed × 20
    std::string_view label;
};
inline constexpr std::array<SpeedItem, 6> speed_items = {
    {{5, "0.25x"}, {10, "0.5x"}, {20, "1x"}, {40, "2x"}, {100, "5x"}, {200, "10x"}}};
inline constexpr double speed_scale = 20.0;

// The selector value of a speed: speed × 20 truncated, held within 0..65535.
std::uint16_t speed_value(double speed);
double speed_of(std::uint16_t value);
// "{}x" with the speed's shortest decimal text.
std::string speed_face(double speed);

// --- Connect form --------------------------------------------------------------------------------

inline constexpr std::array<std::uint32_t, 5> baud_items = {57600, 115200, 230400, 460800, 921600};

struct ModeItem {
    ConnMode mode;
    std::string_view label;
    bool separator_before;
};
inline constexpr std::array<ModeItem, 8> mode_items = {{{ConnMode::Serial, "Serial", false},
                                                        {ConnMode::Crsf, "CRSF (RC Radio)", false},
                                                        {ConnMode::Tcp, "TCP", true},
                                                        {ConnMode::UdpIn, "UDP Server", false},
                                                        {ConnMode::UdpOut, "UDP Client", false},
                                                        {ConnMode::Remote, "Remote (P2P)", false},
                                                        {ConnMode::Demo, "Demo", true},
                                                        {ConnMode::LogFile, "Log File", false}}};

// What CONNECT (or PLAY) depends on.
struct FormFields {
    std::size_t port_count = 0;
    std::string_view net_addr;
    std::string_view pair_code;
    bool log_chosen = false;
};
bool connect_enabled(ConnMode mode, const FormFields& fields);
FormFields form_fields(const LinkArea& link);

// The selected port's label, or `fallback` when the selection is out of range.
std::string port_label(const LinkArea& link, std::string_view fallback);
// Where the selection goes after the port list is replaced: to the new position of the selected
// port's name, 0 when that name is gone; unchanged when no port was selected.
std::size_t follow_port(const std::vector<transport::PortInfo>& old_ports, std::size_t selected,
                        const std::vector<transport::PortInfo>& fresh);

// The position of the port named `name` in the list, which gains it (named and labelled by
// `name`) when the system did not list it: the form shows a port given on the command line.
std::size_t select_port(std::vector<transport::PortInfo>& ports, std::string_view name);

// The replay log's file name (invalid UTF-8 replaced), or "no file".
std::string log_file_label(const std::optional<std::filesystem::path>& path);
// Takes the replay log chooser's answers: a chosen file replaces `tlog_path`, a cancel keeps it,
// a failed chooser is reported on the status line.
Outcomes take_log_answers(LinkArea& link, std::vector<file_dialog::Answer> answers);
inline constexpr std::string_view log_dialog_purpose = "tlog";
file_dialog::Request log_dialog_request();

// --- Link summary --------------------------------------------------------------------------------

// What the summary names as the link, by the mode the link was opened in: its label when there is
// one; otherwise "Demo vehicle", the replay's file name, the selected port of a serial or CRSF
// link ("?" without one), the address field for the network modes.
std::string link_text(const LinkArea& link);
// The baud rate beside the link: only a serial link has one.
std::optional<std::uint32_t> link_baud(const LinkArea& link);
// The Disconnect button's tooltip for the mode the link was opened in.
std::string_view disconnect_tooltip(ConnMode link_mode);

// A connection string of the command line: the form's mode it belongs to and what goes into the
// form's field ("tcp:host:port" -> Tcp and "host:port"; "udpin:", "udpout:" likewise; "remote:"
// the pair code; "tlog:" and "crsf:" their modes; anything else is a serial port's name).
struct PortTarget {
    ConnMode mode = ConnMode::Serial;
    std::string field;
    bool operator==(const PortTarget&) const = default;
};
PortTarget port_target(std::string_view port);
// A protocol not known yet shows "detecting...".
inline bool protocol_pending(std::string_view protocol) {
    return protocol.empty() || protocol == "Auto";
}

// The smallest detected system while none is chosen (nothing is sent for it).
std::optional<std::uint8_t> auto_pick(std::uint8_t selected, const protocol::SysidMap& detected);
// The description of the system, or "sysid {}".
std::string system_text(const protocol::SysidMap& detected, std::uint8_t id);

// The session-name field left with a text other than the one saved last: the text becomes the
// saved one and its trimmed form is to be written as the session's nickname. Call while the
// field has no keyboard focus.
std::optional<SaveSessionName> commit_session_name(SessionArea& session);

// Sorted by name in byte order; entries with equal names keep their order.
std::vector<vehicle::ModeEntry> sort_modes(std::vector<vehicle::ModeEntry> modes);
// The modes offered for the vehicle type, sorted by name.
std::vector<vehicle::ModeEntry> sorted_modes(std::uint8_t vehicle_type);
// The number of the first entry with that name.
std::optional<std::uint32_t> mode_number(const std::vector<vehicle::ModeEntry>& modes,
                                         std::string_view name);
// The mode change for the named mode of the vehicle type; none for a name it does not offer.
std::optional<SetMode> mode_request(std::uint8_t vehicle_type, std::string_view name);

} // namespace app::connection_bar
