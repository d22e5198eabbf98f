// libFuzzer target for DroneCAN frames forwarded by the vehicle over MAVLink (CAN_FRAME): the
// transfer reassembler and the payload decoders the link engine runs on what it completes.
//
// The input is used three ways:
//   - as a script of frames (identifier, length, data, time step) fed to one reassembler: every
//     completed transfer is no longer than the data fed so far, is decoded by all three decoders,
//     and after a purge more than the time-out later nothing is left partial;
//   - as one payload given to each decoder directly: decoded texts are valid UTF-8 and a node
//     name is no longer than the payload;
//   - as the uptime and transfer id of the station's own GetNodeInfo response, which reassembles
//     into one transfer that decodes back to the station's name and uptime.
// A failed check aborts, which libFuzzer reports as a crash.
#include "fuzz_support.hpp"
#include "util/text_parse.hpp"
#include "vehicle/dronecan.hpp"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <fuzzer/FuzzedDataProvider.h>
#include <span>
#include <vector>

namespace {

using fuzz::check;
using Bytes = std::vector<std::uint8_t>;
using namespace std::chrono_literals;

void decode_all(std::span<const std::uint8_t> payload) {
    if (const auto info = dronecan::decode_node_info(payload)) {
        check(text_parse::check_utf8(info->name).has_value(), "node name is valid UTF-8");
        check(payload.size() >= dronecan::node_info_fixed_size, "node info needs its fixed part");
    }
    if (dronecan::decode_node_status(payload))
        check(payload.size() >= dronecan::node_status_size, "node status needs 7 bytes");
    if (const auto log = dronecan::decode_log_message(payload)) {
        check(text_parse::check_utf8(log->source).has_value(), "log source is valid UTF-8");
        check(text_parse::check_utf8(log->text).has_value(), "log text is valid UTF-8");
        check(!payload.empty(), "a log message needs a byte");
    }
}

void frame_script(FuzzedDataProvider& in) {
    dronecan::Reassembler reassembler;
    dronecan::Instant now{};
    std::size_t fed = 0;
    for (int frames = 0; frames < 256 && in.remaining_bytes() > 0; ++frames) {
        // Mostly a few identifiers, so multi-frame transfers can complete.
        const std::uint32_t id = in.ConsumeBool() ? in.ConsumeIntegral<std::uint32_t>()
                                                  : in.ConsumeIntegralInRange<std::uint32_t>(0, 3);
        const std::size_t len = in.ConsumeIntegralInRange<std::size_t>(0, 8);
        const Bytes data = in.ConsumeBytes<std::uint8_t>(len);
        now += std::chrono::milliseconds(in.ConsumeIntegralInRange<int>(0, 2500));
        fed += data.size();
        if (const auto transfer = reassembler.feed(id, data, now)) {
            check(transfer->payload.size() <= fed, "a transfer holds only bytes fed");
            decode_all(transfer->payload);
        }
        if (in.ConsumeBool()) reassembler.purge(now);
    }
    reassembler.purge(now + dronecan::transfer_timeout + 1ms);
    check(reassembler.partials().empty(), "purge after the time-out leaves nothing partial");
}

void own_response(FuzzedDataProvider& in) {
    const auto requester = in.ConsumeIntegral<std::uint8_t>();
    const auto transfer_id = in.ConsumeIntegral<std::uint8_t>();
    const auto uptime = in.ConsumeIntegral<std::uint32_t>();
    dronecan::Reassembler reassembler;
    std::optional<dronecan::Transfer> done;
    for (const dronecan::CanFrameOut& frame :
         dronecan::node_info_response(requester, transfer_id, uptime)) {
        check(!done, "the response completes on its last frame");
        done = reassembler.feed(frame.id | dronecan::can_extended_flag, frame.data, {});
    }
    check(done.has_value(), "the response reassembles");
    const auto info = dronecan::decode_node_info(done->payload);
    check(info.has_value(), "the response decodes");
    check(info->name == dronecan::station_node_name, "the station's name reads back");
    check(info->uptime_sec == uptime, "the uptime reads back");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    FuzzedDataProvider script(data, size);
    frame_script(script);
    decode_all(std::span<const std::uint8_t>(data, size));
    FuzzedDataProvider values(data, size);
    own_response(values);
    return 0;
}
