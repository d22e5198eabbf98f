// libFuzzer target for MAVLink FTP: the payload codec, directory listings, NAK texts, and the
// replies the vehicle sends to the packed-parameter download and the file browser.
//
// The input is first taken as one payload and as listing data: a payload encodes back to its
// first 251 bytes (the padding byte cleared), a listing names each entry without NUL bytes. Then
// it is read as a script of replies (each one an ACK or NAK to a request sent, or stray bytes,
// from the target or another component, with time passing between them, and the vehicle's other
// messages heard now and then or not at all) fed through the link's request ledger to a download
// and to a browser operation. A download never has more requests waiting at the vehicle than its
// queue holds beside a stream, and one that ends holds at most its size limit and no byte the
// replies did not carry; a browser operation ends with exactly one result, once cancelled if it
// is still running, and a listing names each entry once.
#include "ftp/mavlink_ftp.hpp"
#include "ftp/mavlink_ftp_browser.hpp"
#include "ftp/mavlink_ftp_download.hpp"
#include "ftp/mavlink_ftp_ledger.hpp"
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
#include <vector>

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
        switch (in.ConsumeIntegralInRange(0, 4)) {
        case 0:
            reply.offset = in.ConsumeIntegral<std::uint32_t>();
            break;
        case 1:
            reply.offset = req.offset + in.ConsumeIntegralInRange<std::uint32_t>(0, 1024);
            break;
        case 2: {
            // A later packet of a burst: numbered and placed on from the request.
            const auto index = in.ConsumeIntegralInRange<std::uint16_t>(0, 64);
            reply.seq = static_cast<std::uint16_t>(req.seq + 1 + index);
            reply.offset = req.offset + index * static_cast<std::uint32_t>(max_data);
            break;
        }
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
    RequestLedger ledger;
    FtpDownload download(std::string(param_pck_path),
                         {.use = in.ConsumeBool() ? DownloadUse::Load : DownloadUse::Browser,
                          .target = autopilot,
                          .max_size = download_limit},
                         ledger, now);
    std::vector<Message> sent;
    std::uint64_t carried = 0; // data bytes the replies carried
    auto send_all = [&] {
        while (auto request = download.next_request(now)) {
            sent.push_back(*request);
            check(ledger.outstanding(download.id()) <= queue_room + 1,
                  "no more requests wait at the vehicle than its queue holds");
        }
    };
    send_all();
    for (int step = 0; step < 256 && in.remaining_bytes() > 0; ++step) {
        if (!download.busy() || download.timed_out(now)) break;
        std::optional<Message> request;
        if (!sent.empty())
            request = sent[in.ConsumeIntegralInRange<std::size_t>(0, sent.size() - 1)];
        if (in.ConsumeBool()) ledger.heard(next_sender(in), in.ConsumeBool(), now);
        const Message reply = next_reply(in, request);
        const Packet p = decode(reply.payload);
        if (p.opcode == Opcode::Ack) carried += p.data().size();
        if (const auto answer = ledger.match(reply, next_sender(in), now);
            answer && download.handles(*answer))
            download.handle_answer(*answer, now);
        send_all();
        now += std::chrono::milliseconds(in.ConsumeIntegralInRange(0, 3000));
        download.on_timer(now);
        if (download.timed_out(now)) download.handle_timeout(now);
        send_all();
    }
    check(!(download.done() && download.failed()), "done and failed exclude each other");
    if (download.done()) {
        check(download.data().size() <= download_limit, "within the limit");
        check(download.data().size() <= carried, "every byte came in a reply");
    }
}

void run_browser(FuzzedDataProvider& in) {
    auto now = Instant{} + 24h;
    RequestLedger ledger;
    FtpBrowser browser(ledger);
    browser.set_target(autopilot);
    std::vector<Message> sent;
    auto keep = [&](std::optional<Message> request) {
        if (request) sent.push_back(*request);
        while (auto more = browser.next_request(now))
            sent.push_back(*more);
    };
    switch (in.ConsumeIntegralInRange(0, 3)) {
    case 0:
        keep(browser.list_dir("/APM", now));
        break;
    case 1:
        keep(browser.download_file("/APM/LOGS/1.BIN", now));
        break;
    case 2:
        keep(browser.upload_file(
            "/APM/a.txt", in.ConsumeBytes<std::uint8_t>(in.ConsumeIntegralInRange(0, 2000)), now));
        break;
    default:
        keep(browser.remove_file("/APM/a.txt", now));
        break;
    }
    for (int step = 0; step < 256 && in.remaining_bytes() > 0 && browser.busy(); ++step) {
        std::optional<Message> request;
        if (!sent.empty()) request = sent.back();
        if (in.ConsumeBool()) ledger.heard(next_sender(in), in.ConsumeBool(), now);
        keep(browser.handle_reply(next_reply(in, request), next_sender(in), now));
        now += std::chrono::milliseconds(in.ConsumeIntegralInRange(0, 6000));
        browser.on_timer(now);
        if (browser.timed_out(now)) browser.handle_timeout(now);
        keep(std::nullopt);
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
