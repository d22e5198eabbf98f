/*
 * Builds spdlog loggers that share one set of sinks and one record style, both kept in a Registry.
 * get creates a logger on the first request for its name, from the registry's current state. The
 * functions that change sinks or pattern update the registry for later loggers and then walk the
 * existing ones, so both agree. All of this happens under the registry's mutex. Without a pattern,
 * records are laid out by format_record.
 */
#include "util/log.hpp"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <ctime>
#include <fmt/format.h>
#include <mutex>
#include <optional>
#include <spdlog/cfg/helpers.h>
#include <spdlog/details/log_msg.h>
#include <spdlog/sinks/base_sink.h>
#include <spdlog/spdlog.h>
#include <unistd.h>
#include <vector>

namespace logging {
namespace {

// Standard error, written with one write call per record so that records of different threads
// never interleave inside a line.
class StderrSink final : public spdlog::sinks::base_sink<std::mutex> {
protected:
    // A short write is continued while base_sink holds its mutex, so no other record of this sink
    // lands between the pieces.
    void sink_it_(const spdlog::details::log_msg& msg) override {
        spdlog::memory_buf_t buf;
        formatter_->format(msg, buf);
        const char* p = buf.data();
        std::size_t left = buf.size();
        while (left > 0) {
            const ssize_t n = ::write(STDERR_FILENO, p, left);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) return; // a failed write loses this record only
            p += n;
            left -= static_cast<std::size_t>(n);
        }
    }
    // Nothing is buffered here between records, so there is nothing to flush.
    void flush_() override {}
};

class RecordFormatter final : public spdlog::formatter {
public:
    explicit RecordFormatter(bool colour) : colour_(colour) {}
    void format(const spdlog::details::log_msg& msg, spdlog::memory_buf_t& dest) override {
        const std::string record = format_record(
            msg.time, msg.level, std::string_view(msg.logger_name.data(), msg.logger_name.size()),
            std::string_view(msg.payload.data(), msg.payload.size()), colour_);
        dest.append(record.data(), record.data() + record.size());
    }
    // spdlog clones a formatter to give each sink its own, so the copy must keep the colour
    // choice.
    std::unique_ptr<spdlog::formatter> clone() const override {
        return std::make_unique<RecordFormatter>(colour_);
    }

private:
    bool colour_;
};

// What loggers created later must be given. The methods take no lock themselves: callers already
// hold the mutex, which is not recursive.
struct Registry {
    std::mutex mutex;
    std::shared_ptr<spdlog::sinks::sink> output = std::make_shared<StderrSink>();
    std::vector<std::shared_ptr<spdlog::sinks::sink>> extra;
    std::optional<std::string> pattern; // set only through set_pattern
    bool levels_loaded = false;

    std::vector<std::shared_ptr<spdlog::sinks::sink>> sinks() const {
        std::vector<std::shared_ptr<spdlog::sinks::sink>> all{output};
        all.insert(all.end(), extra.begin(), extra.end());
        return all;
    }

    // Formatters belong to the sinks, and the loggers share those, so styling one logger also
    // changes how the others print through them.
    void style(spdlog::logger& logger) const {
        if (pattern) {
            logger.set_pattern(*pattern, spdlog::pattern_time_type::utc);
        } else {
            logger.set_formatter(make_formatter(colour_forced()));
        }
    }
};

Registry& registry() {
    static Registry r;
    return r;
}

// The caller holds the mutex. An empty variable counts as unset and gives the default filter.
void load_levels_locked(Registry& r) {
    r.levels_loaded = true;
    const char* env = std::getenv(filter_env);
    spdlog::cfg::helpers::load_levels(env != nullptr && *env != '\0' ? std::string(env)
                                                                     : std::string(default_filter));
}

// Critical falls under ERROR. Names must stay within five characters, the width format_record pads
// to.
std::string_view level_name(spdlog::level::level_enum level) {
    switch (level) {
    case spdlog::level::trace:
        return "TRACE";
    case spdlog::level::debug:
        return "DEBUG";
    case spdlog::level::info:
        return "INFO";
    case spdlog::level::warn:
        return "WARN";
    default:
        return "ERROR";
    }
}

std::string_view level_colour(spdlog::level::level_enum level) {
    switch (level) {
    case spdlog::level::trace:
        return "\x1b[36m";
    case spdlog::level::debug:
        return "\x1b[34m";
    case spdlog::level::info:
        return "\x1b[32m";
    case spdlog::level::warn:
        return "\x1b[33m";
    default:
        return "\x1b[31m";
    }
}

} // namespace

std::string format_record(std::chrono::system_clock::time_point time,
                          spdlog::level::level_enum level, std::string_view target,
                          std::string_view message, bool colour) {
    // Rounds down, also for times before 1970, where a plain cast would round up towards zero.
    const auto secs = std::chrono::floor<std::chrono::seconds>(time);
    const std::time_t t = std::chrono::system_clock::to_time_t(secs);
    std::tm tm{};
    ::gmtime_r(&t, &tm);
    const std::string_view name = level_name(level);
    std::string out = fmt::format("[{:04}-{:02}-{:02}T{:02}:{:02}:{:02}Z ", tm.tm_year + 1900,
                                  tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec);
    if (colour) {
        out += level_colour(level);
        out += name;
        out += "\x1b[0m";
        // Counted from the name alone, since escape codes take no width: INFO gets 5 - 4 = 1
        // space, ERROR none. A longer name would wrap this unsigned count.
        out.append(5 - name.size(), ' ');
    } else {
        out += fmt::format("{:<5}", name);
    }
    out.push_back(' ');
    out += target;
    out += "] ";
    out.reserve(out.size() + message.size() + 1);
    // Continuation lines are indented by four spaces, so they never begin with the bracket that
    // opens a record.
    for (char c : message) {
        out.push_back(c);
        if (c == '\n') out += "    ";
    }
    out.push_back('\n');
    return out;
}

std::unique_ptr<spdlog::formatter> make_formatter(bool colour) {
    return std::make_unique<RecordFormatter>(colour);
}

// Only the exact text "always" turns colour on; whether the output is a terminal plays no part.
bool colour_forced() {
    const char* style = std::getenv(style_env);
    return style != nullptr && std::string_view(style) == "always";
}

std::shared_ptr<spdlog::logger> get(std::string_view target) {
    auto& r = registry();
    std::lock_guard lock(r.mutex);
    // The levels must be loaded before initialize_logger below applies them.
    if (!r.levels_loaded) load_levels_locked(r);
    const std::string name(target);
    // Lookup and registration share one lock, so two threads asking for the same new name get the
    // same logger; spdlog throws when a name is registered twice.
    if (auto existing = spdlog::get(name)) return existing;
    const auto sinks = r.sinks();
    auto logger = std::make_shared<spdlog::logger>(name, sinks.begin(), sinks.end());
    // initialize_logger registers the logger and applies the filter's level for its name.
    spdlog::initialize_logger(logger);
    // Must follow initialize_logger, which puts spdlog's own formatter on the sinks.
    r.style(*logger);
    return logger;
}

// The registry entry serves loggers made later, the walk those that exist. Restyling gives the new
// sink the current format in place of its own.
void add_sink(std::shared_ptr<spdlog::sinks::sink> sink) {
    auto& r = registry();
    std::lock_guard lock(r.mutex);
    r.extra.push_back(sink);
    spdlog::apply_all([&](const std::shared_ptr<spdlog::logger>& l) {
        l->sinks().push_back(sink);
        r.style(*l);
    });
}

void set_output(std::shared_ptr<spdlog::sinks::sink> sink) {
    auto& r = registry();
    std::lock_guard lock(r.mutex);
    const auto old = r.output;
    r.output = sink;
    spdlog::apply_all([&](const std::shared_ptr<spdlog::logger>& l) {
        auto& sinks = l->sinks();
        std::replace(sinks.begin(), sinks.end(), old, sink);
        // A logger that never had the old output, such as one registered outside get, receives the
        // new one in front and keeps its other sinks.
        if (std::find(sinks.begin(), sinks.end(), sink) == sinks.end())
            sinks.insert(sinks.begin(), sink);
        r.style(*l);
    });
}

// The pattern replaces the record format for existing and later loggers, and nothing here clears
// it again.
void set_pattern(const std::string& pattern) {
    auto& r = registry();
    std::lock_guard lock(r.mutex);
    r.pattern = pattern;
    spdlog::apply_all([&](const std::shared_ptr<spdlog::logger>& l) { r.style(*l); });
}

void load_levels_from_env() {
    auto& r = registry();
    std::lock_guard lock(r.mutex);
    load_levels_locked(r);
}

void apply_filter(std::string_view filter) {
    auto& r = registry();
    std::lock_guard lock(r.mutex);
    // Keeps a first get from loading the environment's filter over this one.
    r.levels_loaded = true;
    spdlog::cfg::helpers::load_levels(std::string(filter));
}

} // namespace logging
