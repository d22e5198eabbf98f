// The waits that follow from a link's measured timing.
#include "ftp/mavlink_ftp_pace.hpp"

#include <gtest/gtest.h>

namespace ftp_mavlink_ftp_pace_test {

namespace {

using namespace std::chrono_literals;
using mavlink_ftp::LinkPace;
using mavlink_ftp::LinkQuiet;

TEST(LinkPace, WaitsFollowWhatTheLinkShowed) {
    struct Case {
        const char* what;
        std::optional<std::chrono::milliseconds> slowest_answer;
        std::optional<std::chrono::milliseconds> packet_time;
        std::chrono::milliseconds answer_wait, stream_silence, first_packet_wait;
        // A burst the vehicle may be busy with: its wait counted only while the link carried the
        // vehicle's messages; and any other (its wait counting a fade, or sent behind a burst read
        // taken for lost).
        std::chrono::milliseconds busy_heard, busy;
    };
    const Case cases[] = {
        // Nothing measured: the first wait; a stream is over after 3 s of silence. The first
        // packet of a burst the vehicle is busy with is waited for as usual while the link is
        // heard, else for 6 s.
        {"nothing measured", {}, {}, 500ms, 3000ms, 1500ms, 1500ms, 6000ms},
        // A loopback link: the shortest waits.
        {"loopback", 2ms, 0ms, 300ms, 300ms, 300ms, 300ms, 300ms},
        // A 57,600-baud radio whose vehicle paces its bursts at a third of it: a busy burst's
        // first packet is waited for as long as a stream's silence.
        {"paced radio", 220ms, 138ms, 330ms, 2208ms, 1020ms, 2208ms, 2208ms},
        // A slow vehicle: the answer wait stops at its longest; a stream's silence ends at
        // 10 s and the wait for a burst's first packet at 3 s.
        {"slow vehicle", 1900ms, 700ms, 2000ms, 10000ms, 3000ms, 10000ms, 10000ms},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        LinkPace pace;
        if (c.slowest_answer) {
            pace.answered_after(*c.slowest_answer / 2);
            pace.answered_after(*c.slowest_answer);
        }
        if (c.packet_time) pace.packets_took(*c.packet_time * 10, 10);
        EXPECT_EQ(pace.answer_wait(), c.answer_wait);
        EXPECT_EQ(pace.stream_silence(), c.stream_silence);
        EXPECT_EQ(pace.first_packet_wait(), c.first_packet_wait);
        EXPECT_EQ(pace.busy_first_packet_wait(true, false), c.busy_heard);
        EXPECT_EQ(pace.busy_first_packet_wait(false, false), c.busy);
        EXPECT_EQ(pace.busy_first_packet_wait(true, true), c.busy);
        EXPECT_EQ(pace.busy_first_packet_wait(false, true), c.busy);
    }
}

// A queued request's answer comes at the pace the vehicle sends its answers one after another (the
// largest of the last four gaps measured), however it paces its bursts; a packet's time before
// any was measured, and never more.
TEST(LinkPace, QueuedAnswersComeAtThePaceOfAnswers) {
    struct Case {
        const char* what;
        std::vector<std::chrono::milliseconds> gaps;
        std::optional<std::chrono::milliseconds> packet_time;
        std::chrono::milliseconds queued, eof;
    };
    const Case cases[] = {
        {"nothing measured", {}, {}, 166ms, 166ms},
        {"a burst's pace alone", {}, 138ms, 138ms, 138ms},
        {"a paced vehicle's answers", {92ms, 46ms, 46ms}, 138ms, 92ms, 138ms},
        {"the last four count", {92ms, 46ms, 46ms, 47ms, 46ms}, 138ms, 47ms, 138ms},
        {"a gap with an answer lost in it is no longer than a packet's time",
         {300ms},
         138ms,
         138ms,
         138ms},
        {"answers before any burst", {46ms}, {}, 46ms, 166ms},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        LinkPace pace;
        if (c.packet_time) pace.packets_took(*c.packet_time * 10, 10);
        for (const auto gap : c.gaps)
            pace.answers_apart(gap);
        EXPECT_EQ(std::chrono::duration_cast<std::chrono::milliseconds>(pace.queued_answer_time()),
                  c.queued);
        EXPECT_EQ(std::chrono::duration_cast<std::chrono::milliseconds>(pace.eof_time()), c.eof);
    }
}

// A gap in the vehicle's messages is quiet past twice its usual gaps (at least 250 ms, at most
// one and a half heartbeat periods), and only once its heartbeats have shown their pace.
TEST(LinkQuiet, AGapIsQuietPastTheLinksUsualGaps) {
    const protocol::Instant t0{std::chrono::hours(24)};
    struct Case {
        const char* what;
        std::chrono::milliseconds every;      // a message this often
        std::chrono::milliseconds heartbeats; // a heartbeat this often (0: none)
        std::chrono::milliseconds gap;        // then nothing for this long
        bool quiet_at_its_end;
        std::chrono::milliseconds heard; // of the 10 s from the gap's start
    };
    const Case cases[] = {
        {"telemetry at 10 Hz, a 3.5-s fade", 100ms, 1000ms, 3500ms, true, 250ms + 6500ms},
        {"telemetry at 10 Hz, a gap it explains", 100ms, 1000ms, 200ms, false, 10000ms},
        {"heartbeats alone, a 3.5-s fade", 1000ms, 1000ms, 3500ms, true, 1500ms + 6500ms},
        {"heartbeats alone, one lost", 1000ms, 1000ms, 2000ms, true, 1500ms + 8000ms},
        {"no heartbeats: nothing is quiet", 100ms, 0ms, 3500ms, false, 10000ms},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        LinkQuiet quiet;
        protocol::Instant t = t0;
        for (; t < t0 + 10s; t += c.every)
            quiet.heard(t, c.heartbeats.count() > 0 && (t - t0) % c.heartbeats == 0ms);
        EXPECT_EQ(quiet.tells_quiet(), c.heartbeats.count() > 0);
        const protocol::Instant from = t - c.every;
        EXPECT_EQ(quiet.heard_for(from, from + 240ms), 240ms); // never quiet so soon
        const protocol::Instant back = from + c.gap;
        EXPECT_EQ(quiet.heard_for(back - 2ms, back - 1ms) == 0ms, c.quiet_at_its_end);
        // Messages again from the gap's end on, as often as before.
        for (t = back; t <= from + 10s; t += c.every)
            quiet.heard(t, false);
        EXPECT_EQ(quiet.heard_for(from, from + 10s), c.heard);
        // The whole span before the gap was heard.
        EXPECT_EQ(quiet.heard_for(t0, from), from - t0);
    }
}

} // namespace

} // namespace ftp_mavlink_ftp_pace_test
