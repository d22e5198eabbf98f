#pragma once
// Keeps a copy of the first bytes a link delivers, for the link doctor: when a link carries no
// MAVLink, those bytes tell what it carries instead.
#include "link/transport.hpp"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <span>
#include <vector>

namespace transport {

inline constexpr std::size_t capture_limit = 4096;

// The first `capture_limit` bytes of one connection attempt. Shared by the link's TeeReader
// (appends) and the session loop (copies); the lock is held only for the append or the copy.
class CaptureBuffer {
public:
    // Appends what still fits below the limit.
    void append(std::span<const std::uint8_t> bytes);
    std::vector<std::uint8_t> copy() const;
    std::size_t size() const;
    // Empties it (a peer-to-peer link that reconnects starts a fresh capture).
    void clear();

private:
    mutable std::mutex mutex_;
    std::vector<std::uint8_t> bytes_;
};

// A reader that passes every read through unchanged and copies the bytes of successful reads into
// the capture buffer. The inner reader must outlive it.
class TeeReader final : public Reader {
public:
    TeeReader(Reader& inner, std::shared_ptr<CaptureBuffer> capture)
        : inner_(inner), capture_(std::move(capture)) {}

    IoResult read(std::span<std::uint8_t> dest) override;

private:
    Reader& inner_;
    std::shared_ptr<CaptureBuffer> capture_;
};

} // namespace transport
