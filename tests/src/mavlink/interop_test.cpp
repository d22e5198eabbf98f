// Interoperability with an independent MAVLink implementation (node-mavlink, pinned in
// tools/package.json): frames it encodes must decode exactly, and frames we encode must decode
// there to the same values. The peer is tests/src/mavlink/interop_peer.js, run with the Node.js
// and node_modules that ctest names in SV_NODE and SV_NODE_MODULES.
#include "mavlink/encode.hpp"
#include "mavlink/enums.hpp"
#include "mavlink/messages.hpp"
#include "mavlink/parser.hpp"
#include "mavlink/tables.hpp"
#include "temp_dir.hpp"
#include "test_bytes.hpp"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <string>

namespace mavlink_interop_test {

namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// Frames are exchanged with a Node.js script run as a child process, and both sides' view of each
// field is compared. In one direction the script's JSON supplies hex frames that go through the
// streaming parser; in the other, frames encoded here are written to a temporary file that the
// script reads and reports on. Both directions end in expect_fields(), which walks the message
// tables instead of naming fields, so it works for any message they hold. The fixture first
// settles the paths and skips the test if Node.js does not start. An environment variable set to
// an empty string counts as unset.
std::string env_or(const char* name, const std::string& fallback) {
    const char* value = std::getenv(name);
    return value != nullptr && *value != '\0' ? std::string(value) : fallback;
}

// Single-quoted for the shell.
std::string shell_quoted(const std::string& text) {
    std::string out = "'";
    for (const char c : text) {
        // Nothing can be escaped inside single quotes, so the quote is closed, an escaped one
        // added and a new one opened: it's becomes 'it'\''s'.
        if (c == '\'') {
            out += "'\\''";
        } else {
            out += c;
        }
    }
    return out + "'";
}

// GoogleTest builds a new fixture for each test, so the paths are resolved and Node.js is probed
// every time. run() depends on the three members that SetUp() fills.
class NodePeer : public ::testing::Test {
protected:
    void SetUp() override {
        const fs::path here = fs::path(__FILE__).parent_path();
        // Three levels up from tests/src/mavlink is the source root. lexically_normal() only edits
        // the text of the path and does not touch the file system.
        const fs::path root = env_or("SV_SOURCE_DIR", (here / "../../..").lexically_normal());
        node_ = env_or("SV_NODE", "node");
        modules_ = env_or("SV_NODE_MODULES", (root / "tools/node_modules").string());
        script_ = (root / "tests/src/mavlink/interop_peer.js").string();
        // A shell that cannot find the program also returns nonzero. Skipping inside SetUp() keeps
        // the test body from running at all.
        if (std::system((shell_quoted(node_) + " --version >/dev/null 2>&1").c_str()) != 0) {
            GTEST_SKIP() << "Node.js not found (" << node_ << ")";
        }
    }

    // Runs the peer with the arguments and parses its JSON output.
    json run(const std::string& args) {
        // args goes in unquoted so that it can hold several words; callers must quote whatever
        // might contain spaces or shell characters. The NODE_PATH prefix applies to this one
        // command.
        const std::string command = "NODE_PATH=" + shell_quoted(modules_) + " " +
                                    shell_quoted(node_) + " " + shell_quoted(script_) + " " + args;
        FILE* pipe = popen(command.c_str(), "r");
        // A null JSON value is not an array, so the caller's is_array() check stops the test.
        if (pipe == nullptr) return json();
        std::string output;
        char buffer[4096];
        std::size_t n = 0;
        // Read to end of file before pclose(): closing earlier would cut off the JSON and could
        // make the peer fail while writing.
        while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0)
            output.append(buffer, n);
        const int status = pclose(pipe);
        // ASSERT_ macros need a void function, so a bad exit status is recorded here and whatever
        // was printed is still parsed.
        EXPECT_EQ(status, 0) << command;
        // With exceptions turned off, invalid JSON gives a discarded value, which also fails the
        // caller's is_array() check.
        return json::parse(output, nullptr, false);
    }

    std::string node_;
    std::string modules_;
    std::string script_;
};

// Copies instead of casting because fields in a payload need not be aligned for T. The value is
// read in host byte order, which matches the wire on a little-endian machine.
template <class T>
T read_at(const std::uint8_t* p) {
    T value;
    std::memcpy(&value, p, sizeof(T));
    return value;
}

// One element of a field against the peer's JSON value.
void expect_element(mavlink::FieldType type, const std::uint8_t* p, const json& want,
                    const std::string& where) {
    using mavlink::FieldType;
    // Comparing decimal text lets one lambda serve all integer widths and signs without going
    // through double. The string form allows integers above 2^53, where a JavaScript number is no
    // longer exact.
    auto integer = [&](auto value) {
        if (want.is_string()) {
            EXPECT_EQ(std::to_string(value), want.get<std::string>()) << where;
        } else {
            ASSERT_TRUE(want.is_number_integer()) << where << ": " << want.dump();
            EXPECT_EQ(std::to_string(value), want.dump()) << where;
        }
    };
    switch (type) {
    case FieldType::U8:
        return integer(unsigned{read_at<std::uint8_t>(p)});
    case FieldType::I8:
        return integer(int{read_at<std::int8_t>(p)});
    case FieldType::U16:
        return integer(unsigned{read_at<std::uint16_t>(p)});
    case FieldType::I16:
        return integer(int{read_at<std::int16_t>(p)});
    case FieldType::U32:
        return integer(read_at<std::uint32_t>(p));
    case FieldType::I32:
        return integer(read_at<std::int32_t>(p));
    case FieldType::U64:
        return integer(read_at<std::uint64_t>(p));
    case FieldType::I64:
        return integer(read_at<std::int64_t>(p));
    case FieldType::F32:
        ASSERT_TRUE(want.is_number()) << where;
        // The peer must send the float's own value: 1e-30f widened to double is not the double
        // 1e-30.
        EXPECT_EQ(double{read_at<float>(p)}, want.get<double>()) << where; // exact widening
        return;
    case FieldType::F64:
        ASSERT_TRUE(want.is_number()) << where;
        EXPECT_EQ(read_at<double>(p), want.get<double>()) << where;
        return;
    case FieldType::Char:
        return integer(unsigned{*p});
    }
}

// Every field of the payload (zero-extended to the full length) against the peer's field map.
void expect_fields(const mavlink::MessageInfo& info, std::span<const std::uint8_t> payload,
                   const json& fields) {
    std::vector<std::uint8_t> full(payload.begin(), payload.end());
    // std::max keeps resize() from ever shortening the payload. After it, every table offset up to
    // max_length can be read, even for fields cut from the wire.
    full.resize(std::max<std::size_t>(full.size(), info.max_length), 0);
    for (const auto& f : info.fields()) {
        const std::string where = std::string(info.name) + "." + f.name;
        // Must precede the lookup: operator[] on a const json with a missing key is undefined
        // behaviour.
        ASSERT_TRUE(fields.contains(f.name)) << where;
        const json& want = fields[f.name];
        const std::uint8_t* p = full.data() + f.offset;
        // An array_length of 0 marks a single value, not an empty array.
        if (f.array_length == 0) {
            expect_element(f.type, p, want, where);
        } else if (f.type == mavlink::FieldType::Char) {
            // Text that fills the field has no terminator, so the length is bounded by
            // array_length.
            const auto* chars = reinterpret_cast<const char*>(p);
            EXPECT_EQ(std::string(chars, strnlen(chars, f.array_length)), want.get<std::string>())
                << where;
        } else {
            ASSERT_TRUE(want.is_array()) << where;
            // Checked before the loop, which indexes want by the table's length.
            ASSERT_EQ(want.size(), f.array_length) << where;
            for (std::size_t i = 0; i < f.array_length; ++i) {
                expect_element(f.type, p + i * mavlink::type_size(f.type), want[i],
                               where + "[" + std::to_string(i) + "]");
            }
        }
    }
}

TEST_F(NodePeer, FramesItEncodesDecodeExactly) {
    const json made = run("make");
    ASSERT_TRUE(made.is_array()) << made.dump();
    // A nearly empty reply would let the loops below pass without testing much, and the spot
    // checks need frames 1 and 2.
    ASSERT_GE(made.size(), 10u);

    // One stream of all frames with noise between them, fed in awkward chunks.
    mavlink::Bytes stream;
    // Points into made, which must stay alive and unchanged while these are used.
    std::vector<const json*> expected;
    std::size_t signed_count = 0;
    for (const json& entry : made) {
        const auto bytes = mavlink_test::from_hex(entry["hex"].get<std::string>());
        stream.insert(stream.end(), bytes.begin(), bytes.end());
        // The noise ends in a MAVLink 1 start byte, so the next frame's own start byte (0xFD or
        // 0xFE) looks like a length of 253 or 254. The parser has to reject that and find the real
        // frame one byte later.
        stream.insert(stream.end(), {0x00, 0x55, 0xFE});
        // The parser counts signed frames without delivering them, so leaving them out keeps
        // expected in step with frames.
        if (entry["signed"].get<bool>()) {
            ++signed_count;
        } else {
            expected.push_back(&entry);
        }
    }
    mavlink::Parser parser;
    std::vector<mavlink_test::OwnedFrame> frames;
    // The shortest possible frame has 8 bytes, so with 7-byte chunks every frame is split across
    // calls.
    for (std::size_t at = 0; at < stream.size(); at += 7) {
        parser.feed(std::span(stream).subspan(at, std::min<std::size_t>(7, stream.size() - at)),
                    [&](const mavlink::Frame& f) { frames.push_back(mavlink_test::own(f)); });
    }
    EXPECT_EQ(parser.stats().signed_skipped, signed_count);
    // The false starts in the noise must be turned down before a checksum is ever compared.
    EXPECT_EQ(parser.stats().crc_errors, 0u);
    ASSERT_EQ(frames.size(), expected.size());

    for (std::size_t i = 0; i < frames.size(); ++i) {
        const json& want = *expected[i];
        const auto& got = frames[i];
        SCOPED_TRACE(want["label"].get<std::string>());
        // The peer's hex goes through from_hex() and to_hex() so that spacing and letter case
        // cannot cause a mismatch.
        EXPECT_EQ(mavlink_test::to_hex(got.bytes),
                  mavlink_test::to_hex(mavlink_test::from_hex(want["hex"].get<std::string>())));
        EXPECT_EQ(got.header.version, want["version"].get<int>());
        EXPECT_EQ(got.header.msgid, want["msgid"].get<std::uint32_t>());
        EXPECT_EQ(got.header.sysid, want["sysid"].get<int>());
        EXPECT_EQ(got.header.compid, want["compid"].get<int>());
        EXPECT_EQ(got.header.seq, want["seq"].get<int>());
        const auto* info = mavlink::find_message(got.header.msgid);
        ASSERT_NE(info, nullptr);
        expect_fields(*info, got.payload, want["fields"]);
    }

    // Spot checks through the typed structs.
    const auto param = mavlink::parse_frame(frames[1].bytes);
    ASSERT_TRUE(param.has_value());
    const auto pv = mavlink::decode_as<mavlink::msg::ParamValue>(*param);
    ASSERT_TRUE(pv.has_value());
    EXPECT_EQ(std::string(pv->param_id.data()), "BATT_CAPACITY");
    EXPECT_EQ(pv->param_value, 5200.0f);
    const auto rc_frame = mavlink::parse_frame(frames[2].bytes);
    ASSERT_TRUE(rc_frame.has_value());
    const auto rc = mavlink::decode_as<mavlink::msg::RcChannelsOverride>(*rc_frame);
    ASSERT_TRUE(rc.has_value());
    EXPECT_EQ(rc->chan18_raw, 1850);
}

TEST_F(NodePeer, FramesWeEncodeDecodeThere) {
    namespace enums = mavlink::enums;
    // Sequence numbers follow the position in this list, so the index traced on a failure is also
    // the frame's seq.
    std::vector<mavlink::Bytes> frames;

    mavlink::msg::Heartbeat hb;
    hb.type = enums::MAV_TYPE_GCS;
    hb.autopilot = enums::MAV_AUTOPILOT_INVALID;
    hb.system_status = enums::MAV_STATE_ACTIVE;
    frames.push_back(*mavlink::encode_v1(255, 0, 0, hb));
    frames.push_back(mavlink::encode_v2(255, 0, 1, hb));

    mavlink::msg::ParamSet set;
    set.target_system = 1;
    set.target_component = 1;
    const std::string id = "RC1_MIN_LONGNAME"; // all 16 bytes used, no terminator
    std::copy(id.begin(), id.end(), set.param_id.begin());
    set.param_value = -0.125f;
    set.param_type = enums::MAV_PARAM_TYPE_REAL32;
    frames.push_back(*mavlink::encode_v1(255, 0, 2, set));

    mavlink::msg::CommandLong cmd;
    cmd.target_system = 1;
    cmd.command = enums::MAV_CMD_COMPONENT_ARM_DISARM;
    cmd.param1 = 1.0f;
    cmd.param2 = 21196.0f;
    cmd.param7 = 1e-30f;
    frames.push_back(*mavlink::encode_v1(255, 0, 3, cmd));

    mavlink::msg::RcChannelsOverride rc;
    rc.target_system = 1;
    rc.chan1_raw = 1500;
    rc.chan8_raw = 65535;
    // Channels 17 and 18 stay zero, so MAVLink 2 drops 4 of the 38 bytes. The MAVLink 1 copy ends
    // after channel 8 and loses this value.
    rc.chan16_raw = 65534;
    frames.push_back(mavlink::encode_v2(255, 0, 4, rc));
    frames.push_back(*mavlink::encode_v1(255, 0, 5, rc));

    mavlink::msg::FileTransferProtocol ftp;
    ftp.target_system = 1;
    // i = 85 gives 256, which wraps to 0, a zero inside the data that must survive. The last byte,
    // i = 99, gives 298, or 42, so truncation starts right after it.
    for (std::size_t i = 0; i < 100; ++i)
        ftp.payload[i] = static_cast<std::uint8_t>(i * 3 + 1);
    frames.push_back(mavlink::encode_v2(255, 0, 6, ftp));

    mavlink::msg::CanFrame can;
    can.target_system = 1;
    can.len = 3;
    // The top bit is set, so a peer that read the id as signed would report a negative number.
    can.id = 0x80001234;
    can.data = {9, 8, 7};
    frames.push_back(mavlink::encode_v2(255, 0, 7, can));

    mavlink::msg::SystemTime time;
    time.time_unix_usec = 1700000000000001ULL;
    time.time_boot_ms = 77;
    frames.push_back(mavlink::encode_v2(255, 0, 8, time));

    mavlink::msg::GpsRawInt gps;
    gps.lat = -339876543;
    gps.lon = 1512345678;
    gps.alt_ellipsoid = -5;
    // The last extension field is nonzero, so the unset accuracy fields before it are sent as
    // zeros, not cut.
    gps.yaw = 36000;
    frames.push_back(mavlink::encode_v2(255, 0, 9, gps));

    test_support::TempDir dir;
    const fs::path file = dir.path() / "frames.bin";
    {
        // The enclosing block closes the stream, so all bytes are in the file before the peer
        // opens it.
        std::ofstream out(file, std::ios::binary);
        for (const auto& f : frames) {
            out.write(reinterpret_cast<const char*>(f.data()),
                      static_cast<std::streamsize>(f.size()));
        }
    }
    const json decoded = run("read " + shell_quoted(file.string()));
    ASSERT_TRUE(decoded.is_array()) << decoded.dump();
    ASSERT_EQ(decoded.size(), frames.size());
    for (std::size_t i = 0; i < frames.size(); ++i) {
        SCOPED_TRACE(i);
        const auto frame = mavlink::parse_frame(frames[i]);
        ASSERT_TRUE(frame.has_value());
        const json& got = decoded[i];
        EXPECT_EQ(got["version"].get<int>(), frame->version);
        EXPECT_EQ(got["msgid"].get<std::uint32_t>(), frame->msgid);
        EXPECT_EQ(got["sysid"].get<int>(), 255);
        EXPECT_EQ(got["compid"].get<int>(), 0);
        EXPECT_EQ(got["seq"].get<int>(), frame->seq);
        // The length on the wire, after truncation, not the padded length that expect_fields()
        // works with.
        EXPECT_EQ(got["len"].get<std::size_t>(), frame->payload.size());
        // The lookup is dereferenced directly because parse_frame() has already refused ids
        // outside the tables.
        expect_fields(*mavlink::find_message(frame->msgid), frame->payload, got["fields"]);
    }
}

} // namespace

} // namespace mavlink_interop_test
