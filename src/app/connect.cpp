#include "app/app.hpp"

namespace app {

void App::connect() {}
void App::connect_crsf() {}
void App::connect_net() {}
bool App::reenumerate_ports() {
    return !ports.empty();
}
void App::start_elrs_fix() {}
void App::save_session_nickname(const std::string&, const std::string&) {}
void App::process_sharing_outcomes(const std::vector<views::sharing::Outcome>&) {}
void App::reject_proxy_loop(const std::string&) {}

} // namespace app
