// The pieces of the program's services that decide something on their own.
#include "app/services/services.hpp"
#include "app/services/tile_clients.hpp"
#include "app/services/version.hpp"
#include "cloud/settings.hpp"
#include "link/p2p/rendezvous.hpp"
#include "temp_dir.hpp"
#include "util/files.hpp"
#include "web/routes.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace app_services_services_test {

TEST(RendezvousBase, CloudServerUnlessTheEnvironmentNamesOne) {
    test_support::TempDir dir;
    test_support::ScopedEnv data_home("XDG_DATA_HOME", dir.path().c_str());
    test_support::ScopedEnv no_override(p2p::rendezvous_env, nullptr);
    const auto settings = dir.path() / "skarnvelde" / cloud::settings_file_name;
    std::filesystem::create_directories(settings.parent_path());

    ASSERT_TRUE(
        files::write_atomic(settings, R"({"api_url":"  https://cloud.example.com  "})", false));
    EXPECT_EQ(app::rendezvous_base(), "https://cloud.example.com");
    {
        test_support::ScopedEnv env(p2p::rendezvous_env, "http://127.0.0.1:9/");
        EXPECT_EQ(app::rendezvous_base(), "http://127.0.0.1:9/");
    }
    // Read anew on every call.
    ASSERT_TRUE(files::write_atomic(settings, "{}", false));
    EXPECT_EQ(app::rendezvous_base(), cloud::default_api_url);
}

// The map's requests, the offline download's and web sharing's tile route all name the program by
// its version.
TEST(TileClients, EveryTileRequestCarriesTheProgramsVersion) {
    std::vector<tiles::HttpOptions> fetchers;
    std::vector<tiles::HttpOptions> clients;
    app::TileClients made = app::tile_clients({
        .make_fetcher = [&](const tiles::HttpOptions& options) -> std::unique_ptr<tiles::Fetcher> {
            fetchers.push_back(options);
            return nullptr;
        },
        .make_client =
            [&](const tiles::HttpOptions& options) -> Result<std::unique_ptr<tiles::HttpClient>> {
            clients.push_back(options);
            return fail("no client here");
        },
    });
    ASSERT_TRUE(made.prefetch && made.web);
    EXPECT_FALSE(made.prefetch());
    EXPECT_FALSE(made.web());
    const std::string agent = fmt::format("skarnvelde/{}", version::number);
    ASSERT_EQ(fetchers.size(), 1u);
    EXPECT_EQ(fetchers[0].user_agent, agent);
    ASSERT_EQ(clients.size(), 2u);
    EXPECT_EQ(clients[0].user_agent, agent); // the offline download
    EXPECT_EQ(clients[1].user_agent, agent); // web sharing
    EXPECT_EQ(clients[1].timeout, web::tile_fetch_timeout);
}

// Every member is required: an empty one is named, and the program's own services leave none out
// (the window adds only its textures).
TEST(Services, MissingNamesEveryEmptyMember) {
    using Names = std::vector<std::string_view>;
    EXPECT_EQ(app::Services{}.missing(),
              (Names{"list_ports", "start_native", "update", "cloud", "proxy", "web", "kml",
                     "video", "joystick", "make_dialogs", "open_path", "open_url", "elrs_fix"}));
    EXPECT_TRUE(app::Services::standard().missing().empty());
}

} // namespace app_services_services_test
