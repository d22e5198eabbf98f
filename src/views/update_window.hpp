#pragma once
// The "Software Update" window: what the self-update has to say at its status (an offered
// release with its notes, the download's progress, a downloaded or installed release, a failure)
// and its buttons, which leave as outcomes that the application applies.
#include "update/records.hpp"
#include "views/outcome.hpp"

#include <optional>
#include <string>
#include <variant>

namespace views::update_window {

struct Download {
    bool operator==(const Download&) const = default;
};
// "Later", "OK", "Close" and the window's close button: the window hides, the status stays.
struct Hide {
    bool operator==(const Hide&) const = default;
};
struct Skip {
    bool operator==(const Skip&) const = default;
};
struct Install {
    bool operator==(const Install&) const = default;
};

using OwnOutcome = std::variant<Download, Hide, Skip, Install>;
using Outcomes = views::Outcomes<Download, Hide, Skip, Install>;

inline constexpr float width = 340;

// "42.5%": the fraction times 100 in plain decimal form.
std::string percent_text(float fraction);

// Draws the window for one frame, floating above the panels. While a download or an installation
// runs it asks for another frame soon (the progress bar, the spinner).
Outcomes draw(const update::UpdateStatus& status,
              const std::optional<update::UpdateManifest>& offer);

} // namespace views::update_window
