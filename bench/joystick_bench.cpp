// From a gamepad axis event to the RC override frame on the wire: SDL's virtual joystick moves
// its stick, a UI loop paced as the window's (a frame on the pad's event, at most one per refresh
// of a 60 Hz display, and the gamepad poll's repaint requests, one at the engine's next output)
// polls the gamepad engine and hands its RC override frames to the RC-override slot, and the real
// transmit thread writes them to a loopback TCP socket, where a reader parses them and notes when
// each arrives.
//
// 1,000 events, 30 to 70 ms apart, each moving the stick to a new position (a new channel value).
// The argument is the override rate in Hz (50 or 10).
//
// Counters:
//   p50_ms/p99_ms/max_ms  event → first frame on the wire carrying the new value
//   goal_ms               one send interval plus 5 ms (25 ms at 50 Hz)
//   stale_frames          frames that arrived after the new value had, carrying an older one
//   missing               events whose value never reached the wire
#include "app/app.hpp"
#include "app/shell/frame_pacer.hpp"
#include "input/gamepad.hpp"
#include "input/sdl_pads.hpp"
#include "link/tcp.hpp"
#include "link/tx_thread.hpp"
#include "mavlink/messages.hpp"
#include "mavlink/parser.hpp"

#include <SDL.h>
#include <algorithm>
#include <arpa/inet.h>
#include <atomic>
#include <benchmark/benchmark.h>
#include <cmath>
#include <fmt/format.h>
#include <mutex>
#include <netinet/in.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr int events = 1000;
constexpr int display_hz = 60;
constexpr std::uint32_t stick_code = 0x10030; // axis 0

struct Arrival {
    Clock::time_point at;
    std::uint16_t value;
};

// The channel value the engine makes of a raw stick position (as the tab would show it).
std::uint16_t pwm_of(Sint16 raw) {
    const float v = std::clamp(static_cast<float>(raw) / 32767.0F, -1.0F, 1.0F);
    const float us = std::trunc(v * 500.0F + 1500.0F);
    return static_cast<std::uint16_t>(std::clamp(us, 1000.0F, 2000.0F));
}

void BM_AxisToWire(benchmark::State& state) {
    const auto rate = static_cast<std::uint8_t>(state.range(0));
    for (auto _ : state) {
        // The vehicle's end: a loopback listener and its reader.
        const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
        socklen_t len = sizeof addr;
        ::getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &len);
        ::listen(listener, 1);
        auto tcp =
            transport::TcpTransport::connect(fmt::format("127.0.0.1:{}", ntohs(addr.sin_port)));
        if (!tcp) {
            state.SkipWithError(tcp.error().c_str());
            return;
        }
        const int peer = ::accept(listener, nullptr, nullptr);
        std::mutex arrivals_mutex;
        std::vector<Arrival> arrivals;
        std::thread reader([&] {
            mavlink::Parser parser;
            std::array<std::uint8_t, 4096> buf{};
            for (;;) {
                const ssize_t n = ::recv(peer, buf.data(), buf.size(), 0);
                if (n <= 0) return;
                const auto at = Clock::now();
                parser.feed(std::span(buf.data(), static_cast<std::size_t>(n)),
                            [&](const mavlink::Frame& f) {
                                const auto m =
                                    mavlink::decode_as<mavlink::msg::RcChannelsOverride>(f);
                                if (!m) return;
                                std::lock_guard lock(arrivals_mutex);
                                arrivals.push_back({at, m->chan1_raw});
                            });
            }
        });
        auto drops = std::make_shared<transport::DropCounter>(0);
        auto slot = std::make_shared<tx_thread::RcOverrideSlot>();
        slot->set_target_system(1);
        auto writer = (*tcp)->make_writer(drops);
        auto spawned = tx_thread::spawn(std::move(*writer), slot,
                                        std::make_shared<tx_thread::SeqCounter>(0), drops);
        if (!spawned) {
            state.SkipWithError(spawned.error().c_str());
            return;
        }

        std::optional<tx_thread::ChanWriter> queue(std::move(spawned->writer));

        // The pilot's end: a virtual pad found by the engine's Connect.
        SDL_Joystick* stick = nullptr;
        int device = -1;
        input::JoystickSettings settings;
        settings.rate_hz = rate;
        settings.axis_codes = {{stick_code, {input::AxisDest::Kind::RcCh, 1}}};
        input::JoystickState s = input::JoystickState::from_settings(
            settings,
            [&]() -> Result<std::unique_ptr<input::PadLibrary>> {
                auto lib = input::open_sdl_pads();
                device = SDL_JoystickAttachVirtual(SDL_JOYSTICK_TYPE_GAMECONTROLLER, 6, 15, 1);
                stick = SDL_JoystickOpen(device);
                return lib;
            },
            Clock::now());
        input::connect(s, Clock::now());
        input::poll(s, Clock::now(), 3);
        if (!s.active_pad || stick == nullptr) {
            state.SkipWithError("no virtual pad");
            return;
        }
        input::start_sending(s, Clock::now(), 3);

        // The window's loop (app::run_window): SDL's wait pumps the pads every millisecond, a pad
        // event is input and draws a frame at once (at most one per display refresh), and while
        // sending the frame asks for the next one as the app's gamepad poll does.
        app::FramePacer pacer(app::refresh_interval(display_hz));
        const auto repaint = rate >= 50 ? app::repaint_gamepad_fast : app::repaint_gamepad;
        const auto loop_until = [&](Clock::time_point until) {
            for (;;) {
                SDL_Event event;
                while (SDL_PollEvent(&event) != 0)
                    pacer.input();
                const auto now = Clock::now();
                if (const auto due = pacer.next_frame(); due && *due <= now) {
                    for (auto& o : input::poll(s, now, 3))
                        if (auto* rc = std::get_if<input::JoystickOutcome::RcOverride>(&o.value))
                            slot->set(rc->frame);
                    auto after = std::chrono::milliseconds(repaint);
                    if (const auto due = input::next_output(s))
                        after = std::min(after, std::chrono::ceil<std::chrono::milliseconds>(
                                                    std::max(*due - now, Clock::duration{})));
                    pacer.drawn(Clock::now(), after);
                }
                if (Clock::now() >= until) return;
                auto wake = std::min(until, Clock::now() + 1ms);
                if (const auto due = pacer.next_frame()) wake = std::min(wake, *due);
                std::this_thread::sleep_until(wake);
            }
        };

        std::vector<Clock::time_point> moved(events);
        std::vector<std::uint16_t> values(events);
        std::uint16_t last_value = 0;
        loop_until(Clock::now() + 100ms);
        for (int i = 0; i < events; ++i) {
            // A new stick position whose channel value differs from the last one.
            Sint16 raw = static_cast<Sint16>(((i * 7919) % 65535) - 32767);
            if (pwm_of(raw) == last_value)
                raw = static_cast<Sint16>(raw > 0 ? raw - 200 : raw + 200);
            values[static_cast<std::size_t>(i)] = last_value = pwm_of(raw);
            moved[static_cast<std::size_t>(i)] = Clock::now();
            SDL_JoystickSetVirtualAxis(stick, 0, raw);
            loop_until(Clock::now() + 30ms + std::chrono::milliseconds((i * 13) % 41));
        }
        slot->set(std::nullopt);
        std::this_thread::sleep_for(200ms);
        queue.reset(); // closes the queue: the thread ends
        spawned->thread.finish();
        SDL_JoystickClose(stick);
        SDL_JoystickDetachVirtual(device);
        s.pad_library.reset();
        ::shutdown(peer, SHUT_RDWR);
        reader.join();
        ::close(peer);
        ::close(listener);

        // Latency per event, and frames older than a value already on the wire.
        std::vector<double> latency;
        int missing = 0;
        int stale = 0;
        std::size_t a = 0;
        for (int i = 0; i < events; ++i) {
            const auto start = moved[static_cast<std::size_t>(i)];
            const auto end =
                i + 1 < events ? moved[static_cast<std::size_t>(i + 1)] : Clock::time_point::max();
            while (a < arrivals.size() && arrivals[a].at < start)
                ++a;
            bool seen = false;
            for (std::size_t k = a; k < arrivals.size() && arrivals[k].at < end; ++k) {
                if (arrivals[k].value == 0) continue; // release frames at the end
                if (arrivals[k].value == values[static_cast<std::size_t>(i)]) {
                    if (!seen)
                        latency.push_back(
                            std::chrono::duration<double, std::milli>(arrivals[k].at - start)
                                .count());
                    seen = true;
                } else if (seen) {
                    ++stale;
                }
            }
            if (!seen) ++missing;
        }
        std::sort(latency.begin(), latency.end());
        const auto pct = [&](double p) {
            return latency.empty()
                       ? 0.0
                       : latency[std::min(
                             latency.size() - 1,
                             static_cast<std::size_t>(p * static_cast<double>(latency.size())))];
        };
        state.counters["p50_ms"] = pct(0.50);
        state.counters["p99_ms"] = pct(0.99);
        state.counters["max_ms"] = latency.empty() ? 0.0 : latency.back();
        state.counters["goal_ms"] = 1000.0 / rate + 5.0;
        state.counters["stale_frames"] = stale;
        state.counters["missing"] = missing;
    }
}

BENCHMARK(BM_AxisToWire)
    ->Arg(50)
    ->Arg(10)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

} // namespace

BENCHMARK_MAIN();
