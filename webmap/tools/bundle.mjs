// Makes the browser client's three served files from the compiled modules and the WebAssembly
// module: one ES module script (the modules in dependency order, each in its own scope), the
// WebAssembly module under its served name, and the page with the SHA-384 integrity digests of
// both.
//
//   node bundle.mjs <compiled modules dir> <wasm file> <page template> <out dir> <module>...
//
// The modules are listed dependency first, the entry last; the entry's exports become the
// script's exports. Only the import and export forms the client's sources use are understood:
// one-line named and namespace imports of "./x.js", exported declarations, `export default`
// declarations and one-line named re-exports.
import { createHash } from "node:crypto";
import { mkdirSync, readFileSync, writeFileSync } from "node:fs";
import { join } from "node:path";

const script_name = "webmap-c26ff6692ae60930.js";
const wasm_name = "webmap-c26ff6692ae60930_bg.wasm";

const [modules_dir, wasm_file, template_file, out_dir, ...modules] = process.argv.slice(2);
if (!out_dir || modules.length === 0) {
    console.error("usage: bundle.mjs <modules dir> <wasm> <template> <out dir> <module>...");
    process.exit(2);
}

function fail(module, line) {
    console.error(`bundle.mjs: ${module}: cannot bundle: ${line}`);
    process.exit(1);
}

function bundle_module(name, source, is_entry) {
    const exports = [];
    const reexports = [];
    let default_name = null;
    const body = [];
    for (const line of source.split("\n")) {
        let m;
        if (line === "export {};") {
            continue; // a module of types only
        } else if ((m = line.match(/^import \* as (\w+) from "(\.\/[\w.]+)";$/))) {
            body.push(`const ${m[1]} = __modules["${m[2]}"];`);
        } else if ((m = line.match(/^import \{([^}]*)\} from "(\.\/[\w.]+)";$/))) {
            const names = m[1].split(",").map((s) => s.trim()).filter(Boolean).map((s) => s.replace(/ as /, ": "));
            body.push(`const { ${names.join(", ")} } = __modules["${m[2]}"];`);
        } else if ((m = line.match(/^export \{([^}]*)\} from "(\.\/[\w.]+)";$/))) {
            for (const n of m[1].split(",").map((s) => s.trim()).filter(Boolean)) {
                reexports.push(`${n}: __modules["${m[2]}"].${n}`);
                exports.push(n);
            }
        } else if ((m = line.match(/^export default (async function|function|class) (\w+)/))) {
            default_name = m[2];
            body.push(line.replace(/^export default /, ""));
        } else if ((m = line.match(/^export (async function|function|class|const|let) (\w+)/))) {
            exports.push(m[2]);
            body.push(line.replace(/^export /, ""));
        } else if (/^\s*(import|export)\b/.test(line)) {
            fail(name, line);
        } else {
            body.push(line);
        }
    }
    const members = exports.filter((n) => !reexports.some((r) => r.startsWith(`${n}:`)));
    members.push(...reexports);
    if (default_name) members.push(`default: ${default_name}`);
    return {
        text: `__modules["./${name}"] = (() => {\n${body.join("\n")}\nreturn { ${members.join(", ")} };\n})();\n`,
        exports,
        has_default: default_name !== null,
        is_entry,
    };
}

let script = "// SkarnVelde browser map client (generated from webmap/web).\nconst __modules = {};\n";
let entry = null;
modules.forEach((name, i) => {
    const source = readFileSync(join(modules_dir, name), "utf8");
    const b = bundle_module(name, source, i === modules.length - 1);
    script += b.text;
    if (b.is_entry) entry = { name, ...b };
});
const entry_ref = `__modules["./${entry.name}"]`;
if (entry.has_default) script += `export default ${entry_ref}.default;\n`;
for (const n of entry.exports) script += `export const ${n} = ${entry_ref}.${n};\n`;

const wasm = readFileSync(wasm_file);
const sri = (bytes) => "sha384-" + createHash("sha384").update(bytes).digest("base64");
const page = readFileSync(template_file, "utf8")
    .replaceAll("@SCRIPT_NAME@", script_name)
    .replaceAll("@WASM_NAME@", wasm_name)
    .replaceAll("@SCRIPT_INTEGRITY@", sri(Buffer.from(script, "utf8")))
    .replaceAll("@WASM_INTEGRITY@", sri(wasm));

mkdirSync(out_dir, { recursive: true });
writeFileSync(join(out_dir, script_name), script);
writeFileSync(join(out_dir, wasm_name), wasm);
writeFileSync(join(out_dir, "index.html"), page);
