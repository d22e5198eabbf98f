#pragma once
// The address rules of the HTTP client (net/http_client.hpp), without libcurl: the base address
// of a server, where plain http:// may go, and how a status reads.
#include "util/result.hpp"

#include <string>
#include <string_view>

namespace http_url {

// The base address without its trailing slashes.
std::string strip_trailing_slashes(std::string_view base);

// True for a host part ("127.0.0.1:8080", "[::1]", "localhost") that names this computer: the
// name localhost, an address in 127.0.0.0/8 or [::1], without a user part.
bool is_loopback_authority(std::string_view authority);

// Ok for an https:// address, and for http:// to this computer. The failure reads
// "{label} URL \"{base}\" has no https:// scheme", "... names no host" or "... must use https://
// (plain http only on this computer)".
Result<void> check_base_url(std::string_view base, std::string_view label);

// "{code} {reason phrase}" ("404 Not Found"); the code alone when the phrase is not known.
std::string status_text(long status);

} // namespace http_url
