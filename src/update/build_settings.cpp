/*
 * Returns the update host and release key compiled in as macros.
 */
#include "update/build_settings.hpp"

namespace update {

std::string_view built_in_host() {
    return SV_UPDATE_HOST;
}

std::string_view built_in_release_key() {
    return SV_UPDATE_PUBLIC_KEY;
}

} // namespace update
