// The browser client's files compiled into the program: none in this build, so the server looks
// for a development folder (ws_server::find_dist_dir) or answers the no-bundle text.
#include "web/routes.hpp"

namespace web {

std::span<const WebmapAsset> webmap_assets() {
    return {};
}

} // namespace web
