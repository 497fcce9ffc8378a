#include "output/csv_export.hpp"

#include <gtest/gtest.h>

#include <filesystem>

#include <cstdio>
#include <random>
#include <string>

#include "e2e_util.hpp"
#include "entry_fixture.hpp"
#include "filter/filter_set.hpp"
#include "output/csv_row.hpp"
#include "parse/line_parser.hpp"

namespace {

using test_entries::at;
using test_entries::make_entry;

// Which names already name the CSV file: ".csv" at the end in any case of its letters,
// after something else; a byte that a case-folding bit mask would take for the dot is
// none.
TEST(ExportName, EndingInCsvNamesTheFile)
{
    const struct {
        std::string_view name;
        int32_t names_file;
    } cases[] = {
        {"report.csv", 1},
        {"report.CSV", 1},
        {"r.Csv", 1},
        {"dir.csv/x.csv", 1},
        {"x.csv.csv", 1},
        {".csv", 0},
        {"csv", 0},
        {"", 0},
        {"reportcsv", 0},
        {"report.csv.", 0},
        {"report.csvx", 0},
        {"report.cs", 0},
        {"report csv", 0},
        {"report\x0e"
         "csv",
         0},
    };
    for (const auto& c : cases)
        EXPECT_EQ(names_csv_file(c.name), c.names_file) << c.name;
}

// The export written while loading: the rows of each chunk go out as they are
// committed, however they are cut, and the file appears only at the end.
bool no_hidden_files(const std::string& directory)
{
    // The iterator leaves out the entries . and .., so a leading dot can come only from a real
    // file, such as a working file an export left behind.
    for (const auto& entry : std::filesystem::directory_iterator(directory))
        if (entry.path().filename().string()[0] == '.')
            return false;
    return true;
}

class ExportFlow : public ::testing::Test {
protected:
    // The filters are shared by the whole process, so those set by an earlier test are dropped
    // first.
    void SetUp() override { clear_filters(); }
    // Runs after each test, also when a failed ASSERT left an export open. After finish_export or
    // an explicit abandon_export it is a further call, which has to be harmless.
    void TearDown() override { abandon_export(); }

    // Rows of entries that need quotes, minutes that change and rows of kilobytes.
    static std::string rows(int32_t count)
    {
        // A fixed seed gives the same text on each call and each run.
        std::mt19937 random(11);
        std::string out;
        CsvRowCache cache;
        for (int32_t i = 0; i < count; i++) {
            LogEntry entry = make_entry();
            // The minute moves on every 7 rows, and every third row has another zone, so its hour
            // is 11 where the others have 13. The shared cache therefore has to switch often.
            entry.time = at(10, 10, 2024, 13, (i / 7) % 60, i % 60, i % 3 == 0 ? 120 : 0);
            std::string url = "/page/" + std::to_string(i);
            // About one row in ten grows by up to 2999 letters, and about one in six needs quotes.
            if (random() % 10 == 0)
                url.append(random() % 3000, 'q');
            if (random() % 6 == 0)
                url.append("?a=\"1\",b");
            entry.url_path = url;
            std::string row(csv_row_bound(entry, cache), '\0');
            // The string starts at the bound and is cut to the bytes written, before url goes out
            // of scope and leaves the entry's view dangling.
            row.resize(static_cast<size_t>(write_csv_row(row.data(), entry, cache) - row.data()));
            out += row;
        }
        return out;
    }
};

TEST_F(ExportFlow, PiecesOfAnySizeGiveTheSameFile)
{
    std::string all = rows(2000);
    for (size_t piece : {size_t{1} << 30, size_t{4096}, size_t{7}}) {
        e2e::TempDir dir;
        std::string base = dir.file("out");
        ASSERT_EQ(begin_export(base.c_str()), 1);
        EXPECT_FALSE(std::filesystem::exists(base + ".csv")) << "the file appears only when complete";
        for (size_t at = 0; at < all.size(); at += piece)
            ASSERT_EQ(export_rows(std::string_view(all).substr(at, piece)), 1);
        testing::internal::CaptureStdout();
        EXPECT_EQ(finish_export(settle_export_name(), 2000), 1);
        std::string out = testing::internal::GetCapturedStdout();
        EXPECT_TRUE(e2e::read_file(base + ".csv") == std::string(CSV_HEADER) + all) << piece;
        EXPECT_NE(out.find("INFO: 2000 Einträge exportiert.\n"), std::string::npos) << out;
        EXPECT_TRUE(no_hidden_files(dir.path())) << piece;
    }
}

TEST_F(ExportFlow, NothingPassingGivesTheHeader)
{
    e2e::TempDir dir;
    std::string base = dir.file("out");
    ASSERT_EQ(begin_export(base.c_str()), 1);
    testing::internal::CaptureStdout();
    EXPECT_EQ(finish_export(settle_export_name(), 0), 1);
    (void)testing::internal::GetCapturedStdout();
    EXPECT_EQ(e2e::read_file(base + ".csv"), CSV_HEADER);
}

TEST_F(ExportFlow, AbandonedExportLeavesNoFileAndKeepsTheOldOne)
{
    e2e::TempDir dir;
    std::string base = dir.file("out");
    std::string old = dir.write("out.csv", "earlier export\n");
    ASSERT_EQ(begin_export(base.c_str()), 1);
    ASSERT_EQ(export_rows(rows(10)), 1);
    abandon_export();
    EXPECT_EQ(e2e::read_file(old), "earlier export\n");
    EXPECT_TRUE(no_hidden_files(dir.path()));
}

}  // namespace
