#pragma once
// The transmit side of a MAVLink link.
//
// Every connection has exactly one writer of its transport: the "link-tx" thread. The session
// loop hands its frames to a `ChanWriter`, which queues them (at most 256) without ever blocking;
// a full queue drops the frame and counts it. The thread writes queued frames in order and, on its
// own clock, the RC override frames of the `RcOverrideSlot`, paced by the `OverrideTicker`, so
// pilot input keeps its rate however busy the downlink is. A frame with new values goes out as soon
// as it is written (the slot wakes the thread), and the cadence goes on from that send; rewriting
// the same values adds no frame. When an override ends, three release
// frames hand the channels back to the vehicle's RC receiver; when the link closes during an
// override the owed release frames go out at once. An override nobody has written for
// `stale_after` is released the same way (a user interface that stopped producing frames must not
// keep stale sticks on the vehicle), and resumes with the next write.
//
// Calling order on one connection: spawn; run the session loop with the ChanWriter; drop the
// ChanWriter (closes the queue); TxThread::finish; set the slot's target to 0; close the transport.
#include "link/transport.hpp"
#include "model/protocol.hpp"
#include "util/channel.hpp"
#include "util/clock.hpp"
#include "util/result.hpp"

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <thread>
#include <vector>

namespace tx_thread {

using namespace std::chrono_literals;

using Bytes = std::vector<std::uint8_t>;
// The connection's 8-bit MAVLink sequence counter, shared with the session loop: every frame the
// station builds takes the value before a fetch-and-add of 1 (wrapping from 255 to 0).
using SeqCounter = std::atomic<std::uint8_t>;
using transport::DropCounter;

inline constexpr std::size_t queue_capacity = 256;
// How long the thread waits for a queued frame while no override frame is due.
inline constexpr auto idle_wake = 50ms;
// How long TxThread::finish waits for the thread before leaving it detached.
inline constexpr auto finish_grace = 500ms;
inline constexpr std::uint8_t release_frame_count = 3;
// How long an override may go without a fresh write before the thread releases it.
inline constexpr auto stale_after = 1000ms;
inline constexpr const char* thread_name = "link-tx";

// RC_CHANNELS_OVERRIDE special values.
inline constexpr std::uint16_t channel_release_low = 0;      // channels 1-8: back to the receiver
inline constexpr std::uint16_t channel_unchanged = 65535;    // channels 1-8: leave as is
inline constexpr std::uint16_t channel_release_high = 65534; // channels 9-16: back to the receiver

// The newest RC override and the target vehicle, one per backend (it outlives connections). The
// user interface sets the frame; the session loop writes the target at the start of every pass
// (0 while none is known); the link worker clears the target after a connection's transmit thread
// has finished.
class RcOverrideSlot {
public:
    // The frame and how many times `set` has been called, read together.
    struct Snapshot {
        std::optional<protocol::RcOverrideFrame> frame;
        std::uint64_t writes = 0;
    };

    // Stores the frame; wakes the transmit thread when it differs from the one stored before.
    void set(std::optional<protocol::RcOverrideFrame> frame);
    std::optional<protocol::RcOverrideFrame> get() const;
    Snapshot snapshot() const;

    void set_target_system(std::uint8_t system_id) {
        target_system_.store(system_id, std::memory_order_relaxed);
    }
    std::uint8_t target_system() const { return target_system_.load(std::memory_order_relaxed); }

    // What `set` calls on a change (the current connection's transmit thread; replaced by the
    // next one). Runs on the writer's thread and must not block.
    void set_wake(std::function<void()> wake);

private:
    mutable std::mutex mutex_;
    std::optional<protocol::RcOverrideFrame> frame_;
    std::uint64_t writes_ = 0;
    std::function<void()> wake_;
    std::atomic<std::uint8_t> target_system_{0};
};

// The transmit thread's view of the slot's freshness, on the thread's own clock: a frame counts
// from the first instant the thread sees the write that stored it, and reads as none once
// `stale_after` has passed without another write (so the ticker releases it).
class OverrideWatch {
public:
    std::optional<protocol::RcOverrideFrame> fresh(timebase::SteadyTime now,
                                                   const RcOverrideSlot::Snapshot& slot);

private:
    std::optional<std::uint64_t> seen_writes_;
    timebase::SteadyTime written_at_{};
};

// One frame per second below 2 Hz, else 1000 / rate milliseconds, rounded down.
std::chrono::milliseconds frame_period(std::uint8_t rate_hz);

// One RC_CHANNELS_OVERRIDE frame from the station (255/0) to `target` (component 0). Wide: all 16
// channels as MAVLink 2; narrow: MAVLink 1, which carries only channels 1-8.
Bytes encode(std::uint8_t target, SeqCounter& seq, const std::array<std::uint16_t, 16>& channels,
             bool wide);

// Channels 1-8 released; channels 9-16 released too when the last frame sent was wide, else 0.
std::array<std::uint16_t, 16> release_channels(bool wide);

// Pacing of override and release frames for one transmit thread (starts idle with every
// connection). An override repeats once per period; a frame other than the last one sent goes out
// at the first tick that sees it, and the next repeat is due one period after it. The release
// frames keep their cadence.
class OverrideTicker {
public:
    // The frames due at `now`, in order (none, one, or two when a wide override turns narrow).
    std::vector<Bytes> tick(timebase::SteadyTime now,
                            const std::optional<protocol::RcOverrideFrame>& frame,
                            std::uint8_t target, SeqCounter& seq);

    // At link close: takes the last override out of the state and, when there was one and a
    // target is known, returns the owed release frames (what a release under way still owes,
    // else 3) to be sent at once.
    std::vector<Bytes> closing_frames(std::uint8_t target, SeqCounter& seq);

    std::optional<timebase::SteadyTime> next_due() const { return next_due_; }
    const std::optional<protocol::RcOverrideFrame>& last_sent() const { return last_sent_; }
    std::uint8_t release_left() const { return release_left_; }

private:
    std::optional<timebase::SteadyTime> next_due_;
    std::optional<protocol::RcOverrideFrame> last_sent_;
    std::uint8_t release_left_ = 0;
};

// The session loop's frame writer: the sending end of the transmit queue. Dropping it closes the
// queue, which ends the thread once the queue is drained.
class ChanWriter {
public:
    ChanWriter(std::shared_ptr<chan::BoundedQueue<Bytes>> queue, std::shared_ptr<DropCounter> drops)
        : queue_(std::move(queue)), drops_(std::move(drops)) {}
    ChanWriter(ChanWriter&&) noexcept = default;
    ChanWriter& operator=(ChanWriter&&) noexcept;
    ChanWriter(const ChanWriter&) = delete;
    ChanWriter& operator=(const ChanWriter&) = delete;
    ~ChanWriter();

    // Never blocks. Ok when the frame was queued, and also when a full queue dropped it (counted
    // in the drop counter); BrokenPipe once the transmit thread has ended. An empty frame is Ok
    // and queues nothing.
    transport::IoResult write_all(std::span<const std::uint8_t> frame);

private:
    std::shared_ptr<chan::BoundedQueue<Bytes>> queue_;
    std::shared_ptr<DropCounter> drops_;
};

// The handle of one transmit thread.
class TxThread {
public:
    struct Done; // end-of-thread signal shared with the thread

    TxThread() = default;
    TxThread(std::thread thread, std::shared_ptr<Done> done);
    TxThread(TxThread&& other) noexcept;
    TxThread& operator=(TxThread&&) noexcept;
    ~TxThread(); // finishes a thread not finished yet

    // Waits up to `finish_grace` for the thread to end and joins it; a thread still blocked in a
    // write is logged as a warning and left running detached (it ends by itself when the write
    // returns). A second call does nothing.
    void finish();

private:
    std::optional<std::thread> thread_;
    std::shared_ptr<Done> done_;
};

struct Spawned {
    ChanWriter writer;
    TxThread thread;
};

// Starts the "link-tx" thread on the transport's writing side. Fails only when the system cannot
// start a thread. `clock` supplies the ticker's instants and must outlive the thread (a thread
// left detached by `finish` may still read it).
Result<Spawned> spawn(std::unique_ptr<transport::Writer> writer,
                      std::shared_ptr<RcOverrideSlot> slot, std::shared_ptr<SeqCounter> seq,
                      std::shared_ptr<DropCounter> drops,
                      const timebase::Clock& clock = timebase::system());

} // namespace tx_thread
