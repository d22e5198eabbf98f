/*
 * Looks up where a label was drawn and clicks that point through the fixture, or returns a failure
 * that carries the frame's text and runs no frames.
 */
#include "click.hpp"

#include "text_locator.hpp"

namespace test_support {

namespace {

::testing::AssertionResult click_at(ImGuiFixture& ui, ImVec2 at, const ImGuiFixture::Body& body,
                                    Frames frames) {
    if (frames == Frames::raw)
        ui.raw_click(at, body);
    else
        ui.click(at, body);
    // Success says that the label was found and the click frames ran; whether the view reacted is
    // for the caller to check.
    return ::testing::AssertionSuccess();
}

} // namespace

::testing::AssertionResult click_text(ImGuiFixture& ui, std::string_view label,
                                      const ImGuiFixture::Body& body, int occurrence,
                                      Frames frames) {
    const auto at = text_centre(label, occurrence);
    if (!at) {
        auto failure = ::testing::AssertionFailure() << "not drawn: " << label;
        // The default, 0, is left out of the message; asking for the last one prints "(occurrence
        // -1)".
        if (occurrence != 0) failure << " (occurrence " << occurrence << ")";
        return failure << "\n" << ui.text();
    }
    return click_at(ui, *at, body, frames);
}

::testing::AssertionResult click_text_in_row(ImGuiFixture& ui, std::string_view label,
                                             std::string_view row, const ImGuiFixture::Body& body,
                                             Frames frames) {
    const auto at = text_centre_in_row(label, row);
    if (!at)
        return ::testing::AssertionFailure() << "not drawn: " << label << " in " << row << "\n"
                                             << ui.text();
    return click_at(ui, *at, body, frames);
}

} // namespace test_support
