// The browser map client's figures in headless Chromium: milliseconds from navigation until the
// strip shows the vehicle (armed state), and frames per second over three 3-s windows while the
// WebSocket delivers the fast state 10 times a second.
//
//   node --experimental-websocket bench_browser.mjs <chromium> <page address>
//   node --experimental-websocket bench_browser.mjs <chromium> --local <dist dir> <webmap_messages>
//
// With a page address (a running station: "http://127.0.0.1:8580/?ws=127.0.0.1:8581") the station
// feeds the page; with --local the files are served from the dist folder and a loopback WebSocket
// sends one full message and then the fast one every 100 ms. Chromium is driven over its DevTools
// protocol (Node's WebSocket client, hence the flag on Node 20).
import { execFileSync, spawn } from "node:child_process";
import { createHash } from "node:crypto";
import { mkdtempSync, readFileSync, rmSync } from "node:fs";
import { createServer } from "node:http";
import { tmpdir } from "node:os";
import { extname, join } from "node:path";

const [chromium, target, dist, messages_tool] = process.argv.slice(2);
const listen = (s) => new Promise((r) => s.listen(0, "127.0.0.1", () => r(s.address().port)));
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

async function local_page() {
    const types = { ".html": "text/html", ".js": "text/javascript", ".wasm": "application/wasm" };
    const files = createServer((req, res) => {
        const path = new URL(req.url, "http://x").pathname;
        let body;
        try {
            body = readFileSync(join(dist, path === "/" ? "index.html" : path.slice(1)));
        } catch {
            res.writeHead(404).end();
            return;
        }
        res.writeHead(200, { "Content-Type": types[extname(path)] ?? "text/html" }).end(body);
    });
    const [fast, full] = execFileSync(messages_tool, { encoding: "utf8" }).trim().split("\n");
    const frame = (text) => {
        const payload = Buffer.from(text);
        const n = payload.length;
        let head;
        if (n < 126) head = Buffer.from([0x81, n]);
        else if (n < 65536) head = Buffer.from([0x81, 126, n >> 8, n & 0xff]);
        else {
            head = Buffer.alloc(10);
            head[0] = 0x81;
            head[1] = 127;
            head.writeBigUInt64BE(BigInt(n), 2);
        }
        return Buffer.concat([head, payload]);
    };
    const ws = createServer();
    ws.on("upgrade", (req, socket) => {
        const accept = createHash("sha1")
            .update(req.headers["sec-websocket-key"] + "258EAFA5-E914-47DA-95CA-C5AB0DC85B11")
            .digest("base64");
        socket.write("HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n" +
            `Sec-WebSocket-Accept: ${accept}\r\n\r\n`);
        socket.on("error", () => {});
        socket.write(frame(full));
        const armed_fast = fast.replace('"armed":false', '"armed":true');
        const timer = setInterval(() => socket.write(frame(armed_fast)), 100);
        socket.on("close", () => clearInterval(timer));
    });
    return `http://127.0.0.1:${await listen(files)}/?ws=127.0.0.1:${await listen(ws)}`;
}

const address = target === "--local" ? await local_page() : target;
const profile = mkdtempSync(join(tmpdir(), "webmap-bench-"));
const port = 9300 + Math.floor(Math.random() * 500);
const browser = spawn(chromium, ["--headless", "--no-sandbox", "--disable-gpu", "--enable-unsafe-swiftshader",
    "--no-first-run", "--disable-background-networking", `--user-data-dir=${profile}`, "--window-size=900,700",
    `--remote-debugging-port=${port}`, "about:blank"], { stdio: "ignore" });
let pages = null;
for (let k = 0; k < 50 && pages === null; ++k) {
    await sleep(200);
    pages = await fetch(`http://127.0.0.1:${port}/json`).then((r) => r.json()).catch(() => null);
}
const devtools = new WebSocket(pages.find((p) => p.type === "page").webSocketDebuggerUrl);
await new Promise((r) => devtools.addEventListener("open", r));
let next_id = 0;
const waiting = new Map();
// The client's start-up marks ("start-up: <step> at <ms> ms", since navigation) from the console.
const marks = [];
devtools.addEventListener("message", (e) => {
    const m = JSON.parse(e.data);
    if (m.method === "Runtime.consoleAPICalled") {
        const text = m.params.args.map((a) => a.value ?? "").join(" ");
        if (text.includes("start-up:")) marks.push(text.slice(text.indexOf("start-up:")));
    }
    waiting.get(m.id)?.(m);
    waiting.delete(m.id);
});
const send = (method, params = {}) => new Promise((r) => {
    const id = ++next_id;
    waiting.set(id, r);
    devtools.send(JSON.stringify({ id, method, params }));
});
const evaluate = async (expression) =>
    (await send("Runtime.evaluate", { expression, awaitPromise: true, returnByValue: true })).result.result.value;

await send("Runtime.enable");
const start = Date.now();
await send("Page.navigate", { url: address });
let shown = null;
while (shown === null && Date.now() - start < 20000) {
    const strip = await evaluate("document.getElementById('webmap_canvas')?.dataset.strip ?? ''");
    if (/ARMED/.test(strip)) shown = Date.now() - start;
    else await sleep(20);
}
console.log(`vehicle shown after: ${shown ?? "never (20 s)"} ms`);
// The files' downloads as the page's resource timing saw them (ms since navigation).
const loads = await evaluate(`performance.getEntriesByType("resource")
    .filter((r) => /webmap-/.test(r.name))
    .map((r) => r.name.replace(/.*\\//, "") + ": " + r.startTime.toFixed(0) + "–" + r.responseEnd.toFixed(0) + " ms")`);
for (const line of [...loads, ...marks]) console.log(`  ${line}`);
for (let k = 0; k < 3; ++k) {
    const fps = await evaluate(`new Promise((done) => {
        let n = 0;
        const t0 = performance.now();
        const f = () => { ++n; if (performance.now() - t0 < 3000) requestAnimationFrame(f); else done(n * 1000 / (performance.now() - t0)); };
        requestAnimationFrame(f);
    })`);
    console.log(`frames per second: ${fps.toFixed(1)}`);
}
browser.kill();
await new Promise((r) => browser.on("exit", r));
// Chromium's helper processes may still write to the profile for a moment after the exit.
for (let k = 0; k < 20; ++k) {
    try {
        rmSync(profile, { recursive: true, force: true });
        break;
    } catch {
        await sleep(100);
    }
}
process.exit(0);
