// The pure rules of the Logs tab (model.hpp).
#include "views/logs/model.hpp"

#include "util/text_format.hpp"

#include <fmt/format.h>

namespace views::logs {
namespace {

// Turns session entries, cloud flights and the analysis state into the texts, cells and outcomes
// of the tab. Dates and times come from the folder name through `local_date_time`, with plain
// slices of the name as the fallback. Results are returned by value, and the state that changes
// here is the remembered nickname edit, which `begin_nickname_edit` sets and `end_nickname_edit`
// consumes.
constexpr std::string_view dash = "—";
constexpr std::size_t date_key_length = 10; // "2025-06-01"
// The prefix (11), the date (10) and an underscore. It is not computed from `folder_prefix`, so
// the two have to change together.
constexpr std::size_t time_part_from = 22;  // "skarnvelde_2025-06-01_" is 22 bytes long

} // namespace

// Compares the text of the paths only: "logs/./a/" and "logs/a" both reduce to "logs", "a" and
// match, while links and ".." are not resolved.
bool same_folder(const std::filesystem::path& a, const std::filesystem::path& b) {
    auto parts = [](const std::filesystem::path& p) {
        std::vector<std::filesystem::path> out;
        for (const std::filesystem::path& part : p)
            if (part != "." && !part.empty()) out.push_back(part);
        return out;
    };
    const auto pa = parts(a);
    // Without the first test two empty paths would match. A path of just "." also reduces to
    // nothing and names no folder.
    return !pa.empty() && pa == parts(b);
}

std::string date_key(std::string_view dir_name) {
    if (auto local = local_date_time(dir_name)) return std::move(local->date);
    // This date is the folder's own, not converted to local time, and its ten characters are not
    // checked. Names without the prefix get the empty key, so neighbours among them share one
    // group.
    if (dir_name.starts_with(folder_prefix) &&
        dir_name.size() >= folder_prefix.size() + date_key_length)
        return std::string(dir_name.substr(folder_prefix.size(), date_key_length));
    return {};
}

// Looks only at the last group, so the input order decides: the keys A, A, B, A give three groups,
// starting at 0, 2 and 3 with counts 2, 1, 1. The groups cover the list without gaps.
std::vector<DateGroup> date_groups(std::span<const SessionEntry> sessions) {
    std::vector<DateGroup> groups;
    for (std::size_t i = 0; i < sessions.size(); ++i) {
        std::string key = date_key(sessions[i].dir_name);
        if (!groups.empty() && groups.back().key == key) {
            ++groups.back().count;
        } else {
            groups.push_back({std::move(key), i, 1});
        }
    }
    return groups;
}

std::string time_cell(std::string_view dir_name) {
    if (auto local = local_date_time(dir_name)) return std::move(local->time);
    if (!dir_name.starts_with(folder_prefix) || dir_name.size() <= time_part_from) return {};
    const std::string_view rest = dir_name.substr(time_part_from);
    // A short rest such as "1422" is shown as it is, which also guarantees the six bytes read
    // below. A longer one such as "142233z" becomes "14:22:33" and loses what follows.
    if (rest.size() <= 5) return std::string(rest);
    // Byte pieces of a name that is not plain ASCII may split a character: keep the text valid.
    for (std::size_t i = 0; i < 6; ++i)
        if (static_cast<unsigned char>(rest[i]) >= 0x80) return std::string(rest);
    return fmt::format("{}:{}:{}", rest.substr(0, 2), rest.substr(2, 2), rest.substr(4, 2));
}

std::string firmware_cell(const SessionEntry& entry) {
    if (entry.fw_version.empty()) return entry.firmware;
    return fmt::format("{} {}", entry.firmware, entry.fw_version);
}

std::string params_cell(std::uint64_t count) {
    return count == 0 ? std::string(dash) : fmt::format("{}", count);
}

DurationCell duration_cell(const SessionEntry& entry) {
    // The missing end is tested first, so such a session gets the warning even if it has a
    // duration text.
    if (entry.end.empty()) return {std::string(unfinalized_text), true};
    if (entry.duration.empty()) return {std::string(dash), false};
    return {entry.duration, false};
}

// The first match decides. A failed local upload therefore offers a retry even when a cloud flight
// has the same start, and a running or finished upload is shown as such even for the live session.
UploadControl upload_control(const SessionEntry& entry, const UploadStates& upload_states,
                             const std::set<std::string, std::less<>>& cloud_starts, bool signed_in,
                             bool live) {
    using Kind = UploadControl::Kind;
    if (const auto it = upload_states.find(entry.path.string()); it != upload_states.end()) {
        const auto& value = it->second.value;
        if (std::holds_alternative<cloud::UploadState::Uploading>(value))
            return {Kind::Uploading, false, std::nullopt};
        if (std::holds_alternative<cloud::UploadState::Done>(value))
            return {Kind::Uploaded, false, std::nullopt};
        // Relies on failure being the one state left: `std::get` throws for any other, so a new
        // upload state needs its own branch above.
        const auto& failed = std::get<cloud::UploadState::Failed>(value);
        if (live) return {Kind::Retry, false, std::string(live_session_hover)};
        return {Kind::Retry, signed_in,
                signed_in ? std::optional<std::string>(failed.error) : std::nullopt};
    }
    // The start texts must be equal to the letter. The empty test keeps a session without a start
    // from matching a flight whose start is an empty text.
    if (!entry.start.empty() && cloud_starts.contains(entry.start))
        return {Kind::Uploaded, false,
                std::string("Already on server (matched by session start time)")};
    if (live) return {Kind::Upload, false, std::string(live_session_hover)};
    if (!signed_in) return {Kind::Upload, false, std::string("Click \"Cloud login…\" above first")};
    return {Kind::Upload, true, std::nullopt};
}

std::set<std::string, std::less<>>
cloud_session_starts(std::span<const cloud::CloudFlight> flights) {
    std::set<std::string, std::less<>> starts;
    for (const auto& flight : flights)
        if (flight.session_start) starts.insert(*flight.session_start);
    return starts;
}

// The result is a position in this very list and means nothing once the list has changed.
std::optional<std::size_t> find_pending(std::span<const SessionEntry> sessions,
                                        std::string_view pending) {
    for (std::size_t i = 0; i < sessions.size(); ++i)
        if (sessions[i].dir_name == pending) return i;
    return std::nullopt;
}

std::string delete_label(const SessionEntry& entry) {
    if (entry.nickname.empty()) return fmt::format("Delete session {}?", entry.dir_name);
    return fmt::format("Delete session \"{}\" ({})?", entry.nickname, entry.dir_name);
}

CountLines count_lines(std::size_t listed, std::size_t total, std::string_view logs_dir) {
    // Also keeps the unsigned subtraction below from wrapping. With 100 listed of 101 the
    // difference is 1 and the note ends in "it"; a total below the listed count gives the plain
    // line.
    if (total > listed)
        return {fmt::format("Showing newest {} of {} sessions in {}", listed, total, logs_dir),
                fmt::format("{} on disk but not loaded — open the logs folder to access {}",
                            text::counted(total - listed, "older session is", "older sessions are"),
                            total - listed == 1 ? "it" : "them")};
    return {fmt::format("{} in {}", text::counted(listed, "session", "sessions"), logs_dir),
            std::nullopt};
}

void append_requests(Outcomes& out, TableRequests&& r) {
    if (r.open_path) out.emplace_back(OpenPath{std::move(*r.open_path)});
    if (r.replay_path) out.emplace_back(Replay{std::move(*r.replay_path)});
    if (r.nickname)
        out.emplace_back(SetNickname{std::move(r.nickname->first), std::move(r.nickname->second)});
    if (r.upload_index) out.emplace_back(Upload{*r.upload_index});
    // One outcome at most comes from this chain: confirming one delete while asking for another
    // drops the question. Uploads and deletes carry list positions, so with the upload first, a
    // delete applied in that order cannot shift its position.
    if (r.delete_index) {
        out.emplace_back(Delete{*r.delete_index});
    } else if (r.ask_delete) {
        out.emplace_back(AskDelete{std::move(*r.ask_delete)});
    } else if (r.cancel) {
        out.emplace_back(CancelDelete{});
    }
}

void begin_nickname_edit(LogsUiState& ui, const std::filesystem::path& path, std::string before) {
    ui.nickname_edit = NicknameEdit{path, std::move(before)};
}

std::optional<std::pair<std::filesystem::path, std::string>>
end_nickname_edit(LogsUiState& ui, const SessionEntry& entry) {
    // Clears the remembered edit whatever the result, so one start serves one end.
    auto edit = std::exchange(ui.nickname_edit, std::nullopt);
    // A field that lost the focus without a recorded start (the list was rescanned meanwhile)
    // compares with nothing: it asks only when it now holds a text.
    const bool same = edit && edit->path == entry.path;
    const std::string_view before = same ? std::string_view(edit->before) : std::string_view();
    // Changing "alpha" to an empty text is a request too, as it differs from the text before.
    // Without a matching start, an empty field asks for nothing.
    if (same ? entry.nickname == before : entry.nickname.empty()) return std::nullopt;
    return std::pair{entry.path, entry.nickname};
}

CloudHeader cloud_header(std::size_t flights, bool loading,
                         const std::optional<std::string>& error) {
    // Loading shows only while the list is empty, and then hides an earlier error. With 3 flights
    // listed, a reload keeps "(3)" unless there is an error.
    if (flights == 0 && loading) return {"Cloud flights (loading…)", false};
    if (error) return {fmt::format("Cloud flights — error: {}", *error), true};
    return {fmt::format("Cloud flights ({})", flights), false};
}

std::string_view cloud_empty_text(bool loading, bool has_error) {
    if (loading) return "Loading…";
    if (has_error) return "Could not fetch flights — click Refresh cloud to retry.";
    return "No flights uploaded yet.";
}

// Only a missing value becomes a dash: a duration of 0 is formatted as a duration, and an empty
// text stays empty.
std::array<std::string, 6> cloud_row(const cloud::CloudFlight& flight) {
    auto or_dash = [](const std::optional<std::string>& text) {
        return text ? *text : std::string(dash);
    };
    return {format_uploaded_at(flight.uploaded_at),
            or_dash(flight.uploaded_by),
            flight.duration_seconds ? format_flight_duration(*flight.duration_seconds)
                                    : std::string(dash),
            or_dash(flight.vehicle_type),
            or_dash(flight.firmware_version),
            format_size(flight.size_bytes)};
}

bool analysis_running(const std::optional<AnalysisView>& analysis) {
    return analysis && !analysis->report;
}

std::string waiting_text(const AnalysisView& analysis, timebase::SteadyTime now) {
    // The frame's time may not be later than the start; the count then shows 0 instead of a
    // negative number.
    const std::int64_t secs =
        now > analysis.started ? timebase::whole_seconds(analysis.started, now) : 0;
    return fmt::format("Analyzing... {}s", secs);
}

file_dialog::Request log_picker_request() {
    file_dialog::Request request;
    request.kind = file_dialog::Kind::Open;
    request.purpose = std::string(analyze_purpose);
    request.title = "Analyze dataflash log";
    request.filter_name = "Dataflash logs";
    request.extensions = {"bin", "BIN"};
    return request;
}

Outcomes take_file_answers(std::span<const file_dialog::Answer> answers) {
    Outcomes out;
    for (const file_dialog::Answer& answer : answers) {
        if (answer.purpose != analyze_purpose) continue;
        // An answer with both an error and a path counts as an error; one with neither is a cancel
        // and adds nothing.
        if (answer.error) {
            out.emplace_back(
                Status{protocol::FeedbackLevel::Error,
                       fmt::format("Could not open the file chooser: {}", *answer.error)});
        } else if (answer.path) {
            out.emplace_back(Analyze{*answer.path});
        }
    }
    return out;
}

} // namespace views::logs
