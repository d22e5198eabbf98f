#include "web/request_reader.hpp"

#include <algorithm>
#include <boost/beast/http/error.hpp>
#include <limits>

namespace web {

namespace http = boost::beast::http;

RequestReader::RequestReader(std::uint32_t head_limit) : head_limit_(head_limit) {
    next_request();
}

void RequestReader::next_request() {
    parser_.emplace();
    parser_->header_limit(head_limit_);
    // A declared length over the limit is the server's answer, not a parse error. (No limit at
    // all, boost::none, refuses every declared length in this Beast.)
    parser_->body_limit(std::numeric_limits<std::uint64_t>::max());
    head_bytes_ = 0;
    error_ = {};
}

RequestReader::Step RequestReader::read_head() {
    parser_->eager(false);
    return parse(false);
}

void RequestReader::limit_body(std::uint64_t bytes) {
    parser_->body_limit(bytes);
}

RequestReader::Step RequestReader::read_body() {
    parser_->eager(true);
    return parse(true);
}

RequestReader::Step RequestReader::parse(bool whole) {
    for (;;) {
        if (whole ? parser_->is_done() : parser_->is_header_done()) return Step::Done;
        boost::beast::error_code ec = http::error::need_more;
        std::size_t used = 0;
        if (buffer_.size() > 0) {
            const bool in_head = !parser_->is_header_done();
            used = parser_->put(buffer_.data(), ec);
            buffer_.consume(used);
            if (in_head) head_bytes_ += used;
        }
        if (ec == http::error::need_more || (!ec && used == 0)) {
            if (room() > 0) return Step::NeedBytes;
            // A head, a chunk's size line or a trailer that does not end within the limit.
            error_ = http::error::header_limit;
            return Step::Failed;
        }
        if (ec) {
            error_ = ec;
            return Step::Failed;
        }
    }
}

std::size_t RequestReader::room() const {
    // The head's bytes parsed so far (all of it once read) and what waits to be parsed.
    const std::size_t used = head_bytes_ + buffer_.size();
    return head_limit_ > used ? head_limit_ - used : 0;
}

boost::asio::mutable_buffer RequestReader::prepare() {
    return buffer_.prepare(room());
}

void RequestReader::commit(std::size_t bytes) {
    buffer_.commit(bytes);
}

} // namespace web
