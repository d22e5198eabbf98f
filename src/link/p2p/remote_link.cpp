/*
 * Fits a peer-to-peer connection to the transport layer's reader and writer, for the remote role.
 * Reads hand out queued chunks piece by piece, while writes gather in a buffer until flush()
 * queues them as one chunk. connect_remote() splits a connection into reader, writer and a close
 * function that owns the guard.
 */
#include "link/p2p/remote_link.hpp"

#include <algorithm>
#include <cstring>

namespace p2p {

transport::IoResult RemoteReader::read(std::span<std::uint8_t> dest) {
    if (position_ >= chunk_.size()) {
        auto next = receiver_.queue().pop_for(timeout_);
        if (!next) {
            // Reached only when no chunk came, so chunks queued before the close are read first;
            // after that the caller gets a broken pipe instead of endless time-outs.
            if (receiver_.queue().is_closed() || receiver_.closed())
                return transport::IoResult::broken_pipe();
            return transport::IoResult::timed_out();
        }
        chunk_ = std::move(*next);
        position_ = 0;
        if (chunk_.empty()) return transport::IoResult::timed_out();
    }
    // With a 300-byte chunk and a 128-byte destination, three reads give 128, 128 and 44 bytes.
    const std::size_t n = std::min(dest.size(), chunk_.size() - position_);
    std::memcpy(dest.data(), chunk_.data() + position_, n);
    position_ += n;
    return transport::IoResult::bytes(n);
}

transport::IoResult RemoteWriter::write(std::span<const std::uint8_t> frame) {
    buffer_.insert(buffer_.end(), frame.begin(), frame.end());
    return transport::IoResult::bytes(frame.size());
}

transport::IoResult RemoteWriter::flush() {
    if (buffer_.empty()) return transport::IoResult::bytes(0);
    // Emptied before the checks, so the bytes of a failed flush are dropped and not sent again
    // later.
    p2p::Chunk chunk = std::exchange(buffer_, {});
    if (sender_.closed()) return transport::IoResult::broken_pipe();
    const std::size_t n = chunk.size();
    if (!sender_.queue().push_wait(std::move(chunk))) return transport::IoResult::broken_pipe();
    return transport::IoResult::bytes(n);
}

} // namespace p2p

namespace p2p {

Result<transport::RemoteLink> connect_remote(std::string_view pair_code, const Progress& progress,
                                             const Cancel& cancel, const ConnectOptions& options,
                                             const std::function<std::string()>& base) {
    const P2pConfig config{base(), std::string(pair_code), P2pRole::Remote};
    auto conn = connect(config, progress, cancel, options);
    if (!conn) return fail_text(conn.error());
    transport::RemoteLink link;
    link.route = conn->guard.route();
    link.reader = std::make_unique<p2p::RemoteReader>(std::move(conn->receiver));
    link.writer = std::make_unique<p2p::RemoteWriter>(std::move(conn->sender));
    // P2pGuard is move-only, so a shared pointer lets the closure be copied; dropping the last
    // copy closes the connection too.
    auto guard = std::make_shared<P2pGuard>(std::move(conn->guard));
    link.close = [guard] { guard->close(); };
    return link;
}

// The options are kept for later calls, so a clock they point to must outlive the connector; base
// is asked anew for each connection.
transport::RemoteConnector remote_connector(ConnectOptions options,
                                            std::function<std::string()> base) {
    return [options = std::move(options), base = std::move(base)](
               std::string_view pair_code, const std::function<void(std::string_view)>& progress,
               const std::function<bool()>& cancelled) {
        return connect_remote(pair_code, progress, cancelled, options, base);
    };
}

} // namespace p2p
