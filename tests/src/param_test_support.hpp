#pragma once
// Fixtures of the parameter tests: a log record capture, gzip'd definition texts for a fixture
// built-in table, and small file helpers.
#include "util/log.hpp"

#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <spdlog/sinks/base_sink.h>
#include <string>
#include <vector>
#include <zlib.h>

namespace param_test {

struct Record {
    std::string target;
    spdlog::level::level_enum level;
    std::string text;
};

// Collects every log record of the process from the moment it is first used.
class LogCapture : public spdlog::sinks::base_sink<std::mutex> {
public:
    static LogCapture& instance() {
        static const std::shared_ptr<LogCapture> sink = [] {
            auto s = std::make_shared<LogCapture>();
            logging::add_sink(s);
            return s;
        }();
        return *sink;
    }
    void clear() {
        std::lock_guard lock(mutex_);
        records_.clear();
    }
    std::vector<Record> records() {
        std::lock_guard lock(mutex_);
        return records_;
    }
    // True when a record of the target has exactly this text (and level, when given).
    bool has(const std::string& target, const std::string& text, int level = -1) {
        for (const auto& r : records())
            if (r.target == target && r.text == text && (level < 0 || r.level == level))
                return true;
        return false;
    }

protected:
    void sink_it_(const spdlog::details::log_msg& msg) override {
        records_.push_back({std::string(msg.logger_name.begin(), msg.logger_name.end()), msg.level,
                            std::string(msg.payload.begin(), msg.payload.end())});
    }
    void flush_() override {}

private:
    std::vector<Record> records_;
};

inline std::vector<unsigned char> gzip(const std::string& text) {
    z_stream zs{};
    deflateInit2(&zs, Z_BEST_SPEED, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY);
    std::vector<unsigned char> out(deflateBound(&zs, text.size()) + 64);
    zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data()));
    zs.avail_in = static_cast<uInt>(text.size());
    zs.next_out = out.data();
    zs.avail_out = static_cast<uInt>(out.size());
    deflate(&zs, Z_FINISH);
    out.resize(zs.total_out);
    deflateEnd(&zs);
    return out;
}

inline void write_text(const std::filesystem::path& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
}

inline std::string read_text(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// A small definitions file whose one parameter tells which copy it came from.
inline std::string defs_xml(const std::string& marker) {
    return "<?xml version=\"1.0\"?><paramfile><vehicles><parameters name=\"V\">"
           "<param name=\"V:" +
           marker + "\" humanName=\"" + marker + "\"/></parameters></vehicles></paramfile>";
}

} // namespace param_test
