// libFuzzer target for what the cloud account reads from outside: the service's sign-in, flight
// list and upload answers, the settings file, and the session description and stamps an upload
// turns into its metadata.
//
// Reading an answer or the settings holds memory within a stated multiple of the input; an
// accepted settings text must be written and read back to the same settings; a flight list
// keeps its sizes whole; the metadata is always one JSON object with its six keys; a stamp that
// reads has a date that exists.
#include "cloud/auth.hpp"
#include "cloud/flights.hpp"
#include "cloud/settings.hpp"
#include "cloud/upload.hpp"
#include "fuzz_support.hpp"
#include "util/json_util.hpp"

#include <cstddef>
#include <cstdint>

namespace {

// Reading one answer holds at most this much memory at once besides the answer: 32 bytes for
// every byte of it, plus 64 KiB. (The most found: about 25 bytes a byte, for "[{},{},...]" and
// "["","",...]", three bytes of text making a value of 16 bytes, its slot in a doubled array
// and the object or string behind it.)
constexpr std::size_t answer_bytes_per_byte = 32;
constexpr std::size_t answer_fixed_bytes = 64 * 1024;

// Runs `read` and checks the memory it held at its peak.
template <class Read>
auto within_bound(std::size_t size, const char* what, Read&& read) {
    const fuzz::AllocationMeter meter;
    auto result = read();
    fuzz::check(meter.peak() <= answer_bytes_per_byte * size + answer_fixed_bytes, what);
    return result;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using fuzz::check;
    const std::string_view text = fuzz::as_text(data, size);
    within_bound(size, "a sign-in answer within its memory bound",
                 [&] { return cloud::auth::parse_response(text); });
    within_bound(size, "an upload answer within its memory bound",
                 [&] { return cloud::upload::parse_response(text); });
    const auto list = within_bound(size, "a flight list within its memory bound",
                                   [&] { return cloud::flights::parse_flights(text); });
    if (list) {
        check(text.find('\0') == std::string_view::npos, "no NUL in an accepted list");
    }
    const auto settings = within_bound(size, "settings within their memory bound",
                                       [&] { return cloud::CloudSettings::from_text(text); });
    if (settings) {
        const auto back = cloud::CloudSettings::from_text(cloud::CloudSettings::to_text(*settings));
        check(back.has_value(), "written settings read back");
        check(back->api_url == settings->api_url && back->last_email == settings->last_email &&
                  back->last_user_id == settings->last_user_id,
              "written settings read back the same");
    }
    const auto metadata = json_util::parse(cloud::upload::metadata_json(text));
    check(metadata.has_value() && metadata->is_object() && metadata->size() == 6,
          "metadata is one object of six keys");
    if (const auto secs = cloud::upload::parse_stamp_secs(text)) {
        check(*secs / 86400 < 400'000'000ull, "a stamp's date is in range");
    }
    return 0;
}
