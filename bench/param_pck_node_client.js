'use strict';
// An independent MAVLink FTP client on node-mavlink (its own codec, none of the station's code):
// the reference against which bench/param_pck_pairs.sh times the station's packed parameter
// download. It reads "@PARAM/param.pck" the plain way:
//
//   1. wait for the vehicle's heartbeat; ResetSessions and right behind it OpenFileRO (session 0),
//      which reports the file's size (the reset goes again with every repeat of the open, as a
//      vehicle that opened the file in a session of its own refuses a second open until then);
//   2. BurstReadFile from offset 0 (239 bytes a packet), bursting on from the end of a burst whose
//      last packet was full, until the size is reached or a short packet or an EOF ends it; a burst
//      silent for the time-out is asked for again from the end of the last packet received;
//   3. every range still missing up to the size is read with ReadFile of the session's read size
//      (239 bytes; the vehicle answers with what is left up to the end), one read at a time;
//   4. TerminateSession.
// One request is awaited at a time; a request without an answer within the time-out is sent
// again (a new sequence number each time); a NAK is matched to its request by sequence number (the
// request's plus one, or for a burst's closing EOF as far on as the burst's packets number, one a
// packet as the standard has them) and the request is sent again after the time-out.
//
//   node param_pck_node_client.js PORT [--timeout-ms MS] [--limit-s S]
//
// Connects to 127.0.0.1:PORT and prints one JSON line: {"secs", "bytes", "sha256", "ok",
// "resends"}, secs from the connect until the file is whole. Exits 0 when it is, 1 after the limit
// (default 120 s). Time-out: 1000 ms unless given.
const net = require('net');
const crypto = require('crypto');
const mav = require('node-mavlink');

const OP = { terminate: 1, reset: 2, open: 4, read: 5, burst: 15, ack: 128, nak: 129 };
const NAK_EOF = 6;
const DATA_MAX = 239;
const PATH = '@PARAM/param.pck';

const port = Number(process.argv[2]);
const option = (name, fallback) => {
  const i = process.argv.indexOf(name);
  return i > 0 ? Number(process.argv[i + 1]) : fallback;
};
const timeoutMs = option('--timeout-ms', 1000);
const limitS = option('--limit-s', 120);
if (!port) {
  process.stderr.write('usage: node param_pck_node_client.js PORT [--timeout-ms MS] [--limit-s S]\n');
  process.exit(2);
}

const started = process.hrtime.bigint();
const socket = net.connect(port, '127.0.0.1');
socket.setNoDelay(true);
const codec = new mav.MavLinkProtocolV2(255, 190);
const packets = socket.pipe(new mav.MavLinkPacketSplitter()).pipe(new mav.MavLinkPacketParser());

let vehicle = null; // system id
let frameSeq = 0;
let ftpSeq = 0;
let session = 0;
let phase = 'wait';
let file = null;      // Buffer of the reported size
let have = null;      // Uint8Array: 1 for every byte received
let pending = null;   // {opcode, offset, size, data, seq}
let timer = null;
let resends = 0;
let highWater = 0;    // end of the last burst packet received

function finish(ok) {
  const secs = Number(process.hrtime.bigint() - started) / 1e9;
  const sha256 = file ? crypto.createHash('sha256').update(file).digest('hex') : '';
  process.stdout.write(JSON.stringify({ secs: Number(secs.toFixed(3)), bytes: file ? file.length : 0,
    sha256, ok, resends }) + '\n', () => process.exit(ok ? 0 : 1));
}

function send(opcode, { offset = 0, size = 0, data = null } = {}) {
  if (opcode === OP.open) write(OP.reset, {});
  write(opcode, { offset, size, data });
  pending = { opcode, offset, size, data, seq: (ftpSeq - 1) & 0xffff };
  arm();
}

// One request on the wire; only `send` waits for its answer.
function write(opcode, { offset = 0, size = 0, data = null }) {
  const payload = Buffer.alloc(251);
  payload.writeUInt16LE(ftpSeq, 0);
  payload.writeUInt8(opcode === OP.open ? 0 : session, 2);
  payload.writeUInt8(opcode, 3);
  payload.writeUInt8(data ? data.length : size, 4);
  payload.writeUInt32LE(offset, 8);
  if (data) data.copy(payload, 12);
  const msg = new mav.common.FileTransferProtocol();
  msg.targetNetwork = 0;
  msg.targetSystem = vehicle;
  msg.targetComponent = 0; // the autopilot
  msg.payload = Array.from(payload);
  socket.write(codec.serialize(msg, frameSeq++ & 0xff));
  ftpSeq = (ftpSeq + 1) & 0xffff;
}

function arm() {
  clearTimeout(timer);
  timer = setTimeout(onTimeout, timeoutMs);
}

function onTimeout() {
  resends += 1;
  if (phase === 'burst') {
    // The burst has gone quiet: on from the end of the last packet received.
    if (highWater >= file.length) fill();
    else send(OP.burst, { offset: highWater, size: DATA_MAX });
    return;
  }
  const p = pending;
  send(p.opcode, { offset: p.offset, size: p.size, data: p.data });
}

function store(offset, bytes) {
  const end = Math.min(offset + bytes.length, file.length);
  for (let i = offset; i < end; i++) {
    file[i] = bytes[i - offset];
    have[i] = 1;
  }
}

function firstMissing() {
  const i = have.indexOf(0);
  return i < 0 ? null : i;
}

function fill() {
  const at = firstMissing();
  if (at === null) {
    phase = 'done';
    clearTimeout(timer);
    send(OP.terminate);
    clearTimeout(timer);
    finish(true);
    return;
  }
  phase = 'fill';
  send(OP.read, { offset: at, size: DATA_MAX });
}

function onReply(p) {
  const seq = p.readUInt16LE(0);
  const opcode = p.readUInt8(3);
  const size = Math.min(p.readUInt8(4), DATA_MAX);
  const reqOpcode = p.readUInt8(5);
  const burstComplete = p.readUInt8(6);
  const offset = p.readUInt32LE(8);
  const data = p.subarray(12, 12 + size);
  if (!pending || reqOpcode !== pending.opcode) return;
  if (opcode === OP.nak) {
    const code = size > 0 ? data[0] : 1;
    const past = (seq - pending.seq - 1) & 0xffff; // how far past the request's answer
    const packets = file ? Math.ceil((file.length - pending.offset) / DATA_MAX) + 1 : 0;
    const burstEnd = phase === 'burst' && code === NAK_EOF && past <= packets;
    if (past !== 0 && !burstEnd) return; // not the answer to the request awaited
    if (phase === 'burst' && code === NAK_EOF) fill();
    else if (phase === 'fill' && code === NAK_EOF) finish(false); // shorter than reported
    // Any other refusal: the request goes again after the time-out.
    return;
  }
  if (opcode !== OP.ack) return;
  if (phase === 'open') {
    if (size < 4) return finish(false); // no size: not served the plain way
    session = p.readUInt8(2);
    file = Buffer.alloc(data.readUInt32LE(0));
    have = new Uint8Array(file.length);
    phase = 'burst';
    send(OP.burst, { offset: 0, size: DATA_MAX });
  } else if (phase === 'burst') {
    if (offset >= file.length) return;
    store(offset, data);
    arm(); // the burst is alive
    const end = offset + data.length;
    highWater = Math.max(highWater, end);
    if (end >= file.length) fill();
    else if (burstComplete) {
      if (data.length < DATA_MAX) fill();
      else send(OP.burst, { offset: end, size: DATA_MAX });
    }
  } else if (phase === 'fill') {
    if (offset !== pending.offset) return; // not the read awaited
    store(offset, data);
    fill();
  }
}

packets.on('data', packet => {
  if (packet.header.msgid === mav.minimal.Heartbeat.MSG_ID && phase === 'wait') {
    vehicle = packet.header.sysid;
    phase = 'open';
    send(OP.open, { data: Buffer.from(PATH) });
    return;
  }
  if (packet.header.msgid !== mav.common.FileTransferProtocol.MSG_ID || vehicle === null) return;
  if (packet.header.sysid !== vehicle) return;
  const msg = packet.protocol.data(packet.payload, mav.common.FileTransferProtocol);
  onReply(Buffer.from(msg.payload));
});

socket.on('error', () => finish(false));
setTimeout(() => finish(false), limitS * 1000).unref();
