#pragma once
// The window shell: an SDL2 window with an OpenGL 3 context and Dear ImGui, the persistent
// key/value store, and the event-driven frame loop that drives the application object. A frame is
// drawn after input, when a worker thread wakes the loop (SDL_PushEvent: a snapshot from the link,
// a worker's answer), or when the last frame asked for a repaint, at most once per display
// refresh (`FramePacer`); otherwise the thread sleeps in SDL_WaitEventTimeout. A frame draws only
// the parts of the window that changed since the last one (`FrameDamage`, `gl_canvas.hpp`). While
// the window is minimised or unmapped a frame runs only its work (`Frame::hidden`): no GUI frame,
// nothing drawn, and input asks for none. The store is written every 30 s and at exit, before
// App::on_exit.
#include "app/app.hpp"
#include "app/startup.hpp"
#include "util/result.hpp"

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace app {

inline constexpr std::string_view app_name = "SkarnVelde";
inline constexpr std::string_view window_key = "window";

struct WindowOptions {
    std::string title;
    WinOption size;        // from --win
    bool with_icon = true; // the drawn program icon
};

using CreateStep = std::function<std::unique_ptr<App>(CreationContext)>;

// Opens the window and runs until it closes (or SIGINT/SIGTERM). An error when the window cannot
// be made (no display, no OpenGL).
Result<void> run_window(const WindowOptions& options, const CreateStep& create);

// The program icon, drawn in code: `icon_size` x `icon_size` RGBA pixels, row by row.
inline constexpr int icon_size = 64;
std::vector<std::uint8_t> icon_pixels();

// Sets the services that live in the window: the map's tile textures and the OSD font atlases in
// its OpenGL context.
void add_window_services(Services& services);

// Window size in points: the requested size held inside the display's usable area.
WindowSize clamp_to_display(WindowSize wanted, WindowSize display);

// "(width:..,height:..)" in the store, and back.
std::string window_entry(WindowSize size);
std::optional<WindowSize> read_window_entry(std::string_view text);

} // namespace app
