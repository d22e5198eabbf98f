#pragma once
// The OSD fonts the preview draws with, held on the UI thread. A built-in font is there at once;
// any other is loaded by a font job (`load_font` of osd_font_sources.hpp on a short-lived thread)
// the first time the preview shows it, then kept for the run. A failed load is tried again once
// `retry_after` has passed and the font is still shown. A job holds only what it was given by
// value and a shared channel, so a store dropped meanwhile just loses the result.
#include "model/console.hpp"
#include "periph/osd_font.hpp"
#include "periph/osd_font_sources.hpp"
#include "util/channel.hpp"
#include "util/clock.hpp"
#include "util/jobs.hpp"

#include <array>
#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace osd_font {

inline constexpr std::chrono::seconds retry_after{60};

// How font jobs run: where they look, and how their closure is started (a thread in the program;
// tests run it in place). Without `spawn` only the built-in fonts are there.
struct FontLauncher {
    FontSources sources{};
    jobs::Starter spawn{};
};

// What the store has of one font.
struct FontStatus {
    enum class Kind { Ready, Loading, Failed };
    Kind kind = Kind::Loading;
    std::optional<Font> font{}; // Ready: valid while the store lives
    std::string error{};        // Failed
};

class FontStore {
public:
    FontStore() = default;
    explicit FontStore(FontLauncher launcher) : launcher_(std::move(launcher)) {}

    // Once per frame while the preview shows font `index` (clamped): takes the results of
    // finished jobs, then starts the load of that font unless it is built in, held, loading, or
    // failed less than `retry_after` before `now`. One console line per finished load.
    protocol::ConsoleLines update(std::size_t index, timebase::SteadyTime now);

    // Font `index` (clamped): Ready when built in or loaded; Failed with the reason of the last
    // load (or when it is not built in and nothing can load it); Loading otherwise, also before
    // the first `update` that asks for it.
    FontStatus status(std::size_t index) const;

private:
    using Channel = chan::Channel<Result<LoadedFont>>;
    struct Entry {
        std::vector<std::uint8_t> bytes{}; // the loaded font; empty until then
        std::optional<std::string> error{};
        timebase::SteadyTime failed_at{};
        std::shared_ptr<Channel> job{}; // the running load
    };
    void take_result(std::size_t index, timebase::SteadyTime now, protocol::ConsoleLines& notes);
    void start(std::size_t index, timebase::SteadyTime now);

    FontLauncher launcher_;
    std::array<Entry, font_count> entries_{};
};

// The preview's line about a font it cannot draw with: "Downloading OSD font clarity …" while it
// loads, "OSD font clarity is not available: {error}" after a failure; nothing once it is ready.
std::optional<std::string> status_text(const FontStatus& status, std::size_t index);

} // namespace osd_font
