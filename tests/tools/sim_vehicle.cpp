// sv_sim_vehicle: a simulated ArduPilot copter (tests/support/sim_vehicle_server.hpp) on a loopback
// TCP port, for checking the station over a real link:
//   sv_sim_vehicle [--port N] [--armed] [--param-pck [--cut-tail]] [--ftp-kind K] [--burst-cap N]
//                  [--burst-interval-ms N] [--ftp-file PATH:BYTES]... [--gps-echo N]
//   skarnvelde --port tcp:127.0.0.1:N
// --param-pck offers the parameters as the packed parameter file; --cut-tail loses the last data
// packet of its first burst to each station. --ftp-kind names how its FTP service numbers
// sessions: `ardupilot` (the default: ArduPilot's, as the station numbers them), `numbered` (each
// open a session of its own numbering), `own-session` (one session of its own). --burst-cap sets
// the packets of a burst (2000, ArduPilot's; 500 its earlier version's; 0 the whole file);
// --burst-interval-ms the time between two packets of a burst (0, the default: unpaced; 140 is
// ArduPilot's pace behind a 57,600-baud radio).
// --ftp-file offers a file of that many bytes at that path (a flight log, say), its bytes a
// pattern of their offsets.
// --gps-echo reports every fed GPS fix
// (GPS_INPUT) back as its instance does, the planted origin, its home and an EKF navigating, for
// the assisted launch's wizard; after N reports (0: never) the fed instance falls silent. Serves
// one station after another until SIGINT or SIGTERM and prints every message it receives, one line
// each. SIGUSR1 restarts the vehicle: 4 s deaf and mute, the link left open, then its boot time
// from zero and no file open.
#include "sim_vehicle_server.hpp"

#include <charconv>
#include <csignal>
#include <cstdio>
#include <fmt/format.h>
#include <map>
#include <mutex>
#include <string_view>

namespace {

struct Args {
    std::uint16_t port = 0;
    bool armed = false;
    bool param_pck = false;
    bool cut_tail = false;
    test_support::FtpKind ftp_kind = test_support::FtpKind::ArduPilot;
    std::uint32_t burst_cap = test_support::ardupilot_burst_cap;
    std::uint32_t burst_interval_ms = 0;
    std::map<std::string, std::string> ftp_files;
    bool gps_echo = false;
    std::size_t gps_echo_limit = 0;
};

template <class T>
bool parse_number(std::string_view text, T& out) {
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), out);
    return ec == std::errc{} && end == text.data() + text.size();
}

std::optional<Args> parse_args(int argc, char** argv) {
    Args args;
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (arg == "--armed") {
            args.armed = true;
        } else if (arg == "--param-pck") {
            args.param_pck = true;
        } else if (arg == "--cut-tail") {
            args.cut_tail = true;
        } else if (arg == "--ftp-kind" && i + 1 < argc) {
            const auto kind = test_support::parse_ftp_kind(argv[++i]);
            if (!kind) return std::nullopt;
            args.ftp_kind = *kind;
        } else if (arg == "--burst-cap" && i + 1 < argc) {
            if (!parse_number(argv[++i], args.burst_cap)) return std::nullopt;
        } else if (arg == "--burst-interval-ms" && i + 1 < argc) {
            if (!parse_number(argv[++i], args.burst_interval_ms)) return std::nullopt;
        } else if (arg == "--ftp-file" && i + 1 < argc) {
            const std::string_view spec = argv[++i];
            const auto colon = spec.rfind(':');
            std::size_t bytes = 0;
            if (colon == std::string_view::npos || colon == 0 ||
                !parse_number(spec.substr(colon + 1), bytes))
                return std::nullopt;
            std::string content(bytes, '\0');
            for (std::size_t at = 0; at < bytes; ++at)
                content[at] = static_cast<char>((at * 31 + at / 239) & 0xFF);
            args.ftp_files[std::string(spec.substr(0, colon))] = std::move(content);
        } else if (arg == "--gps-echo" && i + 1 < argc) {
            if (!parse_number(argv[++i], args.gps_echo_limit)) return std::nullopt;
            args.gps_echo = true;
        } else if (arg == "--port" && i + 1 < argc) {
            if (!parse_number(argv[++i], args.port)) return std::nullopt;
        } else {
            return std::nullopt;
        }
    }
    return args;
}

} // namespace

int main(int argc, char** argv) {
    const auto args = parse_args(argc, argv);
    if (!args) {
        fmt::print(stderr, "usage: sv_sim_vehicle [--port N] [--armed] [--param-pck [--cut-tail]] "
                           "[--ftp-kind ardupilot|numbered|own-session] [--burst-cap N] "
                           "[--burst-interval-ms N] "
                           "[--ftp-file PATH:BYTES]... [--gps-echo N]\n");
        return 2;
    }
    // The signals are taken by sigwait below, never by a thread of the server.
    sigset_t stop_signals;
    sigemptyset(&stop_signals);
    sigaddset(&stop_signals, SIGINT);
    sigaddset(&stop_signals, SIGTERM);
    sigaddset(&stop_signals, SIGUSR1);
    pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);

    std::mutex out;
    auto server = test_support::SimVehicleServer::start(
        {.port = args->port,
         .armed = args->armed,
         .param_pck = args->param_pck,
         .cut_tail = args->cut_tail,
         .ftp_kind = args->ftp_kind,
         .burst_cap = args->burst_cap,
         .burst_interval = std::chrono::milliseconds(args->burst_interval_ms),
         .ftp_files = args->ftp_files,
         .gps_echo = args->gps_echo,
         .gps_echo_limit = args->gps_echo_limit,
         .on_line = [&out](const std::string& line) {
             std::lock_guard lock(out);
             fmt::print("{}\n", line);
             std::fflush(stdout);
         }});
    if (!server) {
        fmt::print(stderr, "{}\n", server.error());
        return 1;
    }
    {
        std::lock_guard lock(out);
        fmt::print("listening on 127.0.0.1:{}\n", (*server)->port());
        std::fflush(stdout);
    }
    int signal = 0;
    while (sigwait(&stop_signals, &signal) == 0 && signal == SIGUSR1)
        (*server)->restart(std::chrono::seconds(4));
    (*server)->stop();
    return 0;
}
