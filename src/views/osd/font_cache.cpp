#include "views/osd/font_cache.hpp"

namespace osd_font {

ImTextureID FontCache::texture(TextureManager& manager, std::size_t font_index, Font font) {
    const std::size_t idx = clamp_index(font_index);
    if (held_ && font_ == idx) return held_->id();
    const std::vector<std::uint8_t> atlas = build_atlas(font);
    std::unique_ptr<Texture> fresh =
        manager.create(texture_name(idx), atlas, atlas_width, atlas_height);
    if (!fresh) return nullptr;
    held_ = std::move(fresh); // the old texture goes only now, after the new one was made
    font_ = idx;
    return held_->id();
}

} // namespace osd_font
