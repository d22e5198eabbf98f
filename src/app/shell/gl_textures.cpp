#include "app/shell/gl_textures.hpp"

#include "app/shell/gl_canvas.hpp"

#include <SDL_opengl.h>
#include <cstdint>

namespace app {
namespace {

// An uploaded RGBA texture (one level, clamped to the edge) with `filter` both ways; 0 when the
// image is short or no texture could be made.
GLuint upload(const std::uint8_t* pixels, std::size_t size, std::size_t w, std::size_t h,
              GLint filter) {
    if (w == 0 || h == 0 || size < w * h * 4) return 0;
    GLuint id = 0;
    glGenTextures(1, &id);
    if (id == 0) return 0;
    GLint previous = 0;
    glGetIntegerv(GL_TEXTURE_BINDING_2D, &previous);
    glBindTexture(GL_TEXTURE_2D, id);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, filter);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, filter);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    count_texture_upload();
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, static_cast<GLsizei>(w), static_cast<GLsizei>(h), 0,
                 GL_RGBA, GL_UNSIGNED_BYTE, pixels);
    glBindTexture(GL_TEXTURE_2D, static_cast<GLuint>(previous));
    return id;
}

ImTextureID as_texture_id(GLuint id) {
    return reinterpret_cast<ImTextureID>(static_cast<std::intptr_t>(id));
}

// A texture of the OpenGL context behind one of the texture interfaces (map tiles, OSD font);
// deleted with its holder.
template <class Interface>
class GlTexture final : public Interface {
public:
    explicit GlTexture(GLuint id) : id_(id) {}
    ~GlTexture() override { glDeleteTextures(1, &id_); }
    GlTexture(const GlTexture&) = delete;
    GlTexture& operator=(const GlTexture&) = delete;
    ImTextureID id() const override { return as_texture_id(id_); }

private:
    GLuint id_;
};

class GlTextures final : public map::TextureFactory {
public:
    std::shared_ptr<map::MapTexture> create(const image::RgbaImage& image,
                                            std::string_view) override {
        const GLuint id =
            upload(image.pixels.data(), image.pixels.size(), image.w, image.h, GL_LINEAR);
        if (id == 0) return nullptr;
        return std::make_shared<GlTexture<map::MapTexture>>(id);
    }
};

class GlOsdTextures final : public views::osd::TextureManager {
public:
    std::unique_ptr<views::osd::Texture> create(std::string_view,
                                                std::span<const std::uint8_t> rgba,
                                                std::size_t width, std::size_t height) override {
        // Nearest-neighbour keeps the glyphs' pixels sharp at every preview scale.
        const GLuint id = upload(rgba.data(), rgba.size(), width, height, GL_NEAREST);
        if (id == 0) return nullptr;
        return std::make_unique<GlTexture<views::osd::Texture>>(id);
    }
};

} // namespace

std::shared_ptr<map::TextureFactory> gl_tile_textures() {
    return std::make_shared<GlTextures>();
}

std::shared_ptr<views::osd::TextureManager> gl_osd_textures() {
    return std::make_shared<GlOsdTextures>();
}

} // namespace app
