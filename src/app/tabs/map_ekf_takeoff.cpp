// The application side of the assisted launch: the feed engine ticks once a frame after the modal
// dialogs, then the wizard window draws over the vehicle state, the phone fix of the proxy's
// home-position GPS input and the map's terrain; what either returns is applied at once.
#include "app/app.hpp"
#include "app/tab_outcomes.hpp"
#include "views/ekf_takeoff/feed.hpp"
#include "views/ekf_takeoff/window.hpp"

#include <utility>

namespace app {

void App::tick_ekf_takeoff(Frame& frame) {
    views::ekf_takeoff::Outcomes out;
    views::ekf_takeoff::tick(map.takeoff, state, map.ui.show_ekf_takeoff, frame.now, out);
    apply_outcomes(*this, Tab::Map, frame, std::move(out));
}

void App::show_ekf_takeoff(Frame& frame) {
    if (!map.ui.show_ekf_takeoff) return;
    views::ekf_takeoff::EvalInputs in;
    in.now = frame.now;
    in.phone = services.proxy->nmea_fix();
    in.elevation = [this](double lat, double lon) { return map.widget->elevation_at(lat, lon); };
    apply_outcomes(*this, Tab::Map, frame,
                   views::ekf_takeoff::draw(map.ui.show_ekf_takeoff, map.takeoff, state, in));
}

} // namespace app
