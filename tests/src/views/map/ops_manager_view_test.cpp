// The "Manage markers" window drawn headless over an overlay store.
#include "click.hpp"
#include "imgui_fixture.hpp"
#include "text_locator.hpp"
#include "ui/theme.hpp"
#include "views/map/map.hpp"
#include "views/map/ops_manager.hpp"

#include <gtest/gtest.h>

namespace views_map_ops_manager_view_test {

using test_support::text_centre;
using views::map::OpsManagerUi;

namespace {

// Keeps a marker editor and its overlay store side by side, so a test can click in the drawn
// window and then check what reached the rows, the layers or the list of file requests.
class OpsManagerView : public ::testing::Test {
protected:
    // The two seeded items sit in different layers, the flag in "ops" and the ring in "range", yet
    // the editor lists both as rows 0 and 1. The 1 given to from_store comes back as the suffix of
    // the file purposes, as in "markers-export:1".
    OpsManagerView() {
        theme::apply_theme(theme::Theme::Dark);
        overlay_api::Item::Marker flag;
        flag.id = "flag-1";
        flag.lat = 50.1;
        flag.lon = 30.2;
        flag.shape = overlay_api::MarkerShape::Flag;
        flag.label = "CP";
        overlay_api::ops_replace(store, {overlay_api::Item{flag}});
        overlay_api::Item::Range range;
        range.id = "rng-1";
        range.lat = 50.3;
        range.lon = 30.4;
        overlay_api::layer_replace(store, "range", {overlay_api::Item{range}});
        ui = OpsManagerUi::from_store(store, 1);
    }

    // The lambda reads ui and chooser through this on every frame, so a test may change either
    // between frames. Close only clears a flag here; the window goes on being drawn afterwards.
    test_support::ImGuiFixture::Body body() {
        return [this] {
            for (auto& o : views::ops_manager::draw(ui, store, 48.5, 11.25, chooser)) {
                if (std::holds_alternative<views::ops_manager::Close>(o)) open = false;
                if (const auto* c = std::get_if<views::ChooseFile>(&o)) files.push_back(c->request);
            }
        };
    }
    void frames(int n = 2) { gui.frames(n, body()); }
    // An ASSERT inside a helper leaves only the helper, so after a missing label the calling test
    // still runs on. The extra frame draws the state the click produced, which drew() then sees.
    void click(std::string_view label, int occurrence = 0) {
        ASSERT_TRUE(test_support::click_text(gui, label, body(), occurrence));
        gui.frames(1, body());
    }
    bool drew(std::string_view s) const { return gui.drew_text(s); }
    // A layer that does not exist counts as 0 items, the same as an empty one.
    std::size_t items(std::string_view layer) const {
        return store.with_layers([&](const overlay_api::LayerMap& layers) -> std::size_t {
            const auto it = layers.find(std::string(layer));
            return it == layers.end() ? 0 : it->second.items.size();
        });
    }

    test_support::ImGuiFixture gui;
    overlay_api::OverlayStore store;
    OpsManagerUi ui;
    views::map::Chooser chooser = views::map::Chooser::Ready;
    bool open = true;
    std::vector<file_dialog::Request> files; // the chooser requests
};

} // namespace

TEST_F(OpsManagerView, RowsAddApplyAndClose) {
    frames();
    for (const char* text : {"Manage markers", "Kind", "Bearing°", "flag", "distance", "(live)",
                             "Apply", "Export JSON…", "Import…"})
        EXPECT_TRUE(drew(text)) << text;
    ASSERT_EQ(ui.editor.rows.size(), 2u);
    click("+ Arrow");
    ASSERT_EQ(ui.editor.rows.size(), 3u);
    // The new row takes the position passed to draw, 48.5 and 11.25, written with six decimals.
    EXPECT_EQ(ui.editor.rows[2].lat, "48.500000");
    EXPECT_EQ(ui.editor.rows[2].lon, "11.250000");
    EXPECT_TRUE(drew("(auto)"));
    click("Apply");
    EXPECT_EQ(ui.editor.status, "applied (3 markers)");
    EXPECT_TRUE(drew("applied (3 markers)"));
    // The arrow joins the flag in "ops", which makes 2, while the ring goes back to its own layer.
    EXPECT_EQ(items("ops"), 2u);
    EXPECT_EQ(items("range"), 1u);
    // Occurrences count from 0, so 1 is the second row.
    click("✕", 1); // the ring's row
    EXPECT_EQ(ui.editor.rows.size(), 2u);
    // Deleting a row withdraws the "applied" message, because the rows no longer match what was
    // applied.
    EXPECT_FALSE(ui.editor.status);
    click("Close");
    EXPECT_FALSE(open);
}

TEST_F(OpsManagerView, ExportAppliesFirstAndAsksForAFile) {
    ui.editor.rows[0].lat = "north";
    frames();
    click("Export JSON…");
    EXPECT_TRUE(files.empty());
    // The message counts rows from 1, so index 0 is reported as row 1. The failed apply also stops
    // the export: no request, and file_busy stays clear.
    EXPECT_EQ(ui.editor.error, "row 1: bad latitude");
    EXPECT_TRUE(drew("row 1: bad latitude"));
    EXPECT_FALSE(ui.file_busy);

    ui.editor.rows[0].lat = "50.1";
    click("Export CSV…");
    ASSERT_EQ(files.size(), 1u);
    EXPECT_EQ(files[0].kind, file_dialog::Kind::Save);
    EXPECT_EQ(files[0].purpose, "markers-export:1");
    EXPECT_EQ(files[0].suggested_name, "ops-markers.csv");
    EXPECT_EQ(files[0].extensions, std::vector<std::string>{"csv"});
    ASSERT_TRUE(ui.pending_export); // kept until the file is named
    EXPECT_TRUE(ui.pending_export->starts_with("kind,label,lat,lon,bearing_deg,length_m\n"))
        << *ui.pending_export;
    EXPECT_EQ(ui.editor.status, "applied (2 markers)"); // on the map before the file is chosen
    EXPECT_TRUE(ui.file_busy);
    click("Import…"); // waits for the export's answer
    EXPECT_EQ(files.size(), 1u);

    // The test stands in for the application here: clearing file_busy is what lets the next file
    // button work.
    ui.file_busy = false;
    frames();
    click("Import…");
    ASSERT_EQ(files.size(), 2u);
    EXPECT_EQ(files[1].kind, file_dialog::Kind::Open);
    EXPECT_EQ(files[1].purpose, "markers-import:1");
}

// With the chooser open for something else (or none at all) the file buttons ask for nothing and
// do not wait; an export still applies the rows.
TEST_F(OpsManagerView, FileButtonsNeedAReadyChooser) {
    for (const auto state : {views::map::Chooser::Open, views::map::Chooser::Absent}) {
        SCOPED_TRACE(static_cast<int>(state));
        chooser = state;
        // Without the reset, the status left by the first pass would satisfy the last check of the
        // second one.
        ui.editor.status.reset();
        frames();
        click("Import…");
        click("Export JSON…");
        EXPECT_TRUE(files.empty());
        EXPECT_FALSE(ui.file_busy);
        EXPECT_FALSE(ui.pending_export);
        EXPECT_EQ(ui.editor.status, "applied (2 markers)");
    }
}

} // namespace views_map_ops_manager_view_test
