// The parameter download: start triggers, the FTP fast path with its fallbacks, the parameter
// protocol in list and by-index modes, retries, gap fills, completion, serial-port labels and the
// identity request.
#include "engine/param_download.hpp"

#include "engine/log.hpp"
#include "engine/vehicle_commands.hpp"
#include "mavlink/enums.hpp"
#include "mavlink/messages.hpp"
#include "util/clock.hpp"
#include "util/text_format.hpp"
#include "util/text_parse.hpp"
#include "vehicle/char_array.hpp"
#include "vehicle/mavlink_apply.hpp"

#include <algorithm>
#include <fmt/format.h>
#include <iterator>
#include <limits>

namespace engine {

using protocol::LogLevel;
namespace {

namespace enums = mavlink::enums;

constexpr std::string_view ftp_fallback_activity = "FTP failed, fetching params one-by-one...";
// Messages the identity request asks for.
constexpr float home_position_id = mavlink::msg::HomePosition::msg_id;
constexpr float autopilot_version_id = mavlink::msg::AutopilotVersion::msg_id;
constexpr float attitude_target_id = mavlink::msg::AttitudeTarget::msg_id;
constexpr float nav_controller_output_id = mavlink::msg::NavControllerOutput::msg_id;
constexpr float identity_interval_us = 100000;

Result<void> ended(const Result<void>& written, std::string_view prefix = "MAVLink: write error") {
    if (written) return {};
    return fail("{}: {}", prefix, written.error());
}

Result<void> send_read_request(ParamContext& cx, std::uint16_t index) {
    mavlink::msg::ParamRequestRead req;
    req.target_system = cx.param_target.first;
    req.target_component = cx.param_target.second;
    req.param_index = static_cast<std::int16_t>(index);
    req.param_id = {};
    return ended(write_v1_frame(cx.link, req));
}

Result<void> send_list_request(ParamDownload& dl, ParamContext& cx) {
    mavlink::msg::ParamRequestList req;
    req.target_system = cx.param_target.first;
    req.target_component = cx.param_target.second;
    dl.list_sent_at = cx.now;
    return ended(write_v1_frame(cx.link, req));
}

// List mode: a list request went out and no stream has answered it yet, with repeats left.
bool awaiting_stream(const ParamDownload& dl) {
    return dl.list_sent_at && !dl.list_streamed && dl.list_repeats < param_max_retries;
}

// List mode: the first fill once the stream has been quiet for a while; a later one once the
// last is answered in full, or has brought answers and then gone quiet, or brought nothing for
// as long as the first waits.
bool list_fill_due(const ParamDownload& dl, const ParamContext& cx) {
    if (awaiting_stream(dl)) return false;
    if (timebase::whole_seconds(dl.last_param_activity, cx.now) >= gap_fill_list_secs) return true;
    if (dl.gap_fills == 0 || cx.state.params.size() <= dl.received_at_fill) return false;
    if (cx.now - dl.last_param_activity >= gap_fill_list_quiet) return true;
    const std::vector<std::uint16_t> missing =
        vehicle::missing_param_indices(cx.state.param_count, cx.state.params);
    return std::none_of(dl.fill_asked.begin(), dl.fill_asked.end(), [&](std::uint16_t i) {
        return std::binary_search(missing.begin(), missing.end(), i);
    });
}

// Ends the packed-file or label download: what it leaves outstanding settles in the link's
// request ledger.
void drop_param_ftp(ParamDownload& dl) {
    dl.param_ftp.reset();
    dl.param_ftp_is_uarts = false;
}

// A download starting over: no fill made, no list request sent.
void restart_gap_fills(ParamDownload& dl) {
    dl.gap_fills = 0;
    dl.barren_fills = 0;
    dl.received_at_fill = 0;
    dl.fill_queue.clear();
    dl.fill_next = 0;
    dl.unanswered.clear();
    dl.lost_reads = 0;
    dl.fill_asked.clear();
    dl.list_sent_at.reset();
    dl.list_streamed = false;
    dl.list_repeats = 0;
}

bool fill_running(const ParamDownload& dl) {
    return dl.fill_next < dl.fill_queue.size();
}

// By index: no read went out and no PARAM_VALUE came for a while.
bool index_quiet(const ParamDownload& dl, const ParamContext& cx) {
    return cx.now - dl.last_param_activity >= gap_fill_index_wait;
}

// The running by-index gap fill's next reads, as many as there is room for among the unanswered.
// The fill's last read goes out twice: were it alone to be lost, nothing later would settle it
// and the next fill would wait for the quiet time. A read sent is activity.
Result<void> send_fill_reads(ParamDownload& dl, ParamContext& cx) {
    bool sent_any = false;
    for (; fill_running(dl) && dl.unanswered.size() < gap_fill_in_flight; ++dl.fill_next) {
        const std::uint16_t index = dl.fill_queue[dl.fill_next];
        const int copies = dl.fill_next + 1 == dl.fill_queue.size() ? 2 : 1;
        for (int copy = 0; copy < copies; ++copy) {
            if (auto sent = send_read_request(cx, index); !sent) return sent;
            dl.unanswered.push_back(index);
        }
        sent_any = true;
    }
    if (!fill_running(dl)) {
        dl.fill_queue.clear();
        dl.fill_next = 0;
    }
    if (sent_any) dl.last_param_activity = cx.now;
    return {};
}

// By index: the answer to the read of `index` settles that read (and a copy sent right after
// it) and every read sent before it, which was lost.
void settle_reads(ParamDownload& dl, std::uint16_t index) {
    auto it = std::find(dl.unanswered.begin(), dl.unanswered.end(), index);
    if (it == dl.unanswered.end()) return;
    dl.lost_reads += static_cast<std::size_t>(it - dl.unanswered.begin());
    while (std::next(it) != dl.unanswered.end() && *std::next(it) == index)
        ++it;
    dl.unanswered.erase(dl.unanswered.begin(), std::next(it));
}

// By index: the sweep is out, the last fill's reads are sent, and reads have been lost since,
// or none is unanswered, or the link has gone quiet.
bool index_fill_due(const ParamDownload& dl, const ParamContext& cx) {
    return dl.next_param_index >= cx.state.param_count && !fill_running(dl) &&
           (dl.lost_reads > 0 || dl.unanswered.empty() || index_quiet(dl, cx));
}

// By index: the reads of the next gap fill, the missing indices with no read unanswered. After
// a quiet time the unanswered reads count as lost.
std::vector<std::uint16_t> index_fill_reads(ParamDownload& dl, const ParamContext& cx,
                                            const std::vector<std::uint16_t>& missing) {
    if (index_quiet(dl, cx)) dl.unanswered.clear();
    dl.lost_reads = 0;
    std::vector<std::uint16_t> pending(dl.unanswered.begin(), dl.unanswered.end());
    std::sort(pending.begin(), pending.end());
    std::vector<std::uint16_t> ask;
    std::set_difference(missing.begin(), missing.end(), pending.begin(), pending.end(),
                        std::back_inserter(ask));
    return ask;
}

// The requests the download has to send now.
Result<void> send_ftp_requests(ParamContext& cx, mavlink_ftp::FtpDownload& ftp,
                               std::string_view prefix = "MAVLink: FTP write error") {
    while (auto req = ftp.next_request(cx.now))
        if (auto sent = ended(write_v2_frame(cx.link, *req), prefix); !sent) return sent;
    return {};
}

// Cancels a busy FTP-tab operation: the parameter download needs the vehicle's sessions. Its
// result says `why`.
void cancel_browser(ParamContext& cx, std::string_view why = mavlink_ftp::cancelled,
                    std::string_view line = "FTP browser: cancelled by parameter fetch") {
    if (!cx.browser || !cx.browser->busy()) return;
    cx.link.log_line(LogLevel::Info, line);
    if (auto req = cx.browser->cancel(cx.now, why)) (void)write_v2_frame(cx.link, *req);
}

// A new download of `path` from the autopilot of `system`, starting with its own ResetSessions
// (once no stream an ended transfer asked for may still be coming, for at most a few seconds).
Result<void> start_ftp(ParamDownload& dl, ParamContext& cx, std::string_view path,
                       std::uint8_t system) {
    cancel_browser(cx);
    drop_param_ftp(dl);
    dl.param_ftp_is_uarts = path == mavlink_ftp::uarts_path;
    dl.param_ftp.emplace(std::string(path), system, cx.ftp, cx.now);
    return send_ftp_requests(cx, *dl.param_ftp, "MAVLink: write error");
}

// The packed file when the parameter target is the autopilot, else the link's own protocol.
Result<void> start_by_target(ParamDownload& dl, ParamContext& cx) {
    if (cx.param_target.second == enums::MAV_COMP_ID_AUTOPILOT1)
        return start_ftp(dl, cx, mavlink_ftp::param_pck_path, cx.param_target.first);
    dl.next_param_index = 0;
    return send_first_param_request(dl, cx);
}

void clear_list(ParamContext& cx, bool loading) {
    cx.state.params = protocol::ParamTable{};
    cx.state.param_count = 0;
    cx.state.params_loading = loading;
}

// Back to the parameter protocol after the packed file could not be used.
Result<void> fall_back(ParamDownload& dl, ParamContext& cx, std::string_view activity,
                       LogLevel level, std::string_view line, bool restart_wait) {
    cx.state.activity = std::string(activity);
    cx.link.log_line(level, line);
    drop_param_ftp(dl);
    dl.next_param_index = 0;
    restart_gap_fills(dl);
    if (auto sent = send_first_param_request(dl, cx); !sent) return sent;
    if (restart_wait) dl.last_param_activity = cx.now;
    return {};
}

void finish_labels(ParamDownload& dl, ParamContext& cx) {
    protocol::UartLabels labels = parse_uart_labels(dl.param_ftp->data());
    if (!labels.empty()) {
        // The line goes out in a snapshot of its own: the labels are in it.
        const std::size_t count = labels.size();
        cx.state.uart_labels = std::move(labels);
        cx.link.log_line(LogLevel::Info,
                         fmt::format("MAVLink: loaded {} UART labels from FC", count));
    }
    drop_param_ftp(dl);
    dl.uarts_tried = true;
}

Result<void> finish_packed(ParamDownload& dl, ParamContext& cx) {
    Result<protocol::ParamTable> table = mavlink_ftp::load_param_pck(dl.param_ftp->data());
    if (!table) {
        return fall_back(dl, cx, ftp_fallback_activity, LogLevel::Error,
                         fmt::format("MAVLink: FTP parse failed: {} — falling back", table.error()),
                         false);
    }
    const std::size_t n = table->size();
    cx.state.param_count = static_cast<std::uint16_t>(
        std::min<std::size_t>(n, std::numeric_limits<std::uint16_t>::max()));
    cx.state.params = std::move(*table);
    cx.state.params_loading = false;
    cx.state.activity.clear();
    cx.link.log_line(LogLevel::Info, fmt::format("MAVLink: FTP param.pck — {} params loaded", n));
    cx.link.save_params(cx.state.params);
    cx.fetch_active = false;
    drop_param_ftp(dl);
    return {};
}

bool parse_serial_port(std::string_view word, std::uint8_t& port) {
    constexpr std::string_view prefix = "SERIAL";
    if (!word.starts_with(prefix)) return false;
    const auto value = text_parse::u8(word.substr(prefix.size()));
    if (!value) return false;
    port = *value;
    return true;
}

void request_identity(ParamDownload& dl, ParamContext& cx) {
    cx.link.log_line(LogLevel::Info,
                     fmt::format("MAVLink: requesting metadata from sysid={}...", cx.target_sys));
    struct Request {
        std::uint16_t command;
        float p1;
        float p2;
    };
    constexpr Request requests[] = {
        {enums::MAV_CMD_REQUEST_MESSAGE, home_position_id, 0},
        {enums::MAV_CMD_REQUEST_MESSAGE, autopilot_version_id, 0},
        {enums::MAV_CMD_SET_MESSAGE_INTERVAL, attitude_target_id, identity_interval_us},
        {enums::MAV_CMD_SET_MESSAGE_INTERVAL, nav_controller_output_id, identity_interval_us},
    };
    for (const Request& r : requests) {
        mavlink::msg::CommandLong msg;
        msg.target_system = cx.target_sys;
        msg.target_component = 0;
        msg.confirmation = 0;
        msg.command = r.command;
        msg.param1 = r.p1;
        msg.param2 = r.p2;
        // Identity is best effort.
        if (write_v1_frame(cx.link, msg)) cx.link.own_command_sent(r.command);
    }
    dl.metadata_requested = true;
}

} // namespace

// ---- Starting, cancelling, re-targeting ---------------------------------------------------

Result<void> send_first_param_request(ParamDownload& dl, ParamContext& cx) {
    return cx.mode == ParamMode::ByIndex ? send_read_request(cx, 0) : send_list_request(dl, cx);
}

Result<void> auto_fetch_params(ParamDownload& dl, ParamContext& cx) {
    if (cx.fetch_active) return {};
    cx.state.params_loading = true;
    cx.state.activity = "Downloading params via FTP...";
    dl.param_retries = 0;
    restart_gap_fills(dl);
    dl.last_param_activity = cx.now;
    if (auto sent = start_ftp(dl, cx, mavlink_ftp::param_pck_path, cx.target_sys); !sent)
        return sent;
    cx.link.log_line(LogLevel::Info,
                     fmt::format("MAVLink: auto-fetching params from sysid={}...", cx.target_sys));
    cx.fetch_active = true;
    return {};
}

Result<void> fetch_params(ParamDownload& dl, ParamContext& cx) {
    if (cx.target_sys == 0) return {};
    cancel_browser(cx);
    cx.link.log_line(LogLevel::Info,
                     fmt::format("MAVLink: requesting params from sysid={} compid={}...",
                                 cx.param_target.first, cx.param_target.second));
    clear_list(cx, true);
    cx.state.activity = "Downloading params...";
    dl.param_retries = 0;
    restart_gap_fills(dl);
    dl.last_param_activity = cx.now;
    if (auto sent = start_by_target(dl, cx); !sent) return sent;
    cx.fetch_active = true;
    return {};
}

void cancel_fetch_params(ParamDownload& dl, ParamContext& cx) {
    if (cx.fetch_active) {
        cx.state.params_loading = false;
        cx.state.activity.clear();
        drop_param_ftp(dl);
        cx.link.log_line(LogLevel::Info,
                         fmt::format("MAVLink: param fetch cancelled ({}/{} received)",
                                     cx.state.params.size(), cx.state.param_count));
    }
    cx.fetch_active = false;
}

namespace {

// Points the parameter traffic at `target` and forgets the list, the writes and any download of
// the one before: a download from `target` starts from nothing.
void restart_for_target(ParamDownload& dl, ParamContext& cx, protocol::BusKey target,
                        PendingParamSets& pending_writes, GivenUpParamSets& given_up_writes) {
    cx.param_target = target;
    clear_list(cx, true);
    cx.state.activity =
        fmt::format("Downloading params from {}:{}...", target.first, target.second);
    dl.param_retries = 0;
    restart_gap_fills(dl);
    drop_param_writes(pending_writes, given_up_writes, cx.link);
    dl.last_param_activity = cx.now;
    drop_param_ftp(dl);
    dl.next_param_index = 0;
}

} // namespace

Result<void> select_param_target(ParamDownload& dl, ParamContext& cx, protocol::BusKey target,
                                 PendingParamSets& pending_writes,
                                 GivenUpParamSets& given_up_writes) {
    if (cx.target_sys == 0) return {};
    cx.link.log_line(LogLevel::Info,
                     fmt::format("MAVLink: params now target {}:{}", target.first, target.second));
    restart_for_target(dl, cx, target, pending_writes, given_up_writes);
    if (auto sent = start_by_target(dl, cx); !sent) return sent;
    cx.link.publish();
    // A packed-file download replaces any label download.
    dl.param_ftp_is_uarts = false;
    cx.fetch_active = true;
    return {};
}

Result<void> restart_params_after_reboot(ParamDownload& dl, ParamContext& cx) {
    // What the FTP tab was doing ends, saying why, where the operator looks.
    cancel_browser(cx, mavlink_ftp::cancelled_restart, "FTP browser: cancelled — the FC restarted");
    drop_param_ftp(dl);
    // The vehicle started again: nothing sent before is answered now.
    cx.ftp.new_vehicle();
    cx.state.uart_labels.clear();
    dl.uarts_tried = false;
    dl.metadata_requested = false;
    return fetch_params(dl, cx);
}

void reset_params_for_sysid(ParamDownload& dl, ParamContext& cx, std::uint8_t sysid) {
    cx.param_target = {sysid, enums::MAV_COMP_ID_AUTOPILOT1};
    clear_list(cx, false);
    drop_param_ftp(dl);
    cx.state.uart_labels.clear();
    dl.next_param_index = 0;
    restart_gap_fills(dl);
    dl.uarts_tried = false;
    dl.metadata_requested = false;
    cx.fetch_active = false;
}

void reset_params_for_component(ParamDownload& dl, ParamContext& cx, protocol::BusKey target,
                                PendingParamSets& pending_writes,
                                GivenUpParamSets& given_up_writes) {
    restart_for_target(dl, cx, target, pending_writes, given_up_writes);
    dl.uarts_tried = false;
    dl.metadata_requested = false;
    cx.fetch_active = true;
}

// ---- Receive path -------------------------------------------------------------------------

std::string param_value_received(ParamDownload& dl, ParamContext& cx,
                                 const mavlink::msg::ParamValue& msg) {
    dl.last_param_activity = cx.now;
    // The retries read only index 0: any other index in the list is the stream of a list
    // request.
    if (cx.mode == ParamMode::List && msg.param_index != 0 && msg.param_index < msg.param_count)
        dl.list_streamed = true;
    if (cx.mode == ParamMode::ByIndex) settle_reads(dl, msg.param_index);
    std::string name = vehicle::char_array_text(msg.param_id);
    log()->debug("PARAM_VALUE: idx={}/{} name={} val={}", msg.param_index, msg.param_count, name,
                 msg.param_value);
    return name;
}

namespace {

// The download's end, after a reply or a time step: the fallback, the list or the labels.
Result<StepFlow> param_ftp_outcome(ParamDownload& dl, ParamContext& cx) {
    mavlink_ftp::FtpDownload& ftp = *dl.param_ftp;
    if (ftp.failed()) {
        if (dl.param_ftp_is_uarts) {
            drop_param_ftp(dl);
            dl.uarts_tried = true;
            return StepFlow::SkipRest;
        }
        if (auto sent = fall_back(dl, cx, ftp_fallback_activity, LogLevel::Error,
                                  "MAVLink: FTP failed — falling back", true);
            !sent)
            return fail_text(sent.error());
    } else if (ftp.done()) {
        if (dl.param_ftp_is_uarts) {
            finish_labels(dl, cx);
        } else if (auto loaded = finish_packed(dl, cx); !loaded) {
            return fail_text(loaded.error());
        }
    }
    return StepFlow::Continue;
}

} // namespace

Result<StepFlow> param_ftp_frame(ParamDownload& dl, ParamContext& cx,
                                 const mavlink_ftp::LedgerAnswer& answer) {
    mavlink_ftp::FtpDownload& ftp = *dl.param_ftp;
    ftp.handle_answer(answer, cx.now);
    if (auto sent = send_ftp_requests(cx, ftp); !sent) return fail_text(sent.error());
    return param_ftp_outcome(dl, cx);
}

// ---- End-of-pass steps --------------------------------------------------------------------

Result<StepFlow> param_ftp_timeout(ParamDownload& dl, ParamContext& cx) {
    if (!dl.param_ftp) return StepFlow::Continue;
    // A request or answer lost on the link: the download sends its request again.
    mavlink_ftp::FtpDownload& ftp = *dl.param_ftp;
    if (!ftp.timed_out(cx.now)) {
        ftp.on_timer(cx.now);
        if (auto sent = send_ftp_requests(cx, ftp); !sent) return fail_text(sent.error());
        const Result<StepFlow> flow = param_ftp_outcome(dl, cx);
        if (!flow || *flow != StepFlow::SkipRest) return flow;
        return StepFlow::NextPass;
    }
    if (dl.param_ftp_is_uarts) {
        // The labels are not tried again: the operator is told, once.
        cx.link.log_line(LogLevel::Warn, "MAVLink: FTP timeout — UART labels not loaded");
        drop_param_ftp(dl);
        dl.uarts_tried = true;
        return StepFlow::NextPass;
    }
    if (auto sent = fall_back(dl, cx, "FTP timeout, fetching params one-by-one...", LogLevel::Info,
                              "MAVLink: FTP timeout — falling back", true);
        !sent)
        return fail_text(sent.error());
    return StepFlow::Continue;
}

Result<void> param_timer_steps(ParamDownload& dl, ParamContext& cx) {
    protocol::FcState& state = cx.state;
    const std::uint16_t count = state.param_count;

    // Serial-port labels, once per target, after a download has finished.
    if (!dl.uarts_tried && !cx.fetch_active && !ftp_running(dl) &&
        !(cx.browser && cx.browser->busy()) && !state.params.empty() && cx.target_sys != 0) {
        if (auto sent = start_ftp(dl, cx, mavlink_ftp::uarts_path, cx.target_sys); !sent)
            return sent;
    }

    // By-index reads: the sweep's next window, five per pass and waiting for nothing; once the
    // sweep is through, the running gap fill's next reads as answers make room. A fill whose
    // reads all went unanswered for a while counts them lost and goes on.
    if (cx.mode == ParamMode::ByIndex && cx.fetch_active && count != 0 && !ftp_running(dl)) {
        if (dl.next_param_index < count) {
            const std::uint16_t start = dl.next_param_index;
            const std::uint16_t end =
                static_cast<std::uint16_t>(std::min<int>(start + param_index_window, count));
            for (std::uint16_t i = start; i < end; ++i) {
                if (auto sent = send_read_request(cx, i); !sent) return sent;
                dl.unanswered.push_back(i);
            }
            if (start % param_index_log_every == 0)
                log()->debug("UDP param: requesting idx {}..{} (have {}/{})", start, end,
                             state.params.size(), count);
            dl.next_param_index = end;
        } else if (fill_running(dl)) {
            if (dl.unanswered.size() >= gap_fill_in_flight && index_quiet(dl, cx))
                dl.unanswered.clear();
            if (auto sent = send_fill_reads(dl, cx); !sent) return sent;
        }
    }

    // No reply yet: alternate a read of index 0 and a list request.
    if (cx.fetch_active && count == 0 && !ftp_running(dl) &&
        timebase::whole_seconds(dl.last_param_activity, cx.now) >= param_retry_secs) {
        if (dl.param_retries < param_max_retries) {
            const std::uint8_t before = dl.param_retries++;
            auto sent = before % 2 == 0 ? send_read_request(cx, 0) : send_list_request(dl, cx);
            if (!sent) return sent;
            cx.link.log_line(LogLevel::Info,
                             fmt::format("MAVLink: no param reply from {}:{} — retry {}/{}",
                                         cx.param_target.first, cx.param_target.second,
                                         dl.param_retries, param_max_retries));
            dl.last_param_activity = cx.now;
        } else {
            state.params_loading = false;
            state.activity.clear();
            cx.link.log_line(
                LogLevel::Info,
                fmt::format(
                    "MAVLink: {}:{} never answered the param protocol (no PARAM_VALUE after {} "
                    "requests) — it may not implement params",
                    cx.param_target.first, cx.param_target.second, param_max_retries + 1));
            cx.fetch_active = false;
        }
    }

    // A list request lost on the way: a retry's read made the count known, but no stream came.
    if (cx.mode == ParamMode::List && cx.fetch_active && count != 0 && !ftp_running(dl) &&
        awaiting_stream(dl) && cx.now - *dl.list_sent_at >= list_stream_wait) {
        ++dl.list_repeats;
        if (auto sent = send_list_request(dl, cx); !sent) return sent;
        cx.link.log_line(LogLevel::Info,
                         fmt::format("MAVLink: no param list from {}:{} — list request again {}/{}",
                                     cx.param_target.first, cx.param_target.second, dl.list_repeats,
                                     param_max_retries));
        dl.last_param_activity = cx.now;
    }

    // Gap fill: in list mode the ten lowest missing indices per fill; in by-index mode, once the
    // sweep is out and the last fill's reads are sent, every missing index known lost (all of them
    // when the reads before are settled or have gone quiet), as answers make room. Fills go on
    // while they bring parameters.
    const std::size_t received = state.params.size();
    const bool gap_due =
        cx.mode == ParamMode::List ? list_fill_due(dl, cx) : index_fill_due(dl, cx);
    std::vector<std::uint16_t> missing;
    std::vector<std::uint16_t> ask;
    if (cx.fetch_active && count != 0 && received < count && gap_due) {
        missing = vehicle::missing_param_indices(count, state.params);
        ask = cx.mode == ParamMode::List ? missing : index_fill_reads(dl, cx, missing);
    }
    if (!ask.empty()) {
        // The previous fill is judged when the next one is due; a late reply after the last
        // barren fill lets the filling resume.
        if (dl.gap_fills > 0) {
            if (received > dl.received_at_fill)
                dl.barren_fills = 0;
            else if (dl.barren_fills < param_max_barren_fills)
                ++dl.barren_fills;
        }
        if (dl.barren_fills < param_max_barren_fills) {
            const std::uint32_t before = dl.gap_fills++;
            if (cx.mode == ParamMode::List || before % gap_fill_log_every == 0)
                cx.link.log_line(LogLevel::Info,
                                 fmt::format("MAVLink: gap fill #{} — {} missing (have {}/{})",
                                             dl.gap_fills, missing.size(), received, count));
            state.activity = fmt::format("Gap fill: {} missing of {}...", missing.size(), count);
            dl.received_at_fill = received;
            if (cx.mode == ParamMode::List) {
                ask.resize(std::min(gap_fill_list_batch, ask.size()));
                for (std::uint16_t index : ask)
                    if (auto sent = send_read_request(cx, index); !sent) return sent;
                dl.fill_asked = std::move(ask);
                dl.last_param_activity = cx.now;
            } else {
                dl.fill_queue = std::move(ask);
                dl.fill_next = 0;
                if (auto sent = send_fill_reads(dl, cx); !sent) return sent;
            }
        }
    }

    if (cx.fetch_active && count != 0 && !ftp_running(dl))
        state.activity = fmt::format("Fetching params {}/{}...", state.params.size(), count);

    if (cx.fetch_active && count != 0) {
        const std::size_t have = state.params.size();
        if (have >= count) {
            state.params_loading = false;
            state.activity.clear();
            cx.link.log_line(LogLevel::Info,
                             fmt::format("MAVLink: all {} parameters received", have));
            cx.link.save_params(state.params);
            cx.fetch_active = false;
        } else if (dl.barren_fills >= param_max_barren_fills &&
                   timebase::whole_seconds(dl.last_param_activity, cx.now) >= gap_fill_list_secs) {
            state.params_loading = false;
            state.activity.clear();
            cx.link.log_line(
                LogLevel::Info,
                fmt::format("MAVLink: param fetch done ({}/{} received, {} missing after retries)",
                            have, count, count - have));
            cx.link.save_params(state.params);
            cx.fetch_active = false;
        }
    }

    if (cx.target_sys != 0 && !dl.metadata_requested) request_identity(dl, cx);
    return {};
}

// ---- Pure helpers -------------------------------------------------------------------------

protocol::UartLabels parse_uart_labels(std::span<const std::uint8_t> bytes) {
    const std::string text = text_parse::lossy_utf8(
        std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
    protocol::UartLabels labels;
    std::string_view rest = text;
    while (!rest.empty()) {
        const std::size_t nl = rest.find('\n');
        std::string_view line = rest.substr(0, nl);
        rest = nl == std::string_view::npos ? std::string_view{} : rest.substr(nl + 1);
        if (line.ends_with('\r')) line.remove_suffix(1);
        const std::vector<std::string_view> words = text::words(line);
        std::uint8_t port = 0;
        if (words.size() >= 2 && parse_serial_port(words[0], port))
            labels[port] = std::string(words[1]);
    }
    return labels;
}

} // namespace engine
