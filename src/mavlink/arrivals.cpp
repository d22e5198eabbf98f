// How each frame that reaches the station is taken: the sender's tracks, their delays, and the
// newest taken of each thing it states.
#include "mavlink/arrivals.hpp"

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

// How fast a delay estimate (or a boot time's spread) follows samples that show less of it.
constexpr double settle_per_sec = 0.2;
// How fast the delay of a track that turns out fresher than thought comes down.
constexpr double lower_per_sec = 0.5;
// A track of known delay whose last frame came less than three of its frames' time ago, or this
// long ago, is streaming.
constexpr auto streaming_gap = 300ms;
// The most tracks, and things, kept for one sender.
constexpr std::size_t max_tracks = 8;
constexpr std::size_t max_things = 8192;
// A sender that brought nothing for this long has been silent.
constexpr auto sender_silence = 1s;
// A boot time's spread on another track counts for the relation this long after its last sample.
constexpr auto boot_fresh = 2s;
// A new track's step allowance before it has shown its rate: numbers, and numbers a second.
constexpr double unknown_rate_step = 16;
constexpr double unknown_rate_per_sec = 64;

std::uint64_t hash_of(std::span<const std::uint8_t> bytes) {
    return std::hash<std::string_view>{}(
        std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

double secs(Duration d) {
    return std::chrono::duration<double>(d).count();
}

Duration of_secs(double s) {
    return std::chrono::duration_cast<Duration>(std::chrono::duration<double>(s));
}

// At most a second of the time since `from`, times `per_sec`.
Duration settle(Instant from, Instant now, double per_sec) {
    return of_secs(per_sec * std::min(secs(now - from), 1.0));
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

// The boot time a frame carries (zero: the sender does not fill it in), and which of the three
// messages it is.
std::optional<std::pair<std::size_t, std::uint32_t>> boot_time(const Received& record) {
    std::uint32_t ms = 0;
    std::size_t index = 0;
    if (const auto* st = record.as<msg::SystemTime>()) {
        ms = st->time_boot_ms;
    } else if (const auto* a = record.as<msg::Attitude>()) {
        ms = a->time_boot_ms;
        index = 1;
    } else if (const auto* g = record.as<msg::GlobalPositionInt>()) {
        ms = g->time_boot_ms;
        index = 2;
    } else {
        return std::nullopt;
    }
    if (ms == 0) return std::nullopt;
    return std::pair{index, ms};
}

} // namespace

bool Arrivals::overtaken(const Track& track, int behind) {
    // A few frames, sent within half a second or so of the newest.
    return behind <= behind_frames && behind <= 2 + track.rate / 2;
}

void Arrivals::Spread::add(Duration v, Instant now) {
    if (!any || v - lo > max_lag || lo - v > max_lag) {
        lo = hi = v;
        any = true;
        at = now;
        return;
    }
    const Duration d = settle(at, now, settle_per_sec);
    lo = std::min(v, lo + d);
    hi = std::max(v, hi - d);
    at = now;
}

Arrivals::Track* Arrivals::find(Sender& sender, std::uint32_t id) {
    const auto it = std::find_if(sender.tracks.begin(), sender.tracks.end(),
                                 [&](const Track& t) { return t.id == id; });
    return it == sender.tracks.end() ? nullptr : &*it;
}

Arrivals::Placed Arrivals::place(Sender& sender, std::uint8_t seq, Instant at,
                                 const Seen* copy_of) {
    std::erase_if(sender.tracks,
                  [&](const Track& t) { return t.retired || at - t.last > track_idle; });

    // The bytes of a frame of a track right behind it, with its number or one a little behind: the
    // radio carried it twice, or it was overtaken on the way. Later than that they came by another
    // path: not with the number of that track or behind it (continuing it, they are its numbers
    // come round).
    if (copy_of && at - copy_of->last < repeat_after) {
        for (Track& t : sender.tracks) {
            if (t.id != copy_of->track) continue;
            const int n = static_cast<std::uint8_t>(seq - t.seq);
            if (n == 0) return {&t, Step::Same, 0};
            if (overtaken(t, 256 - n)) return {&t, Step::Behind, 256 - n};
        }
    }
    // After a silence of the whole sender (a restart, every path down) its numbers tell nothing of
    // which path a frame took: the first new one to come again came by the fastest of the paths
    // that were bringing its frames until then.
    const auto newest = std::max_element(
        sender.tracks.begin(), sender.tracks.end(),
        [](const Track& a, const Track& b) { return a.last_stated < b.last_stated; });
    const bool silent = std::all_of(sender.tracks.begin(), sender.tracks.end(),
                                    [&](const Track& t) { return at - t.last > sender_silence; });
    if (silent && !copy_of && newest != sender.tracks.end()) {
        Track* fastest = nullptr;
        for (Track& t : sender.tracks)
            if (t.delay && newest->last_stated - t.last_stated < sender_silence &&
                (!fastest || *t.delay < *fastest->delay))
                fastest = &t;
        if (fastest) return {fastest, Step::Forward, 0};
    }
    const auto other_path = [&](const Track& t) {
        return copy_of && t.id == copy_of->track && t.moved;
    };

    Placed best{nullptr, Step::Forward, 0};
    double best_score = std::numeric_limits<double>::infinity();
    for (Track& t : sender.tracks) {
        const int n = static_cast<std::uint8_t>(seq - t.seq);
        Placed here{&t, Step::Forward, 0};
        double score = 0;
        if ((n == 0 || overtaken(t, 256 - n)) && other_path(t)) continue;
        if (n == 0) {
            // A number that never moves is the sender's way; one that does repeats only as a copy.
            here.step = Step::Same;
            score = t.moved ? 1 : 0;
        } else if (overtaken(t, 256 - n)) {
            here = {&t, Step::Behind, 256 - n};
            score = 1;
        } else {
            const double dt = secs(at - t.last);
            const double expected = t.rate * dt;
            const double allowed =
                t.rate > 0 ? 2 * expected + 8 : unknown_rate_step + unknown_rate_per_sec * dt;
            if (n > allowed) continue;
            // How far from where the track is expected, its numbers coming round every 256, against
            // how far a track may stray in that time (a track silent for long is expected less
            // sharply, but not as loosely as it is allowed to step).
            const double off = std::fmod(std::abs(n - expected), 256.0);
            score = std::min(off, 256 - off) / (expected / 2 + unknown_rate_step / 2);
        }
        if (score < best_score || (score == best_score && t.last > best.track->last)) {
            best = here;
            best_score = score;
        }
    }
    if (best.track) return best;

    // A sender whose numbers fit nowhere frame after frame (a broken one) keeps its last few.
    if (sender.tracks.size() >= max_tracks)
        sender.tracks.erase(
            std::min_element(sender.tracks.begin(), sender.tracks.end(),
                             [](const Track& a, const Track& b) { return a.last < b.last; }));
    Track t;
    t.id = next_track_++;
    t.seq = seq;
    t.first = t.last = t.rate_from = at;
    // A sender's first numbering is the one the others' delays are told against.
    if (sender.tracks.empty()) t.delay = Duration{};
    sender.tracks.push_back(t);
    return {&sender.tracks.back(), Step::Forward, 0};
}

bool Arrivals::freshest(const Sender& sender, const Track& track) {
    if (!track.delay) return false;
    return std::none_of(sender.tracks.begin(), sender.tracks.end(),
                        [&](const Track& t) { return t.delay && *t.delay < *track.delay; });
}

void Arrivals::relate(const Sender& sender, Track& later, Track& earlier, Duration gap,
                      Instant at) {
    if (&later == &earlier) return;
    if (!later.delay && !earlier.delay) return;
    if (!later.delay) {
        later.delay = *earlier.delay + gap;
        later.delay_at = at;
        return;
    }
    if (!earlier.delay) {
        earlier.delay = *later.delay - gap;
        earlier.delay_at = at;
        return;
    }
    const Duration target = *earlier.delay + gap;
    if (target > *later.delay) {
        if (!freshest(sender, later)) {
            // Slower than thought: at once, so none of its older frames pass for news.
            later.delay = target;
            later.delay_at = at;
        } else {
            // The freshest track brought this after another: a frame it held up, or the other
            // path has become the faster. The other comes down, slowly.
            earlier.delay = std::max(*later.delay - gap,
                                     *earlier.delay - settle(earlier.delay_at, at, lower_per_sec));
            earlier.delay_at = at;
        }
        return;
    }
    // Faster than thought: slowly.
    later.delay = std::max(target, *later.delay - settle(later.delay_at, at, settle_per_sec));
    later.delay_at = at;
}

void Arrivals::boot_sample(Sender& sender, Track& track, const Received& record, Instant at) {
    const auto boot = boot_time(record);
    if (!boot) return;
    const auto [index, ms] = *boot;
    const Duration offset = at.time_since_epoch() - std::chrono::milliseconds(ms);
    Spread& mine = track.boot[index];
    mine.add(offset, at);
    for (Track& other : sender.tracks) {
        if (&other == &track) continue;
        const Spread& theirs = other.boot[index];
        if (!theirs.any || at - theirs.at > boot_fresh) continue;
        // A boot time that far off on the other track is another boot, not a lag.
        if (theirs.lo - mine.lo > max_lag || mine.lo - theirs.lo > max_lag) continue;
        if (mine.lo > theirs.lo)
            relate(sender, track, other, mine.hi - theirs.lo, at);
        else
            relate(sender, other, track, theirs.hi - mine.lo, at);
    }
}

std::optional<Duration> Arrivals::delay_of(const Sender& sender, const Track& track, Instant at) {
    if (track.delay) return track.delay;
    const Track* last = nullptr; // of known delay, the one that brought news last
    for (const Track& t : sender.tracks)
        if (t.delay && t.last_news && (!last || *t.last_news > *last->last_news)) last = &t;
    if (!last) return Duration{};
    if (track.interleaved) {
        // Another numbering beside one of known delay: set aside while that one brings news.
        if (at - *last->last_news < fallback_after) return std::nullopt;
        return last->delay;
    }
    // Nothing of known delay has come since it began: the sender's numbers jumped (frames lost
    // where the link did not show it, a restart) and it carries on there, unless a track of known
    // delay is streaming right now, a second numbering beginning beside it.
    const bool streaming =
        std::any_of(sender.tracks.begin(), sender.tracks.end(), [&](const Track& t) {
            if (!t.delay || !t.moved) return false;
            const Duration gap = t.rate > 0 ? of_secs(3 / t.rate) : Duration{};
            return at - t.last < std::max<Duration>(gap, streaming_gap);
        });
    if (streaming) return std::nullopt;
    return last->delay;
}

Arrivals::Verdict Arrivals::event(Sender& sender, Track& track, const Received& record,
                                  Instant stated, Instant at, bool sure) {
    const std::span<const std::uint8_t> payload = record.payload();
    const std::uint64_t h = hash_of(payload) ^
                            (std::uint64_t{record.header.msgid} * 0x9E3779B97F4A7C15ull) ^
                            (std::uint64_t{record.header.sysid} << 8 | record.header.compid);
    std::vector<Event>& list = events_[h];
    Event* same = nullptr;
    for (Event& e : list) {
        if (std::find(e.tracks.begin(), e.tracks.end(), track.id) != e.tracks.end()) continue;
        const Duration apart = e.stated > stated ? e.stated - stated : stated - e.stated;
        if (sure && e.sure && apart > event_tolerance) continue;
        if (!same ||
            (stated > same->stated ? stated - same->stated : same->stated - stated) > apart)
            same = &e;
    }
    if (same) {
        same->tracks.push_back(track.id);
        // What it shows of a track whose delay is not known yet.
        if (!track.delay)
            if (Track* first = find(sender, same->tracks.front()))
                relate(sender, track, *first, at - same->at, at);
        return Verdict::Late;
    }
    list.push_back(Event{at, stated, sure, {track.id}});
    event_arrivals_.emplace_back(at, h);
    track.last_news = at;
    return Verdict::News;
}

void Arrivals::forget_before(Instant at) {
    while (!arrivals_.empty() && at - arrivals_.front().first >= copy_window) {
        const auto [when, hash] = arrivals_.front();
        arrivals_.pop_front();
        // A frame that came again since is remembered from that later arrival.
        if (const auto it = seen_.find(hash); it != seen_.end() && it->second.last == when)
            seen_.erase(it);
    }
    while (!event_arrivals_.empty() && at - event_arrivals_.front().first >= event_window) {
        const Instant when = event_arrivals_.front().first;
        const std::uint64_t hash = event_arrivals_.front().second;
        event_arrivals_.pop_front();
        if (const auto it = events_.find(hash); it != events_.end()) {
            std::erase_if(it->second, [&](const Event& e) { return e.at == when; });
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
        last_sender_ = &senders_[key];
        last_key_ = key;
    }
    Sender& sender = *last_sender_;

    const std::uint64_t hash = hash_of(bytes);
    const auto [seen, fresh] = seen_.try_emplace(hash, Seen{at, at, 0, header.seq});
    Seen& had = seen->second;
    const Placed placed = place(sender, header.seq, at, fresh ? nullptr : &had);
    Track& track = *placed.track;

    bool copy = false;
    if (fresh) {
        had.track = track.id;
    } else {
        Track* const copy_of = find(sender, had.track);
        if (copy_of != &track) {
            copy = true;
            if (copy_of) relate(sender, track, *copy_of, at - had.first, at);
        } else if (placed.step == Step::Behind) {
            copy = true;
        } else if (placed.step == Step::Same) {
            copy = track.moved || at - had.last < repeat_after;
        }
        // Continuing its track, the same bytes are the numbers come round: news.
        if (!copy)
            had = Seen{at, at, track.id, header.seq};
        else
            had.last = at;
    }
    arrivals_.emplace_back(at, hash);

    track.last = at;
    track.last_stated = at - track.delay.value_or(Duration{});
    // A frame of known delay after a track of unknown delay began: two numberings side by side.
    if (track.delay)
        for (Track& other : sender.tracks)
            if (!other.delay && other.first < at) other.interleaved = true;
    if (placed.step == Step::Forward) {
        const int n = static_cast<std::uint8_t>(header.seq - track.seq);
        track.moved = track.moved || n != 0;
        track.seq = header.seq;
        track.advanced += static_cast<std::uint32_t>(n);
        // A second of numbers, or a few of them once a quarter of a second has passed.
        if (const double dt = secs(at - track.rate_from);
            dt >= 1 || (dt >= 0.25 && track.advanced >= 4)) {
            const double rate = track.advanced / dt;
            track.rate = track.rate > 0 ? (track.rate + rate) / 2 : rate;
            track.rate_from = at;
            track.advanced = 0;
        }
    }
    if (copy) return {Verdict::Copy, at - track.delay.value_or(Duration{})};

    boot_sample(sender, track, record, at);
    const std::optional<Duration> delay = delay_of(sender, track, at);
    // Taken for the numbers of a track numbered on: it is that track's path, and the tracks that
    // went quiet before it began are done with.
    if (!track.delay && delay && !track.interleaved) {
        track.delay = delay;
        track.delay_at = at;
        for (Track& t : sender.tracks)
            if (&t != &track && t.delay && t.last <= track.first) t.retired = true;
    }
    Instant stated = at - delay.value_or(Duration{});
    if (placed.step == Step::Behind) {
        // Overtaken on the way: sent that many frames before the track's newest.
        const double rate = std::max(track.rate, 1.0);
        stated = std::min(stated, track.newest_stated - of_secs(placed.behind / rate));
    } else {
        track.newest_stated = std::max(track.newest_stated, stated);
    }

    switch (kind_of(header.msgid)) {
    case Kind::Transfer:
        track.last_news = at;
        return {Verdict::News, stated};
    case Kind::Event:
        return {event(sender, track, record, stated, at, track.delay.has_value()), stated};
    case Kind::State:
        break;
    }
    if (!delay) return {Verdict::Late, stated};
    // Parameters by name are as many as a sender makes up: the oldest go first.
    if (sender.things.size() >= max_things)
        std::erase_if(sender.things, [&](const auto& kv) { return at - kv.second > track_idle; });
    if (sender.things.size() >= max_things) sender.things.clear();
    const auto [thing, first] = sender.things.try_emplace(thing_of(record), stated);
    const bool news = first || (placed.step != Step::Behind && freshest(sender, track)) ||
                      stated >= thing->second;
    if (!news) return {Verdict::Late, stated};
    thing->second = std::max(thing->second, stated);
    track.last_news = at;
    return {Verdict::News, stated};
}

void Arrivals::clear() {
    last_sender_ = nullptr;
    seen_.clear();
    arrivals_.clear();
    senders_.clear();
    events_.clear();
    event_arrivals_.clear();
}

std::size_t Arrivals::tracks(std::uint8_t sysid, std::uint8_t compid) const {
    const auto it = senders_.find(static_cast<std::uint16_t>(sysid << 8 | compid));
    return it == senders_.end() ? 0 : it->second.tracks.size();
}

} // namespace mavlink
