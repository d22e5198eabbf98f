// The Video tab through the whole window: the real video engine over a fake capture device and a
// script in place of ffmpeg.
#include "../../video/video_fakes.hpp"
#include "../whole_window.hpp"
#include "app/services/video_service.hpp"

#include <algorithm>
#include <gtest/gtest.h>

namespace app_tabs_video_test {

namespace {

using namespace std::chrono_literals;

// Stands in for the OpenGL textures: keeps the size of the last picture uploaded.
class FrameTextures final : public map::TextureFactory {
public:
    struct Texture final : map::MapTexture {
        ImTextureID id() const override { return reinterpret_cast<ImTextureID>(std::intptr_t{7}); }
    };
    std::shared_ptr<map::MapTexture> create(const image::RgbaImage& image,
                                            std::string_view name) override {
        last = {image.w, image.h};
        names.emplace_back(name);
        return std::make_shared<Texture>();
    }
    std::pair<std::uint32_t, std::uint32_t> last{0, 0};
    std::vector<std::string> names;
};

// Made before the window, which is built with them.
struct VideoFakes {
    std::shared_ptr<video_test::Feed> feed = std::make_shared<video_test::Feed>();
    std::shared_ptr<FrameTextures> textures = std::make_shared<FrameTextures>();
};

class VideoTab : public VideoFakes, public app_test::WholeWindow {
protected:
    VideoTab()
        : WholeWindow([this](app_test::AppFixture& f) {
              video::EngineDeps deps;
              deps.clock = &f.clock;
              deps.make_source = video_test::fake_sources(feed);
              deps.list_devices = [] {
                  return std::vector<video::CaptureDevice>{{"USB Video", 0}};
              };
              deps.spawn = jobs::in_place();
              deps.recorder_limits = {.finish = 120s}; // the fake ffmpeg ends once fed
              const std::filesystem::path rec = f.tmp.path() / "rec";
              deps.recordings_dir = [rec] { return rec; };
              f.services.video = app::engine_video_service(std::move(deps));
              f.services.map_config.texture_factory = textures;
          }) {
        a.shell.active_tab = app::Tab::Video;
    }

    bool logged(std::string_view text) const {
        for (const auto& line : a.console.lines)
            if (line.text == text) return true;
        return false;
    }
};

// The main road: settings, Refresh finds the device, Test finds ffmpeg, Rec shows the picture and
// records it from the first frame, a screenshot is written, Stop finishes the file.
TEST_F(VideoTab, RecordsTheDevicesPictureAndTakesAScreenshot) {
    frames();
    EXPECT_TRUE(drew("To use Video:"));
    click("Settings");
    EXPECT_TRUE(drew("No AV to USB device found"));
    click("Refresh");
    frames();
    EXPECT_TRUE(logged("Found 1 video device(s)"));
    EXPECT_TRUE(drew("USB Video"));

    const auto sink = f.tmp.path() / "sink";
    const auto fake = video_test::script(f.tmp.path(), "ffmpeg", "cat > '" + sink.string() + "'");
    a.video.ffmpeg_path = fake.string(); // as typed
    click("Test");
    frames();
    EXPECT_TRUE(logged("ffmpeg OK: " + fake.string()));

    click("Rec");
    EXPECT_TRUE(logged("Recording USB: USB Video"));
    EXPECT_TRUE(drew("Stop"));
    feed->push(video_test::grey_frame(32, 24, 120));
    // "LIVE" shows once the device streams; the picture once its first frame is in.
    ASSERT_TRUE(wait_for([&] { return !textures->names.empty(); }));
    frames();
    EXPECT_TRUE(drew("LIVE"));
    EXPECT_EQ(textures->last, (std::pair<std::uint32_t, std::uint32_t>{32, 24}));
    EXPECT_TRUE(drew("⏺ REC"));
    const auto out = f.tmp.path() / "rec" / video::recording_file_name(1'700'000'000);
    EXPECT_TRUE(logged("Saving to " + out.string()));

    click("Screenshot");
    frames();
    const auto shot = f.tmp.path() / "rec" / video::screenshot_file_name(1'700'000'000);
    EXPECT_TRUE(logged("Screenshot saved: " + shot.string()));
    EXPECT_TRUE(std::filesystem::exists(shot));

    click("Stop");
    ASSERT_TRUE(
        wait_for([&] { return logged("Recording saved: " + out.string() + " (0:00:00)"); }));
    EXPECT_EQ(video_test::read_file(sink).size(), 32u * 24 * 4);
    EXPECT_TRUE(drew("Rec"));
    EXPECT_FALSE(a.video.ui.frame_texture.has_value());
}

// Without a scan there is nothing to record.
TEST_F(VideoTab, RecWaitsForADevice) {
    frames();
    const auto status = a.services.video->status();
    EXPECT_TRUE(status.devices.empty());
    EXPECT_FALSE(status.active());
    click("Rec");
    EXPECT_FALSE(a.services.video->status().active());
}

// Without a device the picture settings and Screenshot cannot act: they are drawn disabled, take
// no click and say why on hover; once Refresh finds a device the settings act, and Screenshot waits
// for a picture.
TEST_F(VideoTab, WithoutADeviceThePictureSettingsAndScreenshotSayWhyTheyAreOff) {
    frames();
    click("Settings");
    const ImVec2 brightness = test_support::expect_text_centre(f.ui, "0%");
    const ImVec2 right_of_centre(brightness.x + 100, brightness.y);
    click_at(right_of_centre);
    frames();
    EXPECT_EQ(a.video.ui.brightness, 0);
    f.ui.set_mouse_pos(brightness);
    frames();
    EXPECT_TRUE(drew("No capture device: brightness, contrast and saturation act on its picture"))
        << f.ui.text();

    f.ui.set_mouse_pos(test_support::expect_text_centre(f.ui, "Screenshot"));
    frames();
    EXPECT_TRUE(drew("No capture device, so no picture to save")) << f.ui.text();
    click("Screenshot");
    frames();
    for (const auto& line : a.console.lines)
        EXPECT_EQ(line.text.find("Screenshot"), std::string::npos) << line.text;

    click("Refresh");
    frames();
    ASSERT_TRUE(logged("Found 1 video device(s)"));
    click_at(right_of_centre);
    frames();
    EXPECT_GT(a.video.ui.brightness, 0);
    f.ui.set_mouse_pos(test_support::expect_text_centre(f.ui, "Screenshot"));
    frames();
    EXPECT_TRUE(drew("No picture yet: Rec starts the preview")) << f.ui.text();
}

// Made before the window, whose start-up already asks for a check.
struct HeldChecks {
    std::vector<jobs::Job> held;
};

// The ffmpeg checks wait until the test answers them, as on a machine too busy to answer soon.
class SlowFfmpegCheck : public HeldChecks, public app_test::WholeWindow {
protected:
    SlowFfmpegCheck()
        : WholeWindow([this](app_test::AppFixture& f) {
              video::EngineDeps deps;
              deps.clock = &f.clock;
              deps.list_devices = [] { return std::vector<video::CaptureDevice>{}; };
              deps.spawn = [this](std::string_view name, jobs::Job job) -> Result<void> {
                  if (name == "ffmpeg-check")
                      held.push_back(std::move(job));
                  else
                      jobs::run(name, job);
                  return {};
              };
              deps.resolve_ffmpeg = [](const std::string&) -> Result<std::string> {
                  return fail("it exited with status 3");
              };
              f.services.video = app::engine_video_service(std::move(deps));
          }) {
        a.shell.active_tab = app::Tab::Video;
    }

    void answer() {
        for (auto& job : std::exchange(held, {}))
            job();
        frames();
    }
};

// Until the program answers, the path is being checked, not missing; a refusal says why.
TEST_F(SlowFfmpegCheck, TheTabSaysCheckingUntilTheAnswerAndThenWhy) {
    frames();
    click("Settings");
    frames();
    ASSERT_EQ(held.size(), 1u); // the check at start
    EXPECT_TRUE(drew("Checking ffmpeg..."));
    EXPECT_FALSE(drew("✗"));
    answer();
    EXPECT_FALSE(drew("Checking ffmpeg..."));
    const auto cross = test_support::text_centre("✗");
    ASSERT_TRUE(cross);
    f.ui.set_mouse_pos(*cross);
    frames(3);
    EXPECT_TRUE(drew("recording disabled (preview still works)"));
    EXPECT_TRUE(drew("it exited with status 3"));
    f.ui.set_mouse_pos(ImVec2(-100, -100));

    click("Test");
    frames();
    EXPECT_TRUE(drew("Checking ffmpeg..."));
    answer();
    const std::string refused =
        "ffmpeg not found at '" + a.video.ffmpeg_path + "': it exited with status 3";
    EXPECT_TRUE(std::ranges::any_of(a.console.lines,
                                    [&](const auto& line) { return line.text == refused; }));
    EXPECT_TRUE(drew("✗"));
}

} // namespace

} // namespace app_tabs_video_test
