#pragma once
// The map widget's tile textures in the window's OpenGL context.
#include "map/painter.hpp"

#include <memory>

namespace app {

// Makes tile textures with the current OpenGL context; used on the UI thread only. Each texture
// is deleted when the map widget lets go of it (at the latest when the application object is
// destroyed, before the window's context).
std::shared_ptr<map::TextureFactory> gl_tile_textures();

} // namespace app
