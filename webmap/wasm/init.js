// Appended after the compiled module's loader (webmap_module): the page imports `init` and awaits
// it with the WebAssembly file's address; the client then runs on the page's canvas.
export default async function init(wasm_path) {
    console.log(`start-up: loader at ${performance.now().toFixed(0)} ms`);
    const canvas = document.getElementById("webmap_canvas");
    if (canvas === null) {
        console.error("Failed to find webmap_canvas");
        throw new Error("Failed to find webmap_canvas");
    }
    if (!(canvas instanceof HTMLCanvasElement)) {
        console.error("webmap_canvas was not a HtmlCanvasElement");
        throw new Error("webmap_canvas was not a HtmlCanvasElement");
    }
    const loading = document.getElementById("loading_text");
    try {
        const module = await webmap_module({
            canvas,
            locateFile: (name) => (name.endsWith(".wasm") ? String(wasm_path) : name),
        });
        loading?.remove();
        return module;
    } catch (e) {
        if (loading !== null) loading.innerHTML = "<p>Failed to start. See developer console for details.</p>";
        console.error(`Failed to start: ${String(e)}`);
        throw e;
    }
}
