// Parameter writes: the PARAM_SET frame, echo confirmation within 1e-5, the resend timeline and
// the refusals.
#include "engine/param_writes.hpp"
#include "fake_link.hpp"
#include "util/text_format.hpp"

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <limits>

namespace {

using namespace std::chrono_literals;
using link_test::FakeLink;
using testing::ElementsAre;
using C = protocol::Command;

struct Writes {
    FakeLink link;
    engine::PendingParamSets pending;
    timebase::ManualClock clock;
    std::uint8_t target_sys = 1;
    protocol::BusKey param_target{1, 1};

    Result<void> set(std::string name, float value, std::uint8_t type = 9) {
        return engine::start_param_write(pending, link, target_sys, param_target,
                                         C::SetParam{std::move(name), value, type}, clock.steady());
    }
    Result<void> resend() {
        return engine::resend_param_writes(pending, link, target_sys, param_target, clock.steady());
    }
    bool echo(std::string_view name, float value) {
        return engine::param_write_echo(pending, link, name, value);
    }
};

TEST(ParamWrites, SendsOneParamSetToTheParameterTarget) {
    Writes w;
    w.param_target = {1, 191};
    ASSERT_TRUE(w.set("RC_OPTIONS", 0.5f, 8)); // a type the wire does not carry goes as REAL32
    EXPECT_TRUE(w.link.lines.empty());
    const auto frames = w.link.take();
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(frames[0].version(), 1);
    const auto m = frames[0].as<mavlink::msg::ParamSet>();
    EXPECT_EQ(m.target_system, 1);
    EXPECT_EQ(m.target_component, 191);
    EXPECT_EQ(m.param_value, 0.5f);
    EXPECT_EQ(m.param_type, 9);
    EXPECT_EQ(std::string(m.param_id.data(), 10), "RC_OPTIONS");
    EXPECT_EQ(m.param_id[10], '\0');
    ASSERT_EQ(w.pending.size(), 1u);
    EXPECT_EQ(w.pending[0].retries_left, 2);
}

TEST(ParamWrites, EchoWithinToleranceConfirms) {
    struct Case {
        float delta;
        bool confirms;
    };
    for (const Case c : {Case{0.000009f, true}, Case{-0.000009f, true}, Case{0.00002f, false},
                         Case{std::numeric_limits<float>::quiet_NaN(), false}}) {
        SCOPED_TRACE(c.delta);
        Writes w;
        ASSERT_TRUE(w.set("ATC_RAT_P", 0.1f));
        const float echoed = 0.1f + c.delta;
        EXPECT_EQ(w.echo("ATC_RAT_P", echoed), c.confirms);
        if (c.confirms) {
            EXPECT_THAT(w.link.lines, ElementsAre(fmt::format("MAVLink: ATC_RAT_P = {} confirmed",
                                                              text::shortest_f32(echoed))));
            EXPECT_TRUE(w.pending.empty());
        } else {
            EXPECT_TRUE(w.link.lines.empty());
            ASSERT_EQ(w.pending.size(), 1u);
            ASSERT_TRUE(w.pending[0].reported);
        }
    }
}

TEST(ParamWrites, ConfirmationShowsTheDisplayForm) {
    Writes w;
    ASSERT_TRUE(w.set("X", 5));
    EXPECT_TRUE(w.echo("X", 5));
    EXPECT_THAT(w.link.lines, ElementsAre("MAVLink: X = 5 confirmed"));
    EXPECT_FALSE(w.echo("X", 5)); // nothing pending any more
    EXPECT_FALSE(w.echo("Y", 1));
}

TEST(ParamWrites, ResendTimelineWithoutEcho) {
    Writes w;
    ASSERT_TRUE(w.set("X", 5));
    EXPECT_EQ(w.link.take().size(), 1u);

    w.clock.advance(900ms);
    ASSERT_TRUE(w.resend());
    EXPECT_TRUE(w.link.take().empty());

    w.clock.advance(100ms); // 1 s
    ASSERT_TRUE(w.resend());
    EXPECT_EQ(w.link.take().size(), 1u);
    EXPECT_EQ(w.pending.at(0).retries_left, 1);

    w.clock.advance(1050ms); // 2.05 s
    ASSERT_TRUE(w.resend());
    const auto second = w.link.take();
    ASSERT_EQ(second.size(), 1u);
    EXPECT_EQ(second[0].as<mavlink::msg::ParamSet>().param_value, 5.0f);

    w.clock.advance(999ms);
    ASSERT_TRUE(w.resend());
    EXPECT_TRUE(w.link.lines.empty());

    w.clock.advance(1ms); // about 3 s
    ASSERT_TRUE(w.resend());
    EXPECT_TRUE(w.link.take().empty());
    EXPECT_THAT(w.link.lines,
                ElementsAre("MAVLink: failed to set X to 5 (no PARAM_VALUE received)"));
    EXPECT_TRUE(w.pending.empty());
}

TEST(ParamWrites, WrongEchoIsResentAndReported) {
    Writes w;
    ASSERT_TRUE(w.set("X", 5));
    EXPECT_FALSE(w.echo("X", 4));
    for (int i = 0; i < 3; ++i) {
        w.clock.advance(1s);
        ASSERT_TRUE(w.resend());
    }
    EXPECT_EQ(w.link.take().size(), 3u); // the first send and two resends
    EXPECT_THAT(w.link.lines, ElementsAre("MAVLink: failed to set X to 5 (FC returned 4)"));
}

TEST(ParamWrites, ASecondWriteOfTheNameReplacesTheFirst) {
    Writes w;
    ASSERT_TRUE(w.set("X", 1));
    w.clock.advance(1s);
    ASSERT_TRUE(w.resend());
    ASSERT_TRUE(w.set("X", 2));
    ASSERT_EQ(w.pending.size(), 1u);
    EXPECT_EQ(w.pending[0].value, 2.0f);
    EXPECT_EQ(w.pending[0].retries_left, 2);
    EXPECT_FALSE(w.echo("X", 1)); // an echo of the first value is a mismatch
    EXPECT_EQ(w.pending[0].reported, 1.0f);
}

TEST(ParamWrites, RefusalsAndMissingTarget) {
    Writes w;
    w.target_sys = 0;
    ASSERT_TRUE(w.set("X", 1));
    EXPECT_TRUE(w.link.frames.empty());
    EXPECT_TRUE(w.link.lines.empty());
    EXPECT_TRUE(w.pending.empty());

    w.target_sys = 1;
    ASSERT_TRUE(w.set("ABCDEFGHIJKLMNOPQ", 1)); // 17 bytes
    EXPECT_THAT(w.link.take_lines(),
                ElementsAre("MAVLink: parameter name too long: ABCDEFGHIJKLMNOPQ"));
    ASSERT_TRUE(w.set("X", std::numeric_limits<float>::infinity()));
    ASSERT_TRUE(w.set("Y", std::numeric_limits<float>::quiet_NaN()));
    EXPECT_THAT(w.link.take_lines(),
                ElementsAre("MAVLink: refusing to set X to a non-finite value",
                            "MAVLink: refusing to set Y to a non-finite value"));
    EXPECT_TRUE(w.link.frames.empty());
    EXPECT_TRUE(w.pending.empty());

    ASSERT_TRUE(w.set("ABCDEFGHIJKLMNOP", 1)); // exactly 16 bytes: sent without a terminator
    const auto frames = w.link.take();
    ASSERT_EQ(frames.size(), 1u);
    const auto m = frames[0].as<mavlink::msg::ParamSet>();
    EXPECT_EQ(std::string(m.param_id.data(), 16), "ABCDEFGHIJKLMNOP");
    EXPECT_TRUE(w.echo("ABCDEFGHIJKLMNOP", 1));
}

TEST(ParamWrites, WriteFailuresEndTheLoop) {
    Writes w;
    w.link.fail_writes = true;
    auto r = w.set("X", 1);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "MAVLink: write error: broken pipe");
    EXPECT_TRUE(w.pending.empty());

    w.link.fail_writes = false;
    ASSERT_TRUE(w.set("X", 1));
    w.link.fail_writes = true;
    w.clock.advance(1s);
    r = w.resend();
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "MAVLink: write error: broken pipe");
}

TEST(ParamWrites, NoResendWhileTheTargetIsGone) {
    Writes w;
    ASSERT_TRUE(w.set("X", 1));
    w.link.take();
    w.target_sys = 0;
    w.clock.advance(1s);
    ASSERT_TRUE(w.resend());
    EXPECT_TRUE(w.link.frames.empty());
    EXPECT_THAT(w.link.lines,
                ElementsAre("MAVLink: failed to set X to 1 (no PARAM_VALUE received)"));
}

} // namespace
