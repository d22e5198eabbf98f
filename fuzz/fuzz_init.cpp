// libFuzzer's start-up hook for the parser targets: the parsers log what they read, millions of
// times a run, so the application log is silenced before the first input.
#include "fuzz_support.hpp"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz::quiet_logs();
    return 0;
}
