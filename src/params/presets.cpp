/*
 * Turns preset text into rows and back, edits the masked words of rows, and stores presets as
 * files. Reading passes each line through the parameter line reader, splits off its mask tag and
 * folds the rows by name; saving formats the rows into one text that replaces the file. Masked
 * words go through row_bits and set_row_bits, so bits that a float cannot carry survive the trip.
 * The file functions build their paths with preset_path and report failures as results, while
 * listing skips what it cannot read.
 */
#include "params/presets.hpp"

#include "params/param_bits.hpp"
#include "params/param_file.hpp"
#include "util/files.hpp"
#include "util/log.hpp"
#include "util/text_case.hpp"
#include "util/text_parse.hpp"
#include "util/user_dirs.hpp"

#include <algorithm>
#include <cerrno>
#include <fmt/format.h>
#include <system_error>

namespace param_presets {
namespace {

using param_bits::bits_to_value_truncated;
using param_bits::value_to_bits;

// New preset files: read and write for everyone, before the process's mask.
constexpr unsigned file_mode = 0666;

const std::shared_ptr<spdlog::logger>& log() {
    static const auto logger = logging::get("skarnvelde::views::presets");
    return logger;
}

std::optional<std::uint32_t> parse_hex32(std::string_view token) {
    if (token.starts_with('+')) token.remove_prefix(1);
    if (token.empty()) return std::nullopt;
    std::uint64_t value = 0;
    for (const char c : token) {
        unsigned digit = 0;
        if (c >= '0' && c <= '9')
            digit = static_cast<unsigned>(c - '0');
        else if (c >= 'a' && c <= 'f')
            digit = static_cast<unsigned>(c - 'a' + 10);
        else if (c >= 'A' && c <= 'F')
            digit = static_cast<unsigned>(c - 'A' + 10);
        else
            return std::nullopt;
        // The sum is 64 bits wide and checked after each digit, so a value past 32 bits is refused
        // before the sum itself can overflow. Leading zeros do no harm: "000000006" gives 6.
        value = value * 16 + digit;
        if (value > 0xFFFFFFFFu) return std::nullopt;
    }
    return static_cast<std::uint32_t>(value);
}

std::string error_text(int error) {
    return std::generic_category().message(error);
}

} // namespace

std::uint32_t row_bits(const PresetRow& row) {
    return row.exact_bits.value_or(value_to_bits(row.value));
}

void set_row_bits(PresetRow& row, std::uint32_t bits) {
    // Cut first, so that both the float and the exact word come from the owned bits: 0xF under
    // mask 0x6 is stored as 6.
    if (row.mask) bits &= *row.mask;
    row.value = bits_to_value_truncated(bits);
    // The word is kept beside its float only where the float loses it, and only with a mask.
    row.exact_bits.reset();
    // With all bits owned, 16777217 (2^24 + 1) becomes the float 16777216, so the word itself goes
    // into exact_bits; 6 fits its float and leaves exact_bits empty.
    if (row.mask && value_to_bits(row.value) != bits) row.exact_bits = bits;
}

std::optional<std::uint32_t> bits_beyond_float(std::string_view text, float value) {
    const auto bits = param_bits::text_to_bits(text);
    if (!bits || *bits == value_to_bits(value)) return std::nullopt;
    return bits;
}

std::string preset_line(const PresetRow& row) {
    // A masked row is written from its word, not its float, which would print 16777217 as
    // 16777216.
    const std::string value =
        row.mask ? fmt::format("{}.000000", row_bits(row)) : param_file::format_fixed6(row.value);
    const std::string head = fmt::format("{},{}", row.name, value);
    // Preset files are read as UTF-8 only: a comment that is not (pasted bytes) must not make the
    // whole file unreadable.
    std::string comment = text_parse::lossy_utf8(row.comment);
    // A line break left in the comment would end the row early, and the rest would be read as a
    // line of its own.
    std::replace(comment.begin(), comment.end(), '\n', ' ');
    std::replace(comment.begin(), comment.end(), '\r', ' ');
    std::string tag = comment;
    if (row.mask) {
        tag = fmt::format("{}0x{:X} {}", mask_tag, *row.mask, comment);
        // With an empty comment the format leaves a blank after the mask; the trim takes it off.
        tag = std::string(text_parse::trim(tag));
    }
    if (tag.empty()) return head;
    // The width is a minimum: a longer head is kept whole, still parted from the comment by the
    // two spaces.
    return fmt::format("{:<{}}  # {}", head, line_head_width, tag);
}

std::string preset_text(const std::vector<PresetRow>& rows) {
    std::string out;
    for (const PresetRow& row : rows) {
        if (!param_file::is_writable_name(row.name)) continue;
        out += preset_line(row);
        out += '\n';
    }
    return out;
}

MaskTag split_mask_tag(std::string_view comment) {
    if (!comment.starts_with(mask_tag)) return {std::nullopt, comment};
    const std::string_view after = comment.substr(mask_tag.size());
    // For "@mask=0x6 fast logs" the token is "0x6" and the rest " fast logs", which gives mask 6
    // and the comment "fast logs".
    const auto blank = text_parse::find_whitespace(after);
    std::string_view token = blank ? after.substr(0, blank->offset) : after;
    const std::string_view rest = blank ? after.substr(blank->offset) : std::string_view{};
    while (token.starts_with("0x"))
        token.remove_prefix(2);
    while (token.starts_with("0X"))
        token.remove_prefix(2);
    const auto mask = parse_hex32(token);
    // The tag text stays in the comment here, so a mask that cannot be read is written back with
    // the row rather than lost.
    if (!mask) return {std::nullopt, comment};
    return {mask, text_parse::trim(rest)};
}

void merge_rows(std::vector<PresetRow>& rows, std::vector<PresetRow> incoming) {
    for (PresetRow& in : incoming) {
        // The word is taken before any field changes, because it may exist only in exact_bits,
        // which is reset below.
        const std::uint32_t bits = row_bits(in);
        // The search covers rows appended earlier in this loop, so names repeated within the
        // incoming rows are folded too.
        const auto found = std::find_if(rows.begin(), rows.end(),
                                        [&](const PresetRow& r) { return r.name == in.name; });
        if (found == rows.end()) {
            // A new masked row is cut to its own mask. One without a mask drops the exact word,
            // since no mask was met that could use it.
            if (in.mask)
                set_row_bits(in, bits);
            else
                in.exact_bits.reset();
            rows.push_back(std::move(in));
            continue;
        }
        found->value = in.value;
        found->exact_bits.reset();
        if (!in.comment.empty()) found->comment = std::move(in.comment);
        if (in.mask) found->mask = in.mask;
        // This must follow the mask update, so that the cut uses the mask the row ends up with. A
        // held row with mask 0x6 that meets an unmasked 13 (binary 1101) keeps its mask and takes
        // the word 4.
        if (found->mask) set_row_bits(*found, bits);
    }
}

std::vector<PresetRow> lines_from_text(std::string_view text) {
    std::vector<PresetRow> read;
    while (!text.empty()) {
        const auto nl = text.find('\n');
        std::string_view line = text.substr(0, nl);
        // After a last line without a line feed the text becomes empty, which ends the loop.
        text = nl == std::string_view::npos ? std::string_view{} : text.substr(nl + 1);
        if (line.ends_with('\r')) line.remove_suffix(1);
        const auto parsed = param_file::parse_param_line(line);
        // A line that yields no parameter is passed over without stopping the read.
        if (!parsed) continue;
        const MaskTag tag = split_mask_tag(parsed->comment);
        read.push_back(PresetRow{std::string(parsed->name), parsed->value, tag.mask,
                                 std::string(tag.rest),
                                 bits_beyond_float(parsed->value_text, parsed->value)});
    }
    return read;
}

std::vector<PresetRow> rows_from_text(std::string_view text) {
    std::vector<PresetRow> rows;
    // Merging into an empty list is what folds repeated names and cuts the words to their masks.
    merge_rows(rows, lines_from_text(text));
    return rows;
}

void set_bit_state(PresetRow& row, std::uint8_t bit, BitState state, std::uint32_t base_mask) {
    const std::uint32_t b = param_bits::bit_weight(bit);
    // Read before the mask changes, so that the edit starts from the row's whole word.
    const std::uint32_t v = row_bits(row);
    if (state == BitState::DontCare) {
        // The row gains a mask here if it had none. An unmasked 5 with base mask 0xF and a bit of
        // weight 1 becomes mask 0xE and word 4.
        row.mask = row.mask.value_or(base_mask) & ~b;
        set_row_bits(row, v);
        return;
    }
    const std::uint32_t changed = state == BitState::Set ? (v | b) : (v & ~b);
    // The mask must grow before the word is stored, or set_row_bits would cut the new bit off
    // again.
    if (row.mask) row.mask = *row.mask | b;
    set_row_bits(row, changed);
}

float applied_value(const PresetRow& row, float reference) {
    if (!row.mask) return row.value;
    // With reference 9, mask 0x6 and row word 4, the reference keeps its bits outside the mask (9)
    // and the result is 13.
    return bits_to_value_truncated(
        param_bits::apply_mask(value_to_bits(reference), row_bits(row), *row.mask));
}

std::string sanitize_preset_name(std::string_view text) {
    // Trimming comes second because dropping characters can bare a blank at an end: "* a" is first
    // " a", then "a".
    const std::string kept = text::keep_alphanumeric(text, U" ()-._");
    return std::string(text_parse::trim(kept));
}

Result<std::filesystem::path> preset_path(const std::filesystem::path& dir, std::string_view name) {
    // The explicit length 2 keeps the NUL in the search set; built from the bare literal, the view
    // would stop before it.
    if (name.empty() || name.find_first_of(std::string_view("/\0", 2)) != std::string_view::npos)
        return fail("unusable preset name \"{}\"", name);
    return dir / fmt::format("{}.{}", name, file_extension);
}

std::filesystem::path presets_dir() {
    return user_dirs::app_data_dir() / folder_name;
}

std::vector<Preset> list_presets(const std::filesystem::path& dir) {
    std::vector<Preset> out;
    std::error_code ec;
    std::filesystem::directory_iterator it(dir, ec);
    // A folder that cannot be opened leaves ec set, so the loop does not start; a failure while
    // stepping ends it with the presets read so far.
    for (; !ec && it != std::filesystem::directory_iterator(); it.increment(ec)) {
        const std::filesystem::path& path = it->path();
        const std::string extension = path.extension().string();
        // The size is compared first, because substr(1) throws on the empty extension of a file
        // that has none.
        if (extension.size() != file_extension.size() + 1 ||
            std::string_view(extension).substr(1) != file_extension)
            continue;
        std::string stem = path.stem().string();
        if (!text_parse::check_utf8(stem)) continue;
        auto text = read_text_file(path);
        if (!text) {
            log()->warn("preset {} unreadable: {}", path.string(), text.error());
            continue;
        }
        out.push_back(Preset{std::move(stem), rows_from_text(*text)});
    }
    // Directory iteration has no defined order, so the list is sorted to come out the same each
    // time.
    std::stable_sort(out.begin(), out.end(),
                     [](const Preset& a, const Preset& b) { return a.name < b.name; });
    return out;
}

Result<void> save_preset(const std::filesystem::path& dir, std::string_view name,
                         const std::vector<PresetRow>& rows) {
    const auto path = preset_path(dir, name);
    if (!path) return fail_text(path.error());
    std::error_code ec;
    std::filesystem::create_directories(dir, ec);
    if (ec) return fail("cannot create {}: {}", dir.string(), ec.message());
    return files::write_atomic(*path, preset_text(rows), true, file_mode);
}

Result<void> delete_preset(const std::filesystem::path& dir, std::string_view name) {
    const auto path = preset_path(dir, name);
    if (!path) return fail_text(path.error());
    std::error_code ec;
    const bool removed = std::filesystem::remove(*path, ec);
    if (ec) return fail("cannot remove {}: {}", path->string(), ec.message());
    // remove reports a missing file as false without an error code, so the message is made from
    // ENOENT.
    if (!removed) return fail("cannot remove {}: {}", path->string(), error_text(ENOENT));
    return {};
}

Result<void> rename_preset(const std::filesystem::path& dir, std::string_view old_name,
                           std::string_view new_name) {
    const auto from = preset_path(dir, old_name);
    if (!from) return fail_text(from.error());
    const auto to = preset_path(dir, new_name);
    if (!to) return fail_text(to.error());
    std::error_code ec;
    // symlink_status looks at a link itself, so a dangling link also counts as a taken name. The
    // check is needed because a POSIX rename replaces an existing file without an error.
    const auto target = std::filesystem::symlink_status(*to, ec);
    // The type is tested before ec because a missing target, the wanted case, can also leave an
    // error code behind.
    if (target.type() != std::filesystem::file_type::not_found) {
        if (ec) return fail("cannot rename {}: {}", from->string(), ec.message());
        return fail("preset \"{}\" already exists", new_name);
    }
    ec.clear();
    std::filesystem::rename(*from, *to, ec);
    if (ec) return fail("cannot rename {}: {}", from->string(), ec.message());
    return {};
}

Result<std::string> read_text_file(const std::filesystem::path& path) {
    auto text = files::read_all(path);
    if (!text) return fail_text(text.error());
    if (auto valid = text_parse::check_utf8(*text); !valid) return fail_text(valid.error());
    return text;
}

} // namespace param_presets
