// What a terminal receives, end to end, on pseudo-terminals: log and file-name bytes
// escaped on standard output (and the same run into a pipe keeping them raw), and the
// progress line on standard error never wider than the terminal allows.
#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include "e2e_util.hpp"
#include "gzip_util.hpp"

namespace {

using e2e::log_line;
using e2e::run_varnotek;
using e2e::TempDir;

using std::string_literals::operator""s;

// Owns both ends of one pseudo-terminal, with -1 for an end that is not open. The destructor
// closes whatever is open, so open_terminal may give up halfway without leaking. Pass it by
// reference: a copy would close the same descriptors a second time.
struct Terminal {
    int master = -1;
    int terminal = -1;
    ~Terminal()
    {
        if (master >= 0)
            close(master);
        if (terminal >= 0)
            close(terminal);
    }
};

// A pseudo-terminal `columns` wide (0: one that tells no size), with output processing
// off so that the bytes read are the bytes written. False where none can be opened.
bool open_terminal(Terminal& t, unsigned short columns)
{
    // O_NOCTTY, here and on the other end, keeps the new terminal from becoming the controlling
    // terminal of the test process.
    t.master = posix_openpt(O_RDWR | O_NOCTTY);
    if (t.master < 0 || grantpt(t.master) != 0 || unlockpt(t.master) != 0)
        return false;
    const char* name = ptsname(t.master);
    if (name == nullptr)
        return false;
    t.terminal = open(name, O_RDWR | O_NOCTTY);
    if (t.terminal < 0)
        return false;
    termios mode;
    if (tcgetattr(t.terminal, &mode) != 0)
        return false;
    // With OPOST on, each "\n" could arrive as "\r\n". Expected texts with line breaks would then
    // not match, and progress_drawings would see carriage returns that the program never wrote.
    mode.c_oflag &= ~static_cast<tcflag_t>(OPOST);
    winsize size{};
    size.ws_col = columns;
    size.ws_row = columns == 0 ? 0 : 24;
    return tcsetattr(t.terminal, TCSANOW, &mode) == 0 && ioctl(t.terminal, TIOCSWINSZ, &size) == 0;
}

// The status is the exit code, or 128 plus the signal number after a death by signal. It stays -1
// when the pipes could not be made.
struct TerminalRun {
    std::string screen;  // what the terminal received
    std::string out;     // standard output, when it went to a pipe
    int status = -1;
};

// With both flags false, standard output goes to a pipe and ends up in TerminalRun::out, while
// standard error is dropped into /dev/null.
struct TerminalSetup {
    bool stdout_on_terminal = false;
    bool stderr_on_terminal = false;
    std::string source_text;  // when not empty: readable at fd 63 from a pipe
};

// Reads the terminal while the run goes on: a terminal's buffer is small, and a
// writer that fills it would wait forever.
TerminalRun run_on_terminal(Terminal& t, const std::vector<std::string>& args, const TerminalSetup& setup)
{
    TerminalRun run;
    int source_pipe[2] = {-1, -1};
    int null_fd = open("/dev/null", O_RDWR | O_CLOEXEC);
    if (null_fd < 0 || (!setup.source_text.empty() && pipe2(source_pipe, O_CLOEXEC) != 0)) {
        if (null_fd >= 0)
            close(null_fd);
        return run;
    }
    e2e::RunSetup child;
    child.stdin_fd = null_fd;
    child.stdout_fd = setup.stdout_on_terminal ? t.terminal : -1;
    child.stderr_fd = setup.stderr_on_terminal ? t.terminal : null_fd;
    if (source_pipe[0] >= 0)
        child.extra_fds = {{63, source_pipe[0]}};
    e2e::Spawned spawned = e2e::spawn_varnotek(args, child);
    close(null_fd);
    close(t.terminal);
    t.terminal = -1;
    pid_t writer = -1;
    if (source_pipe[0] >= 0) {
        close(source_pipe[0]);
        if (spawned.pid > 0)
            writer = fork();
        if (writer == 0) {
            ssize_t ignored = write(source_pipe[1], setup.source_text.data(), setup.source_text.size());
            (void)ignored;
            _exit(0);
        }
        close(source_pipe[1]);  // else the source never ends
    }
    if (spawned.pid < 0)
        return run;
    e2e::drain({t.master, spawned.out}, {&run.screen, &run.out});
    if (spawned.out >= 0)
        close(spawned.out);
    if (writer > 0)
        waitpid(writer, nullptr, 0);
    run.status = e2e::wait_for(spawned.pid);
    return run;
}

// The run on a terminal of its own, `columns` wide; none where no pseudo-terminal can
// be opened.
std::optional<TerminalRun> run_on_fresh_terminal(const std::vector<std::string>& args, unsigned short columns,
                                                 const TerminalSetup& setup = {true, true, ""})
{
    Terminal t;
    if (!open_terminal(t, columns))
        return std::nullopt;
    return run_on_terminal(t, args, setup);
}

const char* const NO_TERMINAL = "no pseudo-terminals here";

bool contains(const std::string& text, const std::string& part)
{
    return text.find(part) != std::string::npos;
}

// ---------------------------------------------------------------------------
// Escaping on standard output.

TEST(TerminalOutput, ControlBytesOfLogAndNamesAreEscapedOnATerminalOnly)
{
    TempDir dir;
    std::string title = "\x1B]0;pwned\x07";
    dir.write("access.log", log_line());
    dir.write("error-" + title + ".log", "");
    ASSERT_EQ(mkdir(dir.file("access-\x1B[2J").c_str(), 0755), 0);
    std::string bad_line = title +
                           "\xC2\x9B"
                           "31m \x7F not a log line\n";
    std::string bad_log = dir.write("bad/access" + title + ".log", log_line() + bad_line);

    static const struct {
        const char* name;
        std::string source;
        std::string raw;                     // into a pipe
        std::string escaped;                 // onto a terminal
        std::vector<std::string> options{};  // after the source
        const char* threads = nullptr;       // VARNOTEK_THREADS for the run, if set
    } cases[] = {
        {"directory warnings", dir.path(), "WARNING: Überspringe Datei error-" + title + ".log, vermutlich Errorlog\n",
         "WARNING: Überspringe Datei error-\\x1B]0;pwned\\x07.log, vermutlich Errorlog\n"},
        {"entry that is no file", dir.path(), "WARNING: Überspringe access-\x1B[2J, keine reguläre Datei\n",
         "WARNING: Überspringe access-\\x1B[2J, keine reguläre Datei\n"},
        {"path of a file read", bad_log, "INFO: Lade Datei: " + bad_log + "\n",
         "INFO: Lade Datei: " + dir.path() + "/bad/access\\x1B]0;pwned\\x07.log\n"},
        {"format error", bad_log, "Logeintrag: " + bad_line + "\n",
         "Logeintrag: \\x1B]0;pwned\\x07\\xC2\\x9B31m \\x7F not a log line\n\n"},
        {"unknown argument",
         dir.path(),
         "WARNING: Unbekanntes Argument wird ignoriert: -" + title + "\n",
         "WARNING: Unbekanntes Argument wird ignoriert: -\\x1B]0;pwned\\x07\n",
         {"-k", "-" + title}},
        {"thread setting warning",
         bad_log,
         "VARNOTEK_THREADS: zwei\x1B[2J, verwende ",
         "VARNOTEK_THREADS: zwei\\x1B[2J, verwende ",
         {},
         "zwei\x1B[2J"},
    };
    const char* inherited = getenv("VARNOTEK_THREADS");
    const bool threads_set = inherited != nullptr;
    const std::string threads = threads_set ? inherited : "";
    for (const auto& c : cases) {
        auto restore_threads = [&] {
            if (threads_set)
                setenv("VARNOTEK_THREADS", threads.c_str(), 1);
            else
                unsetenv("VARNOTEK_THREADS");
        };
        if (c.threads != nullptr)
            setenv("VARNOTEK_THREADS", c.threads, 1);
        std::vector<std::string> args = {c.source};
        args.insert(args.end(), c.options.begin(), c.options.end());
        std::optional<TerminalRun> on_terminal = run_on_fresh_terminal(args, 80, {true, false, ""});
        if (!on_terminal) {
            restore_threads();
            GTEST_SKIP() << NO_TERMINAL;
        }
        const TerminalRun& shown = *on_terminal;
        EXPECT_TRUE(contains(shown.screen, c.escaped)) << c.name << "\n" << shown.screen;
        EXPECT_FALSE(contains(shown.screen, "\x1B")) << c.name << ": no control byte reaches the terminal";
        EXPECT_FALSE(contains(shown.screen, "\xC2\x9B")) << c.name;

        e2e::RunResult piped = run_varnotek(args);
        restore_threads();
        EXPECT_TRUE(contains(piped.out, c.raw)) << c.name << ": a pipe keeps the exact bytes\n" << piped.out;
        EXPECT_EQ(shown.status, piped.status) << c.name;
    }
}

TEST(TerminalOutput, AFormatErrorStartsOnALineOfItsOwn)
{
    TempDir dir;
    std::string log = dir.write("access.log", log_line() + "not a log line\n");
    std::optional<TerminalRun> shown = run_on_fresh_terminal({log}, 80);
    if (!shown)
        GTEST_SKIP() << NO_TERMINAL;
    const TerminalRun& run = *shown;
    EXPECT_TRUE(contains(run.screen, "\x1B[K\r\x1B[KERROR: Unerwartetes Log-Format."))
        << "the progress line is erased first\n"
        << run.screen;
    EXPECT_EQ(run.status, 1);
}

// The column at which each occurrence of `text` begins on the screen: carriage
// returns and line breaks go to column 0, escape sequences take none.
std::vector<size_t> columns_where(const std::string& screen, const std::string& text)
{
    std::vector<size_t> columns;
    size_t column = 0;
    for (size_t i = 0; i < screen.size();) {
        // Checked before the character is counted, so the column is the one where the text begins.
        // In "ab\rcd", "cd" is found at 0; without the carriage return it would be at 2.
        if (screen.compare(i, text.size(), text) == 0)
            columns.push_back(column);
        char c = screen[i];
        if (c == '\r' || c == '\n') {
            column = 0;
            i++;
        } else if (c == '\x1B' && i + 1 < screen.size() && screen[i + 1] == '[') {
            // Skips ESC and "[", then everything up to the final byte, which lies between "@" and
            // "~". In "\x1B[2J" the "2" is passed over and "J" ends the sequence.
            i += 2;
            while (i < screen.size() && !(screen[i] >= '@' && screen[i] <= '~'))
                i++;
            i++;
        } else {
            // Continuation bytes of UTF-8 (10xxxxxx) add nothing, so "Ü", the two bytes C3 9C,
            // takes one column.
            column += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
            i++;
        }
    }
    return columns;
}

// With -v, the growth lines on standard output and the progress line on standard error
// share one terminal: each growth line starts at its left edge, never after the
// progress text.
TEST(TerminalOutput, GrowthLinesStartOnALineOfTheirOwn)
{
    TempDir dir;
    std::string lines;
    for (int i = 0; i < 3000; i++)
        lines += log_line("10.0.0." + std::to_string(i % 250));
    std::string log = dir.write("big.log", lines);
    std::optional<TerminalRun> shown = run_on_fresh_terminal({log, "-v"}, 80);
    if (!shown)
        GTEST_SKIP() << NO_TERMINAL;
    const TerminalRun& run = *shown;
    EXPECT_EQ(run.status, 0);
    std::vector<size_t> growth = columns_where(run.screen, "DEBUG: Dynamische Speichererweiterung");
    std::vector<size_t> grown = columns_where(run.screen, "DEBUG: Speicher erfolgreich erweitert");
    EXPECT_EQ(growth.size(), 12u) << "1000 grows to 3135 in twelve steps\n" << run.screen;
    EXPECT_EQ(grown.size(), growth.size());
    EXPECT_EQ(growth, std::vector<size_t>(growth.size(), 0)) << run.screen.substr(0, 2000);
    EXPECT_EQ(grown, std::vector<size_t>(grown.size(), 0)) << run.screen.substr(0, 2000);
}

// ---------------------------------------------------------------------------
// The progress line.

// Every drawing of the line: the text between a carriage return and the erase to the
// end of the line that closes it (an empty one only erases).
std::vector<std::string> progress_drawings(const std::string& screen)
{
    std::vector<std::string> drawings;
    for (size_t at = screen.find('\r'); at != std::string::npos; at = screen.find('\r', at + 1)) {
        size_t close = screen.find("\x1B[K", at);
        // Without an erase after this carriage return there is none after a later one either, so
        // the search can stop.
        if (close == std::string::npos)
            break;
        std::string text = screen.substr(at + 1, close - at - 1);
        // A span with another carriage return in it belongs to a later start, which the loop
        // reaches by itself. In "\r\x1B[K\rabc\x1B[K" the first span is empty and the second gives
        // "abc".
        if (!text.empty() && !contains(text, "\r"))
            drawings.push_back(text);
    }
    return drawings;
}

// Counted apart from the tool's own counting: one column per byte that does not
// continue a UTF-8 sequence (the names below hold no wide character).
size_t columns_of(const std::string& text)
{
    // "-übergroß.log", for example, is 15 bytes but 13 columns.
    size_t columns = 0;
    for (unsigned char c : text)
        columns += (c & 0xC0) != 0x80;
    return columns;
}

TEST(ProgressWidth, EveryDrawingIsNarrowerThanTheTerminal)
{
    TempDir dir;
    std::string lines;
    for (int i = 0; i < 3000; i++)
        lines += log_line();
    dir.write("access.log", lines);
    dir.write("access-" + std::string(150, 'x') + "-übergroß.log", lines);
    dir.write("zugriffe-äöü-" + std::string(60, 'y') + ".log", lines);
    dir.write("access.log.\x1B]0;pwned\x07" + std::string(70, 'z'), lines);

    static const struct {
        const char* name;
        unsigned short columns;
        size_t counts_as;
    } cases[] = {
        {"80 columns", 80, 80},
        {"40 columns", 40, 40},
        {"a terminal that tells no size", 0, 80},
    };
    for (const auto& c : cases) {
        std::optional<TerminalRun> shown = run_on_fresh_terminal({dir.path()}, c.columns, {false, true, ""});
        if (!shown)
            GTEST_SKIP() << NO_TERMINAL;
        const TerminalRun& run = *shown;
        EXPECT_EQ(run.status, 0) << c.name;
        std::vector<std::string> drawings = progress_drawings(run.screen);
        EXPECT_GE(drawings.size(), 4u) << c.name << ": one drawing at least as each file begins";
        for (const std::string& drawing : drawings) {
            EXPECT_LT(columns_of(drawing), c.counts_as) << c.name << ": " << drawing;
            EXPECT_FALSE(contains(drawing, "\x1B")) << c.name << ": " << drawing;
            EXPECT_FALSE(contains(drawing, "\x07")) << c.name << ": " << drawing;
        }
        bool shortened = false;
        for (const std::string& drawing : drawings)
            shortened |= contains(drawing, "…") && contains(drawing, "-übergroß.log");
        EXPECT_TRUE(shortened) << c.name << ": a long name keeps its end";
    }
}

TEST(ProgressWidth, APipeIsNamedAsGivenAndShowsNoTotal)
{
    std::string lines;
    for (int i = 0; i < 3000; i++)
        lines += log_line();
    std::optional<TerminalRun> shown = run_on_fresh_terminal({"/dev/fd/63"}, 80, {false, true, lines});
    if (!shown)
        GTEST_SKIP() << NO_TERMINAL;
    const TerminalRun& run = *shown;
    EXPECT_EQ(run.status, 0);
    EXPECT_TRUE(contains(run.out, "INFO: Erfolgreich 3000 Einträge insgesamt geladen.\n")) << run.out;
    std::vector<std::string> drawings = progress_drawings(run.screen);
    ASSERT_FALSE(drawings.empty()) << run.screen;
    const std::regex bytes_without_total("\\[1/1\\] /dev/fd/63  [0-9]+\\.[0-9] MB( .*)?");
    for (const std::string& drawing : drawings) {
        EXPECT_TRUE(std::regex_match(drawing, bytes_without_total)) << drawing;
        EXPECT_LT(columns_of(drawing), 80u) << drawing;
    }
}

// Several sources make one run: the files are numbered over all of them, the bytes are
// those on disk (a compressed file's compressed size, not its text), and the count is
// of the entries that passed the filters. Each drawing at the start of a file shows
// exactly what the files before it came to.
TEST(ProgressRun, CountsFilesBytesOnDiskAndPassedEntriesOverAllSources)
{
    TempDir dir;
    std::string text;
    for (int i = 0; i < 4000; i++)
        text += log_line("203.0.113.5", "GET /index.html HTTP/1.1", i % 4 == 0 ? 404 : 200);
    std::string packed = gzip_util::gzip_member(text);
    ASSERT_LT(packed.size() * 4, text.size()) << "the test needs a compressed size far from the text's";
    std::string rotated = dir.write("access.log.2.gz", packed);
    dir.write("logs/access.log", text);
    dir.write("logs/other.access.log", text);
    std::string empty_dir = dir.file("none");
    ASSERT_EQ(mkdir(empty_dir.c_str(), 0755), 0);

    std::optional<TerminalRun> shown =
        run_on_fresh_terminal({rotated, empty_dir, dir.file("logs"), "-f", "--status=404"}, 200, {false, true, ""});
    if (!shown)
        GTEST_SKIP() << NO_TERMINAL;
    const TerminalRun& run = *shown;
    EXPECT_EQ(run.status, 0) << run.out;
    EXPECT_TRUE(contains(run.out, "Geladen: 12000 Einträge, 3000 entsprechen den Filtern.")) << run.out;

    auto megabytes = [](uint64_t bytes) {
        char figure[32];
        snprintf(figure, sizeof figure, "%.1f", static_cast<double>(bytes) / 1e6);
        return std::string(figure);
    };
    const std::string total = megabytes(packed.size() + 2 * text.size());
    const std::string first = "[1/3] " + rotated + "  0.0/" + total + " MB  0 Treffer  ";
    const std::string second = "  " + megabytes(packed.size()) + "/" + total + " MB  1000 Treffer  ";
    const std::string third = "  " + megabytes(packed.size() + text.size()) + "/" + total + " MB  2000 Treffer  ";
    std::vector<std::string> drawings = progress_drawings(run.screen);
    ASSERT_FALSE(drawings.empty()) << run.screen;
    EXPECT_EQ(drawings.front().substr(0, first.size()), first) << drawings.front();
    bool second_begun = false;
    bool third_begun = false;
    for (const std::string& drawing : drawings) {
        EXPECT_TRUE(drawing.rfind("[1/3] ", 0) == 0 || drawing.rfind("[2/3] ", 0) == 0 ||
                    drawing.rfind("[3/3] ", 0) == 0)
            << "every file is numbered over the run: " << drawing;
        if (!second_begun && drawing.rfind("[2/3] ", 0) == 0) {
            second_begun = true;
            EXPECT_TRUE(contains(drawing, second)) << drawing;
            std::string name = drawing.substr(6, drawing.find("  ") - 6);
            EXPECT_TRUE(name == "access.log" || name == "other.access.log")
                << "a directory's file by its name: " << drawing;
        }
        if (!third_begun && drawing.rfind("[3/3] ", 0) == 0) {
            third_begun = true;
            EXPECT_TRUE(contains(drawing, third)) << drawing;
        }
    }
    EXPECT_TRUE(second_begun && third_begun) << run.screen;
}

}  // namespace
