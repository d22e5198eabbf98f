#pragma once
// Records of the cloud account that the Logs tab shows and the application keeps: one entry of
// the account's flight list, and the upload state of one recorded session folder.
#include <cstdint>
#include <optional>
#include <string>
#include <variant>

namespace cloud {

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

} // namespace cloud
