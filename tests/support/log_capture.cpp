/*
 * Keeps the application's log records in memory so that tests can look them up by target. Sink
 * receives them from whichever thread logs and guards them with the mutex of spdlog's base_sink;
 * LogCapture and LogTarget hold no records and forward to the one sink. That sink is created and
 * registered on first use, so what was logged earlier is not kept.
 */
#include "log_capture.hpp"

#include "util/log.hpp"

#include <condition_variable>
#include <memory>
#include <mutex>
#include <spdlog/sinks/base_sink.h>

namespace test_support {
namespace {

class Sink final : public spdlog::sinks::base_sink<std::mutex> {
public:
    std::vector<LogRecord> records() {
        std::lock_guard lock(mutex_);
        return records_;
    }
    std::vector<LogRecord> take(std::string_view target) {
        std::lock_guard lock(mutex_);
        std::vector<LogRecord> taken;
        std::vector<LogRecord> kept;
        // Splits in one pass, keeping the order in both lists: with targets a, b, a, taking a
        // returns two records and leaves b.
        for (auto& r : records_)
            (r.target == target ? taken : kept).push_back(std::move(r));
        records_ = std::move(kept);
        return taken;
    }
    void clear() {
        std::lock_guard lock(mutex_);
        records_.clear();
    }
    bool wait_for(std::string_view target, std::string_view text,
                  std::chrono::milliseconds timeout) {
        std::unique_lock lock(mutex_);
        // The condition is tested before the first wait, so a record already kept returns at once.
        // Each new record, whatever its target, wakes it to test again.
        return kept_.wait_for(lock, timeout, [&] {
            for (const auto& r : records_)
                if (r.target == target && r.text == text) return true;
            return false;
        });
    }

protected:
    // base_sink calls this with mutex_ held, so it must not lock again. The message only views its
    // strings, hence the copies.
    void sink_it_(const spdlog::details::log_msg& msg) override {
        records_.push_back({std::string(msg.logger_name.begin(), msg.logger_name.end()), msg.level,
                            std::string(msg.payload.begin(), msg.payload.end())});
        kept_.notify_all();
    }
    void flush_() override {}

private:
    std::vector<LogRecord> records_;
    std::condition_variable kept_;
};

Sink& sink() {
    static const std::shared_ptr<Sink> s = [] {
        auto created = std::make_shared<Sink>();
        logging::add_sink(created);
        return created;
    }();
    return *s;
}

} // namespace

LogCapture& LogCapture::instance() {
    static LogCapture capture;
    // The object has no state; this call registers the sink, so capture starts here and not at the
    // first read.
    sink();
    return capture;
}

std::vector<LogRecord> LogCapture::records() const {
    return sink().records();
}

std::vector<LogRecord> LogCapture::take_records(std::string_view target) {
    return sink().take(target);
}

void LogCapture::clear() {
    sink().clear();
}

bool LogCapture::has(std::string_view target, std::string_view text, int level) const {
    for (const auto& r : sink().records())
        if (r.target == target && r.text == text && (level < 0 || r.level == level)) return true;
    return false;
}

bool LogCapture::wait_for(std::string_view target, std::string_view text,
                          std::chrono::milliseconds timeout) const {
    return sink().wait_for(target, text, timeout);
}

LogTarget::LogTarget(std::string target) : target_(std::move(target)) {
    LogCapture::instance();
}

std::vector<std::string> LogCapture::texts(std::string_view target,
                                           spdlog::level::level_enum level) const {
    std::vector<std::string> out;
    for (const auto& r : sink().records())
        if (r.target == target && r.level == level) out.push_back(r.text);
    return out;
}

std::vector<std::string> LogTarget::take() {
    std::vector<std::string> out;
    for (auto& r : LogCapture::instance().take_records(target_))
        out.push_back(std::move(r.text));
    return out;
}

std::vector<std::string> LogTarget::take(spdlog::level::level_enum level) {
    std::vector<std::string> out;
    // The level is checked after the removal, so a second take for another level finds only newer
    // records.
    for (auto& r : LogCapture::instance().take_records(target_))
        if (r.level == level) out.push_back(std::move(r.text));
    return out;
}

} // namespace test_support
