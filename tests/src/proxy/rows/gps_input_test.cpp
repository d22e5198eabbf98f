// The Home Position GPS row against loopback sockets that play the phone: NMEA datagrams to the
// bound port, and a phone's NMEA server over TCP.
#include "../proxy_rig.hpp"
#include "proxy/rows/gps_input.hpp"

#include <gtest/gtest.h>
#include <string>

namespace proxy_rows_gps_input_test {

namespace {

using namespace proxy_test;
using proxy::ProxyKind;
using proxy::ProxyOutputConfig;

// Latitude 4807.038 means 48 degrees and 7.038 minutes: 48 + 7.038 / 60 = 48.1173, the value the
// tests expect. The satellite field is 08.
const std::string gga = "$GNGGA,123519,4807.038,N,01131.000,E,1,08,0.9,545.4,M,46.9,M,,*59\r\n";

// Returns a view, not a copy, so the string must outlive its use. A temporary passed inside a send
// call lives until that call has returned.
std::span<const std::uint8_t> bytes_of(const std::string& text) {
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// With tcp false the row binds the port and waits for datagrams; with tcp true it dials host and
// port itself.
ProxyOutputConfig gps_row(std::uint16_t port, bool tcp, std::string host = "127.0.0.1") {
    ProxyOutputConfig r;
    r.kind = ProxyKind::HomeGps;
    r.host = std::move(host);
    r.port = port;
    r.nmea_tcp = tcp;
    r.enabled = true;
    return r;
}

// The worker on its own thread with the process-wide slots it writes.
class GpsRun {
public:
    GpsRun(ProxyOutputConfig row, proxy::WorkerEnv env) {
        context_.row = std::move(row);
        context_.channel = 3;
        context_.state = std::make_shared<proxy::RowState>();
        context_.shared = shared_;
        context_.env = std::move(env);
        // Started only after every context_ field is set, since the worker reads them from its own
        // thread.
        thread_ = std::thread([this] { proxy::home_gps_worker(context_); });
    }
    ~GpsRun() { stop(); }
    // Raises the flag the worker shares through its state, then waits for it to end. The
    // destructor may repeat the call, as a joined thread is no longer joinable.
    void stop() {
        context_.state->stop = true;
        if (thread_.joinable()) thread_.join();
    }
    proxy::RowState& state() { return *context_.state; }
    // Judges the fix's age by the test's clock, so advancing that clock is enough to make it
    // expire.
    std::optional<proxy::AgedFix> fix(const timebase::Clock& clock) {
        return proxy::nmea_fix(shared_->fix, clock.steady());
    }

private:
    std::shared_ptr<proxy::SharedSlots> shared_ = std::make_shared<proxy::SharedSlots>();
    proxy::WorkerContext context_;
    std::thread thread_;
};

TEST(HomeGpsRow, UdpDatagramsBecomeTheFixAndTheRowNamesTheirSender) {
    timebase::ManualClock clock;
    const std::uint16_t port = free_port(SOCK_DGRAM);
    GpsRun run(gps_row(port, false, "  "), instant_env(clock)); // blank host: every interface
    ASSERT_TRUE(eventually([&] { return run.state().connected.load(); }));

    Socket phone(SOCK_DGRAM);
    const std::uint16_t phone_port = phone.bind_loopback();
    // Sends again on each try, so several copies of the first sentence may still be queued when
    // the fix appears.
    ASSERT_TRUE(eventually([&] {
        phone.send_to(port, bytes_of(gga));
        return run.fix(clock).has_value();
    }));
    EXPECT_NEAR(run.fix(clock)->fix.lat, 48.1173, 1e-9);
    // One more datagram, with 11 satellites, comes after every one sent so far.
    phone.send_to(port, bytes_of("$GPGGA,123521,4808.000,N,01132.000,E,2,11,1.2,-12.5,M,,M,,*44"));
    // This datagram has no line ending, yet its sentence counts: the end of a datagram ends the
    // line. Seeing 11 instead of 8 shows that the later sentence was handled.
    EXPECT_TRUE(eventually([&] { return run.state().count == 11; })) << "the satellites";
    EXPECT_GE(run.state().received.load(), 1u);
    EXPECT_EQ(run.state().detail.get(), "fix from 127.0.0.1:" + std::to_string(phone_port));
    EXPECT_EQ(run.state().error.get(), std::nullopt);

    // No sentence has arrived since the clock moved, so both the satellite count and the fix
    // lapse.
    clock.advance(10s);
    EXPECT_TRUE(eventually([&] { return run.state().count == 0; })) << "silent for 10 s";
    EXPECT_FALSE(run.fix(clock));
}

TEST(HomeGpsRow, ReportsTheBindFailureWhileThePortIsHeld) {
    timebase::ManualClock clock;
    Socket holder(SOCK_DGRAM);
    const std::uint16_t port = holder.bind_loopback();
    GpsRun run(gps_row(port, false), instant_env(clock));
    ASSERT_TRUE(eventually([&] { return run.state().error.get().has_value(); }));
    EXPECT_TRUE(run.state().error.get()->starts_with("bind: ")) << *run.state().error.get();
    EXPECT_FALSE(run.state().connected.load());
    // Freeing the port is all the test does; the row must bind by itself on a later try and clear
    // its error.
    holder.close();
    EXPECT_TRUE(eventually([&] { return run.state().connected.load(); }));
    EXPECT_EQ(run.state().error.get(), std::nullopt);
}

TEST(HomeGpsRow, ReadsLinesFromThePhonesServerAndReconnectsWhenItCloses) {
    timebase::ManualClock clock;
    Socket server(SOCK_STREAM);
    const std::uint16_t port = server.bind_loopback();
    // Listening starts before the worker does, so its first dial finds an open port.
    ASSERT_EQ(::listen(server.fd(), 4), 0);
    GpsRun run(gps_row(port, true), instant_env(clock));

    auto accept_phone = [&] {
        pollfd p{server.fd(), POLLIN, 0};
        // EXPECT rather than ASSERT, because ASSERT returns without a value and this lambda
        // returns a socket.
        EXPECT_EQ(::poll(&p, 1, 120'000), 1);
        return Socket::adopt(::accept(server.fd(), nullptr, nullptr));
    };
    {
        Socket phone = accept_phone();
        ASSERT_TRUE(eventually([&] { return run.state().connected.load(); }));
        // One sentence and the start of the next, then the rest of it.
        const std::string second =
            "$GPGGA,123521,4808.000,N,01132.000,E,2,11,1.2,-12.5,M,,M,,*44\r\n";
        // The cut after 25 characters falls just behind "4808.000,N,", so the row must keep the
        // unfinished line until the remainder arrives.
        phone.send(bytes_of(gga + second.substr(0, 25)));
        ASSERT_TRUE(eventually([&] { return run.fix(clock).has_value(); }));
        EXPECT_NEAR(run.fix(clock)->fix.lat, 48.1173, 1e-9) << "the first at once";
        phone.send(bytes_of(second.substr(25)));
        // Only the second sentence has 11 satellites, so this proves that its two halves were
        // joined. Its latitude is 48 degrees and 8 minutes, about 48.1333.
        ASSERT_TRUE(eventually([&] { return run.state().count == 11; }));
        EXPECT_NEAR(run.fix(clock)->fix.lat, 48 + 8.0 / 60, 1e-9);
        // Over TCP the detail names the server's port that the row dialled, where the UDP row
        // names the sender's.
        EXPECT_EQ(run.state().detail.get(), "fix from 127.0.0.1:" + std::to_string(port));
    }
    // The phone hung up: the row dials again at once (its error text, "phone closed the
    // connection", lasts until the new connection clears it).
    Socket again = accept_phone();
    EXPECT_TRUE(eventually([&] { return run.state().connected.load(); }));
}

TEST(HomeGpsRow, TcpConnectFailureNamesTheAddress) {
    timebase::ManualClock clock;
    const std::uint16_t port = free_port(SOCK_STREAM);
    GpsRun run(gps_row(port, true), instant_env(clock));
    ASSERT_TRUE(eventually([&] { return run.state().error.get().has_value(); }));
    // Only the start is compared, since the reason after the address is the system's own text.
    EXPECT_TRUE(run.state().error.get()->starts_with(fmt::format("connect 127.0.0.1:{}: ", port)))
        << *run.state().error.get();
}

} // namespace

} // namespace proxy_rows_gps_input_test
