#pragma once
// One HTTP request read out of what a connection receives, within the servers' limits. No socket
// here: a server reads into `prepare`, hands the bytes over with `commit` and asks how far the
// request is; the fuzz target feeds it the same way.
//
// - The request line and headers: at most `head_limit` bytes.
// - While the body is read, what has come but cannot be parsed yet (a chunk's size line with its
//   extensions, a chunked body's trailer, which is parsed only once whole) counts with the head
//   against the same limit: a trailer gets what the head left of it. The head and the bytes held
//   never pass the limit together, so no header or trailer field can grow past what the parser's
//   fields hold (65,535 bytes: a longer one would throw out of the parser).
// - The body: at most `limit_body`'s limit (none before it is set, so that a declared length can
//   be answered before the body is read).
// Bytes received after one request (the next one of a kept connection) stay for the next.
#include <boost/asio/buffer.hpp>
#include <boost/beast/core/error.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/string_body.hpp>
#include <cstddef>
#include <cstdint>
#include <optional>

namespace web {

// The HTTP server's limit on a request's line and headers (and, with them, a chunked body's
// trailer); the WebSocket server reads its upgrade requests within half of it.
inline constexpr std::uint32_t request_head_limit = 16 * 1024;

class RequestReader {
public:
    using Parser = boost::beast::http::request_parser<boost::beast::http::string_body>;
    enum class Step {
        NeedBytes, // read more (there is `room` for it)
        Done,      // the head, or the whole request, is parsed
        Failed,    // `error` says why: http::error::header_limit (431), body_limit (413), else
                   // a malformed request (400)
    };

    explicit RequestReader(std::uint32_t head_limit);

    // Starts the next request; the bytes still held are its first.
    void next_request();
    // Parses what is held up to the end of the head.
    Step read_head();
    // Sets the body's limit for the rest of the request.
    void limit_body(std::uint64_t bytes);
    // Parses what is held up to the end of the request.
    Step read_body();
    boost::beast::error_code error() const { return error_; }

    // How much the next read may bring, and where it goes; `commit` hands over what came.
    std::size_t room() const;
    boost::asio::mutable_buffer prepare();
    void commit(std::size_t bytes);

    // Whether any byte of this request has come.
    bool received_any() const { return parser_->got_some() || buffer_.size() > 0; }
    // Bytes received and not parsed yet.
    std::size_t held() const { return buffer_.size(); }
    // The bytes of the head parsed so far: its length once it is read.
    std::size_t head_bytes() const { return head_bytes_; }
    std::uint32_t head_limit() const { return head_limit_; }

    Parser& parser() { return *parser_; }
    const Parser& parser() const { return *parser_; }

private:
    Step parse(bool whole);

    std::uint32_t head_limit_;
    boost::beast::flat_buffer buffer_;
    std::optional<Parser> parser_;
    std::size_t head_bytes_ = 0;
    boost::beast::error_code error_;
};

} // namespace web
