// The parameter download of the session loop against a simulated vehicle on a paced link.
//
// The whole loop runs on a simulated clock: the link carries one frame at a time in each direction
// at the configured bandwidth, the vehicle answers as soon as a request has arrived (PARAM_VALUE
// no faster than its own pacing), and a read with nothing due advances the clock to the next
// arrival (at most the 100 ms read time-out of a socket). Frames can be lost at random in both
// directions.
//
// Counters (simulated time):
//   secs       from the vehicle's first heartbeat until the full list is in the state
//   ideal      packed file: the time the link needs for the file's data frames alone;
//              PARAM_VALUE: the vehicle's pacing times the number of parameters
//   ratio      secs / ideal (goals: packed file 1.15, PARAM_VALUE 1.3, both without loss)
//   complete   1 when every parameter arrived with its exact value
#include "ftp_sim_server.hpp"
#include "mavlink/encode.hpp"
#include "mavlink/messages.hpp"
#include "mavlink/parser.hpp"
#include "serial/mavlink_loop.hpp"
#include "util/log.hpp"

#include <benchmark/benchmark.h>
#include <cmath>
#include <cstring>
#include <deque>
#include <fmt/format.h>
#include <random>

namespace {

using namespace std::chrono_literals;
using Bytes = std::vector<std::uint8_t>;
using Instant = protocol::Instant;

constexpr std::uint16_t param_total = 1000;
constexpr auto read_timeout = 100ms;

struct Scenario {
    bool with_ftp = true;
    double bandwidth = 11520;            // bytes per second (115200 baud)
    std::chrono::microseconds pacing{0}; // between two PARAM_VALUE of the vehicle
    double loss = 0;
    serial::LinkKind kind = serial::LinkKind::Tcp;
};

std::string param_name(int i) {
    const char* groups[] = {"ATC_RAT_PIT_", "ATC_RAT_RLL_", "INS_ACC", "SERVO", "BATT_", "EK3_"};
    return fmt::format("{}{}", groups[i % 6], i);
}
float param_val(int i) {
    return static_cast<float>(i) * 0.37f - 11.0f;
}

// The vehicle, the link and the simulated clock; the loop reads through it.
class SimVehicle final : public serial::Reader {
public:
    SimVehicle(const Scenario& sc, timebase::ManualClock& clock,
               chan::BoundedQueue<tx_thread::Bytes>& uplink)
        : sc_(sc), clock_(clock), uplink_(uplink), rng_(7) {
        std::vector<test_support::PckEntry> entries;
        for (int i = 0; i < param_total; ++i)
            entries.push_back({param_name(i), 4, param_val(i)});
        std::sort(entries.begin(), entries.end(),
                  [](const auto& a, const auto& b) { return a.name < b.name; });
        for (const auto& e : entries) {
            names_.push_back(e.name);
            values_.push_back(static_cast<float>(e.value));
        }
        file_ = test_support::build_param_pck(entries, false);
        if (sc_.with_ftp) server_.add_file("@PARAM/param.pck", file_);
        mavlink::msg::Heartbeat hb;
        hb.type = 2;
        hb.autopilot = 3;
        send(mavlink::encode_v2(1, 1, 0, hb), clock_.steady(), false);
    }

    serial::IoResult read(std::span<std::uint8_t> dest) override {
        pump_uplink();
        if (!downlink_.empty() && downlink_.front().first <= clock_.steady()) {
            Bytes& frame = downlink_.front().second;
            const std::size_t n = std::min(dest.size(), frame.size());
            std::copy_n(frame.begin(), n, dest.begin());
            frame.erase(frame.begin(), frame.begin() + static_cast<std::ptrdiff_t>(n));
            if (frame.empty()) downlink_.pop_front();
            return serial::IoResult::bytes(n);
        }
        auto wait = std::chrono::duration_cast<std::chrono::nanoseconds>(read_timeout);
        if (!downlink_.empty())
            wait = std::min(wait, std::chrono::duration_cast<std::chrono::nanoseconds>(
                                      downlink_.front().first - clock_.steady()));
        clock_.advance(wait);
        return serial::IoResult::timed_out();
    }

    // Ideal time of the packed file's data frames on this link.
    double ftp_ideal_secs() const {
        const double frames = std::ceil(static_cast<double>(file_.size()) / 239.0);
        return frames * (12 + 12 + 239) / sc_.bandwidth;
    }
    bool exact(const protocol::ParamTable& params) const {
        if (params.size() != param_total) return false;
        for (int i = 0; i < param_total; ++i) {
            auto it = params.find(param_name(i));
            if (it == params.end() || it->second.value != param_val(i)) return false;
        }
        return true;
    }

private:
    double frame_secs(std::size_t len) const { return static_cast<double>(len) / sc_.bandwidth; }
    std::chrono::nanoseconds dur(double secs) const {
        return std::chrono::nanoseconds(static_cast<std::int64_t>(secs * 1e9));
    }
    bool lost() { return sc_.loss > 0 && std::uniform_real_distribution<>(0, 1)(rng_) < sc_.loss; }

    // A frame of the vehicle: it leaves when the link is free (and not before `ready`).
    void send(Bytes frame, Instant ready, bool lossy = true) {
        const Instant depart = std::max(ready, downlink_free_);
        const Instant arrive = depart + dur(frame_secs(frame.size()));
        downlink_free_ = arrive;
        if (lossy && lost()) return;
        downlink_.emplace_back(arrive, std::move(frame));
    }

    void pump_uplink() {
        while (auto bytes = uplink_.try_pop()) {
            const Instant arrived =
                std::max(clock_.steady(), uplink_free_) + dur(frame_secs(bytes->size()));
            uplink_free_ = arrived;
            if (lost()) continue;
            auto frame = mavlink::parse_frame(*bytes);
            if (!frame) continue;
            answer(*frame, arrived);
        }
    }

    void send_param(std::uint16_t index, Instant arrived) {
        const Instant ready = std::max(arrived, last_param_ + sc_.pacing);
        last_param_ = ready;
        mavlink::msg::ParamValue pv;
        const std::string& name = names_[index];
        std::memcpy(pv.param_id.data(), name.data(), std::min<std::size_t>(name.size(), 16));
        pv.param_value = values_[index];
        pv.param_type = 9;
        pv.param_index = index;
        pv.param_count = param_total;
        send(mavlink::encode_v2(1, 1, 0, pv), ready);
    }

    void answer(const mavlink::Frame& frame, Instant arrived) {
        if (auto ftp = mavlink::decode_as<mavlink::msg::FileTransferProtocol>(frame)) {
            for (auto& reply : server_.handle(*ftp))
                send(mavlink::encode_v2(1, 1, 0, reply), arrived);
        } else if (mavlink::decode_as<mavlink::msg::ParamRequestList>(frame)) {
            for (std::uint16_t i = 0; i < param_total; ++i)
                send_param(i, arrived);
        } else if (auto read = mavlink::decode_as<mavlink::msg::ParamRequestRead>(frame)) {
            if (read->param_index >= 0 && read->param_index < param_total)
                send_param(static_cast<std::uint16_t>(read->param_index), arrived);
        }
    }

    Scenario sc_;
    timebase::ManualClock& clock_;
    chan::BoundedQueue<tx_thread::Bytes>& uplink_;
    std::mt19937 rng_;
    test_support::FtpSimServer server_;
    Bytes file_;
    std::vector<std::string> names_; // by index (the file's order)
    std::vector<float> values_;
    std::deque<std::pair<Instant, Bytes>> downlink_;
    Instant downlink_free_{};
    Instant uplink_free_{};
    Instant last_param_{};
};

struct Outcome {
    double secs = 0;
    double ideal = 0;
    bool complete = false;
};

Outcome run(const Scenario& sc) {
    timebase::ManualClock clock;
    auto queue = std::make_shared<chan::BoundedQueue<tx_thread::Bytes>>(1 << 16);
    auto drops = std::make_shared<serial::DropCounter>(0);
    tx_thread::ChanWriter writer{queue, drops};
    SimVehicle vehicle(sc, clock, *queue);
    protocol::FcState state;
    serial::SnapshotQueue snapshots;
    serial::CommandQueue commands;
    bool disconnect = false;
    tx_thread::RcOverrideSlot slot;
    tx_thread::SeqCounter seq{0};
    serial::LinkIo io{.writer = writer,
                      .reader = vehicle,
                      .state = state,
                      .snapshots = snapshots,
                      .commands = commands,
                      .recorder = nullptr,
                      .capture = nullptr,
                      .tx_drops = *drops,
                      .disconnect_requested = disconnect,
                      .replay = nullptr,
                      .slot = slot,
                      .seq = seq,
                      .kind = sc.kind,
                      .clock = clock,
                      .proxy = [] { return std::shared_ptr<proxy::ProxyHandle>(); }};
    serial::SessionLoop loop(io);
    const Instant start = clock.steady();
    Outcome out;
    if (!loop.start()) return out;
    bool started = false;
    for (int pass = 0; pass < 200000; ++pass) {
        if (loop.run_pass() == serial::Flow::End) break;
        snapshots.drain();
        started |= loop.loop_state().fetch_active;
        if (started && !loop.loop_state().fetch_active) break;
    }
    out.secs = std::chrono::duration<double>(clock.steady() - start).count();
    out.ideal = sc.with_ftp ? vehicle.ftp_ideal_secs()
                            : param_total * std::chrono::duration<double>(sc.pacing).count();
    out.complete = vehicle.exact(state.params);
    return out;
}

void report(benchmark::State& st, const Outcome& o) {
    st.counters["secs"] = o.secs;
    st.counters["ideal"] = o.ideal;
    st.counters["ratio"] = o.ideal > 0 ? o.secs / o.ideal : 0;
    st.counters["complete"] = o.complete ? 1 : 0;
}

void quiet_logs() {
    logging::get("skarnvelde::serial")->set_level(spdlog::level::warn);
    logging::get("skarnvelde::mavlink_ftp")->set_level(spdlog::level::err);
}

void BM_PackedFile(benchmark::State& st) {
    quiet_logs();
    Scenario sc;
    sc.with_ftp = true;
    sc.bandwidth = static_cast<double>(st.range(0));
    sc.loss = static_cast<double>(st.range(1)) / 100.0;
    Outcome o;
    for (auto _ : st)
        o = run(sc);
    report(st, o);
}
BENCHMARK(BM_PackedFile)
    ->Args({5760, 0})
    ->Args({11520, 0})
    ->Args({11520, 10})
    ->Unit(benchmark::kMillisecond);

// range(2): 1 pulls by index (UDP links).
void BM_ParamValue(benchmark::State& st) {
    quiet_logs();
    Scenario sc;
    if (st.range(2) == 1) sc.kind = serial::LinkKind::UdpOut;
    sc.with_ftp = false;
    sc.pacing = std::chrono::microseconds(st.range(0));
    sc.loss = static_cast<double>(st.range(1)) / 100.0;
    Outcome o;
    for (auto _ : st)
        o = run(sc);
    report(st, o);
}
BENCHMARK(BM_ParamValue)
    ->Args({10000, 0, 0})
    ->Args({10000, 10, 0})
    ->Args({10000, 0, 1})
    ->Args({10000, 10, 1})
    ->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
