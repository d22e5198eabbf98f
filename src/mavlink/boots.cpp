// One sender's boots: the lines of its boot times, the boot before, and a later boot while it is
// only suspected.
#include "mavlink/boots.hpp"

#include <algorithm>
#include <utility>

namespace mavlink {

namespace {

using Duration = Boots::Duration;

constexpr std::size_t max_lines = 32;
// The frames that go on from a candidate boot start where its first did, within this (the jitter
// of a way); held-up frames draining come ever closer to the line's start.
constexpr Duration candidate_band = std::chrono::seconds(1);
// A 32-bit millisecond clock comes round after 49.7 days: a boot time within an hour of that,
// followed by one within an hour of zero, is the clock coming round.
constexpr std::uint64_t wrap_us = (std::uint64_t{1} << 32) * 1000;
constexpr std::uint64_t hour_us = std::uint64_t{3600} * 1'000'000;

Duration of_us(std::uint64_t us) {
    return std::chrono::duration_cast<Duration>(std::chrono::microseconds(us));
}

} // namespace

Boots::Line* Boots::Boot::line(std::uint32_t msgid) {
    const auto it =
        std::find_if(lines.begin(), lines.end(), [&](const Line& l) { return l.msgid == msgid; });
    return it == lines.end() ? nullptr : &*it;
}

const Boots::Line* Boots::Boot::line(std::uint32_t msgid) const {
    const auto it =
        std::find_if(lines.begin(), lines.end(), [&](const Line& l) { return l.msgid == msgid; });
    return it == lines.end() ? nullptr : &*it;
}

std::optional<Duration> Boots::start_of(std::uint32_t msgid, std::uint32_t number) const {
    const std::optional<Boot>& boot = number == count_       ? now_
                                      : number + 1 == count_ ? before_
                                                             : now_;
    if (!boot || (number != count_ && number + 1 != count_)) return std::nullopt;
    const Line* line = boot->line(msgid);
    if (!line) return std::nullopt;
    return line->start;
}

std::optional<Duration> Boots::before_ended() const {
    if (!before_ || before_->lines.empty()) return std::nullopt;
    Duration end = Duration::min();
    for (const Line& l : before_->lines)
        end = std::max(end, l.start + of_us(l.newest));
    return end;
}

std::size_t Boots::size() const {
    return (now_ ? now_->lines.size() : 0) + (before_ ? before_->lines.size() : 0) +
           offsets_.size();
}

Duration Boots::expected_start(Boot& boot, std::uint32_t msgid) {
    if (const Line* own = boot.line(msgid)) return own->start;
    const auto it = std::find_if(offsets_.begin(), offsets_.end(),
                                 [&](const auto& o) { return o.first == msgid; });
    return boot.start + (it == offsets_.end() ? Duration{} : it->second);
}

void Boots::add_line(Boot& boot, std::uint32_t msgid, Duration start, std::uint64_t us) {
    if (boot.lines.size() >= max_lines) return;
    boot.lines.push_back(Line{msgid, start, us});
    if (!reference_) reference_ = msgid;
    if (boot.lines.size() == 1) {
        // The boot's start is the reference line's, by the offset known of this one.
        const auto it = std::find_if(offsets_.begin(), offsets_.end(),
                                     [&](const auto& o) { return o.first == msgid; });
        boot.start = start - (it == offsets_.end() ? Duration{} : it->second);
    }
}

Boots::Placed Boots::begin(std::uint32_t msgid, Duration start, std::uint64_t first,
                           std::uint64_t newest) {
    (void)first;
    const std::optional<Candidate> c = std::exchange(candidate_, std::nullopt);
    before_ = std::move(now_);
    now_ = Boot{};
    // Frames whose boot began a little earlier, since the boot before was last seen running, were
    // this boot's through a faster way, suspected before a slower way's frames showed it: it
    // began where they show.
    Duration delay{};
    if (c && c->least < start && start - c->least <= max_lag) {
        add_line(*now_, c->msgid, c->least, c->newest);
        if (c->msgid != msgid) {
            const Duration from = expected_start(*now_, msgid);
            add_line(*now_, msgid, std::min(from, start), newest);
            delay = start - std::min(from, start);
        } else {
            delay = start - c->least;
        }
    } else {
        add_line(*now_, msgid, start, newest);
    }
    ++count_;
    ++generation_;
    last_told_ = std::exchange(told_, false);
    return {Of::Later, delay};
}

std::optional<Boots::Placed> Boots::follow(std::uint32_t msgid, Duration b, std::uint64_t us) {
    if (!candidate_ || candidate_->msgid != msgid) return std::nullopt;
    Candidate& c = *candidate_;
    // Frames that catch up with the line it left, or come within the most a way lags of its start:
    // a backlog draining, no later boot.
    const Line* line = now_ ? now_->line(msgid) : nullptr;
    if (b < c.start - candidate_band || (line && b - line->start <= max_lag)) {
        candidate_.reset();
        return std::nullopt;
    }
    if (b > c.start + candidate_band || us <= c.newest) return std::nullopt;
    c.newest = us;
    c.least = std::min(c.least, b);
    const Duration needed = c.back ? Duration(back_confirm) : Duration(suspect_confirm);
    if (of_us(c.newest - c.first) >= needed) return begin(msgid, c.least, c.first, c.newest);
    return Placed{Of::Current, line ? b - line->start : Duration{}};
}

bool Boots::compare(std::uint32_t first, std::uint32_t second, Duration apart) {
    if (!now_) return false;
    constexpr Duration tolerance = std::chrono::milliseconds(150);
    if (apart < tolerance && apart > -tolerance) return false;
    // The line whose frames showed the smaller delay.
    Line* line = now_->line(apart < Duration{} ? second : first);
    if (!line) return false;
    const Duration by = apart < Duration{} ? -apart : apart;
    if (line->seen_late > 0 && by > line->too_late - tolerance && by < line->too_late + tolerance) {
        ++line->seen_late;
    } else {
        line->too_late = by;
        line->seen_late = 1;
    }
    if (line->seen_late < calibrate_after) return false;
    line->start -= line->too_late;
    line->seen_late = 0;
    ++generation_;
    return true;
}

Boots::Placed Boots::earlier(std::uint32_t msgid, Duration b) {
    if (!before_) return {Of::Earlier, std::nullopt};
    const Duration start = expected_start(*before_, msgid);
    return {Of::Earlier, b > start ? b - start : Duration{}};
}

Boots::Placed Boots::frame(std::uint32_t msgid, std::uint64_t us, Instant at) {
    Placed placed = judge(msgid, us, at);
    placed.began = began_;
    return placed;
}

Boots::Placed Boots::judge(std::uint32_t msgid, std::uint64_t us, Instant at) {
    if (now_)
        if (Line* line = now_->line(msgid)) {
            if (us < hour_us && line->newest + hour_us >= line->wraps + wrap_us)
                line->wraps += wrap_us;
            us += line->wraps;
        }
    const Duration b = at.time_since_epoch() - of_us(us);
    began_ = b;
    if (!now_) {
        now_ = Boot{};
        add_line(*now_, msgid, b, us);
        count_ = 1;
        return {Of::Current, Duration{}};
    }
    if (const auto later = follow(msgid, b, us)) return *later;

    Boot& boot = *now_;
    Line* line = boot.line(msgid);
    const Duration start = expected_start(boot, msgid);
    // A frame of the boot before: its boot began where that boot's did (within the delays a way
    // adds), not where this one's did, and it is no frame of this boot through a fresher way (one
    // of those runs on from the newest no further than the lag between two ways).
    if (before_ && b < start - back_margin) {
        const Duration before_start = expected_start(*before_, msgid);
        // (A line that came by two ways already starts where the faster delivered it. Right after
        // a restart, a frame that fits the boot before is of it: the boot is too young to tell.)
        const Duration fresher_by =
            line && line->two_ways ? Duration(back_margin / 4) : Duration(max_lag);
        const bool young = at.time_since_epoch() - boot.start < Duration(max_delay);
        const bool fresher_way = line && !young && b >= line->start - fresher_by &&
                                 us > line->newest &&
                                 of_us(us - line->newest) <= at.time_since_epoch() - line->start -
                                                                 of_us(line->newest) + max_lag;
        if (b >= before_start - back_margin && b <= before_start + max_delay && !fresher_way)
            return earlier(msgid, b);
    }
    if (!line) {
        // A message first brought by a way that lags the boot's start starts where the offset
        // known of it (from a boot before) puts it: that way's delay shows from its first frame.
        const bool offset_known =
            msgid == reference_ || std::any_of(offsets_.begin(), offsets_.end(),
                                               [&](const auto& o) { return o.first == msgid; });
        const Duration expected = expected_start(boot, msgid);
        const bool lags = offset_known && b > expected && b - expected <= max_lag;
        add_line(boot, msgid, lags ? expected : b, us);
        if (line = boot.line(msgid); !line) return {Of::Current, Duration{}};
        if (lags) return {Of::Current, b - line->start};
        if (reference_ && *reference_ != msgid)
            if (const Line* ref = boot.line(*reference_)) {
                const auto it = std::find_if(offsets_.begin(), offsets_.end(),
                                             [&](const auto& o) { return o.first == msgid; });
                if (it == offsets_.end() && offsets_.size() < max_lines)
                    offsets_.emplace_back(msgid, b - ref->start);
            }
        return {Of::Current, Duration{}};
    }

    if (us > line->newest) {
        // Its boot began before the line's by more than two ways lag apart: an earlier boot.
        if (b < line->start - (line->two_ways ? Duration(back_margin / 4) : Duration(max_lag)) &&
            before_)
            return earlier(msgid, b);
        if (b < line->start - max_lag) return earlier(msgid, b);
        // A fresher way than any before (the line began on a slower one).
        if (b < line->start) {
            line->start = b;
            if (reference_ == msgid) boot.start = b;
            ++generation_;
        }
        const Duration delay = b - line->start;
        if (delay > std::chrono::milliseconds(150) && delay <= max_lag) line->two_ways = true;
        const Duration last_seen = line->start + of_us(line->newest);
        if (delay > max_lag && b > last_seen + back_margin) {
            // Started again after a brief run, or held up longer than the line has run.
            if (!candidate_) candidate_ = Candidate{msgid, b, b, us, us, false};
            return {Of::Current, delay};
        }
        if (delay <= max_lag) {
            // The boot known goes on.
            candidate_.reset();
            told_ = false;
        }
        line->newest = us;
        return {Of::Current, delay};
    }

    // Not ahead of the line's newest.
    if (b < line->start) return earlier(msgid, b);
    const Duration delay = b - line->start;
    if (delay > std::chrono::milliseconds(150) && delay <= max_lag) line->two_ways = true;
    if (of_us(line->newest - us) > back_margin) {
        if (delay > max_delay) return begin(msgid, b, us, us);
        if (delay > max_lag && !candidate_) candidate_ = Candidate{msgid, b, b, us, us, true};
    }
    return {Of::Current, delay};
}

} // namespace mavlink
