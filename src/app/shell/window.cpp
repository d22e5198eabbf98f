#include "app/shell/window.hpp"

#include "app/services/prefs_notation.hpp"
#include "app/shell/frame_damage.hpp"
#include "app/shell/frame_pacer.hpp"
#include "app/shell/gl_canvas.hpp"
#include "app/shell/log.hpp"
#include "util/user_dirs.hpp"

#include <SDL.h>
#include <SDL_opengl.h>
#include <algorithm>
#include <backends/imgui_impl_opengl3.h>
#include <backends/imgui_impl_sdl.h>
#include <chrono>
#include <climits>
#include <cmath>
#include <filesystem>
#include <fmt/format.h>
#include <imgui.h>
#include <system_error>

namespace app {
namespace {

using Clock = PacerClock;

// How often the frame count goes to the log when SKARNVELDE_FRAME_STATS is set.
constexpr auto frame_stats_every = std::chrono::seconds(1);

// Everything SDL, GL and ImGui own, released in reverse order.
class Shell {
public:
    ~Shell() {
        if (gl_ != nullptr) canvas_.release();
        if (imgui_gl_) ImGui_ImplOpenGL3_Shutdown();
        if (imgui_sdl_) ImGui_ImplSDL2_Shutdown();
        if (ImGui::GetCurrentContext() != nullptr) ImGui::DestroyContext();
        if (gl_ != nullptr) SDL_GL_DeleteContext(gl_);
        if (window_ != nullptr) SDL_DestroyWindow(window_);
        if (sdl_) SDL_Quit();
    }

    Result<void> open(const WindowOptions& options, KvStore& store) {
        if (SDL_Init(SDL_INIT_VIDEO | SDL_INIT_EVENTS) != 0)
            return fail("cannot start the window system: {}", SDL_GetError());
        sdl_ = true;
        // Without a display SDL falls back to drivers that draw nowhere; an operator would get
        // an invisible program. Only an explicit SDL_VIDEODRIVER may ask for them.
        const std::string_view driver =
            SDL_GetCurrentVideoDriver() ? SDL_GetCurrentVideoDriver() : "";
        const char* requested = SDL_getenv("SDL_VIDEODRIVER");
        if ((driver == "offscreen" || driver == "dummy") &&
            (requested == nullptr || driver != requested))
            return fail("cannot open a window: no display found (DISPLAY or WAYLAND_DISPLAY)");
        wake_event_ = SDL_RegisterEvents(1);

        WindowSize size = options.size.size;
        if (!options.size.given) {
            if (auto saved = store.get(window_key))
                if (auto read = read_window_entry(*saved)) size = *read;
        }
        SDL_Rect usable{};
        if (SDL_GetDisplayUsableBounds(0, &usable) == 0)
            size = clamp_to_display(size,
                                    {static_cast<float>(usable.w), static_cast<float>(usable.h)});

        SDL_GL_SetAttribute(SDL_GL_CONTEXT_PROFILE_MASK, SDL_GL_CONTEXT_PROFILE_CORE);
        SDL_GL_SetAttribute(SDL_GL_CONTEXT_MAJOR_VERSION, 3);
        SDL_GL_SetAttribute(SDL_GL_CONTEXT_MINOR_VERSION, 3);
        SDL_GL_SetAttribute(SDL_GL_DOUBLEBUFFER, 1);
        window_ = SDL_CreateWindow(
            options.title.c_str(), SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED,
            static_cast<int>(size.width), static_cast<int>(size.height),
            SDL_WINDOW_OPENGL | SDL_WINDOW_RESIZABLE | SDL_WINDOW_SHOWN | SDL_WINDOW_ALLOW_HIGHDPI);
        if (window_ == nullptr) return fail("cannot open the window: {}", SDL_GetError());
        if (options.with_icon) set_icon();
        gl_ = SDL_GL_CreateContext(window_);
        if (gl_ == nullptr) return fail("cannot create the OpenGL context: {}", SDL_GetError());
        SDL_GL_MakeCurrent(window_, gl_);
        SDL_GL_SetSwapInterval(1);
        sub_buffer_ = SubBufferCopy::find();

        ImGui::CreateContext();
        // ImGui keeps its own memory beside the store, in the same per-user folder.
        std::error_code ec;
        std::filesystem::create_directories(user_dirs::app_data_dir(), ec);
        ini_path_ = (user_dirs::app_data_dir() / imgui_ini_file_name).string();
        ImGui::GetIO().IniFilename = ini_path_.c_str();
        imgui_sdl_ = ImGui_ImplSDL2_InitForOpenGL(window_, gl_);
        imgui_gl_ = ImGui_ImplOpenGL3_Init("#version 330");
        if (!imgui_sdl_ || !imgui_gl_) return fail("cannot set up the GUI on this OpenGL context");
        return {};
    }

    WakeFn wake() const {
        const Uint32 type = wake_event_;
        return [type] {
            SDL_Event e{};
            e.type = type;
            SDL_PushEvent(&e); // thread-safe
        };
    }

    // Waits for input, a wake-up or `deadline`; handles every pending event and tells `pacer`.
    // False once the window is to close.
    bool wait_and_handle(Clock::time_point deadline, FramePacer& pacer) {
        SDL_Event event;
        const auto ms = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
        const int timeout = static_cast<int>(std::clamp<long long>(ms.count(), 0, INT_MAX));
        int got = timeout == 0 ? SDL_PollEvent(&event) : SDL_WaitEventTimeout(&event, timeout);
        bool running = true;
        while (got != 0) {
            if (event.type == wake_event_) {
                pacer.wake(Clock::now());
            } else {
                ImGui_ImplSDL2_ProcessEvent(&event);
                pacer.input();
                if (event.type == SDL_WINDOWEVENT) window_changed_ = true;
                if (event.type == SDL_QUIT) running = false;
                if (event.type == SDL_WINDOWEVENT && event.window.event == SDL_WINDOWEVENT_CLOSE &&
                    event.window.windowID == SDL_GetWindowID(window_))
                    running = false;
            }
            got = SDL_PollEvent(&event);
        }
        return running;
    }

    void begin_frame() {
        ImGui_ImplOpenGL3_NewFrame();
        ImGui_ImplSDL2_NewFrame();
        ImGui::NewFrame();
    }

    // Draws the frame only where it differs from the last picture (all of it after a texture
    // upload, a resize or a window event) and shows it: by copying the changed parts of the back
    // buffer to the window where the context can (the back buffer, never swapped, keeps the
    // picture), else through the canvas and a swap.
    void end_frame() {
        ImGui::Render();
        ImDrawData& data = *ImGui::GetDrawData();
        int w = 0;
        int h = 0;
        SDL_GL_GetDrawableSize(window_, &w, &h);
        const std::uint64_t uploads = texture_uploads();
        // The backend's own framebuffer size must be the window's for the damage to hold.
        const bool same_size =
            static_cast<int>(data.DisplaySize.x * data.FramebufferScale.x) == w &&
            static_cast<int>(data.DisplaySize.y * data.FramebufferScale.y) == h;
        const bool everything = uploads != uploads_seen_ || !same_size || window_changed_;
        uploads_seen_ = uploads;
        window_changed_ = false;
        if (sub_buffer_) {
            const Damage damage = damage_.measure(data, everything);
            draw(data, damage, w, h);
            if (damage.whole) {
                sub_buffer_->copy({0, 0, w, h}, h);
            } else {
                for (const PixelRect& r : damage.rects)
                    sub_buffer_->copy(r, h);
            }
            return;
        }
        bool fresh = false;
        if (canvas_.prepare(w, h, fresh)) {
            const Damage damage = damage_.measure(data, everything || fresh);
            canvas_.bind();
            draw(data, damage, w, h);
            // A failed first copy is the first frame's, drawn whole: draw it again into the
            // window.
            if (!canvas_.present()) draw(data, Damage{}, w, h);
        } else {
            draw(data, Damage{}, w, h);
        }
        SDL_GL_SwapWindow(window_);
    }

    // One refresh of the display the window is on.
    std::chrono::nanoseconds refresh() const {
        SDL_DisplayMode mode{};
        const int display = SDL_GetWindowDisplayIndex(window_);
        if (display < 0 || SDL_GetCurrentDisplayMode(display, &mode) != 0)
            return refresh_interval(0);
        return refresh_interval(mode.refresh_rate);
    }

    // Minimised or unmapped: nothing drawn would be seen.
    bool hidden() const {
        return (SDL_GetWindowFlags(window_) & (SDL_WINDOW_HIDDEN | SDL_WINDOW_MINIMIZED)) != 0;
    }

    WindowSize size() const {
        int w = 0;
        int h = 0;
        SDL_GetWindowSize(window_, &w, &h);
        return {static_cast<float>(w), static_cast<float>(h)};
    }

private:
    // Draws what `damage` asks for into the bound framebuffer: all of it, or each changed
    // rectangle cleared and drawn again.
    void draw(ImDrawData& data, const Damage& damage, int w, int h) const {
        glViewport(0, 0, w, h);
        glClearColor(0, 0, 0, 1);
        if (damage.whole) {
            glClear(GL_COLOR_BUFFER_BIT);
            ImGui_ImplOpenGL3_RenderDrawData(&data);
            return;
        }
        if (damage.rects.empty()) return;
        glEnable(GL_SCISSOR_TEST);
        for (const PixelRect& r : damage.rects) {
            glScissor(r.x0, h - r.y1, r.x1 - r.x0, r.y1 - r.y0);
            glClear(GL_COLOR_BUFFER_BIT);
        }
        glDisable(GL_SCISSOR_TEST);
        damage_.cut(data, damage);
        ImGui_ImplOpenGL3_RenderDrawData(&data);
    }

    void set_icon() {
        static const std::vector<std::uint8_t> pixels = icon_pixels();
        SDL_Surface* surface = SDL_CreateRGBSurfaceWithFormatFrom(
            const_cast<std::uint8_t*>(pixels.data()), icon_size, icon_size, 32, icon_size * 4,
            SDL_PIXELFORMAT_RGBA32);
        if (surface == nullptr) return; // no icon then
        SDL_SetWindowIcon(window_, surface);
        SDL_FreeSurface(surface);
    }

    bool sdl_ = false;
    SDL_Window* window_ = nullptr;
    SDL_GLContext gl_ = nullptr;
    bool imgui_sdl_ = false;
    bool imgui_gl_ = false;
    Uint32 wake_event_ = 0;
    std::string ini_path_;
    std::optional<SubBufferCopy> sub_buffer_;
    GlCanvas canvas_;
    FrameDamage damage_;
    std::uint64_t uploads_seen_ = 0;
    bool window_changed_ = true; // shown, exposed, resized...: everything is drawn again
};

// Frames drawn, and frames run while the window was hidden (drawing nothing), logged once a
// second while SKARNVELDE_FRAME_STATS is set (for the frame loop benchmark).
class FrameStats {
public:
    FrameStats() : enabled_(SDL_getenv("SKARNVELDE_FRAME_STATS") != nullptr) {}

    void ran(bool hidden) { ++(hidden ? hidden_frames_ : frames_); }
    // The next time the loop must wake to log; none when disabled.
    std::optional<Clock::time_point> due() const {
        if (!enabled_) return std::nullopt;
        return next_;
    }
    void log_if_due(Clock::time_point now) {
        if (!enabled_ || now < next_) return;
        window_log()->info("frames drawn: {}, run hidden: {}", frames_, hidden_frames_);
        next_ = now + frame_stats_every;
    }

private:
    bool enabled_;
    std::uint64_t frames_ = 0;
    std::uint64_t hidden_frames_ = 0;
    Clock::time_point next_ = Clock::now();
};

// The shell's own entries, then the preferences, then the file.
void save_store(KvStore& store, App& app, const Shell& shell) {
    store.set(std::string(window_key), window_entry(shell.size()));
    app.save(store);
    if (auto flushed = store.flush(); !flushed)
        window_log()->error("cannot save the preferences: {}", flushed.error());
}

} // namespace

WindowSize clamp_to_display(WindowSize wanted, WindowSize display) {
    if (display.width > 0) wanted.width = std::min(wanted.width, display.width);
    if (display.height > 0) wanted.height = std::min(wanted.height, display.height);
    return wanted;
}

std::string window_entry(WindowSize size) {
    return fmt::format("(width:{},height:{})", prefs_notation::float_text(size.width),
                       prefs_notation::float_text(size.height));
}

std::optional<WindowSize> read_window_entry(std::string_view text) {
    auto v = prefs_notation::parse(text);
    if (!v || v->kind != prefs_notation::Value::Kind::Struct) return std::nullopt;
    std::optional<float> w;
    std::optional<float> h;
    for (std::size_t i = 0; i < v->keys.size(); ++i) {
        const auto& item = v->items[i];
        if (item.kind != prefs_notation::Value::Kind::Number) continue;
        const float f = std::strtof(item.text.c_str(), nullptr);
        if (v->keys[i] == "width") w = f;
        if (v->keys[i] == "height") h = f;
    }
    if (!w || !h || !(*w > 0) || !(*h > 0) || !std::isfinite(*w) || !std::isfinite(*h))
        return std::nullopt;
    return WindowSize{*w, *h};
}

Result<void> run_window(const WindowOptions& options, const CreateStep& create) {
    auto loaded = KvStore::load(user_dirs::app_data_dir() / store_file_name);
    if (loaded.error)
        window_log()->warn("store {}: {}", loaded.store.file().string(), *loaded.error);
    KvStore store = std::move(loaded.store);

    Shell shell;
    if (auto opened = shell.open(options, store); !opened) return opened;

    std::unique_ptr<App> app = create(CreationContext{&store, shell.wake()});
    auto next_save = Clock::now() + autosave_interval;
    FramePacer pacer(shell.refresh());
    FrameStats stats;
    for (;;) {
        // Sleeps until the next frame is due (not at all when it is), input, a wake-up, the
        // autosave or the frame log.
        Clock::time_point until = next_save;
        for (const auto& at : {pacer.next_frame(), stats.due()})
            if (at) until = std::min(until, *at);
        if (!shell.wait_and_handle(until, pacer)) break;
        pacer.set_hidden(shell.hidden());
        const auto now = Clock::now();
        if (now >= next_save) {
            save_store(store, *app, shell);
            next_save = now + autosave_interval;
        }
        stats.log_if_due(now);
        const auto due = pacer.next_frame();
        if (!due || now < *due) continue;
        // A hidden window runs the frame's work without a GUI frame and draws nothing.
        Frame frame;
        frame.hidden = pacer.hidden();
        if (!frame.hidden) shell.begin_frame();
        frame.now = app->services.clock->steady();
        app->update(frame);
        if (!frame.hidden) shell.end_frame();
        stats.ran(frame.hidden);
        if (frame.close) break;
        pacer.drawn(Clock::now(), frame.repaint_after);
    }
    save_store(store, *app, shell);
    app->on_exit();
    app.reset();
    return {};
}

} // namespace app
