#pragma once
// The parameter download: the whole list into `params`, through the packed parameter file over
// MAVLink FTP when the autopilot offers it, else by the parameter protocol (one list request, or
// requests by index on UDP links), with retries while the vehicle is silent and gap fills for what
// was lost; then a one-off read of the vehicle's serial-port labels and a one-off request of its
// identity messages.
//
// The functions below are the download's steps at their places in the session loop: the commands
// that start, cancel or re-target it, the PARAM_VALUE and FILE_TRANSFER_PROTOCOL frames of the
// receive path, and the end-of-pass timer steps. A step that fails to write returns the console
// line that ends the loop.
#include "engine/loop_link.hpp"
#include "engine/param_writes.hpp"
#include "ftp/mavlink_ftp_browser.hpp"
#include "ftp/mavlink_ftp_download.hpp"
#include "ftp/mavlink_ftp_ledger.hpp"
#include "ftp/mavlink_ftp_param_pck.hpp"
#include "model/protocol.hpp"
#include "util/result.hpp"

#include <chrono>
#include <cstdint>
#include <deque>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace engine {

using namespace std::chrono_literals;

// How the list is pulled, fixed per link: one list request (serial, TCP, replay, remote), or
// requests by index (UDP links, where a streamed list loses too much).
enum class ParamMode : std::uint8_t { List, ByIndex };

inline constexpr std::uint8_t param_max_retries = 4;
inline constexpr std::int64_t param_retry_secs = 2;
// Gap fills go on while they bring parameters; the download ends with parameters missing only
// after this many fills in a row brought none.
inline constexpr std::uint8_t param_max_barren_fills = 5;
inline constexpr std::int64_t gap_fill_list_secs = 2;
// List mode: a fill that has brought answers is followed by the next as soon as the whole fill is
// answered, or once no PARAM_VALUE came for this long. One fill of ten is in flight at a time, so
// a slow radio is never asked for more than it carries.
inline constexpr auto gap_fill_list_quiet = 300ms;
// List mode: a list request that brought no stream of PARAM_VALUE (the count became known through
// a retry's read alone) is sent again after this long, at most `param_max_retries` times.
inline constexpr auto list_stream_wait = 2s;
// By-index mode: the next gap fill starts as soon as every read of the last one (or of the sweep)
// is settled, or once no read went out and no PARAM_VALUE came for this long: the reads still
// unanswered then count as lost.
inline constexpr auto gap_fill_index_wait = 500ms;
inline constexpr std::size_t gap_fill_list_batch = 10;
// By-index reads of the sweep per pass; the sweep waits for no answer.
inline constexpr std::uint16_t param_index_window = 5;
// By-index gap fills keep at most this many reads unanswered (the sweep's included): each answer
// lets the next read go out. A 57,600-baud radio carries about 27 PARAM_VALUE (~37 bytes each)
// in a round trip of 80 ms each way, and a lost read holds its place until a later answer shows
// it lost, so a few more keep such a link busy; what can be unanswered (~0.9 KB of reads, ~1.2
// KB of answers) still fits a radio's buffers.
inline constexpr std::size_t gap_fill_in_flight = 32;
// By-index windows starting at a multiple of this are logged.
inline constexpr std::uint16_t param_index_log_every = 100;
// By-index gap fills are announced on fills 1, 11, 21, ...
inline constexpr std::uint16_t gap_fill_log_every = 10;

// The download's state for one connection.
struct ParamDownload {
    protocol::Instant last_param_activity{}; // last request sent or PARAM_VALUE received
    std::uint8_t param_retries = 0;
    std::uint32_t gap_fills = 0;      // gap fills made in this download
    std::uint8_t barren_fills = 0;    // fills in a row that brought no new parameter
    std::size_t received_at_fill = 0; // entries of `params` when the last fill started
    // List mode: the indices the last fill asked for.
    std::vector<std::uint16_t> fill_asked;
    // List mode: when the last list request went out, whether a stream answered it, and the
    // repeats of one that brought none.
    std::optional<protocol::Instant> list_sent_at;
    bool list_streamed = false;
    std::uint8_t list_repeats = 0;
    std::uint16_t next_param_index = 0; // by-index mode: first index not yet requested
    // By-index mode: the indices of the running gap fill, requested from `fill_next` on as the
    // answers make room.
    std::vector<std::uint16_t> fill_queue;
    std::size_t fill_next = 0;
    // By-index mode: the reads of the sweep and of the gap fills not yet settled, in the order
    // they went out. Answers come back in that order, so an answer settles its own read and the
    // ones before it, which were lost.
    std::deque<std::uint16_t> unanswered;
    std::size_t lost_reads = 0; // reads settled unanswered since the last fill began
    // The packed file or the UART labels (it may wait a moment before its first request, while a
    // stream an ended transfer asked for is still coming).
    std::optional<mavlink_ftp::FtpDownload> param_ftp;
    bool param_ftp_is_uarts = false;
    bool uarts_tried = false;
    bool metadata_requested = false;
};

using FtpBrowserSlot = std::optional<mavlink_ftp::FtpBrowser>;

// What the steps read and write of the loop.
struct ParamContext {
    LoopLink& link;
    protocol::FcState& state;
    std::uint8_t target_sys;        // 0 while no target is known
    protocol::BusKey& param_target; // whose parameters are fetched
    bool& fetch_active;             // a download runs
    ParamMode mode;
    FtpBrowserSlot& browser;         // the FTP tab's client, if any
    mavlink_ftp::RequestLedger& ftp; // the link's FTP requests, whoever sent them
    protocol::Instant now;
};

// The packed file or the UART labels is being read (or waits to start).
inline bool ftp_running(const ParamDownload& dl) {
    return dl.param_ftp.has_value();
}

// The end of a timer step or of a frame's handling.
enum class StepFlow : std::uint8_t { Continue, NextPass, SkipRest };

// ---- Starting, cancelling, re-targeting ----

// The first heartbeat of a new target (the loop has set `target_sys` and the target's system id in
// `param_target`): the packed-file download starts unless a download already runs.
Result<void> auto_fetch_params(ParamDownload& dl, ParamContext& cx);
// `Command::FetchParams`.
Result<void> fetch_params(ParamDownload& dl, ParamContext& cx);
// `Command::CancelFetchParams`.
void cancel_fetch_params(ParamDownload& dl, ParamContext& cx);
// `Command::SelectParamTarget`; discards the pending and given-up writes.
Result<void> select_param_target(ParamDownload& dl, ParamContext& cx, protocol::BusKey target,
                                 PendingParamSets& pending_writes,
                                 GivenUpParamSets& given_up_writes);
// The target's autopilot started again: the list, the serial-port labels and the identity are
// fetched again, as for a new connection, from the current parameter target.
Result<void> restart_params_after_reboot(ParamDownload& dl, ParamContext& cx);
// The parameter part of `Command::SelectSysid`: an empty list, no download, nothing sent.
void reset_params_for_sysid(ParamDownload& dl, ParamContext& cx, std::uint8_t sysid);
// The parameter part of `Command::ForceTargetComponent` before its console line: a fresh download
// from the component (the request goes out with `send_first_param_request`).
void reset_params_for_component(ParamDownload& dl, ParamContext& cx, protocol::BusKey target,
                                PendingParamSets& pending_writes,
                                GivenUpParamSets& given_up_writes);
// The first request of the link's mode to `param_target` (MAVLink 1). Errors: the ending line.
Result<void> send_first_param_request(ParamDownload& dl, ParamContext& cx);

// ---- Receive path ----

// A PARAM_VALUE from `param_target`: the activity time and a debug record. The name is returned
// for the pending-write check.
std::string param_value_received(ParamDownload& dl, ParamContext& cx,
                                 const mavlink::msg::ParamValue& msg);
// A FILE_TRANSFER_PROTOCOL reply the ledger matched to `param_ftp` (the caller has written its
// debug record). SkipRest when the serial-port label download failed on it (the rest of the
// frame's handling is skipped).
Result<StepFlow> param_ftp_frame(ParamDownload& dl, ParamContext& cx,
                                 const mavlink_ftp::LedgerAnswer& answer);

// ---- End-of-pass steps ----

// The time step of `param_ftp`: its start once it has waited, its repeat of a lost request, and the
// fallback when it failed or timed out; NextPass when the label download timed out (the rest of
// the block is skipped).
Result<StepFlow> param_ftp_timeout(ParamDownload& dl, ParamContext& cx);
// UART-label start, by-index window, no-reply retry, gap fill, progress, completion and the
// identity request, in that order.
Result<void> param_timer_steps(ParamDownload& dl, ParamContext& cx);

// ---- Pure helpers ----

// The serial-port labels of "@SYS/uarts.txt": lines "SERIAL<n> <label> ...", n 0 to 255 with an
// optional "+". Empty when no line counts.
protocol::UartLabels parse_uart_labels(std::span<const std::uint8_t> bytes);

} // namespace engine
