#pragma once
// What the Sharing tab asks the application to do.
#include <cstdint>

namespace views::sharing {

enum class Outcome : std::uint8_t {
    UrlCopied = 0,      // the viewer address was copied to the clipboard
    PairCodeCopied = 1, // a peer-to-peer pair code was copied
    Apply = 2,          // hand the edited output rows to the proxy router
    Start = 3,          // start the proxy router's outputs
    Stop = 4,           // stop them
};

} // namespace views::sharing
