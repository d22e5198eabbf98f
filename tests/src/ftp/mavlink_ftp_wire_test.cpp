/*
 * Checks the byte layout of the FTP payload and the small readers built on it, with no simulated
 * vehicle involved. Packets are filled field by field and then either sent through encode and
 * decode or handed straight to the reader under test. Directory listings are built as
 * NUL-terminated runs of bytes by a local helper and parsed back. The tests share no state, so
 * their order does not matter.
 */
#include "ftp/mavlink_ftp.hpp"
#include "mavlink/encode.hpp"
#include "mavlink_ftp_test_support.hpp"

#include <gtest/gtest.h>

namespace ftp_mavlink_ftp_wire_test {

namespace {

using namespace mavlink_ftp;
using protocol::FtpDirEntry;

TEST(FtpWire, PayloadLayoutAndRoundTrip) {
    Packet p;
    p.seq = 0x1234;
    p.session = 7;
    p.opcode = Opcode::Ack;
    p.size = 3;
    p.req_opcode = Opcode::BurstReadFile;
    p.burst_complete = 1;
    p.offset = 0xA1B2C3D4;
    p.data_field[0] = 'a';
    p.data_field[238] = 'z';
    const auto raw = encode(p);
    // Multi-byte fields go low byte first: seq 0x1234 becomes 34 12, and offset 0xA1B2C3D4 fills
    // bytes 8 to 11 as D4 C3 B2 A1. Byte 7 belongs to no field set above and must stay zero.
    const std::array<std::uint8_t, 12> head = {0x34, 0x12, 7,    128,  3,    15,
                                               1,    0,    0xD4, 0xC3, 0xB2, 0xA1};
    EXPECT_TRUE(std::equal(head.begin(), head.end(), raw.begin()));
    EXPECT_EQ(raw[12], 'a');
    // The data follows 12 header bytes, so data_field[238], the last of 239, lands at 12 + 238 =
    // 250.
    EXPECT_EQ(raw[250], 'z');

    const Packet back = decode(raw);
    EXPECT_EQ(back.seq, 0x1234);
    EXPECT_EQ(back.session, 7);
    EXPECT_EQ(back.opcode, Opcode::Ack);
    EXPECT_EQ(back.req_opcode, Opcode::BurstReadFile);
    EXPECT_EQ(back.burst_complete, 1);
    EXPECT_EQ(back.offset, 0xA1B2C3D4u);
    // data() is cut to size, so the 'z' at index 238 is sent but not part of it.
    ASSERT_EQ(back.data().size(), 3u);
    EXPECT_EQ(back.data()[0], 'a');

    // A size above 239 still yields at most 239 bytes; a short payload reads as zeros.
    p.size = 250;
    EXPECT_EQ(decode(encode(p)).data().size(), max_data);
    const std::uint8_t short_payload[] = {1, 0, 0, 129};
    // The four bytes end with the opcode, 129 for Nak, so size lies past the end and must read as
    // zero.
    const Packet s = decode(short_payload);
    EXPECT_EQ(s.seq, 1);
    EXPECT_EQ(s.opcode, Opcode::Nak);
    EXPECT_EQ(s.size, 0);
}

TEST(FtpWire, RequestsCarryPathWithoutNulAndAddressAutopilotAsZero) {
    const std::string path = "/APM/LOGS";
    const Message m = make_request(
        {1, 1},
        {.seq = 100, .opcode = Opcode::ListDirectory, .offset = 5, .data = path_bytes(path)});
    EXPECT_EQ(m.target_network, 0);
    EXPECT_EQ(m.target_system, 1);
    // Component 1 of the target goes out as 0, while component 191 further down is sent as it is.
    EXPECT_EQ(m.target_component, 0);
    const Packet p = decode(m.payload);
    EXPECT_EQ(p.seq, 100);
    EXPECT_EQ(p.session, 0);
    EXPECT_EQ(p.size, path.size());
    EXPECT_EQ(p.offset, 5u);
    EXPECT_EQ(std::string(p.data().begin(), p.data().end()), path);
    // size counts the 9 path bytes only; the zero after them is there but not counted.
    EXPECT_EQ(p.data_field[path.size()], 0);

    EXPECT_EQ(make_request({1, 191}, {.opcode = Opcode::ResetSessions}).target_component, 191);
    const auto reset = make_request({1, 1}, {.seq = 0, .opcode = Opcode::ResetSessions}).payload;
    // The lambda counts its own calls to know the byte index: the opcode 2 sits at index 3 and the
    // other bytes must be zero.
    EXPECT_TRUE(std::all_of(reset.begin(), reset.end(), [i = 0](std::uint8_t b) mutable {
        return i++ == 3 ? b == 2 : b == 0;
    }));
}

TEST(FtpWire, NakTexts) {
    struct Case {
        std::uint8_t size;
        std::uint8_t code;
        std::uint8_t errno_value;
        const char* want;
    };
    // The first row and {1, 0, 0} hold the same data bytes and differ only in size: with size 0 no
    // code was sent, with size 1 the code really is 0 and has no text of its own.
    const Case cases[] = {
        {0, 0, 0, "Operation failed"}, // size 0 counts as code 1
        {1, 1, 0, "Operation failed"},
        {1, 2, 0, "System error (errno=0)"}, // errno byte not sent
        {2, 2, 30,
         "System error (errno=30): read-only filesystem — SD card write-protected or mount "
         "failed"},
        {2, 2, 2, "System error (errno=2): no such file or directory — is the SD card inserted?"},
        {2, 2, 28, "System error (errno=28): SD card full"},
        {2, 2, 4, "System error (errno=4)"},
        {1, 3, 0, "Invalid data size"},
        {1, 4, 0, "Invalid session"},
        {1, 5, 0, "No sessions available (FC busy)"},
        {1, 6, 0, "End of file"},
        {1, 7, 0, "Command not supported by FC"},
        {1, 8, 0, "File already exists"},
        {1, 9, 0, "File is protected"},
        {2, 10, 99, "File not found"}, // errno only read for code 2
        {1, 0, 0, "Unknown error (code=0)"},
        {1, 11, 0, "Unknown error (code=11)"},
        {1, 255, 0, "Unknown error (code=255)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.want);
        Packet p;
        p.opcode = Opcode::Nak;
        p.size = c.size;
        p.data_field[0] = c.code;
        p.data_field[1] = c.errno_value;
        EXPECT_EQ(nak_text(read_nak(p)), c.want);
    }
}

TEST(FtpWire, OpenAckSize) {
    Packet p;
    p.size = 4;
    p.data_field = {0x10, 0x27, 0, 0}; // 10000
    // The low byte comes first: 0x10 + 0x27 * 256 = 16 + 9984 = 10000.
    EXPECT_EQ(reported_file_size(p), 10000u);
    p.size = 3;
    // Three bytes cannot hold the 32-bit size, so the result is nullopt and not a partial number.
    EXPECT_EQ(reported_file_size(p), std::nullopt);
}

// Puts a NUL after each entry. With final_nul false the last one is taken off again, which gives a
// listing whose last entry is not terminated; the empty check is needed because pop_back on an
// empty vector is undefined.
std::vector<std::uint8_t> listing(std::initializer_list<std::string_view> entries,
                                  bool final_nul = true) {
    std::vector<std::uint8_t> out;
    for (auto e : entries) {
        out.insert(out.end(), e.begin(), e.end());
        out.push_back(0);
    }
    if (!final_nul && !out.empty()) out.pop_back();
    return out;
}

TEST(FtpWire, ListingEntries) {
    const auto five = listing({"Dlogs", "F00000001.BIN\t12345", "D.", "D..", "Sx"});
    const ListingChunk chunk = parse_listing(five);
    // The entries D., D.. and Sx are counted but not listed. In MAVLink FTP a ListDirectory offset
    // is an entry index, so a count without them would not match the vehicle's numbering.
    EXPECT_EQ(chunk.raw_count, 5u);
    EXPECT_EQ(chunk.entries,
              (std::vector<FtpDirEntry>{{"logs", 0, true}, {"00000001.BIN", 12345, false}}));

    struct Case {
        std::string_view entry;
        std::string name;
        std::uint64_t size;
    };
    // A size that is missing, negative, followed by letters or too large for 64 bits becomes 0,
    // but the file stays in the list.
    const Case files[] = {
        {"Fnotab", "notab", 0},
        {"Fneg\t-5", "neg", 0},
        {"Fplus\t+7", "plus", 7},
        {"Fempty\t", "empty", 0},
        {"Fjunk\t12a", "junk", 0},
        {"Fhuge\t18446744073709551616", "huge", 0}, // 2^64 overflows
        {"Fmax\t18446744073709551615", "max", 18446744073709551615ull},
        {"Fa\tb\t9", "a\tb", 9}, // the size follows the last TAB
    };
    for (const auto& c : files) {
        SCOPED_TRACE(c.entry);
        // Leaving out the final NUL makes each case check an unterminated last entry as well.
        const auto chunk1 = parse_listing(listing({c.entry}, false));
        EXPECT_EQ(chunk1.raw_count, 1u);
        EXPECT_EQ(chunk1.entries, (std::vector<FtpDirEntry>{{c.name, c.size, false}}));
    }

    // Empty runs are not entries; one-byte and unknown entries count but list nothing.
    const auto sparse = listing({"", "F", "D", "Xname", "Dsub"});
    const ListingChunk s = parse_listing(sparse);
    EXPECT_EQ(s.raw_count, 4u);
    EXPECT_EQ(s.entries, (std::vector<FtpDirEntry>{{"sub", 0, true}}));

    // Invalid UTF-8 is replaced, not dropped.
    const std::uint8_t bad[] = {'D', 'a', 0xFF, 'b', 0};
    // 0xFF becomes U+FFFD, the bytes EF BF BD. The literal is split before b because b is a hex
    // digit and would be read as part of the \xBD escape.
    EXPECT_EQ(parse_listing(bad).entries.at(0).name, "a\xEF\xBF\xBD"
                                                     "b");
    EXPECT_EQ(parse_listing({}).raw_count, 0u);
}

// System and component of the two ids must both match, and the message must be addressed to
// station_system_id or to 0.
TEST(FtpWire, RepliesAcceptedOnlyFromTheTargetAndForThisStation) {
    Message msg;
    msg.target_system = mavlink::station_system_id;
    EXPECT_TRUE(reply_accepted(msg, {1, 1}, {1, 1}));
    EXPECT_FALSE(reply_accepted(msg, {2, 1}, {1, 1}));
    EXPECT_FALSE(reply_accepted(msg, {1, 191}, {1, 1}));
    msg.target_system = 0; // broadcast
    EXPECT_TRUE(reply_accepted(msg, {1, 1}, {1, 1}));
    msg.target_system = 254; // another ground station's reply
    EXPECT_FALSE(reply_accepted(msg, {1, 1}, {1, 1}));
}

// ---------------------------------------------------------------------------------------------
// Burst assembly

} // namespace

} // namespace ftp_mavlink_ftp_wire_test
