/*
 * Checks which received track is handed to the EKF as an estimate, given the configured rows and
 * the tracks read so far. A helper builds a row that aids, a second one alters copies of it, and a
 * table pairs rows and tracks with the track expected. One loop runs the table through
 * `ekf_aid_estimate` and compares position and accuracy.
 */
#include "proxy/ekf_aid.hpp"

#include <cmath>
#include <gtest/gtest.h>
#include <optional>
#include <vector>

namespace proxy_ekf_aid_test {

namespace {

using proxy::Cat062Track;
using proxy::ProxyKind;
using proxy::ProxyOutputConfig;

// A CAT-062 Server row aiding the EKF with own track `track_id`.
ProxyOutputConfig aid_row(std::optional<std::uint16_t> track_id) {
    ProxyOutputConfig row;
    row.kind = ProxyKind::Cat062Server;
    row.enabled = true;
    row.ekf_aid = true;
    row.track_id = track_id;
    return row;
}

// The row is taken by value, so the table can derive variants from `aid` without altering it for
// later cases.
template <class F>
ProxyOutputConfig changed(ProxyOutputConfig row, F&& change) {
    change(row);
    return row;
}

TEST(EkfAid, ChoosesTheOwnTrackOfTheFirstAidRow) {
    const Cat062Track own{0x1234, 0x0a, 0x0b, 50.1, 30.2, 12.5, std::nullopt};
    const Cat062Track other{7, 1, 2, 51.0, 31.0, 3.0, std::nullopt};
    const Cat062Track no_accuracy{0x1234, 0x0a, 0x0b, 50.3, 30.4, std::nullopt, std::nullopt};
    const Cat062Track own_again{0x1234, 0x0c, 0x0d, 49.0, 29.0, 1.0, std::nullopt};
    const ProxyOutputConfig aid = aid_row(0x1234);
    struct Case {
        const char* name;
        std::vector<ProxyOutputConfig> rows;
        std::vector<Cat062Track> tracks;
        std::optional<Cat062Track> want; // the track sent, NaN accuracy when it has none
    };
    // Only the first row that aids decides. Rows 99 and 0x1234 with just `own` received give
    // nothing, although the second row's track is there.
    const Case cases[] = {
        {"aid row and its track", {aid}, {other, own}, own},
        {"track without accuracy", {aid}, {no_accuracy}, no_accuracy},
        {"first track of the number", {aid}, {own, own_again}, own},
        {"no rows", {}, {own}, std::nullopt},
        {"no tracks", {aid}, {}, std::nullopt},
        {"own track not received", {aid}, {other}, std::nullopt},
        {"row switched off",
         {changed(aid, [](auto& r) { r.enabled = false; })},
         {own},
         std::nullopt},
        {"aid off", {changed(aid, [](auto& r) { r.ekf_aid = false; })}, {own}, std::nullopt},
        {"no own track number", {aid_row(std::nullopt)}, {own}, std::nullopt},
        {"not a CAT-062 server",
         {changed(aid, [](auto& r) { r.kind = ProxyKind::Cat062Client; }),
          changed(aid, [](auto& r) { r.kind = ProxyKind::Cat062Publish; })},
         {own},
         std::nullopt},
        {"rows that do not aid are passed over",
         {changed(aid_row(7), [](auto& r) { r.enabled = false; }), aid_row(std::nullopt), aid},
         {other, own},
         own},
        {"first aid row wins", {aid_row(7), aid}, {own, other}, other},
        {"a later aid row does not stand in", {aid_row(99), aid}, {own}, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto got = proxy::ekf_aid_estimate(c.rows, c.tracks);
        // Once both sides agree on having a value, an empty `got` means an empty `want`, and past
        // the `continue` both can be dereferenced.
        ASSERT_EQ(got.has_value(), c.want.has_value());
        if (!got) continue;
        EXPECT_EQ(got->lat, c.want->lat);
        EXPECT_EQ(got->lon, c.want->lon);
        if (c.want->accuracy_m) {
            EXPECT_EQ(got->acc_m, static_cast<float>(*c.want->accuracy_m));
        } else {
            // NaN is unequal to itself, so an equality check could not pass here.
            EXPECT_TRUE(std::isnan(got->acc_m));
        }
    }
}

} // namespace

} // namespace proxy_ekf_aid_test
