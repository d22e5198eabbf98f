// Checks the browser map client's served files and runs its script against a stand-in page (no
// browser needed): the page's structure and integrity digests, the WebAssembly module, start-up
// with and without a canvas, demo mode, and the WebSocket backend fed by a stand-in socket that
// fails the check if anything is ever sent.
//
//   node check_dist.mjs <dist dir>
import assert from "node:assert/strict";
import { createHash } from "node:crypto";
import { readFileSync } from "node:fs";
import { join } from "node:path";
import { pathToFileURL } from "node:url";

const dist = process.argv[2];
const script_name = "webmap-c26ff6692ae60930.js";
const wasm_name = "webmap-c26ff6692ae60930_bg.wasm";
const page = readFileSync(join(dist, "index.html"), "utf8");
const script = readFileSync(join(dist, script_name));
const wasm = readFileSync(join(dist, wasm_name));
const sri = (bytes) => "sha384-" + createHash("sha384").update(bytes).digest("base64");
let failures = 0;

async function check(name, body) {
    try {
        await body();
        console.log(`ok   ${name}`);
    } catch (e) {
        failures += 1;
        console.log(`FAIL ${name}\n     ${String(e.stack ?? e).split("\n").join("\n     ")}`);
    }
}

await check("page structure", () => {
    assert.match(page, /<meta charset="utf-8">/);
    assert.match(page, /<meta name="viewport" content="width=device-width, initial-scale=1.0, maximum-scale=1.0, user-scalable=no">/);
    assert.match(page, /<title>SkarnVelde Map<\/title>/);
    assert.match(page, /<p id="loading_text">Loading map...<\/p>\s*<canvas id="webmap_canvas"><\/canvas>/);
    assert.match(page, /background: #1a1a2e/);
    assert.match(page, /touch-action: none/);
    assert.match(page, new RegExp(`import init, \\* as bindings from "/${script_name}"`));
    assert.match(page, new RegExp(`await init\\("/${wasm_name}"\\)`));
    assert.match(page, /window\.wasmBindings = bindings/);
});

await check("preload integrity matches the files", () => {
    const links = [...page.matchAll(/<link rel="(modulepreload|preload)" href="([^"]+)"([^>]*)>/g)];
    assert.equal(links.length, 2);
    const by_href = Object.fromEntries(links.map((m) => [m[2], m[3]]));
    assert.match(by_href[`/${script_name}`], new RegExp(`integrity="${sri(script).replace(/[+/]/g, "\\$&")}"`));
    assert.match(by_href[`/${wasm_name}`], new RegExp(`integrity="${sri(wasm).replace(/[+/]/g, "\\$&")}"`));
    assert.match(by_href[`/${wasm_name}`], /as="fetch" type="application\/wasm" crossorigin="anonymous"/);
    assert.match(by_href[`/${script_name}`], /crossorigin="anonymous"/);
});

await check("WebAssembly module", async () => {
    assert.deepEqual([...wasm.subarray(0, 4)], [0, 0x61, 0x73, 0x6d]);
    const { instance } = await WebAssembly.instantiate(wasm, {});
    for (const name of ["wm_ws_value", "wm_zoom_in", "wm_zoom_out", "wm_battery_low", "wm_show_msl", "wm_fix_label"])
        assert.equal(typeof instance.exports[name], "function", name);
});

// ---- A stand-in page ----------------------------------------------------------------------

class FakeCanvas {
    clientWidth = 800;
    clientHeight = 600;
    width = 0;
    height = 0;
    listeners = {};
    getContext() {
        if (this.no_context) return null;
        const calls = (this.calls = []);
        return new Proxy({}, {
            get: (_, key) => key === "measureText" ? (t) => ({ width: 8 * String(t).length })
                : (...args) => calls.push([key, ...args]),
            set: () => true,
        });
    }
    addEventListener(type, f) { this.listeners[type] = f; }
    setPointerCapture() {}
}

class FakeSocket {
    static made = [];
    constructor(url) {
        if (!url.startsWith("ws://") || url.includes(" ")) throw new SyntaxError(`invalid URL ${url}`);
        this.url = url;
        FakeSocket.made.push(this);
    }
    send() { throw new Error("the client sent something"); }
    close() {}
}

// Loads a fresh copy of the script onto a page whose query text is `search`.
async function start_page({ search = "", canvas = true, context = true } = {}) {
    const lines = [];
    const record = (level) => (...args) => lines.push(`${level} ${args.join(" ")}`);
    console.info = record("info");
    console.warn = record("warn");
    console.error = record("error");
    const loading = { innerHTML: "Loading map...", removed: false, remove() { this.removed = true; } };
    const frames = [];
    const c = new FakeCanvas();
    c.no_context = !context;
    Object.assign(globalThis, {
        HTMLCanvasElement: FakeCanvas,
        WebSocket: FakeSocket,
        Image: class { complete = false; naturalWidth = 0; src = ""; },
        requestAnimationFrame: (f) => frames.push(f),
        fetch: async (path) => ({ arrayBuffer: async () => readFileSync(join(dist, String(path).replace(/^\//, ""))) }),
        document: { getElementById: (id) => (id === "loading_text" ? loading : id === "webmap_canvas" && canvas ? c : null) },
        window: { location: { search }, devicePixelRatio: 1 },
    });
    FakeSocket.made = [];
    const url = pathToFileURL(join(dist, script_name)).href + `?page=${Math.random()}`;
    const module = await import(url);
    let error = null;
    try {
        await module.default(`/${wasm_name}`);
    } catch (e) {
        error = e;
    }
    const frame = () => {
        const f = frames.shift();
        assert.ok(f, "no frame requested");
        f();
    };
    return { module, lines, loading, frame, error, app: globalThis.window.webmapApp, socket: FakeSocket.made[0], canvas: c };
}

const original_console = { info: console.info, warn: console.warn, error: console.error };
const texts = (app) => app.strip().map((l) => l.text);

await check("missing canvas stops the start and keeps the loading text", async () => {
    const p = await start_page({ canvas: false });
    assert.match(String(p.error), /Failed to find webmap_canvas/);
    assert.ok(p.lines.some((l) => l.startsWith("error") && l.includes("Failed to find webmap_canvas")));
    assert.equal(p.loading.removed, false);
    assert.equal(p.loading.innerHTML, "Loading map...");
});

await check("a canvas that cannot draw: the failure line replaces the loading text", async () => {
    const p = await start_page({ context: false });
    assert.match(String(p.error), /Failed to start/);
    assert.equal(p.loading.innerHTML, "<p>Failed to start. See developer console for details.</p>");
    assert.equal(p.loading.removed, false);
});

await check("demo mode without ws=", async () => {
    const p = await start_page({ search: "?zoom=3" });
    assert.equal(p.error, null);
    assert.ok(p.lines.includes("info INFO webmap: No ?ws= param — demo mode"), p.lines.join("\n"));
    assert.equal(p.loading.removed, true);
    p.frame();
    const got = texts(p.app);
    assert.deepEqual(got.slice(0, 3), ["DEMO", "DISARMED", "LOITER"]);
    assert.ok(got.includes("GPS 3D 18★"), got.join(" | "));
    assert.ok(got.some((t) => /^MSL 1\d\d m$/.test(t)), got.join(" | "));
    assert.ok(p.canvas.calls.some(([k, t]) => k === "fillText" && t === "DEMO"));
    assert.equal(p.socket, undefined);
});

await check("ws= address through the bundle", async () => {
    const p = await start_page();
    const cases = [
        ["?ws=192.168.1.5:8081", "ws://192.168.1.5:8081"],
        ["?ws=ws://h:1", "ws://h:1"],
        ["?a=1&ws=first:1&ws=second:2", "ws://first:1"],
        ["?ws=h%3A1", "ws://h%3A1"],
        ["?wsx=1", null],
        ["", null],
    ];
    for (const [search, want] of cases) assert.equal(p.module.ws_address(search), want, search);
});

// A full message as the station writes it: nulls where its floats are not finite.
const full = JSON.stringify({
    t: "s", connected: true, armed: true, flight_mode: "GUIDED", alt_rel: 10.2, ahrs_lat: 50.1,
    ahrs_lon: 30.2, ahrs_alt: 180.4, groundspeed: 3.25, voltage: 22.2, battery_pct: 20, gps_fix: 2,
    gps_sats: 9, nav_roll: null, roll: null, firmware: "ArduCopter", home_valid: false,
    link_stats: { packets_rx: 1, packets_lost: 0, rx_rate: 10, uptime_secs: null, last_rx_secs_ago: 4.4 },
});

await check("WebSocket backend", async () => {
    const p = await start_page({ search: "?ws=127.0.0.1:8581" });
    assert.equal(p.error, null);
    assert.ok(p.lines.includes("info INFO webmap: Connecting to ws://127.0.0.1:8581"), p.lines.join("\n"));
    assert.equal(p.socket.url, "ws://127.0.0.1:8581");
    p.frame();
    assert.deepEqual(texts(p.app), ["CONNECTING…"]);
    p.socket.onopen();
    assert.ok(p.lines.includes("info INFO webmap::backend_ws: WS connected"));
    p.frame();
    assert.deepEqual(texts(p.app), ["NO VEHICLE"]);

    // A fast message before any full one is shown.
    p.socket.onmessage({ data: JSON.stringify({ t: "f", connected: true, armed: false, flight_mode: "LOITER", battery_pct: -1, voltage: 12.0 }) });
    p.frame();
    assert.deepEqual(texts(p.app).slice(0, 2), ["DISARMED", "LOITER"]);
    assert.ok(texts(p.app).includes("12.0 V"));
    assert.ok(!texts(p.app).some((t) => t.startsWith("MSL")), "no AHRS position, no MSL");

    p.socket.onmessage({ data: full });
    p.frame();
    const strip = p.app.strip();
    assert.deepEqual(strip.map((l) => l.text),
        ["ARMED", "GUIDED", "ALT 10 m", "MSL 180 m", "GS 3.3 m/s", "22.2 V 20%", "GPS 2D 9★", "LINK LOST 4s"]);
    assert.equal(strip.find((l) => l.text === "22.2 V 20%").color, "rgb(220, 50, 50)");
    assert.equal(strip.find((l) => l.text === "GPS 2D 9★").color, "rgb(220, 180, 40)");
    // Accepted with nulls in floats: those the client reads become NaN, the rest stay as sent.
    assert.equal(p.app.state.nav_roll, null);
    assert.ok(Number.isNaN(p.app.state.link_stats.uptime_secs));

    // A fast message keeps the full-only fields.
    p.socket.onmessage({ data: JSON.stringify({ t: "f", battery_pct: 21, alt_rel: null }) });
    p.frame();
    assert.equal(p.app.state.firmware, "ArduCopter");
    const battery = p.app.strip().find((l) => l.text === "22.2 V 21%");
    assert.notEqual(battery.color, "rgb(220, 50, 50)");
    assert.ok(texts(p.app).includes("ALT nan m"));

    // Neither of these changes the state.
    p.socket.onmessage({ data: new ArrayBuffer(4) });
    p.socket.onmessage({ data: "{not json" });
    p.socket.onmessage({ data: JSON.stringify({ t: "x" }) });
    assert.ok(p.lines.includes("warn WARN webmap::backend_ws: WS: received non-text message, ignoring"));
    assert.equal(p.lines.filter((l) => l.includes("WS parse error")).length, 2);
    p.frame();
    assert.equal(p.app.state.flight_mode, "GUIDED");

    // Sharing stopped: the connecting label comes back, the last state stays.
    p.socket.onclose({ code: 1006, reason: "" });
    assert.ok(p.lines.includes("info INFO webmap::backend_ws: WS disconnected: code=1006 reason=''"));
    p.frame();
    assert.deepEqual(texts(p.app), ["CONNECTING…"]);
    assert.equal(p.app.state.flight_mode, "GUIDED");
});

await check("malformed address: error record and the connecting label", async () => {
    const p = await start_page({ search: "?ws=bad host" });
    assert.equal(p.error, null);
    assert.ok(p.lines.some((l) => l.startsWith("error") && l.includes("WS connect failed:")), p.lines.join("\n"));
    p.frame();
    assert.deepEqual(texts(p.app), ["CONNECTING…"]);
});

await check("touch buttons stop at the zoom limits", async () => {
    const p = await start_page();
    p.frame();
    const press = (i) => p.app.pointer_down(1, 800 - 170 + i * 50 + 20, 600 - 60 + 20);
    for (let k = 0; k < 10; ++k) press(0);
    assert.equal(p.app.map.zoom, 20);
    p.app.map.kind = "terrain";
    press(0);
    assert.equal(p.app.map.zoom, 15);
    for (let k = 0; k < 20; ++k) press(1);
    assert.equal(p.app.map.zoom, 0);
    assert.equal(p.app.map.follow, true);
    press(2);
    assert.equal(p.app.map.follow, false);
});

Object.assign(console, original_console);
if (failures > 0) {
    console.log(`${failures} check(s) failed`);
    process.exit(1);
}
