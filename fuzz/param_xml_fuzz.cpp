// libFuzzer target for the parameter definitions XML (`apm.pdef.xml`), read from a download or
// the definitions cache.
//
// The input is read as the XML text. The reader must fail with its message or give definitions
// whose names are bare (no group prefix) and whose enumeration codes and bitmask bits are unique.
#include "fuzz_support.hpp"
#include "params/param_meta.hpp"

#include <cstddef>
#include <cstdint>
#include <set>

namespace {

using fuzz::check;

template <class Code>
bool codes_unique(const std::vector<std::pair<Code, std::string>>& list) {
    std::set<Code> seen;
    for (const auto& entry : list)
        if (!seen.insert(entry.first).second) return false;
    return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto defs = param_meta::parse_xml(fuzz::as_text(data, size));
    if (!defs) {
        check(defs.error().starts_with("XML parse error: "), "the error names the XML");
        return 0;
    }
    for (const auto& [name, meta] : *defs) {
        check(!name.empty() && name.find(':') == std::string::npos, "bare names");
        check(codes_unique(meta.values), "enumeration codes are unique");
        check(codes_unique(meta.bitmask), "bitmask bits are unique");
    }
    return 0;
}
