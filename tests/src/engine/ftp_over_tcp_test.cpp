// The station's FTP transfers over a real link: the link worker connected over loopback TCP to the
// simulated vehicle of each kind (sessions as the station asks, of the vehicle's own numbering,
// one of its own) reads the packed parameter file, then the serial-port labels, then two files of
// the FTP tab one right after the other, as a batch of logs is read. Every file arrives whole,
// each transfer taking only the answers to its own requests, and no refusal is taken for a
// failure of the file.
#include "engine/backend_native.hpp"
#include "ftp_sim_server.hpp"
#include "log_capture.hpp"
#include "sim_vehicle_server.hpp"
#include "temp_dir.hpp"
#include "wake_signal.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

namespace engine_ftp_over_tcp_test {

namespace {

using namespace std::chrono_literals;
using protocol::FtpResultMsg;
using test_support::FtpKind;
using C = protocol::Command;

// How long a test waits for the worker before it fails (answers come in milliseconds).
constexpr auto wait_limit = 120s;

std::string labels_text() {
    std::string text;
    for (int port = 0; port < 8; ++port)
        text += fmt::format("SERIAL{} PORT{} baud=57600 protocol=MAVLink2 flow=off\n", port, port);
    return text;
}

std::string log_file(std::size_t size, int salt) {
    std::string out(size, '\0');
    for (std::size_t i = 0; i < size; ++i)
        out[i] = static_cast<char>((i * 13 + static_cast<std::size_t>(salt)) % 251);
    return out;
}

TEST(FtpOverTcp, EveryKindOfVehicleServesEachFileToTheTransferThatAskedForIt) {
    const std::string labels = labels_text();
    const std::string first_log = log_file(20'000, 1);
    const std::string second_log = log_file(7'000, 2);
    for (const FtpKind kind : test_support::ftp_kinds) {
        SCOPED_TRACE(test_support::ftp_kind_name(kind));
        auto ftp_log = test_support::log_target("skarnvelde::mavlink_ftp");
        ftp_log.take();
        auto started = test_support::SimVehicleServer::start(
            {.param_pck = true,
             .ftp_kind = kind,
             .ftp_files = {{std::string(mavlink_ftp::uarts_path), labels},
                           {"/APM/LOGS/00000001.BIN", first_log},
                           {"/APM/LOGS/00000002.BIN", second_log}}});
        ASSERT_TRUE(started) << started.error();
        const auto vehicle = std::move(*started);

        test_support::TempDir tmp;
        test_support::WakeSignal woken;
        engine::WorkerOptions options;
        options.session_base_dir = [dir = tmp.path() / "logs"] { return dir; };
        options.enumerate_ports = [] { return Result<std::vector<transport::SystemPort>>{}; };
        options.proxy = [] { return std::shared_ptr<proxy::ProxyHandle>(); };
        auto backend = engine::NativeBackend::start(
            C::Connect{fmt::format("tcp:127.0.0.1:{}", vehicle->port()), 0}, std::move(options),
            engine::worker_shutdown_wait, woken.callback());

        std::vector<std::string> lines;
        std::vector<FtpResultMsg> results;
        protocol::FcState last;
        // Drains snapshots until `done` holds (bounded: a fault fails the test).
        const auto until = [&](const std::function<bool()>& done) {
            const auto deadline = std::chrono::steady_clock::now() + wait_limit;
            for (;;) {
                for (protocol::FcState& s : backend->recv_states()) {
                    for (const protocol::ConsoleLine& line : s.log_messages)
                        lines.push_back(line.text);
                    for (const FtpResultMsg& r : s.ftp_results.get())
                        results.push_back(r);
                    last = std::move(s);
                }
                if (done() || !woken.wait_until(deadline)) return done();
            }
        };
        const auto seen = [&](std::string_view text) {
            return std::find(lines.begin(), lines.end(), text) != lines.end();
        };

        ASSERT_TRUE(until([&] { return seen("MAVLink: loaded 8 UART labels from FC"); }));
        EXPECT_TRUE(
            seen(fmt::format("MAVLink: FTP param.pck — {} params loaded", vehicle->param_count())));
        EXPECT_EQ(last.params.size(), vehicle->param_count());
        EXPECT_EQ(last.uart_labels.size(), 8u);
        EXPECT_EQ(last.uart_labels.at(3), "PORT3");

        // Two downloads of the FTP tab, the second asked for as soon as the first has arrived.
        backend->send_command(C::FtpDownloadFile{"/APM/LOGS/00000001.BIN"});
        ASSERT_TRUE(until([&] { return !results.empty(); }));
        backend->send_command(C::FtpDownloadFile{"/APM/LOGS/00000002.BIN"});
        ASSERT_TRUE(until([&] { return results.size() == 2; }));
        const std::string wanted[] = {first_log, second_log};
        for (std::size_t i = 0; i < 2; ++i) {
            const auto* got = results[i].get_if<FtpResultMsg::Downloaded>();
            ASSERT_NE(got, nullptr) << i;
            EXPECT_EQ(std::string(got->data.begin(), got->data.end()), wanted[i]) << i;
        }
        for (const std::string& line : lines)
            EXPECT_EQ(line.find("falling back"), std::string::npos) << line;
        for (const std::string& line : ftp_log.take()) {
            EXPECT_EQ(line.find("NAK err"), std::string::npos) << line;
            EXPECT_EQ(line.find("timeout"), std::string::npos) << line;
        }
        backend.reset();
    }
}

} // namespace

} // namespace engine_ftp_over_tcp_test
