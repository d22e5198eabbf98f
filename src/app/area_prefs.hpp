#pragma once
// Each area's part of the preferences (prefs.hpp): `restore_prefs(area, prefs)` takes it from the
// record read at start-up, `save_prefs(area, prefs)` puts it back into the record to be written.
// A preference is a field of `AppPrefs` (with its key in the field table of prefs.cpp) and one line
// of its area's pair here.
//
// The pairs only copy and convert. What the application does around them (fonts, the port scan,
// the map widget, the proxy, the gamepad engine, ffmpeg's path) stays in `App::restore` and
// `App::save`, which call the pairs in the order of the start-up's effects.
#include "app/areas.hpp"
#include "app/prefs.hpp"

namespace app {

// Theme, GUI zoom (within the zoom limits; 1 when not a number), the HUD side panel, the tab.
void restore_prefs(ShellArea& shell, const AppPrefs& prefs);
void save_prefs(const ShellArea& shell, AppPrefs& prefs);

// Whether the console panel is open.
void restore_prefs(ConsoleArea& console, const AppPrefs& prefs);
void save_prefs(const ConsoleArea& console, AppPrefs& prefs);

// The connection bar's form and the stream rates. The saved port is selected among `link.ports`
// (listed before), else the first; a port that is no longer listed is saved as no port.
void restore_prefs(LinkArea& link, const AppPrefs& prefs);
void save_prefs(const LinkArea& link, AppPrefs& prefs);

// The release the operator chose to skip.
void restore_prefs(UpdateArea& update, const AppPrefs& prefs);
void save_prefs(const UpdateArea& update, AppPrefs& prefs);

// The output rows and whether the proxy runs. A record without a web-sharing row gets one first,
// made from the older web API keys (api_lan, http_port, api_token, api_enabled); the saved keys
// describe the first web-sharing row again, and api_enabled whether its server runs.
void restore_prefs(SharingArea& sharing, const AppPrefs& prefs);
void save_prefs(const SharingArea& sharing, AppPrefs& prefs);

// The favourite parameters.
void restore_prefs(ParametersArea& parameters, const AppPrefs& prefs);
void save_prefs(const ParametersArea& parameters, AppPrefs& prefs);

// The map widget's layer kind, overlays shown, operations and range markers (into the widget's
// overlay store), the favourite places, the KML layers, the fly-to altitude and the last fix.
// The widget exists already, built at `start_view(prefs)`; its centre and zoom are saved.
void restore_prefs(MapArea& map, const AppPrefs& prefs);
void save_prefs(const MapArea& map, AppPrefs& prefs);

// The gamepad settings; saved with the axis and button codes in ascending code order.
void restore_prefs(GamepadArea& gamepad, const AppPrefs& prefs);
void save_prefs(const GamepadArea& gamepad, AppPrefs& prefs);

// The ffmpeg program.
void restore_prefs(VideoArea& video, const AppPrefs& prefs);
void save_prefs(const VideoArea& video, AppPrefs& prefs);

} // namespace app
