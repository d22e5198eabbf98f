#pragma once
// The FTP tab's parameter backup text: one "{name},{value}\n" line per parameter, names in byte
// order, values in the shortest form that reads back as the same float. The writer and the
// reader are stricter than the lines they could hold, because a backup is written back into an
// autopilot:
//
//  - the writer leaves out names that a line cannot carry safely (empty, longer than 16 bytes,
//    anything but graphic ASCII, ',' or '#'), so a name from the vehicle can never add a line;
//  - the reader keeps only rows whose name is 1 to 16 bytes of [A-Za-z0-9_] (a longer name would
//    be cut to 16 bytes on the wire and write a different parameter) and whose value is a finite
//    number, and counts what it leaves out.
//
// Also the names a file written on this computer may take when it comes from the vehicle.
#include "model/protocol.hpp"
#include "util/result.hpp"

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace param_backup {

inline constexpr std::string_view default_file_name = "parameters.parm";
// The longest name a parameter write can carry.
inline constexpr std::size_t max_name_bytes = 16;

// A name the backup writer puts in a line: 1 to 16 bytes of graphic ASCII, no ',' and no '#'.
bool is_backup_name(std::string_view name);
// A name the restore reader keeps: 1 to 16 bytes of [A-Za-z0-9_].
bool is_restore_name(std::string_view name);

struct BackupText {
    std::string text;
    std::size_t written = 0; // lines
    std::size_t skipped = 0; // names left out
};
// The backup text of `params` (map order is byte order of the names). NaN and infinities are
// written as "NaN", "inf" and "-inf"; the reader refuses them.
BackupText backup_text(const protocol::ParamTable& params);

struct Row {
    std::string name;
    float value = 0;
    bool operator==(const Row&) const = default;
};

struct RestoreFile {
    std::vector<Row> rows;   // in file order; a repeated name stays repeated
    std::size_t skipped = 0; // lines with content that gave no row
};

// Reads a restore text: lines split at line feeds (a carriage return before one dropped), trimmed
// of Unicode white space; empty lines and lines starting with '#' are passed over; the name is the
// trimmed text before the first ',', the value the trimmed text after it. Lines without a comma,
// with a value that does not read as a finite 32-bit float, or with a name `is_restore_name`
// refuses are counted in `skipped`. Fails only on text that is not UTF-8 ("invalid UTF-8 ...").
Result<RestoreFile> read_restore(std::string_view text);

// A vehicle file name as a file name on this computer: none for an empty name, "." and "..", and
// for names holding '/', NUL or another control character; a '\\' becomes '_'. Used for every
// name that comes from the vehicle before a local file is created or suggested under it.
std::optional<std::string> local_file_name(std::string_view vehicle_name);

} // namespace param_backup
