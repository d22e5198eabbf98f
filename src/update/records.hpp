#pragma once
// The records of the self-update: the release an update check offers, the events its threads
// report (offer, up to date, download progress, the downloaded package, the installed release, a
// failure) and the status the header's update indicator and the "Software Update" window show.
#include "util/channel.hpp"

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <variant>

namespace update {

// The package of one platform: where it lies, its SHA-256 digest (64 lower-case hexadecimal
// digits) and the release key's Ed25519 signature over the release (`signed_text`), 128
// hexadecimal digits; a manifest without a signature is never offered.
struct Asset {
    std::string url;
    std::string sha256;
    std::string signature;
    bool operator==(const Asset&) const = default;
};

// A release offered by the update check.
struct UpdateManifest {
    std::string version;
    std::optional<std::string> release_notes{};
    std::map<std::string, Asset> assets{}; // by platform key
    bool operator==(const UpdateManifest&) const = default;
};

struct UpdateEvent {
    struct Available {
        UpdateManifest manifest;
    };
    struct UpToDate {};
    struct Progress {
        float fraction = 0;
    };
    struct Downloaded {
        std::filesystem::path path;
    };
    // The package replaced the installed program; a restart runs the new release.
    struct Installed {};
    struct Error {
        std::string text;
    };
    std::variant<Available, UpToDate, Progress, Downloaded, Installed, Error> value;
};
using UpdateChannel = chan::Channel<UpdateEvent>;

// Where the self-update stands.
struct UpdateStatus {
    struct Idle {};
    struct Checking {};
    struct Available {};
    struct Downloading {
        float fraction = 0;
    };
    struct Downloaded {};
    struct Installing {};
    struct Installed {};
    struct Failed {
        std::string error;
    };
    using Variant = std::variant<Idle, Checking, Available, Downloading, Downloaded, Installing,
                                 Installed, Failed>;
    Variant value = Checking{};

    template <class T>
    bool is() const {
        return std::holds_alternative<T>(value);
    }
};

} // namespace update
