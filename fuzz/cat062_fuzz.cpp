// libFuzzer target for the CAT-062 datagrams a CAT-062 Server row receives, and for the own track
// a CAT-062 sender writes.
//
// The input is used two ways:
//   - as a datagram: every block read from it holds records that encode again and read back as
//     the same records; the tracks are the records with a track number and a position on the
//     globe, in order;
//   - as a vehicle state and row ids: when the own track encodes, it is one block that reads back
//     as one track with the row's ids and a position within half a step of the vehicle's.
// A failed check aborts, which libFuzzer reports as a crash.
#include "fuzz_support.hpp"
#include "proxy/formats/asterix.hpp"
#include "proxy/formats/cat062.hpp"

#include <chrono>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <fuzzer/FuzzedDataProvider.h>
#include <span>
#include <vector>

namespace {

using fuzz::check;

void one_datagram(std::span<const std::uint8_t> data) {
    namespace ax = proxy::asterix;
    const auto blocks = ax::decode_blocks(data);
    std::size_t with_track = 0;
    for (const ax::Block& block : blocks) {
        if (block.category != ax::cat062) {
            check(block.records.empty(), "a foreign block is not read");
            continue;
        }
        const auto again = ax::encode_block(block.records);
        check(again.has_value(), "decoded records encode");
        const auto back = ax::decode_blocks(*again);
        check(back.size() == 1 && back[0].records == block.records,
              "and read back as the same records");
        for (const ax::Record& r : block.records)
            if (r.track_number && r.position && std::abs(r.position->lat) <= 90 &&
                std::abs(r.position->lon) <= 180)
                ++with_track;
    }
    const auto tracks = proxy::decode_tracks(data);
    check(tracks.size() == with_track, "one track for each record with a number and a position");
    for (const proxy::Cat062Track& t : tracks)
        check(std::abs(t.lat) <= 90 && std::abs(t.lon) <= 180, "tracks lie on the globe");
}

void own_track(FuzzedDataProvider& in) {
    proxy::TargetState target;
    target.lat = in.ConsumeFloatingPointInRange(-90.0, 90.0);
    target.lon = in.ConsumeFloatingPointInRange(-180.0, 180.0);
    target.alt = in.ConsumeFloatingPoint<double>();
    target.v_east = in.ConsumeFloatingPoint<double>();
    target.v_north = in.ConsumeFloatingPoint<double>();
    target.climb = in.ConsumeFloatingPoint<double>();
    proxy::Cat062Ids row;
    if (in.ConsumeBool()) row.track_id = in.ConsumeIntegral<std::uint16_t>();
    if (in.ConsumeBool()) row.sac = in.ConsumeIntegral<std::uint8_t>();
    if (in.ConsumeBool()) row.sic = in.ConsumeIntegral<std::uint8_t>();
    // Any time within some 35 years of the epoch (further out, nanoseconds overflow).
    constexpr std::int64_t span_us = std::int64_t{1} << 50;
    const timebase::WallTime now{
        std::chrono::microseconds(in.ConsumeIntegralInRange<std::int64_t>(-span_us, span_us))};

    const auto bytes = proxy::encode_state(target, row, now);
    if (!bytes) return; // a value beyond its field
    const auto tracks = proxy::decode_tracks(*bytes);
    check(tracks.size() == 1, "the own track reads back as one track");
    const proxy::Cat062Track& t = tracks[0];
    check(t.track_number == row.track_id.value_or(proxy::default_track_number) &&
              t.sac == row.sac.value_or(proxy::default_sac) &&
              t.sic == row.sic.value_or(proxy::default_sic),
          "with the row's ids");
    const double half_step = 90.0 / 33554432.0 + 1e-12;
    check(std::abs(t.lat - target.lat) <= half_step && std::abs(t.lon - target.lon) <= half_step,
          "at the vehicle's position");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    one_datagram(std::span(data, size));
    FuzzedDataProvider in(data, size);
    own_track(in);
    return 0;
}
