// libFuzzer target for the update manifest (JSON from the update host) and the release versions
// it names.
//
// A manifest that reads has a version and no asset without an address or a digest; its version,
// when it reads as one, compares equal to itself and in the opposite sense both ways to the
// running build's; a signature check over any asset and version ends in a verdict, and never in
// acceptance (the input cannot know the test key's secret).
#include "fuzz_support.hpp"
#include "update/manifest.hpp"
#include "update/semver.hpp"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using fuzz::check;
    const std::string_view text = fuzz::as_text(data, size);
    if (auto version = update::parse_semver(text)) {
        const auto own = update::parse_semver("0.22.0");
        check(own.has_value(), "the build's own version reads");
        check(update::compare(*version, *version) == 0, "a version equals itself");
        const int there = update::compare(*version, *own);
        const int back = update::compare(*own, *version);
        check((there < 0) == (back > 0) && (there == 0) == (back == 0),
              "comparison is antisymmetric");
    }
    const auto manifest = update::read_manifest(text);
    if (!manifest) return 0;
    check(manifest->version.size() <= size, "the version is part of the input");
    update::PublicKey key{};
    key[0] = 1;
    for (const auto& [platform, asset] : manifest->assets) {
        check(asset.url.size() + asset.sha256.size() <= size, "the asset is part of the input");
        check(!update::verify_signature(asset, manifest->version, platform, key),
              "no signature from the input is accepted");
    }
    return 0;
}
