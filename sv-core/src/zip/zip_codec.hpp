#pragma once
// The stream codecs behind the ZIP reader and writer (internal to zip/zip*.cpp and its tests).
#include "util/result.hpp"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace zip::codec {

// A decoder of one entry's compressed bytes, driven in chunks.
class Decoder {
public:
    virtual ~Decoder() = default;

    struct Step {
        std::size_t consumed = 0; // bytes taken from the input
        std::size_t produced = 0; // bytes written to the output
        bool finished = false;    // the compressed stream has ended
    };

    // Decodes from `in` into `out` (out_size > 0). `last` says that no input follows `in`.
    virtual Result<Step> run(const std::uint8_t* in, std::size_t in_size, std::uint8_t* out,
                             std::size_t out_size, bool last) = 0;
};

// A decoder for a supported method, or an error naming the method.
Result<std::unique_ptr<Decoder>> make_decoder(std::uint16_t method);

// The whole input compressed with a supported method; level 0 is the codec's default.
Result<std::string> compress(std::uint16_t method, std::string_view data, int level);

} // namespace zip::codec
