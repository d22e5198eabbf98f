#include "util/log.hpp"

#include <mutex>
#include <spdlog/cfg/env.h>
#include <spdlog/sinks/stdout_color_sinks.h>
#include <spdlog/spdlog.h>
#include <vector>

namespace logging {
namespace {

struct Registry {
    std::mutex mutex;
    std::vector<std::shared_ptr<spdlog::sinks::sink>> sinks;
    std::string pattern = "%Y-%m-%dT%H:%M:%S.%fZ %^%l%$ %n: %v";
    bool env_loaded = false;

    Registry() {
        // Coloured only on a terminal (the colour sink checks isatty itself).
        auto err = std::make_shared<spdlog::sinks::stderr_color_sink_mt>();
        sinks.push_back(err);
    }
};

Registry& registry() {
    static Registry r;
    return r;
}

} // namespace

std::shared_ptr<spdlog::logger> get(std::string_view target) {
    auto& r = registry();
    std::lock_guard lock(r.mutex);
    if (!r.env_loaded) {
        r.env_loaded = true;
        spdlog::cfg::load_env_levels();
    }
    const std::string name(target);
    if (auto existing = spdlog::get(name)) return existing;
    auto logger = std::make_shared<spdlog::logger>(name, r.sinks.begin(), r.sinks.end());
    logger->set_pattern(r.pattern, spdlog::pattern_time_type::utc);
    // initialize_logger applies the levels loaded from SPDLOG_LEVEL.
    spdlog::initialize_logger(logger);
    logger->set_pattern(r.pattern, spdlog::pattern_time_type::utc);
    return logger;
}

void add_sink(std::shared_ptr<spdlog::sinks::sink> sink) {
    auto& r = registry();
    std::lock_guard lock(r.mutex);
    sink->set_pattern(r.pattern);
    r.sinks.push_back(sink);
    spdlog::apply_all([&](const std::shared_ptr<spdlog::logger>& l) {
        l->sinks().push_back(sink);
        l->set_pattern(r.pattern, spdlog::pattern_time_type::utc);
    });
}

void set_pattern(const std::string& pattern) {
    auto& r = registry();
    std::lock_guard lock(r.mutex);
    r.pattern = pattern;
    spdlog::apply_all([&](const std::shared_ptr<spdlog::logger>& l) {
        l->set_pattern(pattern, spdlog::pattern_time_type::utc);
    });
}

void load_levels_from_env() { spdlog::cfg::load_env_levels(); }

} // namespace logging
