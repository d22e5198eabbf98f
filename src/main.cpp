#include "util/log.hpp"
#include "version.hpp"

#include <fmt/format.h>

int main(int argc, char** argv) {
    (void)argc;
    (void)argv;
    auto log = logging::get("skarnvelde::main");
    log->info("SkarnVelde v{} built; the window shell is not part of this build yet", version::number);
    return 0;
}
