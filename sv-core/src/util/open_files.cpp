/*
 * Reads the soft RLIMIT_NOFILE and lifts it to the hard one, with the kernel's own per-process
 * ceiling standing in for an unlimited value, so callers get a finite count.
 */
#include "util/open_files.hpp"

#include <fstream>
#include <sys/resource.h>

namespace files {
namespace {

// The most descriptors the kernel gives one process ("fs.nr_open"), 1,048,576 when unread.
rlim_t kernel_most() {
    std::ifstream in("/proc/sys/fs/nr_open");
    unsigned long long most = 0;
    if (in >> most && most > 0) return static_cast<rlim_t>(most);
    return 1u << 20;
}

} // namespace

std::uint64_t open_file_limit() {
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) return 0;
    return limit.rlim_cur == RLIM_INFINITY ? kernel_most() : limit.rlim_cur;
}

std::uint64_t raise_open_file_limit() {
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) return 0;
    const rlim_t wanted = limit.rlim_max == RLIM_INFINITY ? kernel_most() : limit.rlim_max;
    if (limit.rlim_cur != RLIM_INFINITY && limit.rlim_cur < wanted) {
        rlimit raised = limit;
        raised.rlim_cur = wanted;
        (void)::setrlimit(RLIMIT_NOFILE, &raised);
    }
    // Read back rather than assumed: when setrlimit is refused, the caller gets the unchanged soft
    // limit.
    return open_file_limit();
}

} // namespace files
