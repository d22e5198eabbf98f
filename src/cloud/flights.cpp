/*
 * Fetches the account's flight list on a worker thread and reports the outcome as one event, so
 * failures travel the same way as the list itself.
 */
#include "cloud/flights.hpp"

#include "cloud/http.hpp"
#include "util/jobs.hpp"
#include "util/log.hpp"

#include <fmt/format.h>

namespace cloud::flights {

CloudEvent request_flights(const CloudClient& client, const http_client::ClientFactory& http) {
    http::Request request;
    request.url = http::endpoint(client.api_url, "/api/v1/flights");
    request.bearer = client.token;
    request.timeout = http::request_timeout;
    auto answer = http::exchange(request, http);
    if (!answer) return {CloudEvent::FlightsFailed{http::describe(answer.error())}};
    // This failure alone carries the HTTP status; transport and parse failures have no refusal to
    // describe.
    if (!http::success(answer->status))
        return {CloudEvent::FlightsFailed{http::request_refusal(*answer), answer->status}};
    auto list = parse_flights(answer->body);
    if (!list) return {CloudEvent::FlightsFailed{fmt::format("parse: {}", list.error())}};
    return {CloudEvent::Flights{std::move(*list)}};
}

namespace {

// Shared by the worker and the could-not-start path, so both log a failure before it is pushed.
void report(const CloudEvent& event, CloudChannel& events) {
    if (const auto* failed = std::get_if<CloudEvent::FlightsFailed>(&event.value))
        logging::get("skarnvelde::cloud::flights")
            ->warn("cloud flights list failed: {}", failed->error);
    events.push(event); // refused once the channel is closed: nobody waits any more
}

} // namespace

void fetch_flights(CloudClient client, std::shared_ptr<CloudChannel> events) {
    // The client is moved into the job, which may outlive the caller, but `events` is copied
    // because the failure branch below still needs it on the calling thread.
    auto started = jobs::start("cloud-flights", [client = std::move(client), events] {
        report(request_flights(client), *events);
    });
    if (!started)
        report({CloudEvent::FlightsFailed{fmt::format("no worker thread: {}", started.error())}},
               *events);
}

} // namespace cloud::flights
