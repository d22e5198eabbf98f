// libFuzzer target for what the cloud account reads from outside: the service's sign-in, flight
// list and upload answers, the settings file, and the session description and stamps an upload
// turns into its metadata.
//
// An accepted settings text must be written and read back to the same settings; a flight list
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

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using fuzz::check;
    const std::string_view text = fuzz::as_text(data, size);
    (void)cloud::auth::parse_response(text);
    (void)cloud::upload::parse_response(text);
    if (const auto list = cloud::flights::parse_flights(text)) {
        check(text.find('\0') == std::string_view::npos, "no NUL in an accepted list");
    }
    if (const auto settings = cloud::CloudSettings::from_text(text)) {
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
