// The Sharing tab in the running application: rows added in the tab reach the proxy on Apply, and
// Start Proxy applies them before starting; the viewer's address opens with the desktop's opener.
#include "app/services/desktop_opener.hpp"
#include "temp_dir.hpp"
#include "views/sharing/model.hpp"
#include "whole_window.hpp"

#include <algorithm>
#include <gtest/gtest.h>

namespace app_sharing_tab_test {

namespace {

using proxy::ProxyKind;

class SharingTab : public app_test::WholeWindow {
protected:
    void click_in_row(std::string_view label, std::string_view row) {
        const auto at = test_support::text_centre_in_row(label, row);
        ASSERT_TRUE(at) << "not drawn: " << label << " in " << row << "\n" << f.ui.text();
        click_at(*at);
        frames(1);
    }
    std::size_t journal_count(std::string_view line) const {
        return static_cast<std::size_t>(std::count(f.journal->begin(), f.journal->end(), line));
    }
};

TEST_F(SharingTab, AddedRowsReachTheProxyOnApply) {
    a.shell.active_tab = app::Tab::Sharing;
    frames(2);
    ASSERT_TRUE(drew("GCS LINKS")) << f.ui.text();
    const std::size_t rows_before = a.sharing.outputs.size();
    const std::size_t applied_before = journal_count("proxy.set_outputs");

    click_in_row("+ Add", "GCS LINKS");
    click_in_row("+ Add", "HOME POSITION GPS");
    ASSERT_EQ(a.sharing.outputs.size(), rows_before + 2);
    EXPECT_TRUE(drew("Apply *")) << f.ui.text();
    EXPECT_TRUE(drew("unsaved changes — click Apply"));
    // Nothing reaches the proxy before Apply.
    EXPECT_EQ(journal_count("proxy.set_outputs"), applied_before);

    click("Apply *");
    EXPECT_EQ(journal_count("proxy.set_outputs"), applied_before + 1);
    ASSERT_EQ(f.proxy->outputs.size(), rows_before + 2);
    EXPECT_EQ(f.proxy->outputs[rows_before], views::sharing::new_row(ProxyKind::UdpClient));
    EXPECT_EQ(f.proxy->outputs[rows_before + 1], views::sharing::new_row(ProxyKind::HomeGps));
    EXPECT_FALSE(a.sharing.ui.dirty);
    EXPECT_FALSE(drew("unsaved changes"));

    click("Start Proxy");
    EXPECT_EQ(journal_count("proxy.set_outputs"), applied_before + 2);
    EXPECT_EQ(journal_count("proxy.set_running true"), 1u);
    EXPECT_TRUE(a.sharing.proxy_running);
}

TEST_F(SharingTab, ALoopIsRefusedAndTheRowsStayAsEdited) {
    f.proxy->loop = "UDP Client 127.0.0.1:14550 dials our own UDP Server on port 14550";
    a.shell.active_tab = app::Tab::Sharing;
    frames(2);
    click_in_row("+ Add", "GCS LINKS");
    const std::size_t applied_before = journal_count("proxy.set_outputs");
    click("Apply *");
    EXPECT_EQ(journal_count("proxy.set_outputs"), applied_before);
    EXPECT_FALSE(a.sharing.ui.dirty);
    EXPECT_EQ(a.sharing.outputs.back().kind, ProxyKind::UdpClient);
    EXPECT_TRUE(drew("Proxy config rejected: output loop (see console)")) << f.ui.text();
}

// The viewer's address is a link, opened with the desktop's opener: on a computer without one the
// status bar says so, and with one that opens it, the status bar says it is opening.
TEST_F(SharingTab, TheViewersAddressOpensWithTheDesktopsOpenerWhichNamesItsFailure) {
    const test_support::TempDir no_opener;
    const test_support::ScopedEnv path("PATH", no_opener.path().c_str());
    a.services.open_url = [](const std::string& url) { return app::desktop_opener::open_url(url); };
    f.web->viewer = true;
    ASSERT_EQ(a.sharing.outputs[0].kind, ProxyKind::SkarnVeldeWeb);
    a.sharing.outputs[0].enabled = true;
    a.sharing.proxy_running = true;
    a.reconcile_web_sharing();
    a.shell.active_tab = app::Tab::Sharing;
    frames(2);

    click_in_row("http://127.0.0.1:8580", "Viewer:");
    const std::string refused =
        "Could not open http://127.0.0.1:8580: cannot run xdg-open: No such file or directory";
    EXPECT_EQ(a.console.status.text, refused);
    EXPECT_EQ(a.console.status.level, protocol::FeedbackLevel::Error);
    EXPECT_TRUE(drew(refused)) << f.ui.text();

    a.services.open_url = [this](const std::string& url) -> Result<void> {
        f.journal->push_back("open_url " + url);
        return {};
    };
    click_in_row("http://127.0.0.1:8580", "Viewer:");
    EXPECT_EQ(journal_count("open_url http://127.0.0.1:8580"), 1u);
    EXPECT_EQ(a.console.status.text, "Opening http://127.0.0.1:8580…");
    EXPECT_EQ(a.console.status.level, protocol::FeedbackLevel::Ok);
}

// At the window's narrowest width a row whose status is a long error keeps TX / RX and its menu on
// screen, also after a tab switch (when the table sizes its columns afresh); the status is cut and
// shows whole on hover.
TEST_F(SharingTab, ALongStatusKeepsEveryColumnOnScreenAfterATabSwitch) {
    constexpr float narrowest = 1140;
    f.ui.io().DisplaySize = ImVec2(narrowest, 800);
    proxy::ProxyStatus status;
    status.running = true;
    for (const auto& row : a.sharing.outputs) {
        proxy::ProxyOutputState entry;
        entry.kind = row.kind;
        entry.enabled = row.enabled;
        entry.connected = row.enabled;
        if (row.kind == ProxyKind::UdpClient && row.port == 19415) {
            ASSERT_TRUE(row.enabled);
            entry.connected = false;
            entry.error = "send: Network is unreachable";
            entry.sent = 48213;
            entry.dropped = 12;
            entry.received = 9120;
        }
        status.outputs.push_back(entry);
    }
    f.proxy->proxy_status = status;
    a.sharing.proxy_running = true;

    a.shell.active_tab = app::Tab::Sharing;
    frames(3);
    a.shell.active_tab = app::Tab::Status;
    frames(2);
    a.shell.active_tab = app::Tab::Sharing;
    frames(3);

    ASSERT_TRUE(drew("48213 (-12) / 9120")) << f.ui.text();
    for (const char* row : {"UDP Client :19415", "UDP Client :14550", "← SkarnVeldeWeb"}) {
        SCOPED_TRACE(row);
        const auto line = test_support::glyphs_on_line(row);
        ASSERT_FALSE(line.empty()) << f.ui.text();
        EXPECT_EQ(line.back().codepoint, U'…') << "the row's menu ends the line";
        EXPECT_LE(line.back().max.x, narrowest);
    }
    EXPECT_FALSE(drew("unreachable"));
    f.ui.set_mouse_pos(test_support::expect_text_centre(f.ui, "error: "));
    frames(2);
    EXPECT_TRUE(drew("error: send: Network is unreachable")) << f.ui.text();
}

// A web-sharing server stops on its own while it serves (its thread failed): the row turns to
// "error" with the reason and the status bar says so, until Stop Proxy and Start Proxy start it
// again.
TEST_F(SharingTab, AWebServerThatStopsOnItsOwnShowsTheRowInErrorUntilRestarted) {
    const auto web_row =
        std::find_if(a.sharing.outputs.begin(), a.sharing.outputs.end(),
                     [](const auto& r) { return r.kind == ProxyKind::SkarnVeldeWeb; });
    ASSERT_NE(web_row, a.sharing.outputs.end());
    web_row->enabled = true;
    a.shell.active_tab = app::Tab::Sharing;
    frames(1);
    click("Start Proxy");
    f.proxy->proxy_status.running = true; // as the proxy reports itself once started
    frames(1);
    ASSERT_TRUE(a.sharing.http_running);
    EXPECT_FALSE(drew("error: ")) << f.ui.text();

    f.web->http_failed = "handler broke";
    frames(2);
    EXPECT_TRUE(drew("error: HTTP server failed: handler broke")) << f.ui.text();
    EXPECT_TRUE(drew("Web sharing HTTP server failed (see console)"));
    EXPECT_FALSE(drew("API:")) << "no address to copy while nothing serves it";

    click("Stop Proxy");
    f.proxy->proxy_status.running = false;
    frames(1);
    click("Start Proxy");
    f.proxy->proxy_status.running = true;
    frames(2);
    EXPECT_EQ(journal_count("web.start_http 127.0.0.1:8580 "), 2u);
    EXPECT_FALSE(drew("error: HTTP server failed")) << f.ui.text();
    EXPECT_TRUE(drew("API:"));
}

} // namespace

} // namespace app_sharing_tab_test
