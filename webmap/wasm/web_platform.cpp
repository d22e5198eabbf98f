/*
 * Joins the browser's JavaScript to the client's C++ interfaces for logging, downloads, textures
 * and the socket. Calls out go through the EM_JS functions; answers to downloads and probes come
 * back later, on the browser's event loop, through the exported sv_ functions at the end. Those
 * carry no object pointer, so they find their target in static state: a download's callback by its
 * id in the pending table, a probe's socket through SocketBackend::active. WebSocket events
 * instead get the backend itself as user data. Text and bytes passed to the exported functions are
 * freed by the script afterwards, so whatever must last is copied.
 */
#include "web_platform.hpp"

#include "backend_ws.hpp"
#include "demo/backend_mock.hpp"
#include "reconnect.hpp"
#include "util/log.hpp"

#include <GLES3/gl3.h>
#include <cstdint>
#include <emscripten.h>
#include <emscripten/websocket.h>
#include <map>
#include <mutex>
#include <spdlog/sinks/base_sink.h>

// clang-format off
EM_JS(void, sv_console, (int level, const char* text), {
    const line = UTF8ToString(text);
    if (level >= 4) console.error(line); else if (level == 3) console.warn(line); else console.log(line);
});
// The string is allocated on the module's heap and belongs to the caller, which has to free it, as
// page_query does.
EM_JS(char*, sv_page_query, (), {
    return allocateUTF8(window.location.search || "");
});
EM_JS(int, sv_canvas_width, (), { return Module.canvas.clientWidth | 0; });
EM_JS(int, sv_canvas_height, (), { return Module.canvas.clientHeight | 0; });
EM_JS(void, sv_set_strip, (const char* text), {
    Module.canvas.dataset.strip = UTF8ToString(text);
});
// GET `url`; on the answer (or a failure, status 0) calls sv_fetch_done(id, status, bytes, size).
EM_JS(void, sv_fetch, (int id, const char* url), {
    fetch(UTF8ToString(url)).then(async (r) => {
        const body = new Uint8Array(await r.arrayBuffer());
        const ptr = _malloc(body.length || 1);
        HEAPU8.set(body, ptr);
        _sv_fetch_done(id, r.status, ptr, body.length);
        _free(ptr);
    }).catch((e) => {
        const text = allocateUTF8(String(e));
        _sv_fetch_failed(id, text);
        _free(text);
    });
});
// A plain GET of the refused socket's address: why it was refused (status, body, Retry-After)
// to sv_probe_done; status 0 when the request failed (the station cannot be reached, or the
// answer is not for this page).
EM_JS(void, sv_probe, (const char* url), {
    fetch(UTF8ToString(url), {cache: "no-store"}).then(async (r) => {
        const body = allocateUTF8((await r.text()).slice(0, 1000));
        const retry = allocateUTF8(r.headers.get("Retry-After") || "");
        _sv_probe_done(r.status, body, retry);
        _free(body);
        _free(retry);
    }).catch(() => {
        const none = allocateUTF8("");
        _sv_probe_done(0, none, none);
        _free(none);
    });
});
// clang-format on

namespace webmap::platform {
namespace {

// The level numbers of spdlog go to sv_console as they are: info is 2, warn 3, err 4 and critical
// 5, which the script's tests against 3 and 4 rely on.
class ConsoleSink final : public spdlog::sinks::base_sink<std::mutex> {
protected:
    void sink_it_(const spdlog::details::log_msg& msg) override {
        spdlog::memory_buf_t line;
        formatter_->format(msg, line);
        std::string text(line.data(), line.size());
        // The console ends each entry itself, so the formatter's line end would only add a blank
        // line.
        while (!text.empty() && text.back() == '\n')
            text.pop_back();
        sv_console(static_cast<int>(msg.level), text.c_str());
    }
    void flush_() override {}
};

// Downloads in flight by id; their answers arrive on the browser's event loop, which is the
// UI thread.
class BrowserFetcher final : public tiles::Fetcher {
public:
    // The callback is stored before the request starts, so that the answer finds it. The script
    // copies the address text during the call, so url need not outlive this function.
    void get(std::string url, tiles::FetchDone done) override {
        const int id = next_id_++;
        pending().emplace(id, std::move(done));
        sv_fetch(id, url.c_str());
    }
    // Static, because the exported answer functions get an id and no fetcher. An entry stays until
    // finish takes it out, even if the fetcher is gone by then.
    static std::map<int, tiles::FetchDone>& pending() {
        static std::map<int, tiles::FetchDone> p;
        return p;
    }

private:
    int next_id_ = 1;
};

// Runs a download's callback at most once. The entry leaves the table first, so a callback may
// start another download and change the table freely. A second report for the same id finds
// nothing and is dropped; the catch in sv_fetch can cause one, since it also covers errors thrown
// while the answer was being delivered.
void finish(int id, tiles::FetchResult result) {
    auto& pending = BrowserFetcher::pending();
    const auto it = pending.find(id);
    if (it == pending.end()) return;
    tiles::FetchDone done = std::move(it->second);
    pending.erase(it);
    done(std::move(result));
}

// Owns one GL texture name and deletes it on destruction. A copy would delete the same name twice,
// hence no copying.
class WebGlTexture final : public map::MapTexture {
public:
    explicit WebGlTexture(GLuint id) : id_(id) {}
    ~WebGlTexture() override { glDeleteTextures(1, &id_); }
    WebGlTexture(const WebGlTexture&) = delete;
    WebGlTexture& operator=(const WebGlTexture&) = delete;
    // The GL name itself travels in the id, widened to pointer size: texture 7 becomes the value
    // 7, not an address to read from.
    ImTextureID id() const override {
        return reinterpret_cast<ImTextureID>(static_cast<std::intptr_t>(id_));
    }

private:
    GLuint id_;
};

class WebGlTextures final : public map::TextureFactory {
public:
    std::shared_ptr<map::MapTexture> create(const image::RgbaImage& image,
                                            std::string_view) override {
        // glTexImage2D reads w × h × 4 bytes, 262144 for a 256 × 256 picture, so a shorter buffer
        // is refused rather than read past its end.
        if (image.empty() || image.pixels.size() < std::size_t{image.w} * image.h * 4)
            return nullptr;
        GLuint id = 0;
        glGenTextures(1, &id);
        if (id == 0) return nullptr;
        glBindTexture(GL_TEXTURE_2D, id);
        // No mipmaps are uploaded, and GL's default minifying filter needs them: without this line
        // the texture would be incomplete and sample as black.
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
        // Clamping keeps linear filtering from mixing in the opposite edge, which would show as
        // seams between neighbouring tiles.
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
        glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
        glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, static_cast<GLsizei>(image.w),
                     static_cast<GLsizei>(image.h), 0, GL_RGBA, GL_UNSIGNED_BYTE,
                     image.pixels.data());
        return std::make_shared<WebGlTexture>(id);
    }
};

// The station's WebSocket in front of the backend: the browser's events go to the WsBackend,
// which the client reads. Nothing is ever sent on the socket. A socket refused before it opened
// is asked about and opened again later (reconnect.hpp); the vehicle state held meanwhile stays.
class SocketBackend final : public backend::Backend {
public:
    explicit SocketBackend(std::string address)
        : address_(std::move(address)), probe_(probe_address(address_).value_or("")) {
        active() = this;
        open();
    }
    // The socket's callbacks hold this object's address, so the socket has to go with it. The
    // active pointer is cleared only while it names this object, so a newer backend stays
    // registered.
    ~SocketBackend() override {
        if (active() == this) active() = nullptr;
        if (socket_ > 0) emscripten_websocket_delete(socket_);
    }
    SocketBackend(const SocketBackend&) = delete;
    SocketBackend& operator=(const SocketBackend&) = delete;

    void send_command(protocol::Command command) override { ws_.send_command(std::move(command)); }
    // No timer drives the retry: a reopening that is due waits for the next call here. Times are
    // passed on in seconds, so a clock reading of 2500 ms becomes 2.5.
    std::vector<protocol::FcState> recv_states() override {
        if (life_.due(emscripten_get_now() / 1000.0)) open();
        return ws_.recv_states();
    }
    bool is_active() const override { return ws_.is_active(); }

    const std::optional<std::string>& refusal() const { return life_.reason(); }
    // Takes the probe's answer, or status 0 straight from closed when there is no address to
    // probe.
    void on_probe(int status, std::string_view body, std::string_view retry_after) {
        life_.answered(status, body, retry_after, emscripten_get_now() / 1000.0);
        if (life_.reason())
            logging::get("webmap::backend_ws")->warn("WS refused: {}", *life_.reason());
    }
    // The backend built last, or null once it is destroyed; a probe answer that arrives after that
    // is dropped.
    static SocketBackend*& active() {
        static SocketBackend* socket = nullptr;
        return socket;
    }

private:
    // Serves the first attempt and the retries. The old socket is deleted first, so its late
    // events cannot mix with the new one's. A failed creation leaves no positive handle in
    // socket_, so nothing is deleted twice, and it is then handled like a socket that ended.
    void open() {
        if (socket_ > 0) emscripten_websocket_delete(socket_);
        EmscriptenWebSocketCreateAttributes attributes;
        emscripten_websocket_init_create_attributes(&attributes);
        attributes.url = address_.c_str();
        attributes.createOnMainThread = EM_TRUE;
        socket_ = emscripten_websocket_new(&attributes);
        if (socket_ <= 0) {
            logging::get("webmap")->error("WS connect failed: {}", address_);
            closed();
            return;
        }
        // Browser events wait for the event loop, so none can fire before these callbacks are set.
        emscripten_websocket_set_onopen_callback(socket_, this, on_open);
        emscripten_websocket_set_onclose_callback(socket_, this, on_close);
        emscripten_websocket_set_onerror_callback(socket_, this, on_error);
        emscripten_websocket_set_onmessage_callback(socket_, this, on_message);
    }
    // The socket ended: refused before it opened, the station is asked why.
    void closed() {
        if (life_.closed()) {
            if (probe_.empty())
                on_probe(0, "", "");
            else
                sv_probe(probe_.c_str());
        }
    }

    static EM_BOOL on_open(int, const EmscriptenWebSocketOpenEvent*, void* self) {
        auto* s = static_cast<SocketBackend*>(self);
        s->life_.opened();
        s->ws_.on_open();
        return EM_TRUE;
    }
    static EM_BOOL on_close(int, const EmscriptenWebSocketCloseEvent* e, void* self) {
        auto* s = static_cast<SocketBackend*>(self);
        s->ws_.on_close(e->code, e->reason);
        s->closed();
        return EM_TRUE;
    }
    // Logging is enough here: the browser follows an error with a close event, and on_close does
    // the rest.
    static EM_BOOL on_error(int, const EmscriptenWebSocketErrorEvent*, void*) {
        logging::get("webmap::backend_ws")->error("WS error: the connection failed");
        return EM_TRUE;
    }
    static EM_BOOL on_message(int, const EmscriptenWebSocketMessageEvent* e, void* self) {
        auto& ws = static_cast<SocketBackend*>(self)->ws_;
        if (!e->isText) {
            ws.on_binary();
            return EM_TRUE;
        }
        // Text arrives with a terminating zero counted in numBytes.
        std::size_t size = e->numBytes;
        // The text "{}" comes as 3 bytes and goes on as 2. The size test keeps an empty message
        // from being indexed before its start.
        if (size > 0 && e->data[size - 1] == 0) --size;
        (void)ws.on_text(std::string_view(reinterpret_cast<const char*>(e->data), size));
        return EM_TRUE;
    }

    // Has to stay declared before probe_, which the constructor derives from it: members are
    // initialised in the order of declaration.
    std::string address_;
    std::string probe_;
    EMSCRIPTEN_WEBSOCKET_T socket_ = 0;
    WsBackend ws_;
    Reconnect life_;
};

} // namespace

void start_logging() {
    auto sink = std::make_shared<ConsoleSink>();
    logging::set_output(sink);
    logging::load_levels_from_env();
}

std::string page_query() {
    char* text = sv_page_query();
    std::string out(text);
    std::free(text);
    return out;
}

void canvas_size(int& width, int& height) {
    width = sv_canvas_width();
    height = sv_canvas_height();
}

void show_strip_text(std::string_view text) {
    // A string_view need not end in a zero byte, but the script reads up to one, hence the copy.
    sv_set_strip(std::string(text).c_str());
}

map::MapWidgetConfig map_config() {
    map::MapWidgetConfig config;
    config.fetcher = std::make_shared<BrowserFetcher>();
    config.texture_factory = std::make_shared<WebGlTextures>();
    // Frames run continuously; nothing to wake.
    config.request_redraw = [] {};
    // The browser keeps its own HTTP cache. Under a file no folder can be made, so every disk
    // cache read misses and every write fails: nothing piles up in the page's memory.
    config.cache_root = "/dev/null/tiles";
    return config;
}

std::unique_ptr<backend::Backend> demo_backend() {
    return std::make_unique<demo::MockBackend>();
}

std::unique_ptr<backend::Backend> connect(const std::string& address) {
    return std::make_unique<SocketBackend>(address);
}

// Without a socket, as in demo mode, there is no refusal. The reason is returned as a copy, so it
// stays valid when the backend's own changes.
std::optional<std::string> socket_refusal() {
    const SocketBackend* socket = SocketBackend::active();
    return socket != nullptr ? socket->refusal() : std::nullopt;
}

} // namespace webmap::platform

extern "C" {

// C linkage gives the plain name that the script calls, and the keep-alive mark stops the linker
// from dropping a function that no C++ code calls. An HTTP error such as 404 also arrives here,
// with its status, while a request that failed on the way goes to sv_fetch_failed. The size is
// checked before the bytes are copied.
EMSCRIPTEN_KEEPALIVE void sv_fetch_done(int id, int status, const char* bytes, int size) {
    const auto length = static_cast<std::size_t>(size);
    if (length > tiles::max_tile_body_bytes) {
        webmap::platform::finish(id, fail("answer of {} bytes is too large", length));
        return;
    }
    webmap::platform::finish(id, tiles::HttpResponse{status, std::string(bytes, length)});
}

EMSCRIPTEN_KEEPALIVE void sv_fetch_failed(int id, const char* text) {
    webmap::platform::finish(id, fail_text(text));
}

// The script frees both texts once this returns, so on_probe must not keep views of them.
EMSCRIPTEN_KEEPALIVE void sv_probe_done(int status, const char* body, const char* retry_after) {
    if (auto* socket = webmap::platform::SocketBackend::active())
        socket->on_probe(status, body, retry_after);
}

} // extern "C"
