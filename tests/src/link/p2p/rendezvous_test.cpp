// Rendezvous signalling: pair codes, base URLs, the request and response bodies and the signal
// loop against a loopback stub service with a manual clock.
#include "link/p2p/rendezvous.hpp"
#include "p2p_test_support.hpp"
#include "temp_dir.hpp"

#include <gtest/gtest.h>
#include <set>

namespace link_p2p_rendezvous_test {

using namespace p2p;
using namespace p2p_test;

// --- pair codes --------------------------------------------------------------------------------

TEST(PairCode, TenCharactersFromTheAlphabetCoveringAllOfIt) {
    std::set<char> seen;
    std::set<std::string> codes;
    // The 300 codes of 10 characters give 3000 draws. Every character is checked against the
    // alphabet first, so the size of `seen` further down really counts alphabet symbols.
    for (int i = 0; i < 300; ++i) {
        const std::string code = generate_pair_code();
        ASSERT_EQ(code.size(), 10u);
        for (const char c : code) {
            ASSERT_NE(pair_code_alphabet.find(c), std::string_view::npos) << code;
            seen.insert(c);
        }
        codes.insert(code);
    }
    EXPECT_EQ(seen.size(), 32u); // 3000 draws miss a symbol with probability ~1e-26
    // A repeated code would shrink the set. With 32^10 (about 1.1e15) possible codes and 44850
    // pairs among 300, uniform draws collide by chance about 4 times in 1e11 runs.
    EXPECT_EQ(codes.size(), 300u);
    for (const char banned : {'I', 'O', '0', '1'})
        EXPECT_EQ(seen.count(banned), 0u);
}

// --- base URL ----------------------------------------------------------------------------------

TEST(RendezvousUrl, StrippedAndCheckedForHttps) {
    // The whole run of slashes at the end goes, not just one, while slashes inside the URL stay. A
    // lone "/" leaves an empty string.
    EXPECT_EQ(strip_trailing_slashes("https://rv.example.com///"), "https://rv.example.com");
    EXPECT_EQ(strip_trailing_slashes("/"), "");
    EXPECT_EQ(strip_trailing_slashes("https://a/b/"), "https://a/b");

    const std::pair<const char*, bool> cases[] = {
        {"https://rv.example.com", true},
        {"HTTPS://rv.example.com/base", true},
        {"http://127.0.0.1:8080", true},
        {"http://127.200.3.4", true},
        {"http://localhost:1234/x", true},
        {"http://[::1]:99", true},
        {"http://rv.example.com", false},
        {"http://127.0.0.1.evil.com", false},
        {"http://127.0.0.1@evil.com", false},
        {"http://128.0.0.1", false},
        {"http://[::2]:99", false},
        {"ftp://127.0.0.1", false},
        {"rv.example.com", false},
        {"https://", false},
    };
    for (const auto& [url, ok] : cases)
        EXPECT_EQ(check_base_url(url).has_value(), ok) << url;
    EXPECT_EQ(check_base_url("http://rv.example.com").error(),
              "rendezvous server URL \"http://rv.example.com\" must use https:// (plain http only "
              "on this computer)");
}

// Each setting sits in its own block so that its ScopedEnv has ended before the next one begins.
TEST(RendezvousUrl, PrefersTheEnvironment) {
    const std::string configured = "https://cloud.example.com";
    {
        test_support::ScopedEnv env(rendezvous_env, nullptr);
        EXPECT_EQ(rendezvous_url(configured), configured);
    }
    {
        test_support::ScopedEnv env(rendezvous_env, "http://127.0.0.1:9/");
        // The trailing slash survives: choosing the URL and trimming it are separate steps.
        EXPECT_EQ(rendezvous_url(configured), "http://127.0.0.1:9/");
    }
    {
        // Set but empty: used as is, so the set-up reports that no server is known.
        test_support::ScopedEnv env(rendezvous_env, "");
        EXPECT_EQ(rendezvous_url(configured), "");
    }
    // The bytes 0xFF and 0xFE never occur in valid UTF-8, so this value cannot be read as text and
    // the configured URL is used instead.
    test_support::ScopedEnv env(rendezvous_env, "\xff\xfe");
    EXPECT_EQ(rendezvous_url(configured), configured);
}

// --- bodies ------------------------------------------------------------------------------------

TEST(RendezvousBodies, RequestIsCompactInFixedOrder) {
    // Comparing the whole string pins both the field order and the absence of spaces. An empty
    // description is still sent as "sdp":"" rather than left out.
    EXPECT_EQ(offer_request_body({"", "AB3DEFGH9K", P2pRole::Remote}, ""),
              R"({"pair_code":"AB3DEFGH9K","role":"remote","sdp":""})");
    // The description is itself JSON carried inside a JSON string, so each of its quotes must
    // arrive escaped.
    EXPECT_EQ(offer_request_body({"", "X\"Y", P2pRole::Field}, "{\"type\":\"offer\"}"),
              R"({"pair_code":"X\"Y","role":"field","sdp":"{\"type\":\"offer\"}"})");
}

TEST(RendezvousBodies, OfferResponseIsReadStrictly) {
    struct Case {
        const char* body;
        bool ok;
        // Compared only when `ok` is true; there nullopt means a valid response that holds no peer
        // description yet, which is distinct from an empty string.
        std::optional<std::string> peer;
    };
    // A null or absent field means "no peer yet", and unknown fields are skipped, including a
    // `peer_sdp` nested inside one. A repeated field is refused even if both values are null, as
    // is anything but whitespace after the object.
    const Case cases[] = {
        {R"({"peer_sdp":"abc"})", true, "abc"},
        {R"({"peer_sdp":""})", true, ""},
        {R"({"peer_sdp":null})", true, std::nullopt},
        {R"({"status":"waiting"})", true, std::nullopt},
        {R"( {"other":{"peer_sdp":1},"peer_sdp":"x"} )", true, "x"},
        {R"({"peer_sdp":"a","peer_sdp":"b"})", false, std::nullopt},
        {R"({"peer_sdp":null,"peer_sdp":null})", false, std::nullopt},
        {R"({"peer_sdp":"a"} x)", false, std::nullopt},
        {R"({"peer_sdp":"a"}{})", false, std::nullopt},
        {R"({"peer_sdp":5})", false, std::nullopt},
        {R"(["peer_sdp"])", false, std::nullopt},
        {"", false, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.body);
        const auto parsed = parse_offer_response(c.body);
        ASSERT_EQ(parsed.has_value(), c.ok) << (parsed ? "" : parsed.error());
        if (parsed) {
            EXPECT_EQ(*parsed, c.peer);
        }
    }
    EXPECT_EQ(parse_offer_response(R"({"peer_sdp":"a","peer_sdp":"b"})").error(),
              "duplicate field `peer_sdp`");

    // A NUL byte would end the text for the JSON library, hiding a second answer behind it.
    using namespace std::string_literals;
    // The `s` suffix keeps the bytes after the NUL; a plain literal would be cut there and the
    // test would pass a harmless body. The visible object takes offsets 0 to 15, hence the 16 in
    // the message.
    const std::string hidden = "{\"peer_sdp\":\"A\"}\0,\"peer_sdp\":\"B\"}"s;
    const auto refused = parse_offer_response(hidden);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "invalid JSON: NUL byte at offset 16");
    EXPECT_FALSE(parse_offer_response("{\"peer_sdp\":\"A\"}\0"s));
    EXPECT_FALSE(decode_session_description("{\"type\":\"answer\",\"sdp\":\"\"}\0x"s));
    // Balanced brackets nested 200 deep must come back as an ordinary error result.
    const std::string deep = std::string(200, '[') + std::string(200, ']');
    EXPECT_FALSE(parse_offer_response(deep));
}

TEST(RendezvousBodies, SessionDescriptionText) {
    const SessionDescription offer{"offer",
                                   "v=0\r\na=candidate:1 1 UDP 1 127.0.0.1 5 typ host\r\n"};
    const auto text = encode_session_description(offer);
    ASSERT_TRUE(text);
    EXPECT_EQ(*text,
              R"({"type":"offer","sdp":"v=0\r\na=candidate:1 1 UDP 1 127.0.0.1 5 typ host\r\n"})");
    EXPECT_EQ(decode_session_description(*text), offer);
    // Field order is free when reading, and unknown fields are ignored.
    EXPECT_TRUE(decode_session_description(R"({"sdp":"v=0","type":"answer","x":1})"));
    for (const char* bad : {R"({"type":"offer"})", R"({"type":"nonsense","sdp":""})",
                            R"({"type":1,"sdp":""})", "[]", "{"})
        EXPECT_FALSE(decode_session_description(bad)) << bad;
}

TEST(RendezvousBodies, StatusText) {
    EXPECT_EQ(status_text(500), "500 Internal Server Error");
    EXPECT_EQ(status_text(404), "404 Not Found");
    // A code without a known reason phrase gives the bare number.
    EXPECT_EQ(status_text(599), "599");
}

// --- signal loop -------------------------------------------------------------------------------

namespace {

// Runs the signal loop over real HTTP to the stub but on a manual clock that moves only when the
// loop sleeps. Elapsed times are therefore exact sums of pauses, and no test really waits for
// them.
class SignalLoop : public ::testing::Test {
protected:
    void SetUp() override { LogCapture::instance().clear(); }

    Result<std::string> run(std::optional<std::string_view> own,
                            std::chrono::milliseconds budget = 300s) {
        auto http = http_client::make_client(http_options(120s));
        // EXPECT rather than ASSERT, because ASSERT returns without a value and cannot be used in
        // a function that returns one.
        EXPECT_TRUE(http);
        poster_ = std::move(*http);
        const SignalContext context{
            *poster_, base_, config_, progress_, cancel_, clock_.steady() + budget, clock_, sleep_};
        return signal_loop(context, own);
    }
    std::chrono::milliseconds elapsed() const {
        return std::chrono::duration_cast<std::chrono::milliseconds>(clock_.steady() - start_);
    }

    StubRendezvous stub_;
    // Members initialise in declaration order, so `stub_` must stay above `base_`, and `clock_`
    // above `start_`.
    std::string base_ = stub_.base();
    P2pConfig config_{"", "AB3DEFGH9K", P2pRole::Remote};
    timebase::ManualClock clock_;
    timebase::SteadyTime start_ = clock_.steady();
    std::vector<std::string> progress_texts_;
    Progress progress_ = [this](std::string_view t) { progress_texts_.emplace_back(t); };
    int cancel_calls_ = 0;
    int cancel_at_ = -1; // the call that first answers true
    // Calls count from 1, and once the answer is true it stays true. With `cancel_at_` left at -1
    // it never cancels.
    Cancel cancel_ = [this] {
        ++cancel_calls_;
        return cancel_at_ > 0 && cancel_calls_ >= cancel_at_;
    };
    std::function<void(std::chrono::milliseconds)> sleep_ = [this](std::chrono::milliseconds d) {
        clock_.advance(d);
    };
    std::unique_ptr<http_client::Client> poster_;
};

} // namespace

TEST_F(SignalLoop, NullPeerIsRetriedAfterTwoSecondsWithoutWarning) {
    stub_.queue(200, R"({"peer_sdp":null})");
    stub_.queue(200, R"({"unrelated":true})");
    stub_.queue(200, R"({"peer_sdp":"the offer"})");
    const auto got = run(std::nullopt);
    ASSERT_TRUE(got) << got.error();
    EXPECT_EQ(*got, "the offer");
    // Two answers without a peer cost one 2 s pause each; the third returns at once.
    EXPECT_EQ(elapsed(), 4s);
    EXPECT_EQ(stub_.paths(), std::vector<std::string>(3, "/api/v1/p2p/offer"));
    EXPECT_EQ(stub_.bodies()[0], R"({"pair_code":"AB3DEFGH9K","role":"remote","sdp":""})");
    EXPECT_TRUE(LogCapture::instance().texts(p2p_target, spdlog::level::warn).empty());
    EXPECT_TRUE(progress_texts_.empty());
}

TEST_F(SignalLoop, ProblemsAreWarnedReportedAndRetried) {
    stub_.queue(500, "oops");
    stub_.queue(200, R"({"peer_sdp":7})");
    stub_.queue(404, "");
    stub_.queue(200, R"({"peer_sdp":"answer"})");
    const auto got = run("own description");
    ASSERT_TRUE(got) << got.error();
    EXPECT_EQ(*got, "answer");
    // Three failed attempts, each followed by the same 2 s pause.
    EXPECT_EQ(elapsed(), 6s);
    // The fourth request still carries the own description, so retries repeat it in full.
    EXPECT_EQ(stub_.bodies()[3],
              R"({"pair_code":"AB3DEFGH9K","role":"remote","sdp":"own description"})");
    const auto warnings = LogCapture::instance().texts(p2p_target, spdlog::level::warn);
    ASSERT_EQ(warnings.size(), 3u);
    EXPECT_EQ(warnings[0], "p2p rendezvous: HTTP 500 Internal Server Error");
    EXPECT_TRUE(warnings[1].starts_with("p2p rendezvous: parse: ")) << warnings[1];
    EXPECT_EQ(warnings[2], "p2p rendezvous: HTTP 404 Not Found");
    ASSERT_EQ(progress_texts_.size(), 3u);
    EXPECT_EQ(progress_texts_[0], "rendezvous error, retrying (HTTP 500 Internal Server Error)");
    EXPECT_EQ(progress_texts_[2], "rendezvous error, retrying (HTTP 404 Not Found)");
}

TEST_F(SignalLoop, NetworkFailureIsAProblemToo) {
    { // a port nobody listens on any more
        StubRendezvous gone;
        // `base_` is a copy, so it outlives the stub that held the port.
        base_ = gone.base();
    }
    cancel_at_ = 3; // entry, then the first poll of the pause, then this one
    const auto got = run(std::nullopt);
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error(), "cancelled");
    ASSERT_EQ(progress_texts_.size(), 1u);
    EXPECT_TRUE(progress_texts_[0].starts_with("rendezvous error, retrying (network: "))
        << progress_texts_[0];
}

TEST_F(SignalLoop, CancelEndsThePauseWithinOnePoll) {
    cancel_at_ = 6; // entry, then polls at 0, 100, 200, 300 ms; true at 400 ms
    const auto got = run(std::nullopt);
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error(), "cancelled");
    // Four sleeps of 100 ms, well short of the full 2 s pause.
    EXPECT_EQ(elapsed(), 400ms);
    EXPECT_EQ(stub_.hits(), 1u);
}

TEST_F(SignalLoop, CancelAtEntrySendsNothing) {
    cancel_at_ = 1;
    const auto got = run(std::nullopt);
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error(), "cancelled");
    // Cancellation is checked before the first request goes out.
    EXPECT_EQ(stub_.hits(), 0u);
}

TEST_F(SignalLoop, DeadlineEndsTheWait) {
    const auto got = run(std::nullopt, 3s); // requests at 0 s and 2 s; at 4 s the time is up
    ASSERT_FALSE(got);
    // The time-out has its own error text, so callers can tell it from "cancelled".
    EXPECT_EQ(got.error(), "timed out waiting for peer");
    EXPECT_EQ(stub_.hits(), 2u);
}

} // namespace link_p2p_rendezvous_test
