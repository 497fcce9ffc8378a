#include "log_loader.hpp"

#include <gtest/gtest.h>

#include <string>

#include "e2e_util.hpp"
#include "entry_table.hpp"

namespace {

TEST(IsLogFile, NamesTakenAsPlainAccessLogs)
{
    static const struct {
        const char* name;
        int32_t want;
    } cases[] = {
        {"access.log", 1},
        {"access.log.1", 1},
        {"site.access", 1},
        {"combined", 1},
        {"redirect-www", 1},
        {"app.log", 1},
        {".access.log", 0},
        {"error.log", 0},
        {"access-error.log", 0},
        {"access.log.2.gz", 0},
        {"site.conf", 0},
        {"ACCESS.LOG", 0},
        {"", 0},
    };
    for (const auto& c : cases)
        EXPECT_EQ(is_log_file(c.name), c.want) << c.name;
}

TEST(IsDirectory, OnlyExistingDirectories)
{
    e2e::TempDir dir;
    std::string file = dir.write("f", "x");
    EXPECT_EQ(is_directory(dir.path().c_str()), 1);
    EXPECT_EQ(is_directory(file.c_str()), 0);
    EXPECT_EQ(is_directory((dir.path() + "/missing").c_str()), 0);
}

class LoadFile : public ::testing::Test {
protected:
    void SetUp() override { allocate_initial_memory(); }
    void TearDown() override { cleanup_memory(); }
    e2e::TempDir dir_;
};

TEST_F(LoadFile, LinesOfAnyLengthAreReadWhole)
{
    // Longer than the reader's initial buffer, so the buffer must grow mid-line.
    std::string huge_agent(3 << 20, 'u');
    std::string long_url = "/" + std::string(20000, 'q');
    std::string content = e2e::log_line("1.1.1.1", "GET " + long_url + " HTTP/1.1") +
                          e2e::log_line("2.2.2.2", "GET / HTTP/1.1", 200, huge_agent) + e2e::log_line("3.3.3.3");
    content.pop_back();  // the last line has no line break
    std::string path = dir_.write("access.log", content);
    ASSERT_EQ(load_log_file(path.c_str()), 1);
    ASSERT_EQ(total_entries, 3);
    EXPECT_EQ(all_entries[0].url_path, long_url.substr(0, URL_PATH_MAX));
    EXPECT_EQ(all_entries[1].user_agent, huge_agent.substr(0, USER_AGENT_MAX));
    EXPECT_EQ(all_entries[2].ip_address, "3.3.3.3");
    EXPECT_EQ(all_entries[2].user_agent, "curl/8.0");
    EXPECT_STREQ(all_entries[2].source_file, path.c_str());
}

TEST_F(LoadFile, EveryLineOfManyBuffersIsOneEntry)
{
    std::string content;
    for (int i = 0; i < 20000; i++)
        content += e2e::log_line("10.0.0." + std::to_string(i % 256), "GET /p" + std::to_string(i) + " HTTP/1.1");
    std::string path = dir_.write("access.log", content);
    ASSERT_EQ(load_log_file(path.c_str()), 1);
    ASSERT_EQ(total_entries, 20000);
    for (int i = 0; i < 20000; i += 997)
        EXPECT_EQ(all_entries[i].url_path, "/p" + std::to_string(i)) << i;
}

}  // namespace
