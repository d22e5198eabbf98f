/*
 * Tests the serial port against a pseudo-terminal, so no hardware is needed. Pty keeps the master
 * side and hands out the path of the slave side, which the port opens like a device. Bytes written
 * to the master arrive at the port's read(), and what the port's writer sends is collected with
 * receive(). Closing the master stands for a pulled cable.
 */
#include "link/serial_port.hpp"
#include "temp_dir.hpp"
#include "util/files.hpp"

#include <chrono>
#include <cstdlib>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <string>
#include <unistd.h>
#include <vector>

namespace link_serial_port_test {

namespace {

using namespace std::chrono_literals;
using transport::IoResult;
using transport::IoStatus;
using transport::UniqueFd;
using Bytes = std::vector<std::uint8_t>;

// A pseudo-terminal: the test holds the master side, the port opens the slave by its path.
struct Pty {
    UniqueFd master;
    std::string path;

    // The order matters: grantpt and unlockpt must come before the slave is opened by its path.
    // O_NOCTTY keeps the terminal from becoming the controlling terminal of the test process.
    Pty() {
        master = UniqueFd(::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC));
        EXPECT_TRUE(master.valid());
        EXPECT_EQ(::grantpt(master.get()), 0);
        EXPECT_EQ(::unlockpt(master.get()), 0);
        char name[128] = {};
        EXPECT_EQ(::ptsname_r(master.get(), name, sizeof name), 0);
        path = name;
    }

    // Collects up to the wanted number of bytes, asking for just the missing ones each time round.
    // On a time-out, error or end it returns what it has, so the caller's comparison fails instead
    // of hanging.
    Bytes receive(std::size_t want) {
        Bytes got;
        while (got.size() < want) {
            pollfd p{master.get(), POLLIN, 0};
            if (::poll(&p, 1, 120000) != 1) break;
            Bytes chunk(want - got.size());
            const ssize_t n = ::read(master.get(), chunk.data(), chunk.size());
            if (n <= 0) break;
            got.insert(got.end(), chunk.begin(), chunk.begin() + n);
        }
        return got;
    }
};

TEST(SerialPort, QuietPortTimesOutNeverEnds) {
    Pty pty;
    auto port = transport::SerialPort::open(pty.path, 57600);
    ASSERT_TRUE(port) << port.error();
    Bytes buffer(64);
    // The second round shows that a time-out leaves the port usable.
    for (int i = 0; i < 2; ++i) {
        const auto started = std::chrono::steady_clock::now();
        EXPECT_EQ((*port)->read(buffer).status, IoStatus::TimedOut);
        // A lower bound alone: the read must really wait, while a slow machine may take longer.
        EXPECT_GE(std::chrono::steady_clock::now() - started, 180ms);
    }
}

TEST(SerialPort, ReadsAndWritesRawBytes) {
    Pty pty;
    auto port = transport::SerialPort::open(pty.path, 115200);
    ASSERT_TRUE(port) << port.error();
    // Raw mode: control characters pass untouched in both directions.
    const Bytes in{0xFE, 0x09, '\r', '\n', 0x03, 0x11, 0x13, 0x00};
    ASSERT_EQ(::write(pty.master.get(), in.data(), in.size()), static_cast<ssize_t>(in.size()));
    Bytes got;
    Bytes buffer(64);
    // One read may return part of the bytes, so the loop goes on until the count is reached. A
    // time-out ends the test through the assertion.
    while (got.size() < in.size()) {
        const IoResult r = (*port)->read(buffer);
        ASSERT_TRUE(r.ok()) << transport::describe(r);
        got.insert(got.end(), buffer.begin(), buffer.begin() + static_cast<long>(r.count));
    }
    EXPECT_EQ(got, in);

    auto drops = std::make_shared<transport::DropCounter>(0);
    auto writer = (*port)->make_writer(drops);
    ASSERT_TRUE(writer) << writer.error();
    // With output processing on, the newline would arrive as two bytes, carriage return and
    // newline.
    const Bytes frame{0xFD, '\n', 0x13, 0x11, 0x7F, 0x00};
    EXPECT_TRUE((*writer)->write(frame).ok());
    EXPECT_TRUE((*writer)->flush().ok());
    EXPECT_EQ(pty.receive(frame.size()), frame);
    // Nothing was discarded on the way, so the counter shared with the writer stays at zero.
    EXPECT_EQ(drops->load(), 0u);
}

TEST(SerialPort, BaudRatesWithoutATermiosConstant) {
    Pty pty;
    // The termios constants have no entry for 250000. The test asks just that opening succeeds, as
    // a pseudo-terminal has no real line speed to measure.
    auto port = transport::SerialPort::open(pty.path, 250000);
    ASSERT_TRUE(port) << port.error();
}

TEST(SerialPort, HungUpPortIsNoTimeOut) {
    Pty pty;
    auto port = transport::SerialPort::open(pty.path, 57600);
    ASSERT_TRUE(port) << port.error();
    pty.master.reset(); // the cable is pulled
    Bytes buffer(16);
    const IoResult r = (*port)->read(buffer);
    // Either status tells the caller that the port is gone. A time-out would look like a quiet
    // line and invite another read.
    EXPECT_TRUE(r.status == IoStatus::Eof || r.status == IoStatus::Error) << transport::describe(r);
}

TEST(SerialPort, OpenFailures) {
    test_support::TempDir dir;
    const auto file = dir.path() / "not-a-tty";
    // A plain file can be opened, but it is no terminal, so the failure comes from the terminal
    // calls that follow.
    ASSERT_TRUE(files::write_atomic(file, "x", false));
    struct Case {
        std::string path;
        std::string error;
    };
    const Case cases[] = {
        {"", "No such file or directory"},
        {(dir.path() / "missing").string(), "No such file or directory"},
        {file.string(), "Inappropriate ioctl for device"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        auto port = transport::SerialPort::open(c.path, 57600);
        ASSERT_FALSE(port);
        // The error is the bare system text, without the path or the name of the call.
        EXPECT_EQ(port.error(), c.error);
    }
}

} // namespace

} // namespace link_serial_port_test
