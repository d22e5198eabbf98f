'use strict';
// WebSocket connections that never finish their upgrade, and the operator's ping meanwhile:
//
//   node pending_viewers.js <count> <ws port> <http port> <seconds> [addresses]
//
// Opens <count> connections to the WebSocket port from 127.0.0.2 on (spread over [addresses],
// default 44), each sending the start of an upgrade request and nothing more; once all are open it
// asks the HTTP API's ping from 127.0.0.1 every 100 ms for <seconds>, each on a new connection,
// and prints one JSON line: the pings answered 200, the others, the answer times (median, 99th
// percentile, worst) and how many of the connections the station closed.
const net = require('net');
const http = require('http');

const count = Number(process.argv[2] || 1100);
const wsPort = Number(process.argv[3]);
const httpPort = Number(process.argv[4]);
const seconds = Number(process.argv[5] || 40);
const addresses = Number(process.argv[6] || 44);

let opened = 0;
let closed = 0;
const sockets = [];
for (let i = 0; i < count; ++i) {
  const s = net.connect({ host: '127.0.0.1', port: wsPort, localAddress: `127.0.0.${2 + (i % addresses)}` });
  s.on('connect', () => {
    ++opened;
    s.write('GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nUpgrade: websocket\r\nX-Slow: a');
    if (opened === count) pings();
  });
  s.on('data', () => {});
  s.on('error', () => {});
  s.on('close', () => ++closed);
  sockets.push(s);
}

function ping() {
  return new Promise((resolve) => {
    const t0 = process.hrtime.bigint();
    const req = http.get({ host: '127.0.0.1', port: httpPort, path: '/api/v1/ping', agent: false,
                           headers: { Host: '127.0.0.1' }, timeout: 30000 }, (res) => {
      res.resume();
      res.on('end', () => resolve({ status: res.statusCode, ms: Number(process.hrtime.bigint() - t0) / 1e6 }));
    });
    req.on('error', () => resolve({ status: 0, ms: 0 }));
    req.on('timeout', () => req.destroy());
  });
}

async function pings() {
  const times = [];
  let failed = 0;
  const end = Date.now() + seconds * 1000;
  while (Date.now() < end) {
    const started = Date.now();
    const r = await ping();
    if (r.status === 200) times.push(r.ms); else ++failed;
    await new Promise((f) => setTimeout(f, Math.max(0, 100 - (Date.now() - started))));
  }
  times.sort((a, b) => a - b);
  const at = (q) => (times.length ? times[Math.min(times.length - 1, Math.floor(q * times.length))] : 0);
  console.log(JSON.stringify({ opened, pings_200: times.length, pings_failed: failed,
                               p50_ms: +at(0.5).toFixed(2), p99_ms: +at(0.99).toFixed(2),
                               max_ms: +(times.length ? times[times.length - 1] : 0).toFixed(2),
                               closed_by_station: closed }));
  for (const s of sockets) s.destroy();
  process.exit(0);
}
