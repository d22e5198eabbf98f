/*
 * Turns raw camera frames of several pixel layouts into RGBA, and offers a colour adjustment and a
 * brightness estimate over such pixels. to_rgba picks a converter by format; the uncompressed ones
 * check the frame's dimensions and byte count before reading any pixel, then write through put.
 * Both YCbCr layouts share ycbcr_to_rgba for the colour arithmetic. Everything works on its
 * arguments alone, and a bad frame comes back as an error.
 */
#include "video/convert.hpp"

#include "image/image.hpp"

#include <algorithm>
#include <string_view>

namespace video {
namespace {

std::uint8_t clamp_byte(int v) {
    return static_cast<std::uint8_t>(std::clamp(v, 0, 255));
}

void put(std::uint8_t* out, Rgba p) {
    out[0] = p.r;
    out[1] = p.g;
    out[2] = p.b;
    out[3] = p.a;
}

// Checks the dimensions, then allocates the output. With both sides at most 4096, the buffer never
// exceeds 4096 × 4096 × 4 bytes, or 64 MiB. The cast to size_t comes before the first
// multiplication so that the product is not formed in 32 bits.
Result<VideoFrame> sized(const RawFrame& frame) {
    if (frame.width == 0 || frame.height == 0) return fail("empty frame");
    if (frame.width > max_frame_side || frame.height > max_frame_side)
        return fail("frame of {} x {} pixels is too large", frame.width, frame.height);
    VideoFrame out;
    out.width = frame.width;
    out.height = frame.height;
    out.rgba.resize(std::size_t(frame.width) * frame.height * 4);
    return out;
}

// The width and height of the raw frame are ignored here; the size comes from the decoded picture,
// with the side limit handed to the decoder.
Result<VideoFrame> from_mjpeg(const RawFrame& frame) {
    const std::string_view bytes(reinterpret_cast<const char*>(frame.bytes.data()),
                                 frame.bytes.size());
    if (image::detect_image_format(bytes) != image::ImageFormat::Jpeg)
        return fail("not a JPEG frame");
    auto picture = image::decode_image(bytes, max_frame_side);
    if (!picture) return Unexpected(std::move(picture.error()));
    return VideoFrame{std::move(picture->pixels), picture->w, picture->h};
}

Result<VideoFrame> from_yuyv(const RawFrame& frame) {
    if (frame.bytes.size() % 4 != 0)
        return fail("YUYV frame of {} bytes is not a multiple of 4", frame.bytes.size());
    auto out = sized(frame);
    if (!out) return out;
    // Four input bytes hold two pixels, which become eight output bytes, so the input must be at
    // least half the output. A 3 x 1 frame needs 12 output bytes: 6 input bytes would cover it,
    // but the multiple-of-4 rule makes that 8.
    if (frame.bytes.size() * 2 < out->rgba.size())
        return fail("YUYV frame of {} bytes is short for {} x {}", frame.bytes.size(), frame.width,
                    frame.height);
    const std::uint8_t* in = frame.bytes.data();
    std::uint8_t* px = out->rgba.data();
    const std::size_t pairs = out->rgba.size() / 8;
    for (std::size_t i = 0; i < pairs; ++i, in += 4, px += 8) {
        // Each group is Y0, U, Y1, V: two brightness values sharing one colour pair.
        put(px, ycbcr_to_rgba(in[0], in[1], in[3]));
        put(px + 4, ycbcr_to_rgba(in[2], in[1], in[3]));
    }
    // An odd pixel count leaves one pixel: the Y0 half of the next group.
    if (out->rgba.size() % 8 != 0) put(px, ycbcr_to_rgba(in[0], in[1], in[3]));
    return out;
}

Result<VideoFrame> from_nv12(const RawFrame& frame) {
    // Each colour pair covers a block of 2 x 2 pixels, so odd sides would leave partial blocks.
    if (frame.width % 2 != 0 || frame.height % 2 != 0)
        return fail("NV12 frame of {} x {} has an odd side", frame.width, frame.height);
    auto out = sized(frame);
    if (!out) return out;
    const std::size_t w = frame.width, h = frame.height;
    if (frame.bytes.size() != w * h * 3 / 2)
        return fail("NV12 frame of {} bytes, {} expected", frame.bytes.size(), w * h * 3 / 2);
    const std::uint8_t* luma = frame.bytes.data();
    // The colour plane follows the brightness plane directly. A 4 x 2 frame has 8 brightness bytes
    // and then 4 colour bytes, 12 in total.
    const std::uint8_t* chroma = luma + w * h;
    for (std::size_t y = 0; y < h; ++y) {
        // Two picture rows share one colour row of w bytes. Clearing the lowest bit of x finds the
        // start of the pair: columns 4 and 5 both read bytes 4 and 5.
        const std::uint8_t* uv = chroma + (y / 2) * w;
        std::uint8_t* px = &out->rgba[y * w * 4];
        for (std::size_t x = 0; x < w; ++x, px += 4)
            put(px, ycbcr_to_rgba(luma[y * w + x], uv[x & ~std::size_t{1}],
                                  uv[(x & ~std::size_t{1}) + 1]));
    }
    return out;
}

// Three or one bytes a pixel; `order` picks R, G, B from each group.
Result<VideoFrame> from_packed(const RawFrame& frame, std::size_t step, const int (&order)[3]) {
    auto out = sized(frame);
    if (!out) return out;
    const std::size_t pixels = std::size_t(frame.width) * frame.height;
    if (frame.bytes.size() < pixels * step)
        return fail("frame of {} bytes is short for {} x {}", frame.bytes.size(), frame.width,
                    frame.height);
    const std::uint8_t* in = frame.bytes.data();
    std::uint8_t* px = out->rgba.data();
    for (std::size_t i = 0; i < pixels; ++i, in += step, px += 4)
        put(px, {in[order[0]], in[order[1]], in[order[2]], 255});
    return out;
}

} // namespace

// The factors are in 256ths; adding 128 before the shift rounds to nearest. With u = v = 128, y =
// 16 gives 0, and y = 235 gives (298 * 219 + 128) >> 8 = 255. Inputs outside the nominal range can
// go past either end, hence the clamp.
Rgba ycbcr_to_rgba(int y, int u, int v) {
    const int c = y - 16, d = u - 128, e = v - 128;
    return {clamp_byte((298 * c + 409 * e + 128) >> 8),
            clamp_byte((298 * c - 100 * d - 208 * e + 128) >> 8),
            clamp_byte((298 * c + 516 * d + 128) >> 8), 255};
}

Result<VideoFrame> to_rgba(const RawFrame& frame) {
    static constexpr int rgb[3] = {0, 1, 2};
    static constexpr int bgr[3] = {2, 1, 0};
    // Reading the same byte three times gives equal channels.
    static constexpr int grey[3] = {0, 0, 0};
    switch (frame.format) {
    case PixelFormat::Mjpeg:
        return from_mjpeg(frame);
    case PixelFormat::Yuyv:
        return from_yuyv(frame);
    case PixelFormat::Nv12:
        return from_nv12(frame);
    case PixelFormat::RawRgb:
        return from_packed(frame, 3, rgb);
    case PixelFormat::RawBgr:
        return from_packed(frame, 3, bgr);
    case PixelFormat::Gray:
        return from_packed(frame, 1, grey);
    }
    return fail("unknown pixel format");
}

std::vector<std::uint8_t> adjust(std::span<const std::uint8_t> rgba, const Adjustment& a) {
    std::vector<std::uint8_t> out(rgba.begin(), rgba.end());
    if (a.is_identity()) return out;
    // Brightness is an offset, with 100 percent shifting by 255. Contrast and saturation are
    // factors from 0 to 2, where -100 gives 0 and leaves flat grey or no colour.
    const float b = static_cast<float>(a.brightness) * 2.55f;
    const float c = 1.0f + static_cast<float>(a.contrast) / 100.0f;
    const float s = 1.0f + static_cast<float>(a.saturation) / 100.0f;
    // Alpha is left as copied, and an incomplete group at the end is not adjusted.
    for (std::size_t i = 0; i + 3 < out.size(); i += 4) {
        float ch[3];
        // Contrast pivots on 128. A channel of 100 with contrast 50 and brightness 10 becomes -28
        // * 1.5 + 128 + 25.5 = 111.5. The value is not clamped yet, so the saturation step works
        // on the full range.
        for (int k = 0; k < 3; ++k)
            ch[k] = (static_cast<float>(out[i + k]) - 128.0f) * c + 128.0f + b;
        const float gray = 0.299f * ch[0] + 0.587f * ch[1] + 0.114f * ch[2];
        for (int k = 0; k < 3; ++k)
            out[i + k] =
                static_cast<std::uint8_t>(std::clamp(gray + (ch[k] - gray) * s, 0.0f, 255.0f));
    }
    return out;
}

std::optional<int> sampled_brightness(std::span<const std::uint8_t> rgba) {
    const std::size_t pixels = rgba.size() / 4;
    long long sum = 0;
    long long count = 0;
    // A 640 x 480 frame has 307200 pixels and yields 615 samples; a frame of 500 pixels or fewer
    // is judged by its first alone.
    for (std::size_t p = 0; p < pixels; p += dark_sample_step, ++count) {
        const std::uint8_t* px = &rgba[p * 4];
        sum += (int(px[0]) + int(px[1]) + int(px[2])) / 3;
    }
    if (count == 0) return std::nullopt;
    return static_cast<int>(sum / count);
}

} // namespace video
