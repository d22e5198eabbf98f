#pragma once
// Whether the frame just drawn is still settling. Dear ImGui measures what a window or a table
// holds on the frames where it appears and lays it out from that on the frames after: a table
// with fitted columns shows them cut to a few letters on its first frame, a pop-up is hidden on
// its first. A frame drawn because of input is followed by another anyway; one drawn because a
// worker answered is not, so the window asks for the few frames that settle what appeared.
namespace widgets {

// True when a window or table drawn in the last frame changes its layout on the next frames.
// Call between frames, or after the frame's drawing and before the next NewFrame.
bool layout_settling();

} // namespace widgets
