// The browser client's files compiled into the program (none when the build had no emscripten),
// seen as the server's viewer files; without them the server looks for a development folder
// (ws_server::find_dist_dir) or answers the no-bundle text.
#include "dist_files.hpp"
#include "web/routes.hpp"

#include <vector>

namespace web {

std::span<const WebmapAsset> webmap_assets() {
    static const std::vector<WebmapAsset> table = [] {
        std::vector<WebmapAsset> out;
        for (const webmap::DistFile& file : webmap::dist_files())
            out.push_back({file.name, file.bytes});
        return out;
    }();
    return table;
}

} // namespace web
