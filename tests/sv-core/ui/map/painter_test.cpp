#include "map_fixtures.hpp"
#include "overlay_text.hpp"
#include "recording_painter.hpp"
#include "temp_dir.hpp"
#include "ui/map/map_widget.hpp"
#include "ui/map/painter.hpp"

#include <algorithm>
#include <cmath>
#include <fmt/format.h>
#include <gtest/gtest.h>

namespace core_ui_map_painter_test {

namespace {

using map::ScreenRect;
using map_test::RecordingPainter;
using map_test::Shape;
using namespace std::chrono_literals;

constexpr theme::Rgba placeholder = theme::rgb(0x28, 0x2d, 0x32);

// The dark box a marker label drew around `text`, found from where its text went.
ScreenRect label_box(RecordingPainter& p, std::string_view text) {
    const Shape* shape = p.find_text(text);
    if (shape == nullptr) return {};
    const ImVec2 size = p.text_size(text, shape->family, shape->size);
    const ImVec2 at = shape->points[0];
    return {{at.x - 4.0f, at.y - 1.0f}, {at.x + size.x + 4.0f, at.y + size.y + 1.0f}};
}

bool overlap(const ScreenRect& a, const ScreenRect& b) {
    return a.min.x < b.max.x && b.min.x < a.max.x && a.min.y < b.max.y && b.min.y < a.max.y;
}

TEST(TileGrid, OffsetsCoverTheRectangleWithAMargin) {
    EXPECT_EQ(map::tile_offset_range(1000), std::pair(-3, 3));
    EXPECT_EQ(map::tile_offset_range(700), std::pair(-2, 2));
    EXPECT_EQ(map::tile_offset_range(256), std::pair(-1, 1));
}

TEST(TileGrid, ZoomZeroRepeatsOneTileAndSkipsOtherRows) {
    const ScreenRect rect{{0, 0}, {1000, 700}};
    const auto slots = map::tile_slots(rect, 50.0, 30.0, 0, tiles::MapKind::Map);
    ASSERT_FALSE(slots.empty());
    float top = slots.front().min.y;
    for (const map::TileSlot& s : slots) {
        EXPECT_EQ(s.key, (tiles::TileCoord{0, 0, 0, tiles::MapKind::Map}));
        EXPECT_EQ(s.min.y, top); // one row only
    }
    EXPECT_GE(slots.size(), 4u); // 1000 px need at least four copies side by side
}

TEST(TileGrid, SquaresLineUpWithTheProjection) {
    // Zoom 3, centre in the middle of column 4 and on the border of rows 3 and 4.
    const ScreenRect rect{{0, 0}, {1000, 300}};
    const auto slots = map::tile_slots(rect, 0.0, 22.5, 3, tiles::MapKind::Hybrid);
    ASSERT_EQ(slots.size(), 10u);
    EXPECT_EQ(slots.front().key, (tiles::TileCoord{2, 3, 3, tiles::MapKind::Hybrid}));
    EXPECT_EQ(slots.front().min.x, 500.0f - 128.0f - 512.0f);
    EXPECT_EQ(slots.front().min.y, 150.0f - 256.0f);
    EXPECT_EQ(slots.back().key, (tiles::TileCoord{6, 4, 3, tiles::MapKind::Hybrid}));
}

class FakeTexture final : public map::MapTexture {
public:
    explicit FakeTexture(std::intptr_t id) : id_(id) {}
    ImTextureID id() const override { return reinterpret_cast<ImTextureID>(id_); }

private:
    std::intptr_t id_;
};

class FakeTextures final : public map::TextureFactory {
public:
    std::vector<std::string> names;
    std::shared_ptr<map::MapTexture> create(const image::RgbaImage&,
                                            std::string_view name) override {
        names.emplace_back(name);
        return std::make_shared<FakeTexture>(static_cast<std::intptr_t>(names.size()));
    }
};

class TilePaintTest : public ::testing::Test {
protected:
    test_support::TempDir dir;
    timebase::ManualClock clock;
    std::shared_ptr<map_test::ManualFetcher> fetcher = std::make_shared<map_test::ManualFetcher>();
    std::shared_ptr<FakeTextures> textures = std::make_shared<FakeTextures>();
    int redraws = 0;
    map::MapWidget widget{3, 0.0, 22.5, config()};
    const ScreenRect rect{{0, 0}, {1000, 300}};
    RecordingPainter painter;

    map::MapWidgetConfig config() {
        map::MapWidgetConfig c;
        c.fetcher = fetcher;
        c.texture_factory = textures;
        c.endpoints = tiles::TileEndpoints::all_at("http://127.0.0.1:9");
        c.cache_root = dir.path();
        c.request_redraw = [this] { ++redraws; };
        c.clock = &clock;
        return c;
    }

    void paint() {
        painter.clear();
        widget.paint(painter, rect, map::FeedPosition{}, nullptr, nullptr, map::MapHome{}, nullptr);
    }
    std::size_t placeholders() const {
        std::size_t n = 0;
        for (const Shape& s : painter.of(Shape::Kind::RectFilled))
            if (s.colour == placeholder) ++n;
        return n;
    }
    std::size_t dots() const {
        const auto t = painter.texts();
        return static_cast<std::size_t>(std::count(t.begin(), t.end(), "..."));
    }
};

TEST_F(TilePaintTest, AtMostSixRequestsAndTheirPlaceholdersShowDots) {
    paint();
    EXPECT_EQ(fetcher->count(), 6u);
    EXPECT_EQ(widget.pending_tiles->in_flight(), 6u);
    EXPECT_EQ(placeholders(), 10u);
    EXPECT_EQ(dots(), 6u);
    EXPECT_EQ(fetcher->url(0), "http://127.0.0.1:9/vt/lyrs=y&x=2&y=3&z=3");
    // Background first, then the tiles.
    EXPECT_EQ(painter.shapes.front().colour, theme::rgb(0x1e, 0x1e, 0x1e));

    // The next frame asks for nothing more while all six are in flight.
    paint();
    EXPECT_EQ(fetcher->count(), 6u);

    // A failed request frees its slot: the next missing tile is requested, the failed one waits.
    fetcher->respond(0, 404, "");
    EXPECT_EQ(widget.pending_tiles->in_flight(), 5u);
    EXPECT_EQ(redraws, 1);
    paint();
    EXPECT_EQ(fetcher->count(), 7u);
    EXPECT_EQ(dots(), 6u);
}

TEST_F(TilePaintTest, DownloadedTilesBecomeTextures) {
    paint();
    fetcher->respond(0, 200, map_test::solid_png(256, 256, 10, 20, 30));
    paint();
    const auto images = painter.of(Shape::Kind::Image);
    ASSERT_EQ(images.size(), 1u);
    EXPECT_EQ(images[0].points[0].x, 500.0f - 128.0f - 512.0f);
    EXPECT_EQ(textures->names, std::vector<std::string>{"tile_hyb_3_2_3"});
    EXPECT_EQ(placeholders(), 9u);
    // The texture is kept: the next frame makes none.
    paint();
    EXPECT_EQ(textures->names.size(), 1u);
    // The disk cache got the tile too, so a new widget loads it without a download.
    map::MapWidget other{3, 0.0, 22.5, config()};
    RecordingPainter p2;
    const std::size_t before = fetcher->count();
    other.paint(p2, rect, map::FeedPosition{}, nullptr, nullptr, map::MapHome{}, nullptr);
    EXPECT_EQ(p2.count(Shape::Kind::Image), 1u);
    EXPECT_EQ(fetcher->count(), before + 6u);
}

TEST_F(TilePaintTest, TexturesAreCountedInBytes) {
    EXPECT_EQ(widget.textures.max_bytes(), map::texture_max_bytes);
    paint();
    fetcher->respond(0, 200, map_test::solid_png(256, 256, 10, 20, 30));
    fetcher->respond(1, 200, map_test::solid_png(128, 128, 10, 20, 30));
    paint();
    EXPECT_EQ(textures->names.size(), 2u);
    EXPECT_EQ(widget.textures.bytes(), (256u * 256 + 128 * 128) * 4);
    EXPECT_EQ(widget.tile_store->bytes(), widget.textures.bytes());
}

TEST_F(TilePaintTest, AnOversizedCachedTileIsRefusedWithoutDecoding) {
    // Read while painting (no cache reader): the frame refuses it from its header and downloads
    // the tile instead of decoding 64 MiB.
    const tiles::TileCoord tile{2, 3, 3, tiles::MapKind::Hybrid};
    ASSERT_TRUE(tiles::write_cache_file(tiles::tile_cache_path(tile, dir.path()),
                                        map_test::black_png(4096, 4096)));
    paint();
    EXPECT_TRUE(textures->names.empty());
    EXPECT_EQ(widget.tile_store->size(), 0u);
    EXPECT_EQ(fetcher->url(0), "http://127.0.0.1:9/vt/lyrs=y&x=2&y=3&z=3");
}

// A screenful of arriving tiles is turned into textures a few per frame; each frame that leaves
// some waiting asks for the next one.
TEST_F(TilePaintTest, TexturesMadeAFewPerFrame) {
    paint();
    for (std::size_t i = 0; i < 6; ++i)
        fetcher->respond(i, 200, map_test::solid_png(256, 256, 10, 20, 30));
    const int after_downloads = redraws;
    paint();
    EXPECT_EQ(textures->names.size(), map::texture_uploads_per_frame);
    EXPECT_EQ(painter.count(Shape::Kind::Image), map::texture_uploads_per_frame);
    EXPECT_EQ(redraws, after_downloads + 1);
    paint();
    EXPECT_EQ(painter.count(Shape::Kind::Image), 6u);
    EXPECT_EQ(textures->names.size(), 6u);
    // Nothing waits any more: no further frame is asked for.
    const int settled = redraws;
    paint();
    EXPECT_EQ(redraws, settled);
}

// With a cache reader, the disk cache is read by its jobs, never while painting: a cached tile
// shows on the frame after its job ran, a missing one is downloaded by the job.
TEST_F(TilePaintTest, CacheReadsRunAwayFromThePainter) {
    // Fill the disk cache with one tile through a download.
    paint();
    fetcher->respond(0, 200, map_test::solid_png(256, 256, 10, 20, 30));

    std::vector<std::function<void()>> jobs;
    auto c = config();
    c.read_cache = [&jobs](std::function<void()> job) { jobs.push_back(std::move(job)); };
    map::MapWidget other{3, 0.0, 22.5, c};
    RecordingPainter p2;
    const auto paint_other = [&] {
        p2.clear();
        other.paint(p2, rect, map::FeedPosition{}, nullptr, nullptr, map::MapHome{}, nullptr);
    };
    const std::size_t downloads = fetcher->count();
    paint_other();
    EXPECT_EQ(p2.count(Shape::Kind::Image), 0u);
    ASSERT_EQ(jobs.size(), 6u);
    EXPECT_EQ(fetcher->count(), downloads);
    EXPECT_EQ(other.pending_tiles->in_flight(), 6u);

    const int before = redraws;
    for (auto& job : jobs)
        job();
    // The cached tile came from the disk (one redraw); the five others are downloads now.
    EXPECT_EQ(redraws, before + 1);
    EXPECT_EQ(fetcher->count(), downloads + 5);
    EXPECT_EQ(other.pending_tiles->in_flight(), 5u);
    paint_other();
    EXPECT_EQ(p2.count(Shape::Kind::Image), 1u);
    // Pending tiles are not looked up again; the slot the cached tile freed goes to the next one.
    EXPECT_EQ(jobs.size(), 7u);
    EXPECT_EQ(other.pending_tiles->in_flight(), 6u);
}

TEST_F(TilePaintTest, TileRouteWhenABaseAddressIsSet) {
    widget.tile_base_url = "http://127.0.0.1:8080";
    widget.kind = tiles::MapKind::Terrain;
    paint();
    EXPECT_EQ(fetcher->url(0), "http://127.0.0.1:8080/tiles/ter/3/2/3");
}

// Both receivers silent at one spot, in the widget the station and the browser client draw: each
// label stands whole, the other's box off it.
TEST_F(TilePaintTest, GpsLabelsOfReceiversAtOneSpotStayApart) {
    const map::FeedPosition gps1{"GPS1", 0.0, 22.5, 0.0f, true, false, true};
    const map::FeedPosition gps2{"GPS2", 0.0, 22.5, 0.0f, true, false, true};
    widget.paint(painter, rect, map::FeedPosition{}, &gps1, &gps2, map::MapHome{}, nullptr);
    ASSERT_TRUE(painter.has_text("GPS1 SILENT"));
    ASSERT_TRUE(painter.has_text("GPS2 SILENT"));
    EXPECT_FALSE(overlap(label_box(painter, "GPS1 SILENT"), label_box(painter, "GPS2 SILENT")));
}

TEST(Trails, DotsFadeFromOldToNewAndFusedIsOnTop) {
    EXPECT_EQ(map::trail_alpha(0, 1000), 100);
    EXPECT_EQ(map::trail_alpha(999, 1000), 254);
    EXPECT_EQ(map::trail_alpha(0, 0), 100);

    std::array<tiles::Track, 3> tracks;
    const map::Projection view{10, 50.0, 30.0, ImVec2(500, 350)};
    tracks[0].points = {{50.0, 30.0}};
    tracks[1].points = {{50.0, 30.001}, {50.0, 30.002}};
    tracks[2].points = {{50.0, 30.003}, {80.0, 30.0}}; // the second is off screen
    RecordingPainter p;
    map::draw_trails(p, {{0, 0}, {1000, 700}}, view, tracks, {true, true, true});
    const auto dots = p.of(Shape::Kind::CircleFilled);
    ASSERT_EQ(dots.size(), 4u);
    EXPECT_EQ(dots[0].colour.a, 100); // GPS1 first
    EXPECT_EQ(dots[1].colour.a, 177);
    EXPECT_EQ(dots[0].colour.b, 100); // #5096ff at alpha 100, premultiplied
    EXPECT_EQ(dots[3].colour, map::unmultiplied(0x00, 0xdc, 0xf0, 100)); // fused last
    EXPECT_EQ(dots[3].radius, 3.0f);

    p.clear();
    map::draw_trails(p, {{0, 0}, {1000, 700}}, view, tracks, {false, true, false});
    EXPECT_EQ(p.count(Shape::Kind::CircleFilled), 2u);
}

class MarkersPaintTest : public ::testing::Test {
protected:
    const ScreenRect rect{{0, 0}, {1000, 700}};
    const map::Projection view{12, 50.0, 30.0, ImVec2(500, 350)};
    RecordingPainter p;

    map::FeedPosition feed(std::string label, bool valid, bool no_fix) const {
        return {std::move(label), 50.0, 30.0, 90.0f, valid, no_fix};
    }
};

TEST_F(MarkersPaintTest, GpsWithoutFixIsAHollowRing) {
    const map::FeedPosition gps1 = feed("GPS1", true, true);
    map::draw_gps_markers(p, rect, view, &gps1, nullptr, {true, true});
    ASSERT_EQ(p.count(Shape::Kind::CircleFilled), 0u);
    const auto rings = p.of(Shape::Kind::Circle);
    ASSERT_EQ(rings.size(), 1u);
    EXPECT_EQ(rings[0].width, 2.5f);
    EXPECT_EQ(rings[0].radius, 8.0f);
    EXPECT_EQ(rings[0].colour, map::hex(0x5096ffb4));
    const Shape* label = p.find_text("GPS1 NO FIX");
    ASSERT_NE(label, nullptr);
    EXPECT_EQ(label->colour, theme::rgb(0xc8, 0xc8, 0xc8));
    // Right-aligned 12 px left of the marker.
    EXPECT_FLOAT_EQ(label->points[0].x + 0.6f * 14 * 11, 500.0f - 12.0f);
}

TEST_F(MarkersPaintTest, GpsWithFixAbsentOrHidden) {
    const map::FeedPosition gps2 = feed("GPS2", true, false);
    map::draw_gps_markers(p, rect, view, nullptr, &gps2, {true, true});
    EXPECT_EQ(p.of(Shape::Kind::CircleFilled).at(0).colour, map::hex(0xbe6effb4));
    EXPECT_EQ(p.of(Shape::Kind::Circle).at(0).colour, map::white);
    EXPECT_TRUE(p.has_text("GPS2"));
    p.clear();
    map::draw_gps_markers(p, rect, view, nullptr, nullptr, {true, true});
    map::draw_gps_markers(p, rect, view, nullptr, &gps2, {true, false});
    const map::FeedPosition invalid = feed("GPS2", false, false);
    map::draw_gps_markers(p, rect, view, nullptr, &invalid, {true, true});
    EXPECT_TRUE(p.shapes.empty());
}

// The second of two labels moves up or down only as far as it must to keep `label_gap` from the
// first, toward the side its own marker stands on; labels already apart stay beside their markers.
TEST(MarkerLabels, TheSecondMovesClearOfTheFirst) {
    const ScreenRect first{{100, 100}, {180, 118}};
    struct Case {
        const char* name;
        ScreenRect label;
        ScreenRect want;
    };
    const Case cases[] = {
        {"same spot: just below", first, {{100, 120}, {180, 138}}},
        {"near, a little lower: just below", {{105, 110}, {185, 128}}, {{105, 120}, {185, 138}}},
        {"near, a little higher: just above", {{95, 92}, {175, 110}}, {{95, 80}, {175, 98}}},
        {"level, overlapping on the right: below",
         {{150, 100}, {230, 118}},
         {{150, 120}, {230, 138}}},
        {"closer than the gap below: to the gap",
         {{100, 119}, {180, 137}},
         {{100, 120}, {180, 138}}},
        {"the gap below already: unchanged", {{100, 120}, {180, 138}}, {{100, 120}, {180, 138}}},
        {"side by side, the gap apart: unchanged",
         {{182, 100}, {262, 118}},
         {{182, 100}, {262, 118}}},
        {"far apart: unchanged", {{400, 300}, {480, 318}}, {{400, 300}, {480, 318}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const ScreenRect got = map::label_clear_of(first, c.label);
        EXPECT_FLOAT_EQ(got.min.x, c.want.min.x);
        EXPECT_FLOAT_EQ(got.min.y, c.want.min.y);
        EXPECT_FLOAT_EQ(got.max.x, c.want.max.x);
        EXPECT_FLOAT_EQ(got.max.y, c.want.max.y);
    }
}

// GPS2 at GPS1's spot, a few pixels off it, or far away: both labels are drawn whole, after both
// markers, and never over each other; far apart each stays beside its own marker.
TEST_F(MarkersPaintTest, GpsLabelsNeverCoverEachOther) {
    struct Case {
        const char* name;
        ImVec2 offset; // GPS2's marker from GPS1's (pixels)
        bool beside_marker;
    };
    const Case cases[] = {
        {"same spot", {0, 0}, false},
        {"near, lower right", {6, 4}, false},
        {"near, higher", {-3, -7}, false},
        {"far apart", {0, 120}, true},
    };
    const ImVec2 at1 = view.to_screen(50.0, 30.0);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        p.clear();
        const map::FeedPosition gps1{"GPS1", 50.0, 30.0, 0.0f, true, false, true};
        const ImVec2 at2(at1.x + c.offset.x, at1.y + c.offset.y);
        const tiles::LatLon geo2 = view.to_geo(at2);
        const map::FeedPosition gps2{"GPS2", geo2.lat, geo2.lon, 0.0f, true, false, true};
        map::draw_gps_markers(p, rect, view, &gps1, &gps2, {true, true});

        ASSERT_TRUE(p.has_text("GPS1 SILENT"));
        ASSERT_TRUE(p.has_text("GPS2 SILENT"));
        const ScreenRect one = label_box(p, "GPS1 SILENT");
        const ScreenRect two = label_box(p, "GPS2 SILENT");
        EXPECT_FALSE(overlap(one, two));
        EXPECT_NEAR(one.center().y, at1.y, 1e-3) << "GPS1's label stays where it was";
        EXPECT_EQ(std::abs(two.center().y - at2.y) < 1e-3f, c.beside_marker);
        // Neither ring is drawn over a label.
        const auto last_ring = std::find_if(p.shapes.rbegin(), p.shapes.rend(), [](const Shape& s) {
            return s.kind == Shape::Kind::Circle;
        });
        const auto first_label = std::find_if(p.shapes.begin(), p.shapes.end(), [](const Shape& s) {
            return s.kind == Shape::Kind::RectFilled;
        });
        EXPECT_LT(std::distance(p.shapes.begin(), last_ring.base()) - 1,
                  std::distance(p.shapes.begin(), first_label));
    }
}

TEST_F(MarkersPaintTest, VehicleHeadingLineAndSymbol) {
    map::draw_vehicle(p, rect, view, feed("AHRS", true, false), true, true);
    const auto lines = p.of(Shape::Kind::Line);
    ASSERT_FALSE(lines.empty());
    // Heading 90: the dashed line runs east from 16 px out, dashes 4 long with gaps of 8.
    EXPECT_NEAR(lines[0].points[0].x, 516.0f, 1e-3);
    EXPECT_NEAR(lines[0].points[1].x, 520.0f, 1e-3);
    EXPECT_NEAR(lines[1].points[0].x, 528.0f, 1e-3);
    EXPECT_LE(lines.back().points[1].x, 500.0f + 1500.0f + 1e-2f); // 1.5 × the wider side
    EXPECT_GT(lines.back().points[1].x, 500.0f + 1500.0f - 12.0f);
    EXPECT_EQ(lines[0].colour, map::unmultiplied(0, 220, 240, 140));
    const auto body = p.of(Shape::Kind::ConvexFilled).at(0);
    EXPECT_NEAR(body.points[0].x, 512.0f, 1e-3); // the nose points east
    EXPECT_NEAR(body.points[0].y, 350.0f, 1e-3);
    EXPECT_TRUE(p.has_text("AHRS"));

    p.clear();
    map::draw_vehicle(p, rect, view, feed("AHRS", true, false), true, false);
    EXPECT_EQ(p.count(Shape::Kind::Line), 0u);
    p.clear();
    map::draw_vehicle(p, rect, view, feed("AHRS", false, false), true, true);
    EXPECT_TRUE(p.shapes.empty());
}

TEST_F(MarkersPaintTest, HomeAndFlyTargetOnlyInside) {
    map::draw_home(p, rect, view, {50.0, 30.0, true});
    EXPECT_EQ(p.of(Shape::Kind::ConvexFilled).at(0).colour, map::unmultiplied(255, 200, 0, 200));
    EXPECT_TRUE(p.has_text("H"));
    p.clear();
    map::draw_home(p, rect, view, {50.0, 30.0, false});
    map::draw_home(p, rect, view, {55.0, 30.0, true});
    map::draw_fly_target(p, rect, view, tiles::LatLon{55.0, 30.0});
    EXPECT_TRUE(p.shapes.empty());
    map::draw_fly_target(p, rect, view, tiles::LatLon{50.0, 30.0});
    EXPECT_TRUE(p.has_text("FLY TO"));
}

TEST(CompassRose, HeadingArrowNorthWithoutAValidFeed) {
    RecordingPainter p;
    const ScreenRect rect{{0, 0}, {1000, 700}};
    map::FeedPosition feed0{"AHRS", 0, 0, 135.0f, false, false};
    map::draw_compass_rose(p, rect, feed0, std::nullopt);
    const ImVec2 c = map::compass_rose_centre(rect);
    const theme::Rgba red = theme::rgb(0xdc, 0x32, 0x32);
    const auto is_heading = [&](const Shape& s) {
        return s.kind == Shape::Kind::Line && s.colour == red && s.width == 2.5f;
    };
    const auto it = std::find_if(p.shapes.begin(), p.shapes.end(), is_heading);
    ASSERT_NE(it, p.shapes.end());
    EXPECT_NEAR(it->points[1].x, c.x, 1e-3);
    EXPECT_NEAR(it->points[1].y, c.y - 54.0f, 1e-3);
    EXPECT_TRUE(p.has_text("N"));
    EXPECT_TRUE(p.has_text("345"));
    EXPECT_TRUE(p.has_text("→ WIND")); // the legend is always drawn
    // No wind arrow without wind.
    EXPECT_EQ(std::count_if(p.shapes.begin(), p.shapes.end(),
                            [](const Shape& s) {
                                return s.kind == Shape::Kind::Line && s.width == 2.0f &&
                                       s.colour == theme::rgb(0xdc, 0xb4, 0x28);
                            }),
              0);
    p.clear();
    map::draw_compass_rose(p, rect, feed0, 90.0f);
    EXPECT_EQ(std::count_if(p.shapes.begin(), p.shapes.end(),
                            [](const Shape& s) {
                                return s.kind == Shape::Kind::Line && s.width == 2.0f &&
                                       s.colour == theme::rgb(0xdc, 0xb4, 0x28);
                            }),
              1);
}

// The ring's labels by their step of 15°: a letter every 90°, the north letter larger and red,
// the bearings between them; a step outside 0-23 wraps round.
TEST(CompassRose, RingLabels) {
    enum class Tone { Red, White, Grey };
    struct Case {
        int step;
        std::string_view text;
        float size;
        Tone tone;
    };
    using map::compass_bearing_size, map::compass_letter_size, map::compass_north_size;
    const Case cases[] = {
        {0, "N", compass_north_size, Tone::Red},       {1, "15", compass_bearing_size, Tone::Grey},
        {3, "45", compass_bearing_size, Tone::Grey},   {6, "E", compass_letter_size, Tone::White},
        {12, "S", compass_letter_size, Tone::White},   {18, "W", compass_letter_size, Tone::White},
        {23, "345", compass_bearing_size, Tone::Grey}, {24, "N", compass_north_size, Tone::Red},
        {-1, "345", compass_bearing_size, Tone::Grey},
    };
    const theme::Rgba grey = map::compass_ring_label(1).colour;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.step);
        const map::RingLabel label = map::compass_ring_label(c.step);
        EXPECT_EQ(label.text, c.text);
        EXPECT_EQ(label.size, c.size);
        const theme::Rgba colour = label.colour;
        const bool red = colour.r - colour.g >= 64 && colour.r - colour.b >= 64;
        EXPECT_EQ(red, c.tone == Tone::Red);
        EXPECT_EQ(colour == map::white, c.tone == Tone::White);
        EXPECT_EQ(colour == grey, c.tone == Tone::Grey);
    }
    EXPECT_GT(compass_north_size, compass_letter_size);
}

// Every label and ring of the rose stays inside the map, a margin off its right edge, at any size.
TEST(CompassRose, WhollyInsideTheMap) {
    const ScreenRect rects[] = {{{0, 0}, {1000, 700}},
                                {{0, 0}, {640, 480}},
                                {{212, 90}, {1920, 1080}},
                                {{0, 0}, {401, 333}}};
    for (const ScreenRect& rect : rects) {
        SCOPED_TRACE(rect.max.x);
        RecordingPainter p;
        map::draw_compass_rose(p, rect, map::FeedPosition{"AHRS", 0, 0, 90.0f, true, true}, 45.0f);
        const ScreenRect drawn = p.bounds();
        const float right = drawn.max.x;
        const float bottom = drawn.max.y;
        EXPECT_LE(right, rect.max.x - 4);
        EXPECT_LE(bottom, rect.max.y - 4);
        EXPECT_GT(right, rect.max.x - 20); // and still in the corner
    }
}

// A widget with controls of its own over the lower right corner lifts the rose by its compass_lift.
TEST_F(TilePaintTest, CompassRoseRisesByTheWidgetsLift) {
    const auto legend_top = [&] {
        paint();
        const Shape* legend = painter.find_text("→ WIND");
        return legend == nullptr ? 0.0f : legend->points[0].y;
    };
    const float at_rest = legend_top();
    EXPECT_EQ(at_rest, map::compass_rose_centre(rect).y + 86.0f);
    widget.compass_lift = 60.0f;
    EXPECT_EQ(legend_top(), at_rest - 60.0f);
}

// The rose and the scale bar lie on whatever the map shows: drawn over a white and a black
// picture in every theme and rendered, every label keeps the text contrast on what is really under
// it, measured by the ink its strokes show: at 9 and 12 px no glyph covers a pixel whole, and the
// bearings' grey, readable as a colour (4.7:1), showed 2.7-3.7:1 on the screen, and the north
// letter's red, lightened just to 4.5:1 as a colour, showed 4.46:1. The ring's letters keep it by
// their ink as a whole too: at 12 px the north letter's stems showed 60 % of its red and the letter
// 4.0:1 (white map), while a pixel where its diagonal meets a stem made it look 7.3:1. The north
// letter stays red.
TEST(MapOverlays, LabelsReadableOverABrightAndADarkMap) {
    map_test::expect_overlay_text_readable();
}

TEST(ScaleBar, StepsAndTheHundredKilometreFallback) {
    const map::ScaleBar equator_z0 = map::scale_bar(map::metres_per_pixel(0.0, 0));
    EXPECT_EQ(equator_z0.distance_m, 100000.0);
    EXPECT_EQ(equator_z0.label, "100 km");
    EXPECT_NEAR(equator_z0.length_px, 0.64, 0.01);
    // 1 m per pixel wants at least 50 m.
    const map::ScaleBar one = map::scale_bar(1.0);
    EXPECT_EQ(one.label, "50 m");
    EXPECT_EQ(one.length_px, 50.0);
    EXPECT_EQ(map::scale_bar(30.0).label, "2 km");
}

TEST(SectorShape, ArcSegmentsAndFills) {
    RecordingPainter p;
    const theme::Rgba c = map::ops_orange;
    map::draw_overlay_sector(p, c, "", ImVec2(100, 100), 0.0f, 400.0f, 50.0f);
    const auto fills = p.of(Shape::Kind::ConvexFilled);
    ASSERT_EQ(fills.size(), 2u);            // two halves, each convex
    EXPECT_EQ(fills[0].points.size(), 32u); // apex + 31 arc points
    EXPECT_EQ(fills[0].colour, theme::scaled(c, 0.15f));
    EXPECT_EQ(p.count(Shape::Kind::Line), 62u); // two edges and 60 arc segments
    EXPECT_EQ(p.of(Shape::Kind::Line)[0].colour, map::unmultiplied(0xff, 0x8c, 0x00, 150));

    EXPECT_EQ(map::sector_arc_points(ImVec2(0, 0), 10, 0, 360).size(), 61u);
    EXPECT_EQ(map::sector_arc_points(ImVec2(0, 0), 10, 0, 5).size(), 3u);
    EXPECT_EQ(map::sector_arc_points(ImVec2(0, 0), 10, 0, 0.5f).size(), 3u);
    EXPECT_EQ(map::sector_arc_points(ImVec2(0, 0), 10, 0, 0).size(), 3u);
    // Bearing 90, 30° wide: from 75° to 105°, clockwise on screen.
    const auto arc = map::sector_arc_points(ImVec2(0, 0), 10, 90, 30);
    EXPECT_NEAR(arc.front().x, 10 * std::cos(-15 * 0.017453292f), 1e-4);
    EXPECT_LT(arc.front().y, 0.0f);
    EXPECT_GT(arc.back().y, 0.0f);

    p.clear();
    map::draw_overlay_sector(p, c, "N", ImVec2(100, 100), 0.0f, 90.0f, 50.0f);
    EXPECT_EQ(p.count(Shape::Kind::ConvexFilled), 1u);
    const Shape* label = p.find_text("N");
    ASSERT_NE(label, nullptr);
    EXPECT_NEAR(label->points[0].y + 11.0f / 2, 100.0f - 62.0f, 1e-3); // centred 12 px out
}

TEST(PillLabel, BoxAroundTheAlignedText) {
    RecordingPainter p;
    const ScreenRect box = map::draw_pill_label(p, {map::HAlign::Right, map::VAlign::Bottom}, "abc",
                                                map::white, ImVec2(200, 100));
    EXPECT_FLOAT_EQ(box.max.x, 203.0f);
    EXPECT_FLOAT_EQ(box.max.y, 101.0f);
    const Shape* text = p.find_text("abc");
    ASSERT_NE(text, nullptr);
    EXPECT_FLOAT_EQ(text->points[0].x, 200.0f - 0.6f * 11 * 3);
    EXPECT_EQ(text->family, theme::Family::Monospace);
    EXPECT_EQ(p.shapes.front().colour, map::hex(0x00000096));
    // An empty text draws only the box.
    p.clear();
    map::draw_pill_label(p, {}, "", map::white, ImVec2(0, 0));
    EXPECT_EQ(p.shapes.size(), 1u);
}

TEST(BlinkPhase, EvenPeriodsAreOn) {
    EXPECT_TRUE(map::blink_on(std::int64_t{0}));
    EXPECT_TRUE(map::blink_on(std::int64_t{166}));
    EXPECT_FALSE(map::blink_on(std::int64_t{167}));
    EXPECT_TRUE(map::blink_on(std::int64_t{334}));
    EXPECT_TRUE(map::blink_on(std::int64_t{-500}));
}

TEST(Colours, UnmultipliedToPremultiplied) {
    EXPECT_EQ(map::unmultiplied(10, 20, 30, 255), theme::rgb(10, 20, 30));
    EXPECT_EQ(map::unmultiplied(10, 20, 30, 0), (theme::Rgba{0, 0, 0, 0}));
    EXPECT_EQ(map::unmultiplied(255, 200, 0, 200), (theme::Rgba{200, 157, 0, 200}));
    // Through the one conversion to ImGui the straight colour comes back.
    EXPECT_EQ(theme::to_u32(map::unmultiplied(255, 140, 0, 180)), IM_COL32(255, 140, 0, 180));
}

} // namespace

} // namespace core_ui_map_painter_test
