#pragma once
// The window's picture kept between frames, so that a frame draws only what changed
// (`FrameDamage`). Where the context can copy a part of the back buffer to the window
// (`SubBufferCopy`), the back buffer is never swapped and keeps the picture; else an offscreen
// colour buffer of the window's size (`GlCanvas`) keeps it and is copied to the back buffer before
// each swap (the back buffer's own pixels are undefined after a swap).
//
// UI thread only, with the window's OpenGL context current.
#include "app/shell/frame_damage.hpp"

#include <cstdint>
#include <optional>

namespace app {

// Copies parts of the window's back buffer to the window, without a swap (GLX's
// MESA_copy_sub_buffer, with an implied flush).
class SubBufferCopy {
public:
    // Found when the current context offers it.
    static std::optional<SubBufferCopy> find();
    // Copies `r` of a back buffer `height` pixels high.
    void copy(const PixelRect& r, int height) const;

private:
    using Copy = void (*)(void* display, unsigned long drawable, int x, int y, int w, int h);
    using Drawable = unsigned long (*)();
    void* display_ = nullptr;
    Drawable drawable_ = nullptr;
    Copy copy_ = nullptr;
};

class GlCanvas {
public:
    GlCanvas() = default;
    ~GlCanvas();
    GlCanvas(const GlCanvas&) = delete;
    GlCanvas& operator=(const GlCanvas&) = delete;

    // Ready to draw a frame of `width` x `height` pixels into the canvas; false when the context
    // cannot keep one (the frame is then drawn straight into the window). True in `fresh` when
    // the canvas was made anew and holds no picture yet.
    bool prepare(int width, int height, bool& fresh);
    // Draws go to the canvas from here on.
    void bind();
    // Copies the canvas to the window's back buffer, which draws go to from here on. False when
    // the copy failed (checked once): the canvas is given up and the frame must be drawn straight
    // into the window.
    bool present();
    // Lets go of the canvas (before the context goes); the next `prepare` makes a new one.
    void release();

private:
    bool failed_ = false;
    bool checked_ = false;
    int width_ = 0;
    int height_ = 0;
    std::uint32_t framebuffer_ = 0;
    std::uint32_t colour_ = 0;
};

// How many textures the window's context has had uploaded since the start (a changed count means
// some texture's pixels may have changed under an unchanged texture id).
std::uint64_t texture_uploads();
// Counts one upload.
void count_texture_upload();

} // namespace app
