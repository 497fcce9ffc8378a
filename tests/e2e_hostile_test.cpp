// Inputs a compromised host hands the tool: directory entries that are not files, and
// bytes no real log holds. Each must load as the parser's rules say or end with the
// right format error; never hang, crash or lose a line.
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>

#include "e2e_util.hpp"

namespace {

using e2e::log_line;
using e2e::run_varnotek;
using e2e::TempDir;

using std::string_literals::operator""s;

// std::string::find compares by length, so a part holding NUL bytes is matched in full. A null
// pointer must not be passed for `part`: building the string from it is undefined.
bool contains(const std::string& text, const std::string& part)
{
    return text.find(part) != std::string::npos;
}

// The word before the number and the text after it pin the whole count: loaded_line(2) does not
// match a run that loaded 12.
std::string loaded_line(int n)
{
    return "INFO: Erfolgreich " + std::to_string(n) + " Einträge insgesamt geladen.\n";
}

TEST(HostileDirectory, EntriesThatAreNotRegularFilesArePassedOver)
{
    TempDir dir;
    dir.write("access.log", log_line());
    ASSERT_EQ(mkfifo(dir.file("access.log.fifo").c_str(), 0644), 0);
    ASSERT_EQ(mkdir(dir.file("access-archive").c_str(), 0755), 0);
    ASSERT_EQ(symlink("/nonexistent/target", dir.file("dangling.log").c_str()), 0);
    // The relative target resolves against the link's own directory, so the one-line access.log is
    // read under two names. That makes the 2 files and 2 entries expected below.
    ASSERT_EQ(symlink("access.log", dir.file("link.log").c_str()), 0);
    int sock = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::string socket_path = dir.file("access.sock");
    // sun_path is a small fixed array and the copy below takes the terminating NUL too, hence
    // strictly less: a long temporary directory fails here instead of overrunning the array.
    ASSERT_LT(socket_path.size(), sizeof address.sun_path);
    memcpy(address.sun_path, socket_path.c_str(), socket_path.size() + 1);
    // bind alone creates the directory entry; nothing has to listen or connect.
    ASSERT_EQ(bind(sock, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);

    e2e::RunResult r = e2e::expect_same_as_reference({dir.path()});  // a FIFO opened would block forever
    close(sock);
    for (const char* name : {"access.log.fifo", "access-archive", "dangling.log", "access.sock"})
        EXPECT_TRUE(contains(r.out, "WARNING: Überspringe "s + name + ", keine reguläre Datei\n")) << name << r.out;
    EXPECT_TRUE(contains(r.out, "INFO: Lade Datei: " + dir.file("link.log") + "\n")) << "a link to a file is read";
    EXPECT_TRUE(contains(r.out, "INFO: Insgesamt 2 .log Dateien verarbeitet.\n")) << r.out;
    EXPECT_TRUE(contains(r.out, loaded_line(2))) << r.out;
    EXPECT_EQ(r.status, 0);
}

TEST(HostileDirectory, APipeNamedOnTheCommandLineIsRead)
{
    TempDir dir;
    std::string fifo = dir.file("pipe");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0644), 0);
    // Opening a FIFO for writing blocks until a reader opens it, so the writer needs a process of
    // its own while the parent starts the tool.
    pid_t writer = fork();
    if (writer == 0) {
        FILE* out = fopen(fifo.c_str(), "w");
        std::string lines = log_line() + log_line();
        fwrite(lines.data(), 1, lines.size(), out);
        // Flushes the buffered lines, which _exit would drop, and gives the reader its end of
        // file.
        fclose(out);
        // Ends the child at once: it neither returns into the test framework nor runs the
        // destructor of its copy of `dir`.
        _exit(0);
    }
    // The pipe yields its two lines once, so the tool runs only once here; a second run would find
    // no writer and block on opening it.
    e2e::RunResult r = run_varnotek({fifo});
    waitpid(writer, nullptr, 0);
    EXPECT_TRUE(contains(r.out, loaded_line(2))) << r.out;
    EXPECT_EQ(r.status, 0);
}

TEST(HostileDirectory, TenThousandSmallLogs)
{
    TempDir dir;
    // One entry per file, so both totals are 10000; the remainder keeps the last octet within 0 to
    // 249.
    for (int i = 0; i < 10000; i++)
        dir.write("access.log." + std::to_string(i), log_line("10.0.0." + std::to_string(i % 250)));
    e2e::RunResult r = e2e::expect_same_as_reference({dir.path()});
    EXPECT_TRUE(contains(r.out, "INFO: Insgesamt 10000 .log Dateien verarbeitet.\n" + loaded_line(10000))) << r.out;
    EXPECT_EQ(r.status, 0);
}

// Each pattern either loads with the given number of entries or ends with exit 1 and the
// named check in the message.
TEST(HostileBytes, LoadOrFailAsTheParserSays)
{
    // The fixed seed gives the same noise on every run, so a failure can be repeated.
    std::mt19937 random(20261222);
    std::string noise(65536, '\0');
    for (char& c : noise)
        c = static_cast<char>(random());
    std::string one_mb_line = log_line("1.2.3.4", "GET /" + std::string(1 << 20, 'A') + " HTTP/1.1");
    // Contents with NUL bytes need the s suffix, which takes the literal's full length; a plain
    // literal would end at the first NUL. The CR-LF case inserts the \r at size() - 1, just before
    // the final line break.
    static const struct {
        const char* name;
        std::string content;
        int entries;          // -1: the run must end with a format error
        const char* failure;  // the detail line expected then
    } cases[] = {
        {"NUL bytes inside a line",
         "1.2.3.4 - - [10/Oct/2024:13:55:36 +0000] \"GET /a\0b HTTP/1.1\" 200 1 \"-\" \"x\0y\"\n"s, 1, nullptr},
        {"CR-LF line ends",
         log_line().insert(log_line().size() - 1, "\r") + log_line().insert(log_line().size() - 1, "\r"), 2, nullptr},
        {"no final line break", log_line() + log_line().substr(0, log_line().size() - 1), 2, nullptr},
        {"a 1 MB line", one_mb_line + log_line(), 2, nullptr},
        {"invalid UTF-8", log_line("1.2.3.4", "GET /\xff\xfe\xc3( HTTP/1.1", 200, "\x80\x81 agent"), 1, nullptr},
        {"a line of only quotes", log_line() + "\"\"\"\"\"\"\"\"\n", -1, "Timestamps"},
        {"64 KB of random bytes", noise, -1, "Der Fehler ist beim Prüfen"},
    };
    for (const auto& c : cases) {
        TempDir dir;
        std::string log = dir.write("access.log", c.content);
        e2e::RunResult r = e2e::expect_same_as_reference({log});
        // `failure` is null for the cases that load, so it may be read only in the other branch.
        if (c.entries >= 0) {
            EXPECT_TRUE(contains(r.out, loaded_line(c.entries))) << c.name << "\n" << r.out.substr(0, 2000);
            EXPECT_EQ(r.status, 0) << c.name;
        } else {
            EXPECT_TRUE(contains(r.out, "ERROR: Unerwartetes Log-Format.")) << c.name;
            EXPECT_TRUE(contains(r.out, c.failure)) << c.name;
            EXPECT_TRUE(contains(r.out, "Bytes Speicher werden freigegeben\n")) << c.name;
            // In the quotes case a good line comes first, so one malformed line fails the whole
            // run rather than being skipped.
            EXPECT_EQ(r.status, 1) << c.name;
        }
    }
}

TEST(HostileBytes, ExportKeepsEveryByte)
{
    // NUL bytes, invalid UTF-8 and control bytes come out exactly as they went in.
    const std::string url = "/a\0b\xff\xfe\x01"s;
    const std::string agent = "x\0y \xc3( \x80"s;
    TempDir dir;
    dir.write("access.log", log_line("1.2.3.4", "GET " + url + " HTTP/1.1", 200, agent));
    e2e::RunSetup setup;
    setup.cwd = dir.path();
    e2e::RunResult r = e2e::expect_same_as_reference({"access.log", "-e", "out"}, setup);
    ASSERT_EQ(r.status, 0) << r.out;
    std::string csv = e2e::read_file(dir.file("out.csv"));
    // Neither value holds a comma or a quote, so both are expected between bare commas, byte for
    // byte.
    EXPECT_TRUE(contains(csv, ",1.2.3.4,GET," + url + ",200,612," + agent + ",")) << csv;
}

}  // namespace
