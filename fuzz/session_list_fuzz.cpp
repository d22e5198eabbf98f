// libFuzzer target for what the Logs tab reads from outside: a session folder's session.json, the
// folder's name and the stamps in it, and the upload stamps of the cloud flight list.
//
// The first line of the input is taken as a folder name and as a stamp pair (split at its middle);
// the rest as session.json and as an upload stamp. Nothing may fail, and every text shown is
// valid to draw (a cell of a name that is not plain ASCII stays the name's own bytes).
#include "app/services/logs_files.hpp"
#include "fuzz_support.hpp"
#include "views/logs/model.hpp"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using fuzz::check;
    const std::string_view text = fuzz::as_text(data, size);
    const std::size_t eol = text.find('\n');
    const std::string_view name = text.substr(0, eol);
    const std::string_view rest = eol == std::string_view::npos ? "" : text.substr(eol + 1);

    views::logs::SessionEntry entry;
    entry.dir_name = std::string(name);
    if (!app::logs_files::read_session_json(rest, entry)) {
        check(entry.nickname.empty() && entry.start.empty() && entry.params_count == 0,
              "nothing is filled from a file that does not parse");
    }
    entry.duration = views::logs::format_session_duration(entry.start, entry.end);
    check(entry.duration.size() < 32, "a duration is short");

    const auto local = views::logs::local_date_time(name);
    if (local) check(!local->date.empty() && local->date.size() <= 11, "a local date is short");
    const std::string time = views::logs::time_cell(name);
    check(time.size() <= name.size() + 16, "the time cell comes from the name");
    const std::string key = views::logs::date_key(name);
    check(key.size() <= 10, "a group key is a date");

    const std::string_view start = name.substr(0, name.size() / 2);
    const std::string_view end = name.substr(name.size() / 2);
    (void)views::logs::parse_stamp_secs(start);
    (void)views::logs::format_session_duration(start, end);
    const std::string uploaded = views::logs::format_uploaded_at(rest);
    check(uploaded == rest || uploaded.size() < 32, "an upload stamp is shown as sent or as local");
    return 0;
}
