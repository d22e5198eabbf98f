// The waits that follow from a link's measured timing.
#include "ftp/mavlink_ftp_pace.hpp"

#include <gtest/gtest.h>

namespace ftp_mavlink_ftp_pace_test {

namespace {

using namespace std::chrono_literals;
using mavlink_ftp::LinkPace;

TEST(LinkPace, WaitsFollowWhatTheLinkShowed) {
    struct Case {
        const char* what;
        std::optional<std::chrono::milliseconds> slowest_answer;
        std::optional<std::chrono::milliseconds> packet_time;
        std::chrono::milliseconds answer_wait, stream_silence, first_packet_wait;
    };
    const Case cases[] = {
        // Nothing measured: the first wait; a stream is over after 3 s of silence.
        {"nothing measured", {}, {}, 500ms, 3000ms, 1500ms},
        // A loopback link: the shortest waits.
        {"loopback", 2ms, 0ms, 300ms, 300ms, 300ms},
        // A 57,600-baud radio whose vehicle paces its bursts at a third of it.
        {"paced radio", 220ms, 138ms, 330ms, 2208ms, 1020ms},
        // A slow vehicle: the answer wait stops at its longest; a stream's silence ends at
        // 10 s and the wait for a burst's first packet at 3 s.
        {"slow vehicle", 1900ms, 700ms, 2000ms, 10000ms, 3000ms},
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
    }
}

} // namespace

} // namespace ftp_mavlink_ftp_pace_test
