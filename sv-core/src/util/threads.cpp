#include "util/threads.hpp"

#include <pthread.h>

namespace threads {

std::string fit_name(std::string_view name) {
    if (name.size() <= max_name_bytes) return std::string(name);
    std::size_t cut = max_name_bytes;
    // Step back over continuation bytes (10xxxxxx) to the start of the cut character.
    while (cut > 0 && (static_cast<unsigned char>(name[cut]) & 0xC0) == 0x80)
        --cut;
    return std::string(name.substr(0, cut));
}

void set_current_name(std::string_view name) {
    const auto fitted = fit_name(name);
    pthread_setname_np(pthread_self(), fitted.c_str());
}

std::string current_name() {
    char buf[32] = {};
    if (pthread_getname_np(pthread_self(), buf, sizeof buf) != 0) return {};
    return buf;
}

} // namespace threads
