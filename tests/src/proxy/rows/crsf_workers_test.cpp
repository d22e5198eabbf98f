// The CRSF RC rows: rate limits, how long the gamepad's values count, the one-second frame count,
// and frames over UDP (IPv4 and IPv6) and out of a serial line (a pseudo-terminal at 420000 baud).
#include "../proxy_rig.hpp"
#include "periph/crsf.hpp"
#include "proxy/rows/crsf_workers.hpp"

#include <cstdlib>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <mutex>
#include <string>

namespace proxy_rows_crsf_workers_test {

namespace {

using namespace proxy_test;
using proxy::ProxyKind;
using proxy::ProxyOutputConfig;
// Fixed starting point for the rate and age tests, which pass times in as arguments such as t0 +
// 399ms, so they check exact boundaries without sleeping.
const timebase::SteadyTime t0{std::chrono::hours(24)};

proxy::RcValues sticks() {
    proxy::RcValues v{};
    // Each channel gets a value of its own, channel 0 holding 1000 and channel 3 holding 1150, so
    // swapped or shifted channels change the packed frame.
    for (std::size_t i = 0; i < v.size(); ++i)
        v[i] = static_cast<std::uint16_t>(1000 + 50 * i);
    return v;
}

// The expected bytes come from crsf::pack_rc_channels, so the row tests check that exactly these
// bytes arrive, not that the bit layout is right.
Bytes packed(const proxy::RcValues& values) {
    const auto frame = crsf::pack_rc_channels(values);
    return Bytes(frame.begin(), frame.end());
}

TEST(CrsfRate, LimitedToTenToOneHundredFiftyHertz) {
    struct Case {
        std::uint16_t rate_hz;
        std::uint16_t want_hz;
        std::chrono::nanoseconds want_period;
    };
    // Rates below 10 are raised and rates above 150 lowered before the period is derived: 200
    // becomes 150 Hz, and 1,000,000,000 / 150 ns loses its fraction to give 6,666,666 ns. A rate
    // of 0 also becomes 10 Hz, so it still has a finite period.
    const Case cases[] = {
        {0, 10, 100ms},
        {5, 10, 100ms},
        {10, 10, 100ms},
        {50, 50, 20ms},
        {150, 150, std::chrono::nanoseconds(6'666'666)},
        {200, 150, std::chrono::nanoseconds(6'666'666)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.rate_hz);
        EXPECT_EQ(proxy::crsf_rate(c.rate_hz), c.want_hz);
        EXPECT_EQ(proxy::crsf_period(c.rate_hz), c.want_period);
    }
}

TEST(CrsfValues, CountForFourHundredMillisecondsAfterTheyWereSet) {
    proxy::RcSlot slot;
    EXPECT_EQ(proxy::fresh_rc(slot, t0), std::nullopt) << "never set";
    proxy::set_rc(slot, sticks(), t0);
    EXPECT_EQ(proxy::fresh_rc(slot, t0 + 399ms), sticks());
    // The limit is exclusive: values aged 399 ms still count, at exactly 400 ms they do not.
    EXPECT_EQ(proxy::fresh_rc(slot, t0 + 400ms), std::nullopt);
    proxy::set_rc(slot, sticks(), t0 + 1s);
    EXPECT_EQ(proxy::fresh_rc(slot, t0 + 1s), sticks()) << "set again";
    // Clearing takes effect at once, even though the values replaced here have an age of zero.
    proxy::set_rc(slot, std::nullopt, t0 + 1s);
    EXPECT_EQ(proxy::fresh_rc(slot, t0 + 1s), std::nullopt) << "cleared";
}

TEST(CrsfPace, DeadlinesAdvanceByThePeriodAndALateCycleDoesNotCatchUp) {
    proxy::CrsfPace pace(t0, 20ms);
    // The first call aims at t0 + 20 ms. The call at 25 ms aims at 40 ms and so waits 15. The call
    // at 100 ms would aim at 60 ms, already past, so it waits 0 and restarts the schedule at 100
    // ms; the next deadline is then 120 ms.
    EXPECT_EQ(pace.next_wait(t0), 20ms);
    EXPECT_EQ(pace.next_wait(t0 + 25ms), 15ms) << "the deadline, not the wake-up, counts";
    EXPECT_EQ(pace.next_wait(t0 + 100ms), 0ms) << "late: straight on";
    EXPECT_EQ(pace.next_wait(t0 + 100ms), 20ms) << "and from now, no burst";

    for (int i = 0; i < 3; ++i)
        pace.sent();
    // Closing too early returns nothing and keeps the count, so the three frames are still there
    // at exactly one second. Closing then starts a new window from zero, hence 0 a second later.
    EXPECT_EQ(pace.close_window(t0 + 999ms), std::nullopt);
    EXPECT_EQ(pace.close_window(t0 + 1s), 3u);
    EXPECT_EQ(pace.close_window(t0 + 2s), 0u);
}

// A CRSF worker on its own thread with the RC value slot it reads.
class CrsfRun {
public:
    CrsfRun(ProxyOutputConfig row, proxy::WorkerEnv env) {
        context_.row = std::move(row);
        context_.channel = 6;
        context_.state = std::make_shared<proxy::RowState>();
        context_.shared = shared_;
        context_.env = std::move(env);
        // The thread starts last because it reads context_, which must be completely filled in by
        // then. It captures this, so the object has to outlive the thread.
        thread_ = std::thread([this] { proxy::crsf_worker(context_); });
    }
    ~CrsfRun() { stop(); }
    // Can be called more than once: the destructor calls it again, and joinable() skips the second
    // join. Without the join, destroying a running std::thread would end the whole test program.
    void stop() {
        context_.state->stop = true;
        if (thread_.joinable()) thread_.join();
    }
    proxy::RowState& state() { return *context_.state; }
    // Writes to the same SharedSlots object that context_ points to, which is how values reach the
    // running worker.
    void set_rc(std::optional<proxy::RcValues> values, timebase::SteadyTime now) {
        proxy::set_rc(shared_->rc, values, now);
    }

private:
    std::shared_ptr<proxy::SharedSlots> shared_ = std::make_shared<proxy::SharedSlots>();
    proxy::WorkerContext context_;
    std::thread thread_;
};

ProxyOutputConfig crsf_udp_row(std::string host, std::uint16_t port) {
    ProxyOutputConfig r;
    r.kind = ProxyKind::CrsfUdp;
    r.host = std::move(host);
    r.port = port;
    r.enabled = true;
    return r;
}

TEST(CrsfUdpRow, SendsFramesWhileTheValuesAreFreshAndCountsThemBySecond) {
    timebase::ManualClock clock;
    Socket receiver(SOCK_DGRAM);
    const std::uint16_t port = receiver.bind_loopback();
    CrsfRun run(crsf_udp_row("127.0.0.1", port), instant_env(clock));
    // Waiting for the connection first makes the silence checked next mean that values are
    // missing, not that the worker has yet to start.
    ASSERT_TRUE(eventually([&] { return run.state().connected.load(); }));
    EXPECT_EQ(receiver.receive(0ms), std::nullopt) << "no values yet: connected, silent";

    // The manual clock stands still until advanced, so these values stay fresh however long the
    // test really takes.
    run.set_rc(sticks(), clock.steady());
    const auto frame = receiver.receive();
    ASSERT_TRUE(frame);
    EXPECT_EQ(*frame, packed(sticks())) << "one 26-byte frame a datagram";

    clock.advance(1s); // the values are stale from here on
    // One second both outlasts the 400 ms limit and completes a counting window. How many frames
    // went out depends on thread scheduling, so the test asks only for more than zero.
    ASSERT_TRUE(eventually([&] { return run.state().count > 0; })) << "the first second's frames";
    clock.advance(1s);
    EXPECT_TRUE(eventually([&] { return run.state().count == 0; })) << "none in the next";
    EXPECT_EQ(run.state().error.get(), std::nullopt);
}

TEST(CrsfUdpRow, APortWhereNothingListensIsCountedNotFailed) {
    timebase::ManualClock clock;
    const std::uint16_t port = free_port(SOCK_DGRAM);
    CrsfRun run(crsf_udp_row("127.0.0.1", port), instant_env(clock));
    ASSERT_TRUE(eventually([&] { return run.state().connected.load(); }));
    run.set_rc(sticks(), clock.steady());
    // The system reports a refusal only after a datagram has been sent, so the test waits for it.
    // The clock does not move, so the values stay fresh meanwhile.
    ASSERT_TRUE(eventually([&] { return run.state().no_listener.load(); }));
    EXPECT_GE(run.state().refused.load(), 1u);
    EXPECT_TRUE(run.state().connected.load());
    EXPECT_EQ(run.state().error.get(), std::nullopt);

    Socket receiver(SOCK_DGRAM);
    receiver.bind_loopback(port);
    EXPECT_EQ(receiver.receive(), std::optional<Bytes>(packed(sticks())))
        << "the same socket reaches a listener that came later";
}

TEST(CrsfUdpRow, AnIpv6HostIsServedFromAnIpv6Socket) {
    const int fd = ::socket(AF_INET6, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in6 local{};
    local.sin6_family = AF_INET6;
    local.sin6_addr = in6addr_loopback;
    // The port was left at 0, so the system picks a free one and getsockname reads it back below.
    // On failure the descriptor has no owner yet and must be closed here.
    if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0) {
        if (fd >= 0) ::close(fd);
        GTEST_SKIP() << "no IPv6 loopback here";
    }
    Socket receiver = Socket::adopt(fd);
    socklen_t length = sizeof local;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &length);

    timebase::ManualClock clock;
    CrsfRun run(crsf_udp_row("::1", ntohs(local.sin6_port)), instant_env(clock));
    run.set_rc(sticks(), clock.steady());
    pollfd p{fd, POLLIN, 0};
    ASSERT_EQ(::poll(&p, 1, 20'000), 1);
    sockaddr_in6 from{};
    socklen_t from_length = sizeof from;
    // Larger than the 26 bytes expected, so an overlong datagram would show in n instead of being
    // cut to the right size.
    Bytes buffer(64);
    const ssize_t n = ::recvfrom(fd, buffer.data(), buffer.size(), 0,
                                 reinterpret_cast<sockaddr*>(&from), &from_length);
    ASSERT_EQ(n, 26);
    EXPECT_EQ(from.sin6_family, AF_INET6);
}

TEST(CrsfSerialRow, WritesTheFramesToTheLineAt420000Baud) {
    const int master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    ASSERT_GE(master, 0);
    Socket master_end = Socket::adopt(master); // closes it
    // The terminal's other side must be granted and unlocked before the row can open it by the
    // name ptsname returns.
    ASSERT_EQ(::grantpt(master), 0);
    ASSERT_EQ(::unlockpt(master), 0);
    ProxyOutputConfig row;
    row.kind = ProxyKind::CrsfSerial;
    row.serial_port = ::ptsname(master);
    row.baud = 420000;
    row.rate_hz = 150;
    row.enabled = true;

    timebase::ManualClock clock;
    CrsfRun run(row, instant_env(clock));
    ASSERT_TRUE(eventually([&] { return run.state().connected.load(); }))
        << run.state().error.get().value_or("");
    run.set_rc(sticks(), clock.steady());
    Bytes got;
    // A serial line keeps no frame boundaries, so one read may return part of a frame or several.
    // The pieces are collected until a whole frame's length is there.
    ASSERT_TRUE(eventually([&] {
        pollfd p{master, POLLIN, 0};
        if (::poll(&p, 1, 5) == 1) {
            Bytes chunk(256);
            const ssize_t n = ::read(master, chunk.data(), chunk.size());
            if (n > 0) got.insert(got.end(), chunk.begin(), chunk.begin() + n);
        }
        return got.size() >= 26;
    }));
    // More frames may follow while the values stay fresh, so only the first 26 bytes are compared.
    EXPECT_EQ(Bytes(got.begin(), got.begin() + 26), packed(sticks()));
}

TEST(CrsfSerialRow, APortThatDoesNotOpenIsRetriedEverySecond) {
    timebase::ManualClock clock;
    std::mutex mutex;
    std::vector<std::chrono::milliseconds> waits;
    ProxyOutputConfig row;
    row.kind = ProxyKind::CrsfSerial;
    row.serial_port = "/dev/skarnvelde-no-such-port";
    row.enabled = true;
    // The hook runs on the worker's thread, so the mutex guards the vector. Both are declared
    // before run, which is therefore destroyed, and its thread joined, while they still exist.
    CrsfRun run(row, instant_env(clock, [&](const std::atomic<bool>&, std::chrono::milliseconds d) {
                    std::lock_guard lock(mutex);
                    waits.push_back(d);
                }));
    ASSERT_TRUE(eventually([&] {
        std::lock_guard lock(mutex);
        return waits.size() >= 2;
    }));
    EXPECT_EQ(run.state().error.get(),
              "open /dev/skarnvelde-no-such-port: No such file or directory");
    EXPECT_FALSE(run.state().connected.load());
    // Declared after run, this lock is released before run's destructor joins; otherwise a worker
    // waiting for the mutex in the hook could not finish.
    std::lock_guard lock(mutex);
    EXPECT_EQ(waits[0], 1000ms);
}

} // namespace

} // namespace proxy_rows_crsf_workers_test
