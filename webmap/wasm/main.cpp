// The browser shell of the map client: the page's canvas through GLFW and WebGL 2, Dear ImGui,
// and one frame per browser animation frame. Without a "ws=" piece in the page address the demo
// vehicle flies; with one the client connects to the station's WebSocket and only listens.
#include "client.hpp"
#include "fonts.hpp"
#include "query.hpp"
#include "ui/theme.hpp"
#include "util/log.hpp"
#include "web_platform.hpp"

#include <GLES3/gl3.h>
#include <GLFW/glfw3.h>
#include <cfloat>
#include <cmath>
#include <emscripten.h>
#include <emscripten/html5.h>
#include <fmt/format.h>
#include <imgui.h>
#include <imgui_impl_glfw.h>
#include <imgui_impl_opengl3.h>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace {

constexpr float strip_height = 30;
constexpr ImU32 strip_background = IM_COL32(26, 26, 46, 235);
constexpr ImU32 button_fill = IM_COL32(30, 30, 40, 217);
constexpr ImU32 button_border = IM_COL32(200, 200, 210, 153);

// The logger is fetched on the first call and then kept. In main that call comes after
// start_logging, so the console sink is already set when the logger is asked for.
auto& log() {
    static auto logger = logging::get("webmap");
    return logger;
}

// Start-up marks on the console, in milliseconds since the page's navigation began: where the
// time goes before the vehicle shows.
void mark(std::string_view step) {
    log()->info("start-up: {} at {:.0f} ms", step, emscripten_get_now());
}

// State that lasts from frame to frame. The browser calls frame and on_touch without an object of
// ours, so both reach it through the one global, which also outlives main's return. The three
// flags go from false to true once and keep their start-up marks from being logged twice.
struct Shell {
    GLFWwindow* window = nullptr;
    std::unique_ptr<webmap::Client> client;
    // The text last written to the page; draw_strip compares against it, so an unchanged strip
    // costs no call into the page.
    std::string shown_strip;
    webmap::PinchTracker pinch;
    bool drawn = false;     // a first frame went out
    bool had_state = false; // a first vehicle state arrived
    bool showed_vehicle = false;
};

Shell shell;

theme::Rgba colour_of(const webmap::StripLabel& label) {
    if (!label.color) return theme::rgb(220, 220, 225);
    return theme::rgb(label.color->r, label.color->g, label.color->b);
}

// The strip's labels and where they go at this width; the strip grows a line for each line of
// labels.
struct StripLines {
    std::vector<webmap::StripLabel> labels;
    std::vector<webmap::StripPlace> places;
    float height = strip_height;
};

// Measures each label in the font and size that draw_strip paints it with; were the two to differ,
// labels could overlap or wrap at the wrong place. Labels and places share their index.
StripLines lay_out_strip(float width) {
    StripLines s;
    s.labels = shell.client->strip();
    ImFont* font = theme::font(theme::Family::Proportional, webmap::strip_font_size);
    std::vector<float> widths;
    for (const webmap::StripLabel& label : s.labels)
        widths.push_back(
            font->CalcTextSizeA(webmap::strip_font_size, FLT_MAX, 0, label.text.c_str()).x);
    s.places = webmap::strip_layout(widths, width);
    if (!s.places.empty()) s.height = strip_height * static_cast<float>(s.places.back().line + 1);
    return s;
}

void draw_strip(ImDrawList& dl, ImVec2 origin, float width, const StripLines& lines) {
    dl.AddRectFilled(origin, ImVec2(origin.x + width, origin.y + lines.height), strip_background);
    std::string text;
    for (std::size_t i = 0; i < lines.labels.size(); ++i) {
        const webmap::StripLabel& label = lines.labels[i];
        const webmap::StripPlace& place = lines.places[i];
        theme::paint_text(dl,
                          ImVec2(origin.x + place.x,
                                 origin.y + strip_height * (static_cast<float>(place.line) + 0.5f)),
                          theme::left_center, label.text, theme::Family::Proportional,
                          webmap::strip_font_size, colour_of(label));
        text += text.empty() ? label.text : " | " + label.text;
    }
    // The page's debug hook: what the strip shows, as text.
    if (text != shell.shown_strip) {
        // A substring test, so a longer word that contains ARMED, such as DISARMED, counts too.
        if (!shell.showed_vehicle && text.find("ARMED") != std::string::npos) {
            shell.showed_vehicle = true;
            mark("vehicle shown");
        }
        shell.shown_strip = text;
        webmap::platform::show_strip_text(text);
    }
}

// Control positions are relative to the map area below the strip, hence the added origin. The list
// is built once before the loop, so a press that changes the follow state shows in the buttons
// from the next frame. Drawn after the map into the same draw list, the buttons lie over it.
void draw_touch_controls(ImVec2 origin, ImVec2 size) {
    map::MapWidget& widget = shell.client->widget();
    ImDrawList& dl = *ImGui::GetWindowDrawList();
    theme::ScopedFont font(theme::Family::Proportional, webmap::touch_font_size);
    for (const webmap::TouchControl& c : webmap::touch_controls(size.x, size.y, widget.follow)) {
        const ImVec2 a(origin.x + c.x, origin.y + c.y);
        const ImVec2 b(a.x + webmap::touch_button_size, a.y + webmap::touch_button_size);
        ImGui::SetCursorScreenPos(a);
        // The buttons share the label "##touch"; the pushed id keeps their Dear ImGui ids apart,
        // which would otherwise collide.
        ImGui::PushID(static_cast<int>(c.button));
        if (ImGui::InvisibleButton("##touch",
                                   ImVec2(webmap::touch_button_size, webmap::touch_button_size)))
            webmap::press(widget, c.button);
        ImGui::PopID();
        dl.AddRectFilled(a, b, button_fill);
        dl.AddRect(ImVec2(a.x + 0.5f, a.y + 0.5f), ImVec2(b.x - 0.5f, b.y - 0.5f), button_border);
        // Half of the space left over goes on each side; a label wider than the button gets a
        // negative offset and sticks out evenly.
        const ImVec2 t = ImGui::CalcTextSize(c.label.c_str());
        dl.AddText(ImVec2(a.x + (webmap::touch_button_size - t.x) / 2,
                          a.y + (webmap::touch_button_size - t.y) / 2),
                   IM_COL32(238, 238, 238, 255), c.label.c_str());
    }
}

// Touches on the canvas for the pinch zoom (GLFW turns a single touch into the mouse): on an end
// or a cancel, the touches marked changed are the ones lifted.
EM_BOOL on_touch(int type, const EmscriptenTouchEvent* e, void*) {
    const bool lifting = type == EMSCRIPTEN_EVENT_TOUCHEND || type == EMSCRIPTEN_EVENT_TOUCHCANCEL;
    float x[2] = {}, y[2] = {};
    int down = 0;
    for (int i = 0; i < e->numTouches; ++i) {
        const EmscriptenTouchPoint& t = e->touches[i];
        // The event may still list a finger that has just been lifted, and counting it would keep
        // a pinch going with one finger left. On a start or a move a changed touch is still down,
        // so it counts.
        if (lifting && t.isChanged) continue;
        // The first two fingers set the distance; further ones are counted but not measured.
        // Fingers at (100, 100) and (130, 140) give hypot(30, 40) = 50, and fewer than two give 0.
        if (down < 2) {
            x[down] = static_cast<float>(t.targetX);
            y[down] = static_cast<float>(t.targetY);
        }
        ++down;
    }
    shell.pinch.on_touches(down, down >= 2 ? std::hypot(x[1] - x[0], y[1] - y[0]) : 0.0f);
    return EM_FALSE;
}

void frame() {
    glfwPollEvents();
    // Asked again in each frame, so the drawing size follows the canvas when the page is resized
    // or a phone is turned.
    int width = 0, height = 0;
    webmap::platform::canvas_size(width, height);
    glfwSetWindowSize(shell.window, width, height);

    ImGui_ImplOpenGL3_NewFrame();
    // The renderer backend makes its GL objects in its first NewFrame, so this mark comes after
    // the upload of the atlas that main rasterised.
    if (!shell.drawn) mark("font texture uploaded");
    ImGui_ImplGlfw_NewFrame();
    // The browser's clock may stand still between two frames (headless, virtual time); Dear
    // ImGui needs time to pass.
    ImGuiIO& io = ImGui::GetIO();
    if (io.DeltaTime <= 0) io.DeltaTime = 1e-4f;
    ImGui::NewFrame();

    // The update comes before the state is read, so the strip and the map below show what this
    // frame received.
    shell.client->update();
    shell.client->set_refusal(webmap::platform::socket_refusal());
    if (!shell.had_state && shell.client->state().connected) {
        shell.had_state = true;
        mark("first vehicle state");
    }
    shell.client->widget().gesture.pinch_factor = shell.pinch.take_frame_factor();
    const webmap::Client& c = *shell.client;
    ImGui::SetNextWindowPos(ImVec2(0, 0));
    ImGui::SetNextWindowSize(io.DisplaySize);
    ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(0, 0));
    ImGui::Begin("##webmap", nullptr,
                 ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoMove |
                     ImGuiWindowFlags_NoSavedSettings | ImGuiWindowFlags_NoBringToFrontOnFocus);
    const ImVec2 origin = ImGui::GetCursorScreenPos();
    // Laid out before the map, because the strip's height decides where the map starts and how
    // much room it gets; painted after the map, so that it stays on top.
    const StripLines strip = lay_out_strip(io.DisplaySize.x);
    ImGui::SetCursorScreenPos(ImVec2(origin.x, origin.y + strip.height));
    const ImVec2 map_origin = ImGui::GetCursorScreenPos();
    const ImVec2 map_size = ImGui::GetContentRegionAvail();
    (void)shell.client->widget().show(webmap::feeds_of(c.state()), webmap::home_of(c.state()),
                                      nullptr);
    draw_touch_controls(map_origin, map_size);
    draw_strip(*ImGui::GetWindowDrawList(), origin, io.DisplaySize.x, strip);
    ImGui::End();
    ImGui::PopStyleVar();

    ImGui::Render();
    int fb_w = 0, fb_h = 0;
    // On a dense display the framebuffer can have more pixels than the window has units, so the
    // viewport takes the framebuffer's size.
    glfwGetFramebufferSize(shell.window, &fb_w, &fb_h);
    glViewport(0, 0, fb_w, fb_h);
    glClearColor(0.1f, 0.1f, 0.18f, 1.0f);
    glClear(GL_COLOR_BUFFER_BIT);
    ImGui_ImplOpenGL3_RenderDrawData(ImGui::GetDrawData());
    if (!shell.drawn) {
        shell.drawn = true;
        mark("first frame drawn");
    }
}

// The page address is read once, at start-up. platform::connect begins opening the socket while it
// builds the backend, so the handshake is under way when this returns.
std::unique_ptr<webmap::Client> make_client() {
    map::MapWidgetConfig config = webmap::platform::map_config();
    const auto address = webmap::ws_address(webmap::platform::page_query());
    if (!address) {
        log()->info("No ?ws= param — demo mode");
        return std::make_unique<webmap::Client>(webmap::platform::demo_backend(), true,
                                                std::move(config));
    }
    log()->info("Connecting to {}", *address);
    return std::make_unique<webmap::Client>(webmap::platform::connect(*address), false,
                                            std::move(config));
}

} // namespace

int main() {
    webmap::platform::start_logging();
    mark("main");
    // The socket first: its handshake and the first messages then happen while the fonts are
    // baked, and the first frames find the vehicle waiting.
    shell.client = make_client();
    if (!glfwInit()) {
        log()->error("Failed to start: no GLFW");
        return 1;
    }
    // An OpenGL ES 3.0 context is WebGL 2 in the browser; the "#version 300 es" line given to the
    // renderer backend below has to match it.
    glfwWindowHint(GLFW_CLIENT_API, GLFW_OPENGL_ES_API);
    glfwWindowHint(GLFW_CONTEXT_VERSION_MAJOR, 3);
    glfwWindowHint(GLFW_CONTEXT_VERSION_MINOR, 0);
    int width = 0, height = 0;
    webmap::platform::canvas_size(width, height);
    shell.window = glfwCreateWindow(width, height, "SkarnVelde Map", nullptr, nullptr);
    if (shell.window == nullptr) {
        log()->error("Failed to start: no WebGL 2 context");
        return 1;
    }
    glfwMakeContextCurrent(shell.window);

    IMGUI_CHECKVERSION();
    ImGui::CreateContext();
    ImGuiIO& io = ImGui::GetIO();
    io.IniFilename = nullptr;
    // Rasterises the glyphs into the atlas in memory. This has to come before the first frame,
    // which uploads the atlas and measures the strip's text with these fonts.
    if (auto fonts = theme::setup_fonts(*io.Fonts, webmap::map_fonts()); !fonts) {
        log()->error("Failed to start: {}", fonts.error());
        return 1;
    }
    mark(fmt::format("fonts rasterised ({} × {} atlas)", io.Fonts->TexWidth, io.Fonts->TexHeight));
    theme::apply_theme(theme::Theme::Dark);
    ImGui_ImplGlfw_InitForOpenGL(shell.window, true);
    ImGui_ImplOpenGL3_Init("#version 300 es");

    // The four setters have the same signature, so one loop can register on_touch with each of
    // them; on_touch tells the events apart by its type argument.
    for (auto* set :
         {emscripten_set_touchstart_callback_on_thread, emscripten_set_touchmove_callback_on_thread,
          emscripten_set_touchend_callback_on_thread,
          emscripten_set_touchcancel_callback_on_thread})
        set("#webmap_canvas", nullptr, EM_FALSE, on_touch,
            EM_CALLBACK_THREAD_CONTEXT_CALLING_THREAD);
    // A rate of 0 lets the browser's animation frames pace the loop. With false the call returns,
    // so main ends while frame goes on being called; what the frames need therefore lives in shell
    // and not in main's locals.
    emscripten_set_main_loop(frame, 0, false);
    return 0;
}
