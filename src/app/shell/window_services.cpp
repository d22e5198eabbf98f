// What the standard services take from the window: the tile and OSD font textures in its OpenGL
// context, and the desktop's browser for web addresses.
#include "app/shell/gl_textures.hpp"
#include "app/shell/window.hpp"

#include <SDL.h>

namespace app {

void add_window_services(Services& services) {
    services.map_config.texture_factory = gl_tile_textures();
    services.osd_textures = gl_osd_textures();
    // Only web addresses: the link texts come from parameter names and definitions.
    services.open_url = [](const std::string& url) {
        if (url.starts_with("https://") || url.starts_with("http://")) SDL_OpenURL(url.c_str());
    };
}

} // namespace app
