#include "logs/dataflash.hpp"

#include "util/text_parse.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <fmt/format.h>
#include <optional>
#include <set>
#include <utility>

namespace dataflash {
namespace {

// Fields of an FMT record after the header: type, length, name, format and labels.
constexpr std::size_t fmt_type_at = header_length;
constexpr std::size_t fmt_length_at = fmt_type_at + 1;
constexpr std::size_t fmt_name_at = fmt_length_at + 1;
constexpr std::size_t fmt_name_width = 4;
constexpr std::size_t fmt_format_at = fmt_name_at + fmt_name_width;
constexpr std::size_t fmt_format_width = 16;
constexpr std::size_t fmt_labels_at = fmt_format_at + fmt_format_width;
constexpr std::size_t fmt_labels_width = 64;
static_assert(fmt_labels_at + fmt_labels_width == fmt_record_length);

std::uint16_t le16(const std::uint8_t* p) {
    return static_cast<std::uint16_t>(p[0] | (p[1] << 8));
}

std::uint32_t le32(const std::uint8_t* p) {
    return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
           (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}

std::uint64_t le64(const std::uint8_t* p) {
    return static_cast<std::uint64_t>(le32(p)) | (static_cast<std::uint64_t>(le32(p + 4)) << 32);
}

double number(char kind, const std::uint8_t* p) {
    switch (kind) {
    case 'b':
        return static_cast<std::int8_t>(p[0]);
    case 'B':
    case 'M':
        return p[0];
    case 'h':
        return static_cast<std::int16_t>(le16(p));
    case 'H':
        return le16(p);
    case 'c':
        return static_cast<std::int16_t>(le16(p)) / 100.0;
    case 'C':
        return le16(p) / 100.0;
    case 'i':
        return static_cast<std::int32_t>(le32(p));
    case 'I':
        return le32(p);
    case 'e':
        return static_cast<std::int32_t>(le32(p)) / 100.0;
    case 'E':
        return le32(p) / 100.0;
    case 'L':
        return static_cast<std::int32_t>(le32(p)) / 1e7;
    case 'f':
        return std::bit_cast<float>(le32(p));
    case 'd':
        return std::bit_cast<double>(le64(p));
    case 'q':
        return static_cast<double>(static_cast<std::int64_t>(le64(p)));
    case 'Q':
        return static_cast<double>(le64(p));
    default:
        return 0;
    }
}

std::vector<std::string> split_labels(std::string_view text) {
    std::vector<std::string> out;
    for (;;) {
        const auto comma = text.find(',');
        const auto piece = text_parse::trim(text.substr(0, comma));
        if (!piece.empty()) out.emplace_back(piece);
        if (comma == std::string_view::npos) break;
        text.remove_prefix(comma + 1);
    }
    return out;
}

// The description in the FMT record at `r` (89 bytes available), when it is valid.
std::optional<Format> read_fmt(const std::uint8_t* r) {
    Format f;
    f.type_id = r[fmt_type_at];
    f.length = r[fmt_length_at];
    f.name = cstr({r + fmt_name_at, fmt_name_width}, fmt_name_width);
    f.format = cstr({r + fmt_format_at, fmt_format_width}, fmt_format_width);
    if (f.length < header_length || f.name.empty()) return std::nullopt;
    std::size_t width = header_length;
    for (char c : f.format) {
        const auto w = field_width(c);
        if (w == 0) return std::nullopt;
        width += w;
    }
    if (width != f.length) return std::nullopt;
    f.labels = split_labels(cstr({r + fmt_labels_at, fmt_labels_width}, fmt_labels_width));
    return f;
}

// A field of a description that is read: the first field of each label, as the filter says.
struct Kept {
    char kind = 0;
    std::uint8_t offset = 0;
    Decode how = Decode::Column;
    std::string label;
};

std::vector<Kept> kept_fields(const Format& f, const ColumnFilter& keep) {
    std::vector<Kept> out;
    std::set<std::string, std::less<>> labels;
    std::size_t offset = header_length;
    for (std::size_t j = 0; j < f.format.size(); ++j) {
        const char kind = f.format[j];
        const auto at = static_cast<std::uint8_t>(offset);
        offset += field_width(kind);
        if (!gives_column(kind)) continue;
        std::string label = column_label(f, j);
        Decode how = keep ? keep(f, label) : Decode::Column;
        if (how == Decode::Summary && is_text_field(kind)) how = Decode::Skip;
        if (how == Decode::Skip || !labels.insert(label).second) continue;
        out.push_back(Kept{kind, at, how, std::move(label)});
    }
    return out;
}

// The raw bytes of a text field: up to the first NUL among its `width`.
std::string_view raw_text(const std::uint8_t* p, std::size_t width) {
    const auto* begin = reinterpret_cast<const char*>(p);
    const auto* nul = static_cast<const char*>(std::memchr(begin, 0, width));
    return {begin, nul ? static_cast<std::size_t>(nul - begin) : width};
}

bool is_ascii(std::string_view raw) {
    return std::none_of(raw.begin(), raw.end(), [](char c) { return (c & 0x80) != 0; });
}

// The length of a text field's text, invalid UTF-8 replaced.
std::size_t text_length(const std::uint8_t* p, std::size_t width) {
    const std::string_view raw = raw_text(p, width);
    return is_ascii(raw) ? raw.size() : text_parse::lossy_utf8(raw).size();
}

// What one entry of a column holds besides a text's own bytes: a number, or a text's end offset.
std::uint64_t entry_bytes(char kind) {
    return is_text_field(kind) ? sizeof(std::size_t) : sizeof(double);
}

// Columns of one wanted message by label and group (number column, text column, summary), with
// their entries and, for texts, the bytes of all their texts.
enum class Group : std::uint8_t { Numbers, Texts, Summary };
struct ColumnCount {
    std::size_t entries = 0;
    std::size_t text_bytes = 0;
};
using ColumnCounts = std::map<std::pair<std::string, Group>, ColumnCount, std::less<>>;

Group group_of(const Kept& k) {
    if (k.how == Decode::Summary) return Group::Summary;
    return is_text_field(k.kind) ? Group::Texts : Group::Numbers;
}

// Where each field of a wanted type goes: resolved once per description, so a record costs one
// decode and one append (or one summary step) per field. The first pass only counts: `count` and
// `entry` are set then.
struct Field {
    char kind = 0;
    std::uint8_t offset = 0;
    std::vector<double>* numbers = nullptr;
    TextColumn* texts = nullptr;
    Summary* summary = nullptr;
    ColumnCount* count = nullptr;
    std::uint64_t entry = 0;
};

struct TypeSlot {
    const Format* format = nullptr; // the current description (a node of LogData::formats)
    std::size_t length = 0;         // 0 while the type is undescribed
    bool wanted = false;
    bool planned = false; // reset whenever a new description arrives
    Table* table = nullptr;
    std::vector<Field> fields;
};

// What the first pass learns: the columns each wanted message will have, how many entries each
// takes, and the bytes all of that is counted as.
struct Census {
    std::map<std::string, ColumnCounts, std::less<>> messages;
    std::uint64_t bytes = 0;
};

// First pass: resolves the counters of a wanted type's current description, counting each table
// and column the first time it appears.
void plan_count(TypeSlot& slot, Census& census, const ColumnFilter& keep) {
    const Format& f = *slot.format;
    auto [message, new_table] = census.messages.try_emplace(f.name);
    if (new_table) census.bytes += table_overhead;
    slot.fields.clear();
    for (const Kept& k : kept_fields(f, keep)) {
        const Group group = group_of(k);
        auto [column, new_column] = message->second.try_emplace({k.label, group});
        if (new_column) census.bytes += column_overhead + k.label.size();
        if (group == Group::Summary) continue; // no entries
        Field field{k.kind, k.offset};
        field.count = &column->second;
        field.entry = entry_bytes(k.kind);
        slot.fields.push_back(field);
    }
    slot.planned = true;
}

void count(TypeSlot& slot, Census& census, const std::uint8_t* record) {
    for (const Field& field : slot.fields) {
        ++field.count->entries;
        census.bytes += field.entry;
        if (is_text_field(field.kind)) {
            const std::size_t length = text_length(record + field.offset, field_width(field.kind));
            field.count->text_bytes += length;
            census.bytes += length;
        }
    }
}

// Second pass: resolves the columns of a wanted type's current description; a new column gets
// room for exactly the entries the first pass counted.
void plan(TypeSlot& slot, LogData& log, const Census& census, const ColumnFilter& keep) {
    const Format& f = *slot.format;
    slot.table = &log.tables[f.name];
    const ColumnCounts& counts = census.messages.find(f.name)->second;
    slot.fields.clear();
    for (Kept& k : kept_fields(f, keep)) {
        const Group group = group_of(k);
        const ColumnCount& counted = counts.find(std::pair{k.label, group})->second;
        Field field{k.kind, k.offset};
        if (group == Group::Summary) {
            field.summary = &slot.table->summaries[std::move(k.label)];
        } else if (group == Group::Texts) {
            field.texts = &slot.table->text[std::move(k.label)];
            if (field.texts->heap_bytes() == 0)
                field.texts->reserve(counted.entries, counted.text_bytes);
        } else {
            field.numbers = &slot.table->values[std::move(k.label)];
            if (field.numbers->capacity() == 0) field.numbers->reserve(counted.entries);
        }
        slot.fields.push_back(field);
    }
    slot.planned = true;
}

void add(Summary& s, double v) {
    if (s.count++ == 0) s.first = v;
    if (v < s.min) s.min = v;
    if (v > s.max) s.max = v;
}

void decode(TypeSlot& slot, const std::uint8_t* record) {
    for (const Field& field : slot.fields) {
        const std::uint8_t* p = record + field.offset;
        if (field.numbers) {
            field.numbers->push_back(number(field.kind, p));
        } else if (field.summary) {
            add(*field.summary, number(field.kind, p));
        } else {
            const std::string_view raw = raw_text(p, field_width(field.kind));
            if (is_ascii(raw))
                field.texts->push_back(raw);
            else
                field.texts->push_back(text_parse::lossy_utf8(raw));
        }
    }
    ++slot.table->rows;
}

} // namespace

std::size_t field_width(char c) {
    switch (c) {
    case 'b':
    case 'B':
    case 'M':
        return 1;
    case 'h':
    case 'H':
    case 'c':
    case 'C':
        return 2;
    case 'i':
    case 'I':
    case 'e':
    case 'E':
    case 'L':
    case 'f':
    case 'n':
        return 4;
    case 'd':
    case 'q':
    case 'Q':
        return 8;
    case 'N':
        return 16;
    case 'Z':
    case 'a':
        return 64;
    default:
        return 0;
    }
}

std::string cstr(std::span<const std::uint8_t> bytes, std::size_t width) {
    const std::size_t n = std::min(width, bytes.size());
    const auto* begin = reinterpret_cast<const char*>(bytes.data());
    const auto* nul = static_cast<const char*>(std::memchr(begin, 0, n));
    const std::string_view raw(begin, nul ? static_cast<std::size_t>(nul - begin) : n);
    for (unsigned char c : raw)
        if (c >= 0x80) return text_parse::lossy_utf8(raw);
    return std::string(raw);
}

std::string column_label(const Format& format, std::size_t field) {
    if (field < format.labels.size()) return format.labels[field];
    return fmt::format("f{}", field);
}

namespace {

// One forward pass over the records: fills the formats and both counters of `log` and calls
// `on_wanted(slot, record)` for every complete record of a wanted message; the pass ends early
// when that returns false.
template <class OnWanted>
void walk(std::span<const std::uint8_t> data, const NameSet& wanted, LogData& log,
          OnWanted&& on_wanted) {
    const std::uint8_t* p = data.data();
    const std::size_t n = data.size();
    if (n < header_length) return;

    std::array<TypeSlot, 256> slots;
    std::size_t i = 0;
    while (i + header_length <= n) {
        if (p[i] != sync_0) {
            // Jump to the next candidate start (one that still leaves room for a header); every
            // byte stepped over counts as corrupt.
            const std::size_t last_start = n - header_length;
            const void* next = std::memchr(p + i + 1, sync_0, last_start - i);
            const std::size_t to =
                next ? static_cast<std::size_t>(static_cast<const std::uint8_t*>(next) - p)
                     : last_start + 1;
            log.corrupt_bytes += to - i;
            i = to;
            continue;
        }
        if (p[i + 1] != sync_1) {
            ++log.corrupt_bytes;
            ++i;
            continue;
        }
        const std::uint8_t type = p[i + 2];
        if (type == fmt_type_id) {
            if (n - i < fmt_record_length) break;
            if (auto f = read_fmt(p + i)) {
                const std::uint8_t id = f->type_id;
                const bool is_wanted = wanted.contains(f->name);
                auto [node, inserted] = log.formats.insert_or_assign(id, std::move(*f));
                (void)inserted;
                TypeSlot& slot = slots[id];
                slot.format = &node->second;
                slot.length = node->second.length;
                slot.wanted = is_wanted;
                slot.planned = false;
            }
            ++log.messages;
            i += fmt_record_length;
            continue;
        }
        TypeSlot& slot = slots[type];
        if (slot.length == 0) {
            ++log.corrupt_bytes;
            ++i;
            continue;
        }
        if (n - i < slot.length) break;
        ++log.messages;
        if (slot.wanted && !on_wanted(slot, p + i)) return;
        i += slot.length;
    }
}

} // namespace

Result<LogData> parse(std::span<const std::uint8_t> data, const NameSet& wanted,
                      const ColumnFilter& keep, std::uint64_t max_decoded_bytes) {
    LogData log;
    if (wanted.empty()) {
        walk(data, wanted, log, [](TypeSlot&, const std::uint8_t*) { return true; });
        return log;
    }
    // A first pass counts the entries of every column, so that the tables are refused before
    // anything is allocated for them when they would take too much, and otherwise every column is
    // allocated once at its final size: no regrowth, and no spare capacity beside the log.
    Census census;
    LogData framing;
    walk(data, wanted, framing, [&](TypeSlot& slot, const std::uint8_t* record) {
        if (!slot.planned) plan_count(slot, census, keep);
        count(slot, census, record);
        return census.bytes <= max_decoded_bytes;
    });
    if (census.bytes > max_decoded_bytes)
        return fail("the wanted records decode to more than {} bytes", max_decoded_bytes);
    walk(data, wanted, log, [&](TypeSlot& slot, const std::uint8_t* record) {
        if (!slot.planned) plan(slot, log, census, keep);
        decode(slot, record);
        return true;
    });
    log.decoded_bytes = census.bytes;
    return log;
}

bool is_text_field(char c) {
    return c == 'n' || c == 'N' || c == 'Z';
}

bool gives_column(char c) {
    return c != 'a';
}

} // namespace dataflash
