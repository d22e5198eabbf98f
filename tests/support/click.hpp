#pragma once
// Clicks a label where the last frame drew it: the way a view test presses a button, a chip or a
// list entry by its text. When the label was not drawn the result fails with the label and the
// frame's text, and nothing is clicked:
//
//     ASSERT_TRUE(test_support::click_text(ui, "Fetch Parameters", body));
#include "imgui_fixture.hpp"

#include <cstdint>
#include <gtest/gtest.h>
#include <string_view>

namespace test_support {

// How the click's frames run: in the fixture's host window (`ImGuiFixture::click`), or without
// it (`ImGuiFixture::raw_click`) for a body that lays out windows of its own.
enum class Frames : std::uint8_t { hosted, raw };

// Clicks the centre of the `occurrence`-th place where `label` was drawn in the last frame
// (drawing order; -1 is the last), running the 3 click frames with `body`.
::testing::AssertionResult click_text(ImGuiFixture& ui, std::string_view label,
                                      const ImGuiFixture::Body& body, int occurrence = 0,
                                      Frames frames = Frames::hosted);

// Clicks the first place where `label` was drawn on the line of `row` and right of it (short
// labels such as "ON" also occur inside other words).
::testing::AssertionResult click_text_in_row(ImGuiFixture& ui, std::string_view label,
                                             std::string_view row, const ImGuiFixture::Body& body,
                                             Frames frames = Frames::hosted);

} // namespace test_support
