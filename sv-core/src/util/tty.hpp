#pragma once
// Serial lines (ttys) opened the one way every serial user here needs: raw mode, 8 data bits, no
// parity, one stop bit, no flow control, at any baud rate the driver takes, for exclusive use.
#include "util/result.hpp"

#include <cstdint>
#include <string>

namespace tty {

// Opens the device at `path` non-blocking and close-on-exec, takes it for exclusive use
// (TIOCEXCL: any further open of it, by this program or another, fails while it is held) and sets
// raw 8N1 without flow control at `baud`, with reads that return at once (VMIN = VTIME = 0). A
// rate termios has no constant for is set through termios2. Returns the descriptor; on failure
// nothing stays open and the error is the system's text, or "unsupported baud rate {}: {}".
Result<int> open_raw(const std::string& path, std::uint32_t baud);

// Gives up the exclusive use `open_raw` took (the descriptor stays open).
void release(int fd);

namespace detail {
// Sets a baud rate termios has no constant for (BOTHER through termios2). False on failure (errno
// set).
bool set_custom_baud(int fd, std::uint32_t baud);
} // namespace detail

} // namespace tty
