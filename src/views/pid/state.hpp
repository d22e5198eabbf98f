#pragma once
// The PID tab's records: its own state, and the three sample histories its plots draw from.
//
// The application feeds every history from the newest vehicle state once per frame in which new
// state arrived (not while paused) and empties them all when a connection comes up. A sample's
// `t` is not a clock: it counts pushed samples at a nominal 0.02 s each, so a history's capacity
// equals its plot window (500 × 0.02 = 10 s, 1500 → 30 s, 3000 → 60 s). Each history is a ring
// allocated at full capacity when built: a push costs one write, the oldest sample goes first.
#include "views/pid/plot.hpp"

#include <array>
#include <cassert>
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

namespace views::pid {

enum class PidAxis : std::uint8_t { Roll = 0, Pitch = 1, Yaw = 2 };
enum class PidView : std::uint8_t { Rates = 0, Tuning = 1, Airspeed = 2 };

inline constexpr std::array<PidAxis, 3> all_axes = {PidAxis::Roll, PidAxis::Pitch, PidAxis::Yaw};
inline constexpr std::array<PidView, 3> all_views = {PidView::Rates, PidView::Tuning,
                                                     PidView::Airspeed};

constexpr std::string_view axis_name(PidAxis axis) {
    switch (axis) {
    case PidAxis::Pitch:
        return "Pitch";
    case PidAxis::Yaw:
        return "Yaw";
    case PidAxis::Roll:
        break;
    }
    return "Roll";
}

constexpr std::string_view view_name(PidView view) {
    switch (view) {
    case PidView::Tuning:
        return "Tuning";
    case PidView::Airspeed:
        return "Airspeed";
    case PidView::Rates:
        break;
    }
    return "Rates";
}

// The tab's state, kept by the application for the run of the program (not saved).
struct PidUiState {
    bool paused = false; // no samples are added while paused
    bool live = true;    // every plot follows the newest samples
    PidAxis axis = PidAxis::Roll;
    PidView view = PidView::Rates;
    plot::ViewStore plot_views{}; // each plot's view while not live
};

// --- Samples ------------------------------------------------------------------------------------

inline constexpr double sample_spacing = 0.02; // nominal seconds between two samples

struct RateSample {
    double t = 0;
    std::array<float, 3> actual{};  // roll, pitch, yaw rate (°/s)
    std::array<float, 3> desired{}; // the controller's targets (°/s)
};

struct TuningSample {
    double t = 0;
    float roll = 0;
    float nav_roll = 0;
    float pitch = 0;
    float nav_pitch = 0;
    float airspeed = 0;
    float throttle = 0; // %
};

struct SpeedSample {
    double t = 0;
    float airspeed = 0;
    float groundspeed = 0;
    float wind_speed = 0;
    float press_diff = 0; // hPa
};

// A bounded history, oldest first.
template <class Sample>
class History {
public:
    explicit History(std::size_t capacity) : ring_(capacity) { assert(capacity > 0); }

    // Appends `s` with its `t` set to the newest sample's plus the spacing (0.0 when empty),
    // dropping the oldest sample when full.
    void push(Sample s) {
        s.t = size_ == 0 ? 0.0 : back().t + sample_spacing;
        if (size_ < ring_.size()) {
            ring_[(head_ + size_) % ring_.size()] = s;
            ++size_;
        } else {
            ring_[head_] = s;
            head_ = (head_ + 1) % ring_.size();
        }
    }
    void clear() {
        head_ = 0;
        size_ = 0;
    }
    std::size_t size() const { return size_; }
    bool empty() const { return size_ == 0; }
    std::size_t capacity() const { return ring_.size(); }
    // Oldest first; `i` < size().
    const Sample& operator[](std::size_t i) const { return ring_[(head_ + i) % ring_.size()]; }
    const Sample& front() const { return (*this)[0]; }
    const Sample& back() const { return (*this)[size_ - 1]; }
    // The newest sample's t, 0 without samples.
    double t_last() const { return size_ == 0 ? 0.0 : back().t; }

private:
    std::vector<Sample> ring_;
    std::size_t head_ = 0;
    std::size_t size_ = 0;
};

inline constexpr std::size_t rate_capacity = 500;
inline constexpr std::size_t tuning_capacity = 1500;
inline constexpr std::size_t speed_capacity = 3000;

struct Histories {
    History<RateSample> rates{rate_capacity};
    History<TuningSample> tuning{tuning_capacity};
    History<SpeedSample> speeds{speed_capacity};
    void clear() {
        rates.clear();
        tuning.clear();
        speeds.clear();
    }
};

} // namespace views::pid
