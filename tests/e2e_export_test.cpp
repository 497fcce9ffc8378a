#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <regex>
#include <string>
#include <vector>

#include "e2e_util.hpp"
#include "io_fault_shim.hpp"
#include "output/csv_row.hpp"
#include "parse/log_entry.hpp"
#include "reference_csv.hpp"

namespace {

const std::string RELEASE_LINE =
    "\nDEBUG: " + std::to_string(INITIAL_ENTRIES * TABLE_RECORD_BYTES) + " Bytes Speicher werden freigegeben\n";
const std::string PROMPT = "Dateiname für Timesketch-Export eingeben (ohne .csv): ";
const std::string HEADER(CSV_HEADER);

std::string loaded_lines(const std::string& log, int count)
{
    return "\nVARNOTEK\nINFO: Lade Datei: " + log + "\n  -> " + std::to_string(count) +
           " Einträge aus dieser Datei geladen.\nINFO: Erfolgreich " + std::to_string(count) +
           " Einträge insgesamt geladen.\n";
}

std::string exported_lines(const std::string& file, int rows = 1)
{
    return "\nINFO: Schreibe Datei " + file +
           "...\nINFO: Logeinträge erfolgreich als Timesketch-kompatible CSV-Datei nach '" + file + "' exportiert.\n" +
           "INFO: " + std::to_string(rows) + " Einträge exportiert.\n";
}

// Every name in the directory, hidden ones and those in sub-directories included.
std::vector<std::string> listing(const e2e::TempDir& dir)
{
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(dir.path()))
        names.push_back(std::filesystem::relative(entry.path(), dir.path()).string());
    std::sort(names.begin(), names.end());
    return names;
}

e2e::RunSetup in_dir(const e2e::TempDir& dir, const std::string& stdin_text = "")
{
    e2e::RunSetup setup;
    setup.cwd = dir.path();
    setup.stdin_text = stdin_text;
    setup.stdin_closed = stdin_text.empty();
    return setup;
}

TEST(ExportRun, NameRulesAndConsoleOutput)
{
    static const struct {
        const char* name;
        std::vector<std::string> options;  // after the log file
        std::string stdin_text;
        std::string file;  // relative to the working directory
        bool prompted;
    } cases[] = {
        {"name given", {"-e", "out"}, "", "out.csv", false},
        {"a name ending in .csv names the file", {"-e", "report.csv"}, "", "report.csv", false},
        {"in any case of its letters", {"-e", "report.CSV"}, "", "report.CSV", false},
        {"one suffix only is taken", {"-e", "x.csv.csv"}, "", "x.csv.csv", false},
        {".csv alone is no name of a file", {"-e", ".csv"}, "", ".csv.csv", false},
        {"a name ending in csv without its dot", {"-e", "reportcsv"}, "", "reportcsv.csv", false},
        {"name with a directory", {"-e", "sub/out"}, "", "sub/out.csv", false},
        {"name cut to 89 characters", {"-e", std::string(100, 'n')}, "", std::string(89, 'n') + ".csv", false},
        {"filters before the name", {"-f", "--status=200", "-e", "late"}, "", "late.csv", false},
        {"no name asks", {"-e"}, "asked\n", "asked.csv", true},
        {"next option is no name", {"-e", "-f"}, "asked\n", "asked.csv", true},
        {"prompt reads one word", {"-e"}, "  first second\n", "first.csv", true},
        {"a typed name ending in .csv names the file", {"-e"}, "typed.Csv\n", "typed.Csv", true},
        {"prompt word cut to 90", {"-e"}, std::string(95, 'w') + "\n", std::string(90, 'w') + ".csv", true},
    };
    const std::string log = e2e::log_line();
    for (const auto& c : cases) {
        e2e::TempDir dir;
        dir.write("access.log", log);
        std::filesystem::create_directory(dir.file("sub"));
        std::vector<std::string> args = {"access.log"};
        args.insert(args.end(), c.options.begin(), c.options.end());

        e2e::RunResult result = e2e::run_varnotek(args, in_dir(dir, c.stdin_text));
        EXPECT_EQ(result.status, 0) << c.name;
        EXPECT_EQ(result.out,
                  loaded_lines("access.log", 1) + (c.prompted ? PROMPT : "") + exported_lines(c.file) + RELEASE_LINE)
            << c.name;
        std::string csv = e2e::read_file(dir.file(c.file));
        EXPECT_EQ(csv.substr(0, HEADER.size()), HEADER) << c.name;
        EXPECT_EQ(std::count(csv.begin(), csv.end(), '\n'), 2) << c.name;
        std::vector<std::string> expected_names = {"access.log", "sub"};
        expected_names.push_back(c.file);
        std::sort(expected_names.begin(), expected_names.end());
        EXPECT_EQ(listing(dir), expected_names) << c.name << ": only the export is added";
    }
}

TEST(ExportRun, OptionAfterDashEIsStillActive)
{
    e2e::TempDir dir;
    dir.write("logs/access.log", e2e::log_line());
    e2e::RunResult result = e2e::run_varnotek({"logs", "-e", "-v"}, in_dir(dir, "asked\n"));
    EXPECT_EQ(result.status, 0);
    EXPECT_NE(result.out.find("DEBUG: Verzeichnis erkannt: logs\n"), std::string::npos) << result.out;
    EXPECT_NE(result.out.find(PROMPT + exported_lines("asked.csv")), std::string::npos) << result.out;
    EXPECT_EQ(e2e::read_file(dir.file("asked.csv")).substr(0, HEADER.size()), HEADER);
}

TEST(ExportRun, AbsoluteNameIgnoresTheWorkingDirectory)
{
    e2e::TempDir dir;
    e2e::TempDir elsewhere;
    dir.write("access.log", e2e::log_line());
    std::string base = elsewhere.file("abs");
    e2e::RunResult result = e2e::expect_same_as_reference({"access.log", "-e", base}, in_dir(dir));
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.out, loaded_lines("access.log", 1) + exported_lines(base + ".csv") + RELEASE_LINE);
    EXPECT_EQ(listing(elsewhere), std::vector<std::string>{"abs.csv"});
}

// "-e" first: the source is the default directory and the next argument the name.
// Missing, the default source is read by nobody, and no empty export stands in for it.
TEST(ExportRun, DashEFirstTakesTheNameForTheDefaultSource)
{
    if (std::filesystem::exists("/var/log/nginx"))
        GTEST_SKIP() << "this host has a /var/log/nginx; its content is unknown";
    e2e::TempDir dir;
    e2e::RunResult result = e2e::expect_same_as_reference({"-e", "access.log"}, in_dir(dir));
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.out,
              "\nVARNOTEK\nERROR: Kann Datei '/var/log/nginx/' nicht öffnen!\n"
              "INFO: Erfolgreich 0 Einträge insgesamt geladen.\n"
              "ERROR: Export nicht geschrieben, da keine Quelle gelesen werden konnte\n" +
                  RELEASE_LINE);
    EXPECT_EQ(listing(dir), std::vector<std::string>{});
}

// When no source could be read at all (every one an open or listing error) no export
// is written, named or asked for, and an earlier one stays; a source that was read
// and matched nothing still gives the header.
TEST(ExportRun, NothingReadWritesNoExport)
{
    const std::string earlier = "datetime,message\nearlier\n";
    const std::string no_source = "ERROR: Export nicht geschrieben, da keine Quelle gelesen werden konnte\n";
    struct Case {
        std::string name;
        std::vector<std::string> args;
        bool written;
    };
    const Case cases[] = {
        {"a mistyped path", {"typo_path", "-e", "case"}, false},
        {"two sources, neither there", {"typo_path", "gone/", "-e", "case"}, false},
        {"a directory that cannot be listed", {"locked", "-e", "case"}, false},
        {"a directory whose only log cannot be opened", {"unreadable", "-e", "case"}, false},
        {"the prompt is not shown", {"typo_path", "-e"}, false},
        {"one source read beside one missing", {"typo_path", "logs", "-e", "case"}, true},
        {"a window that matches nothing", {"logs", "-f", "--status=599", "-e", "case"}, true},
        {"an empty directory was read", {"empty", "-e", "case"}, true},
    };
    for (const Case& c : cases) {
        e2e::TempDir dir;
        dir.write("logs/access.log", e2e::log_line());
        dir.write("unreadable/access.log", e2e::log_line());
        std::filesystem::create_directory(dir.file("empty"));
        std::filesystem::create_directory(dir.file("locked"));
        dir.write("case.csv", earlier);
        if (geteuid() != 0) {
            chmod(dir.file("locked").c_str(), 0);
            chmod(dir.file("unreadable/access.log").c_str(), 0);
        } else if (c.name.find("cannot") != std::string::npos) {
            continue;  // root reads everything
        }
        e2e::RunResult result = e2e::run_varnotek(c.args, in_dir(dir, "asked\n"));
        chmod(dir.file("locked").c_str(), 0755);
        EXPECT_EQ(result.status, 1 - (c.written && c.name.find("missing") == std::string::npos)) << c.name;
        EXPECT_EQ(result.out.find(PROMPT), std::string::npos) << c.name;
        if (c.written) {
            EXPECT_EQ(result.out.find(no_source), std::string::npos) << c.name << "\n" << result.out;
            EXPECT_EQ(e2e::read_file(dir.file("case.csv")).substr(0, HEADER.size()), HEADER) << c.name;
        } else {
            EXPECT_TRUE(result.out.ends_with(no_source + RELEASE_LINE)) << c.name << "\n" << result.out;
            EXPECT_EQ(e2e::read_file(dir.file("case.csv")), earlier) << c.name;
            EXPECT_FALSE(std::filesystem::exists(dir.file("asked.csv"))) << c.name;
        }
        for (const std::string& name : listing(dir))
            EXPECT_NE(name.front(), '.') << c.name << ": no temporary file is left";
        if (c.args.back() != "-e")
            (void)e2e::expect_same_as_reference(c.args, in_dir(dir));
    }
}

TEST(ExportRun, NoEntriesGivesTheHeaderOnly)
{
    e2e::TempDir dir;
    dir.write("access.log", "");
    e2e::RunResult result = e2e::expect_same_as_reference({"access.log", "-e", "empty"}, in_dir(dir));
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.out, loaded_lines("access.log", 0) + exported_lines("empty.csv", 0) + RELEASE_LINE);
    EXPECT_EQ(e2e::read_file(dir.file("empty.csv")), HEADER);
}

TEST(ExportRun, RowsHoldTheLoggedValues)
{
    const std::string browser =
        "Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/537.36 (KHTML, like Gecko) \\x22quoted\\x22";
    const std::string log =
        e2e::log_line("203.0.113.5", "GET /index.html HTTP/1.1", 200, "curl/8.0", "10/Oct/2024:13:55:36 +0200") +
        e2e::log_line("198.51.100.7", "POST /a,b?q=1 HTTP/2.0", 302, browser, "01/Jan/2025:01:00:00 +0200") +
        // nginx never logs a quote in $remote_addr, but a forged line can carry one.
        e2e::log_line("192.0.2.\"9", "GET / HTTP/1.1", 404, "-", "10/Oct/2024:13:55:36 -0500") +
        e2e::log_line("192.0.2.1", "\\x16\\x03\\x01\\x00", 400, "-", "29/Feb/2024:23:30:00 -0100") +
        e2e::log_line("192.0.2.2", "GET /sept HTTP/1.1", 200, "-", "01/Sept/2024:10:00:00 +0200") +
        "192.0.2.3 - - [01/Mar/2024:00:30:00 +0100] \"GET /big HTTP/1.1\" 206 5000000000 \"-\" \"cut agent\n";

    // Each row but its last column, which is the wall-clock time of parsing.
    const std::vector<std::string> row_heads = {
        "2024-10-10T11:55:36+00:00,access.log,\"NGINX Log\",203.0.113.5,GET,/index.html,200,612,curl/8.0,",
        "2024-12-31T23:00:00+00:00,access.log,\"NGINX Log\",198.51.100.7,POST,\"/a,b?q=1\",302,612,"
        "\"Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/537.36 (KHTML, like Gecko) \\x22quoted\\x22\",",
        "2024-10-10T18:55:36+00:00,access.log,\"NGINX Log\",\"192.0.2.\"\"9\",GET,/,404,612,-,",
        "2024-03-01T00:30:00+00:00,access.log,\"NGINX Log\",192.0.2.1,ATYPICAL,\\x16\\x03\\x01\\x00,400,612,-,",
        "0000-09-01T00:00:00+00:00,access.log,\"NGINX Log\",192.0.2.2,GET,/sept,200,612,-,",
        // An agent without its closing quote runs to the end of the line, line break included.
        "2024-02-29T23:30:00+00:00,access.log,\"NGINX Log\",192.0.2.3,GET,/big,206,5000000000,\"cut agent\n\",",
    };
    const std::vector<std::vector<std::string>> fields = {
        {"2024-10-10T11:55:36+00:00", "access.log", "NGINX Log", "203.0.113.5", "GET", "/index.html", "200", "612",
         "curl/8.0"},
        {"2024-12-31T23:00:00+00:00", "access.log", "NGINX Log", "198.51.100.7", "POST", "/a,b?q=1", "302", "612",
         browser},
        {"2024-10-10T18:55:36+00:00", "access.log", "NGINX Log", "192.0.2.\"9", "GET", "/", "404", "612", "-"},
        {"2024-03-01T00:30:00+00:00", "access.log", "NGINX Log", "192.0.2.1", "ATYPICAL", "\\x16\\x03\\x01\\x00", "400",
         "612", "-"},
        {"0000-09-01T00:00:00+00:00", "access.log", "NGINX Log", "192.0.2.2", "GET", "/sept", "200", "612", "-"},
        {"2024-02-29T23:30:00+00:00", "access.log", "NGINX Log", "192.0.2.3", "GET", "/big", "206", "5000000000",
         "cut agent\n"},
    };

    e2e::TempDir dir;
    dir.write("access.log", log);
    e2e::RunResult result = e2e::expect_same_as_reference({"access.log", "-e", "timeline"}, in_dir(dir));
    ASSERT_EQ(result.status, 0) << result.out;
    std::string csv = e2e::read_file(dir.file("timeline.csv"));

    std::vector<std::vector<std::string>> records;
    ASSERT_TRUE(read_csv(csv, records)) << csv;
    ASSERT_EQ(records.size(), fields.size() + 1) << csv;
    EXPECT_EQ(records[0],
              (std::vector<std::string>{"datetime", "message", "timestamp_desc", "ip_address", "method", "url_path",
                                        "status_code", "bytes_sent", "user_agent", "parsing_timestamp"}));
    const std::regex local_time("\\d{4}-\\d{2}-\\d{2} \\d{2}:\\d{2}:\\d{2}");
    std::string expected = HEADER;
    for (size_t row = 0; row < fields.size(); row++) {
        const std::vector<std::string>& record = records[row + 1];
        ASSERT_EQ(record.size(), 10u) << "row " << row;
        EXPECT_EQ(std::vector<std::string>(record.begin(), record.begin() + 9), fields[row]) << "row " << row;
        EXPECT_TRUE(std::regex_match(record[9], local_time)) << "row " << row << ": " << record[9];
        expected += row_heads[row] + record[9] + "\n";
    }
    EXPECT_EQ(csv, expected);
}

TEST(ExportRun, NoNameAtThePromptWritesNothing)
{
    static const struct {
        const char* name;
        std::string stdin_text;  // empty: standard input closed at once
    } cases[] = {
        {"end of input", ""},
        {"only white space", " \t\n\n"},
    };
    for (const auto& c : cases) {
        e2e::TempDir dir;
        dir.write("access.log", e2e::log_line());
        e2e::RunResult result = e2e::run_varnotek({"access.log", "-e"}, in_dir(dir, c.stdin_text));
        EXPECT_EQ(result.status, 1) << c.name;
        EXPECT_EQ(result.out, loaded_lines("access.log", 1) + PROMPT + "ERROR: Ungültiger Dateiname!\n" + RELEASE_LINE)
            << c.name;
        EXPECT_EQ(listing(dir), std::vector<std::string>{"access.log"}) << c.name;
    }
}

// A directory counts as read only when one of the logs it lists could be opened: with
// its only log gone before its turn, nothing was read; with one left, the export is
// written.
TEST(ExportRun, DirectoryWhoseLogsAllFailToOpenIsNotRead)
{
    const std::string earlier = "datetime,message\nearlier\n";
    for (bool one_left : {false, true}) {
        e2e::TempDir dir;
        std::string gone = dir.write("logs/access.log.1", e2e::log_line());
        if (one_left)
            dir.write("logs/access.log", e2e::log_line());
        dir.write("case.csv", earlier);
        io_fault::ShimRun run = io_fault::run_with_shim({"logs", "-e", "case"}, dir.file("shim.log"),
                                                        {{"VARNOTEK_SHIM_UNLINK", gone}}, in_dir(dir));
        if (!run.loaded)
            GTEST_SKIP() << io_fault::SKIP_REASON;
        EXPECT_NE(run.run.out.find("ERROR: Kann Datei 'logs/access.log.1' nicht öffnen!\n"), std::string::npos)
            << run.run.out;
        EXPECT_EQ(run.run.status, 1);
        std::string csv = e2e::read_file(dir.file("case.csv"));
        if (one_left) {
            EXPECT_NE(run.run.out.find(exported_lines("case.csv")), std::string::npos) << run.run.out;
            EXPECT_EQ(std::count(csv.begin(), csv.end(), '\n'), 2) << csv;
        } else {
            EXPECT_TRUE(run.run.out.ends_with(
                "ERROR: Export nicht geschrieben, da keine Quelle gelesen werden konnte\n" + RELEASE_LINE))
                << run.run.out;
            EXPECT_EQ(csv, earlier);
        }
    }
}

// A named export's file is made before any log is read: a target that cannot be made
// ends the run there, with the reason, and nothing is loaded.
TEST(ExportRun, TargetThatCannotBeMadeEndsBeforeLoading)
{
    struct Case {
        std::string name;
        std::string export_name;
        std::string file;
        std::string reason;
        bool needs_permissions;  // root may write anywhere
    };
    const Case cases[] = {
        {"a missing directory", "missing/out", "missing/out.csv", strerror(ENOENT), false},
        {"a read-only directory", "ro/case", "ro/case.csv", strerror(EACCES), true},
        {"a directory of the final name", "out", "out.csv", strerror(EISDIR), false},
        {"a file where the directory should be", "access.log/out", "access.log/out.csv", strerror(ENOTDIR), false},
    };
    for (const Case& c : cases) {
        if (c.needs_permissions && geteuid() == 0)
            continue;
        e2e::TempDir dir;
        dir.write("access.log", e2e::log_line());
        dir.write("out.csv/keep", "kept\n");
        std::filesystem::create_directory(dir.file("ro"));
        chmod(dir.file("ro").c_str(), 0555);
        e2e::RunResult result = e2e::expect_same_as_reference({"access.log", "-e", c.export_name}, in_dir(dir));
        chmod(dir.file("ro").c_str(), 0755);
        EXPECT_EQ(result.status, 1) << c.name;
        EXPECT_EQ(result.out,
                  "\nVARNOTEK\nERROR: Kann Datei '" + c.file + "' nicht erstellen: " + c.reason + "\n" + RELEASE_LINE)
            << c.name;
        EXPECT_EQ(listing(dir), (std::vector<std::string>{"access.log", "out.csv", "out.csv/keep", "ro"})) << c.name;
    }
}

// With the prompt the name is known only after loading; the reason is told there.
TEST(ExportRun, PromptedTargetThatCannotBeMadeGivesTheReason)
{
    e2e::TempDir dir;
    dir.write("access.log", e2e::log_line());
    dir.write("out.csv/keep", "kept\n");
    for (std::string typed : {"missing/out", "out"}) {
        e2e::RunResult result = e2e::run_varnotek({"access.log", "-e"}, in_dir(dir, typed + "\n"));
        EXPECT_EQ(result.status, 1) << typed;
        std::string reason = strerror(typed == "out" ? EISDIR : ENOENT);
        EXPECT_EQ(result.out, loaded_lines("access.log", 1) + PROMPT + "\nINFO: Schreibe Datei " + typed + ".csv...\n" +
                                  "ERROR: Kann Datei '" + typed + ".csv' nicht erstellen: " + reason + "\n" +
                                  RELEASE_LINE)
            << typed;
    }
    EXPECT_EQ(listing(dir), (std::vector<std::string>{"access.log", "out.csv", "out.csv/keep"}));
}

// A full disk, played by a file-size limit: the earlier export must survive whole.
TEST(ExportRun, WriteFailureKeepsTheEarlierFile)
{
#if defined(__has_feature)
#if __has_feature(thread_sanitizer)
    // Under ThreadSanitizer's runtime the export's own SIG_IGN for SIGXFSZ does not
    // reach the kernel (a plain shell run shows it), so the limit kills the tool.
    GTEST_SKIP() << "the file-size signal cannot be ignored under ThreadSanitizer";
#endif
#endif
    std::string log;
    for (int i = 0; i < 12000; i++)  // about 1.3 MB of rows: more than one fill of the output buffer
        log += e2e::log_line("203.0.113.5", "GET /page/" + std::to_string(i) + " HTTP/1.1");
    static const struct {
        const char* name;
        long limit;
    } cases[] = {
        {"nothing can be written", 0},
        {"fails after the first megabyte", (1L << 20) + 1000},
    };
    for (const auto& c : cases) {
        e2e::TempDir dir;
        dir.write("access.log", log);
        const std::string earlier = "datetime,message\nearlier export\n";
        dir.write("out.csv", earlier);
        e2e::RunSetup setup = in_dir(dir);
        setup.file_size_limit_bytes = c.limit;
        setup.ignore_file_size_signal = false;  // the export must ignore SIGXFSZ itself
        e2e::RunResult result = e2e::run_varnotek({"access.log", "-e", "out"}, setup);
        EXPECT_EQ(result.status, 1) << c.name;
        // The release line names the grown table's size, which is not this test's business.
        const std::string expected = loaded_lines("access.log", 12000) + "\nINFO: Schreibe Datei out.csv...\n" +
                                     "ERROR: Schreiben der Datei 'out.csv' fehlgeschlagen: " + strerror(EFBIG) + "\n";
        EXPECT_EQ(result.out.substr(0, expected.size()), expected) << c.name;
        EXPECT_TRUE(std::regex_match(result.out.substr(expected.size()),
                                     std::regex("\nDEBUG: \\d+ Bytes Speicher werden freigegeben\n")))
            << c.name << ": " << result.out;
        EXPECT_EQ(e2e::read_file(dir.file("out.csv")), earlier) << c.name;
        EXPECT_EQ(listing(dir), (std::vector<std::string>{"access.log", "out.csv"})) << c.name << ": no temporary file";
    }
}

// The temporary file is private while it is written; the export gets what fopen would
// have given it.
TEST(ExportRun, FileModeIsThatOfAPlainFopen)
{
    e2e::TempDir dir;
    dir.write("access.log", e2e::log_line());
    dir.write("kept.csv", "old\n");
    ASSERT_EQ(chmod(dir.file("kept.csv").c_str(), 0600), 0);
    mode_t previous = umask(027);
    e2e::RunResult fresh = e2e::run_varnotek({"access.log", "-e", "fresh"}, in_dir(dir));
    e2e::RunResult kept = e2e::run_varnotek({"access.log", "-e", "kept"}, in_dir(dir));
    umask(previous);
    ASSERT_EQ(fresh.status, 0);
    ASSERT_EQ(kept.status, 0);
    struct stat status;
    ASSERT_EQ(stat(dir.file("fresh.csv").c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 0777, 0640u) << "new file: 0666 less the umask";
    ASSERT_EQ(stat(dir.file("kept.csv").c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 0777, 0600u) << "replaced file keeps its permissions";
    EXPECT_NE(e2e::read_file(dir.file("kept.csv")), "old\n");
}

}  // namespace

namespace {

TEST(ExportRun, OnlyEntriesPassingTheFiltersInLoadOrder)
{
    e2e::TempDir dir;
    dir.write("access.log", e2e::log_line("10.0.0.1", "GET /a HTTP/1.1", 404) + e2e::log_line("10.0.0.2") +
                                e2e::log_line("10.0.0.3", "GET /c HTTP/1.1", 404, "bot"));
    e2e::RunResult some = e2e::expect_same_as_reference({"access.log", "-f", "--status=404", "-e", "nf"}, in_dir(dir));
    ASSERT_EQ(some.status, 0) << some.out;
    std::vector<std::vector<std::string>> records;
    ASSERT_TRUE(read_csv(e2e::read_file(dir.file("nf.csv")), records));
    ASSERT_EQ(records.size(), 3u);
    EXPECT_EQ(records[1][3], "10.0.0.1");
    EXPECT_EQ(records[2][3], "10.0.0.3");

    e2e::RunResult none =
        e2e::expect_same_as_reference({"access.log", "-f", "--status=500", "-e", "none"}, in_dir(dir));
    EXPECT_EQ(none.status, 0);
    EXPECT_EQ(e2e::read_file(dir.file("none.csv")), HEADER) << "nothing passes: the header only";
}

}  // namespace

namespace {

// A log of `lines` entries, each with its own target, so the export takes a while.
void write_long_log(const std::string& path, int lines)
{
    std::ofstream out(path, std::ios::binary);
    std::string chunk;
    for (int i = 0; i < lines; i++) {
        chunk += e2e::log_line("203.0.113.5", "GET /page/" + std::to_string(i) + " HTTP/1.1", 200,
                               "Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/537.36 (KHTML, like Gecko)");
        if (chunk.size() > (1u << 20)) {
            out << chunk;
            chunk.clear();
        }
    }
    out << chunk;
}

// Starts `varnotek access.log -e out` in dir with the terminating signals at their
// defaults (or SIGHUP ignored, as under nohup), whatever the test runner set.
pid_t start_export(const e2e::TempDir& dir, bool ignore_hangup)
{
    pid_t pid = fork();
    if (pid != 0)
        return pid;
    for (int s : {SIGINT, SIGTERM, SIGHUP, SIGQUIT})
        signal(s, SIG_DFL);
    if (ignore_hangup)
        signal(SIGHUP, SIG_IGN);
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    struct rlimit no_core = {0, 0};
    setrlimit(RLIMIT_CORE, &no_core);  // SIGQUIT would leave a core file beside the export
    // The threaded pass's tiny test chunks would make a log this long crawl (a chunk and
    // an export range per line); the threads stay, at the chunk size a user gets.
    unsetenv("VARNOTEK_CHUNK_BYTES");
    int null_fd = open("/dev/null", O_RDWR);
    dup2(null_fd, 0);
    dup2(null_fd, 1);
    if (chdir(dir.path().c_str()) != 0)
        _exit(127);
    execl(VARNOTEK_BINARY, VARNOTEK_BINARY, "access.log", "-e", "out", static_cast<char*>(nullptr));
    _exit(127);
}

bool has_temp_file(const e2e::TempDir& dir)
{
    for (const std::string& name : listing(dir))
        if (name.rfind(".out.csv.", 0) == 0)
            return true;
    return false;
}

int wait_for(pid_t pid)
{
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return status;
}

// Polls until the export's temporary file exists, then stops the child. Returns 1 when
// the child is stopped with the file there; 0 when the export was over by then, with
// the child run to its end and reaped.
int32_t stop_during_export(const e2e::TempDir& dir, pid_t pid)
{
    for (int polls = 0; polls < 2'000'000; polls++) {  // a deadline of minutes, not a timing check
        int status = 0;
        if (waitpid(pid, &status, WNOHANG) == pid)
            return 0;
        if (!has_temp_file(dir)) {
            usleep(50);
            continue;
        }
        kill(pid, SIGSTOP);
        if (waitpid(pid, &status, WUNTRACED) != pid || !WIFSTOPPED(status))
            return 0;  // it ended first and is reaped
        if (has_temp_file(dir))
            return 1;
        break;
    }
    kill(pid, SIGCONT);
    wait_for(pid);
    return 0;
}

// Ctrl-C, a kill or a closed terminal in the middle of the export: the partial file goes,
// the earlier export stays, and the process ends by the signal as a shell expects.
TEST(ExportRun, SignalDuringTheExportRemovesTheTemporaryFile)
{
    static const struct {
        const char* name;
        int signal_number;
        bool hangup_ignored;  // by the caller; the export must leave it so
    } cases[] = {
        {"SIGINT", SIGINT, false},   {"SIGTERM", SIGTERM, false},          {"SIGHUP", SIGHUP, false},
        {"SIGQUIT", SIGQUIT, false}, {"SIGHUP under nohup", SIGHUP, true},
    };
    const std::string earlier = "datetime,message\nearlier export\n";
    e2e::TempDir dir;
    int lines = 200'000;
    write_long_log(dir.file("access.log"), lines);
    for (const auto& c : cases) {
        dir.write("out.csv", earlier);
        // On a busy machine the export may be over before the poll sees it; a longer log
        // gives the next try more time.
        int32_t stopped = 0;
        pid_t pid = -1;
        for (int attempt = 0; attempt < 4 && !stopped; attempt++) {
            if (attempt > 0) {
                lines *= 2;
                write_long_log(dir.file("access.log"), lines);
                dir.write("out.csv", earlier);
            }
            pid = start_export(dir, c.hangup_ignored);
            ASSERT_GT(pid, 0) << c.name;
            stopped = stop_during_export(dir, pid);
        }
        ASSERT_EQ(stopped, 1) << c.name << ": the export never stood still with its temporary file";
        ASSERT_EQ(kill(pid, c.signal_number), 0) << c.name;
        ASSERT_EQ(kill(pid, SIGCONT), 0) << c.name;
        int status = wait_for(pid);
        EXPECT_FALSE(has_temp_file(dir)) << c.name;
        if (c.hangup_ignored) {
            EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << c.name << ": status " << status;
            EXPECT_NE(e2e::read_file(dir.file("out.csv")), earlier) << c.name << ": the export goes on";
        } else {
            EXPECT_TRUE(WIFSIGNALED(status)) << c.name << ": status " << status;
            EXPECT_EQ(WIFSIGNALED(status) ? WTERMSIG(status) : 0, c.signal_number) << c.name;
            EXPECT_EQ(e2e::read_file(dir.file("out.csv")), earlier) << c.name;
        }
        EXPECT_EQ(listing(dir), (std::vector<std::string>{"access.log", "out.csv"})) << c.name;
    }
}

}  // namespace

namespace {

// An extended export of a log_format: its own variables follow the fifteen columns,
// named after them, and a filter given before the format selects by one of them.
TEST(ExportRun, ExtendedExportOfALogFormatCarriesItsOwnVariables)
{
    e2e::TempDir dir;
    dir.write("access.log",
              "shop.example 10.0.0.1 [10/Oct/2024:13:55:36 +0000] \"GET /a HTTP/1.1\" 200 0.004 \"a, b\"\n"
              "static.example 10.0.0.2 [10/Oct/2024:13:55:37 +0000] \"GET /b HTTP/1.1\" 404 - \"-\"\n"
              "shop.example 10.0.0.3 [10/Oct/2024:13:55:38 +0000] \"GET /c HTTP/1.1\" 200 0.010, 0.002 \"x\"\n");
    const std::string format =
        "--format=$host $remote_addr [$time_local] \"$request\" $status $upstream_response_time "
        "\"$http_x_trace\"";
    e2e::RunResult result =
        e2e::run_varnotek({"access.log", "-x", "-f", "--host=SHOP", format, "-e", "out"}, in_dir(dir));
    ASSERT_EQ(result.status, 0) << result.out;
    std::vector<std::vector<std::string>> rows;
    ASSERT_TRUE(read_csv(e2e::read_file(dir.file("out.csv")), rows));
    ASSERT_EQ(rows.size(), 3u);
    const std::vector<std::string> own = {"host", "upstream_response_time", "http_x_trace"};
    EXPECT_EQ(std::vector<std::string>(rows[0].begin() + 15, rows[0].end()), own);
    EXPECT_EQ(rows[0][14], "forwarded_for");
    EXPECT_EQ(std::vector<std::string>(rows[1].begin() + 15, rows[1].end()),
              (std::vector<std::string>{"shop.example", "0.004", "a, b"}));
    EXPECT_EQ(std::vector<std::string>(rows[2].begin() + 15, rows[2].end()),
              (std::vector<std::string>{"shop.example", "0.010, 0.002", "x"}));
    EXPECT_EQ(rows[2][3], "10.0.0.3");

    // Without -x the ten columns stay; a name the format does not have stays unknown.
    result = e2e::run_varnotek({"access.log", format, "-f", "--server_name=shop", "-e", "plain"}, in_dir(dir));
    EXPECT_EQ(result.status, 1);
    EXPECT_NE(result.out.find("WARNING: Unbekannter Filtertyp: server_name\n"), std::string::npos) << result.out;
    result = e2e::run_varnotek({"access.log", format, "-e", "plain"}, in_dir(dir));
    ASSERT_EQ(result.status, 0) << result.out;
    EXPECT_EQ(e2e::read_file(dir.file("plain.csv")).substr(0, HEADER.size()), HEADER);
}

}  // namespace
