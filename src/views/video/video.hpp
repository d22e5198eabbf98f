#pragma once
// The Video tab: the settings (device, picture size, brightness, contrast, saturation, the ffmpeg
// program), Rec/Stop, the status line with the screenshot button, and the picture, which a corner
// drag resizes. It reads the video engine's status and returns the engine's requests; the
// decisions are in video_model.hpp.
#include "util/clock.hpp"
#include "video/engine.hpp"
#include "views/outcome.hpp"
#include "views/video/state.hpp"

#include <string>

namespace views::video {

using Outcomes = views::Outcomes<::video::Request>;

struct TabInputs {
    const ::video::Status& status;
    timebase::SteadyTime now;
};

// `ffmpeg_text` is the typed program path (saved with the preferences).
Outcomes draw(VideoUi& ui, std::string& ffmpeg_text, const TabInputs& in);

} // namespace views::video
