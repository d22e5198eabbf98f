// libFuzzer target for the requests browsers and other programs send to the local web server:
// the request path (routing, the tile path, the viewer file names), the token header values and
// the REST body, the page the server rewrites, and the request bytes as the server reads them.
//
// The input is split at its first two zero bytes into a request path, a token and a presented
// token header value, and the rest as the body. Checked: a tile path that is accepted writes back
// (as the station's own tile address) to the same tile; a viewer file is only ever one of the
// table's, and a path with a ".." component is refused; the token check passes exactly when the
// presented value equals the token; a body reaches the handler unchanged exactly when it is UTF-8
// and within the limit; the rewritten page is UTF-8 with one script per "</head>". The presented
// value also stands for a Host and an Origin header: what is accepted reads back the same, and a
// write passes exactly from the station's own page.
//
// The request reader is fed the whole input as a connection's bytes (requests one after the
// other, in reads whose sizes the input picks), and a chunked request built from the pieces: the
// body in chunks whose sizes the token's bytes give, and a trailer with one field per byte of the
// presented value (the first eight), 300 bytes of value per unit of the byte (up to 76,500: past
// what one parsed field can hold). Checked: nothing throws; the bytes held never pass the head
// limit, counted with the head once it is read; a body never passes its limit; the built request is
// read whole, its body and every trailer field exact, exactly when its head and its last chunk with
// the trailer fit the head limit together, and refused as over the limit otherwise.
#include "fuzz_support.hpp"
#include "util/utf8.hpp"
#include "web/request_reader.hpp"
#include "web/routes.hpp"
#include "web/station_names.hpp"

#include <algorithm>
#include <array>
#include <boost/beast/http/error.hpp>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

namespace {

using fuzz::check;

constexpr std::array<web::WebmapAsset, 3> table = {{
    {"a/b.js", "nested"},
    {"index.html", "<html><head></head></html>"},
    {"webmap.js", "js"},
}};

std::string_view take_piece(std::string_view& rest) {
    const std::size_t zero = rest.find('\0');
    const std::string_view piece = rest.substr(0, zero);
    rest = zero == std::string_view::npos ? std::string_view{} : rest.substr(zero + 1);
    return piece;
}

std::size_t count_of(std::string_view text, std::string_view what) {
    std::size_t n = 0;
    for (std::size_t at = text.find(what); at != std::string_view::npos;
         at = text.find(what, at + what.size()))
        ++n;
    return n;
}

void check_path(std::string_view target) {
    const std::string_view path = web::path_of(target);
    check(path.find('?') == std::string_view::npos, "the path ends before the query");
    const web::Route route = web::route_of(path, true);
    check((route == web::Route::Tile) == path.starts_with("/tiles/"), "tiles by prefix");

    if (const auto tile = web::parse_tile_path(path)) {
        check(tile->zoom <= 20, "zoom at most 20");
        const std::string again = tiles::tile_route_url("", *tile);
        check(web::parse_tile_path(again) == tile, "a tile address reads back as its tile");
    }

    const web::ViewerAnswer answer =
        web::serve_viewer(path, web::WebmapConfig{std::nullopt, 8581}, table);
    check(answer.status == 200 || answer.status == 403 || answer.status == 404, "status");
    std::string name(path);
    while (name.starts_with('/'))
        name.erase(0, 1);
    bool dotdot = false;
    for (std::size_t start = 0;;) {
        const std::size_t slash = name.find('/', start);
        if (std::string_view(name).substr(start, slash - start) == "..") dotdot = true;
        if (slash == std::string::npos) break;
        start = slash + 1;
    }
    if (dotdot) check(answer.status == 403, "a \"..\" component is refused");
    if (answer.status == 200) {
        const bool page = path == "/" || path == "/index.html";
        check(page || web::find_asset(table, name).has_value(), "only the table's files");
    }
}

void check_gateway(std::string_view token, std::string_view presented, std::string_view body) {
    const std::array<std::string_view, 1> values = {presented};
    const auto early =
        web::gateway_before_body(ApiMethod::Put, "/api/v1/x", values, token, body.size());
    const bool passes = token.empty() || presented == token;
    check(passes == !(early && early->status == 401), "the token passes exactly when equal");

    std::string seen;
    bool called = false;
    const std::array<web::ApiHandler, 1> handlers = {
        [&](const ApiRequest& r) -> std::optional<ApiResponse> {
            called = true;
            seen = r.body;
            return ApiResponse{200, "{}"};
        }};
    const ApiResponse answer =
        web::gateway_with_body(ApiMethod::Put, "/api/v1/x", std::string(body), handlers);
    const bool acceptable = body.size() <= api::max_body_bytes && utf8::valid(body);
    check(called == acceptable, "handlers see exactly the acceptable bodies");
    if (called)
        check(seen == body && answer.status == 200, "the body reaches them unchanged");
    else
        check(answer.status == 400 || answer.status == 413, "a refused body is 400 or 413");

    const std::string page = web::inject_script(body, 8581);
    check(utf8::valid(page), "the page is UTF-8");
    check(count_of(page, "<script>") == count_of(body, "<script>") + count_of(body, "</head>"),
          "one script per head end");
}

// A header value as the server reads it for Host and Origin: what is accepted reads back the same,
// and a write passes the gate exactly when its Origin is the station's own page.
void check_names(std::string_view value) {
    const auto bracket = [](const std::string& host) {
        return host.find(':') != std::string::npos ? "[" + host + "]" : host;
    };
    if (const auto host = web::host_of_header(value)) {
        check(web::normal_host(*host) == *host, "a Host reads in its normal form");
        check(web::host_of_header(bracket(*host) + ":8580") == host, "a Host reads back");
    }
    const auto origin = web::parse_origin(value);
    if (origin) {
        const std::string again =
            fmt::format("{}://{}:{}", origin->scheme, bracket(origin->host), origin->port);
        check(web::parse_origin(again) == origin, "an Origin reads back");
    }
    const web::StationNames names({"gcs.example"});
    const bool own = web::origin_allowed(value, names, 8580);
    check(!own || (origin && origin->scheme == "http" && origin->port == 8580 &&
                   names.has(origin->host)),
          "only the station's page is its own");
    const web::GatewayRequest write{.method = ApiMethod::Put,
                                    .write = true,
                                    .path = "/api/v1/layers/x",
                                    .foreign_origin = !own};
    const auto early = web::gateway_before_body(write, web::GatewayPolicy{});
    check(own == !(early && early->status == 403), "a write passes exactly from its own page");
}

constexpr std::uint32_t head_limit = web::request_head_limit;
constexpr std::uint64_t body_limit = api::max_body_bytes;

// A connection's bytes handed to a reader in reads of the sizes `sizes` picks in turn (never
// more than the reader has room for), checking the bound on what it holds after every step.
class Feed {
public:
    Feed(web::RequestReader& reader, std::string_view bytes, std::string_view sizes)
        : reader_(reader), bytes_(bytes), sizes_(sizes) {}

    web::RequestReader::Step run(bool whole) {
        for (;;) {
            const auto step = whole ? reader_.read_body() : reader_.read_head();
            check(reader_.head_bytes() + reader_.held() <= head_limit,
                  "the head and what waits to be parsed stay within the head limit");
            if (step != web::RequestReader::Step::NeedBytes || at_ == bytes_.size()) return step;
            const auto buffer = reader_.prepare();
            check(buffer.size() == reader_.room() && buffer.size() > 0, "room to read into");
            std::size_t want = 1;
            if (!sizes_.empty())
                want += static_cast<unsigned char>(sizes_[turn_++ % sizes_.size()]) * 67u;
            const std::size_t n = std::min({buffer.size(), want, bytes_.size() - at_});
            std::memcpy(buffer.data(), bytes_.data() + at_, n);
            reader_.commit(n);
            at_ += n;
        }
    }

private:
    web::RequestReader& reader_;
    std::string_view bytes_;
    std::string_view sizes_;
    std::size_t at_ = 0;
    std::size_t turn_ = 0;
};

// The input as a connection's bytes: requests read as the server reads them, one after another.
void check_stream(std::string_view bytes, std::string_view sizes) {
    using Step = web::RequestReader::Step;
    web::RequestReader reader(head_limit);
    Feed feed(reader, bytes, sizes);
    for (int request = 0; request < 64; ++request) {
        if (feed.run(false) != Step::Done) return;
        reader.limit_body(body_limit);
        const Step step = feed.run(true);
        if (step != Step::Done) return;
        check(reader.parser().get().body().size() <= body_limit, "a body within its limit");
        reader.next_request();
    }
}

// A chunked request built from the pieces, read whole exactly when its head and trailer fit.
void check_trailer(std::string_view chunking, std::string_view fields, std::string_view body,
                   std::string_view sizes) {
    using Step = web::RequestReader::Step;
    const std::string head =
        "POST /api/v1/x HTTP/1.1\r\nHost: 127.0.0.1\r\nTransfer-Encoding: chunked\r\n\r\n";
    std::string request = head;
    std::size_t chunks = 0;
    for (std::size_t at = 0; at < body.size(); ++chunks) {
        std::size_t n = body.size() - at;
        if (!chunking.empty())
            n = std::min<std::size_t>(
                n, 1 + static_cast<unsigned char>(chunking[chunks % chunking.size()]));
        request += fmt::format("{:x}\r\n", n);
        request.append(body.substr(at, n));
        request += "\r\n";
        at += n;
    }
    // The trailer is written in place (copies of long texts are slow under the instrumentation).
    const std::size_t field_count = std::min<std::size_t>(fields.size(), 8);
    std::size_t values = 0;
    for (std::size_t i = 0; i < field_count; ++i)
        values += static_cast<unsigned char>(fields[i]) * 300u;
    request.reserve(request.size() + values + field_count * 10 + 8);
    request += "0\r\n";
    const std::size_t trailer_at = request.size();
    std::vector<std::pair<std::string, std::size_t>> sent;
    for (std::size_t i = 0; i < field_count; ++i) {
        std::string name = fmt::format("X-T{}", i);
        const std::size_t length = static_cast<unsigned char>(fields[i]) * 300u;
        request.append(name).append(": ");
        const std::size_t at = request.size();
        request.resize(at + length);
        std::memset(request.data() + at, 't', length);
        request.append("\r\n");
        sent.emplace_back(std::move(name), length);
    }
    const std::size_t trailer_size = request.size() - trailer_at;
    request += "\r\n";
    // What waits to be parsed at the end: the last chunk's line end, "0", the trailer, its end.
    const std::size_t last = (chunks > 0 ? 2 : 0) + 3 + trailer_size + 2;

    web::RequestReader reader(head_limit);
    Feed feed(reader, request, sizes);
    check(feed.run(false) == Step::Done, "the head is read");
    check(reader.head_bytes() == head.size(), "the head's length");
    reader.limit_body(body_limit);
    const Step step = feed.run(true);
    if (head.size() + last <= head_limit) {
        check(step == Step::Done, "a trailer that fits is read");
        const auto& message = reader.parser().get();
        check(message.body() == body, "the body whole");
        for (const auto& [name, length] : sent) {
            const auto it = message.find(name);
            check(it != message.end() && it->value().size() == length, "every trailer field");
        }
    } else {
        check(step == Step::Failed && reader.error() == boost::beast::http::error::header_limit,
              "a trailer that does not fit is refused");
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view rest(reinterpret_cast<const char*>(data), size);
    const std::string_view target = take_piece(rest);
    const std::string_view token = take_piece(rest);
    const std::string_view presented = take_piece(rest);
    check_path(target);
    check_gateway(token, presented, rest);
    check_names(presented);
    check_stream(std::string_view(reinterpret_cast<const char*>(data), size), target);
    check_trailer(token, presented, rest, target);
    return 0;
}
