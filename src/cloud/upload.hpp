#pragma once
// The upload of one recorded session folder: its regular files packed into "session.zip" in
// memory, a metadata record derived from its "session.json", both sent in one multipart POST to
// {server}/api/v1/flights under the bearer token.
#include "cloud/records.hpp"
#include "net/http_client.hpp"
#include "util/clock.hpp"
#include "util/result.hpp"

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace cloud::upload {

// A session folder whose regular files add up to more than this is refused before any is read:
// the archive is built in memory.
inline constexpr std::uint64_t max_session_bytes = std::uint64_t{2} << 30;

// Days since 1970-01-01 of a date; nothing before 1970 or for a month or day that does not exist.
std::optional<std::uint64_t> ymd_to_days(std::uint64_t year, std::uint64_t month,
                                         std::uint64_t day);

// Seconds since 1970-01-01 00:00:00 UTC of a session stamp: the folder form
// "2024-05-01_123456z" ("_" at byte 10) or the ISO form "2024-05-01T12:34:56Z" ("T" at byte 10).
// Separators and time ranges are not examined; the date must exist.
std::optional<std::uint64_t> parse_stamp_secs(std::string_view text);

// The metadata record of a "session.json" text (compact JSON, keys in alphabetical order, null
// for every value whose source is missing or not a string; all null when the text is not JSON).
std::string metadata_json(std::string_view session_json);

// "session.zip" of the folder's regular files (no sub-folders, no symbolic links, no recursion),
// in listing order, Deflate level 6, every entry stamped with `now`. Failures are the reason
// alone, without the "zip: " of the upload's error text.
Result<std::string> pack_session(const std::filesystem::path& folder, timebase::WallTime now);

// The answer's `flight_id` (required, a string; other keys ignored, a key given twice refused).
Result<std::string> parse_response(std::string_view body);

// Packs and sends the folder through a client from `http`; the flight id, or "zip: {}",
// "mime: {}", "http client: {}", "network: {}", "HTTP {}: {}", "server returned HTTP {}" or
// "parse: {}". Blocking (the request has 120 s).
Result<std::string> do_upload(const CloudClient& client, const std::filesystem::path& folder,
                              const http_client::ClientFactory& http = http_client::make_client);

// Starts a thread that runs `do_upload`, logs the result and sends `Uploaded` or `UploadFailed`
// on `events` (a closed channel is ignored); returns at once. When no thread can be started the
// failure is reported on `events` at once.
void upload_session(CloudClient client, std::filesystem::path folder,
                    std::shared_ptr<CloudChannel> events);

} // namespace cloud::upload
