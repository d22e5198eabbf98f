/*
 * Checks the JSON form of the full and fast vehicle states in both directions. Expected member
 * names come from the same field macros that the tests use to fill and compare states, so declared
 * order is tested without a hand-written list. A family of sample overloads fills a state with
 * values unlike the defaults; it is written, read back and compared after members that do not
 * travel have been cleared. Further tests pin the text of numbers, strings, map keys and nested
 * records, and the reader's error messages for input that departs from the written shape.
 */
#include "model/protocol_json.hpp"
#include "util/json_util.hpp"
#include "util/text_format.hpp"

#include <bit>
#include <chrono>
#include <cmath>
#include <gtest/gtest.h>
#include <limits>
#include <random>
#include <type_traits>

namespace core_model_protocol_json_test {

using namespace protocol;
using json_util::Json;

namespace {

// clang-format off
#define SV_NAME3(type, name, init) #name,
#define SV_NAME2(type, name) #name,
// The macro lists expand in declared order, so these vectors hold the expected member order. A new
// field joins them unaided, but the literal sizes in the tests below, 156 and 51 with the tag,
// have to be raised by hand.
const std::vector<std::string> fc_names = {SV_FC_STATE_FIELDS(SV_NAME3)};
const std::vector<std::string> fast_names = {SV_FAST_STATE_FIELDS(SV_NAME2)};
#undef SV_NAME3
#undef SV_NAME2
// clang-format on

Json parse(const std::string& text) {
    auto j = json_util::parse(text);
    // A non-fatal check, because GoogleTest's ASSERT macros need a function returning void. On bad
    // input the caller gets a default Json, and its own checks then fail too.
    EXPECT_TRUE(j.has_value()) << text;
    return j ? *j : Json();
}

std::vector<std::string> keys(const Json& object) {
    std::vector<std::string> out;
    // Names come out in the order in which Json iterates. The order tests rely on that being the
    // order of the text, not a sorted one: the tag "t" is expected ahead of "connected".
    for (const auto& [key, value] : object.items())
        out.push_back(key);
    return out;
}

// ---- A state with every serialised field away from its fresh value. ----

template <class T>
void sample(std::optional<T>& v, int seed);
// The container templates are declared ahead of their bodies so that they can call one another for
// nested types. For arguments made only of standard types, argument-dependent lookup would not
// find an overload declared later in this namespace.
template <class T>
void sample(Cow<T>& v, int seed);
template <class T, std::size_t N>
void sample(std::array<T, N>& v, int seed);
template <class T>
void sample(std::vector<T>& v, int seed);
template <class T>
void sample(std::map<std::string, T>& v, int seed);

// The seed is unused because true is the one value that differs from a false default. A serialised
// bool that defaults to true would trip the check that sampled fields differ from a fresh state.
void sample(bool& v, int) {
    v = true;
}
// The added fraction keeps the value off whole numbers and forces the writer to produce decimals.
void sample(float& v, int seed) {
    v = static_cast<float>(seed) + 0.1f;
}
void sample(double& v, int seed) {
    v = 50.4501 + seed;
}
// The quotes, Cyrillic letters and line break send both the escaping and the UTF-8 path through
// the round trip.
void sample(std::string& v, int seed) {
    v = "text " + std::to_string(seed) + " \"УСК\"\n";
}
// The ranges fit the 8-bit types and avoid zero: signed values run from -1 to -100 and unsigned
// ones from 1 to 200. Seed 155, for instance, gives -56 or 156. This holds for seeds of zero and
// up, which is what the callers pass.
template <class T>
requires std::is_integral_v<T> &&(!std::is_same_v<T, bool>)void sample(T& v, int seed) {
    v = static_cast<T>(std::is_signed_v<T> ? -(seed % 100) - 1 : seed % 200 + 1);
}
void sample(ConsoleLine& v, int seed) {
    sample(v.text, seed); // an information line: the level does not travel
}
void sample(Feedback& v, int seed) {
    sample(v.message, seed);
    v.level = FeedbackLevel::Warn;
}
void sample(Parameter& v, int seed) {
    v = {.value = 0.1f * static_cast<float>(seed), .param_type = 9, .index = 3, .default_ = 1.0f};
}
void sample(MavMsgEntry& v, int) {
    v.sysid = 1;
    v.compid = 190;
    v.fields = std::vector<MavField>{{"lat", "50.45", "float", "deg"}, {"fix", "3", "enum", ""}};
    // Larger than 32 bits can hold, so a counter narrowed on the way out or back would not compare
    // equal.
    v.count = 12345678901ull;
    v.rate_hz = 4.5f;
    v.bps = 123.25f;
}
void sample(LinkStats& v, int) {
    v = {1ull << 40, 3, 48.5f, 0.25f, 1.0f};
}
void sample(ReplayStatus& v, int) {
    // Times in microseconds: the position lies half a second after the start and the end 100
    // seconds after it. The three differ, so swapped members would be noticed.
    v = {1'700'000'000'500'000ull,
         1'700'000'000'000'000ull,
         1'700'000'100'000'000ull,
         2.0f,
         true,
         true};
}
void sample(SysidMap& v, int) {
    // Keys 1, 2 and 10 sort differently as numbers and as text ("1", "10", "2"), so reading back
    // has to restore numeric order from the text order.
    v = {{1, "Quadrotor"}, {10, "GCS"}, {2, "Tracker"}};
}
void sample(BusMap& v, int) {
    v = {{{1, 1}, "autopilot"}, {{1, 190}, "companion"}, {{10, 1}, "x"}};
}
void sample(TextSet& v, int) {
    v = {"Compass not calibrated", "Baro: unhealthy"};
}
template <class T>
void sample(std::optional<T>& v, int seed) {
    T value{};
    sample(value, seed);
    v = value;
}
template <class T>
void sample(Cow<T>& v, int seed) {
    // Builds a plain value first and assigns it whole, so the overload for the wrapped type does
    // the filling.
    T value{};
    sample(value, seed);
    v = std::move(value);
}
template <class T, std::size_t N>
void sample(std::array<T, N>& v, int seed) {
    // The seed moves with the index, so numeric elements differ from their neighbours and a
    // reordered array is caught.
    for (std::size_t i = 0; i < N; ++i)
        sample(v[i], seed + static_cast<int>(i));
}
template <class T>
void sample(std::vector<T>& v, int seed) {
    v.resize(2);
    sample(v[0], seed);
    sample(v[1], seed + 1);
}
template <class T>
void sample(std::map<std::string, T>& v, int seed) {
    // Inserted as B before A, although the map sorts them. The third key holds a backslash and
    // quotes, so member names need escaping just as values do.
    sample(v["B_PARAM"], seed);
    sample(v["A_PARAM"], seed + 1);
    sample(v["\\odd \"key\""], seed + 2);
}

FcState sample_state() {
    FcState s;
    int seed = 1;
// The seed rises with each field, so neighbouring fields of the same numeric or text type receive
// different values and an exchange between them shows up.
#define SV_SAMPLE(type, name, init) sample(s.name, seed++);
    SV_FC_STATE_FIELDS(SV_SAMPLE)
#undef SV_SAMPLE
    // Unserialised members carry data that must never show up in JSON.
    s.session_dir = "/tmp/session_dir_secret";
    s.session_nickname = "brave-otter";
    // Fixed points counted from the clock's epoch replace the current time, which makes the sample
    // identical on each run.
    s.prearm_seen["Compass not calibrated"] = Instant{} + std::chrono::seconds(5);
    s.gps_raw_at = s.gps2_raw_at = s.ekf_report_at = Instant{} + std::chrono::seconds(7);
    s.dronecan_state.edit().frames_rx = 9;
    s.ftp_results.edit().push_back(FtpResultMsg::Failed{"Cancelled"});
    s.ftp_progress = FtpProgress{1, 2};
    s.ftp_busy = true;
    s.param_writes.push_back(ParamWrite{.name = "WRITE_VERDICT_SECRET",
                                        .value = 1,
                                        .verdict = ParamWrite::Verdict::Failed,
                                        .failure = ParamWriteFailure::OtherValue,
                                        .reported = 2});
    return s;
}

// What a reader can know: the serialised fields only.
FcState serialised_part(FcState s) {
    // The state arrives by value, so the caller's sample stays whole. A member that sample_state
    // fills but the writer leaves out must also be reset here, or the read-back comparison fails
    // on it.
    s.session_dir.clear();
    s.session_nickname.clear();
    s.prearm_seen.clear();
    s.gps_raw_at = s.gps2_raw_at = s.ekf_report_at = std::nullopt;
    s.dronecan_state.reset();
    s.ftp_results.reset();
    s.ftp_progress.reset();
    s.ftp_busy = false;
    s.param_writes.clear();
    return s;
}

// ---- Writing ----

TEST(ProtocolJson, FullMessageOfAFreshStateListsTheDeclaredFieldsInOrder) {
    const std::string text = to_json(WsMessage(FcState{}));
    const Json j = parse(text);
    ASSERT_TRUE(j.is_object());
    // 155 fields plus the tag. The count is written out, so a field added to or dropped from the
    // macro list is noticed even though the expected names follow that list.
    ASSERT_EQ(j.size(), 156u);
    std::vector<std::string> want = {"t"};
    want.insert(want.end(), fc_names.begin(), fc_names.end());
    EXPECT_EQ(keys(j), want);
    EXPECT_EQ(j["t"], "s");
    // rfind with position 0 can match only at the start of the text, so a result of 0 means that
    // the text begins with this prefix.
    EXPECT_EQ(text.rfind(R"({"t":"s","connected":false,"protocol":"MAVLink","replay":null,)", 0),
              0u);

    // Unset optionals are written as null and not left out, which keeps the member list the same
    // whatever the state holds.
    for (const char* name :
         {"replay", "feedback", "ext_pos_result", "aux65_ack", "accel_cal_requested_pos",
          "gps_raw_secs_ago", "gps2_raw_secs_ago", "ekf_report_secs_ago"}) {
        SCOPED_TRACE(name);
        EXPECT_TRUE(j[name].is_null());
    }
    for (const char* name :
         {"params", "detected_sysids", "bus_systems", "msg_table", "uart_labels"}) {
        SCOPED_TRACE(name);
        EXPECT_EQ(j[name].dump(), "{}");
    }
    EXPECT_EQ(j["servo_raw"].dump(), "[0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0]");
    EXPECT_EQ(j["mag_cal_pct"].dump(), "[0,0,0]");
    EXPECT_EQ(j["mag_cal_mask"].size(), 3u);
    EXPECT_EQ(j["mag_cal_mask"][2].dump(), "[0,0,0,0,0,0,0,0,0,0]");
    EXPECT_EQ(j["prearm_failures"].dump(), "[]");
    EXPECT_EQ(j["link_stats"].dump(),
              R"({"packets_rx":0,"packets_lost":0,"rx_rate":0.0,"uptime_secs":0.0,)"
              R"("last_rx_secs_ago":0.0})");
    // One search covers both session_dir and session_nickname, neither of which may reach the
    // text.
    EXPECT_EQ(text.find("session"), std::string::npos);
    // Compact: exactly what a compact re-dump of the same tree gives.
    EXPECT_EQ(text, json_util::to_text(j));
}

TEST(ProtocolJson, UnserialisedFieldsNeverAppear) {
    const std::string text = to_json(WsMessage(sample_state()));
    // The names are sought in the whole text, values included, so a sampled string that happened
    // to contain one would fail here as well.
    for (const auto name : fc_state_unserialised_names) {
        SCOPED_TRACE(name);
        EXPECT_EQ(text.find(std::string(name)), std::string::npos);
    }
    // Looking for the stored values catches data that leaks under a different member name, which
    // the search by name would miss.
    EXPECT_EQ(text.find("session_dir_secret"), std::string::npos);
    EXPECT_EQ(text.find("Cancelled"), std::string::npos);
    EXPECT_EQ(text.find("WRITE_VERDICT_SECRET"), std::string::npos);
}

TEST(ProtocolJson, FastMessageHasTheTagAndFiftyFields) {
    FcState s;
    s.log_messages = {{LogLevel::Warn, "hello"}};
    // The fast state is derived from the full one, so the console line set above also shows that
    // to_fast carries the log across.
    const std::string text = to_json(WsMessage(s.to_fast()));
    const Json j = parse(text);
    ASSERT_EQ(j.size(), 51u);
    std::vector<std::string> want = {"t"};
    want.insert(want.end(), fast_names.begin(), fast_names.end());
    EXPECT_EQ(keys(j), want);
    EXPECT_EQ(text.rfind(R"({"t":"f","connected":false,"protocol":"MAVLink","armed":false,)", 0),
              0u);
    EXPECT_TRUE(j["feedback"].is_null());
    EXPECT_EQ(j["prearm_failures"].dump(), "[]");
    EXPECT_EQ(j["servo_raw"].dump(), "[0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0]");
    EXPECT_EQ(j["log_messages"].dump(), R"(["hello"])");
    EXPECT_EQ(text, json_util::to_text(j));
}

// Console lines travel as their texts, as they always have (the browser client and recorded files
// read plain strings); read back, each is an information line with the same text.
TEST(ProtocolJson, ConsoleLinesTravelAsTheirTexts) {
    FcState s;
    s.log_messages = {{LogLevel::Error, "MAVLink: write error: broken pipe"},
                      {LogLevel::Warn, "Param count mismatch"},
                      {LogLevel::Info, "[AP] \"Armed\"\n"}};
    const std::string text = to_json(WsMessage(s));
    EXPECT_EQ(parse(text)["log_messages"].dump(),
              R"(["MAVLink: write error: broken pipe","Param count mismatch","[AP] \"Armed\"\n"])");
    const auto back = ws_message_from_json(text);
    ASSERT_TRUE(back.has_value()) << back.error();
    // The levels Error and Warn are gone after the round trip: the text holds no trace of them, so
    // the reader assigns Info throughout.
    EXPECT_EQ(std::get<FcState>(back->value).log_messages,
              (ConsoleLines{{LogLevel::Info, "MAVLink: write error: broken pipe"},
                            {LogLevel::Info, "Param count mismatch"},
                            {LogLevel::Info, "[AP] \"Armed\"\n"}}));
    const auto fast = fast_state_from_json(to_json(s.to_fast()));
    ASSERT_TRUE(fast.has_value()) << fast.error();
    EXPECT_EQ(fast->log_messages.size(), 3u);
    EXPECT_EQ(fast->log_messages[1], (ConsoleLine{LogLevel::Info, "Param count mismatch"}));
}

TEST(ProtocolJson, NumericKeyMapsAreWrittenInTextOrder) {
    FcState s;
    s.uart_labels = {{1, "GPS"}, {2, "Telem1"}, {10, "RCIN"}};
    s.bus_systems = {{{1, 1}, "a"},   {{1, 190}, "b"}, {{2, 1}, "c"}, {{10, 1}, "d"},
                     {{100, 1}, "e"}, {{1, 10}, "f"},  {{1, 2}, "g"}, {{255, 190}, "h"}};
    s.detected_sysids = {{255, "GCS"}, {1, "Quadrotor"}, {25, "Rover"}};
    const Json j = parse(to_json(s));
    // As text, "10" sorts before "2" because its first character is smaller, although the map
    // itself holds 2 before 10.
    EXPECT_EQ(j["uart_labels"].dump(), R"({"1":"GPS","10":"RCIN","2":"Telem1"})");
    // The order follows from '0' and the other digits sorting before ':'. So "100:1" precedes
    // "10:1", which precedes "1:1", and "255:190" precedes "2:1"; after the colon, "1:190" comes
    // before "1:2".
    EXPECT_EQ(keys(j["bus_systems"]), (std::vector<std::string>{"100:1", "10:1", "1:1", "1:10",
                                                                "1:190", "1:2", "255:190", "2:1"}));
    EXPECT_EQ(j["bus_systems"]["1:190"], "b");
    EXPECT_EQ(keys(j["detected_sysids"]), (std::vector<std::string>{"1", "25", "255"}));
    // The maps themselves keep numeric order.
    EXPECT_EQ(s.bus_systems.begin()->first, (BusKey{1, 1}));
    EXPECT_EQ(s.uart_labels.rbegin()->first, 10);
}

TEST(ProtocolJson, FloatsWriteAtTheirOwnWidth) {
    struct Case {
        float value;
        const char* text;
    };
    // A float is written with the digits its own width needs, so 0.1f stays 0.1 and does not
    // become 0.10000000149. JSON has no notation for NaN or the infinities, so these three become
    // null.
    const Case cases[] = {
        {0.1f, "0.1"},
        {1.0f, "1.0"},
        {-1.5f, "-1.5"},
        {0.0f, "0.0"},
        {123456.7f, "123456.7"},
        {std::numeric_limits<float>::quiet_NaN(), "null"},
        {std::numeric_limits<float>::infinity(), "null"},
        {-std::numeric_limits<float>::infinity(), "null"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        FcState s;
        s.airspeed = c.value;
        const std::string text = to_json(s);
        // The comma is part of the search so that the number has to end there; without it, "1.0"
        // would also match the start of 1.05.
        EXPECT_NE(text.find(std::string(R"("airspeed":)") + c.text + ","), std::string::npos);
    }
    FcState s;
    s.gps_lat = 50.4501;
    s.gps_lon = -0.1;
    s.home_lat = std::numeric_limits<double>::quiet_NaN();
    const std::string text = to_json(s);
    EXPECT_NE(text.find(R"("gps_lat":50.4501,"gps_lon":-0.1,)"), std::string::npos);
    EXPECT_NE(text.find(R"("home_lat":null,)"), std::string::npos);
}

// The writer formats numbers itself; it must agree with the project's JSON number text for any
// bit pattern (sub-normals, huge values, exponent forms included).
TEST(ProtocolJson, FloatTextMatchesTheSharedJsonNumberText) {
    const auto member = [](const std::string& text, const std::string& name) {
        // Skips the name, its two quotes and the colon, which is where the 3 comes from, and reads
        // up to the next comma. That suits numbers in the middle of the object; a string with a
        // comma or the last member would be cut wrongly.
        const auto start = text.find("\"" + name + "\":") + name.size() + 3;
        return text.substr(start, text.find(',', start) - start);
    };
    // A fixed seed and a generator whose output the C++ standard defines give the same 20000
    // inputs on each run, so a failure can be repeated.
    std::mt19937_64 random(12345);
    FastState fast;
    for (int i = 0; i < 20000; ++i) {
        const auto bits = random();
        // The float takes the low 32 bits and the double all 64, so one random number drives both
        // fields.
        fast.roll = std::bit_cast<float>(static_cast<std::uint32_t>(bits));
        fast.gps_lat = std::bit_cast<double>(bits);
        if (i % 2 == 0) { // ordinary magnitudes too, not only the random-exponent extremes
            // The numerator runs from -1000000 to 1000000 and the divisor from 1 to 10000, drawn
            // from different bits. Dividing gives everyday values with fractions on even rounds.
            fast.roll = static_cast<float>(static_cast<std::int64_t>(bits % 2000001) - 1000000) /
                        static_cast<float>(1 + (bits >> 40) % 10000);
            // The factor moves the double away from an exactly widened float, so it needs digits
            // beyond float precision.
            fast.gps_lat = static_cast<double>(fast.roll) * 1.000001;
        }
        const std::string text = to_json(fast);
        ASSERT_EQ(member(text, "roll"), text::json_f32(fast.roll)) << fast.roll;
        ASSERT_EQ(member(text, "gps_lat"), text::json_f64(fast.gps_lat)) << fast.gps_lat;
    }
}

TEST(ProtocolJson, IntegersKeepTheirWidthAndSign) {
    FcState s;
    s.battery_pct = -1;
    s.rc_rssi = 255;
    // 2^64 - 1 does not fit a double exactly: a writer that went through one would print
    // 18446744073709551616.
    s.uid = std::numeric_limits<std::uint64_t>::max();
    const std::string text = to_json(s);
    EXPECT_NE(text.find(R"("battery_pct":-1,)"), std::string::npos);
    EXPECT_NE(text.find(R"("rc_rssi":255,)"), std::string::npos);
    EXPECT_NE(text.find(R"("uid":18446744073709551615,)"), std::string::npos);
}

TEST(ProtocolJson, StringsAreEscapedAndUtf8PassesThrough) {
    struct Case {
        const char* name;
        std::string value;
        std::string json;
        // False marks input whose bytes are replaced on writing. The original cannot come back
        // then, so those rows check the text and that it parses, but not equality.
        bool valid_utf8 = true;
    };
    // Invalid bytes become U+FFFD, which is EF BF BD in UTF-8. The surrogate ED A0 80 yields three
    // of them, one per byte, since A0 may not follow ED and neither remaining byte can start a
    // character.
    const Case cases[] = {
        {"quote", "a\"b", R"("a\"b")"},
        {"backslash", "a\\b", R"("a\\b")"},
        {"line break", "a\nb", R"("a\nb")"},
        {"tab and return", "\t\r", R"("\t\r")"},
        {"control character", std::string("a\x01z", 3), R"("a\u0001z")"},
        {"unit separator", "\x1f", R"("\u001f")"},
        {"Cyrillic", "УСК", "\"УСК\""},
        {"dash", "a — b", "\"a — b\""},
        {"four-byte", "\xF0\x9F\x9B\xB0", "\"\xF0\x9F\x9B\xB0\""},
        {"slash stays", "a/b", R"("a/b")"},
        {"stray byte replaced", "a\xFFz", "\"a\xEF\xBF\xBDz\"", false},
        {"truncated sequence replaced", "a\xD0", "\"a\xEF\xBF\xBD\"", false},
        {"surrogate replaced", "\xED\xA0\x80", "\"\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\"", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FcState s;
        s.flight_mode = c.value;
        const std::string text = to_json(s);
        EXPECT_NE(text.find(R"("flight_mode":)" + c.json + ","), std::string::npos) << text;
        // And it is valid JSON that reads back (lossless for valid UTF-8).
        const auto back = fc_state_from_json(text);
        ASSERT_TRUE(back.has_value()) << back.error();
        if (c.valid_utf8) {
            EXPECT_EQ(back->flight_mode, c.value);
        }
    }
}

TEST(ProtocolJson, NestedRecordsFollowTheirDeclaredMembers) {
    FcState s;
    // Added in reverse order to show that the output is sorted by name. This entry leaves default_
    // unset, which is written as null under the member name "default", without the underscore.
    s.params.edit()["BATT_CAPACITY"] = {.value = 12000.0f, .param_type = 9, .index = 20};
    s.params.edit()["ARSPD_TYPE"] = {.value = 1.0f, .param_type = 2, .index = 8, .default_ = 0.0f};
    s.feedback = Feedback{"msg", FeedbackLevel::Warn};
    s.replay = ReplayStatus{.pos_us = 5, .start_us = 1, .end_us = 9, .speed = 1.0f};
    s.accel_cal_requested_pos = 3;
    s.msg_table.edit()["001:001:HEARTBEAT"] =
        MavMsgEntry{.sysid = 1,
                    .compid = 1,
                    .fields = std::vector<MavField>{{"type", "QUADROTOR", "enum", ""}},
                    .count = 2,
                    .rate_hz = 1.0f,
                    .bps = 17.0f};
    const std::string text = to_json(s);
    EXPECT_NE(text.find(R"("params":{"ARSPD_TYPE":{"value":1.0,"param_type":2,"index":8,)"
                        R"("default":0.0},"BATT_CAPACITY":{"value":12000.0,"param_type":9,)"
                        R"("index":20,"default":null}},)"),
              std::string::npos);
    // Feedback travels as a two-element array of message and level name, unlike the other records
    // here, which are objects with named members.
    EXPECT_NE(text.find(R"("feedback":["msg","Warn"],)"), std::string::npos);
    EXPECT_NE(text.find(R"("replay":{"pos_us":5,"start_us":1,"end_us":9,"speed":1.0,)"
                        R"("paused":false,"finished":false},)"),
              std::string::npos);
    EXPECT_NE(text.find(R"("accel_cal_requested_pos":3,)"), std::string::npos);
    EXPECT_NE(text.find(R"("msg_table":{"001:001:HEARTBEAT":{"sysid":1,"compid":1,"fields":)"
                        R"([{"name":"type","value":"QUADROTOR","ty":"enum","unit":""}],)"
                        R"("count":2,"rate_hz":1.0,"bps":17.0}},)"),
              std::string::npos);
}

// ---- Reading back ----

TEST(ProtocolJson, FullStateReadsBackEqual) {
    const FcState s = sample_state();
    const std::string text = to_json(WsMessage(s));
    EXPECT_EQ(text, json_util::to_text(parse(text))); // compact and valid

    const auto back = ws_message_from_json(text);
    ASSERT_TRUE(back.has_value()) << back.error();
    ASSERT_FALSE(back->is_fast());
    // A reference into the variant held by back, so back has to outlive it. std::get would throw
    // for a fast message, which the ASSERT above has ruled out.
    const FcState& read = std::get<FcState>(back->value);
    const FcState want = serialised_part(s);
    // Field by field first, so a failure names the field.
#define SV_EXPECT_FIELD(type, name, init) EXPECT_TRUE(read.name == want.name) << #name;
    SV_FC_STATE_FIELDS(SV_EXPECT_FIELD)
#undef SV_EXPECT_FIELD
    EXPECT_EQ(read, want);
    // Every serialised field of the sample differs from a fresh state, so none was skipped.
    const FcState fresh;
#define SV_EXPECT_SET(type, name, init) EXPECT_FALSE(want.name == fresh.name) << #name;
    SV_FC_STATE_FIELDS(SV_EXPECT_SET)
#undef SV_EXPECT_SET

    const auto bare = fc_state_from_json(to_json(s));
    ASSERT_TRUE(bare.has_value()) << bare.error();
    EXPECT_EQ(*bare, want);
}

TEST(ProtocolJson, FastStateReadsBackEqual) {
    // No members are cleared here before comparing: the whole fast state has to survive the trip.
    const FastState fast = sample_state().to_fast();
    const auto back = ws_message_from_json(to_json(WsMessage(fast)));
    ASSERT_TRUE(back.has_value()) << back.error();
    ASSERT_TRUE(back->is_fast());
    EXPECT_EQ(std::get<FastState>(back->value), fast);
    const auto bare = fast_state_from_json(to_json(fast));
    ASSERT_TRUE(bare.has_value()) << bare.error();
    EXPECT_EQ(*bare, fast);
}

TEST(ProtocolJson, NaNReadsBackAsNaN) {
    FcState s;
    s.airspeed = std::numeric_limits<float>::quiet_NaN();
    s.gps_lat = std::numeric_limits<double>::infinity();
    const auto back = fc_state_from_json(to_json(s));
    ASSERT_TRUE(back.has_value()) << back.error();
    // NaN is unequal to itself, so the test asks isnan and cannot compare whole states. The
    // untouched voltage shows that ordinary zeros are not affected.
    EXPECT_TRUE(std::isnan(back->airspeed));
    EXPECT_TRUE(std::isnan(back->gps_lat)); // infinities are written as null
    EXPECT_EQ(back->voltage, 0.0f);
}

TEST(ProtocolJson, ReaderRejectsAnythingButTheWrittenShape) {
    // The cases start from a message the writer produced and change one thing, so the error can
    // have only that cause.
    const Json fresh = parse(to_json(WsMessage(FcState{})));
    struct Case {
        const char* name;
        std::function<void(Json&)> change;
        std::string error; // expected start of the error text
    };
    // Errors begin with the path to the fault, from the outer member inwards: "feedback: 1:" is
    // the second element of the feedback array. Range rows sit one step outside the type, 256 for
    // a u8 and -129 for an i8. The key 10000000000000000000 exceeds a signed 64-bit number but
    // still fits an unsigned one, while twenty nines fit neither; both must be refused and not
    // wrapped to a small id.
    const Case cases[] = {
        {"unknown tag", [](Json& j) { j["t"] = "x"; },
         "t: unknown variant `x`, expected `f` or `s`"},
        {"missing tag", [](Json& j) { j.erase("t"); }, "missing field `t`"},
        {"missing field", [](Json& j) { j.erase("connected"); }, "missing field `connected`"},
        {"wrong type", [](Json& j) { j["armed"] = 1; }, "armed: invalid type"},
        {"u8 out of range", [](Json& j) { j["gps_sats"] = 256; }, "gps_sats: invalid value"},
        {"negative unsigned", [](Json& j) { j["cpu_load"] = -1; }, "cpu_load: invalid value"},
        {"i8 out of range", [](Json& j) { j["battery_pct"] = -129; }, "battery_pct: invalid value"},
        {"float for integer", [](Json& j) { j["cpu_load"] = 1.5; }, "cpu_load: invalid type"},
        {"text for float", [](Json& j) { j["roll"] = "1"; }, "roll: expected a number"},
        {"short array", [](Json& j) { j["servo_raw"].erase(0); },
         "servo_raw: invalid length 15, expected an array of length 16"},
        {"feedback level",
         [](Json& j) {
             j["feedback"] = Json::array({"m", "warn"});
         },
         "feedback: 1: unknown variant `warn`, expected one of `Ok`, `Warn`, `Error`"},
        {"console line",
         [](Json& j) {
             j["log_messages"] = Json::array({"a", 1});
         },
         "log_messages: 1: invalid type"},
        {"numeric key", [](Json& j) { j["uart_labels"]["x1"] = "a"; },
         "uart_labels: invalid map key"},
        {"bus key without colon", [](Json& j) { j["bus_systems"]["11"] = "a"; },
         "bus_systems: invalid map key"},
        {"bus key out of range", [](Json& j) { j["bus_systems"]["1:256"] = "a"; },
         "bus_systems: invalid map key"},
        {"twenty-digit key", [](Json& j) { j["detected_sysids"]["10000000000000000000"] = "x"; },
         "detected_sysids: map key out of range \"10000000000000000000\""},
        {"twenty-digit bus key", [](Json& j) { j["bus_systems"]["1:99999999999999999999"] = "a"; },
         "bus_systems: invalid map key"},
        {"parameter member",
         [](Json& j) {
             j["params"]["A"] = Json::object({{"value", 1.0}});
         },
         "params: A: missing field `param_type`"},
        {"not an object", [](Json& j) { j = Json::array(); },
         "invalid type: array, expected an object"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new copy for each case, so that one change does not carry over into the next.
        Json j = fresh;
        c.change(j);
        const auto r = ws_message_from_json(j.dump());
        ASSERT_FALSE(r.has_value());
        // Compares the start of the message, which leaves the tail free for details such as the
        // offending value.
        EXPECT_EQ(r.error().rfind(c.error, 0), 0u) << r.error();
    }
    EXPECT_FALSE(ws_message_from_json("{\"t\":\"s\"").has_value()); // not JSON at all
}

TEST(ProtocolJson, ReaderToleratesAbsentOptionalsAndUnknownMembers) {
    Json j = parse(to_json(WsMessage(FcState{})));
    // An absent optional reads as unset, just as null does, and the unknown member is ignored. The
    // reader can thus take messages from a writer with slightly different fields, while a missing
    // ordinary field stays an error, as the test above shows.
    j.erase("replay");
    j.erase("feedback");
    j["added_later"] = 1;
    const auto r = ws_message_from_json(j.dump());
    ASSERT_TRUE(r.has_value()) << r.error();
    EXPECT_EQ(std::get<FcState>(r->value), FcState{});
}

} // namespace

} // namespace core_model_protocol_json_test
