#pragma once
// The WebRTC stack on GStreamer's webrtcbin (ICE by libnice, DTLS, SCTP data channels).
#include "link/p2p/webrtc_stack.hpp"

#include <memory>

namespace p2p::gst {

// The process's GStreamer stack, started on first use. Fails with the reason when GStreamer
// cannot start or an element the data channel needs (webrtcbin, nicesrc, nicesink, dtlsenc,
// sctpenc) is not installed.
Result<std::shared_ptr<WebRtcStack>> stack();

} // namespace p2p::gst
