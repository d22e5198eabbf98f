// Runs the browser map client in headless Chromium (Debian's package) from a small loopback
// static server: demo mode, a page without the canvas, and the WebSocket backend fed by a small
// loopback WebSocket server that fails the check if the page ever sends it a message (and that
// can refuse the page as a full station does).
//
//   node check_browser.mjs <dist dir> <chromium> <webmap_messages> [screenshot.png]
//
// Each check waits until the page shows what it looks for (or 120 s pass: only a broken client
// gets there), however slowly a busy machine runs it: Chromium is driven over its DevTools pipe,
// and the page's console lines come from its log. What the strip shows is read from the canvas's
// "data-strip" attribute.
import assert from "node:assert/strict";
import { execFileSync, spawn } from "node:child_process";
import { createHash } from "node:crypto";
import { mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { createServer } from "node:http";
import { tmpdir } from "node:os";
import { extname, join } from "node:path";

const [dist, chromium, messages_tool, screenshot] = process.argv.slice(2);
const page = readFileSync(join(dist, "index.html"), "utf8");
const types = { ".html": "text/html", ".js": "text/javascript", ".wasm": "application/wasm" };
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

function listen(server) {
    return new Promise((resolve) => server.listen(0, "127.0.0.1", () => resolve(server.address().port)));
}

// The served files, and "/nocanvas.html": the page without its canvas.
const files = createServer((req, res) => {
    const path = new URL(req.url, "http://x").pathname;
    let body;
    if (path === "/nocanvas.html") body = page.replace(/<canvas id="webmap_canvas"><\/canvas>/, "");
    else {
        try {
            body = readFileSync(join(dist, path === "/" ? "index.html" : path.slice(1)));
        } catch {
            res.writeHead(404).end();
            return;
        }
    }
    res.writeHead(200, { "Content-Type": types[extname(path)] ?? "text/html" }).end(body);
});
const files_port = await listen(files);

// A WebSocket server of the least kind: the handshake, unmasked text frames out, a close frame,
// and every frame the page sends kept for the check.
function text_frame(text) {
    const payload = Buffer.from(text, "utf8");
    const n = payload.length;
    const head = n < 126 ? Buffer.from([0x81, n]) : Buffer.from([0x81, 126, n >> 8, n & 0xff]);
    return Buffer.concat([head, payload]);
}
function close_frame(code, reason) {
    const payload = Buffer.concat([Buffer.from([code >> 8, code & 0xff]), Buffer.from(reason)]);
    return Buffer.concat([Buffer.from([0x88, payload.length]), payload]);
}
// With `refuse` set, that many upgrades are refused as the station refuses a viewer past its cap
// (503 before the upgrade), and the plain request the page then sends to ask why is answered as
// the station answers its own page.
const full_reason = "the station serves at most 128 viewers";
const ws = { script: [], received_opcodes: [], refuse: 0, upgrades: 0 };
const ws_server = createServer((req, res) => {
    if (ws.refuse === 0) return res.writeHead(426).end();
    res.writeHead(503, { "Content-Type": "text/plain", "Retry-After": "1",
        "Access-Control-Allow-Origin": req.headers.origin ?? "",
        "Access-Control-Expose-Headers": "Retry-After" }).end(full_reason);
});
ws_server.on("upgrade", (req, socket) => {
    ws.upgrades += 1;
    if (ws.upgrades <= ws.refuse) {
        socket.end("HTTP/1.1 503 Service Unavailable\r\nContent-Type: text/plain\r\nRetry-After: 1\r\n" +
            `Content-Length: ${full_reason.length}\r\nConnection: close\r\n\r\n${full_reason}`);
        return;
    }
    const accept = createHash("sha1")
        .update(req.headers["sec-websocket-key"] + "258EAFA5-E914-47DA-95CA-C5AB0DC85B11")
        .digest("base64");
    socket.write("HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n" +
        `Sec-WebSocket-Accept: ${accept}\r\n\r\n`);
    socket.on("data", (bytes) => ws.received_opcodes.push(bytes[0] & 0x0f));
    socket.on("error", () => {});
    for (const step of ws.script) socket.write(step === "close" ? close_frame(1001, "sharing stopped") : text_frame(step));
});
const ws_port = await listen(ws_server);

// The DevTools protocol over Chromium's pipe (fd 3 in, fd 4 out, messages ended by a NUL byte).
function devtools(to, from) {
    let next_id = 1;
    let pending = Buffer.alloc(0);
    const waiting = new Map();
    from.on("data", (bytes) => {
        pending = Buffer.concat([pending, bytes]);
        for (let end = pending.indexOf(0); end >= 0; end = pending.indexOf(0)) {
            const message = JSON.parse(pending.subarray(0, end).toString("utf8"));
            pending = pending.subarray(end + 1);
            const answer = waiting.get(message.id);
            if (!answer) continue;
            waiting.delete(message.id);
            if (message.error) answer.reject(new Error(`${answer.method}: ${message.error.message}`));
            else answer.resolve(message.result);
        }
    });
    return (method, params = {}, sessionId = undefined) => new Promise((resolve, reject) => {
        const id = next_id++;
        waiting.set(id, { method, resolve, reject });
        to.write(JSON.stringify({ id, method, params, sessionId }) + "\0");
    });
}

const settle_limit_ms = 120000;
const look_every_ms = 50;
const pause = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

// Loads `path` in headless Chromium and waits until `settled(page)` holds, looking again every
// 50 ms; returns the page as it stood then: its console lines, its DOM and the strip. With `shot`,
// a screenshot of it is written there.
async function open_page(path, settled, shot) {
    const profile = mkdtempSync(join(tmpdir(), "webmap-chromium-"));
    const args = ["--headless", "--no-sandbox", "--disable-gpu", "--enable-unsafe-swiftshader",
        "--no-first-run", "--disable-background-networking", "--disable-component-update", "--disable-sync",
        `--user-data-dir=${profile}`, "--window-size=900,700", "--remote-debugging-pipe",
        "--enable-logging=stderr", "--v=0", "about:blank"];
    const child = spawn(chromium, args, { stdio: ["ignore", "ignore", "pipe", "pipe", "pipe"] });
    const ended = new Promise((resolve) => child.on("close", resolve));
    let err = "";
    child.stderr.on("data", (d) => (err += d));
    const send = devtools(child.stdio[3], child.stdio[4]);
    const page = { dom: "", console: "", strip: null };
    try {
        const { targetInfos } = await send("Target.getTargets");
        const target = targetInfos.find((t) => t.type === "page");
        const { sessionId } = await send("Target.attachToTarget", { targetId: target.targetId, flatten: true });
        await send("Page.navigate", { url: `http://127.0.0.1:${files_port}${path}` }, sessionId);
        const since = Date.now();
        for (;;) {
            const { result } = await send("Runtime.evaluate",
                { expression: "document.documentElement.outerHTML", returnByValue: true }, sessionId);
            page.dom = result.value ?? "";
            page.console = err.split("\n").filter((l) => l.includes(":CONSOLE")).join("\n");
            page.strip = /data-strip="([^"]*)"/.exec(page.dom)?.[1].replaceAll("&amp;", "&") ?? null;
            if (settled(page) || Date.now() - since > settle_limit_ms) break;
            await pause(look_every_ms);
        }
        if (shot) {
            const { data } = await send("Page.captureScreenshot", { format: "png" }, sessionId);
            writeFileSync(shot, Buffer.from(data, "base64"));
        }
        await send("Browser.close").catch(() => {});
    } finally {
        child.kill();
        await ended;
        rmSync(profile, { recursive: true, force: true });
    }
    return page;
}

await check("demo mode without ws=", async () => {
    const p = await open_page("/?zoom=3",
        (p) => p.strip?.startsWith("DEMO") && /demo mode/.test(p.console));
    assert.match(p.console, /No \?ws= param — demo mode/);
    assert.ok(p.strip !== null, p.dom);
    assert.match(p.strip, /^DEMO \| (ARMED|DISARMED) \| LOITER \| ALT \d+ m \| MSL \d+ m \| GS [\d.]+ m\/s \| [\d.]+ V \d+% \| GPS 3D 18★/);
    assert.doesNotMatch(p.dom, /Loading map\.\.\./);
    assert.doesNotMatch(p.console, /Connecting to/);
});

await check("missing canvas: the failure line, and the loading text stays", async () => {
    const p = await open_page("/nocanvas.html", (p) => /Failed to find webmap_canvas/.test(p.console));
    assert.match(p.console, /Failed to find webmap_canvas/);
    assert.match(p.dom, /<p id="loading_text">Loading map\.\.\.<\/p>/);
});

// A fast message (disarmed, LOITER, voltage only) and a full one (nulls where its floats are not
// finite), as the station writes them.
const [fast, full] = execFileSync(messages_tool, { encoding: "utf8" }).trim().split("\n");
assert.match(full, /"nav_roll":null/);

await check("WebSocket backend: the station's messages, nulls included, and a bad one", async () => {
    ws.script = [fast, full, "{not json"];
    ws.received_opcodes = [];
    const p = await open_page(`/?ws=127.0.0.1:${ws_port}`,
        (p) => /WS parse error/.test(p.console) && p.strip?.startsWith("ARMED"));
    assert.match(p.console, new RegExp(`Connecting to ws://127\\.0\\.0\\.1:${ws_port}`));
    assert.match(p.console, /WS connected/);
    assert.match(p.console, /WS parse error/, p.console);
    assert.equal(p.strip, "ARMED | GUIDED | ALT 10 m | MSL 180 m | GS 3.3 m/s | 22.2 V 20% | GPS 2D 9★ | LINK LOST 4s", p.console);
    // Nothing but the closing handshake (opcode 8) ever comes from the page.
    assert.deepEqual(ws.received_opcodes.filter((op) => op !== 8), []);
});

await check("WebSocket backend: sharing stopped shows the connecting label", async () => {
    ws.script = [full, "close"];
    ws.received_opcodes = [];
    const p = await open_page(`/?ws=127.0.0.1:${ws_port}`,
        (p) => /WS disconnected/.test(p.console) && p.strip === "CONNECTING…");
    assert.match(p.console, /WS connected/);
    assert.match(p.console, /WS disconnected: code=1001 reason='sharing stopped'/);
    assert.equal(p.strip, "CONNECTING…");
    assert.deepEqual(ws.received_opcodes.filter((op) => op !== 8), []);
});

await check("WebSocket backend: a station with no place left says why, and the page tries again", async () => {
    ws.script = [full];
    ws.refuse = Infinity;
    ws.upgrades = 0;
    const p = await open_page(`/?ws=127.0.0.1:${ws_port}`,
        (p) => ws.upgrades >= 2 && p.strip?.endsWith("RETRYING…") && /WS refused/.test(p.console));
    assert.match(p.console, new RegExp(`WS refused: ${full_reason}`), p.console);
    assert.equal(p.strip, `${full_reason} | RETRYING…`, p.console);
    assert.ok(ws.upgrades >= 2, `tried ${ws.upgrades} time(s)`);
});

await check("WebSocket backend: refused once, the page gets in on its next try", async () => {
    ws.script = [full];
    ws.refuse = 1;
    ws.upgrades = 0;
    ws.received_opcodes = [];
    const p = await open_page(`/?ws=127.0.0.1:${ws_port}`, (p) => /WS connected/.test(p.console));
    // Refused, told why, then let in on the next try.
    assert.match(p.console, new RegExp(`WS refused: ${full_reason}`), p.console);
    assert.equal(ws.upgrades, 2);
    ws.refuse = 0;
});

if (screenshot) {
    ws.script = [];
    await open_page("/", (p) => p.strip !== null, screenshot);
}
files.close();
ws_server.close();
if (failures > 0) {
    console.log(`${failures} check(s) failed`);
    process.exit(1);
}
process.exit(0);
