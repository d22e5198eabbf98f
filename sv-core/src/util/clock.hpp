#pragma once
// Time sources. Timed logic takes a `Clock&` (or a `now` value) so tests step a ManualClock instead
// of sleeping.
#include <atomic>
#include <chrono>
#include <cstdint>

namespace timebase {

using SteadyTime = std::chrono::steady_clock::time_point;
using WallTime = std::chrono::system_clock::time_point;

class Clock {
public:
    virtual ~Clock() = default;
    virtual SteadyTime steady() const = 0;
    virtual WallTime wall() const = 0;
    // Microseconds since the Unix epoch (the unit of times on the wire).
    std::int64_t wall_micros() const {
        return std::chrono::duration_cast<std::chrono::microseconds>(wall().time_since_epoch())
            .count();
    }
};

class SystemClock final : public Clock {
public:
    SteadyTime steady() const override { return std::chrono::steady_clock::now(); }
    WallTime wall() const override { return std::chrono::system_clock::now(); }
};

// The process-wide real clock.
Clock& system();

// A clock that only moves when told to. Both time lines advance together. Safe to read from other
// threads while a test advances it.
class ManualClock final : public Clock {
public:
    explicit ManualClock(WallTime wall_start = WallTime(std::chrono::seconds(1'700'000'000)))
        : wall_start_(wall_start) {}
    // Steady time starts a day after its epoch so "long ago" arithmetic never underflows.
    SteadyTime steady() const override { return SteadyTime(std::chrono::hours(24) + elapsed()); }
    WallTime wall() const override {
        return wall_start_ + std::chrono::duration_cast<WallTime::duration>(elapsed());
    }
    template <class Rep, class Period>
    void advance(std::chrono::duration<Rep, Period> d) {
        offset_ns_ += std::chrono::duration_cast<std::chrono::nanoseconds>(d).count();
    }

private:
    std::chrono::nanoseconds elapsed() const { return std::chrono::nanoseconds(offset_ns_.load()); }
    WallTime wall_start_;
    std::atomic<std::int64_t> offset_ns_{0};
};

// Whole seconds elapsed between two instants (fractions ignored): the comparison every
// whole-second link timer uses.
inline std::int64_t whole_seconds(SteadyTime from, SteadyTime to) {
    return std::chrono::duration_cast<std::chrono::seconds>(to - from).count();
}

} // namespace timebase
