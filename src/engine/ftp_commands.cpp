// The FTP tab's commands and the FTP client's hand-over into snapshots.
#include "engine/ftp_commands.hpp"

#include <fmt/format.h>
#include <type_traits>
#include <variant>

namespace engine {

using protocol::LogLevel;
namespace {

using C = protocol::Command;

// A fold over `||`: true when `T` is exactly one of `Ts`, and false for an empty list.
template <class T, class... Ts>
constexpr bool one_of = (std::is_same_v<T, Ts> || ...);

// The commands that `run_operation` takes. Each needs a `path` member and a `start` overload
// below, or the template does not compile. A command left out of this list falls to the last
// branch of `handle_ftp_command` and does nothing.
template <class T>
constexpr bool is_operation = one_of<T, C::FtpListDir, C::FtpDownloadFile, C::FtpUploadFile,
                                     C::FtpDeleteFile, C::FtpCreateDir, C::FtpRemoveDir>;

// Overwrites all three fields from the client, so it belongs after the calls that change the
// client in the same step.
void copy_state(const mavlink_ftp::FtpBrowser& browser, protocol::FcState& state) {
    state.ftp_busy = browser.busy();
    state.ftp_progress = browser.progress();
    state.ftp_waiting_for = browser.waiting_for();
}

// Moves queued results to the end of `ftp_results`; true when there were any.
bool move_results(mavlink_ftp::FtpBrowser& browser, protocol::FcState& state) {
    std::vector<protocol::FtpResultMsg> results = browser.take_results();
    if (results.empty()) return false;
    auto& out = state.ftp_results.edit();
    for (auto& r : results)
        out.push_back(std::move(r));
    return true;
}

// The request a browser call returned, then the further ones it has to send now.
Result<void> send_requests(mavlink_ftp::FtpBrowser& browser, FtpCommandContext& cx,
                           std::optional<mavlink_ftp::Message> first) {
    // `first` goes out ahead of what `next_request` yields. The first failed write ends the
    // sending, and later requests are not taken from the client.
    if (first)
        if (auto sent = write_v2_frame(cx.link, *first); !sent) return sent;
    while (auto req = browser.next_request(cx.now))
        if (auto sent = write_v2_frame(cx.link, *req); !sent) return sent;
    return {};
}

// Cancels a running operation; the cancel request's write error is of no consequence.
void cancel_running(mavlink_ftp::FtpBrowser& browser, FtpCommandContext& cx) {
    if (!browser.busy()) return;
    if (auto req = browser.cancel(cx.now)) (void)write_v2_frame(cx.link, *req);
}

// Overload resolution on the command type picks the client call. Each overload moves the path out
// of the command, so the caller must pass a copy it owns and do every check on the path
// beforehand.
std::optional<mavlink_ftp::Message> start(mavlink_ftp::FtpBrowser& b, C::FtpListDir& c,
                                          protocol::Instant now) {
    return b.list_dir(std::move(c.path), now);
}
std::optional<mavlink_ftp::Message> start(mavlink_ftp::FtpBrowser& b, C::FtpDownloadFile& c,
                                          protocol::Instant now) {
    return b.download_file(std::move(c.path), now);
}
std::optional<mavlink_ftp::Message> start(mavlink_ftp::FtpBrowser& b, C::FtpUploadFile& c,
                                          protocol::Instant now) {
    return b.upload_file(std::move(c.path), std::move(c.data), now);
}
std::optional<mavlink_ftp::Message> start(mavlink_ftp::FtpBrowser& b, C::FtpDeleteFile& c,
                                          protocol::Instant now) {
    return b.remove_file(std::move(c.path), now);
}
std::optional<mavlink_ftp::Message> start(mavlink_ftp::FtpBrowser& b, C::FtpCreateDir& c,
                                          protocol::Instant now) {
    return b.create_dir(std::move(c.path), now);
}
std::optional<mavlink_ftp::Message> start(mavlink_ftp::FtpBrowser& b, C::FtpRemoveDir& c,
                                          protocol::Instant now) {
    return b.remove_dir(std::move(c.path), now);
}

// An operation refused before it starts: its failure travels in a snapshot published at once,
// so the tab that asked is answered (every operation ends with exactly one result).
void refuse(FtpCommandContext& cx, std::string message) {
    // Appended behind results already waiting: with one there, the snapshot carries two.
    cx.state.ftp_results.edit().push_back(
        protocol::FtpResultMsg{protocol::FtpResultMsg::Failed{std::move(message)}});
    cx.link.publish();
    // The snapshot holds its own copy of the state. Without this emptying the next snapshot would
    // deliver the same failure again.
    cx.state.ftp_results = {};
}

// All refusals come before the client is created or touched, so a refused command leaves a running
// operation as it was. Only a failed write is an error here; a refusal returns success and the
// loop goes on.
template <class Op>
Result<void> run_operation(Op op, FtpCommandContext& cx) {
    if (cx.param_ftp_running) {
        cx.link.log_line(LogLevel::Info, "FTP browser: param download active, command dropped");
        refuse(cx, std::string(ftp_refused_param_download));
        return {};
    }
    if (cx.target_sys == 0) {
        refuse(cx, std::string(ftp_refused_no_vehicle));
        return {};
    }
    if (auto refusal = mavlink_ftp::long_path_refusal(op.path)) {
        refuse(cx, std::move(*refusal));
        return {};
    }
    // Made on first use and kept, so later operations reuse the same client and its queued
    // results.
    if (!cx.browser) cx.browser.emplace(cx.ftp);
    mavlink_ftp::FtpBrowser& browser = *cx.browser;
    if (browser.busy()) {
        cx.link.log_line(LogLevel::Info, "FTP: busy, cancelling previous operation");
        cancel_running(browser, cx); // to the component the running operation talks to
    }
    // Set for every operation, and only after the cancel above, which still has to reach the
    // previous target.
    browser.set_target({cx.ftp_target.first, cx.ftp_target.second});
    // `start` may return no request; `send_requests` then sends just what `next_request` offers,
    // if anything.
    if (auto sent = send_requests(browser, cx, start(browser, op, cx.now)); !sent)
        return fail("MAVLink: FTP write error: {}", sent.error());
    return {};
}

} // namespace

bool is_ftp_command(const protocol::Command& command) {
    return std::visit(
        [](const auto& c) {
            using T = std::decay_t<decltype(c)>;
            return is_operation<T> || one_of<T, C::FtpCancel, C::SelectFtpTarget>;
        },
        command.value);
}

Result<void> handle_ftp_command(const protocol::Command& command, FtpCommandContext& cx) {
    return std::visit(
        [&](const auto& c) -> Result<void> {
            using T = std::decay_t<decltype(c)>;
            if constexpr (is_operation<T>) {
                // The visited command is const and `start` moves from its argument, hence the
                // copy.
                return run_operation(T(c), cx);
            } else if constexpr (std::is_same_v<T, C::FtpCancel>) {
                // A result this leaves in the client goes out with the next
                // `hand_over_ftp_results`.
                if (cx.browser) cancel_running(*cx.browser, cx);
                return {};
            } else if constexpr (std::is_same_v<T, C::SelectFtpTarget>) {
                // Without a vehicle the choice is dropped and the old target stays.
                if (cx.target_sys == 0) return {};
                cx.ftp_target = {c.sysid, c.compid};
                if (cx.browser) {
                    // The old client's "Cancelled" result goes with it: the user chose to leave.
                    cancel_running(*cx.browser, cx);
                    cx.browser.reset();
                }
                // With the client gone, `copy_state` no longer runs, so a stale busy flag or
                // progress would stay in every later snapshot unless cleared here.
                cx.state.ftp_busy = false;
                cx.state.ftp_progress.reset();
                cx.state.ftp_waiting_for.reset();
                cx.link.log_line(LogLevel::Info,
                                 fmt::format("FTP: target set to {}:{}", c.sysid, c.compid));
                return {};
            } else {
                return {};
            }
        },
        command.value);
}

void hand_over_ftp_results(FtpBrowserSlot& browser, protocol::FcState& state, LoopLink& link) {
    // The state's FTP fields are left alone without a client.
    if (!browser) return;
    copy_state(*browser, state);
    if (move_results(*browser, state)) {
        link.publish();
        state.ftp_results = {};
    }
}

Result<void> ftp_browser_frame(FtpCommandContext& cx, const mavlink_ftp::LedgerAnswer& answer) {
    if (!cx.browser || !cx.browser->handles(answer)) return {};
    mavlink_ftp::FtpBrowser& browser = *cx.browser;
    // The answer is taken first, since it can make further requests due. A failed write returns
    // before the state is copied, because that error ends the loop.
    browser.handle_answer(answer, cx.now);
    if (auto sent = send_requests(browser, cx, std::nullopt); !sent)
        return fail("MAVLink: FTP browser write error: {}", sent.error());
    copy_state(browser, cx.state);
    // The return value is ignored: publishing and emptying are left to the snapshot that follows
    // the frame.
    move_results(browser, cx.state);
    return {};
}

Result<void> ftp_browser_timeout(FtpCommandContext& cx) {
    if (!cx.browser) return {};
    mavlink_ftp::FtpBrowser& browser = *cx.browser;
    browser.on_timer(cx.now);
    // Handled before sending and copying, so whatever the time-out changes in the client is sent
    // and shown in this same pass.
    if (browser.timed_out(cx.now)) browser.handle_timeout(cx.now);
    if (auto sent = send_requests(browser, cx, std::nullopt); !sent)
        return fail("MAVLink: FTP write error: {}", sent.error());
    copy_state(browser, cx.state);
    // No frame's snapshot is due at this point, so the results are published here and then emptied
    // to go out once.
    if (move_results(browser, cx.state)) {
        cx.link.publish();
        cx.state.ftp_results = {};
    }
    return {};
}

} // namespace engine
