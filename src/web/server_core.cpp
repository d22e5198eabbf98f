/*
 * Sets up accepted sockets, turns surplus ones away with a complete HTTP answer, asks the kernel
 * how much output is still pending, and writes the counted peer events. The socket helpers keep no
 * state between calls and treat socket errors as nothing to report. The peer log's tally is shared
 * between threads and read under its mutex.
 */
#include "web/server_core.hpp"

#include <linux/sockios.h>
#include <sys/ioctl.h>

namespace web {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;

void tune_accepted(tcp::socket& socket) {
    boost::system::error_code ignored;
    socket.set_option(tcp::no_delay(true), ignored);
    socket.set_option(asio::socket_base::send_buffer_size(peer_send_buffer), ignored);
}

// Content-Length counts the bytes of `reason`: "too many connections" gives 20.
std::string refusal_text(std::string_view reason) {
    return fmt::format(
        "HTTP/1.1 503 Service Unavailable\r\nContent-Type: text/plain; charset=utf-8\r\n"
        "Retry-After: {}\r\nContent-Length: {}\r\nConnection: close\r\n\r\n{}",
        refused_retry_after.count(), reason.size(), reason);
}

// The completion handler owns the socket and the text, so both outlive this call until the
// asynchronous write ends, whether it succeeded or failed.
void refuse_connection(tcp::socket socket, std::string_view reason) {
    auto held = std::make_shared<tcp::socket>(std::move(socket));
    auto text = std::make_shared<std::string>(refusal_text(reason));
    asio::async_write(*held, asio::buffer(*text),
                      [held, text](boost::system::error_code, std::size_t) {
                          boost::system::error_code ignored;
                          held->shutdown(tcp::socket::shutdown_both, ignored);
                          held->close(ignored);
                      });
}

std::uint64_t unacknowledged_bytes(const tcp::socket& socket) {
    if (!socket.is_open()) return 0;
    // Asking for the handle changes nothing.
    const auto handle = const_cast<tcp::socket&>(socket).native_handle();
    int queued = 0;
    // A negative count must not reach the cast below, which would turn it into a huge unsigned
    // number.
    if (::ioctl(handle, SIOCOUTQ, &queued) != 0 || queued < 0) return 0;
    return static_cast<std::uint64_t>(queued);
}

PeerLog::PeerLog(std::shared_ptr<spdlog::logger> log, std::string prefix,
                 std::span<const std::string_view> own_words, std::chrono::milliseconds interval)
    : log_(std::move(log)), prefix_(std::move(prefix)), tally_(interval) {
    // A kind is an index into `words_`, so the shared words come first: with five of them, a
    // server's first own word is kind 5. Only views are copied; the text must outlive the log.
    words_.assign(shared_event_words.begin(), shared_event_words.end());
    words_.insert(words_.end(), own_words.begin(), own_words.end());
}

void PeerLog::write_due() noexcept {
    guarded(
        [&] {
            std::vector<EventTally::Summary> due;
            {
                // The lock covers only taking the summaries; logging happens after it, so a slow
                // log doesn't hold up threads calling `event`.
                const std::lock_guard lock(mutex_);
                due = tally_.take_due(std::chrono::steady_clock::now());
            }
            // The span is cut to whole seconds: 1500 ms is written as 1 s.
            for (const EventTally::Summary& s : due)
                log_->info("{}: {} more {} in the last {} s", prefix_, s.count,
                           s.kind < words_.size() ? words_[s.kind] : std::string_view("events"),
                           std::chrono::duration_cast<std::chrono::seconds>(s.over).count());
        },
        [](std::string_view) {});
}

} // namespace web
