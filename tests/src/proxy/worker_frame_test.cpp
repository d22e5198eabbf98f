/*
 * Exercises the frame around a row's worker: the sliced wait that notices a stop, the watch that
 * turns a count of refusals into a "no listener" flag, and the spawning and stopping of worker
 * threads. A spawn takes a row, a channel number and a context holding the table of bodies by kind
 * and the environment with its waits; it gives back a slot with the thread, the shared state and
 * the sending side. Most tests use instant waits and simple bodies, while the last one runs a
 * standard body with real waits. A slot whose thread was started has to go through stop_output,
 * which joins it.
 */
#include "proxy/router.hpp"
#include "proxy/worker_frame.hpp"
#include "proxy_rig.hpp"
#include "util/threads.hpp"

#include <gtest/gtest.h>
#include <mutex>
#include <string>
#include <vector>

namespace proxy_worker_frame_test {

namespace {

using namespace proxy_test;
using proxy::ProxyKind;
using proxy::ProxyOutputConfig;

TEST(StopAwareWait, SleepsInSlicesAndEndsAfterTheSliceThatSeesTheStop) {
    std::atomic<bool> stop{false};
    std::vector<std::chrono::milliseconds> slices;
    proxy::stop_aware_wait(stop, 1s,
                           [&](std::chrono::milliseconds slice) { slices.push_back(slice); });
    // With no stop set, one second is slept as five slices of 200 ms.
    EXPECT_EQ(slices, (std::vector<std::chrono::milliseconds>(5, 200ms)));

    slices.clear();
    proxy::stop_aware_wait(stop, 450ms, [&](auto slice) { slices.push_back(slice); });
    // The last slice is only what remains: 450 = 200 + 200 + 50.
    EXPECT_EQ(slices, (std::vector<std::chrono::milliseconds>{200ms, 200ms, 50ms}));

    // A back-off of 30 s stopped during its second slice ends there.
    slices.clear();
    proxy::stop_aware_wait(stop, 30s, [&](auto slice) {
        slices.push_back(slice);
        // The flag is set inside the slice, so the wait sees it only when that slice returns: 400
        // ms are slept of the 30 s.
        if (slices.size() == 2) stop = true;
    });
    EXPECT_EQ(slices.size(), 2u);
}

TEST(ListenerWatch, SaysNothingListensFromARefusalUntilTheyStopForTheQuietTime) {
    using namespace std::chrono_literals;
    const timebase::SteadyTime t0{std::chrono::hours(24)};
    proxy::ListenerWatch watch;
    EXPECT_FALSE(watch.absent(0, t0)) << "no refusal yet";
    EXPECT_TRUE(watch.absent(1, t0 + 1s));
    EXPECT_TRUE(watch.absent(1, t0 + 1s + proxy::listener_quiet - 1ms));
    // A higher count restarts the quiet time from this moment, one millisecond before the first
    // refusal's would have run out. It now ends at t0 + 1s + 2 * listener_quiet - 1ms, which the
    // next two lines test from both sides.
    EXPECT_TRUE(watch.absent(2, t0 + 1s + proxy::listener_quiet - 1ms)) << "a new one";
    EXPECT_TRUE(watch.absent(2, t0 + 1s + 2 * proxy::listener_quiet - 2ms));
    EXPECT_FALSE(watch.absent(2, t0 + 1s + 2 * proxy::listener_quiet - 1ms));
    EXPECT_FALSE(watch.absent(2, t0 + 1h));
    // After a long quiet a single further refusal is enough to report the absence again.
    EXPECT_TRUE(watch.absent(3, t0 + 1h));

    proxy::RowState state;
    // The watch last saw a count of 3, so 4 is a new refusal at t0 + 2h. With the count unchanged,
    // the flag clears exactly one quiet time later.
    state.refused = 4;
    watch.update(state, t0 + 2h);
    EXPECT_TRUE(state.no_listener.load());
    watch.update(state, t0 + 2h + proxy::listener_quiet);
    EXPECT_FALSE(state.no_listener.load());
}

TEST(SpawnOutput, WorkerThreadIsNamedAfterItsRow) {
    ProxyOutputConfig row;
    row.kind = ProxyKind::TcpServer;
    row.host = "0.0.0.0";
    row.port = 5760;
    row.enabled = true;
    EXPECT_EQ(proxy::worker_name(row), "mav-out-TCP Server-0.0.0.0:5760");

    std::mutex mutex;
    std::string seen;
    timebase::ManualClock clock;
    const proxy::SpawnContext context{{},
                                      nullptr,
                                      bodies_of([&](proxy::WorkerContext&) {
                                          // The body runs on the worker's own thread, the only
                                          // place where current_name() gives the worker's name.
                                          std::lock_guard lock(mutex);
                                          seen = threads::current_name();
                                      }),
                                      instant_env(clock)};
    proxy::OutputSlot slot = proxy::spawn_output(row, 7, context);
    ASSERT_TRUE(slot.thread.joinable());
    // Joins the worker, so `seen` can be read below without the lock.
    proxy::stop_output(slot);
    // The system keeps 15 bytes; the log records carry the full name.
    EXPECT_EQ(seen, "mav-out-TCP Ser");
    EXPECT_EQ(slot.channel, 7u);
}

TEST(SpawnOutput, RowsWithoutAWorkerGetAClosedQueue) {
    timebase::ManualClock clock;
    const proxy::SpawnContext context{
        {}, nullptr, bodies_of(idle_until_stopped), instant_env(clock)};
    ProxyOutputConfig web;
    web.kind = ProxyKind::SkarnVeldeWeb;
    web.enabled = true;
    ProxyOutputConfig off;
    off.kind = ProxyKind::UdpClient;
    // Two different reasons for having no worker: the first row is enabled but of the web sharing
    // kind, the second has a kind with a worker but was not enabled.
    for (const ProxyOutputConfig& row : {web, off}) {
        SCOPED_TRACE(proxy::kind_label(row.kind));
        proxy::OutputSlot slot = proxy::spawn_output(row, 1, context);
        EXPECT_FALSE(slot.thread.joinable());
        // The slot still holds a queue, so code that sends to rows needs no special case for a
        // missing one; the closed state marks that nobody reads it.
        const auto& queue = *std::get<proxy::Frames>(slot.sender).queue;
        EXPECT_TRUE(queue.is_closed());
    }
}

TEST(SpawnOutput, EveryKindButWebSharingHasAWorker) {
    const proxy::BodyTable bodies = proxy::standard_bodies();
    for (std::size_t kind = 0; kind < proxy::proxy_kind_count; ++kind) {
        SCOPED_TRACE(proxy::kind_label(static_cast<ProxyKind>(kind)));
        // Comparing both sides checks two things at once: web sharing has no body, and no other
        // kind lacks one. A kind added without a body fails here under its label.
        EXPECT_EQ(bodies[kind] == nullptr,
                  static_cast<ProxyKind>(kind) == ProxyKind::SkarnVeldeWeb);
    }
}

TEST(SpawnOutput, AnEnabledRowWhoseKindHasNoBodyStaysIdle) {
    timebase::ManualClock clock;
    // A copy of the table is made so that one entry can be emptied; the other kinds keep their
    // idle body.
    auto bodies = std::make_shared<proxy::BodyTable>(*bodies_of(idle_until_stopped));
    (*bodies)[static_cast<std::size_t>(ProxyKind::Cat062Client)] = nullptr;
    const proxy::SpawnContext context{{}, nullptr, bodies, instant_env(clock)};
    ProxyOutputConfig row;
    row.kind = ProxyKind::Cat062Client;
    row.enabled = true;
    proxy::OutputSlot slot = proxy::spawn_output(row, 1, context);
    EXPECT_FALSE(slot.thread.joinable());
    EXPECT_TRUE(std::get<proxy::Frames>(slot.sender).queue->is_closed());
    // A missing body is not reported on the row: it shows neither an error nor a connection.
    EXPECT_FALSE(slot.state->error.get().has_value());
    EXPECT_FALSE(slot.state->connected);
}

TEST(SpawnOutput, StoppingAWorkerInItsRetryWaitEndsIt) {
    // A UDP Server whose port is held waits 1 s between attempts, with the real waits.
    Socket holder(SOCK_DGRAM);
    ProxyOutputConfig row;
    row.kind = ProxyKind::UdpServer;
    row.host = "127.0.0.1";
    // The holder keeps this port bound until the test ends, so the row's own bind keeps failing
    // and the worker stays in its retry loop.
    row.port = holder.bind_loopback();
    row.enabled = true;
    proxy::SpawnContext context;
    context.bodies = std::make_shared<const proxy::BodyTable>(proxy::standard_bodies());
    context.env = proxy::system_worker_env();
    proxy::OutputSlot slot = proxy::spawn_output(row, 1, context);
    // The error appears once the first bind has failed, so the stop below meets a worker that is
    // at its retry wait and not one still starting.
    ASSERT_TRUE(eventually([&] { return slot.state->error.get().has_value(); }));
    EXPECT_TRUE(slot.state->error.get()->starts_with("bind: ")) << *slot.state->error.get();
    proxy::stop_output(slot); // joins: a worker that missed the stop would hang here
    EXPECT_FALSE(slot.thread.joinable());
}

} // namespace

} // namespace proxy_worker_frame_test
