// The flight list: its JSON rules, and the request against a loopback stand-in.
#include "cloud/flights.hpp"
#include "cloud_stub_server.hpp"

#include <gtest/gtest.h>
#include <variant>

namespace cloud_flights_test {

namespace {

using test_support::CloudReply;
using test_support::CloudRequest;
using test_support::CloudStubServer;

// The three entries cover a flight with only the required fields, one with every field plus an
// unknown key, and one whose optional fields are null.
TEST(CloudFlights, ParsesTheList) {
    auto list = cloud::flights::parse_flights(
        R"([{"id":"b","uploaded_at":"2025-03-01T10:00:00Z","size_bytes":10},)"
        R"({"id":"a","uploaded_at":"t","uploaded_by":"pilot","protocol":"MAVLink2",)"
        R"("vehicle_type":"Quadrotor","firmware_version":"ArduCopter 4.5.7",)"
        R"("session_start":"s","session_end":"e","duration_seconds":754,"size_bytes":0,)"
        R"("unknown":{"x":[1,2]}},)"
        R"({"id":"c","uploaded_at":"t","uploaded_by":null,"duration_seconds":null,)"
        R"("size_bytes":18446744073709551615}])");
    ASSERT_TRUE(list) << list.error();
    ASSERT_EQ(list->size(), 3u);
    EXPECT_EQ((*list)[0].id, "b"); // the server's order
    EXPECT_EQ((*list)[0].size_bytes, 10u);
    EXPECT_FALSE((*list)[0].uploaded_by);
    // A size of 0 is a valid value, and the unknown nested object leaves no trace in the result.
    const cloud::CloudFlight full{"a", "t", "pilot", "MAVLink2", "Quadrotor", "ArduCopter 4.5.7",
                                  "s", "e", 754,     0};
    EXPECT_EQ((*list)[1], full);
    // An explicit null reads the same as an absent key: the optional stays empty.
    EXPECT_FALSE((*list)[2].uploaded_by);
    EXPECT_FALSE((*list)[2].duration_seconds);
    // The largest unsigned 64-bit value has to arrive exactly; a detour through a double would
    // round it up to 2^64.
    EXPECT_EQ((*list)[2].size_bytes, 18446744073709551615u);

    // An empty array is a success with no flights, not an error, and blanks around it are allowed.
    auto empty = cloud::flights::parse_flights(" [ ] ");
    ASSERT_TRUE(empty);
    EXPECT_TRUE(empty->empty());
}

// One bad entry fails the whole answer; it is not dropped to leave a shorter list.
TEST(CloudFlights, RefusesTheWholeList) {
    const char* good = R"({"id":"ok","uploaded_at":"t","size_bytes":1})";
    struct Case {
        const char* name;
        std::string flight;
    };
    // Numbers are judged by how they are written: 2.0 is refused although its value is whole, and
    // 18446744073709551616 is refused because it is one more than 64 bits can hold.
    const Case cases[] = {
        {"missing id", R"({"uploaded_at":"t","size_bytes":1})"},
        {"missing uploaded_at", R"({"id":"x","size_bytes":1})"},
        {"missing size", R"({"id":"x","uploaded_at":"t"})"},
        {"null size", R"({"id":"x","uploaded_at":"t","size_bytes":null})"},
        {"negative size", R"({"id":"x","uploaded_at":"t","size_bytes":-1})"},
        {"fractional size", R"({"id":"x","uploaded_at":"t","size_bytes":1.5})"},
        {"whole number written as a fraction", R"({"id":"x","uploaded_at":"t","size_bytes":2.0})"},
        {"size beyond 64 bits",
         R"({"id":"x","uploaded_at":"t","size_bytes":18446744073709551616})"},
        {"negative duration",
         R"({"id":"x","uploaded_at":"t","size_bytes":1,"duration_seconds":-5})"},
        {"duration as text",
         R"({"id":"x","uploaded_at":"t","size_bytes":1,"duration_seconds":"5"})"},
        {"id as number", R"({"id":5,"uploaded_at":"t","size_bytes":1})"},
        {"null id", R"({"id":null,"uploaded_at":"t","size_bytes":1})"},
        {"optional text as number", R"({"id":"x","uploaded_at":"t","size_bytes":1,"protocol":2})"},
        {"key given twice", R"({"id":"x","id":"y","uploaded_at":"t","size_bytes":1})"},
        {"not an object", R"("x")"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The valid flight comes first, so a parser that returned what it had read before the
        // error would be caught here.
        EXPECT_FALSE(cloud::flights::parse_flights("[" + std::string(good) + "," + c.flight + "]"));
    }
    // These bodies fail as a whole: an array wrapped in an object, no text at all, a null, and a
    // second value after a complete array.
    for (const char* body : {R"({"flights":[]})", "", "null", "[] []"}) {
        SCOPED_TRACE(body);
        EXPECT_FALSE(cloud::flights::parse_flights(body));
    }
}

// Takes the failure out of an event. Another kind of event marks the test as failed and yields a
// default failure, so callers never dereference null; ASSERT_TRUE would not compile here, as it
// returns no value. The result is a copy, so the event may be a temporary.
cloud::CloudEvent::FlightsFailed failed(const cloud::CloudEvent& event) {
    const auto* f = std::get_if<cloud::CloudEvent::FlightsFailed>(&event.value);
    EXPECT_TRUE(f) << "expected a failure";
    return f ? *f : cloud::CloudEvent::FlightsFailed{};
}

TEST(CloudFlights, RequestAndFailureTexts) {
    CloudStubServer stub([](const CloudRequest&) {
        return CloudReply{200, R"([{"id":"f1","uploaded_at":"t","size_bytes":3}])"};
    });
    ASSERT_TRUE(stub.running());
    const cloud::CloudClient client{stub.base() + "//", "u", "op@example.com", "tok-7"};
    const auto ok = cloud::flights::request_flights(client);
    // Points into `ok`, which therefore has to stay a named variable for as long as `flights` is
    // used.
    const auto* flights = std::get_if<cloud::CloudEvent::Flights>(&ok.value);
    ASSERT_TRUE(flights);
    ASSERT_EQ(flights->flights.size(), 1u);
    EXPECT_EQ(flights->flights[0].id, "f1");
    const auto seen = stub.requests();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].method, "GET");
    EXPECT_EQ(seen[0].path, "/api/v1/flights"); // one slash before "api"
    EXPECT_EQ(seen[0].authorization, "Bearer tok-7");

    struct Case {
        const char* name;
        CloudReply reply;
        const char* error;
        // Empty when the HTTP exchange itself succeeded and only the content was wrong, as in the
        // last case.
        std::optional<long> status;
    };
    // A body is put after the status, as in "HTTP 500 Internal Server Error: database down";
    // without one the text starts with "server returned". Unlike at sign-in, a 401 body gets the
    // status in front too. 599 has no reason phrase, so its text ends with the number.
    const Case cases[] = {
        {"server fault with body",
         {500, "database down", "text/plain"},
         "HTTP 500 Internal Server Error: database down",
         500},
        {"expired token", {401, ""}, "server returned HTTP 401 Unauthorized", 401},
        {"expired token with body",
         {401, R"({"error":"expired"})"},
         R"(HTTP 401 Unauthorized: {"error":"expired"})",
         401},
        {"unknown status", {599, ""}, "server returned HTTP 599", 599},
        {"not the list", {200, R"({"flights":[]})"}, "parse: the answer is not a JSON array", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        stub.set_handler([&](const CloudRequest&) { return c.reply; });
        const auto f = failed(cloud::flights::request_flights(client));
        EXPECT_EQ(f.error, c.error);
        EXPECT_EQ(f.status, c.status);
    }
}

TEST(CloudFlights, FetchReportsOnTheChannel) {
    CloudStubServer stub([](const CloudRequest&) { return CloudReply{500, "boom", "text/plain"}; });
    auto events = std::make_shared<cloud::CloudChannel>();
    // The outcome is read from the channel, not from a return value, and carries the same text
    // that request_flights gives for such a reply.
    cloud::flights::fetch_flights({stub.base(), "u", "op@example.com", "t"}, events);
    // The wait ends as soon as an event is there; the 120 seconds only keep a lost event from
    // hanging the test.
    const auto event = events->pop_for(std::chrono::seconds(120));
    ASSERT_TRUE(event);
    EXPECT_EQ(failed(*event).error, "HTTP 500 Internal Server Error: boom");
}

} // namespace

} // namespace cloud_flights_test
