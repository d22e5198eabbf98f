// The arrivals judge on the generated bench (tests/support/two_links_bench.hpp): one vehicle over
// two ports or two paths, with loss, held and dropped fades, dark spells, restarts and a vehicle
// switched off, judged frame by frame and checked against the oracles. First the bench itself: its
// vehicle is consistent, its draws repeat, a judge that knows the truth passes every oracle and
// each oracle catches the fault it is for, so that a failing oracle means the judge. Then the judge
// on fixed seeds, on the hand-written plans of the set-ups that went wrong, on inputs the fuzzer
// found, and against a hostile peer.
#include "two_links_bench.hpp"

#include <algorithm>
#include <fmt/ranges.h>
#include <gtest/gtest.h>
#include <iostream>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace mavlink_two_links_bench_test {

namespace {

using namespace two_links_bench;
using namespace std::chrono_literals;

constexpr std::uint32_t seed_count = 300;
// Failing runs whose plan and lines are printed in full (every one is counted).
constexpr int printed_failures = 3;

// A judge that knows the truth of each delivery: a frame delivered before (the same bytes sent at
// the same moment, by either port) is a copy; a frame of a boot earlier than the latest delivered
// is late; a text or acknowledgement is news once; a state frame is news unless something newer of
// the same thing was news. `new_boot` on the first frame of each boot later than every one
// before.
class TruthfulJudge {
public:
    Judged operator()(mavlink::Arrivals&, const mavlink::Received& record, const Arrival& a) {
        Judged j;
        j.boot = a.boot;
        if (delivered_.size() <= a.frame) delivered_.resize(a.frame + 1, false);
        if (delivered_[a.frame]) {
            j.verdict = Verdict::Copy;
            return j;
        }
        delivered_[a.frame] = true;
        if (a.boot > newest_boot_) {
            j.new_boot = newest_boot_ != 0;
            newest_boot_ = a.boot;
        }
        if (a.boot < newest_boot_) {
            j.verdict = Verdict::Late;
        } else if (!is_state(a.kind)) {
            j.verdict = shown_.insert({a.kind, a.event}).second ? Verdict::News : Verdict::Late;
        } else {
            std::string thing = kind_names[static_cast<std::size_t>(a.kind)];
            if (const auto* pv = record.as<mavlink::msg::ParamValue>())
                thing.append(pv->param_id.data(), pv->param_id.size());
            const auto it = newest_.find(thing);
            const bool news = it == newest_.end() || a.sent >= it->second;
            if (news) newest_[thing] = a.sent;
            j.verdict = news ? Verdict::News : Verdict::Late;
        }
        return j;
    }

private:
    std::vector<bool> delivered_; // by frame
    std::uint32_t newest_boot_ = 0;
    std::map<std::string, Micros> newest_;
    std::set<std::pair<Kind, std::uint32_t>> shown_;
};

Judge truthful() {
    return [judge = std::make_shared<TruthfulJudge>()](
               mavlink::Arrivals& arrivals, const mavlink::Received& record, const Arrival& a) {
        return (*judge)(arrivals, record, a);
    };
}

// ---- Hand-written plans ------------------------------------------------------------------------

// 23 frames a second per port: heartbeat, SYS_STATUS, VFR_HUD, ATTITUDE, position, SYSTEM_TIME.
constexpr Rates usual_rates = {1, 2, 4, 10, 5, 1};

// A clean link at the usual rates for 90 s, the second port or path `behind` the first; LOITER,
// STABILIZE and back, arming, a write every 7 s, an acknowledgement every 9 s, a text every 5 s.
Plan steady(Shape shape, Micros behind) {
    Plan p;
    p.shape = shape;
    p.span = 90s;
    p.uptime = 60s;
    p.ports[0].hz = p.ports[1].hz = usual_rates;
    p.ports[0].first_seq = 10;
    p.ports[1].first_seq = 200;
    p.ports[1].phase = 40ms;
    p.paths[0].lag = 60ms;
    p.paths[1].lag = 60ms + behind;
    p.initial = {5, false};
    const VehicleState cycle[] = {{5, true}, {0, true}, {5, true},
                                  {2, true}, {9, true}, {0, false}};
    for (int i = 0; i < 14; ++i)
        p.modes.push_back({Micros{6s} * (i + 1), cycle[i % std::size(cycle)]});
    for (int i = 0; i < 12; ++i)
        p.writes.push_back({Micros{7s} * (i + 1) + 300ms, static_cast<std::uint8_t>(i % 3),
                            static_cast<float>(1000 + 500 * (i % 4))});
    for (int i = 0; i < 9; ++i)
        p.acks.push_back({Micros{9s} * (i + 1) + 500ms, ack_commands[i % ack_commands.size()],
                          ack_results[i % 2]});
    for (int i = 0; i < 17; ++i)
        p.texts.push_back(Micros{5s} * (i + 1) + 700ms);
    return p;
}

// Two ports at the same rates, the second's counter `apart` numbers from the first's at arrival.
Plan counters_apart(int apart, Micros behind) {
    Plan p = steady(Shape::TwoPorts, behind);
    p.ports[1].phase = p.ports[0].phase;
    // Events add about a frame a second to each port's 23.
    const double frames_behind = 23.5 * std::chrono::duration<double>(behind).count();
    p.ports[1].first_seq = static_cast<std::uint8_t>(
        p.ports[0].first_seq + static_cast<int>(std::lround(frames_behind)) - apart);
    return p;
}

Plan half_rate(Micros behind) {
    Plan p = steady(Shape::TwoPorts, behind);
    p.ports[1].hz = detail::halved(usual_rates);
    return p;
}

// A restart at 40 s (silent 3 s, back with its clock at 1.2 s), the faster path gone with it.
Plan restart_then_fast_gone(Shape shape, Micros behind) {
    Plan p = steady(shape, behind);
    p.restarts.push_back({40s, 3s, 1200ms});
    p.paths[0].dark.push_back({40s, p.span + 1s});
    return p;
}

// Both paths dark from 40 s: the faster for 7 s, the slower back `earlier` before it.
Plan both_dark(Shape shape, Micros behind, Micros earlier) {
    Plan p = steady(shape, behind);
    p.paths[0].dark.push_back({40s, 47s});
    p.paths[1].dark.push_back({40s, 47s - earlier});
    return p;
}

// Byte copies 8 s late at 32 frames a second, the faster path fading 5 s in every 15 (dropped,
// then held, by turns) and losing a fifth of its frames.
Plan late_copies() {
    Plan p = steady(Shape::TwoPaths, 8s);
    p.ports[0].hz = {1, 2, 4, 16, 8, 1};
    p.paths[0].loss_percent = 20;
    for (int i = 0; i < 6; ++i)
        p.paths[0].fades.push_back({{Micros{15s} * i + 10s, Micros{15s} * i + 15s}, i % 2 == 1});
    return p;
}

// The bytes of `hex` (pairs of hex digits).
std::vector<std::uint8_t> bytes_of(std::string_view hex) {
    std::vector<std::uint8_t> out;
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
        out.push_back(
            static_cast<std::uint8_t>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16)));
    return out;
}

struct Row {
    std::string name;
    Plan plan;
};

std::vector<Row> rows() {
    std::vector<Row> out = {
        {"a second port at the same rate, its counter 3 behind, 3 s late", counters_apart(3, 3s)},
        {"a second port at the same rate, its counter 8 behind, 5 s late", counters_apart(8, 5s)},
        {"a second port at the same rate, its counter 16 behind, 8 s late", counters_apart(16, 8s)},
        {"a second port at the same rate, its counter 5 ahead, 3 s late", counters_apart(-5, 3s)},
        {"a second port at half the rate, 3 s late", half_rate(3s)},
        {"a second port at half the rate, 8 s late", half_rate(8s)},
        {"a restart, then the faster path gone (copies 3 s late)",
         restart_then_fast_gone(Shape::TwoPaths, 3s)},
        {"a restart, then the faster port gone (5 s late)",
         restart_then_fast_gone(Shape::TwoPorts, 5s)},
        {"both paths dark for 7 s, the slower back first", both_dark(Shape::TwoPaths, 1500ms, 4s)},
        {"both ports dark for 7 s, the slower back first", both_dark(Shape::TwoPorts, 2s, 4s)},
        {"byte copies 8 s late at 32 frames a second", late_copies()},
        // Generated runs that went wrong, kept as they were drawn.
        {"a restart 19 s into a boot, the slower port 3.3 s behind showing the new boot first",
         draw(35u)},
        {"a restart's boot texts the faster port lost in the dark, brought by the slower port",
         draw(180u)},
        {"a restart's boot texts lost on the faster port, its first on a track of the boot before",
         draw(766u)},
        {"switched off 2 s after a restart, the slower port bringing the new boot after the "
         "faster went quiet",
         draw(15u)},
        {"a slower port's speed numbered right on from the faster port's frame just before",
         draw(197u)},
        {"a held fade's release, a speed right behind its first frame", draw(177u)},
        {"byte copies 7.8 s late, a heartbeat's copy after the vehicle's last frame", draw(36u)},
        {"a restart, a speed only the slower port carries numbered on from the faster's new boot",
         draw(129u)},
        {"a heartbeat come round on a new track of the faster path, the track that first had its "
         "bytes gone",
         draw(220u)},
        {"two ports alike after a restart, the faster's hold releasing a frame the slower brought",
         draw(81u)},
        {"a slower port's heartbeat off the faster's beat on its track, stating a mode left lately",
         draw(824u)},
        {"a slower port's speed run on from the faster's numbers, skipping more than that port "
         "loses",
         draw(1341u)},
        {"a heartbeat's numbers come round while a slower path brings copies, stating another mode "
         "than the newest",
         draw(709u)},
        {"a heartbeat a turn of numbers on by the slower path, its bytes first had by the faster "
         "a turn and the paths' gap before",
         draw(647u)},
        {"a restart 17 s into a boot, the faster port's first frames of it taken for the boot "
         "before's, 18 s late, until its clock settled it",
         draw(2028u)},
        {"the faster port dark, a hold on the slower draining to just within the most a way lags",
         draw(2077u)},
        {"a slower port's heartbeat 7.7 s old, by either way it may have come by stated before "
         "the newest, stating a mode not taken lately",
         draw(277u)},
        {"a slower port's heartbeat 7.8 s old on its beat there, its numbers fitting the faster "
         "port's as well, stating a mode never taken",
         draw(1849u)},
        {"a mode the slower port, 5.2 s behind, brings on its beat while the faster port, losing "
         "half its frames, is quiet",
         draw(854u)},
        {"a slower port's heartbeat 8.2 s old, its numbers fitting the faster port's as well while "
         "that port is dark",
         draw(999u)},
        {"a held fade's release on the faster port, its first speed numbered one past the "
         "lossless slower port's newest and sent 5 ms before it",
         draw(1152u)},
        {"a slower port's heartbeat 5.9 s old beginning a way beside the faster port's",
         draw(131u)},
        {"a restart, then switched off: the slower port's first heartbeat of the new boot, 8.8 s "
         "behind, beginning its way after the faster port's last frame",
         draw(960u)},
        {"a slower port back from a fade, its status numbered 3 past the faster port's newest and "
         "its speed right behind that",
         draw(327u)},
        {"a slower port's speed right behind its attitude, which the clock shows older than the "
         "newest taken",
         draw(271u)},
        {"a slower path's first copy, the heartbeat sent first, 8.5 s after it, numbered on from "
         "the faster path's newest as a turn would be while that path is in a held fade",
         draw(98u)},
        {"a heartbeat come round on the slower port 8 s after its bytes, as long as that port's "
         "numbers took to come round, off the cadence its heartbeats seemed to keep there",
         draw(602u)},
        {"a restart while the slower port's fade held its frames: the release brings the boot "
         "before's acknowledgement on a track its clock shows to be of that boot",
         draw(1003u)},
        {"a write's echo on the faster path, its numbers fitting the slower path's copies as well, "
         "stating a value never taken",
         draw(1213u)},
    };
    // Inputs the fuzzer found (fuzz/regressions/arrivals), as it found them.
    const std::pair<const char*, const char*> found[] = {
        // The least of every choice: two ports from 0, the first carrying heartbeat, SYS_STATUS and
        // position; the same write echoed every second, landing on a number the other port had.
        {"found: the empty input", ""},
    };
    for (const auto& [name, hex] : found)
        out.push_back({name, draw(bytes_of(hex))});
    return out;
}

// ---- The bench itself --------------------------------------------------------------------------

// One port over one clean path: every frame news, no oracle fails, no restart announced, no frame
// lost or skipped.
TEST(TwoLinksBench, ASingleCleanLinkIsAllNews) {
    Plan plan = steady(Shape::TwoPaths, 1s);
    plan.paths[1].copy_every = 0;
    const auto arrivals = generate(plan);
    ASSERT_GT(arrivals.size(), 2000u);
    EXPECT_TRUE(std::all_of(arrivals.begin(), arrivals.end(),
                            [](const Arrival& a) { return a.path == 0; }));
    std::vector<Verdict> verdicts;
    const Report report =
        check(plan, arrivals,
              [&](mavlink::Arrivals& judged, const mavlink::Received& record, const Arrival& a) {
                  const Judged j = judge_plainly(judged, record, a);
                  verdicts.push_back(j.verdict);
                  return j;
              });
    EXPECT_TRUE(report.clean()) << report.summary();
    EXPECT_EQ(report.news, arrivals.size());
    EXPECT_EQ(report.new_boots, 0u);
    EXPECT_EQ(report.lost, 0u);
    EXPECT_EQ(report.skipped, 0u);
    for (std::size_t i = 0; i < verdicts.size(); ++i)
        ASSERT_EQ(verdicts[i], Verdict::News) << "#" << i;
}

// One port over two clean paths, the slower a copy of every frame: each frame comes twice, alike,
// the slower later; every second delivery is a byte copy, and the judge takes it for one.
TEST(TwoLinksBench, ACopyPathDeliversEveryFrameTwiceAlike) {
    const Plan plan = steady(Shape::TwoPaths, 1500ms);
    const auto arrivals = generate(plan);
    std::map<std::uint32_t, std::vector<const Arrival*>> by_frame;
    for (const Arrival& a : arrivals)
        by_frame[a.send_id].push_back(&a);
    EXPECT_EQ(arrivals.size(), 2 * by_frame.size());
    for (const auto& [id, deliveries] : by_frame) {
        ASSERT_EQ(deliveries.size(), 2u) << id;
        EXPECT_EQ(deliveries[0]->path, 0);
        EXPECT_EQ(deliveries[1]->path, 1);
        EXPECT_EQ(deliveries[0]->bytes, deliveries[1]->bytes);
        EXPECT_GE(deliveries[1]->at - deliveries[0]->at, 1500ms);
    }
    const Report report = check(plan, arrivals);
    EXPECT_TRUE(report.clean()) << report.summary();
    EXPECT_EQ(report.copies, by_frame.size());
}

// What the bench sends is what a vehicle sends: each port numbers its frames one by one and from 0
// at each boot; each boot's clock runs with the simulation's and was started during the silence
// (0.3 s up to the silence less 0.5 s when the vehicle is back); nothing is sent while it is silent
// or off; each path delivers in order, never before the frame's lag; one frame's deliveries are
// alike, and two frames sent at different moments are alike only for messages that carry no clock
// or changing value.
TEST(TwoLinksBench, TheSimulatedVehicleIsConsistent) {
    for (std::uint32_t seed = 1; seed <= 60; ++seed) {
        SCOPED_TRACE(seed);
        const Plan plan = draw(seed);
        const Timeline line = timeline(plan);
        const auto arrivals = generate(plan);
        ASSERT_FALSE(arrivals.empty());
        for (std::size_t k = 1; k < line.boots.size(); ++k) {
            const Boot& boot = line.boots[k];
            const Micros clock = boot.from - boot.start;
            const Micros silence = boot.from - line.boots[k - 1].to;
            EXPECT_GE(silence, 1s);
            EXPECT_LE(silence, 5s);
            EXPECT_GE(clock, 300ms);
            EXPECT_LE(clock, silence - 500ms);
        }
        std::map<std::uint32_t, const Arrival*> frames;
        std::map<std::vector<std::uint8_t>, const Arrival*> alike;
        std::array<Instant, 2> last_at{};
        std::array<std::map<std::uint32_t, const Arrival*>, 2> by_port;
        for (const Arrival& a : arrivals) {
            ASSERT_GE(a.boot, 1u);
            ASSERT_LE(a.boot, line.boots.size());
            const Boot& boot = line.boots[a.boot - 1];
            EXPECT_GE(a.sent, boot.from);
            EXPECT_LT(a.sent, boot.to);
            EXPECT_GE(a.at - (Instant{} + station_epoch + a.sent), plan.paths[a.path].lag);
            EXPECT_GE(a.at, last_at[a.path]);
            last_at[a.path] = a.at;
            const auto frame = mavlink::parse_frame(a.bytes);
            ASSERT_TRUE(frame.has_value());
            EXPECT_EQ(frame->seq, a.seq);
            EXPECT_EQ(frame->sysid, 1);
            const mavlink::Received record = mavlink::receive(*frame);
            if (const auto* att = record.as<mavlink::msg::Attitude>()) {
                EXPECT_EQ(std::int64_t{att->time_boot_ms}, (a.sent - boot.start).count() / 1000);
            }
            // A frame is its bytes sent at its moment, whichever port sent it.
            const auto [same, first] = frames.try_emplace(a.frame, &a);
            if (!first) {
                EXPECT_EQ(same->second->bytes, a.bytes);
                EXPECT_EQ(same->second->sent, a.sent);
            }
            by_port[a.port].try_emplace(a.send_id, &a);
            const auto [like, fresh] = alike.try_emplace(a.bytes, &a);
            if (!fresh && like->second->sent == a.sent) {
                EXPECT_EQ(like->second->frame, a.frame);
            } else if (!fresh) {
                EXPECT_TRUE(a.kind == Kind::Heartbeat || a.kind == Kind::ParamValue ||
                            !is_state(a.kind))
                    << kind_names[static_cast<std::size_t>(a.kind)];
            }
        }
        // The numbers of the frames that arrived, in send order, run on by the frames lost between,
        // and start again at a new boot.
        for (const auto& port : by_port) {
            const Arrival* before = nullptr;
            for (const auto& [id, a] : port) {
                if (before && before->boot == a->boot) {
                    EXPECT_GE(a->sent, before->sent);
                    EXPECT_EQ(static_cast<std::uint8_t>(a->seq - before->seq),
                              static_cast<std::uint8_t>(id - before->send_id));
                } else if (before) {
                    EXPECT_LT(a->seq, id - before->send_id);
                }
                before = a;
            }
        }
    }
}

// The same seed or bytes give the same plan and the same run; a seed's choices written as bytes
// give its plan; bytes run out as the least choices.
TEST(TwoLinksBench, DrawsRepeat) {
    for (std::uint32_t seed : {1u, 2u, 77u}) {
        EXPECT_EQ(describe(draw(seed)), describe(draw(seed)));
        const auto a = generate(draw(seed)), b = generate(draw(seed));
        ASSERT_EQ(a.size(), b.size());
        for (std::size_t i = 0; i < a.size(); ++i) {
            ASSERT_EQ(a[i].bytes, b[i].bytes) << i;
            ASSERT_EQ(a[i].at, b[i].at) << i;
        }
    }
    EXPECT_NE(describe(draw(1)), describe(draw(2)));
    // A seed's choices as bytes draw its plan.
    for (std::uint32_t seed : {1u, 5u, 300u})
        EXPECT_EQ(describe(draw(choices_of(seed))), describe(draw(seed)));
    const std::vector<std::uint8_t> bytes = bytes_of("0f3e8a1c55d2907b21c4e6aa03ff");
    EXPECT_EQ(describe(draw(bytes)), describe(draw(bytes)));
    for (const auto& input : {std::vector<std::uint8_t>{}, bytes}) {
        const Plan plan = draw(input);
        EXPECT_GE(plan.span, 60s);
        EXPECT_FALSE(generate(plan).empty());
    }
}

// Every oracle holds for a judge that knows the truth, on every seed and row: what fails on the
// real judge is the judge's.
TEST(TwoLinksBench, AJudgeThatKnowsTheTruthPassesEveryOracle) {
    for (std::uint32_t seed = 1; seed <= seed_count; ++seed) {
        const Plan plan = draw(seed);
        const Report report = check(plan, generate(plan), truthful());
        ASSERT_TRUE(report.clean())
            << "seed " << seed << ": " << report.summary() << "\n"
            << describe(plan) << fmt::format("{}", fmt::join(report.lines, "\n"));
        ASSERT_EQ(report.behind, 0.0) << "seed " << seed;
    }
    for (const Row& row : rows()) {
        const Report report = check(row.plan, generate(row.plan), truthful());
        EXPECT_TRUE(report.clean()) << row.name << ": " << report.summary() << "\n"
                                    << fmt::format("{}", fmt::join(report.lines, "\n"));
    }
}

// Each oracle catches the fault it is for, made in the truthful judge's verdicts. A fault keeps
// its own state, fresh for each run.
TEST(TwoLinksBench, EachOracleCatchesItsFault) {
    using Fault = std::function<void(Judged&, const Arrival&, mavlink::Arrivals&)>;
    struct Case {
        const char* fault;
        char oracle;
        Fault fault_in;
    };
    const Case cases[] = {
        {"takes every frame", 'a',
         [](Judged& j, const Arrival&, mavlink::Arrivals&) { j.verdict = Verdict::News; }},
        {"takes every frame", 'e',
         [](Judged& j, const Arrival&, mavlink::Arrivals&) { j.verdict = Verdict::News; }},
        {"shows a text each time it comes", 'b',
         [](Judged& j, const Arrival& a, mavlink::Arrivals&) {
             if (!is_state(a.kind) && j.verdict == Verdict::Late) j.verdict = Verdict::News;
         }},
        {"announces no restart", 'c',
         [](Judged& j, const Arrival&, mavlink::Arrivals&) { j.new_boot = false; }},
        {"announces a restart at every heartbeat", 'c',
         [](Judged& j, const Arrival& a, mavlink::Arrivals&) {
             j.new_boot = a.kind == Kind::Heartbeat;
         }},
        {"takes what an earlier boot sent", 'c',
         [newest = 0u](Judged& j, const Arrival& a, mavlink::Arrivals&) mutable {
             newest = std::max(newest, a.boot);
             if (a.boot < newest && j.verdict == Verdict::Late) j.verdict = Verdict::News;
         }},
        {"sets every echo aside", 'd',
         [](Judged& j, const Arrival& a, mavlink::Arrivals&) {
             if (a.kind == Kind::ParamValue && j.verdict == Verdict::News)
                 j.verdict = Verdict::Late;
         }},
        {"takes a frame's first delivery for a copy", 'e',
         [](Judged& j, const Arrival& a, mavlink::Arrivals&) {
             if (a.kind == Kind::Attitude) j.verdict = Verdict::Copy;
         }},
        {"sets every heartbeat aside", 'f',
         [](Judged& j, const Arrival& a, mavlink::Arrivals&) {
             if (a.kind == Kind::Heartbeat && j.verdict == Verdict::News) j.verdict = Verdict::Late;
         }},
        {"has the judge keep a hundred frames of another sender's for each", 'g',
         [junk = 0u](Judged&, const Arrival& a, mavlink::Arrivals& judged) mutable {
             for (int i = 0; i < 100; ++i) {
                 mavlink::msg::Attitude m;
                 m.time_boot_ms = ++junk;
                 const mavlink::Bytes bytes = mavlink::encode_v2(99, 1, 0, m);
                 const auto frame = mavlink::parse_frame(bytes);
                 const mavlink::Received record = mavlink::receive(*frame);
                 judged.judge(record, *record.wire, a.at);
             }
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(fmt::format("{} ({})", c.fault, c.oracle));
        std::size_t caught = 0;
        for (std::uint32_t seed = 1; seed <= 40 && caught == 0; ++seed) {
            const Plan plan = draw(seed);
            TruthfulJudge truth;
            Fault fault = c.fault_in;
            const Report report = check(
                plan, generate(plan),
                [&](mavlink::Arrivals& judged, const mavlink::Received& record, const Arrival& a) {
                    Judged j = truth(judged, record, a);
                    fault(j, a, judged);
                    return j;
                });
            caught += report.violations[static_cast<std::size_t>(c.oracle - 'a')];
        }
        EXPECT_GT(caught, 0u);
    }
}

// How far behind the values that move were shown counts what a judge sets aside: the truthful
// judge that takes only every other speed shows it behind.
TEST(TwoLinksBench, BehindCountsWhatIsSetAside) {
    for (std::uint32_t seed = 1; seed <= 5; ++seed) {
        SCOPED_TRACE(seed);
        const Plan plan = draw(seed);
        TruthfulJudge truth;
        bool skip = false;
        const Report report = check(
            plan, generate(plan),
            [&](mavlink::Arrivals& judged, const mavlink::Received& record, const Arrival& a) {
                Judged j = truth(judged, record, a);
                if (a.kind == Kind::VfrHud && j.verdict == Verdict::News && (skip = !skip))
                    j.verdict = Verdict::Late;
                return j;
            });
        EXPECT_GT(report.behind, 0.01);
    }
}

// ---- The judge ---------------------------------------------------------------------------------

std::string failure(const std::string& name, const Plan& plan, const Report& report) {
    return fmt::format("{}: {}\n{}  {}\n", name, report.summary(), describe(plan),
                       fmt::join(report.lines, "\n  "));
}

// The seeds on which each oracle fails, at most: the judge does not yet meet every oracle on every
// run (the README's "One vehicle over several ports or paths" says where it falls short). Each
// figure only ever comes down, to zero.
constexpr std::array<std::size_t, oracle_count> failing_at_most = {1, 4, 1, 0, 4, 1, 0};
// How far behind what was delivered the values that move were shown, on average over the fixed
// seeds, at most (seconds): a judge that sets more of them aside to meet an oracle shows them
// later. Held to today's, as the oracles are.
constexpr double behind_at_most = 0.714;

// Every oracle on every fixed seed. Prints the first few failing runs in full and, at the end, on
// how many seeds each oracle failed and how far behind the values that move were shown; fails where
// an oracle fails on more seeds than it did, or those values are shown further behind.
TEST(TwoLinksBench, TheJudgeMeetsEveryOracleOnGeneratedRuns) {
    std::array<std::size_t, oracle_count> failing{};
    std::size_t failed = 0;
    double behind = 0;
    for (std::uint32_t seed = 1; seed <= seed_count; ++seed) {
        const Plan plan = draw(seed);
        const Report report = check(plan, generate(plan));
        behind += report.behind / seed_count;
        if (report.clean()) continue;
        for (std::size_t i = 0; i < oracle_count; ++i)
            failing[i] += report.violations[i] > 0;
        if (++failed <= printed_failures)
            std::cout << failure(fmt::format("seed {}", seed), plan, report) << "\n";
    }
    std::string by_oracle;
    for (std::size_t i = 0; i < oracle_count; ++i)
        by_oracle += fmt::format(" {}: {}", static_cast<char>('a' + i), failing[i]);
    std::cout << failed << " runs failed of " << seed_count
              << "; seeds failing by oracle:" << by_oracle << "\n"
              << fmt::format(
                     "values that move shown {:.3f} s behind what was delivered, on average",
                     behind)
              << "\n";
    for (std::size_t i = 0; i < oracle_count; ++i)
        EXPECT_LE(failing[i], failing_at_most[i]) << "oracle " << static_cast<char>('a' + i);
    EXPECT_LE(behind, behind_at_most);
}

// The set-ups that went wrong, as rows, and the inputs the fuzzer found.
TEST(TwoLinksBench, TheJudgeMeetsEveryOracleOnHandPlans) {
    for (const Row& row : rows()) {
        const Report report = check(row.plan, generate(row.plan));
        EXPECT_TRUE(report.clean()) << failure(row.name, row.plan, report);
    }
}

// A peer on a network link sending from random senders and random parameter names at a high rate,
// or one text over and over: the judge's footprint stays under the cap for that rate and stops
// growing once its windows are full, so each frame costs about what any frame costs.
TEST(TwoLinksBench, AHostilePeerKeepsTheJudgeBounded) {
    struct Case {
        const char* what;
        double rate;
        Micros span;
        std::function<void(const std::function<void(const Hostile&)>&)> send;
    };
    const Case cases[] = {
        {"random senders and names, 1,000 frames a second for 120 s", 1000, 120s,
         [](const auto& out) { random_senders(7, 1000, 120s, out); }},
        {"one text, 5,000 frames a second for 30 s", 5000, 30s,
         [](const auto& out) { repeated_text(5000, 30s, out); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const auto span = std::chrono::duration<double>(footprint_span).count();
        const std::size_t cap = footprint_base + static_cast<std::size_t>(c.rate * span);
        mavlink::Arrivals judged;
        std::size_t count = 0;
        // The most held in each third of the run.
        std::array<std::size_t, 3> most{};
        c.send([&](const Hostile& h) {
            const auto frame = mavlink::parse_frame(h.bytes);
            ASSERT_TRUE(frame.has_value());
            const mavlink::Received record = mavlink::receive(*frame);
            judged.judge(record, *record.wire, h.at);
            const std::size_t held = judged.footprint();
            ASSERT_LE(held, cap) << "after " << count << " frames";
            const auto third =
                static_cast<std::size_t>(3 * (h.at - (Instant{} + station_epoch)) / c.span);
            most[std::min<std::size_t>(third, 2)] =
                std::max(most[std::min<std::size_t>(third, 2)], held);
            ++count;
        });
        EXPECT_EQ(count,
                  static_cast<std::size_t>(c.rate * std::chrono::duration<double>(c.span).count()));
        // Flat: no more held in the last third than in the second, give or take a little.
        EXPECT_LE(most[2], most[1] + most[1] / 10 + footprint_base);
    }
}

} // namespace

} // namespace mavlink_two_links_bench_test
