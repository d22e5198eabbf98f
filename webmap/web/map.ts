import type { VehicleState } from "./model.js";

// The map: slippy tiles fetched from the upstream servers, the vehicle's trails, home and the
// vehicle itself, drawn on a 2D canvas context in CSS pixels.
export type MapKind = "hybrid" | "satellite" | "map" | "terrain";

const tile_size = 256;
const max_cached_tiles = 400;
const max_trail_points = 5000;
const trail_min_step_m = 0.5;

function layer_letter(kind: MapKind): string {
    return kind === "hybrid" ? "y" : kind === "satellite" ? "s" : kind === "map" ? "m" : "p";
}

function tile_url(kind: MapKind, zoom: number, x: number, y: number): string {
    const host = (x + y) % 4;
    return `https://mt${host}.google.com/vt/lyrs=${layer_letter(kind)}&x=${x}&y=${y}&z=${zoom}`;
}

// Web Mercator, 0..1 over the world.
function mercator_u(lon: number): number {
    return (lon + 180) / 360;
}

function mercator_v(lat: number): number {
    const phi = (Math.max(-85.05112878, Math.min(85.05112878, lat)) * Math.PI) / 180;
    return (1 - Math.asinh(Math.tan(phi)) / Math.PI) / 2;
}

function lon_of(u: number): number {
    return u * 360 - 180;
}

function lat_of(v: number): number {
    return (Math.atan(Math.sinh(Math.PI * (1 - 2 * v))) * 180) / Math.PI;
}

function distance_m(a: [number, number], b: [number, number]): number {
    const k = 111320;
    const dx = (b[1] - a[1]) * k * Math.cos((a[0] * Math.PI) / 180);
    const dy = (b[0] - a[0]) * k;
    return Math.hypot(dx, dy);
}

class Trail {
    readonly points: [number, number][] = [];

    constructor(readonly color: string) {}

    record(lat: number, lon: number): void {
        if (!Number.isFinite(lat) || !Number.isFinite(lon) || (lat === 0 && lon === 0)) return;
        const p: [number, number] = [lat, lon];
        const last = this.points[this.points.length - 1];
        if (last !== undefined && distance_m(last, p) < trail_min_step_m) return;
        this.points.push(p);
        if (this.points.length > max_trail_points) this.points.splice(0, this.points.length - max_trail_points);
    }
}

export class MapView {
    kind: MapKind = "hybrid";
    follow = true;
    private readonly tiles = new Map<string, HTMLImageElement>();
    private readonly ahrs = new Trail("rgba(255, 80, 200, 0.9)");
    private readonly gps = new Trail("rgba(80, 220, 255, 0.8)");
    private readonly gps2 = new Trail("rgba(255, 200, 60, 0.7)");

    constructor(public zoom: number, public center_lat: number, public center_lon: number) {}

    // The trails of a connected vehicle: the AHRS position always, each GPS with a 2D fix or better.
    record_track(s: VehicleState): void {
        this.ahrs.record(s.ahrs_lat, s.ahrs_lon);
        if (s.gps_fix >= 2) this.gps.record(s.gps_lat, s.gps_lon);
        if (s.gps2_fix >= 2) this.gps2.record(s.gps2_lat, s.gps2_lon);
    }

    // Moves the centre by a drag of (dx, dy) CSS pixels; dragging stops following the vehicle.
    pan(dx: number, dy: number): void {
        const world = tile_size * 2 ** this.zoom;
        const u = mercator_u(this.center_lon) - dx / world;
        const v = mercator_v(this.center_lat) - dy / world;
        this.center_lon = lon_of(((u % 1) + 1) % 1);
        this.center_lat = lat_of(Math.max(0, Math.min(1, v)));
        this.follow = false;
    }

    draw(ctx: CanvasRenderingContext2D, x0: number, y0: number, w: number, h: number, s: VehicleState): void {
        if (this.follow && Number.isFinite(s.ahrs_lat) && Number.isFinite(s.ahrs_lon) && !(s.ahrs_lat === 0 && s.ahrs_lon === 0)) {
            this.center_lat = s.ahrs_lat;
            this.center_lon = s.ahrs_lon;
        }
        const n = 2 ** this.zoom;
        const world = tile_size * n;
        const cx = mercator_u(this.center_lon) * world;
        const cy = mercator_v(this.center_lat) * world;
        const left = cx - w / 2;
        const top = cy - h / 2;
        const to_screen = (lat: number, lon: number): [number, number] => [
            x0 + mercator_u(lon) * world - left,
            y0 + mercator_v(lat) * world - top,
        ];

        ctx.save();
        ctx.beginPath();
        ctx.rect(x0, y0, w, h);
        ctx.clip();
        ctx.fillStyle = "#1a1a2e";
        ctx.fillRect(x0, y0, w, h);
        for (let ty = Math.floor(top / tile_size); ty <= Math.floor((top + h) / tile_size); ++ty) {
            if (ty < 0 || ty >= n) continue;
            for (let tx = Math.floor(left / tile_size); tx <= Math.floor((left + w) / tile_size); ++tx) {
                const wrapped = ((tx % n) + n) % n;
                const image = this.tile(this.zoom, wrapped, ty);
                if (image.complete && image.naturalWidth > 0)
                    ctx.drawImage(image, x0 + tx * tile_size - left, y0 + ty * tile_size - top, tile_size, tile_size);
            }
        }
        for (const trail of [this.gps2, this.gps, this.ahrs]) {
            if (trail.points.length < 2) continue;
            ctx.strokeStyle = trail.color;
            ctx.lineWidth = 2;
            ctx.beginPath();
            trail.points.forEach(([lat, lon], i) => {
                const [px, py] = to_screen(lat, lon);
                if (i === 0) ctx.moveTo(px, py);
                else ctx.lineTo(px, py);
            });
            ctx.stroke();
        }
        if (s.home_valid && Number.isFinite(s.home_lat) && Number.isFinite(s.home_lon)) {
            const [hx, hy] = to_screen(s.home_lat, s.home_lon);
            ctx.fillStyle = "rgba(40, 40, 40, 0.8)";
            ctx.beginPath();
            ctx.arc(hx, hy, 10, 0, 2 * Math.PI);
            ctx.fill();
            ctx.fillStyle = "#fff";
            ctx.font = "bold 13px sans-serif";
            ctx.textAlign = "center";
            ctx.textBaseline = "middle";
            ctx.fillText("H", hx, hy + 1);
        }
        if (s.connected && Number.isFinite(s.ahrs_lat) && Number.isFinite(s.ahrs_lon) && !(s.ahrs_lat === 0 && s.ahrs_lon === 0)) {
            const [vx, vy] = to_screen(s.ahrs_lat, s.ahrs_lon);
            const heading = Number.isFinite(s.heading) ? s.heading : 0;
            ctx.translate(vx, vy);
            ctx.rotate((heading * Math.PI) / 180);
            ctx.fillStyle = "#ff3030";
            ctx.strokeStyle = "#fff";
            ctx.lineWidth = 2;
            ctx.beginPath();
            ctx.moveTo(0, -14);
            ctx.lineTo(9, 10);
            ctx.lineTo(0, 5);
            ctx.lineTo(-9, 10);
            ctx.closePath();
            ctx.fill();
            ctx.stroke();
        }
        ctx.restore();
    }

    private tile(zoom: number, x: number, y: number): HTMLImageElement {
        const key = `${this.kind}/${zoom}/${x}/${y}`;
        let image = this.tiles.get(key);
        if (image !== undefined) return image;
        image = new Image();
        image.src = tile_url(this.kind, zoom, x, y);
        this.tiles.set(key, image);
        if (this.tiles.size > max_cached_tiles) {
            const oldest = this.tiles.keys().next().value;
            if (oldest !== undefined) this.tiles.delete(oldest);
        }
        return image;
    }
}
