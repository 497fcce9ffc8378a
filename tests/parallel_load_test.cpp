// The load on many threads against the load on one: every run is made with one thread
// and again with several threads and chunks so small that fixtures cross many chunk
// edges, and standard output, exit status and export must be the same bytes (only
// the local time a line was read may differ).

#include "load/pipeline.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <regex>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "e2e_util.hpp"
#include "gzip_util.hpp"
#include "io_fault_shim.hpp"

namespace {

struct Setting {
    const char* threads;
    std::string chunk_bytes;  // empty: the default
};

// Chunks far shorter than a line put an edge inside nearly every line; 4096 bytes
// hold many lines each.
const Setting PARALLEL_SETTINGS[] = {{"2", "7"}, {"5", "61"}, {"3", "4096"}, {"16", "509"}};

e2e::RunResult run_with(const Setting& setting, const std::vector<std::string>& args)
{
    setenv("VARNOTEK_THREADS", setting.threads, 1);
    if (!setting.chunk_bytes.empty())
        setenv("VARNOTEK_CHUNK_BYTES", setting.chunk_bytes.c_str(), 1);
    else
        unsetenv("VARNOTEK_CHUNK_BYTES");
    e2e::RunResult result = e2e::run_varnotek(args);
    unsetenv("VARNOTEK_THREADS");
    unsetenv("VARNOTEK_CHUNK_BYTES");
    return result;
}

// The export with the time of reading blanked out: it is the one field that may
// differ between two runs.
std::string comparable_export(const std::string& path)
{
    static const std::regex read_time("\"?[0-9]{4}-[0-9]{2}-[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2}\"?(\r?\n)");
    return std::regex_replace(e2e::read_file(path), read_time, "READ-TIME$1");
}

// Runs `args` with one thread, then with every parallel setting, and expects the
// same output and status each time; with `export_file`, also the same export.
// Returns the one-thread run for the caller's own checks.
e2e::RunResult expect_same_as_one_thread(const std::vector<std::string>& args, const std::string& export_file = "")
{
    e2e::RunResult one = run_with({"1", ""}, args);
    std::string one_export = export_file.empty() ? "" : comparable_export(export_file);
    for (const Setting& setting : PARALLEL_SETTINGS) {
        e2e::RunResult many = run_with(setting, args);
        std::string label = std::string("threads ") + setting.threads + ", chunk " + setting.chunk_bytes;
        EXPECT_EQ(many.out, one.out) << label;
        EXPECT_EQ(many.status, one.status) << label;
        if (!export_file.empty()) {
            EXPECT_EQ(comparable_export(export_file), one_export) << label;
        }
    }
    return one;
}

using e2e::numbered_lines;

const std::string BAD_TIMESTAMP = "198.51.100.9 - - 10/Oct/2024:13:55:36 +0000 \"GET / HTTP/1.1\" 200 1 \"-\" \"a\"\n";
const std::string BAD_AGENT = "198.51.100.9 - - [10/Oct/2024:13:55:36 +0000] \"GET / HTTP/1.1\" 200 1 \"-\" a\n";

bool contains(const std::string& text, const std::string& part)
{
    return text.find(part) != std::string::npos;
}

TEST(ParallelLoad, FileContentsGiveTheOutputOfOneThread)
{
    std::string huge_agent(3 << 20, 'u');
    static const struct {
        const char* name;
        std::string content;
        std::vector<std::string> flags;
    } cases[] = {
        // Table growth from 1000 by a tenth: many growth lines, each at its entry count.
        {"growth lines across chunk edges", numbered_lines(3100), {"-v"}},
        {"a 3 MB line across many chunks",
         numbered_lines(20) + e2e::log_line("203.0.113.1", "GET /big HTTP/1.1", 200, huge_agent) +
             numbered_lines(20, 20),
         {"-v"}},
        {"last line without a line break", numbered_lines(40).substr(0, numbered_lines(40).size() - 1), {}},
        // A cut write on a full table: the growth check runs for it, then the warning.
        {"cut-short last line", numbered_lines(1100) + "198.51.100.7 - - [10/Oct/20", {"-v"}},
        {"empty file", "", {}},
        {"filters over many chunks", numbered_lines(500), {"-f", "--status=203,!204", "--url=/n/1"}},
        // Ties by first appearance and every table's rows, whatever chunk a value's
        // first entry falls in and whichever thread merges it.
        {"report over many chunks", numbered_lines(700) + numbered_lines(300, 100), {"-r", "--top=1000"}},
        {"report of an export with filters", numbered_lines(600), {"-f", "--status=203,204", "-r", "--top=30"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        e2e::TempDir dir;
        std::vector<std::string> args = {dir.write("access.log", c.content)};
        args.insert(args.end(), c.flags.begin(), c.flags.end());
        e2e::RunResult one = expect_same_as_one_thread(args);
        EXPECT_EQ(one.status, contains(one.out, "unvollständig") ? 1 : 0) << one.out.substr(0, 2000);
    }
}

TEST(ParallelLoad, FirstBadLineInFileOrderEndsTheRun)
{
    static const struct {
        const char* name;
        std::string content;
        std::string reported;  // the line the message must show
        std::string not_reported;
    } cases[] = {
        {"bad first line of a later chunk", numbered_lines(60) + BAD_TIMESTAMP + numbered_lines(60, 60), BAD_TIMESTAMP,
         ""},
        {"bad lines in two chunks", numbered_lines(30) + BAD_TIMESTAMP + numbered_lines(300, 30) + BAD_AGENT,
         BAD_TIMESTAMP, BAD_AGENT},
        {"the later bad line first in the file", numbered_lines(5) + BAD_AGENT + numbered_lines(300, 5) + BAD_TIMESTAMP,
         BAD_AGENT, BAD_TIMESTAMP},
        // The table is full when the bad line comes: its growth check grows it first.
        {"bad line on a full table", numbered_lines(1210) + BAD_AGENT, BAD_AGENT, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        e2e::TempDir dir;
        e2e::RunResult one = expect_same_as_one_thread({dir.write("access.log", c.content), "-v"});
        EXPECT_EQ(one.status, 1);
        EXPECT_TRUE(contains(one.out, "Logeintrag: " + c.reported)) << one.out.substr(0, 2000);
        if (!c.not_reported.empty()) {
            EXPECT_FALSE(contains(one.out, c.not_reported));
        }
        EXPECT_FALSE(contains(one.out, "insgesamt geladen")) << "nothing after the bad line is printed";
    }
}

TEST(ParallelLoad, DirectoriesGiveTheOutputOfOneThread)
{
    std::string good_gz = gzip_util::gzip_member(numbered_lines(400, 1000));
    std::string corrupt_gz = gzip_util::gzip_member(numbered_lines(400, 2000));
    corrupt_gz[corrupt_gz.size() / 2] ^= 0x55;
    static const struct {
        const char* name;
        std::vector<std::pair<std::string, std::string>> files;
        int status;
    } cases[] = {
        {"a corrupt .gz between two good ones",
         {{"access.log.1", numbered_lines(300)},
          {"access.log.2.gz", corrupt_gz},
          {"access.log.3.gz", good_gz},
          {"error.log", "not read"}},
         1},
        {"the third file has a bad line while the fourth is large",
         {{"a.access.log", numbered_lines(50)},
          {"b.access.log", numbered_lines(50, 50)},
          {"c.access.log", numbered_lines(20, 100) + BAD_TIMESTAMP + numbered_lines(20, 120)},
          {"d.access.log", numbered_lines(20000, 200)}},
         1},
        {"many small files with a cut-short .gz",
         {{"access.log", numbered_lines(3)},
          {"access.log.1", ""},
          {"access.log.2.gz", good_gz.substr(0, good_gz.size() - 9)},
          {"access.log.3.gz", good_gz + "trailing junk"},
          {"access.log.4.gz", gzip_util::gzip_member("")},
          {"combined", numbered_lines(7, 7)}},
         1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        e2e::TempDir dir;
        for (const auto& [name, content] : c.files)
            dir.write("logs/" + name, content);
        e2e::RunResult one = expect_same_as_one_thread({dir.file("logs"), "-v"});
        EXPECT_EQ(one.status, c.status) << one.out;
    }
}

TEST(ParallelLoad, ExportIsTheSameBytes)
{
    e2e::TempDir dir;
    std::string log = dir.write(
        "access.log", numbered_lines(2500) + e2e::log_line("2001:db8::1", "GET /q?a=b,c&d=\\x22 HTTP/1.1", 404));
    dir.write("logs/access.log.2.gz", gzip_util::gzip_member(numbered_lines(700, 5000)));
    dir.write("logs/access.log", numbered_lines(900, 9000));
    e2e::RunResult one = expect_same_as_one_thread({log, "-e", dir.file("out")}, dir.file("out.csv"));
    EXPECT_EQ(one.status, 0) << one.out;
    one = expect_same_as_one_thread({dir.file("logs"), "-f", "--status=201,202", "-e", dir.file("out2")},
                                    dir.file("out2.csv"));
    EXPECT_EQ(one.status, 0) << one.out;
}

// ---------------------------------------------------------------------------
// Files that change while they are read.

// Each row's target, in the order of the export.
std::vector<std::string> exported_targets(const std::string& csv)
{
    static const std::regex row_shape("[^,]*,[^,]*,\"NGINX Log\",[^,]*,GET,(/n/[0-9]+),.*");
    std::vector<std::string> targets;
    std::istringstream lines(csv);
    std::string row;
    std::getline(lines, row);  // header
    while (std::getline(lines, row)) {
        std::smatch fields;
        targets.push_back(std::regex_match(row, fields, row_shape) ? fields[1].str() : "malformed: " + row);
    }
    return targets;
}

std::vector<std::string> targets_of_first(int count)
{
    std::vector<std::string> targets;
    for (int i = 0; i < count; i++)
        targets.push_back("/n/" + std::to_string(i));
    return targets;
}

// A writer appends to the file, or cuts it at a line break, when the reader first
// reaches the middle (the preloaded shim does it at that byte, every run, on whichever
// thread gets there): the lines appended are not part of this load, the cut ends it
// there with its WARNING, and the rows are exactly the whole lines read.
TEST(ParallelLoad, FileChangingWhileReadStoresOnlyWholeLines)
{
    const int lines = 60000;
    const std::string content = numbered_lines(lines);
    const size_t middle = content.find('\n', content.size() / 2) + 1;
    const int before_middle = static_cast<int>(std::count(content.begin(), content.begin() + middle, '\n'));
    for (const char* change : {"append", "truncate"}) {
        for (const Setting& setting : {Setting{"1", "1048576"}, Setting{"4", "4096"}, Setting{"16", "509"}}) {
            SCOPED_TRACE(std::string(change) + ", threads " + setting.threads + ", chunk " + setting.chunk_bytes);
            e2e::TempDir dir;
            std::string path = dir.write("access.log", content);
            std::string more = dir.write("more", numbered_lines(10, 900000));
            std::vector<std::pair<std::string, std::string>> faults = {{"VARNOTEK_SHIM_FILE", path},
                                                                       {"VARNOTEK_THREADS", setting.threads}};
            if (!setting.chunk_bytes.empty())
                faults.emplace_back("VARNOTEK_CHUNK_BYTES", setting.chunk_bytes);
            bool append = std::string_view(change) == "append";
            if (append) {
                faults.emplace_back("VARNOTEK_SHIM_APPEND_AT", std::to_string(middle));
                faults.emplace_back("VARNOTEK_SHIM_APPEND_FROM", more);
            } else {
                faults.emplace_back("VARNOTEK_SHIM_TRUNCATE_AT", std::to_string(middle));
            }
            io_fault::ShimRun r = io_fault::run_with_shim({path, "-e", dir.file("out")}, dir.file("shim.log"), faults);
            if (!r.loaded)
                GTEST_SKIP() << io_fault::SKIP_REASON;
            ASSERT_TRUE(io_fault::did(r, append ? "appended" : "truncated")) << r.log;
            int stored = append ? lines : before_middle;
            EXPECT_EQ(exported_targets(e2e::read_file(dir.file("out.csv"))), targets_of_first(stored));
            std::string count = "  -> " + std::to_string(stored) + " Einträge aus dieser Datei geladen.\n";
            std::string truncated = "WARNING: '" + path + "' wurde während des Lesens gekürzt (" +
                                    std::to_string(middle) + " von " + std::to_string(content.size()) +
                                    " Bytes gelesen)\n";
            EXPECT_TRUE(contains(r.run.out, "INFO: Lade Datei: " + path + "\n" + (append ? "" : truncated) + count))
                << r.run.out.substr(0, 2000);
            EXPECT_EQ(r.run.status, append ? 0 : 1) << r.run.out.substr(0, 2000);
        }
    }
}

}  // namespace
