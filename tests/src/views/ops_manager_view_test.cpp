// The "Manage markers" window drawn headless over an overlay store.
#include "imgui_fixture.hpp"
#include "text_locator.hpp"
#include "ui/theme.hpp"
#include "views/map/map.hpp"
#include "views/ops_manager.hpp"

#include <gtest/gtest.h>

using test_support::text_centre;
using views::map::OpsManagerUi;

namespace {

// Draws the window against a real store and records what draw returns: whether the window stays
// open, and which file action it wants.
class OpsManagerView : public ::testing::Test {
protected:
    // The editor is loaded last, after both layers are filled, because its rows come from the
    // store at that moment: the flag first, then the ring.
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

    test_support::ImGuiFixture::Body body() {
        return [this] {
            // The fixed position stands for the map centre and becomes the place of any row added
            // in the window.
            auto r = views::ops_manager::draw(ui, store, 48.5, 11.25);
            if (!r.open) open = false;
            // Most frames ask for no file and hold monostate; skipping those keeps one entry in
            // files per actual request.
            if (!std::holds_alternative<std::monostate>(r.file)) files.push_back(std::move(r.file));
        };
    }
    void frames(int n = 2) { gui.frames(n, body()); }
    // The label is looked up in the text of the frames drawn so far, so a test has to draw before
    // its first click. When it is missing, the failure prints all the drawn text.
    void click(std::string_view label, int occurrence = 0) {
        const auto at = text_centre(label, occurrence);
        ASSERT_TRUE(at) << "not drawn: " << label << "\n" << gui.text();
        gui.click(*at, body());
        gui.frames(1, body());
    }
    bool drew(std::string_view s) const { return gui.drew_text(s); }
    std::size_t items(std::string_view layer) const {
        // The count is taken inside the callback and returned by value, so no reference to the
        // layers leaves it.
        return store.with_layers([&](const overlay_api::LayerMap& layers) -> std::size_t {
            const auto it = layers.find(std::string(layer));
            return it == layers.end() ? 0 : it->second.items.size();
        });
    }

    test_support::ImGuiFixture gui;
    overlay_api::OverlayStore store;
    OpsManagerUi ui;
    bool open = true;
    std::vector<
        std::variant<std::monostate, views::ops_manager::Import, views::ops_manager::Export>>
        files;
};

} // namespace

TEST_F(OpsManagerView, RowsAddApplyAndClose) {
    frames();
    for (const char* text : {"Manage markers", "Kind", "Bearing°", "flag", "distance", "(live)",
                             "Apply", "Export JSON…", "Import…"})
        EXPECT_TRUE(drew(text)) << text;
    ASSERT_EQ(ui.editor.rows.size(), 2u);
    click("+ Arrow");
    // Only the editor has the third row so far; the store gets it with Apply.
    ASSERT_EQ(ui.editor.rows.size(), 3u);
    EXPECT_EQ(ui.editor.rows[2].lat, "48.500000");
    EXPECT_EQ(ui.editor.rows[2].lon, "11.250000");
    EXPECT_TRUE(drew("(auto)"));
    click("Apply");
    EXPECT_EQ(ui.editor.status, "applied (3 markers)");
    EXPECT_TRUE(drew("applied (3 markers)"));
    // Flag and arrow share "ops", and the ring stays in "range": 2 + 1 matches the 3 markers in
    // the status.
    EXPECT_EQ(items("ops"), 2u);
    EXPECT_EQ(items("range"), 1u);
    click("✕", 1); // the ring's row
    EXPECT_EQ(ui.editor.rows.size(), 2u);
    // The earlier message goes away, as the deletion has not been applied.
    EXPECT_FALSE(ui.editor.status);
    click("Close");
    EXPECT_FALSE(open);
}

TEST_F(OpsManagerView, ExportAppliesFirstAndAsksForAFile) {
    ui.editor.rows[0].lat = "north";
    frames();
    click("Export JSON…");
    // The bad latitude stops the export before a file is requested, so the window does not start
    // waiting either.
    EXPECT_TRUE(files.empty());
    EXPECT_EQ(ui.editor.error, "row 1: bad latitude");
    EXPECT_TRUE(drew("row 1: bad latitude"));
    EXPECT_FALSE(ui.file_busy);

    ui.editor.rows[0].lat = "50.1";
    click("Export CSV…");
    ASSERT_EQ(files.size(), 1u);
    // std::get throws if the request is of another kind, which fails the test at this line.
    const auto& e = std::get<views::ops_manager::Export>(files[0]);
    EXPECT_EQ(e.format, ::ops_manager::Format::Csv);
    // The content is produced along with the request, so later edits cannot change what gets
    // saved.
    EXPECT_TRUE(e.content.starts_with("kind,label,lat,lon,bearing_deg,length_m\n")) << e.content;
    EXPECT_EQ(ui.editor.status, "applied (2 markers)"); // on the map before the file is chosen
    EXPECT_TRUE(ui.file_busy);
    click("Import…"); // waits for the export's answer
    EXPECT_EQ(files.size(), 1u);

    // Nothing else answers the export in this test, so the flag is cleared by hand; until then
    // Import does nothing.
    ui.file_busy = false;
    frames();
    click("Import…");
    ASSERT_EQ(files.size(), 2u);
    // The list is cumulative: entry 0 is the export, entry 1 this import.
    EXPECT_TRUE(std::holds_alternative<views::ops_manager::Import>(files[1]));
}
