#pragma once
// The browser client's socket when the station refuses it. A socket that closes without ever
// having opened was refused (the station serves no more viewers, or is not there): the client
// asks the socket's address with a plain request why (the station answers its own page so),
// shows the reason in the strip, and opens a new socket once the wait the station asked for
// (Retry-After) has passed, else after a few seconds. A socket that opened and closed later
// (sharing stopped) is not opened again.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace webmap {

inline constexpr double default_retry_seconds = 5;
inline constexpr double max_retry_seconds = 60;
inline constexpr std::size_t max_reason_chars = 120;

// "ws://host:port/x" as "http://host:port/x" and "wss://" as "https://"; none for other texts.
std::optional<std::string> probe_address(std::string_view ws_address);
// A reason as the strip shows it: one line, control characters as blanks, at most 120
// characters (cut at a character boundary, "…" after a cut).
std::string shown_reason(std::string_view body);
// A Retry-After value in whole seconds, 1 to 60; the default for anything else (a date included).
double retry_after_seconds(std::string_view value);

class Reconnect {
public:
    enum class Step { Connecting, Open, Asking, Waiting, Ended };

    // The socket opened: a refusal shown before is over.
    void opened();
    // The socket closed. True when the client is to ask why (it never opened).
    bool closed();
    // The answer to that question: its HTTP status (0 when the request itself failed), body and
    // Retry-After. A 503 gives the reason shown; every answer sets the time of the next socket.
    void answered(int status, std::string_view body, std::string_view retry_after,
                  double now_seconds);
    // True once when a new socket is to be opened.
    bool due(double now_seconds);

    Step step() const { return step_; }
    // The station's reason while its refusal lasts.
    const std::optional<std::string>& reason() const { return reason_; }

private:
    Step step_ = Step::Connecting;
    std::optional<std::string> reason_;
    double retry_at_ = 0;
};

} // namespace webmap
