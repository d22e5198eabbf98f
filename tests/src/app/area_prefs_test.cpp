// The preferences' way through the areas: every preference that a start restores into its area
// comes back unchanged when the application saves.
#include "app/app.hpp"
#include "app/area_prefs.hpp"
#include "app/prefs.hpp"
#include "app/services/prefs_notation.hpp"
#include "app_fakes.hpp"

#include <gtest/gtest.h>
#include <string>

namespace app_area_prefs_test {

namespace {

using prefs_notation::Value;

// The JSON text of a layer with one marker, as the overlay store writes it.
std::string one_marker_layer(std::string_view layer_id, std::string id, double lat) {
    timebase::ManualClock clock;
    overlay_api::OverlayStore store(clock);
    overlay_api::Item::Marker m;
    m.id = std::move(id);
    m.lat = lat;
    m.lon = 30.5;
    m.color = "#ff8c00";
    overlay_api::layer_add(store, layer_id, overlay_api::Item{m});
    return layer_id == overlay_api::ops_layer_id ? overlay_api::ops_items_json(store)
                                                 : overlay_api::layer_items_json(store, layer_id);
}

// Every preference away from its default, and consistent so that it can come back whole: the
// saved map view is the start view (the last fix at the last-fix zoom); the web-sharing row is
// switched off, so its server does not run (api_enabled false) while the proxy does, and the web
// keys describe the row; codes and favourites are in the order they are saved in; the markers are
// in the overlay store's own JSON.
app::AppPrefs every_preference_changed() {
    app::AppPrefs p;
    p.last_port = "/dev/ttyUSB1"; // the second port listed
    p.baud = 921600;
    p.theme = theme::Theme::Red;
    p.left_panel_open = false;
    p.console_open = true;
    p.active_tab = app::Tab::Logs;
    p.zoom = 1.5f;
    p.conn_mode = app::ConnMode::Tcp;
    p.net_addr = "tcp:10.0.0.5:5760";
    p.remote_pair_code = "ABCD-1234";
    p.last_fix_lat = 48.1;
    p.last_fix_lon = 11.5;
    p.map_lat = p.last_fix_lat;
    p.map_lon = p.last_fix_lon;
    p.map_zoom = app::last_fix_map_zoom;
    p.map_kind = tiles::MapKind::Terrain;
    p.show_heading_line = false;
    p.show_mgrs = false;
    p.show_ucs = true;
    p.show_feed = {false, true, false};
    p.fly_to_alt = "250";
    p.stream_preset = protocol::StreamPreset::Custom;
    p.stream_rates = {1, 2, 3, 4, 5};
    p.skip_version = "0.24.0";
    p.joy_mode = input::JoystickMode::CrsfOut;
    p.joy_throttle_style = input::ThrottleStyle::IncrCentered;
    p.joy_rate_hz = 50;
    p.joy_wide = true;
    p.joy_axis_codes = {{2, {input::AxisDest::Kind::RcCh, 4}}, {9, {input::AxisDest::Kind::Mx, 0}}};
    p.joy_button_codes = {{1, {input::ButtonDest::Kind::Bit, 3}},
                          {5, {input::ButtonDest::Kind::RcChLatch3, 7}}};
    p.joy_presets = {{"quad",
                      input::JoystickMode::ManualControl,
                      input::ThrottleStyle::HalfCentered,
                      {{3, {input::AxisDest::Kind::Mz, 0}}},
                      {{4, {input::ButtonDest::Kind::RcCh, 9}}}}};
    p.ffmpeg_path = "/opt/ffmpeg/bin/ffmpeg";
    proxy::ProxyOutputConfig web;
    web.kind = proxy::ProxyKind::SkarnVeldeWeb;
    web.host = "0.0.0.0";
    web.port = 9000;
    web.token = "tok";
    web.enabled = false;
    proxy::ProxyOutputConfig cat062;
    cat062.kind = proxy::ProxyKind::Cat062Server;
    cat062.host = "0.0.0.0";
    cat062.port = 8600;
    cat062.enabled = true;
    cat062.ekf_aid = true;
    cat062.track_id = 0x1234;
    cat062.sic = 3;
    p.proxy_outputs = {app::ProxyOutputPref::from_proxy(web),
                       app::ProxyOutputPref::from_proxy(cat062)};
    p.proxy_running = true;
    p.ops_markers = one_marker_layer(overlay_api::ops_layer_id, "flag-1", 50.1);
    p.api_enabled = false;
    p.http_port = 9000;
    p.ws_port = 9001;
    p.api_lan = true;
    p.api_token = "tok";
    p.param_favourites = {"ATC_RAT_RLL_P", "BATT_ARM_VOLT"};
    p.map_favourites = {{"field", 50.1, 30.2}};
    p.range_markers = one_marker_layer(overlay_api::range_layer_id, "range-1", 50.2);
    p.kml_layers = {"/maps/area.kml"};
    return p;
}

bool same_value(const Value& a, const Value& b) {
    if (a.kind != b.kind || a.text != b.text || a.keys != b.keys) return false;
    if (a.items.size() != b.items.size()) return false;
    for (std::size_t i = 0; i < a.items.size(); ++i)
        if (!same_value(a.items[i], b.items[i])) return false;
    return true;
}

// The record's keys whose values are the default record's (a preference added to the record
// shows up here until the record above changes it too).
std::vector<std::string> keys_left_at_default(const app::AppPrefs& p) {
    const auto changed = prefs_notation::parse(app::encode_prefs(p));
    const auto defaults = prefs_notation::parse(app::encode_prefs(app::AppPrefs{}));
    std::vector<std::string> out;
    if (!changed || !defaults || changed->keys != defaults->keys) return {"(unreadable record)"};
    for (std::size_t i = 0; i < changed->keys.size(); ++i)
        if (same_value(changed->items[i], defaults->items[i])) out.push_back(changed->keys[i]);
    return out;
}

TEST(AreaPrefs, EveryPreferenceComesBackFromItsArea) {
    const app::AppPrefs p = every_preference_changed();
    ASSERT_EQ(keys_left_at_default(p), std::vector<std::string>{});

    app_test::AppFixture f;
    f.ports = {{"/dev/ttyACM0", "Pixhawk"}, {"/dev/ttyUSB1", "Radio"}};
    app::App& a = f.create(app::encode_prefs(p));
    // A few of the areas as restored, so that a pair that reads and writes the wrong field of
    // both sides cannot pass.
    EXPECT_EQ(a.link.selected_port, 1u);
    EXPECT_EQ(a.shell.zoom, 1.5f);
    EXPECT_EQ(a.map.widget->zoom, app::last_fix_map_zoom);
    EXPECT_EQ(a.map.widget->kind, tiles::MapKind::Terrain);
    EXPECT_EQ(a.gamepad.joystick.mode, input::JoystickMode::CrsfOut);
    EXPECT_TRUE(a.sharing.proxy_running);
    EXPECT_FALSE(a.sharing.http_running);
    ASSERT_EQ(a.sharing.outputs.size(), 2u);
    EXPECT_EQ(a.sharing.outputs[1].track_id, std::optional<std::uint16_t>{0x1234});
    EXPECT_EQ(a.parameters.ui.favourites.count("BATT_ARM_VOLT"), 1u);

    a.save(f.store);
    EXPECT_EQ(*f.store.get(app::prefs_key), app::encode_prefs(p));
}

TEST(AreaPrefs, SavedInOrderOfCodeAndName) {
    app_test::AppFixture f;
    app::App& a = f.create();
    a.gamepad.joystick.axis_codes = {{9, {input::AxisDest::Kind::Mx, 0}},
                                     {2, {input::AxisDest::Kind::RcCh, 4}},
                                     {9, {input::AxisDest::Kind::My, 0}}};
    a.gamepad.joystick.button_codes = {{7, {input::ButtonDest::Kind::Bit, 1}},
                                       {0, {input::ButtonDest::Kind::Off, 0}}};
    a.parameters.ui.favourites = {"Z_LAST", "A_FIRST"};
    app::AppPrefs p;
    app::save_prefs(a.gamepad, p);
    app::save_prefs(a.parameters, p);
    // Equal codes keep their order.
    EXPECT_EQ(p.joy_axis_codes, (input::AxisCodes{{2, {input::AxisDest::Kind::RcCh, 4}},
                                                  {9, {input::AxisDest::Kind::Mx, 0}},
                                                  {9, {input::AxisDest::Kind::My, 0}}}));
    EXPECT_EQ(p.joy_button_codes, (input::ButtonCodes{{0, {input::ButtonDest::Kind::Off, 0}},
                                                      {7, {input::ButtonDest::Kind::Bit, 1}}}));
    EXPECT_EQ(p.param_favourites, (std::vector<std::string>{"A_FIRST", "Z_LAST"}));
}

TEST(AreaPrefs, TheGamepadEngineGetsTheSavedSettingsAndSavesItsOwn) {
    app::AppPrefs p;
    p.joy_mode = input::JoystickMode::ManualControl;
    p.joy_rate_hz = 25;
    app_test::AppFixture f;
    auto joystick = std::make_unique<app_test::FakeJoystick>(f.journal);
    app_test::FakeJoystick& pad = *joystick;
    f.services.joystick = std::move(joystick);
    app::App& a = f.create(app::encode_prefs(p));
    EXPECT_EQ(pad.current.mode, input::JoystickMode::ManualControl);
    EXPECT_EQ(pad.current.rate_hz, 25);

    // Changed in the engine (the Joystick tab edits its settings), not in the area.
    pad.current.mode = input::JoystickMode::CrsfOut;
    pad.current.axis_codes = {{4, {input::AxisDest::Kind::Mr, 0}},
                              {1, {input::AxisDest::Kind::Mz, 0}}};
    a.save(f.store);
    const auto saved = app::decode_prefs(*f.store.get(app::prefs_key));
    ASSERT_TRUE(saved);
    EXPECT_EQ(saved->joy_mode, input::JoystickMode::CrsfOut);
    EXPECT_EQ(saved->joy_rate_hz, 25);
    EXPECT_EQ(saved->joy_axis_codes, (input::AxisCodes{{1, {input::AxisDest::Kind::Mz, 0}},
                                                       {4, {input::AxisDest::Kind::Mr, 0}}}));
}

} // namespace

} // namespace app_area_prefs_test
