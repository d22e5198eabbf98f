// The request ledger: numbers that wrap, which request a reply answers, what the vehicle's order of
// answers shows, when an answer is overdue, and the room left in the vehicle's queue.
#include "ftp/mavlink_ftp_ledger.hpp"
#include "mavlink/encode.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace ftp_mavlink_ftp_ledger_test {

namespace {

using namespace std::chrono_literals;
using mavlink_ftp::LedgerAnswer;
using mavlink_ftp::LedgerEvent;
using mavlink_ftp::LedgerRequest;
using mavlink_ftp::Message;
using mavlink_ftp::NakCode;
using mavlink_ftp::Opcode;
using mavlink_ftp::Packet;
using mavlink_ftp::Peer;
using mavlink_ftp::RequestLedger;
using mavlink_ftp::TransferId;
using mavlink_ftp::Unanswered;

constexpr Peer vehicle{1, 1};
const protocol::Instant t0{};

std::uint16_t seq_of(const Message& m) {
    return mavlink_ftp::decode(m.payload).seq;
}

// The vehicle's answer to `request` (a burst's packet `index`), as it reaches the station.
Message answer(const Message& request, Opcode opcode = Opcode::Ack, std::uint16_t index = 0,
               std::uint8_t session = 0xFF) {
    const Packet req = mavlink_ftp::decode(request.payload);
    Packet p;
    p.seq = static_cast<std::uint16_t>(req.seq + 1 + index);
    p.session = session == 0xFF ? req.session : session;
    p.opcode = opcode;
    p.req_opcode = req.opcode;
    p.offset = req.offset + index * 239u;
    if (opcode == Opcode::Nak) {
        p.size = 1;
        p.data_field[0] = static_cast<std::uint8_t>(NakCode::Fail);
    } else if (req.opcode == Opcode::BurstReadFile || req.opcode == Opcode::ReadFile) {
        p.size = 239;
    }
    Message m;
    m.target_system = mavlink::station_system_id;
    m.payload = mavlink_ftp::encode(p);
    return m;
}

// `m` with its packet changed by `change`.
template <class F>
Message edited(Message m, F change) {
    Packet p = mavlink_ftp::decode(m.payload);
    change(p);
    m.payload = mavlink_ftp::encode(p);
    return m;
}

Message flagged_complete(const Message& m) {
    return edited(m, [](Packet& p) { p.burst_complete = 1; });
}

LedgerRequest plain(Opcode opcode, std::uint32_t offset = 0) {
    return {.target = vehicle, .opcode = opcode, .offset = offset, .size = 239};
}

LedgerRequest burst(std::uint32_t packets, std::uint32_t offset = 0) {
    return {.target = vehicle,
            .opcode = Opcode::BurstReadFile,
            .offset = offset,
            .size = 239,
            .packets = packets};
}

std::vector<std::pair<Opcode, Unanswered>> kinds(const std::vector<LedgerEvent>& events) {
    std::vector<std::pair<Opcode, Unanswered>> out;
    for (const auto& e : events)
        out.emplace_back(e.request.opcode, e.what);
    return out;
}

TEST(SeqNumbers, CountOnThroughTheWrap) {
    struct Case {
        std::uint16_t seq, first;
        std::uint32_t count;
        bool within;
    };
    const Case cases[] = {
        {65535, 65535, 1, true}, {0, 65535, 2, true},   {0, 65535, 1, false},
        {5, 65530, 12, true},    {6, 65530, 12, false}, {65529, 65530, 12, false},
        {10, 10, 0, false},      {9, 10, 65536, true},  {100, 0, 100, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.seq << " in " << c.first << "+" << c.count);
        EXPECT_EQ(mavlink_ftp::seq_within(c.seq, c.first, c.count), c.within);
    }
    EXPECT_EQ(mavlink_ftp::seq_distance(65534, 3), 5);
}

TEST(RequestLedger, NumbersRequestsAndKeepsABurstsNumbersForItsPackets) {
    RequestLedger ledger;
    ledger.set_next_seq(65530);
    const TransferId id = ledger.open_transfer();
    EXPECT_EQ(seq_of(ledger.send(id, plain(Opcode::ResetSessions), t0)), 65530);
    // A burst of 3 packets: its packets, the EOF that may close it and one more number.
    EXPECT_EQ(seq_of(ledger.send(id, burst(3), t0)), 65531);
    EXPECT_EQ(ledger.next_seq(), static_cast<std::uint16_t>(65531 + 1 + 3 + 1 + 1));
    // However long the file, a burst keeps the numbers of what one burst may bring.
    ledger.send(id, burst(1'000'000), t0);
    EXPECT_EQ(mavlink_ftp::seq_distance(1, ledger.next_seq()),
              1 + mavlink_ftp::burst_packets_reserved + 1 + 1);
}

TEST(RequestLedger, AReplyAnswersItsOwnRequestOnce) {
    RequestLedger ledger;
    const TransferId id = ledger.open_transfer();
    const Message reset = ledger.send(id, plain(Opcode::ResetSessions), t0);
    const Message open = ledger.send(id, plain(Opcode::OpenFileRO), t0);
    const Message read = ledger.send(
        id,
        {.target = vehicle, .opcode = Opcode::ReadFile, .session = 2, .offset = 478, .size = 239},
        t0);

    // From another component, to another station, naming another opcode or session: nothing.
    EXPECT_FALSE(ledger.match(answer(reset), {1, 2}, t0));
    Message elsewhere = answer(reset);
    elsewhere.target_system = 7;
    EXPECT_FALSE(ledger.match(elsewhere, vehicle, t0));
    EXPECT_FALSE(ledger.match(answer(read, Opcode::Ack, 0, 3), vehicle, t0));

    // An open's answer may name the session the vehicle gives it.
    const auto opened = ledger.match(answer(open, Opcode::Ack, 0, 4), vehicle, t0);
    ASSERT_TRUE(opened);
    EXPECT_EQ(opened->request.opcode, Opcode::OpenFileRO);
    EXPECT_EQ(opened->request.owner, id);
    // A copy of the answer finds nothing: the request was answered.
    EXPECT_FALSE(ledger.match(answer(open, Opcode::Ack, 0, 4), vehicle, t0));

    const auto got = ledger.match(answer(read), vehicle, t0);
    ASSERT_TRUE(got);
    EXPECT_EQ(got->request.offset, 478u);
    // The reset before them both was answered in vain or lost: the vehicle answers in order.
    EXPECT_THAT(kinds(ledger.take_lost(id)),
                testing::ElementsAre(std::pair{Opcode::ResetSessions, Unanswered::Lost}));
    EXPECT_FALSE(ledger.match(answer(reset), vehicle, t0));
}

TEST(RequestLedger, ARestartedTransferTakesNothingOfItsFormerAttempt) {
    RequestLedger ledger;
    const TransferId id = ledger.open_transfer();
    const Message first_open = ledger.send(id, plain(Opcode::OpenFileRO), t0);
    EXPECT_EQ(ledger.begin_attempt(id), 1u);
    const Message second_open = ledger.send(id, plain(Opcode::OpenFileRO), t0);
    // The first attempt's refusal settles here and reaches nobody.
    EXPECT_FALSE(ledger.match(answer(first_open, Opcode::Nak), vehicle, t0));
    const auto got = ledger.match(answer(second_open), vehicle, t0);
    ASSERT_TRUE(got);
    EXPECT_EQ(got->request.attempt, 1u);
    EXPECT_TRUE(ledger.take_lost(id).empty());

    // A closed transfer's answers settle here too, and its stream still shows the vehicle busy:
    // while it advances, with the packets it has left.
    const Message stream = ledger.send(id, burst(10), t0);
    ledger.close_transfer(id);
    const TransferId next = ledger.open_transfer();
    EXPECT_TRUE(ledger.streams_ahead(vehicle, next, t0).others);
    EXPECT_FALSE(ledger.match(answer(stream, Opcode::Ack, 0), vehicle, t0));
    const auto ahead = ledger.streams_ahead(vehicle, next, t0 + 10ms);
    EXPECT_TRUE(ahead.others_advance);
    EXPECT_EQ(ahead.others_left, 9u);
    // Silent for longer than its pace explains: it no longer advances (though not yet over).
    const auto stalled = ledger.streams_ahead(vehicle, next, t0 + 20s);
    EXPECT_TRUE(stalled.others);
    EXPECT_FALSE(stalled.others_advance);
    Message last = answer(stream, Opcode::Ack, 9);
    Packet p = mavlink_ftp::decode(last.payload);
    p.burst_complete = 1;
    last.payload = mavlink_ftp::encode(p);
    EXPECT_FALSE(ledger.match(last, vehicle, t0));
    EXPECT_FALSE(ledger.streams_ahead(vehicle, next, t0).others);
}

// The data of a burst read whose attempt its running transfer gave up still reach the transfer,
// with that attempt's number (the stream may be its own file's, its first packets lost); the
// refusal of a given-up burst read does not, nor anything once the transfer has ended.
TEST(RequestLedger, AGivenUpAttemptsStreamStillReachesItsTransfer) {
    RequestLedger ledger;
    const TransferId id = ledger.open_transfer();
    const Message stream = ledger.send(id, burst(10), t0);
    const Message refused = ledger.send(id, burst(10, 2390), t0);
    EXPECT_EQ(ledger.begin_attempt(id), 1u);
    const auto got = ledger.match(answer(stream, Opcode::Ack, 3), vehicle, t0 + 1s);
    ASSERT_TRUE(got);
    EXPECT_EQ(got->request.attempt, 0u);
    EXPECT_TRUE(got->placed);
    EXPECT_FALSE(ledger.match(answer(refused, Opcode::Nak), vehicle, t0 + 2s));
    ledger.close_transfer(id);
    EXPECT_FALSE(ledger.match(answer(stream, Opcode::Ack, 4), vehicle, t0 + 3s));
}

TEST(RequestLedger, ABurstsPacketsCountOnAndItsEndIsKnown) {
    RequestLedger ledger;
    const TransferId id = ledger.open_transfer();
    const Message b = ledger.send(id, burst(4), t0);
    const Message behind = ledger.send(id, plain(Opcode::ReadFile, 3 * 239), t0);

    auto first = ledger.match(answer(b, Opcode::Ack, 0), vehicle, t0 + 100ms);
    ASSERT_TRUE(first);
    EXPECT_FALSE(first->repeat);
    // The same packet again shows nothing new.
    auto copy = ledger.match(answer(b, Opcode::Ack, 0), vehicle, t0 + 150ms);
    ASSERT_TRUE(copy);
    EXPECT_TRUE(copy->repeat);
    ASSERT_TRUE(ledger.match(answer(b, Opcode::Ack, 1), vehicle, t0 + 200ms));
    // The read sent behind it is answered: the stream is over, its last packets lost.
    ASSERT_TRUE(ledger.match(answer(behind), vehicle, t0 + 300ms));
    EXPECT_THAT(kinds(ledger.take_lost(id)),
                testing::ElementsAre(std::pair{Opcode::BurstReadFile, Unanswered::StreamOver}));
    EXPECT_EQ(ledger.outstanding(id), 0u);
    // A second stream of it (the radio carried the request twice) still brings bytes, and is a
    // stream to wait for again until it ends.
    const auto again = ledger.match(answer(b, Opcode::Ack, 2), vehicle, t0 + 400ms);
    ASSERT_TRUE(again);
    EXPECT_TRUE(again->again);
    EXPECT_EQ(ledger.outstanding(id), 1u);
    // Every packet of that second stream is known for one (the download's clock waits for it).
    const auto next = ledger.match(answer(b, Opcode::Ack, 3), vehicle, t0 + 450ms);
    ASSERT_TRUE(next);
    EXPECT_TRUE(next->again);
    EXPECT_FALSE(next->repeat);
    const auto eof = ledger.match(answer(b, Opcode::Nak, 4), vehicle, t0 + 500ms);
    ASSERT_TRUE(eof);
    EXPECT_TRUE(eof->stream_end);
    EXPECT_EQ(ledger.outstanding(id), 0u);

    // A burst that ends with its flagged packet ends there.
    const Message b2 = ledger.send(id, burst(2), t0);
    Message end = answer(b2, Opcode::Ack, 1);
    Packet p = mavlink_ftp::decode(end.payload);
    p.burst_complete = 1;
    end.payload = mavlink_ftp::encode(p);
    const auto ended = ledger.match(end, vehicle, t0 + 1s);
    ASSERT_TRUE(ended);
    EXPECT_TRUE(ended->stream_end);
    EXPECT_EQ(ledger.outstanding(id), 0u);
}

// A whole file in one burst: its numbers come round more than once, and every packet is still its
// burst's while no newer request could be answered by them.
TEST(RequestLedger, AStreamLongerThanTheNumbersKeepsItsPackets) {
    RequestLedger ledger;
    ledger.set_next_seq(60000);
    const TransferId id = ledger.open_transfer();
    const Message b = ledger.send(id, burst(200000), t0);
    std::size_t matched = 0;
    for (std::uint32_t i = 0; i < 200000; i += 7) {
        Packet p = mavlink_ftp::decode(answer(b, Opcode::Ack, 0).payload);
        p.seq = static_cast<std::uint16_t>(p.seq + i);
        p.offset = i * 239u;
        Message m;
        m.target_system = mavlink::station_system_id;
        m.payload = mavlink_ftp::encode(p);
        matched += ledger.match(m, vehicle, t0 + std::chrono::microseconds(i)).has_value();
    }
    EXPECT_EQ(matched, (200000 + 6) / 7);
}

TEST(RequestLedger, TheNewestRequestAReplyCanAnswerTakesIt) {
    RequestLedger ledger;
    const TransferId old_owner = ledger.open_transfer();
    const TransferId new_owner = ledger.open_transfer();
    ledger.set_next_seq(10);
    const Message old_read = ledger.send(old_owner, plain(Opcode::ReadFile), t0);
    ledger.set_next_seq(10); // the numbers came round
    const Message new_read = ledger.send(new_owner, plain(Opcode::ReadFile), t0);
    ASSERT_EQ(seq_of(old_read), seq_of(new_read));
    const auto got = ledger.match(answer(new_read), vehicle, t0);
    ASSERT_TRUE(got);
    EXPECT_EQ(got->request.owner, new_owner);
}

TEST(RequestLedger, AnAnswerIsOverdueOnceTheVehicleCouldHaveAnswered) {
    RequestLedger ledger;
    const TransferId id = ledger.open_transfer();
    // Nothing measured yet: the first wait.
    const Message reset = ledger.send(id, plain(Opcode::ResetSessions), t0);
    ledger.expire(t0 + mavlink_ftp::first_answer_wait - 1ms);
    EXPECT_TRUE(ledger.take_lost(id).empty());
    ledger.expire(t0 + mavlink_ftp::first_answer_wait);
    EXPECT_EQ(ledger.take_lost(id).size(), 1u);
    // Its answer comes late after all: it is still taken, and the waits grow to what it took.
    ASSERT_TRUE(ledger.match(answer(reset), vehicle, t0 + 1200ms));
    EXPECT_EQ(ledger.pace().answer_wait(), 1800ms);

    // Behind a stream the wait follows the stream: each packet renews it.
    const protocol::Instant t1 = t0 + 10s;
    const Message b = ledger.send(id, burst(100), t1);
    const Message read = ledger.send(id, plain(Opcode::ReadFile), t1);
    for (int i = 0; i < 20; ++i)
        ASSERT_TRUE(ledger.match(answer(b, Opcode::Ack, static_cast<std::uint16_t>(i)), vehicle,
                                 t1 + 100ms + i * 100ms));
    const protocol::Instant last = t1 + 100ms + 19 * 100ms;
    const auto silence = ledger.pace().stream_silence();
    EXPECT_EQ(silence, 1600ms); // sixteen packet times
    ledger.expire(last + silence - 1ms);
    EXPECT_TRUE(ledger.take_lost(id).empty());
    ledger.expire(last + silence);
    EXPECT_THAT(kinds(ledger.take_lost(id)),
                testing::ElementsAre(std::pair{Opcode::BurstReadFile, Unanswered::StreamOver}));
    // The read behind it gets the answer wait from the stream's last packet, and a packet's time
    // more: the EOF that may close the stream after its last data packet.
    ledger.expire(last + 1900ms - 1ms);
    EXPECT_TRUE(ledger.take_lost(id).empty());
    ledger.expire(last + 1900ms);
    EXPECT_EQ(ledger.take_lost(id).size(), 1u);
    (void)read;
}

// Requests queued at the vehicle are answered one after another: each is due only once the
// answers ahead of it could have come at the link's pace, and one answered late while its transfer
// runs is still taken.
TEST(RequestLedger, AQueuedRequestIsDueOnlyOnceWhatStandsAheadCouldBeAnswered) {
    RequestLedger ledger;
    const TransferId id = ledger.open_transfer();
    // The link's pace: answers within 200 ms, packets 100 ms apart.
    const Message probe = ledger.send(id, plain(Opcode::ResetSessions), t0);
    ASSERT_TRUE(ledger.match(answer(probe), vehicle, t0 + 200ms));
    const protocol::Instant t1 = t0 + 1s;
    const Message b = ledger.send(id, burst(10), t1);
    for (std::uint16_t i = 0; i < 3; ++i)
        ASSERT_TRUE(ledger.match(answer(b, Opcode::Ack, i), vehicle, t1 + 200ms + i * 100ms));
    ASSERT_EQ(ledger.pace().packet_time(), 100ms);
    std::vector<Message> reads;
    for (std::uint32_t i = 0; i < 4; ++i)
        reads.push_back(ledger.send(id, plain(Opcode::ReadFile, (20 + i) * 239), t1 + 450ms));
    Message last = answer(b, Opcode::Ack, 9);
    Packet p = mavlink_ftp::decode(last.payload);
    p.burst_complete = 1;
    last.payload = mavlink_ftp::encode(p);
    const protocol::Instant end = t1 + 1100ms; // the last packet, at the stream's pace
    ASSERT_TRUE(ledger.match(last, vehicle, end));
    EXPECT_TRUE(ledger.take_lost(id).empty());
    // The answer wait (300 ms), a packet's time for the EOF behind the stream, and one for each
    // read ahead: the first read is due at 400 ms, the fourth at 700 ms.
    ledger.expire(end + 400ms - 1ms);
    EXPECT_TRUE(ledger.take_lost(id).empty());
    ledger.expire(end + 400ms);
    EXPECT_EQ(ledger.take_lost(id).size(), 1u);
    ledger.expire(end + 700ms - 1ms);
    EXPECT_EQ(ledger.take_lost(id).size(), 2u); // the ones ahead of the fourth went first
    ledger.expire(end + 700ms);
    EXPECT_EQ(ledger.take_lost(id).size(), 1u);
    // The first answered late after all, long after it was sent: still its transfer's.
    const auto late = ledger.match(answer(reads[0]), vehicle, end + 20s);
    ASSERT_TRUE(late);
    EXPECT_EQ(late->request.offset, 20u * 239);
}

// A burst read whose packets do not come: lost, unless a request sent behind it goes unanswered
// too once the vehicle has answered what stood ahead of it. Then the vehicle may be busy with the
// burst (its first packets lost on the way). Where its heartbeats tell a fade of the link from its
// usual gaps, the wait counts only the time the link carried its messages, and the burst is asked
// for again after the usual wait; where they do not, it is waited for long enough for a fade: it
// is not asked for again while it may still stream.
TEST(RequestLedger, ABurstWithAnUnansweredRequestBehindItIsWaitedForAsAStream) {
    struct Case {
        const char* what;
        bool read_behind;
        bool open_answered;
        bool upon_answer;              // the burst read goes out as the open's answer comes
        bool heartbeats;               // the vehicle's, each second
        std::chrono::milliseconds due; // from the open's answer (or from sending, unanswered)
    };
    // The open's answer after 200 ms: an answer wait of 300 ms; before the packets' pace is known
    // a burst's first packet is waited for that and 1 s, one the vehicle may be busy with as long
    // where its heartbeats have shown their pace, else 6 s. Left unanswered, the open's answer
    // wait is 500 ms, and the open stands ahead of the burst (a sixth of it). The vehicle is at
    // work as the burst read goes out or since: an answer then or later, or its heartbeats.
    const Case cases[] = {
        {"alone", false, true, false, false, 1300ms},
        {"a read behind it", true, true, false, false, 6000ms},
        {"a read behind it, sent upon the open's answer", true, true, true, false, 6000ms},
        {"a read behind it, heartbeats", true, true, false, true, 1300ms},
        {"a read behind it, nothing answered", true, false, false, false, 1667ms},
        {"a read behind it, nothing answered, heartbeats", true, false, false, true, 1667ms},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        RequestLedger ledger;
        const TransferId id = ledger.open_transfer();
        const Message open = ledger.send(id, plain(Opcode::OpenFileRO), t0);
        const protocol::Instant answered = t0 + 200ms;
        if (c.upon_answer) ASSERT_TRUE(ledger.match(answer(open), vehicle, answered));
        const protocol::Instant sent = c.upon_answer ? answered : t0;
        const Message b = ledger.send(id, burst(40), sent);
        if (c.read_behind) ledger.send(id, plain(Opcode::ReadFile), sent);
        protocol::Instant from = t0;
        if (c.open_answered) {
            from = answered;
            if (!c.upon_answer) ASSERT_TRUE(ledger.match(answer(open), vehicle, from));
        }
        const auto burst_lost = [&] {
            for (const auto& e : ledger.take_lost(id))
                if (e.request.seq == mavlink_ftp::decode(b.payload).seq) return true;
            return false;
        };
        protocol::Instant heartbeat = t0;
        const auto expire = [&](protocol::Instant now) {
            for (; c.heartbeats && heartbeat <= now; heartbeat += 1s)
                ledger.heard(vehicle, true, heartbeat);
            ledger.expire(now);
        };
        expire(from + c.due - 1ms);
        EXPECT_FALSE(burst_lost());
        expire(from + c.due);
        EXPECT_TRUE(burst_lost());
    }
}

// A burst read taken for lost without a packet, with a read behind it unanswered too and the
// vehicle's heartbeats coming all along: what is sent after it (the burst asked for again, the
// reset of a new attempt) waits at the vehicle behind its stream, should that stream be running
// with its first packets lost, so it is waited for as long as a fade would take (6 s before the
// pace is known) rather than asked for again and again. A burst read lost alone (the vehicle would
// have answered what went behind it), or one the vehicle has answered something sent after since,
// streams nothing: what follows waits as usual.
TEST(RequestLedger, WhatIsSentBehindABurstTakenForLostWaitsForItsStream) {
    struct Case {
        const char* what;
        bool read_behind;              // a read went behind the lost burst read
        bool answer_since;             // that read is answered after all
        Opcode next;                   // sent once the burst read was taken for lost
        std::chrono::milliseconds due; // of what was sent next, from its sending
    };
    // The open's answer after 200 ms: an answer wait of 300 ms, and a burst's first packet waited
    // for 1.3 s. The burst asked again with a read behind it; a reset alone.
    const Case cases[] = {
        {"the burst asked for again", true, false, Opcode::BurstReadFile, 6000ms},
        {"a reset", true, false, Opcode::ResetSessions, 6000ms},
        {"a reset, the burst read lost alone", false, false, Opcode::ResetSessions, 300ms},
        {"the burst asked for again, the read behind the lost one answered", true, true,
         Opcode::BurstReadFile, 1300ms},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        RequestLedger ledger;
        const TransferId id = ledger.open_transfer();
        protocol::Instant heartbeat = t0;
        const auto expire = [&](protocol::Instant now) {
            for (; heartbeat <= now; heartbeat += 1s)
                ledger.heard(vehicle, true, heartbeat);
            ledger.expire(now);
        };
        const Message open = ledger.send(id, plain(Opcode::OpenFileRO), t0);
        const protocol::Instant answered = t0 + 200ms;
        ASSERT_TRUE(ledger.match(answer(open), vehicle, answered));
        ledger.send(id, burst(40), answered);
        std::vector<std::pair<Opcode, Unanswered>> lost{{Opcode::BurstReadFile, Unanswered::Lost}};
        std::optional<Message> read;
        if (c.read_behind) {
            read = ledger.send(id, plain(Opcode::ReadFile), answered);
            lost.emplace_back(Opcode::ReadFile, Unanswered::Lost);
        }
        expire(answered + 1300ms - 1ms);
        EXPECT_TRUE(ledger.take_lost(id).empty());
        expire(answered + 1300ms);
        EXPECT_EQ(kinds(ledger.take_lost(id)), lost);
        protocol::Instant sent = answered + 1300ms;
        if (c.answer_since) {
            sent += 100ms;
            ASSERT_TRUE(ledger.match(answer(*read), vehicle, sent));
        }
        const Message next = c.next == Opcode::BurstReadFile ? ledger.send(id, burst(40), sent)
                                                             : ledger.send(id, plain(c.next), sent);
        if (c.next == Opcode::BurstReadFile) ledger.send(id, plain(Opcode::ReadFile), sent);
        const auto next_lost = [&] {
            for (const auto& e : ledger.take_lost(id))
                if (e.request.seq == seq_of(next)) return true;
            return false;
        };
        expire(sent + c.due - 1ms);
        EXPECT_FALSE(next_lost());
        expire(sent + c.due);
        EXPECT_TRUE(next_lost());
    }
}

TEST(RequestLedger, RoomInTheVehiclesQueue) {
    RequestLedger ledger;
    const TransferId id = ledger.open_transfer();
    const TransferId ended = ledger.open_transfer();
    EXPECT_EQ(ledger.room(vehicle), mavlink_ftp::queue_room);
    ledger.send(ended, plain(Opcode::TerminateSession), t0);
    ledger.close_transfer(ended); // still waits at the vehicle
    EXPECT_EQ(ledger.room(vehicle), mavlink_ftp::queue_room - 1);
    const Message b = ledger.send(id, burst(50), t0);
    EXPECT_EQ(ledger.room(vehicle), mavlink_ftp::queue_room - 2);
    EXPECT_EQ(ledger.room({1, 191}), mavlink_ftp::queue_room); // another component's queue
    // Its packets come: everything before it is settled, and it is the vehicle's work in hand.
    ASSERT_TRUE(ledger.match(answer(b, Opcode::Ack, 0), vehicle, t0 + 100ms));
    EXPECT_EQ(ledger.room(vehicle), mavlink_ftp::queue_room);
    for (std::uint32_t i = 0; i < mavlink_ftp::queue_room; ++i)
        ledger.send(id, plain(Opcode::ReadFile, i * 239u), t0);
    EXPECT_EQ(ledger.room(vehicle), 0u);
    EXPECT_EQ(ledger.outstanding(id), mavlink_ftp::queue_room + 1);
    // Once all are past waiting for, the queue is taken for empty.
    ledger.expire(t0 + 20s);
    EXPECT_EQ(ledger.room(vehicle), mavlink_ftp::queue_room);
    EXPECT_EQ(ledger.take_lost(id).size(), mavlink_ftp::queue_room + 1);
}

// The link's pace for the stream tests: answers within 200 ms, packets 100 ms apart (a stream is
// taken for over after 1.6 s of silence), set by a reset answered and a first burst streamed.
protocol::Instant paced(RequestLedger& ledger, TransferId id) {
    const Message probe = ledger.send(id, plain(Opcode::ResetSessions), t0);
    EXPECT_TRUE(ledger.match(answer(probe), vehicle, t0 + 200ms));
    const Message b = ledger.send(id, burst(3), t0 + 300ms);
    for (std::uint16_t i = 0; i < 3; ++i) {
        const Message m = answer(b, Opcode::Ack, i);
        EXPECT_TRUE(
            ledger.match(i == 2 ? flagged_complete(m) : m, vehicle, t0 + 500ms + i * 100ms));
    }
    EXPECT_EQ(ledger.pace().stream_silence(), 1600ms);
    return t0 + 1s;
}

// An earlier transfer's stream that the station took for over by its silence, and that then goes
// on past where it was (the vehicle paused it, the station heard the vehicle otherwise): it was
// still running. It advances again, with the packets it has left, what was sent behind it waits
// for it, and its packets show an earlier transfer at work.
TEST(RequestLedger, AStreamThatGoesOnPastWhereItWasIsStillRunning) {
    RequestLedger ledger;
    const TransferId id = ledger.open_transfer();
    const protocol::Instant t1 = paced(ledger, id);
    const Message b = ledger.send(id, burst(100), t1);
    protocol::Instant t = t1 + 200ms;
    for (std::uint16_t i = 0; i < 20; ++i, t += 100ms)
        ASSERT_TRUE(ledger.match(answer(b, Opcode::Ack, i), vehicle, t));
    const protocol::Instant last = t - 100ms;
    ledger.close_transfer(id); // cancelled; its reset goes behind the stream
    ledger.send_unowned(plain(Opcode::ResetSessions), last + 50ms);
    const TransferId next = ledger.open_transfer();
    const auto ahead = ledger.streams_ahead(vehicle, next, last + 50ms);
    EXPECT_TRUE(ahead.others_advance);
    EXPECT_EQ(ahead.others_left, 80u);

    // Silent past its pace: over. The reset behind it is overdue 300 ms later.
    ledger.expire(last + 1600ms);
    EXPECT_FALSE(ledger.streams_ahead(vehicle, next, last + 1600ms).others);
    // 5 s later it goes on, 50 packets on: the same stream, 30 packets left.
    const protocol::Instant back = last + 5s;
    EXPECT_FALSE(ledger.match(answer(b, Opcode::Ack, 69), vehicle, back)); // an ended transfer's
    const auto again = ledger.streams_ahead(vehicle, next, back + 10ms);
    EXPECT_TRUE(again.others_advance);
    EXPECT_EQ(again.others_left, 30u);
    EXPECT_EQ(ledger.last_leftover(vehicle), back);
    EXPECT_EQ(ledger.last_stale(vehicle), protocol::Instant{});
    // A request sent now waits for the stream: never overdue while its packets come.
    const Message read = ledger.send(next, plain(Opcode::ListDirectory), back + 10ms);
    for (std::uint16_t i = 70; i < 99; ++i) {
        const protocol::Instant at = back + (i - 69) * 100ms;
        ledger.match(answer(b, Opcode::Ack, i), vehicle, at);
        ledger.expire(at + 90ms);
        ASSERT_TRUE(ledger.take_lost(next).empty()) << i;
    }
    const protocol::Instant end = back + 3s;
    ledger.match(flagged_complete(answer(b, Opcode::Ack, 99)), vehicle, end);
    EXPECT_FALSE(ledger.streams_ahead(vehicle, next, end).others);
    ASSERT_TRUE(ledger.match(answer(read), vehicle, end + 200ms));
}

// A silence of the whole link (the vehicle's heartbeats and telemetry stop too) is not the end of
// a stream: nothing behind it is overdue and it still advances for a request waiting to start.
// Once the link carries the vehicle's messages again without the stream, its silence counts on.
// A ledger that hears nothing of the vehicle but its answers counts every moment.
TEST(RequestLedger, AStreamOutlivesASilenceOfTheWholeLink) {
    struct Case {
        const char* what;
        bool link_heard; // the vehicle's other messages reach the ledger
        std::chrono::milliseconds silent_for;
        bool over_during_silence;
    };
    const Case cases[] = {
        {"a 3.5-s fade", true, 3500ms, false},
        {"a 20-s fade", true, 20000ms, false},
        {"nothing but answers heard", false, 3500ms, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        RequestLedger ledger;
        const TransferId id = ledger.open_transfer();
        const protocol::Instant t1 = paced(ledger, id);
        // Telemetry every 100 ms with a heartbeat each second, and a stream beside it.
        protocol::Instant t = t1;
        const auto telemetry_until = [&](protocol::Instant until) {
            for (; t < until; t += 100ms)
                if (c.link_heard) ledger.heard(vehicle, (t - t1) % 1s == 0ms, t);
        };
        const Message b = ledger.send(id, burst(100), t1);
        const Message behind = ledger.send(id, plain(Opcode::ReadFile, 99 * 239), t1);
        for (std::uint16_t i = 0; i < 20; ++i) {
            const protocol::Instant at = t1 + 200ms + i * 100ms;
            telemetry_until(at);
            ASSERT_TRUE(ledger.match(answer(b, Opcode::Ack, i), vehicle, at));
        }
        const protocol::Instant last = t1 + 200ms + 19 * 100ms;
        ledger.close_transfer(id);
        const TransferId next = ledger.open_transfer();
        const protocol::Instant silent_until = last + 50ms + c.silent_for;
        t = silent_until;
        for (protocol::Instant at = last + 100ms; at < silent_until; at += 100ms) {
            ledger.expire(at);
            if (!ledger.streams_ahead(vehicle, next, at).others_advance) break;
        }
        const auto during = ledger.streams_ahead(vehicle, next, silent_until - 1ms);
        EXPECT_EQ(!during.others, c.over_during_silence);
        EXPECT_EQ(during.others_advance, !c.over_during_silence);
        if (c.over_during_silence) continue;
        // The link back, the stream not: over once its silence has passed on the link.
        telemetry_until(silent_until + 1500ms);
        ledger.expire(silent_until + 1400ms);
        EXPECT_TRUE(ledger.streams_ahead(vehicle, next, silent_until + 1400ms).others);
        telemetry_until(silent_until + 1700ms);
        ledger.expire(silent_until + 1700ms);
        EXPECT_FALSE(ledger.streams_ahead(vehicle, next, silent_until + 1700ms).others);
        (void)behind;
    }
}

// A burst whose stream ended; its first packet again at a wrong offset flagged complete; the same
// packet once more at its right offset: a copy, never a first stream. A vehicle that cycles the
// pair and a few old packets for ever has them count for two copies of the stream, then show
// nothing; nothing of it advances for a request waiting behind it.
TEST(RequestLedger, AStreamStartingOverIsACopyHoweverItEnds) {
    RequestLedger ledger;
    const TransferId id = ledger.open_transfer();
    const protocol::Instant t1 = paced(ledger, id);
    // The file ends after 10 of the 100 packets asked for.
    const Message b = ledger.send(id, burst(100), t1);
    protocol::Instant t = t1 + 200ms;
    for (std::uint16_t i = 0; i < 10; ++i, t += 100ms) {
        const Message m = answer(b, Opcode::Ack, i);
        ASSERT_TRUE(ledger.match(i == 9 ? flagged_complete(m) : m, vehicle, t));
    }
    const TransferId waiting = ledger.open_transfer();
    const Message wrong =
        flagged_complete(edited(answer(b, Opcode::Ack, 0), [](Packet& p) { p.offset = 5000; }));
    const Message first = answer(b, Opcode::Ack, 0);
    bool copies_over = false;
    for (int cycle = 0; cycle < 60; ++cycle) {
        SCOPED_TRACE(cycle);
        std::vector<Message> replies{wrong, first};
        for (std::uint16_t i = 1; i < 4; ++i)
            replies.push_back(answer(b, Opcode::Ack, i));
        for (std::size_t k = 0; k < replies.size(); ++k) {
            const auto got = ledger.match(replies[k], vehicle, t);
            ASSERT_TRUE(got);
            EXPECT_TRUE(got->again);
            EXPECT_FALSE(ledger.streams_ahead(vehicle, waiting, t).others_advance);
            if (k == 0) {
                EXPECT_TRUE(got->stale); // not the file's bytes
            } else {
                // Past the copies' time, for good.
                if (copies_over) EXPECT_TRUE(got->stale);
                copies_over = copies_over || got->stale;
            }
            t += 100ms;
            ledger.expire(t);
        }
    }
    // Two copies of its 1.1 s at its pace, and its silence: 3.8 s past its end.
    EXPECT_TRUE(copies_over);
    EXPECT_LE(ledger.last_news(vehicle), t1 + 1100ms + 3800ms);
}

// A vehicle that numbers its sessions refuses what went behind an open in session 0 (a session it
// never gave) in one of its own: the refusal still answers it, so the open before it was answered
// (its answer lost) and settles at once. A request in a session the vehicle gave is answered in
// that session only.
TEST(RequestLedger, ARefusalInTheVehiclesOwnSessionAnswersARequestInAnotherOne) {
    RequestLedger ledger;
    const TransferId id = ledger.open_transfer();
    ASSERT_TRUE(
        ledger.match(answer(ledger.send(id, plain(Opcode::ResetSessions), t0)), vehicle, t0));
    const Message open = ledger.send(id, plain(Opcode::OpenFileRO), t0);
    const Message read = ledger.send(id, plain(Opcode::ReadFile), t0);
    EXPECT_FALSE(ledger.renames_sessions(vehicle));
    const auto refused = ledger.match(answer(read, Opcode::Nak, 0, 4), vehicle, t0 + 50ms);
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->request.opcode, Opcode::ReadFile);
    EXPECT_THAT(kinds(ledger.take_lost(id)),
                testing::ElementsAre(std::pair{Opcode::OpenFileRO, Unanswered::Lost}));
    EXPECT_TRUE(ledger.renames_sessions(vehicle));
    EXPECT_FALSE(ledger.match(answer(open, Opcode::Ack, 0, 4), vehicle, t0 + 60ms));

    // Opened in session 5: a read there is answered in session 5 alone, acknowledged or not.
    const Message open5 = ledger.send(id, plain(Opcode::OpenFileRO), t0 + 1s);
    ASSERT_TRUE(ledger.match(answer(open5, Opcode::Ack, 0, 5), vehicle, t0 + 1100ms));
    const Message read5 =
        ledger.send(id, {.target = vehicle, .opcode = Opcode::ReadFile, .session = 5, .size = 239},
                    t0 + 1100ms);
    EXPECT_FALSE(ledger.match(answer(read5, Opcode::Nak, 0, 6), vehicle, t0 + 1200ms));
    EXPECT_FALSE(ledger.match(answer(read5, Opcode::Ack, 0, 6), vehicle, t0 + 1200ms));
    EXPECT_TRUE(ledger.match(answer(read5, Opcode::Nak), vehicle, t0 + 1200ms));
}

} // namespace

} // namespace ftp_mavlink_ftp_ledger_test
