#pragma once
// Records of the cloud account that the Logs tab shows and the application keeps: a signed-in
// session, one entry of the account's flight list, the upload state of one recorded session
// folder, and the results that the cloud worker threads hand to the UI thread.
#include "util/channel.hpp"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace cloud {

// A signed-in cloud session. Never saved as a whole: rebuilt at start from the settings and the
// token in the credential store.
struct CloudClient {
    std::string api_url; // server base URL
    std::string user_id;
    std::string email;
    std::string token; // sent as a bearer token with every request
    bool operator==(const CloudClient&) const = default;
};

// A completed sign-in: the session and whether the server has just created the account.
struct SignedIn {
    CloudClient client;
    bool created = false;
    bool operator==(const SignedIn&) const = default;
};

// One flight of the server's flight list (JSON keys as the field names). `id`, `uploaded_at` and
// `size_bytes` are always present; an absent optional key is not the same as an empty text.
struct CloudFlight {
    std::string id{};
    std::string uploaded_at{}; // RFC 3339 date-time with offset
    std::optional<std::string> uploaded_by{};
    std::optional<std::string> protocol{};
    std::optional<std::string> vehicle_type{};
    std::optional<std::string> firmware_version{};
    std::optional<std::string> session_start{}; // the session's "start" stamp, as uploaded
    std::optional<std::string> session_end{};
    std::optional<std::uint64_t> duration_seconds{};
    std::uint64_t size_bytes = 0;
    bool operator==(const CloudFlight&) const = default;
};

// The cloud upload of one recorded session folder.
struct UploadState {
    struct Uploading {
        bool operator==(const Uploading&) const = default;
    };
    struct Done {
        std::string flight_id;
        bool operator==(const Done&) const = default;
    };
    struct Failed {
        std::string error; // shown to the operator
        bool operator==(const Failed&) const = default;
    };
    std::variant<Uploading, Done, Failed> value;
    bool operator==(const UploadState&) const = default;
};

// The result of one cloud worker thread.
struct CloudEvent {
    struct Uploaded {
        std::filesystem::path session_dir;
        std::string flight_id;
    };
    struct UploadFailed {
        std::filesystem::path session_dir;
        std::string error;
    };
    struct Flights {
        std::vector<CloudFlight> flights; // in the server's order
    };
    struct FlightsFailed {
        std::string error;
        // The HTTP status of the refusal, when the server answered with one: a 401 means the
        // token is no longer accepted.
        std::optional<long> status{};
    };
    std::variant<Uploaded, UploadFailed, Flights, FlightsFailed> value;
};
using CloudChannel = chan::Channel<CloudEvent>;

} // namespace cloud
