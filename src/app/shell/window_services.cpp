// What the standard services take from the window: the tile and OSD font textures in its OpenGL
// context.
#include "app/shell/gl_textures.hpp"
#include "app/shell/window.hpp"

namespace app {

void add_window_services(Services& services) {
    services.map_config.texture_factory = gl_tile_textures();
    services.osd_textures = gl_osd_textures();
}

} // namespace app
