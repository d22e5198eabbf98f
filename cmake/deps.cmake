# Every third-party library comes from Debian's packages (tools/setup.sh installs them).
find_package(PkgConfig REQUIRED)
find_package(Threads REQUIRED)
find_package(nlohmann_json 3.11 REQUIRED)
find_package(fmt REQUIRED)
find_package(spdlog REQUIRED)

# Node.js runs the build-time generators (tables from the pinned npm packages under tools/).
find_program(NODE_EXECUTABLE node REQUIRED)
set(SV_NODE_MODULES ${PROJECT_SOURCE_DIR}/tools/node_modules)
if(NOT EXISTS ${SV_NODE_MODULES}/mavlink-mappings/package.json)
  message(FATAL_ERROR "tools/node_modules is missing: run tools/setup.sh first")
endif()

# Map core: tile downloads (libcurl) and tile pictures (libpng, libjpeg-turbo).
find_package(CURL REQUIRED)
find_package(PNG REQUIRED)
pkg_check_modules(TURBOJPEG REQUIRED IMPORTED_TARGET libturbojpeg)

# Parameter definitions: apm.pdef.xml reading (pugixml), built-in gzip'd copies (zlib); downloads
# use libcurl above.
find_package(pugixml REQUIRED)
find_package(ZLIB REQUIRED)

# ZIP archives (sv-core zip/): deflate through zlib above, bzip2, xz and zstd entries.
find_package(BZip2 REQUIRED)
find_package(LibLZMA REQUIRED)
find_package(zstd CONFIG REQUIRED)

if(NOT SV_BUILD_FUZZ)
  pkg_check_modules(IMGUI REQUIRED IMPORTED_TARGET imgui)
  pkg_check_modules(SDL2 REQUIRED IMPORTED_TARGET sdl2)
  find_package(OpenGL REQUIRED)
  # ImGui's FreeType font builder (in libimgui.a, not listed by imgui.pc) renders the OpenType fonts.
  pkg_check_modules(FREETYPE REQUIRED IMPORTED_TARGET freetype2)
  # Serial port listing with USB identity (the link's own I/O uses termios and poll).
  pkg_check_modules(SERIALPORT REQUIRED IMPORTED_TARGET libserialport)
  # Peer-to-peer links: GStreamer's webrtcbin (data channel) with libnice (ICE).
  pkg_check_modules(GSTWEBRTC REQUIRED IMPORTED_TARGET
    gstreamer-1.0 gstreamer-webrtc-1.0 gstreamer-sdp-1.0 nice)
  # The local web server: HTTP on cpp-httplib (a compiled library; flags from pkg-config),
  # WebSocket on Boost.Beast (headers only).
  pkg_check_modules(HTTPLIB REQUIRED IMPORTED_TARGET cpp-httplib)
  find_package(Boost 1.74 REQUIRED)
endif()

if(SV_BUILD_TESTS)
  find_package(GTest REQUIRED)
  include(GoogleTest)
  # Reference implementations the coordinate tests compare against (tests only).
  find_package(PROJ 9 CONFIG REQUIRED)
  pkg_check_modules(GEOGRAPHICLIB REQUIRED IMPORTED_TARGET geographiclib)
endif()
if(SV_BUILD_BENCH)
  find_package(benchmark REQUIRED)
endif()
# Tests and benchmarks also use cpp-httplib for their loopback stub servers and clients.
