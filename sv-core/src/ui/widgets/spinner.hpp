#pragma once
// A turning arc at the cursor, `size` points square, in the text colour: "something is running".
// It only turns while frames are drawn; callers that show it ask for regular redraws.
namespace widgets {

void spinner(float size);

} // namespace widgets
