/*
 * Turns manifest text into an `UpdateManifest` and checks a package's release signature. Reading
 * checks only the shape: required fields, text types and repeated keys; it verifies no signature
 * and no digest format. `verify_signature` is a separate step that rebuilds the signed text from
 * the version, platform and digest its caller passes. Failures come back as one-line results, and
 * asset errors name the platform they belong to.
 */
#include "update/manifest.hpp"

#include "util/json_util.hpp"

#include <fmt/format.h>
#include <optional>
#include <sodium.h>

namespace update {
namespace {

using json_util::Json;

// Has three outcomes: an error for a value of another type, an empty optional for an absent key,
// or the text. An explicit null counts as another type and is an error.
Result<std::optional<std::string>> optional_text(const Json& object, const char* key) {
    const auto found = object.find(key);
    if (found == object.end()) return std::optional<std::string>();
    if (!found->is_string()) return fail("`{}` is not a string", key);
    return std::optional<std::string>(found->get<std::string>());
}

// Only absence is an error here; a key that is present with empty text passes.
Result<std::string> required_text(const Json& object, const char* key) {
    auto value = optional_text(object, key);
    if (!value) return Unexpected(value.error());
    if (!*value) return fail("missing field `{}`", key);
    return std::move(**value);
}

// Bytes from hexadecimal digits (either case), exactly `size` of them.
Result<std::string> from_hex(std::string_view hex, std::size_t size) {
    // The length is checked first, so the output buffer always fits: a size of 32 needs exactly 64
    // digits. The count check below also refuses a decode that stopped early.
    if (hex.size() != 2 * size) return fail("expected {} hexadecimal digits", 2 * size);
    std::string out(size, '\0');
    std::size_t got = 0;
    if (sodium_hex2bin(reinterpret_cast<unsigned char*>(out.data()), size, hex.data(), hex.size(),
                       nullptr, &got, nullptr) != 0 ||
        got != size)
        return fail("expected {} hexadecimal digits", 2 * size);
    return out;
}

} // namespace

Result<UpdateManifest> read_manifest(std::string_view text) {
    // Keeps the first repeated key the parser reports, at any depth. A syntax error takes
    // precedence, as it is tested first.
    std::optional<std::string> repeated;
    auto parsed = json_util::parse(text, [&](int, std::string_view key) {
        if (!repeated) repeated = std::string(key);
    });
    if (!parsed) return Unexpected(parsed.error());
    if (repeated) return fail("duplicate field `{}`", *repeated);
    const Json& root = *parsed;
    if (!root.is_object()) return fail("not a JSON object");

    UpdateManifest manifest;
    auto version = required_text(root, "version");
    if (!version) return Unexpected(version.error());
    manifest.version = std::move(*version);
    auto notes = optional_text(root, "release_notes");
    if (!notes) return Unexpected(notes.error());
    manifest.release_notes = std::move(*notes);

    const auto assets = root.find("assets");
    if (assets == root.end()) return fail("missing field `assets`");
    if (!assets->is_object()) return fail("`assets` is not an object");
    // One malformed asset fails the whole manifest, even when it belongs to a platform this build
    // does not install.
    for (const auto& [platform, entry] : assets->items()) {
        if (!entry.is_object()) return fail("asset `{}` is not an object", platform);
        Asset asset;
        auto url = required_text(entry, "url");
        if (!url) return fail("asset `{}`: {}", platform, url.error());
        auto sha256 = required_text(entry, "sha256");
        if (!sha256) return fail("asset `{}`: {}", platform, sha256.error());
        auto signature = optional_text(entry, "signature");
        if (!signature) return fail("asset `{}`: {}", platform, signature.error());
        asset.url = std::move(*url);
        asset.sha256 = std::move(*sha256);
        // A missing signature does not stop the reading; it is stored as empty text, which
        // `verify_signature` refuses.
        asset.signature = signature->value_or("");
        manifest.assets.emplace(platform, std::move(asset));
    }
    return manifest;
}

// Signer and client must build the same bytes, including the final newline. Any change to this
// wording makes existing signatures fail.
std::string signed_text(std::string_view version, std::string_view platform,
                        std::string_view sha256) {
    return fmt::format("skarnvelde release\nversion {}\nplatform {}\nsha256 {}\n", version,
                       platform, sha256);
}

Result<void> verify_signature(const Asset& asset, std::string_view version,
                              std::string_view platform, const PublicKey& key) {
    if (asset.signature.empty()) return fail("no signature");
    // An Ed25519 signature has 64 bytes, so 128 digits are expected.
    auto signature = from_hex(asset.signature, crypto_sign_BYTES);
    if (!signature) return fail("malformed signature");
    // sodium_init returns 1 when the library is already running, so repeated calls are fine and
    // only a negative result is a failure.
    if (sodium_init() < 0) return fail("the signature library cannot start");
    const std::string message = signed_text(version, platform, asset.sha256);
    if (crypto_sign_verify_detached(reinterpret_cast<const unsigned char*>(signature->data()),
                                    reinterpret_cast<const unsigned char*>(message.data()),
                                    message.size(), key.data()) != 0)
        return fail("signature does not match the release key");
    return {};
}

// The required size of 32 bytes equals the size of `PublicKey`, so the copy fills the array
// exactly.
Result<PublicKey> read_public_key(std::string_view hex) {
    auto bytes = from_hex(hex, crypto_sign_PUBLICKEYBYTES);
    if (!bytes) return Unexpected(bytes.error());
    PublicKey key{};
    std::copy(bytes->begin(), bytes->end(), key.begin());
    return key;
}

std::string to_hex(std::string_view bytes) {
    static constexpr char digits[] = "0123456789abcdef";
    std::string out;
    out.reserve(bytes.size() * 2);
    for (const char c : bytes) {
        // char may be signed; without the cast, bytes from 0x80 up would give negative indexes.
        // 0xAF gives 10 and 15, written as "af".
        const auto b = static_cast<unsigned char>(c);
        out.push_back(digits[b >> 4]);
        out.push_back(digits[b & 15]);
    }
    return out;
}

} // namespace update
