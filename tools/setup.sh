#!/usr/bin/env bash
# Installs everything the build, the program and the tests need on Debian 12.
# Idempotent: packages already present are left alone; the npm trees come from committed lock files.
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)

packages=(
  build-essential cmake ninja-build pkg-config git clang-14 libclang-rt-14-dev lld-14 clang-format
  libgtest-dev libgmock-dev libbenchmark-dev
  libimgui-dev libstb-dev libsdl2-dev libfreetype-dev libgl-dev libgl1-mesa-dri mesa-utils xvfb xauth imagemagick
  fonts-inter fonts-jetbrains-mono fonts-dejavu-core
  nlohmann-json3-dev libspdlog-dev libfmt-dev
  libcurl4-openssl-dev libcpp-httplib-dev libboost-dev libssl-dev libsodium-dev
  libserialport-dev socat libpugixml-dev
  libproj-dev proj-data libgeographiclib-dev
  libpng-dev libturbojpeg0-dev libjpeg62-turbo-dev libtiff-dev
  zlib1g-dev libzstd-dev libbz2-dev liblzma-dev
  libsecret-1-dev gnome-keyring libsecret-tools dbus dbus-x11
  gstreamer1.0-plugins-bad gstreamer1.0-plugins-base gstreamer1.0-tools gstreamer1.0-nice
  libgstreamer-plugins-bad1.0-dev libgstreamer1.0-dev libnice-dev
  libv4l-dev ffmpeg
  zenity
  emscripten chromium dpkg-dev
)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
# Node.js and npm may come from another repository; only add Debian's when neither is there.
command -v node >/dev/null || missing+=(nodejs)
command -v npm >/dev/null || missing+=(npm)
if ((${#missing[@]})); then
  SUDO=""; [ "$(id -u)" -eq 0 ] || SUDO="sudo"
  export DEBIAN_FRONTEND=noninteractive
  $SUDO apt-get update -q
  $SUDO apt-get install -y -q --no-install-recommends "${missing[@]}"
fi

# The browser map client's Dear ImGui 1.86: the sources of Debian's own imgui package (the same
# release the station links), fetched through the machine's own package sources and unpacked
# outside the checkout where webmap/CMakeLists.txt looks.
bash "$here/imgui_sources.sh"

# Pinned npm packages (message tables generator input and the interop peer).
if [ ! -d "$here/node_modules" ] || [ "$here/package-lock.json" -nt "$here/node_modules/.package-lock.json" ]; then
  (cd "$here" && npm ci --no-audit --no-fund --loglevel=error)
fi
