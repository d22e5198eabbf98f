#pragma once
// Streaming MAVLink 1/2 frame parser.
//
// Bytes go in in chunks of any size; complete frames whose checksum verifies come out as Frame
// views. The parser never allocates per frame: it keeps one growing byte buffer that is compacted
// as frames are consumed.
//
// Resynchronisation: the parser searches for a start byte (0xFE or 0xFD) and checks the candidate
// frame there. A candidate that fails (bad checksum, unknown message id, unsupported MAVLink 2
// incompatibility flags) drops only its start byte: the search resumes at the next byte, so a good
// frame that began inside the bogus one is still found. Message ids the tables do not know cannot
// be verified (no CRC extra) and are dropped the same way, as are MAVLink 1 candidates whose
// length is neither the message's base nor its full payload length. A bogus MAVLink 2 candidate
// at the end of the bytes received so far holds the bytes after it until enough bytes arrived to
// check it (at most 280).
//
// Signed MAVLink 2 frames (incompat flag 0x01) are checked, consumed with their 13-byte signature
// and skipped: they are counted, not handed up. The signature is not verified.
//
// Usage:
//   mavlink::Parser parser;
//   parser.feed(chunk, [&](const mavlink::Frame& frame) { ... });   // callback style, or
//   parser.push(chunk); while (auto frame = parser.next()) { ... }  // pull style
#include "mavlink/frame.hpp"
#include "util/result.hpp"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace mavlink {

struct ParserStats {
    std::uint64_t frames = 0;         // frames handed up
    std::uint64_t garbage_bytes = 0;  // bytes dropped: not part of any frame with a good checksum
    std::uint64_t crc_errors = 0;     // candidate frames whose checksum did not match
    std::uint64_t signed_skipped = 0; // signed MAVLink 2 frames consumed and skipped
    std::uint64_t unknown_ids = 0;    // candidates with a message id the tables do not know
    std::uint64_t unsupported_flags = 0; // MAVLink 2 candidates with unknown incompatibility flags
    std::uint64_t bad_lengths = 0;       // MAVLink 1 candidates whose length does not fit the id

    bool operator==(const ParserStats&) const = default;
};

class Parser {
public:
    // Appends bytes. Invalidates frames returned earlier.
    void push(std::span<const std::uint8_t> bytes);

    // The next complete frame, or none when more bytes are needed. The frame is a view into the
    // parser's buffer, valid until the next push() or feed().
    std::optional<Frame> next();

    // push() then next() until empty, calling on_frame(const Frame&) for each frame.
    template <class OnFrame>
    void feed(std::span<const std::uint8_t> bytes, OnFrame&& on_frame) {
        push(bytes);
        while (const std::optional<Frame> frame = next())
            on_frame(*frame);
    }

    const ParserStats& stats() const { return stats_; }
    // Bytes held back: the start of a frame whose end has not arrived yet.
    std::size_t pending() const { return buffer_.size() - read_; }
    // Drops pending bytes and zeroes the counters.
    void reset();

private:
    std::vector<std::uint8_t> buffer_;
    std::size_t read_ = 0; // first byte not yet consumed
    ParserStats stats_;
};

// Checks one complete frame at the start of bytes (bytes after it are ignored; frame.bytes tells
// how many it took). Signed frames are returned as they are (is_signed() is true). Errors: no start
// byte, too few bytes, unsupported incompatibility flags, unknown message id, a MAVLink 1 length
// that does not fit the message, checksum mismatch.
Result<Frame> parse_frame(std::span<const std::uint8_t> bytes);

} // namespace mavlink
