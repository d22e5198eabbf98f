#pragma once
// Fixtures of the parameter tests: a log record capture, gzip'd definition texts for a fixture
// built-in table, and small file helpers.
#include "log_capture.hpp"
#include "util/log.hpp"

#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <vector>
#include <zlib.h>

namespace param_test {

// Every log record of the process, from the first use on.
using LogCapture = test_support::LogCapture;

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
