/*
 * Turns link outcomes and errno values into the text and result kinds that readers and writers
 * report.
 */
#include "link/transport.hpp"

#include <cerrno>
#include <cstring>

namespace transport {

std::string describe(const IoResult& result) {
    switch (result.status) {
    case IoStatus::Ok:
        return "ok";
    case IoStatus::TimedOut:
        return "timed out";
    case IoStatus::Eof:
        return "end of link";
    case IoStatus::BrokenPipe:
        return "broken pipe";
    case IoStatus::Error:
        return result.error.empty() ? std::string("i/o error") : result.error;
    }
    // The switch has no default, so this line answers only for a status value outside the enum.
    return "i/o error";
}

std::string errno_text(int err) {
    char buf[256] = {};
    // GNU strerror_r returns the text (possibly a static string rather than buf).
    const char* text = ::strerror_r(err, buf, sizeof buf);
    // The fallback names the number itself when no text comes back, such as "error 5".
    return text ? std::string(text) : std::string("error ") + std::to_string(err);
}

IoResult from_errno(int err) {
    if (err == EAGAIN || err == EWOULDBLOCK || err == EINTR) return IoResult::timed_out();
    if (err == EPIPE) return IoResult::broken_pipe();
    return IoResult::failed(errno_text(err));
}

} // namespace transport
