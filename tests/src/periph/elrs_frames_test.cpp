/*
 * Checks the frame-level helpers beneath the fixer: building a frame, reading 0-terminated text,
 * parsing a text selection field and picking a frame of one type out of a byte stream. The parsing
 * tests are tables of bytes and expected results. The stream tests share the WaitFrame fixture,
 * where a ScriptedSource hands out prepared reads and a manual clock moves only when the script
 * has run out. The fixture's buffer outlives a call to wait(), so bytes left over from one wait
 * are the start of the next.
 */
#include "fake_elrs_module.hpp"
#include "periph/crsf.hpp"
#include "periph/elrs.hpp"

#include <deque>
#include <gtest/gtest.h>
#include <iterator>
#include <optional>
#include <string>

namespace periph_elrs_frames_test {

namespace {

using elrs_test::Bytes;
using namespace std::chrono_literals;

Bytes ext_from_module(std::uint8_t type, const Bytes& payload,
                      std::uint8_t sync = crsf::sync_handset) {
    // The sync byte can be replaced afterwards without redoing the CRC, because module_frame
    // computes it from the type byte onwards.
    Bytes f = elrs_test::module_frame(type, payload);
    f[0] = sync;
    return f;
}

TEST(ElrsFrames, BuildExtFrame) {
    // Even without payload the length is 4: type, two addresses and the CRC.
    EXPECT_EQ(elrs::build_ext_frame(0x28, 0x00, {}), (Bytes{0xC8, 0x04, 0x28, 0x00, 0xEA, 0x54}));
    const Bytes write{0x03, 0x01};
    EXPECT_EQ(elrs::build_ext_frame(0x2D, 0xEE, write),
              (Bytes{0xC8, 0x06, 0x2D, 0xEE, 0xEA, 0x03, 0x01, 0xF3}));
}

TEST(ElrsFrames, CstrAt) {
    struct Case {
        const char* name;
        Bytes data;
        std::size_t start;
        std::optional<std::string> text;
        // Index just past the terminating 0, counted in input bytes. The invalid UTF-8 case gives
        // 5 although its text grows to 6 bytes, since 0xFF becomes a three-byte replacement
        // character. It is not compared when no text is expected.
        std::size_t next;
    };
    const Case cases[] = {
        {"text and index past the 0", {'x', 'A', 'b', 0, 'z'}, 1, "Ab", 4},
        {"empty text", {0, 1}, 0, "", 1},
        {"start past the data", {'a', 0}, 3, std::nullopt, 0},
        {"start at the end", {'a', 0}, 2, std::nullopt, 0},
        {"no 0 byte", {'a', 'b'}, 0, std::nullopt, 0},
        {"invalid UTF-8 replaced", {'a', 0xFF, 0xC3, 0xA9, 0}, 0, "a\xEF\xBF\xBD\xC3\xA9", 5},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto got = elrs::cstr_at(c.data, c.start);
        ASSERT_EQ(got.has_value(), c.text.has_value());
        if (!got) continue;
        EXPECT_EQ(got->text, *c.text);
        EXPECT_EQ(got->next, c.next);
    }
}

// Builds field data in the order the parser reads it. An absent options or current value leaves
// its bytes out altogether, which is how the table below gets data that ends too early.
Bytes field(std::uint8_t type, const std::string& name, std::optional<std::string> options,
            std::optional<std::uint8_t> current) {
    Bytes d{0, type};
    std::copy(name.begin(), name.end(), std::back_inserter(d));
    d.push_back(0);
    if (options) {
        d.insert(d.end(), options->begin(), options->end());
        d.push_back(0);
    }
    if (current) d.push_back(*current);
    return d;
}

TEST(ElrsFrames, ParseTextSelection) {
    // Type 0x89 is 9 with the top bit set and must still count as a text selection. Options are
    // trimmed and the empty one is kept, so current 2 points at MAVLink; without the empty entry
    // it would lie past the list.
    const auto ok = elrs::parse_text_selection(field(0x89, "Link Mode", " Normal ;;MAVLink", 2));
    ASSERT_TRUE(ok);
    EXPECT_EQ(ok->name, "Link Mode");
    EXPECT_EQ(ok->options, (std::vector<std::string>{"Normal", "", "MAVLink"}));
    EXPECT_EQ(ok->current, 2);

    struct Case {
        const char* name;
        Bytes data;
    };
    const Case refused[] = {
        {"too short", {0}},
        {"name without its 0", {0, 9, 'L', 'i'}},
        {"another kind", field(1, "Link Mode", "Normal;MAVLink", 0)},
        {"options without their 0", {0, 9, 'L', 0, 'N', 'o'}},
        {"no current index", field(9, "Link Mode", "Normal;MAVLink", std::nullopt)},
    };
    for (const auto& c : refused) {
        SCOPED_TRACE(c.name);
        EXPECT_FALSE(elrs::parse_text_selection(c.data));
    }
}

// Reads handed out as scripted; an exhausted script times out (the clock moves by 100 ms).
class ScriptedSource final : public elrs::ByteSource {
public:
    explicit ScriptedSource(timebase::ManualClock& clock) : clock_(clock) {}
    // A step is handed out whole by one read, so it must not be larger than the buffer the reader
    // passes in.
    void add(Bytes bytes) { steps_.push_back({elrs::ReadResult::data(bytes.size()), bytes}); }
    void add_failure() { steps_.push_back({elrs::ReadResult::failed("Input/output error"), {}}); }

    elrs::ReadResult read(std::span<std::uint8_t> dest) override {
        ++reads;
        if (steps_.empty()) {
            // Without this the deadline would never come and a wait on an exhausted script would
            // not end.
            clock_.advance(100ms);
            return elrs::ReadResult::timed_out();
        }
        // Copied, because pop_front destroys the element before its bytes are used.
        const Step step = steps_.front();
        steps_.pop_front();
        EXPECT_LE(step.bytes.size(), dest.size());
        std::copy(step.bytes.begin(), step.bytes.end(), dest.begin());
        return step.result;
    }
    int reads = 0;

private:
    struct Step {
        elrs::ReadResult result;
        Bytes bytes;
    };
    timebase::ManualClock& clock_;
    std::deque<Step> steps_;
};

class WaitFrame : public ::testing::Test {
protected:
    std::optional<Bytes> wait(std::uint8_t type, std::chrono::milliseconds limit = 1s) {
        // The limit counts from the moment of the call, as the manual clock stands then.
        return elrs::wait_frame(source, buffer, type, clock.steady() + limit, timing);
    }
    timebase::ManualClock clock;
    elrs::Timing timing = elrs_test::manual_timing(clock);
    ScriptedSource source{clock};
    Bytes buffer;
    const Bytes info = ext_from_module(elrs::frame_type::device_info, {'T', 'X', 0, 1, 2});
    // What wait_frame returns: the frame from its type byte on, without sync, length and CRC. It
    // is built from info, so it must be declared after it.
    const Bytes info_content = Bytes(info.begin() + 2, info.end() - 1);
};

TEST_F(WaitFrame, FrameSplitOverReadsIsReturned) {
    // The frame has 11 bytes, so the cut runs from 1 to 10 and falls once between each pair of
    // neighbours, including inside the header.
    for (std::size_t cut = 1; cut < info.size(); ++cut) {
        SCOPED_TRACE(cut);
        buffer.clear();
        source.add(Bytes(info.begin(), info.begin() + static_cast<long>(cut)));
        source.add(Bytes(info.begin() + static_cast<long>(cut), info.end()));
        EXPECT_EQ(wait(elrs::frame_type::device_info), info_content);
        EXPECT_TRUE(buffer.empty());
    }
}

TEST_F(WaitFrame, FalseStartWaitsThenResyncs) {
    // A stray start byte and length 60 just before the real frame: held until 62 bytes are in,
    // then passed over byte by byte to the frame inside.
    Bytes tail = info;
    // Two header bytes and these 60 make up the 62 of the false frame. The real frame is already
    // complete after the second read, but must stay hidden until the false one has all its bytes
    // and fails its check.
    tail.resize(60, 0);
    source.add({0x11, 0xEE, 60});
    source.add(Bytes(tail.begin(), tail.begin() + 20));
    source.add(Bytes(tail.begin() + 20, tail.end()));
    EXPECT_EQ(wait(elrs::frame_type::device_info), info_content);
}

TEST_F(WaitFrame, OtherTypesAreDroppedAndTheRestKept) {
    const Bytes entry = ext_from_module(elrs::frame_type::parameter_settings_entry, {1, 0, 5},
                                        crsf::sync_flight_controller);
    // It has the awaited type, so if its sync byte were accepted the wait would return this
    // content instead of that of info.
    const Bytes receiver_start = ext_from_module(elrs::frame_type::device_info, {'R', 0},
                                                 crsf::sync_receiver); // 0xEC: not accepted
    Bytes read = entry;
    std::copy(receiver_start.begin(), receiver_start.end(), std::back_inserter(read));
    std::copy(info.begin(), info.end(), std::back_inserter(read));
    read.insert(read.end(), entry.begin(), entry.begin() + 4); // the next frame has begun
    source.add(read);
    EXPECT_EQ(wait(elrs::frame_type::device_info), info_content);
    // The four bytes of the unfinished frame must survive the first wait, or the rest added next
    // could not complete it.
    EXPECT_EQ(buffer, Bytes(entry.begin(), entry.begin() + 4));
    source.add(Bytes(entry.begin() + 4, entry.end()));
    EXPECT_EQ(wait(elrs::frame_type::parameter_settings_entry),
              Bytes(entry.begin() + 2, entry.end() - 1));
}

TEST_F(WaitFrame, DeadlineGivesNothing) {
    const auto started = clock.steady();
    EXPECT_FALSE(wait(elrs::frame_type::device_info, 1500ms));
    EXPECT_GE(clock.steady() - started, 1500ms);
    EXPECT_LT(clock.steady() - started, 1700ms);
}

TEST_F(WaitFrame, ReadFailureEndsTheWait) {
    source.add_failure();
    // A valid frame waits behind the failure, so a wait that read on would find it; the count of
    // one read shows that it did not.
    source.add(info);
    EXPECT_FALSE(wait(elrs::frame_type::device_info));
    EXPECT_EQ(source.reads, 1);
}

TEST_F(WaitFrame, FloodKeepsTheNewestBytes) {
    Bytes flood(5000, 0x55);
    std::copy(info.begin(), info.end(), std::back_inserter(flood));
    // The 5011 bytes make 20 reads, the last one of 147 bytes from offset 4864. The whole frame
    // lies in that last piece, so trimming the buffer has to drop the oldest bytes and not the
    // newest.
    for (std::size_t i = 0; i < flood.size(); i += 256)
        source.add(Bytes(flood.begin() + static_cast<long>(i),
                         flood.begin() + static_cast<long>(std::min(flood.size(), i + 256))));
    EXPECT_EQ(wait(elrs::frame_type::device_info), info_content);
    EXPECT_LE(buffer.size(), elrs::max_buffered);
}

} // namespace

} // namespace periph_elrs_frames_test
