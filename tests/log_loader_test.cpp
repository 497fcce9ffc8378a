/*
 * Drives the log loader over real files in temporary directories and compares what it leaves
 * behind: rows of an exported CSV, running totals, captured console output and the counts kept per
 * source. The tests that load allocate the shared memory first, hand an array of paths to
 * load_sources and release the memory afterwards. Two of them also switch the global
 * stdout_is_terminal for the load and put the old value back, because later tests in the same
 * process read the same global. The name and directory predicates are checked without that setup.
 */
#include "load/log_loader.hpp"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "common/console.hpp"
#include "output/csv_export.hpp"

#include "e2e_util.hpp"
#include "load/table_figures.hpp"
#include "output/report_count.hpp"
#include "parse/log_entry.hpp"

namespace {

TEST(IsLogFile, NamesTakenAsPlainAccessLogs)
{
    // The near misses matter most: a leading dot turns access.log into 0, "error" outweighs
    // "access" in access-error.log, and ACCESS.LOG shows that the match is case-sensitive.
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

// Loads `path` with an export and returns the CSV's rows (header left out).
class LoadFile : public ::testing::Test {
protected:
    void SetUp() override { allocate_initial_memory(); }
    // Runs even when an ASSERT has left the test early, so a half-written export is dropped there
    // too. After a normal load_rows the export is already finished, and abandon_export must cope
    // with that.
    void TearDown() override
    {
        abandon_export();
        cleanup_memory();
    }

    std::vector<std::vector<std::string>> load_rows(const std::string& path, LoadStatus want)
    {
        std::string base = dir_.file("out");
        // EXPECT rather than ASSERT throughout this method: an ASSERT returns without a value,
        // which does not compile in a function that returns rows.
        EXPECT_EQ(begin_export(base.c_str()), 1);
        testing::internal::CaptureStdout();
        const char* sources[] = {path.c_str()};
        EXPECT_EQ(load_sources(sources, LoadSettings{true}, totals_), want);
        EXPECT_EQ(finish_export(settle_export_name(), totals_.passed), 1);
        (void)testing::internal::GetCapturedStdout();
        std::vector<std::vector<std::string>> rows;
        std::istringstream csv(e2e::read_file(base + ".csv"));
        std::string line;
        std::getline(csv, line);
        while (std::getline(csv, line)) {
            std::vector<std::string> fields;
            std::istringstream row(line);
            // Splits at each comma and knows no quoting, so test data must keep commas out of its
            // fields. An empty field at the very end is dropped: "a,b," gives two fields.
            for (std::string field; std::getline(row, field, ',');)
                fields.push_back(field);
            rows.push_back(fields);
        }
        return rows;
    }
    e2e::TempDir dir_;
    // gtest builds a new fixture for each TEST_F, so the totals start afresh in every test.
    LoadTotals totals_;
};

// Columns of a row, in the export's order.
constexpr size_t MESSAGE = 1, IP = 3, URL = 5, AGENT = 8;

TEST_F(LoadFile, LinesOfAnyLengthAreReadWhole)
{
    // Longer than a chunk, so the reader's buffer must grow mid-line.
    std::string huge_agent(3 << 20, 'u');
    // 20001 characters with the slash. The export is expected to hold the first URL_PATH_MAX of
    // them, and the two lines that follow must still be read from their own beginning.
    std::string long_url = "/" + std::string(20000, 'q');
    std::string content = e2e::log_line("1.1.1.1", "GET " + long_url + " HTTP/1.1") +
                          e2e::log_line("2.2.2.2", "GET / HTTP/1.1", 200, huge_agent) + e2e::log_line("3.3.3.3");
    content.pop_back();  // the last line has no line break
    std::string path = dir_.write("access.log", content);
    auto rows = load_rows(path, LOAD_COMPLETE);
    ASSERT_EQ(totals_.entries, 3);
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_EQ(rows[0][URL], long_url.substr(0, URL_PATH_MAX));
    EXPECT_EQ(rows[1][AGENT], huge_agent.substr(0, USER_AGENT_MAX));
    EXPECT_EQ(rows[2][IP], "3.3.3.3");
    EXPECT_EQ(rows[2][AGENT], "curl/8.0");
    EXPECT_EQ(rows[2][MESSAGE], path);
}

TEST_F(LoadFile, EveryLineOfManyChunksIsOneEntryInOrder)
{
    std::string content;
    for (int i = 0; i < 20000; i++)
        content += e2e::log_line("10.0.0." + std::to_string(i % 256), "GET /p" + std::to_string(i) + " HTTP/1.1");
    std::string path = dir_.write("access.log", content);
    auto rows = load_rows(path, LOAD_COMPLETE);
    ASSERT_EQ(totals_.entries, 20000);
    ASSERT_EQ(rows.size(), 20000u);
    // Samples 21 rows, 0 to 19940. Each URL carries its line's number, so a line lost, doubled or
    // split at a chunk border shifts the later rows and shows up here.
    for (int i = 0; i < 20000; i += 997)
        EXPECT_EQ(rows[static_cast<size_t>(i)][URL], "/p" + std::to_string(i)) << i;
}

// On a terminal the names a walk passes over are shown escaped, as every name is: a
// file name is the attacker's text too.
TEST(DirectoryWalk, NamesPassedOverAreEscapedOnATerminal)
{
    e2e::TempDir dir;
    const std::string no_log = "shop\x1b[2Jexample";
    const std::string hidden = ".\x1b]0;owned\x07";
    const std::string exported = "access\x1b[31m.csv";
    // Each name takes another way out of the walk: no log name, hidden by its leading dot, and a
    // CSV that holds the export's own header.
    dir.write(no_log, "x\n");
    dir.write(hidden, "x\n");
    dir.write(exported, std::string(CSV_HEADER));
    allocate_initial_memory();
    int32_t was_terminal = stdout_is_terminal;
    bool was_verbose = flag_verbose;
    stdout_is_terminal = 1;
    flag_verbose = true;
    testing::internal::CaptureStdout();
    const char* sources[] = {dir.path().c_str()};
    LoadTotals totals;
    LoadStatus status = load_sources(sources, LoadSettings{}, totals);
    std::string out = testing::internal::GetCapturedStdout();
    // Built while stdout_is_terminal is still 1, so terminal_safe works under the same state as
    // the load did.
    const std::string want[] = {
        "DEBUG: Übergangen: " + terminal_safe(no_log) + " (kein Log-Name)\n",
        "DEBUG: Übergangen: " + terminal_safe(hidden) + " (versteckt)\n",
        "WARNING: Überspringe " + terminal_safe(exported) + ", eigener CSV-Export\n",
    };
    // The globals go back before the first check, so a failing check cannot carry them into
    // another test.
    stdout_is_terminal = was_terminal;
    flag_verbose = was_verbose;
    cleanup_memory();
    EXPECT_EQ(status, LOAD_COMPLETE);
    for (const std::string& line : want)
        EXPECT_NE(out.find(line), std::string::npos) << line << "in\n" << out;
    EXPECT_EQ(out.find('\x1b'), std::string::npos) << out;
    EXPECT_EQ(out.find('\x07'), std::string::npos) << out;
}

// The report lists each file as the load read it: its entries, those that passed, and
// the WARNING and ERROR lines printed for it, as printed (escaped on a terminal); the
// lines of the run around the files are no file's.
TEST(ReportSources, EachFileWithItsCountsAndWarnings)
{
    e2e::TempDir dir;
    std::string good = dir.write("access.log", e2e::numbered_lines(5));
    std::string cut = dir.write("cut\x1b.log", e2e::numbered_lines(3) + "198.51.100.7 - - [10/Oct/20");
    std::string missing = dir.file("missing.log");
    allocate_initial_memory();
    int32_t was_terminal = stdout_is_terminal;
    stdout_is_terminal = 1;
    ReportCounting counting;
    ASSERT_TRUE(start_counting(counting, 2));
    LoadSettings settings;
    settings.count_report = true;
    LoadTotals totals;
    totals.report = &counting;
    // The missing file stands in the middle: the load must go on to the third one and still keep
    // an entry for the second.
    const char* sources[] = {good.c_str(), missing.c_str(), cut.c_str()};
    testing::internal::CaptureStdout();
    LoadStatus status = load_sources(sources, settings, totals);
    // Said after the last file. If it were still credited to that file, sources[2] would hold two
    // warnings instead of one.
    say("WARNING: after the load\n");
    std::string out = testing::internal::GetCapturedStdout();
    stdout_is_terminal = was_terminal;
    cleanup_memory();
    ASSERT_TRUE(finish_counting(counting));
    EXPECT_EQ(status, LOAD_INCOMPLETE);
    ASSERT_EQ(counting.sources.size(), 3u) << out;
    EXPECT_EQ(counting.sources[0].path, good);
    EXPECT_EQ(counting.sources[0].entries, 5);
    EXPECT_EQ(counting.sources[0].passed, 5);
    EXPECT_TRUE(counting.sources[0].warnings.empty());
    EXPECT_EQ(counting.sources[1].entries, 0);
    EXPECT_EQ(counting.sources[1].warnings,
              std::vector<std::string>{"ERROR: Kann Datei '" + missing + "' nicht öffnen!"});
    EXPECT_EQ(counting.sources[2].entries, 3);
    ASSERT_EQ(counting.sources[2].warnings.size(), 1u) << out;
    EXPECT_NE(out.find(counting.sources[2].warnings[0] + "\n"), std::string::npos) << out;
    EXPECT_NE(counting.sources[2].warnings[0].find("cut\\x1B.log"), std::string::npos)
        << counting.sources[2].warnings[0];
    Report report;
    fill_report(counting, 50, report);
    // Both files number their lines from the start, so the three URLs of the second repeat those
    // of the first: 5 rows, not 8.
    EXPECT_EQ(report.tables[REPORT_URLS].rows.size(), 5u);  // /n/0 .. /n/4
    EXPECT_EQ(report.sources.size(), 3u);
}

}  // namespace
