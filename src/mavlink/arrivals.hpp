#pragma once
// How each frame that reaches the station is taken: news, late, or a copy.
//
// One vehicle can reach the station over several ports or paths at once: a radio on one autopilot
// port and a cellular modem on another, merged by a router on the ground (each port numbers its
// frames on its own), or one port's stream carried by two modems (one numbering over two paths,
// the slower delivering seconds later what the faster delivered, and what the faster lost). What
// the station shows and keeps is the newest the vehicle stated, whichever port or path brought it.
//
// Numberings. The frames of one sender (system and component) are sorted into tracks, each one
// sequence of numbers that runs on at the rate it has shown: a frame continues the track whose
// next number it is closest to, for the time since that track's last frame (a track silent for
// longer accepts a larger step: the frames it lost meanwhile). A frame a little behind a track's
// newest (a few numbers, sent within about half a second of it) is one overtaken on the way, or a
// copy of the radio's. A
// frame that continues no track starts one: another port, or another path of one numbering.
//
// Lag. Each track has a delay: how much later than the freshest track it brings what the vehicle
// states. It is learned from frames that arrive on two tracks (a copy's arrival after the first),
// from the boot times the vehicle's messages carry (ATTITUDE, GLOBAL_POSITION_INT, SYSTEM_TIME:
// the same boot time arrives later on a slower track), and from a text or an acknowledgement that
// came on another track. It is estimated on the high side (the slowest recent arrival against the
// fastest), and lowered only slowly. The time a frame states is its arrival less its track's
// delay.
//
// Verdicts.
//   - Copy: the same bytes within `copy_window` of their last arrival, first had on another track;
//     or on the same track with the same or an earlier number (the radio carried it twice, or it
//     is a late copy of a frame of this track). The same bytes continuing the track (a scheduler
//     that repeats a heartbeat on the same number 256 frames later, an echo or acknowledgement on
//     the number of an identical one) are news. A sender whose number never moves repeats frames
//     identically on its own: only one right behind the same frame (`repeat_after`) is a copy.
//   - Transfers (file transfer, log data, mission and CAN frames) are news unless copies: their own
//     protocols order them.
//   - Events (a text, a command acknowledgement) are news once: one that came on another track
//     within `event_window` and at about the same stated time is late. The same event twice on
//     one track is two events.
//   - Everything else states the sender's state: a frame of the freshest track (the least delay
//     known) is news, as is a frame that states something newer than the newest taken of the same
//     thing (the same message; a parameter by name); any other is late and changes nothing.
//   - A track whose delay nothing has shown yet (a second port of a vehicle that sends no boot
//     times) is late while a track of known delay brought news within `fallback_after` since the
//     two interleaved; after that it stands in for the track that went quiet, at that track's
//     delay, until that one (or any of known delay) brings news again. Before anything of known
//     delay came after it began, it is where the sender's numbers jumped (frames lost unseen, a
//     restart) and carries on at the delay of the track it left, which becomes its own (the
//     tracks that went quiet before it began are then forgotten), unless a track of known delay
//     was streaming as it began. Its events count as above.
//
// Passive: the caller gives each frame's time, on a clock that never goes back (`clear` when it
// does, as a replay's does when it is sought back).
#include "mavlink/received.hpp"

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <span>
#include <unordered_map>
#include <vector>

namespace mavlink {

inline constexpr std::chrono::seconds copy_window{10};
inline constexpr std::chrono::milliseconds repeat_after{500};
// A frame this many numbers behind a track's newest, and sent within about half a second of it, is
// of that track, overtaken on the way.
inline constexpr int behind_frames = 16;
// An event that came on another track is the same event within this window and this far apart in
// the time the two arrivals state.
inline constexpr std::chrono::seconds event_window{20};
inline constexpr std::chrono::milliseconds event_tolerance{1500};
// A track of unknown delay stands in once the tracks of known delay brought no news for this long.
inline constexpr std::chrono::seconds fallback_after{2};
// Lags longer than this are not taken for lags (a boot time that far off is another boot).
inline constexpr std::chrono::seconds max_lag{10};
// A track that brought nothing for this long is forgotten.
inline constexpr std::chrono::seconds track_idle{60};

class Arrivals {
public:
    using Instant = std::chrono::steady_clock::time_point;
    using Duration = std::chrono::steady_clock::duration;
    enum class Verdict : std::uint8_t { News, Late, Copy };
    struct Judged {
        Verdict verdict = Verdict::News;
        // When the vehicle stated it, on the caller's clock (arrival less the track's delay; its
        // arrival when the delay is unknown).
        Instant stated{};
    };

    // Judges `record` (whose MAVLink 2 bytes are `bytes`) arriving at `at`. Every arrival is
    // remembered.
    Judged judge(const Received& record, std::span<const std::uint8_t> bytes, Instant at);
    // Nothing had before counts any more (the clock went back).
    void clear();
    // Frames remembered for the copy rule.
    std::size_t size() const { return seen_.size(); }
    // Tracks of a sender now (numberings or paths it has shown).
    std::size_t tracks(std::uint8_t sysid, std::uint8_t compid) const;

private:
    // The lowest and highest recent value of a boot time's offset from the arrival, each following
    // the samples back towards the middle a fifth of a second each second.
    struct Spread {
        Duration lo{}, hi{};
        Instant at{};
        bool any = false;
        void add(Duration v, Instant now);
    };
    struct Track {
        std::uint32_t id = 0;
        std::uint8_t seq = 0;
        bool moved = false; // its number ever moved
        Instant first{}, last{};
        std::optional<Instant> last_news;
        double rate = 0; // numbers a second
        Instant rate_from{};
        std::uint32_t advanced = 0; // numbers since rate_from
        std::optional<Duration> delay;
        Instant delay_at{};
        bool interleaved = false; // of unknown delay, and a track of known delay came since
        bool retired = false;     // another took over its numbers: gone at the next frame
        Instant newest_stated{};
        Instant last_stated{};      // its last arrival less its delay
        std::array<Spread, 3> boot; // offset of arrival from boot time, by message
    };
    struct Sender {
        std::vector<Track> tracks;
        std::unordered_map<std::uint64_t, Instant> things; // newest stated taken, by thing
    };
    struct Seen {
        Instant first, last;
        std::uint32_t track;
        std::uint8_t seq;
    };
    struct Event {
        Instant at;                        // its first arrival
        Instant stated;                    // as its first arrival stated it
        bool sure;                         // that track's delay was known
        std::vector<std::uint32_t> tracks; // that brought it, the first one first
    };
    enum class Step : std::uint8_t { Forward, Same, Behind };

    struct Placed {
        Track* track;
        Step step;
        int behind; // numbers behind the track's newest (Behind)
    };

    // The track `seq` continues (a new one when none does); `copy_of` is the last arrival of the
    // same bytes, if any.
    Placed place(Sender& sender, std::uint8_t seq, Instant at, const Seen* copy_of);
    static Track* find(Sender& sender, std::uint32_t id);
    // A frame `behind` numbers behind the track's newest may be of it, overtaken on the way.
    static bool overtaken(const Track& track, int behind);
    // `later` brought, `gap` after `earlier`, what the vehicle stated once: its delay is at least
    // `earlier`'s and `gap`.
    static void relate(const Sender& sender, Track& later, Track& earlier, Duration gap,
                       Instant at);
    static void boot_sample(Sender& sender, Track& track, const Received& record, Instant at);
    // The delay a frame of `track` is judged at: its own, or that of the track it stands in for;
    // none while it is to be set aside.
    static std::optional<Duration> delay_of(const Sender& sender, const Track& track, Instant at);
    static bool freshest(const Sender& sender, const Track& track);
    Verdict event(Sender& sender, Track& track, const Received& record, Instant stated, Instant at,
                  bool sure);
    void forget_before(Instant at);

    std::unordered_map<std::uint64_t, Seen> seen_; // by the frame's hash
    std::deque<std::pair<Instant, std::uint64_t>> arrivals_;
    std::unordered_map<std::uint16_t, Sender> senders_; // by (sysid << 8 | compid)
    Sender* last_sender_ = nullptr;                     // of the frame before
    std::uint16_t last_key_ = 0;
    std::unordered_map<std::uint64_t, std::vector<Event>> events_;
    std::deque<std::pair<Instant, std::uint64_t>> event_arrivals_;
    std::uint32_t next_track_ = 1;
};

} // namespace mavlink
