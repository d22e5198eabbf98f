#pragma once
// The records of the video pipeline: capture devices, frames as the device gives them and as the
// rest of the program sees them (8-bit RGBA), and the state of a capture.
#include <cstdint>
#include <string>
#include <variant>
#include <vector>

namespace video {

struct CaptureDevice {
    std::string name;        // as the driver reports it
    std::uint32_t index = 0; // N of /dev/videoN
    bool operator==(const CaptureDevice&) const = default;
};

enum class PixelFormat : std::uint8_t { Mjpeg, Yuyv, Nv12, RawRgb, RawBgr, Gray };

// One frame as the device delivered it.
struct RawFrame {
    PixelFormat format = PixelFormat::Yuyv;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::vector<std::uint8_t> bytes;
};

// One decoded frame: `width` × `height` pixels of R, G, B, A, top row first, no padding.
struct VideoFrame {
    std::vector<std::uint8_t> rgba;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
};

// The state of a capture as its thread reports it.
struct StreamStatus {
    struct Idle {
        bool operator==(const Idle&) const = default;
    };
    struct Connecting {
        bool operator==(const Connecting&) const = default;
    };
    struct Streaming {
        bool operator==(const Streaming&) const = default;
    };
    struct Error {
        std::string text;
        bool operator==(const Error&) const = default;
    };
    std::variant<Idle, Connecting, Streaming, Error> value = Connecting{};
    bool operator==(const StreamStatus&) const = default;
};

} // namespace video
