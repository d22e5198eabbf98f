// sv_web_fd_station SOFT HARD FOLDER: the station's two web servers on loopback in a process of
// their own whose open-file limit is set to SOFT and HARD first (as `ulimit -n` does), then raised
// as the station raises it at start. It prints "limit N http PORT ws PORT" and then answers one
// line per command read from its input:
//   save    the preferences store written into FOLDER: "saved", or "failed: {reason}"
//   record  eight files opened at once in FOLDER and written, as a session recording holds them:
//           "recorded", or "failed: {reason}"
//   fds     "fds N": the descriptors the process holds
// and ends at "quit" or the end of its input. The open-files test drives it (a lowered limit can
// only be tried in a process of its own).
#include "app/services/store.hpp"
#include "util/open_files.hpp"
#include "web/http_server.hpp"
#include "web/ws_server.hpp"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fmt/format.h>
#include <fstream>
#include <iostream>
#include <string>
#include <sys/resource.h>
#include <vector>

namespace {

std::string record(const std::filesystem::path& folder) {
    std::vector<std::ofstream> files;
    for (int i = 0; i < 8; ++i) {
        files.emplace_back(folder / fmt::format("session-{}.part", i));
        if (!files.back()) return fmt::format("failed: cannot open file {}", i);
    }
    for (auto& f : files)
        f << "recorded\n";
    for (auto& f : files)
        if (!f.flush()) return "failed: cannot write";
    return "recorded";
}

std::size_t descriptors() {
    std::size_t n = 0;
    std::error_code ec;
    for (auto it = std::filesystem::directory_iterator("/proc/self/fd", ec);
         !ec && it != std::filesystem::directory_iterator(); it.increment(ec))
        ++n;
    return n;
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: sv_web_fd_station SOFT HARD FOLDER\n");
        return 2;
    }
    const rlimit wanted{std::strtoull(argv[1], nullptr, 10), std::strtoull(argv[2], nullptr, 10)};
    if (::setrlimit(RLIMIT_NOFILE, &wanted) != 0) {
        std::perror("setrlimit");
        return 2;
    }
    const std::filesystem::path folder = argv[3];
    const std::uint64_t limit = files::raise_open_file_limit();

    web::ApiServerOptions http;
    http.bind = "127.0.0.1:0";
    auto api = web::ApiServer::start(std::move(http));
    auto ws = web::WsServer::start("127.0.0.1", 0);
    if (!api || !ws) {
        std::fprintf(stderr, "start failed\n");
        return 1;
    }
    std::cout << fmt::format("limit {} http {} ws {}", limit, (*api)->port(), (*ws)->port())
              << std::endl;
    for (std::string line; std::getline(std::cin, line);) {
        if (line == "save") {
            app::KvStore store(folder / std::string(app::store_file_name));
            store.set("app_prefs", "saved under a full table");
            const auto written = store.flush();
            std::cout << (written ? std::string("saved") : "failed: " + written.error())
                      << std::endl;
        } else if (line == "record") {
            std::cout << record(folder) << std::endl;
        } else if (line == "fds") {
            std::cout << fmt::format("fds {}", descriptors()) << std::endl;
        } else if (line == "quit") {
            break;
        }
    }
    return 0;
}
