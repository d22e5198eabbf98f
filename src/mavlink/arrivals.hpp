#pragma once
// How each frame that reaches the station is taken: news, late, or a copy.
//
// One vehicle can reach the station over several ports or paths at once: a radio on one autopilot
// port and a cellular modem on another, merged by a router on the ground (each port numbers its
// frames on its own), or one port's stream carried by two modems (one numbering over two paths,
// the slower delivering seconds later what the faster delivered, and what the faster lost). What
// the station shows and keeps is the newest the vehicle stated, whichever port or path brought it.
//
// The vehicle's clock. Most of its state messages carry the time since its boot, and a frame that
// carries it is judged by it (mavlink/boots.hpp tells its boot and its delay: how much later than
// the fastest way its way delivered it). A frame of an earlier boot than the latest known states
// nothing; one whose boot time is older than the newest taken of the same message in the same
// boot states nothing either, whatever its number. What was taken while a later boot was not yet
// settled, at a delay no way has (its frames read against the boot before's start), is of that
// boot once its clock settles it, as are the events that came then.
//
// Ways. The frames of one sender (system and component) are sorted into tracks, one per port or
// path as far as the station can tell: a frame that carries the clock goes with the track whose
// numbers it continues among those whose delay agrees with its own (two ports whose numbers run
// close are told apart by their delays), else with one whose delay agrees, else it starts one; a
// frame without it continues the run of the frame just before it (the next number of the same
// track), else the track whose numbers it continues most closely. Each track keeps the delays its
// frames showed lately (and copies: the same bytes first had on a track of known delay), and is of
// the boot its frames showed.
//
// Verdicts.
//   - Copy: the same bytes again within `copy_window` of their first arrival (no way lags more).
//     Bytes with the clock in them are one frame. Without it, the same bytes that continue the
//     numbering of the track that first had them (a scheduler putting a heartbeat on the same
//     number 256 frames later, an echo on the number of an identical one, the first frame a hold
//     released) are news, unless another track's delay explains the time between the two (a
//     slower path's copy; while one brings copies, only those a whole turn of that track's numbers
//     after the first arrival, by its pace or by how long its numbers lately took to come round,
//     are news, and those that state what was taken before something else since are late; where
//     nothing explains copies, those a few numbers on from the newest of a track quiet for a while
//     beyond its pace are copies: where its numbers came round to is not known). A sender whose
//     number never moves repeats frames identically on its own: only one right behind the same
//     frame (`repeat_after`) is a copy.
//   - Late: a frame of an earlier boot, or of a track of one; a frame with the clock older than the
//     newest of its message; a frame without it that cannot have been stated after the newest
//     taken of the same thing (the message; a parameter by name): brought by another track and
//     sent, by that track's delays, no later than it, or by the same track behind it. Where the
//     track is not sure (two tracks whose numbers run alike), a frame that states again what was
//     taken before the newest is late; one that states something new is news (a heartbeat: where
//     by the faster track it was stated after the newest, and unless it keeps its beat on the
//     slower, whose numbers it fits best; a parameter's value: so, where its numbers fit the
//     faster best). A value that moves all the time (a speed, a battery) waits for a frame whose
//     way is sure where its way just began, was guessed after a silence of the sender (until its
//     clock shows), may as well be a slower way's of the boot before, or skipped more numbers
//     than its track lately loses while another way runs beside it, or came in the run (numbered
//     next, right behind) of a frame whose way was in doubt so, or that had a number its track
//     had or one behind it, or that showed the clock older than the newest of its message; a
//     heartbeat waits too where its way just began or in the run of a frame whose way may be
//     another's, and one off its beat on its track that states again a mode taken lately waits
//     for one on its beat.
//   - Transfers (file transfer, log data, mission and CAN frames) are news unless copies.
//   - Events (a text, a command acknowledgement) are news once: one that came on another track of
//     the same boot within `event_window`, stated at about the same time, is late. The same event
//     twice on one track is two events, unless the second came behind the track's newest number
//     or on the way a silence's first frames were guessed to: its way is in doubt. By a way of
//     unknown delay, the same event more than `max_lag` after the first is another.
//   - A track whose delay nothing has shown (a second port of a vehicle that sends no clock on it)
//     is late while a track of known delay brought news within `fallback_after`; after that it
//     stands in for it. What no track of known delay stated (that port's own messages) it brings
//     all along.
//
// Bounded whatever a peer sends: senders, tracks, things, events and frames remembered are capped,
// the oldest forgotten first, and each frame costs a few look-ups.
//
// Passive: the caller gives each frame's time, on a clock that never goes back (`clear` when it
// does, as a replay's does when it is sought back).
#include "mavlink/boots.hpp"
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
// A track that brought nothing for this long is forgotten.
inline constexpr std::chrono::seconds track_idle{60};
// What is remembered at most: senders, tracks of a sender, things of a sender, frames for the copy
// rule, events, and events of one content.
inline constexpr std::size_t max_senders = 16;
inline constexpr std::size_t max_tracks = 8;
inline constexpr std::size_t max_things = 4096;
inline constexpr std::size_t max_frames = 1 << 16;
inline constexpr std::size_t max_events = 4096;
inline constexpr std::size_t max_same_events = 8;

class Arrivals {
public:
    using Instant = std::chrono::steady_clock::time_point;
    using Duration = std::chrono::steady_clock::duration;
    enum class Verdict : std::uint8_t { News, Late, Copy };
    struct Judged {
        Verdict verdict = Verdict::News;
        // When the vehicle stated it, on the caller's clock: its arrival less its delay.
        Instant stated{};
        // The sender's boot the frame is of, counted from 1 in the order the station came to know
        // them (0 while nothing it sent has shown its clock).
        std::uint32_t boot = 0;
        // The first frame of a boot later than every one known before: the sender started again.
        // Once per boot (and not for the one `restarted` told of).
        bool new_boot = false;
        // Numbers its numbering skipped just before it: frames lost on its way.
        std::uint8_t skipped = 0;
        // A later boot is suspected and not yet settled: more of the sender's clock settles it.
        bool boot_unsure = false;
    };

    // Judges `record` (whose MAVLink 2 bytes are `bytes`) arriving at `at`. Every arrival is
    // remembered.
    Judged judge(const Received& record, std::span<const std::uint8_t> bytes, Instant at);
    // The sender was taken for started again by other signs (a heartbeat back after a silence
    // without its clock): the next boot its clock shows is that one, no news.
    void restarted(std::uint8_t sysid, std::uint8_t compid);
    // Nothing had before counts any more (the clock went back).
    void clear();
    // Frames remembered for the copy rule.
    std::size_t size() const { return seen_.size(); }
    // Entries held in all its tables: bounded whatever a peer sends.
    std::size_t footprint() const;
    // Tracks of a sender now (numberings or paths it has shown).
    std::size_t tracks(std::uint8_t sysid, std::uint8_t compid) const;

private:
    struct Track {
        std::uint32_t id = 0;
        std::uint8_t seq = 0;
        bool moved = false; // its number ever moved
        Instant first{}, last{};
        std::optional<Instant> last_news;
        Instant clock_at{}; // when a frame of it last showed the clock
        double rate = 0;    // numbers a second
        Instant rate_from{};
        std::uint32_t advanced = 0; // numbers since rate_from
        double loss = 0.1;          // of the numbers lately, the share it skipped
        // How close behind each other its frames come when sent together (the least lately).
        Duration spacing = std::chrono::milliseconds(50);
        // The track whose frames it brought copies of (one numbering over two paths), and when
        // it last brought each number.
        std::uint32_t copies_of = 0;
        std::array<Instant, 256> had_at{};
        // How long its numbers took to come round, as its newest frame showed.
        Duration turn{};
        // Each message's cadence on its way: when it last came, and how often it comes.
        struct Cadence {
            std::uint32_t msgid = 0;
            Instant last{};
            Duration every{};
            bool own_time = false; // it last came in its own time (no hold released it)
        };
        std::array<Cadence, 16> cadences{};
        std::uint8_t cadence_count = 0;
        // How well `msgid` arriving at `at` keeps its cadence: 0 on time, 1 nowhere near.
        double off_cadence(std::uint32_t msgid, Instant at) const;
        // `own_time`: it came in its own time, not with others a hold released.
        void keep_cadence(std::uint32_t msgid, Instant at, bool own_time);
        // Whether `msgid` last came in its own time on this track.
        bool came_on_time(std::uint32_t msgid) const;
        std::uint32_t boot = 0;   // of its frames (0: none showed it)
        bool interleaved = false; // of unknown delay, and a track of known delay came since
        bool retired = false;     // another took over its numbers: gone at the next frame
        // Its frames since a silence of the whole sender came to it as the fastest way, and none of
        // them showed the clock yet.
        bool guessed = false;
        Instant guessed_at{}; // the first of them
        Duration hold{};      // how long its frame before may have been held up (see `held`)
        // What its frames with the clock showed, by message (of its boot): the newest boot time,
        // and the latest arrivals less boot time (where its way delivered the boot's start).
        struct Line {
            std::uint32_t msgid = 0;
            std::uint64_t newest = 0;
            std::array<Duration, 4> began{};
            std::uint8_t count = 0, next = 0;
            Duration least = Duration::max(); // the least it ever showed
        };
        std::array<Line, 6> lines{};
        std::uint8_t line_count = 0;
        // Delays told without the clock (a copy's time since the first arrival, an event's), the
        // latest few.
        std::array<Duration, 4> told{};
        std::uint8_t told_count = 0, told_next = 0;
        // The least and the most delay its frames showed lately, against the lines' starts as
        // they are now (refreshed when they move).
        bool has_delay = false;
        Duration low{}, high{};
        // The least delay its way ever showed: frames a fade held come back down to it.
        Duration floor{};

        bool known() const { return has_delay; }
        Duration lo() const { return low; }
        Duration hi() const { return high; }
        std::optional<std::uint64_t> clock_of(std::uint32_t msgid) const;
        // A frame with the clock: its boot time and, when it is a delay to learn from, its arrival
        // less boot time.
        void note(std::uint32_t msgid, std::uint64_t us, std::optional<Duration> began);
        void learn(Duration delay);
        void refresh(const Boots& boots);
    };
    // The newest taken of one thing a sender states.
    struct Thing {
        std::uint32_t boot = 0;
        std::uint64_t clock = 0;      // its boot time, when the message carries one
        Instant earliest{}, latest{}; // when it can have been stated (without a clock)
        std::uint32_t track = 0;      // that brought it (0: it may have come by either of two)
        std::uint64_t content = 0;
        Instant since{}; // when its content became the newest (as stated)
        // When the newest came, and the latest it can have been stated as it was taken.
        Instant came{}, came_stated{};
        // The contents taken before it, the latest first, each with when it became the newest.
        std::array<std::pair<std::uint64_t, Instant>, 4> past{};
        // The content newest at `when`, when known.
        std::optional<std::uint64_t> content_at(Instant when) const;
    };
    // A run's way in doubt: it may be another way's whose numbers ran on from the track's (a frame
    // set aside for that, one with a number its track had or behind it), or it is a slower way's
    // (a frame with the clock older than the newest of its message).
    enum class RunDoubt : std::uint8_t { None, Way, Older };
    struct Sender {
        Boots boots;
        std::vector<Track> tracks;
        std::unordered_map<std::uint64_t, Thing> things;
        std::uint32_t last_track = 0; // of the frame before
        std::uint8_t last_seq = 0;
        bool last_copy = false;         // the frame before was a copy
        std::optional<Instant> copy_at; // a copy last came by another way than the first had
        // Each message with the clock: the track that brought its first frame, and whether any
        // other has brought one since (its line's start is then the faster way's).
        struct Way {
            std::uint32_t msgid = 0;
            std::uint32_t track = 0;
            bool many = false;
        };
        std::array<Way, 16> ways{};
        std::uint8_t way_count = 0;
        std::uint32_t ways_boot = 0;  // the boot they are of
        std::uint64_t generation = 0; // of its boots, when its tracks' delays were refreshed
        // The frame before, when it showed the clock: its message, delay and arrival.
        std::uint32_t last_clock_msgid = 0;
        std::optional<Duration> last_delay;
        std::uint64_t last_clock = 0;
        Instant last_at{};
        bool still = true; // its number never moved
        Instant heard{};
        // What the frame before made doubtful of the way its run came by (see `judge`).
        RunDoubt run_doubt = RunDoubt::None;
    };
    struct Seen {
        Instant first, last;
        std::uint32_t track;
        std::uint8_t seq;
        Duration lo; // that track's least delay then (negative: unknown)
    };
    struct Event {
        Instant at;               // its first arrival
        Instant earliest, latest; // when it can have been stated, as its first arrival tells
        bool sure;                // that track's delay was known
        std::uint32_t boot;
        std::array<std::uint32_t, 4> tracks{}; // that brought it, the first one first
        std::uint16_t sender = 0;
        std::uint32_t also = 0; // another track the first may have come by
    };
    enum class Step : std::uint8_t { Forward, Same, Behind };

    struct Placed {
        Track* track = nullptr;
        Step step = Step::Forward;
        int ahead = 0; // numbers on from the track's newest (Forward), or behind it (Behind)
        // Another track the frame may as well continue, whose delays differ, and the numbers it
        // would be on from that one's newest (-1: not on).
        Track* also = nullptr;
        int also_ahead = -1;
    };

    Sender& sender_of(std::uint16_t key, Instant at);
    // Whether every track of the sender has been quiet for `sender_silence`.
    static bool silent_at(const Sender& sender, Instant at);
    // What a frame shows of the way it came: its delay (its clock, or a copy's time since the
    // first arrival), its boot when its clock tells it, and its boot time.
    struct Clue {
        std::optional<Duration> delay;
        std::uint32_t boot = 0;
        std::uint32_t msgid = 0;
        std::optional<std::uint64_t> clock;
        // Where no track takes it, one begins (else none is given).
        bool may_start = true;
        // The delay is only the least its way can have: its message came by no other way yet (the
        // line's start is where this way delivered it).
        bool bound = false;
    };
    // The track the frame continues.
    Placed place(Sender& sender, std::uint8_t seq, Instant at, const Clue& clue);
    Track& start_track(Sender& sender, std::uint8_t seq, Instant at, std::uint32_t boot);
    // The delays of the sender's tracks against its lines' starts as they are now.
    static void refresh(Sender& sender);
    // The frame taken on its track: its number, the track's rate; the numbers skipped before it.
    static std::uint8_t advance(Sender& sender, Track& track, const Placed& placed,
                                std::uint8_t seq, std::uint32_t msgid, Instant at);
    static Track* find(Sender& sender, std::uint32_t id);
    // A frame `behind` numbers behind the track's newest may be of it, overtaken on the way.
    static bool overtaken(const Track& track, int behind);
    // How long what `track` brings at `at` may have been held on its way: its quiet beyond pace.
    static Duration held(const Track& track, Instant at);
    // The delay a frame of `track` is judged at: its own, or that of the track it stands in for;
    // none while it is to be set aside.
    static std::optional<std::pair<Duration, Duration>> delay_of(const Sender& sender,
                                                                 const Track& track, Instant at);
    // An event, of `track` or of `also` (`doubt`: its way is in doubt, so it may be of neither,
    // and the same event that track brought before may be this one).
    Verdict event(Sender& sender, Track& track, const Track* also, const Received& record,
                  Instant earliest, Instant latest, bool sure, bool doubt, Instant at);
    // A state frame stated between `earliest` and `latest` (`doubt`: its way is in doubt;
    // `on_beat`: a heartbeat that keeps its cadence on its track).
    Verdict state(Sender& sender, Track& track, const Placed& placed, const Received& record,
                  std::optional<std::uint64_t> clock, Instant earliest, Instant latest, bool doubt,
                  bool on_beat, Instant at);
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
