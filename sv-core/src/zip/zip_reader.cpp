// The ZIP reader: end records, central directory, and entry decoding with a size cap.
#include "zip/zip.hpp"
#include "zip/zip_codec.hpp"
#include "zip/zip_format.hpp"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <limits>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

namespace zip {
namespace {

using namespace format;

// Entry data is read and decoded in chunks of this size.
constexpr std::size_t chunk_bytes = std::size_t{64} << 10;

// Owns the descriptor and closes it on destruction. Copying is deleted because two owners would
// close the same number twice. The size is the one given at construction and is not refreshed.
class FileSource final : public Source {
public:
    FileSource(int fd, std::uint64_t size) : fd_(fd), size_(size) {}
    ~FileSource() override { ::close(fd_); }
    FileSource(const FileSource&) = delete;
    FileSource& operator=(const FileSource&) = delete;

    std::uint64_t size() const override { return size_; }

    Result<void> read_at(std::uint64_t offset, void* out, std::size_t size) const override {
        // Comparing against the remainder avoids overflow in offset + size. With 100 bytes, offset
        // 90 and size 20, the test is 20 > 10 and fails the read; the first condition keeps the
        // subtraction from wrapping.
        if (offset > size_ || size > size_ - offset) return fail("truncated archive");
        auto* p = static_cast<char*>(out);
        while (size > 0) {
            // pread takes its own offset and leaves the file position alone, which lets this
            // method be const. It may return fewer bytes than asked, hence the loop.
            const ssize_t n = ::pread(fd_, p, size, static_cast<off_t>(offset));
            if (n < 0) {
                if (errno == EINTR) continue;
                return fail("read error: {}", std::strerror(errno));
            }
            // The range was checked against the recorded size, so end of file here means that the
            // file has become shorter since.
            if (n == 0) return fail("truncated archive");
            p += n;
            offset += static_cast<std::uint64_t>(n);
            size -= static_cast<std::size_t>(n);
        }
        return {};
    }

private:
    int fd_;
    std::uint64_t size_;
};

class MemorySource final : public Source {
public:
    explicit MemorySource(std::string bytes) : bytes_(std::move(bytes)) {}
    std::uint64_t size() const override { return bytes_.size(); }
    Result<void> read_at(std::uint64_t offset, void* out, std::size_t size) const override {
        if (offset > bytes_.size() || size > bytes_.size() - offset)
            return fail("truncated archive");
        if (size > 0) std::memcpy(out, bytes_.data() + offset, size);
        return {};
    }

private:
    std::string bytes_;
};

Result<std::string> read_bytes(const Source& source, std::uint64_t offset, std::uint64_t size) {
    // read_at checks the range as well, but here it must precede the allocation: a size taken from
    // a damaged archive could otherwise request an enormous string.
    if (offset > source.size() || size > source.size() - offset) return fail("truncated archive");
    std::string out(static_cast<std::size_t>(size), '\0');
    if (auto r = source.read_at(offset, out.data(), out.size()); !r) return Unexpected(r.error());
    return out;
}

// Where the central directory is and how many entries it holds.
struct Directory {
    std::uint64_t entries = 0;
    std::uint64_t size = 0;
    std::uint64_t offset = 0; // as recorded
    std::uint64_t end = 0;    // where the end records start (the directory must lie below)
    bool zip64 = false;
};

// Searches the file's tail for the end record, takes the directory's position from it, and lets a
// ZIP64 record override those values if a locator stands directly in front. The result satisfies
// size <= end, which Reader::open relies on.
Result<Directory> find_directory(const Source& source) {
    const std::uint64_t file_size = source.size();
    if (file_size < eocd_size) return fail("not a ZIP archive (too short)");
    // The comment length is a 16-bit field, so the record starts within the last 22 + 65535 =
    // 65557 bytes.
    const std::uint64_t tail_size = std::min<std::uint64_t>(file_size, eocd_size + max_comment);
    const std::uint64_t tail_at = file_size - tail_size;
    auto tail = read_bytes(source, tail_at, tail_size);
    if (!tail) return Unexpected(tail.error());
    const auto* t = reinterpret_cast<const std::uint8_t*>(tail->data());

    // The last end record whose comment fits in the file.
    std::optional<std::size_t> at;
    // Starts one past the last position where a whole record fits, since the condition decrements
    // first. A 22-byte tail gives the single candidate 0.
    for (std::size_t i = tail->size() - eocd_size + 1; i-- > 0;) {
        if (le32(t + i) != eocd_signature) continue;
        // The comment may end before the end of the file, so bytes appended after the archive are
        // tolerated. A signature whose comment would run past the end is skipped and the search
        // goes on backwards.
        if (i + eocd_size + le16(t + i + 20) <= tail->size()) {
            at = i;
            break;
        }
    }
    if (!at) return fail("not a ZIP archive (no end of central directory)");
    const std::uint8_t* e = t + *at;
    const std::uint64_t eocd_pos = tail_at + *at;

    Directory dir;
    const std::uint16_t disk = le16(e + 4);
    const std::uint16_t cd_disk = le16(e + 6);
    dir.entries = le16(e + 10);
    dir.size = le32(e + 12);
    dir.offset = le32(e + 16);
    dir.end = eocd_pos;
    // The entry count of this disk has to equal the total. Disk number 0xffff is accepted beside 0
    // because ZIP64 archives may put that marker in these fields.
    if (le16(e + 8) != le16(e + 10) || (disk != 0 && disk != 0xffff) ||
        (cd_disk != 0 && cd_disk != 0xffff))
        return fail("multi-disk archives are not supported");

    // ZIP64: a locator right before the end record points at the ZIP64 end record.
    if (eocd_pos >= zip64_locator_size) {
        // The locator has a fixed size and sits immediately before the end record, so its position
        // needs no search. If other bytes are there, the signature differs and the classic values
        // stand.
        std::uint8_t loc[zip64_locator_size];
        if (auto r = source.read_at(eocd_pos - zip64_locator_size, loc, sizeof loc); !r)
            return Unexpected(r.error());
        if (le32(loc) == zip64_locator_signature) {
            const std::uint64_t record_at = le64(loc + 8);
            if (le32(loc + 4) != 0 || le32(loc + 16) > 1)
                return fail("multi-disk archives are not supported");
            // The record has to lie completely before the locator. The first comparison keeps the
            // subtraction in the second from wrapping: with the locator at 1000, a record at 944
            // just fits its 56 bytes and one at 945 is rejected.
            if (record_at > eocd_pos - zip64_locator_size ||
                eocd_pos - zip64_locator_size - record_at < zip64_eocd_size)
                return fail("bad ZIP64 end of central directory position");
            std::uint8_t r64[zip64_eocd_size];
            if (auto r = source.read_at(record_at, r64, sizeof r64); !r)
                return Unexpected(r.error());
            if (le32(r64) != zip64_eocd_signature)
                return fail("bad ZIP64 end of central directory signature");
            if (le32(r64 + 16) != 0 || le32(r64 + 20) != 0 || le64(r64 + 24) != le64(r64 + 32))
                return fail("multi-disk archives are not supported");
            // All three values are replaced, whether or not their classic fields held the maximum.
            dir.entries = le64(r64 + 32);
            dir.size = le64(r64 + 40);
            dir.offset = le64(r64 + 48);
            // The directory now has to end at the ZIP64 record instead of the classic one; the
            // offset shift in Reader::open is computed from this position.
            dir.end = record_at;
            dir.zip64 = true;
        }
    }
    if (dir.size > dir.end) return fail("bad central directory size");
    return dir;
}

// The ZIP64 extra field of a central record replaces the 32-bit fields that hold 0xffffffff.
Result<void> apply_zip64_extra(Entry& e, const std::uint8_t* extra, std::size_t extra_size,
                               bool size_max, bool csize_max, bool offset_max) {
    std::size_t i = 0;
    // The extra field is a sequence of blocks: 2-byte id, 2-byte length, then the payload. The
    // condition ensures that a block's four header bytes are there before they are read.
    while (i + 4 <= extra_size) {
        const std::uint16_t id = le16(extra + i);
        const std::uint16_t len = le16(extra + i + 2);
        if (i + 4 + len > extra_size) break; // a malformed tail is ignored, as most readers do
        if (id == zip64_extra_id) {
            const std::uint8_t* p = extra + i + 4;
            std::size_t left = len;
            const auto take = [&](std::uint64_t& field) -> bool {
                if (left < 8) return false;
                field = le64(p);
                p += 8;
                left -= 8;
                return true;
            };
            // Only values whose 32-bit field was saturated are present, in this fixed order. If
            // just the offset was, the first 8 bytes are the offset. The short-circuit evaluation
            // takes them in that order and skips the rest.
            if ((size_max && !take(e.size)) || (csize_max && !take(e.compressed_size)) ||
                (offset_max && !take(e.local_header_offset)))
                return fail("\"{}\": ZIP64 extra field too short", e.name);
            return {};
        }
        i += 4 + len;
    }
    // A saturated field without a ZIP64 block has no usable value, so 0xffffffff is not accepted
    // as a real size or offset.
    if (size_max || csize_max || offset_max)
        return fail("\"{}\": ZIP64 extra field missing", e.name);
    return {};
}

Result<std::vector<Entry>> read_entries(const Source& source, const Directory& dir,
                                        std::uint64_t shift) {
    // The whole directory is loaded into memory, so its size is limited before anything is read.
    if (dir.size > max_directory_bytes)
        return fail("central directory is larger than {} MiB", max_directory_bytes >> 20);
    // Each entry takes at least 46 bytes, so a 460-byte directory can hold 10 at most. Checking
    // this first bounds the reserve below by the directory's real size instead of by a recorded
    // count.
    if (dir.entries > dir.size / central_header_size)
        return fail("central directory too small for {} entries", dir.entries);
    auto cd = read_bytes(source, dir.offset + shift, dir.size);
    if (!cd) return Unexpected(cd.error());
    const auto* base = reinterpret_cast<const std::uint8_t*>(cd->data());

    std::vector<Entry> entries;
    entries.reserve(static_cast<std::size_t>(dir.entries));
    std::size_t pos = 0;
    for (std::uint64_t n = 0; n < dir.entries; ++n) {
        // pos does not exceed cd->size(), because an entry is skipped only after its full length
        // has been checked; the subtraction therefore cannot wrap.
        if (cd->size() - pos < central_header_size) return fail("truncated central directory");
        const std::uint8_t* h = base + pos;
        if (le32(h) != central_signature) return fail("bad central directory entry {}", n + 1);
        const std::size_t name_len = le16(h + 28);
        const std::size_t extra_len = le16(h + 30);
        const std::size_t comment_len = le16(h + 32);
        if (cd->size() - pos - central_header_size < name_len + extra_len + comment_len)
            return fail("truncated central directory");
        Entry e;
        e.made_by = le16(h + 4);
        e.flags = le16(h + 8);
        e.method = le16(h + 10);
        e.dos_time = le16(h + 12);
        e.dos_date = le16(h + 14);
        e.crc32 = le32(h + 16);
        e.compressed_size = le32(h + 20);
        e.size = le32(h + 24);
        e.external_attributes = le32(h + 38);
        e.local_header_offset = le32(h + 42);
        e.name.assign(reinterpret_cast<const char*>(h + central_header_size), name_len);
        // The three flags are computed from the 32-bit values before the call, so replacing one
        // field inside it does not affect the decision for another.
        if (auto r =
                apply_zip64_extra(e, h + central_header_size + name_len, extra_len, e.size == max32,
                                  e.compressed_size == max32, e.local_header_offset == max32);
            !r)
            return Unexpected(r.error());
        // A ZIP64 offset can be any 64-bit value, so the addition is checked for wraparound.
        // Whether the result lies inside the archive is tested later, in Reader::read.
        if (e.local_header_offset > std::numeric_limits<std::uint64_t>::max() - shift)
            return fail("\"{}\": bad local header offset", e.name);
        e.local_header_offset += shift;
        entries.push_back(std::move(e));
        pos += central_header_size + name_len + extra_len + comment_len;
    }
    return entries;
}

} // namespace

Result<std::unique_ptr<Source>> open_file(const std::filesystem::path& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return fail("{}", std::strerror(errno));
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        // Saved because close may overwrite errno.
        const int err = errno;
        ::close(fd);
        return fail("{}", std::strerror(err));
    }
    // Pipes and devices have no dependable size and may not support pread, both of which
    // FileSource builds on.
    if (!S_ISREG(st.st_mode)) {
        ::close(fd);
        return fail("not a regular file");
    }
    // From here on the FileSource owns the descriptor, so this function no longer closes it.
    return std::unique_ptr<Source>(
        std::make_unique<FileSource>(fd, static_cast<std::uint64_t>(st.st_size)));
}

std::unique_ptr<Source> memory_source(std::string bytes) {
    return std::make_unique<MemorySource>(std::move(bytes));
}

Reader::Reader(std::unique_ptr<Source> source, std::vector<Entry> entries, std::uint64_t data_end)
    : source_(std::move(source)), entries_(std::move(entries)), data_end_(data_end) {}
Reader::Reader(Reader&&) noexcept = default;
Reader& Reader::operator=(Reader&&) noexcept = default;
Reader::~Reader() = default;

Result<Reader> Reader::open(std::unique_ptr<Source> source) {
    auto dir = find_directory(*source);
    if (!dir) return Unexpected(dir.error());
    // Bytes prepended to the archive (a self-extractor stub) shift every recorded offset; the
    // directory ends where the end records begin.
    if (dir->offset > dir->end - dir->size) return fail("bad central directory offset");
    // With the end records at 1100, a directory of 100 bytes and a recorded offset of 900, the
    // directory really starts at 1000, so 100 bytes were prepended. An archive without a prefix
    // gives 0. The checks before this line keep both subtractions from wrapping.
    const std::uint64_t shift = dir->end - dir->size - dir->offset;
    auto entries = read_entries(*source, *dir, shift);
    if (!entries) return Unexpected(entries.error());
    // Entry headers and data must lie below the start of the central directory; read uses this as
    // its upper bound.
    const std::uint64_t data_end = dir->offset + shift;
    return Reader(std::move(source), std::move(*entries), data_end);
}

Result<Reader> Reader::open_bytes(std::string bytes) {
    return open(memory_source(std::move(bytes)));
}

// A linear scan in directory order: with duplicate names the first entry wins.
std::optional<std::size_t> Reader::find(std::string_view name) const {
    for (std::size_t i = 0; i < entries_.size(); ++i)
        if (entries_[i].name == name) return i;
    return std::nullopt;
}

// Validates the entry and its local header, then feeds the compressed bytes through a decoder
// chunk by chunk while checking the size and updating the CRC. The text is returned only when the
// stream has ended and both size and CRC match the directory, so a failure yields no partial data.
Result<std::string> Reader::read(std::size_t index, std::uint64_t max_size) const {
    if (index >= entries_.size()) return fail("no entry {}", index);
    const Entry& e = entries_[index];
    if (e.encrypted()) return fail("\"{}\" is encrypted", e.name);
    if (!method_supported(e.method))
        return fail("\"{}\": unsupported compression method {}", e.name, e.method);
    // Refuses by declared size before any decoding. The loop below checks the real output too,
    // because the declaration may be wrong.
    if (e.size > max_size) return fail("\"{}\" is larger than {} bytes", e.name, max_size);

    // The local header repeats the name and may carry its own extra field; only its length
    // matters here (sizes and method come from the central directory).
    std::uint8_t local[local_header_size];
    if (e.local_header_offset > data_end_ || data_end_ - e.local_header_offset < sizeof local)
        return fail("\"{}\": local header outside the archive data", e.name);
    if (auto r = source_->read_at(e.local_header_offset, local, sizeof local); !r)
        return Unexpected(r.error());
    if (le32(local) != local_signature) return fail("\"{}\": bad local header", e.name);
    // The local name and extra lengths are used since they can differ from the central ones. The
    // sum cannot overflow in practice: the header lies below data_end_ and both lengths are
    // 16-bit.
    const std::uint64_t data_at =
        e.local_header_offset + local_header_size + le16(local + 26) + le16(local + 28);
    if (data_at > data_end_ || e.compressed_size > data_end_ - data_at)
        return fail("\"{}\": data runs past the archive data", e.name);

    auto decoder = codec::make_decoder(e.method);
    if (!decoder) return Unexpected(decoder.error());

    std::string out;
    // Reserves 1 MiB at most (64 KiB * 16), so a large declared size costs memory only as data is
    // actually decoded.
    out.reserve(static_cast<std::size_t>(std::min<std::uint64_t>(e.size, chunk_bytes * 16)));
    std::string in_buf(chunk_bytes, '\0');
    std::string out_buf(chunk_bytes, '\0');
    std::uint64_t in_left = e.compressed_size; // not yet read from the source
    std::size_t in_pos = 0, in_end = 0;        // unconsumed bytes of in_buf
    std::uint64_t next_read = data_at;
    uLong crc = ::crc32(0L, Z_NULL, 0);
    for (;;) {
        // Refills only once the buffer is used up, because a refill overwrites it from the start.
        // Input that the decoder left over is offered again from in_pos.
        if (in_pos == in_end && in_left > 0) {
            const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(in_left, chunk_bytes));
            if (auto r = source_->read_at(next_read, in_buf.data(), n); !r)
                return Unexpected(r.error());
            next_read += n;
            in_left -= n;
            in_pos = 0;
            in_end = n;
        }
        // Computed after the refill, so it is already true for the call that gets the final chunk,
        // and it stays true while remaining output is drained.
        const bool last = in_left == 0;
        auto step = (*decoder)->run(
            reinterpret_cast<const std::uint8_t*>(in_buf.data()) + in_pos, in_end - in_pos,
            reinterpret_cast<std::uint8_t*>(out_buf.data()), out_buf.size(), last);
        if (!step) return fail("\"{}\": {}", e.name, step.error());
        in_pos += step->consumed;
        if (step->produced > 0) {
            // Checked before appending, which keeps out.size() <= e.size. With 10 bytes declared
            // and a limit of 100, decoding 20 reports the wrong declaration, while 150 reports the
            // limit.
            if (out.size() + step->produced > e.size) {
                if (out.size() + step->produced > max_size)
                    return fail("\"{}\" is larger than {} bytes", e.name, max_size);
                return fail("\"{}\" decodes to more than its declared {} bytes", e.name, e.size);
            }
            out.append(out_buf.data(), step->produced);
            crc = ::crc32_z(crc, reinterpret_cast<const Bytef*>(out_buf.data()), step->produced);
        }
        // Must come before the progress test: an empty stored entry finishes with a step that
        // consumed and produced nothing.
        if (step->finished) break;
        // Without progress, the same call would repeat forever, either on input the decoder will
        // not take or with no further input to come.
        if (step->consumed == 0 && step->produced == 0 && (in_pos < in_end || last))
            return fail("\"{}\": compressed data ends early", e.name);
    }
    if (out.size() != e.size)
        return fail("\"{}\" decodes to {} bytes, not the declared {}", e.name, out.size(), e.size);
    if (static_cast<std::uint32_t>(crc) != e.crc32) return fail("\"{}\": CRC mismatch", e.name);
    return out;
}

// The high byte of made_by names the system that wrote the entry, and only Unix puts a mode in the
// upper 16 attribute bits. Attributes of 0x81a40000 give 0x81a4, octal 0100644: a regular file
// with mode 0644. A zero mode counts as not recorded.
std::optional<std::uint32_t> Entry::unix_mode() const {
    constexpr std::uint16_t unix_writer = 3;
    if ((made_by >> 8) != unix_writer) return std::nullopt;
    const std::uint32_t mode = external_attributes >> 16;
    if (mode == 0) return std::nullopt;
    return mode;
}

bool Entry::is_symlink() const {
    const auto mode = unix_mode();
    return mode && (*mode & S_IFMT) == S_IFLNK;
}

Result<void> check_entry_name(std::string_view name) {
    if (name.empty()) return fail("empty name");
    if (name.find('\0') != std::string_view::npos) return fail("NUL in the name");
    if (name.find('\\') != std::string_view::npos) return fail("backslash in the name");
    if (name.front() == '/') return fail("absolute name");
    std::size_t start = 0;
    // Compares whole components, so "a/../b" fails at its second one while "a..b" passes. When no
    // slash is left, find returns npos and min turns it into the name's end. After a trailing
    // slash, start equals the size, which substr still accepts as an empty component.
    while (start <= name.size()) {
        const std::size_t end = std::min(name.find('/', start), name.size());
        if (name.substr(start, end - start) == "..") return fail("\"..\" in the name");
        start = end + 1;
    }
    return {};
}

namespace {

// The permission bits an extracted file gets.
constexpr std::uint32_t permission_bits = 0777;
constexpr std::uint32_t default_file_mode = 0644;

// Creates `path` anew (never through a link, never over a file) and writes `data` into it.
Result<void> write_new_file(const std::filesystem::path& path, std::string_view data,
                            std::uint32_t mode, std::string_view name) {
    // O_EXCL makes a second entry with the same name fail instead of replacing the first. The file
    // stays at no more than 0600 until its content is complete.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) return fail("create {}: {}", name, std::strerror(errno));
    std::size_t done = 0;
    while (done < data.size()) {
        const ssize_t n = ::write(fd, data.data() + done, data.size() - done);
        if (n < 0 && errno == EINTR) continue;
        // A write that returns 0 sets no errno and would loop forever, so it is reported as EIO.
        if (n <= 0) {
            const int err = n < 0 ? errno : EIO;
            ::close(fd);
            return fail("extract {}: {}", name, std::strerror(err));
        }
        done += static_cast<std::size_t>(n);
    }
    // Permissions go on through the descriptor: the bits never pass through a wider mode.
    const int chmod_rc = ::fchmod(fd, static_cast<mode_t>(mode));
    // Kept because the following close may change errno.
    const int err = errno;
    // close stands first in the condition so that it also runs after a failed fchmod. If both
    // fail, the fchmod error is the one reported.
    if (::close(fd) != 0 || chmod_rc != 0)
        return fail("extract {}: {}", name, std::strerror(chmod_rc != 0 ? err : errno));
    return {};
}

} // namespace

// Handles the entries in directory order and stops at the first failure; files and folders created
// before that remain on disk.
Result<void> extract_all(const Reader& reader, const std::filesystem::path& folder,
                         const ExtractLimits& limits) {
    std::uint64_t total = 0;
    const auto& entries = reader.entries();
    for (std::size_t i = 0; i < entries.size(); ++i) {
        const Entry& e = entries[i];
        if (auto ok = check_entry_name(e.name); !ok) return fail("zip entry {}: {}", i, ok.error());
        const std::optional<std::uint32_t> mode = e.unix_mode();
        // Zero means that the archive recorded no file type, in which case the checks below do not
        // object.
        const std::uint32_t type = mode ? (*mode & S_IFMT) : 0;
        if (e.is_symlink()) return fail("zip entry {}: \"{}\" is a symbolic link", i, e.name);
        const std::filesystem::path target = folder / e.name;
        if (e.is_directory() || type == S_IFDIR) {
            // An entry that counts as a directory while its mode names another type is
            // contradictory and is refused.
            if (type != 0 && type != S_IFDIR)
                return fail("zip entry {}: \"{}\" is not a plain folder", i, e.name);
            std::error_code ec;
            std::filesystem::create_directories(target, ec);
            if (ec) return fail("create {}: {}", e.name, ec.message());
            continue;
        }
        if (type != 0 && type != S_IFREG)
            return fail("zip entry {}: \"{}\" is not a plain file", i, e.name);
        // `total` stays at or below the limit, because read returns exactly e.size bytes and that
        // many were just found to fit; the subtraction cannot wrap. With a limit of 100 and 70
        // already written, a 31-byte entry is refused before it is decoded.
        if (limits.total_bytes - total < e.size)
            return fail("zip entry {}: the archive holds more than {} bytes", i,
                        limits.total_bytes);
        auto data = reader.read(i, limits.entry_bytes);
        if (!data) return fail("zip entry {}: {}", i, data.error());
        total += data->size();
        std::error_code ec;
        // Archives need not contain entries for their folders, so the parents are created here;
        // existing ones are no error.
        std::filesystem::create_directories(target.parent_path(), ec);
        if (ec) return fail("create {}: {}", e.name, ec.message());
        // The mask drops the type, setuid, setgid and sticky bits: octal 0104755 becomes 0755.
        const std::uint32_t bits = mode ? (*mode & permission_bits) : default_file_mode;
        if (auto ok = write_new_file(target, *data, bits, e.name); !ok) return ok;
    }
    return {};
}

} // namespace zip
