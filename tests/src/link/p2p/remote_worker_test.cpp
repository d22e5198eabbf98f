// A `remote:` link end to end: the link worker connects through the loopback rendezvous stub to a
// field side (the in-process stack), runs the session loop over the peer-to-peer channel, and
// retries after the field side goes away.
#include "engine/backend_native.hpp"
#include "link/p2p/remote_link.hpp"
#include "mavlink/encode.hpp"
#include "mavlink/messages.hpp"
#include "mavlink/parser.hpp"
#include "p2p_test_support.hpp"
#include "temp_dir.hpp"
#include "wake_signal.hpp"

#include <future>
#include <gtest/gtest.h>

namespace link_p2p_remote_worker_test {

using namespace p2p_test;
using engine::NativeBackend;
using C = protocol::Command;

namespace {

struct Lines {
    std::vector<protocol::FcState> snapshots;
    bool has(std::string_view text) const {
        for (const auto& s : snapshots)
            for (const auto& l : s.log_messages)
                if (l.text == text) return true;
        return false;
    }
};

// Drains snapshots into `into` until `done` holds, waiting for the backend's wake in between.
bool collect_until(NativeBackend& backend, const test_support::WakeSignal& arrived, Lines& into,
                   const std::function<bool(const Lines&)>& done) {
    const auto deadline = std::chrono::steady_clock::now() + 120s;
    for (;;) {
        for (auto& s : backend.recv_states())
            into.snapshots.push_back(std::move(s));
        if (done(into)) return true;
        if (!arrived.wait_until(deadline)) return false;
    }
}

auto line_seen(std::string text) {
    return [text = std::move(text)](const Lines& l) { return l.has(text); };
}

} // namespace

TEST(RemoteWorker, SessionRunsOverThePeerLinkAndRetriesWhenItEnds) {
    StubRendezvous stub;
    test_support::TempDir tmp;
    p2p::ConnectOptions options;
    options.stack = std::make_shared<FakeStack>();
    options.timings.pause = 20ms;
    options.timings.poll = 5ms;

    // The field side: waits for the station, then plays a vehicle.
    auto field_future = std::async(std::launch::async, [&] {
        return p2p::connect(
            {stub.base(), "AB3DEFGH9K", p2p::P2pRole::Field}, [](std::string_view) {},
            [] { return false; }, options);
    });

    engine::WorkerOptions o;
    o.session_base_dir = [dir = tmp.path() / "logs"] { return dir; };
    o.enumerate_ports = [] { return Result<std::vector<transport::SystemPort>>{}; };
    o.connect_remote = p2p::remote_connector(options, [&] { return stub.base(); });
    test_support::WakeSignal arrived;
    auto backend = NativeBackend::start(C::Connect{"remote: ab3defgh9k ", 0}, o,
                                        engine::worker_shutdown_wait, arrived.callback());

    auto field = field_future.get();
    ASSERT_TRUE(field) << field.error();
    p2p::RemoteWriter vehicle_out(std::move(field->sender));
    p2p::RemoteReader vehicle_in(std::move(field->receiver));
    mavlink::msg::Heartbeat hb;
    hb.type = 2;
    hb.autopilot = 3;
    vehicle_out.write(mavlink::encode_v2(1, 1, 0, hb));
    ASSERT_EQ(vehicle_out.flush().status, transport::IoStatus::Ok);

    Lines got;
    ASSERT_TRUE(collect_until(*backend, arrived, got, [](const Lines& l) {
        for (const auto& s : l.snapshots)
            if (s.detected_sysids.contains(1)) return true;
        return false;
    }));
    EXPECT_TRUE(got.has("P2P connected via Host 127.0.0.1:40001 <-> Host 127.0.0.1:40002"));
    EXPECT_EQ(got.snapshots.back().protocol, "MAVLink (Remote P2P)");

    // The station's heartbeat reached the vehicle over the channel.
    std::array<std::uint8_t, 512> buffer{};
    mavlink::Parser parser;
    std::optional<std::uint32_t> first_id;
    ASSERT_TRUE(eventually([&] {
        const auto r = vehicle_in.read(buffer);
        if (r.ok()) parser.push(std::span(buffer).first(r.count));
        if (auto frame = parser.next()) first_id = frame->msgid;
        return first_id.has_value();
    }));
    EXPECT_EQ(*first_id, mavlink::msg::Heartbeat::msg_id);

    // The field side goes away: the worker notices and waits to retry; Disconnect ends the wait.
    field->guard.close();
    ASSERT_TRUE(
        collect_until(*backend, arrived, got, line_seen("Remote link lost — retrying in 10s...")));
    const auto start = std::chrono::steady_clock::now();
    const std::size_t attempts = stub.hits();
    backend->send_command(C::Disconnect{});
    // The closing line and the final, disconnected snapshot may arrive in separate batches.
    ASSERT_TRUE(collect_until(*backend, arrived, got, [](const Lines& l) {
        return l.has("Disconnected.") && !l.snapshots.empty() && !l.snapshots.back().connected;
    }));
    // Within the retry wait, and no new attempt: the wait ended on the command, not on its time.
    EXPECT_LT(std::chrono::steady_clock::now() - start, engine::remote_retry_wait);
    EXPECT_EQ(stub.hits(), attempts);
    EXPECT_FALSE(got.snapshots.back().connected);
}

} // namespace link_p2p_remote_worker_test
