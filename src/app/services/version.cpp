/*
 * Names the platform: a fixed system name, and the machine field of uname or "unknown" when that
 * call fails.
 */
#include "app/services/version.hpp"

#include <sys/utsname.h>

namespace version {

std::string os_name() {
    return "linux";
}

std::string cpu_arch() {
    utsname u{};
    if (::uname(&u) != 0) return "unknown";
    return u.machine;
}

} // namespace version
