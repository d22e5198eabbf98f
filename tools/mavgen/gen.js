'use strict';
// Generates the MAVLink message and enumeration tables of the codec (src/mavlink) from the pinned
// npm package mavlink-mappings. Run by the build:
//
//   node gen.js <output dir> [modules]      (modules default: minimal,standard,common,ardupilotmega)
//
// Outputs, all into <output dir>:
//   mavlink_gen/messages.hpp   typed message structs (declarations only)
//   mavlink_gen/enums.hpp      enumeration constants with their full MAVLink names
//   tables.cpp                 message, field and enumeration tables plus the id index
//   messages_<n>.cpp           pack/unpack bodies of the typed structs, split for parallel builds
//
// What the package gives and how it is used:
//   - Each module exports message classes (REGISTRY id -> class) with MSG_ID, MSG_NAME,
//     PAYLOAD_LENGTH (with extensions), MAGIC_NUMBER (CRC extra) and FIELDS in wire order.
//   - Enumerations are TypeScript enums named in PascalCase (MavType); the MAVLink name is rebuilt
//     as upper snake case (MAV_TYPE) and checked by converting it back the package's way.
//   - Enumerations split over modules (MAV_CMD in common and ardupilotmega) are merged.
//   - Field -> enumeration links are read from the message constructors, which initialise every
//     enumeration-typed field as `this.<field> = <Enum>[Object.keys(<Enum>)[0]]`. Array fields
//     carry no link.
//
// Entry names: the package strips the common prefix of the entries of every enumeration
// (MAV_TYPE_QUADROTOR -> QUADROTOR). The full name is rebuilt by this rule:
//   1. an entry that already starts with the enumeration's entry prefix was kept whole by the
//      package (it does so when the stripped part would start with a digit, e.g.
//      GPS_FIX_TYPE_2D_FIX) and is used as is;
//   2. otherwise the full name is <entry prefix> + <entry>.
// The entry prefix is the enumeration name plus "_", except for the enumerations in
// PREFIX_OVERRIDES below, whose entries in the MAVLink definitions carry another prefix
// (MAV_COMPONENT entries are MAV_COMP_ID_*). Entries in KEEP_WHOLE have no prefix at all in the
// definitions. Any enumeration whose entries do not all start with its own name and which is not
// listed below gets names that differ from the definitions (the package keeps no trace of the
// original prefix); RALLY_FLAGS VALID and ALT_FRAME are the known uncertain ones.
const path = require('path');
const fs = require('fs');

const PREFIX_OVERRIDES = {
  MAV_COMPONENT: 'MAV_COMP_ID_',
  MAV_SYS_STATUS_SENSOR: 'MAV_SYS_STATUS_',
  MAV_SYS_STATUS_SENSOR_EXTENDED: 'MAV_SYS_STATUS_',
  MAVLINK_DATA_STREAM_TYPE: 'MAVLINK_DATA_STREAM_IMG_',
  GRIPPER_ACTIONS: 'GRIPPER_ACTION_',
  WINCH_ACTIONS: 'WINCH_',
  CELLULAR_CONFIG_RESPONSE: 'CELLULAR_CONFIG_',
  PREFLIGHT_STORAGE_PARAMETER_ACTION: 'PARAM_',
  PREFLIGHT_STORAGE_MISSION_ACTION: 'MISSION_',
  MAV_MISSION_RESULT: 'MAV_MISSION_',
  SERIAL_CONTROL_DEV: 'SERIAL_CONTROL_',
  MAV_SENSOR_ORIENTATION: 'MAV_SENSOR_ROTATION_',
  ESTIMATOR_STATUS_FLAGS: 'ESTIMATOR_',
  MOTOR_TEST_THROTTLE_TYPE: 'MOTOR_TEST_',
  GPS_INPUT_IGNORE_FLAGS: 'GPS_INPUT_IGNORE_FLAG_',
  CAMERA_ZOOM_TYPE: 'ZOOM_TYPE_',
  SET_FOCUS_TYPE: 'FOCUS_TYPE_',
  PARACHUTE_ACTION: 'PARACHUTE_',
  ESC_FAILURE_FLAGS: 'ESC_FAILURE_',
  MAG_CAL_STATUS: 'MAG_CAL_',
  HIL_SENSOR_UPDATED_FLAGS: 'HIL_SENSOR_UPDATED_',
  HIGHRES_IMU_UPDATED_FLAGS: 'HIGHRES_IMU_UPDATED_',
  CAN_FILTER_OP: 'CAN_FILTER_',
  AIRSPEED_SENSOR_FLAGS: 'AIRSPEED_SENSOR_',
  AIS_NAV_STATUS: 'AIS_NAV_',
  LIMITS_STATE: 'LIMITS_',
  LIMIT_MODULE: 'LIMIT_',
  CAMERA_STATUS_TYPES: 'CAMERA_STATUS_TYPE_',
  CAMERA_FEEDBACK_FLAGS: 'CAMERA_FEEDBACK_',
  GOPRO_HEARTBEAT_FLAGS: 'GOPRO_FLAG_',
  GOPRO_REQUEST_STATUS: 'GOPRO_REQUEST_',
  GOPRO_VIDEO_SETTINGS_FLAGS: 'GOPRO_VIDEO_SETTINGS_TV_',
  EKF_STATUS_FLAGS: 'EKF_',
  PID_TUNING_AXIS: 'PID_TUNING_',
  MAV_REMOTE_LOG_DATA_BLOCK_COMMANDS: 'MAV_REMOTE_LOG_DATA_BLOCK_',
  MAV_REMOTE_LOG_DATA_BLOCK_STATUSES: 'MAV_REMOTE_LOG_DATA_BLOCK_',
  OSD_PARAM_CONFIG_TYPE: 'OSD_PARAM_',
  OSD_PARAM_CONFIG_ERROR: 'OSD_PARAM_',
  SECURE_COMMAND_OP: 'SECURE_COMMAND_',
};
const KEEP_WHOLE = new Set([
  'AIS_NAV_STATUS.UNDER_WAY',
  'RALLY_FLAGS.FAVORABLE_WIND',
  'RALLY_FLAGS.LAND_IMMEDIATELY',
]);

const PACKAGE = 'mavlink-mappings';
const outDir = process.argv[2];
if (!outDir) {
  console.error('usage: node gen.js <output dir> [modules]');
  process.exit(2);
}
const MODULES = (process.argv[3] || 'minimal,standard,common,ardupilotmega').split(',');
const pkgJson = require.resolve(PACKAGE + '/package.json');
const lib = path.join(path.dirname(pkgJson), 'dist', 'lib');
const version = require(pkgJson).version;
const problems = [];

// --- read ---------------------------------------------------------------------------------------
const isEnum = v => v && typeof v === 'object' && !Array.isArray(v) && Object.keys(v).length > 0 &&
  Object.entries(v).every(([k, x]) => (typeof x === 'number' && v[x] === k) || (typeof x === 'string' && v[x] == k));
const snake = s => s.replace(/([a-z0-9])([A-Z])/g, '$1_$2').replace(/([A-Z])([A-Z][a-z])/g, '$1_$2').toUpperCase();
// The package's own class naming (snake -> Pascal), used to check the rebuilt enumeration names.
const pascal = s => { const c = s.toLowerCase().replace(/([-_]\w)/g, g => g[1].toUpperCase()); return c[0].toUpperCase() + c.slice(1); };

const messages = new Map(); // id -> {cls, module}
const enums = new Map();    // class name -> {name, entries: [[short, value]], module}
for (const m of MODULES) {
  const mod = require(path.join(lib, m + '.js'));
  for (const cls of Object.values(mod.REGISTRY || {})) {
    if (messages.has(cls.MSG_ID)) problems.push(`duplicate message id ${cls.MSG_ID}`);
    messages.set(cls.MSG_ID, { cls, module: m });
  }
  for (const [k, v] of Object.entries(mod)) {
    if (!isEnum(v)) continue;
    const entries = Object.entries(v).filter(([, x]) => typeof x === 'number');
    if (!enums.has(k)) {
      const name = snake(k);
      if (pascal(name) !== k) problems.push(`enum ${k}: rebuilt name ${name} does not map back`);
      enums.set(k, { cls: k, name, entries: [] });
    }
    const e = enums.get(k);
    for (const [short, value] of entries) {
      if (!e.entries.some(([s]) => s === short)) e.entries.push([short, value]);
    }
  }
}

const fullEntryName = (e, short) => {
  if (KEEP_WHOLE.has(`${e.name}.${short}`)) return short;
  const prefix = PREFIX_OVERRIDES[e.name] || e.name + '_';
  return short.startsWith(prefix) ? short : prefix + short;
};
const enumList = [...enums.values()];
enumList.forEach((e, i) => {
  e.index = i;
  e.full = e.entries.map(([short, value]) => [fullEntryName(e, short), value]);
});
for (const k of Object.keys(PREFIX_OVERRIDES)) {
  if (!enumList.some(e => e.name === k)) problems.push(`prefix override for unknown enum ${k}`);
}

// --- messages -----------------------------------------------------------------------------------
const TYPES = {
  uint8_t: { cpp: 'std::uint8_t', tag: 'U8', size: 1 },
  int8_t: { cpp: 'std::int8_t', tag: 'I8', size: 1 },
  uint16_t: { cpp: 'std::uint16_t', tag: 'U16', size: 2 },
  int16_t: { cpp: 'std::int16_t', tag: 'I16', size: 2 },
  uint32_t: { cpp: 'std::uint32_t', tag: 'U32', size: 4 },
  int32_t: { cpp: 'std::int32_t', tag: 'I32', size: 4 },
  uint64_t: { cpp: 'std::uint64_t', tag: 'U64', size: 8 },
  int64_t: { cpp: 'std::int64_t', tag: 'I64', size: 8 },
  float: { cpp: 'float', tag: 'F32', size: 4 },
  double: { cpp: 'double', tag: 'F64', size: 8 },
  char: { cpp: 'char', tag: 'Char', size: 1 },
};
const RESERVED = new Set(['msg_id', 'msg_name', 'msg_crc_extra', 'msg_min_length', 'msg_max_length',
  'pack', 'unpack', 'alignas', 'alignof', 'and', 'asm', 'auto', 'bool', 'break', 'case', 'catch',
  'char', 'class', 'const', 'continue', 'default', 'delete', 'do', 'double', 'else', 'enum', 'explicit',
  'export', 'extern', 'false', 'float', 'for', 'friend', 'goto', 'if', 'inline', 'int', 'long',
  'mutable', 'namespace', 'new', 'not', 'operator', 'or', 'private', 'protected', 'public', 'register',
  'return', 'short', 'signed', 'sizeof', 'static', 'struct', 'switch', 'template', 'this', 'throw',
  'true', 'try', 'typedef', 'typename', 'union', 'unsigned', 'using', 'virtual', 'void', 'volatile',
  'while', 'xor', 'requires', 'concept']);
const ENUM_LINK = /this\.(\w+) = (?:\w+_1\.)?(\w+)\[Object\.keys\((?:\w+_1\.)?(\w+)\)\[0\]\];/g;

const ids = [...messages.keys()].sort((a, b) => a - b);
const msgList = ids.map(id => {
  const { cls } = messages.get(id);
  const links = new Map();
  for (const m of cls.toString().matchAll(ENUM_LINK)) {
    if (m[2] !== m[3]) continue;
    if (!enums.has(m[2])) { problems.push(`${cls.MSG_NAME}.${m[1]}: unknown enum ${m[2]}`); continue; }
    links.set(m[1], enums.get(m[2]));
  }
  const fields = [...cls.FIELDS].sort((a, b) => a.offset - b.offset);
  let offset = 0, minLength = 0;
  const out = fields.map(f => {
    const base = f.type.replace(/\[\]$/, '').replace('_mavlink_version', '');
    const t = TYPES[base];
    if (!t) { problems.push(`${cls.MSG_NAME}.${f.source}: unknown type ${f.type}`); return null; }
    if (t.size !== f.size) problems.push(`${cls.MSG_NAME}.${f.source}: size ${f.size} != ${t.size}`);
    if (f.offset !== offset) problems.push(`${cls.MSG_NAME}.${f.source}: offset ${f.offset} != ${offset}`);
    const count = f.length || 0;
    offset += t.size * (count || 1);
    if (!f.extension) {
      if (minLength !== offset - t.size * (count || 1)) problems.push(`${cls.MSG_NAME}.${f.source}: base field after an extension`);
      minLength = offset;
    }
    const ident = RESERVED.has(f.source) ? f.source + '_' : f.source;
    if (!/^[A-Za-z_][A-Za-z0-9_]*$/.test(f.source)) problems.push(`${cls.MSG_NAME}.${f.source}: odd field name`);
    const link = count ? null : links.get(f.name) || null;
    return {
      name: f.source, ident, base, t, offset: f.offset, count, extension: !!f.extension,
      units: f.units || '', enumRef: link, isVersion: f.type === 'uint8_t_mavlink_version',
      typeText: count ? `${base}[${count}]` : base,
    };
  }).filter(Boolean);
  if (offset !== cls.PAYLOAD_LENGTH) problems.push(`${cls.MSG_NAME}: fields sum to ${offset}, PAYLOAD_LENGTH ${cls.PAYLOAD_LENGTH}`);
  if (cls.MAGIC_NUMBER < 0 || cls.MAGIC_NUMBER > 255) problems.push(`${cls.MSG_NAME}: CRC extra ${cls.MAGIC_NUMBER}`);
  return {
    id, name: cls.MSG_NAME, struct: pascal(cls.MSG_NAME), crcExtra: cls.MAGIC_NUMBER,
    minLength, maxLength: cls.PAYLOAD_LENGTH, fields: out,
  };
});
const structNames = new Set();
for (const m of msgList) {
  if (structNames.has(m.struct)) problems.push(`struct name clash ${m.struct}`);
  structNames.add(m.struct);
}

if (problems.length) {
  for (const p of problems) console.error('mavgen: ' + p);
  process.exit(1);
}

// --- emit ---------------------------------------------------------------------------------------
const banner = `// Generated by tools/mavgen/gen.js from ${PACKAGE} ${version} (${MODULES.join(', ')}). Do not edit.`;
const str = s => JSON.stringify(String(s));
const write = (rel, text) => {
  const file = path.join(outDir, rel);
  fs.mkdirSync(path.dirname(file), { recursive: true });
  // Leave unchanged files alone so their dependents do not rebuild.
  if (fs.existsSync(file) && fs.readFileSync(file, 'utf8') === text) return;
  fs.writeFileSync(file, text);
};

// messages.hpp
{
  const o = [banner, '#pragma once', '// Typed MAVLink messages: one plain struct per message, fields in wire order.',
    '// pack() writes msg_max_length bytes in wire order (little-endian); unpack() reads a payload of',
    '// any length, zero-extending a short (MAVLink 2 truncated or MAVLink 1) payload and ignoring',
    '// bytes beyond msg_max_length. Units are noted beside the fields.',
    '#include <array>', '#include <cstdint>', '#include <span>', '', 'namespace mavlink::msg {', ''];
  for (const m of msgList) {
    o.push(`struct ${m.struct} {`);
    o.push(`    static constexpr std::uint32_t msg_id = ${m.id};`);
    o.push(`    static constexpr const char* msg_name = ${str(m.name)};`);
    o.push(`    static constexpr std::uint8_t msg_crc_extra = ${m.crcExtra};`);
    o.push(`    static constexpr std::uint8_t msg_min_length = ${m.minLength};`);
    o.push(`    static constexpr std::uint8_t msg_max_length = ${m.maxLength};`);
    for (const f of m.fields) {
      const type = f.count ? `std::array<${f.t.cpp}, ${f.count}>` : f.t.cpp;
      const init = f.count ? '{}' : f.isVersion ? ' = 3' : ' = 0';
      const notes = [];
      if (f.units) notes.push(f.units);
      if (f.enumRef) notes.push(f.enumRef.name);
      if (f.extension) notes.push('extension');
      if (f.isVersion) notes.push('protocol version, 3');
      o.push(`    ${type} ${f.ident}${init};${notes.length ? ' // ' + notes.join(', ') : ''}`);
    }
    o.push('    void pack(std::uint8_t* out) const;');
    o.push('    void unpack(std::span<const std::uint8_t> in);');
    o.push('};', '');
  }
  o.push('} // namespace mavlink::msg', '');
  write('mavlink_gen/messages.hpp', o.join('\n'));
}

// enums.hpp
{
  const o = [banner, '#pragma once',
    '// MAVLink enumerations as unscoped enums in namespace mavlink::enums, entries with their full',
    '// MAVLink names (MAV_TYPE_QUADROTOR). The same data is available at run time through',
    '// mavlink::find_enum and mavlink::enum_entry_name.',
    '#include <cstdint>', '', 'namespace mavlink::enums {', ''];
  const seen = new Set();
  for (const e of enumList) {
    const max = Math.max(...e.full.map(([, v]) => v));
    const min = Math.min(...e.full.map(([, v]) => v));
    const under = min < 0 ? 'std::int64_t' : max > 0xffffffff ? 'std::uint64_t' : 'std::uint32_t';
    const rows = e.full.filter(([n]) => {
      if (seen.has(n)) return false; // a name defined twice keeps its first definition
      seen.add(n);
      return true;
    });
    o.push(`enum ${e.name} : ${under} {`);
    for (const [n, v] of rows) o.push(`    ${n} = ${v},`);
    o.push('};', '');
  }
  o.push('} // namespace mavlink::enums', '');
  write('mavlink_gen/enums.hpp', o.join('\n'));
}

// tables.cpp
{
  const o = [banner, '#include "mavlink/tables_data.hpp"', '', 'namespace mavlink::detail {', '',
    '// clang-format off'];
  for (const e of enumList) {
    o.push(`static constexpr EnumEntry enum_${e.index}[] = {` +
      e.full.map(([n, v]) => `{${str(n)}, ${v}LL}`).join(', ') + '};');
  }
  o.push('', 'const EnumInfo enum_table[] = {');
  for (const e of enumList) o.push(`    {${str(e.name)}, enum_${e.index}, ${e.full.length}},`);
  o.push('};', `const std::size_t enum_count = ${enumList.length};`, '');
  for (const m of msgList) {
    o.push(`static constexpr FieldInfo fields_${m.id}[] = {`);
    for (const f of m.fields) {
      o.push(`    {${str(f.name)}, ${str(f.typeText)}, ${str(f.units)}, FieldType::${f.t.tag}, ${f.offset}, ${f.count}, ${f.extension}, ${f.enumRef ? f.enumRef.index : -1}},`);
    }
    o.push('};');
  }
  o.push('', 'const MessageInfo message_table[] = {');
  for (const m of msgList) {
    o.push(`    {${m.id}, ${str(m.name)}, ${m.crcExtra}, ${m.minLength}, ${m.maxLength}, ${m.fields.length}, fields_${m.id}},`);
  }
  o.push('};', `const std::size_t message_count = ${msgList.length};`, '');
  const maxId = ids[ids.length - 1];
  const index = new Array(maxId + 1).fill(0xffff);
  msgList.forEach((m, i) => { index[m.id] = i; });
  o.push(`const std::uint32_t max_message_id = ${maxId};`);
  o.push(`const std::uint16_t message_index[${maxId + 1}] = {`);
  for (let i = 0; i < index.length; i += 32) o.push('    ' + index.slice(i, i + 32).join(',') + ',');
  o.push('};', '// clang-format on', '', '} // namespace mavlink::detail', '');
  write('tables.cpp', o.join('\n'));
}

// messages_<n>.cpp
{
  const PARTS = 4;
  const per = Math.ceil(msgList.length / PARTS);
  for (let p = 0; p < PARTS; p++) {
    const part = msgList.slice(p * per, (p + 1) * per);
    const o = [banner, '#include <cstring>', '', '#include "mavlink/messages.hpp"', '',
      'namespace mavlink::msg {', '',
      'namespace {', '',
      '// The payload itself when it is long enough, else a zero-extended copy in buffer.',
      'const std::uint8_t* extend_payload(std::span<const std::uint8_t> in, std::uint8_t* buffer,',
      '                                   std::size_t length) {',
      '    if (in.size() >= length) return in.data();',
      '    if (!in.empty()) std::memcpy(buffer, in.data(), in.size());',
      '    std::memset(buffer + in.size(), 0, length - in.size());',
      '    return buffer;',
      '}', '',
      '} // namespace', ''];
    for (const m of part) {
      o.push(`void ${m.struct}::pack(std::uint8_t* out) const {`);
      for (const f of m.fields) {
        const n = f.t.size * (f.count || 1);
        o.push(`    std::memcpy(out + ${f.offset}, ${f.count ? f.ident + '.data()' : '&' + f.ident}, ${n});`);
      }
      o.push('}', '');
      o.push(`void ${m.struct}::unpack(std::span<const std::uint8_t> in) {`);
      o.push(`    std::uint8_t buffer[${m.maxLength}];`);
      o.push(`    const std::uint8_t* p = extend_payload(in, buffer, ${m.maxLength});`);
      for (const f of m.fields) {
        const n = f.t.size * (f.count || 1);
        o.push(`    std::memcpy(${f.count ? f.ident + '.data()' : '&' + f.ident}, p + ${f.offset}, ${n});`);
      }
      o.push('}', '');
    }
    o.push('} // namespace mavlink::msg', '');
    if (p === 0) {
      o.push('namespace mavlink::detail {', '',
        'bool repack_typed(std::uint32_t id, std::span<const std::uint8_t> in, std::uint8_t* out) {',
        '    switch (id) {');
      for (const m of msgList) {
        o.push(`    case ${m.id}: { msg::${m.struct} m; m.unpack(in); m.pack(out); return true; }`);
      }
      o.push('    default: return false;', '    }', '}', '', '} // namespace mavlink::detail', '');
    }
    write(`messages_${p}.cpp`, o.join('\n'));
  }
}

let entryCount = 0;
for (const e of enumList) entryCount += e.full.length;
console.log(`mavgen: ${msgList.length} messages, ${enumList.length} enums, ${entryCount} entries from ${PACKAGE} ${version}`);
