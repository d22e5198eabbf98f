/*
 * Runs the exchange in which one side of a link learns the other's session description.
 * signal_loop posts one unchanging body again and again until a response carries the peer's
 * description, and treats a failed request like an empty answer, apart from the warning. Between
 * posts pause_cancelled sleeps in short steps, so a cancel is noticed soon even when the pause is
 * long. Time, sleeping, HTTP and cancelling all come in through SignalContext.
 */
#include "link/p2p/rendezvous.hpp"

#include "link/p2p/log.hpp"
#include "util/text_parse.hpp"

#include <algorithm>
#include <array>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fmt/format.h>
#include <sys/random.h>

namespace p2p {
namespace {

// Pauses `duration`, asking `cancel` before every step of at most `poll`. True when cancelled.
bool pause_cancelled(const SignalContext& c, std::chrono::milliseconds duration) {
    // With the default pause of 2 s and poll of 100 ms this makes about 20 steps, with cancel
    // asked before each and once more at the end.
    const auto end = c.clock.steady() + duration;
    for (auto now = c.clock.steady(); now < end; now = c.clock.steady()) {
        if (c.cancel()) return true;
        // The cast cuts off fractions, so 0.4 ms left becomes 0; the floor of 1 ms keeps the loop
        // from spinning on empty sleeps.
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - now);
        c.sleep(std::min(c.poll, std::max(left, std::chrono::milliseconds(1))));
    }
    return c.cancel();
}

} // namespace

std::string_view role_word(P2pRole role) {
    return role == P2pRole::Field ? "field" : "remote";
}

std::string rendezvous_url(std::string_view configured) {
    if (const char* value = std::getenv(rendezvous_env); value != nullptr) {
        if (text_parse::check_utf8(value)) return value;
    }
    return std::string(configured);
}

std::string generate_pair_code() {
    static_assert(pair_code_alphabet.size() ==
                  32); // 256 % 32 == 0: a byte's low 5 bits are uniform
    std::array<unsigned char, pair_code_length> random{};
    // getrandom may give fewer bytes than asked or be interrupted by a signal, so the loop goes on
    // from `filled` until the array is full.
    std::size_t filled = 0;
    while (filled < random.size()) {
        const ssize_t n = getrandom(random.data() + filled, random.size() - filled, 0);
        if (n > 0) {
            filled += static_cast<std::size_t>(n);
        } else if (n < 0 && errno != EINTR) {
            // getrandom only fails on kernels without it (before 3.17); nothing safe remains.
            std::abort();
        }
    }
    std::string code;
    code.reserve(pair_code_length);
    // The mask keeps the index in 0..31: byte 0x25 gives 5, which is 'F'.
    for (const unsigned char byte : random)
        code.push_back(pair_code_alphabet[byte & 0x1f]);
    return code;
}

Result<void> check_base_url(std::string_view base) {
    return http_url::check_base_url(base, "rendezvous server");
}

http_client::Options http_options(std::chrono::milliseconds timeout) {
    http_client::Options options;
    options.timeout = timeout;
    options.max_answer_bytes = max_response_bytes;
    options.plain_http = http_client::PlainHttp::ThisComputer;
    return options;
}

Result<std::string> signal_loop(const SignalContext& c, std::optional<std::string_view> own_sdp) {
    if (c.cancel()) return fail("cancelled");
    const std::string url = c.base + std::string(offer_path);
    const std::string body = offer_request_body(c.config, own_sdp.value_or(""));
    for (;;) {
        // Checked only before a request, so one begun just ahead of the deadline may still run for
        // its own timeout and succeed.
        if (c.clock.steady() > c.deadline) return fail("timed out waiting for peer");
        std::optional<std::string> problem;
        http_client::Request request;
        request.post = true;
        request.url = url;
        request.json_body = body;
        auto response = c.http.send(request);
        if (!response) {
            problem = fmt::format("network: {}", response.error().text);
        } else if (response->status < 200 || response->status > 299) {
            problem = fmt::format("HTTP {}", status_text(response->status));
        } else {
            // Two layers: a failed Result is a problem to report, while an empty optional only
            // means the peer has not posted yet and leads to a quiet retry.
            auto peer = parse_offer_response(response->body);
            if (!peer)
                problem = fmt::format("parse: {}", peer.error());
            else if (*peer)
                return std::move(**peer);
        }
        if (problem) {
            log()->warn("p2p rendezvous: {}", *problem);
            c.progress(fmt::format("rendezvous error, retrying ({})", *problem));
        }
        if (pause_cancelled(c, c.pause)) return fail("cancelled");
    }
}

} // namespace p2p
