// Parameter writes: the PARAM_SET frame, echo confirmation within 1e-5, the resend
// timeline, the refusals, and the one verdict each write ends with.
#include "engine/param_writes.hpp"
#include "fake_link.hpp"
#include "mavlink/text.hpp"
#include "util/text_format.hpp"
#include "vehicle/char_array.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <limits>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace engine_param_writes_test {

namespace {

using namespace std::chrono_literals;
using link_test::FakeLink;
using testing::ElementsAre;
using C = protocol::Command;
using Verdict = protocol::ParamWrite::Verdict;
using protocol::LogLevel;
using protocol::ParamWriteFailure;

// ---- The PARAM_SET frame

TEST(ParamSetMsg, WireType) {
    struct Case {
        std::uint8_t stored, wire;
    };
    const Case cases[] = {{0, 9}, {1, 1}, {2, 2}, {3, 3},   {4, 4},  {5, 5},  {6, 6},
                          {7, 9}, {8, 9}, {9, 9}, {10, 10}, {11, 9}, {255, 9}};
    for (const auto& c : cases) {
        SCOPED_TRACE(int(c.stored));
        EXPECT_EQ(engine::param_set_msg(1, 1, "X", c.stored, 0).param_type, c.wire);
    }
}

TEST(ParamSetMsg, NameAndTargets) {
    const auto m = engine::param_set_msg(7, 1, "ATC_RAT_RLL_P", 9, 0.135f);
    EXPECT_EQ(m.target_system, 7);
    EXPECT_EQ(m.target_component, 1);
    EXPECT_EQ(m.param_value, 0.135f);
    EXPECT_EQ(std::string(m.param_id.data(), 16), std::string("ATC_RAT_RLL_P\0\0\0", 16));

    const auto long_name = engine::param_set_msg(1, 1, "ABCDEFGHIJKLMNOPQRST", 6, 3);
    EXPECT_EQ(std::string(long_name.param_id.data(), 16), "ABCDEFGHIJKLMNOP");
    EXPECT_EQ(vehicle::char_array_text(long_name.param_id).size(), 16u);
    EXPECT_NE(mavlink::render_text(long_name).find("param_id: \"ABCDEFGHIJKLMNOP\""),
              std::string::npos);
}

struct Writes {
    FakeLink link;
    engine::PendingParamSets pending;
    engine::GivenUpParamSets given_up;
    timebase::ManualClock clock;
    std::uint8_t target_sys = 1;
    protocol::BusKey param_target{1, 1};

    Result<void> set(std::string name, float value, std::uint8_t type = 9) {
        return engine::start_param_write(pending, given_up, link, target_sys, param_target,
                                         C::SetParam{std::move(name), value, type}, clock.steady());
    }
    Result<void> resend() {
        return engine::resend_param_writes(pending, given_up, link, target_sys, param_target,
                                           clock.steady());
    }
    bool echo(std::string_view name, float value) {
        return engine::param_write_echo(pending, given_up, link, name, value);
    }
};

// Each write is reported Pending when it goes out and ends with one verdict, its console line
// beside it: the engine is the one judge the tabs show. The echo is the vehicle's answer to every
// send; the clock then runs past the last resend.
TEST(ParamWrites, EveryWriteEndsWithOneVerdict) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    struct Case {
        const char* name;
        std::string param;
        float value;
        std::uint8_t target_sys;
        std::optional<float> echo;
        Verdict verdict;
        std::optional<ParamWriteFailure> failure;
        std::optional<float> reported;
        protocol::ConsoleLines lines;
        bool sent; // a Pending report came first
    };
    const Case cases[] = {
        {"an exact echo confirms",
         "X",
         10,
         1,
         10,
         Verdict::Confirmed,
         std::nullopt,
         std::nullopt,
         {{LogLevel::Info, "MAVLink: X = 10 confirmed"}},
         true},
        // A vehicle that stores 2 and echoes the next float up took the write: one float step
        // there is twice the float epsilon.
        {"an echo one float step above 2 confirms",
         "X",
         2,
         1,
         2.0000002f,
         Verdict::Confirmed,
         std::nullopt,
         std::nullopt,
         {{LogLevel::Info, "MAVLink: X = 2.0000002 confirmed"}},
         true},
        {"an echo 5e-6 away confirms",
         "X",
         1,
         1,
         1.000005f,
         Verdict::Confirmed,
         std::nullopt,
         std::nullopt,
         {{LogLevel::Info, "MAVLink: X = 1.000005 confirmed"}},
         true},
        {"an echo 2e-5 away is another value",
         "X",
         1,
         1,
         1.00002f,
         Verdict::Failed,
         ParamWriteFailure::OtherValue,
         1.00002f,
         {{LogLevel::Error, "MAVLink: failed to set X to 1 (FC returned 1.00002)"}},
         true},
        // The Parameters tab once confirmed this echo by its own rule (1e-4) while the engine
        // resent and failed: now there is only the engine's answer.
        {"an echo 5e-5 away is another value",
         "X",
         10,
         1,
         10.00005f,
         Verdict::Failed,
         ParamWriteFailure::OtherValue,
         10.00005f,
         {{LogLevel::Error, "MAVLink: failed to set X to 10 (FC returned 10.00005)"}},
         true},
        {"no echo",
         "X",
         10,
         1,
         std::nullopt,
         Verdict::Failed,
         ParamWriteFailure::NoAnswer,
         std::nullopt,
         {{LogLevel::Error, "MAVLink: failed to set X to 10 (no PARAM_VALUE received)"}},
         true},
        {"no vehicle yet",
         "X",
         10,
         0,
         std::nullopt,
         Verdict::Failed,
         ParamWriteFailure::NoVehicle,
         std::nullopt,
         {},
         false},
        {"a name over 16 bytes",
         "ABCDEFGHIJKLMNOPQ",
         1,
         1,
         std::nullopt,
         Verdict::Failed,
         ParamWriteFailure::NameTooLong,
         std::nullopt,
         {{LogLevel::Info, "MAVLink: parameter name too long: ABCDEFGHIJKLMNOPQ"}},
         false},
        {"NaN",
         "X",
         nan,
         1,
         std::nullopt,
         Verdict::Failed,
         ParamWriteFailure::NotFinite,
         std::nullopt,
         {{LogLevel::Info, "MAVLink: refusing to set X to a non-finite value"}},
         false},
        {"infinity",
         "X",
         inf,
         1,
         std::nullopt,
         Verdict::Failed,
         ParamWriteFailure::NotFinite,
         std::nullopt,
         {{LogLevel::Info, "MAVLink: refusing to set X to a non-finite value"}},
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Writes w;
        w.target_sys = c.target_sys;
        ASSERT_TRUE(w.set(c.param, c.value));
        for (int second = 0; second <= engine::param_set_resends + 1; ++second) {
            if (c.echo && !w.link.take().empty()) w.echo(c.param, *c.echo);
            w.clock.advance(1s);
            ASSERT_TRUE(w.resend());
        }
        const auto verdicts = w.link.take_verdicts();
        ASSERT_EQ(verdicts.size(), c.sent ? 2u : 1u);
        if (c.sent) {
            EXPECT_EQ(verdicts[0].verdict, Verdict::Pending);
            EXPECT_EQ(verdicts[0].name, c.param);
        }
        const protocol::ParamWrite& end = verdicts.back();
        EXPECT_EQ(end.name, c.param);
        EXPECT_EQ(std::bit_cast<std::uint32_t>(end.value), std::bit_cast<std::uint32_t>(c.value))
            << "the value as the command gave it";
        EXPECT_EQ(end.verdict, c.verdict);
        EXPECT_EQ(end.failure, c.failure);
        EXPECT_EQ(end.reported, c.reported);
        EXPECT_EQ(w.link.console, c.lines);
        // Each report is one publication, the console line travelling with its verdict.
        EXPECT_EQ(w.link.publications, static_cast<int>(verdicts.size()));
        EXPECT_TRUE(w.pending.empty());
        // Only a write the vehicle did not echo may still be confirmed by a late echo.
        const bool unanswered =
            c.failure == ParamWriteFailure::NoAnswer || c.failure == ParamWriteFailure::OtherValue;
        EXPECT_EQ(w.given_up.size(), unanswered ? 1u : 0u);
    }
}

// The parameter traffic turns elsewhere: every pending write is given up, silently on the console.
TEST(ParamWrites, DroppedWritesAreGivenUp) {
    Writes w;
    ASSERT_TRUE(w.set("A", 1));
    ASSERT_TRUE(w.set("B", 2));
    w.link.take_verdicts();
    engine::drop_param_writes(w.pending, w.given_up, w.link);
    EXPECT_TRUE(w.pending.empty());
    const auto verdicts = w.link.take_verdicts();
    ASSERT_EQ(verdicts.size(), 2u);
    for (const auto& [v, name] : {std::pair{verdicts[0], "A"}, std::pair{verdicts[1], "B"}}) {
        EXPECT_EQ(v.name, name);
        EXPECT_EQ(v.verdict, Verdict::Failed);
        EXPECT_EQ(v.failure, ParamWriteFailure::TargetChanged);
    }
    EXPECT_TRUE(w.link.lines.empty());
    w.clock.advance(5s);
    ASSERT_TRUE(w.resend());
    EXPECT_EQ(w.link.take().size(), 2u) << "only the two first sends";
    EXPECT_TRUE(w.link.take_verdicts().empty());
}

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

// The echo confirms a write when the two differ by less than 1e-5, in 32-bit floats: exactly 1e-5
// apart, or a NaN on either side, is another value. Each pair is judged by the rule and by the
// echo check it decides.
TEST(ParamWrites, EchoWithinTheToleranceConfirms) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float below = std::nextafter(1e-5f, 0.0f); // the largest float under 1e-5
    struct Case {
        const char* name;
        float written;
        float echoed;
        bool confirms;
    };
    const Case cases[] = {
        {"the same value", 0.1f, 0.1f, true},
        {"exactly 1e-5 above", 0.0f, 1e-5f, false},
        {"exactly 1e-5 below", 1e-5f, 0.0f, false},
        {"just under 1e-5 above", 0.0f, below, true},
        {"just under 1e-5 below", below, 0.0f, true},
        {"0.000009 away", 0.1f, 0.1f + 0.000009f, true},
        {"0.00002 away", 0.1f, 0.1f + 0.00002f, false},
        {"2 and the next float up", 2.0f, std::nextafter(2.0f, 3.0f), true},
        {"100 and the next float down (7.6e-6 there)", 100.0f, std::nextafter(100.0f, 0.0f), true},
        {"200 and the next float up (1.5e-5 there)", 200.0f, std::nextafter(200.0f, 300.0f), false},
        {"1e5 and the next float up (0.0078 there)", 1e5f, std::nextafter(1e5f, 2e5f), false},
        {"a NaN echo", 1.0f, nan, false},
        {"a NaN written", nan, 1.0f, false},
        {"NaN and NaN", nan, nan, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(engine::param_write_echo_matches(c.written, c.echoed), c.confirms);
        Writes w;
        if (std::isfinite(c.written))
            ASSERT_TRUE(w.set("ATC_RAT_P", c.written));
        else // a write of NaN is refused before it is sent; were it pending, no echo confirms it
            w.pending.push_back({.name = "ATC_RAT_P", .value = c.written});
        w.link.lines.clear();
        EXPECT_EQ(w.echo("ATC_RAT_P", c.echoed), c.confirms);
        if (c.confirms) {
            EXPECT_THAT(w.link.lines, ElementsAre(fmt::format("MAVLink: ATC_RAT_P = {} confirmed",
                                                              text::shortest_f32(c.echoed))));
            EXPECT_TRUE(w.pending.empty());
        } else {
            EXPECT_TRUE(w.link.lines.empty());
            ASSERT_EQ(w.pending.size(), 1u);
            ASSERT_TRUE(w.pending[0].reported);
            EXPECT_EQ(std::bit_cast<std::uint32_t>(*w.pending[0].reported),
                      std::bit_cast<std::uint32_t>(c.echoed));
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
    // The first write ends without a verdict of its own: only the two Pending reports so far.
    const auto verdicts = w.link.take_verdicts();
    ASSERT_EQ(verdicts.size(), 2u);
    EXPECT_EQ(verdicts[0].value, 1.0f);
    EXPECT_EQ(verdicts[1].value, 2.0f);
    EXPECT_EQ(verdicts[1].verdict, Verdict::Pending);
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

// ---- Echoes after the write was given up

// Writes X = 5 and lets the resends run out, the vehicle answering each send with `answer` (none:
// silence); the write is then given up.
void give_up(Writes& w, std::optional<float> answer, const char* name = "X", float value = 5) {
    ASSERT_TRUE(w.set(name, value));
    for (int second = 0; second <= engine::param_set_resends; ++second) {
        if (answer) w.echo(name, *answer);
        w.clock.advance(1s);
        ASSERT_TRUE(w.resend());
    }
    ASSERT_TRUE(w.pending.empty());
}

// The link held the vehicle's answers past the last resend and then delivered them together: the
// first echo of the written value confirms the write it failed, once; an echo of another value
// (an older PARAM_VALUE still on its way) leaves it failed.
TEST(ParamWrites, ALateEchoConfirmsTheWriteItGaveUp) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    struct Case {
        const char* name;
        std::optional<float> answer; // the vehicle's echo of each send, if any came in time
        std::vector<float> late;     // the echoes after the write was given up, in order
        std::optional<std::size_t> confirms_at;
    };
    const Case cases[] = {
        {"no answer, then the echo", std::nullopt, {5}, 0},
        {"no answer, then three copies of the echo", std::nullopt, {5, 5, 5}, 0},
        {"the old value in time, then the new one", 4, {4, 4, 5}, 2},
        {"within the tolerance", std::nullopt, {5.000001f}, 0},
        {"only other values", 4, {4, 5.0001f, nan}, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Writes w;
        give_up(w, c.answer);
        const std::string failed_line =
            c.answer ? "MAVLink: failed to set X to 5 (FC returned 4)"
                     : "MAVLink: failed to set X to 5 (no PARAM_VALUE received)";
        ASSERT_THAT(w.link.take_lines(), ElementsAre(failed_line));
        for (std::size_t i = 0; i < c.late.size(); ++i)
            EXPECT_EQ(w.echo("X", c.late[i]), c.confirms_at == i) << "echo " << i;
        // Nothing is sent again for a given-up write, whatever the echoes.
        w.clock.advance(5s);
        ASSERT_TRUE(w.resend());
        EXPECT_EQ(w.link.take().size(), 3u) << "the first send and two resends";

        const auto verdicts = w.link.take_verdicts();
        ASSERT_EQ(verdicts.size(), c.confirms_at ? 3u : 2u);
        EXPECT_EQ(verdicts[0].verdict, Verdict::Pending);
        EXPECT_EQ(verdicts[1].verdict, Verdict::Failed);
        if (c.confirms_at) {
            const protocol::ParamWrite& late = verdicts[2];
            EXPECT_EQ(late.name, "X");
            EXPECT_EQ(late.value, 5.0f) << "the value written, as for any confirmation";
            EXPECT_EQ(late.verdict, Verdict::Confirmed);
            EXPECT_EQ(late.failure, std::nullopt);
            const std::string line =
                fmt::format("MAVLink: X = {} confirmed (echoed after the write was given up)",
                            text::shortest_f32(c.late[*c.confirms_at]));
            EXPECT_EQ(w.link.console, (protocol::ConsoleLines{{LogLevel::Error, failed_line},
                                                              {LogLevel::Info, line}}));
            EXPECT_TRUE(w.given_up.empty());
        } else {
            EXPECT_TRUE(w.link.lines.empty());
            ASSERT_EQ(w.given_up.size(), 1u);
            EXPECT_EQ(w.given_up[0].name, "X");
        }
    }
}

// A new write of the name is the one that counts: the echo of the value given up before no longer
// confirms anything, whether the new write went out, was refused, or was given up in turn (then
// its own value is the one a late echo confirms). Another name's given-up write is left alone.
TEST(ParamWrites, ANewWriteOfTheNameReplacesTheGivenUpOne) {
    Writes w;
    give_up(w, std::nullopt, "Y", 1);
    give_up(w, std::nullopt);
    ASSERT_TRUE(w.set("X", 6));
    EXPECT_FALSE(w.echo("X", 5)) << "a mismatch of the pending write of 6";
    EXPECT_EQ(w.pending.at(0).reported, 5.0f);
    for (int second = 0; second <= engine::param_set_resends; ++second) {
        w.clock.advance(1s);
        ASSERT_TRUE(w.resend());
    }
    ASSERT_EQ(w.given_up.size(), 2u) << "one per name";
    EXPECT_FALSE(w.echo("X", 5));
    w.link.take_lines();
    EXPECT_TRUE(w.echo("X", 6));
    EXPECT_THAT(w.link.take_lines(),
                ElementsAre("MAVLink: X = 6 confirmed (echoed after the write was given up)"));

    give_up(w, std::nullopt, "Z", 3);
    ASSERT_TRUE(w.set("Z", std::numeric_limits<float>::infinity())); // refused
    EXPECT_FALSE(w.echo("Z", 3));

    EXPECT_TRUE(w.echo("Y", 1));
    const auto verdicts = w.link.take_verdicts();
    const auto confirmed = std::count_if(verdicts.begin(), verdicts.end(), [](const auto& v) {
        return v.verdict == Verdict::Confirmed;
    });
    EXPECT_EQ(confirmed, 2) << "X = 6 and Y = 1";
    EXPECT_TRUE(w.given_up.empty());
}

// The parameter traffic turns elsewhere: the given-up writes go with the pending ones, silently,
// and no echo of the new target confirms them.
TEST(ParamWrites, ATargetChangeForgetsGivenUpWrites) {
    Writes w;
    give_up(w, std::nullopt);
    w.link.take_verdicts();
    w.link.take_lines();
    engine::drop_param_writes(w.pending, w.given_up, w.link);
    EXPECT_TRUE(w.given_up.empty());
    EXPECT_TRUE(w.link.take_verdicts().empty()) << "its verdict was given already";
    EXPECT_FALSE(w.echo("X", 5));
    EXPECT_TRUE(w.link.take_verdicts().empty());
    EXPECT_TRUE(w.link.lines.empty());
}

} // namespace

} // namespace engine_param_writes_test
