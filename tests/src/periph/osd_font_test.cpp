/*
 * Follows an OSD font from its bytes to a texture. from_mcm turns the published text into 13,824
 * bytes, check_font accepts bytes of that size, and build_atlas draws the 256 glyphs into one RGBA
 * sheet of 192 by 288 pixels. FontCache then keeps one texture of such a sheet, made through a
 * TextureManager. A fake manager stands in for the graphics side and logs creations and releases,
 * so the tests can check their order. The manager has to outlive the cache, because its textures
 * report to it when they are destroyed.
 */
#include "osd_test_fonts.hpp"
#include "periph/osd_font.hpp"
#include "views/osd/font_cache.hpp"

#include <cstdint>
#include <gtest/gtest.h>
#include <map>
#include <string>
#include <vector>

namespace periph_osd_font_test {

namespace {

using osd_font::atlas_width;

// The atlas is stored row by row with four bytes a pixel. Pixel (191, 287) starts at (287 * 192 +
// 191) * 4 = 221,180, the last four bytes of the sheet. Nothing is checked, so x and y must lie
// inside it.
std::array<std::uint8_t, 4> atlas_pixel(const std::vector<std::uint8_t>& atlas, std::size_t x,
                                        std::size_t y) {
    const std::size_t at = (y * atlas_width + x) * 4;
    return {atlas[at], atlas[at + 1], atlas[at + 2], atlas[at + 3]};
}

constexpr std::array<std::uint8_t, 4> black = {0, 0, 0, 255};
constexpr std::array<std::uint8_t, 4> white = {255, 255, 255, 255};
// The colour bytes are compared too, so a transparent pixel has to be zero throughout, not just in
// its alpha.
constexpr std::array<std::uint8_t, 4> clear = {0, 0, 0, 0};

TEST(OsdFont, EmbeddedFontsAreWholeFonts) {
    // The build embeds the fonts it found, each whole; one left out is an empty span, and the
    // program has no built-in font of that index.
    ASSERT_EQ(osd_font::FONTS.size(), 5u);
    for (std::size_t i = 0; i < osd_font::FONTS.size(); ++i) {
        SCOPED_TRACE(i);
        const auto& bytes = osd_font::FONTS[i];
        // A glyph is 12 by 18 pixels at 2 bits each, which is 54 bytes, and 256 glyphs make
        // 13,824.
        EXPECT_TRUE(bytes.empty() || bytes.size() == 13'824u) << bytes.size();
        EXPECT_EQ(osd_font::builtin_font(i).has_value(), !bytes.empty());
        if (!bytes.empty()) EXPECT_TRUE(osd_font::check_font(bytes).has_value());
    }
    // The styles really differ.
    for (std::size_t i = 0; i < osd_font::FONTS.size(); ++i)
        for (std::size_t j = i + 1; j < osd_font::FONTS.size(); ++j) {
            const auto &a = osd_font::FONTS[i], &b = osd_font::FONTS[j];
            // Two fonts left out would compare equal, and std::equal takes only the start of the
            // second range, so an empty one there would be read past its end.
            if (a.empty() || b.empty()) continue;
            EXPECT_FALSE(std::equal(a.begin(), a.end(), b.begin())) << i << " " << j;
        }
    EXPECT_EQ(osd_font::builtin_font(9).has_value(), !osd_font::FONTS[4].empty()); // clamped
}

TEST(OsdFont, CheckFontRefusesOtherSizes) {
    // One byte too few, one too many and none at all. The error has to name the size that was
    // found.
    const std::vector<std::uint8_t> short_font(13'823), long_font(13'825), empty;
    for (const auto* bytes : {&short_font, &long_font, &empty}) {
        const auto font = osd_font::check_font(*bytes);
        ASSERT_FALSE(font.has_value());
        EXPECT_NE(font.error().find(std::to_string(bytes->size())), std::string::npos);
    }
}

TEST(OsdFont, PixelCodes) {
    // A code with its low bit set is transparent whatever the high bit says, so 1 and 3 give the
    // same pixel.
    EXPECT_EQ(osd_font::pixel_rgba(0), black);
    EXPECT_EQ(osd_font::pixel_rgba(1), clear);
    EXPECT_EQ(osd_font::pixel_rgba(2), white);
    EXPECT_EQ(osd_font::pixel_rgba(3), clear);
}

// A font of transparent glyphs (0x55) with marks where the test looks.
std::vector<std::uint8_t> marked_font() {
    // 0x55 is 01 01 01 01 in binary, four transparent pixels a byte, so a mark drawn in the wrong
    // place stands out.
    std::vector<std::uint8_t> font(osd_font::font_bytes, 0x55);
    font[0] = 0b10011100;             // glyph 0, row 0, pixels 0-3: white, clear, clear, black
    font[54 * 1] = 0b00010101;        // glyph 1 top-left black
    font[54 * 16] = 0b10010101;       // glyph 16 top-left white
    // Offset 13,823 is the last byte of the font, and its lowest two bits are the last pixel.
    font[54 * 255 + 53] = 0b01010110; // glyph 255 bottom-right white
    return font;
}

TEST(OsdFont, AtlasPlacesGlyphsInTheirCells) {
    const auto bytes = marked_font();
    const auto atlas = osd_font::build_atlas(*osd_font::check_font(bytes));
    // 192 * 288 * 4 bytes.
    ASSERT_EQ(atlas.size(), 221'184u);
    struct Case {
        const char* name;
        std::size_t x, y;
        std::array<std::uint8_t, 4> want;
    };
    // Glyph g has its top-left pixel at (12 * (g % 16), 18 * (g / 16)). Glyph 255 sits in column
    // 15 and row 15, from (180, 270) to (191, 287). The transparent neighbours are checked as
    // well, to catch a mark that is shifted or smeared.
    const Case cases[] = {
        {"byte 0b10011100, pixel 0", 0, 0, white},      {"byte 0b10011100, pixel 1", 1, 0, clear},
        {"byte 0b10011100, pixel 2", 2, 0, clear},      {"byte 0b10011100, pixel 3", 3, 0, black},
        {"glyph 1 top-left at (12, 0)", 12, 0, black},  {"glyph 1 next pixel", 13, 0, clear},
        {"glyph 16 top-left at (0, 18)", 0, 18, white}, {"glyph 255 bottom-right", 191, 287, white},
        {"glyph 255 left of it", 190, 287, clear},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(atlas_pixel(atlas, c.x, c.y), c.want);
    }
}

TEST(OsdFont, SpaceGlyphMatchesItsData) {
    // Glyph 0x20 is drawn exactly as its bytes say in every font (the built-in ones where the
    // build has them).
    const auto fonts = test_support::test_fonts();
    for (std::size_t f = 0; f < osd_font::font_count; ++f) {
        SCOPED_TRACE(f);
        const osd_font::Font font = *osd_font::check_font(fonts[f]);
        const auto atlas = osd_font::build_atlas(font);
        for (std::size_t y = 0; y < 18; ++y)
            for (std::size_t x = 0; x < 12; ++x) {
                // Rows follow each other without padding, 24 bits each. For x = 5, y = 1 the bit
                // is 34, so the code is in byte 4 and is shifted down by 4, the highest bits of a
                // byte being its leftmost pixel.
                const std::size_t bit = (y * 12 + x) * 2;
                const unsigned v = (font[54 * 0x20 + bit / 8] >> (6 - bit % 8)) & 3u;
                // Glyph 0x20 is in column 0 of row 2, so its cell starts at (0, 36). The assertion
                // ends the test at the first wrong pixel instead of reporting up to 216 of them.
                ASSERT_EQ(atlas_pixel(atlas, 12 * (0x20 % 16) + x, 18 * (0x20 / 16) + y),
                          osd_font::pixel_rgba(v));
            }
    }
}

TEST(OsdFont, McmTextConverts) {
    // Every byte value in some glyph, padding dropped; as published (CR LF, no final line end)
    // and in the other line ends.
    std::vector<std::uint8_t> font = test_support::made_font(3);
    // The 256 values fill glyphs 0 to 3 and most of glyph 4, so they also cross glyph borders,
    // where the padding lines of the text are dropped.
    for (std::size_t i = 0; i < 256; ++i)
        font[i] = static_cast<std::uint8_t>(i);
    // 7 header characters, then 16,384 data lines of 8 digits, each with a CR LF before it: 7 +
    // 16,384 * 10.
    EXPECT_EQ(test_support::mcm_text(font).size(), 163'847u); // the published files' size
    struct Case {
        const char* name;
        const char* line_end;
        bool final_line_end;
    };
    const Case cases[] = {
        {"CR LF, none after the last line (as published)", "\r\n", false},
        {"CR LF after the last line", "\r\n", true},
        {"LF", "\n", false},
        {"LF after the last line", "\n", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto bin =
            osd_font::from_mcm(test_support::mcm_text(font, c.line_end, c.final_line_end));
        ASSERT_TRUE(bin.has_value()) << bin.error();
        EXPECT_EQ(*bin, font);
    }
}

TEST(OsdFont, McmTextIsReadStrictly) {
    const std::string good = test_support::mcm_text(test_support::made_font(0));
    const std::size_t first_data = good.find('\n') + 1; // start of line 2
    const auto replace_line = [&](std::size_t number, const std::string& with) {
        std::size_t at = 0;
        for (std::size_t n = 1; n < number; ++n)
            at = good.find('\n', at) + 1;
        std::string text = good;
        text.replace(at, good.find('\r', at) - at, with);
        return text;
    };
    struct Case {
        const char* name;
        std::string text;
        const char* says; // a part of the error
    };
    const Case cases[] = {
        {"empty", "", "empty"},
        {"another header", "MAX7457" + good.substr(7), "line 1"},
        {"header with a byte order mark", "\xEF\xBB\xBF" + good, "line 1"},
        {"header only", "MAX7456\r\n", "after 0 of 16384"},
        {"one data line short", good.substr(0, good.rfind("\r\n")), "after 16383 of 16384"},
        {"one data line too many", good + "\r\n01010101", "line 16386"},
        {"a blank line after the last", good + "\r\n\r\n", "line 16386"},
        {"seven digits", replace_line(2, "0101010"), "line 2 "},
        {"nine digits", replace_line(100, "010101010"), "line 100 "},
        {"a digit 2", replace_line(16385, "01010102"), "line 16385 "},
        {"a blank inside", replace_line(7, "0101 101"), "line 7 "},
        {"a lone CR as line end", good.substr(0, first_data - 2) + "\r" + good.substr(first_data),
         "line 1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto bin = osd_font::from_mcm(c.text);
        ASSERT_FALSE(bin.has_value());
        EXPECT_NE(bin.error().find(c.says), std::string::npos) << bin.error();
    }
}

TEST(OsdFont, GlyphUvAndNames) {
    // The sheet has 16 by 16 cells, each 1/16 = 0.0625 wide and high, which a float holds exactly,
    // so plain equality works. 0x11 is column 1, row 1.
    EXPECT_EQ(osd_font::glyph_uv(0), (osd_font::GlyphUv{0, 0, 0.0625f, 0.0625f}));
    EXPECT_EQ(osd_font::glyph_uv(0x11), (osd_font::GlyphUv{0.0625f, 0.0625f, 0.125f, 0.125f}));
    EXPECT_EQ(osd_font::glyph_uv(0xFF), (osd_font::GlyphUv{0.9375f, 0.9375f, 1.0f, 1.0f}));
    EXPECT_EQ(osd_font::texture_name(4), "osd_font_4");
}

// Counts textures and remembers the order of creation and release.
class FakeManager final : public views::osd::TextureManager {
public:
    std::vector<std::string> events;
    std::map<std::string, int> alive_by_name;
    int alive = 0;
    int created = 0;
    // While set, create() returns null and leaves the counts and events alone.
    bool fail = false;

    std::unique_ptr<views::osd::Texture> create(std::string_view name,
                                                std::span<const std::uint8_t> rgba,
                                                std::size_t width, std::size_t height) override {
        if (fail) return nullptr;
        EXPECT_EQ(width, 192u);
        EXPECT_EQ(height, 288u);
        EXPECT_EQ(rgba.size(), 192u * 288u * 4u);
        // Counted before use, so the first serial is 1 and no texture's id equals the null that
        // stands for a failure.
        ++created;
        events.push_back("create " + std::string(name));
        return std::make_unique<Tex>(*this, std::string(name), created);
    }

private:
    // Reports its own birth and end to the manager it refers to, which is why the tests declare
    // the manager before the cache.
    class Tex final : public views::osd::Texture {
    public:
        Tex(FakeManager& m, std::string name, int serial)
            : m_(m), name_(std::move(name)), serial_(serial) {
            ++m_.alive;
        }
        ~Tex() override {
            --m_.alive;
            m_.events.push_back("release " + name_);
        }
        ImTextureID id() const override {
            return reinterpret_cast<ImTextureID>(static_cast<std::intptr_t>(serial_));
        }

    private:
        FakeManager& m_;
        std::string name_;
        int serial_;
    };
};

// The font of `index` for the cache.
osd_font::Font font_of(std::size_t index) {
    // Clamped first, so that indexes such as 7 or 9 stay within the list of fonts.
    return *osd_font::check_font(test_support::test_fonts()[osd_font::clamp_index(index)]);
}

TEST(OsdFontCache, ClampsAndKeepsTheTexture) {
    FakeManager manager;
    {
        views::osd::FontCache cache;
        EXPECT_FALSE(cache.has_texture());
        const ImTextureID first = cache.texture(manager, 7, font_of(7));
        EXPECT_EQ(manager.events, std::vector<std::string>{"create osd_font_4"});
        EXPECT_EQ(cache.font(), 4u);
        // 5, 7 and 9 all clamp to 4, so the texture is found again and nothing is created.
        EXPECT_EQ(cache.texture(manager, 5, font_of(5)), first);
        EXPECT_EQ(cache.texture(manager, 9, font_of(9)), first);
        EXPECT_EQ(manager.created, 1);
    }
    EXPECT_EQ(manager.alive, 0); // dropping the cache frees its texture
}

TEST(OsdFontCache, ReplacesTextureAfterMakingTheNewOne) {
    FakeManager manager;
    views::osd::FontCache cache;
    cache.texture(manager, 0, font_of(0));
    cache.texture(manager, 1, font_of(1));
    EXPECT_EQ(manager.alive, 1);
    // Only one texture is kept, so going back to font 0 creates it anew, the third in all.
    cache.texture(manager, 0, font_of(0));
    EXPECT_EQ(manager.created, 3);
    EXPECT_EQ(manager.alive, 1);
    EXPECT_EQ(manager.events, (std::vector<std::string>{"create osd_font_0", "create osd_font_1",
                                                        "release osd_font_0", "create osd_font_0",
                                                        "release osd_font_1"}));
}

TEST(OsdFontCache, FailedTextureKeepsTheOldOneAndRetries) {
    FakeManager manager;
    views::osd::FontCache cache;
    const ImTextureID first = cache.texture(manager, 2, font_of(2));
    manager.fail = true;
    EXPECT_EQ(cache.texture(manager, 3, font_of(3)), nullptr);
    EXPECT_EQ(cache.font(), 2u);
    // Still served while creation fails, because the texture of font 2 was never released and
    // needs no new one.
    EXPECT_EQ(cache.texture(manager, 2, font_of(2)), first);
    manager.fail = false;
    // The failure is not remembered: the next call for font 3 tries again and then replaces the
    // old texture.
    EXPECT_NE(cache.texture(manager, 3, font_of(3)), nullptr);
    EXPECT_EQ(cache.font(), 3u);
    EXPECT_EQ(manager.alive, 1);
}

} // namespace

} // namespace periph_osd_font_test
