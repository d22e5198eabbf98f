// The fonts' one HTTP request, on the program's HTTP client.
#include "net/http_client.hpp"
#include "periph/osd_font_sources.hpp"

namespace osd_font {
namespace {

constexpr long max_redirects = 10;

} // namespace

// An error can arise at three stages: making the client, getting an answer, and the answer's
// status. The client is made for this one call, so no connection or setting carries over to the
// next font.
Result<std::string> http_get(const std::string& url, std::chrono::milliseconds timeout,
                             std::size_t max_bytes) {
    auto client = http_client::make_client({.timeout = timeout,
                                            .max_answer_bytes = max_bytes,
                                            .max_redirects = max_redirects,
                                            .decompress = true});
    if (!client) return fail_text(client.error());
    // Not const, so that the body can be moved out at the end instead of copied.
    http_client::Answer answer = (*client)->send({.url = url});
    if (!answer) return fail_text(http_client::describe(answer.error()));
    if (!answer->ok()) return fail("HTTP status {}", answer->status);
    return std::move(answer->body);
}

} // namespace osd_font
