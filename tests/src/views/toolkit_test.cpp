/*
 * Exercises the shared helpers that the tabs draw with: reading parameters, ranking severities,
 * ageing reports, fitting text to a width, gating on parameters and keeping text buffers. The pure
 * functions run over tables of cases, with a trace naming the case that failed. The drawing ones
 * run inside a fixture frame, and the checks then look at the text, positions and colours which
 * that frame left behind. Clicks go through the same body that drew the widget, so a result
 * reaches the test through the variables the body captures.
 */
#include "click.hpp"
#include "imgui_fixture.hpp"
#include "text_locator.hpp"
#include "views/toolkit.hpp"

#include <cmath>
#include <gtest/gtest.h>
#include <limits>

namespace views_toolkit_test {

namespace {

namespace tk = views::toolkit;

constexpr float nan = std::numeric_limits<float>::quiet_NaN();
constexpr float inf = std::numeric_limits<float>::infinity();

// The table holds the single name "P", so a lookup of another name tests absence.
protocol::ParamTable params_with(float value) {
    protocol::ParamTable params;
    params["P"].value = value;
    return params;
}

// Each value is read by name from a table and converted directly, and both ways have to agree. The
// signed read clamps to the int32 range and the mask read to 0..4294967295, so the two differ
// between the limits: 3e9 gives 2147483647 signed but 3000000000 as a mask, while -2.9 gives -2
// signed and 0 as a mask. NaN reads 0 in both.
TEST(ToolkitParams, IntegerReadTruncatesAndSaturates) {
    struct Case {
        const char* name;
        float value;
        std::int32_t want_i32;
        std::uint32_t want_mask;
    };
    // The lowest int32 is written as -2147483647 - 1 because 2147483648 does not fit an int before
    // the minus is applied. The device id is below 2^24, so a float holds it exactly.
    const Case cases[] = {
        {"NaN", nan, 0, 0},
        {"plus infinity", inf, 2147483647, 4294967295u},
        {"minus infinity", -inf, -2147483647 - 1, 0},
        {"3e9", 3e9f, 2147483647, 3000000000u},
        {"-3e9", -3e9f, -2147483647 - 1, 0},
        {"6e9 past the mask", 6e9f, 2147483647, 4294967295u},
        {"2.9 truncates", 2.9f, 2, 2},
        {"-2.9 truncates toward zero", -2.9f, -2, 0},
        {"-0.4", -0.4f, 0, 0},
        {"a 24-bit device id", 97539.0f, 97539, 97539u},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto params = params_with(c.value);
        EXPECT_EQ(tk::param_i32(params, "P"), c.want_i32);
        EXPECT_EQ(tk::param_u32_mask(params, "P"), c.want_mask);
        EXPECT_EQ(tk::as_i32(c.value), c.want_i32);
        EXPECT_EQ(tk::as_u32_mask(c.value), c.want_mask);
    }
}

// "P" holds 1.5, which is not zero, so an empty result for "p" or "P " can only come from the name
// not matching. The empty name in an empty table is covered as well.
TEST(ToolkitParams, AbsentAndExactNames) {
    const auto params = params_with(1.5f);
    EXPECT_EQ(tk::param_value(params, "P"), 1.5f);
    EXPECT_FALSE(tk::param_value(params, "p")); // exact, case-sensitive
    EXPECT_FALSE(tk::param_value(params, "P "));
    EXPECT_FALSE(tk::param_i32(params, "Q"));
    EXPECT_FALSE(tk::param_u32_mask(params, "Q"));
    EXPECT_FALSE(tk::param_value(protocol::ParamTable{}, ""));
}

TEST(ToolkitColours, MostSevereWins) {
    using enum tk::Severity;
    struct Case {
        tk::Severity a, b, want;
    };
    // Mixed pairs are listed in both orders for Good with Warning and for Warning with Fault,
    // since the result must not depend on which argument comes first.
    const Case cases[] = {{Good, Good, Good},       {Good, Warning, Warning},
                          {Warning, Good, Warning}, {Warning, Fault, Fault},
                          {Fault, Warning, Fault},  {Fault, Good, Fault}};
    for (const auto& c : cases) {
        // The trace is a times ten plus b, which tells the pairs apart without naming the
        // enumerators.
        SCOPED_TRACE(static_cast<int>(c.a) * 10 + static_cast<int>(c.b));
        EXPECT_EQ(tk::most_severe(c.a, c.b), c.want);
    }
    // An empty list ranks as Good. In the longer list Fault sits in the middle, so returning the
    // first or the last entry would fail.
    EXPECT_EQ(tk::most_severe({}), Good);
    EXPECT_EQ(tk::most_severe({Good, Fault, Warning}), Fault);
    EXPECT_EQ(tk::colour_of(Good), theme::rgb(60, 180, 60));
    EXPECT_EQ(tk::colour_of(Warning), theme::rgb(220, 180, 40));
    EXPECT_EQ(tk::colour_of(Fault), theme::rgb(220, 50, 50));
}

// A source is silent once it reported and its newest report is more than 3 s old: 3.0 s still
// counts, a millisecond later not; before the first report it is not silent (there is nothing to
// be silent about), and each kind of report ages on its own.
TEST(ToolkitFreshness, SilentPastThreeSecondsAfterAReport) {
    using namespace std::chrono_literals;
    using protocol::Report;
    // A day past the epoch leaves room to subtract every age in the table.
    const protocol::Instant now = protocol::Instant{} + 24h;
    struct Case {
        const char* what;
        Report report;
        std::optional<std::chrono::milliseconds> age; // none: never reported
        // Expected seconds since the report, or none when the source does not count as silent.
        std::optional<float> silent;
    };
    // The last case has an age of -5 ms, so now - age lies 5 ms after now: a report that arrived
    // later than the frame's time must not read as silent.
    const Case cases[] = {
        {"GPS 1 just now", Report::Gps1, 0ms, std::nullopt},
        {"GPS 1 at 3.0 s", Report::Gps1, 3000ms, std::nullopt},
        {"GPS 1 at 3.001 s", Report::Gps1, 3001ms, 3.001f},
        {"GPS 2 at 42 s", Report::Gps2, 42000ms, 42.0f},
        {"EKF at 3.0 s", Report::Ekf, 3000ms, std::nullopt},
        {"EKF at 3.5 s", Report::Ekf, 3500ms, 3.5f},
        {"GPS 1 never", Report::Gps1, std::nullopt, std::nullopt},
        {"GPS 2 arriving after the frame's time", Report::Gps2, -5ms, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        protocol::FcState fc;
        // Left empty for a source that never reported. The conditional below selects one of the
        // three timestamp fields and assigns to it, so the other two stay unset.
        std::optional<protocol::Instant> at;
        if (c.age) at = now - *c.age;
        (c.report == Report::Gps1   ? fc.gps_raw_at
         : c.report == Report::Gps2 ? fc.gps2_raw_at
                                    : fc.ekf_report_at) = at;
        const std::optional<float> silent = tk::silent_for(fc, c.report, now);
        // Has to stop the test on a mismatch: the next line dereferences both optionals after
        // testing just one of them.
        ASSERT_EQ(silent.has_value(), c.silent.has_value());
        if (silent) EXPECT_NEAR(*silent, *c.silent, 1e-3f);
    }
    // One report's silence says nothing of another's.
    protocol::FcState fc;
    // GPS 1 is 10 s old and past the limit, GPS 2 is 1 s old, and the EKF has never reported, so
    // only the first may be silent.
    fc.gps_raw_at = now - 10s;
    fc.gps2_raw_at = now - 1s;
    EXPECT_TRUE(tk::silent_for(fc, Report::Gps1, now));
    EXPECT_FALSE(tk::silent_for(fc, Report::Gps2, now));
    EXPECT_FALSE(tk::silent_for(fc, Report::Ekf, now));

    // The age is shown in whole seconds, and without an age the word stands alone.
    EXPECT_EQ(tk::silent_text(42.4f), "silent 42s");
    EXPECT_EQ(tk::silent_text(3.001f), "silent 3s");
    EXPECT_EQ(tk::silent_text(std::nullopt), "silent");
}

TEST(ToolkitTick, MarksAndDrawing) {
    EXPECT_EQ(tk::tick_mark(true), (tk::Mark{"✔", tk::green}));
    EXPECT_EQ(tk::tick_mark(false), (tk::Mark{"—", tk::red}));
    // An unknown state gives the default mark, which is why the third cell below adds nothing to
    // the drawn text.
    EXPECT_EQ(tk::tick_mark(std::nullopt), tk::Mark{});

    test_support::ImGuiFixture ui;
    ui.frame([] {
        tk::tick_cell(true);
        tk::tick_cell(false);
        tk::tick_cell(std::nullopt);
    });
    EXPECT_TRUE(ui.drew_text("✔\n—"));
    // Green and red as readable on the theme.
    for (theme::Rgba colour : {tk::green, tk::red})
        EXPECT_GT(ui.vertex_count(ImGui::ColorConvertFloat4ToU32(theme::text_vec4(colour))), 0);
}

// Ten points a character, whatever its bytes.
float ten_per_character(std::string_view text) {
    // UTF-8 continuation bytes have the form 10xxxxxx and are skipped, so "é" (two bytes) and "…"
    // (three) each measure 10.
    float width = 0;
    for (unsigned char c : text)
        if ((c & 0xC0) != 0x80) width += 10;
    return width;
}

TEST(ToolkitFitWidth, CutsBetweenCharactersWithAnEllipsis) {
    struct Case {
        const char* name;
        std::string_view text;
        float width;
        std::string_view want;
    };
    // The ellipsis counts towards the width. "connected" measures 90: at 89 the ellipsis takes 10
    // and leaves 79, room for seven characters, hence "connect…". At 40 "no listener here" keeps
    // three characters, the third a blank that is dropped, giving "no…". With less room than the
    // ellipsis needs it is returned all the same, but an empty text stays empty.
    const Case cases[] = {
        {"fits", "connected", 90, "connected"},
        {"fits with room", "ready", 500, "ready"},
        {"one over", "connected", 89, "connect…"},
        {"cut", "error: send: Network is unreachable", 120, "error: send…"},
        {"blanks before the cut go", "no listener here", 40, "no…"},
        {"multi-byte characters stay whole", "ééééé", 40, "ééé…"},
        {"room for the ellipsis only", "status", 15, "…"},
        {"no room at all", "status", 0, "…"},
        {"empty", "", 0, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(tk::fit_width(c.text, c.width, ten_per_character), c.want);
    }
}

TEST(ToolkitFitWidth, DrawnTextStaysInTheCellAndSaysWhenItWasCut) {
    test_support::ImGuiFixture ui;
    // Both flags start at the opposite of what is expected, so the test fails if the table body
    // never runs.
    bool cut_long = false;
    bool cut_short = true;
    ui.frame([&] {
        // ImGui wants EndTable only after a BeginTable that returned true, so the early return
        // leaves it out.
        if (!ImGui::BeginTable("t", 2, ImGuiTableFlags_SizingFixedFit)) return;
        ImGui::TableSetupColumn(nullptr, ImGuiTableColumnFlags_WidthFixed, 80);
        ImGui::TableSetupColumn(nullptr, ImGuiTableColumnFlags_WidthFixed, 400);
        ImGui::TableNextRow();
        ImGui::TableSetColumnIndex(0);
        cut_long = tk::fitted_text("error: send: Network is unreachable", tk::red);
        // Taken directly after the text, before the next column is drawn, because the width is
        // checked once the frame is over.
        ui.remember("long");
        ImGui::TableSetColumnIndex(1);
        cut_short = tk::fitted_text("connected", std::nullopt);
        ImGui::EndTable();
    });
    EXPECT_TRUE(cut_long);
    EXPECT_FALSE(cut_short);
    EXPECT_LE(ui.rect("long").width(), 80);
    EXPECT_TRUE(ui.drew_text("…")) << ui.text();
    EXPECT_FALSE(ui.drew_text("unreachable"));
    EXPECT_TRUE(ui.drew_text("connected"));
}

TEST(ToolkitLabel, CentredOverTheArea) {
    test_support::ImGuiFixture ui;
    ui.frame([] { tk::centred_label("Connect a vehicle"); });
    const auto at = test_support::text_centre("Connect a vehicle");
    ASSERT_TRUE(at);
    EXPECT_NEAR(at->x, test_support::ImGuiFixture::default_width / 2, 4);
    EXPECT_NEAR(at->y, test_support::ImGuiFixture::default_height / 2, 4);
}

TEST(ToolkitParamsGate, ShowsProgressOrOffersTheFetch) {
    struct Case {
        const char* name;
        bool loading;
        std::uint16_t announced;
        bool with_params;
        tk::GateView view;
        const char* want;
        // Text that must not appear. For a load without an announced total this is "/", which
        // proves that no count such as 0/0 is drawn.
        const char* not_wanted;
    };
    const Case cases[] = {
        {"announced", true, 1200, false, tk::GateView::Loading, "Loading parameters… 0/1200",
         "Fetch Parameters"},
        {"not announced", true, 0, false, tk::GateView::Loading, "Loading parameters…", "/"},
        {"idle", false, 0, false, tk::GateView::Fetch, "Parameters required for this tab",
         "Loading"},
        {"present", false, 1, true, tk::GateView::Open, nullptr, "Parameters required"},
        {"present while loading", true, 9, true, tk::GateView::Open, nullptr, "Loading"},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        protocol::FcState fc;
        fc.connected = true;
        fc.params_loading = k.loading;
        fc.param_count = k.announced;
        // One parameter with default contents is enough to open the gate, even while the rest are
        // still loading.
        if (k.with_params) fc.params = protocol::ParamTable{{"SERIAL1_PROTOCOL", {}}};
        EXPECT_EQ(tk::gate_view(fc), k.view);
        test_support::ImGuiFixture ui;
        // Starts as Open so that Shown can only come from the call. Loading and Fetch both come
        // back as Shown.
        tk::ParamsGate gate = tk::ParamsGate::Open;
        ui.frames(2, [&] { gate = tk::params_gate(fc); });
        EXPECT_EQ(gate, k.with_params ? tk::ParamsGate::Open : tk::ParamsGate::Shown);
        if (k.want) {
            EXPECT_TRUE(ui.drew_text(k.want)) << ui.text();
        }
        EXPECT_FALSE(ui.drew_text(k.not_wanted)) << ui.text();
    }
}

TEST(ToolkitParamsGate, PromptSitsAThirdDownAndItsButtonAsksForTheParameters) {
    test_support::ImGuiFixture ui;
    protocol::FcState fc;
    fc.connected = true;
    views::Outcomes<> out;
    bool shown = false;
    const test_support::ImGuiFixture::Body body = [&] { shown = tk::params_gate_shown(fc, out); };
    ui.frames(2, body);
    EXPECT_TRUE(shown);
    const auto prompt = test_support::text_centre("Parameters required for this tab");
    ASSERT_TRUE(prompt) << ui.text();
    EXPECT_NEAR(prompt->x, test_support::ImGuiFixture::default_width / 2, 2) << "centred";
    EXPECT_GT(prompt->y, (test_support::ImGuiFixture::default_height - 16) / 3)
        << "a third of the way down";
    // Drawing the prompt requests nothing; the fetch goes out with the click below.
    EXPECT_TRUE(out.empty());

    ASSERT_TRUE(test_support::click_text(ui, "Fetch Parameters", body));
    EXPECT_EQ(out, (views::Outcomes<>{views::Send{protocol::Command::FetchParams{}}}));

    fc.params = protocol::ParamTable{{"SERIAL1_PROTOCOL", {}}};
    ui.frames(2, body);
    EXPECT_FALSE(shown) << "parameters held: the tab draws its body";
    EXPECT_EQ(ui.text(), "");
}

TEST(ToolkitParamsGate, OffsetIsAThirdOnAThirtySecondGrid) {
    struct Case {
        float height;
        float want;
    };
    // 100 / 3 is 33.333, or 1066.67 steps of 1/32; it lands on step 1067, which is 33.34375. A
    // negative height gives 0, not a negative offset.
    const Case cases[] = {{300, 100}, {100, 33.34375f}, {0, 0}, {-20, 0}};
    for (const Case& k : cases) {
        SCOPED_TRACE(k.height);
        EXPECT_FLOAT_EQ(tk::gate_offset(k.height), k.want);
    }
}

TEST(ToolkitTextBuffers, KeptPerWidgetAndContext) {
    test_support::ImGuiFixture first;
    const ImGuiID id = 0x1234;
    EXPECT_EQ(tk::find_text_buffer(id), nullptr);
    // The first call creates the buffer with "1500" and returns a reference to it, so the appended
    // "0" is stored and the next call finds "15000".
    tk::text_buffer(id, "1500") += "0";
    EXPECT_EQ(tk::text_buffer(id, "ignored"), "15000"); // kept, not re-initialised
    ASSERT_NE(tk::find_text_buffer(id), nullptr);
    {
        test_support::ImGuiFixture second; // another context has its own buffers
        EXPECT_EQ(tk::find_text_buffer(id), nullptr);
        tk::text_buffer(id, "x");
        // Dropping the id here must leave the first context's buffer alone, although the id is the
        // same.
        tk::drop_text_buffer(id);
    }
    // The second fixture has gone and its context with it, so the first one has to be made current
    // before the lookup.
    ImGui::SetCurrentContext(first.context());
    EXPECT_EQ(*tk::find_text_buffer(id), "15000");
    tk::drop_text_buffer(id);
    EXPECT_EQ(tk::find_text_buffer(id), nullptr);
}

} // namespace

} // namespace views_toolkit_test
