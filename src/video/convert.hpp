#pragma once
// Frame conversion to 8-bit RGBA, the picture adjustment of the preview, and the brightness
// sample that tells a dark (lost) signal.
#include "util/result.hpp"
#include "video/frame.hpp"

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace video {

// Frames larger than this on either side are refused before anything is allocated.
inline constexpr std::uint32_t max_frame_side = 4096;

// The frame in RGBA. MJPEG keeps the size the picture itself carries; the other formats must
// hold exactly what their size asks for (YUYV: a multiple of 4 bytes covering every pixel; NV12:
// even sides and width × height × 3 / 2 bytes). The error is a short reason.
Result<VideoFrame> to_rgba(const RawFrame& frame);

// One pixel of limited-range BT.601 YCbCr in RGBA (integer form).
struct Rgba {
    std::uint8_t r = 0, g = 0, b = 0, a = 255;
    bool operator==(const Rgba&) const = default;
};
Rgba ycbcr_to_rgba(int y, int u, int v);

// Brightness, contrast and saturation in percent, −100..100.
struct Adjustment {
    int brightness = 0;
    int contrast = 0;
    int saturation = 0;
    bool is_identity() const { return brightness == 0 && contrast == 0 && saturation == 0; }
    bool operator==(const Adjustment&) const = default;
};

// The preview's pixels: a plain copy when every setting is 0.
std::vector<std::uint8_t> adjust(std::span<const std::uint8_t> rgba, const Adjustment& adjustment);

// The mean of (R + G + B) / 3 over every 500th pixel from the first (integer arithmetic); absent
// for a frame with no pixel.
inline constexpr std::size_t dark_sample_step = 500;
std::optional<int> sampled_brightness(std::span<const std::uint8_t> rgba);

} // namespace video
