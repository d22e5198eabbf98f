#pragma once
// How much codec work this thread has done: typed decodes (payload into a struct), encodes (the
// frame writers) and field renderings (the table-driven text of a message). Tests and benchmarks
// read and reset them around one step to see what the step costs; nothing else reads them.
#include <cstdint>

namespace mavlink {

struct CodecCounts {
    std::uint64_t decodes = 0;
    std::uint64_t encodes = 0;
    std::uint64_t renders = 0;
};

inline CodecCounts& codec_counts() {
    thread_local CodecCounts counts;
    return counts;
}

} // namespace mavlink
