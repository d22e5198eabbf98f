// The video engine in the frame loop: its lines, the newest frame as a texture, and the Video
// tab's requests.
#include "app/app.hpp"

#include <utility>

namespace app {
void App::pump_video(Frame& frame) {
    video::Pumped pumped = services.video->pump(shell.active_tab == Tab::Video && !frame.hidden);
    for (protocol::ConsoleLine& line : pumped.lines)
        log(line.level, std::move(line.text));
    if (pumped.redraw_within) frame.request_repaint_after(*pumped.redraw_within);
    const video::Status& status = services.video->status();
    video.ui.stream_open = status.streaming;
    if (!status.has_frame) {
        video.texture.reset();
    } else if (pumped.new_frame && video.textures && !frame.hidden) {
        image::RgbaImage picture;
        picture.w = status.frame_width;
        picture.h = status.frame_height;
        picture.pixels = services.video->display_pixels();
        // The new texture exists before the old one is released.
        if (auto texture = video.textures->create(picture, "video_frame"))
            video.texture = std::move(texture);
    }
    if (video.texture)
        video.ui.frame_texture = video.texture->id();
    else
        video.ui.frame_texture.reset();
}

void App::process_video_request(const video::Request& request) {
    for (protocol::ConsoleLine& line : services.video->apply(request))
        log(line.level, std::move(line.text));
}

} // namespace app
