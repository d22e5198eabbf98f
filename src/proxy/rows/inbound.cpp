/*
 * Cuts a datagram into MAVLink frames, copying each payload so that the results outlive the
 * receive buffer.
 */
#include "proxy/rows/inbound.hpp"

#include "mavlink/parser.hpp"

namespace proxy {

MavFrame to_mav_frame(const mavlink::Frame& frame) {
    return MavFrame{frame.sysid, frame.compid, frame.seq, frame.msgid,
                    std::vector<std::uint8_t>(frame.payload.begin(), frame.payload.end())};
}

std::vector<MavFrame> datagram_frames(std::span<const std::uint8_t> datagram) {
    std::vector<MavFrame> out;
    while (!datagram.empty()) {
        const auto frame = mavlink::parse_frame(datagram);
        if (!frame || frame->bytes.empty()) break;
        if (!frame->is_signed()) out.push_back(to_mav_frame(*frame));
        // Signed frames are stepped over too, so those behind them are still read.
        datagram = datagram.subspan(frame->bytes.size());
    }
    return out;
}

} // namespace proxy
