#pragma once
// Thread naming. Linux keeps at most 15 bytes of a thread name; longer names are cut at a UTF-8
// character boundary so tools never show half a character.
#include <string>
#include <string_view>

namespace threads {

inline constexpr std::size_t max_name_bytes = 15;

// The name as the kernel will keep it.
std::string fit_name(std::string_view name);

// Names the calling thread (best effort: a failure leaves the old name).
void set_current_name(std::string_view name);

// The calling thread's name, as the kernel reports it.
std::string current_name();

} // namespace threads
