/*
 * Converts between the proxy's target and track types and CAT-062 records, leaving the bytes to
 * the asterix functions. Outgoing, a target state, the ids of a row and the time make one record,
 * encoded as a block of its own. Incoming, records that carry a track number and a plausible
 * position become tracks.
 */
#include "proxy/formats/cat062.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>

namespace proxy {
namespace {

// The accuracies every own track claims.
constexpr double position_accuracy_m = 5;
// 8.37 steps of the wire field, so 8 are written.
constexpr double position_accuracy_deg = 0.000044915558749550845; // 5 m
// 2.62 steps of 6.25 ft, so 3 are written and a receiver reads 18.75 ft.
constexpr double altitude_accuracy_ft = 16.4042;                  // 5 m
constexpr double velocity_accuracy_mps = 10;
constexpr double climb_accuracy_ftpm = 1593.75; // the largest figure the field holds

} // namespace

double seconds_of_day(timebase::WallTime time) {
    using namespace std::chrono;
    const auto since_epoch = duration_cast<microseconds>(time.time_since_epoch()).count();
    // The remainder takes the sign of the dividend, so a time before the epoch needs the added
    // day: -1 microsecond gives 86399.999999 s.
    constexpr std::int64_t day = 86'400'000'000;
    return static_cast<double>(((since_epoch % day) + day) % day) / 1e6;
}

asterix::Record own_track_record(const TargetState& target, const Cat062Ids& row,
                                 timebase::WallTime now) {
    const double alt_ft = target.alt * feet_per_metre;
    asterix::Record r;
    r.source = asterix::DataSource{row.sac.value_or(default_sac), row.sic.value_or(default_sic)};
    r.track_number = row.track_id.value_or(default_track_number);
    r.time_of_track = seconds_of_day(now);
    r.position = asterix::Position{target.lat, target.lon};
    r.velocity = asterix::Velocity{target.v_east, target.v_north};
    r.geometric_alt_ft = alt_ft;
    // Repeats the geometric altitude, but in steps of 25 ft instead of 6.25 ft once encoded.
    r.baro_alt = asterix::BarometricAltitude{true, alt_ft};
    // The factor 60 turns feet per second into feet per minute. A climb of 5 m/s gives 984,
    // written as 157 steps or 981.25 ft/min.
    r.rate_of_climb_ftpm = std::round(target.climb * feet_per_metre * 60);
    r.accuracies = asterix::Accuracies{
        asterix::Pair{position_accuracy_m, position_accuracy_m},
        asterix::Pair{position_accuracy_deg, position_accuracy_deg},
        altitude_accuracy_ft,
        asterix::Pair{velocity_accuracy_mps, velocity_accuracy_mps},
        climb_accuracy_ftpm,
    };
    return r;
}

Result<std::vector<std::uint8_t>> encode_state(const TargetState& target, const Cat062Ids& row,
                                               timebase::WallTime now) {
    const asterix::Record record = own_track_record(target, row, now);
    auto block = asterix::encode_block(std::span(&record, 1));
    if (!block) return fail("encode: {}", block.error());
    return block;
}

std::vector<Cat062Track> decode_tracks(std::span<const std::uint8_t> datagram) {
    std::vector<Cat062Track> out;
    asterix::BlockReader reader(datagram);
    while (reader.next_block()) {
        const std::size_t block_start = out.size();
        while (const auto r = reader.next_record()) {
            // Such a record is skipped alone; the rest of its block still counts.
            if (!r->track_number || !r->position) continue;
            // The wire field reaches 11520 degrees either way, so a record can decode and still
            // lie off the globe.
            if (std::abs(r->position->lat) > 90 || std::abs(r->position->lon) > 180) continue;
            Cat062Track track;
            track.track_number = *r->track_number;
            if (r->source) {
                track.sac = r->source->sac;
                track.sic = r->source->sic;
            }
            track.lat = r->position->lat;
            track.lon = r->position->lon;
            if (r->geometric_alt_ft) {
                // The geometric altitude wins over the barometric one; with neither, `alt_m` keeps
                // its default.
                track.alt_m = *r->geometric_alt_ft / feet_per_metre;
            } else if (r->baro_alt) {
                track.alt_m = r->baro_alt->ctba_ft / feet_per_metre;
            }
            if (r->accuracies && r->accuracies->apc)
                track.accuracy_m = std::max(r->accuracies->apc->first, r->accuracies->apc->second);
            out.push_back(track);
        }
        if (reader.failed()) {
            // Drops only the tracks added since this block began.
            out.resize(block_start); // a block counts whole or not at all
            break;
        }
    }
    return out;
}

} // namespace proxy
