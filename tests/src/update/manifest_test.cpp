// The manifest reader and the release signature: what is refused, and what a signature binds.
#include "release_signing.hpp"
#include "update/manifest.hpp"

#include <gtest/gtest.h>

namespace update_manifest_test {

namespace {

// Each row is read on its own; an empty error means the text must be accepted. Release notes, a
// signature and unknown keys such as `other` are optional, while `version`, `assets`, and each
// asset's `url` and `sha256` are needed. A repeated key is refused at the top, in an asset and
// among the platforms, so that neither of two competing values is picked silently.
TEST(UpdateManifest, ReadsWhatItNeedsAndRefusesTheRest) {
    struct Case {
        const char* name;
        std::string text;
        std::optional<std::string> error; // none: read
    };
    const std::string asset = R"({"url":"https://h/p.zip","sha256":"ab","signature":"cd"})";
    const Case cases[] = {
        {"whole",
         R"({"version":"1.0.0","release_notes":"n","assets":{"linux-x86_64":)" + asset +
             R"(},"other":[1]})",
         std::nullopt},
        {"no notes, no signature", R"({"version":"1.0.0","assets":{"x":{"url":"u","sha256":"s"}}})",
         std::nullopt},
        {"no assets", R"({"version":"1.0.0"})", "missing field `assets`"},
        {"no version", R"({"assets":{}})", "missing field `version`"},
        {"version not text", R"({"version":1,"assets":{}})", "`version` is not a string"},
        {"assets not an object", R"({"version":"1.0.0","assets":[]})", "`assets` is not an object"},
        {"asset without url", R"({"version":"1.0.0","assets":{"x":{"sha256":"s"}}})",
         "asset `x`: missing field `url`"},
        {"signature not text",
         R"({"version":"1.0.0","assets":{"x":{"url":"u","sha256":"s","signature":5}}})",
         "asset `x`: `signature` is not a string"},
        {"key twice at the top", R"({"version":"1.0.0","version":"9.0.0","assets":{}})",
         "duplicate field `version`"},
        {"key twice in an asset",
         R"({"version":"1.0.0","assets":{"x":{"url":"u","url":"v","sha256":"s"}}})",
         "duplicate field `url`"},
        {"platform twice",
         R"({"version":"1.0.0","assets":{"x":{"url":"u","sha256":"s"},"x":{"url":"v","sha256":"s"}}})",
         "duplicate field `x`"},
        {"not an object", R"(["version"])", "not a JSON object"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto m = update::read_manifest(c.text);
        // The ASSERT checks end the whole test at the first row that goes the wrong way, since
        // reading the error of a success, or the value of a failure, would make no sense.
        if (c.error) {
            ASSERT_FALSE(m);
            EXPECT_EQ(m.error(), *c.error);
        } else {
            ASSERT_TRUE(m) << m.error();
        }
    }
    // The table compares errors only, so the first row is read again for its values; it must stay
    // the complete one.
    auto whole = update::read_manifest(cases[0].text);
    ASSERT_TRUE(whole);
    EXPECT_EQ(whole->version, "1.0.0");
    EXPECT_EQ(whole->release_notes, "n");
    EXPECT_EQ(whole->assets.at("linux-x86_64"), (update::Asset{"https://h/p.zip", "ab", "cd"}));
    // A second document after the first is refused too, so trailing text cannot ride along.
    EXPECT_FALSE(update::read_manifest("{}{}"));
}

// Starting from one correctly signed asset, each row changes a single input of the verification.
// Version, platform, digest and key all have to agree with what was signed; the URL does not.
TEST(UpdateManifest, ASignatureBindsVersionPlatformAndDigest) {
    const test_support::ReleaseKey key;
    // The argument gives a key pair different from the default one, which the "other key" row
    // depends on.
    const test_support::ReleaseKey other(9);
    const update::Asset good = key.asset("https://h/p.zip", "package bytes", "1.0.0");
    struct Case {
        const char* name;
        update::Asset asset;
        std::string version;
        std::string platform;
        update::PublicKey key;
        std::optional<std::string> error;
    };
    update::Asset unsigned_asset = good;
    // An empty signature has its own error, apart from one that is present but unreadable.
    unsigned_asset.signature.clear();
    update::Asset short_sig = good;
    // One digit less leaves an odd number of hexadecimal digits.
    short_sig.signature.pop_back();
    update::Asset not_hex = good;
    // The length stays right here, so only the character can be the reason for the refusal.
    not_hex.signature[0] = 'x';
    update::Asset other_digest = good;
    // This is a well-formed digest, so the refusal must come from the signature check and not from
    // reading the digest.
    other_digest.sha256 = test_support::sha256_hex("other bytes");
    update::Asset moved = good;
    moved.url = "https://elsewhere/p.zip"; // the address is not signed: the digest pins the bytes
    const std::string mismatch = "signature does not match the release key";
    const Case cases[] = {
        {"as signed", good, "1.0.0", "linux-x86_64", key.public_key, std::nullopt},
        {"other address", moved, "1.0.0", "linux-x86_64", key.public_key, std::nullopt},
        {"missing", unsigned_asset, "1.0.0", "linux-x86_64", key.public_key, "no signature"},
        {"too short", short_sig, "1.0.0", "linux-x86_64", key.public_key, "malformed signature"},
        {"not hexadecimal", not_hex, "1.0.0", "linux-x86_64", key.public_key,
         "malformed signature"},
        {"other key", good, "1.0.0", "linux-x86_64", other.public_key, mismatch},
        {"passed off as a newer release", good, "1.0.1", "linux-x86_64", key.public_key, mismatch},
        {"moved to another platform", good, "1.0.0", "macos-arm64", key.public_key, mismatch},
        {"other package", other_digest, "1.0.0", "linux-x86_64", key.public_key, mismatch},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto ok = update::verify_signature(c.asset, c.version, c.platform, c.key);
        if (c.error) {
            ASSERT_FALSE(ok);
            EXPECT_EQ(ok.error(), *c.error);
        } else {
            EXPECT_TRUE(ok) << ok.error();
        }
    }
}

TEST(UpdateManifest, PublicKeysReadFromHex) {
    const test_support::ReleaseKey key;
    // `to_hex` takes text, hence the cast of the raw key bytes to `char`.
    const std::string hex = update::to_hex(std::string_view(
        reinterpret_cast<const char*>(key.public_key.data()), key.public_key.size()));
    auto read = update::read_public_key(hex);
    ASSERT_TRUE(read) << read.error();
    EXPECT_EQ(*read, key.public_key);
    // One byte too few, one byte too many, and the right length with two digits that are not
    // hexadecimal are all refused.
    EXPECT_FALSE(update::read_public_key(hex.substr(2)));
    EXPECT_FALSE(update::read_public_key(hex + "00"));
    EXPECT_FALSE(update::read_public_key("zz" + hex.substr(2)));
}

} // namespace

} // namespace update_manifest_test
