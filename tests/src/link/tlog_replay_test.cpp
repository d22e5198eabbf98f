/*
 * Builds MAVLink logs byte by byte, replays them through a transport and checks which frames come
 * out, when, and what the replay status reports. The records hold numbered HEARTBEAT frames, so a
 * replayed frame tells its own place in the log. Replay runs on a manual clock that moves when a
 * test advances it or an idle read waits, which makes the gaps exact. One test replays the log of
 * a forked child killed while recording, and the last two load a parameter file lying beside a
 * log.
 */
#include "link/recording.hpp"
#include "link/tlog_replay.hpp"
#include "mavlink/crc.hpp"
#include "mavlink/encode.hpp"
#include "mavlink/parser.hpp"
#include "mavlink/tables.hpp"
#include "temp_dir.hpp"
#include "util/files.hpp"

#include <csignal>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

namespace link_tlog_replay_test {

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using tlog_replay::ReadStatus;
using tlog_replay::TlogTransport;
using Bytes = std::vector<std::uint8_t>;

constexpr std::uint64_t t0 = 1'700'000'000'000'000ULL; // log time of the first record (µs)
constexpr std::uint32_t heartbeat_id = 0;

// A HEARTBEAT whose custom_mode carries `n`, so replayed frames can be told apart. The last
// payload byte is not zero, so every frame is 21 bytes.
Bytes heartbeat_v2(std::uint32_t n, std::uint8_t seq = 0) {
    const Bytes payload = {static_cast<std::uint8_t>(n),
                           static_cast<std::uint8_t>(n >> 8),
                           static_cast<std::uint8_t>(n >> 16),
                           static_cast<std::uint8_t>(n >> 24),
                           2,
                           3,
                           0x51,
                           4,
                           3};
    return *mavlink::encode_v2_payload(1, 1, seq, heartbeat_id, payload);
}

// Only the low byte of n is stored, so n must stay below 256 for mode_of to return it. The sender
// 7/9 differs from the 1/1 of heartbeat_v2.
Bytes heartbeat_v1(std::uint32_t n, std::uint8_t seq = 0) {
    const Bytes payload = {static_cast<std::uint8_t>(n), 0, 0, 0, 2, 3, 0x51, 4, 3};
    return *mavlink::encode_v1_payload(7, 9, seq, heartbeat_id, payload);
}

// Returns ~0U for a frame that does not parse or is too short: EXPECT_TRUE lets the caller go on,
// and its comparison should then fail too.
std::uint32_t mode_of(const Bytes& frame) {
    auto parsed = mavlink::parse_frame(frame);
    EXPECT_TRUE(parsed) << (parsed ? "" : parsed.error());
    if (!parsed || parsed->payload.size() < 4) return ~0U;
    const auto p = parsed->payload;
    // Widening p[3] first keeps the top byte unsigned; as a promoted int, a value of 128 or more
    // would reach the sign bit.
    return p[0] | (p[1] << 8) | (p[2] << 16) | (std::uint32_t{p[3]} << 24);
}

// A log record is the time in microseconds as eight bytes, highest first, then the frame. There is
// no length field, so a reader must find the end of the record from the frame itself.
Bytes record(std::uint64_t t, const Bytes& frame) {
    Bytes out;
    for (int i = 7; i >= 0; --i)
        out.push_back(static_cast<std::uint8_t>(t >> (8 * i)));
    out.insert(out.end(), frame.begin(), frame.end());
    return out;
}

void write_file(const fs::path& path, const Bytes& bytes) {
    ASSERT_TRUE(files::write_atomic(
        path, {reinterpret_cast<const char*>(bytes.data()), bytes.size()}, false));
}

// Records of heartbeat n at t0 + n * gap.
Bytes evenly_spaced(int count, std::chrono::microseconds gap) {
    Bytes out;
    for (int n = 0; n < count; ++n) {
        auto r = record(t0 + static_cast<std::uint64_t>(n * gap.count()),
                        heartbeat_v2(static_cast<std::uint32_t>(n)));
        out.insert(out.end(), r.begin(), r.end());
    }
    return out;
}

// Owns the log file, the clock and a list of the idle waits. The transport gets the clock and a
// wait function bound to this object, so it must not be used once the fixture is gone.
class ReplayTest : public ::testing::Test {
protected:
    // Idle reads let time pass on the manual clock, as the real waits would.
    tlog_replay::IdleWait stepping_wait() {
        return [this](std::chrono::milliseconds d) {
            waits.push_back(d);
            clock.advance(d);
        };
    }

    // Replaces the log at the fixture's path and opens it. A failure is reported here and comes
    // back as null, so callers check the pointer first.
    std::unique_ptr<TlogTransport> open(const Bytes& log, double speed = 1.0, bool loop = false) {
        write_file(path, log);
        auto t = TlogTransport::open(path, speed, loop, clock, stepping_wait());
        EXPECT_TRUE(t) << (t ? "" : t.error());
        return t ? std::move(*t) : nullptr;
    }

    // One whole frame, read in one call; nothing when no frame was due.
    std::optional<Bytes> read_once(TlogTransport& t) {
        // 300 bytes hold the longest MAVLink 2 frame, 280 bytes with its signature, so no frame is
        // split for lack of room.
        Bytes buf(300);
        const auto r = t.read(buf);
        if (r.status != ReadStatus::Data) {
            EXPECT_EQ(r.status, ReadStatus::TimedOut);
            EXPECT_EQ(r.detail, "tlog: no frame due");
            return std::nullopt;
        }
        buf.resize(r.count);
        return buf;
    }

    // Reads until a frame comes (at most `limit` idle reads); the frame and when it came.
    std::optional<std::pair<Bytes, timebase::SteadyTime>> next_frame(TlogTransport& t,
                                                                     int limit = 100'000) {
        // Idle reads move the clock, so the loop steps towards the next frame. The returned time
        // is that of the step that found it, which may lie a little after the due instant. The
        // limit ends the loop when the log has no more frames.
        for (int i = 0; i < limit; ++i)
            if (auto f = read_once(t)) return std::pair{*f, clock.steady()};
        return std::nullopt;
    }

    test_support::TempDir tmp;
    fs::path path = tmp.path() / "mav.tlog";
    timebase::ManualClock clock;
    std::vector<std::chrono::milliseconds> waits;
};

// 500'000 and 999'999 lie less than a second after the first index entry and add nothing, while
// 1'000'000 does; 2'600'000 is too close to 2'500'000. The end time is that of the last record in
// the file, 1'200'000, although earlier records have later times.
TEST_F(ReplayTest, OpenIndexesOneEntryPerSecondOfLogTime) {
    Bytes log;
    std::vector<std::uint64_t> offsets;
    for (std::uint64_t dt : {0ULL, 500'000ULL, 999'999ULL, 1'000'000ULL, 2'500'000ULL, 2'600'000ULL,
                             1'200'000ULL /* earlier: adds nothing */}) {
        offsets.push_back(log.size());
        const auto r = record(t0 + dt, heartbeat_v2(0));
        log.insert(log.end(), r.begin(), r.end());
    }
    auto t = open(log, 2.0);
    ASSERT_TRUE(t);
    EXPECT_EQ(t->seek_index(),
              (std::vector<tlog_replay::IndexEntry>{
                  {t0, offsets[0]}, {t0 + 1'000'000, offsets[3]}, {t0 + 2'500'000, offsets[4]}}));
    EXPECT_EQ(t->control()->status(),
              (protocol::ReplayStatus{t0, t0, t0 + 1'200'000, 2.0f, false, false}));
}

// A 100 ms gap lasts 100 / speed: 50 ms at 2.0, 200 ms at 0.5. Speeds of 0.0 and -3.0 play as 1.0.
// The wanted gaps are multiples of the 2 ms idle step, so the measured times match exactly.
TEST_F(ReplayTest, SpeedScalesTheGapsBetweenFrames) {
    struct Case {
        double speed;
        std::chrono::milliseconds want_gap;
    };
    const Case cases[] = {{1.0, 100ms}, {2.0, 50ms}, {0.5, 200ms}, {0.0, 100ms}, {-3.0, 100ms}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.speed);
        auto t = open(evenly_spaced(4, 100ms), c.speed);
        ASSERT_TRUE(t);
        std::vector<timebase::SteadyTime> times;
        for (std::uint32_t n = 0; n < 4; ++n) {
            auto f = next_frame(*t);
            ASSERT_TRUE(f);
            EXPECT_EQ(mode_of(f->first), n);
            times.push_back(f->second);
        }
        for (std::size_t i = 1; i < times.size(); ++i)
            EXPECT_EQ(times[i] - times[i - 1], c.want_gap);
        // Waiting for a frame costs short idle reads only.
        for (auto w : waits)
            EXPECT_EQ(w, 2ms);
        waits.clear();
    }
}

// NaN is among the bad values because it compares false with everything: a check for speed <= 0
// would let it through.
TEST_F(ReplayTest, SetSpeedIgnoresValuesNotAboveZeroAndReanchors) {
    auto t = open(evenly_spaced(4, 100ms));
    ASSERT_TRUE(t);
    auto& ctl = *t->control();
    for (float bad : {0.0f, -1.0f, std::numeric_limits<float>::quiet_NaN()}) {
        ctl.set_speed(bad);
        EXPECT_EQ(ctl.status().speed, 1.0f);
    }
    auto first = next_frame(*t);
    ASSERT_TRUE(first);
    clock.advance(40ms); // 40 ms of the 100 ms gap played at speed 1
    ctl.set_speed(4.0f);
    EXPECT_EQ(ctl.status().speed, 4.0f);
    // Re-anchored at the last frame: the whole 100 ms gap now takes 25 ms from the change, seen
    // at the next 2 ms idle step.
    auto second = next_frame(*t);
    ASSERT_TRUE(second);
    EXPECT_EQ(second->second - first->second, 40ms + 26ms);
}

// Time spent paused, here over 10 s, does not count towards the gap. Replay goes on from the last
// released frame, so heartbeat 1 comes a full 100 ms after the resume, not at once.
TEST_F(ReplayTest, ResumeKeepsTheRecordedGap) {
    auto t = open(evenly_spaced(3, 100ms));
    ASSERT_TRUE(t);
    auto& ctl = *t->control();
    auto first = next_frame(*t);
    ASSERT_TRUE(first);
    ctl.set_paused(true);
    waits.clear();
    EXPECT_FALSE(read_once(*t));
    clock.advance(10s);
    EXPECT_FALSE(read_once(*t));
    EXPECT_EQ(waits, (std::vector{50ms, 50ms}));
    EXPECT_TRUE(ctl.status().paused);

    ctl.set_paused(false);
    const auto resumed = clock.steady();
    auto second = next_frame(*t);
    ASSERT_TRUE(second);
    EXPECT_EQ(mode_of(second->first), 1u);
    EXPECT_EQ(second->second - resumed, 100ms);
}

// The cases share one transport, so the seeks go both ways: to the end, back to the start, ahead
// to frame 20, back to 16. Targets outside the log move to its nearest end. 1.55 s lies between
// frames 15 and 16, so frame 16, at 1.6 s, follows after 50 ms.
TEST_F(ReplayTest, SeekLandsInsideTheLog) {
    auto t = open(evenly_spaced(31, 100ms)); // t0 .. t0 + 3 s
    ASSERT_TRUE(t);
    auto& ctl = *t->control();
    ASSERT_TRUE(next_frame(*t));
    struct Case {
        const char* name;
        std::uint64_t target;
        std::uint64_t want_pos;
        std::uint32_t want_next; // heartbeat released next
        std::chrono::milliseconds want_delay;
    };
    const Case cases[] = {
        {"beyond the end", t0 + 60'000'000, t0 + 3'000'000, 30, 0ms},
        {"before the start", 5, t0, 0, 0ms},
        {"onto a frame", t0 + 2'000'000, t0 + 2'000'000, 20, 0ms},
        {"between frames", t0 + 1'550'000, t0 + 1'550'000, 16, 50ms},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ctl.seek(c.target);
        const auto asked = clock.steady();
        auto f = next_frame(*t);
        ASSERT_TRUE(f);
        EXPECT_EQ(mode_of(f->first), c.want_next);
        EXPECT_EQ(f->second - asked, c.want_delay);
        EXPECT_EQ(ctl.status().pos_us, t0 + 100'000ULL * c.want_next);
    }
}

// After a seek the position is the target itself, not the time of a neighbouring frame, and it
// stays there while an idle read lets the clock run.
TEST_F(ReplayTest, PositionEqualsTheSeekTargetRightAfterTheSeek) {
    auto t = open(evenly_spaced(31, 100ms));
    ASSERT_TRUE(t);
    auto& ctl = *t->control();
    ASSERT_TRUE(next_frame(*t));
    ctl.seek(t0 + 1'550'000);
    EXPECT_FALSE(read_once(*t)); // the frame at 1.6 s is not due yet
    EXPECT_EQ(ctl.status().pos_us, t0 + 1'550'000);
    // Two seeks before a read: the later one wins.
    ctl.seek(t0 + 500'000);
    ctl.seek(t0 + 2'000'000);
    auto f = read_once(*t);
    ASSERT_TRUE(f);
    EXPECT_EQ(mode_of(*f), 20u);
}

// Releasing the last frame does not finish the replay; the next read, which finds nothing more,
// does. Reads then idle 50 ms and the position stays at the last frame. A seek clears the finished
// flag.
TEST_F(ReplayTest, WithoutLoopTheEndFinishesUntilASeek) {
    auto t = open(evenly_spaced(3, 100ms));
    ASSERT_TRUE(t);
    auto& ctl = *t->control();
    for (std::uint32_t n = 0; n < 3; ++n)
        ASSERT_TRUE(next_frame(*t));
    EXPECT_FALSE(ctl.status().finished);
    waits.clear();
    for (int i = 0; i < 3; ++i)
        EXPECT_FALSE(read_once(*t));
    EXPECT_TRUE(ctl.status().finished);
    EXPECT_EQ(waits, (std::vector{50ms, 50ms, 50ms}));
    EXPECT_EQ(ctl.status().pos_us, t0 + 200'000);

    ctl.seek(t0 + 100'000);
    auto f = read_once(*t);
    ASSERT_TRUE(f);
    EXPECT_EQ(mode_of(*f), 1u);
    EXPECT_FALSE(ctl.status().finished);
}

// The restart costs one read without a frame. Heartbeat 0 then comes with no gap, the position
// falls back to t0, and heartbeat 1 follows as in the first round.
TEST_F(ReplayTest, LoopRestartsAndReleasesTheFirstFrameAtOnce) {
    auto t = open(evenly_spaced(3, 100ms), 1.0, true);
    ASSERT_TRUE(t);
    auto& ctl = *t->control();
    for (std::uint32_t n = 0; n < 3; ++n)
        ASSERT_TRUE(next_frame(*t));
    EXPECT_EQ(ctl.status().pos_us, t0 + 200'000);
    EXPECT_FALSE(read_once(*t)); // the end: the log is opened again
    auto f = read_once(*t);
    ASSERT_TRUE(f);
    EXPECT_EQ(mode_of(*f), 0u);
    EXPECT_EQ(ctl.status().pos_us, t0);
    EXPECT_FALSE(ctl.status().finished);
    auto g = next_frame(*t);
    ASSERT_TRUE(g);
    EXPECT_EQ(mode_of(g->first), 1u);
    EXPECT_EQ(ctl.status().pos_us, t0 + 100'000);
}

// An empty file opens without error and reports zero for its times. It is not finished until a
// read has met the end.
TEST_F(ReplayTest, EmptyLogIsAtItsEndAtOnce) {
    auto t = open({});
    ASSERT_TRUE(t);
    EXPECT_EQ(t->control()->status(), (protocol::ReplayStatus{0, 0, 0, 1.0f, false, false}));
    EXPECT_TRUE(t->seek_index().empty());
    EXPECT_FALSE(read_once(*t));
    EXPECT_TRUE(t->control()->status().finished);
    // A seek on an empty log goes nowhere and does not fail.
    t->control()->seek(12345);
    EXPECT_FALSE(read_once(*t));
    EXPECT_EQ(t->control()->status().pos_us, 0u);
}

TEST_F(ReplayTest, MissingLogIsAnError) {
    auto t = TlogTransport::open(tmp.path() / "none.tlog", 1.0, false, clock, stepping_wait());
    ASSERT_FALSE(t);
    EXPECT_NE(t.error().find("none.tlog"), std::string::npos);
}

// The MAVLink 1 frame is re-encoded with its sender ids and sequence number kept: 9 payload bytes
// plus 12 of framing. The signed frame loses flag and signature and must equal, byte for byte, the
// unsigned frame it was made from, checksum included.
TEST_F(ReplayTest, EveryFrameComesOutAsUnsignedMavlink2) {
    const auto v1 = heartbeat_v1(42, 17);
    // A signed MAVLink 2 frame: flag set, checksum redone, 13 signature bytes.
    auto signed_v2 = heartbeat_v2(43, 18);
    signed_v2[2] |= mavlink::incompat_signed;
    // The old checksum goes because it covers the flag just set. The new one runs over the frame
    // without its start byte, then over the message's extra byte, and is stored low byte first;
    // the signature follows outside it.
    signed_v2.resize(signed_v2.size() - 2);
    auto crc =
        mavlink::crc_accumulate({signed_v2.data() + 1, signed_v2.size() - 1}, mavlink::crc_initial);
    crc = mavlink::crc_accumulate(mavlink::find_message(heartbeat_id)->crc_extra, crc);
    signed_v2.push_back(static_cast<std::uint8_t>(crc));
    signed_v2.push_back(static_cast<std::uint8_t>(crc >> 8));
    signed_v2.insert(signed_v2.end(), 13, 0xAB);
    ASSERT_TRUE(mavlink::parse_frame(signed_v2));

    Bytes log = record(t0, v1);
    const auto r2 = record(t0, signed_v2);
    log.insert(log.end(), r2.begin(), r2.end());
    auto t = open(log);
    ASSERT_TRUE(t);
    EXPECT_EQ(t->control()->status().end_us, t0); // the signed record was scanned whole

    auto first = read_once(*t);
    ASSERT_TRUE(first);
    auto a = mavlink::parse_frame(*first);
    ASSERT_TRUE(a) << a.error();
    EXPECT_EQ(a->version, 2);
    EXPECT_EQ(a->msgid, heartbeat_id);
    EXPECT_EQ(std::tuple(a->sysid, a->compid, a->seq), std::tuple(7, 9, 17));
    EXPECT_EQ(first->size(), 9u + 12u);
    EXPECT_EQ(mode_of(*first), 42u);

    auto second = read_once(*t);
    ASSERT_TRUE(second);
    auto b = mavlink::parse_frame(*second);
    ASSERT_TRUE(b) << b.error();
    EXPECT_FALSE(b->is_signed());
    EXPECT_EQ(b->seq, 18);
    EXPECT_EQ(*second, heartbeat_v2(43, 18));
}

TEST_F(ReplayTest, SmallReadsHandOutAFrameInPieces) {
    auto t = open(evenly_spaced(1, 100ms));
    ASSERT_TRUE(t);
    Bytes got;
    std::array<std::uint8_t, 5> piece{};
    // The 21-byte frame comes as 5 + 5 + 5 + 5 + 1 bytes, so r.count, not the size of piece,
    // decides how much is appended.
    for (int i = 0; i < 5; ++i) {
        const auto r = t->read(piece);
        ASSERT_EQ(r.status, ReadStatus::Data);
        got.insert(got.end(), piece.begin(), piece.begin() + static_cast<std::ptrdiff_t>(r.count));
    }
    EXPECT_EQ(got, heartbeat_v2(0));
    EXPECT_EQ(t->write(got), got.size()); // the station's frames are discarded
}

TEST_F(ReplayTest, RejectedFramesAreSkipped) {
    auto bad_crc = heartbeat_v2(1);
    // Changing a checksum byte leaves the length readable, so the scan steps over this record and
    // still reaches the one at 200'000.
    bad_crc.back() ^= 0xFF;
    Bytes log = record(t0, heartbeat_v2(0));
    for (const auto& r : {record(t0 + 100'000, bad_crc), record(t0 + 200'000, heartbeat_v2(2))})
        log.insert(log.end(), r.begin(), r.end());
    // A record with an unknown start byte ends the scan but not the replay.
    Bytes junk = record(t0 + 300'000, Bytes{0x00, 0x01, 0x02});
    log.insert(log.end(), junk.begin(), junk.end());
    const auto last = record(t0 + 400'000, heartbeat_v2(4));
    log.insert(log.end(), last.begin(), last.end());

    auto t = open(log, 1000.0);
    ASSERT_TRUE(t);
    EXPECT_EQ(t->control()->status().end_us, t0 + 200'000);
    std::vector<std::uint32_t> modes;
    while (auto f = next_frame(*t, 200))
        modes.push_back(mode_of(f->first));
    EXPECT_EQ(modes, (std::vector<std::uint32_t>{0, 2, 4}));
}

TEST_F(ReplayTest, RecordCutShortIsTheEnd) {
    const Bytes whole = evenly_spaced(3, 100ms);
    const auto extra = record(t0 + 300'000, heartbeat_v2(3));
    // The cuts fall inside the time (1 and 5 bytes), right after it (8), after the start byte (9),
    // inside the header (11) and one byte short of the whole 29-byte record (28).
    for (std::size_t cut : {std::size_t{1}, std::size_t{5}, std::size_t{8}, std::size_t{9},
                            std::size_t{11}, extra.size() - 1}) {
        SCOPED_TRACE(cut);
        Bytes log = whole;
        log.insert(log.end(), extra.begin(), extra.begin() + static_cast<std::ptrdiff_t>(cut));
        auto t = open(log);
        ASSERT_TRUE(t);
        EXPECT_EQ(t->control()->status().end_us, t0 + 200'000);
        std::vector<std::uint32_t> modes;
        while (auto f = next_frame(*t, 200))
            modes.push_back(mode_of(f->first));
        EXPECT_EQ(modes, (std::vector<std::uint32_t>{0, 1, 2}));
        EXPECT_TRUE(t->control()->status().finished);
    }
}

// The start time, 5 s, lies above the end time, 2 s, so there is no valid range to limit the
// target to. The seek goes to the start and heartbeat 0 comes at once.
TEST_F(ReplayTest, SeekOnALogRunningBackwardsLandsOnTheStart) {
    Bytes log = record(t0 + 5'000'000, heartbeat_v2(0));
    const auto r = record(t0 + 2'000'000, heartbeat_v2(1));
    log.insert(log.end(), r.begin(), r.end());
    auto t = open(log);
    ASSERT_TRUE(t);
    EXPECT_EQ(t->control()->status().start_us, t0 + 5'000'000);
    EXPECT_EQ(t->control()->status().end_us, t0 + 2'000'000);
    t->control()->seek(t0 + 3'000'000);
    auto f = read_once(*t);
    ASSERT_TRUE(f);
    EXPECT_EQ(mode_of(*f), 0u);
    EXPECT_EQ(t->control()->status().pos_us, t0 + 5'000'000);
}

// A recording killed in the middle of writing still replays: every record up to the last one
// that reached the file comes back, in order, and nothing else.
TEST_F(ReplayTest, RecordingKilledMidSessionReplaysItsWholeRecords) {
    constexpr int reported_after = 3000;
    int pipe_fds[2];
    ASSERT_EQ(::pipe(pipe_fds), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::close(pipe_fds[0]);
        // The child leaves through _exit or by the signal, so its copies of the fixture and of the
        // gtest state are not torn down or reported.
        timebase::ManualClock child_clock;
        auto s = recording::Recording::create(tmp.path() / "logs", "MAVLink", child_clock);
        if (!s) ::_exit(1);
        const auto dir = (*s)->directory().string() + "\n";
        if (::write(pipe_fds[1], dir.data(), dir.size()) < 0) ::_exit(1);
        for (std::uint32_t n = 0;; ++n) {
            child_clock.advance(1ms);
            if (!(*s)->log_mavlink_frame(heartbeat_v2(n, static_cast<std::uint8_t>(n)))) ::_exit(1);
            if (n == reported_after && ::write(pipe_fds[1], "!", 1) < 0) ::_exit(1);
        }
    }
    ::close(pipe_fds[1]);
    std::string from_child;
    char c = 0;
    // The parent has closed its own write end, so a child that stops early makes read return 0 and
    // ends the loop with c on another character.
    while (::read(pipe_fds[0], &c, 1) == 1) {
        if (c == '!') break;
        from_child.push_back(c);
    }
    ::kill(child, SIGKILL);
    // The child must be gone before the file is measured; until then the log could still grow.
    int status = 0;
    ::waitpid(child, &status, 0);
    ::close(pipe_fds[0]);
    ASSERT_EQ(c, '!') << "the recording child ended early";
    ASSERT_TRUE(WIFSIGNALED(status));

    ASSERT_FALSE(from_child.empty());
    const fs::path tlog = fs::path(from_child.substr(0, from_child.size() - 1)) / "mav.tlog";
    const auto size = fs::file_size(tlog);
    // Eight bytes of time and a 21-byte heartbeat make 29. The integer division drops a record cut
    // short by the kill. Up to 8192 bytes, or 282 records, may not have reached the file, so at
    // least 2718 must be there.
    constexpr std::size_t record_size = 8 + 21;
    const auto whole_records = size / record_size;
    EXPECT_GE(whole_records, static_cast<std::size_t>(reported_after) - 8192 / record_size);

    auto t = TlogTransport::open(tlog, 1e6, false, clock, stepping_wait());
    ASSERT_TRUE(t) << t.error();
    std::uint32_t count = 0;
    while (auto f = next_frame(**t, 50)) {
        ASSERT_EQ(mode_of(f->first), count);
        ++count;
    }
    EXPECT_EQ(count, whole_records);
    EXPECT_TRUE((*t)->control()->status().finished);
}

// Only the .parm file exists; its path is derived from that of the log. The result and param_count
// cover the whole table: two parameters read plus OLD make 3. ARMING_CHECK gets index 0 and RATE_X
// 1, the reverse of their order in the file.
TEST(ParamSnapshot, LoadsTheFileBesideTheLog) {
    test_support::TempDir tmp;
    ASSERT_TRUE(files::write_atomic(tmp.path() / "mav.parm",
                                    "RATE_X           0.135\nARMING_CHECK     1\n", false));
    protocol::FcState state;
    state.params.edit()["OLD"] = protocol::Parameter{5.0f, 9, 7, 1.0f};
    const auto loaded = tlog_replay::load_param_snapshot(tmp.path() / "mav.tlog", state);
    ASSERT_TRUE(loaded);
    EXPECT_EQ(*loaded, 3u);
    EXPECT_EQ(state.param_count, 3);
    EXPECT_EQ(state.params->at("ARMING_CHECK"), (protocol::Parameter{1.0f, 6, 0, std::nullopt}));
    EXPECT_EQ(state.params->at("RATE_X"), (protocol::Parameter{0.135f, 9, 1, std::nullopt}));
    EXPECT_EQ(state.params->at("OLD"), (protocol::Parameter{5.0f, 9, 7, 1.0f}));
}

TEST(ParamSnapshot, MissingFileLoadsNothing) {
    test_support::TempDir tmp;
    protocol::FcState state;
    EXPECT_FALSE(tlog_replay::load_param_snapshot(tmp.path() / "mav.tlog", state));
    EXPECT_TRUE(state.params.empty());
    EXPECT_EQ(state.param_count, 0);
}

} // namespace

} // namespace link_tlog_replay_test
