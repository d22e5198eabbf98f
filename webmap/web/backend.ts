import type { VehicleState } from "./model.js";

// Where the client's vehicle states come from: the station's WebSocket or the demo vehicle.
// A view-only client: there is no way to send anything.
export interface Backend {
    // Every state since the previous call, oldest first.
    recv_states(): VehicleState[];
    // Whether the backend is live.
    is_active(): boolean;
}
