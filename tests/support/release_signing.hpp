#pragma once
// A release key pair for the self-update tests (never the product's), packages as the release
// tooling makes them, and their signed manifest entries. Digests come from libsodium, so the
// program's own SHA-256 (OpenSSL) is checked against an independent one.
#include "update/manifest.hpp"
#include "update/records.hpp"
#include "zip/zip.hpp"

#include <array>
#include <fmt/format.h>
#include <nlohmann/json.hpp>
#include <optional>
#include <sodium.h>
#include <string>
#include <vector>

namespace test_support {

inline std::string sha256_hex(std::string_view bytes) {
    std::array<unsigned char, crypto_hash_sha256_BYTES> out{};
    crypto_hash_sha256(out.data(), reinterpret_cast<const unsigned char*>(bytes.data()),
                       bytes.size());
    return update::to_hex(std::string_view(reinterpret_cast<const char*>(out.data()), out.size()));
}

class ReleaseKey {
public:
    // The same pair for the same seed byte.
    explicit ReleaseKey(unsigned char seed_byte = 7) {
        if (sodium_init() < 0) std::abort();
        std::array<unsigned char, crypto_sign_SEEDBYTES> seed{};
        seed.fill(seed_byte);
        crypto_sign_seed_keypair(public_key.data(), secret_.data(), seed.data());
    }

    std::string sign(std::string_view message) const {
        std::array<unsigned char, crypto_sign_BYTES> sig{};
        crypto_sign_detached(sig.data(), nullptr,
                             reinterpret_cast<const unsigned char*>(message.data()), message.size(),
                             secret_.data());
        return update::to_hex(
            std::string_view(reinterpret_cast<const char*>(sig.data()), sig.size()));
    }

    // The signed asset of `package` for `version` and `platform`.
    update::Asset asset(const std::string& url, std::string_view package, std::string_view version,
                        std::string_view platform = update::platform_key) const {
        update::Asset a{url, sha256_hex(package), ""};
        a.signature = sign(update::signed_text(version, platform, a.sha256));
        return a;
    }

    update::PublicKey public_key{};

private:
    std::array<unsigned char, crypto_sign_SECRETKEYBYTES> secret_{};
};

// The manifest's JSON text.
inline std::string manifest_json(const update::UpdateManifest& m) {
    nlohmann::ordered_json j;
    j["version"] = m.version;
    if (m.release_notes) j["release_notes"] = *m.release_notes;
    j["assets"] = nlohmann::ordered_json::object();
    for (const auto& [platform, a] : m.assets) {
        nlohmann::ordered_json entry{{"url", a.url}, {"sha256", a.sha256}};
        if (!a.signature.empty()) entry["signature"] = a.signature;
        j["assets"][platform] = entry;
    }
    return j.dump();
}

struct PackageEntry {
    std::string name;
    std::string data;
    std::optional<std::uint32_t> mode{};
    zip::Method method = zip::Method::Deflate;
};

inline std::string package(const std::vector<PackageEntry>& entries) {
    zip::Writer writer;
    for (const auto& e : entries) {
        zip::AddOptions options;
        options.unix_mode = e.mode;
        options.method = e.method;
        if (!writer.add(e.name, e.data, options)) std::abort();
    }
    return writer.finish();
}

} // namespace test_support
