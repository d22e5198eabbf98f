// libFuzzer target for MAVLink FTP: the payload codec, directory listings, NAK texts, and the
// replies the vehicle sends to the packed-parameter download and the file browser.
//
// The input is first taken as one payload and as listing data: a payload encodes back to its
// first 251 bytes (the padding byte
// cleared), a listing names each entry without NUL bytes. Then it is read as a script of
// replies (each one an ACK or NAK to the request in flight, or stray bytes, from the target or
// another component, with time passing between them) fed to a download and to a browser
// operation. A download that ends holds at most its size limit; a browser operation ends with
// exactly one result, once cancelled if it is still running, and a listing names each entry once.
#include "ftp/mavlink_ftp.hpp"
#include "ftp/mavlink_ftp_browser.hpp"
#include "fuzz_support.hpp"
#include "mavlink/encode.hpp"

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <fuzzer/FuzzedDataProvider.h>
#include <set>
#include <string>

namespace {

using fuzz::check;
using namespace mavlink_ftp;
using namespace std::chrono_literals;

constexpr Peer autopilot{1, autopilot_component_id};
constexpr std::uint64_t download_limit = 64 * 1024;

void check_codec(const std::uint8_t* data, std::size_t size) {
    const Packet packet = decode({data, size});
    const auto raw = encode(packet);
    std::array<std::uint8_t, payload_size> want{};
    std::copy_n(data, std::min(size, payload_size), want.begin());
    want[7] = 0; // the padding byte is not kept
    check(raw == want, "a payload encodes back to its bytes");
    check(packet.data().size() <= max_data, "data within the field");

    (void)nak_text(read_nak(packet));
    (void)reported_file_size(packet);

    const ListingChunk chunk = parse_listing({data, size});
    check(chunk.entries.size() <= chunk.raw_count, "entries come from non-empty records");
    for (const auto& entry : chunk.entries) {
        check(!entry.name.empty() || !entry.is_dir, "directories have names");
        check(entry.name.find('\0') == std::string::npos, "no NUL in a name");
        check(!entry.is_dir || (entry.name != "." && entry.name != ".."), "no dot directories");
    }
}

// The reply the script chooses: mostly an answer to the request in flight, so the engines get
// past their first step.
Message next_reply(FuzzedDataProvider& in, const std::optional<Message>& request) {
    Packet req;
    if (request) req = decode(request->payload);
    Packet reply;
    if (in.ConsumeBool()) {
        const auto raw = in.ConsumeBytes<std::uint8_t>(in.ConsumeIntegralInRange(0, 251));
        reply = decode(raw);
    } else {
        reply.seq = static_cast<std::uint16_t>(req.seq + 1);
        reply.session = in.ConsumeBool() ? req.session : in.ConsumeIntegral<std::uint8_t>();
        reply.opcode = in.ConsumeIntegralInRange(0, 4) > 0 ? Opcode::Ack : Opcode::Nak;
        reply.req_opcode = in.ConsumeIntegralInRange(0, 6) > 0
                               ? req.opcode
                               : static_cast<Opcode>(in.ConsumeIntegral<std::uint8_t>());
        reply.burst_complete = in.ConsumeBool() ? 1 : 0;
        switch (in.ConsumeIntegralInRange(0, 3)) {
        case 0:
            reply.offset = in.ConsumeIntegral<std::uint32_t>();
            break;
        case 1:
            reply.offset = req.offset + in.ConsumeIntegralInRange<std::uint32_t>(0, 1024);
            break;
        default:
            reply.offset = req.offset;
        }
        const auto bytes = in.ConsumeBytes<std::uint8_t>(in.ConsumeIntegralInRange(0, 239));
        std::copy(bytes.begin(), bytes.end(), reply.data_field.begin());
        reply.size = in.ConsumeBool() ? static_cast<std::uint8_t>(bytes.size())
                                      : in.ConsumeIntegral<std::uint8_t>();
    }
    Message msg;
    msg.target_system = in.ConsumeIntegralInRange(0, 8) > 0 ? mavlink::station_system_id
                                                            : in.ConsumeIntegral<std::uint8_t>();
    msg.payload = encode(reply);
    return msg;
}

Peer next_sender(FuzzedDataProvider& in) {
    if (in.ConsumeIntegralInRange(0, 8) > 0) return autopilot;
    return {in.ConsumeIntegral<std::uint8_t>(), in.ConsumeIntegral<std::uint8_t>()};
}

void run_download(FuzzedDataProvider& in) {
    auto now = Instant{} + 24h;
    FtpDownload download(std::string(param_pck_path), autopilot.system, now, download_limit);
    std::optional<Message> request = download.first_request();
    for (int step = 0; step < 256 && in.remaining_bytes() > 0; ++step) {
        if (download.done() || download.failed() || download.timed_out(now)) break;
        const Message reply = next_reply(in, request);
        if (auto next = download.handle_ftp_reply(reply, next_sender(in), now)) request = next;
        // What goes out behind it: the open behind the reset, a few gap reads; never without end.
        std::size_t more = 0;
        for (; more <= download_read_window + 1; ++more) {
            auto extra = download.next_request(now);
            if (!extra) break;
            request = extra;
        }
        check(more <= download_read_window, "a few requests go out at once");
        now += std::chrono::milliseconds(in.ConsumeIntegralInRange(0, 3000));
        if (auto again = download.on_timer(now)) request = again;
    }
    check(!(download.done() && download.failed()), "done and failed exclude each other");
    if (download.done()) check(download.data().size() <= download_limit, "within the limit");
}

void run_browser(FuzzedDataProvider& in) {
    auto now = Instant{} + 24h;
    FtpBrowser browser;
    browser.set_target(autopilot);
    std::optional<Message> request;
    switch (in.ConsumeIntegralInRange(0, 3)) {
    case 0:
        request = browser.list_dir("/APM", now);
        break;
    case 1:
        request = browser.download_file("/APM/LOGS/1.BIN", now);
        break;
    case 2:
        request = browser.upload_file(
            "/APM/a.txt", in.ConsumeBytes<std::uint8_t>(in.ConsumeIntegralInRange(0, 2000)), now);
        break;
    default:
        request = browser.remove_file("/APM/a.txt", now);
        break;
    }
    for (int step = 0; step < 256 && in.remaining_bytes() > 0 && browser.busy(); ++step) {
        const Message reply = next_reply(in, request);
        if (auto next = browser.handle_reply(reply, next_sender(in), now)) request = next;
        now += std::chrono::milliseconds(in.ConsumeIntegralInRange(0, 6000));
        if (browser.timed_out(now)) {
            if (auto again = browser.handle_timeout(now)) request = again;
        }
    }
    if (browser.busy()) (void)browser.cancel(now);
    check(!browser.busy(), "a cancelled operation has ended");
    const auto results = browser.take_results();
    check(results.size() == 1, "an operation ends with exactly one result");
    if (const auto* listing = std::get_if<protocol::FtpResultMsg::Listing>(&results[0].value)) {
        std::set<std::string> names;
        for (const auto& entry : listing->entries)
            check(names.insert(entry.name).second, "a listing names each entry once");
    }
    if (const auto* file = std::get_if<protocol::FtpResultMsg::Downloaded>(&results[0].value))
        check(file->data.size() <= max_browser_file_size, "a download within the limit");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    check_codec(data, size);
    FuzzedDataProvider in(data, size);
    if (in.ConsumeBool()) {
        run_download(in);
    } else {
        run_browser(in);
    }
    return 0;
}
