#pragma once
// The records of the self-update: the release an update check offers, the events its thread
// reports (offer, up to date, download progress, the downloaded package, a failure) and the
// status the header's update indicator shows.
#include "util/channel.hpp"

#include <filesystem>
#include <string>
#include <variant>

namespace update {

// A release offered by the update check.
struct UpdateManifest {
    std::string version;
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
    struct Error {
        std::string text;
    };
    std::variant<Available, UpToDate, Progress, Downloaded, Error> value;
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
