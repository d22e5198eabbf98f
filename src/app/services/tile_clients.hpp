#pragma once
// The HTTP clients of the map's tiles: the map widget's fetcher, the offline download's clients
// and web sharing's tile route, all naming the program by its version ("skarnvelde/0.22.0").
#include "tiles/fetch.hpp"
#include "util/result.hpp"

#include <functional>
#include <memory>
#include <string>

namespace app {

// How the clients are made: libcurl (tiles/fetch_curl.hpp) in the program; tests hand in fakes.
struct TileHttp {
    std::function<std::unique_ptr<tiles::Fetcher>(const tiles::HttpOptions&)> make_fetcher;
    std::function<Result<std::unique_ptr<tiles::HttpClient>>(const tiles::HttpOptions&)>
        make_client;
};

struct TileClients {
    std::unique_ptr<tiles::Fetcher> fetcher; // the map widget's
    tiles::HttpClientFactory prefetch;       // the offline download's, one per worker
    tiles::HttpClientFactory web;            // web sharing's tile route, one per tile
};

// "skarnvelde/{version}".
std::string tile_user_agent();

TileClients tile_clients(TileHttp http);

} // namespace app
