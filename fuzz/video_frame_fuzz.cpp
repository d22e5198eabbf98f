// libFuzzer target for frames as a capture device delivers them (MJPEG, YUYV, NV12, RGB, BGR,
// grey), with the size the device negotiated.
//
// Input: one byte of pixel format, two bytes each of width and height (little-endian), then the
// frame. A converted frame holds exactly width × height × 4 bytes for the size it reports (MJPEG:
// its picture's own size, at most 4096 a side; the others: the negotiated size); a refused frame
// says why.
#include "fuzz_support.hpp"
#include "video/convert.hpp"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using fuzz::check;
    if (size < 5) return 0;
    video::RawFrame frame;
    frame.format = static_cast<video::PixelFormat>(data[0] % 6);
    frame.width = std::uint32_t(data[1]) | std::uint32_t(data[2]) << 8;
    frame.height = std::uint32_t(data[3]) | std::uint32_t(data[4]) << 8;
    frame.bytes.assign(data + 5, data + size);
    const auto out = video::to_rgba(frame);
    if (!out) {
        check(!out.error().empty(), "a refused frame has a reason");
        return 0;
    }
    check(out->width > 0 && out->height > 0, "a frame has pixels");
    check(out->width <= video::max_frame_side && out->height <= video::max_frame_side,
          "a frame within the side limit");
    check(out->rgba.size() == std::size_t(out->width) * out->height * 4, "a whole RGBA frame");
    if (frame.format != video::PixelFormat::Mjpeg)
        check(out->width == frame.width && out->height == frame.height, "the negotiated size");
    // The preview's adjustment and the dark check take any frame.
    check(video::adjust(out->rgba, {30, -20, 10}).size() == out->rgba.size(), "adjusted in place");
    check(video::sampled_brightness(out->rgba).has_value(), "a brightness sample");
    return 0;
}
