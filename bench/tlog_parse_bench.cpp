// Receive-path throughput on a telemetry log file: the whole file is read into memory, then the
// streaming parser runs over it in 64 KiB chunks and every frame it hands up is decoded into its
// typed struct. The figure is the best of several runs, in MB/s of file bytes (10^6 bytes), so
// the codec can be compared with other MAVLink implementations on the same file.
//
//   tlog_parse_bench FILE [--runs N]       a recorded mav.tlog (or mav.tlog.raw, or any capture)
//   tlog_parse_bench --write FILE [--frames N] [--runs N]
//                                          writes a log of the benchmarks' telemetry stream to
//                                          FILE, then measures it
//
// A telemetry log is a sequence of records: an 8-byte big-endian time in microseconds, then one
// frame. The parser is not told about the time stamps: they reach it as stray bytes between the
// frames and are counted as dropped bytes. With --write, a frame count other than the number of
// frames written is an error (exit status 1).
#include "bench_stream.hpp"
#include "mavlink/parser.hpp"
#include "util/files.hpp"

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cstdint>
#include <fmt/format.h>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace {

constexpr std::size_t chunk_size = 64 * 1024;
constexpr int default_runs = 10;
constexpr std::size_t default_frames = 2'000'000;
constexpr std::uint64_t log_start_us = 1'767'225'600'000'000ULL; // 2026-01-01 00:00 UTC
constexpr std::uint64_t frame_gap_us = 20'000;                   // the stream's 50 Hz

struct Pass {
    double seconds = 0;
    mavlink::ParserStats stats;
    std::uint64_t folded = 0;
};

Pass parse_pass(std::span<const std::uint8_t> bytes) {
    mavlink::Parser parser;
    std::uint64_t folded = 0;
    const auto start = std::chrono::steady_clock::now();
    for (std::size_t at = 0; at < bytes.size(); at += chunk_size) {
        parser.feed(bytes.subspan(at, std::min(chunk_size, bytes.size() - at)),
                    [&](const mavlink::Frame& frame) { folded += bench_stream::decode(frame); });
    }
    const auto end = std::chrono::steady_clock::now();
    return {std::chrono::duration<double>(end - start).count(), parser.stats(), folded};
}

// The log of `frames` frames of the benchmarks' stream: one time-stamped record per frame, the
// stream's line noise as stray bytes between records.
std::string make_log(std::size_t frames) {
    std::string log;
    std::uint64_t us = log_start_us;
    bench_stream::telemetry_stream(frames, [&](const mavlink::Bytes& bytes, bool frame) {
        if (frame) {
            for (int shift = 56; shift >= 0; shift -= 8)
                log.push_back(static_cast<char>(us >> shift));
            us += frame_gap_us;
        }
        log.append(bytes.begin(), bytes.end());
    });
    return log;
}

struct Options {
    std::string file;
    bool write = false;
    int runs = default_runs;
    std::size_t frames = default_frames;
};

template <class T>
bool parse_positive(std::string_view text, T& out) {
    T value{};
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc() || end != text.data() + text.size() || value <= 0) return false;
    out = value;
    return true;
}

std::optional<Options> parse_args(int argc, char** argv) {
    Options options;
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        const bool has_value = i + 1 < argc;
        if (arg == "--runs" && has_value) {
            if (!parse_positive(argv[++i], options.runs)) return std::nullopt;
        } else if (arg == "--frames" && has_value) {
            if (!parse_positive(argv[++i], options.frames)) return std::nullopt;
        } else if (arg == "--write" && has_value && options.file.empty()) {
            options.write = true;
            options.file = argv[++i];
        } else if (!arg.starts_with("-") && options.file.empty()) {
            options.file = arg;
        } else {
            return std::nullopt;
        }
    }
    if (options.file.empty()) return std::nullopt;
    return options;
}

} // namespace

int main(int argc, char** argv) {
    const std::optional<Options> options = parse_args(argc, argv);
    if (!options) {
        fmt::print(stderr, "usage: tlog_parse_bench FILE [--runs N]\n"
                           "       tlog_parse_bench --write FILE [--frames N] [--runs N]\n");
        return 2;
    }
    if (options->write) {
        if (auto written = files::write_atomic(options->file, make_log(options->frames), false);
            !written) {
            fmt::print(stderr, "tlog_parse_bench: {}\n", written.error());
            return 1;
        }
    }
    const auto read = files::read_all(options->file);
    if (!read) {
        fmt::print(stderr, "tlog_parse_bench: {}\n", read.error());
        return 1;
    }
    const std::span bytes(reinterpret_cast<const std::uint8_t*>(read->data()), read->size());
    if (bytes.empty()) {
        fmt::print(stderr, "tlog_parse_bench: {} is empty\n", options->file);
        return 1;
    }

    Pass best;
    for (int run = 0; run < options->runs; ++run) {
        const Pass pass = parse_pass(bytes);
        if (run == 0 || pass.seconds < best.seconds) best = pass;
    }

    const auto& s = best.stats;
    const double mb = static_cast<double>(bytes.size()) / 1e6;
    fmt::print("{}: {:.2f} MB ({} bytes)\n", options->file, mb, bytes.size());
    fmt::print(
        "frames {}  dropped bytes {}  checksum errors {}  signed skipped {}  unknown ids {}\n",
        s.frames, s.garbage_bytes, s.crc_errors, s.signed_skipped, s.unknown_ids);
    fmt::print("best of {} runs ({} KiB chunks, parse + typed decode): {:.2f} ms, {:.0f} MB/s, "
               "{:.2f} M frames/s\n",
               options->runs, chunk_size / 1024, best.seconds * 1e3, mb / best.seconds,
               static_cast<double>(s.frames) / best.seconds / 1e6);
    if (options->write && s.frames != options->frames) {
        fmt::print(stderr, "tlog_parse_bench: {} frames parsed, {} written\n", s.frames,
                   options->frames);
        return 1;
    }
    return best.folded == ~std::uint64_t{0} ? 3 : 0; // keeps the decoded values alive
}
