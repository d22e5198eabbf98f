#pragma once
// The FTP tab's commands and the session loop's side of its FTP client: checks before an
// operation starts, creation of the client, cancelling a busy one, the first request, cancel and
// target selection, and copying the client's state and results into the snapshot.
//
// Every file-transfer frame is MAVLink 2. The client itself (replies, retries, results) is
// `mavlink_ftp::FtpBrowser`, a user of the link's request ledger like the parameter download.
#include "engine/loop_link.hpp"
#include "ftp/mavlink_ftp_browser.hpp"
#include "ftp/mavlink_ftp_ledger.hpp"
#include "model/command.hpp"
#include "model/protocol.hpp"
#include "util/result.hpp"

#include <cstdint>
#include <optional>
#include <string_view>

namespace engine {

using FtpBrowserSlot = std::optional<mavlink_ftp::FtpBrowser>;

// The failures of operations refused for the moment (the request may be made again shortly);
// both begin with "Could not start: ", which the FTP tab recognises.
inline constexpr std::string_view ftp_refused_param_download =
    "Could not start: the link is reading the vehicle's parameter or port file — try again";
inline constexpr std::string_view ftp_refused_no_vehicle =
    "Could not start: no vehicle selected yet — try again";

struct FtpCommandContext {
    LoopLink& link;
    protocol::FcState& state;
    std::uint8_t target_sys;         // 0 while no target is known
    protocol::BusKey& ftp_target;    // whom the client addresses (component 1 travels as 0)
    FtpBrowserSlot& browser;         // created by the first operation
    mavlink_ftp::RequestLedger& ftp; // the link's FTP requests, whoever sent them
    bool param_ftp_running;          // the parameter download's own FTP transfer runs
    protocol::Instant now;
};

// FtpListDir ... FtpRemoveDir, FtpCancel and SelectFtpTarget.
bool is_ftp_command(const protocol::Command& command);

// Handles one of them. Errors: the console line that ends the loop (a failed first request).
Result<void> handle_ftp_command(const protocol::Command& command, FtpCommandContext& cx);

// After the command drain: busy flag and progress into the snapshot, and queued results moved into
// `ftp_results` with an immediate publication (then emptied).
void hand_over_ftp_results(FtpBrowserSlot& browser, protocol::FcState& state, LoopLink& link);

// A FILE_TRANSFER_PROTOCOL reply the ledger matched to the client's running operation; its
// results go into `ftp_results` for the frame's own publication. Errors: the ending line.
Result<void> ftp_browser_frame(FtpCommandContext& cx, const mavlink_ftp::LedgerAnswer& answer);

// The end-of-pass step of the client: its lost requests asked again, the start of an operation
// that waited, and the time-out of a busy one. Errors: the ending line.
Result<void> ftp_browser_timeout(FtpCommandContext& cx);

} // namespace engine
