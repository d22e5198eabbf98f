// Writes the browser client's page from its template: the served names of the script and the
// WebAssembly file and the SHA-384 integrity digests of both, read from the folder they were
// built into (which also receives the page).
//
//   node page.mjs <page template> <dist dir>
import { createHash } from "node:crypto";
import { readFileSync, writeFileSync } from "node:fs";
import { join } from "node:path";

const script_name = "webmap-c26ff6692ae60930.js";
const wasm_name = "webmap-c26ff6692ae60930_bg.wasm";

const [template_file, dist] = process.argv.slice(2);
if (!dist) {
    console.error("usage: node page.mjs <page template> <dist dir>");
    process.exit(2);
}
const sri = (bytes) => "sha384-" + createHash("sha384").update(bytes).digest("base64");
const page = readFileSync(template_file, "utf8")
    .replaceAll("@SCRIPT_NAME@", script_name)
    .replaceAll("@WASM_NAME@", wasm_name)
    .replaceAll("@SCRIPT_INTEGRITY@", sri(readFileSync(join(dist, script_name))))
    .replaceAll("@WASM_INTEGRITY@", sri(readFileSync(join(dist, wasm_name))));
writeFileSync(join(dist, "index.html"), page);
