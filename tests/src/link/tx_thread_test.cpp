/*
 * Checks how RC override frames are encoded, paced and released, first on the ticker alone and
 * then on the running transmit thread. The ticker tests pass in made-up instants and decode what
 * each tick returns, so they need neither clock nor thread. The thread tests put a scripted writer
 * at the far end, feed the thread through a queue and a shared override slot, and mostly hold time
 * still with a manual clock. They wait for a frame to arrive before they move the clock again, and
 * normally close the queue before they call finish().
 */
#include "link/tx_thread.hpp"
#include "log_capture.hpp"
#include "mavlink/messages.hpp"
#include "mavlink/parser.hpp"
#include "util/log.hpp"
#include "util/threads.hpp"

#include <condition_variable>
#include <gtest/gtest.h>
#include <mutex>
#include <string>
#include <vector>

namespace link_tx_thread_test {

namespace {

using namespace std::chrono_literals;
using protocol::RcOverrideFrame;
using tx_thread::Bytes;
using tx_thread::OverrideTicker;
using tx_thread::SeqCounter;

// --- helpers -----------------------------------------------------------------------------------

struct Decoded {
    int version = 0;
    std::uint8_t seq = 0;
    std::uint8_t sysid = 0;
    std::uint8_t compid = 0;
    std::uint8_t target = 0;
    std::array<std::uint16_t, 16> channels{};
};

// Returns a default Decoded, with version 0, when the bytes do not decode. The size check makes
// sure that nothing follows the frame. Channels 9-16 read as 0 from a MAVLink 1 frame, which
// comparisons with channels_of(x, 0) rely on.
Decoded decode(const Bytes& bytes) {
    auto frame = mavlink::parse_frame(bytes);
    EXPECT_TRUE(frame) << (frame ? "" : frame.error());
    if (!frame) return {};
    EXPECT_EQ(frame->bytes.size(), bytes.size());
    auto msg = mavlink::decode_as<mavlink::msg::RcChannelsOverride>(*frame);
    EXPECT_TRUE(msg);
    if (!msg) return {};
    Decoded d;
    d.version = frame->version;
    d.seq = frame->seq;
    d.sysid = frame->sysid;
    d.compid = frame->compid;
    d.target = msg->target_system;
    d.channels = {msg->chan1_raw,  msg->chan2_raw,  msg->chan3_raw,  msg->chan4_raw,
                  msg->chan5_raw,  msg->chan6_raw,  msg->chan7_raw,  msg->chan8_raw,
                  msg->chan9_raw,  msg->chan10_raw, msg->chan11_raw, msg->chan12_raw,
                  msg->chan13_raw, msg->chan14_raw, msg->chan15_raw, msg->chan16_raw};
    return d;
}

RcOverrideFrame override_frame(std::uint8_t rate_hz, bool wide, std::uint16_t value = 1500) {
    RcOverrideFrame f;
    f.channels.fill(value);
    f.rate_hz = rate_hz;
    f.wide = wide;
    return f;
}

std::array<std::uint16_t, 16> channels_of(std::uint16_t low, std::uint16_t high) {
    std::array<std::uint16_t, 16> out{};
    for (std::size_t i = 0; i < 8; ++i)
        out[i] = low;
    for (std::size_t i = 8; i < 16; ++i)
        out[i] = high;
    return out;
}

// A release is 0 on channels 1-8 and 65534 on channels 9-16. A narrow release has no upper
// channels, so they decode as 0, and the version must be 1.
bool is_release(const Decoded& d, bool wide) {
    return d.channels == channels_of(0, wide ? 65534 : 0) && d.version == (wide ? 2 : 1);
}

const timebase::SteadyTime t0 = timebase::SteadyTime(24h);

// Records of the "skarnvelde::tx_thread" logger.
test_support::LogTarget capture() {
    return test_support::log_target("skarnvelde::tx_thread");
}

// --- encoding and pacing -----------------------------------------------------------------------

TEST(TxEncode, FramingFollowsWidth) {
    // The counter holds the next number to use: the three frames below get 254, 255 and 0, and 1
    // is left.
    SeqCounter seq{254};
    const auto channels = channels_of(1500, 1700);

    const Decoded wide = decode(tx_thread::encode(7, seq, channels, true));
    EXPECT_EQ(wide.version, 2);
    EXPECT_EQ(wide.seq, 254);
    EXPECT_EQ(wide.sysid, 255);
    EXPECT_EQ(wide.compid, 0);
    EXPECT_EQ(wide.target, 7);
    EXPECT_EQ(wide.channels, channels);

    // A narrow frame never carries channels 9-16, whatever they hold.
    const Bytes narrow_bytes = tx_thread::encode(7, seq, channels, false);
    // Eight channels of two bytes and two target bytes make a payload of 18; MAVLink 1 adds 8
    // bytes of framing.
    EXPECT_EQ(narrow_bytes.size(), 18u + 8u);
    const Decoded narrow = decode(narrow_bytes);
    EXPECT_EQ(narrow.version, 1);
    EXPECT_EQ(narrow.seq, 255);
    EXPECT_EQ(narrow.channels, channels_of(1500, 0));

    EXPECT_EQ(decode(tx_thread::encode(7, seq, channels, false)).seq, 0); // wraps
    EXPECT_EQ(seq.load(), 1);
}

// The period is 1000 ms divided by the rate, cut to whole milliseconds: 1000 / 3 gives 333, 1000 /
// 255 gives 3. A rate of 0 counts as 1. The first tick sets the next due instant one period on.
TEST(TxEncode, FramePeriod) {
    struct Case {
        std::uint8_t rate;
        std::chrono::milliseconds period;
    };
    const Case cases[] = {{0, 1000ms}, {1, 1000ms}, {2, 500ms}, {3, 333ms},
                          {10, 100ms}, {50, 20ms},  {255, 3ms}};
    for (const auto& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.rate));
        EXPECT_EQ(tx_thread::frame_period(c.rate), c.period);
        OverrideTicker ticker;
        SeqCounter seq{0};
        ticker.tick(t0, override_frame(c.rate, false), 1, seq);
        EXPECT_EQ(ticker.next_due(), t0 + c.period);
    }
}

// Runs ticks at the given millisecond offsets; each entry: the frames emitted at that offset.
struct Tick {
    int at_ms;
    // Without a value the override is cleared at this tick; a target of 0 means that no target
    // system is known.
    std::optional<RcOverrideFrame> frame;
    std::uint8_t target;
};

// The ticks share one ticker, so its state carries over from tick to tick and into a later call.
// The result has one entry per tick, empty where nothing was sent, so out[i] belongs to ticks[i].
std::vector<std::vector<Decoded>> run_ticks(OverrideTicker& ticker, SeqCounter& seq,
                                            const std::vector<Tick>& ticks) {
    std::vector<std::vector<Decoded>> out;
    for (const auto& t : ticks) {
        std::vector<Decoded> frames;
        for (const auto& bytes :
             ticker.tick(t0 + std::chrono::milliseconds(t.at_ms), t.frame, t.target, seq))
            frames.push_back(decode(bytes));
        out.push_back(std::move(frames));
    }
    return out;
}

// At 10 Hz the frames fall due at 0, 100 and 200 ms. Clearing the override at 199 sends nothing by
// itself: the first release takes the slot at 200, the others follow at 300 and 400. After the
// third the ticker is idle, with no last frame and no due instant.
TEST(OverrideTicker, OverrideThenThreeReleaseFramesAPeriodApart) {
    for (const bool wide : {false, true}) {
        SCOPED_TRACE(wide ? "wide" : "narrow");
        OverrideTicker ticker;
        SeqCounter seq{0};
        const auto f = override_frame(10, wide);
        const auto out = run_ticks(ticker, seq,
                                   {{0, f, 1},
                                    {50, f, 1},
                                    {100, f, 1},
                                    {199, std::nullopt, 1},
                                    {200, std::nullopt, 1},
                                    {250, std::nullopt, 1},
                                    {300, std::nullopt, 1},
                                    {400, std::nullopt, 1},
                                    {500, std::nullopt, 1},
                                    {5000, std::nullopt, 1}});
        const std::vector<std::size_t> counts = {1, 0, 1, 0, 1, 0, 1, 1, 0, 0};
        for (std::size_t i = 0; i < out.size(); ++i) {
            SCOPED_TRACE(i);
            ASSERT_EQ(out[i].size(), counts[i]);
        }
        EXPECT_EQ(out[0][0].channels, wide ? f.channels : channels_of(1500, 0));
        EXPECT_EQ(out[0][0].target, 1);
        for (const std::size_t i : {4u, 6u, 7u}) {
            SCOPED_TRACE(i);
            EXPECT_TRUE(is_release(out[i][0], wide));
        }
        EXPECT_FALSE(ticker.last_sent());
        EXPECT_FALSE(ticker.next_due());
        EXPECT_EQ(ticker.release_left(), 0);
    }
}

// One release has gone out when the override returns at 200 ms. The two still owed are dropped and
// the new frame takes their slot, so the next is due at 300.
TEST(OverrideTicker, SetAgainDuringReleaseResumesOnTheOldCadence) {
    OverrideTicker ticker;
    SeqCounter seq{0};
    const auto f = override_frame(10, false);
    const auto out = run_ticks(ticker, seq, {{0, f, 1}, {100, std::nullopt, 1}, {200, f, 1}});
    ASSERT_EQ(out[1].size(), 1u);
    EXPECT_TRUE(is_release(out[1][0], false));
    ASSERT_EQ(out[2].size(), 1u);
    EXPECT_EQ(out[2][0].channels, channels_of(1500, 0));
    EXPECT_EQ(ticker.release_left(), 0);
    EXPECT_EQ(ticker.next_due(), t0 + 300ms);
}

// A narrow frame cannot name channels 9-16, so the change first sends one wide frame that releases
// them (65534) and leaves channels 1-8 as they are (65535). The narrow frame follows in the same
// tick with the next sequence number.
TEST(OverrideTicker, WideToNarrowReleasesTheUpperChannelsOnce) {
    OverrideTicker ticker;
    SeqCounter seq{0};
    const auto wide = override_frame(10, true);
    const auto narrow = override_frame(10, false);
    const auto out =
        run_ticks(ticker, seq, {{0, wide, 1}, {100, narrow, 1}, {200, narrow, 1}, {300, wide, 1}});
    ASSERT_EQ(out[1].size(), 2u);
    EXPECT_EQ(out[1][0].version, 2);
    EXPECT_EQ(out[1][0].channels, channels_of(65535, 65534));
    EXPECT_EQ(out[1][1].version, 1);
    EXPECT_EQ(out[1][1].channels, channels_of(1500, 0));
    EXPECT_EQ(out[1][0].seq + 1, out[1][1].seq);
    EXPECT_EQ(out[2].size(), 1u);
    ASSERT_EQ(out[3].size(), 1u); // narrow to wide needs no extra frame
    EXPECT_EQ(out[3][0].version, 2);
}

// A tick without a target emits nothing and takes no sequence number, so seq ends at 1 after the
// one frame at 100 ms. The release is still counted down at 300, 400 and 500 ms.
TEST(OverrideTicker, NoTargetSendsNothingButKeepsTheSchedule) {
    OverrideTicker ticker;
    SeqCounter seq{0};
    const auto f = override_frame(10, false);
    const auto out = run_ticks(ticker, seq,
                               {{0, f, 0},
                                {100, f, 5},
                                {200, f, 0},
                                {300, std::nullopt, 0},
                                {400, std::nullopt, 0},
                                {500, std::nullopt, 0}});
    EXPECT_TRUE(out[0].empty());
    EXPECT_EQ(out[1].size(), 1u);
    EXPECT_TRUE(out[2].empty());
    EXPECT_EQ(ticker.next_due(), std::nullopt); // release used up without frames
    for (std::size_t i = 3; i < out.size(); ++i)
        EXPECT_TRUE(out[i].empty());
    EXPECT_FALSE(ticker.last_sent());
    EXPECT_EQ(seq.load(), 1);
}

// At 50 Hz the due instants from 20 to 300 ms have all passed, yet one frame goes out and the
// schedule restarts from now, at 320. A tick 5 ms late counts on from the due instant instead: 320
// + 20 = 340, not 345.
TEST(OverrideTicker, NoBurstAfterFallingBehind) {
    OverrideTicker ticker;
    SeqCounter seq{0};
    const auto f = override_frame(50, false);
    const auto out = run_ticks(ticker, seq, {{0, f, 1}, {300, f, 1}});
    EXPECT_EQ(out[1].size(), 1u);
    EXPECT_EQ(ticker.next_due(), t0 + 320ms);
    // A tick a little late keeps the cadence.
    run_ticks(ticker, seq, {{325, f, 1}});
    EXPECT_EQ(ticker.next_due(), t0 + 340ms);
}

// With a sent at 0 and b set at 5 ms, b goes out at 5 and the next frame is due at 25, not 20. The
// rate is part of the comparison: 10 Hz from 5 ms gives 105. During a release new values do wait:
// set at 25, they go out at 40, one period after the release frame at 20.
TEST(OverrideTicker, NewValuesGoOutAtOnceAndTheCadenceFollowsThem) {
    // Each case: ticks at 50 Hz (20 ms period), the frames each tick sends, and the next due
    // instant after the last tick.
    const auto a = override_frame(50, false, 1500);
    const auto b = override_frame(50, false, 1600);
    const auto c = override_frame(50, false, 1700);
    struct Case {
        const char* name;
        std::vector<Tick> ticks;
        std::vector<std::size_t> sent;
        int next_due_ms;
    };
    const std::vector<Case> cases = {
        {"the same values wait for the period",
         {{0, a, 1}, {5, a, 1}, {19, a, 1}, {20, a, 1}},
         {1, 0, 0, 1},
         40},
        {"new values go out at once", {{0, a, 1}, {5, b, 1}}, {1, 1}, 25},
        {"the cadence goes on from the new values",
         {{0, a, 1}, {5, b, 1}, {20, b, 1}, {24, b, 1}, {25, b, 1}},
         {1, 1, 0, 0, 1},
         45},
        {"one send per change however close",
         {{0, a, 1}, {1, b, 1}, {2, c, 1}, {3, c, 1}},
         {1, 1, 1, 0},
         22},
        {"a rate change is new values",
         {{0, a, 1}, {5, override_frame(10, false, 1500), 1}},
         {1, 1},
         105},
        {"a release keeps its cadence",
         {{0, a, 1}, {20, std::nullopt, 1}, {25, b, 1}, {40, b, 1}},
         {1, 1, 0, 1},
         60},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        OverrideTicker ticker;
        SeqCounter seq{0};
        const auto out = run_ticks(ticker, seq, c.ticks);
        ASSERT_EQ(out.size(), c.sent.size());
        for (std::size_t i = 0; i < out.size(); ++i) {
            SCOPED_TRACE(i);
            ASSERT_EQ(out[i].size(), c.sent[i]);
            if (!out[i].empty() && c.ticks[i].frame)
                EXPECT_EQ(out[i][0].channels, channels_of(c.ticks[i].frame->channels[0], 0));
        }
        EXPECT_EQ(ticker.next_due(), t0 + std::chrono::milliseconds(c.next_due_ms));
    }
}

TEST(OverrideTicker, IdleWithoutOverride) {
    OverrideTicker ticker;
    SeqCounter seq{0};
    EXPECT_TRUE(ticker.tick(t0, std::nullopt, 1, seq).empty());
    EXPECT_FALSE(ticker.next_due());
    EXPECT_TRUE(ticker.closing_frames(1, seq).empty());
}

// A release takes three frames, and closing_frames returns those not yet sent, all in one call: 3
// during the override, 2 after one, 1 after two. Without a target there are none. The ticker is
// idle afterwards, so a second call returns nothing.
TEST(OverrideTicker, ClosingOwesTheRemainingReleaseFrames) {
    const auto f = override_frame(10, true);
    struct Case {
        const char* name;
        int releases_before_close;
        std::uint8_t target;
        std::size_t owed;
    };
    const Case cases[] = {
        {"during the override", 0, 1, 3},
        {"after one release frame", 1, 1, 2},
        {"after two release frames", 2, 1, 1},
        {"no target known", 0, 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        OverrideTicker ticker;
        SeqCounter seq{0};
        std::vector<Tick> ticks = {{0, f, 1}};
        for (int i = 0; i < c.releases_before_close; ++i)
            ticks.push_back({100 * (i + 1), {}, 1});
        run_ticks(ticker, seq, ticks);
        const auto frames = ticker.closing_frames(c.target, seq);
        ASSERT_EQ(frames.size(), c.owed);
        for (const auto& bytes : frames) {
            const auto d = decode(bytes);
            EXPECT_TRUE(is_release(d, true));
            EXPECT_EQ(d.target, c.target);
        }
        EXPECT_FALSE(ticker.last_sent());
        EXPECT_TRUE(ticker.closing_frames(c.target, seq).empty());
    }
}

// --- the thread --------------------------------------------------------------------------------

// A writer whose behaviour the test scripts: it records frames and flushes, can block inside a
// write until released, and can fail on a marked frame.
struct WriterScript {
    // Guards the fields below, which the link thread changes while the test looks on. Tests that
    // read them without it do so after finish(), once the thread has ended.
    std::mutex mutex;
    std::condition_variable cv;
    std::vector<Bytes> frames;
    std::vector<std::string> thread_names;
    std::size_t flushes = 0;
    bool block_writes = false;
    bool blocked = false; // a write is waiting inside the writer
    bool destroyed = false;
    std::optional<std::uint8_t> fail_on_first_byte;

    // pred runs with the mutex held, so it may read the fields directly but must not lock again,
    // for example through Link::frame_count. The limit keeps a hung test from waiting forever; the
    // call then returns false.
    template <class Pred>
    bool wait_until(Pred pred, std::chrono::milliseconds limit = 120s) {
        std::unique_lock lock(mutex);
        return cv.wait_for(lock, limit, pred);
    }
    void release() {
        {
            std::lock_guard lock(mutex);
            block_writes = false;
        }
        cv.notify_all();
    }
};

// The thread under test owns this object, the test keeps the script. Shared ownership keeps the
// script alive even for a detached thread that is still inside write.
class ScriptedWriter final : public transport::Writer {
public:
    explicit ScriptedWriter(std::shared_ptr<WriterScript> script) : s_(std::move(script)) {}
    ~ScriptedWriter() override {
        std::lock_guard lock(s_->mutex);
        s_->destroyed = true;
        s_->cv.notify_all();
    }

    // Waiting gives up the mutex, so the test can call release() while the write hangs. A frame
    // that fails is neither stored nor signalled, so a test cannot wait for it through frames. The
    // check with front() needs a frame that is not empty.
    transport::IoResult write(std::span<const std::uint8_t> frame) override {
        std::unique_lock lock(s_->mutex);
        s_->thread_names.push_back(threads::current_name());
        if (s_->block_writes) {
            s_->blocked = true;
            s_->cv.notify_all();
            s_->cv.wait(lock, [&] { return !s_->block_writes; });
            s_->blocked = false;
        }
        if (s_->fail_on_first_byte && frame.front() == *s_->fail_on_first_byte)
            return transport::IoResult::failed("scripted failure");
        s_->frames.emplace_back(frame.begin(), frame.end());
        s_->cv.notify_all();
        return transport::IoResult::bytes(frame.size());
    }
    transport::IoResult flush() override {
        std::lock_guard lock(s_->mutex);
        ++s_->flushes;
        return transport::IoResult::bytes(0);
    }

private:
    std::shared_ptr<WriterScript> s_;
};

// One link with the objects the test shares with its thread. What must hold from the first frame
// on is set in script and slot before start. Resetting writer closes the queue, which lets
// thread.finish() return.
struct Link {
    std::shared_ptr<WriterScript> script = std::make_shared<WriterScript>();
    std::shared_ptr<tx_thread::RcOverrideSlot> slot = std::make_shared<tx_thread::RcOverrideSlot>();
    std::shared_ptr<SeqCounter> seq = std::make_shared<SeqCounter>(0);
    std::shared_ptr<transport::DropCounter> drops = std::make_shared<transport::DropCounter>(0);
    std::optional<tx_thread::ChanWriter> writer;
    tx_thread::TxThread thread;

    // Tests that pass a manual clock declare it before the Link, so it is destroyed after it. If
    // the spawn fails, start returns with writer still empty.
    void start(const timebase::Clock& clock = timebase::system()) {
        auto spawned =
            tx_thread::spawn(std::make_unique<ScriptedWriter>(script), slot, seq, drops, clock);
        ASSERT_TRUE(spawned) << spawned.error();
        writer.emplace(std::move(spawned->writer));
        thread = std::move(spawned->thread);
    }
    std::size_t frame_count() {
        std::lock_guard lock(script->mutex);
        return script->frames.size();
    }
};

TEST(TxThread, WritesQueuedFramesInOrderEachFlushedOnTheLinkTxThread) {
    Link link;
    link.start();
    for (std::uint8_t i = 1; i <= 5; ++i) {
        const Bytes frame(3, i);
        EXPECT_TRUE(link.writer->write_all(frame).ok());
    }
    link.writer.reset(); // closes the queue; the thread drains it and ends
    link.thread.finish();
    ASSERT_EQ(link.script->frames.size(), 5u);
    for (std::size_t i = 0; i < 5; ++i)
        EXPECT_EQ(link.script->frames[i], Bytes(3, i + 1));
    EXPECT_EQ(link.script->flushes, 5u);
    for (const auto& name : link.script->thread_names)
        EXPECT_EQ(name, "link-tx");
}

// The queue holds 256 frames. With the thread stuck in its first write, 300 more fill the queue
// and 44 are dropped; the caller still gets success and the loss shows in the drop counter. After
// the release 1 + 256 frames have been written.
TEST(TxThread, FullQueueDropsAndCountsButReportsSuccess) {
    Link link;
    link.script->block_writes = true;
    link.start();
    ASSERT_TRUE(link.writer->write_all(Bytes{0}).ok());
    // The thread must have taken the first frame out of the queue before the loop starts;
    // otherwise that frame could still hold a slot and one more would be dropped.
    ASSERT_TRUE(link.script->wait_until([&] { return link.script->blocked; }));

    int ok = 0;
    for (int i = 0; i < 300; ++i) {
        const Bytes frame{static_cast<std::uint8_t>(i % 256), 1, 2};
        ok += link.writer->write_all(frame).ok() ? 1 : 0;
    }
    EXPECT_EQ(ok, 300);
    EXPECT_EQ(link.drops->load(), 44u);

    link.script->release();
    link.writer.reset();
    link.thread.finish();
    ASSERT_EQ(link.frame_count(), 1u + 256u);
    EXPECT_EQ(link.script->frames[256][0], 255); // the 256th queued frame; the rest were dropped
}

// After a failed write the thread ends by itself, so finish() can come before the writer is reset.
// The override still set gets no release frames, and later writes report BrokenPipe unless they
// are empty.
TEST(TxThread, WriteFailureEndsTheThreadWithoutReleaseFrames) {
    capture().take();
    timebase::ManualClock clock; // holds the schedule still: exactly one override frame goes out
    Link link;
    // 0xAA differs from 0xFE, the start byte of a MAVLink 1 frame, so the override frame passes
    // and the queued one fails.
    link.script->fail_on_first_byte = 0xAA;
    link.slot->set(override_frame(10, false));
    link.slot->set_target_system(3);
    link.start(clock);
    ASSERT_TRUE(link.script->wait_until([&] { return link.script->frames.size() == 1; }));

    EXPECT_TRUE(link.writer->write_all(Bytes{0xAA, 1}).ok()); // queued; the write fails
    link.thread.finish();
    EXPECT_EQ(link.writer->write_all(Bytes{1, 2}).status, transport::IoStatus::BrokenPipe);
    EXPECT_TRUE(link.writer->write_all({}).ok()); // an empty frame still succeeds
    link.writer.reset();

    ASSERT_EQ(link.script->frames.size(), 1u);
    EXPECT_EQ(decode(link.script->frames[0]).channels, channels_of(1500, 0));
    const auto lines = capture().take();
    EXPECT_NE(std::find(lines.begin(), lines.end(), "link tx: write failed: scripted failure"),
              lines.end());
}

// An empty frame succeeds without reaching the writer, so ScriptedWriter can call front() on what
// it gets.
TEST(TxThread, EmptyFrameQueuesNothing) {
    Link link;
    link.start();
    EXPECT_TRUE(link.writer->write_all({}).ok());
    link.writer.reset();
    link.thread.finish();
    EXPECT_TRUE(link.script->frames.empty());
}

// The clock stands still, so the three release frames go out at close without waiting for their
// periods: 1 + 3 = 4 frames. In the second round the target is set to 0 before the close, and
// nothing follows the override frame.
TEST(TxThread, CloseDuringOverrideSendsReleaseFramesAtOnce) {
    for (const std::uint8_t target : {std::uint8_t{9}, std::uint8_t{0}}) {
        SCOPED_TRACE(static_cast<int>(target));
        timebase::ManualClock clock;
        Link link;
        link.slot->set(override_frame(10, true));
        link.slot->set_target_system(9);
        link.start(clock);
        ASSERT_TRUE(link.script->wait_until([&] { return link.script->frames.size() == 1; }));
        link.slot->set_target_system(target);
        link.writer.reset();
        link.thread.finish();

        const auto& frames = link.script->frames;
        ASSERT_EQ(frames.size(), target != 0 ? 4u : 1u);
        EXPECT_EQ(decode(frames[0]).channels, channels_of(1500, 1500));
        for (std::size_t i = 1; i < frames.size(); ++i) {
            const auto d = decode(frames[i]);
            EXPECT_TRUE(is_release(d, true));
            EXPECT_EQ(d.target, 9);
            EXPECT_EQ(d.seq, i);
        }
    }
}

// The clock moves one period at a time, and the test waits for the frame before the next step. Two
// steps in a row could be seen as one late tick, which sends a single frame, and the count would
// fall short.
TEST(TxThread, OverrideFramesFollowTheClock) {
    timebase::ManualClock clock;
    Link link;
    link.slot->set(override_frame(50, false));
    link.slot->set_target_system(1);
    link.start(clock);
    ASSERT_TRUE(link.script->wait_until([&] { return link.script->frames.size() == 1; }));
    clock.advance(20ms);
    ASSERT_TRUE(link.script->wait_until([&] { return link.script->frames.size() == 2; }));
    link.slot->set(std::nullopt);
    for (std::size_t n = 3; n <= 5; ++n) {
        clock.advance(20ms);
        ASSERT_TRUE(link.script->wait_until([&] { return link.script->frames.size() == n; }));
    }
    link.writer.reset();
    link.thread.finish();
    ASSERT_EQ(link.script->frames.size(), 5u); // the release is over: nothing owed at close
    for (std::size_t i = 2; i < 5; ++i)
        EXPECT_TRUE(is_release(decode(link.script->frames[i]), false));
}

// Closing the queue cannot end a thread that hangs in a write, so finish() waits at least 450 ms,
// logs the case and detaches. The test measures this in real time.
TEST(TxThread, FinishDetachesAThreadBlockedInAWrite) {
    Link link;
    link.script->block_writes = true;
    link.start();
    ASSERT_TRUE(link.writer->write_all(Bytes{1}).ok());
    ASSERT_TRUE(link.script->wait_until([&] { return link.script->blocked; }));
    capture().take();

    link.writer.reset();
    const auto started = std::chrono::steady_clock::now();
    link.thread.finish();
    const auto waited = std::chrono::steady_clock::now() - started;
    EXPECT_GE(waited, 450ms);
    const auto lines = capture().take();
    EXPECT_NE(std::find(lines.begin(), lines.end(),
                        "link tx thread still blocked in write at link close — detached"),
              lines.end());

    link.thread.finish(); // a second call does nothing
    link.script->release();
    // The detached thread ends by itself once its write returns, releasing the writer.
    EXPECT_TRUE(link.script->wait_until([&] { return link.script->destroyed; }));
}

// The age counts from the call that first sees a write: written at 2000, the frame is still passed
// on at 2999 and no longer at 3000. Writing an equal frame renews it, so the act of writing
// counts, not a change of values.
TEST(OverrideWatch, AFrameNobodyRewritesGoesStaleAfterOneSecond) {
    // Each step: milliseconds after t0, whether the slot is written (with a frame or cleared)
    // just before, and whether the watch still passes a frame on.
    struct Step {
        int at_ms;
        std::optional<bool> write; // true: a frame, false: cleared, none: no write
        bool fresh;
    };
    const std::vector<Step> steps = {
        {0, true, true}, // first write seen
        {999, std::nullopt, true},
        {1000, std::nullopt, false}, // a whole second without a write
        {1500, std::nullopt, false},
        {1600, true, true}, // a fresh write brings it back at once
        {2000, true, true}, // rewriting the same frame keeps it fresh
        {2999, std::nullopt, true},
        {3000, std::nullopt, false},
        {3100, false, false}, // cleared stays cleared
        {3200, true, true},
    };
    tx_thread::RcOverrideSlot slot;
    tx_thread::OverrideWatch watch;
    for (const Step& step : steps) {
        SCOPED_TRACE(step.at_ms);
        if (step.write)
            slot.set(*step.write ? std::optional(override_frame(10, false)) : std::nullopt);
        const auto out = watch.fresh(t0 + std::chrono::milliseconds(step.at_ms), slot.snapshot());
        EXPECT_EQ(out.has_value(), step.fresh);
        if (out) {
            EXPECT_EQ(*out, override_frame(10, false));
        }
    }
}

// At 10 Hz the first ten frames go out from 0 to 900 ms. At 1000 ms the frame is a second old, so
// the steps to 1000, 1100 and 1200 bring the three releases, although the slot still holds the
// frame.
TEST(TxThread, StaleOverrideIsReleasedAndResumesWithTheNextWrite) {
    timebase::ManualClock clock;
    Link link;
    link.slot->set(override_frame(10, false, 1600));
    link.slot->set_target_system(1);
    link.start(clock);
    ASSERT_TRUE(link.script->wait_until([&] { return link.script->frames.size() == 1; }));
    // Nobody writes again: frames 100 ms apart until the frame is a second old, then the release.
    for (std::size_t n = 2; n <= 10; ++n) {
        clock.advance(100ms);
        ASSERT_TRUE(link.script->wait_until([&] { return link.script->frames.size() == n; }));
    }
    for (std::size_t n = 11; n <= 13; ++n) {
        clock.advance(100ms);
        ASSERT_TRUE(link.script->wait_until([&] { return link.script->frames.size() == n; }));
    }
    link.slot->set(override_frame(10, false, 1700)); // the user interface is back
    clock.advance(100ms);
    ASSERT_TRUE(link.script->wait_until([&] { return link.script->frames.size() == 14; }));
    link.slot->set(std::nullopt);
    link.writer.reset();
    link.thread.finish();

    const auto& frames = link.script->frames;
    // Closing may add release frames after the fourteenth, so the total is a lower bound.
    ASSERT_GE(frames.size(), 14u);
    for (std::size_t i = 0; i < 10; ++i)
        EXPECT_EQ(decode(frames[i]).channels, channels_of(1600, 0)) << i;
    for (std::size_t i = 10; i < 13; ++i)
        EXPECT_TRUE(is_release(decode(frames[i]), false)) << i;
    EXPECT_EQ(decode(frames[13]).channels, channels_of(1700, 0));
}

TEST(TxThread, NewValuesAreSentWhenWrittenWithoutWaitingForTheClock) {
    // The manual clock stands still unless a step moves it: a frame that arrives without a clock
    // step was sent because the slot was written.
    struct Step {
        const char* what;
        std::optional<std::uint16_t> write; // the value written to every channel, if any
        std::chrono::milliseconds advance;  // then the clock moves on by this much
        std::size_t frames;                 // frames on the wire after the step
        std::optional<std::uint16_t> last;  // the value of the newest frame (none: a release)
    };
    const std::vector<Step> steps = {
        {"first frame", std::nullopt, 0ms, 1, 1500},
        {"same values rewritten", 1500, 0ms, 1, 1500},
        {"new values go out at once", 1600, 0ms, 2, 1600},
        {"and again", 1700, 0ms, 3, 1700},
        {"the cadence goes on from the last send", std::nullopt, 20ms, 4, 1700},
        {"same values do not add a frame", 1700, 10ms, 4, 1700},
        {"the next period", std::nullopt, 10ms, 5, 1700},
    };
    timebase::ManualClock clock;
    Link link;
    link.slot->set(override_frame(50, false, 1500));
    link.slot->set_target_system(1);
    link.start(clock);
    for (const Step& step : steps) {
        SCOPED_TRACE(step.what);
        if (step.write) link.slot->set(override_frame(50, false, *step.write));
        clock.advance(step.advance);
        ASSERT_TRUE(
            link.script->wait_until([&] { return link.script->frames.size() >= step.frames; }));
        // The wait above also accepts more frames than wanted, so a surplus frame fails the exact
        // check at once instead of running into the time limit. The lock is needed because the
        // thread is still running.
        std::lock_guard lock(link.script->mutex);
        EXPECT_EQ(link.script->frames.size(), step.frames);
        EXPECT_EQ(decode(link.script->frames.back()).channels, channels_of(*step.last, 0));
    }
    // Nobody writes again (the last write was seen at 30 or 40 ms): frames every period until it
    // is a second old, at 1040 ms, then the three release frames.
    for (std::size_t n = 6; n <= 57; ++n) {
        // Frame n goes out at 40 + 20 * (n - 5) ms: frame 54 at 1020 is the last override, and 55
        // to 57 at 1040, 1060 and 1080 are the releases.
        clock.advance(20ms);
        ASSERT_TRUE(link.script->wait_until([&] { return link.script->frames.size() == n; })) << n;
    }
    link.writer.reset();
    link.thread.finish();
    const auto& frames = link.script->frames;
    ASSERT_EQ(frames.size(), 57u);
    EXPECT_EQ(decode(frames[53]).channels, channels_of(1700, 0));
    for (std::size_t i = 54; i < 57; ++i)
        EXPECT_TRUE(is_release(decode(frames[i]), false)) << i;
}

// The second set replaces the first frame whole, rate and width included, and get leaves it in
// place, so it can be read again and again.
TEST(RcOverrideSlot, KeepsTheNewestFrameUntilCleared) {
    tx_thread::RcOverrideSlot slot;
    EXPECT_FALSE(slot.get());
    EXPECT_EQ(slot.target_system(), 0);
    slot.set(override_frame(10, false, 1100));
    slot.set(override_frame(20, true, 1200));
    EXPECT_EQ(slot.get(), override_frame(20, true, 1200));
    EXPECT_EQ(slot.get(), override_frame(20, true, 1200)); // not consumed
    slot.set(std::nullopt);
    EXPECT_FALSE(slot.get());
}

} // namespace

} // namespace link_tx_thread_test
