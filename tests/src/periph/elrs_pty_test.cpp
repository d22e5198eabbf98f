// The fixer through the real termios port against the scripted module on the other side of a
// pseudo-terminal, started the way the application starts it (a detached thread and a job).
#include "eventually.hpp"
#include "fake_elrs_module.hpp"
#include "periph/elrs_job.hpp"

#include <atomic>
#include <chrono>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <termios.h>
#include <thread>
#include <unistd.h>

namespace periph_elrs_pty_test {

namespace {

using elrs_test::Bytes;
using namespace std::chrono_literals;

// The module behind the master side of a pty; the fixer opens the slave by its path. The module
// speaks MAVLink only once switched and while the port is set to 460800 baud.
class PtyModule {
public:
    explicit PtyModule(elrs_test::FakeModuleScript script) : module_(std::move(script)) {
        char name[256] = {};
        EXPECT_EQ(::openpty(&master_, &slave_, name, nullptr, nullptr), 0);
        path = name;
        termios tio{};
        ::tcgetattr(slave_, &tio);
        ::cfmakeraw(&tio); // no echo until the port is configured
        ::tcsetattr(slave_, TCSANOW, &tio);
        thread_ = std::thread([this] { serve(); });
    }
    ~PtyModule() {
        stop_ = true;
        thread_.join();
        ::close(master_);
        ::close(slave_);
    }

    std::string path;

private:
    void serve() {
        auto last_heartbeat = std::chrono::steady_clock::now();
        while (!stop_) {
            pollfd p{master_, POLLIN, 0};
            if (::poll(&p, 1, 20) == 1 && (p.revents & POLLIN) != 0) {
                Bytes chunk(256);
                const ssize_t n = ::read(master_, chunk.data(), chunk.size());
                if (n > 0) {
                    chunk.resize(static_cast<std::size_t>(n));
                    send(module_.receive(chunk));
                }
            }
            termios tio{};
            const bool at_mavlink_baud =
                ::tcgetattr(slave_, &tio) == 0 && ::cfgetospeed(&tio) == B460800;
            if (module_.speaks_mavlink() && at_mavlink_baud &&
                std::chrono::steady_clock::now() - last_heartbeat > 100ms) {
                send(module_.heartbeat());
                last_heartbeat = std::chrono::steady_clock::now();
            }
        }
    }
    void send(const Bytes& bytes) {
        if (bytes.empty()) return;
        EXPECT_EQ(::write(master_, bytes.data(), bytes.size()), ssize_t(bytes.size()));
    }

    elrs_test::FakeModule module_;
    int master_ = -1;
    int slave_ = -1;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

// Takes from the job until its result arrives (or 120 s pass).
elrs::ElrsFixJob::Taken wait_for_result(elrs::ElrsFixJob& job) {
    elrs::ElrsFixJob::Taken all;
    test_support::eventually([&] {
        auto taken = job.take();
        all.lines.insert(all.lines.end(), taken.lines.begin(), taken.lines.end());
        all.result = std::move(taken.result);
        return all.result.has_value();
    });
    return all;
}

TEST(ElrsPty, SwitchesTheModuleOverARealPort) {
    PtyModule module{elrs_test::FakeModuleScript{}};
    auto job = std::make_shared<elrs::ElrsFixJob>();
    std::atomic<int> wakes{0};
    elrs::FixRun run;
    run.port_name = module.path;
    run.baud = 420000;
    run.job = job;
    run.wake = [&] { ++wakes; };
    ASSERT_TRUE(elrs::start_fix_thread(std::move(run)));
    const auto taken = wait_for_result(*job);
    ASSERT_TRUE(taken.result) << "no result";
    ASSERT_TRUE(*taken.result) << taken.result->error();
    EXPECT_EQ(
        **taken.result,
        "port went silent — module switched to MAVLink link mode. Reconnect with baud 460800.");
    ASSERT_EQ(taken.lines.size(), 5U);
    EXPECT_EQ(taken.lines[0], "ELRS: found \"ELRS TX\" with 3 config fields");
    EXPECT_EQ(taken.lines[2], "ELRS: writing Link Mode = \"MAVLink\"");
    EXPECT_GE(wakes.load(), 6);
}

TEST(ElrsPty, MissingPortIsReportedBusy) {
    auto job = std::make_shared<elrs::ElrsFixJob>();
    elrs::FixRun run;
    run.port_name = "/dev/does-not-exist-elrs";
    run.baud = 115200;
    run.job = job;
    run.timing = elrs::Timing{&timebase::system(), [](std::chrono::milliseconds) {}};
    elrs::run_fix_job(std::move(run));
    const auto taken = job->take();
    ASSERT_TRUE(taken.result);
    ASSERT_FALSE(*taken.result);
    EXPECT_EQ(taken.result->error(), "could not open /dev/does-not-exist-elrs (port busy?)");
}

} // namespace

} // namespace periph_elrs_pty_test
