// libFuzzer target for overlay JSON, the bodies other programs send to the local web API.
//
// The input is sent as the body of a layer upload (PUT). Whatever is accepted must come back
// from a GET as a body that a PUT accepts again and that stores the same layer: the GET answer
// after the second PUT equals the first. The item and item-list readers get the same input, and
// what they accept must be written and read back to the same text.
#include "fuzz_support.hpp"
#include "overlay/overlay_api.hpp"
#include "util/clock.hpp"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace {

using fuzz::check;
using namespace overlay_api;

constexpr const char* layer_path = "/layers/fuzz";

void round_trip_layer(std::string body) {
    timebase::ManualClock clock;
    const OverlayStore store{clock};
    const auto put = handle(store, {}, ApiRequest{ApiMethod::Put, layer_path, std::move(body)});
    check(put.has_value(), "the layer route answers");
    if (put->status != 200) {
        check(put->status == 400 || put->status == 413, "a refusal is 400 or 413");
        return;
    }
    const auto first = handle(store, {}, ApiRequest{ApiMethod::Get, layer_path, {}});
    check(first && first->status == 200, "a stored layer is answered");
    const auto again = handle(store, {}, ApiRequest{ApiMethod::Put, layer_path, first->body});
    if (!again || again->status != 200) {
        std::fprintf(stderr, "GET answer: %s\nPUT of it: %s\n", first->body.c_str(),
                     again ? again->body.c_str() : "(none)");
    }
    check(again && again->status == 200, "a GET answer is accepted by a PUT");
    const auto second = handle(store, {}, ApiRequest{ApiMethod::Get, layer_path, {}});
    check(second == first, "the stored layer is unchanged by the round trip");
}

void round_trip_items(std::string_view text) {
    if (const auto item = read_item(text)) {
        std::string written;
        write_item(written, *item);
        const auto back = read_item(written);
        check(back.has_value(), "a written item reads back");
        std::string rewritten;
        write_item(rewritten, *back);
        check(rewritten == written, "an item writes the same text twice");
    }
    if (const auto items = read_item_list(text)) {
        const std::string written = items_json(*items);
        const auto back = read_item_list(written);
        check(back.has_value(), "a written list reads back");
        check(items_json(*back) == written, "a list writes the same text twice");
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text = fuzz::as_text(data, size);
    round_trip_layer(std::string(text));
    round_trip_items(text);
    (void)read_layer_body(text);
    return 0;
}
