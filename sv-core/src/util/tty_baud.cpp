// Kept apart from tty.cpp: the kernel's termios2 header clashes with <termios.h>.
#include "util/tty.hpp"

#include <asm/termbits.h>
#include <cstdint>
#include <sys/ioctl.h>

namespace tty::detail {

bool set_custom_baud(int fd, std::uint32_t baud) {
    struct termios2 tio {};
    if (::ioctl(fd, TCGETS2, &tio) != 0) return false;
    tio.c_cflag &= ~CBAUD;
    tio.c_cflag |= BOTHER;
    tio.c_ispeed = baud;
    tio.c_ospeed = baud;
    return ::ioctl(fd, TCSETS2, &tio) == 0;
}

} // namespace tty::detail
