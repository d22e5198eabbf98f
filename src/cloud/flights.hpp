#pragma once
// The account's flight list: GET {server}/api/v1/flights under the bearer token.
#include "cloud/records.hpp"
#include "net/http_client.hpp"
#include "util/result.hpp"

#include <memory>
#include <string_view>
#include <vector>

namespace cloud::flights {

// The answer: a JSON array of flight objects. `id`, `uploaded_at` (strings) and `size_bytes`
// (unsigned integer) are required; the others may be missing or null; other keys are ignored. A
// key given twice, a wrong type, or a negative or fractional count fails the whole list.
Result<std::vector<CloudFlight>> parse_flights(std::string_view body);

// Requests the list through a client from `http` and returns the event to report: `Flights` in
// the server's order, or `FlightsFailed` with "http client: {}", "network: {}", "HTTP {}: {}",
// "server returned HTTP {}" or "parse: {}" (and the HTTP status when the server refused).
// Blocking (up to 15 s).
CloudEvent request_flights(const CloudClient& client,
                           const http_client::ClientFactory& http = http_client::make_client);

// Starts a thread that runs `request_flights`, logs a failure and sends exactly one event on
// `events` (a closed channel is ignored); returns at once. When no thread can be started the
// failure is reported on `events` at once.
void fetch_flights(CloudClient client, std::shared_ptr<CloudChannel> events);

} // namespace cloud::flights
