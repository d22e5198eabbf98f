// The saved cloud settings.
#include "cloud/settings.hpp"
#include "temp_dir.hpp"
#include "util/files.hpp"

#include <gtest/gtest.h>

namespace cloud_settings_test {

class CloudDir : public ::testing::Test {
protected:
    void write_settings(const std::string& text) {
        std::filesystem::create_directories(dir_.path() / "skarnvelde");
        ASSERT_TRUE(files::write_atomic(dir_.path() / "skarnvelde" / "cloud.json", text, false));
    }
    test_support::TempDir dir_;
    test_support::ScopedEnv data_home_{"XDG_DATA_HOME", dir_.path().c_str()};
};

TEST_F(CloudDir, SettingsLoadNeverFails) {
    EXPECT_EQ(cloud::CloudSettings::load().api_url, ""); // no file
    struct Case {
        const char* text;
        const char* api_url;
    };
    const Case cases[] = {
        {R"({"api_url":"https://c.example.com"})", "https://c.example.com"},
        {R"({"api_url":"https://c.example.com","email":"x"})", "https://c.example.com"},
        {R"({})", ""},
        {R"({"api_url":5})", ""},
        // A key of the account that is not a string spoils the whole file.
        {R"({"api_url":"https://c.example.com","last_user_id":7})", ""},
        {R"([1,2])", ""},
        {"not json", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        write_settings(c.text);
        EXPECT_EQ(cloud::CloudSettings::load().api_url, c.api_url);
    }
    write_settings(R"({"api_url":"https://c.example.com","last_email":"op@example.com",)"
                   R"("last_user_id":"u-1"})");
    const auto full = cloud::CloudSettings::load();
    EXPECT_EQ(full.last_email, "op@example.com");
    EXPECT_EQ(full.last_user_id, "u-1");
    write_settings(R"({"last_email":"op@example.com"})");
    EXPECT_EQ(cloud::CloudSettings::load().last_user_id, ""); // missing: empty

    EXPECT_EQ(cloud::CloudSettings{" \t https://c.example.com/ \n"}.api_url_or_default(),
              "https://c.example.com/");
    EXPECT_EQ(cloud::CloudSettings{"  "}.api_url_or_default(), cloud::default_api_url);
    EXPECT_TRUE(std::string(cloud::default_api_url).starts_with("https://"));
}

TEST_F(CloudDir, SettingsFileFormat) {
    cloud::CloudSettings::save({"https://c.example.com//", "op@example.com", "u-1"});
    const auto text = files::read_all(dir_.path() / "skarnvelde" / "cloud.json");
    ASSERT_TRUE(text);
    EXPECT_EQ(*text, "{\n"
                     "  \"api_url\": \"https://c.example.com//\",\n"
                     "  \"last_email\": \"op@example.com\",\n"
                     "  \"last_user_id\": \"u-1\"\n"
                     "}");
    const auto back = cloud::CloudSettings::load();
    EXPECT_EQ(back.api_url, "https://c.example.com//");
    EXPECT_EQ(back.last_email, "op@example.com");
    EXPECT_EQ(back.last_user_id, "u-1");

    // Empty fields are written too; the file is replaced.
    cloud::CloudSettings::save({});
    EXPECT_EQ(*files::read_all(dir_.path() / "skarnvelde" / "cloud.json"),
              "{\n  \"api_url\": \"\",\n  \"last_email\": \"\",\n  \"last_user_id\": \"\"\n}");

    // A key given twice spoils the whole file.
    write_settings(R"({"api_url":"https://a","api_url":"https://b","last_email":"x"})");
    EXPECT_EQ(cloud::CloudSettings::load().last_email, "");
}

TEST(CloudSettingsPath, NoDataFolderNoFile) {
    test_support::TempDir cwd;
    const auto old = std::filesystem::current_path();
    std::filesystem::current_path(cwd.path());
    {
        test_support::ScopedEnv data("XDG_DATA_HOME", nullptr);
        test_support::ScopedEnv home("HOME", nullptr);
        EXPECT_FALSE(cloud::CloudSettings::path());
        cloud::CloudSettings::save({"https://c", "op@example.com", "u"});
        EXPECT_EQ(cloud::CloudSettings::load().api_url, "");
    }
    EXPECT_TRUE(std::filesystem::is_empty(cwd.path())); // nothing in the current folder
    std::filesystem::current_path(old);
}

} // namespace cloud_settings_test
