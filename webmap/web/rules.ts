// The decisions of the client, run by the WebAssembly module (webmap/src/rules.hpp, the same code
// the native tests check). `load_rules` must have finished before anything else here is called.
interface RulesExports {
    memory: WebAssembly.Memory;
    wm_buffer(): number;
    wm_buffer_size(): number;
    wm_ws_value(length: number): number;
    wm_span_start(): number;
    wm_span_length(): number;
    wm_has_ws_scheme(start: number, length: number): number;
    wm_zoom_in(zoom: number, terrain: number): number;
    wm_zoom_out(zoom: number): number;
    wm_battery_known(pct: number): number;
    wm_battery_low(pct: number): number;
    wm_show_msl(lat: number, lon: number): number;
    wm_link_lost(secs: number): number;
    wm_fix_amber(fix: number): number;
    wm_fix_label(fix: number): number;
}

let wasm: RulesExports | null = null;

export async function load_rules(path: string | URL): Promise<WebAssembly.Instance> {
    const response = await fetch(path);
    const bytes = await response.arrayBuffer();
    const { instance } = await WebAssembly.instantiate(bytes, {});
    wasm = instance.exports as unknown as RulesExports;
    return instance;
}

function rules(): RulesExports {
    if (wasm === null) throw new Error("the WebAssembly module is not loaded");
    return wasm;
}

function buffer_bytes(): Uint8Array {
    const r = rules();
    return new Uint8Array(r.memory.buffer, r.wm_buffer(), r.wm_buffer_size());
}

// The WebSocket address named by the page's query text, or null (demo mode).
export function ws_address(search: string): string | null {
    const r = rules();
    const bytes = new TextEncoder().encode(search);
    if (bytes.length > r.wm_buffer_size()) return null;
    buffer_bytes().set(bytes);
    if (r.wm_ws_value(bytes.length) === 0) return null;
    const start = r.wm_span_start();
    const length = r.wm_span_length();
    const value = new TextDecoder().decode(bytes.subarray(start, start + length));
    return r.wm_has_ws_scheme(start, length) !== 0 ? value : `ws://${value}`;
}

export function zoom_in(zoom: number, terrain: boolean): number {
    return rules().wm_zoom_in(zoom, terrain ? 1 : 0);
}

export function zoom_out(zoom: number): number {
    return rules().wm_zoom_out(zoom);
}

export function battery_known(pct: number): boolean {
    return rules().wm_battery_known(pct) !== 0;
}

export function battery_low(pct: number): boolean {
    return rules().wm_battery_low(pct) !== 0;
}

export function show_msl(lat: number, lon: number): boolean {
    return rules().wm_show_msl(lat, lon) !== 0;
}

export function link_lost(secs: number): boolean {
    return rules().wm_link_lost(secs) !== 0;
}

export function fix_amber(fix: number): boolean {
    return rules().wm_fix_amber(fix) !== 0;
}

export function fix_label(fix: number): string {
    const length = rules().wm_fix_label(fix);
    return new TextDecoder().decode(buffer_bytes().subarray(0, length));
}
