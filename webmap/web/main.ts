// The browser map client's entry: the page imports `init` (and the bindings below), awaits it
// with the WebAssembly module's address, and the client starts on the page's canvas.
import { WebmapApp } from "./app.js";
import type { Backend } from "./backend.js";
import { WsBackend } from "./backend_ws.js";
import { DemoBackend } from "./demo.js";
import { log_error, log_info } from "./log.js";
import { load_rules, ws_address } from "./rules.js";

export { status_strip } from "./app.js";
export { ws_address } from "./rules.js";

const target = "webmap";

// Builds the application: demo vehicle without a "ws=" piece, else the station's WebSocket.
function create_app(search: string): WebmapApp {
    const address = ws_address(search);
    if (address === null) {
        log_info(target, "No ?ws= param — demo mode");
        return new WebmapApp(new DemoBackend(), true);
    }
    log_info(target, `Connecting to ${address}`);
    const backend: Backend | null = WsBackend.connect(address);
    return new WebmapApp(backend, false);
}

function run(canvas: HTMLCanvasElement, app: WebmapApp): void {
    const ctx = canvas.getContext("2d");
    if (ctx === null) throw new Error("the canvas has no 2D context");
    const frame = () => {
        const dpr = window.devicePixelRatio || 1;
        const w = canvas.clientWidth;
        const h = canvas.clientHeight;
        if (canvas.width !== Math.round(w * dpr) || canvas.height !== Math.round(h * dpr)) {
            canvas.width = Math.round(w * dpr);
            canvas.height = Math.round(h * dpr);
        }
        ctx.setTransform(dpr, 0, 0, dpr, 0, 0);
        app.frame(ctx, w, h);
        requestAnimationFrame(frame);
    };
    canvas.addEventListener("pointerdown", (e) => {
        canvas.setPointerCapture(e.pointerId);
        app.pointer_down(e.pointerId, e.offsetX, e.offsetY);
    });
    canvas.addEventListener("pointermove", (e) => app.pointer_move(e.pointerId, e.offsetX, e.offsetY));
    canvas.addEventListener("pointerup", (e) => app.pointer_up(e.pointerId));
    canvas.addEventListener("pointercancel", (e) => app.pointer_up(e.pointerId));
    canvas.addEventListener("wheel", (e) => {
        e.preventDefault();
        app.wheel(e.deltaY);
    }, { passive: false });
    requestAnimationFrame(frame);
}

function main(): void {
    const canvas = document.getElementById("webmap_canvas");
    if (canvas === null) throw new Error("Failed to find webmap_canvas");
    if (!(canvas instanceof HTMLCanvasElement)) throw new Error("webmap_canvas was not a HtmlCanvasElement");
    const loading = document.getElementById("loading_text");
    try {
        const app = create_app(window.location.search);
        (window as unknown as { webmapApp: WebmapApp }).webmapApp = app;
        run(canvas, app);
        loading?.remove();
    } catch (e) {
        if (loading !== null) loading.innerHTML = "<p>Failed to start. See developer console for details.</p>";
        throw new Error(`Failed to start: ${String(e)}`);
    }
}

export default async function init(wasm_path: string | URL): Promise<WebAssembly.Instance> {
    const instance = await load_rules(wasm_path);
    try {
        main();
    } catch (e) {
        log_error(target, String(e instanceof Error ? e.message : e));
        throw e;
    }
    return instance;
}
