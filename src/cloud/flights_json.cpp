// The JSON of the flight list.
#include "cloud/flights.hpp"
#include "cloud/json_read.hpp"

namespace cloud::flights {
namespace {

using json_util::Json;

// Has three outcomes: an error for a wrong type, an empty optional for a missing or null key, and
// the number otherwise. Callers test the result first and the optional second.
Result<std::optional<std::uint64_t>> optional_count(const Json& object, const char* key) {
    const auto found = object.find(key);
    if (found == object.end() || found->is_null()) return std::optional<std::uint64_t>();
    // Only a whole, non-negative number that fits 64 bits: -1, 1.5 and 1e30 are refused.
    if (!found->is_number_unsigned()) return fail("`{}` is not an unsigned integer", key);
    return std::optional<std::uint64_t>(found->get<std::uint64_t>());
}

// Fills one record field by field and returns at the first bad one, so a partly filled flight
// never reaches the list.
Result<CloudFlight> read_flight(const Json& object) {
    if (!object.is_object()) return fail("a flight is not a JSON object");
    CloudFlight f;
    auto id = json_read::required_text(object, "id");
    if (!id) return Unexpected(std::move(id.error()));
    f.id = std::move(*id);
    auto at = json_read::required_text(object, "uploaded_at");
    if (!at) return Unexpected(std::move(at.error()));
    f.uploaded_at = std::move(*at);
    // Pairs each key with the address of its field in `f`, so one loop reads all six; `f` must
    // stay in place while the table is used. A new optional text needs one more row here.
    const std::pair<const char*, std::optional<std::string>*> texts[] = {
        {"uploaded_by", &f.uploaded_by},     {"protocol", &f.protocol},
        {"vehicle_type", &f.vehicle_type},   {"firmware_version", &f.firmware_version},
        {"session_start", &f.session_start}, {"session_end", &f.session_end}};
    for (const auto& [key, field] : texts) {
        auto value = json_read::optional_text(object, key, true);
        if (!value) return Unexpected(std::move(value.error()));
        *field = std::move(*value);
    }
    auto duration = optional_count(object, "duration_seconds");
    if (!duration) return Unexpected(std::move(duration.error()));
    f.duration_seconds = *duration;
    // Read with the optional reader and then required, so a null size is reported as missing too.
    // The test is on the optional and not on the number: a size of 0 is accepted.
    auto size = optional_count(object, "size_bytes");
    if (!size) return Unexpected(std::move(size.error()));
    if (!*size) return fail("missing field `size_bytes`");
    f.size_bytes = **size;
    return f;
}

} // namespace

// An empty array gives an empty list, which is a success.
Result<std::vector<CloudFlight>> parse_flights(std::string_view body) {
    auto parsed = json_read::parse_unique(body);
    if (!parsed) return Unexpected(std::move(parsed.error()));
    if (!parsed->is_array()) return fail("the answer is not a JSON array");
    // Not reserved from the array's length: "[[],[],...]" would reserve a whole record for every
    // three bytes of an answer that fails at its first item.
    std::vector<CloudFlight> out;
    for (const auto& item : *parsed) {
        auto flight = read_flight(item);
        // Every earlier item added one record, so the list's size is the failing item's index from
        // 0: a bad third flight reads "flight 2: ...". The flights already read are dropped with
        // the error.
        if (!flight) return fail("flight {}: {}", out.size(), flight.error());
        out.push_back(std::move(*flight));
    }
    return out;
}

} // namespace cloud::flights
