// libFuzzer target for the FTP tab's parameter backup text (a file picked for a restore) and for
// the vehicle names that become local file names.
//
// The input is read with the restore reader: every row it keeps has a name of 1 to 16 bytes of
// [A-Za-z0-9_] and a finite value, rows and skipped lines never outnumber the lines, and the rows
// written again as a backup read back as the same rows. The input is also split into names as
// the vehicle would send them (packed-file names up to 31 bytes, listing names): a name the
// backup writer accepts never carries a line break, ',' or '#', and a local file name never
// leaves its folder.
#include "ftp/param_backup.hpp"
#include "fuzz_support.hpp"
#include "util/text_parse.hpp"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace {

using fuzz::check;

void check_rows(std::string_view text) {
    const auto read = param_backup::read_restore(text);
    check(read.has_value() == text_parse::check_utf8(text).has_value(),
          "only text that is not UTF-8 is refused");
    if (!read) return;
    const std::size_t lines =
        static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n')) + 1;
    check(read->rows.size() + read->skipped <= lines, "at most one row or skip per line");
    protocol::ParamTable table;
    for (const param_backup::Row& row : read->rows) {
        check(param_backup::is_restore_name(row.name), "kept names are safe to send");
        check(std::isfinite(row.value), "kept values are finite");
        table[row.name].value = row.value;
    }
    const param_backup::BackupText backup = param_backup::backup_text(table);
    check(backup.skipped == 0 && backup.written == table.size(), "restorable names are backed up");
    const auto again = param_backup::read_restore(backup.text);
    check(again.has_value() && again->skipped == 0 && again->rows.size() == table.size(),
          "a backup reads back whole");
    for (const param_backup::Row& row : again->rows)
        check(table.at(row.name).value == row.value, "a backed-up value reads back exactly");
}

void check_name(std::string_view name) {
    protocol::ParamTable one;
    one[std::string(name)].value = 1.0f;
    const param_backup::BackupText backup = param_backup::backup_text(one);
    if (backup.written == 1) {
        const std::string_view line(backup.text.data(), backup.text.size() - 1);
        check(line.find('\n') == std::string_view::npos &&
                  line.find('\r') == std::string_view::npos,
              "a backed-up name adds no line");
        check(std::count(line.begin(), line.end(), ',') == 1 &&
                  line.find('#') == std::string_view::npos,
              "a backed-up name holds no separator or comment");
    }
    if (const auto local = param_backup::local_file_name(name)) {
        check(!local->empty() && *local != "." && *local != "..", "a local name names a file");
        check(local->find('/') == std::string::npos && local->find('\0') == std::string::npos,
              "a local name stays in its folder");
        for (const char c : *local)
            check(static_cast<unsigned char>(c) >= 0x20 && c != 0x7f, "no control characters");
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text = fuzz::as_text(data, size);
    check_rows(text);
    // Names as the vehicle sends them: up to 31 bytes each, any byte.
    for (std::size_t at = 0; at < text.size(); at += 31)
        check_name(text.substr(at, 31));
    check_name(text.substr(0, 255));
    return 0;
}
