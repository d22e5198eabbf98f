// The fuzz build embeds no built-in parameter definitions (the application's build generates this
// table from the compressed files; the fuzz targets read definitions only from their input).
#include "params/param_meta.hpp"

namespace param_meta {

std::span<const BakedRow> builtin_rows() {
    return {};
}

} // namespace param_meta
