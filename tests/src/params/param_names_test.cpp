// Parameters looked up under either of the names a rename gave them.
#include "params/param_names.hpp"

#include <gtest/gtest.h>
#include <initializer_list>

namespace params_param_names_test {

namespace {

// Only the names matter to these tests; each entry gets the same value, 1.
protocol::ParamTable held(std::initializer_list<const char*> names) {
    protocol::ParamTable table;
    for (const char* name : names)
        table[name] = protocol::Parameter{.value = 1};
    return table;
}

TEST(ParamNames, HeldNameUnderEitherName) {
    struct Case {
        std::initializer_list<const char*> params;
        const char* asked;
        // No value means that the table holds neither the asked name nor its counterpart.
        std::optional<std::string_view> held;
    };
    // The lists inside the cases keep their backing arrays as long as the array itself lives,
    // because it is initialised directly from braces.
    const Case cases[] = {
        {{"GPS1_TYPE"}, "GPS_TYPE", "GPS1_TYPE"},
        {{"GPS1_TYPE"}, "GPS1_TYPE", "GPS1_TYPE"},
        {{"GPS_TYPE"}, "GPS1_TYPE", "GPS_TYPE"},
        {{"GPS_TYPE2"}, "GPS2_TYPE", "GPS_TYPE2"},
        {{"GPS2_TYPE"}, "GPS_TYPE2", "GPS2_TYPE"},
        {{"GPS_TYPE", "GPS1_TYPE"}, "GPS_TYPE", "GPS_TYPE"}, // the asked name first
        {{"GPS_TYPE", "GPS1_TYPE"}, "GPS1_TYPE", "GPS1_TYPE"},
        {{"GPS2_TYPE"}, "GPS1_TYPE", std::nullopt}, // another receiver
        {{}, "GPS_TYPE", std::nullopt},
        {{"GPS_PRIMARY"}, "GPS_PRIMARY", "GPS_PRIMARY"}, // never renamed
        {{}, "GPS_PRIMARY", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.asked);
        // The temporary table lasts until the whole comparison is done, so a returned view into
        // one of its keys can still be read.
        EXPECT_EQ(param_names::held_name(held(c.params), c.asked), c.held);
    }
}

} // namespace

} // namespace params_param_names_test
