/*
 * Checks the link layer's receive capture, serial writer, port listing and connection string
 * parser without any hardware. ScriptedReader and ScriptedPort play back a queue of IoResult
 * values, one per call, under the class being tested. The capture buffer and the drop counter are
 * shared between the test and that class, so the test can read them afterwards. Port lists come
 * from callbacks that return fixed records or an error.
 */
#include "link/connection_string.hpp"
#include "link/list_ports.hpp"
#include "link/serial_port.hpp"
#include "link/tee_reader.hpp"
#include "log_capture.hpp"
#include "util/log.hpp"

#include <deque>
#include <gtest/gtest.h>
#include <mutex>
#include <string>
#include <vector>

namespace link_capture_and_ports_test {

namespace {

using transport::IoResult;
using transport::IoStatus;
using Bytes = std::vector<std::uint8_t>;

// A reader that plays back a list of outcomes; Ok outcomes deliver a counting byte pattern.
class ScriptedReader final : public transport::Reader {
public:
    explicit ScriptedReader(std::deque<IoResult> script) : script_(std::move(script)) {}
    // An exhausted script behaves like a silent line and times out, so a reader that goes on too
    // long gets no bytes and no end of file.
    IoResult read(std::span<std::uint8_t> dest) override {
        if (script_.empty()) return IoResult::timed_out();
        IoResult r = script_.front();
        script_.pop_front();
        if (r.ok()) {
            // A result larger than dest is cut to fit, and the rest is not offered again. The
            // pattern continues from the bytes really delivered, so the stream has no gaps.
            r.count = std::min(r.count, dest.size());
            for (std::size_t i = 0; i < r.count; ++i)
                dest[i] = pattern(next_++);
        }
        return r;
    }
    // The pattern repeats every 251 bytes, which matches neither the 500-byte reads nor the
    // 512-byte buffer. A block stored twice or at the wrong offset therefore shows up as a
    // mismatch.
    static std::uint8_t pattern(std::size_t i) { return static_cast<std::uint8_t>(i % 251); }

private:
    std::deque<IoResult> script_;
    std::size_t next_ = 0;
};

// The capture must stop in the middle of a read: eight reads make 4000 bytes, and only 96 of the
// ninth still fit under 4096. The caller must nevertheless receive all 10,000 bytes.
TEST(TeeReader, KeepsExactlyTheFirst4096Bytes) {
    std::deque<IoResult> script;
    for (int i = 0; i < 20; ++i)
        script.push_back(IoResult::bytes(500)); // 10,000 bytes
    script.push_back(IoResult::eof());
    ScriptedReader inner(script);
    auto capture = std::make_shared<transport::CaptureBuffer>();
    transport::TeeReader tee(inner, capture);

    Bytes buffer(512);
    std::size_t delivered = 0;
    for (;;) {
        const IoResult r = tee.read(buffer);
        if (!r.ok()) {
            EXPECT_EQ(r.status, IoStatus::Eof); // passed through unchanged
            break;
        }
        EXPECT_EQ(r.count, 500u);
        delivered += r.count;
    }
    EXPECT_EQ(delivered, 10'000u);
    const Bytes kept = capture->copy();
    ASSERT_EQ(kept.size(), transport::capture_limit);
    for (std::size_t i = 0; i < kept.size(); ++i)
        ASSERT_EQ(kept[i], ScriptedReader::pattern(i));
}

// Results that carry no data pass through with their status and error text, and add nothing to the
// capture.
TEST(TeeReader, NothingDeliveredLeavesItEmpty) {
    ScriptedReader inner({IoResult::timed_out(), IoResult::failed("boom"), IoResult::eof()});
    auto capture = std::make_shared<transport::CaptureBuffer>();
    transport::TeeReader tee(inner, capture);
    Bytes buffer(64);
    EXPECT_EQ(tee.read(buffer).status, IoStatus::TimedOut);
    const IoResult failed = tee.read(buffer);
    EXPECT_EQ(failed.status, IoStatus::Error);
    EXPECT_EQ(failed.error, "boom");
    EXPECT_EQ(tee.read(buffer).status, IoStatus::Eof);
    EXPECT_TRUE(capture->copy().empty());

    // Filled directly, so that clear has something to remove.
    capture->append(Bytes{1, 2, 3});
    capture->clear();
    EXPECT_EQ(capture->size(), 0u);
}

// --- serial writer -----------------------------------------------------------------------------

class ScriptedPort final : public transport::PortOutput {
public:
    explicit ScriptedPort(std::deque<IoResult> script) : script_(std::move(script)) {}
    // With an empty script the port accepts whatever it is offered. In the "written in pieces"
    // case the third call therefore takes the last 3 bytes: 4 + 3 + 3 = 10.
    IoResult write_some(std::span<const std::uint8_t> bytes) override {
        ++calls;
        if (script_.empty()) return IoResult::bytes(bytes.size());
        IoResult r = script_.front();
        script_.pop_front();
        return r;
    }
    int calls = 0;

private:
    std::deque<IoResult> script_;
};

// A time-out is not an error to the caller: the write returns Ok, the rest of the frame is given
// up and the counter goes up by one. Zero bytes written is an error, since retrying without
// progress might never end. Other failures are passed on and don't count as drops.
TEST(TxFullDrop, TimedOutWritesDropTheFrame) {
    struct Case {
        const char* name;
        std::deque<IoResult> script;
        IoStatus status;
        std::string error;
        std::uint64_t drops;
        int calls;
    };
    const Case cases[] = {
        {"written whole", {}, IoStatus::Ok, "", 0, 1},
        {"written in pieces", {IoResult::bytes(4), IoResult::bytes(3)}, IoStatus::Ok, "", 0, 3},
        {"time-out drops the rest",
         {IoResult::bytes(4), IoResult::timed_out()},
         IoStatus::Ok,
         "",
         1,
         2},
        {"zero bytes written",
         {IoResult::bytes(0)},
         IoStatus::Error,
         "failed to write whole buffer",
         0,
         1},
        {"other failure",
         {IoResult::failed("Input/output error")},
         IoStatus::Error,
         "Input/output error",
         0,
         1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto drops = std::make_shared<transport::DropCounter>(0);
        auto port = std::make_unique<ScriptedPort>(c.script);
        // The writer takes ownership of the port, so this pointer is kept to read the call count,
        // and it is valid only as long as the writer.
        auto* raw = port.get();
        transport::TxFullDrop writer(std::move(port), drops);
        // Parentheses matter: this is ten bytes of value 7, while braces would make the two bytes
        // 10 and 7.
        const IoResult r = writer.write(Bytes(10, 7));
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(r.error, c.error);
        EXPECT_EQ(drops->load(), c.drops);
        EXPECT_EQ(raw->calls, c.calls);
        // Runs after failed writes too: an earlier error must not stick to the writer, and an
        // empty frame succeeds.
        EXPECT_TRUE(writer.flush().ok());
        EXPECT_TRUE(writer.write({}).ok());
    }
}

// --- port listing ------------------------------------------------------------------------------

// Records of the "skarnvelde::transport" logger.
test_support::LogTarget capture_log() {
    return test_support::log_target("skarnvelde::transport");
}

// Vendor, product id and serial number are the same for each port; only the name and the optional
// product text vary, as the labels depend on those.
transport::SystemPort usb_port(std::string name, std::optional<std::string> product) {
    transport::SystemPort p;
    p.name = std::move(name);
    p.is_usb = true;
    p.vid = 0x10c4;
    p.pid = 0xea60;
    p.product = std::move(product);
    p.serial_number = "0001";
    return p;
}

// Of the macOS names only the cu. device is kept: its tty. twin, the Bluetooth port and the debug
// console are left out. A USB port without a product text is labelled "USB Device".
TEST(ListPorts, FiltersAndLabels) {
    const std::vector<transport::SystemPort> ports = {
        usb_port("/dev/cu.usbserial-1", std::nullopt),
        usb_port("/dev/tty.usbserial-1", std::nullopt),
        {"/dev/cu.Bluetooth-Incoming-Port", false, 0, 0, {}, {}},
        {"/dev/cu.debug-console", false, 0, 0, {}, {}},
    };
    const auto listed =
        transport::list_ports([&] { return Result<std::vector<transport::SystemPort>>(ports); });
    ASSERT_EQ(listed.size(), 1u);
    EXPECT_EQ(listed[0],
              (transport::PortInfo{"/dev/cu.usbserial-1", "USB Device (/dev/cu.usbserial-1)"}));

    // These ports are all kept in the order given, which isn't sorted by name. A port that isn't
    // USB has its bare name as label.
    const std::vector<transport::SystemPort> linux_ports = {
        usb_port("/dev/ttyUSB0", "CP2102 USB to UART Bridge"),
        {"/dev/ttyS0", false, 0, 0, {}, {}},
        usb_port("/dev/ttyACM0", "Pixhawk"),
    };
    const auto linux_listed = transport::list_ports(
        [&] { return Result<std::vector<transport::SystemPort>>(linux_ports); });
    const std::vector<transport::PortInfo> want = {
        {"/dev/ttyUSB0", "CP2102 USB to UART Bridge (/dev/ttyUSB0)"},
        {"/dev/ttyS0", "/dev/ttyS0"},
        {"/dev/ttyACM0", "Pixhawk (/dev/ttyACM0)"},
    };
    EXPECT_EQ(linux_listed, want);
}

TEST(ListPorts, FailureIsLoggedAndListsNothing) {
    // Throws away records from earlier tests, so that the message found below comes from this
    // call.
    capture_log().take();
    const auto listed = transport::list_ports(
        [] { return Result<std::vector<transport::SystemPort>>(fail_text("no sysfs")); });
    EXPECT_TRUE(listed.empty());
    const auto lines = capture_log().take();
    // Searches all the records instead of expecting exactly one, so another message on the same
    // logger doesn't break the test.
    EXPECT_NE(std::find(lines.begin(), lines.end(), "Failed to list serial ports: no sysfs"),
              lines.end());
}

// The ids are printed in hexadecimal, and a missing product or serial number becomes a question
// mark. A port that isn't USB and a name that isn't listed both give no line at all.
TEST(ListPorts, UsbIdentityLine) {
    auto unknown = usb_port("/dev/ttyACM1", std::nullopt);
    unknown.serial_number.reset();
    const std::vector<transport::SystemPort> ports = {
        usb_port("/dev/ttyACM0", "Pixhawk"), unknown, {"/dev/ttyS0", false, 0, 0, {}, {}}};
    EXPECT_EQ(transport::usb_identity_line(ports, "/dev/ttyACM0"),
              "USB: Pixhawk vid=10c4 pid=ea60 sn=0001");
    EXPECT_EQ(transport::usb_identity_line(ports, "/dev/ttyACM1"), "USB: ? vid=10c4 pid=ea60 sn=?");
    EXPECT_EQ(transport::usb_identity_line(ports, "/dev/ttyS0"), std::nullopt);
    EXPECT_EQ(transport::usb_identity_line(ports, "/dev/ttyUSB9"), std::nullopt);
}

// --- connection strings ------------------------------------------------------------------------

TEST(ConnectionString, PrefixesInOrder) {
    using namespace transport;
    struct Case {
        const char* text;
        ConnectionTarget want;
    };
    // Prefixes respect case, so "TCP:" is taken as a serial port name, like other text without a
    // known prefix. A remote code is trimmed and put in upper case. After "tlog:" come a number, a
    // flag and a path, split at the first two colons only, so "C:/a:b" stays whole. A number that
    // can't be read becomes 1.0, only "1" sets the flag, and missing parts leave the flag false
    // and the path empty.
    const Case cases[] = {
        {"tcp:", TcpTarget{""}},
        {"tcp:localhost:5760", TcpTarget{"localhost:5760"}},
        {"tcp:[::1]:5760", TcpTarget{"[::1]:5760"}},
        {"TCP:1.2.3.4:5760", SerialTarget{"TCP:1.2.3.4:5760"}},
        {"udpin:0.0.0.0:14550", UdpInTarget{"0.0.0.0:14550"}},
        {"udpout:vehicle.local:14550", UdpOutTarget{"vehicle.local:14550"}},
        {"remote:  ab12-cd \n", RemoteTarget{"AB12-CD"}},
        {"crsf:", CrsfTarget{""}},
        {"crsf:/dev/ttyACM0", CrsfTarget{"/dev/ttyACM0"}},
        {"/dev/ttyUSB0", SerialTarget{"/dev/ttyUSB0"}},
        {"tlog:2:1:/a/b.tlog", TlogTarget{2.0, true, "/a/b.tlog"}},
        {"tlog:0.5:1:/x/y.tlog", TlogTarget{0.5, true, "/x/y.tlog"}},
        {"tlog:abc:1:/x", TlogTarget{1.0, true, "/x"}},
        {"tlog:1:yes:/x", TlogTarget{1.0, false, "/x"}},
        {"tlog:1:1:C:/a:b", TlogTarget{1.0, true, "C:/a:b"}},
        {"tlog:x", TlogTarget{1.0, false, ""}},
        {"tlog::1", TlogTarget{1.0, true, ""}},
        {"tlog:+3:0:/p", TlogTarget{3.0, false, "/p"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(parse_connection(c.text), c.want);
    }
}

} // namespace

} // namespace link_capture_and_ports_test
