#pragma once
// One sender's boots, told by its own clock: the time since its boot that most of its state
// messages carry (mavlink/boot_time.hpp).
//
// A frame's arrival less its boot time is when its boot began on the station's clock, as seen
// through the way the frame came. Over the frames of one message, the least of these is the boot's
// start as the fastest way shows it (the line's start), and how much later a frame's is than that
// is how much later than the fastest way its way delivered it: its delay. Each message is judged
// against its own line: a sender may fill its messages in from clocks seconds apart (the offset of
// each line from the first is learned and kept across boots).
//
// Boots. A sender cannot start again before it stopped, and no way delays a frame longer than
// `max_delay`; a boot time that goes back by more than `back_margin` (the jitter of messages
// sampled at slightly different moments) is
//   - of a later boot when its boot began more than `max_delay` after the line's start: the
//     sender started again (told at once);
//   - a candidate for one when it began more than `max_lag` (the most a port or path lags) after
//     it: the frames of its message after it must go on from it, for `back_confirm` of the
//     sender's own time, while none runs on from the line it left (a frame held up by a fade is
//     followed by frames that catch up with the line, or come within `max_lag` of its start, or
//     by the line itself);
//   - otherwise a late frame of the boot known (a slower port or path, a frame overtaken).
// A boot time that runs on from the newest of its line, but whose boot began more than `max_lag`
// after the line's start and after the boot was last seen running, is a sender that started again
// during a silence after running only briefly, or frames a link held up: the frames after it tell
// over `suspect_confirm` of its time (held-up frames catch up with the line's start as the backlog
// drains, a restarted sender's stay where its boot began).
// A later boot that a slower way shows first, while a faster way's frames of it were only a
// candidate, began where those frames show; a message a slower way brings first in a later boot
// starts where the offset known of its line puts it (its frames show that way's delay at once).
// Once a later boot is known, a frame whose boot began before it (the slower way still delivering
// the boot before) is of an earlier boot and states nothing.
//
// Passive and cheap: a few lines a boot, the boot before kept to tell its late frames.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

namespace mavlink {

// The most a port or path lags the fastest that delivers the same sender.
inline constexpr std::chrono::seconds max_lag{10};
// The longest any way holds a frame (a lag and a fade that holds what it carries).
inline constexpr std::chrono::seconds max_delay{20};
// Boot times of one line that go back by less than this are the jitter of sampling.
inline constexpr std::chrono::milliseconds back_margin{2000};
// The sender's own time over which a candidate boot must go on before it is one.
inline constexpr std::chrono::seconds back_confirm{3};
inline constexpr std::chrono::seconds suspect_confirm{10};
// Runs that show a line's start too late by the same before it moves.
inline constexpr int calibrate_after = 3;

class Boots {
public:
    using Instant = std::chrono::steady_clock::time_point;
    using Duration = std::chrono::steady_clock::duration;

    enum class Of : std::uint8_t {
        Current, // of the latest boot known
        Earlier, // of a boot before it
        Later,   // the first frame of a later boot: the sender started again (now the latest)
    };
    struct Placed {
        Of of = Of::Current;
        // How much later than the fastest way this frame's way delivered it (zero for the first
        // of its line); of an earlier boot, against the boot before's lines, when it is held.
        std::optional<Duration> delay = Duration{};
        // The frame's arrival less its boot time (the wraps of a 32-bit clock counted).
        Duration began{};
    };

    // A frame of message `msgid` that carries boot time `us` (microseconds), arriving at `at`.
    Placed frame(std::uint32_t msgid, std::uint64_t us, Instant at);
    // The latest boot known, counted from 1 (0: none yet).
    std::uint32_t number() const { return count_; }
    // Where the line of `msgid` starts in boot `number` (the latest or the one before), when it
    // has one.
    std::optional<Duration> start_of(std::uint32_t msgid, std::uint32_t number) const;
    // When the boot before the latest was last seen running, on the station's clock (its lines'
    // newest boot times from their starts).
    std::optional<Duration> before_ended() const;
    // Counts every change of a line's start, and every later boot.
    std::uint64_t generation() const { return generation_; }
    // A later boot is suspected: more boot times settle it.
    bool unsure() const { return candidate_.has_value(); }
    // The sender was taken for started again by other signs: the next boot to show is that one.
    void restarted() { told_ = true; }
    // Whether the boot that began with the last `Later` was the one `restarted` told of.
    bool was_told() const { return last_told_; }
    // Frames of two lines that came in one run of one way show delays `apart` apart (the second
    // less the first's): the line of the smaller one, when all its frames came by one way, began on
    // a slower way than the other, and its start is that much too late. Once the same is shown
    // `calibrate_after` times, its start moves earlier. True when it did.
    bool compare(std::uint32_t first, std::uint32_t second, Duration apart);
    // Lines held (for the judge's footprint).
    std::size_t size() const;

private:
    struct Line {
        std::uint32_t msgid = 0;
        Duration start{};
        std::uint64_t newest = 0; // µs, counted on across the wraps of a 32-bit millisecond clock
        std::uint64_t wraps = 0;  // µs the clock's wraps add
        Duration too_late{};      // how much its start seems too late, and how often seen
        int seen_late = 0;
        bool two_ways = false; // its frames came by ways of different delays
    };
    struct Boot {
        Duration start{}; // of the reference line (the sender's first), as the lines show it
        std::vector<Line> lines;
        Line* line(std::uint32_t msgid);
        const Line* line(std::uint32_t msgid) const;
    };
    struct Candidate {
        std::uint32_t msgid = 0;
        Duration start{}; // of its first frame
        Duration least{}; // the least of its frames'
        std::uint64_t first = 0, newest = 0;
        bool back = false; // it went back (else it ran on)
    };

    // Where the line of `msgid` starts in `boot` by the offsets known (its own start if it has
    // one).
    Duration expected_start(Boot& boot, std::uint32_t msgid);
    void add_line(Boot& boot, std::uint32_t msgid, Duration start, std::uint64_t us);
    Placed judge(std::uint32_t msgid, std::uint64_t us, Instant at);
    // A frame of the boot before whose boot began at `b`.
    Placed earlier(std::uint32_t msgid, Duration b);
    // A later boot begins with this line.
    Placed begin(std::uint32_t msgid, Duration start, std::uint64_t first, std::uint64_t newest);
    // The candidate, went on by a frame of its message, or left: a later boot once confirmed.
    std::optional<Placed> follow(std::uint32_t msgid, Duration b, std::uint64_t us);

    std::optional<Boot> now_, before_;
    std::optional<Candidate> candidate_;
    std::optional<std::uint32_t> reference_;                  // the first line's message
    std::vector<std::pair<std::uint32_t, Duration>> offsets_; // line start less the reference's
    std::uint32_t count_ = 0;
    std::uint64_t generation_ = 0;
    Duration began_{}; // of the frame being judged
    bool told_ = false;
    bool last_told_ = false;
};

} // namespace mavlink
