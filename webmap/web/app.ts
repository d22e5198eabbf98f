import type { Backend } from "./backend.js";
import { MapView } from "./map.js";
import { empty_state, type VehicleState } from "./model.js";
import * as rules from "./rules.js";

const amber = "rgb(220, 180, 40)";
const red = "rgb(220, 50, 50)";
const green = "rgb(60, 180, 60)";
const text_color = "rgb(220, 220, 225)";
const strip_height = 30;

export interface StripLabel {
    text: string;
    color: string;
}

function fixed(value: number, digits: number): string {
    return Number.isNaN(value) ? "nan" : Number.isFinite(value) ? value.toFixed(digits) : value > 0 ? "inf" : "-inf";
}

// The status strip's labels, left to right (the same rules as the station's strip builder).
export function status_strip(s: VehicleState, demo: boolean, backend_active: boolean): StripLabel[] {
    const out: StripLabel[] = [];
    if (demo) {
        out.push({ text: "DEMO", color: amber });
    } else if (!backend_active) {
        out.push({ text: "CONNECTING…", color: amber });
        return out;
    }
    if (!s.connected) {
        out.push({ text: "NO VEHICLE", color: amber });
        return out;
    }
    out.push(s.armed ? { text: "ARMED", color: red } : { text: "DISARMED", color: green });
    out.push({ text: s.flight_mode, color: text_color });
    out.push({ text: `ALT ${fixed(s.alt_rel, 0)} m`, color: text_color });
    if (rules.show_msl(s.ahrs_lat, s.ahrs_lon)) out.push({ text: `MSL ${fixed(s.ahrs_alt, 0)} m`, color: text_color });
    out.push({ text: `GS ${fixed(s.groundspeed, 1)} m/s`, color: text_color });
    if (!rules.battery_known(s.battery_pct)) out.push({ text: `${fixed(s.voltage, 1)} V`, color: text_color });
    else
        out.push({
            text: `${fixed(s.voltage, 1)} V ${s.battery_pct}%`,
            color: rules.battery_low(s.battery_pct) ? red : text_color,
        });
    out.push({
        text: `GPS ${rules.fix_label(s.gps_fix)} ${s.gps_sats}★`,
        color: rules.fix_amber(s.gps_fix) ? amber : text_color,
    });
    const ago = s.link_stats?.last_rx_secs_ago ?? 0;
    if (rules.link_lost(ago)) out.push({ text: `LINK LOST ${fixed(ago, 0)}s`, color: red });
    return out;
}

interface Button {
    label: string;
    x: number;
    y: number;
    action: () => void;
}

const button_size = 44;
const button_gap = 6;

// The client's application: the backend, the newest vehicle state and the map; draws one frame
// at a time and handles the pointer.
export class WebmapApp {
    state: VehicleState = empty_state();
    readonly map = new MapView(14, 50.45, 30.52);
    private drag: { id: number; x: number; y: number } | null = null;
    private buttons: Button[] = [];

    constructor(
        private readonly backend: Backend | null,
        readonly demo: boolean,
    ) {}

    // The labels the strip shows now (also read by the page's debug hook).
    strip(): StripLabel[] {
        return status_strip(this.state, this.demo, this.backend?.is_active() ?? false);
    }

    frame(ctx: CanvasRenderingContext2D, w: number, h: number): void {
        if (this.backend !== null) {
            const states = this.backend.recv_states();
            const newest = states[states.length - 1];
            if (newest !== undefined) this.state = newest;
        }
        if (this.state.connected) this.map.record_track(this.state);

        this.map.draw(ctx, 0, strip_height, w, h - strip_height, this.state);

        ctx.fillStyle = "rgba(26, 26, 46, 0.92)";
        ctx.fillRect(0, 0, w, strip_height);
        ctx.font = "14px sans-serif";
        ctx.textAlign = "left";
        ctx.textBaseline = "middle";
        let x = 10;
        for (const label of this.strip()) {
            ctx.fillStyle = label.color;
            ctx.fillText(label.text, x, strip_height / 2);
            x += ctx.measureText(label.text).width + 16;
        }

        this.draw_touch_controls(ctx, w, h);
    }

    // Touch controls near the lower right corner: zoom in, zoom out, follow the vehicle.
    private draw_touch_controls(ctx: CanvasRenderingContext2D, w: number, h: number): void {
        const left = w - 170;
        const top = h - 60;
        this.buttons = [
            { label: "+", action: () => (this.map.zoom = rules.zoom_in(this.map.zoom, this.map.kind === "terrain")) },
            { label: "−", action: () => (this.map.zoom = rules.zoom_out(this.map.zoom)) },
            { label: this.map.follow ? "◎" : "○", action: () => (this.map.follow = !this.map.follow) },
        ].map((b, i) => ({ ...b, x: left + i * (button_size + button_gap), y: top }));
        ctx.font = "22px sans-serif";
        ctx.textAlign = "center";
        ctx.textBaseline = "middle";
        for (const b of this.buttons) {
            ctx.fillStyle = "rgba(30, 30, 40, 0.85)";
            ctx.fillRect(b.x, b.y, button_size, button_size);
            ctx.strokeStyle = "rgba(200, 200, 210, 0.6)";
            ctx.lineWidth = 1;
            ctx.strokeRect(b.x + 0.5, b.y + 0.5, button_size - 1, button_size - 1);
            ctx.fillStyle = "#eee";
            ctx.fillText(b.label, b.x + button_size / 2, b.y + button_size / 2 + 1);
        }
    }

    pointer_down(id: number, x: number, y: number): void {
        const hit = this.buttons.find((b) => x >= b.x && x < b.x + button_size && y >= b.y && y < b.y + button_size);
        if (hit !== undefined) {
            hit.action();
            return;
        }
        if (y >= strip_height) this.drag = { id, x, y };
    }

    pointer_move(id: number, x: number, y: number): void {
        if (this.drag === null || this.drag.id !== id) return;
        this.map.pan(x - this.drag.x, y - this.drag.y);
        this.drag = { id, x, y };
    }

    pointer_up(id: number): void {
        if (this.drag !== null && this.drag.id === id) this.drag = null;
    }

    wheel(delta_y: number): void {
        this.map.zoom = delta_y < 0 ? rules.zoom_in(this.map.zoom, this.map.kind === "terrain") : rules.zoom_out(this.map.zoom);
    }
}
