import type { Backend } from "./backend.js";
import { log_error, log_info, log_warn } from "./log.js";
import { apply_message, empty_state, type VehicleState } from "./model.js";

const target = "webmap::backend_ws";

// The station's WebSocket feed. The socket is created once; after a close the strip shows the
// connecting label and the last state stays until the page is reloaded. Nothing is ever sent.
export class WsBackend implements Backend {
    private queue: VehicleState[] = [];
    private socket_open = false;
    private current: VehicleState = empty_state();

    // Null when the browser refuses the address (logged).
    static connect(address: string): WsBackend | null {
        let socket: WebSocket;
        try {
            socket = new WebSocket(address);
        } catch (e) {
            log_error("webmap", `WS connect failed: ${String(e)}`);
            return null;
        }
        socket.binaryType = "arraybuffer";
        const backend = new WsBackend();
        socket.onopen = () => backend.on_open();
        socket.onclose = (event: CloseEvent) => backend.on_close(event.code, event.reason);
        socket.onerror = (event: Event) => log_error(target, `WS error: ${(event as ErrorEvent).message ?? event.type}`);
        socket.onmessage = (event: MessageEvent) => backend.on_message(event.data);
        return backend;
    }

    on_open(): void {
        log_info(target, "WS connected");
        this.socket_open = true;
    }

    on_close(code: number, reason: string): void {
        log_info(target, `WS disconnected: code=${code} reason='${reason}'`);
        this.socket_open = false;
    }

    on_message(data: unknown): void {
        if (typeof data !== "string") {
            log_warn(target, "WS: received non-text message, ignoring");
            return;
        }
        const next = apply_message(this.current, data);
        if (typeof next === "string") {
            log_warn(target, `WS parse error: ${next}`);
            return;
        }
        this.current = next;
        this.queue.push(next);
    }

    recv_states(): VehicleState[] {
        const out = this.queue;
        this.queue = [];
        return out;
    }

    is_active(): boolean {
        return this.socket_open;
    }
}
