/*
 * Checks the logic behind the serial ports screen without drawing it: which ports a parameter
 * table names, what they are called, whether they respond, how codes read and what a requested
 * change leads to. The larger tests run a table of cases through one function, with SCOPED_TRACE
 * naming the row that fails. Each case builds its own vehicle state, and the time is passed in as
 * an argument, so no test waits or reads a clock. A change passes through two stages, tested
 * apart: write_for decides whether there is anything to write and whether it must be confirmed,
 * then outcomes_of turns that write into requests to the application.
 */
#include "views/serial_ports/model.hpp"

#include <bit>
#include <cmath>
#include <gtest/gtest.h>
#include <limits>

namespace views_serial_ports_model_test {

namespace {

namespace sp = views::serial_ports;
using namespace std::chrono_literals;

// A day past the epoch, so that subtracting a report's age of a few seconds still gives a time
// distinct from a default-constructed Instant.
const protocol::Instant t0 = protocol::Instant{} + 24h;

// Only the names matter to port discovery, so each entry gets the same value and type.
protocol::ParamTable names(std::initializer_list<const char*> list) {
    protocol::ParamTable p;
    for (const char* n : list)
        p[n] = {.value = 0, .param_type = 2};
    return p;
}

// The digits after SERIAL must give a number of at most 255 and be followed by an underscore or
// the end of the name. One plus and leading zeros are accepted, a minus or a space is not. The
// long zero-padded name shows that the value is limited, not the count of digits.
TEST(SerialPortsModel, PortDiscovery) {
    struct Case {
        const char* name;
        std::optional<std::uint8_t> want;
    };
    const Case cases[] = {
        {"SERIAL", std::nullopt},
        {"SERIAL_PASS1", std::nullopt},
        {"SERIAL300_BAUD", std::nullopt},
        {"SERIAL256", std::nullopt},
        {"SERIAL+2_BAUD", 2},
        {"SERIAL+_BAUD", std::nullopt},
        {"SERIAL-1_BAUD", std::nullopt},
        {"SERIAL1X_BAUD", std::nullopt},
        {"SERIAL 1_BAUD", std::nullopt},
        {"SERIAL255_BAUD", 255},
        {"SERIAL007_BAUD", 7},
        {"SERIAL12", 12},
        {"SERIAL1_PROTOCOL", 1},
        {"XSERIAL1_BAUD", std::nullopt},
        {"SERIAL00000000000000000003", 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(sp::port_of_name(c.name), c.want);
    }
    // Listed once each, ascending however the names sort.
    const auto ports = sp::port_numbers(
        names({"SERIAL10_BAUD", "SERIAL2_BAUD", "SERIAL2_PROTOCOL", "SERIAL+9_BAUD", "SERIAL_PASS1",
               "SERIAL0_BAUD", "BRD_SERIAL_NUM"}));
    // Port 2 has two parameters but one entry, and 10 comes last although its name sorts before
    // SERIAL2. The plus form counts as port 9; SERIAL_PASS1 and BRD_SERIAL_NUM name no port.
    EXPECT_EQ(ports, (std::vector<std::uint8_t>{0, 2, 9, 10}));
}

// With no labels from the vehicle, a built-in name is chosen by port number. Port 9 still has one;
// 10 and 12 fall back to a dash.
TEST(SerialPortsModel, PortLabels) {
    const protocol::UartLabels labels = {{3, "UART4"}, {12, "CAN-UART"}};
    EXPECT_EQ(sp::port_label({}, 12), "—");
    EXPECT_EQ(sp::port_label({}, 3), "GPS1");
    EXPECT_EQ(sp::port_label({}, 0), "USB");
    EXPECT_EQ(sp::port_label({}, 9), "EXTRA5");
    EXPECT_EQ(sp::port_label({}, 10), "—");
    EXPECT_EQ(sp::port_label(labels, 3), "UART4"); // the vehicle's label wins
    // A reported label also names a port that has no built-in name.
    EXPECT_EQ(sp::port_label(labels, 12), "CAN-UART");
}

// The protocol code selects the evidence that counts: the connection for MAVLink (1 and 2) on port
// 0, satellites for GPS (5), a received message for ESC telemetry (16), RSSI or a channel value
// for RC input (23). Evidence of another kind is ignored, so the row with code 28 stays NotChecked
// despite a connection and 10 satellites.
TEST(SerialPortsModel, PortStatus) {
    using S = sp::PortStatus;
    struct Case {
        const char* what;
        std::uint8_t port;
        float protocol; // NaN: the parameter is missing
        // These defaults stand for no evidence, so a row sets only what it wants to vary.
        bool connected = false;
        std::uint8_t sats = 0;
        bool esc_message = false;
        std::uint8_t rssi = 0;
        std::uint16_t rc3 = 0;
        S want;
    };
    const float missing = std::numeric_limits<float>::quiet_NaN();
    const Case cases[] = {
        {.what = "no protocol parameter",
         .port = 1,
         .protocol = missing,
         .connected = true,
         .want = S::NotChecked},
        {.what = "MAVLink2 on port 0, connected",
         .port = 0,
         .protocol = 2,
         .connected = true,
         .want = S::Responding},
        {.what = "MAVLink1 on port 0, not connected",
         .port = 0,
         .protocol = 1,
         .want = S::NoResponse},
        {.what = "MAVLink2 on port 1",
         .port = 1,
         .protocol = 2,
         .connected = true,
         .want = S::NotChecked},
        {.what = "GPS with satellites", .port = 3, .protocol = 5, .sats = 9, .want = S::Responding},
        {.what = "GPS without satellites",
         .port = 3,
         .protocol = 5,
         .connected = true,
         .want = S::NoResponse},
        {.what = "ESC telemetry seen",
         .port = 4,
         .protocol = 16,
         .esc_message = true,
         .want = S::Responding},
        {.what = "ESC telemetry not seen", .port = 4, .protocol = 16, .want = S::NoResponse},
        {.what = "RC input by RSSI", .port = 5, .protocol = 23, .rssi = 50, .want = S::Responding},
        {.what = "RC input by a channel",
         .port = 5,
         .protocol = 23,
         .rc3 = 1500,
         .want = S::Responding},
        {.what = "RC input silent", .port = 5, .protocol = 23, .want = S::NoResponse},
        {.what = "other protocol",
         .port = 2,
         .protocol = 28,
         .connected = true,
         .sats = 10,
         .want = S::NotChecked},
        {.what = "GPS code as 5.7 truncates", .port = 3, .protocol = 5.7f, .want = S::NoResponse},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        protocol::FcState fc;
        fc.connected = c.connected;
        fc.gps_sats = c.sats;
        // The report has age zero at the time asked about, so the satellite count alone decides
        // the GPS rows.
        fc.gps_raw_at = t0; // a live report
        fc.rc_rssi = c.rssi;
        // Index 2 is the third channel: a signal need not be on the first one to count.
        fc.rc_raw[2] = c.rc3;
        if (c.esc_message) fc.msg_table.edit()["001:001:ESC_TELEMETRY_1_TO_4"] = {};
        // The table is never empty, so a status that merely asked whether messages had arrived
        // would fail the row without ESC telemetry.
        fc.msg_table.edit()["001:001:HEARTBEAT"] = {};
        // For NaN no entry is made, which leaves the protocol absent rather than zero.
        if (!std::isnan(c.protocol))
            fc.params.edit()[sp::param_name(c.port, "PROTOCOL")] = {.value = c.protocol};
        // The row with 5.7 tells truncation apart from rejection: as code 5 without satellites it
        // gives NoResponse, while an unknown code would give NotChecked.
        EXPECT_EQ(sp::port_status(fc, c.port, t0), c.want);
    }
}

// The first GPS port is GPS 1's, the second GPS 2's; each responds while its receiver's report is
// live (3.0 s old still is, a millisecond later not) and counts satellites. A silent receiver,
// whatever its last count, does not respond; nor does a GPS port the autopilot runs no receiver on.
TEST(SerialPortsModel, GpsPortRespondsWhileItsReceiverReports) {
    using S = sp::PortStatus;
    struct Case {
        const char* what;
        std::uint8_t port;
        std::optional<std::chrono::milliseconds> gps1_age, gps2_age; // none: never reported
        // Counts are given even where the receiver has no report, to show that a leftover count
        // proves nothing.
        std::uint8_t sats1, sats2;
        S want;
    };
    const Case cases[] = {
        {"GPS 1 live", 2, 0ms, std::nullopt, 9, 0, S::Responding},
        {"GPS 1 exactly 3.0 s old", 2, 3000ms, std::nullopt, 9, 0, S::Responding},
        {"GPS 1 3.001 s old", 2, 3001ms, std::nullopt, 9, 0, S::NoResponse},
        {"GPS 1 never reported", 2, std::nullopt, std::nullopt, 9, 0, S::NoResponse},
        {"GPS 1 live without satellites", 2, 0ms, std::nullopt, 0, 0, S::NoResponse},
        {"second port: GPS 2 live", 4, std::nullopt, 1000ms, 0, 6, S::Responding},
        {"second port: GPS 2 3.001 s old, GPS 1 live", 4, 0ms, 3001ms, 9, 6, S::NoResponse},
        {"second port: only GPS 1 reports", 4, 0ms, std::nullopt, 9, 0, S::NoResponse},
        {"first port: GPS 1 silent, GPS 2 live", 2, 5000ms, 0ms, 9, 6, S::NoResponse},
        {"third port", 7, 0ms, 0ms, 9, 6, S::NoResponse},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        protocol::FcState fc;
        fc.connected = true;
        // Port 1 speaks MAVLink2 and is passed over in the counting, so ports 2, 4 and 7 are the
        // first, second and third GPS ports.
        for (const std::uint8_t port : {1, 2, 4, 7})
            fc.params.edit()[sp::param_name(port, "PROTOCOL")] = {.value = port == 1 ? 2.0f : 5.0f};
        fc.gps_sats = c.sats1;
        fc.gps2_sats = c.sats2;
        // Without an age the report time keeps its default, which stands for never reported.
        if (c.gps1_age) fc.gps_raw_at = t0 - *c.gps1_age;
        if (c.gps2_age) fc.gps2_raw_at = t0 - *c.gps2_age;
        EXPECT_EQ(sp::port_status(fc, c.port, t0), c.want);
    }
    protocol::ParamTable params;
    for (const std::uint8_t port : {0, 3, 5})
        params[sp::param_name(port, "PROTOCOL")] = {.value = 5};
    params[sp::param_name(1, "PROTOCOL")] = {.value = 2};
    // The index counts GPS ports only, from zero in port order. With GPS on 0, 3 and 5, port 3 has
    // index 1 because port 1 is not a GPS port.
    EXPECT_EQ(sp::gps_instance_of(params, 0), 0u);
    EXPECT_EQ(sp::gps_instance_of(params, 3), 1u);
    EXPECT_EQ(sp::gps_instance_of(params, 5), 2u);
}

// A listed code is looked up, not multiplied: 57 means 57600 and 111 means 111100. An unlisted
// small code such as 100 is taken as thousands, giving 100000.
TEST(SerialPortsModel, BaudCodes) {
    EXPECT_EQ(sp::baud_face(57), "57600");
    EXPECT_EQ(sp::baud_face(115), "115200");
    EXPECT_EQ(sp::baud_face(111), "111100");
    EXPECT_EQ(sp::baud_face(1500), "1500000");
    // Codes the list does not name: the rate the firmware takes them for, never "?".
    EXPECT_EQ(sp::baud_face(100), "100000");
    // A number this large is already a rate and stays as it is, as do zero and negative values.
    EXPECT_EQ(sp::baud_face(110000), "110000");
    EXPECT_EQ(sp::baud_face(0), "0");
    EXPECT_EQ(sp::baud_face(-57), "-57");
    // This must stop the test on failure, since front() and back() are undefined on an empty list.
    ASSERT_EQ(sp::baud_entries().size(), 16u);
    EXPECT_EQ(sp::baud_entries().front(), (std::pair<std::int32_t, std::string_view>{1, "1200"}));
    EXPECT_EQ(sp::baud_entries().back(),
              (std::pair<std::int32_t, std::string_view>{2000, "2000000"}));
}

// A face is the code, a colon and the name. A code without a name is shown bare, so the value
// stays visible before any definitions have arrived.
TEST(SerialPortsModel, EnumerationFaces) {
    param_meta::ParamMeta def;
    def.values = {{-1, "None"}, {2, "MAVLink2"}, {5, "GPS"}, {2, "duplicate"}};
    EXPECT_EQ(sp::value_face(def, 2), "2: MAVLink2"); // the first with the code
    EXPECT_EQ(sp::value_face(def, -1), "-1: None");
    EXPECT_EQ(sp::value_face(def, 7), "7");
    EXPECT_EQ(sp::value_face(param_meta::ParamMeta{}, 0), "0"); // no definitions yet
    EXPECT_EQ(sp::value_label(5, "GPS"), "5: GPS");
}

// A write is held only when the port speaks MAVLink (1 or 2) and the field is its protocol or
// baud. The protocol before the change decides: turning GPS into MAVLink2 goes at once, turning
// MAVLink2 into GPS waits.
TEST(SerialPortsModel, WhichWritesWaitForConfirmation) {
    using F = sp::Field;
    struct Case {
        const char* what;
        F field;
        // The port's present protocol, not the wanted one; none when its parameter is missing.
        std::optional<std::int32_t> protocol;
        float current;
        float wanted;
        std::optional<bool> confirm; // none: nothing is written
    };
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const Case cases[] = {
        {"same value", F::Protocol, 5, 5, 5, std::nullopt},
        {"same NaN bits", F::Options, 5, nan, nan, std::nullopt},
        {"-0 differs from 0 bit for bit", F::Options, 5, 0.0f, -0.0f, false},
        {"GPS port protocol: at once", F::Protocol, 5, 5, 2, false},
        {"GPS port baud: at once", F::Baud, 5, 115, 230, false},
        {"MAVLink2 port protocol: confirmed", F::Protocol, 2, 2, 5, true},
        {"MAVLink1 port baud: confirmed", F::Baud, 1, 57, 115, true},
        {"MAVLink port options: at once", F::Options, 2, 0, 4, false},
        {"protocol missing: at once", F::Baud, std::nullopt, 57, 115, false},
        {"unknown protocol: at once", F::Protocol, 28, 28, 2, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The write takes its type from the current parameter, hence the 4 expected below.
        const protocol::Parameter current{.value = c.current, .param_type = 4};
        const auto w = sp::write_for(c.field, "SERIAL1_X", c.wanted, current, c.protocol);
        // A mismatch has to end the test here, because the lines below dereference both optionals.
        ASSERT_EQ(w.has_value(), c.confirm.has_value());
        if (!w) continue;
        EXPECT_EQ(w->confirm, *c.confirm);
        EXPECT_EQ(w->name, "SERIAL1_X");
        EXPECT_EQ(w->param_type, 4);
        // Compared as bits because 0 == -0 holds for floats: the row that asks for -0 must not
        // pass with 0.
        EXPECT_EQ(std::bit_cast<std::uint32_t>(w->value), std::bit_cast<std::uint32_t>(c.wanted));
    }
}

// Values are printed as 32-bit integers with the odd ones caught first: NaN becomes 0 and 1e12 is
// held at the largest, 2147483647. A plain cast would be undefined for both.
TEST(SerialPortsModel, ConsoleLines) {
    EXPECT_EQ(sp::set_line("SERIAL1_BAUD", 115.0f), "SERIAL1_BAUD set to 115");
    EXPECT_EQ(sp::set_line("SERIAL1_OPTIONS", std::numeric_limits<float>::quiet_NaN()),
              "SERIAL1_OPTIONS set to 0");
    EXPECT_EQ(sp::set_line("SERIAL1_OPTIONS", 1e12f), "SERIAL1_OPTIONS set to 2147483647");
    EXPECT_EQ(sp::send_failed_line("SERIAL2_PROTOCOL"), "SERIAL2_PROTOCOL send failed");
}

// Confirmation is settled before the link is considered: a held write yields only the request to
// confirm, with nothing sent or logged. Otherwise the link decides between a send followed by its
// Info line and a lone warning.
TEST(SerialPortsModel, WhatAWriteAsksOfTheApplication) {
    using protocol::Command;
    using protocol::LogLevel;
    struct Case {
        const char* what;
        bool confirm;
        bool has_backend;
        // The whole list is compared, so the order and the absence of extra outcomes are checked
        // too.
        sp::Outcomes want;
    };
    const Case cases[] = {
        {"sent, then logged",
         false,
         true,
         {views::Send{Command::SetParam{"SERIAL2_BAUD", 115, 6}},
          protocol::ConsoleLine{protocol::LogLevel::Info, "SERIAL2_BAUD set to 115"}}},
        {"no link: only the warning",
         false,
         false,
         {protocol::ConsoleLine{protocol::LogLevel::Warn, "SERIAL2_BAUD send failed"}}},
        {"held for confirmation", true, true, {sp::ConfirmChange{"SERIAL2_BAUD", 115, 6}}},
        {"held even without a link", true, false, {sp::ConfirmChange{"SERIAL2_BAUD", 115, 6}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const sp::Write write{
            .name = "SERIAL2_BAUD", .value = 115, .param_type = 6, .confirm = c.confirm};
        EXPECT_EQ(sp::outcomes_of(write, c.has_backend), c.want);
    }
}

} // namespace

} // namespace views_serial_ports_model_test
