#pragma once
// A file read over MAVLink FTP, kept as the runs of bytes that have arrived: bursts stream it in
// order, reads fill what they lost in any order.
//
// Memory follows the bytes that arrive, never the offsets the vehicle names: bytes past a hole wait
// in a run of their own until the hole is filled, so one reply at a far offset costs what it
// carries, not the distance to it.
#include "ftp/mavlink_ftp.hpp"

#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <utility>
#include <vector>

namespace mavlink_ftp {

class FileImage {
public:
    // Stores `bytes` at `offset` where nothing is held yet (the bytes held win); returns how many
    // were new.
    std::size_t put(std::uint32_t offset, std::span<const std::uint8_t> bytes);
    // The first byte at or after `from` and below `limit` that is not held.
    std::optional<std::uint32_t> first_missing(std::uint32_t from, std::uint32_t limit) const;
    // The ranges [start, end) below `limit` that are not held, in order.
    std::vector<std::pair<std::uint32_t, std::uint32_t>> missing(std::uint32_t limit) const;
    // Every byte below `end` is held.
    bool complete(std::uint32_t end) const;
    // A byte at or past `offset` is held.
    bool holds_from(std::uint64_t offset) const { return extent() > offset; }
    // Where the bytes held end: one past the furthest (0 when none is).
    std::uint64_t extent() const;
    // Bytes held.
    std::uint64_t held() const { return held_; }
    // The bytes below `end` (held whole); the image is left empty.
    Bytes take(std::uint32_t end);
    // Memory held for the bytes.
    std::size_t buffered_bytes() const;

private:
    // Appends `bytes` (which start where `run` ends) to `run`, and takes in the run behind it when
    // they now touch.
    void extend(std::map<std::uint32_t, Bytes>::iterator run, std::span<const std::uint8_t> bytes);

    std::map<std::uint32_t, Bytes> runs_; // by start; never overlapping nor touching
    std::uint64_t held_ = 0;
};

} // namespace mavlink_ftp
