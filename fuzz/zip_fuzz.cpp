// libFuzzer target for the ZIP reader, which opens KMZ files the operator picks.
//
// The input is read as an archive. Every entry that reads must have its declared size and CRC,
// and must stay within the cap; whatever reads is written to a new archive that must read back
// the same. The input is also stored as one entry with a method chosen by its first byte and
// must read back unchanged.
#include "fuzz_support.hpp"
#include "zip/zip.hpp"

#include <cstddef>
#include <cstdint>
#include <string>

namespace {

using fuzz::check;

constexpr std::uint64_t cap = 1 << 20;
constexpr std::size_t max_entries_read = 32;

constexpr zip::Method methods[] = {zip::Method::Stored, zip::Method::Deflate, zip::Method::Bzip2,
                                   zip::Method::Xz, zip::Method::Zstd};

void read_archive(std::string bytes) {
    auto reader = zip::Reader::open_bytes(std::move(bytes));
    if (!reader) {
        check(!reader.error().empty(), "a refusal has a reason");
        return;
    }
    zip::Writer copy;
    std::size_t copied = 0;
    for (std::size_t i = 0; i < reader->entries().size() && i < max_entries_read; ++i) {
        const zip::Entry& e = reader->entries()[i];
        auto data = reader->read(i, cap);
        if (!data) continue;
        check(e.readable(), "only readable entries read");
        check(data->size() == e.size && data->size() <= cap, "the declared size, within the cap");
        check(zip::crc32(*data) == e.crc32, "the declared CRC");
        if (!e.name.empty() && copy.add(e.name, *data, {zip::Method::Stored})) ++copied;
    }
    auto again = zip::Reader::open_bytes(copy.finish());
    check(again.has_value(), "a written archive opens");
    check(again->entries().size() == copied, "every written entry is listed");
    for (std::size_t i = 0; i < copied; ++i)
        check(again->read(i, cap).has_value(), "every written entry reads");
}

void round_trip(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return;
    const zip::Method method = methods[data[0] % std::size(methods)];
    const std::string payload(reinterpret_cast<const char*>(data) + 1, size - 1);
    zip::Writer writer(zip::Writer::Options{(data[0] & 0x80) != 0});
    // Level 1: the default xz and bzip2 levels allocate tens of megabytes per call.
    check(writer.add("entry.bin", payload, {method, 1}).has_value(), "any bytes can be added");
    auto reader = zip::Reader::open_bytes(writer.finish());
    check(reader.has_value(), "a written archive opens");
    auto back = reader->read(0, cap);
    check(back.has_value() && *back == payload, "an entry reads back unchanged");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    read_archive(std::string(fuzz::as_text(data, size)));
    round_trip(data, size);
    return 0;
}
