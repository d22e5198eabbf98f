// How a row's worker comes to its socket: the error each failed step shows on the row, the
// stop-aware wait between attempts, and the end on a stop.
#include "../proxy_rig.hpp"
#include "proxy/rows/open_retry.hpp"

#include <gtest/gtest.h>
#include <optional>
#include <string>
#include <sys/socket.h>
#include <vector>

namespace proxy_rows_open_retry_test {

namespace {

using namespace proxy_test;
using proxy::OpenStep;
using proxy::ProxyOutputConfig;

// A row's context whose waits return at once, recording the row's error at each wait and
// setting the stop flag at the wait numbered `stop_at_wait` (1 is the first).
struct Rig {
    timebase::ManualClock clock;
    proxy::WorkerContext context;
    std::vector<std::chrono::milliseconds> waits;
    std::vector<std::string> errors; // the row's error text at each wait
    std::size_t opens = 0;

    explicit Rig(std::size_t stop_at_wait = 0) {
        context.row.host = "127.0.0.1";
        context.row.port = 14550;
        context.state = std::make_shared<proxy::RowState>();
        context.env = instant_env(
            clock, [this, stop_at_wait](const std::atomic<bool>&, std::chrono::milliseconds d) {
                waits.push_back(d);
                errors.push_back(context.state->error.get().value_or("(none)"));
                if (waits.size() == stop_at_wait) context.state->stop = true;
            });
    }

    // An open that fails `failures` times with "{n}: in use", then gives a descriptor.
    proxy::OpenSocket open_after(std::size_t failures) {
        return [this, failures](const transport::SocketAddress&) -> Result<transport::UniqueFd> {
            if (opens++ < failures) return fail("{}: in use", opens);
            return transport::UniqueFd(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
        };
    }
};

constexpr std::chrono::milliseconds retry = proxy::retry_wait;

} // namespace

TEST(OpenRetry, EachFailedOpenShowsItsPrefixAndWaitsBeforeTheNextAttempt) {
    for (const std::string_view prefix : {"bind: ", "connect: "}) {
        SCOPED_TRACE(prefix);
        Rig rig;
        const OpenStep step{"127.0.0.1", SOCK_DGRAM, "no IPs", "unused: ", prefix};
        const auto fd = proxy::open_until_stopped(rig.context, step, rig.open_after(2));
        ASSERT_TRUE(fd);
        EXPECT_TRUE(fd->valid());
        EXPECT_EQ(rig.opens, 3u);
        const std::string p(prefix);
        EXPECT_EQ(rig.errors, (std::vector<std::string>{p + "1: in use", p + "2: in use"}));
        EXPECT_EQ(rig.waits, (std::vector{retry, retry}));
        // The error and the connected flag after a success are the caller's to set.
        EXPECT_EQ(rig.context.state->error.get(), p + "2: in use");
    }
}

TEST(OpenRetry, AnAddressThatDoesNotResolveShowsTheResolvePrefixAndOpensNothing) {
    struct Case {
        std::string_view resolve_prefix;
        std::string shown;
    };
    // "[bad" parses as an unclosed IPv6 literal: refused before any lookup.
    const std::string reason = "resolve: invalid socket address: [bad:14550";
    for (const Case& c : {Case{"", reason}, Case{"bind: ", "bind: " + reason},
                          Case{"connect: ", "connect: " + reason}}) {
        SCOPED_TRACE(c.resolve_prefix);
        Rig rig(/*stop_at_wait=*/2);
        const OpenStep step{"[bad", SOCK_DGRAM, "no IPs", c.resolve_prefix, "open: "};
        EXPECT_FALSE(proxy::open_until_stopped(rig.context, step, rig.open_after(0)));
        EXPECT_EQ(rig.opens, 0u);
        EXPECT_EQ(rig.errors, (std::vector{c.shown, c.shown}));
        EXPECT_EQ(rig.waits, (std::vector{retry, retry}));
        EXPECT_FALSE(rig.context.state->connected);
    }
}

TEST(OpenRetry, AStoppedRowTriesNoMore) {
    {
        Rig rig;
        rig.context.state->stop = true;
        const OpenStep step{"127.0.0.1", SOCK_DGRAM, "no IPs", "", "bind: "};
        EXPECT_FALSE(proxy::open_until_stopped(rig.context, step, rig.open_after(0)));
        EXPECT_EQ(rig.opens, 0u);
        EXPECT_TRUE(rig.waits.empty());
        EXPECT_FALSE(rig.context.state->error.get());
    }
    {
        // A stop during the wait after a failure ends the attempts there.
        Rig rig(/*stop_at_wait=*/1);
        const OpenStep step{"127.0.0.1", SOCK_STREAM, "no IPs", "", "bind: "};
        EXPECT_FALSE(proxy::open_until_stopped(rig.context, step, rig.open_after(5)));
        EXPECT_EQ(rig.opens, 1u);
        EXPECT_EQ(rig.waits.size(), 1u);
    }
}

TEST(OpenRetry, BindHostIsTheTrimmedHostOrEveryInterface) {
    struct Case {
        std::string host, bound;
    };
    for (const Case& c : {Case{"", "0.0.0.0"}, Case{"  \t", "0.0.0.0"},
                          Case{" 127.0.0.1 ", "127.0.0.1"}, Case{"::1", "::1"}}) {
        SCOPED_TRACE(c.host);
        ProxyOutputConfig row;
        row.host = c.host;
        EXPECT_EQ(proxy::bind_host(row), c.bound);
    }
}

} // namespace proxy_rows_open_retry_test
