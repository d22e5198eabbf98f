'use strict';
// Independent MAVLink peer for the codec's interoperability test, built on node-mavlink.
//
//   node interop_peer.js make         prints a JSON list of frames node-mavlink encodes
//   node interop_peer.js read <file>  decodes the frames in <file> and prints them as JSON
//
// Each JSON entry: {label, hex (make only), version, signed, msgid, sysid, compid, seq, fields}
// where fields maps MAVLink field names to values: numbers, 64-bit integers as decimal strings,
// char arrays as strings (up to the first zero byte), other arrays as lists.
const fs = require('fs');
const { PassThrough } = require('stream');
const mav = require('node-mavlink');

const REGISTRY = {
  ...mav.minimal.REGISTRY, ...mav.standard.REGISTRY, ...mav.common.REGISTRY,
  ...mav.ardupilotmega.REGISTRY,
};
const byName = {};
for (const cls of Object.values(REGISTRY)) byName[cls.MSG_NAME] = cls;

const plain = v => (typeof v === 'bigint' ? v.toString() : Array.isArray(v) ? v.map(plain) : v);
// Field values by MAVLink name; float fields as the 32-bit values the wire carries.
const fieldsOf = (cls, msg) => {
  const out = {};
  for (const f of cls.FIELDS) {
    const v = plain(msg[f.name]);
    const single = x => (f.type.startsWith('float') ? Math.fround(x) : x);
    out[f.source] = Array.isArray(v) ? v.map(single) : single(v);
  }
  return out;
};
// A message of the named class with the given fields (MAVLink names); the rest are zero. (The
// constructors' defaults are not used: enumeration fields start as entry names, not numbers.)
const zero = f => {
  const wide = /int64_t/.test(f.type);
  if (f.type.startsWith('char')) return '';
  if (f.length) return new Array(f.length).fill(wide ? 0n : 0);
  return wide ? 0n : 0;
};
const build = (name, values) => {
  const cls = byName[name];
  const msg = new cls();
  for (const f of cls.FIELDS) msg[f.name] = f.source in values ? values[f.source] : zero(f);
  return { cls, msg };
};

function make() {
  const specs = [
    { label: 'v1 heartbeat', v: 1, sys: 1, comp: 1, seq: 7, name: 'HEARTBEAT',
      values: { type: 2, autopilot: 3, base_mode: 129, custom_mode: 5, system_status: 4, mavlink_version: 3 } },
    { label: 'v2 param value', v: 2, sys: 1, comp: 1, seq: 8, name: 'PARAM_VALUE',
      values: { param_id: 'BATT_CAPACITY', param_value: 5200, param_type: 9, param_count: 1234, param_index: 77 } },
    { label: 'v2 rc override with extensions', v: 2, sys: 255, comp: 190, seq: 9, name: 'RC_CHANNELS_OVERRIDE',
      values: Object.assign({ target_system: 1, target_component: 1 },
        Object.fromEntries(Array.from({ length: 18 }, (_, i) => [`chan${i + 1}_raw`, 1000 + 50 * i]))) },
    { label: 'v1 attitude floats', v: 1, sys: 1, comp: 1, seq: 10, name: 'ATTITUDE',
      values: { time_boot_ms: 123456, roll: 0.1, pitch: -0.25, yaw: 3, rollspeed: 1e-7, pitchspeed: -123.5, yawspeed: 65504 } },
    { label: 'v2 statustext with extensions', v: 2, sys: 1, comp: 1, seq: 11, name: 'STATUSTEXT',
      values: { severity: 6, text: 'PreArm: "quoted" \\ back', id: 513, chunk_seq: 2 } },
    { label: 'v2 ftp payload array', v: 2, sys: 1, comp: 1, seq: 12, name: 'FILE_TRANSFER_PROTOCOL',
      values: { target_network: 0, target_system: 255, target_component: 0,
        payload: Array.from({ length: 251 }, (_, i) => (i < 200 ? (i * 7 + 3) & 0xff : 0)) } },
    { label: 'v2 gps raw int', v: 2, sys: 1, comp: 1, seq: 13, name: 'GPS_RAW_INT',
      values: { time_usec: 1700000000123456n, fix_type: 3, lat: -339876543, lon: 1512345678, alt: -12000,
        eph: 121, epv: 65535, vel: 1234, cog: 35999, satellites_visible: 17, alt_ellipsoid: 45000,
        h_acc: 1500, v_acc: 2500, vel_acc: 300, hdg_acc: 40000, yaw: 18000 } },
    { label: 'v2 can frame', v: 2, sys: 255, comp: 0, seq: 14, name: 'CAN_FRAME',
      values: { target_system: 1, target_component: 1, bus: 0, len: 8, id: 0x1e2d3c4b,
        data: [1, 2, 3, 4, 5, 6, 7, 8] } },
    { label: 'v2 system time u64', v: 2, sys: 1, comp: 1, seq: 15, name: 'SYSTEM_TIME',
      values: { time_unix_usec: 18446744073709551000n, time_boot_ms: 4000000000 } },
    { label: 'v1 servo output with extensions (node sends the full length)', v: 1, sys: 1, comp: 1, seq: 16,
      name: 'SERVO_OUTPUT_RAW',
      values: Object.assign({ time_usec: 99, port: 0 },
        Object.fromEntries(Array.from({ length: 16 }, (_, i) => [`servo${i + 1}_raw`, 1100 + i]))) },
    { label: 'v2 all zero payload', v: 2, sys: 1, comp: 1, seq: 17, name: 'PARAM_REQUEST_LIST',
      values: { target_system: 0, target_component: 0 } },
    { label: 'v2 negative values', v: 2, sys: 1, comp: 1, seq: 18, name: 'SYS_STATUS',
      values: { onboard_control_sensors_present: 0xffffffff, load: 500, voltage_battery: 12600,
        current_battery: -1, battery_remaining: -1, drop_rate_comm: 3 } },
    { label: 'v2 signed heartbeat', v: 2, sys: 1, comp: 1, seq: 19, name: 'HEARTBEAT', signed: true,
      values: { type: 1, autopilot: 3, base_mode: 0, custom_mode: 0, system_status: 3, mavlink_version: 3 } },
  ];
  const out = [];
  for (const s of specs) {
    const { cls, msg } = build(s.name, s.values);
    const proto = s.v === 1 ? new mav.MavLinkProtocolV1(s.sys, s.comp) : new mav.MavLinkProtocolV2(s.sys, s.comp);
    let buffer;
    if (s.signed) {
      const signer = new mav.MavLinkProtocolV2(s.sys, s.comp, mav.MavLinkProtocolV2.IFLAG_SIGNED);
      const key = mav.MavLinkPacketSignature.key('interop secret');
      buffer = signer.sign(signer.serialize(msg, s.seq), 7, key, Date.UTC(2024, 0, 1));
    } else {
      buffer = proto.serialize(msg, s.seq);
    }
    out.push({ label: s.label, hex: buffer.toString('hex'), version: s.v, signed: !!s.signed,
      msgid: cls.MSG_ID, sysid: s.sys, compid: s.comp, seq: s.seq, fields: fieldsOf(cls, msg) });
  }
  process.stdout.write(JSON.stringify(out) + '\n');
}

function read(file) {
  const input = new PassThrough();
  const packets = input.pipe(new mav.MavLinkPacketSplitter()).pipe(new mav.MavLinkPacketParser());
  const out = [];
  packets.on('data', packet => {
    const cls = REGISTRY[packet.header.msgid];
    if (!cls) return;
    const msg = packet.protocol.data(packet.payload, cls);
    out.push({ version: packet.protocol instanceof mav.MavLinkProtocolV1 ? 1 : 2,
      signed: !!packet.signature, msgid: packet.header.msgid, sysid: packet.header.sysid,
      compid: packet.header.compid, seq: packet.header.seq, len: packet.header.payloadLength,
      fields: fieldsOf(cls, msg) });
  });
  packets.on('end', () => process.stdout.write(JSON.stringify(out) + '\n'));
  input.end(fs.readFileSync(file));
}

if (process.argv[2] === 'make') make();
else if (process.argv[2] === 'read' && process.argv[3]) read(process.argv[3]);
else {
  process.stderr.write('usage: node interop_peer.js make | read <file>\n');
  process.exit(2);
}
