/*
 * Uploads RGBA tile images as OpenGL 2D textures and hands them out through shared pointers. The
 * factory keeps no state: it works on whichever context is current, and that context must also be
 * current when the last pointer goes, since the destructor deletes the texture.
 */
#include "app/map_textures.hpp"

#include <SDL_opengl.h>
#include <cstdint>

namespace app {
namespace {

class GlTexture final : public map::MapTexture {
public:
    explicit GlTexture(GLuint id) : id_(id) {}
    ~GlTexture() override { glDeleteTextures(1, &id_); }
    // A copy would delete the same texture name twice.
    GlTexture(const GlTexture&) = delete;
    GlTexture& operator=(const GlTexture&) = delete;
    ImTextureID id() const override {
        return reinterpret_cast<ImTextureID>(static_cast<std::intptr_t>(id_));
    }

private:
    GLuint id_;
};

class GlTextures final : public map::TextureFactory {
public:
    std::shared_ptr<map::MapTexture> create(const map::RgbaImage& image,
                                            std::string_view) override {
        // Four bytes per pixel, counted in size_t: a 256 by 256 tile needs 262144. Fewer would let
        // the upload read past the buffer.
        if (image.w == 0 || image.h == 0 ||
            image.pixels.size() < std::size_t{image.w} * image.h * 4)
            return nullptr;
        GLuint id = 0;
        glGenTextures(1, &id);
        if (id == 0) return nullptr;
        GLint previous = 0;
        // Remembered and bound again after the upload, so other drawing code keeps its texture.
        glGetIntegerv(GL_TEXTURE_BINDING_2D, &previous);
        glBindTexture(GL_TEXTURE_2D, id);
        // OpenGL's default minifying filter expects mipmaps; only level 0 is uploaded, so the
        // filter must be set.
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
        glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
        glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, static_cast<GLsizei>(image.w),
                     static_cast<GLsizei>(image.h), 0, GL_RGBA, GL_UNSIGNED_BYTE,
                     image.pixels.data());
        glBindTexture(GL_TEXTURE_2D, static_cast<GLuint>(previous));
        return std::make_shared<GlTexture>(id);
    }
};

} // namespace

std::shared_ptr<map::TextureFactory> gl_tile_textures() {
    return std::make_shared<GlTextures>();
}

} // namespace app
