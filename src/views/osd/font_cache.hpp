#pragma once
// The OSD font atlas as a GUI texture: `FontCache` keeps the texture of the font last asked for
// and builds a new one only when another font is asked for. UI thread only.
#include "periph/osd_font.hpp"

#include <cstddef>
#include <cstdint>
#include <imgui.h>
#include <memory>
#include <span>
#include <string_view>

namespace views::osd {

// A texture in the GUI's texture manager; freed when the object is destroyed.
class Texture {
public:
    virtual ~Texture() = default;
    virtual ImTextureID id() const = 0;
};

// Makes textures from RGBA images with nearest-neighbour sampling both ways, coordinates clamped
// to the edge and no mipmaps, so glyphs stay sharp at every scale.
class TextureManager {
public:
    virtual ~TextureManager() = default;
    // Null when the texture cannot be made.
    virtual std::unique_ptr<Texture> create(std::string_view name,
                                            std::span<const std::uint8_t> rgba, std::size_t width,
                                            std::size_t height) = 0;
};

class FontCache {
public:
    // The atlas texture of font min(font_index, 4), whose bytes are `font`, valid for drawing in
    // this frame. Built (and the texture held before released, after the new one exists) only when
    // the clamped index differs from the held one. Null only while the manager cannot make a
    // texture; the next call tries again.
    ImTextureID texture(TextureManager& manager, std::size_t font_index, osd_font::Font font);

    // The index of the held font; meaningless while nothing is held.
    std::size_t font() const { return font_; }
    bool has_texture() const { return held_ != nullptr; }

private:
    std::size_t font_ = 0;
    std::unique_ptr<Texture> held_;
};

} // namespace views::osd
