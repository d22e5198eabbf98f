#pragma once
// The program's HTTP client: every request to a web server (the cloud account, the rendezvous,
// parameter definitions, map tiles, the wind forecast) goes through a `Client`, so that callers
// take one injected and tests talk to loopback stubs or fakes.
//
// The rules every client keeps: only http and https are spoken; certificates are verified; plain
// http goes only to this computer when the options say so (credentials and pair codes); redirects
// are not followed unless the options allow some; an answer larger than its cap fails; a
// connection is kept between the requests of one client. A client serves one thread at a time.
// libcurl stays inside http_client.cpp.
#include "util/result.hpp"

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace http_client {

using namespace std::chrono_literals;

// Where plain http:// may go.
enum class PlainHttp : std::uint8_t {
    Anywhere,
    ThisComputer, // localhost, 127.0.0.0/8 and [::1] only (http_url::check_base_url)
};

struct Options {
    std::chrono::milliseconds timeout = 15s; // the whole exchange (a request may set its own)
    // Connecting alone; absent: only the whole exchange's time-out applies.
    std::optional<std::chrono::milliseconds> connect_timeout{};
    std::size_t max_answer_bytes = std::size_t{1} << 20;
    long max_redirects = 0; // 0: a redirect is the answer itself
    PlainHttp plain_http = PlainHttp::Anywhere;
    std::string user_agent{}; // empty: no User-Agent header
    bool decompress = false;  // asks for every encoding libcurl can undo, and undoes it
};

// One part of a multipart form.
struct FormPart {
    std::string name;
    std::string data;
    std::optional<std::string> file_name{};
    std::optional<std::string> content_type{};
};

struct Request {
    bool post = false; // a GET otherwise
    std::string url;
    std::optional<std::string> bearer{};    // Authorization: Bearer
    std::optional<std::string> json_body{}; // sent as application/json
    std::vector<FormPart> form{};           // sent as multipart/form-data when not empty
    std::optional<std::chrono::milliseconds> timeout{}; // instead of the client's
    // When set, the body of a 2xx answer goes to `sink` chunk by chunk instead of into
    // `Response::body` (the answer cap still counts it); `length` is the size the answer declares,
    // if any. A sink that returns false ends the exchange with a network failure.
    std::function<bool(std::string_view chunk, std::optional<std::uint64_t> length)> sink{};
};

struct Response {
    long status = 0;
    std::string body;
    bool ok() const { return status >= 200 && status <= 299; }
};

// Why no answer came: the request was refused before it went out (the address, the client), its
// form could not be built, or the exchange failed (connection, TLS, time-out, answer too large).
struct Failure {
    enum class Stage : std::uint8_t { Client, Mime, Network };
    Stage stage = Stage::Network;
    std::string text;
};

// An answer (any status) or the failure.
#ifdef SV_HAS_STD_EXPECTED
using Answer = std::expected<Response, Failure>;
#else
using Answer = sv_fallback::expected<Response, Failure>;
#endif

// The failure's text with its stage: "http client: {}", "mime: {}" or "network: {}".
std::string describe(const Failure& failure);

// The text of the address refusal when plain http would go to another computer.
std::string plain_http_refusal(std::string_view url);

class Client {
public:
    virtual ~Client() = default;
    // One blocking exchange. Once `abort` (when given) turns true, a request under way gives up
    // soon (within about a second) with a network failure.
    virtual Answer send(const Request& request, const std::atomic<bool>* abort) = 0;
    Answer send(const Request& request) { return send(request, nullptr); }
};

// A client on libcurl; fails with "cannot create a transfer handle".
Result<std::unique_ptr<Client>> make_client(const Options& options);

// How a caller gets its clients: `make_client` in the program; tests hand in fakes.
using ClientFactory = std::function<Result<std::unique_ptr<Client>>(const Options&)>;

} // namespace http_client
