// How each frame that reaches the station is taken: the sender's boots and tracks, and the newest
// taken of each thing it states.
#include "mavlink/arrivals.hpp"

#include "mavlink/boot_time.hpp"
#include "mavlink/messages.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <string_view>

namespace mavlink {

namespace {

using Duration = Arrivals::Duration;
using Instant = Arrivals::Instant;
using namespace std::chrono_literals;

// Two delays this close are one way's (beyond the spread the way itself showed).
constexpr Duration delay_tolerance = 150ms;
// A track whose last frame came this recently is streaming.
constexpr auto streaming_gap = 300ms;
// A sender that brought nothing for this long has been silent.
constexpr auto sender_silence = 1s;
// A new track's step allowance before it has shown its rate: numbers, and numbers a second.
constexpr double unknown_rate_step = 16;
constexpr double unknown_rate_per_sec = 64;
// A track quiet this long while its sender is not: where its numbers are now tells nothing of the
// frame it brings next (its way went dark, or it was a numbering's stray).
constexpr Duration numbers_forgotten = 5s;
// A frame that continues the run of the frame just before it is preferred by this much of score.
constexpr double run_bonus = 4;
// Frames that come this close together came at once (read together, or released by a hold).
constexpr Duration burst_spacing = 1ms;
// Two frames that come this close, the second numbered right after the first, came in one run.
constexpr Duration run_gap = 50ms;
// The same bytes this close to a whole number of a track's turns (how long its numbers lately took
// to come round) after their first arrival are its numbers come round.
constexpr Duration turn_exact = 60ms;
// A track quiet this much longer than its pace: its numbers may have come round anywhere meanwhile.
constexpr Duration unseen_round = 500ms;
// A heartbeat whose numbers came round on its track keeps its cadence there (0 on time, 1 nowhere
// near): a slower way's copy of what that track brought a turn before comes when it comes.
constexpr double come_round_cadence = 0.7;
// How well a frame must keep its message's cadence on the run it continues, where another track
// may as well have brought it (0 on time, 1 nowhere near).
constexpr double run_cadence = 0.2;
// A way whose frames carry the clock shows it within this of its first frame.
constexpr Duration clock_wait = 1s;
// A track whose clock showed this much more lately than another's is the fresher way.
constexpr Duration clock_fresher = 1s;
// Frames of one run were sent within this of each other by the sender's clock.
constexpr std::uint64_t run_clock_us = 500'000;
// A frame comes at most this much behind what its way's delay says (jitter, frames overtaken).
constexpr Duration overtake_allowance = 1s;
// A frame overtaken on its way is sent at most this much before the newest its way brought.
constexpr std::uint64_t overtake_us = 500'000;
// Numbers skipped at once on a track are seldom where, at the share it lately lost, so many in a
// row had less than this chance (two at a loss under a fifth, one under a twenty-fifth).
constexpr double rare_skip_chance = 0.04;
// A way quiet this long is back from a fade, at the earliest, with its next frame.
constexpr Duration back_quiet = 2s;
// A heartbeat this far off its cadence on its track (0 on time, 1 nowhere near) is off its beat;
// one this close is on it.
constexpr double off_beat_cadence = 0.7;
constexpr double on_beat_cadence = 0.5;

std::uint64_t hash_of(std::span<const std::uint8_t> bytes) {
    return std::hash<std::string_view>{}(
        std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

double secs(Duration d) {
    return std::chrono::duration<double>(d).count();
}

enum class Kind : std::uint8_t { State, Event, Transfer };

Kind kind_of(std::uint32_t msgid) {
    switch (msgid) {
    case msg::Statustext::msg_id:
    case msg::CommandAck::msg_id:
        return Kind::Event;
    case msg::FileTransferProtocol::msg_id:
    case msg::CanFrame::msg_id:
    case msg::CanfdFrame::msg_id:
    case msg::MissionAck::msg_id:
    case msg::MissionCount::msg_id:
    case msg::MissionItem::msg_id:
    case msg::MissionItemInt::msg_id:
    case msg::MissionRequest::msg_id:
    case msg::MissionRequestInt::msg_id:
    case 118: // LOG_ENTRY
    case 120: // LOG_DATA
    case 131: // ENCAPSULATED_DATA
        return Kind::Transfer;
    default:
        return Kind::State;
    }
}

// Messages a vehicle sends again alike, byte for byte but for their number, while nothing changes:
// a heartbeat, a parameter's value, an acknowledgement, a text. Others carry what moves all the
// time (a speed, a battery's charge): the same bytes come round only as the same frame.
bool repeats_alike(std::uint32_t msgid) {
    return msgid == msg::Heartbeat::msg_id || msgid == msg::ParamValue::msg_id ||
           kind_of(msgid) == Kind::Event;
}

// What a state frame states about: its message, or for a parameter's value the parameter.
std::uint64_t thing_of(const Received& record) {
    const std::uint64_t msgid = record.header.msgid;
    if (const auto* pv = record.as<msg::ParamValue>()) {
        const auto& id = pv->param_id;
        const std::string_view name(
            id.data(),
            static_cast<std::size_t>(std::find(id.begin(), id.end(), '\0') - id.begin()));
        const std::uint64_t by_name = std::hash<std::string_view>{}(name);
        return (msgid << 40) ^ (by_name & 0xFF'FFFF'FFFFu) ^ (1ull << 63);
    }
    return msgid;
}

// Whether `skipped` numbers at once are seldom on a track that lately lost `loss` of its numbers.
bool seldom_skipped(double loss, int skipped) {
    double chance = 1;
    for (int i = 0; i < skipped; ++i) {
        chance *= loss;
        if (chance < rare_skip_chance) return true;
    }
    return false;
}

std::uint64_t content_of(const Received& record) {
    return hash_of(record.payload()) ^ (std::uint64_t{record.header.msgid} * 0x9E3779B97F4A7C15ull);
}

} // namespace

void Arrivals::Track::learn(Duration delay) {
    told[told_next] = delay;
    told_next = static_cast<std::uint8_t>((told_next + 1) % told.size());
    told_count = static_cast<std::uint8_t>(std::min<std::size_t>(told_count + 1, told.size()));
}

std::optional<std::uint64_t> Arrivals::Track::clock_of(std::uint32_t msgid) const {
    for (std::size_t i = 0; i < line_count; ++i)
        if (lines[i].msgid == msgid) return lines[i].newest;
    return std::nullopt;
}

void Arrivals::Track::note(std::uint32_t msgid, std::uint64_t us, std::optional<Duration> began) {
    Line* line = nullptr;
    for (std::size_t i = 0; i < line_count; ++i)
        if (lines[i].msgid == msgid) line = &lines[i];
    if (!line) {
        // The message seen longest ago makes room.
        if (line_count < lines.size()) {
            line = &lines[line_count++];
        } else {
            line = &lines[0];
            for (Line& l : lines)
                if (l.newest < line->newest) line = &l;
        }
        *line = Line{msgid, us, {}, 0, 0};
    }
    line->newest = std::max(line->newest, us);
    if (!began) return;
    line->began[line->next] = *began;
    line->least = std::min(line->least, *began);
    line->next = static_cast<std::uint8_t>((line->next + 1) % line->began.size());
    line->count =
        static_cast<std::uint8_t>(std::min<std::size_t>(line->count + 1, line->began.size()));
}

bool Arrivals::Track::came_on_time(std::uint32_t msgid) const {
    for (std::size_t i = 0; i < cadence_count; ++i)
        if (cadences[i].msgid == msgid) return cadences[i].own_time;
    return false;
}

double Arrivals::Track::off_cadence(std::uint32_t msgid, Instant at) const {
    for (std::size_t i = 0; i < cadence_count; ++i) {
        const Cadence& c = cadences[i];
        if (c.msgid != msgid) continue;
        if (c.every <= Duration{}) return 0.5;
        // Within a few of its periods (some lost on the way), how far from one.
        const double periods = secs(at - c.last) / secs(c.every);
        if (periods > 4.5) return 0.5;
        const double off = std::abs(periods - std::max(1.0, std::round(periods)));
        return std::min(1.0, 2 * off);
    }
    return 0.5;
}

void Arrivals::Track::keep_cadence(std::uint32_t msgid, Instant at, bool own_time) {
    Cadence* c = nullptr;
    for (std::size_t i = 0; i < cadence_count; ++i)
        if (cadences[i].msgid == msgid) c = &cadences[i];
    if (!c) {
        if (cadence_count == cadences.size()) return;
        c = &cadences[cadence_count++];
        *c = {msgid, at, Duration{}, own_time};
        return;
    }
    const Duration gap = at - c->last;
    c->last = at;
    c->own_time = own_time;
    if (gap <= Duration{} || gap > std::chrono::seconds(5)) return;
    // The shortest gap lately is its period (a longer one lost frames between).
    c->every = c->every <= Duration{} ? gap : std::min(gap, c->every + c->every / 16);
}

void Arrivals::Track::refresh(const Boots& boots) {
    // A track of a boot whose lines are no longer kept keeps what it showed last.
    if (boot != 0 && boot + 1 < boots.number()) return;
    has_delay = false;
    const auto take = [&](Duration d) {
        low = has_delay ? std::min(low, d) : d;
        high = has_delay ? std::max(high, d) : d;
        has_delay = true;
    };
    // A line whose frames never came by a faster way shows less than its way's delay (its start
    // is where that way delivered it): the line that shows the most is the one to go by.
    for (std::size_t i = 0; i < line_count; ++i) {
        const Line& line = lines[i];
        if (line.count == 0) continue;
        const std::optional<Duration> start =
            boots.start_of(line.msgid, boot != 0 ? boot : boots.number());
        if (!start) continue;
        Duration line_lo = Duration::max(), line_hi = Duration::min();
        for (std::size_t k = 0; k < line.count; ++k) {
            const Duration d = std::max(line.began[k] - *start, Duration{});
            line_lo = std::min(line_lo, d);
            line_hi = std::max(line_hi, d);
        }
        const Duration line_floor = std::max(line.least - *start, Duration{});
        low = has_delay ? std::max(low, line_lo) : line_lo;
        high = has_delay ? std::max(high, line_hi) : line_hi;
        floor = has_delay ? std::max(floor, line_floor) : line_floor;
        has_delay = true;
    }
    if (has_delay) return;
    for (std::size_t k = 0; k < told_count; ++k)
        take(told[k]);
    floor = low;
}

Arrivals::Duration Arrivals::held(const Track& track, Instant at) {
    const double pace = track.rate > 0 ? 2 / track.rate : 1.0;
    return std::max(Duration{},
                    at - track.last -
                        std::chrono::duration_cast<Duration>(std::chrono::duration<double>(pace)));
}

bool Arrivals::overtaken(const Track& track, int behind) {
    // A few frames, sent within half a second or so of the newest.
    return behind <= behind_frames && behind <= 2 + track.rate / 2;
}

Arrivals::Track* Arrivals::find(Sender& sender, std::uint32_t id) {
    const auto it = std::find_if(sender.tracks.begin(), sender.tracks.end(),
                                 [&](const Track& t) { return t.id == id; });
    return it == sender.tracks.end() ? nullptr : &*it;
}

Arrivals::Sender& Arrivals::sender_of(std::uint16_t key, Instant at) {
    if (const auto it = senders_.find(key); it != senders_.end()) return it->second;
    // A peer that makes up senders: the one heard least recently goes.
    if (senders_.size() >= max_senders) {
        const auto oldest =
            std::min_element(senders_.begin(), senders_.end(), [](const auto& a, const auto& b) {
                return a.second.heard < b.second.heard;
            });
        senders_.erase(oldest);
        last_sender_ = nullptr;
    }
    Sender& sender = senders_[key];
    sender.heard = at;
    return sender;
}

Arrivals::Track& Arrivals::start_track(Sender& sender, std::uint8_t seq, Instant at,
                                       std::uint32_t boot) {
    // A sender whose numbers fit nowhere frame after frame (a broken one) keeps its last few. (The
    // tracks never move in memory but here: the caller holds none across this.)
    if (sender.tracks.capacity() < max_tracks) sender.tracks.reserve(max_tracks);
    if (sender.tracks.size() >= max_tracks)
        sender.tracks.erase(
            std::min_element(sender.tracks.begin(), sender.tracks.end(),
                             [](const Track& a, const Track& b) { return a.last < b.last; }));
    Track t;
    t.id = next_track_++;
    t.seq = seq;
    t.first = t.last = t.rate_from = at;
    t.boot = boot;
    // A sender's first numbering, while nothing it sent showed its clock, is the one the others
    // are told against: theirs stand in for it when it goes quiet.
    if (sender.tracks.empty() && sender.boots.number() == 0) {
        t.learn(Duration{});
        t.refresh(sender.boots);
    }
    sender.tracks.push_back(t);
    return sender.tracks.back();
}

bool Arrivals::silent_at(const Sender& sender, Instant at) {
    return std::all_of(sender.tracks.begin(), sender.tracks.end(),
                       [&](const Track& t) { return at - t.last > sender_silence; });
}

Arrivals::Placed Arrivals::place(Sender& sender, std::uint8_t seq, Instant at, const Clue& clue) {
    const std::optional<Duration>& delay = clue.delay;
    const std::uint32_t boot = clue.boot;
    const auto agrees = [&](const Track& t) {
        if (!delay || !t.known()) return true;
        // (Down to the least it ever showed: what a fade held drains back to it.)
        return (clue.bound || *delay >= std::min(t.lo(), t.floor) - delay_tolerance) &&
               *delay <= t.hi() + delay_tolerance;
    };
    const auto apart = [](const Track& a, const Track& b) {
        if (!a.known() || !b.known()) return a.known() != b.known();
        return a.lo() > b.hi() + delay_tolerance || b.lo() > a.hi() + delay_tolerance;
    };

    // After a silence of the whole sender (a restart, every way down) its numbers tell little of
    // which way a frame took: one without the clock goes to the fastest way that was bringing its
    // frames until then.
    const bool silent = silent_at(sender, at);

    struct Scored {
        Placed placed;
        double score;
        double plain; // without the preference for the run of the frame before
    };
    std::array<Scored, max_tracks> found{};
    std::size_t count = 0;
    // A way of the boot before brings that boot's frames for as long as it lags behind its end:
    // after that, its frames are of a later boot.
    const std::optional<Duration> ended = sender.boots.before_ended();
    for (Track& t : sender.tracks) {
        if (t.retired) continue;
        if (ended && t.boot != 0 && t.boot < sender.boots.number() && t.known() &&
            at.time_since_epoch() > *ended + t.hi() + overtake_allowance)
            continue;
        if (boot != 0 && t.boot != 0 && t.boot != boot) continue;
        if (!agrees(t)) continue;
        // A way delivers a message's frames in the order they were sent, but for a few overtaken.
        if (clue.clock)
            if (const auto newest = t.clock_of(clue.msgid);
                newest && *clue.clock + overtake_us < *newest)
                continue;
        const int n = static_cast<std::uint8_t>(seq - t.seq);
        // (Without the clock, where the numbers of a track quiet that long are now tells nothing:
        // not the next, nor the same or one overtaken.)
        if (!delay && !silent && at - t.last > numbers_forgotten) continue;
        Placed here{&t, Step::Forward, n, nullptr};
        double score = 0;
        if (n == 0) {
            // A number that never moves is the sender's way; one that does repeats as a copy, or
            // as a frame of another numbering that runs alike (or of a sender that numbers a few
            // frames alike): the track only when none other takes it.
            here.step = Step::Same;
            score = t.moved ? 2 : 0;
        } else if (overtaken(t, 256 - n)) {
            here = {&t, Step::Behind, 256 - n, nullptr};
            score = 1 + (256 - n) / 4.0;
        } else {
            const double dt = secs(at - t.last);
            const double expected = t.rate * dt;
            // Frames lost on the way, a few more than were due, or a burst of them.
            const double allowed = t.rate > 0 ? expected + 3 + 3 * std::sqrt(expected)
                                              : unknown_rate_step + unknown_rate_per_sec * dt;
            if (n > allowed && !silent) continue;
            // The numbers it skipped, against how many frames of it were due meanwhile: the next
            // number is the likeliest, a gap more so the longer the track was quiet.
            score = (n - 1) / (1 + expected);
        }
        if (delay && !t.known()) score += 1;
        if (silent && !delay) score = t.known() ? secs(t.lo()) : 1e6;
        // A message comes on its way at its own cadence.
        if (!delay && here.step == Step::Forward) score += 0.75 * t.off_cadence(clue.msgid, at);
        // A frame that does not tell its boot is of the latest rather than of one before.
        if (boot == 0 && t.boot != 0 && t.boot < sender.boots.number()) score += 0.5;
        const double plain = score;
        if (here.step == Step::Forward && t.id == sender.last_track)
            score -= here.ahead == 1 && at - sender.last_at <= 2 * t.spacing ? run_bonus : 0;
        found[count++] = {here, score, plain};
    }
    if (count > 0) {
        const auto better = [](const Scored& a, const Scored& b) {
            return a.score != b.score ? a.score < b.score
                                      : a.placed.track->last > b.placed.track->last;
        };
        const Scored* best_scored = &found[0];
        for (std::size_t i = 1; i < count; ++i)
            if (better(found[i], *best_scored)) best_scored = &found[i];
        Placed best = best_scored->placed;
        double also_plain = 0;
        // Without the clock, another track whose numbers the frame continues about as well (any,
        // after a silence of the sender), on a way of other delays, may be the one it came by.
        bool others_quiet = true; // every such other brought nothing just now
        if (!delay)
            for (std::size_t i = 0; i < count; ++i) {
                const Placed& other = found[i].placed;
                // (A frame with the number another track had last may be of that track. One whose
                // values move all the time may be of any: set aside, it waits for a frame whose
                // way is sure. So may one of a track whose clock showed lately where the best's did
                // not: frames that fit both may have run the best's numbers on since its way went
                // quiet.)
                const bool close = other.step == Step::Same || silent ||
                                   !repeats_alike(clue.msgid) ||
                                   found[i].plain < best_scored->plain + 1 ||
                                   other.track->clock_at > best.track->clock_at + clock_fresher;
                if (&found[i] == best_scored || !close || !apart(*other.track, *best.track))
                    continue;
                others_quiet = others_quiet && at - other.track->last > 4 * run_gap;
                // The likeliest of them.
                if (!best.also || found[i].plain < also_plain) {
                    best.also = other.track;
                    best.also_ahead = other.step == Step::Forward ? other.ahead : -1;
                    also_plain = found[i].plain;
                }
            }
        // Of two such, the one whose frame came right before, numbered right before, while the
        // other brought nothing just now, where the frame keeps its message's cadence on it closely
        // and no worse than on the other: a way delivers what was sent together in one run.
        if (best.also) {
            Track* run = sender.last_track == best.track->id  ? best.track
                         : sender.last_track == best.also->id ? best.also
                                                              : nullptr;
            Track* other = run == best.track ? best.also : best.track;
            if (run && run == best.track && others_quiet &&
                seq == static_cast<std::uint8_t>(sender.last_seq + 1) &&
                at - sender.last_at <= 2 * run->spacing && at - other->last > 4 * run_gap)
                if (const double off = run->off_cadence(clue.msgid, at);
                    off < run_cadence && off <= other->off_cadence(clue.msgid, at)) {
                    const int ahead = static_cast<std::uint8_t>(seq - run->seq);
                    best = {run, Step::Forward, ahead, nullptr};
                }
        }
        return best;
    }
    // A frame with the clock whose delay one streaming track shows: that track, whose numbers
    // were taken by frames of another that ran alike.
    // (Or of one that went quiet, whose way is back: one way, one track.)
    if (delay) {
        for (const bool streaming : {true, false}) {
            Track* only = nullptr;
            int candidates = 0;
            for (Track& t : sender.tracks)
                if (!t.retired && (boot == 0 || t.boot == 0 || t.boot == boot) && t.known() &&
                    agrees(t) && (at - t.last < 2s) == streaming) {
                    only = &t;
                    ++candidates;
                }
            if (candidates == 1)
                return {only, Step::Forward, static_cast<std::uint8_t>(seq - only->seq)};
            if (candidates > 1) break;
        }
    }
    if (!clue.may_start) return {};
    return {&start_track(sender, seq, at, boot), Step::Forward, 0, nullptr};
}

void Arrivals::refresh(Sender& sender) {
    if (sender.generation == sender.boots.generation()) return;
    sender.generation = sender.boots.generation();
    for (Track& t : sender.tracks)
        t.refresh(sender.boots);
}

std::uint8_t Arrivals::advance(Sender& sender, Track& track, const Placed& placed, std::uint8_t seq,
                               std::uint32_t msgid, Instant at) {
    std::uint8_t skipped = 0;
    // A frame that may as well be another track's moves neither: its number would mislead both.
    if (placed.also && placed.step == Step::Forward && placed.also_ahead == placed.ahead) {
        sender.last_track = 0;
        sender.last_at = at;
        sender.last_seq = seq;
        return 0;
    }
    if (placed.step == Step::Forward) {
        const int n = placed.ahead;
        skipped = static_cast<std::uint8_t>(std::clamp(n - 1, 0, 255));
        if (n >= 1) track.loss += (static_cast<double>(n - 1) / n - track.loss) / 32;
        track.moved = track.moved || n != 0;
        sender.still = sender.still && !track.moved;
        track.seq = seq;
        // A second of numbers, or a few of them once a quarter of a second has passed while its
        // pace is unknown. (Counted up to the frame before, and only where this one came later:
        // frames that come together, as a hold releases them, were sent in the time before.)
        if (const double dt = secs(track.last - track.rate_from);
            at - track.last > burst_spacing &&
            (dt >= 1 || (track.rate == 0 && dt >= 0.25 && track.advanced >= 4))) {
            const double rate = track.advanced / dt;
            track.rate = track.rate > 0 ? (track.rate + rate) / 2 : rate;
            track.rate_from = track.last;
            track.advanced = 0;
        }
        // A track that took another's numbers over jumps: no pace of its own.
        if (n > 32 && n > 4 * (track.rate * secs(at - track.last) + 1))
            track.rate_from = at, track.advanced = 0;
        else
            track.advanced += static_cast<std::uint32_t>(n);
    }
    if (placed.step == Step::Forward && track.had_at[seq] != Instant{})
        track.turn = at - track.had_at[seq];
    track.had_at[seq] = at;
    // (What a hold released, or came with it, tells nothing of when its message comes next.)
    track.keep_cadence(msgid, at, at - track.last > burst_spacing && held(track, at) == Duration{});
    if (placed.step == Step::Forward && placed.ahead == 1 && at > track.last)
        track.spacing = std::min(track.spacing + track.spacing / 64, at - track.last);
    track.last = at;
    sender.last_track = track.id;
    sender.last_seq = seq;
    sender.last_at = at;
    return skipped;
}

std::optional<std::pair<Duration, Duration>> Arrivals::delay_of(const Sender& sender,
                                                                const Track& track, Instant at) {
    if (track.known()) return std::pair{track.lo(), track.hi()};
    const Track* last = nullptr; // of known delay, the one that brought news last
    for (const Track& t : sender.tracks)
        if (t.known() && t.last_news && (!last || *t.last_news > *last->last_news)) last = &t;
    if (!last) return std::pair{Duration{}, Duration{}};
    if (track.interleaved) {
        // Another numbering beside one of known delay: set aside while that one brings news.
        if (at - *last->last_news < fallback_after) return std::nullopt;
        return std::pair{last->lo(), last->hi()};
    }
    // Nothing of known delay has come since it began: the sender's numbers jumped (frames lost
    // where the link did not show it, a restart) and it carries on there, unless a track of known
    // delay is streaming right now, a second numbering beginning beside it.
    const bool streaming =
        std::any_of(sender.tracks.begin(), sender.tracks.end(), [&](const Track& t) {
            if (!t.known() || !t.moved) return false;
            const Duration gap = t.rate > 0 ? std::chrono::duration_cast<Duration>(
                                                  std::chrono::duration<double>(3 / t.rate))
                                            : Duration{};
            return at - t.last < std::max<Duration>(gap, streaming_gap);
        });
    if (streaming) return std::nullopt;
    return std::pair{last->lo(), last->hi()};
}

Arrivals::Verdict Arrivals::event(Sender& sender, Track& track, const Track* also,
                                  const Received& record, Instant earliest, Instant latest,
                                  bool sure, bool doubt, Instant at) {
    const std::uint64_t h =
        content_of(record) ^ (std::uint64_t{record.header.sysid} << 8 | record.header.compid);
    std::vector<Event>& list = events_[h];
    const std::uint32_t boot = track.boot != 0 ? track.boot : sender.boots.number();
    sure = sure && !doubt;
    Event* same = nullptr;
    for (Event& e : list) {
        if (e.boot != boot) continue;
        // (One that came by every way this one may have come by is another event.)
        // (Where the first may have come by another track, it tells of neither.)
        const auto begin = e.tracks.begin() + (e.also != 0 ? 1 : 0);
        const auto end = e.tracks.end();
        if (!doubt && std::find(begin, end, track.id) != end &&
            (!also || std::find(begin, end, also->id) != end))
            continue;
        if (sure && e.sure &&
            (earliest > e.latest + event_tolerance || latest + event_tolerance < e.earliest))
            continue;
        // (No way lags more than `max_lag`: one that much later by a way of unknown delay is
        // another, a sender's that started again before its clock showed it.)
        if (!sure && at - e.at > Duration(max_lag)) continue;
        // (Stated after the other had come: another event.)
        if (sure && earliest > e.at + event_tolerance) continue;
        same = &e;
        break;
    }
    if (same) {
        if (const auto free = std::find(same->tracks.begin(), same->tracks.end(), 0u);
            free != same->tracks.end())
            *free = track.id;
        // What it shows of a track whose delay is not known yet.
        if (!track.known())
            if (const Track* first = find(sender, same->tracks.front()); first && first->known()) {
                track.learn(first->lo() + (at - same->at));
                track.refresh(sender.boots);
            }
        return Verdict::Late;
    }
    if (list.size() >= max_same_events) list.erase(list.begin());
    Event e{at,
            earliest,
            latest,
            sure,
            boot,
            {},
            static_cast<std::uint16_t>(record.header.sysid << 8 | record.header.compid)};
    e.tracks[0] = track.id;
    e.also = also ? also->id : 0;
    list.push_back(e);
    event_arrivals_.emplace_back(at, h);
    track.last_news = at;
    return Verdict::News;
}

Arrivals::Verdict Arrivals::state(Sender& sender, Track& track, const Placed& placed,
                                  const Received& record, std::optional<std::uint64_t> clock,
                                  Instant earliest, Instant latest, bool doubt, bool on_beat,
                                  Instant at) {
    // Parameters by name are as many as a sender makes up: the oldest half goes.
    if (sender.things.size() >= max_things) {
        std::vector<Instant> times;
        times.reserve(sender.things.size());
        for (const auto& [key, thing] : sender.things)
            times.push_back(thing.latest);
        const auto middle = times.begin() + static_cast<std::ptrdiff_t>(times.size() / 2);
        std::nth_element(times.begin(), middle, times.end());
        const Instant cut = *middle;
        std::erase_if(sender.things, [&](const auto& kv) { return kv.second.latest <= cut; });
    }
    const std::uint32_t boot = sender.boots.number();
    const std::uint64_t content = content_of(record);
    const auto [it, first] = sender.things.try_emplace(thing_of(record));
    Thing& thing = it->second;
    // (A frame that may as well be of a track of the boot before tells of no later boot.)
    const bool boot_sure =
        !placed.also || placed.also->boot == 0 || placed.also->boot == track.boot;
    bool news = first || (thing.boot != boot && boot_sure);
    const bool heartbeat = record.header.msgid == msg::Heartbeat::msg_id;
    // Whether `c` is a state taken lately, before the newest: one a slower way may still bring.
    // (Of the states taken lately: what held until longer ago than any way lags is none.)
    const auto stated_lately = [&](std::uint64_t c) {
        for (std::size_t k = 0; k < thing.past.size(); ++k) {
            const Instant until = k == 0 ? thing.since : thing.past[k - 1].second;
            if (thing.past[k].second != Instant{} && until > at - max_lag - overtake_allowance)
                if (thing.past[k].first == c) return true;
        }
        return false;
    };
    if (!news && clock && thing.clock != 0) {
        news = *clock > thing.clock || (*clock == thing.clock && content != thing.content);
    } else if (!news) {
        const bool in_order =
            placed.step == Step::Forward || (placed.step == Step::Same && !track.moved);
        if (thing.track == track.id && in_order && !placed.also) {
            news = true; // the same way, in its order
        } else {
            // Stated after the newest could have been, by more than the spread of one way's
            // delays: closer than that, the two cannot be told in order.
            news = earliest > thing.latest + delay_tolerance;
        }
        // Of two ways a heartbeat may have come by, the slower would bring what the sender stated
        // then: that, or what is taken now, comes late; another state is what the faster brings
        // now, where by the faster it was stated after the newest. (A heartbeat's states are few
        // and held for seconds; other messages' values move on all the time, and wait for a frame
        // whose way is sure.) One on its beat on the slower way, whose numbers it fits best, is
        // that way's. So is a parameter's value (a write's echo: its values are as few and held)
        // where its numbers fit the faster way best, and only there: it has no beat to tell.
        const bool slower_on_beat = on_beat && placed.also && track.known() &&
                                    placed.also->known() &&
                                    track.lo() > placed.also->hi() + delay_tolerance;
        const bool faster_fits = placed.also && track.known() && placed.also->known() &&
                                 track.lo() + delay_tolerance < placed.also->lo();
        const bool few_states =
            heartbeat || (record.header.msgid == msg::ParamValue::msg_id && faster_fits);
        if (!news && placed.also && content != thing.content && few_states &&
            latest + delay_tolerance > thing.latest && !slower_on_beat) {
            news = !stated_lately(content);
            if (news) earliest = latest;
        }
    }
    // A heartbeat whose way is in doubt (off its beat on its track) that states again what was
    // taken lately is as well a slower way's: it waits for one on its beat. (The sender back in a
    // state it held says so again with its next heartbeat.)
    if (news && !first && doubt && !placed.also && content != thing.content && heartbeat &&
        stated_lately(content))
        news = false;
    if (!news) return Verdict::Late;
    if (!first && thing.content != content) {
        std::move_backward(thing.past.begin(), thing.past.end() - 1, thing.past.end());
        thing.past[0] = {thing.content, thing.since};
        thing.since = latest;
    } else if (first) {
        thing.since = latest;
    }
    thing.boot = boot;
    thing.clock = clock.value_or(0);
    thing.earliest = first ? earliest : std::max(thing.earliest, earliest);
    thing.latest = first ? latest : std::max(thing.latest, latest);
    // (One that may as well have come by another track is of neither: no way's order goes on.)
    thing.track = placed.also ? 0 : track.id;
    thing.content = content;
    thing.came = at;
    thing.came_stated = latest;
    track.last_news = at;
    return Verdict::News;
}

std::optional<std::uint64_t> Arrivals::Thing::content_at(Instant when) const {
    if (when >= since) return content;
    for (const auto& [c, from] : past)
        if (from != Instant{} && when >= from) return c;
    return std::nullopt;
}

void Arrivals::forget_before(Instant at) {
    const auto drop_frame = [&] {
        const auto [when, hash] = arrivals_.front();
        arrivals_.pop_front();
        // A frame that came again since is remembered from that later arrival.
        if (const auto it = seen_.find(hash); it != seen_.end() && it->second.last == when)
            seen_.erase(it);
    };
    while (!arrivals_.empty() &&
           (at - arrivals_.front().first >= copy_window || arrivals_.size() > max_frames))
        drop_frame();
    while (!event_arrivals_.empty() && (at - event_arrivals_.front().first >= event_window ||
                                        event_arrivals_.size() > max_events)) {
        const Instant when = event_arrivals_.front().first;
        const std::uint64_t hash = event_arrivals_.front().second;
        event_arrivals_.pop_front();
        if (const auto it = events_.find(hash); it != events_.end()) {
            std::erase_if(it->second, [&](const Event& e) { return e.at <= when; });
            if (it->second.empty()) events_.erase(it);
        }
    }
}

Arrivals::Judged Arrivals::judge(const Received& record, std::span<const std::uint8_t> bytes,
                                 Instant at) {
    forget_before(at);
    const Header& header = record.header;
    // Frames come in runs of one sender's.
    const auto key = static_cast<std::uint16_t>(header.sysid << 8 | header.compid);
    if (!last_sender_ || last_key_ != key) {
        last_sender_ = &sender_of(key, at);
        last_key_ = key;
    }
    Sender& sender = *last_sender_;
    sender.heard = at;
    // Tracks gone quiet, or taken over, are done with (before any track is looked at: the frame's
    // steps hold them by address).
    std::erase_if(sender.tracks,
                  [&](const Track& t) { return t.retired || at - t.last > track_idle; });

    const std::uint64_t hash = hash_of(bytes);
    const auto seen = seen_.find(hash);
    // (The same bytes first had longer ago than any way lags, however often they came since, are
    // another frame.)
    Seen* had =
        seen == seen_.end() || at - seen->second.first >= copy_window ? nullptr : &seen->second;
    const std::optional<std::uint64_t> clock = boot_time_us(record);
    Judged out;

    // The same bytes again.
    if (had) {
        Track* first = find(sender, had->track);
        const Duration gap = at - had->first;
        // (Had after the boot before ended on the fastest way, by a track of that boot: a guess
        // made before the later boot's clock showed. The first arrival was of the later boot, on
        // a way whose delay its track does not tell: the fastest, most likely.)
        const bool guessed_boot =
            first && first->boot != 0 && first->boot + 1 == sender.boots.number() && [&] {
                const auto ended = sender.boots.before_ended();
                return ended && had->first.time_since_epoch() > *ended + delay_tolerance;
            }();
        std::optional<Duration> delay;
        if (guessed_boot)
            delay = gap;
        else if (first && first->known())
            delay = first->lo() + gap;
        else if (!first && had->lo >= Duration{})
            delay = had->lo + gap; // (that track is gone: its delay then)
        bool copy = true;
        bool stale = false; // no copy, but it states nothing newer
        Placed placed;
        const std::uint32_t first_boot = first ? first->boot : 0;
        if (sender.still) {
            copy = at - had->last < repeat_after;
            placed = place(sender, header.seq, at, {});
        } else if (clock) {
            placed = place(sender, header.seq, at, {delay, first_boot, header.msgid, clock});
        } else {
            // A slower way whose delay is the first arrival's and the time since, and whose
            // numbers take the frame: the copy came by it.
            // (Unless it comes right behind the frame before, no copy, on that track, numbered
            // next: its numbers came round, sent with that one.)
            const bool in_run = first && sender.last_track == first->id && !sender.last_copy &&
                                header.seq == static_cast<std::uint8_t>(sender.last_seq + 1) &&
                                at - sender.last_at <= run_gap;
            if (delay && gap > delay_tolerance && !in_run) {
                const Placed by =
                    place(sender, header.seq, at, {delay, first_boot, header.msgid, {}, false});
                if (by.track && by.track != first && by.track->known()) placed = by;
            }
            if (!placed.track) {
                placed =
                    place(sender, header.seq, at, {std::nullopt, first_boot, header.msgid, {}});
                // Continuing the numbering of the track that first had them, after as many frames
                // as its rate sends in the time since, the same bytes are its numbers come round:
                // news. So are they on a way faster than that track (a copy comes after what it
                // copies), but where a hold on that way released them: they come when it ends.
                const Track& now = *placed.track;
                // (The delays of the track that first had them: where it is gone, its delay then,
                // but for texts and acknowledgements: a restart retired it, and the same ones come
                // at each boot.)
                std::optional<std::pair<Duration, Duration>> first_delay;
                if (first && first->known())
                    first_delay = {first->lo(), first->hi()};
                else if (!first && had->lo >= Duration{} && kind_of(header.msgid) == Kind::State)
                    first_delay = {had->lo, had->lo};
                // (Sent that long after the first: the time since its first arrival, less how
                // much later than the first's its way delivers.)
                const Duration sent_gap = first_delay && first != &now && now.known()
                                              ? gap - (now.lo() - first_delay->first)
                                              : gap;
                const double turns = now.rate * secs(sent_gap) / 256;
                // (Or, a few numbers on, sent or come as long after the first as its numbers took
                // to come round lately: a turn of them on its way.)
                const auto a_turn = [&](Duration d) {
                    return std::chrono::abs(d - now.turn) <
                           std::max<Duration>(200ms, now.turn / 16);
                };
                const bool whole =
                    (std::round(turns) >= 1 && std::abs(turns - std::round(turns)) < 0.12) ||
                    (placed.ahead <= 3 && now.turn > Duration{} &&
                     (a_turn(sent_gap) || a_turn(gap)));
                const bool faster = first && first->known() && now.known() &&
                                    now.hi() + delay_tolerance < first->lo() &&
                                    held(now, at) == Duration{} && now.hold == Duration{};
                // What continues a run of copies is one of them. And a frame come round that states
                // again what was taken before something else since is as well a slower way's
                // copy of it: taken for one, it waits for the next frame of its kind.
                const bool after_copy =
                    sender.last_copy && sender.last_track != placed.track->id &&
                    static_cast<std::uint8_t>(header.seq - sender.last_seq - 1) < 3;
                const auto taken = sender.things.find(thing_of(record));
                const bool restates =
                    taken == sender.things.end() || taken->second.content == content_of(record);
                // (Where no copy came by another way lately, and no other way's delay is the time
                // since, nothing else explains them.)
                const bool copies_about =
                    (sender.copy_at && at - *sender.copy_at < copy_window) ||
                    (delay &&
                     std::any_of(sender.tracks.begin(), sender.tracks.end(), [&](const Track& t) {
                         return &t != first && t.known() && !t.retired &&
                                *delay >= t.lo() - delay_tolerance &&
                                *delay <= t.hi() + delay_tolerance;
                     }));
                // (The numbers it steps by must be what its pace sends in the time since its
                // frame before. A frame far fewer numbers on after a silence is none of its, but
                // for the very next ones on one way alone: the first a hold released.)
                const double due = now.rate * secs(at - now.last);
                const bool paced =
                    placed.ahead <= 1.5 * due + 3 &&
                    (placed.ahead >= due / 2 - 3 || (!copies_about && placed.ahead <= 3));
                // (A track whose delay does not explain the time since brings no copy of it: its
                // own numbers come round, as one numbering's do through a slower path.)
                const bool own = &now == first || (first_delay && now.known() &&
                                                   std::max(gap - (now.lo() - first_delay->second),
                                                            (now.hi() - first_delay->first) - gap) >
                                                       2 * delay_tolerance);
                // (A heartbeat keeps its cadence on its way, but where a hold released it with
                // others, or its way was quiet: then it comes when the hold ends.)
                const bool steady = header.msgid == msg::Heartbeat::msg_id &&
                                    at - now.last > burst_spacing && held(now, at) == Duration{} &&
                                    now.came_on_time(header.msgid);
                // (Nor, where nothing explains copies, numbers on from its newest after its way
                // was quiet for a while beyond its pace: where its numbers came round to meanwhile
                // is not known, and the first copies of a slower way not yet shown are as likely.
                // What a hold released continues right on from its newest.)
                const bool round_unseen =
                    !copies_about && placed.ahead > 3 && held(now, at) > unseen_round;
                // (Or it comes a whole number of turns of that track's numbers after the first, as
                // long as they lately took to the few milliseconds: what its cadence there seemed
                // to be was another way's, whose heartbeats it took.)
                const bool turns_exactly = now.turn > Duration{} && [&] {
                    const double k = std::round(secs(gap) / secs(now.turn));
                    return k >= 1 && std::abs(secs(gap) - k * secs(now.turn)) < secs(turn_exact);
                }();
                const bool come_round =
                    !round_unseen && placed.step == Step::Forward && gap >= repeat_after && own &&
                    paced &&
                    (!steady || now.off_cadence(header.msgid, at) < come_round_cadence ||
                     turns_exactly);
                copy = !((come_round && (copies_about ? whole && !after_copy && restates
                                                      : restates || repeats_alike(header.msgid))) ||
                         (placed.step == Step::Forward && gap >= repeat_after && faster));
                // (Its own numbers a whole turn on that state what was taken before something else
                // since: a slower way's copy of it, or what the sender stated a turn ago on its own
                // way. Either way nothing newer: taken as a copy, told as late.)
                stale = copy && come_round && copies_about && whole && !after_copy && !restates;
                // A copy the numbers put on the track that first had it came by a slower way
                // that no track stands for yet: its own, of the delay it shows.
                if (copy && placed.track == first && delay && gap >= repeat_after) {
                    Track* slower = nullptr;
                    for (Track& t : sender.tracks)
                        if (&t != first && t.known() && !t.retired &&
                            *delay >= t.lo() - delay_tolerance &&
                            *delay <= t.hi() + delay_tolerance)
                            slower = &t;
                    if (!slower) {
                        slower = &start_track(sender, header.seq, at, first_boot);
                        slower->learn(*delay);
                        slower->refresh(sender.boots);
                    }
                    placed = {slower, Step::Forward,
                              static_cast<std::uint8_t>(header.seq - slower->seq), nullptr};
                }
            }
        }
        if (copy) {
            Track& track = *placed.track;
            // (A way first known by a copy of the later boot's frame brings that boot.)
            if (guessed_boot && track.first == at && track.boot + 1 == sender.boots.number())
                track.boot = sender.boots.number();
            out.skipped = advance(sender, track, placed, header.seq, header.msgid, at);
            if (first && first != &track && track.known() && first->known() &&
                track.lo() > first->hi())
                track.copies_of = first->id;
            if (clock && track.boot == sender.boots.number()) {
                // Its way's delay, by its own clock.
                track.note(header.msgid, *clock,
                           at.time_since_epoch() - std::chrono::duration_cast<Duration>(
                                                       std::chrono::microseconds(*clock)));
                track.refresh(sender.boots);
            } else if (delay && *delay <= max_lag && first != &track && !clock) {
                track.learn(*delay);
                track.refresh(sender.boots);
            }
            sender.last_copy = true;
            if (&track != first) sender.copy_at = at;
            sender.last_delay.reset();
            had->last = at;
            arrivals_.emplace_back(at, hash);
            out.verdict = stale ? Verdict::Late : Verdict::Copy;
            out.stated = at - delay.value_or(Duration{});
            out.boot = track.boot;
            return out;
        }
    }

    // Its boot, by the clock it carries.
    Boots::Placed booted;
    std::optional<Duration> delay;
    std::uint32_t boot = 0;
    if (clock) {
        booted = sender.boots.frame(header.msgid, *clock, at);
        refresh(sender);
        boot = sender.boots.number();
        if (booted.of == Boots::Of::Earlier) boot = boot > 1 ? boot - 1 : 0;
        if (booted.of == Boots::Of::Later) {
            out.new_boot = !sender.boots.was_told();
            // The fastest ways of the boot before now bring this one (the sender numbers its
            // frames from the start): their tracks are done with. A slower way's still brings
            // the boot before for a while.
            for (Track& t : sender.tracks)
                if (t.boot != 0 && t.boot < boot && (!t.known() || t.lo() <= delay_tolerance))
                    t.retired = true;
            // Events that came after the boot before was last seen running, taken for its own
            // before its clock showed, are of this one.
            if (const auto ended = sender.boots.before_ended()) {
                const Instant after = Instant{} + *ended;
                for (auto& [hash, list] : events_)
                    for (Event& e : list)
                        if (e.sender == key && e.boot + 1 == boot && e.at > after) {
                            // (Taken for the boot before, it was put on a way of that boot: when
                            // it was stated, its arrival tells only within any way's lag.)
                            e.boot = boot;
                            e.earliest = std::min(e.earliest, e.at - Duration(max_lag));
                            e.latest = std::max(e.latest, e.at);
                        }
                // So are the things taken then at a delay no way has: the later boot's frames,
                // their boot time read against the boot before's start. (Stated when they came,
                // at the latest.)
                for (auto& [id, thing] : sender.things)
                    if (thing.boot + 1 == boot && thing.came > after &&
                        thing.came - thing.came_stated > Duration(max_lag)) {
                        thing.boot = boot;
                        thing.earliest = std::min(thing.earliest, thing.came - Duration(max_lag));
                        thing.latest = std::max(thing.latest, thing.came);
                        thing.track = 0;
                    }
            }
        }
        if (booted.delay && *booted.delay <= max_lag) delay = booted.delay;
        // The frame just before, of another message, in the same run of one way (the next number,
        // right behind it): both came the same way, so their delays agree once each line's start
        // is the fastest way's.
        if (delay && booted.of == Boots::Of::Current && sender.last_delay &&
            sender.last_clock_msgid != header.msgid &&
            header.seq == static_cast<std::uint8_t>(sender.last_seq + 1) &&
            at - sender.last_at < run_gap &&
            std::max(*clock, sender.last_clock) - std::min(*clock, sender.last_clock) <
                run_clock_us) {
            const Duration apart = *delay - *sender.last_delay;
            if (sender.boots.compare(sender.last_clock_msgid, header.msgid, apart)) {
                refresh(sender);
                if (apart < Duration{}) *delay -= apart;
            }
        }
    }
    out.boot_unsure = sender.boots.unsure();

    Sender::Way* way = nullptr;
    if (clock) {
        // (A boot's lines begin anew, and so do the ways that brought them.)
        if (sender.ways_boot != sender.boots.number()) {
            sender.ways_boot = sender.boots.number();
            sender.way_count = 0;
        }
        for (std::size_t i = 0; i < sender.way_count; ++i)
            if (sender.ways[i].msgid == header.msgid) way = &sender.ways[i];
        if (!way && sender.way_count < sender.ways.size()) {
            way = &sender.ways[sender.way_count++];
            *way = {header.msgid, 0, false};
        }
    }
    const bool bound = !way || !way->many;
    // After a silence of the whole sender a frame without the clock goes to the fastest way (see
    // `place`): a guess where it has several, that way may as well be fading as a restarted sender
    // sends anew.
    const bool after_silence = !clock && sender.tracks.size() > 1 && silent_at(sender, at);
    const Placed placed =
        place(sender, header.seq, at, {delay, boot, header.msgid, clock, true, bound});
    Track& track = *placed.track;
    if (clock)
        track.guessed = false;
    else if (after_silence) {
        track.guessed = true;
        track.guessed_at = at;
    }
    // A frame after its way was quiet for longer than its pace explains may have been held up
    // for as long (a fade that held what it carried).
    Duration held_for = held(track, at);
    // (So may the frames that come right behind it: a hold releases what it held all at once.)
    if (held_for == Duration{} && at - track.last <= 2 * track.spacing) held_for = track.hold;
    track.hold = held_for;
    sender.last_copy = false;
    if (way && delay) {
        if (way->track == 0) way->track = track.id;
        way->many = way->many || way->track != track.id;
    }
    sender.last_delay = delay;
    sender.last_clock = clock.value_or(0);
    sender.last_clock_msgid = header.msgid;
    // Beside another way, a frame that skips more numbers than its track lately loses may as well
    // be that way's, whose numbers ran on from this one's (but one number skipped after a quiet
    // beyond the track's pace is the quiet's: a fade lost it). So may a heartbeat off its beat on
    // the track, other than its next number (by a way, maybe, that no frame showed yet: a slower
    // path's first frames). (Told before the frame moves the track; a skip only for a value that
    // moves all the time, the one kind it sets aside.)
    const bool moves = !repeats_alike(header.msgid) && kind_of(header.msgid) == Kind::State;
    const bool rare_skip = moves && sender.tracks.size() > 1 && placed.step == Step::Forward &&
                           placed.ahead >= 2 && seldom_skipped(track.loss, placed.ahead - 1) &&
                           (placed.ahead > 2 || held(track, at) == Duration{});
    const bool heartbeat = header.msgid == msg::Heartbeat::msg_id;
    const double beat = heartbeat ? track.off_cadence(header.msgid, at) : 0.5;
    const bool off_beat = heartbeat && !(placed.step == Step::Forward && placed.ahead == 1) &&
                          beat > off_beat_cadence;
    const bool on_beat = heartbeat && beat < on_beat_cadence;
    // A frame numbered right after one whose way was in doubt, right behind it, came in its run:
    // by the same way, as doubtful. (Without the clock: one with it shows its way.)
    const RunDoubt doubt_run =
        !clock && header.seq == static_cast<std::uint8_t>(sender.last_seq + 1) &&
                at - sender.last_at <= run_gap
            ? sender.run_doubt
            : RunDoubt::None;
    sender.run_doubt = RunDoubt::None;
    out.skipped = advance(sender, track, placed, header.seq, header.msgid, at);
    // (A frame of the boot before, a slower way still bringing it, makes a track of no boot yet
    // that boot's: what it brings without the clock is of that boot too.)
    if (boot != 0 && booted.of == Boots::Of::Earlier && track.boot == 0) track.boot = boot;
    if (boot != 0 && booted.of != Boots::Of::Earlier && track.boot != boot) {
        track.boot = boot;
        track.line_count = 0;
    }
    if (clock) {
        track.clock_at = at;
        // A frame a link held up shows its way's delay as it is now, however long. (One of the
        // boot before, on a track of that boot, shows it against that boot's start.)
        track.note(header.msgid, *clock,
                   booted.of != Boots::Of::Earlier || track.boot == boot
                       ? std::optional(booted.began)
                       : std::nullopt);
        track.refresh(sender.boots);
    }
    if (had)
        *had = Seen{at, at, track.id, header.seq, track.known() ? track.lo() : Duration(-1)};
    else
        seen_.insert_or_assign(
            hash, Seen{at, at, track.id, header.seq, track.known() ? track.lo() : Duration(-1)});
    arrivals_.emplace_back(at, hash);

    // A frame of known delay after a track of unknown delay began: two numberings side by side.
    if (track.known())
        for (Track& other : sender.tracks)
            if (!other.known() && other.first < at) other.interleaved = true;

    out.boot = boot != 0 ? boot : (track.boot != 0 ? track.boot : sender.boots.number());
    const bool earlier = (clock && booted.of == Boots::Of::Earlier) ||
                         (track.boot != 0 && track.boot < sender.boots.number());

    // When it was stated: by its clock, else by the delays of its track (and of the other it may
    // have come by).
    Instant earliest = at;
    Instant latest = at;
    bool sure = true;
    if (clock && !earlier) {
        earliest = latest = at - booted.delay.value_or(Duration{});
    } else {
        const auto delays = delay_of(sender, track, at);
        sure = track.known();
        if (!delays) {
            out.stated = at;
            if (kind_of(header.msgid) == Kind::Transfer) return out;
            if (kind_of(header.msgid) == Kind::Event && !earlier) {
                out.verdict = event(sender, track, nullptr, record, at, at, false, false, at);
                return out;
            }
            // Set aside, it still stands in for what no track of known delay stated (a port's
            // own messages): nothing taken of that is newer. (Stated when it came at the latest.)
            if (const auto it = sender.things.find(thing_of(record));
                kind_of(header.msgid) == Kind::State && !earlier &&
                (it == sender.things.end() || it->second.track == track.id)) {
                out.verdict =
                    state(sender, track, placed, record, clock, at, at, off_beat, on_beat, at);
                return out;
            }
            out.verdict = Verdict::Late;
            return out;
        }
        Duration lo = delays->first;
        Duration hi = delays->second;
        if (placed.also) {
            // The other way it may have come by; one of unknown delay lags as much as any may,
            // and one quiet for a while may have held what it brings now for as long (a value
            // that moves all the time waits for the next).
            const Track& also = *placed.also;
            const Duration hold = repeats_alike(header.msgid) ? Duration{} : held(also, at);
            // (A way quiet for a while is back from a fade at the earliest: what it brings first
            // may have been held all that while, and is no newer than the way the frame fits best
            // says.)
            if (!also.known() || at - also.last <= back_quiet)
                lo = std::min(lo, also.known() ? also.lo() : Duration{});
            hi = std::max(hi, also.known() ? std::min<Duration>(also.hi() + hold, max_lag)
                                           : Duration(max_lag));
        }
        earliest = at - hi;
        latest = at - lo;
        // (So may what its own way brings after a quiet: a hold released it. No way lags more
        // than `max_lag` in all.)
        if (!repeats_alike(header.msgid))
            earliest = std::max(earliest - held_for, std::min(earliest, at - Duration(max_lag)));
        // Adopted as the way of a track numbered on: the tracks that went quiet before it began
        // are done with.
        const bool any_known = std::any_of(sender.tracks.begin(), sender.tracks.end(),
                                           [](const Track& t) { return t.known(); });
        // A way just begun beside ways of known delay, or guessed after a silence of the whole
        // sender, states no value that moves before its delay shows (the frames right behind tell
        // it: the first a hold released, say; the way's first clock after the silence, where the
        // sender's frames carry one). Nor does a frame that skipped numbers its track seldom
        // loses: the next of its kind is surer of its way. A way just begun states no heartbeat
        // either: the next comes when its way's delay has shown.
        const bool just_begun =
            !track.known() && !track.interleaved && any_known && at - track.first <= run_gap;
        const bool unshown =
            track.guessed && sender.boots.number() != 0 && at - track.guessed_at <= clock_wait;
        // (Nor does one that may as well be a slower way's of the boot before.)
        const bool of_before = placed.also && placed.also->boot != 0 && track.boot != 0 &&
                               placed.also->boot < track.boot;
        // So does one in the run of such a frame, or of a frame whose way may be another's: and a
        // heartbeat in it, but where that frame was only older (a slower way's run: its
        // heartbeats state what they state, late or not, by that way's delay).
        if ((moves &&
             (just_begun || unshown || of_before || rare_skip || doubt_run != RunDoubt::None)) ||
            (heartbeat && (just_begun || doubt_run == RunDoubt::Way))) {
            sender.run_doubt = doubt_run != RunDoubt::None ? doubt_run : RunDoubt::Way;
            out.verdict = Verdict::Late;
            return out;
        }
        if (!track.known() && !track.interleaved && any_known) {
            track.learn(lo);
            track.refresh(sender.boots);
            for (Track& t : sender.tracks)
                if (&t != &track && t.known() && t.last <= track.first) t.retired = true;
        }
    }
    // (A number its track had, or one behind it, may be another numbering's that runs alike.)
    if (!clock && (placed.step == Step::Behind || (placed.step == Step::Same && track.moved)))
        sender.run_doubt = RunDoubt::Way;
    out.stated = latest;
    if (earlier) {
        out.verdict = Verdict::Late;
        return out;
    }
    if (placed.step == Step::Behind) {
        // Overtaken on the way: sent that many frames before the track's newest.
        const double rate = std::max(track.rate, 1.0);
        const auto back = std::chrono::duration_cast<Duration>(
            std::chrono::duration<double>(placed.ahead / rate));
        earliest -= back;
        latest -= back;
    }

    switch (kind_of(header.msgid)) {
    case Kind::Transfer:
        track.last_news = at;
        return out;
    case Kind::Event:
        // (An event after its way was quiet may have been held up with the rest. One behind its
        // track's newest may as well be the first a slower way's hold released, numbers that
        // run alike: its way is in doubt.)
        out.verdict = event(sender, track, placed.also, record, earliest - held_for, latest, sure,
                            placed.step == Step::Behind || track.guessed, at);
        return out;
    case Kind::State:
        break;
    }
    out.verdict =
        state(sender, track, placed, record, clock, earliest, latest, off_beat, on_beat, at);
    if (clock && out.verdict == Verdict::Late) sender.run_doubt = RunDoubt::Older;
    return out;
}

void Arrivals::restarted(std::uint8_t sysid, std::uint8_t compid) {
    const auto it = senders_.find(static_cast<std::uint16_t>(sysid << 8 | compid));
    if (it != senders_.end()) it->second.boots.restarted();
}

void Arrivals::clear() {
    last_sender_ = nullptr;
    seen_.clear();
    arrivals_.clear();
    senders_.clear();
    events_.clear();
    event_arrivals_.clear();
}

std::size_t Arrivals::footprint() const {
    std::size_t n = seen_.size() + arrivals_.size() + event_arrivals_.size();
    for (const auto& [hash, list] : events_)
        n += 1 + list.size();
    for (const auto& [key, sender] : senders_)
        n += 1 + sender.tracks.size() + sender.things.size() + sender.boots.size();
    return n;
}

std::size_t Arrivals::tracks(std::uint8_t sysid, std::uint8_t compid) const {
    const auto it = senders_.find(static_cast<std::uint16_t>(sysid << 8 | compid));
    return it == senders_.end() ? 0 : it->second.tracks.size();
}

} // namespace mavlink
