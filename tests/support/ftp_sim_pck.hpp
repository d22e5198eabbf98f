#pragma once
// The packed parameter file ("@PARAM/param.pck") as the autopilot writes it, for the simulated
// vehicles to serve and the decoder's tests to read.
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

namespace test_support {

// A packed parameter file, names prefix-compressed as the autopilot writes them.
struct PckEntry {
    std::string name;
    std::uint8_t ptype = 4; // 1 i8, 2 i16, 3 i32, 4 f32
    double value = 0;
    std::optional<double> default_value{}; // written (with flag 0x10) when the file has defaults
};

inline std::vector<std::uint8_t>
build_param_pck(const std::vector<PckEntry>& entries, bool with_defaults,
                std::optional<std::uint16_t> announced = std::nullopt) {
    std::vector<std::uint8_t> out;
    auto put16 = [&](std::uint16_t v) {
        out.push_back(static_cast<std::uint8_t>(v));
        out.push_back(static_cast<std::uint8_t>(v >> 8));
    };
    auto put_value = [&](std::uint8_t ptype, double v) {
        std::uint8_t raw[4]{};
        std::size_t n = 4;
        if (ptype == 1) {
            raw[0] = static_cast<std::uint8_t>(static_cast<std::int8_t>(v));
            n = 1;
        } else if (ptype == 2) {
            const auto i = static_cast<std::int16_t>(v);
            std::memcpy(raw, &i, 2);
            n = 2;
        } else if (ptype == 3) {
            const auto i = static_cast<std::int32_t>(v);
            std::memcpy(raw, &i, 4);
        } else {
            const auto f = static_cast<float>(v);
            std::memcpy(raw, &f, 4);
        }
        out.insert(out.end(), raw, raw + n);
    };
    put16(with_defaults ? 0x671C : 0x671B);
    put16(announced.value_or(static_cast<std::uint16_t>(entries.size())));
    put16(0);
    std::string prev;
    for (const auto& e : entries) {
        std::size_t shared = 0;
        while (shared < 15 && shared < prev.size() && shared < e.name.size() &&
               prev[shared] == e.name[shared])
            ++shared;
        if (shared == e.name.size()) --shared; // at least one new byte
        const std::size_t suffix = e.name.size() - shared;
        const bool has_default = with_defaults && e.default_value.has_value();
        out.push_back(static_cast<std::uint8_t>(e.ptype | (has_default ? 0x10 : 0)));
        out.push_back(static_cast<std::uint8_t>(((suffix - 1) << 4) | shared));
        out.insert(out.end(), e.name.begin() + static_cast<std::ptrdiff_t>(shared), e.name.end());
        put_value(e.ptype, e.value);
        if (has_default) put_value(e.ptype, *e.default_value);
        prev = e.name;
    }
    return out;
}

} // namespace test_support
