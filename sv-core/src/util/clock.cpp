/*
 * Supplies the one real clock of the process, built on first use.
 */
#include "util/clock.hpp"

namespace timebase {

Clock& system() {
    static SystemClock clock;
    return clock;
}

} // namespace timebase
