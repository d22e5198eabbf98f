// The simulated vehicle on a loopback TCP port: the application downloads its parameter list and
// writes a parameter through the Parameters tab over the real link; and the vehicle's own answers
// (reads, writes with their rounding, commands, one station after another) seen by a bare client.
#include "app/app.hpp"
#include "app_fakes.hpp"
#include "link/tcp.hpp"
#include "native_link.hpp"
#include "sim_vehicle_server.hpp"
#include "text_locator.hpp"
#include "whole_window.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <fmt/format.h>
#include <functional>
#include <gtest/gtest.h>
#include <limits>
#include <optional>
#include <thread>

namespace app_sim_vehicle_test {

namespace {

using namespace std::chrono_literals;
using protocol::Command;
using test_support::SimVehicleServer;

std::unique_ptr<SimVehicleServer> start_server() {
    auto server = SimVehicleServer::start();
    EXPECT_TRUE(server) << server.error();
    return server ? std::move(*server) : nullptr;
}

// A bare station: MAVLink 2 frames from 255/0 over a TCP client, and the vehicle's messages read
// until one of the kind wanted arrives.
class Station {
public:
    explicit Station(std::uint16_t port) {
        auto transport = transport::TcpTransport::connect(fmt::format("127.0.0.1:{}", port));
        EXPECT_TRUE(transport) << transport.error();
        if (!transport) return;
        link_ = std::move(*transport);
        auto writer = link_->make_writer(std::make_shared<transport::DropCounter>(0));
        EXPECT_TRUE(writer) << writer.error();
        if (writer) writer_ = std::move(*writer);
    }
    bool ok() const { return writer_ != nullptr; }
    // The vehicle closed the link.
    bool closed() const { return closed_; }

    template <class Msg>
    void send(const Msg& msg) {
        const auto frame = mavlink::encode_v2(255, 0, seq_++, msg);
        EXPECT_TRUE(writer_->write(frame).ok());
    }

    // The first message of type `Msg` that `accept` takes, skipping others; none when the link
    // closes or nothing comes for a long time (a safety net only: answers come in milliseconds).
    template <class Msg>
    std::optional<Msg> await(const std::function<bool(const Msg&)>& accept = {}) {
        const auto deadline = std::chrono::steady_clock::now() + 120s;
        while (std::chrono::steady_clock::now() < deadline) {
            while (const auto frame = parser_.next()) {
                const auto msg = mavlink::decode_as<Msg>(*frame);
                if (msg && (!accept || accept(*msg))) return msg;
            }
            std::uint8_t buf[2048];
            const transport::IoResult got = link_->read(buf);
            if (got.ok()) {
                parser_.push({buf, got.count});
            } else if (got.status != transport::IoStatus::TimedOut) {
                closed_ = true;
                return std::nullopt;
            }
        }
        return std::nullopt;
    }

    // Every PARAM_VALUE that arrives before the answer to a read of `fence`; the vehicle answers
    // in order, so this shows what it sent for the requests before.
    std::vector<mavlink::msg::ParamValue> values_before(std::string_view fence) {
        send(read_by_name(fence));
        std::vector<mavlink::msg::ParamValue> out;
        while (const auto pv = await<mavlink::msg::ParamValue>()) {
            if (vehicle::char_array_text(pv->param_id) == fence && pv->param_index != 65535)
                return out;
            out.push_back(*pv);
        }
        ADD_FAILURE() << "no answer to the read of " << fence;
        return out;
    }

    static mavlink::msg::ParamRequestRead read_by_name(std::string_view name) {
        mavlink::msg::ParamRequestRead req;
        req.target_system = 1;
        req.target_component = 1;
        req.param_index = -1;
        std::copy_n(name.begin(), std::min(name.size(), req.param_id.size()), req.param_id.begin());
        return req;
    }
    static mavlink::msg::ParamRequestRead read_by_index(std::int16_t index) {
        mavlink::msg::ParamRequestRead req;
        req.target_system = 1;
        req.target_component = 1;
        req.param_index = index;
        return req;
    }

private:
    std::unique_ptr<transport::TcpTransport> link_;
    std::unique_ptr<transport::Writer> writer_;
    mavlink::Parser parser_;
    std::uint8_t seq_ = 0;
    bool closed_ = false;
};

// ---- The application over the link ----------------------------------------------------------

class AppOverTcp : public app_test::WholeWindow {
protected:
    AppOverTcp() : WholeWindow(app_test::use_native_link) {}
};

// The whole list arrives (the vehicle refuses the packed file, so the parameter protocol brings
// it), and a value written from the Parameters tab's Confirm Write dialog is stored by the vehicle
// and confirmed in the tab by the vehicle's echo.
TEST_F(AppOverTcp, ParameterListAndAWriteConfirmedByTheVehicle) {
    const auto vehicle = start_server();
    ASSERT_TRUE(vehicle);
    a.shell.active_tab = app::Tab::Parameters;
    a.connect_port(fmt::format("tcp:127.0.0.1:{}", vehicle->port()));

    ASSERT_TRUE(wait_for([&] {
        return a.state.connected && !a.state.params_loading && a.state.param_count != 0 &&
               a.state.params->size() == a.state.param_count;
    })) << a.state.params->size()
        << " of " << a.state.param_count << "\n"
        << f.ui.text();
    ASSERT_EQ(a.state.param_count, vehicle->param_count());
    for (const auto& [name, demo] : demo::mock_parameters()) {
        const auto it = a.state.params->find(name);
        ASSERT_NE(it, a.state.params->end()) << name;
        EXPECT_EQ(it->second.value, demo.value) << name;
        EXPECT_EQ(it->second.index, demo.index) << name;
    }

    const std::string name = "BATT_ARM_VOLT";
    const float value = 10.8f;
    a.parameters.ui.edits[name] = value;
    frames();
    click("Write (1)");
    ASSERT_TRUE(a.parameters.ui.confirm_write_open);
    frames(); // a new window shows from its second frame on
    click_last("Write");

    ASSERT_TRUE(wait_for([&] {
        const auto held = vehicle->param(name);
        return held && held->value == value && a.parameters.ui.pending_writes.empty();
    })) << f.ui.text();
    EXPECT_TRUE(a.parameters.ui.edits.empty());
    EXPECT_TRUE(a.parameters.ui.write_errors.empty());
    EXPECT_EQ(a.state.params->at(name).value, value);
    std::size_t sets = 0;
    for (const auto& r : vehicle->received())
        if (r.name == "PARAM_SET" && r.text.find(name) != std::string::npos) ++sets;
    EXPECT_EQ(sets, 1u);
    a.disconnect();
}

// What the station asks by itself at connect is acknowledged in the console; the status bar keeps
// answering what the operator asked.
TEST_F(AppOverTcp, TheStationsOwnRequestsAreAnsweredInTheConsoleOnly) {
    const auto vehicle = start_server();
    ASSERT_TRUE(vehicle);
    a.connect_port(fmt::format("tcp:127.0.0.1:{}", vehicle->port()));
    auto console_has = [&](std::string_view text) {
        return std::any_of(a.console.lines.begin(), a.console.lines.end(),
                           [&](const protocol::ConsoleLine& l) { return l.text == text; });
    };
    ASSERT_TRUE(wait_for([&] {
        return console_has("MAVLink: REQUEST_MESSAGE — accepted") &&
               console_has("MAVLink: SET_MESSAGE_INTERVAL — accepted");
    })) << f.ui.text();
    frames();
    EXPECT_FALSE(drew("— accepted")) << f.ui.text();
    EXPECT_EQ(a.console.status.text.find("— accepted"), std::string::npos) << a.console.status.text;

    a.send_cmd(protocol::Command::Arm{});
    ASSERT_TRUE(wait_for([&] { return drew("COMPONENT_ARM_DISARM — accepted"); })) << f.ui.text();
    a.disconnect();
}

// The vehicle offers its parameters as the packed parameter file and loses the last data packet
// of the first burst; the EOF behind it tells where the file ends. The station reads the tail with
// the one read size the file takes and loads the whole list from the file, without falling back to
// the parameter protocol.
TEST_F(AppOverTcp, ThePackedFileLoadsWholeWhenItsTailIsLost) {
    auto started = SimVehicleServer::start({.param_pck = true, .cut_tail = true});
    ASSERT_TRUE(started) << started.error();
    const auto vehicle = std::move(*started);
    a.shell.active_tab = app::Tab::Parameters;
    a.connect_port(fmt::format("tcp:127.0.0.1:{}", vehicle->port()));

    const std::string loaded =
        fmt::format("MAVLink: FTP param.pck — {} params loaded", vehicle->param_count());
    const auto console_has = [&](std::string_view part) {
        return std::any_of(a.console.lines.begin(), a.console.lines.end(),
                           [&](const auto& l) { return l.text.find(part) != std::string::npos; });
    };
    ASSERT_TRUE(wait_for([&] { return console_has(loaded); })) << f.ui.text();
    frames();
    EXPECT_FALSE(console_has("falling back"));
    EXPECT_FALSE(a.state.params_loading);
    ASSERT_EQ(a.state.params->size(), vehicle->param_count());
    for (const auto& [name, demo] : demo::mock_parameters()) {
        const auto it = a.state.params->find(name);
        ASSERT_NE(it, a.state.params->end()) << name;
        EXPECT_EQ(it->second.value, demo.value) << name;
    }
    // Every read of the file asked for the session's read size.
    for (const auto& r : vehicle->received()) {
        if (r.name == "FILE_TRANSFER_PROTOCOL" && r.text.find("opcode: 5,") != std::string::npos)
            EXPECT_NE(r.text.find("size: 239,"), std::string::npos) << r.text;
    }
    EXPECT_TRUE(drew("BATT_ARM_VOLT")) << f.ui.text();
    a.disconnect();
}

// ---- The vehicle's answers --------------------------------------------------------------------

TEST(SimVehicleServer, ReadsByNameAndByIndex) {
    const auto vehicle = start_server();
    ASSERT_TRUE(vehicle);
    Station station(vehicle->port());
    ASSERT_TRUE(station.ok());
    const protocol::ParamTable demo = demo::mock_parameters();
    const auto last = static_cast<std::int16_t>(demo.size() - 1);
    auto name_at = [&](std::int16_t index) {
        for (const auto& [name, p] : demo)
            if (p.index == index) return name;
        return std::string();
    };

    struct Case {
        mavlink::msg::ParamRequestRead request;
        std::optional<std::string> answer; // none: no reply
    };
    const Case cases[] = {
        {Station::read_by_name("BATT_CAPACITY"), "BATT_CAPACITY"},
        {Station::read_by_index(0), name_at(0)},
        {Station::read_by_index(last), name_at(last)},
        {Station::read_by_index(static_cast<std::int16_t>(last + 1)), std::nullopt},
        {Station::read_by_name("NO_SUCH_PARAM"), std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.answer.value_or("(none)") + " " + std::to_string(c.request.param_index));
        station.send(c.request);
        const auto values = station.values_before("GPS_TYPE");
        if (!c.answer) {
            EXPECT_TRUE(values.empty());
            continue;
        }
        const std::string& expected = *c.answer;
        ASSERT_EQ(values.size(), 1u);
        const auto& pv = values[0];
        EXPECT_EQ(vehicle::char_array_text(pv.param_id), expected);
        EXPECT_EQ(pv.param_index, demo.at(expected).index);
        EXPECT_EQ(pv.param_value, demo.at(expected).value);
        EXPECT_EQ(pv.param_count, demo.size());
    }
}

TEST(SimVehicleServer, StoresWritesRoundedToTheTypeAndEchoesThem) {
    const auto vehicle = start_server();
    ASSERT_TRUE(vehicle);
    Station station(vehicle->port());
    ASSERT_TRUE(station.ok());

    constexpr float nan = std::numeric_limits<float>::quiet_NaN();
    struct Case {
        const char* name;
        float sent;
        std::optional<float> stored; // none: ignored, no echo
        std::uint8_t type;           // of the echo
    };
    const Case cases[] = {
        // Integer types round to the nearest and hold to their range.
        {"FLTMODE1", 2.6f, 3.0f, 1},
        {"FLTMODE2", 300.0f, 255.0f, 1},
        {"FLTMODE3", -3.0f, 0.0f, 1},
        // The demo table's 8-bit type cannot hold these: 32-bit integer and float instead.
        {"BATT_CAPACITY", 5200.4f, 5200.0f, 6},
        {"BATT_ARM_VOLT", 10.83f, 10.83f, 9},
        {"OSD_W_TERR", -1.5f, -1.5f, 9},
        {"NO_SUCH_PARAM", 1.0f, std::nullopt, 0},
        {"FLTMODE4", nan, std::nullopt, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto before = vehicle->param(c.name);
        mavlink::msg::ParamSet set;
        set.target_system = 1;
        set.target_component = 1;
        set.param_value = c.sent;
        set.param_type = 9;
        std::copy_n(c.name, std::strlen(c.name), set.param_id.begin());
        station.send(set);
        const auto values = station.values_before("GPS_TYPE");
        if (!c.stored) {
            EXPECT_TRUE(values.empty());
            if (before) {
                EXPECT_EQ(vehicle->param(c.name)->value, before->value);
            }
            continue;
        }
        ASSERT_EQ(values.size(), 1u);
        EXPECT_EQ(vehicle::char_array_text(values[0].param_id), c.name);
        EXPECT_EQ(values[0].param_value, *c.stored);
        EXPECT_EQ(values[0].param_type, c.type);
        EXPECT_EQ(values[0].param_index, 65535); // ArduPilot's echo of a write
        EXPECT_EQ(vehicle->param(c.name)->value, *c.stored);
    }
}

TEST(SimVehicleServer, CommandsAreAnsweredWithTheHooksResult) {
    const auto vehicle = start_server();
    ASSERT_TRUE(vehicle);
    Station station(vehicle->port());
    ASSERT_TRUE(station.ok());
    constexpr std::uint16_t arm_disarm = 400;
    constexpr std::uint8_t accepted = 0;
    constexpr std::uint8_t failed = 4;

    auto command = [&](float arm) {
        mavlink::msg::CommandLong cmd;
        cmd.target_system = 1;
        cmd.command = arm_disarm;
        cmd.param1 = arm;
        station.send(cmd);
        const auto ack = station.await<mavlink::msg::CommandAck>();
        EXPECT_TRUE(ack);
        if (!ack) return std::uint8_t{255};
        EXPECT_EQ(ack->command, arm_disarm);
        EXPECT_EQ(ack->target_system, 255);
        return ack->result;
    };
    auto heartbeat_armed = [&] {
        const auto hb = station.await<mavlink::msg::Heartbeat>();
        return hb && (hb->base_mode & 128) != 0;
    };

    EXPECT_EQ(command(1), accepted);
    EXPECT_TRUE(vehicle->armed());
    EXPECT_TRUE(heartbeat_armed());

    vehicle->set_command_hook([](const mavlink::msg::CommandLong&) { return failed; });
    EXPECT_EQ(command(0), failed);
    EXPECT_TRUE(vehicle->armed()); // a refused disarm leaves it armed
    EXPECT_TRUE(heartbeat_armed());
}

TEST(SimVehicleServer, ServesOneStationAfterAnother) {
    const auto vehicle = start_server();
    ASSERT_TRUE(vehicle);
    for (int i = 1; i <= 2; ++i) {
        SCOPED_TRACE(i);
        Station station(vehicle->port());
        ASSERT_TRUE(station.ok());
        EXPECT_TRUE(station.await<mavlink::msg::Heartbeat>());
        EXPECT_EQ(vehicle->stations_served(), static_cast<std::size_t>(i));
    }
    // A station still connected sees the link close when the vehicle stops.
    Station third(vehicle->port());
    ASSERT_TRUE(third.ok());
    EXPECT_TRUE(third.await<mavlink::msg::Heartbeat>());
    vehicle->stop();
    EXPECT_FALSE(third.await<mavlink::msg::Heartbeat>([](const auto&) { return false; }));
    EXPECT_TRUE(third.closed());
}

} // namespace

} // namespace app_sim_vehicle_test
