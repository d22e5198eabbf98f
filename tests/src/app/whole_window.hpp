#pragma once
// A test fixture that draws the whole window headless through the frame loop (which lays out its
// own windows, so frames run without the ImGui fixture's host window) and clicks labels where
// they were drawn.
#include "../views/text_locator.hpp"
#include "app_fakes.hpp"
#include "serial/backend_native.hpp"

#include <chrono>
#include <functional>
#include <gtest/gtest.h>
#include <imgui.h>
#include <string_view>
#include <thread>

namespace app_test {

class WholeWindow : public ::testing::Test {
protected:
    WholeWindow() : a(f.create()) {}
    // `setup` adjusts the fakes before the App is built.
    explicit WholeWindow(const std::function<void(AppFixture&)>& setup)
        : a((setup(f), f.create())) {}

    test_support::ImGuiFixture::Body body() {
        return [this] {
            app::Frame frame;
            frame.now = f.clock.steady();
            a.update(frame);
        };
    }
    void frames(int n = 2) {
        for (int i = 0; i < n; ++i)
            f.ui.raw_frame(body());
    }
    void click_at(ImVec2 at) {
        f.ui.set_mouse_pos(at);
        frames(1);
        f.ui.set_mouse_down(true);
        frames(1);
        f.ui.set_mouse_down(false);
        frames(1);
    }
    // Clicks the first place where `label` was drawn in the last frame, then draws one more.
    void click(std::string_view label) {
        const auto at = test_support::text_centre(label);
        ASSERT_TRUE(at) << "not drawn: " << label << "\n" << f.ui.text();
        click_at(*at);
        frames(1);
    }
    bool drew(std::string_view text) const { return f.ui.drew_text(text); }

    AppFixture f;
    app::App& a;
};

// A whole window whose connect operations start the real native backend (link worker and
// transmit thread; session folders in the fixture's temporary folder), for tests against a
// vehicle behind a loopback socket. Built inside a test body: `NativeLinkWindow w;`.
class NativeLinkWindow : public WholeWindow {
public:
    NativeLinkWindow() : WholeWindow(use_native_backend) {}
    void TestBody() override {}

    // Runs frames until `done` holds, for at most 10 s of real time (the link runs on its own
    // threads); whether it held.
    bool wait_for(const std::function<bool()>& done) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (!done() && std::chrono::steady_clock::now() < deadline) {
            frames(1);
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        return done();
    }

    using WholeWindow::a;
    using WholeWindow::click;
    using WholeWindow::click_at;
    using WholeWindow::drew;
    using WholeWindow::f;
    using WholeWindow::frames;

private:
    static void use_native_backend(AppFixture& f) {
        f.services.start_native = [&f](protocol::Command::Connect connect) -> app::BackendPtr {
            serial::WorkerOptions o;
            o.session_base_dir = [dir = f.tmp.path() / "logs"] { return dir; };
            o.enumerate_ports = [] { return Result<std::vector<serial::SystemPort>>{}; };
            o.proxy = [] { return std::shared_ptr<proxy::ProxyHandle>(); };
            return backend::NativeBackend::start(protocol::Command(std::move(connect)),
                                                 std::move(o));
        };
    }
};

} // namespace app_test
