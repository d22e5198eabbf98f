/*
 * Decides when a refused socket is tried again and which reason is shown meanwhile. A close before
 * opening leads from Connecting to Asking, the answer to Waiting, and due back to Connecting; a
 * close after opening leads to Ended, where due stays false. The class reads no clock itself: the
 * times given to answered and due must come from the same one.
 */
#include "reconnect.hpp"

#include "util/utf8.hpp"

#include <cstdint>

namespace webmap {

std::optional<std::string> probe_address(std::string_view ws_address) {
    if (ws_address.starts_with("ws://")) return "http://" + std::string(ws_address.substr(5));
    if (ws_address.starts_with("wss://")) return "https://" + std::string(ws_address.substr(6));
    return std::nullopt;
}

std::string shown_reason(std::string_view body) {
    std::string out;
    std::size_t chars = 0;
    std::size_t at = 0;
    while (at < body.size() && chars < max_reason_chars) {
        const std::size_t len = utf8::sequence_length(body, at);
        if (len == 0) { // not UTF-8: one blank for the byte
            out.push_back(' ');
            ++at;
        } else if (len == 1) {
            const auto c = static_cast<unsigned char>(body[at]);
            out.push_back(c < 0x20 || c == 0x7F ? ' ' : static_cast<char>(c));
            ++at;
        } else {
            out.append(body.substr(at, len));
            at += len;
        }
        ++chars;
    }
    // Line breaks became blanks above, so "Full\n" ends as "Full"; a body of nothing but blanks
    // ends empty, which answered turns into no reason.
    while (!out.empty() && out.back() == ' ')
        out.pop_back();
    while (!out.empty() && out.front() == ' ')
        out.erase(out.begin());
    // Bytes left over mean the character limit ended the loop; the mark comes on top of the 120
    // characters.
    if (at < body.size()) out += "…";
    return out;
}

double retry_after_seconds(std::string_view value) {
    while (!value.empty() && value.front() == ' ')
        value.remove_prefix(1);
    while (!value.empty() && value.back() == ' ')
        value.remove_suffix(1);
    // Four digits keep n at 9999 or less, so the sum below cannot overflow. "0" gives 1, "90"
    // gives 60, and "10000" gives the default 5.
    if (value.empty() || value.size() > 4) return default_retry_seconds;
    std::uint32_t n = 0;
    for (const char c : value) {
        if (c < '0' || c > '9') return default_retry_seconds;
        n = n * 10 + static_cast<std::uint32_t>(c - '0');
    }
    if (n < 1) return 1;
    return n > max_retry_seconds ? max_retry_seconds : static_cast<double>(n);
}

void Reconnect::opened() {
    step_ = Step::Open;
    reason_.reset();
}

bool Reconnect::closed() {
    if (step_ == Step::Connecting) {
        step_ = Step::Asking;
        return true;
    }
    if (step_ == Step::Open) step_ = Step::Ended;
    // A close while Asking, Waiting or Ended changes nothing, so a repeated close event does not
    // ask twice.
    return false;
}

void Reconnect::answered(int status, std::string_view body, std::string_view retry_after,
                         double now_seconds) {
    // An answer outside Asking is dropped, so a late or second one cannot shift a retry time
    // already set.
    if (step_ != Step::Asking) return;
    if (status == 503) {
        std::string text = shown_reason(body);
        reason_ = text.empty() ? std::nullopt : std::optional(std::move(text));
    } else {
        reason_.reset();
    }
    step_ = Step::Waiting;
    retry_at_ =
        now_seconds + (status == 503 ? retry_after_seconds(retry_after) : default_retry_seconds);
}

bool Reconnect::due(double now_seconds) {
    if (step_ != Step::Waiting || now_seconds < retry_at_) return false;
    // The reason is left set and lasts through the new attempt, until opened clears it or the next
    // answer replaces or clears it.
    step_ = Step::Connecting;
    return true;
}

} // namespace webmap
