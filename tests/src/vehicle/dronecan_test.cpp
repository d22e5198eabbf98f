/*
 * Checks the DroneCAN layer from bytes to meaning: the CRC, the frames of a node info response,
 * the CAN identifiers, the joining of frames into transfers, and the decoding of payloads. Most
 * tests build a payload with the support helpers, cut it into frames and feed these one by one to
 * a `Reassembler`, which returns a transfer once the last frame fits. It keeps one unfinished
 * transfer per CAN identifier, so the order of the feeds and the times passed with them decide
 * each outcome. Times are given explicitly and no clock is read.
 */
#include "dronecan_test_support.hpp"
#include "vehicle/dronecan.hpp"

#include <gtest/gtest.h>

namespace vehicle_dronecan_test {

namespace {

using namespace std::chrono_literals;
using dronecan::Instant;
using namespace dronecan_test;

// A day past the clock's zero, so that earlier readings such as t0 - 10s are still positive.
const Instant t0 = Instant(24h);

// 0x29B1 is the well-known check value of CRC-16/CCITT-FALSE for these nine digits. A transfer's
// CRC starts from a seed made of the data type's signature, so an empty payload gives the seed
// itself, and the same bytes under another type give another CRC.
TEST(DroneCanCrc, CheckValueAndSignatureSeed) {
    const Bytes digits = bytes_of("123456789");
    EXPECT_EQ(dronecan::crc16_add(0xFFFF, digits), 0x29B1);
    EXPECT_EQ(dronecan::crc16_seed(dronecan::get_node_info_signature), 0xD9A7);
    for (const std::uint64_t sig :
         {dronecan::node_status_signature, dronecan::get_node_info_signature,
          dronecan::log_message_signature}) {
        EXPECT_EQ(dronecan::crc16(sig, digits), reference_crc(sig, digits));
        EXPECT_EQ(dronecan::crc16(sig, {}), dronecan::crc16_seed(sig));
    }
}

// The 54 payload bytes and 2 CRC bytes make 56, which fills eight frames of seven bytes; the
// eighth byte of each frame is the tail.
TEST(DroneCanNodeInfoResponse, EightFramesWithTailsIdAndCrc) {
    struct Case {
        std::uint8_t requester;
        std::uint8_t tid;
        std::uint32_t uptime;
        std::uint16_t crc; // of the 54-byte payload, computed outside this code base
    };
    const Case cases[] = {{10, 0, 0, 0x381A}, {125, 5, 5, 0xF5A3}, {1, 31, 1, 0xA47D}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "requester " << int{c.requester} << " tid " << int{c.tid}
                                        << " uptime " << c.uptime);
        const auto frames = dronecan::node_info_response(c.requester, c.tid, c.uptime);
        ASSERT_EQ(frames.size(), 8u);
        const std::uint8_t t = c.tid;
        // The tail holds start (0x80), end (0x40), toggle (0x20) and the transfer id in the low
        // five bits. The toggle begins at 0 and flips with every frame. For id 5 that gives 0x85,
        // 0x25, 0x05 and so on up to 0x65, the end with the toggle set.
        const std::uint8_t tails[8] = {static_cast<std::uint8_t>(0x80 + t),
                                       static_cast<std::uint8_t>(0x20 + t),
                                       t,
                                       static_cast<std::uint8_t>(0x20 + t),
                                       t,
                                       static_cast<std::uint8_t>(0x20 + t),
                                       t,
                                       static_cast<std::uint8_t>(0x60 + t)};
        for (std::size_t j = 0; j < frames.size(); ++j) {
            // The requester sits in the second lowest byte, below a request bit that is clear in a
            // response. Requester 10 gives 0x10010AFF, where the last byte is the service bit with
            // source node 127.
            EXPECT_EQ(frames[j].id, 0x100100FFu | (std::uint32_t{c.requester} << 8));
            ASSERT_EQ(frames[j].data.size(), 8u);
            EXPECT_EQ(frames[j].data.back(), tails[j]) << "frame " << j;
        }
        // The CRC goes first, low byte before high byte, and the payload starts right after it
        // with the uptime.
        EXPECT_EQ(frames[0].data[0], c.crc & 0xFF);
        EXPECT_EQ(frames[0].data[1], c.crc >> 8);
        EXPECT_EQ(frames[0].data[2], c.uptime & 0xFF);

        // The response reassembles and decodes as any node's would.
        dronecan::Reassembler reassembler;
        std::optional<dronecan::Transfer> done;
        for (const auto& frame : frames) {
            // Checked before each feed, so a transfer that completes before the last frame fails
            // the test.
            ASSERT_FALSE(done);
            done = reassembler.feed(frame.id, frame.data, t0);
        }
        ASSERT_TRUE(done);
        EXPECT_TRUE(done->is_service);
        EXPECT_FALSE(done->is_request);
        EXPECT_EQ(done->service_id, 1);
        EXPECT_EQ(done->source_node, 127);
        EXPECT_EQ(done->dest_node, c.requester);
        EXPECT_EQ(done->payload.size(), 54u);
        const auto info = dronecan::decode_node_info(done->payload);
        ASSERT_TRUE(info);
        EXPECT_EQ(info->name, "io.skarnvelde");
        EXPECT_EQ(info->uptime_sec, c.uptime);
        EXPECT_EQ(info->unique_id, (std::array<std::uint8_t, 16>{}));
    }
}

TEST(DroneCanIds, StationIdentifiers) {
    // For the message, 341 is 0x155 and lands above the source byte: 0x1001557F, and the extended
    // frame flag in bit 31 makes it 0x9001557F. In the service request the byte 0x8A is the
    // request bit with node 10.
    EXPECT_EQ(dronecan::message_id(341, 127) | dronecan::can_extended_flag, 0x9001557Fu);
    EXPECT_EQ(dronecan::service_id(1, true, 10, 127) | dronecan::can_extended_flag, 0x90018AFFu);
    EXPECT_EQ(dronecan::service_id(1, false, 0, 127), 0x100100FFu);
}

// A LogMessage long enough for three frames, from node 42.
class Reassembly : public testing::Test {
protected:
    // The members are initialised in this order, and the frames are cut from the payload declared
    // before them. One byte for level and source length, 3 of source, 10 of text and 2 of CRC make
    // 16 bytes: frames of 7, 7 and 2.
    const std::uint32_t id = msg_id(dronecan::log_message_id, 42);
    const Bytes payload = log_message(2, "esc", "overheated");
    const std::vector<Bytes> frames = transfer_frames(dronecan::log_message_signature, payload, 3);
    dronecan::Reassembler r;

    std::optional<dronecan::Transfer> feed(const Bytes& frame, Instant at) {
        return r.feed(id, frame, at);
    }
    // The tests index three frames directly, so a change to the payload that alters the count
    // stops them here.
    void SetUp() override { ASSERT_EQ(frames.size(), 3u); }
};

TEST_F(Reassembly, CompletesAndDecodes) {
    EXPECT_FALSE(feed(frames[0], t0));
    EXPECT_EQ(r.partials().size(), 1u);
    EXPECT_FALSE(feed(frames[1], t0 + 1s));
    // Flag bits above bit 28 (extended frame) are not part of the key.
    const auto done = r.feed(id | dronecan::can_extended_flag, frames[2], t0 + 1s);
    ASSERT_TRUE(done);
    EXPECT_TRUE(r.partials().empty());
    EXPECT_FALSE(done->is_service);
    EXPECT_EQ(done->data_type_id, dronecan::log_message_id);
    EXPECT_EQ(done->source_node, 42);
    EXPECT_EQ(done->transfer_id, 3);
    EXPECT_EQ(done->payload, payload);
}

// The age runs from the first frame and not from the latest one. A frame that comes too late drops
// the partial transfer, so the last frame then finds nothing to continue.
TEST_F(Reassembly, AgeLimitIsInclusive) {
    feed(frames[0], t0);
    feed(frames[1], t0 + 2s);
    EXPECT_TRUE(feed(frames[2], t0 + 2s)); // exactly 2 s after the first frame

    feed(frames[0], t0);
    EXPECT_FALSE(feed(frames[1], t0 + 2s + 1ns));
    EXPECT_TRUE(r.partials().empty());
    EXPECT_FALSE(feed(frames[2], t0 + 2s + 1ns));

    // A receipt before the first frame counts as no time.
    feed(frames[0], t0);
    feed(frames[1], t0 - 5s);
    EXPECT_TRUE(feed(frames[2], t0 - 5s));
}

TEST_F(Reassembly, BrokenContinuationDropsTheTransfer) {
    struct Case {
        const char* name;
        Bytes frame;
    };
    // The second frame should carry toggle 1. Clearing it repeats the value of the first frame, as
    // a duplicated or lost frame would.
    Bytes same_toggle = frames[1];
    same_toggle.back() &= ~dronecan::tail_toggle;
    Bytes other_tid = frames[1];
    // Clears the five id bits and sets 4, while the transfer under way has id 3. The toggle stays
    // right, so only the id is wrong.
    other_tid.back() = static_cast<std::uint8_t>((other_tid.back() & ~0x1F) | 4);
    const Case cases[] = {{"repeated toggle", same_toggle}, {"other transfer id", other_tid}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        feed(frames[0], t0);
        EXPECT_FALSE(feed(c.frame, t0));
        EXPECT_TRUE(r.partials().empty());
        // The proper last frame does not rescue a dropped transfer.
        EXPECT_FALSE(feed(frames[2], t0));
        // A following first frame starts afresh.
        feed(frames[0], t0);
        feed(frames[1], t0);
        EXPECT_TRUE(feed(frames[2], t0));
    }
}

TEST_F(Reassembly, BadFirstFramesLeaveTheHeldTransferAlone) {
    // A first frame must have toggle 0, and one that opens a longer transfer needs room for the
    // two CRC bytes. The short frame has one byte before its tail, and the empty frame has no tail
    // at all.
    Bytes toggled = frames[0];
    toggled.back() |= dronecan::tail_toggle;
    const Bytes too_short = {0x12, static_cast<std::uint8_t>(0x80 | 3)};
    feed(frames[0], t0);
    feed(frames[1], t0);
    EXPECT_FALSE(feed(toggled, t0));
    EXPECT_FALSE(feed(too_short, t0));
    EXPECT_FALSE(feed({}, t0));
    // A single-frame transfer under the same key is delivered and leaves the partial alone too.
    const Bytes single = {0x01, 0xC0 | 9};
    const auto one = feed(single, t0);
    ASSERT_TRUE(one);
    EXPECT_EQ(one->payload, Bytes{0x01});
    EXPECT_EQ(one->transfer_id, 9);
    // The transfer that was held through all of this still completes with its own payload.
    const auto done = feed(frames[2], t0);
    ASSERT_TRUE(done);
    EXPECT_EQ(done->payload, payload);
}

TEST_F(Reassembly, ContinuationWithoutStartIsIgnored) {
    EXPECT_FALSE(feed(frames[1], t0));
    EXPECT_FALSE(feed(frames[2], t0));
    EXPECT_TRUE(r.partials().empty());
}

TEST_F(Reassembly, NewFirstFrameReplacesTheHeldTransfer) {
    const Bytes other = log_message(1, "gps", "RTK float, 18 sats");
    // Same identifier and same transfer id as the held one, so only the start bit tells that a new
    // transfer begins. The text needs four frames: 1 + 3 + 18 + 2 = 24 bytes.
    const auto next = transfer_frames(dronecan::log_message_signature, other, 3);
    feed(frames[0], t0);
    feed(frames[1], t0);
    feed(next[0], t0);
    // The middle frames only; the last is fed separately because it is the one that must deliver.
    for (std::size_t i = 1; i + 1 < next.size(); ++i)
        EXPECT_FALSE(feed(next[i], t0));
    const auto done = feed(next.back(), t0);
    ASSERT_TRUE(done);
    EXPECT_EQ(done->payload, other);
}

TEST_F(Reassembly, CrcMismatchGivesNothing) {
    // Flips one bit in the low byte of the transmitted CRC, leaving the payload intact. The failed
    // transfer is also forgotten, so it does not block the next one.
    Bytes bad = frames[0];
    bad[0] ^= 0x01;
    feed(bad, t0);
    feed(frames[1], t0);
    EXPECT_FALSE(feed(frames[2], t0));
    EXPECT_TRUE(r.partials().empty());
}

TEST(DroneCanReassembler, TypesOutsideTheFilterAreDiscardedUnlessSingleFrame) {
    dronecan::Reassembler r;
    const Bytes payload = bytes_of("twelve bytes");
    // Multi-frame type 1000 with a CRC as its sender would compute it: assembled, then dropped.
    const auto frames = transfer_frames(0x1122334455667788, payload, 0);
    // Twelve bytes and the CRC fill exactly two frames of seven.
    ASSERT_EQ(frames.size(), 2u);
    const std::uint32_t id = msg_id(1000, 5);
    EXPECT_FALSE(r.feed(id, frames[0], t0));
    EXPECT_FALSE(r.feed(id, frames[1], t0));
    // Being dropped must also free the partial transfer, or unknown types would pile up.
    EXPECT_TRUE(r.partials().empty());

    // A multi-frame service other than GetNodeInfo likewise.
    const std::uint32_t srv = srv_id(5, true, 127, 5);
    EXPECT_FALSE(r.feed(srv, frames[0], t0));
    EXPECT_FALSE(r.feed(srv, frames[1], t0));

    // A single frame needs no CRC and may be of any type; service fields come from the id.
    const auto single = r.feed(srv_id(200, true, 33, 44), Bytes{1, 2, 3, 0xC0 | 17}, t0);
    ASSERT_TRUE(single);
    EXPECT_TRUE(single->is_service);
    EXPECT_TRUE(single->is_request);
    EXPECT_EQ(single->service_id, 200);
    EXPECT_EQ(single->dest_node, 33);
    EXPECT_EQ(single->source_node, 44);
    EXPECT_EQ(single->transfer_id, 17);
    EXPECT_EQ(single->payload, (Bytes{1, 2, 3}));
    // 0xC0 alone is a tail with start and end set, so the payload is empty and still a valid
    // transfer.
    const auto message = r.feed(msg_id(1000, 5), Bytes{0xC0}, t0);
    ASSERT_TRUE(message);
    EXPECT_EQ(message->data_type_id, 1000);
    EXPECT_TRUE(message->payload.empty());
}

TEST(DroneCanReassembler, PurgeDropsTransfersOlderThanTwoSeconds) {
    dronecan::Reassembler r;
    const Bytes payload = log_message(0, "a", "long enough text");
    const auto frames = transfer_frames(dronecan::log_message_signature, payload, 1);
    r.feed(msg_id(dronecan::log_message_id, 1), frames[0], t0);
    // The same frames from another node have another identifier and are held apart, started one
    // second later.
    r.feed(msg_id(dronecan::log_message_id, 2), frames[0], t0 + 1s);
    // The first transfer is exactly two seconds old here and stays, in line with the limit for
    // feeding. One nanosecond more drops it, while the second is only just over a second old.
    r.purge(t0 + 2s);
    EXPECT_EQ(r.partials().size(), 2u);
    r.purge(t0 + 2s + 1ns);
    ASSERT_EQ(r.partials().size(), 1u);
    EXPECT_TRUE(r.partials().contains(msg_id(dronecan::log_message_id, 2)));
    r.purge(t0 - 10s); // a clock reading before the start ages nothing
    EXPECT_EQ(r.partials().size(), 1u);
}

TEST(DroneCanDecode, NodeInfo) {
    NodeInfoFields f;
    f.sw_major = 1;
    f.sw_minor = 2;
    f.vcs_commit = 0x1A2B;
    f.hw_major = 3;
    f.hw_minor = 4;
    for (std::uint8_t i = 0; i < 16; ++i)
        f.unique_id[i] = static_cast<std::uint8_t>(0xF0 + i);
    // A certificate that is not empty moves the name back by three bytes, so the decoder has to
    // use the length to find it.
    f.certificate = {9, 9, 9};
    f.name = bytes_of("org.ardupilot.gps");
    const auto info = dronecan::decode_node_info(node_info(f));
    ASSERT_TRUE(info);
    EXPECT_EQ(info->name, "org.ardupilot.gps");
    EXPECT_EQ(info->uptime_sec, 7u);
    EXPECT_EQ(info->software_major, 1);
    EXPECT_EQ(info->software_minor, 2);
    EXPECT_EQ(info->vcs_commit, 0x1A2Bu);
    EXPECT_EQ(info->hardware_major, 3);
    EXPECT_EQ(info->hardware_minor, 4);
    EXPECT_EQ(info->unique_id[0], 0xF0);
    EXPECT_EQ(info->unique_id[15], 0xFF);

    // 0xFF is not valid UTF-8 and becomes the replacement character U+FFFD. The expected literal
    // is split because the b would otherwise be read as another hexadecimal digit.
    f.name = {'a', 0xFF, 'b'};
    EXPECT_EQ(dronecan::decode_node_info(node_info(f))->name, "a\xEF\xBF\xBD"
                                                              "b");
    f.name.clear();
    EXPECT_EQ(dronecan::decode_node_info(node_info(f))->name, "");

    // Too short for the fixed part, or the certificate length points past the end.
    f.certificate.clear();
    Bytes short_payload = node_info(f);
    // The fixed part is 41 bytes, and the last of them, at index 40, is the certificate length.
    // Forty bytes end just before it.
    short_payload.resize(40);
    EXPECT_FALSE(dronecan::decode_node_info(short_payload));
    Bytes past_end = node_info(f);
    // With neither certificate nor name the payload ends at this byte, so a length of 1 points one
    // byte past the end.
    past_end[40] = 1;
    EXPECT_FALSE(dronecan::decode_node_info(past_end));
}

// The first byte packs the level into the upper three bits and the source length into the lower
// five. An empty text is valid, but a source longer than the bytes that follow is refused: 3
// promised with 2 present, or 4 with 3.
TEST(DroneCanDecode, LogMessage) {
    const auto m = dronecan::decode_log_message(log_message(3, "esc", "hot"));
    ASSERT_TRUE(m);
    EXPECT_EQ(m->level, 3);
    EXPECT_EQ(m->source, "esc");
    EXPECT_EQ(m->text, "hot");

    const auto empty_text = dronecan::decode_log_message(log_message(7, "esc", ""));
    ASSERT_TRUE(empty_text);
    EXPECT_EQ(empty_text->level, 7);
    EXPECT_EQ(empty_text->text, "");

    EXPECT_FALSE(dronecan::decode_log_message({}));
    EXPECT_FALSE(dronecan::decode_log_message(Bytes{3, 'e', 's'})); // source length 3 of 3 bytes
    EXPECT_FALSE(dronecan::decode_log_message(Bytes{4, 'e', 's', 'c'}));
}

// Each field has its own value, so swapped fields or bytes would show. Health, mode and sub mode
// share one byte: 2, 5 and 3 pack to 0xAB, with two, three and three bits.
TEST(DroneCanDecode, NodeStatusBitFields) {
    const auto s = dronecan::decode_node_status(node_status(0x01020304, 2, 5, 3, 0xBEEF));
    ASSERT_TRUE(s);
    EXPECT_EQ(s->uptime_sec, 0x01020304u);
    EXPECT_EQ(s->health, 2);
    EXPECT_EQ(s->mode, 5);
    EXPECT_EQ(s->sub_mode, 3);
    EXPECT_EQ(s->vendor_status, 0xBEEF);
    // A status takes seven bytes, so six are too few.
    EXPECT_FALSE(dronecan::decode_node_status(Bytes(6, 0)));
}

} // namespace

} // namespace vehicle_dronecan_test
