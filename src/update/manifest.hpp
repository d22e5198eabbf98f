#pragma once
// The update manifest the update host publishes, and the release key's signature that vouches
// for a platform's package.
//
// The manifest is a JSON object: "version" (text, required), "release_notes" (text), "assets"
// (object, required) mapping platform keys to objects with "url" and "sha256" (text, required)
// and "signature" (text). Other keys are ignored; a key given twice in any object makes the
// manifest unreadable.
//
// The signature is Ed25519 (libsodium's detached form) over `signed_text`: the version, the
// platform key and the package's digest, so that a signed package can be neither passed off as
// another release nor moved to another platform. The host, a proxy or the address can therefore
// change nothing a client accepts without the release key's secret half.
#include "update/records.hpp"
#include "util/result.hpp"

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace update {

// The platform this build installs.
inline constexpr std::string_view platform_key = "linux-x86_64";

using PublicKey = std::array<std::uint8_t, 32>;

// Reads a manifest; the error says what is wrong ("missing field `assets`", ...).
Result<UpdateManifest> read_manifest(std::string_view text);

// What the release key signs for the package of `platform`.
std::string signed_text(std::string_view version, std::string_view platform,
                        std::string_view sha256);

// Checks the asset's signature for `version` and `platform` against `key`: "no signature",
// "malformed signature" or "signature does not match the release key".
Result<void> verify_signature(const Asset& asset, std::string_view version,
                              std::string_view platform, const PublicKey& key);

// A public key from 64 hexadecimal digits.
Result<PublicKey> read_public_key(std::string_view hex);

// Lower-case hexadecimal digits of `bytes`.
std::string to_hex(std::string_view bytes);

} // namespace update
