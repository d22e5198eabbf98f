// The pieces of this build's services that decide something on their own.
#include "app/services/services.hpp"
#include "cloud/settings.hpp"
#include "link/p2p/rendezvous.hpp"
#include "temp_dir.hpp"
#include "util/files.hpp"

#include <gtest/gtest.h>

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

} // namespace app_services_services_test
