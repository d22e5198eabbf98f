// libFuzzer target for what the proxy takes from its rows' peers: datagrams from UDP rows, read
// frame after frame, and the frames routed between the vehicle and three rows.
//
// The input is used two ways:
//   - as one datagram: every frame read from it re-encodes to bytes the codec reads back as the
//     same frame, and together they take no more bytes than the datagram holds;
//   - as a script: each step takes a source (the vehicle, a bidirectional row, a listen-only row,
//     a disconnected row), a time step and a datagram, and routes the frames read from it. What
//     a row's queue receives is one unsigned MAVLink 2 frame carrying the header that came in;
//     queues never hold more than their bound; nothing a listen-only row sends reaches anyone;
//     a stream-rate request from a row reaches no one.
// A failed check aborts, which libFuzzer reports as a crash.
#include "fuzz_support.hpp"
#include "mavlink/encode.hpp"
#include "mavlink/messages.hpp"
#include "mavlink/parser.hpp"
#include "mavlink/received.hpp"
#include "proxy/router.hpp"
#include "proxy/rows/inbound.hpp"

#include <cstddef>
#include <cstdint>
#include <fuzzer/FuzzedDataProvider.h>
#include <memory>
#include <span>
#include <vector>

namespace {

using fuzz::check;

void one_datagram(std::span<const std::uint8_t> data) {
    const auto frames = proxy::datagram_frames(data);
    std::size_t bytes = 0;
    for (const proxy::MavFrame& f : frames) {
        const auto encoded =
            mavlink::encode_v2_payload(f.sysid, f.compid, f.seq, f.msgid, f.payload);
        check(encoded.has_value(), "a frame read from a datagram encodes");
        const auto back = mavlink::parse_frame(*encoded);
        check(back.has_value(), "its encoding reads back");
        check(back->sysid == f.sysid && back->compid == f.compid && back->seq == f.seq &&
                  back->msgid == f.msgid,
              "with the same header");
        bytes += mavlink::header_size_v1 + mavlink::checksum_size + f.payload.size();
    }
    check(bytes <= data.size(), "frames take no more than the datagram");
}

proxy::OutputSlot row_slot(std::uint32_t channel, bool bidirectional, bool connected) {
    proxy::OutputSlot slot;
    slot.channel = channel;
    slot.row.kind = proxy::ProxyKind::UdpClient;
    slot.row.enabled = true;
    slot.row.bidirectional = bidirectional;
    slot.sender = proxy::Frames{std::make_shared<proxy::FrameQueue>()};
    slot.state->connected = connected;
    return slot;
}

proxy::FrameQueue& queue_of(proxy::OutputSlot& slot) {
    return *std::get<proxy::Frames>(slot.sender).queue;
}

void routed(FuzzedDataProvider& in) {
    std::vector<proxy::OutputSlot> slots;
    slots.push_back(row_slot(1, true, true));
    slots.push_back(row_slot(2, false, true));
    slots.push_back(row_slot(3, true, false));
    proxy::RouteTable routes;
    proxy::DuplicateTable duplicates;
    proxy::VehicleQueue vehicle(proxy::vehicle_queue_capacity);
    timebase::SteadyTime now{std::chrono::hours(24)};

    for (int step = 0; step < 32 && in.remaining_bytes() > 0; ++step) {
        const auto source = in.ConsumeIntegralInRange<std::uint32_t>(0, 3);
        now += std::chrono::milliseconds(in.ConsumeIntegralInRange<int>(0, 20000));
        const auto datagram =
            in.ConsumeBytes<std::uint8_t>(in.ConsumeIntegralInRange<std::size_t>(0, 600));
        for (const proxy::MavFrame& frame : proxy::datagram_frames(datagram)) {
            std::vector<std::uint64_t> before;
            for (auto& slot : slots)
                before.push_back(slot.state->sent.load());
            const std::size_t vehicle_before = vehicle.size();
            // The record the router makes of a row's frame (the vehicle link's is the same
            // bytes and message, made from the parsed frame).
            const mavlink::Header header{2, frame.sysid, frame.compid, frame.seq, frame.msgid};
            auto record = mavlink::receive_payload(header, frame.payload);
            if (!record) record = mavlink::Received{header, nullptr, {}};
            const int dropped =
                proxy::route_frame(slots, routes, duplicates, source, *record, vehicle, now);
            check(dropped == 0 || dropped == 1, "a frame is dropped as a duplicate or not");
            bool reached = vehicle.size() > vehicle_before;
            for (std::size_t i = 0; i < slots.size(); ++i) {
                auto& queue = queue_of(slots[i]);
                check(queue.within_bounds(), "row queues stay bounded");
                check(queue.bytes() <= queue.bounds().max_bytes, "within their bytes");
                if (slots[i].state->sent.load() == before[i]) continue;
                reached = true;
                check(slots[i].channel != source, "a frame never goes back to its row");
                check(slots[i].state->connected.load(), "only connected rows get frames");
            }
            check(vehicle.size() <= proxy::vehicle_queue_capacity,
                  "the vehicle queue stays bounded");
            const bool silent_source =
                source == 2 ||
                (source != 0 && frame.msgid == mavlink::msg::RequestDataStream::msg_id);
            if (silent_source)
                check(!reached, "a listen-only row or a rate request reaches no one");
        }
        // What the rows hold: one unsigned MAVLink 2 frame per item.
        for (auto& slot : slots) {
            while (auto bytes = queue_of(slot).try_pop()) {
                const auto frame = mavlink::parse_frame(**bytes);
                check(frame.has_value(), "queued bytes are a frame");
                check(frame->version == 2 && !frame->is_signed(), "unsigned MAVLink 2");
                check(frame->bytes.size() == (*bytes)->size(), "one frame per item");
            }
        }
        while (auto bytes = vehicle.try_pop()) {
            const auto frame = mavlink::parse_frame(**bytes);
            check(frame.has_value() && frame->version == 2, "the vehicle gets MAVLink 2 frames");
        }
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    one_datagram({data, size});
    FuzzedDataProvider in(data, size);
    routed(in);
    return 0;
}
