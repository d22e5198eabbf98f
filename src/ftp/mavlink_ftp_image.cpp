// A file image kept as the runs of bytes that have arrived.
#include "ftp/mavlink_ftp_image.hpp"

#include <algorithm>

namespace mavlink_ftp {

namespace {

std::uint64_t end_of(const std::pair<const std::uint32_t, Bytes>& run) {
    // Widened to 64 bits before the addition, so a run that reaches the top of the 32-bit offset
    // range does not wrap to a small end.
    return std::uint64_t{run.first} + run.second.size();
}

} // namespace

void FileImage::extend(std::map<std::uint32_t, Bytes>::iterator run,
                       std::span<const std::uint8_t> bytes) {
    run->second.insert(run->second.end(), bytes.begin(), bytes.end());
    const auto next = std::next(run);
    // Filling a hole exactly makes two runs touch. One merge is enough, since the run behind did
    // not touch its own follower. `held_` stays as it is here because `put` counts only the new
    // bytes.
    if (next != runs_.end() && end_of(*run) == next->first) {
        run->second.insert(run->second.end(), next->second.begin(), next->second.end());
        runs_.erase(next);
    }
}

std::size_t FileImage::put(std::uint32_t offset, std::span<const std::uint8_t> bytes) {
    // An empty span gives `end == offset`, so the loop is skipped and 0 is returned.
    const std::uint64_t end = std::uint64_t{offset} + bytes.size();
    std::uint64_t pos = offset;
    std::size_t added = 0;
    while (pos < end) {
        // The run at or before `pos`: its bytes win.
        auto after = runs_.upper_bound(static_cast<std::uint32_t>(pos));
        if (after != runs_.begin()) {
            const auto before = std::prev(after);
            // With [0, 100) held, 100 bytes put at 50 move `pos` to 100; only the last 50 are then
            // appended, and 50 is returned.
            if (end_of(*before) > pos) {
                pos = end_of(*before);
                continue;
            }
        }
        // What is missing from `pos` up to the next run or the end.
        const std::uint64_t stop =
            after == runs_.end() ? end : std::min<std::uint64_t>(end, after->first);
        const auto piece = bytes.subspan(static_cast<std::size_t>(pos - offset),
                                         static_cast<std::size_t>(stop - pos));
        auto before = after == runs_.begin() ? runs_.end() : std::prev(after);
        if (before != runs_.end() && end_of(*before) == pos) {
            extend(before, piece);
        } else {
            // The run starts empty and is filled through `extend`, so that it also joins a
            // following run it reaches.
            const auto run = runs_.emplace(static_cast<std::uint32_t>(pos), Bytes{}).first;
            extend(run, piece);
        }
        added += piece.size();
        pos = stop;
    }
    held_ += added;
    return added;
}

std::optional<std::uint32_t> FileImage::first_missing(std::uint32_t from,
                                                      std::uint32_t limit) const {
    std::uint64_t pos = from;
    const auto after = runs_.upper_bound(from);
    // One lookup is enough: runs never touch, so the byte just past a run is always missing.
    if (after != runs_.begin()) pos = std::max(pos, end_of(*std::prev(after)));
    if (pos >= limit) return std::nullopt;
    return static_cast<std::uint32_t>(pos);
}

std::vector<std::pair<std::uint32_t, std::uint32_t>> FileImage::missing(std::uint32_t limit) const {
    std::vector<std::pair<std::uint32_t, std::uint32_t>> out;
    std::uint64_t pos = 0;
    // With [10, 20) and [30, 40) held and a limit of 35, this yields [0, 10) and [20, 30); `pos`
    // ends at 40, so no tail is added.
    for (const auto& run : runs_) {
        if (pos >= limit) break;
        if (run.first > pos)
            out.emplace_back(static_cast<std::uint32_t>(pos),
                             std::min<std::uint32_t>(run.first, limit));
        pos = end_of(run);
    }
    if (pos < limit) out.emplace_back(static_cast<std::uint32_t>(pos), limit);
    return out;
}

bool FileImage::complete(std::uint32_t end) const {
    if (end == 0) return true;
    // Touching runs are merged, so a whole prefix can only be the single run starting at 0.
    return !runs_.empty() && runs_.begin()->first == 0 && end_of(*runs_.begin()) >= end;
}

std::uint64_t FileImage::extent() const {
    return runs_.empty() ? 0 : end_of(*runs_.rbegin());
}

Bytes FileImage::take(std::uint32_t end) {
    Bytes out;
    // If bytes below `end` are missing, the result is empty, yet the image is still cleared below.
    if (end > 0 && complete(end)) {
        out = std::move(runs_.begin()->second);
        out.resize(end);
    }
    runs_.clear();
    held_ = 0;
    return out;
}

// Sums capacity rather than size, so it can exceed `held()`.
std::size_t FileImage::buffered_bytes() const {
    std::size_t n = 0;
    for (const auto& run : runs_)
        n += run.second.capacity();
    return n;
}

} // namespace mavlink_ftp
