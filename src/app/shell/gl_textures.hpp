#pragma once
// The map widget's tile textures and the OSD font atlas in the window's OpenGL context.
#include "ui/map/painter.hpp"
#include "views/osd/font_cache.hpp"

#include <memory>

namespace app {

// Makes tile textures with the current OpenGL context; used on the UI thread only. Each texture
// is deleted when the map widget lets go of it (at the latest when the application object is
// destroyed, before the window's context).
std::shared_ptr<map::TextureFactory> gl_tile_textures();

// Makes OSD font atlas textures (nearest-neighbour sampling, clamp to edge, no mipmaps) with the
// current OpenGL context; UI thread only. Each texture is deleted with its holder (the OSD tab's
// state, destroyed with the application object before the window's context).
std::shared_ptr<views::osd::TextureManager> gl_osd_textures();

} // namespace app
