// libFuzzer target for the packed parameter file ("@PARAM/param.pck") that the vehicle sends over
// MAVLink FTP.
//
// The input is decoded twice: as a whole image (any bytes: the decoder must fail cleanly or give
// a consistent table), and as a script that builds a well-formed image (names sharing a prefix
// with the entry before, the four value types, defaults when the header asks for them, zero
// padding between entries), which must decode to exactly the entries it was built from.
#include "ftp/mavlink_ftp_param_pck.hpp"
#include "fuzz_support.hpp"
#include "util/text_parse.hpp"

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <fuzzer/FuzzedDataProvider.h>
#include <string>
#include <vector>

namespace {

using fuzz::check;
using Bytes = std::vector<std::uint8_t>;

// Width and MAVLink type of each packed type code.
struct TypeInfo {
    std::size_t width;
    std::uint8_t param_type;
};
// Indexed directly by the packed type code, so slot 0 is a filler: the builder draws codes 1 to 4
// only. Codes 3 and 4 are both four bytes wide and differ only in how the bytes are read.
constexpr TypeInfo type_info[] = {{0, 0}, {1, 2}, {2, 4}, {4, 6}, {4, 9}};

// Reads little-endian bytes; `p` must hold the full width of the type. The narrowing cast restores
// the sign: for code 2, FE FF gives 0xFFFE, which becomes -2.
float value_of(std::uint8_t ptype, const std::uint8_t* p) {
    switch (ptype) {
    case 1:
        return static_cast<float>(static_cast<std::int8_t>(p[0]));
    case 2:
        return static_cast<float>(static_cast<std::int16_t>(p[0] | (p[1] << 8)));
    case 3:
        // The top byte is widened to unsigned before the shift, since 0x80 or more shifted by 24
        // does not fit an int. Integers beyond 2^24 round on the way to float, so 16777217 is
        // expected as 16777216.
        return static_cast<float>(static_cast<std::int32_t>(
            p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<std::uint32_t>(p[3]) << 24)));
    default:
        return std::bit_cast<float>(static_cast<std::uint32_t>(
            p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<std::uint32_t>(p[3]) << 24)));
    }
}

// With `==` a NaN would differ from itself and -0 would equal +0.
bool same_float(float a, float b) {
    return std::bit_cast<std::uint32_t>(a) == std::bit_cast<std::uint32_t>(b);
}

bool same_param(const protocol::Parameter& a, const protocol::Parameter& b) {
    return same_float(a.value, b.value) && a.param_type == b.param_type && a.index == b.index &&
           a.default_.has_value() == b.default_.has_value() &&
           (!a.default_ || same_float(*a.default_, *b.default_));
}

// Equal tables, values compared bit for bit (NaN included).
bool same_table(const protocol::ParamTable& a, const protocol::ParamTable& b) {
    // Equal sizes keep `j` from running past the end of `b`, as the loop tests only `i`.
    if (a.size() != b.size()) return false;
    for (auto i = a.begin(), j = b.begin(); i != a.end(); ++i, ++j)
        if (i->first != j->first || !same_param(i->second, j->second)) return false;
    return true;
}

void check_decoded(const mavlink_ftp::ParamPck& pck) {
    check(pck.decoded <= pck.announced, "no more entries than announced");
    // A repeated name counts as decoded again but replaces its record, so the table may be smaller
    // than the count.
    check(pck.params.size() <= pck.decoded, "one record per decoded entry at most");
    for (const auto& [name, param] : pck.params) {
        check(!name.empty(), "names are not empty");
        check(text_parse::check_utf8(name).has_value(), "names are UTF-8");
        check(param.index < pck.decoded, "index within the decoded entries");
    }
}

void decode_raw(const std::uint8_t* data, std::size_t size) {
    const auto decoded = mavlink_ftp::decode_param_pck({data, size});
    const auto parsed = mavlink_ftp::parse_param_pck({data, size});
    const auto loaded = mavlink_ftp::load_param_pck({data, size});
    check(decoded.has_value() == parsed.has_value(), "parse agrees with decode");
    if (!decoded) {
        check(!loaded.has_value(), "load fails where decode fails");
        return;
    }
    check_decoded(*decoded);
    check(same_table(*parsed, decoded->params), "parse gives the decoded table");
    if (loaded) check(same_table(*loaded, decoded->params), "load gives the decoded table");
    // An image cut off between entries can still decode, with fewer entries than announced; only
    // load turns that into a failure.
    check(loaded.has_value() == (decoded->decoded >= decoded->announced),
          "load refuses a short image");
}

void build_and_decode(FuzzedDataProvider& in) {
    const bool with_defaults = in.ConsumeBool();
    const auto count = in.ConsumeIntegralInRange<std::uint16_t>(0, 300);
    Bytes image = {static_cast<std::uint8_t>(with_defaults ? 0x1C : 0x1B), 0x67, 0, 0, 0, 0};
    // The count goes in low byte first: 300 is 0x012C, stored as 2C 01.
    image[2] = static_cast<std::uint8_t>(count & 0xFF);
    image[3] = static_cast<std::uint8_t>(count >> 8);

    protocol::ParamTable want;
    std::string previous;
    std::uint32_t entries = 0;
    // Input may run out before `count` is reached. The header then announces more than the image
    // holds, which the last check relies on.
    for (; entries < count && in.remaining_bytes() > 0; ++entries) {
        // A name of 1 to 16 characters that keeps up to 15 of the previous name's first bytes.
        const std::size_t shared =
            in.ConsumeIntegralInRange<std::size_t>(0, std::min<std::size_t>(previous.size(), 15));
        // At least one new character, so no name is empty even when nothing is shared. The longest
        // name is 15 + 16 = 31 bytes.
        const std::size_t suffix_len = in.ConsumeIntegralInRange<std::size_t>(1, 16);
        std::string name = previous.substr(0, shared);
        for (std::size_t k = 0; k < suffix_len; ++k)
            name.push_back(static_cast<char>(in.ConsumeIntegralInRange<int>('0', 'Z')));
        const auto ptype = in.ConsumeIntegralInRange<std::uint8_t>(1, 4);
        const TypeInfo info = type_info[ptype];
        const bool own_default = with_defaults && in.ConsumeBool();

        // Zero padding cannot be mistaken for an entry, because the type byte that follows is at
        // least 1.
        for (auto pad = in.ConsumeIntegralInRange<int>(0, 2); pad > 0; --pad)
            image.push_back(0);
        image.push_back(static_cast<std::uint8_t>(ptype | (own_default ? 0x10 : 0)));
        // Storing the length less one fits 1 to 16 into four bits. Three shared and four new
        // characters give 0x33.
        image.push_back(static_cast<std::uint8_t>(((suffix_len - 1) << 4) | shared));
        image.insert(image.end(), name.begin() + static_cast<long>(shared), name.end());
        std::uint8_t value[4] = {};
        std::uint8_t fallback[4] = {};
        for (std::size_t k = 0; k < info.width; ++k)
            value[k] = in.ConsumeIntegral<std::uint8_t>();
        image.insert(image.end(), value, value + info.width);
        if (own_default) {
            for (std::size_t k = 0; k < info.width; ++k)
                fallback[k] = in.ConsumeIntegral<std::uint8_t>();
            image.insert(image.end(), fallback, fallback + info.width);
        }

        protocol::Parameter param;
        param.value = value_of(ptype, value);
        param.param_type = info.param_type;
        // When the header asks for defaults, an entry without its own is expected to report its
        // value as the default.
        if (with_defaults) param.default_ = value_of(ptype, own_default ? fallback : value);
        // Taken before the insert, so a repeated name gets a new index: for A, B, A the indexes
        // are 0, 1, then 2 for the second A, while the table stays at two records.
        param.index = static_cast<std::uint16_t>(want.size());
        want.insert_or_assign(name, param);
        // Moved only after the last use of `name`; the next entry's shared prefix is cut from it.
        previous = std::move(name);
    }

    const auto decoded = mavlink_ftp::decode_param_pck(image);
    check(decoded.has_value(), "a well-formed image decodes");
    check_decoded(*decoded);
    // Compared with `entries`, not the table size, because repeated names count each time.
    check(decoded->announced == count && decoded->decoded == entries, "every entry decoded");
    check(same_table(decoded->params, want), "every entry decoded as built");
    // A count of 0 is complete as well: the bare six-byte header must load.
    check(mavlink_ftp::load_param_pck(image).has_value() == (entries == count),
          "load takes a complete image only");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    decode_raw(data, size);
    FuzzedDataProvider in(data, size);
    build_and_decode(in);
    return 0;
}
