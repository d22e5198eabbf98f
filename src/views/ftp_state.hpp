#pragma once
// The FTP tab's state as far as the shell touches it: the target the tab addresses.
#include <cstdint>
#include <utility>

namespace views::ftp {

struct FtpUiState {
    // System id and component id of the FTP target; system id 0 means none chosen.
    std::pair<std::uint8_t, std::uint8_t> ftp_target{0, 1};
};

} // namespace views::ftp
