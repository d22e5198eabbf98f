// sv_ui_demo: shows the UI kit in the three themes side by side in an SDL2 + OpenGL3 window.
//   sv_ui_demo                      interactive
//   sv_ui_demo --screenshot out.png draws a few frames (one dropdown opened), saves a PNG, exits
//   sv_ui_demo --section Map        only the sections whose title is exactly this one
// tools/ui_screenshot.sh runs the screenshot mode under Xvfb.
#include "ui_demo.hpp"

#include "ui/widgets/dropdown.hpp"

#include <SDL.h>
#include <SDL_opengl.h>
#include <backends/imgui_impl_opengl3.h>
#include <backends/imgui_impl_sdl.h>
#include <cfloat>
#include <cstdio>
#include <imgui.h>
#include <imgui_internal.h>
#include <stb_image_write.h>
#include <string>
#include <string_view>
#include <vector>

namespace ui_demo {

// The order here is the order down each column, and the titles are what --section is compared
// with. The list is built on the first call and lives until the program ends, so the reference
// stays valid.
const std::vector<Section>& sections() {
    static const std::vector<Section> list = {
        {"Tab helpers", draw_tabs},
        {"Action buttons", draw_buttons},
        {"Hints", draw_hints},
        {"Dropdowns", draw_dropdowns},
        {"Fonts and symbols", draw_text_samples},
        {"Attitude HUD and coordinates", draw_hud},
        {"Map", draw_map},
        {"Parameters", draw_params},
        {"Parameter dialogs", draw_param_dialogs},
    };
    return list;
}

} // namespace ui_demo

namespace {

constexpr int window_width = 1280;
constexpr int window_height = 800;
// Frames count from 0. The dropdown opens in frame 3 and the picture is taken in frame 12, which
// leaves the popup frames to be laid out and drawn; this number must stay the larger one.
constexpr int screenshot_frame = 12;
constexpr int open_dropdown_frame = 3;

// Draws only the section of this title when set (sections low in the column need room).
std::string_view only_section;

// Draws one full frame of all three columns, so it must run between ImGui::NewFrame and
// ImGui::Render. Widths come from the current display size: at 1280 each column is about 427 wide.
void draw_columns(bool screenshot, int frame) {
    const ImGuiIO& io = ImGui::GetIO();
    constexpr theme::Theme themes[] = {theme::Theme::Light, theme::Theme::Dark, theme::Theme::Red};
    const float column_width = io.DisplaySize.x / 3;
    for (int c = 0; c < 3; ++c) {
        // The style is read while drawing, so each column (and the popups it opens) gets its theme.
        theme::apply_theme(themes[c]);
        ui_demo::DemoContext ctx{themes[c], theme::palette(themes[c]), c, screenshot, frame};
        ImGui::SetNextWindowPos(ImVec2(column_width * c, 0));
        ImGui::SetNextWindowSize(ImVec2(column_width, io.DisplaySize.y));
        // ImGui tells windows apart by name, so each column needs its own; the part after "##" is
        // never shown as a label.
        const std::string title = std::string("##column_") + std::string(theme::name(themes[c]));
        ImGui::Begin(title.c_str(), nullptr,
                     ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoMove |
                         ImGuiWindowFlags_NoSavedSettings | ImGuiWindowFlags_NoBringToFrontOnFocus);
        theme::panel_header(ctx.palette, std::string(theme::name(themes[c])) + " theme");
        for (const ui_demo::Section& s : ui_demo::sections()) {
            // The comparison is exact, so a title that matches nothing leaves the columns with
            // only their theme header.
            if (!only_section.empty() && s.title != only_section) continue;
            ImGui::Spacing();
            theme::panel_header(ctx.palette, s.title);
            ImGui::Indent();
            s.draw(ctx);
            ImGui::Unindent();
        }
        // For the picture: open the connection-kind dropdown of the Dark column.
        if (screenshot && c == 1 && frame == open_dropdown_frame) {
            // The popup is found by an ID hashed from the window, the column number, "conn_kind"
            // and the popup key. These must match what the dropdown itself computes, or the
            // picture shows it closed. It also has to happen before End, while this column's
            // window is current.
            ImGui::PushID(c);
            ImGui::OpenPopupEx(ImHashStr(widgets::dropdown::popup_key, 0,
                                         widgets::IdSource("conn_kind").resolve()));
            ImGui::PopID();
        }
        ImGui::End();
    }
}

// Reads the current framebuffer as RGBA, 4 bytes a pixel, and writes it as a PNG; returns false
// when the file cannot be written. Needs a current GL context and must run before the buffers are
// swapped.
bool save_png(const char* path, int width, int height) {
    std::vector<unsigned char> pixels(static_cast<std::size_t>(width) * height * 4);
    // Rows are packed without padding, as the buffer's size and the stride assume.
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glReadPixels(0, 0, width, height, GL_RGBA, GL_UNSIGNED_BYTE, pixels.data());
    const int stride = width * 4;
    // OpenGL returns the bottom row first but PNG starts at the top. Writing therefore begins at
    // the last row and steps back with a negative stride: at 1280 by 800 it starts 799 * 5120
    // bytes in.
    return stbi_write_png(path, width, height, 4, pixels.data() + (height - 1) * stride, -stride) !=
           0;
}

} // namespace

int main(int argc, char** argv) {
    const char* screenshot_path = nullptr;
    // An option without its value and unknown arguments are ignored. The stored pointers and views
    // refer to argv itself, which lasts as long as the program.
    for (int i = 1; i < argc; ++i) {
        if (std::string_view(argv[i]) == "--screenshot" && i + 1 < argc)
            screenshot_path = argv[++i];
        else if (std::string_view(argv[i]) == "--section" && i + 1 < argc)
            only_section = argv[++i];
    }
    const bool screenshot = screenshot_path != nullptr;

    if (SDL_Init(SDL_INIT_VIDEO) != 0) {
        std::fprintf(stderr, "sv_ui_demo: SDL_Init: %s\n", SDL_GetError());
        return 1;
    }
    // SDL applies these attributes when the window and context are created, so they must be set
    // first. The 3.3 core profile matches the "#version 330" given to the ImGui renderer.
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_PROFILE_MASK, SDL_GL_CONTEXT_PROFILE_CORE);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_MAJOR_VERSION, 3);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_MINOR_VERSION, 3);
    SDL_GL_SetAttribute(SDL_GL_DOUBLEBUFFER, 1);
    SDL_Window* window =
        SDL_CreateWindow("SkarnVelde UI kit", SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED,
                         window_width, window_height, SDL_WINDOW_OPENGL | SDL_WINDOW_SHOWN);
    if (window == nullptr) {
        std::fprintf(stderr, "sv_ui_demo: SDL_CreateWindow: %s\n", SDL_GetError());
        return 1;
    }
    SDL_GLContext gl = SDL_GL_CreateContext(window);
    if (gl == nullptr) {
        std::fprintf(stderr, "sv_ui_demo: SDL_GL_CreateContext: %s\n", SDL_GetError());
        return 1;
    }
    SDL_GL_MakeCurrent(window, gl);
    // Screenshot mode has no reason to wait for the display between frames; interactive use is
    // tied to its refresh.
    SDL_GL_SetSwapInterval(screenshot ? 0 : 1);

    ImGui::CreateContext();
    ImGuiIO& io = ImGui::GetIO();
    // Keeps ImGui from loading or saving window state in an ini file, so runs do not affect each
    // other.
    io.IniFilename = nullptr;
    if (const auto fonts = theme::setup_fonts(*io.Fonts); !fonts) {
        std::fprintf(stderr, "sv_ui_demo: %s\n", fonts.error().c_str());
        return 1;
    }
    ImGui_ImplSDL2_InitForOpenGL(window, gl);
    ImGui_ImplOpenGL3_Init("#version 330");

    bool running = true;
    int status = 0;
    for (int frame = 0; running; ++frame) {
        SDL_Event event;
        while (SDL_PollEvent(&event)) {
            ImGui_ImplSDL2_ProcessEvent(&event);
            // The frame under way is still finished; the loop ends at its next check.
            if (event.type == SDL_QUIT) running = false;
        }
        ImGui_ImplOpenGL3_NewFrame();
        ImGui_ImplSDL2_NewFrame();
        // Has to come after the SDL backend's NewFrame, which may set the position itself, and
        // before ImGui::NewFrame, which uses it. ImGui reads -FLT_MAX as no mouse at all.
        if (screenshot) io.MousePos = ImVec2(-FLT_MAX, -FLT_MAX); // no stray hover in the picture
        ImGui::NewFrame();
        draw_columns(screenshot, frame);
        ImGui::Render();
        int width = 0;
        int height = 0;
        // Asks for pixels, since on a high-density display the drawable is larger than the
        // window's nominal size. The viewport and the saved picture both use this size.
        SDL_GL_GetDrawableSize(window, &width, &height);
        glViewport(0, 0, width, height);
        glClearColor(0, 0, 0, 1);
        glClear(GL_COLOR_BUFFER_BIT);
        ImGui_ImplOpenGL3_RenderDrawData(ImGui::GetDrawData());
        // Taken before the swap, because the back buffer's content is undefined afterwards.
        if (screenshot && frame == screenshot_frame) {
            if (!save_png(screenshot_path, width, height)) {
                std::fprintf(stderr, "sv_ui_demo: cannot write %s\n", screenshot_path);
                // A failed save still goes through the normal shutdown and shows up as exit status
                // 1.
                status = 1;
            }
            running = false;
        }
        SDL_GL_SwapWindow(window);
    }

    // Taken down in reverse order: the renderer frees its GL objects while the context still
    // exists, and both backends go before the ImGui context they are attached to.
    ImGui_ImplOpenGL3_Shutdown();
    ImGui_ImplSDL2_Shutdown();
    ImGui::DestroyContext();
    SDL_GL_DeleteContext(gl);
    SDL_DestroyWindow(window);
    SDL_Quit();
    return status;
}
