// The link operations of the application object: each connect operation checks what the operator
// entered, disconnects, writes one console line and starts a native backend whose first command
// is `Connect`; none of them waits for the link. Also the demo start and the disconnect.
#include "app/app.hpp"
#include "app/chrome/connection_bar.hpp"
#include "app/services/log.hpp"
#include "demo/backend_mock.hpp"
#include "util/text_format.hpp"
#include "util/text_parse.hpp"

#include <algorithm>
#include <fmt/format.h>

namespace app {
namespace {

// CRSF telemetry runs at 115200 baud or faster.
constexpr std::uint32_t crsf_min_baud = 115200;

// The connection-string word of a network mode; other modes have none.
std::optional<std::string_view> net_word(ConnMode mode) {
    switch (mode) {
    case ConnMode::Tcp:
        return "tcp";
    case ConnMode::UdpIn:
        return "udpin";
    case ConnMode::UdpOut:
        return "udpout";
    default:
        return std::nullopt;
    }
}

// A connection string as the console shows it: a pair code is a credential.
std::string shown_connection(std::string_view port) {
    constexpr std::string_view remote = "remote:";
    if (!port.starts_with(remote)) return std::string(port);
    return fmt::format("{}{}", remote, mask_pair_code(port.substr(remote.size())));
}

} // namespace

std::string pair_code_from_field(std::string_view text) {
    std::string out(text::trim(text));
    for (char& c : out)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return out;
}

// The common tail of every connect operation.
void App::start_link(protocol::Command::Connect connect, std::string line,
                     std::optional<std::string> label, ConnMode mode) {
    disconnect();
    log(LogLevel::Info, std::move(line));
    backend = services.start_native(std::move(connect), wake);
    share_backend_states();
    link.link_label = std::move(label);
    link.link_mode = mode;
}

bool App::reenumerate_ports() {
    std::vector<transport::PortInfo> fresh = services.list_ports();
    const std::size_t followed = connection_bar::follow_port(link.ports, link.selected_port, fresh);
    link.ports = std::move(fresh);
    if (link.ports.empty()) {
        log(LogLevel::Warn, "No serial ports found");
        return false;
    }
    link.selected_port = followed < link.ports.size() ? followed : 0;
    return true;
}

void App::connect() {
    if (!reenumerate_ports()) return;
    const transport::PortInfo port = link.ports[link.selected_port];
    start_link(protocol::Command::Connect{port.name, link.baud},
               fmt::format("Connecting to {} at {} baud...", port.label, link.baud), port.name,
               ConnMode::Serial);
}

void App::connect_crsf() {
    if (!reenumerate_ports()) return;
    const transport::PortInfo port = link.ports[link.selected_port];
    start_link(protocol::Command::Connect{"crsf:" + port.name, std::max(link.baud, crsf_min_baud)},
               fmt::format("Reading CRSF telemetry from {} (Telem Mirror)...", port.label),
               std::nullopt, ConnMode::Crsf);
}

void App::connect_net() {
    const std::string address(text::trim(link.net_addr));
    if (address.empty()) {
        log(LogLevel::Warn, "Enter a network address (host:port)");
        return;
    }
    const auto word = net_word(link.conn_mode);
    if (!word) {
        app_log()->debug("network connect asked in a mode without a network link");
        return;
    }
    start_link(protocol::Command::Connect{fmt::format("{}:{}", *word, address), 0},
               fmt::format("Connecting {} to {}...", *word, address), address, link.conn_mode);
}

void App::connect_remote() {
    const std::string code = pair_code_from_field(link.remote_pair_code);
    if (code.empty()) {
        log(LogLevel::Warn, "Enter the pair code first");
        return;
    }
    // The console and the log are copied into session folders that can be uploaded: the pair
    // code is the only secret of the link, so it is masked there.
    start_link(protocol::Command::Connect{"remote:" + code, 0},
               fmt::format("Connecting P2P remote ({})...", mask_pair_code(code)), "P2P " + code,
               ConnMode::Remote);
}

void App::connect_tlog() {
    if (!link.tlog_path) {
        log(LogLevel::Warn, "Choose a .tlog file first");
        return;
    }
    const std::string speed = text::shortest_f64(link.replay_speed);
    // The worker opens the path byte for byte; the console shows it readable.
    const std::string path = link.tlog_path->string();
    start_link(
        protocol::Command::Connect{
            fmt::format("tlog:{}:{}:{}", speed, link.replay_loop ? "1" : "0", path), 0},
        fmt::format("Replaying {} at {}x{}...", text_parse::lossy_utf8(path), speed,
                    link.replay_loop ? ", looping" : ""),
        std::nullopt, ConnMode::LogFile);
}

void App::connect_port(const std::string& port) {
    // The form takes the link's mode and address, so a Disconnect leaves the link at hand.
    connection_bar::PortTarget target = connection_bar::port_target(port);
    switch (target.mode) {
    case ConnMode::Tcp:
    case ConnMode::UdpIn:
    case ConnMode::UdpOut: {
        link.conn_mode = target.mode;
        link.net_addr = target.field;
        const std::string_view word = std::string_view(port).substr(0, port.find(':'));
        std::string line = fmt::format("Connecting {} to {}...", word, target.field);
        start_link(protocol::Command::Connect{port, 0}, std::move(line), target.field, target.mode);
        return;
    }
    case ConnMode::Remote:
        link.conn_mode = ConnMode::Remote;
        link.remote_pair_code = pair_code_from_field(target.field);
        connect_remote();
        return;
    case ConnMode::Serial:
        link.conn_mode = ConnMode::Serial;
        link.selected_port = connection_bar::select_port(link.ports, port);
        break;
    case ConnMode::LogFile: // no baud rate
        start_link(protocol::Command::Connect{port, 0}, fmt::format("Opening {}...", port),
                   std::nullopt, ConnMode::LogFile);
        return;
    case ConnMode::Crsf:
    case ConnMode::Demo:
        break;
    }
    start_link(protocol::Command::Connect{port, link.baud},
               fmt::format("Connecting to {} at {} baud...", shown_connection(port), link.baud),
               port, target.mode);
}

void App::start_demo() {
    backend = std::make_unique<demo::MockBackend>(*services.clock);
    share_backend_states();
    link.link_mode = ConnMode::Demo;
    log(LogLevel::Info, "Demo mode started");
}

void App::disconnect() {
    if (backend) {
        if (services.joystick->sending()) {
            // Hand the sticks back: no input on any axis, no buttons, no override.
            auto release = [&]() -> input::JoystickOutcome {
                switch (services.joystick->settings().mode) {
                case input::JoystickMode::ManualControl:
                    return {protocol::Command(
                        protocol::Command::ManualControl{32767, 32767, 32767, 32767, 0})};
                case input::JoystickMode::CrsfOut:
                    return {input::JoystickOutcome::CrsfChannels{}};
                case input::JoystickMode::RcOverride:
                    break;
                }
                return {input::JoystickOutcome::RcOverride{}};
            };
            process_joystick_outcomes({release()});
            services.joystick->reset_output();
        }
        log(LogLevel::Info, "Disconnecting...");
        // The session folder is still known here; the frame loop's teardown does the same when
        // the link closes by itself.
        save_track_snapshot(false);
    }
    sharing.web_tap.reset();
    backend.reset();
    clear_session_state();
    link.link_label.reset();
    share_backend_states();
}

void App::start_elrs_fix() {
    // Two runs would take turns on one port and garble each other's frames.
    if (link.elrs_job) {
        log(LogLevel::Warn, "ELRS fix: a run is already in progress");
        return;
    }
    if (link.selected_port >= link.ports.size()) {
        log(LogLevel::Error, "ELRS fix: no serial port selected");
        return;
    }
    const std::string port = link.ports[link.selected_port].name;
    const std::uint32_t baud = link.baud;
    disconnect();
    log(LogLevel::Info, fmt::format("ELRS fix: opening {} at {} baud...", port, baud));
    auto job = std::make_shared<elrs::ElrsFixJob>();
    elrs::FixRun run;
    run.port_name = port;
    run.baud = baud;
    run.job = job;
    run.wake = wake;
    if (auto started = services.elrs_fix(std::move(run)); !started) {
        const std::string text = fmt::format("ELRS fix failed: {}", started.error());
        log(LogLevel::Error, text);
        set_status(text, protocol::FeedbackLevel::Error);
        return;
    }
    link.elrs_job = std::move(job);
}

} // namespace app
