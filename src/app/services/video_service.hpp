#pragma once
// The video service over the video engine: V4L2 capture devices and the ffmpeg program in the
// program; tests hand in a fake capture source and scripts in place of ffmpeg.
#include "app/services/services.hpp"
#include "video/engine.hpp"

#include <memory>

namespace app {

// `deps.wake` is replaced: the engine wakes what `set_wake` is given.
std::unique_ptr<VideoService> engine_video_service(video::EngineDeps deps);

} // namespace app
