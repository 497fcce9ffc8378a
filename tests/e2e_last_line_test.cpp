// A log whose last line has no line break, end to end: a write cut short (garbage, a
// prefix of a line, a NUL-filled tail) after complete lines is passed over with a
// warning and fails the run; a last line that parses is kept; a file that is nothing but
// an unterminated bad line still has the wrong format.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "e2e_util.hpp"
#include "gzip_util.hpp"

namespace {

using e2e::log_line;
using e2e::TempDir;

using std::string_literals::operator""s;

using e2e::BANNER;
using e2e::RELEASE;

// The path must be the string handed to the tool, since the message quotes it unchanged.
std::string cut_warning(const std::string& path)
{
    return "WARNING: Letzte Zeile von '" + path + "' ist unvollständig (kein Zeilenende) und wird übersprungen\n";
}

// The indent differs by kind of file: one space before the arrow for a .gz, two for plain text.
// The noun stays plural even for a count of 1.
std::string count_line(int count, bool gz)
{
    return (gz ? " -> " : "  -> ") + std::to_string(count) + " Einträge aus dieser Datei geladen.\n";
}

// One number fills all three places, so this fits only runs without a filter, where every loaded
// entry also matches. RELEASE is part of the text, so nothing may be appended after it.
std::string totals(int loaded)
{
    return "INFO: Erfolgreich " + std::to_string(loaded) +
           " Einträge insgesamt geladen.\nGeladen: " + std::to_string(loaded) + " Einträge, " + std::to_string(loaded) +
           " entsprechen den Filtern. Nutzen Sie -e zum Exportieren.\n" + RELEASE;
}

// Drops the last character whatever it is, so the line must not be empty and must end in its line
// break. The parameter is a copy; the caller's string keeps its break.
std::string without_break(std::string line)
{
    line.pop_back();
    return line;
}

TEST(LastLine, OneFileEndingWithoutALineBreak)
{
    const std::string gz_truncated =
        "ERROR: Kann Datei '%s' nicht vollständig dekomprimieren: Datei ist unvollständig, "
        "der gzip-Datenstrom bricht vorzeitig ab!\n";
    // One complete line, then text without a break. The table uses it whole and with its last 4
    // bytes removed: those belong to the gzip trailer, so the compressed text is all there and
    // only the end of the stream is missing.
    std::string gz_cut = gzip_util::gzip_member(log_line() + "partial");
    static const struct {
        const char* name;
        const char* file;
        std::string content;
        // Expected in the count line and again in the totals.
        int loaded;
        // Stands for the cut-line warning alone; a message in `fault` does not set it.
        bool warned;
        std::string fault;  // printed before the count line; %s is the path
        int status;
    } cases[] = {
        {"garbage", "access.log", log_line() + "garbage", 1, true, "", 1},
        {"a prefix of a line", "access.log", log_line() + log_line() + log_line("9.9.9.9").substr(0, 40), 2, true, "",
         1},
        // NUL bytes where a line starts are passed over: here they are the whole last line.
        {"a NUL-filled tail", "access.log", log_line() + std::string(4096, '\0'), 1, false,
         "WARNING: 4096 NUL-Bytes in '%s' übersprungen (Datei beschädigt?)\n", 1},
        {"a prefix that ends in the agent", "access.log", log_line() + log_line().substr(0, 70), 1, true, "", 1},
        {"a last line that parses is kept", "access.log", log_line() + without_break(log_line("9.9.9.9")), 2, false, "",
         0},
        {"inside a .gz whose stream ended cleanly", "access.log.2.gz", gz_cut, 1, true, "", 1},
        // A stream that broke off: the text after its last line break is never parsed.
        {"inside a .gz cut short", "access.log.2.gz", gz_cut.substr(0, gz_cut.size() - 4), 1, false, gz_truncated, 1},
    };
    for (const auto& c : cases) {
        TempDir dir;
        std::string path = dir.write(c.file, c.content);
        bool gz = std::string(c.file).ends_with(".gz");
        // A copy, because the table is const and the path is known only now that the directory
        // exists.
        std::string fault = c.fault;
        // Replaces the first %s only, so a fault may name the path once. An empty fault has none
        // and stays empty.
        if (size_t at = fault.find("%s"); at != std::string::npos)
            fault.replace(at, 2, path);
        // No row has both a fault and the cut warning, so their order here is untested. The
        // directory test below expects the cut warning before the NUL warning; a row combining
        // those two would need that order.
        std::string want = BANNER + (gz ? "INFO: Dekomprimiere Datei: " : "INFO: Lade Datei: ") + path + "\n" + fault +
                           (c.warned ? cut_warning(path) : "") + count_line(c.loaded, gz) + totals(c.loaded);
        e2e::RunResult r = e2e::expect_same_as_reference({path});
        EXPECT_EQ(r.out, want) << c.name;
        EXPECT_EQ(r.status, c.status) << c.name;
    }
}

TEST(LastLine, TheFirstOfTwoFilesInADirectoryIsCutTheSecondStillLoads)
{
    TempDir dir;
    // The s suffix keeps the two NUL bytes: as a plain C string the literal would end at the first
    // and add nothing. The word after them must not start with a hex digit, which the \x escape
    // would swallow.
    std::string cut = dir.write("access.log", log_line() + "\x00\x00garbage"s);
    std::string whole = dir.write("access.log.1", log_line() + log_line());
    e2e::RunResult r = e2e::expect_same_as_reference({dir.path()});
    // Searched as one piece, so the four lines must follow each other with nothing between. The
    // single entry is the complete line before the NUL bytes.
    EXPECT_NE(r.out.find("INFO: Lade Datei: " + cut + "\n" + cut_warning(cut) + "WARNING: 2 NUL-Bytes in '" + cut +
                         "' übersprungen (Datei beschädigt?)\n" + count_line(1, false)),
              std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find("INFO: Lade Datei: " + whole + "\n" + count_line(2, false)), std::string::npos) << r.out;
    // 1 entry from the cut file and 2 from the whole one give 3.
    EXPECT_NE(r.out.find("INFO: Insgesamt 2 .log Dateien verarbeitet.\n" + totals(3)), std::string::npos) << r.out;
    // The second file loads without a warning, yet the first one still decides the status.
    EXPECT_EQ(r.status, 1);
}

TEST(LastLine, TheTableGrowsForTheCutLineAsForAnyLine)
{
    TempDir dir;
    std::string content;
    // Exactly 1000 complete lines fill the starting table, so the cut text is what asks for entry
    // 1001. With 999 lines there would be no growth to see.
    for (int i = 0; i < 1000; i++)
        content += log_line();
    std::string path = dir.write("access.log", content + "cut");
    e2e::RunResult r = e2e::expect_same_as_reference({path, "-v"});
    // 1000 * 1.1 = 1100. These are DEBUG lines, hence the -v above.
    const std::string growth =
        "DEBUG: Dynamische Speichererweiterung von 1000 auf 1100 Einträge um Faktor 1.100000\n"
        "DEBUG: Speicher erfolgreich erweitert auf " +
        e2e::table_bytes(1100) + " Bytes\n";
    // The growth comes before the warning, and the count stays at 1000: the cut line made the
    // table grow but is not counted as an entry.
    EXPECT_NE(r.out.find("INFO: Lade Datei: " + path + "\n" + growth + cut_warning(path) + count_line(1000, false)),
              std::string::npos)
        << r.out;
    EXPECT_EQ(r.status, 1);
}

TEST(LastLine, ALoneUnterminatedBadLineIsStillAFormatError)
{
    TempDir dir;
    std::string path = dir.write("access.log", "garbage");
    e2e::RunResult r = e2e::expect_same_as_reference({path});
    // The same word after a complete line only gives a warning in the table above. Here no entry
    // precedes it, so neither the cut warning nor a count line or totals are expected, and RELEASE
    // follows the error directly.
    std::string want = BANNER + "INFO: Lade Datei: " + path +
                       "\nERROR: Unerwartetes Log-Format. Lediglich mit standard-nginx-accesslog kompatibel.\n"
                       "Der Fehler ist beim Prüfen des Timestamps aufgetreten, dieser sollte folgendes Format haben:\n"
                       "[DD/MMM/YYYY:HH:MM:SS +0000]\nLogeintrag: garbage\nINFO: Zeile 1 von '" +
                       path +
                       "'; mit -k werden Zeilen, die nicht gelesen werden können, übersprungen\n"
                       "INFO: Anderes log_format? --format='<Text aus nginx.conf>' liest es\n" +
                       RELEASE;
    EXPECT_EQ(r.out, want);
    EXPECT_EQ(r.status, 1);
}

}  // namespace
