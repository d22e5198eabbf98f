/*
 * Forwards reads to another reader and keeps their first bytes in a mutex-guarded buffer that
 * stops growing at its limit.
 */
#include "link/tee_reader.hpp"

#include <algorithm>

namespace transport {

void CaptureBuffer::append(std::span<const std::uint8_t> bytes) {
    std::lock_guard lock(mutex_);
    if (bytes_.size() >= capture_limit) return;
    // With 4000 bytes held and 200 arriving, 96 are kept. The check above keeps the subtraction
    // from wrapping.
    const std::size_t n = std::min(capture_limit - bytes_.size(), bytes.size());
    bytes_.insert(bytes_.end(), bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(n));
}

std::vector<std::uint8_t> CaptureBuffer::copy() const {
    std::lock_guard lock(mutex_);
    return bytes_;
}

std::size_t CaptureBuffer::size() const {
    std::lock_guard lock(mutex_);
    return bytes_.size();
}

void CaptureBuffer::clear() {
    std::lock_guard lock(mutex_);
    bytes_.clear();
}

IoResult TeeReader::read(std::span<std::uint8_t> dest) {
    IoResult result = inner_.read(dest);
    // Only the first count bytes of dest were filled by this read.
    if (result.ok() && result.count > 0) capture_->append(dest.first(result.count));
    return result;
}

} // namespace transport
