/*
 * Keeps the window's picture between frames in one of two ways. `SubBufferCopy` looks up the GLX
 * calls and copies rectangles of the back buffer straight to the window. `GlCanvas` draws into a
 * framebuffer object instead: `prepare` makes it or keeps it, `bind` sends draws to it, and
 * `present` copies it to the back buffer, in that order for each frame. Once making or copying the
 * canvas has failed, `prepare` refuses from then on. The upload count is separate state, raised by
 * whoever uploads a texture and compared between frames.
 */
#include "app/shell/gl_canvas.hpp"

#include "app/shell/log.hpp"

#include <SDL.h>
#include <SDL_opengl.h>
#include <X11/Xlib.h>
#include <atomic>
#include <string_view>

namespace app {
namespace {

// Relaxed order is enough for its uses: it is a bare count and publishes no other data.
std::atomic<std::uint64_t> uploads{0};

// The framebuffer-object calls, looked up once from the current context (OpenGL 3.0 and later).
struct FramebufferCalls {
    PFNGLGENFRAMEBUFFERSPROC gen_framebuffers = nullptr;
    PFNGLDELETEFRAMEBUFFERSPROC delete_framebuffers = nullptr;
    PFNGLBINDFRAMEBUFFERPROC bind_framebuffer = nullptr;
    PFNGLFRAMEBUFFERRENDERBUFFERPROC framebuffer_renderbuffer = nullptr;
    PFNGLCHECKFRAMEBUFFERSTATUSPROC check_framebuffer_status = nullptr;
    PFNGLGENRENDERBUFFERSPROC gen_renderbuffers = nullptr;
    PFNGLDELETERENDERBUFFERSPROC delete_renderbuffers = nullptr;
    PFNGLBINDRENDERBUFFERPROC bind_renderbuffer = nullptr;
    PFNGLRENDERBUFFERSTORAGEPROC renderbuffer_storage = nullptr;
    PFNGLBLITFRAMEBUFFERPROC blit_framebuffer = nullptr;

    template <class F>
    static bool load(F& f, const char* name) {
        f = reinterpret_cast<F>(SDL_GL_GetProcAddress(name));
        return f != nullptr;
    }
    bool load_all() {
        return load(gen_framebuffers, "glGenFramebuffers") &&
               load(delete_framebuffers, "glDeleteFramebuffers") &&
               load(bind_framebuffer, "glBindFramebuffer") &&
               load(framebuffer_renderbuffer, "glFramebufferRenderbuffer") &&
               load(check_framebuffer_status, "glCheckFramebufferStatus") &&
               load(gen_renderbuffers, "glGenRenderbuffers") &&
               load(delete_renderbuffers, "glDeleteRenderbuffers") &&
               load(bind_renderbuffer, "glBindRenderbuffer") &&
               load(renderbuffer_storage, "glRenderbufferStorage") &&
               load(blit_framebuffer, "glBlitFramebuffer");
    }
};

// The table is filled on the first call, so a context must be current by then; the result, found
// or not, holds for the rest of the program.
const FramebufferCalls* calls() {
    static const FramebufferCalls loaded = [] {
        FramebufferCalls c;
        // `blit_framebuffer` doubles as the mark of a complete table: one missing call clears it,
        // and callers then get null rather than a partly filled table.
        if (!c.load_all()) c.blit_framebuffer = nullptr;
        return c;
    }();
    return loaded.blit_framebuffer != nullptr ? &loaded : nullptr;
}

} // namespace

std::optional<SubBufferCopy> SubBufferCopy::find() {
    using CurrentDisplay = void* (*)();
    using Extensions = const char* (*)(void* display, int screen);
    const auto current_display =
        reinterpret_cast<CurrentDisplay>(SDL_GL_GetProcAddress("glXGetCurrentDisplay"));
    const auto extensions =
        reinterpret_cast<Extensions>(SDL_GL_GetProcAddress("glXQueryExtensionsString"));
    SubBufferCopy found;
    found.drawable_ = reinterpret_cast<Drawable>(SDL_GL_GetProcAddress("glXGetCurrentDrawable"));
    found.copy_ = reinterpret_cast<Copy>(SDL_GL_GetProcAddress("glXCopySubBufferMESA"));
    // Only a GLX context has a current display (none under EGL).
    if (current_display == nullptr || extensions == nullptr || found.drawable_ == nullptr ||
        found.copy_ == nullptr)
        return std::nullopt;
    found.display_ = current_display();
    // A drawable of 0 means that no window is current, so there would be nothing to copy to.
    if (found.display_ == nullptr || found.drawable_() == 0) return std::nullopt;
    const char* list =
        extensions(found.display_, DefaultScreen(static_cast<Display*>(found.display_)));
    if (list == nullptr) return std::nullopt;
    const std::string_view names(list);
    const std::string_view wanted = "GLX_MESA_copy_sub_buffer";
    for (std::size_t at = names.find(wanted); at != std::string_view::npos;
         at = names.find(wanted, at + 1)) {
        // The match must end at a space or at the end of the list, so a longer name that merely
        // starts with the wanted one is passed over and the search goes on.
        const std::size_t end = at + wanted.size();
        if (end == names.size() || names[end] == ' ') {
            window_log()->debug("frames copied to the window in parts (GLX_MESA_copy_sub_buffer)");
            return found;
        }
    }
    return std::nullopt;
}

void SubBufferCopy::copy(const PixelRect& r, int height) const {
    if (r.empty()) return;
    // GLX counts rows from the bottom, `PixelRect` from the top: with a height of 600, rows 32 to
    // 64 start at y = 600 - 64 = 536 and are 32 high. The drawable is asked for again at each
    // copy.
    copy_(display_, drawable_(), r.x0, height - r.y1, r.x1 - r.x0, r.y1 - r.y0);
}

std::uint64_t texture_uploads() {
    return uploads.load(std::memory_order_relaxed);
}

void count_texture_upload() {
    uploads.fetch_add(1, std::memory_order_relaxed);
}

GlCanvas::~GlCanvas() {
    release();
}

// Can be called repeatedly: the ids are zeroed, so a second call, such as the destructor's,
// deletes nothing. `failed_` and `checked_` are kept, so a canvas given up stays given up.
void GlCanvas::release() {
    const FramebufferCalls* gl = calls();
    if (gl == nullptr) return;
    if (framebuffer_ != 0) gl->delete_framebuffers(1, &framebuffer_);
    if (colour_ != 0) gl->delete_renderbuffers(1, &colour_);
    framebuffer_ = 0;
    colour_ = 0;
    width_ = 0;
    height_ = 0;
}

bool GlCanvas::prepare(int width, int height, bool& fresh) {
    fresh = false;
    // An empty size is refused without setting `failed_`, so a later frame with a real size can
    // still get a canvas.
    if (failed_ || width <= 0 || height <= 0) return false;
    if (framebuffer_ != 0 && width == width_ && height == height_) return true;
    const FramebufferCalls* gl = calls();
    if (gl == nullptr) {
        failed_ = true;
        window_log()->info(
            "no offscreen canvas (no framebuffer objects): every frame is drawn whole");
        return false;
    }
    // On a resize the old buffer goes first, and its picture with it; `fresh` then tells the
    // caller to draw everything.
    release();
    gl->gen_framebuffers(1, &framebuffer_);
    gl->gen_renderbuffers(1, &colour_);
    gl->bind_renderbuffer(GL_RENDERBUFFER, colour_);
    gl->renderbuffer_storage(GL_RENDERBUFFER, GL_RGBA8, width, height);
    gl->bind_renderbuffer(GL_RENDERBUFFER, 0);
    gl->bind_framebuffer(GL_FRAMEBUFFER, framebuffer_);
    gl->framebuffer_renderbuffer(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_RENDERBUFFER, colour_);
    const GLenum status = gl->check_framebuffer_status(GL_FRAMEBUFFER);
    // The window's framebuffer is bound again before the status is looked at, because after a
    // failure the caller draws straight into the window.
    gl->bind_framebuffer(GL_FRAMEBUFFER, 0);
    if (status != GL_FRAMEBUFFER_COMPLETE) {
        release();
        failed_ = true;
        window_log()->info("no offscreen canvas (status {:#x}): every frame is drawn whole",
                           status);
        return false;
    }
    width_ = width;
    height_ = height;
    fresh = true;
    return true;
}

void GlCanvas::bind() {
    if (const FramebufferCalls* gl = calls()) gl->bind_framebuffer(GL_FRAMEBUFFER, framebuffer_);
}

bool GlCanvas::present() {
    const FramebufferCalls* gl = calls();
    if (gl == nullptr || framebuffer_ == 0) return false;
    // The first copy is checked: a window buffer the copy cannot reach (multisampled, another
    // format) leaves the canvas unused from then on.
    if (!checked_)
        while (glGetError() != GL_NO_ERROR) {
        }
    // The scissor test also limits a blit; left on, it could keep part of the canvas from reaching
    // the back buffer.
    glDisable(GL_SCISSOR_TEST);
    gl->bind_framebuffer(GL_READ_FRAMEBUFFER, framebuffer_);
    gl->bind_framebuffer(GL_DRAW_FRAMEBUFFER, 0);
    gl->blit_framebuffer(0, 0, width_, height_, 0, 0, width_, height_, GL_COLOR_BUFFER_BIT,
                         GL_NEAREST);
    // Binds both the read and the draw target to the window again, so on success and on failure
    // alike later draws land there.
    gl->bind_framebuffer(GL_FRAMEBUFFER, 0);
    if (checked_) return true;
    checked_ = true;
    // Older errors were drained before the copy, so one found here belongs to the calls above.
    // Later frames skip both steps.
    if (const GLenum error = glGetError(); error != GL_NO_ERROR) {
        window_log()->info("no offscreen canvas (copy error {:#x}): every frame is drawn whole",
                           error);
        release();
        failed_ = true;
        return false;
    }
    return true;
}

} // namespace app
