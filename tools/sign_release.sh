#!/usr/bin/env bash
# Signs a release package for the self-update and prints the manifest that offers it:
#
#   tools/sign_release.sh SECRET_KEY.pem VERSION PACKAGE.zip URL [PLATFORM] > manifest.json
#
# SECRET_KEY.pem is the secret half of the release key (an OpenSSL Ed25519 key, never part of the
# repository); the program checks the signature against the public half built into it
# (SV_UPDATE_PUBLIC_KEY in src/update/CMakeLists.txt). The package is a ZIP holding the new
# program, named "skarnvelde", with its executable bits. PLATFORM defaults to linux-x86_64. The
# signature covers the version, the platform and the package's SHA-256 digest, in the text that
# update::signed_text writes. The public half of a key for that setting:
#
#   openssl pkey -in SECRET_KEY.pem -pubout -outform DER | tail -c 32 | xxd -p -c 64
set -euo pipefail
if [ $# -lt 4 ]; then
  sed -n '2,13p' "$0" >&2
  exit 2
fi
key=$1 version=$2 package=$3 url=$4 platform=${5:-linux-x86_64}
sha256=$(sha256sum "$package" | cut -d' ' -f1)
message=$(mktemp)
trap 'rm -f "$message"' EXIT
printf 'skarnvelde release\nversion %s\nplatform %s\nsha256 %s\n' "$version" "$platform" "$sha256" >"$message"
signature=$(openssl pkeyutl -sign -inkey "$key" -rawin -in "$message" | xxd -p -c 128)
printf '{"version":"%s","release_notes":"","assets":{"%s":{"url":"%s","sha256":"%s","signature":"%s"}}}\n' \
  "$version" "$platform" "$url" "$sha256" "$signature"
