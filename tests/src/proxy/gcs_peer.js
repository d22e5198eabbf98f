'use strict';
// A second ground station on UDP, built on node-mavlink (independent of the station's codec), for
// the proxy's tests and for a look at a running station by hand.
//
//   node gcs_peer.js <count> [port]
//
// Binds 127.0.0.1:port (0 or none: any free port) and prints {"port": N} on one line. Decodes
// every MAVLink frame received. After `count` frames it answers the last sender with a GCS
// HEARTBEAT and a PARAM_REQUEST_LIST for system 1 (as system 255, component 190), prints the
// frames as one JSON line — [{version, msgid, name, sysid, compid, seq, fields}] — and exits;
// after 20 s without them it prints what it has and exits with status 1.
const dgram = require('dgram');
const { PassThrough } = require('stream');
const mav = require('node-mavlink');

const REGISTRY = {
  ...mav.minimal.REGISTRY, ...mav.standard.REGISTRY, ...mav.common.REGISTRY,
  ...mav.ardupilotmega.REGISTRY,
};
const plain = v => (typeof v === 'bigint' ? v.toString() : Array.isArray(v) ? v.map(plain) : v);

const count = Number(process.argv[2] || 3);
const port = Number(process.argv[3] || 0);
const socket = dgram.createSocket('udp4');
const input = new PassThrough();
const packets = input.pipe(new mav.MavLinkPacketSplitter()).pipe(new mav.MavLinkPacketParser());
const frames = [];
let sender = null;

function finish(status) {
  process.stdout.write(JSON.stringify(frames) + '\n', () => process.exit(status));
}

function answer(address, remotePort, done) {
  const proto = new mav.MavLinkProtocolV2(255, 190);
  const hb = new mav.minimal.Heartbeat();
  hb.type = mav.minimal.MavType.GCS;
  hb.autopilot = mav.minimal.MavAutopilot.INVALID;
  hb.baseMode = 0;
  hb.customMode = 0;
  hb.systemStatus = mav.minimal.MavState.ACTIVE;
  hb.mavlinkVersion = 3;
  const request = new mav.common.ParamRequestList();
  request.targetSystem = 1;
  request.targetComponent = 1;
  socket.send(proto.serialize(hb, 0), remotePort, address, () =>
    socket.send(proto.serialize(request, 1), remotePort, address, done));
}

packets.on('data', packet => {
  const cls = REGISTRY[packet.header.msgid];
  if (!cls) return;
  const msg = packet.protocol.data(packet.payload, cls);
  const fields = {};
  for (const f of cls.FIELDS) fields[f.source] = plain(msg[f.name]);
  frames.push({ version: packet.protocol instanceof mav.MavLinkProtocolV1 ? 1 : 2,
    msgid: packet.header.msgid, name: cls.MSG_NAME, sysid: packet.header.sysid,
    compid: packet.header.compid, seq: packet.header.seq, fields });
  if (frames.length === count) answer(sender.address, sender.port, () => finish(0));
});

socket.on('message', (data, rinfo) => {
  sender = rinfo;
  input.write(data);
});
socket.bind(port, '127.0.0.1', () => {
  process.stdout.write(JSON.stringify({ port: socket.address().port }) + '\n');
});
setTimeout(() => finish(1), 20000);
