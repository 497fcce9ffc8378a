// Runs of the built binary with the report: the terminal report of a small log as it
// stands in standard output when that is no terminal (80 columns, '#' bars), --top=,
// the refusals of --top= and --report= before anything is loaded, and the report of
// an export describing the rows the export wrote.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "e2e_util.hpp"

namespace {

// Must match the program's line byte for byte, line break included: after_summary cuts the output
// right behind it, so the report under test starts at the next character.
const std::string SUMMARY_5 = "Geladen: 5 Einträge, 5 entsprechen den Filtern. Nutzen Sie -e zum Exportieren.\n";

// The stamps are out of time order on purpose. The first one, 13:55:36 +0200, is 11:55:36 UTC and
// falls into hour 11; 14:59:59 stands before 14:00:00, so a client's last entry is its latest, not
// the last one read. No entry falls into hour 13, which must still appear with a count of 0. The
// path with the escape sequence ties with "/" at one hit and falls outside --top=2.
std::string small_log()
{
    return e2e::log_line("203.0.113.9", "GET /login HTTP/1.1", 401, "sqlmap/1.8", "10/Oct/2024:13:55:36 +0200") +
           e2e::log_line("198.51.100.4", "GET / HTTP/1.1", 200, "curl/8.0", "10/Oct/2024:12:10:00 +0000") +
           e2e::log_line("203.0.113.9", "POST /login HTTP/1.1", 200, "sqlmap/1.8", "10/Oct/2024:14:59:59 +0000") +
           e2e::log_line("203.0.113.9", "GET /login HTTP/1.1", 401, "sqlmap/1.8", "10/Oct/2024:14:00:00 +0000") +
           e2e::log_line("198.51.100.4", "GET /\x1b[2J HTTP/1.1", 404, "curl/8.0", "10/Oct/2024:12:20:00 +0000");
}

// What follows the summary line: the whole report of small_log, --top=2.
const std::string SMALL_REPORT =
    "\n"
    "Bericht: 5 von 5 Einträgen entsprechen den Filtern; Zeiten in UTC\n"
    "\n"
    "Clients (Top 2 von 2)\n"
    "  Anzahl  Status  Erster Eintrag             Letzter Eintrag            Client\n"
    "       3       2  2024-10-10T11:55:36+00:00  2024-10-10T14:59:59+00:00  203.0.113.9\n"
    "       2       2  2024-10-10T12:10:00+00:00  2024-10-10T12:20:00+00:00  198.51.100.4\n"
    "\n"
    "URL-Pfade (Top 2 von 3)\n"
    "  Anzahl  URL-Pfad\n"
    "       3  /login\n"
    "       1  /\n"
    "\n"
    "User-Agents (Top 2 von 2)\n"
    "  Anzahl  User-Agent\n"
    "       3  sqlmap/1.8\n"
    "       2  curl/8.0\n"
    "\n"
    "Statuscodes (Top 2 von 3)\n"
    "  Anzahl  Status\n"
    "       2  401\n"
    "       2  200\n"
    "\n"
    "Methoden (Top 2 von 2)\n"
    "  Anzahl  Methode\n"
    "       4  GET\n"
    "       1  POST\n"
    "\n"
    "Einträge pro Stunde (UTC)\n"
    "2024-10-10 11:00  #############################                               1\n"
    "2024-10-10 12:00  ##########################################################  2\n"
    "2024-10-10 13:00                                                              0\n"
    "2024-10-10 14:00  ##########################################################  2\n";

// Drops the banner and the loading lines, which carry the path of the temporary directory. Without
// a summary line the output comes back whole, so the comparison fails and shows everything the run
// printed.
std::string after_summary(const std::string& out)
{
    size_t at = out.find(SUMMARY_5);
    return at == std::string::npos ? out : out.substr(at + SUMMARY_5.size());
}

TEST(ReportRun, TerminalReportOfASmallLog)
{
    e2e::TempDir dir;
    std::string log = dir.write("access.log", small_log());
    e2e::RunResult run = e2e::run_varnotek({log, "-r", "--top=2"});
    EXPECT_EQ(run.status, 0) << run.out;
    // The closing DEBUG line is taken from the run itself and appended to the expected text, so
    // the comparison covers every byte between the summary and that line but not the line's own
    // wording.
    std::string release = run.out.substr(run.out.rfind("\nDEBUG: "));
    EXPECT_EQ(after_summary(run.out), SMALL_REPORT + release);
}

TEST(ReportRun, TenRowsUnlessTopSaysOtherwise)
{
    e2e::TempDir dir;
    std::string log = dir.write("access.log", e2e::numbered_lines(40));
    // In turn: the default of 10 rows, one row, a limit above the 40 paths there are (which yields
    // 40, and also shows that --top may stand before -r), and a repeated --top, of which the last
    // one counts.
    for (const auto& [flags, rows] : std::vector<std::pair<std::vector<std::string>, int>>{
             {{"-r"}, 10}, {{"-r", "--top=1"}, 1}, {{"--top=1000", "-r"}, 40}, {{"-r", "--top=3", "--top=12"}, 12}}) {
        std::vector<std::string> args = {log};
        args.insert(args.end(), flags.begin(), flags.end());
        e2e::RunResult run = e2e::run_varnotek(args);
        EXPECT_EQ(run.status, 0);
        std::string heading = "URL-Pfade (Top " + std::to_string(rows) + " von 40)\n";
        size_t at = run.out.find(heading);
        // The position is used as a start index below, so a heading that is not found has to end
        // the test here.
        ASSERT_NE(at, std::string::npos) << run.out;
        size_t end = run.out.find("\n\n", at);
        int lines = 0;
        // The last row's own line break sits at the end position and is not counted. With 10 rows
        // the table has 12 lines, heading and column titles included, and 11 breaks are found,
        // which is rows + 1.
        for (size_t i = at; i < end; i++)
            lines += run.out[i] == '\n';
        EXPECT_EQ(lines, rows + 1) << heading;  // the heading's line break, the column titles, the rows
    }
}

// The values lie just outside both limits (0 and 1001) or are not a plain number: empty, signed,
// followed by a letter, or padded with zeros, where 00001 is refused although its value would be
// in range.
TEST(ReportRun, RefusedReportOptionsEndTheRunBeforeLoading)
{
    static const struct {
        const char* argument;
        const char* error;
    } cases[] = {
        {"--top=0", "ERROR: Ungültige Angabe für --top: --top=0 (erlaubt: eine Zahl von 1 bis 1000)\n"},
        {"--top=1001", "ERROR: Ungültige Angabe für --top: --top=1001 (erlaubt: eine Zahl von 1 bis 1000)\n"},
        {"--top=", "ERROR: Ungültige Angabe für --top: --top= (erlaubt: eine Zahl von 1 bis 1000)\n"},
        {"--top=+5", "ERROR: Ungültige Angabe für --top: --top=+5 (erlaubt: eine Zahl von 1 bis 1000)\n"},
        {"--top=10x", "ERROR: Ungültige Angabe für --top: --top=10x (erlaubt: eine Zahl von 1 bis 1000)\n"},
        {"--top=00001", "ERROR: Ungültige Angabe für --top: --top=00001 (erlaubt: eine Zahl von 1 bis 1000)\n"},
        {"--report=html:",
         "ERROR: Ungültige Angabe für --report: --report=html: (erlaubt: --report=html:DATEI oder "
         "--report=json:DATEI)\n"},
        {"--report=xml:r.xml",
         "ERROR: Ungültige Angabe für --report: --report=xml:r.xml (erlaubt: "
         "--report=html:DATEI oder --report=json:DATEI)\n"},
        {"--report=",
         "ERROR: Ungültige Angabe für --report: --report= (erlaubt: --report=html:DATEI oder "
         "--report=json:DATEI)\n"},
    };
    e2e::TempDir dir;
    std::string log = dir.write("access.log", small_log());
    for (const auto& c : cases) {
        SCOPED_TRACE(c.argument);
        // The run also asks for a report and an export, so an option accepted by mistake would
        // leave traces: a loading line in the output and out.csv in the directory.
        e2e::RunResult run = e2e::run_varnotek({log, "-r", c.argument, "-e", dir.file("out")});
        EXPECT_EQ(run.status, 1);
        EXPECT_NE(run.out.find(c.error), std::string::npos) << run.out;
        EXPECT_EQ(run.out.find("Lade Datei"), std::string::npos) << run.out;
        EXPECT_FALSE(std::filesystem::exists(dir.file("out.csv")));
    }
}

// An option without effect is only a warning, not a refusal: the entries are loaded and the status
// stays 0, unlike the status 1 of a value that --top does not take.
TEST(ReportRun, TopAloneWarnsAndReportsNothing)
{
    e2e::TempDir dir;
    std::string log = dir.write("access.log", small_log());
    e2e::RunResult run = e2e::run_varnotek({log, "--top=5"});
    EXPECT_EQ(run.status, 0);
    EXPECT_NE(run.out.find("WARNING: --top wirkt nur mit -r oder --report\n"), std::string::npos) << run.out;
    EXPECT_EQ(run.out.find("Bericht"), std::string::npos) << run.out;
}

// With -e the report counts what the export wrote: the passing entries, every one a row.
TEST(ReportRun, ReportOfAnExportCountsItsRows)
{
    e2e::TempDir dir;
    std::string log = dir.write("access.log", small_log());
    e2e::RunResult run = e2e::run_varnotek(
        {log, "-f", "--status=401,404", "-r", "--report=json:" + dir.file("r.json"), "-e", dir.file("cut")});
    EXPECT_EQ(run.status, 0) << run.out;
    std::string csv = e2e::read_file(dir.file("cut.csv"));
    // Starting at -1 cancels the header's line break, so four breaks in the file make three rows.
    int rows = -1;  // the header
    for (char c : csv)
        rows += c == '\n';
    EXPECT_EQ(rows, 3);
    EXPECT_NE(run.out.find("Bericht: 3 von 5 Einträgen entsprechen den Filtern; Zeiten in UTC\n"), std::string::npos)
        << run.out;
    // The 200 entry at 14:59:59 is filtered out, so this client now has one distinct status
    // instead of two and its last entry moves back to 14:00:00.
    EXPECT_NE(run.out.find("       2       1  2024-10-10T11:55:36+00:00  2024-10-10T14:00:00+00:00  203.0.113.9\n"),
              std::string::npos)
        << run.out;
    // The filters end at an option of the report, which is no filter.
    EXPECT_EQ(run.out.find("WARNING"), std::string::npos) << run.out;
}

}  // namespace
