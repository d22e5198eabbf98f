#include "views/osd/font_cache.hpp"

namespace views::osd {

ImTextureID FontCache::texture(TextureManager& manager, std::size_t font_index,
                               osd_font::Font font) {
    const std::size_t idx = osd_font::clamp_index(font_index);
    if (held_ && font_ == idx) return held_->id();
    const std::vector<std::uint8_t> atlas = osd_font::build_atlas(font);
    std::unique_ptr<Texture> fresh = manager.create(osd_font::texture_name(idx), atlas,
                                                    osd_font::atlas_width, osd_font::atlas_height);
    if (!fresh) return nullptr;
    held_ = std::move(fresh); // the old texture goes only now, after the new one was made
    font_ = idx;
    return held_->id();
}

} // namespace views::osd
