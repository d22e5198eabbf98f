#include "dist_files.hpp"
#include "util/files.hpp"

#include <algorithm>
#include <gtest/gtest.h>
#include <string>

namespace webmap_dist_files_test {

#ifdef SV_WEBMAP_DIST_DIR
// The compiled-in files are the built ones, byte for byte, sorted by name for a binary search,
// and the page names the other two.
TEST(WebmapDistFiles, CompiledInAsBuilt) {
    const auto files = webmap::dist_files();
    ASSERT_EQ(files.size(), 3u);
    EXPECT_TRUE(std::is_sorted(files.begin(), files.end(),
                               [](const auto& a, const auto& b) { return a.name < b.name; }));
    for (const auto& f : files) {
        SCOPED_TRACE(std::string(f.name));
        const auto on_disk = files::read_all(std::filesystem::path(SV_WEBMAP_DIST_DIR) / f.name);
        ASSERT_TRUE(on_disk.has_value()) << on_disk.error();
        EXPECT_EQ(f.bytes, *on_disk);
    }
    EXPECT_EQ(files[0].name, "index.html");
    EXPECT_NE(files[0].bytes.find(R"(href="/webmap-c26ff6692ae60930.js")"), std::string::npos);
    EXPECT_NE(files[0].bytes.find(R"(await init("/webmap-c26ff6692ae60930_bg.wasm"))"),
              std::string::npos);
    EXPECT_EQ(files[2].name, "webmap-c26ff6692ae60930_bg.wasm");
    EXPECT_EQ(files[2].bytes.substr(0, 4), std::string_view("\0asm", 4));
}
#else
TEST(WebmapDistFiles, NoneWithoutTheClient) {
    EXPECT_TRUE(webmap::dist_files().empty());
}
#endif

} // namespace webmap_dist_files_test
