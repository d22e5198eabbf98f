// Checks the browser map client's served files: the page's structure, its integrity digests and
// the WebAssembly module's signature. The client itself runs in check_browser.mjs.
//
//   node check_dist.mjs <dist dir>
import assert from "node:assert/strict";
import { createHash } from "node:crypto";
import { readFileSync } from "node:fs";
import { join } from "node:path";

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

await check("WebAssembly module and its loader", async () => {
    assert.deepEqual([...wasm.subarray(0, 4)], [0, 0x61, 0x73, 0x6d]);
    assert.ok(WebAssembly.validate(wasm));
    // The page imports `init` as the script's default export.
    assert.match(script.toString("utf8"), /export default async function init\(wasm_path\)/);
});

if (failures > 0) {
    console.log(`${failures} check(s) failed`);
    process.exit(1);
}
