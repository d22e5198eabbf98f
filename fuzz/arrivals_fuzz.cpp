// libFuzzer target for the arrivals judge on the two-links bench
// (tests/support/two_links_bench.hpp).
//
// The input is read as the choices of one run's plan, the same choices a seed makes: two ports or
// two paths, their lags, stream rates, losses, fades and dark spells, the vehicle's restarts,
// modes, writes, acknowledgements and texts. The run is generated, each delivery is judged in
// arrival order by a mavlink::Arrivals, and the judgements are checked against the bench's
// oracles. The judge's memory bound (and the sanitizers) holds on every input: a violation is
// printed, with the plan, and aborts, which libFuzzer reports as a crash; the input then replays as
// a row of the bench's test (tests/src/mavlink/two_links_bench_test.cpp). The other oracles
// (nothing shown older, each text once, one announcement per restart, writes shown as echoed,
// copies, changes not set aside) the judge does not yet meet on every run; with
// SV_ARRIVALS_EVERY_ORACLE set in the environment, any of them aborts too.
#include "two_links_bench.hpp"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <span>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const two_links_bench::Plan plan = two_links_bench::draw(std::span(data, size));
    const two_links_bench::Report report =
        two_links_bench::check(plan, two_links_bench::generate(plan));
    static const bool every_oracle = std::getenv("SV_ARRIVALS_EVERY_ORACLE") != nullptr;
    const bool failed = every_oracle ? !report.clean() : report.violations.back() > 0;
    if (failed) {
        std::fprintf(stderr, "check failed: the arrivals judge against the bench's oracles: %s\n%s",
                     report.summary().c_str(), two_links_bench::describe(plan).c_str());
        for (const std::string& line : report.lines)
            std::fprintf(stderr, "  %s\n", line.c_str());
        std::abort();
    }
    return 0;
}
