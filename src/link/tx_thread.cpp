/*
 * Writes frames to a vehicle link on a thread of its own and mixes in RC override frames at a
 * steady pace. Frames arrive through ChanWriter's bounded queue; override values arrive through
 * RcOverrideSlot, whose wake hook pushes an empty item into the same queue. Each pass of run takes
 * at most one item, writes it, lets OverrideWatch judge whether the slot is still fresh and has
 * OverrideTicker turn the answer into frames. Closing the queue ends the loop once it is drained,
 * and the ticker then hands out the release frames still owed.
 */
#include "link/tx_thread.hpp"

#include "mavlink/encode.hpp"
#include "mavlink/messages.hpp"
#include "util/log.hpp"
#include "util/threads.hpp"

#include <condition_variable>
#include <system_error>

namespace tx_thread {
namespace {

const std::shared_ptr<spdlog::logger>& tx_log() {
    static const auto logger = logging::get("skarnvelde::tx_thread");
    return logger;
}

// On success the result is the flush's, so its count need not be the frame size; callers here look
// only at ok().
transport::IoResult write_and_flush(transport::Writer& writer,
                                    std::span<const std::uint8_t> frame) {
    transport::IoResult written = writer.write(frame);
    if (!written.ok()) return written;
    return writer.flush();
}

// Channels 1-8 left as they are, 9-16 released: sent once when a wide override turns narrow,
// because the 8-channel frames can no longer release channels 9-16 themselves.
std::array<std::uint16_t, 16> narrowing_channels() {
    std::array<std::uint16_t, 16> out{};
    for (std::size_t i = 0; i < 8; ++i)
        out[i] = channel_unchanged;
    for (std::size_t i = 8; i < 16; ++i)
        out[i] = channel_release_high;
    return out;
}

} // namespace

// --- RcOverrideSlot ----------------------------------------------------------------------------

void RcOverrideSlot::set(std::optional<protocol::RcOverrideFrame> frame) {
    // The hook is copied out and called after the lock is gone, so a hook that reads this slot
    // cannot deadlock on mutex_.
    std::function<void()> wake;
    {
        std::lock_guard lock(mutex_);
        // Compared before the new value is stored. Setting equal values wakes nobody, but still
        // raises writes_, which is what keeps a held override from going stale.
        if (frame != frame_) wake = wake_;
        frame_ = std::move(frame);
        ++writes_;
    }
    if (wake) wake();
}

void RcOverrideSlot::set_wake(std::function<void()> wake) {
    std::lock_guard lock(mutex_);
    wake_ = std::move(wake);
}

std::optional<protocol::RcOverrideFrame> RcOverrideSlot::get() const {
    std::lock_guard lock(mutex_);
    return frame_;
}

// Both values are taken under one lock, so the write count belongs to the frame returned with it.
RcOverrideSlot::Snapshot RcOverrideSlot::snapshot() const {
    std::lock_guard lock(mutex_);
    return {frame_, writes_};
}

// The slot holds no time stamp, so age runs from the moment this thread first sees a new write
// count. Any set() renews it, even with equal values. A frame of age stale_after or more counts as
// no frame, which makes the ticker start a release.
std::optional<protocol::RcOverrideFrame>
OverrideWatch::fresh(timebase::SteadyTime now, const RcOverrideSlot::Snapshot& slot) {
    if (seen_writes_ != slot.writes) {
        seen_writes_ = slot.writes;
        written_at_ = now;
    }
    if (!slot.frame || now - written_at_ >= stale_after) return std::nullopt;
    return slot.frame;
}

// --- Encoding and pacing -----------------------------------------------------------------------

namespace {

using Override = mavlink::msg::RcChannelsOverride;

// The message's channel fields in channel order; a MAVLink 1 frame carries the first eight.
constexpr std::array<std::uint16_t Override::*, 16> override_fields{
    &Override::chan1_raw,  &Override::chan2_raw,  &Override::chan3_raw,  &Override::chan4_raw,
    &Override::chan5_raw,  &Override::chan6_raw,  &Override::chan7_raw,  &Override::chan8_raw,
    &Override::chan9_raw,  &Override::chan10_raw, &Override::chan11_raw, &Override::chan12_raw,
    &Override::chan13_raw, &Override::chan14_raw, &Override::chan15_raw, &Override::chan16_raw};
constexpr std::size_t narrow_channel_count = 8;

} // namespace

// Rates 0 and 1 both give one second, which also avoids dividing by zero. Division truncates: 30
// Hz gives 33 ms, and the highest rate, 255, still gives 3 ms, so the period is never zero.
std::chrono::milliseconds frame_period(std::uint8_t rate_hz) {
    if (rate_hz < 2) return 1000ms;
    return std::chrono::milliseconds(1000 / rate_hz);
}

Bytes encode(std::uint8_t target, SeqCounter& seq, const std::array<std::uint16_t, 16>& channels,
             bool wide) {
    // Relaxed order is enough, as callers need distinct consecutive numbers and no ordering of
    // other memory.
    const std::uint8_t sequence = seq.fetch_add(1, std::memory_order_relaxed);
    Override msg;
    msg.target_system = target;
    msg.target_component = 0;
    // In a narrow message channels 9-16 keep the message's defaults, whatever the array holds
    // there.
    const std::size_t sent = wide ? override_fields.size() : narrow_channel_count;
    for (std::size_t i = 0; i < sent; ++i)
        msg.*override_fields[i] = channels[i];
    if (wide)
        return mavlink::encode_v2(mavlink::station_system_id, mavlink::station_component_id,
                                  sequence, msg);
    // RC_CHANNELS_OVERRIDE (id 70) always has a MAVLink 1 form.
    auto v1 = mavlink::encode_v1(mavlink::station_system_id, mavlink::station_component_id,
                                 sequence, msg);
    return v1 ? std::move(*v1) : Bytes{};
}

// In the narrow case the upper eight values are mere filler, because encode copies only the first
// eight.
std::array<std::uint16_t, 16> release_channels(bool wide) {
    std::array<std::uint16_t, 16> out{};
    for (std::size_t i = 0; i < 8; ++i)
        out[i] = channel_release_low;
    for (std::size_t i = 8; i < 16; ++i)
        out[i] = wide ? channel_release_high : 0;
    return out;
}

std::vector<Bytes> OverrideTicker::tick(timebase::SteadyTime now,
                                        const std::optional<protocol::RcOverrideFrame>& frame,
                                        std::uint8_t target, SeqCounter& seq) {
    // New values during an override do not wait for the cadence.
    const bool changed = frame && last_sent_ && release_left_ == 0 && *frame != *last_sent_;
    if (next_due_ && now < *next_due_ && !changed) return {};
    std::vector<Bytes> out;

    if (!frame) {
        // No override has gone out since the last release, so there is nothing to hand back and
        // the ticker goes idle.
        if (!last_sent_) {
            next_due_.reset();
            return out;
        }
        // The first tick without a frame loads the countdown; that tick and the following ones use
        // up one each, spaced by the period of the last sent frame.
        if (release_left_ == 0) release_left_ = release_frame_count;
        // Without a target nothing goes out, but the release still runs its course.
        if (target != 0)
            out.push_back(
                encode(target, seq, release_channels(last_sent_->wide), last_sent_->wide));
        --release_left_;
        if (release_left_ == 0) {
            // Forgetting the last frame marks the release as complete; otherwise the next tick
            // would start another one.
            last_sent_.reset();
            next_due_.reset();
        } else {
            next_due_ = now + frame_period(last_sent_->rate_hz);
        }
        return out;
    }

    // Example at 20 Hz (50 ms) with a send due at 100: a tick at 110 sets the next to 150, keeping
    // the beat, while a tick at 160 finds 150 already past and sets 210.
    const auto period = frame_period(frame->rate_hz);
    // A returning frame cancels the rest of a release. It still waits for next_due_, since
    // `changed` needs release_left_ to be 0.
    release_left_ = 0;
    // Keep a steady cadence, but never catch up with a burst after falling behind; new values
    // start it again from their own send.
    if (changed)
        next_due_ = now + period;
    else if (next_due_ && *next_due_ + period > now)
        next_due_ = *next_due_ + period;
    else
        next_due_ = now + period;
    // next_due_ has already moved on, so without a target the thread waits a period instead of
    // spinning. last_sent_ stays as it was, because nothing went out.
    if (target == 0) return out;
    if (last_sent_ && last_sent_->wide && !frame->wide)
        out.push_back(encode(target, seq, narrowing_channels(), true));
    out.push_back(encode(target, seq, frame->channels, frame->wide));
    last_sent_ = frame;
    return out;
}

// Returns the remaining release frames at once, without pacing. A release already under way owes
// only its remainder, so with two left two are returned; an active override owes the full count.
// State is cleared first, so a second call returns nothing.
std::vector<Bytes> OverrideTicker::closing_frames(std::uint8_t target, SeqCounter& seq) {
    const auto last = std::exchange(last_sent_, std::nullopt);
    const std::uint8_t owed = release_left_ != 0 ? release_left_ : release_frame_count;
    release_left_ = 0;
    next_due_.reset();
    std::vector<Bytes> out;
    if (!last || target == 0) return out;
    for (std::uint8_t i = 0; i < owed; ++i)
        out.push_back(encode(target, seq, release_channels(last->wide), last->wide));
    return out;
}

// --- ChanWriter --------------------------------------------------------------------------------

ChanWriter& ChanWriter::operator=(ChanWriter&& other) noexcept {
    // Closing the old queue lets its thread drain and end. Without the self-check, self-assignment
    // would close the queue still in use.
    if (this != &other) {
        if (queue_) queue_->close();
        queue_ = std::move(other.queue_);
        drops_ = std::move(other.drops_);
    }
    return *this;
}

ChanWriter::~ChanWriter() {
    if (queue_) queue_->close();
}

transport::IoResult ChanWriter::write_all(std::span<const std::uint8_t> frame) {
    // An empty item in the queue means a mere wake-up, so an empty frame must not be pushed.
    if (frame.empty()) return transport::IoResult::bytes(0);
    if (!queue_) return transport::IoResult::broken_pipe();
    switch (queue_->try_push(Bytes(frame.begin(), frame.end()))) {
    case chan::BoundedQueue<Bytes>::Push::Queued:
        break;
    case chan::BoundedQueue<Bytes>::Push::Dropped:
        // The uplink is saturated: the caller carries on, the session loop reports the count.
        drops_->fetch_add(1, std::memory_order_relaxed);
        break;
    case chan::BoundedQueue<Bytes>::Push::Closed:
        return transport::IoResult::broken_pipe();
    }
    // A dropped frame also reports its full size; only the drop counter tells the difference.
    return transport::IoResult::bytes(frame.size());
}

// --- The thread --------------------------------------------------------------------------------

struct TxThread::Done {
    std::mutex mutex;
    std::condition_variable cv;
    // std::thread has no timed join, so finish() waits for this flag instead.
    bool done = false;

    void signal() {
        {
            std::lock_guard lock(mutex);
            done = true;
        }
        cv.notify_all();
    }
};

TxThread::TxThread(std::thread thread, std::shared_ptr<Done> done)
    : thread_(std::move(thread)), done_(std::move(done)) {}

// A moved-from std::optional stays engaged. The exchange empties it, so the other object's
// finish() returns early and does not touch the done_ it gave away.
TxThread::TxThread(TxThread&& other) noexcept
    : thread_(std::exchange(other.thread_, std::nullopt)), done_(std::move(other.done_)) {}

TxThread& TxThread::operator=(TxThread&& other) noexcept {
    if (this != &other) {
        finish();
        thread_ = std::exchange(other.thread_, std::nullopt);
        done_ = std::move(other.done_);
    }
    return *this;
}

TxThread::~TxThread() {
    finish();
}

// Nothing here tells the thread to stop. The queue has to be closed first, normally by destroying
// the ChanWriter, or a healthy thread uses up the whole grace and is detached.
void TxThread::finish() {
    auto thread = std::exchange(thread_, std::nullopt);
    if (!thread) return;
    bool ended = false;
    {
        std::unique_lock lock(done_->mutex);
        // The predicate covers a thread that signalled before the wait began, as well as spurious
        // wake-ups.
        ended = done_->cv.wait_for(lock, finish_grace, [&] { return done_->done; });
    }
    if (ended) {
        thread->join();
        return;
    }
    tx_log()->warn("link tx thread still blocked in write at link close — detached");
    // Not a job (util/jobs.hpp): a long-lived thread, joined unless stuck past the grace.
    thread->detach();
}

namespace {

void run(transport::Writer& writer, chan::BoundedQueue<Bytes>& queue, const RcOverrideSlot& slot,
         SeqCounter& seq, const timebase::Clock& clock) {
    threads::set_current_name(thread_name);
    OverrideTicker ticker;
    OverrideWatch watch;
    for (;;) {
        std::chrono::steady_clock::duration wait = idle_wake;
        if (const auto due = ticker.next_due()) {
            const auto now = clock.steady();
            // An overdue tick gives a zero wait, so a queued item is still taken but the pass does
            // not block.
            wait = *due > now ? *due - now : std::chrono::steady_clock::duration::zero();
        }
        // One item per pass lets the override tick run between queued frames, so a busy queue
        // cannot starve it.
        if (auto frame = queue.pop_for(wait)) {
            // An empty item only wakes the thread (the slot has new values): nothing to write.
            if (const auto r = frame->empty() ? transport::IoResult::bytes(0)
                                              : write_and_flush(writer, *frame);
                !r.ok()) {
                tx_log()->warn("link tx: write failed: {}", transport::describe(r));
                // Leaving here skips the closing frames, as the writer has just failed.
                return;
            }
        } else if (queue.is_closed()) {
            break; // closed and drained
        }
        // The time is read again because pop_for and the write may have taken a while.
        const auto now = clock.steady();
        for (const auto& frame :
             ticker.tick(now, watch.fresh(now, slot.snapshot()), slot.target_system(), seq)) {
            if (const auto r = write_and_flush(writer, frame); !r.ok()) {
                tx_log()->warn("link tx: override write failed: {}", transport::describe(r));
                return;
            }
        }
    }
    // Hand the channels back to the receiver: the link is closing during an override.
    for (const auto& frame : ticker.closing_frames(slot.target_system(), seq))
        (void)write_and_flush(writer, frame);
}

} // namespace

// The thread's closure owns the writer and shares the queue, slot, counter and done flag, so these
// survive a detach. The clock is held by reference and must outlive the thread.
Result<Spawned> spawn(std::unique_ptr<transport::Writer> writer,
                      std::shared_ptr<RcOverrideSlot> slot, std::shared_ptr<SeqCounter> seq,
                      std::shared_ptr<DropCounter> drops, const timebase::Clock& clock) {
    auto queue = std::make_shared<chan::BoundedQueue<Bytes>>(queue_capacity);
    auto done = std::make_shared<TxThread::Done>();
    // A full queue keeps the thread busy anyway: its next tick sees the slot.
    slot->set_wake([weak = std::weak_ptr(queue)] {
        // A weak reference keeps the slot from holding the queue alive; once the queue is gone the
        // hook does nothing.
        if (const auto q = weak.lock()) (void)q->try_push(Bytes{});
    });
    std::thread thread;
    try {
        thread = std::thread([writer = std::move(writer), queue, slot = std::move(slot),
                              seq = std::move(seq), done, &clock]() mutable {
            run(*writer, *queue, *slot, *seq, clock);
            // From now on the session loop's writes fail: nobody takes frames any more.
            queue->close();
            // Release the transport's writing handle before reporting the end.
            writer.reset();
            done->signal();
        });
    } catch (const std::system_error& e) {
        return fail("cannot start the transmit thread: {}", e.what());
    }
    return Spawned{ChanWriter(queue, std::move(drops)), TxThread(std::move(thread), done)};
}

} // namespace tx_thread
