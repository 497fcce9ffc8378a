// Logs that a crash, a cut write, a disk or an intruder damaged, end to end: lines that
// do not parse (with -k passed over and counted, without it the run ends and says
// where), holes of NUL bytes, a last line cut in its agent, lines beyond 16 MiB, a file
// that shrinks or fails while it is read (a stream too), a listed log that is gone when
// its turn comes and a directory that cannot be listed. Each is reported in the file's
// lines before its count line and fails the run; what is around the damage still
// loads, row for row.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "compress_util.hpp"
#include "e2e_util.hpp"
#include "gzip_util.hpp"
#include "io_fault_shim.hpp"

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define DAMAGED_TEST_SANITIZED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define DAMAGED_TEST_SANITIZED 1
#endif
#endif

namespace {

using e2e::BANNER;
using e2e::RELEASE;
using e2e::TempDir;

using std::string_literals::operator""s;

// An address-space bound far below the lines and holes of the memory tests, and well
// above what a load of small lines takes on a few threads.
constexpr long ADDRESS_SPACE_LIMIT = 128L << 20;
constexpr size_t MIB = size_t{1} << 20;
constexpr size_t LINE_LIMIT = 16 * MIB;  // the longest line, its line break included

const std::string FORMAT_HEAD = "ERROR: Unerwartetes Log-Format. Lediglich mit standard-nginx-accesslog kompatibel.\n";
const std::string TIMESTAMP_DETAIL =
    "Der Fehler ist beim Prüfen des Timestamps aufgetreten, dieser sollte folgendes Format haben:\n"
    "[DD/MMM/YYYY:HH:MM:SS +0000]\n";
const std::string AGENT_DETAIL =
    "Der Fehler ist beim Prüfen des User-Agent aufgetreten. Dieser steht innerhalb eines Strings:\n"
    "\"Mozilla/5.0 (compatible; ExampleBot/2.1; +https://www.example.com/bot.html)\"\n";
const std::string LENGTH_DETAIL =
    "Der Fehler ist beim Prüfen der Zeilenlänge aufgetreten: die Zeile ist länger als 16 MiB.\n";

bool sanitized_build()
{
#ifdef DAMAGED_TEST_SANITIZED
    return true;
#else
    return false;
#endif
}

// Line `i` of e2e::numbered_lines, alone.
std::string line(int i)
{
    return e2e::numbered_lines(1, i);
}

std::string nuls(size_t n)
{
    return std::string(n, '\0');
}

std::string opened(const std::string& path, bool compressed)
{
    return (compressed ? "INFO: Dekomprimiere Datei: " : "INFO: Lade Datei: ") + path + "\n";
}

std::string count_line(int64_t count, bool compressed)
{
    return (compressed ? " -> " : "  -> ") + std::to_string(count) + " Einträge aus dieser Datei geladen.\n";
}

std::string totals(int64_t loaded)
{
    std::string n = std::to_string(loaded);
    return "INFO: Erfolgreich " + n + " Einträge insgesamt geladen.\nGeladen: " + n + " Einträge, " + n +
           " entsprechen den Filtern. Nutzen Sie -e zum Exportieren.\n" + RELEASE;
}

std::string skipped_warning(int64_t lines, const std::string& path, int64_t first)
{
    return "WARNING: " + std::to_string(lines) + " Zeilen von '" + path + "' übersprungen (erste: Zeile " +
           std::to_string(first) + ")\n";
}

std::string nul_warning(uint64_t bytes, const std::string& path)
{
    return "WARNING: " + std::to_string(bytes) + " NUL-Bytes in '" + path + "' übersprungen (Datei beschädigt?)\n";
}

std::string cut_warning(const std::string& path)
{
    return "WARNING: Letzte Zeile von '" + path + "' ist unvollständig (kein Zeilenende) und wird übersprungen\n";
}

std::string truncated_warning(const std::string& path, uint64_t read, uint64_t size)
{
    return "WARNING: '" + path + "' wurde während des Lesens gekürzt (" + std::to_string(read) + " von " +
           std::to_string(size) + " Bytes gelesen)\n";
}

std::string read_error(const std::string& path)
{
    return "ERROR: Fehler beim Lesen der Datei '" + path + "': " + strerror(EIO) + "\n";
}

const std::string OTHER_FORMAT_HINT = "INFO: Anderes log_format? --format='<Text aus nginx.conf>' liest es\n";

// The end of a run stopped by a bad line: the format error, its echo, where it is and,
// unless the line was only too long, the hint at --format=.
std::string stopped_at(const std::string& detail, const std::string& echo, int64_t number, const std::string& path)
{
    return FORMAT_HEAD + detail + "Logeintrag: " + echo + "\nINFO: Zeile " + std::to_string(number) + " von '" + path +
           "'; mit -k werden Zeilen, die nicht gelesen werden können, übersprungen\n" +
           (detail == LENGTH_DETAIL ? "" : OTHER_FORMAT_HINT) + RELEASE;
}

// "%s" in `text` becomes `path`, every time.
std::string with_path(std::string text, const std::string& path)
{
    for (size_t at = text.find("%s"); at != std::string::npos; at = text.find("%s", at + path.size()))
        text.replace(at, 2, path);
    return text;
}

// Each exported row as "address target agent": which line it came from, and whether its
// address and agent are whole.
std::vector<std::string> exported_rows(const std::string& csv)
{
    std::vector<std::string> rows;
    std::istringstream lines(csv);
    std::string row;
    std::getline(lines, row);  // header
    while (std::getline(lines, row)) {
        std::vector<std::string> fields;
        std::istringstream cells(row);
        std::string cell;
        while (std::getline(cells, cell, ','))
            fields.push_back(cell);
        rows.push_back(fields.size() == 10 ? fields[3] + " " + fields[5] + " " + fields[8] : "malformed: " + row);
    }
    return rows;
}

std::string row_of(int i)
{
    return "198.51.100." + std::to_string(i % 250) + " /n/" + std::to_string(i) + " agent-" + std::to_string(i % 13);
}

std::vector<std::string> rows_of(const std::vector<int>& numbers)
{
    std::vector<std::string> rows;
    for (int i : numbers)
        rows.push_back(row_of(i));
    return rows;
}

std::vector<std::string> first_rows(int count)
{
    std::vector<std::string> rows;
    for (int i = 0; i < count; i++)
        rows.push_back(row_of(i));
    return rows;
}

// Runs `args` with an export into dir/out and returns its rows.
std::vector<std::string> export_rows(std::vector<std::string> args, const TempDir& dir, int& status,
                                     const e2e::RunSetup& setup = {})
{
    std::filesystem::remove(dir.file("out.csv"));
    args.push_back("-e");
    args.push_back(dir.file("out"));
    status = e2e::run_varnotek(args, setup).status;
    return exported_rows(e2e::read_file(dir.file("out.csv")));
}

// ---------------------------------------------------------------------------
// Lines that do not parse.

// A bad line of each kind a damaged or foreign log holds, numbered like the good ones.
std::string bad_line(char kind, int i)
{
    switch (kind) {
    case 'T':  // garbage an intruder appended
        return "garbage line " + std::to_string(i) + "\n";
    case 'H':  // a host-prefixed format
        return "web1 " + line(i);
    case 'A':  // a user agent without its quotes
        return "198.51.100.9 - - [10/Oct/2024:13:55:36 +0000] \"GET /a HTTP/1.1\" 200 1 \"-\" agent " +
               std::to_string(i) + "\n";
    }
    return "";
}

const std::string& detail_of(char kind)
{
    return kind == 'A' ? AGENT_DETAIL : TIMESTAMP_DETAIL;
}

TEST(KeepGoing, BadLinesAtStartMiddleAndEndArePassedOverAndCounted)
{
    // g: a good line; T, H, A: bad lines (see bad_line). A good line at position i is
    // numbered_lines' line i, so the rows tell which lines were stored.
    static const struct {
        const char* name;
        const char* pattern;
        bool gz;
    } cases[] = {
        {"a bad first line", "Tgg", false},
        {"a host-prefixed line in the middle", "ggHgg", false},
        {"a bad last line with its line break", "gggA", false},
        {"bad lines at start, middle and end", "TgHggA", false},
        {"bad lines side by side", "gTTHg", false},
        {"only bad lines", "TTT", false},
        {"no bad line", "ggg", false},
        {"in a .gz, start, middle and end", "HgTgA", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::string content;
        std::vector<int> good;
        int bad = 0;
        int first_bad = 0;
        for (int i = 0; c.pattern[i] != '\0'; i++) {
            if (c.pattern[i] == 'g') {
                content += line(i);
                good.push_back(i);
                continue;
            }
            content += bad_line(c.pattern[i], i);
            bad += 1;
            if (first_bad == 0)
                first_bad = i + 1;
        }
        TempDir dir;
        std::string path =
            dir.write(c.gz ? "access.log.2.gz" : "access.log", c.gz ? gzip_util::gzip_member(content) : content);
        int64_t entries = static_cast<int64_t>(good.size());

        e2e::RunResult kept = e2e::run_varnotek({path, "-k"});
        EXPECT_EQ(kept.out, BANNER + opened(path, c.gz) + (bad > 0 ? skipped_warning(bad, path, first_bad) : "") +
                                count_line(entries, c.gz) + totals(entries));
        EXPECT_EQ(kept.status, bad > 0 ? 1 : 0);
        int status = -1;
        EXPECT_EQ(export_rows({path, "-k"}, dir, status), rows_of(good));
        EXPECT_EQ(status, bad > 0 ? 1 : 0);

        e2e::RunResult stopped = e2e::run_varnotek({path});
        if (bad == 0) {
            EXPECT_EQ(stopped.out, kept.out);
            EXPECT_EQ(stopped.status, 0);
            continue;
        }
        char kind = c.pattern[first_bad - 1];
        EXPECT_EQ(stopped.out, BANNER + opened(path, c.gz) +
                                   stopped_at(detail_of(kind), bad_line(kind, first_bad - 1), first_bad, path));
        EXPECT_EQ(stopped.status, 1);
    }
}

// Line numbers count within each file; every source gets its own WARNING.
TEST(KeepGoing, EachSourceCountsItsOwnLines)
{
    TempDir dir;
    std::string first = dir.write("a.log", line(0) + line(1) + bad_line('T', 2) + line(3));
    std::string clean = dir.write("b.log", line(4) + line(5) + line(6));
    std::string second = dir.write("c.log", line(7) + bad_line('H', 8) + bad_line('T', 9));

    e2e::RunResult kept = e2e::run_varnotek({first, clean, second, "-k"});
    EXPECT_EQ(kept.out, BANNER + opened(first, false) + skipped_warning(1, first, 3) + count_line(3, false) +
                            opened(clean, false) + count_line(3, false) + opened(second, false) +
                            skipped_warning(2, second, 2) + count_line(1, false) + totals(7));
    EXPECT_EQ(kept.status, 1);

    e2e::RunResult stopped = e2e::run_varnotek({clean, second});
    EXPECT_EQ(stopped.out, BANNER + opened(clean, false) + count_line(3, false) + opened(second, false) +
                               stopped_at(TIMESTAMP_DETAIL, bad_line('H', 8), 2, second));
    EXPECT_EQ(stopped.status, 1);
}

// ---------------------------------------------------------------------------
// NUL bytes where a line starts.

TEST(NulHoles, AreSkippedWhereALineStartsAndStayDataInsideOne)
{
    const std::string nul_agent_line = e2e::log_line("198.51.100.0", "GET /n/0 HTTP/1.1", 200, "a\0\0b"s);
    const std::string nul_agent_row = "198.51.100.0 /n/0 a\0\0b"s;
    const struct {
        const char* name;
        bool gz;
        std::string content;
        uint64_t nul_bytes;  // the WARNING's count; 0: none
        std::vector<std::string> rows;
        int skipped_at = 0;  // with -k: the one bad line's number
    } cases[] = {
        {"at the start of the file", false, nuls(100) + line(0) + line(1), 100, first_rows(2)},
        {"mid-file, before a line", false, line(0) + nuls(4096) + line(1) + line(2), 4096, first_rows(3)},
        {"a hole longer than a chunk", false, line(0) + nuls(MIB) + line(1), MIB, first_rows(2)},
        {"a line of NUL bytes only", false, line(0) + nuls(50) + "\n" + line(1), 50, first_rows(2)},
        // Longer than a chunk: the reader drops its NULs while reading on to its line break.
        {"a NUL line longer than a chunk", false, line(0) + nuls(MIB + 100) + "\n" + line(1), MIB + 100, first_rows(2)},
        {"a NUL line longer than a chunk, .gz", true, line(0) + nuls(MIB + 100) + "\n" + line(1), MIB + 100,
         first_rows(2)},
        {"a NUL line, then a hole", false, line(0) + nuls(10) + "\n" + nuls(5) + line(1), 15, first_rows(2)},
        {"nothing but NUL bytes", false, nuls(1000), 1000, {}},
        {"inside a line they are data", false, nul_agent_line + line(1), 0, {nul_agent_row, row_of(1)}},
        {"in a .gz", true, line(0) + nuls(100000) + line(1), 100000, first_rows(2)},
        // A line of NUL bytes is a line of the file: the bad line after it is line 3.
        {"-k: lines are counted through a NUL line", false, line(0) + nuls(5) + "\n" + bad_line('T', 2) + line(3), 5,
         rows_of({0, 3}), 3},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        std::string path =
            dir.write(c.gz ? "access.log.2.gz" : "access.log", c.gz ? gzip_util::gzip_member(c.content) : c.content);
        std::vector<std::string> args = {path};
        if (c.skipped_at > 0)
            args.push_back("-k");
        std::string warnings = (c.skipped_at > 0 ? skipped_warning(1, path, c.skipped_at) : "") +
                               (c.nul_bytes > 0 ? nul_warning(c.nul_bytes, path) : "");
        int64_t entries = static_cast<int64_t>(c.rows.size());
        e2e::RunResult r = e2e::run_varnotek(args);
        EXPECT_EQ(r.out, BANNER + opened(path, c.gz) + warnings + count_line(entries, c.gz) + totals(entries));
        EXPECT_EQ(r.status, warnings.empty() ? 0 : 1);
        int status = -1;
        EXPECT_EQ(export_rows(args, dir, status), c.rows);
        EXPECT_EQ(status, r.status);
    }
}

// Many bzip2 streams of zeros, made once: a hole of a gibibyte in a file of a few
// hundred kilobytes, read within an address space far smaller than the hole.
std::string bzip2_of_repeated(char byte, size_t total)
{
    const size_t piece = 256 << 10;
    std::string stream = compress_util::bzip2_stream(std::string(piece, byte), 1);
    std::string out;
    out.reserve(stream.size() * (total / piece));
    for (size_t done = 0; done < total; done += piece)
        out += stream;
    return out;
}

TEST(NulHoles, AGibibyteInABzip2CostsNoMemory)
{
    if (sanitized_build())
        GTEST_SKIP() << "a sanitizer's shadow memory does not fit an address-space limit";
    TempDir dir;
    const size_t hole = size_t{1} << 30;
    std::string path =
        dir.write("access.log.2.bz2", compress_util::bzip2_stream(line(0)) + bzip2_of_repeated('\0', hole) +
                                          compress_util::bzip2_stream(line(1)));
    e2e::RunSetup setup;
    setup.address_space_limit_bytes = ADDRESS_SPACE_LIMIT;
    e2e::RunResult r = e2e::run_varnotek({path}, setup);
    EXPECT_EQ(r.out, BANNER + opened(path, true) + nul_warning(hole, path) + count_line(2, true) + totals(2));
    EXPECT_EQ(r.status, 1);
}

// ---------------------------------------------------------------------------
// A last line cut inside its user agent.

TEST(CutLastLine, AnAgentWithoutItsClosingQuoteIsACutWriteAloneOrAfterLines)
{
    const std::string whole = e2e::log_line();
    const std::string in_agent = whole.substr(0, whole.size() - 4);          // ..."curl/8
    const std::string at_quote = whole.substr(0, whole.find("\"curl") + 1);  // ..."-" "
    const std::string closed = whole.substr(0, whole.size() - 1);            // no line break only
    const std::string cut = cut_warning("%s");
    const struct {
        const char* name;
        bool gz;
        std::string content;
        std::vector<std::string> flags;
        int entries;
        std::string report;  // before the count line; %s is the path
    } cases[] = {
        {"alone, cut inside the agent", false, in_agent, {}, 0, cut},
        {"alone, cut right after the agent's opening quote", false, at_quote, {}, 0, cut},
        {"alone, with -k", false, in_agent, {"-k"}, 0, cut},
        {"after whole lines", false, e2e::numbered_lines(3) + in_agent, {}, 3, cut},
        {"alone in a .gz", true, in_agent, {}, 0, cut},
        {"alone, its agent closed: a line", false, closed, {}, 1, ""},
        // Alone and not cut in its agent it proves no cut: a bad line, which -k passes over.
        {"a lone bad line without its line break, with -k", false, "garbage", {"-k"}, 0, skipped_warning(1, "%s", 1)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        std::string path =
            dir.write(c.gz ? "access.log.2.gz" : "access.log", c.gz ? gzip_util::gzip_member(c.content) : c.content);
        std::vector<std::string> args = {path};
        args.insert(args.end(), c.flags.begin(), c.flags.end());
        e2e::RunResult r = e2e::run_varnotek(args);
        EXPECT_EQ(r.out, BANNER + opened(path, c.gz) + with_path(c.report, path) + count_line(c.entries, c.gz) +
                             totals(c.entries));
        EXPECT_EQ(r.status, c.report.empty() ? 0 : 1);
    }
}

// ---------------------------------------------------------------------------
// Lines longer than 16 MiB.

// A line of `length` bytes with its line break, the bulk in its target: it parses when
// it is not too long.
std::string long_line(size_t length)
{
    std::string head = "198.51.100.77 - - [10/Oct/2024:13:55:36 +0000] \"GET /";
    std::string tail = " HTTP/1.1\" 200 612 \"-\" \"long\"\n";
    return head + std::string(length - head.size() - tail.size(), 'x') + tail;
}

TEST(LongLines, BeyondSixteenMebibytesALineIsBadAndItsEchoIsCut)
{
    const std::string too_long = long_line(LINE_LIMIT + MIB);  // 17 MiB
    const std::string echo = too_long.substr(0, 65536) + "…\n";
    const std::string longest = long_line(LINE_LIMIT);
    const std::string garbage = "garbage " + std::string(100000, 'y') + "\n";
    // Its target is cut to 8191 bytes, as every target is.
    const std::vector<std::string> three = {row_of(0), "198.51.100.77 /" + std::string(8190, 'x') + " long", row_of(1)};
    const std::string stopped = stopped_at(LENGTH_DETAIL, echo, 2, "%s");
    const std::string skipped = skipped_warning(1, "%s", 2);
    const std::string garbage_stopped = stopped_at(TIMESTAMP_DETAIL, garbage.substr(0, 65536) + "…\n", 2, "%s");
    const struct {
        const char* name;
        bool gz;
        std::string middle;  // between line 0 and line 1
        bool keep_going;
        std::string ending;  // the run's output after the file's INFO line; %s is the path
        int status;
        std::vector<std::string> rows;  // of an export, when the run gets that far
    } cases[] = {
        {"17 MiB, plain", false, too_long, false, stopped, 1, {}},
        {"17 MiB, plain, -k", false, too_long, true, skipped + count_line(2, false) + totals(2), 1, first_rows(2)},
        {"17 MiB, .gz", true, too_long, false, stopped, 1, {}},
        {"17 MiB, .gz, -k", true, too_long, true, skipped + count_line(2, true) + totals(2), 1, first_rows(2)},
        {"16 MiB with its break is a line, plain", false, longest, false, count_line(3, false) + totals(3), 0, three},
        {"16 MiB with its break is a line, .gz", true, longest, false, count_line(3, true) + totals(3), 0, three},
        {"a shorter bad line is echoed up to 64 KiB", false, garbage, false, garbage_stopped, 1, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        std::string content = line(0) + c.middle + line(1);
        std::string path =
            dir.write(c.gz ? "access.log.2.gz" : "access.log", c.gz ? gzip_util::gzip_member(content) : content);
        std::vector<std::string> args = {path};
        if (c.keep_going)
            args.push_back("-k");
        e2e::RunSetup setup;
        // A sanitizer's shadow memory does not fit the limit; the texts are checked still,
        // with chunks large enough that a sanitized run of 17 MiB stays within the time.
        setup.address_space_limit_bytes = sanitized_build() ? -1 : ADDRESS_SPACE_LIMIT;
        if (sanitized_build())
            setup.env = {{"VARNOTEK_CHUNK_BYTES", "65536"}};
        e2e::RunResult r = e2e::run_varnotek(args, setup);
        EXPECT_TRUE(r.out == BANNER + opened(path, c.gz) + with_path(c.ending, path))
            << r.out.substr(0, 400) << " … " << r.out.substr(r.out.size() > 400 ? r.out.size() - 400 : 0);
        EXPECT_EQ(r.status, c.status);
        if (!c.rows.empty()) {
            int status = -1;
            EXPECT_EQ(export_rows(args, dir, status, setup), c.rows);
        }
    }
}

// A line far longer than the memory the run may have is passed over as it is read (the
// rows around such a line are the 17 MiB cases' to check).
TEST(LongLines, ALineOfAnyLengthIsReadInBoundedMemory)
{
    if (sanitized_build())
        GTEST_SKIP() << "a sanitizer's shadow memory does not fit an address-space limit";
    static const struct {
        const char* name;
        bool bz2;
        size_t length;
    } cases[] = {
        {"160 MiB in a plain file", false, 160 * MIB},
        {"a gibibyte in a .bz2", true, size_t{1} << 30},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        std::string path = dir.file(c.bz2 ? "access.log.2.bz2" : "access.log");
        {
            std::ofstream out(path, std::ios::binary);
            if (c.bz2) {
                out << compress_util::bzip2_stream(line(0)) << bzip2_of_repeated('x', c.length)
                    << compress_util::bzip2_stream("\n" + line(1));
            } else {
                const std::string block(MIB, 'x');
                out << line(0);
                for (size_t done = 0; done < c.length; done += MIB)
                    out << block;
                out << "\n" << line(1);
            }
        }
        e2e::RunSetup setup;
        setup.address_space_limit_bytes = ADDRESS_SPACE_LIMIT;
        e2e::RunResult r = e2e::run_varnotek({path, "-k"}, setup);
        EXPECT_EQ(r.out, BANNER + opened(path, c.bz2) + skipped_warning(1, path, 2) + count_line(2, c.bz2) + totals(2));
        EXPECT_EQ(r.status, 1);
    }
}

// ---------------------------------------------------------------------------
// The order of a file's lines before its count line, where faults meet.

TEST(FileReport, FaultsAndPassedOverLinesAreReportedInTheirOrder)
{
    const std::string lines = nuls(8) + line(0) + bad_line('T', 1) + line(2);
    std::string cut_gz = gzip_util::gzip_member(lines);
    cut_gz.resize(cut_gz.size() - 8);  // the trailer: every byte decoded, the stream unfinished
    const struct {
        const char* name;
        std::string content;
        std::string report;  // %s is the path
        int entries;
    } cases[] = {
        {"trailing data, skipped lines, NUL bytes", gzip_util::gzip_member(lines) + "junk",
         "WARNING: Ignoriere Daten nach dem Ende des gzip-Datenstroms in '%s'\n" + skipped_warning(1, "%s", 2) +
             nul_warning(8, "%s"),
         2},
        {"a decompression fault, skipped lines, NUL bytes", cut_gz,
         "ERROR: Kann Datei '%s' nicht vollständig dekomprimieren: Datei ist unvollständig, der gzip-Datenstrom "
         "bricht vorzeitig ab!\n" +
             skipped_warning(1, "%s", 2) + nul_warning(8, "%s"),
         2},
        {"a cut last line, skipped lines, NUL bytes", gzip_util::gzip_member(lines + "198.51.100.3 - - [10/Oc"),
         cut_warning("%s") + skipped_warning(1, "%s", 2) + nul_warning(8, "%s"), 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        std::string path = dir.write("access.log.2.gz", c.content);
        e2e::RunResult r = e2e::run_varnotek({path, "-k"});
        EXPECT_EQ(r.out, BANNER + opened(path, true) + with_path(c.report, path) + count_line(c.entries, true) +
                             totals(c.entries));
        EXPECT_EQ(r.status, 1);
    }
}

// ---------------------------------------------------------------------------
// Files that fail or change while they are read (the shim acts at a chosen byte, the
// same every run), on one thread and on several with ranges of a few bytes, so that a
// fault taken for the end of the file or a failed range passed over shows.

struct ThreadSetting {
    const char* threads;
    const char* chunk_bytes;
};
const ThreadSetting THREAD_SETTINGS[] = {{"1", "1048576"}, {"1", "64"}, {"2", "100"}, {"4", "64"}, {"4", "4096"}};

e2e::RunSetup threads_setup(const ThreadSetting& setting)
{
    e2e::RunSetup setup;
    setup.env = {{"VARNOTEK_THREADS", setting.threads}, {"VARNOTEK_CHUNK_BYTES", setting.chunk_bytes}};
    return setup;
}

std::string label(const ThreadSetting& setting)
{
    return std::string("threads ") + setting.threads + ", chunk " + setting.chunk_bytes;
}

// The lines of `content` that end at or before `offset`.
int whole_lines_before(const std::string& content, size_t offset)
{
    int n = 0;
    for (size_t i = 0; i < offset && i < content.size(); i++)
        n += content[i] == '\n';
    return n;
}

// The shim's run with an export, and its rows.
struct ShimExport {
    io_fault::ShimRun shim;
    std::vector<std::string> rows;
};

ShimExport export_with_shim(std::vector<std::string> args, const TempDir& dir,
                            const std::vector<std::pair<std::string, std::string>>& faults, const e2e::RunSetup& setup)
{
    std::filesystem::remove(dir.file("out.csv"));
    args.push_back("-e");
    args.push_back(dir.file("out"));
    io_fault::ShimRun shim = io_fault::run_with_shim(args, dir.file("shim.log"), faults, setup);
    return {shim, exported_rows(e2e::read_file(dir.file("out.csv")))};
}

// A fault the shim puts at a byte of a plain log, and what the run says there.
struct ReadFault {
    const char* setting;  // the shim's variable that takes the byte
    const char* done;     // the shim's word once it acted
    std::string (*says)(const std::string& path, size_t at, size_t size);
};
const ReadFault READ_ERROR = {"VARNOTEK_SHIM_EIO_AT", "eio",
                              [](const std::string& path, size_t, size_t) { return read_error(path); }};
const ReadFault TRUNCATION = {
    "VARNOTEK_SHIM_TRUNCATE_AT", "truncated",
    [](const std::string& path, size_t at, size_t size) { return truncated_warning(path, at, size); }};

struct FaultCase {
    const char* name;
    std::string content;
    size_t at;           // the fault's byte
    bool keep_going;     // the content's one bad line is passed over
    int bad_row;         // the number of the bad line among the numbered ones; -1: it has none
    std::string report;  // after the fault's line, before the count line; %s is the path
};

// Whatever the byte and the thread setting: the lines before it count and are exported,
// the run says what happened and fails. The log is written anew for every run, since a
// truncation leaves it short.
void expect_fault_ends_the_file(const ReadFault& fault, const std::vector<FaultCase>& cases)
{
    for (const FaultCase& c : cases) {
        TempDir dir;
        std::string path = dir.file("access.log");
        int entries = whole_lines_before(c.content, c.at) - (c.keep_going ? 1 : 0);
        std::vector<std::string> args = {path};
        if (c.keep_going)
            args.push_back("-k");
        const std::vector<std::pair<std::string, std::string>> faults = {{"VARNOTEK_SHIM_FILE", path},
                                                                         {fault.setting, std::to_string(c.at)}};
        std::vector<std::string> want_rows = first_rows(entries + (c.bad_row >= 0 ? 1 : 0));
        if (c.bad_row >= 0)
            want_rows.erase(want_rows.begin() + c.bad_row);
        for (const ThreadSetting& setting : THREAD_SETTINGS) {
            SCOPED_TRACE(std::string(c.name) + ", " + label(setting));
            dir.write("access.log", c.content);
            io_fault::ShimRun run = io_fault::run_with_shim(args, dir.file("shim.log"), faults, threads_setup(setting));
            if (!run.loaded)
                GTEST_SKIP() << io_fault::SKIP_REASON;
            EXPECT_TRUE(io_fault::did(run, fault.done)) << run.log;
            EXPECT_EQ(run.run.out, BANNER + opened(path, false) + fault.says(path, c.at, c.content.size()) +
                                       with_path(c.report, path) + count_line(entries, false) + totals(entries));
            EXPECT_EQ(run.run.status, 1);
            dir.write("access.log", c.content);
            ShimExport exported = export_with_shim(args, dir, faults, threads_setup(setting));
            EXPECT_EQ(exported.rows, want_rows);
            EXPECT_EQ(exported.shim.run.status, 1);
        }
    }
}

TEST(ReadError, APlainLogFailingMidwayKeepsTheLinesBeforeAndFailsTheRun)
{
    const std::string content = e2e::numbered_lines(100);
    const size_t line_break = content.find("\n", 4000) + 1;  // the end of a line
    const std::string damaged = nuls(8) + "garbage\n" + content;
    const std::string damaged_report = skipped_warning(1, "%s", 1) + nul_warning(8, "%s");
    expect_fault_ends_the_file(READ_ERROR,
                               {
                                   {"inside a line after a few kilobytes", content, 5000, false, -1, ""},
                                   {"at a line break", content, line_break, false, -1, ""},
                                   {"at its first byte", content, 0, false, -1, ""},
                                   {"after skipped lines and NUL bytes", damaged, 5000, true, -1, damaged_report},
                               });
}

TEST(Truncation, AFileThatShrinksWhileReadEndsThereAndSaysSo)
{
    const std::string content = e2e::numbered_lines(80);
    const size_t line_break = content.find("\n", 3000) + 1;
    const size_t in_agent = content.find("agent-", 5000) + 3;
    const std::string damaged = nuls(8) + line(0) + bad_line('T', 1) + e2e::numbered_lines(60, 2);
    const size_t damaged_cut = damaged.find("agent-", 3000) + 3;
    const std::string damaged_report = cut_warning("%s") + skipped_warning(1, "%s", 2) + nul_warning(8, "%s");
    expect_fault_ends_the_file(
        TRUNCATION, {
                        {"cut at a line break", content, line_break, false, -1, ""},
                        {"cut inside a line's agent", content, in_agent, false, -1, cut_warning("%s")},
                        {"cut to nothing", content, 0, false, -1, ""},
                        {"cut after NUL bytes and a bad line", damaged, damaged_cut, true, 1, damaged_report},
                    });
}

// A pipe, a FIFO and a file empty at open cannot be read at an offset: they are read
// as one stream, whose read error is no end of the data.
TEST(ReadError, AStreamFailingMidwayKeepsTheLinesBeforeAndFailsTheRun)
{
    const std::string content = e2e::numbered_lines(100);  // within a pipe's buffer
    const size_t line_break = content.find("\n", 4000) + 1;
    enum Kind { FIFO, STANDARD_INPUT, EMPTY_AT_OPEN };
    const struct {
        const char* name;
        Kind kind;
        size_t fail_at;
    } cases[] = {
        {"a FIFO, inside a line", FIFO, 5000},
        {"a FIFO, at a line break", FIFO, line_break},
        {"standard input from a pipe, inside a line", STANDARD_INPUT, 5000},
        {"a file empty at open that grew, inside a line", EMPTY_AT_OPEN, 5000},
    };
    for (const auto& c : cases) {
        TempDir dir;
        std::string path = c.kind == STANDARD_INPUT ? "/dev/stdin" : dir.file("access.log");
        int entries = whole_lines_before(content, c.fail_at);
        std::vector<std::pair<std::string, std::string>> faults = {{"VARNOTEK_SHIM_FILE", path},
                                                                   {"VARNOTEK_SHIM_EIO_AT", std::to_string(c.fail_at)}};
        if (c.kind == EMPTY_AT_OPEN)
            faults.insert(faults.end(), {{"VARNOTEK_SHIM_APPEND_AT", "0"},
                                         {"VARNOTEK_SHIM_APPEND_FROM", dir.write("grown.txt", content)}});
        for (const ThreadSetting& setting : THREAD_SETTINGS) {
            SCOPED_TRACE(std::string(c.name) + ", " + label(setting));
            e2e::RunSetup setup = threads_setup(setting);
            pid_t writer = -1;
            if (c.kind == FIFO) {
                std::filesystem::remove(path);
                ASSERT_EQ(mkfifo(path.c_str(), 0644), 0);
                writer = fork();
                if (writer == 0) {
                    int out = open(path.c_str(), O_WRONLY);
                    _exit(out >= 0 && write(out, content.data(), content.size()) >= 0 ? 0 : 1);
                }
            } else if (c.kind == STANDARD_INPUT) {
                setup.stdin_text = content;
            } else {
                dir.write("access.log", "");
            }
            io_fault::ShimRun run = io_fault::run_with_shim({path}, dir.file("shim.log"), faults, setup);
            if (writer > 0) {
                kill(writer, SIGKILL);  // one the tool never opened would wait forever
                waitpid(writer, nullptr, 0);
            }
            if (!run.loaded)
                GTEST_SKIP() << io_fault::SKIP_REASON;
            EXPECT_TRUE(io_fault::did(run, "eio")) << run.log;
            EXPECT_EQ(run.run.out,
                      BANNER + opened(path, false) + read_error(path) + count_line(entries, false) + totals(entries));
            EXPECT_EQ(run.run.status, 1);
        }
    }
}

// A directory that cannot be listed: its ERROR, and the run fails. The totals line
// follows as soon as one source was listed; a run of no listed source has none.
TEST(UnlistableDirectory, SaysSoAndFailsTheRun)
{
    TempDir dir;
    std::string logs = dir.file("logs");
    dir.write("logs/access.log", line(0));
    std::string first = dir.write("first.log", line(0) + line(1));
    const std::string cannot_list = "ERROR: Kann Verzeichnis '" + logs + "' nicht öffnen!\n";
    const std::string nothing_loaded =
        "Geladen: 0 Einträge, 0 entsprechen den Filtern. Nutzen Sie -e zum Exportieren.\n";
    const struct {
        const char* name;
        std::vector<std::string> args;
        std::string out;
    } cases[] = {
        {"the only source", {logs}, BANNER + cannot_list + nothing_loaded + RELEASE},
        {"the last of two",
         {first, logs},
         BANNER + opened(first, false) + count_line(2, false) + cannot_list + totals(2)},
        {"the first of two",
         {logs, first},
         BANNER + cannot_list + opened(first, false) + count_line(2, false) + totals(2)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        io_fault::ShimRun run =
            io_fault::run_with_shim(c.args, dir.file("shim.log"), {{"VARNOTEK_SHIM_UNLISTABLE", logs}});
        if (!run.loaded)
            GTEST_SKIP() << io_fault::SKIP_REASON;
        EXPECT_TRUE(io_fault::did(run, "unlisted")) << run.log;
        EXPECT_EQ(run.run.out, c.out);
        EXPECT_EQ(run.run.status, 1);
    }
}

// ---------------------------------------------------------------------------
// A listed log gone when its turn comes.

TEST(ListedLog, OneDeletedBeforeItsTurnCannotBeOpened)
{
    TempDir dir;
    std::string kept = dir.write("logs/access.log", line(0) + line(1));
    std::string gone = dir.write("logs/access.log.1", line(2));
    e2e::RunResult plain = e2e::run_varnotek({dir.file("logs")});
    ASSERT_EQ(plain.status, 0) << plain.out;  // both are logs of the walk

    io_fault::ShimRun run =
        io_fault::run_with_shim({dir.file("logs")}, dir.file("shim.log"), {{"VARNOTEK_SHIM_UNLINK", gone}});
    if (!run.loaded)
        GTEST_SKIP() << io_fault::SKIP_REASON;
    EXPECT_TRUE(io_fault::did(run, "unlinked")) << run.log;
    const std::string& out = run.run.out;
    EXPECT_NE(out.find("ERROR: Kann Datei '" + gone + "' nicht öffnen!\n"), std::string::npos) << out;
    EXPECT_NE(out.find(opened(kept, false) + count_line(2, false)), std::string::npos) << out;
    EXPECT_EQ(out.find("WARNING: Überspringe " + gone), std::string::npos) << out;
    EXPECT_NE(out.find(totals(2)), std::string::npos) << out;
    EXPECT_EQ(run.run.status, 1);
}

}  // namespace
