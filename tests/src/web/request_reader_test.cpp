// A request read within the servers' limits, fed as a socket delivers it: the head, and with it a
// chunked body's trailer, bounded; the body bounded; what follows a request kept for the next.
#include "web/request_reader.hpp"

#include <boost/asio/buffer.hpp>
#include <boost/beast/http/error.hpp>
#include <cstring>
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <string>

namespace web_request_reader_test {

namespace {

using web::RequestReader;
using Step = RequestReader::Step;
namespace http = boost::beast::http;

constexpr std::uint32_t limit = web::request_head_limit;

// A peer's bytes handed to a reader `piece` bytes at most per read, never more than it has room
// for; checks that the bytes held stay within the limit all along.
class Feed {
public:
    // The reader is held by reference, so it must outlive the feed and keeps its state from head()
    // to body(). `piece` must not be zero, or run() would copy nothing and never end.
    Feed(RequestReader& reader, std::string bytes, std::size_t piece)
        : reader_(reader), bytes_(std::move(bytes)), piece_(piece) {}

    Step head() { return run(false); }
    // The limit is set before the first read_body(). The default is 1,048,576 bytes, exactly the
    // size of the largest body sent below, so that body also shows the limit to be inclusive.
    Step body(std::uint64_t body_limit = 1 << 20) {
        reader_.limit_body(body_limit);
        return run(true);
    }
    std::size_t unread() const { return bytes_.size() - at_; }

private:
    // The reader is asked before it is fed, since bytes that came along with an earlier step may
    // already be enough. NeedBytes comes back only when the peer has nothing left to send.
    Step run(bool whole) {
        for (;;) {
            const Step step = whole ? reader_.read_body() : reader_.read_head();
            // EXPECT rather than ASSERT: a failed ASSERT returns without a value, which a function
            // returning Step does not allow.
            EXPECT_LE(reader_.head_bytes() + reader_.held(), limit);
            if (step != Step::NeedBytes || at_ == bytes_.size()) return step;
            const auto buffer = reader_.prepare();
            const std::size_t n = std::min({buffer.size(), piece_, bytes_.size() - at_});
            std::memcpy(buffer.data(), bytes_.data() + at_, n);
            reader_.commit(n);
            at_ += n;
        }
    }
    RequestReader& reader_;
    std::string bytes_;
    std::size_t piece_;
    std::size_t at_ = 0;
};

const std::string chunked_head =
    "POST / HTTP/1.1\r\nHost: 127.0.0.1\r\nTransfer-Encoding: chunked\r\n\r\n";

TEST(RequestReader, AHugeTrailerFieldIsRefusedNotParsed) {
    // One field over what the parser's fields can hold (65,535 bytes) would throw out of it.
    for (const std::size_t piece : {std::size_t{1'000'000}, std::size_t{4096}, std::size_t{7}}) {
        RequestReader reader(limit);
        // The input is 64 + 3 + 5 + 70,000 + 4 = 70,076 bytes, so more than 50,000 unread means
        // that fewer than 20,076 were handed over before the refusal.
        Feed feed(reader, chunked_head + "0\r\nX-T: " + std::string(70'000, 't') + "\r\n\r\n",
                  piece);
        ASSERT_EQ(feed.head(), Step::Done);
        EXPECT_EQ(feed.body(), Step::Failed) << piece;
        EXPECT_EQ(reader.error(), http::error::header_limit);
        EXPECT_GT(feed.unread(), 50'000u) << "refused before the rest was read";
    }
}

TEST(RequestReader, TheTrailerGetsWhatTheHeadLeftOfTheLimit) {
    // No chunk before the last: what waits to be parsed is "0\r\n", the trailer and "\r\n".
    const std::size_t head = chunked_head.size();
    // The head is 64 bytes and the text around the value 12, so value_room is limit - 76. That
    // value fills the limit to the last byte and must pass; one byte more must fail.
    const std::size_t value_room = limit - head - std::strlen("0\r\nX-T: \r\n\r\n");
    for (const std::size_t value : {value_room, value_room + 1}) {
        SCOPED_TRACE(value);
        RequestReader reader(limit);
        Feed feed(reader, chunked_head + "0\r\nX-T: " + std::string(value, 't') + "\r\n\r\n", 1500);
        ASSERT_EQ(feed.head(), Step::Done);
        EXPECT_EQ(reader.head_bytes(), head);
        if (value == value_room) {
            ASSERT_EQ(feed.body(), Step::Done);
            EXPECT_EQ(reader.parser().get()["X-T"].size(), value);
        } else {
            EXPECT_EQ(feed.body(), Step::Failed);
            EXPECT_EQ(reader.error(), http::error::header_limit);
        }
    }
}

TEST(RequestReader, ManySmallTrailerFieldsCountTogether) {
    std::string trailer;
    // A line is 47 to 50 bytes long, far below the limit by itself, but the 2000 of them come to
    // 98,890 bytes.
    for (int i = 0; i < 2000; ++i)
        trailer += fmt::format("X-{}: {}\r\n", i, std::string(40, 'v'));
    RequestReader reader(limit);
    Feed feed(reader, chunked_head + "5\r\nhello\r\n0\r\n" + trailer + "\r\n", 65536);
    ASSERT_EQ(feed.head(), Step::Done);
    EXPECT_EQ(feed.body(), Step::Failed);
    EXPECT_EQ(reader.error(), http::error::header_limit);
}

TEST(RequestReader, AChunkedBodyWithAShortTrailerIsReadWhole) {
    RequestReader reader(limit);
    // Three bytes a read cut through chunk lines, data and trailer alike. The chunk extension
    // leaves no trace in the body, which is 5 + 6 = 11 bytes.
    Feed feed(reader,
              chunked_head + "5;name=value\r\nhello\r\n6\r\n world\r\n0\r\nX-Sum: 11\r\n\r\n", 3);
    ASSERT_EQ(feed.head(), Step::Done);
    ASSERT_EQ(feed.body(), Step::Done);
    EXPECT_EQ(reader.parser().get().body(), "hello world");
    EXPECT_EQ(reader.parser().get()["X-Sum"], "11");
}

TEST(RequestReader, AChunkLineCountsWithTheHeadToo) {
    RequestReader reader(limit);
    Feed feed(reader, chunked_head + "5;x=" + std::string(20'000, 'e') + "\r\nhello\r\n0\r\n\r\n",
              4096);
    ASSERT_EQ(feed.head(), Step::Done);
    EXPECT_EQ(feed.body(), Step::Failed);
    EXPECT_EQ(reader.error(), http::error::header_limit);
}

TEST(RequestReader, HeadAndBodyLimits) {
    {
        RequestReader reader(limit);
        // The value alone is as long as the limit, so the request line, field name and line ends
        // put the head 27 bytes over.
        Feed feed(reader, "GET / HTTP/1.1\r\nX-Big: " + std::string(limit, 'h') + "\r\n\r\n",
                  100'000);
        EXPECT_EQ(feed.head(), Step::Failed);
        EXPECT_EQ(reader.error(), http::error::header_limit);
    }
    {
        RequestReader reader(limit);
        // Chunk sizes are hexadecimal: 400 announces 1024 bytes, over the 1000 allowed below, and
        // the error must name the body's limit, not the head's.
        Feed feed(reader, chunked_head + "400\r\n" + std::string(0x400, 'b') + "\r\n0\r\n\r\n",
                  512);
        ASSERT_EQ(feed.head(), Step::Done);
        EXPECT_EQ(feed.body(1000), Step::Failed);
        EXPECT_EQ(reader.error(), http::error::body_limit);
    }
    {
        // A large body passes through a small buffer: only a syntax element waits in it.
        const std::string body(1 << 20, 'x');
        RequestReader reader(limit);
        Feed feed(reader,
                  fmt::format("PUT /api/v1/x HTTP/1.1\r\nContent-Length: {}\r\n\r\n{}", body.size(),
                              body),
                  65536);
        ASSERT_EQ(feed.head(), Step::Done);
        ASSERT_EQ(feed.body(), Step::Done);
        EXPECT_EQ(reader.parser().get().body(), body);
    }
}

TEST(RequestReader, WhatFollowsARequestIsTheNextOnesStart) {
    RequestReader reader(limit);
    Feed feed(reader,
              "POST /a HTTP/1.1\r\nContent-Length: 3\r\n\r\nabcGET /b HTTP/1.1\r\nHost: x\r\n\r\n",
              1 << 16);
    ASSERT_EQ(feed.head(), Step::Done);
    ASSERT_EQ(feed.body(), Step::Done);
    EXPECT_EQ(reader.parser().get().body(), "abc");
    // The first body is checked before this call, because parser() answers for the second request
    // afterwards. The bytes already read past "abc" must survive it.
    reader.next_request();
    EXPECT_TRUE(reader.received_any());
    ASSERT_EQ(feed.head(), Step::Done);
    EXPECT_EQ(reader.parser().get().target(), "/b");
    // A GET with neither a length nor chunks is complete with its head, so no read_body() is
    // needed.
    EXPECT_TRUE(reader.parser().is_done());
}

TEST(RequestReader, MalformedRequestsFail) {
    // The first input breaks in the head, on a field line without a colon; the second has a good
    // head and breaks in the body, on a chunk size that is not hexadecimal.
    for (const std::string& bad :
         {std::string("GET / HTTP/1.1\r\nBad Header\r\n\r\n"), chunked_head + "zz\r\n"}) {
        RequestReader reader(limit);
        Feed feed(reader, bad, 16);
        Step step = feed.head();
        if (step == Step::Done) step = feed.body();
        EXPECT_EQ(step, Step::Failed) << bad;
        EXPECT_NE(reader.error(), http::error::header_limit);
    }
}

} // namespace

} // namespace web_request_reader_test
