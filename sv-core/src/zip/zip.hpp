#pragma once
// ZIP archives: a reader and a writer for the entries the station meets (KMZ files, session
// bundles). Entries may be stored or compressed with deflate, bzip2, xz (method 95) or zstd
// (method 93); every entry read is checked against its CRC-32.
//
// The reader lists the central directory and reads one entry at a time into memory, decoding in
// chunks with a cap on the decoded size: an entry that decodes past the cap (or past the size it
// declares) stops there with an error, so a tiny archive cannot expand into gigabytes. ZIP64
// sizes, offsets and counts are understood. Encrypted entries, multi-disk archives and other
// methods are refused with a message. `Reader::read` writes nothing to disk; only `extract_all`
// turns entry names into paths, and it refuses every name that could lead outside its folder,
// every entry that is not a plain file or folder, and the setuid, setgid and sticky bits.
//
// The writer builds an archive in memory; the caller stores the bytes (files::write_atomic).
#include "util/clock.hpp"
#include "util/result.hpp"

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zip {

// Compression methods by their ZIP numbers.
enum class Method : std::uint16_t { Stored = 0, Deflate = 8, Bzip2 = 12, Zstd = 93, Xz = 95 };

bool method_supported(std::uint16_t method);
// "stored", "deflate", "bzip2", "zstd", "xz", or "method {}" for others.
std::string method_name(std::uint16_t method);

// The size of the central directory the reader accepts (about a million entries).
inline constexpr std::uint64_t max_directory_bytes = std::uint64_t{64} << 20;
// xz streams whose dictionary needs more memory than this are refused.
inline constexpr std::uint64_t max_xz_memory = std::uint64_t{256} << 20;

// CRC-32 (IEEE, as ZIP and gzip use it) of `data`, continuing from `crc`.
std::uint32_t crc32(std::string_view data, std::uint32_t crc = 0);

// One entry of the central directory.
struct Entry {
    std::string name; // as stored: UTF-8 when flag bit 11 is set, else the writer's bytes
    std::uint16_t method = 0;
    std::uint16_t flags = 0;
    std::uint32_t crc32 = 0;
    std::uint64_t compressed_size = 0;
    std::uint64_t size = 0; // decoded
    std::uint64_t local_header_offset = 0;
    std::uint16_t dos_time = 0;
    std::uint16_t dos_date = 0;
    std::uint16_t made_by = 0; // high byte: the writer's system (3 is Unix)
    std::uint32_t external_attributes = 0;

    bool encrypted() const { return (flags & 1u) != 0; }
    bool is_directory() const { return !name.empty() && name.back() == '/'; }
    // Whether `Reader::read` can decode it (not encrypted, a supported method).
    bool readable() const { return !encrypted() && method_supported(method); }
    // The Unix mode (type and permission bits) a Unix writer recorded, if any.
    std::optional<std::uint32_t> unix_mode() const;
    // Whether a Unix writer recorded it as a symbolic link.
    bool is_symlink() const;
};

// Why an entry name cannot become a path inside an extraction folder: empty, absolute, a ".."
// step, a backslash or a NUL byte.
Result<void> check_entry_name(std::string_view name);

// Random access to the archive's bytes.
class Source {
public:
    virtual ~Source() = default;
    virtual std::uint64_t size() const = 0;
    // Exactly `size` bytes at `offset`, or an error.
    virtual Result<void> read_at(std::uint64_t offset, void* out, std::size_t size) const = 0;
};

// A regular file opened for reading ("No such file or directory", ...: the system's message).
Result<std::unique_ptr<Source>> open_file(const std::filesystem::path& path);
std::unique_ptr<Source> memory_source(std::string bytes);

class Reader {
public:
    // Reads the central directory. Errors describe what is wrong with the archive.
    static Result<Reader> open(std::unique_ptr<Source> source);
    static Result<Reader> open_bytes(std::string bytes);

    Reader(Reader&&) noexcept;
    Reader& operator=(Reader&&) noexcept;
    ~Reader();

    // In central-directory order.
    const std::vector<Entry>& entries() const { return entries_; }
    // The first entry with exactly this name.
    std::optional<std::size_t> find(std::string_view name) const;

    // The decoded bytes of one entry, at most `max_size` of them: an entry that declares or
    // decodes to more fails without decoding further. Checks the size and the CRC-32.
    Result<std::string> read(std::size_t index, std::uint64_t max_size) const;

private:
    Reader(std::unique_ptr<Source> source, std::vector<Entry> entries, std::uint64_t data_end);

    std::unique_ptr<Source> source_;
    std::vector<Entry> entries_;
    std::uint64_t data_end_ = 0; // entry data lies below the central directory
};

struct AddOptions {
    Method method = Method::Deflate;
    // Codec level; 0 is the codec's default (deflate 6, bzip2 9, xz 6, zstd 3).
    int level = 0;
    // Stored as a DOS time in UTC (two-second steps, 1980 to 2107, clamped).
    timebase::WallTime modified{};
    // The Unix mode recorded (type and permission bits, e.g. 0100755); absent: 0100644 for a
    // file, 040755 for a folder.
    std::optional<std::uint32_t> unix_mode{};
};

class Writer {
public:
    struct Options {
        // Writes ZIP64 records for every entry and the end of the archive even where the sizes
        // do not need them (for tests and readers that want to see them).
        bool force_zip64 = false;
    };

    Writer() = default;
    explicit Writer(Options options) : options_(options) {}

    // Compresses and appends one entry. Refuses an empty or over-long name and a name that is
    // already in the archive.
    Result<void> add(std::string_view name, std::string_view data, const AddOptions& options = {});

    // The whole archive: entries, central directory and end records. The writer is empty again
    // afterwards.
    std::string finish();

private:
    struct Record {
        std::string name;
        std::uint16_t method = 0;
        std::uint16_t flags = 0;
        std::uint16_t version_needed = 0;
        std::uint32_t crc32 = 0;
        std::uint64_t compressed_size = 0;
        std::uint64_t size = 0;
        std::uint64_t offset = 0;
        std::uint16_t dos_time = 0;
        std::uint16_t dos_date = 0;
        std::uint32_t attributes = 0; // external: the Unix mode above the DOS bits
        bool zip64 = false;
    };
    // The fields the local header and the central directory entry share, "version needed"
    // through the size.
    static void put_entry_fields(std::string& out, const Record& r);

    Options options_;
    std::string out_;
    std::vector<Record> records_;
};

// Caps on what `extract_all` writes.
struct ExtractLimits {
    std::uint64_t entry_bytes = std::uint64_t{1} << 30;
    std::uint64_t total_bytes = std::uint64_t{4} << 30;
};

// Writes every entry of `reader` below `folder` (which must exist and should be fresh), in
// archive order: folders are created, files created anew (an existing file or a link in the way
// fails) with the permission bits recorded, masked to 0777 (never setuid, setgid or sticky); files
// without a recorded mode get 0644. Refused: names `check_entry_name` refuses, symbolic links and
// other special entries. Fails on the first entry that cannot be written, with "zip entry {}: {}"
// (its index), "create {}: {}" or "extract {}: {}" (its name); what was written stays.
Result<void> extract_all(const Reader& reader, const std::filesystem::path& folder,
                         const ExtractLimits& limits = {});

// DOS date and time (UTC) of a wall-clock instant, clamped into 1980..2107.
struct DosTime {
    std::uint16_t time = 0;
    std::uint16_t date = 0;
};
DosTime to_dos_time(timebase::WallTime when);

} // namespace zip
