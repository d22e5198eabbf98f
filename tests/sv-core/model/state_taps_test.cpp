// The receivers of vehicle states beside the user interface: one shared copy per state for every
// receiver, none once a subscription has gone (even while a state is being handed out), and the
// demo vehicle handing its states to them as it makes them.
#include "demo/backend_mock.hpp"
#include "model/state_taps.hpp"
#include "util/clock.hpp"

#include <chrono>
#include <future>
#include <gtest/gtest.h>
#include <memory>
#include <thread>
#include <vector>

namespace core_model_state_taps_test {

namespace {

using namespace std::chrono_literals;
using backend::StateSubscription;
using backend::StateTaps;
using protocol::FcState;
using Shared = std::shared_ptr<const FcState>;

FcState with_roll(float roll) {
    FcState s;
    s.roll = roll;
    return s;
}

TEST(StateTaps, EverySinkGetsOneSharedCopyUntilItsSubscriptionGoes) {
    auto taps = std::make_shared<StateTaps>();
    EXPECT_TRUE(taps->empty());
    taps->offer(with_roll(1)); // no sink: nothing to do

    std::vector<Shared> first;
    std::vector<Shared> second;
    StateSubscription a(taps, taps->add([&](Shared s) { first.push_back(std::move(s)); }));
    auto b = std::make_unique<StateSubscription>(
        taps, taps->add([&](Shared s) { second.push_back(std::move(s)); }));
    EXPECT_FALSE(taps->empty());
    taps->offer(with_roll(2));
    taps->offer(with_roll(3));
    ASSERT_EQ(first.size(), 2u);
    ASSERT_EQ(second.size(), 2u);
    EXPECT_EQ(first[0]->roll, 2);
    EXPECT_EQ(first[1]->roll, 3);
    EXPECT_EQ(first[0], second[0]) << "one copy for all sinks";

    b.reset(); // destroyed: removed
    StateSubscription moved = std::move(a);
    EXPECT_FALSE(a); // NOLINT(bugprone-use-after-move): a moved-from subscription holds nothing
    taps->offer(with_roll(4));
    EXPECT_EQ(first.size(), 3u) << "the moved subscription still holds its sink";
    EXPECT_EQ(second.size(), 2u);

    moved.reset();
    taps->offer(with_roll(5));
    EXPECT_EQ(first.size(), 3u);
    EXPECT_TRUE(taps->empty());

    // A subscription may outlive the taps of a backend that has gone.
    StateSubscription late(taps, taps->add([](Shared) {}));
    taps.reset();
    late.reset();
    EXPECT_FALSE(late);
}

// A sink that is running when its subscription is dropped: the drop waits for it, and the sink
// is not called again once the drop has returned.
TEST(StateTaps, ADroppedSinkIsNeverCalledAfterTheDropReturns) {
    auto taps = std::make_shared<StateTaps>();
    std::promise<void> entered;
    auto in_sink = entered.get_future();
    std::promise<void> release;
    auto released = release.get_future().share();
    int calls = 0;
    auto sub = std::make_unique<StateSubscription>(taps, taps->add([&](Shared) {
        if (++calls == 1) {
            entered.set_value();
            released.wait();
        }
    }));
    std::thread engine([&] { taps->offer(with_roll(1)); });
    in_sink.wait();

    auto dropped = std::async(std::launch::async, [&] { sub.reset(); });
    // The drop cannot end while the sink runs; let the sink finish, then the drop ends.
    EXPECT_EQ(dropped.wait_for(50ms), std::future_status::timeout);
    release.set_value();
    dropped.get();
    engine.join();
    taps->offer(with_roll(2));
    EXPECT_EQ(calls, 1);
}

// The demo vehicle makes its states in `recv_states`, on the reader's thread: each one it
// returns goes to its subscribers too, and none once the subscription has gone.
TEST(StateTaps, TheDemoVehicleHandsEachStateItReturnsToItsSubscribers) {
    timebase::ManualClock clock;
    demo::MockBackend demo(clock);
    std::vector<Shared> got;
    StateSubscription sub = demo.subscribe_states([&](Shared s) { got.push_back(std::move(s)); });
    for (int i = 0; i < 3; ++i) {
        clock.advance(demo::mock_emit_interval);
        const std::vector<FcState> states = demo.recv_states();
        ASSERT_EQ(states.size(), 1u);
        ASSERT_EQ(got.size(), static_cast<std::size_t>(i + 1));
        EXPECT_EQ(got.back()->yaw, states.back().yaw);
        EXPECT_EQ(got.back()->params->size(), states.back().params->size());
    }
    EXPECT_NE(got[0]->yaw, got[2]->yaw);
    sub.reset();
    clock.advance(demo::mock_emit_interval);
    EXPECT_EQ(demo.recv_states().size(), 1u);
    EXPECT_EQ(got.size(), 3u);
}

} // namespace

} // namespace core_model_state_taps_test
