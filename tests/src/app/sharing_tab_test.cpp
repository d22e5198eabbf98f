// The Sharing tab in the running application: rows added in the tab reach the proxy on Apply, and
// Start Proxy applies them before starting.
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

} // namespace

} // namespace app_sharing_tab_test
