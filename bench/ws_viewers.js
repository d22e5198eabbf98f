'use strict';
// Browser viewers for the benchmarks: opens N WebSocket connections to the station's telemetry
// server and reads every message until it is killed.
//
//   node --experimental-websocket ws_viewers.js <count> <port>
//
// Prints {"open": N} once every viewer is connected, then, once a second, the messages the
// viewers received in that second ({"fast": F, "full": S, "open": N}).
const count = Number(process.argv[2] || 1);
const port = Number(process.argv[3]);
let open = 0;
let fast = 0;
let full = 0;
let announced = false;

function connect() {
  const ws = new WebSocket(`ws://127.0.0.1:${port}/`);
  ws.onopen = () => {
    ++open;
    if (open === count && !announced) {
      announced = true;
      console.log(JSON.stringify({ open }));
    }
  };
  ws.onmessage = event => {
    const text = String(event.data);
    if (text.startsWith('{"t":"f"')) ++fast;
    else if (text.startsWith('{"t":"s"')) ++full;
  };
  ws.onclose = () => {
    --open;
    setTimeout(connect, 1000);
  };
  ws.onerror = () => {};
}

for (let i = 0; i < count; ++i) connect();
setInterval(() => {
  console.log(JSON.stringify({ fast, full, open }));
  fast = 0;
  full = 0;
}, 1000);
