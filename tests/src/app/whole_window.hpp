#pragma once
// A test fixture that draws the whole window headless through the frame loop (which lays out its
// own windows, so frames run without the ImGui fixture's host window) and clicks labels where
// they were drawn.
#include "app_fakes.hpp"
#include "click.hpp"
#include "text_locator.hpp"

#include <chrono>
#include <functional>
#include <gtest/gtest.h>
#include <imgui.h>
#include <optional>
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
    void click_at(ImVec2 at) { f.ui.raw_click(at, body()); }
    // Clicks the `occurrence`-th place where `label` was drawn in the last frame (-1 is the
    // last), then draws one more.
    void click(std::string_view label, int occurrence = 0) {
        ASSERT_TRUE(
            test_support::click_text(f.ui, label, body(), occurrence, test_support::Frames::raw));
        frames(1);
    }
    // Clicks the last place where `label` was drawn (tab labels come first in the window).
    void click_last(std::string_view label) { click(label, -1); }
    bool drew(std::string_view text) const { return f.ui.drew_text(text); }
    // Draws frames until `done` holds, for tests whose link and vehicle run on threads of their
    // own; the 120 s deadline is only a safety net for a broken link (a loaded machine gives a
    // test a small share of a core, and its frames and threads slow down with it).
    bool wait_for(const std::function<bool()>& done) {
        std::optional<std::chrono::milliseconds> asked;
        return wait_for_frame(done, asked);
    }
    // The same, keeping the repaint that the frame which saw `done` hold asked for.
    bool wait_for_frame(const std::function<bool()>& done,
                        std::optional<std::chrono::milliseconds>& asked) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
        while (!done() && std::chrono::steady_clock::now() < deadline) {
            f.ui.raw_frame([&] {
                app::Frame frame;
                frame.now = f.clock.steady();
                a.update(frame);
                asked = frame.repaint_after;
            });
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        return done();
    }
    // Starts the demo vehicle and draws frames 100 ms apart until its parameters are in.
    bool start_demo_with_params() {
        a.start_demo();
        for (int i = 0; i < 200 && a.state.params->empty(); ++i) {
            f.ui.raw_frame(body());
            f.clock.advance(std::chrono::milliseconds(100));
        }
        return !a.state.params->empty();
    }

    AppFixture f;
    app::App& a;
};

} // namespace app_test
