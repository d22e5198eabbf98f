#pragma once
// One getter per logger: a module's `log.hpp` wraps module_logger<"target">() in a function, so
// each target name is written once and its logger is looked up once for the whole program.
//
//     inline const std::shared_ptr<spdlog::logger>& log() {
//         return logging::module_logger<"skarnvelde::engine">();
//     }
#include "util/log.hpp"

#include <cstddef>
#include <memory>
#include <string_view>

namespace logging {

// A target name as a template argument.
template <std::size_t N>
struct FixedString {
    char text[N] = {};
    constexpr FixedString(const char (&name)[N]) {
        for (std::size_t i = 0; i < N; ++i)
            text[i] = name[i];
    }
    constexpr std::string_view view() const { return {text, N - 1}; }
};

// The logger of `Target`, created on first use (see get) and kept.
template <FixedString Target>
const std::shared_ptr<spdlog::logger>& module_logger() {
    static const std::shared_ptr<spdlog::logger> logger = get(Target.view());
    return logger;
}

} // namespace logging
