// The run flow end to end: help, banner, choice of source, option scan, directory walk,
// format errors and exit statuses, against the built binary.
#include <dirent.h>
#include <fcntl.h>
#include <pty.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "output/csv_export.hpp"
#include "output/csv_row.hpp"

#include "compress_util.hpp"
#include "e2e_util.hpp"
#include "gzip_util.hpp"
#include "io_fault_shim.hpp"

namespace {

using e2e::log_line;
using e2e::run_varnotek;
using e2e::TempDir;

using e2e::BANNER;
using e2e::RELEASE;

// Compared byte for byte, so a change to any option's text has to be made here as well. The usage
// line names the binary by the path it is started with. The first literal is wrapped in
// std::string because two literals cannot be joined with +.
std::string help_text()
{
    return std::string("Varnotek (Beleg)\n") + "Nutzung: " + VARNOTEK_BINARY + " <LOGFILE|VERZEICHNIS>... [Flags]\n\n" +
           "Flags:\n"
           "    -e [Dateiname]              Export zu Timestamp-kompatiblem CSV (Endung .csv wird ergänzt)\n"
           "    -f  --[Filterobjekt]        Filtern mit den folgenden Optionen:\n"
           "        --status=[HTTP-Statuscode],[Weiterer],[...]  HTTP Status Codes, z.B. 200, 404,301,... oder Klassen "
           "wie 4xx\n"
           "        --ip=[ip1],[ip2],[ip3]                       IP-Adressen, Netze (10.0.0.0/8) oder Teiltext\n"
           "        --method=[methode1],[...]                    HTTP-Methoden (z.B. GET,POST,...)\n"
           "        --useragent=[Freitext1],[...]                Text im User-Agent, z.B. bot, crawler, uptime-kuma\n"
           "        --url=[Freitext1],[...]                      Text im URL-Pfad/Payload, auch URL-kodiert\n"
           "        --time=[von]..[bis],[...]                    Zeitraum in UTC, z.B. "
           "2024-10-10T02:00..2024-10-10T03:00\n"
           "        --referrer=[Freitext1],[...]                 Text im Referrer\n"
           "        --user=[Freitext1],[...]                     Text im Benutzerfeld (Basic-Auth)\n"
           "        --forwarded=[Freitext1],[...]                Text im X-Forwarded-For-Feld\n"
           "        --host=[Freitext1],[...]                     Text einer anderen Variable des --format: $host, "
           "$server_name, ...\n"
           "    -v                          Mehr Informationen auf stdout ausgeben\n"
           "    -k                          Nicht lesbare Zeilen überspringen statt abzubrechen\n"
           "    -x                          Export (mit -e) mit Quelldatei, Benutzer, Referrer, Protokoll und "
           "X-Forwarded-For\n"
           "    --format=[log_format]       Log-Format der Quellen wie in nginx.conf (Standard: combined), z.B. "
           "--format='$remote_addr [$time_iso8601] \"$request\" $status'\n"
           "                                Namen: combined, main; oder der Rest der log_format-Zeile, z.B. "
           "--format=\"escape=json '{\\\"t\\\":\\\"$time_iso8601\\\",\\\"a\\\":\\\"$remote_addr\\\"}';\"\n"
           "                                Jede Variable ohne eigene Spalte ($host, $request_time, $upstream_addr, "
           "...) ist ein Feld: mit -x eine Spalte\n"
           "    --nginx-conf=[nginx.conf]   Logs und ihre Formate aus der nginx-Konfiguration (mit include); ohne "
           "Quelle jedes access_log samt Rotationen\n"
           "    --root=[Verzeichnis]        Mit --nginx-conf: absolute Pfade der Konfiguration unter diesem "
           "Verzeichnis (gesicherte Kopie eines Hosts)\n"
           "    -r                          Bericht der passenden Einträge: Clients, URL-Pfade, User-Agents, "
           "Statuscodes, Methoden, Einträge pro Stunde\n"
           "    --top=[N]                   Zeilen je Tabelle des Berichts (1 bis 1000, Standard: 10)\n"
           "    --report=html:[Datei]       Bericht als HTML-Seite schreiben (mehrfach möglich)\n"
           "    --report=json:[Datei]       Bericht als JSON-Datei schreiben (mehrfach möglich)\n"
           "    -h                          Diese Hilfe anzeigen\n"
           "    --help                      Wie -h\n"
           "    --version                   Versionsnummer ausgeben\n"
           "Quellen: jedes Argument ohne führendes '-' außer dem Namen nach -e, an jeder Stelle, in dieser "
           "Reihenfolge.\n"
           "Filter Syntaxhinweis: !Wert nutzen, um einen exklusiven Filter zu nutzen.\n"
           "Bericht mit -r, z.B. varnotek samples/nginx/access.log -r --top=1 (gekürzt):\n"
           "  Clients (Top 1 von 5)\n"
           "    Anzahl  Status  Erster Eintrag             Letzter Eintrag            Client\n"
           "         2       1  2026-12-22T08:14:02+00:00  2026-12-22T08:14:03+00:00  203.0.113.5\n"
           "  Einträge pro Stunde (UTC)\n"
           "  2026-12-22 08:00  ##########################################################  7\n"
           "Datei-Parsing: Unterstützt NGINX Accesslogs und Redirect-Accesslogs, auch .gz komprimierte rotierte "
           "Logs.\n";
}

// Only the start of the line: each use appends the refused argument as it was typed and the line
// break.
const std::string UNKNOWN = "WARNING: Unbekanntes Argument wird ignoriert: ";

// Printed after the loading lines and before the summary, or before the refusal of an export. The
// count covers refused arguments and refused filter values together.
std::string reminder(int refused)
{
    return "WARNING: " + std::to_string(refused) +
           " Angabe(n) nicht angewendet (siehe oben): das Ergebnis ist nicht so gefiltert wie verlangt\n";
}

// Holds only for runs in which every loaded entry passes, since one number fills both places.
// Tests whose filter drops entries spell the line out instead.
std::string summary(int loaded)
{
    return "Geladen: " + std::to_string(loaded) + " Einträge, " + std::to_string(loaded) +
           " entsprechen den Filtern. Nutzen Sie -e zum Exportieren.\n";
}

// The complete output of a run over one source without -v. The file's count and the total are the
// same number because there is no second source.
std::string single_file_output(const std::string& path, int lines)
{
    return BANNER + "INFO: Lade Datei: " + path + "\n  -> " + std::to_string(lines) +
           " Einträge aus dieser Datei geladen.\nINFO: Erfolgreich " + std::to_string(lines) +
           " Einträge insgesamt geladen.\n" + summary(lines) + RELEASE;
}

// Asking for help ends with status 1 in every form, even when it was asked for by name. What
// differs is the banner, which is left out only for a call without any arguments.
TEST(RunFlow, HelpWithoutArgumentsOrWithDashH)
{
    e2e::RunResult bare = e2e::expect_same_as_reference({});
    EXPECT_EQ(bare.out, help_text()) << "no banner before the help of a bare call";
    EXPECT_EQ(bare.status, 1);

    TempDir dir;
    std::string log = dir.write("access.log", log_line());
    for (const char* help : {"-h", "--help"}) {
        // The help option stands between other valid arguments, so it must win wherever it is
        // found, and neither the log before it nor the export after it may leave a line in the
        // output.
        e2e::RunResult r = e2e::expect_same_as_reference({log, "-v", help, "-e", "x"});
        EXPECT_EQ(r.out, BANNER + help_text()) << help << ": help ends the run before loading";
        EXPECT_EQ(r.status, 1) << help;
    }
    // The warning for "--stray" comes out before the help text. The plain "stray" is a source and
    // so draws no warning, and as nothing is loaded it is not reported as unopenable either.
    e2e::RunResult refused = e2e::expect_same_as_reference({log, "--stray", "-h", "stray"});
    EXPECT_EQ(refused.out, BANNER + UNKNOWN + "--stray\n" + help_text()) << "the scan ends before the help";
    EXPECT_EQ(refused.status, 1);
}

// Unlike the help, a version request succeeds with status 0, unless something else on the command
// line was refused.
TEST(RunFlow, VersionEndsTheRunBeforeLoading)
{
    const std::string version = std::string("varnotek ") + VARNOTEK_VERSION + "\n";
    e2e::RunResult alone = e2e::expect_same_as_reference({"--version"});
    EXPECT_EQ(alone.out, version) << "as the only argument nothing else is printed";
    EXPECT_EQ(alone.status, 0);

    TempDir dir;
    std::string log = dir.write("access.log", log_line());
    e2e::RunResult after_source = e2e::expect_same_as_reference({log, "-v", "--version", "-e", "x"});
    EXPECT_EQ(after_source.out, BANNER + version) << "the banner was out already; nothing is loaded";
    EXPECT_EQ(after_source.status, 0);

    // 999 lies outside 100 to 599, so the filter value is refused. The -k after it ends the list
    // of filters, which lets --version be read as an option again.
    e2e::RunResult refused = e2e::expect_same_as_reference({log, "-f", "--status=999", "-k", "--version"});
    EXPECT_EQ(refused.out, BANNER + "WARNING: Invalid status code: 999 (must be 100-599)\n" + version);
    EXPECT_EQ(refused.status, 1) << "a refusal still fails the run";

    // The order of the two does not matter: the help is printed although --version comes first.
    // With two arguments the banner is no longer left out.
    e2e::RunResult with_help = e2e::expect_same_as_reference({"--version", "-h"});
    EXPECT_EQ(with_help.out, BANNER + help_text()) << "the help wins";
    EXPECT_EQ(with_help.status, 1);

    // The manual page names the version the binary prints.
    std::string page = e2e::read_file(std::string(VARNOTEK_SOURCE_DIR) + "/man/varnotek.1");
    // The closing quote is part of the search, so a longer version number that merely begins with
    // this one does not match.
    EXPECT_NE(page.find(std::string("\"varnotek ") + VARNOTEK_VERSION + "\""), std::string::npos);
}

// A file named directly is read whatever it is called. The same name inside a directory would be
// passed over, as it contains neither .log nor access.
TEST(RunFlow, SingleFileSummary)
{
    TempDir dir;
    std::string log = dir.write("anything.txt", log_line() + log_line("10.0.0.1"));
    e2e::RunResult r = e2e::expect_same_as_reference({log});
    EXPECT_EQ(r.out, single_file_output(log, 2));
    EXPECT_EQ(r.status, 0);
}

TEST(RunFlow, SourcesStandAnywhereTheRestIsRefused)
{
    TempDir dir;
    std::string log = dir.write("a.log", log_line());
    // Every argument without a leading '-' is a source, in its order: "status=404",
    // where "-f" stops at once, too. "--status=404" without "-f" is refused, and the
    // scan then still sees "-v".
    e2e::RunResult r = e2e::expect_same_as_reference({log, "/nonexistent", "--status=404", "-f", "status=404", "-v"});
    // The warning stands before any loading line although its argument comes third, because the
    // whole command line is scanned before the first source is opened. That is also why -v at the
    // very end already applies to the first file. Sources that cannot be opened do not stop the
    // ones after them.
    std::string want = BANNER + UNKNOWN + "--status=404\n" + "DEBUG: Einzelne Datei erkannt: " + log +
                       "\nINFO: Lade Datei: " + log +
                       "\n  -> 1 Einträge aus dieser Datei geladen.\n"
                       "DEBUG: Einzelne Datei erkannt: /nonexistent\n"
                       "ERROR: Kann Datei '/nonexistent' nicht öffnen!\n"
                       "DEBUG: Einzelne Datei erkannt: status=404\n"
                       "ERROR: Kann Datei 'status=404' nicht öffnen!\n"
                       "INFO: Erfolgreich 1 Einträge insgesamt geladen.\n"
                       "DEBUG: Aktueller Speicherverbrauch: 128000 Bytes für 1000 Einträge\n" +
                       reminder(1) + summary(1) + RELEASE;
    EXPECT_EQ(r.out, want);
    EXPECT_EQ(r.status, 1);

    // A source after the filters is read, never the default directory instead.
    TempDir other;
    // One 404 line and one default line: both are loaded and one passes, which proves that the
    // filter in front of the source is applied to it.
    std::string boglogs = other.write("boglogs", log_line("10.0.0.1", "GET / HTTP/1.1", 404) + log_line());
    e2e::RunResult after = e2e::expect_same_as_reference({"-f", "--status=404", boglogs});
    EXPECT_EQ(after.out, BANNER + "INFO: Lade Datei: " + boglogs +
                             "\n  -> 2 Einträge aus dieser Datei geladen.\n"
                             "INFO: Erfolgreich 2 Einträge insgesamt geladen.\n"
                             "Geladen: 2 Einträge, 1 entsprechen den Filtern. Nutzen Sie -e zum Exportieren.\n" +
                             RELEASE);
    EXPECT_EQ(after.status, 0);
}

// Takes the place of the loading lines and the summary when an argument was refused and no source
// is left to read.
const std::string NOTHING_READ = "ERROR: Keine Quelle angegeben und Argumente nicht verstanden; nichts gelesen\n";

// A refused argument that begins with '-' may be the path that was meant: with no
// source, nothing is read in its place (the default directory may be another server's).
// A refused filter value, or a source beside the refusal, leaves the run as it was.
TEST(RunFlow, RefusedArgumentWithoutSourceReadsNothing)
{
    TempDir dir;
    std::string log = dir.write("a.log", log_line());
    struct Case {
        std::vector<std::string> args;
        std::string out;  // empty: some load was made
    };
    // In the second case the path of a real log has a '-' in front of it. In the third, "out"
    // belongs to -e and does not count as a source. The last case has a source beside the refusal,
    // so loading goes ahead and only the status shows the failure.
    const Case cases[] = {
        {{"--hlep"}, BANNER + UNKNOWN + "--hlep\n" + NOTHING_READ + RELEASE},
        {{"-" + log}, BANNER + UNKNOWN + "-" + log + "\n" + NOTHING_READ + RELEASE},
        {{"-v", "--status=404", "-e", "out"}, BANNER + UNKNOWN + "--status=404\n" + NOTHING_READ + RELEASE},
        {{"--hlep", log}, ""},
    };
    for (const Case& c : cases) {
        e2e::RunResult r = e2e::expect_same_as_reference(c.args);
        if (!c.out.empty())
            EXPECT_EQ(r.out, c.out) << c.args[0];
        else
            EXPECT_NE(r.out.find("INFO: Lade Datei: " + log), std::string::npos) << r.out;
        EXPECT_EQ(r.status, 1) << c.args[0];
    }
    // The help still answers a refusal, and a refused filter value is no path.
    e2e::RunResult help = e2e::expect_same_as_reference({"--hlep", "-h"});
    EXPECT_EQ(help.out, BANNER + UNKNOWN + "--hlep\n" + help_text());
    struct stat st;
    // Runs only where the default directory is absent, as the program would otherwise read this
    // machine's own logs. The error about that directory is the proof wanted here: a refused
    // filter value does not keep the default from being tried.
    if (stat("/var/log/nginx/", &st) != 0) {
        e2e::RunResult filter = e2e::expect_same_as_reference({"-f", "--stauts=404"});
        EXPECT_NE(filter.out.find("ERROR: Kann Datei '/var/log/nginx/' nicht öffnen!\n"), std::string::npos)
            << filter.out;
    }
}

// A format text that cannot be compiled ends the run before a file is opened (a source
// that does not exist says nothing) and before an export's file is made; combined and
// main are taken as names, and a refusal's reason names its part of the text.
TEST(RunFlow, FormatRefusedBeforeLoading)
{
    TempDir dir;
    dir.write("boglogs", log_line());
    struct Case {
        std::string format;
        std::string reason;  // "" when the text is taken
    };
    // The refused texts fail for different reasons: nothing in it, no time variable, two variables
    // with no text between them to tell where the first ends, an unknown escape mode, and a quote
    // that is never closed.
    const Case cases[] = {
        {"combined", ""},
        {"main", ""},
        {"$remote_addr [$time_local]", ""},
        {"", "leeres Format"},
        {"$remote_addr $status", "Zeitvariable"},
        {"$remote_addr$remote_user [$msec]", "$remote_addr$remote_user"},
        {"escape=yaml '$msec'", "yaml"},
        {"'$msec", "nicht geschlossenes Anführungszeichen"},
    };
    e2e::RunSetup setup;
    // The sources and the export are given as relative names, so the run has to start in the
    // temporary directory to find the log and to leave out.csv where the test looks for it.
    setup.cwd = dir.path();
    for (const Case& c : cases) {
        // Each format is tried with a log that exists and with one that does not. Opening the
        // first would print a loading line, opening the second an error, and both lines contain
        // the word "Datei" that is searched for below.
        for (const char* source : {"boglogs", "missing.log"}) {
            e2e::RunResult r = e2e::expect_same_as_reference({source, "--format=" + c.format, "-e", "out"}, setup);
            bool refused = r.out.find("ERROR: Ungültiges Log-Format (--format): ") != std::string::npos;
            if (!c.reason.empty()) {
                EXPECT_TRUE(refused) << c.format << "\n" << r.out;
                EXPECT_NE(r.out.find(c.reason), std::string::npos) << c.format << "\n" << r.out;
                EXPECT_TRUE(r.out.ends_with("\n" + RELEASE)) << r.out;
                EXPECT_EQ(r.out.find("Datei"), std::string::npos) << c.format << ": nothing opened\n" << r.out;
                EXPECT_FALSE(std::filesystem::exists(dir.file("out.csv"))) << c.format;
                EXPECT_EQ(r.status, 1) << c.format;
            } else {
                // For an accepted format only the absence of the refusal is checked. The run may
                // still fail later, since missing.log cannot be opened and the line in boglogs
                // need not fit the format.
                EXPECT_FALSE(refused) << c.format << "\n" << r.out;
            }
            // An accepted format may have left an export behind, which would make the next case's
            // check for out.csv fail. Removing a file that does not exist is no error here.
            std::filesystem::remove(dir.file("out.csv"));
        }
    }
}

// An export that would look like the answer and is not: whenever an argument or a
// filter value was refused, no file is written, an earlier one stays, and the run
// fails after the reminder. The summary still stands after the reminder.
TEST(RunFlow, RefusalLeavesNoExport)
{
    TempDir dir;
    dir.write("boglogs", log_line("10.0.0.1", "GET / HTTP/1.1", 404) + log_line());
    // Deliberately different from anything an export would produce, so an overwritten file is
    // noticed by its content and not just by its presence.
    const std::string earlier = "datetime,message\nearlier\n";
    const std::string refused_export = "ERROR: Export nicht geschrieben, da Angaben nicht angewendet wurden\n";
    struct Case {
        std::string name;
        std::vector<std::string> args;  // before "-e out"
        std::string warnings;           // what the scan prints
        int refused;
    };
    // Every case still loads both lines of boglogs, so the count of 2 holds throughout. In the
    // second case "404" becomes a source of its own and cannot be opened. The last case leaves its
    // warnings empty, which reduces the check of the output's start to the banner, and counts two
    // refusals.
    const Case cases[] = {
        {"the -f forgotten", {"boglogs", "--status=404"}, UNKNOWN + "--status=404\n", 1},
        {"a value as its own argument",
         {"boglogs", "-f", "--status", "404"},
         "WARNING: Ungültiges Filter-Format, kein '=' gefunden: --status\n",
         1},
        {"a mistyped filter type", {"boglogs", "-f", "--stauts=404"}, "WARNING: Unbekannter Filtertyp: stauts\n", 1},
        {"the header's spelling of the referrer",
         {"boglogs", "-f", "--referer=x"},
         "WARNING: Unbekannter Filtertyp: referer\n",
         1},
        {"a time value with a blank, and a second refusal",
         {"boglogs", "-f", "--time=2024-10-10 13:00..", "--stauts="},
         "",
         2},
    };
    e2e::RunSetup setup;
    setup.cwd = dir.path();
    for (const Case& c : cases) {
        // Written anew for each case, so damage done by one run is not blamed on the next.
        dir.write("out.csv", earlier);
        std::vector<std::string> args = c.args;
        args.insert(args.end(), {"-e", "out"});
        e2e::RunResult r = e2e::expect_same_as_reference(args, setup);
        EXPECT_TRUE(r.out.starts_with(BANNER + c.warnings)) << c.name << "\n" << r.out;
        // Searching for the lines as one piece fixes their order: total, reminder, refused export,
        // release, with no summary or writing message in between.
        EXPECT_NE(r.out.find("INFO: Erfolgreich 2 Einträge insgesamt geladen.\n" + reminder(c.refused) +
                             refused_export + RELEASE),
                  std::string::npos)
            << c.name << "\n"
            << r.out;
        EXPECT_EQ(r.out.find("Schreibe Datei"), std::string::npos) << c.name;
        EXPECT_EQ(r.status, 1) << c.name;
        EXPECT_EQ(e2e::read_file(dir.file("out.csv")), earlier) << c.name << ": the earlier file stays";
        // The export's temporary file has a name that begins with a dot. The iterator leaves out
        // "." and "..", so any name with a leading dot is a leftover.
        for (const auto& entry : std::filesystem::directory_iterator(dir.path()))
            EXPECT_NE(entry.path().filename().string().front(), '.') << c.name << ": no temporary file";

        // Without -e the same arguments give the summary after the reminder.
        e2e::RunResult summary_run = e2e::expect_same_as_reference(c.args, setup);
        EXPECT_NE(summary_run.out.find(reminder(c.refused) + "Geladen: 2 Einträge"), std::string::npos)
            << c.name << "\n"
            << summary_run.out;
        EXPECT_EQ(summary_run.status, 1) << c.name;
    }
}

TEST(RunFlow, FirstArgumentOptionMeansDefaultDirectory)
{
    struct stat st;
    // Where the directory exists, the run would read the machine's real logs and the expected text
    // could not be known.
    if (stat("/var/log/nginx/", &st) == 0)
        GTEST_SKIP() << "this machine has /var/log/nginx; the test needs it absent";
    e2e::RunResult r = e2e::expect_same_as_reference({"-v"});
    // The absent directory is announced as a single file because it cannot be recognised as a
    // directory. Loading then goes on to a total of 0 and a full summary; only the status tells
    // the failure.
    std::string want = BANNER +
                       "DEBUG: Einzelne Datei erkannt: /var/log/nginx/\n"
                       "ERROR: Kann Datei '/var/log/nginx/' nicht öffnen!\n"
                       "INFO: Erfolgreich 0 Einträge insgesamt geladen.\n"
                       "DEBUG: Aktueller Speicherverbrauch: " +
                       e2e::INITIAL_TABLE_BYTES + " Bytes für 1000 Einträge\n" + summary(0) + RELEASE;
    EXPECT_EQ(r.out, want);
    EXPECT_EQ(r.status, 1) << "a source that cannot be opened is not a successful run";
}

// The total and the summary are printed with 0 entries even though nothing could be opened, so a
// caller has to look at the error line or the status to tell this from an empty log.
TEST(RunFlow, MissingPathEndsWithStatusOne)
{
    e2e::RunResult r = e2e::expect_same_as_reference({"/nonexistent/access.log"});
    EXPECT_EQ(r.out, BANNER +
                         "ERROR: Kann Datei '/nonexistent/access.log' nicht öffnen!\n"
                         "INFO: Erfolgreich 0 Einträge insgesamt geladen.\n" +
                         summary(0) + RELEASE);
    EXPECT_EQ(r.status, 1);
}

// What the program prints for one entry of a directory listing, in the listing's order.
std::string expected_entry_block(const std::string& directory_argument, const std::string& name, int lines)
{
    if (name == "." || name == "..")
        return "WARNING: Überspringe Datei " + name + ", unerwartete Dateisignatur\n";
    // Checked before the line count, and anywhere in the name: "noerrors.log" is taken for an
    // error log too, although it ends in .log.
    if (name.find("error") != std::string::npos)
        return "WARNING: Überspringe Datei " + name +
               ", vermutlich Errorlog\nINFO: Error-Logs werden in dieser Version nicht unterstützt.\n";
    if (lines < 0)
        return "";
    // The path is printed as the program joins it, adding a slash only when the argument lacks
    // one: "/a" and "/a/" both give "/a/access.log". The argument must not be empty, as its last
    // character is read.
    std::string joined = directory_argument + (directory_argument.back() == '/' ? "" : "/") + name;
    return "INFO: Lade Datei: " + joined + "\n  -> " + std::to_string(lines) + " Einträge aus dieser Datei geladen.\n";
}

TEST(RunFlow, DirectoryLikeVarLogNginx)
{
    TempDir dir;
    struct ListedFile {
        std::string name;
        int lines;  // -1: passed over silently
    };
    // Three files are read, with 2 + 1 + 3 = 6 entries. "redirect-access" counts among the .log
    // files although its name has no .log, because it contains access.
    const std::vector<ListedFile> files = {
        {"access.log", 2},   {"access.log.1", 1},  {"error.log", -1},      {"site.conf", -1},
        {".hidden.log", -1}, {"noerrors.log", -1}, {"redirect-access", 3},
    };
    for (const ListedFile& f : files) {
        std::string content;
        for (int i = 0; i < (f.lines > 0 ? f.lines : 1); i++)
            content += log_line();
        // The files passed over because of a .conf or hidden name hold a valid log line. If one of
        // them were read by mistake, the total would rise above 6; garbage would only show up as a
        // format error.
        dir.write(f.name, f.lines >= 0 || f.name == "site.conf" || f.name[0] == '.' ? content : "not a log\n");
    }
    // The directory is given without and with a trailing slash, which must change nothing but the
    // spelling that expected_entry_block works out.
    for (const std::string& argument : {dir.path(), dir.path() + "/"}) {
        std::string blocks;
        // The program reports entries in the order readdir returns them, which is up to the file
        // system. The expected text is therefore built from a listing made here, and the directory
        // must stay unchanged until the run is over.
        DIR* listing = opendir(dir.path().c_str());
        ASSERT_NE(listing, nullptr);
        while (const dirent* entry = readdir(listing)) {
            // Names that are not in the table, such as "." and "..", keep -1 and are handled by
            // name in expected_entry_block.
            int lines = -1;
            for (const ListedFile& f : files)
                if (f.name == entry->d_name)
                    lines = f.lines;
            blocks += expected_entry_block(argument, entry->d_name, lines);
        }
        closedir(listing);
        e2e::RunResult r = e2e::expect_same_as_reference({argument});
        EXPECT_EQ(r.out, BANNER + blocks +
                             "INFO: Insgesamt 3 .log Dateien verarbeitet.\n"
                             "INFO: Erfolgreich 6 Einträge insgesamt geladen.\n" +
                             summary(6) + RELEASE)
            << argument;
        EXPECT_EQ(r.status, 0) << argument;
    }
}

// The message column of each row: the file the entry came from.
std::vector<std::string> export_sources(const std::string& csv)
{
    std::vector<std::string> sources;
    // Starts behind the header's line break and moves from row to row. In a row "T,/a.log,x" the
    // source lies between the first and the second comma. Quoting is not undone, so this works for
    // paths without commas and rows that end in a line break.
    for (size_t start = csv.find('\n') + 1; start < csv.size(); start = csv.find('\n', start) + 1) {
        size_t message = csv.find(',', start) + 1;
        sources.push_back(csv.substr(message, csv.find(',', message) - message));
    }
    return sources;
}

TEST(RunFlow, SeveralSourcesLoadOneAfterAnotherWithOneTotal)
{
    TempDir dir;
    std::string first = dir.write("first.log", log_line() + log_line());
    std::string nested = dir.write("web2/access.log", log_line("10.0.0.1"));
    std::string web2 = dir.file("web2");
    std::string third = dir.write("third.txt", log_line("10.0.0.2", "GET / HTTP/1.1", 404) + log_line() + log_line());
    std::string listed;
    DIR* listing = opendir(web2.c_str());
    ASSERT_NE(listing, nullptr);
    // Only access.log is expected to be loaded from web2; "." and ".." contribute their warnings
    // at whatever place the listing gives them.
    while (const dirent* entry = readdir(listing))
        listed += expected_entry_block(web2, entry->d_name, std::string(entry->d_name) == "access.log" ? 1 : -1);
    closedir(listing);

    // The three sources bring 2 + 1 + 3 = 6 entries, of which only the first line of third.txt has
    // status 404. The count of .log files belongs to the directory alone, so it is 1.
    e2e::RunResult r = e2e::expect_same_as_reference({first, web2, third, "-f", "--status=404"});
    EXPECT_EQ(r.out, BANNER + "INFO: Lade Datei: " + first + "\n  -> 2 Einträge aus dieser Datei geladen.\n" + listed +
                         "INFO: Insgesamt 1 .log Dateien verarbeitet.\n"
                         "INFO: Lade Datei: " +
                         third +
                         "\n  -> 3 Einträge aus dieser Datei geladen.\n"
                         "INFO: Erfolgreich 6 Einträge insgesamt geladen.\n"
                         "Geladen: 6 Einträge, 1 entsprechen den Filtern. Nutzen Sie -e zum Exportieren.\n" +
                         RELEASE);
    EXPECT_EQ(r.status, 0);

    e2e::RunSetup setup;
    setup.cwd = dir.path();
    // The export's rows show the order of loading: two from the first file, one from the file
    // inside web2 under its joined path, three from the last.
    e2e::RunResult exported = e2e::expect_same_as_reference({first, web2, third, "-e", "all"}, setup);
    EXPECT_EQ(exported.status, 0) << exported.out;
    const std::vector<std::string> want = {first, first, nested, third, third, third};
    EXPECT_EQ(export_sources(e2e::read_file(dir.file("all.csv"))), want) << "every source, in the order given";

    // The unopenable source comes first, so the test would notice a run that gives up at the first
    // error. Its failure is still kept for the exit status after the later source has loaded.
    e2e::RunResult missing = e2e::expect_same_as_reference({"/nonexistent", first});
    EXPECT_EQ(missing.out, BANNER +
                               "ERROR: Kann Datei '/nonexistent' nicht öffnen!\n"
                               "INFO: Lade Datei: " +
                               first +
                               "\n  -> 2 Einträge aus dieser Datei geladen.\n"
                               "INFO: Erfolgreich 2 Einträge insgesamt geladen.\n" +
                               summary(2) + RELEASE)
        << "a source that fails does not stop the next";
    EXPECT_EQ(missing.status, 1);
}

TEST(RunFlow, StandardOutputThatCannotBeWrittenFailsTheRun)
{
    // This device can be opened like a file, but each write to it fails for lack of space, so the
    // loss shows only if the program checks its writes.
    int full = open("/dev/full", O_WRONLY);
    if (full < 0)
        GTEST_SKIP() << "no /dev/full here";
    TempDir dir;
    std::string log = dir.write("access.log", log_line());
    // A hundred values make an argument of 899 characters. Together with -v they are meant to push
    // the output past one buffer, so that writing already fails in the middle of the run and not
    // just at the final flush.
    std::string hundred_ips = "--ip=10.0.0.1";
    for (int i = 1; i < 100; i++)
        hundred_ips += ",10.0.0.1";
    static const struct {
        const char* name;
        std::vector<std::string> args;
    } cases[] = {
        {"summary", {log}},
        {"more than one buffer of output", {log, "-v", "-f", hundred_ips}},
        {"version alone", {"--version"}},
        {"bare help", {}},
    };
    for (const auto& c : cases) {
        // Standard output goes to the full device, so the error message is collected separately.
        // The comparison below takes the whole of it, which means the failure must be reported
        // exactly once and with nothing else beside it.
        FILE* errors = tmpfile();
        ASSERT_NE(errors, nullptr);
        e2e::RunSetup setup;
        setup.stdout_fd = full;
        setup.stderr_fd = fileno(errors);
        e2e::RunResult r = run_varnotek(c.args, setup);
        // The child writes through the same open file and moves its position to the end. Without
        // going back, the read would return nothing.
        rewind(errors);
        char text[256] = {};
        size_t n = fread(text, 1, sizeof text - 1, errors);
        fclose(errors);
        EXPECT_EQ(std::string(text, n), "ERROR: Schreiben der Ausgabe fehlgeschlagen: No space left on device\n")
            << c.name;
        EXPECT_EQ(r.status, 1) << c.name;
    }
    close(full);
}

// Whether `program` is found in PATH as execvp looks.
bool in_path(const std::string& program)
{
    const char* path = getenv("PATH");
    std::string dirs = path != nullptr ? path : "";
    // The condition uses <= so that an empty last component is still looked at; an unset or empty
    // PATH gives one pass with ".". For "/bin:/usr/bin" the passes start at 0 and 5, and the next
    // start, 14, lies beyond the length of 13.
    for (size_t start = 0; start <= dirs.size();) {
        // The last component has no colon behind it; std::min turns the resulting npos into the
        // end of the string.
        size_t end = std::min(dirs.find(':', start), dirs.size());
        // An empty component, as in the middle of "/bin::/usr/bin", stands for the current
        // directory.
        std::string dir = end > start ? dirs.substr(start, end - start) : ".";
        if (access((dir + "/" + program).c_str(), X_OK) == 0)
            return true;
        start = end + 1;
    }
    return false;
}

#if defined(__SANITIZE_ADDRESS__)
// GCC announces the sanitizer with this macro, Clang through __has_feature. The feature test needs
// an #if of its own: a compiler that does not know __has_feature could not parse its call, even
// behind a defined() in the same condition.
constexpr bool ADDRESS_SANITIZED = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool ADDRESS_SANITIZED = true;
#else
constexpr bool ADDRESS_SANITIZED = false;
#endif
#else
constexpr bool ADDRESS_SANITIZED = false;
#endif

// Line-buffered standard output (as on a terminal that hung up) sends each line as it
// is complete: the writes fail one by one and leave nothing for the last flush, so only
// the stream's error state tells the run that its output was lost.
TEST(RunFlow, LineBufferedStandardOutputThatCannotBeWrittenFailsTheRun)
{
    if (!in_path("stdbuf"))
        GTEST_SKIP() << "no stdbuf here to make standard output line-buffered";
    // Close-on-exec keeps this extra descriptor out of the started programs; they need the device
    // only as their standard output.
    int full = open("/dev/full", O_WRONLY | O_CLOEXEC);
    if (full < 0)
        GTEST_SKIP() << "no /dev/full here";
    TempDir dir;
    std::string log = dir.write("access.log", log_line());
    static const struct {
        const char* name;
        std::vector<std::string> args;
    } cases[] = {
        {"summary", {log}},
        {"verbose", {log, "-v"}},
        {"version alone", {"--version"}},
        {"bare help", {}},
    };
    for (const auto& c : cases) {
        e2e::RunSetup setup;
        // stdbuf starts the binary with line-buffered standard output, which the program itself
        // offers no option for.
        setup.wrapper = {"stdbuf", "-oL"};
        setup.stdout_fd = full;
        setup.capture_stderr = true;
        // stdbuf preloads its library ahead of an AddressSanitizer runtime.
        const char* asan = getenv("ASAN_OPTIONS");
        // The check of the link order would stop a sanitized binary before main because of that
        // preload. The option is appended, so settings already in the environment are kept.
        setup.env = {{"ASAN_OPTIONS", std::string(asan != nullptr ? asan : "") + ":verify_asan_link_order=0"}};
        e2e::RunResult r = run_varnotek(c.args, setup);
        const std::string lost = "ERROR: Schreiben der Ausgabe fehlgeschlagen: ";
        // "No space left" is the reason the final flush reports when the buffer was still full, so
        // here it shows that line buffering never took effect. Only a sanitized build may skip on
        // it; anywhere else the same text is a failure.
        if (ADDRESS_SANITIZED && r.err == lost + "No space left on device\n")
            GTEST_SKIP() << "stdbuf's preload does not take under the sanitizer runtime: the output stayed fully "
                            "buffered";
        // The writes failed long before the end of the run, so their reason is gone by the time
        // the stream's error state is examined, and the message names a general input/output error
        // instead.
        EXPECT_EQ(r.err, lost + "Input/output error\n") << c.name;
        EXPECT_EQ(r.status, 1) << c.name;
    }
    close(full);
}

// A directory without logs is no failure: the status is 0, with a warning and a tip. The third
// case holds an export whose name contains access, which must not count as a log found.
TEST(RunFlow, DirectoryWithoutLogs)
{
    static const struct {
        const char* name;
        std::vector<std::pair<std::string, std::string>> files;  // name, content
    } cases[] = {
        {"only a file of another name", {{"site.conf", "server {}\n"}}},
        {"nothing at all", {}},
        {"only an export", {{"access-404.csv", std::string(CSV_HEADER)}}},
    };
    for (const auto& c : cases) {
        TempDir dir;
        for (const auto& [name, content] : c.files)
            dir.write(name, content);
        e2e::RunResult r = e2e::expect_same_as_reference({dir.path()});
        EXPECT_NE(r.out.find("WARNING: Keine .log Dateien im Verzeichnis gefunden.\n"
                             "    Tipp: Logs, deren Name weder .log noch access enthält, einzeln angeben: varnotek "
                             "<Datei>\n"
                             "INFO: Erfolgreich 0 Einträge insgesamt geladen.\n"),
                  std::string::npos)
            << c.name << "\n"
            << r.out;
        EXPECT_EQ(r.out.find("gunzip"), std::string::npos) << c.name << ": no advice to decompress the evidence";
        EXPECT_EQ(r.status, 0) << c.name;
    }
}

// Every entry of a directory that is not read, with and without -v: the DEBUG line
// names what no WARNING names, and an export in the directory is passed over with its
// WARNING whatever its name, counted nowhere and no fault of the run.
TEST(RunFlow, EveryEntryPassedOverIsNamedWhenVerbose)
{
    const std::string row = "2024-10-10T13:55:36+00:00,/var/log/nginx/access.log,x,203.0.113.5,GET,/,200,612,curl,x\n";
    const std::string plain_header = std::string(CSV_HEADER);
    const std::string extended_header = std::string(CSV_HEADER_EXTENDED);
    // The outcome depends on the name first and then on the kind of file. The directory "archive"
    // is dropped for its name and shows only with -v, while the directory "old.log" has a log's
    // name and is warned about either way. Exports are told by their first line, even under the
    // name timeline.log; "access-empty-export" is a header without its line break, which is still
    // recognised.
    const struct {
        std::string name;
        std::string content;  // empty: a sub-directory
        std::string quiet;    // what the entry prints without -v
        std::string verbose;  // and with -v
    } entries[] = {
        {"shop.example.com", log_line(), "", "DEBUG: Übergangen: shop.example.com (kein Log-Name)\n"},
        {"ssl_requests", log_line(), "", "DEBUG: Übergangen: ssl_requests (kein Log-Name)\n"},
        {"archive", "", "", "DEBUG: Übergangen: archive (kein Log-Name)\n"},
        {".hidden.log", log_line(), "", "DEBUG: Übergangen: .hidden.log (versteckt)\n"},
        {".DS_Store", "x", "", "DEBUG: Übergangen: .DS_Store (versteckt)\n"},
        {"old.log", "", "WARNING: Überspringe old.log, keine reguläre Datei\n", ""},
        {"404-access.csv", plain_header + row, "WARNING: Überspringe 404-access.csv, eigener CSV-Export\n", ""},
        {"timeline.log", extended_header + row, "WARNING: Überspringe timeline.log, eigener CSV-Export\n", ""},
        {"access-empty-export", plain_header.substr(0, plain_header.size() - 1),
         "WARNING: Überspringe access-empty-export, eigener CSV-Export\n", ""},
        {"access.log", log_line() + log_line(), "", ""},
    };
    TempDir dir;
    for (const auto& e : entries) {
        if (e.content.empty())
            std::filesystem::create_directory(dir.file(e.name));
        else
            dir.write(e.name, e.content);
    }
    const std::string loaded =
        "INFO: Lade Datei: " + dir.file("access.log") + "\n  -> 2 Einträge aus dieser Datei geladen.\n";
    // Both expected texts grow from one listing, since both runs see the directory in the same
    // order.
    std::string quiet_walk, verbose_walk;
    DIR* listing = opendir(dir.path().c_str());
    ASSERT_NE(listing, nullptr);
    while (const dirent* listed = readdir(listing)) {
        std::string name = listed->d_name;
        if (name == "." || name == "..") {
            quiet_walk += expected_entry_block(dir.path(), name, -1);
            verbose_walk += expected_entry_block(dir.path(), name, -1);
        }
        for (const auto& e : entries) {
            if (e.name != name)
                continue;
            // The block of access.log contains the path of the temporary directory, which the
            // table of entries cannot know, so it is put in here.
            quiet_walk += name == "access.log" ? loaded : e.quiet;
            // With -v an entry prints what it prints without it, and its DEBUG line if it has one.
            // No entry has both a WARNING and a DEBUG line.
            verbose_walk += name == "access.log" ? loaded : e.quiet + e.verbose;
        }
    }
    closedir(listing);
    const std::string files_line = "INFO: Insgesamt 1 .log Dateien verarbeitet.\n";

    e2e::RunResult quiet = e2e::expect_same_as_reference({dir.path()});
    EXPECT_EQ(quiet.out, BANNER + quiet_walk + files_line + "INFO: Erfolgreich 2 Einträge insgesamt geladen.\n" +
                             summary(2) + RELEASE);
    EXPECT_EQ(quiet.status, 0);

    e2e::RunResult verbose = e2e::expect_same_as_reference({dir.path(), "-v"});
    const std::string walk = "DEBUG: Suche nach .log Dateien...\n" + verbose_walk + files_line;
    // With -v more DEBUG lines follow the walk, about the memory used for instance, so only the
    // walk is searched for as one connected piece.
    EXPECT_NE(verbose.out.find(walk), std::string::npos) << "want\n" << walk << "in\n" << verbose.out;
    EXPECT_EQ(verbose.status, 0);
}

// The scenario the export's header check is for: an export written into the log
// directory, in either form, does not stop the next run over that directory. The
// export's own temporary file, there while the first run walks, is named by no line.
TEST(RunFlow, AnExportWrittenIntoTheLogDirectoryIsPassedOverNextRun)
{
    for (bool extended : {false, true}) {
        SCOPED_TRACE(extended ? "-x" : "plain");
        TempDir dir;
        dir.write("access.log", log_line() + log_line("198.51.100.7", "GET /missing HTTP/1.1", 404));
        // The export goes into the very directory being read, and -v is on because a temporary
        // file passed over in the walk would be named by a DEBUG line only.
        std::vector<std::string> first = {dir.path(), "-v", "-e", dir.file("access-404"), "-f", "--status=404"};
        if (extended)
            first.push_back("-x");
        // The reference models no -x export; the plain one it follows.
        e2e::RunResult exported = extended ? run_varnotek(first) : e2e::expect_same_as_reference(first);
        ASSERT_EQ(exported.status, 0) << exported.out;
        EXPECT_EQ(exported.out.find("Übergangen: .access-404"), std::string::npos) << exported.out;
        ASSERT_TRUE(e2e::read_file(dir.file("access-404.csv")).starts_with(csv_header(extended)));

        // "access-404.csv" contains access and would be taken for a log by its name. Read as one,
        // its header would stop the run with a format error.
        e2e::RunResult next = e2e::expect_same_as_reference({dir.path()});
        EXPECT_NE(next.out.find("WARNING: Überspringe access-404.csv, eigener CSV-Export\n"), std::string::npos)
            << next.out;
        // Still one file and two entries, as before the export: the row it wrote is not counted a
        // second time.
        EXPECT_NE(next.out.find("INFO: Insgesamt 1 .log Dateien verarbeitet.\n"
                                "INFO: Erfolgreich 2 Einträge insgesamt geladen.\n"),
                  std::string::npos)
            << next.out;
        EXPECT_EQ(next.status, 0);
    }
}

// A temporary file whose name would be read as a rotation is found by what it is,
// not by its name.
TEST(RunFlow, TheExportsTemporaryFileIsNeverRead)
{
    TempDir dir;
    dir.write("access.log", log_line());
    e2e::RunResult r = e2e::expect_same_as_reference({dir.path(), "-v", "-e", dir.file("rotated.gz-all")});
    EXPECT_EQ(r.status, 0) << r.out;
    // The temporary file's name starts like this, with a dot in front and the export's name behind
    // it. Even the DEBUG line for hidden files must not mention it.
    EXPECT_EQ(r.out.find(".rotated.gz-all.csv."), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("INFO: Insgesamt 1 .log Dateien verarbeitet.\n"), std::string::npos) << r.out;
}

TEST(RunFlow, ASourceThatIsAnExportIsPassedOver)
{
    TempDir dir;
    const std::string row = "2024-10-10T13:55:36+00:00,x,x,203.0.113.5,GET,/,200,612,curl,x\n";
    std::string plain = dir.write("out.csv", std::string(CSV_HEADER) + row);
    std::string extended = dir.write("wide.csv", std::string(CSV_HEADER_EXTENDED) + row);
    std::string log = dir.write("some.txt", log_line());
    e2e::RunResult r = e2e::expect_same_as_reference({plain, log, extended, "-v"});
    // A source passed over is named by the path it was given with, while the walk of a directory
    // names just the entry. The log between the two exports is loaded as usual, and the total
    // counts it alone.
    EXPECT_NE(r.out.find("DEBUG: Einzelne Datei erkannt: " + plain + "\nWARNING: Überspringe " + plain +
                         ", eigener CSV-Export\nDEBUG: Einzelne Datei erkannt: " + log + "\nINFO: Lade Datei: " + log +
                         "\n  -> 1 Einträge aus dieser Datei geladen.\nDEBUG: Einzelne Datei erkannt: " + extended +
                         "\nWARNING: Überspringe " + extended +
                         ", eigener CSV-Export\nINFO: Erfolgreich 1 Einträge insgesamt geladen.\n"),
              std::string::npos)
        << r.out;
    EXPECT_EQ(r.status, 0) << "an export passed over is no fault";

    // A pipe is never peeked: every byte of it stays the load's.
    e2e::RunSetup piped;
    piped.stdin_text = log_line() + log_line() + log_line();
    // Looking for an export's header in a pipe would use up bytes that cannot be read again. All
    // three lines arriving shows that this look is left out here.
    e2e::RunResult pipe = run_varnotek({"/dev/stdin"}, piped);
    EXPECT_NE(pipe.out.find("  -> 3 Einträge aus dieser Datei geladen.\n"), std::string::npos) << pipe.out;
    EXPECT_EQ(pipe.status, 0);
}

// Only a first line that is exactly one of the two headers marks an export, and only
// in a file read as text: anything else is read as a log and stops the run where it
// does not parse.
TEST(RunFlow, OnlyAnExportsExactHeaderPassesAFileOver)
{
    const std::string plain_header = std::string(CSV_HEADER);
    // The header without its line break, so that something else can be put behind it.
    const std::string body = plain_header.substr(0, plain_header.size() - 1);
    // Each plain text misses the header by a little: cut short, one column too long, a carriage
    // return before the line break, a blank in front, or on the second line. The compressed files
    // contain it exactly, but only after unpacking.
    const struct {
        const char* name;
        std::string file;
        std::string content;
    } cases[] = {
        {"the header's first columns", "access.log", "datetime,message\n"},
        {"one column more", "access.log", body + ",extra\n"},
        {"a line break of CR LF", "access.log", body + "\r\n"},
        {"a leading blank", "access.log", " " + plain_header},
        {"the header in line 2", "access.log", log_line() + plain_header},
        {"an export compressed by gzip", "access.log.1.gz", gzip_util::gzip_member(plain_header)},
        {"an export compressed by xz", "access.log.1.xz", compress_util::xz_stream(plain_header)},
    };
    for (const auto& c : cases) {
        TempDir dir;
        dir.write(c.file, c.content);
        e2e::RunResult r = e2e::expect_same_as_reference({dir.path()});
        EXPECT_EQ(r.out.find("eigener CSV-Export"), std::string::npos) << c.name << "\n" << r.out;
        // Being read as a log is what is wanted here, so the format error and status 1 are the
        // expected result.
        EXPECT_NE(r.out.find("ERROR: Unerwartetes Log-Format."), std::string::npos) << c.name << "\n" << r.out;
        EXPECT_EQ(r.status, 1) << c.name;
    }
}

// Root opens a file whatever its mode, so there the shim refuses the open instead.
TEST(RunFlow, UnreadableLogInDirectoryFailsTheRun)
{
    TempDir dir;
    // The log gets a directory of its own so that shim.log, written next to it, is not found by
    // the walk.
    std::string log = dir.write("logs/access.log", log_line());
    std::string logs = dir.file("logs");
    e2e::RunResult r;
    if (geteuid() == 0) {
        io_fault::ShimRun shimmed =
            io_fault::run_with_shim({logs}, dir.file("shim.log"), {{"VARNOTEK_SHIM_UNOPENABLE", log}});
        if (!shimmed.loaded)
            GTEST_SKIP() << io_fault::SKIP_REASON;
        // Shows that the shim really refused the open; otherwise the expected error might have
        // come from somewhere else.
        ASSERT_TRUE(io_fault::did(shimmed, "unopened")) << shimmed.log;
        r = shimmed.run;
    } else {
        // Without read permission the open fails for any user but root.
        chmod(log.c_str(), 0);
        r = run_varnotek({logs});
    }
    EXPECT_NE(r.out.find("ERROR: Kann Datei '" + log + "' nicht öffnen!\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("INFO: Erfolgreich 0 Einträge insgesamt geladen.\n"), std::string::npos) << r.out;
    // The directory itself was listed without trouble, so one unreadable log inside it is enough
    // to fail the run.
    EXPECT_EQ(r.status, 1);
}

TEST(RunFlow, ReadErrorFailsTheRun)
{
    // Reading /proc/self/mem from offset 0 fails with EIO: a read error, not an end of file.
    if (access("/proc/self/mem", R_OK) != 0)
        GTEST_SKIP() << "no /proc/self/mem here";
    e2e::RunResult r = run_varnotek({"/proc/self/mem"});
    // The file opens, so the loading line comes first, followed by the read error. The file's
    // count and the total are still printed, both 0, and the status is what marks the run as
    // failed.
    EXPECT_EQ(r.out, BANNER +
                         "INFO: Lade Datei: /proc/self/mem\n"
                         "ERROR: Fehler beim Lesen der Datei '/proc/self/mem': Input/output error\n"
                         "  -> 0 Einträge aus dieser Datei geladen.\n"
                         "INFO: Erfolgreich 0 Einträge insgesamt geladen.\n" +
                         summary(0) + RELEASE);
    EXPECT_EQ(r.status, 1);
}

// A line that does not fit the format given with --format= names the element where it
// stopped fitting: a variable by its name, a literal in quotes, or the text after the
// format's end. The hint at --format= follows only a combined error of a run that gave
// none, not one of --format=combined.
TEST(RunFlow, FormatMismatchNamesWhereTheLineStopsFitting)
{
    const std::string hint = "INFO: Anderes log_format? --format='<Text aus nginx.conf>' liest es\n";
    // In the second case the text after $msec is expected to be a bracket, a blank and a quote;
    // the line goes on with G instead of the quote, so the whole literal is named. The last two
    // cases share one bad line and differ only in whether --format=combined was given, which
    // decides about the hint.
    const struct {
        std::string name;
        std::string format;  // "" for no --format=
        std::string bad_line;
        std::string error;  // the lines between the file's INFO line and the echo
    } cases[] = {
        {"a variable's shape", "$remote_addr [$time_iso8601] \"$request\"", log_line(),
         "ERROR: Unerwartetes Log-Format. Die Zeile passt nicht zu --format.\n"
         "Der Fehler ist bei $time_iso8601 aufgetreten.\n"},
        {"a literal", "$remote_addr [$msec] \"$request\"", "1.2.3.4 [1.000] GET / HTTP/1.1\n",
         "ERROR: Unerwartetes Log-Format. Die Zeile passt nicht zu --format.\n"
         "Der Fehler ist bei \"] \"\" aufgetreten.\n"},
        {"text after the end", "$remote_addr [$msec]", "1.2.3.4 [1.000] more\n",
         "ERROR: Unerwartetes Log-Format. Die Zeile passt nicht zu --format.\n"
         "Der Fehler ist bei Text nach dem Ende des Formats aufgetreten.\n"},
        {"combined by name: no hint", "combined", "1.2.3.4 [1.000] more\n",
         "ERROR: Unerwartetes Log-Format. Lediglich mit standard-nginx-accesslog kompatibel.\n"
         "Der Fehler ist beim Prüfen des Timestamps aufgetreten, dieser sollte folgendes Format haben:\n"
         "[DD/MMM/YYYY:HH:MM:SS +0000]\n"},
        {"no --format: the hint", "", "1.2.3.4 [1.000] more\n",
         "ERROR: Unerwartetes Log-Format. Lediglich mit standard-nginx-accesslog kompatibel.\n"
         "Der Fehler ist beim Prüfen des Timestamps aufgetreten, dieser sollte folgendes Format haben:\n"
         "[DD/MMM/YYYY:HH:MM:SS +0000]\n"},
    };
    for (const auto& c : cases) {
        TempDir dir;
        std::string log = dir.write("access.log", c.bad_line);
        std::vector<std::string> args = {log};
        if (!c.format.empty())
            args.push_back("--format=" + c.format);
        e2e::RunResult r = e2e::expect_same_as_reference(args);
        // The rejected line is echoed with its own line break and another one follows, which
        // leaves a blank line before the INFO line.
        std::string want = BANNER + "INFO: Lade Datei: " + log + "\n" + c.error + "Logeintrag: " + c.bad_line +
                           "\nINFO: Zeile 1 von '" + log +
                           "'; mit -k werden Zeilen, die nicht gelesen werden können, übersprungen\n" +
                           (c.format.empty() ? hint : "") + RELEASE;
        EXPECT_EQ(r.out, want) << c.name;
        EXPECT_EQ(r.status, 1) << c.name;
    }
}

TEST(RunFlow, FormatErrorOfEachKindEndsTheRun)
{
    // The lines fail one step further each time: an empty line has no timestamp, the next has its
    // request without quotes, the third ends after the size, and the last ends after the referrer.
    static const struct {
        const char* name;
        std::string bad_line;
        std::string detail;
    } cases[] = {
        {"timestamp", "\n",
         "Der Fehler ist beim Prüfen des Timestamps aufgetreten, dieser sollte folgendes Format haben:\n"
         "[DD/MMM/YYYY:HH:MM:SS +0000]\n"},
        {"method", "1.2.3.4 - - [10/Oct/2024:13:55:36 +0000] GET / HTTP/1.1 200 1 \"-\" \"a\"\n",
         "Der Fehler ist beim Prüfen der HTTP-Methode aufgetreten. Diese steht innerhalb eines Strings zusammen mit "
         "dem URL-Pfad:\n\"GET /.git/config HTTP/1.1\"\n"},
        {"referrer", "1.2.3.4 - - [10/Oct/2024:13:55:36 +0000] \"GET / HTTP/1.1\" 200 1\n",
         "Der Fehler ist beim Prüfen des Referrer-Feldes aufgetreten.\n"},
        {"user agent", "1.2.3.4 - - [10/Oct/2024:13:55:36 +0000] \"GET / HTTP/1.1\" 200 1 \"-\"\n",
         "Der Fehler ist beim Prüfen des User-Agent aufgetreten. Dieser steht innerhalb eines Strings:\n"
         "\"Mozilla/5.0 (compatible; ExampleBot/2.1; +https://www.example.com/bot.html)\"\n"},
    };
    for (const auto& c : cases) {
        TempDir dir;
        std::string log = dir.write("access.log", log_line() + c.bad_line + log_line());
        e2e::RunResult r = e2e::expect_same_as_reference({log, "-v"});
        std::string want = BANNER + "DEBUG: Einzelne Datei erkannt: " + log + "\nINFO: Lade Datei: " + log +
                           "\nERROR: Unerwartetes Log-Format. Lediglich mit standard-nginx-accesslog kompatibel.\n" +
                           c.detail + "Logeintrag: " + c.bad_line + "\nINFO: Zeile 2 von '" + log +
                           "'; mit -k werden Zeilen, die nicht gelesen werden können, übersprungen\n"
                           "INFO: Anderes log_format? --format='<Text aus nginx.conf>' liest es\n"
                           "DEBUG: Programmende. Speicher wird freigegeben und mit NULL überschrieben.\n" +
                           RELEASE;
        EXPECT_EQ(r.out, want) << c.name;
        EXPECT_EQ(r.status, 1) << c.name;
    }
}

TEST(RunFlow, GrowthIsReportedWhenVerbose)
{
    TempDir dir;
    std::string content;
    // The table starts with room for 1000 entries and grows by a tenth when full: entry 1001
    // brings it to 1100, entry 1101 to 1210. One entry fewer would show only the first step.
    for (int i = 0; i < 1101; i++)
        content += log_line();
    std::string log = dir.write("access.log", content);
    e2e::RunResult r = e2e::expect_same_as_reference({log, "-v"});
    const std::string growth =
        "DEBUG: Dynamische Speichererweiterung von 1000 auf 1100 Einträge um Faktor 1.100000\n"
        "DEBUG: Speicher erfolgreich erweitert auf " +
        e2e::table_bytes(1100) +
        " Bytes\n"
        "DEBUG: Dynamische Speichererweiterung von 1100 auf 1210 Einträge um Faktor 1.100000\n"
        "DEBUG: Speicher erfolgreich erweitert auf " +
        e2e::table_bytes(1210) + " Bytes\n";
    // The closing line is written out instead of using RELEASE, as the memory freed is that of the
    // grown table with 1210 places, not of the 1101 entries in use.
    std::string want = BANNER + "DEBUG: Einzelne Datei erkannt: " + log + "\nINFO: Lade Datei: " + log + "\n" + growth +
                       "  -> 1101 Einträge aus dieser Datei geladen.\nINFO: Erfolgreich 1101 Einträge insgesamt "
                       "geladen.\nDEBUG: Aktueller Speicherverbrauch: " +
                       e2e::table_bytes(1210) + " Bytes für 1210 Einträge\n" + summary(1101) +
                       "\nDEBUG: " + e2e::table_bytes(1210) + " Bytes Speicher werden freigegeben\n";
    EXPECT_EQ(r.out, want);
    EXPECT_EQ(r.status, 0);
}

TEST(RunFlow, LongRequestLineIsOneEntry)
{
    TempDir dir;
    // A line of more than 10000 characters must not be split at some buffer's size: its second
    // part would not parse and would stop the run. The ordinary line after it shows that reading
    // continues at the right place.
    std::string long_request = "GET /?q=" + std::string(10000, 'x') + " HTTP/1.1";
    std::string log = dir.write("access.log", log_line("1.2.3.4", long_request) + log_line());
    e2e::RunResult r = e2e::expect_same_as_reference({log});
    EXPECT_EQ(r.out, single_file_output(log, 2));
    EXPECT_EQ(r.status, 0);
}

TEST(RunFlow, ProgressOnATerminalOnly)
{
    TempDir dir;
    std::string content;
    for (int i = 0; i < 5000; i++)
        content += log_line();
    dir.write("access.log", content);
    dir.write("access.log.\x1b[2J", content);  // a name that would clear the screen
    int master = -1;
    int terminal = -1;
    if (openpty(&master, &terminal, nullptr, nullptr, nullptr) != 0)
        GTEST_SKIP() << "no pseudo-terminals here";
    e2e::RunSetup on_terminal;
    // Only the standard error stream is put on the terminal; standard output is captured as in
    // other runs, so the two outputs can be compared.
    on_terminal.stderr_fd = terminal;
    e2e::RunResult shown = run_varnotek({dir.path()}, on_terminal);
    // This end has to be closed before reading. Once no process holds it, read on the master fails
    // after the remaining output and ends the loop; while it is open, read would wait for more.
    close(terminal);
    std::string screen;
    char buffer[4096];
    ssize_t n;
    while ((n = read(master, buffer, sizeof buffer)) > 0)
        screen.append(buffer, static_cast<size_t>(n));
    close(master);

    e2e::RunResult piped = run_varnotek({dir.path()});
    EXPECT_EQ(shown.out, piped.out) << "standard output is the same with or without a terminal";
    EXPECT_EQ(shown.status, 0);
    // The number in front of the slash is left out, since the order of the two files in the
    // directory is not fixed.
    EXPECT_NE(screen.find("/2] access.log"), std::string::npos) << screen;
    EXPECT_NE(screen.find(" Treffer "), std::string::npos) << screen;
    EXPECT_EQ(screen.find("\x1b[2J"), std::string::npos) << "control bytes of a file name are not passed on";
    // The escape byte appears as the four visible characters \x1B, so the name can still be
    // recognised on the screen.
    EXPECT_NE(screen.find("access.log.\\x1B[2J"), std::string::npos) << screen;
    // Keeps the subtraction below from wrapping around when the terminal received fewer than four
    // bytes.
    ASSERT_GE(screen.size(), 4u);
    // Four bytes: a carriage return, then the three-byte sequence that clears from the cursor to
    // the end of the line. Nothing may follow them, or remains of the progress line would mix with
    // what is printed next.
    EXPECT_EQ(screen.substr(screen.size() - 4), "\r\x1b[K") << "the line is erased at the end";
}

}  // namespace
