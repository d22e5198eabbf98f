#pragma once
// The process's open-file limit: every socket, file and pipe takes one descriptor of it. Desktops
// often start programs with a soft limit of 1,024 under a far higher hard one; the station raises
// its own at start, and its servers size their share of it (web/peer_counts.hpp).
#include <cstdint>

namespace files {

// The soft open-file limit in force (0 when it cannot be read).
std::uint64_t open_file_limit();
// Raises the soft open-file limit to the hard one (to the kernel's per-process most when the hard
// limit is unlimited); the soft limit in force afterwards.
std::uint64_t raise_open_file_limit();

} // namespace files
