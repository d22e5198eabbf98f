// sv_param_pck_station: the station's own link worker (the native backend, as the program runs it)
// connected to a vehicle over TCP, timed until the vehicle's parameters are in the state. The
// station's side of bench/param_pck_pairs.sh, against sv_poor_radio_vehicle.
//
//   sv_param_pck_station PORT [--params N] [--limit-s S]
//
// Connects to tcp:127.0.0.1:PORT and waits for the snapshots: the download has ended when a
// snapshot holds no loading flag and as many parameters as the vehicle announced. Prints one JSON
// line: {"secs": S, "ended": B, "exact": B, "fallback": B, "timeout": B, "params": N}, where secs
// runs from the connect to that snapshot, exact says every parameter of the tests' simulated
// vehicle (N of them, 1000 by default) is there with its value bit for bit, fallback that the
// packed file was given up for the parameter protocol, and timeout that the console reported an
// FTP time-out. Exits 0 when the download ended exact within the limit (default 120 s). The log
// goes to standard error, errors only unless SPDLOG_LEVEL says otherwise.
#include "engine/backend_native.hpp"
#include "param_sim_vehicle.hpp"
#include "util/log.hpp"

#include <charconv>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fmt/format.h>
#include <mutex>
#include <string>
#include <string_view>

namespace {

using Clock = std::chrono::steady_clock;

struct Args {
    std::uint16_t port = 0;
    int params = 1000;
    int limit_s = 120;
};

template <class T>
bool parse_number(std::string_view text, T& out) {
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), out);
    return ec == std::errc{} && end == text.data() + text.size();
}

std::optional<Args> parse_args(int argc, char** argv) {
    Args a;
    if (argc < 2 || !parse_number(std::string_view(argv[1]), a.port)) return std::nullopt;
    for (int i = 2; i + 1 < argc; i += 2) {
        const std::string_view arg = argv[i];
        const std::string_view v = argv[i + 1];
        if (!(arg == "--params"    ? parse_number(v, a.params)
              : arg == "--limit-s" ? parse_number(v, a.limit_s)
                                   : false))
            return std::nullopt;
    }
    if (argc % 2 != 0) return std::nullopt;
    return a;
}

// Parameters of the tests' simulated vehicle that `params` lacks or holds with another value.
std::size_t missing(const protocol::ParamTable& params, int count) {
    std::size_t n = 0;
    for (int i = 0; i < count; ++i) {
        const auto it = params.find(test_support::sim_param_name(i));
        const float want = test_support::sim_param_value(i);
        if (it == params.end() || std::memcmp(&it->second.value, &want, sizeof want) != 0) ++n;
    }
    return n;
}

} // namespace

int main(int argc, char** argv) {
    const auto args = parse_args(argc, argv);
    if (!args) {
        fmt::print(stderr, "usage: sv_param_pck_station PORT [--params N] [--limit-s S]\n");
        return 2;
    }
    const char* filter = std::getenv("SPDLOG_LEVEL"); // e.g. info,skarnvelde::mavlink_ftp=debug
    logging::apply_filter(filter != nullptr ? filter : "error");
    char folder[] = "/tmp/sv-param-pck-XXXXXX";
    if (::mkdtemp(folder) == nullptr) {
        fmt::print(stderr, "sv_param_pck_station: no temporary folder: {}\n", std::strerror(errno));
        return 1;
    }

    std::mutex mutex;
    std::condition_variable woken;
    bool wake = false;
    engine::WorkerOptions options;
    options.session_base_dir = [dir = std::filesystem::path(folder)] { return dir; };
    options.enumerate_ports = [] { return Result<std::vector<transport::SystemPort>>{}; };
    options.proxy = [] { return std::shared_ptr<proxy::ProxyHandle>(); };

    const Clock::time_point start = Clock::now();
    auto backend = engine::NativeBackend::start(
        protocol::Command::Connect{fmt::format("tcp:127.0.0.1:{}", args->port), 0},
        std::move(options), engine::worker_shutdown_wait, [&] {
            std::lock_guard lock(mutex);
            wake = true;
            woken.notify_one();
        });

    bool ended = false, fallback = false, timeout = false;
    std::size_t absent = static_cast<std::size_t>(args->params);
    double secs = 0;
    const Clock::time_point limit = start + std::chrono::seconds(args->limit_s);
    while (!ended && Clock::now() < limit) {
        {
            std::unique_lock lock(mutex);
            woken.wait_until(lock, limit, [&] { return wake; });
            wake = false;
        }
        for (const protocol::FcState& s : backend->recv_states()) {
            for (const protocol::ConsoleLine& line : s.log_messages) {
                fallback |= line.text.find("falling back") != std::string::npos;
                timeout |= line.text.find("FTP timeout") != std::string::npos;
            }
            const protocol::ParamTable& params = s.params;
            if (ended || s.params_loading || s.param_count == 0 || params.size() < s.param_count)
                continue;
            ended = true;
            secs = std::chrono::duration<double>(Clock::now() - start).count();
            absent = missing(params, args->params);
        }
    }
    backend.reset();
    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);
    fmt::print("{{\"secs\": {:.3f}, \"ended\": {}, \"exact\": {}, \"fallback\": {}, \"timeout\": "
               "{}, \"params\": {}}}\n",
               secs, ended, ended && absent == 0, fallback, timeout, args->params);
    return ended && absent == 0 ? 0 : 1;
}
