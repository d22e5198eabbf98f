#pragma once
// The FTP tab: the vehicle's files over MAVLink FTP in five sub-tabs (File Browser, Flight Logs,
// Lua Scripts, Missions, Parameters).
//
// `draw` is the tab for one frame, drawn into the current window; it returns the outcomes the
// application applies after drawing: file requests and parameter writes (`views::Send`) and the
// tab's file work (save a file through a dialog, pick the folder of a log batch, write a log, pick
// a file to upload or restore; state.hpp), whose answers come back in `FtpTabContext::answers`.
// The rules live in model.hpp; the drawing is split by area:
//   ftp.cpp          the frame, top bar, progress row, error and status lines
//   browser.cpp  File Browser
//   logs.cpp     Flight Logs
//   folders.cpp  Lua Scripts and Missions (one managed-folder table)
//   params.cpp   Parameters (backup and restore)
#include "views/ftp/model.hpp"
#include "views/ftp/state.hpp"

namespace views::ftp {

// Draws the tab into the current window; `ctx.results` and `ctx.answers` are consumed.
Outcomes draw(FtpUiState& state, FtpTabContext& ctx);

} // namespace views::ftp
