// The binary against the reference run, fixture by fixture, at every thread count and
// chunk size of the matrix below: standard output, exit status and the export (read
// time blanked) must be the reference's, byte for byte. The fixtures are those the
// end-to-end tests use: plain and compressed logs, damaged streams, directories with
// entries that are skipped, bad lines anywhere, cut-short last lines, filters of every
// category, exports, and growth lines that fall between the lines of two files.
//
// Each run sets its own VARNOTEK_THREADS and VARNOTEK_CHUNK_BYTES, so these tests do not
// depend on the CTest pass they run in.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "compress_util.hpp"
#include "e2e_util.hpp"
#include "gzip_util.hpp"
#include "input/byte_source.hpp"
#include "reference_run.hpp"

namespace {

using std::string_literals::operator""s;

using compress_util::bzip2_stream;
using compress_util::xz_stream;
using compress_util::zstd_frame;
using gzip_util::gzip_member;

// Kept as text because the values go straight into the environment. With five thread counts and
// four chunk sizes a case is run up to 20 times, less the chunk sizes left out for large fixtures.
const char* const THREADS[] = {"1", "2", "3", "4", "16"};
// A chunk far shorter than a line puts an edge inside nearly every line; 4096 bytes
// hold many lines; "" leaves the tool's default.
const char* const CHUNK_BYTES[] = {"7", "64", "4096", ""};

// A chunk size is left out for fixtures that it would cut into more chunks than this:
// the small fixtures cross an edge in nearly every line at every size, the large ones
// (a megabyte line, thousands of lines) at the larger sizes, and the suite stays fast.
constexpr size_t MAX_CHUNKS_PER_RUN = 4096;

// A fixture: files under the test's directory, and the arguments with "@" standing for
// that directory. Exports go to "@/export/", which the fixtures never read.
struct Case {
    // Goes into the failure trace, so that a mismatch can be traced to its case; it has no effect
    // on the run.
    std::string name;
    // Pairs of a path relative to the test's directory and the content to write there. A path may
    // name subdirectories, as "logs/access.log" does, and the content may hold NUL bytes, since
    // its length comes from the string.
    std::vector<std::pair<std::string, std::string>> files;
    // Without the program's name. Every "@" in an argument is replaced, not just a leading one, so
    // "-@/a.log" becomes a dash followed by an absolute path, and an argument cannot carry an "@"
    // of its own.
    std::vector<std::string> args;
    // A case with "." runs inside the fixture directory itself, so its arguments can be short
    // relative names whose length and wording do not depend on where the temporary directory lies.
    std::string cwd = "";  // relative to the directory; empty: the test's own
    // FIFOs under the directory, each fed its content anew for every run.
    std::vector<std::pair<std::string, std::string>> fifos = {};
};

// A writer for each FIFO of a case, for one run: it waits for the reader, writes the
// content and ends. One the run never opened is stopped with the run's end.
class FifoFeed {
public:
    // Forks one child per FIFO, because opening a FIFO for writing blocks until somebody opens it
    // for reading. The parent must stay free to start the tool, which is that reader. The FIFOs
    // have to exist by then, as the children open them without creating them.
    FifoFeed(const e2e::TempDir& dir, const std::vector<std::pair<std::string, std::string>>& fifos)
    {
        for (const auto& [name, content] : fifos) {
            std::string path = dir.file(name);
            pid_t writer = fork();
            // The child leaves through _exit alone. A plain exit or a return would run the test
            // process's own exit handlers, flush its buffered output a second time and carry on
            // with the tests in a second process.
            if (writer == 0) {
                // Blocks here until the tool opens the FIFO; if the tool never does, the child
                // stays in this call until the destructor kills it.
                int out = open(path.c_str(), O_WRONLY | O_CLOEXEC);
                // A write to a pipe may take just a part of what is offered, and the largest
                // contents are 16 MiB, far more than a pipe holds, so the loop goes on from
                // `done`. A reader that closes early ends the child by SIGPIPE or by the failed
                // write.
                for (size_t done = 0; out >= 0 && done < content.size();) {
                    ssize_t n = write(out, content.data() + done, content.size() - done);
                    if (n <= 0)
                        _exit(1);
                    done += static_cast<size_t>(n);
                }
                // The end of the process closes the write end, and that is what gives the tool its
                // end of file.
                _exit(0);
            }
            writers_.push_back(writer);
        }
    }
    // Runs when the feed's scope ends, which is after the tool's result has been returned. A
    // writer that has already finished is still a zombie here, so its process id cannot have been
    // given to another process before the waitpid.
    ~FifoFeed()
    {
        for (pid_t writer : writers_) {
            // A failed fork has left -1 in the list, and kill with -1 would signal every process
            // the user may signal.
            if (writer > 0) {
                // Frees a writer that is still blocked in open or write; without the signal the
                // waitpid below would wait for good.
                kill(writer, SIGKILL);
                waitpid(writer, nullptr, 0);
            }
        }
    }
    // Two copies would each kill and wait for the same process ids, and the second could hit an id
    // that has been reused in the meantime.
    FifoFeed(const FifoFeed&) = delete;
    FifoFeed& operator=(const FifoFeed&) = delete;

private:
    // One entry per FIFO, in the order of the case, with the -1 of a failed fork among them.
    std::vector<pid_t> writers_;
};

std::string lines(int count, int first = 0)
{
    std::string text;
    for (int i = first; i < first + count; i++)
        text += e2e::log_line("198.51.100." + std::to_string(i % 250), "GET /n/" + std::to_string(i) + " HTTP/1.1",
                              200 + i % 7, "agent-" + std::to_string(i % 13));
    return text;
}

// Takes off the last byte whatever it is, so the text must not be empty and should end in its line
// break. Of several lines just the last one loses its break.
std::string without_break(std::string text)
{
    text.pop_back();
    return text;
}

// Expects one line that ends in its line break: the carriage return goes in front of the last
// byte. On an empty string the position would wrap around and insert would throw.
std::string with_cr(std::string line)
{
    line.insert(line.size() - 1, 1, '\r');
    return line;
}

std::string place(const std::string& text, const std::string& dir)
{
    std::string out = text;
    // The search goes on behind the directory just inserted. Were it to start again at the same
    // place, a directory whose own path holds an "@" would be replaced in itself without end.
    for (size_t at = out.find('@'); at != std::string::npos; at = out.find('@', at + dir.size()))
        out.replace(at, 1, dir);
    return out;
}

// The export's path as the test sees it, or "" for a run without a named export.
std::string export_path(const reference::ToolRun& expected, const std::string& cwd)
{
    // An export that was named but not written still yields its path, since the caller then checks
    // that the earlier file under that name is untouched.
    if (!expected.export_written && expected.export_name.empty())
        return "";
    // A relative name counts from the run's working directory, not from the test's: "../export/x"
    // with the directory "/t/run" becomes "/t/run/../export/x".
    if (expected.export_name.starts_with("/") || cwd.empty())
        return expected.export_name;
    return cwd + "/" + expected.export_name;
}

// Hidden temporary files the export may leave in the export directory.
std::vector<std::string> leftovers(const std::string& directory)
{
    std::vector<std::string> names;
    // Passing an error code keeps the iterator from throwing. A directory that is missing or
    // cannot be opened then counts as one without leftovers, which cases with an export into a
    // missing directory rely on.
    std::error_code ignored;
    // The iterator itself omits "." and "..", so a name that begins with a dot is a real hidden
    // entry.
    for (const auto& entry : std::filesystem::directory_iterator(directory, ignored))
        if (entry.path().filename().string().starts_with("."))
            names.push_back(entry.path().filename().string());
    return names;
}

// The bytes the loader cuts into chunks: a compressed file's content, not its size.
size_t content_bytes(const std::string& path)
{
    // Filled by the open call and not looked at here: for a file that does not open the source is
    // null and the size comes out as 0.
    ReadResult opened;
    ByteSourcePtr source = open_byte_source(path.c_str(), false, opened);
    size_t total = 0;
    char block[65536];
    // `n` starts at 1 merely to enter the loop. The addition runs after the body, when `n` already
    // holds the bytes just read, so reads of 65536, 100 and 0 bytes add up to 65636.
    for (size_t n = 1; source != nullptr && n > 0; total += n)
        n = read_byte_source(*source, block, sizeof block);
    return total;
}

// Two lines long, so that it also differs from an export that consists of its header alone.
const std::string EARLIER_EXPORT = "datetime,message\nan earlier export\n";

// Runs the case at every setting of the matrix against one reference run. Before each
// run an earlier file stands under the export's name: an export that is not written
// must leave it as it was.
void expect_matrix_matches_reference(const Case& c)
{
    // Tags the failures below with the case, since many cases share one TEST.
    SCOPED_TRACE(c.name);
    // The reference and the runs share this one directory. Its path goes into their arguments, and
    // with separate directories any path they print would differ.
    e2e::TempDir dir;
    for (const auto& [name, content] : c.files)
        dir.write(name, content);
    // ASSERT_EQ returns from this function on failure, which works because the function returns
    // void; without the FIFO the writers and the tool would have nothing to meet at.
    for (const auto& fifo : c.fifos)
        ASSERT_EQ(mkfifo(dir.file(fifo.first).c_str(), 0644), 0) << fifo.first;
    // Comes after the files and does not mind an existing directory: one fixture already creates
    // "export/" by placing a file below it.
    std::filesystem::create_directories(dir.file("export"));
    std::vector<std::string> args;
    for (const std::string& a : c.args)
        args.push_back(place(a, dir.path()));
    // An empty string means that the working directory is left alone; otherwise the path is
    // absolute, which export_path needs to find the export.
    std::string cwd = c.cwd.empty() ? "" : dir.file(c.cwd);

    // The reference takes a whole command line with the program's path in front, while
    // run_varnotek is given the arguments alone.
    std::vector<std::string> argv = {VARNOTEK_BINARY};
    argv.insert(argv.end(), args.begin(), args.end());
    // One reference run serves the whole matrix, because thread count and chunk size must not show
    // in the result. The lambda bounds the feed's life: the result is built first, then the
    // writers are stopped and collected.
    reference::ToolRun expected = [&] {
        FifoFeed feed(dir, c.fifos);
        return reference::run_tool(argv, cwd);
    }();
    // A case the reference cannot judge fails instead of being skipped, so a fixture cannot
    // silently test nothing.
    ASSERT_TRUE(expected.supported) << expected.unsupported;
    std::string exported = export_path(expected, cwd);
    // No earlier file is placed where it would change what the case is about: not when the name
    // belongs to a directory, and not when the parent is missing or is a plain file. Writing one
    // for "@/export/missing/out" would create the very directory whose absence is tested.
    bool seed = !exported.empty() && !std::filesystem::is_directory(exported) &&
                std::filesystem::is_directory(std::filesystem::path(exported).parent_path());

    // Adds up the uncompressed bytes of the whole fixture, skipped entries included, as the
    // measure for leaving out chunk sizes.
    size_t fixture_bytes = 0;
    for (const auto& file : c.files)
        fixture_bytes += content_bytes(dir.file(file.first));
    // Counted from the case's own content: opening the FIFO here would block, as no writer is
    // running now.
    for (const auto& fifo : c.fifos)
        fixture_bytes += fifo.second.size();
    // HasFailure speaks for the whole TEST and not for one case, so the state before the loop is
    // kept to tell a new failure from one that an earlier case left behind.
    const bool failed_before = ::testing::Test::HasFailure();
    for (const char* threads : THREADS) {
        for (const char* chunk : CHUNK_BYTES) {
            // The empty entry is tested first because std::stoul throws on it. The division rounds
            // down: at chunk 7 a fixture of 28678 bytes still runs (quotient 4096), and one of
            // 28679 bytes is left out.
            if (*chunk != '\0' && fixture_bytes / std::stoul(chunk) > MAX_CHUNKS_PER_RUN)
                continue;
            std::string setting = std::string("threads ") + threads + ", chunk " + (*chunk ? chunk : "default");
            // Written anew for each setting, since the run before may have replaced it. The path
            // is turned back into one relative to the directory because dir.write takes such
            // names.
            if (seed)
                dir.write(std::filesystem::relative(exported, dir.path()).string(), EARLIER_EXPORT);
            e2e::RunSetup setup;
            setup.cwd = cwd;
            // With standard input closed no run can sit waiting for typed input, for example when
            // -e comes without a name.
            setup.stdin_closed = true;
            setup.env = {{"VARNOTEK_THREADS", threads}, {"VARNOTEK_CHUNK_BYTES", chunk}};
            // A FIFO's content is gone once it has been read, so each run needs writers of its
            // own; the ones of the reference run have already been stopped.
            e2e::RunResult actual = [&] {
                FifoFeed feed(dir, c.fifos);
                return e2e::run_varnotek(args, setup);
            }();
            // EXPECT rather than ASSERT, so that status and export of the same setting are still
            // compared and reported together with the output.
            EXPECT_EQ(actual.out, expected.out) << setting;
            // The start of the output is added to the message because a wrong status alone says
            // little about the cause; the cut keeps megabyte fixtures from flooding the log.
            EXPECT_EQ(actual.status, expected.status) << setting << "\n" << actual.out.substr(0, 3000);
            // Both sides go through comparable_export, since the time of reading differs between
            // two runs. Without a written export the earlier file must still be there, and where
            // none could be placed there is no content to compare.
            if (expected.export_written) {
                EXPECT_EQ(reference::comparable_export(e2e::read_file(exported)),
                          reference::comparable_export(expected.export_bytes))
                    << setting;
            } else if (seed) {
                EXPECT_EQ(e2e::read_file(exported), EARLIER_EXPORT) << setting << ": the earlier file stays intact";
            }
            // Checked for exports that were refused or failed as well, since a run that stops
            // halfway is the likeliest to leave its temporary file.
            if (!exported.empty()) {
                EXPECT_EQ(leftovers(std::filesystem::path(exported).parent_path()), std::vector<std::string>{})
                    << setting << ": no temporary file is left";
            }
            if (!failed_before && ::testing::Test::HasFailure())
                return;  // one setting's differences say enough
        }
    }
}

// Each case works in a directory of its own. A fatal assertion ends the helper for that case
// alone, so the remaining cases still run.
void expect_all_match(const std::vector<Case>& cases)
{
    for (const Case& c : cases)
        expect_matrix_matches_reference(c);
}

// The lines are picked to separate filters that look alike: last address parts 1 and 12 tell a
// whole address from a prefix, 9 and 12 lie in the /29 block that starts at 8 while 1 does not,
// "/wp-" and "/WP-" differ in case, and two agents of different names contain "bot".
const std::string FIVE_LINES = e2e::log_line("203.0.113.5", "GET /index.html HTTP/1.1", 200, "curl/8.0") +
                               e2e::log_line("10.0.0.1", "GET /wp-login.php HTTP/1.1", 404, "Googlebot/2.1") +
                               e2e::log_line("10.0.0.12", "POST /xmlrpc.php HTTP/1.1", 404, "Mozilla/5.0") +
                               e2e::log_line("192.168.0.7", "GET /WP-admin/ HTTP/1.1", 301, "bingbot") +
                               e2e::log_line("10.0.0.9", "HEAD / HTTP/1.1", 200, "curl/7.1");

// Four lines that each leave the combined format at a later field: the time lacks its opening
// bracket, the request its quotes, the third ends before the referrer, and the fourth has an agent
// without quotes. Each keeps its line break, which the tests take off where an unterminated line
// is wanted.
const std::string BAD_TIMESTAMP = "198.51.100.9 - - 10/Oct/2024:13:55:36 +0000 \"GET / HTTP/1.1\" 200 1 \"-\" \"a\"\n";
const std::string BAD_METHOD = "1.2.3.4 - - [10/Oct/2024:13:55:36 +0000] GET / HTTP/1.1 200 1 \"-\" \"a\"\n";
const std::string BAD_REFERRER = "1.2.3.4 - - [10/Oct/2024:13:55:36 +0000] \"GET / HTTP/1.1\" 200 1\n";
const std::string BAD_AGENT = "1.2.3.4 - - [10/Oct/2024:13:55:36 +0000] \"GET / HTTP/1.1\" 200 1 \"-\" a\n";

// ---------------------------------------------------------------------------

TEST(Differential, PlainFilesAndTheRunFlow)
{
    // The literal with NUL bytes needs the `s` suffix: without it the string would end at the
    // first NUL and the line would lose its rest and its line break. The megabyte cases make 256
    // and 768 chunks of 4096 bytes, so they run at that size and at the default, while chunks of 7
    // and 64 bytes are left out.
    expect_all_match({
        {"one small file", {{"access.log", lines(50)}}, {"@/access.log"}},
        {"verbose, with the options after a second path",
         {{"a.log", lines(3)}},
         {"@/a.log", "/nonexistent", "--status=404", "-f", "status=404", "-v"}},
        {"empty file", {{"access.log", ""}}, {"@/access.log", "-v"}},
        {"missing path", {}, {"@/nonexistent/access.log"}},
        {"a path that names no directory but ends in a slash", {}, {"@/nothing/", "-v"}},
        {"help after the banner", {{"access.log", lines(2)}}, {"@/access.log", "-v", "-h", "-e", "x"}},
        {"CR-LF line ends, NUL bytes and invalid UTF-8 inside lines",
         {{"access.log", with_cr(e2e::log_line()) +
                             "1.2.3.4 - - [10/Oct/2024:13:55:36 +0000] \"GET /a\0b HTTP/1.1\" 200 1 \"-\" \"x\0y\"\n"s +
                             e2e::log_line("1.2.3.4", "GET /\xff\xfe\xc3( HTTP/1.1", 200, "\x80\x81 agent")}},
         {"@/access.log"}},
        {"a 1 MB line between short ones",
         {{"access.log",
           lines(20) + e2e::log_line("1.2.3.4", "GET /" + std::string(1 << 20, 'A') + " HTTP/1.1") + lines(20, 20)}},
         {"@/access.log", "-v"}},
        {"a 3 MB user agent",
         {{"access.log", lines(5) + e2e::log_line("1.2.3.4", "GET / HTTP/1.1", 200, std::string(3 << 20, 'u'))}},
         {"@/access.log"}},
    });
}

TEST(Differential, DirectoriesAndTheirSkippedEntries)
{
    // Which entries are read is not stated here; the reference decides it and the output must
    // agree. The files take their lines from separate number ranges (from 10, 20, 30 and so on),
    // so a file read by mistake or in another order shows in the URLs. The last case pairs a
    // relative source with a relative export, both counted from "run".
    expect_all_match({
        {"a directory like /var/log/nginx",
         {{"logs/access.log", lines(2)},
          {"logs/access.log.1", lines(1, 10)},
          {"logs/access.log.2.gz", gzip_member(lines(3, 20))},
          {"logs/error.log", "2024/10/10 13:55:36 [error] 1#1: *1 open() failed\n"},
          {"logs/error.log.1.gz", gzip_member("2024/10/09 13:55:36 [error] 1#1: *1 open() failed\n")},
          {"logs/site.conf", "server {}\n"},
          {"logs/.hidden.log", "not read\n"},
          {"logs/.access.log.3.gz", gzip_member(lines(4, 30))},
          {"logs/noerrors.log", "not read\n"},
          {"logs/redirect-access", lines(3, 40)},
          {"logs/combined", lines(2, 50)},
          {"logs/access-archive/access.log", lines(2, 60)}},
         {"@/logs", "-v"}},
        {"the same with a trailing slash", {{"logs/access.log", lines(2)}, {"logs/error.log", "x\n"}}, {"@/logs/"}},
        {"a directory without logs", {{"logs/site.conf", "server {}\n"}}, {"@/logs", "-v"}},
        {"a directory of empty logs", {{"logs/access.log", ""}, {"logs/access.log.1.gz", gzip_member("")}}, {"@/logs"}},
        {"three hundred small logs",
         [] {
             // Sizes go round 0, 1, 2 and 3 lines, so every fourth file is empty and the 300 files
             // hold 450 lines in all. The numbers have no leading zeros, which makes order by name
             // and order by number differ: ".10" sorts before ".2" as text.
             std::vector<std::pair<std::string, std::string>> files;
             for (int i = 0; i < 300; i++)
                 files.push_back({"logs/access.log." + std::to_string(i), lines(i % 4, i)});
             return files;
         }(),
         {"@/logs"}},
        {"a relative directory in a working directory",
         {{"run/logs/access.log", lines(4)}, {"run/logs/access.log.1.gz", gzip_member(lines(2, 4))}},
         {"logs", "-e", "../export/out"},
         "run"},
    });
}

// Built by hand because a Case can hold just files and FIFOs that are fed. Here the entries are
// symbolic links, a socket and a FIFO that nobody writes to.
TEST(Differential, EntriesThatAreNoRegularFiles)
{
    e2e::TempDir dir;
    std::string logs = dir.file("logs");
    // Has to come first: it is the one step that brings the "logs" directory into being, and the
    // calls after it need that directory.
    dir.write("logs/access.log", lines(3));
    // Has no writer on purpose. A run that opened it for reading in the ordinary way would wait
    // forever, so the test also shows that such an entry does not hold up the run.
    ASSERT_EQ(mkfifo((logs + "/access.log.fifo").c_str(), 0644), 0);
    ASSERT_EQ(symlink("/nonexistent/target", (logs + "/dangling.log").c_str()), 0);
    // The target is relative to the link's own directory, so it leads to the regular log beside it
    // and the same content stands under two names.
    ASSERT_EQ(symlink("access.log", (logs + "/link.log").c_str()), 0);
    int sock = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::string socket_path = logs + "/access.sock";
    // sun_path is an array of fixed size. The strict comparison leaves room for the closing NUL,
    // and a long temporary path fails here with a clear message instead of overrunning the array.
    ASSERT_LT(socket_path.size(), sizeof address.sun_path);
    // The extra byte copies the closing NUL.
    memcpy(address.sun_path, socket_path.c_str(), socket_path.size() + 1);
    // It is bind that creates the socket's entry in the directory; nothing has to listen on it.
    ASSERT_EQ(bind(sock, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    // The chunk size stays at 64 here, as the entries are what varies, not the content; the thread
    // counts are still gone through.
    for (const char* threads : THREADS) {
        e2e::RunSetup setup;
        setup.env = {{"VARNOTEK_THREADS", threads}, {"VARNOTEK_CHUNK_BYTES", "64"}};
        SCOPED_TRACE(threads);
        (void)e2e::expect_same_as_reference({logs, "-v"}, setup);
    }
    close(sock);
}

TEST(Differential, GzipFiles)
{
    // The members hold 1, 3000 and 2 lines with numbers running on from 0 to 3002, so the joined
    // text equals one log of 3003 lines. A reader that stopped after the first member would report
    // a single line.
    const std::string three_members = gzip_member(lines(1)) + gzip_member(lines(3000, 1)) + gzip_member(lines(2, 3001));
    const std::string big = gzip_member(lines(6000));
    std::string corrupt = gzip_member(lines(400, 2000));
    // XOR with a value other than zero is sure to change the byte. The middle of the file lies in
    // the compressed data, away from the header and the trailer, so the damage turns up while
    // decoding is under way.
    corrupt[corrupt.size() / 2] ^= 0x55;
    // In the case cut at a member boundary the first member is complete but ends inside a time
    // stamp, and of the second just 6 bytes remain, fewer than the 10 of a gzip header. The half
    // line can therefore never be completed. Zero padding and other bytes after a complete member
    // are separate cases, as the two are not the same kind of ending.
    expect_all_match({
        {"gzip named .gz.bak", {{"app.log.gz.bak", gzip_member(lines(2))}}, {"@/app.log.gz.bak"}},
        {"gzip of three members", {{"access.log.4.gz", three_members}}, {"@/access.log.4.gz", "-v"}},
        {"gzip with zero padding", {{"a.gz", gzip_member(lines(3)) + std::string(4096, '\0')}}, {"@/a.gz"}},
        {"gzip with garbage after it", {{"a.gz", gzip_member(lines(3)) + "not gzip\n"}}, {"@/a.gz"}},
        {"not gzip at all", {{"x.gz", lines(3)}}, {"@/x.gz"}},
        {"an empty .gz", {{"empty.gz", ""}}, {"@/empty.gz"}},
        {"gzip cut in its compressed data", {{"a.gz", big.substr(0, big.size() / 2)}}, {"@/a.gz"}},
        {"gzip cut at a member boundary inside a line",
         {{"a.gz",
           gzip_member(lines(5) + "198.51.100.9 - - [10/Oct/2024:13:5") + gzip_member(lines(5, 5)).substr(0, 6)}},
         {"@/a.gz"}},
        {"gzip with a flipped byte", {{"a.gz", corrupt}}, {"@/a.gz"}},
    });
}

TEST(Differential, OtherFormatsAndMixedRotations)
{
    const std::string big = gzip_member(lines(6000));
    std::string corrupt = gzip_member(lines(400, 2000));
    corrupt[corrupt.size() / 2] ^= 0x55;
    // Byte 4 follows the four magic bytes of a zstd frame and is the descriptor of its header. Bit
    // 3 of it is reserved and must be zero, so setting it makes a decoder refuse the frame at its
    // header, before any of its data is decoded.
    std::string bad_zstd = zstd_frame(lines(3));
    bad_zstd[4] = static_cast<char>(bad_zstd[4] | 0x08);
    // Padding after an xz stream has to be a multiple of four zero bytes, so 8 zeros are valid and
    // 3 are not. The cut xz stream keeps 10 of the 12 bytes of its header. Several names
    // contradict their content, such as zstd data under a plain log's name and xz data in a file
    // named .gz, which shows whether the content or the name decides.
    expect_all_match({
        {"xz", {{"access.log.2.xz", xz_stream(lines(3))}}, {"@/access.log.2.xz"}},
        {"zstd with a plain log's name", {{"access.log.1", zstd_frame(lines(4))}}, {"@/access.log.1"}},
        {"bzip2 in two streams", {{"r.bz2", bzip2_stream(lines(2)) + bzip2_stream(lines(2, 2))}}, {"@/r.bz2"}},
        {"plain text named .xz", {{"a.xz", lines(2)}}, {"@/a.xz"}},
        {"xz cut short in its second stream",
         {{"a.xz", xz_stream(lines(5)) + xz_stream(lines(5, 5)).substr(0, 10)}},
         {"@/a.xz"}},
        {"zstd with a corrupt second frame", {{"a.zst", zstd_frame(lines(5)) + bad_zstd}}, {"@/a.zst"}},
        {"bzip2 cut short in its only block", {{"a.bz2", bzip2_stream(lines(50)).substr(0, 200)}}, {"@/a.bz2"}},
        {"zeros after xz that are no padding", {{"a.xz", xz_stream(lines(2)) + std::string(3, '\0')}}, {"@/a.xz"}},
        {"xz stream padding", {{"a.xz", xz_stream(lines(2)) + std::string(8, '\0')}}, {"@/a.xz"}},
        {"a directory of mixed rotations, one damaged",
         {{"logs/access.log", lines(2)},
          {"logs/access.log.1", zstd_frame(lines(1, 10))},
          {"logs/access.log.2.xz", xz_stream(lines(3, 20))},
          {"logs/access.log.3.gz", corrupt},
          {"logs/access.log.4.bz2", bzip2_stream(lines(2, 40)) + bzip2_stream(lines(2, 42))},
          {"logs/access.log.5.gz", xz_stream(lines(2, 50))},
          {"logs/access.log.6.gz", big + "trailing junk"},
          {"logs/access.log.7.bz2", bzip2_stream(lines(40, 70)).substr(0, 100)},
          {"logs/site.zst", zstd_frame(lines(1, 80))},
          {"logs/error.log.1.xz", xz_stream("2024/10/09 13:55:36 [error] 1#1: *1 open() failed\n")}},
         {"@/logs", "-v"}},
    });
}

TEST(Differential, LastLinesWithoutALineBreak)
{
    // One complete line and the start of another. Used whole, the stream ends cleanly and just the
    // line is cut; with the last 4 bytes gone the size field of the 8-byte trailer is missing, so
    // all data decodes but the stream itself is incomplete.
    std::string gz_cut = gzip_member(e2e::log_line() + "partial");
    // The cases pair an unterminated last line that parses with ones that do not, and a lone one
    // with one that follows complete lines, since the outcome may depend on both. In
    // "\x00\x00garbage" the hex escape ends before the "g", which is no hex digit, and the `s`
    // suffix keeps the NUL bytes.
    expect_all_match({
        {"garbage after complete lines", {{"access.log", lines(3) + "garbage"}}, {"@/access.log"}},
        {"a prefix of a line", {{"access.log", lines(2) + lines(1, 2).substr(0, 40)}}, {"@/access.log"}},
        {"a NUL-filled tail", {{"access.log", lines(1) + std::string(4096, '\0')}}, {"@/access.log"}},
        {"a last line that parses is kept", {{"access.log", without_break(lines(40))}}, {"@/access.log"}},
        {"a cut line inside a .gz that ended cleanly", {{"a.gz", gz_cut}}, {"@/a.gz"}},
        {"a cut line inside a .gz cut short", {{"a.gz", gz_cut.substr(0, gz_cut.size() - 4)}}, {"@/a.gz"}},
        {"a lone unterminated bad line", {{"access.log", "garbage"}}, {"@/access.log", "-v"}},
        {"a lone unterminated good line", {{"access.log", without_break(lines(1))}}, {"@/access.log"}},
        {"the first of two files is cut, the second loads",
         {{"logs/access.log", lines(1) + "\x00\x00garbage"s}, {"logs/access.log.1", lines(2, 1)}},
         {"@/logs"}},
    });
}

TEST(Differential, BadLinesEndTheRunWhereTheyStand)
{
    std::string noise(65536, '\0');
    // The fixed seed gives the same noise on every platform, as the standard prescribes the
    // engine's output, so a failure can be repeated.
    std::mt19937 random(20261222);
    for (char& c : noise)
        c = static_cast<char>(random());
    expect_all_match({
        {"bad line first", {{"access.log", BAD_TIMESTAMP + lines(5)}}, {"@/access.log", "-v"}},
        {"bad method line in the middle", {{"access.log", lines(60) + BAD_METHOD + lines(60, 60)}}, {"@/access.log"}},
        {"bad referrer line last", {{"access.log", lines(60) + BAD_REFERRER}}, {"@/access.log", "-v"}},
        {"bad agent line without a line break",
         {{"access.log", lines(60) + without_break(BAD_AGENT)}},
         {"@/access.log"}},
        {"two bad lines: the first is reported",
         {{"access.log", lines(30) + BAD_TIMESTAMP + lines(300, 30) + BAD_AGENT}},
         {"@/access.log"}},
        {"a line of only quotes", {{"access.log", lines(1) + "\"\"\"\"\"\"\"\"\n"}}, {"@/access.log"}},
        {"64 KB of random bytes", {{"access.log", noise}}, {"@/access.log"}},
        {"only a NUL byte", {{"access.log", "\0"s}}, {"@/access.log"}},
        {"a blank line", {{"access.log", lines(3) + "\n" + lines(3, 3)}}, {"@/access.log"}},
        {"the third file has a bad line while the fourth is large",
         {{"logs/a.access.log", lines(50)},
          {"logs/b.access.log", lines(50, 50)},
          {"logs/c.access.log", lines(20, 100) + BAD_TIMESTAMP + lines(20, 120)},
          {"logs/d.access.log", lines(5000, 200)}},
         {"@/logs", "-v"}},
        {"a bad line in a .gz", {{"a.gz", gzip_member(lines(700) + BAD_AGENT + lines(10))}}, {"@/a.gz", "-v"}},
        {"a bad line ends an export: nothing is written",
         {{"access.log", lines(500) + BAD_REFERRER + lines(10)}},
         {"@/access.log", "-e", "@/export/out"}},
    });
}

// The growth check runs as if before every line: a file that fills the table to its
// capacity puts the growth lines after the next file's INFO line, an empty file or a
// skipped entry between them changes nothing, and a cut or bad line on a full table
// still grows it first.
TEST(Differential, GrowthLinesBetweenTheLinesOfFiles)
{
    // The sizes meet the capacities exactly: 1000, then 100 more make 1100, 110 more 1210 and 121
    // more 1331, each step a tenth of the total before. The second case goes around them instead:
    // 999 stays one below, 2 more pass 1000, 209 more land on 1210, and one last line exceeds it.
    expect_all_match({
        {"files ending exactly at 1000, 1100 and 1210 entries",
         {{"logs/access.log.1", lines(1000)},
          {"logs/access.log.2", lines(100, 1000)},
          {"logs/access.log.3.gz", gzip_member(lines(110, 1100))},
          {"logs/access.log.4", ""},
          {"logs/error.log", "x\n"},
          {"logs/access.log.5", lines(121, 1210)},
          {"logs/access.log.6", lines(3, 1331)}},
         {"@/logs", "-v"}},
        {"files around the capacities",
         {{"logs/a.log", lines(999)},
          {"logs/b.log", lines(2, 999)},
          {"logs/c.log", lines(209, 1001)},
          {"logs/d.log", lines(1)}},
         {"@/logs", "-v"}},
        {"a cut line on a full table", {{"access.log", lines(1000) + "cut"}}, {"@/access.log", "-v"}},
        {"a cut line after a file that filled the table",
         {{"logs/access.log", lines(1100)}, {"logs/access.log.1", lines(1, 1100) + "198.51.100.7 - - [10/Oct/20"}},
         {"@/logs", "-v"}},
        {"a bad line on a full table", {{"access.log", lines(1210) + BAD_AGENT}}, {"@/access.log", "-v"}},
        {"many growth lines, with an export",
         {{"access.log", lines(3100)}},
         {"@/access.log", "-v", "-e", "@/export/big"}},
    });
}

// Built by a lambda called on the spot, so that the log can be a constant.
const std::string HOUR_LOG = [] {
    std::string log;
    // In UTC the lines stand around both edges of the window from 02:00 to 03:00: 01:59:59 and
    // 02:00:00 at its start, 02:59:59 and twice 03:00:00 at its end. The -0500 lines carry the day
    // before, and 04:59:60 +0200 is a leap second just before the end. The last two have a day
    // that does not exist and a month of four letters.
    for (const char* logged :
         {"10/Oct/2024:01:59:59 +0000", "10/Oct/2024:02:00:00 +0000", "10/Oct/2024:04:15:00 +0200",
          "09/Oct/2024:21:59:59 -0500", "09/Oct/2024:22:00:00 -0500", "10/Oct/2024:04:59:60 +0200",
          "10/Oct/2024:03:00:00 +0000", "31/Feb/2024:02:30:00 +0000", "01/Sept/2024:10:00:00 +0200"})
        log += e2e::log_line("203.0.113.5", "GET /index.html HTTP/1.1", 200, "curl/8.0", logged);
    return log;
}();

// One case per list of filter arguments, on the five lines.
std::vector<Case> filter_cases(const std::vector<std::vector<std::string>>& filter_args)
{
    // The log's path comes first and the filter arguments follow as given, each list including its
    // own -f, so a list may also leave it out or repeat it.
    std::vector<Case> cases;
    for (const std::vector<std::string>& filters : filter_args) {
        Case c{"filters", {{"access.log", FIVE_LINES}}, {"@/access.log"}};
        for (const std::string& f : filters) {
            // The arguments make up the name, as in "filters -f --status=404". The cut at 40
            // characters keeps a value with a hundred addresses readable in a failure message.
            c.name += ' ';
            c.name += f.substr(0, 40);
        }
        c.args.insert(c.args.end(), filters.begin(), filters.end());
        cases.push_back(c);
    }
    return cases;
}

TEST(Differential, FiltersOfEveryCategory)
{
    // No expected number of matches stands here; the reference supplies it. The lists mix what may
    // go together: several -f groups, included and excluded values, a stray "x" between filters,
    // open time ranges, status classes in either case, and values out of range such as a /33
    // block.
    expect_all_match(filter_cases({
        {"-f", "--status=404,!200", "--useragent=bot"},
        {"-f", "--status=404", "-f", "--useragent=bot"},
        {"-f", "--status=404", "--ip=10.", "--method=get", "--useragent=bot", "--url=/wp-"},
        {"-f", "--url=/wp-"},
        {"-f", "--useragent=!curl"},
        {"-f", "--method=atypical,!head"},
        {"-f", "--status=404", "x", "--ip=192."},
        {"-v", "-f", "--status=404,!200", "--ip=!192.", "--method=GET", "--useragent=Bot", "--url=/WP-"},
        {"-f", "--status=404", "-v", "-f", "--ip=10.0.0.1"},
        {"-f", "--time=2024-10-10T13:55"},
        {"-f", "--time=..2024-10-10T15:55:37+02:00", "--status=200"},
        {"-v", "-f", "--time=!2024-10-10T13:55:36..2024-10-10T13:55:37"},
        {"-f", "--ip=10.0.0.1"},
        {"-f", "--ip=!10.0.0.1,192.168.0.0/16"},
        {"-f", "--ip=10.0.0.8/29"},
        {"-v", "-f", "--status=4xx"},
        {"-f", "--status=!2XX,404"},
        {"-f", "--ip=10.0.0.0/33", "--status=abc"},
    }));
}

// The fields only the extended export writes are filtered too: user, referrer and the
// forwarded-for field of nginx's "main" format.
const std::string USER_AND_REFERRER_LINES =
    "203.0.113.5 - alice [10/Oct/2024:13:55:36 +0000] \"GET /a HTTP/1.1\" 200 1 \"https://phish.example/x\" \"a\" "
    "\"10.1.1.1\"\n"
    "203.0.113.6 - - [10/Oct/2024:13:55:37 +0000] \"GET /b HTTP/1.1\" 200 1 \"-\" \"b\" \"192.0.2.7, 10.1.1.2\"\n"
    "203.0.113.7 - Bob [10/Oct/2024:13:55:38 +0000] \"GET /c HTTP/1.1\" 404 1 \"https://example.com/\" \"c\"\n"
    "203.0.113.8 - - [10/Oct/2024:13:55:39 +0000] \"GET /d HTTP/1.1\" 200 1 \"-\" \"d\" \"-\"\n"
    "203.0.113.9 - - [10/Oct/2024:13:55:40 +0000] \"GET /?x=%24%7bjndi:ldap://a%2fc HTTP/1.1\" 200 1 \"-\" \"e\"\n";

TEST(Differential, FiltersOfTheFieldsOfTheExtendedExport)
{
    std::vector<Case> cases;
    // Each of the nine lists yields two cases, one for the printed result and one for the export,
    // so a filter that worked in just one of the two would show.
    for (std::vector<std::string> filters : std::vector<std::vector<std::string>>{
             {"--referrer=PHISH"},
             {"--referrer=!example.com"},
             {"--user=bob", "--status=404"},
             {"--user=!-"},
             {"--forwarded=10.1.1."},
             {"--forwarded=!192.0.2.", "--referrer=example"},
             {"--forwarded=10.1.1.2"},
             {"--forwarded=!10.1.0.0/16"},
             {"--url=%2Fc,${jndi"},
         }) {
        // "-f" stands last in the initial arguments because the filters are appended straight
        // behind it.
        Case c{"extended fields", {{"access.log", USER_AND_REFERRER_LINES}}, {"@/access.log", "-f"}};
        for (const std::string& f : filters)
            c.name += " " + f;
        c.args.insert(c.args.end(), filters.begin(), filters.end());
        cases.push_back(c);
        // push_back has stored a copy, so the same object can be extended to the exporting variant
        // without touching the case already in the list.
        c.name += " exported";
        c.args.insert(c.args.end(), {"-e", "@/export/x"});
        cases.push_back(c);
    }
    expect_all_match(cases);
}

// A refused value is reported and fails the run, which still loads and exports.
TEST(Differential, RefusedFilterValues)
{
    // Starts with one address and appends 100 more, 101 in all. With its "--ip=" the argument is
    // 913 bytes long, so it stays below the 1023 bytes at which long filter arguments are cut, and
    // the number of values is what matters.
    std::string hundred_and_one = "10.0.0.1";
    for (int i = 1; i < 101; i++)
        hundred_and_one += ",10.0.0.1";
    // The second time value gives two stamps joined by a comma where a range would have two dots.
    // The first list puts three faults behind one -f, so the order of the reports is compared too.
    std::vector<Case> cases = filter_cases({
        {"-f", "--agent=bot", "--url", "--status=abc,99"},
        {"-f", "--status=404x"},
        {"-f", "--method=MKCALENDAR"},
        {"-f", "--ip=" + hundred_and_one},
        {"-f", "--foo=bar"},
        {"-f", "--time=2024-10-10T13,2024-10-11"},
    });
    // "4O4" has a letter O in its middle. The earlier export is in place before each run, so "no
    // export" is checked as a file left unchanged and not just as a missing one.
    cases.push_back({"a refused value leaves no export",
                     {{"access.log", FIVE_LINES}},
                     {"access.log", "-f", "--status=4O4", "-e", "export/out"},
                     "."});
    expect_all_match(cases);
}

TEST(Differential, FiltersOverDirectoriesAndExports)
{
    expect_all_match({
        {"a directory with two filters",
         {{"logs/access.log", FIVE_LINES}, {"logs/access.log.1.gz", gzip_member(FIVE_LINES)}},
         {"@/logs", "-f", "--ip=10.0.0.1", "-f", "--method=!post"}},
        {"time filter over zones, exported",
         {{"access.log", HOUR_LOG}},
         {"@/access.log", "-f", "--time=2024-10-10T02:00..2024-10-10T03:00", "-e", "@/export/hour"}},
        {"filters over many chunks, exported",
         {{"access.log", lines(3000)}},
         {"@/access.log", "-f", "--status=203,!204", "--url=/n/1", "-e", "@/export/out"}},
    });
}

TEST(Differential, Exports)
{
    // The doubled backslashes put the four characters \x22 into the log, the way nginx writes a
    // quote inside a field; no real quote is in the string.
    const std::string browser =
        "Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/537.36 (KHTML, like Gecko) \\x22quoted\\x22";
    // Several zones move the day when converted to UTC: 01:00 +0200 on New Year falls into the
    // year before, 23:30 -0100 on a leap day into March, and 00:30 +0100 on the first of March
    // back into February. Other rows hold commas, a raw quote in the address, NUL and invalid
    // bytes, and a byte count of 5000000000, which does not fit into 32 bits. The last agent lacks
    // its closing quote.
    const std::string rows_log =
        e2e::log_line("203.0.113.5", "GET /index.html HTTP/1.1", 200, "curl/8.0", "10/Oct/2024:13:55:36 +0200") +
        e2e::log_line("198.51.100.7", "POST /a,b?q=1 HTTP/2.0", 302, browser, "01/Jan/2025:01:00:00 +0200") +
        e2e::log_line("192.0.2.\"9", "GET / HTTP/1.1", 404, "-", "10/Oct/2024:13:55:36 -0500") +
        e2e::log_line("192.0.2.1", "\\x16\\x03\\x01\\x00", 400, "-", "29/Feb/2024:23:30:00 -0100") +
        e2e::log_line("192.0.2.2", "GET /sept HTTP/1.1", 200, "-", "01/Sept/2024:10:00:00 +0200") +
        e2e::log_line("1.2.3.4", "GET /a\0b\xff\xfe\x01 HTTP/1.1"s, 200, "x\0y \xc3( \x80"s) +
        "192.0.2.3 - - [01/Mar/2024:00:30:00 +0100] \"GET /big HTTP/1.1\" 206 5000000000 \"-\" \"cut agent\n";
    // The long name is given relative to the working directory so that its length is fixed:
    // "export/" and 100 letters are 107 characters, whereas a path with "@" would grow with the
    // temporary directory and move the place of the cut. The target taken by a directory comes
    // about through the file "export/out.csv/keep". The cases without a source that can be read
    // stand apart from those that read one and found nothing, because just the latter are named as
    // leaving a header.
    expect_all_match({
        {"rows hold the logged values", {{"access.log", rows_log}}, {"@/access.log", "-e", "@/export/timeline"}},
        {"a name ending in .csv names the file",
         {{"access.log", lines(2)}},
         {"@/access.log", "-e", "@/export/report.csv"}},
        {"in any case of its letters", {{"access.log", lines(2)}}, {"@/access.log", "-e", "@/export/report.CSV"}},
        {"one .csv only is taken", {{"access.log", lines(2)}}, {"@/access.log", "-e", "@/export/x.csv.csv"}},
        {"a name cut to 89 characters",
         {{"access.log", lines(2)}},
         {"access.log", "-e", "export/" + std::string(100, 'n')},
         "."},
        {"no entries: the header only", {{"access.log", ""}}, {"@/access.log", "-e", "@/export/empty"}},
        {"a name in a missing directory, found before loading",
         {{"access.log", lines(2)}},
         {"@/access.log", "-e", "@/export/missing/out"}},
        {"a name taken by a directory, found before loading",
         {{"access.log", lines(2)}, {"export/out.csv/keep", "kept\n"}},
         {"@/access.log", "-e", "@/export/out"}},
        {"a name under a file", {{"access.log", lines(2)}}, {"@/access.log", "-e", "@/access.log/out"}},
        {"-e first names the export of the default source", {}, {"-e", "export/default"}, "."},
        {"no source read: a mistyped path", {}, {"typo_path", "-e", "export/case"}, "."},
        {"no source read: none of several", {}, {"typo_path", "gone/", "-v", "-e", "export/case"}, "."},
        {"no source read asks for no name", {}, {"typo_path", "-e"}, "."},
        {"a source read beside a missing one",
         {{"access.log", lines(3)}},
         {"typo_path", "access.log", "-e", "export/case"},
         "."},
        {"an empty directory was read: the header only",
         {{"empty/notes.txt", "x\n"}},
         {"@/empty", "-e", "@/export/case"}},
        {"a window that matches nothing: the header only",
         {{"access.log", lines(3)}},
         {"@/access.log", "-f", "--status=599", "-e", "@/export/case"}},
        {"a directory with a damaged file, exported",
         {{"logs/access.log", lines(900, 9000)},
          {"logs/access.log.2.gz", gzip_member(lines(700, 5000))},
          {"logs/access.log.3.gz", gzip_member(lines(300)).substr(0, 2000)}},
         {"@/logs", "-e", "@/export/out"}},
    });
}

// The log_formats a --format= names, each with lines of its own: a host before the
// address, an ISO time, JSON with its escapes, the request in its parts with $msec.
const std::string HOST_FORMAT =
    "$host $remote_addr - $remote_user [$time_local] \"$request\" $status $body_bytes_sent \"$http_referer\" "
    "\"$http_user_agent\"";
// Written as it would stand in an nginx configuration, with the escape parameter in front and
// single quotes around the format, so the option has to take both off by itself.
const std::string UNESCAPED_FORMAT =
    "escape=none '$remote_addr - $remote_user [$time_local] \"$request\" $status $body_bytes_sent \"$http_referer\" "
    "\"$http_user_agent\"'";
const std::string ISO_FORMAT = "$remote_addr [$time_iso8601] \"$request\" $status $bytes_sent \"$http_user_agent\"";
// Three quoted pieces that belong together without anything between them: the first ends in a
// comma and the second goes straight on with the next key. Status and byte count have no quotes,
// as JSON numbers.
const std::string JSON_FORMAT =
    "escape=json '{\"t\":\"$time_iso8601\",\"a\":\"$remote_addr\",\"m\":\"$request_method\",' "
    "'\"u\":\"$request_uri\",\"p\":\"$server_protocol\",\"s\":$status,\"b\":$body_bytes_sent,' "
    "'\"ua\":\"$http_user_agent\"}'";
// There is no $request here: method, path and protocol are fields of their own, and the time is a
// count of seconds with milliseconds.
const std::string SPLIT_FORMAT =
    "$msec $remote_addr $request_method $uri $server_protocol $status \"$http_referer\" \"$http_user_agent\" "
    "\"$http_x_forwarded_for\"";

std::string host_lines(int count, int first = 0)
{
    std::string text;
    for (int i = first; i < first + count; i++)
        text += "site" + std::to_string(i % 3) + ".example 198.51.100." + std::to_string(i % 250) + " - " +
                (i % 4 == 0 ? "alice [admin]" : "-") + " [10/Oct/2024:13:" + std::to_string(10 + i % 50) +
                ":36 +0200] \"GET /n/" + std::to_string(i) + " HTTP/1.1\" " + std::to_string(200 + i % 7) + " " +
                std::to_string(i * 37) + " \"https://ref/" + std::to_string(i % 5) + "\" \"agent-" +
                std::to_string(i % 13) + "\"\n";
    return text;
}

// Even and odd lines differ in zone, and the day and hour change with the last digit of the
// number. Every ninth request is the escaped start of binary data instead of a request line; the
// others have a blank inside the target, so the request holds three blanks and not the usual two.
std::string iso_lines(int count, int first = 0)
{
    std::string text;
    for (int i = first; i < first + count; i++)
        text += "2001:db8::" + std::to_string(i % 90) + " [2024-10-1" + std::to_string(i % 10) + "T0" +
                std::to_string(i % 10) + ":55:36" + (i % 2 ? "-05:00" : "+00:00") + "] \"" +
                (i % 9 == 0 ? "\\x16\\x03\\x01" : "POST /api/" + std::to_string(i) + "?q=a b HTTP/2.0") + "\" " +
                std::to_string(300 + i % 5) + " " + std::to_string(i) + " \"bot " + std::to_string(i % 7) + "\"\n";
    return text;
}

// Lines of escape=none: raw quotes and blanks inside the request and the agent, so that
// reading them goes back; every seventh a request that takes more moves than a line may
// make, so that it does not fit.
std::string unescaped_lines(int count, int first = 0)
{
    std::string text;
    for (int i = first; i < first + count; i++) {
        std::string target = "/u/" + std::to_string(i) + (i % 2 ? "\" x=\"" + std::to_string(i % 9) + "\"" : "");
        if (i % 7 == 3)
            for (int k = 0; k < 70; k++)
                target += "\" y";
        // The agent ends in a backslash right before its closing quote. Under escape=none a
        // backslash is plain data, so that quote still closes the field.
        text += "203.0.113." + std::to_string(i % 200) + " - - [10/Oct/2024:13:55:" + std::to_string(10 + i % 50) +
                " +0000] \"GET " + target + " HTTP/1.1\" " + std::to_string(200 + i % 5) + " " +
                std::to_string(i * 11) + " \"-\" \"ua \"" + std::to_string(i % 4) + "\" \\\"\n";
    }
    return text;
}

std::string json_lines(int count, int first = 0)
{
    std::string text;
    for (int i = first; i < first + count; i++)
        text += "{\"t\":\"2025-01-01T01:00:" + std::to_string(10 + i % 50) + "+01:00\",\"a\":\"203.0.113." +
                std::to_string(i % 200) + "\",\"m\":\"" + (i % 3 ? "GET" : "DELETE") + "\",\"u\":\"/q?x=\\\"" +
                std::to_string(i) + "\\\"\",\"p\":\"HTTP/1.1\",\"s\":" + std::to_string(400 + i % 4) +
                ",\"b\":" + std::to_string(i * 3) + ",\"ua\":\"curl \\\"" + std::to_string(i % 4) + "\\\"\"}\n";
    return text;
}

// The lines are 4000 seconds apart, so 300 of them cover almost two weeks. The sum is computed as
// an int, which limits the line number to about 104000 where an int has 32 bits. Every fifth line
// is a PROPFIND, and even lines carry a forwarded address whose last part is the number modulo 9.
std::string split_lines(int count, int first = 0)
{
    std::string text;
    for (int i = first; i < first + count; i++)
        text += std::to_string(1728568536 + i * 4000) + ".123 10.0.0." + std::to_string(i % 250) + " " +
                (i % 5 ? "GET" : "PROPFIND") + " /dav/" + std::to_string(i) + " HTTP/1.0 " +
                std::to_string(200 + i % 3) + " \"-\" \"agent " + std::to_string(i % 6) + "\" \"" +
                (i % 2 ? "-" : "192.0.2." + std::to_string(i % 9)) + "\"\n";
    return text;
}

// The question mark is literal text between two variables, and stays in the line even when the
// query is empty.
const std::string URI_ARGS_FORMAT = "$remote_addr [$time_local] $request_method $uri?$args $status";

std::string uri_args_lines(int count)
{
    std::string text;
    for (int i = 0; i < count; i++)
        text += "10.1.1." + std::to_string(i % 200) + " [10/Oct/2024:13:55:" + std::to_string(10 + i % 40) +
                " +0000] GET /p" + std::to_string(i % 4) + "?" +
                (i % 3 == 0 ? std::string() : "a=" + std::to_string(i % 2) + "&b=" + std::to_string(i % 5)) + " 200\n";
    return text;
}

TEST(Differential, LinesReadByALogFormat)
{
    // The format is one argument with blanks, quotes and dollar signs in it. No shell splits or
    // expands it on the way, since the arguments are handed over as a list.
    const std::string host = "--format=" + HOST_FORMAT;
    const std::string iso = "--format=" + ISO_FORMAT;
    const std::string json = "--format=" + JSON_FORMAT;
    const std::string split = "--format=" + SPLIT_FORMAT;
    const std::string unescaped = "--format=" + UNESCAPED_FORMAT;
    expect_all_match({
        {"a host before the address", {{"access.log", host_lines(300)}}, {"@/access.log", host}},
        {"a host before the address, exported",
         {{"access.log", host_lines(300)}},
         {"@/access.log", host, "-e", "@/export/out"}},
        {"ISO times and atypical requests, exported",
         {{"access.log", iso_lines(200)}},
         {iso, "@/access.log", "-e", "@/export/out"}},
        {"JSON with escaped quotes, exported",
         {{"access.log.2.gz", gzip_member(json_lines(200))}},
         {"@/access.log.2.gz", json, "-e", "@/export/out"}},
        {"the request in its parts and $msec, exported",
         {{"access.log", split_lines(300)}},
         {"@/access.log", split, "-e", "@/export/out"}},
        {"filters on the columns a format fills",
         {{"access.log", host_lines(400)}},
         {"@/access.log", "-f", "--status=2xx", "--ip=198.51.100.0/26", "--user=alice", "--referrer=ref/3", host, "-e",
          "@/export/out"}},
        {"filters after the format, over a directory",
         {{"logs/access.log", split_lines(100)}, {"logs/access.log.2.gz", gzip_member(split_lines(100, 100))}},
         {split, "@/logs", "-f", "--method=PROPFIND", "--forwarded=192.0.2.4", "--time=2024-10-10T14:00.."}},
        {"a combined line in a host log ends the run",
         {{"access.log", host_lines(50) + lines(1) + host_lines(5, 50)}},
         {"@/access.log", host, "-v"}},
        {"a line that does not fit, passed over with -k",
         {{"access.log", iso_lines(50) + "garbage\n" + iso_lines(5, 50) + lines(2)}},
         {"@/access.log", iso, "-k"}},
        {"text after the format's end", {{"access.log", json_lines(3) + "{\"t\":\"x\"}\n"}}, {"@/access.log", json}},
        {"raw quotes of escape=none, exported, past the moves' bound with -k",
         {{"access.log", unescaped_lines(200)}},
         {"@/access.log", unescaped, "-k", "-e", "@/export/out"}},
        {"raw quotes of escape=none past the moves' bound end the run",
         {{"access.log", unescaped_lines(10)}},
         {"@/access.log", unescaped}},
        {"a $msec past the year 9999 does not fit",
         {{"access.log", split_lines(3) + "253402300800.000 10.0.0.1 GET / HTTP/1.1 200 \"-\" \"a\" \"-\"\n"}},
         {"@/access.log", split}},
        {"a last line cut short",
         {{"access.log", host_lines(20) + host_lines(1, 20).substr(0, 40)}},
         {"@/access.log", host}},
        {"a lone line that does not fit, without its break",
         {{"access.log", "nothing like it"}},
         {"@/access.log", iso}},
        {"combined and main by name read as without the option",
         {{"access.log", lines(20) + BAD_REFERRER}},
         {"@/access.log", "--format=main"}},
        {"a format that cannot be compiled", {{"access.log", lines(2)}}, {"@/access.log", "--format=$a$b [$msec]"}},
        {"filters on the format's own variables, the format given after them",
         {{"access.log", host_lines(300)}},
         {"@/access.log", "-f", "--host=SITE1,site2.", "--http_referer=!ref/2", host, "-e", "@/export/out"}},
        {"a filter on a variable the format lacks",
         {{"access.log", split_lines(40)}},
         {split, "@/access.log", "-f", "--host=example", "--msec=1728"}},
        {"an exclusive filter on a variable, with the query joined to $uri",
         {{"access.log", uri_args_lines(60)}},
         {"--format=" + URI_ARGS_FORMAT, "@/access.log", "-f", "--args=!b=3", "--url=a=1", "-e", "@/export/out"}},
    });
}

}  // namespace

namespace {

// Made by length because a literal would end at its first NUL when turned into a string; joined to
// other text the bytes are all kept.
std::string nuls(size_t count)
{
    return std::string(count, '\0');
}

// A line of the combined format padded in its target to exactly `bytes`, line break
// included.
std::string line_of_size(size_t bytes)
{
    // Already has "/" as its target, so the padding is the difference in length. `bytes` must not
    // be smaller than this line, since the unsigned subtraction would wrap to a huge count.
    std::string shortest = e2e::log_line("1.2.3.4", "GET / HTTP/1.1");
    return e2e::log_line("1.2.3.4", "GET /" + std::string(bytes - shortest.size(), 'L') + " HTTP/1.1");
}

// Typed as size_t so that sizes such as 17 * MIB are computed in the type that line_of_size takes.
constexpr size_t MIB = size_t{1} << 20;

// Sources wherever they stand, arguments the scan does not use, --help and --version
// anywhere, the reminder of what was refused next to the result, and no export after
// any refusal.
TEST(Differential, CommandLines)
{
    // A plain file, a directory with two logs and a compressed file, with five entries each, so
    // all three together have 15 and a source that is missed or read twice shows in the total.
    const std::vector<std::pair<std::string, std::string>> three_sources = {
        {"a.log", FIVE_LINES},
        {"logs/access.log", lines(3)},
        {"logs/access.log.1.gz", gzip_member(lines(2, 3))},
        {"b.gz", gzip_member(FIVE_LINES)}};
    // Grows beyond 1100 bytes, past the 1023 at which the argument is cut. The current length
    // serves as the changing last part: "--ip=" is 5 bytes long and gives 5, the result is 14
    // bytes long and gives 14. The values differ, so the place of the cut can be seen in what is
    // reported.
    std::string long_filter = "--ip=";
    while (long_filter.size() <= 1100)
        long_filter += "10.0.0." + std::to_string(long_filter.size() % 250) + ",";
    // Many pairs differ in one detail: -e with and without a name after a refusal, --help by
    // itself and right behind -f, a mistyped option alone and beside a source. For the refusals
    // with an export target, the earlier file placed under the name shows that nothing was written
    // over it.
    expect_all_match({
        {"three sources, one total", three_sources, {"@/a.log", "@/logs", "@/b.gz", "-v", "-f", "--status=404"}},
        {"three sources exported", three_sources, {"@/a.log", "@/logs", "@/b.gz", "-e", "@/export/all"}},
        {"a missing source between two", three_sources, {"@/a.log", "@/missing.log", "@/b.gz"}},
        {"a source after an option is read", three_sources, {"@/a.log", "-v", "@/b.gz"}},
        {"sources between the options keep their order",
         three_sources,
         {"-v", "@/b.gz", "-f", "--status=404", "@/logs", "-e", "@/export/out", "@/a.log"}},
        {"a source after the filters, not the default", three_sources, {"-f", "--status=404", "@/b.gz"}},
        {"unknown arguments, then the summary", three_sources, {"@/a.log", "-q", "--status=404", "-f", "status=404"}},
        {"unknown arguments, then no export",
         three_sources,
         {"@/a.log", "stray", "-e", "@/export/out", "--url=/wp", "-f", "--status=404"}},
        {"the -f forgotten: no export", three_sources, {"@/b.gz", "--status=404", "-e", "@/export/out"}},
        {"a value as its own argument: no export",
         three_sources,
         {"@/b.gz", "-f", "--status", "404", "-e", "@/export/out"}},
        {"a mistyped filter type: no export", three_sources, {"@/b.gz", "-f", "--stauts=404", "-e", "@/export/out"}},
        {"the header's referer: no export", three_sources, {"@/b.gz", "-f", "--referer=x", "-e", "@/export/out"}},
        {"a time with a blank: no export",
         three_sources,
         {"@/b.gz", "-f", "--time=2024-10-10 13:00..", "-e", "@/export/out"}},
        {"a refusal asks for no name", three_sources, {"@/b.gz", "-q", "-e"}},
        {"a refusal before a target that cannot be made", three_sources, {"@/b.gz", "-q", "-e", "@/missing/out"}},
        {"a mistyped option alone reads nothing", {}, {"--hlep"}},
        {"a path typed with a dash reads nothing", three_sources, {"-@/a.log", "-e", "@/export/out"}},
        {"a mistyped option beside a source", three_sources, {"--hlep", "@/a.log"}},
        {"-x without -e is warned of", three_sources, {"@/a.log", "-x", "-v"}},
        {"-x without -e, and a refusal", three_sources, {"-x", "@/a.log", "-f", "--stauts=1"}},
        {"--help after a source", three_sources, {"@/a.log", "-f", "--status=404", "--help"}},
        {"-f --help is a filter, refused", three_sources, {"@/a.log", "-f", "--help"}},
        {"--version after a refusal", three_sources, {"@/a.log", "--stray", "--version", "-e", "@/export/x"}},
        {"--version alone", {}, {"--version"}},
        {"a filter argument cut at 1023 bytes", three_sources, {"@/a.log", "-f", long_filter}},
        {"-k with nothing to pass over, options repeated", three_sources, {"@/logs", "-k", "-v", "-k", "-v"}},
    });
}

// -k passes over lines that do not parse, file by file, and says where the first was;
// without it the run ends at the first with its place in the file.
TEST(Differential, BadLinesPassedOverWithDashK)
{
    const std::string three_bad = BAD_TIMESTAMP + lines(5) + BAD_METHOD + lines(5, 5) + BAD_AGENT;
    const std::vector<std::pair<std::string, std::string>> directory = {
        {"logs/access.log", lines(4)},
        {"logs/access.log.1", lines(2) + BAD_REFERRER + BAD_REFERRER + lines(2, 2)},
        {"logs/access.log.2.gz", gzip_member(lines(3) + BAD_TIMESTAMP)},
        {"logs/access.log.3", lines(2) + "garbage"}};
    // In the case around the growth of the table 999 entries are followed by two bad lines, so the
    // 1000th and 1001st entries come after them. A bad line that took up a place would make the
    // table grow too early.
    expect_all_match({
        {"bad lines at the start, in the middle and at the end", {{"access.log", three_bad}}, {"@/access.log", "-k"}},
        {"the same without -k", {{"access.log", three_bad}}, {"@/access.log", "-v"}},
        {"the same exported", {{"access.log", three_bad}}, {"@/access.log", "-k", "-e", "@/export/out"}},
        {"line numbers count per file", directory, {"@/logs", "-k", "-v"}},
        {"without -k the second file ends the run", directory, {"@/logs", "-e", "@/export/out"}},
        {"a lone unterminated bad line is passed over", {{"access.log", "garbage"}}, {"@/access.log", "-k"}},
        {"an unterminated bad last line is cut short, not passed over",
         {{"access.log", lines(2) + without_break(BAD_METHOD)}},
         {"@/access.log", "-k"}},
        {"bad lines around the growth of the table",
         {{"access.log", lines(999) + BAD_AGENT + BAD_AGENT + lines(2, 999)}},
         {"@/access.log", "-k", "-v"}},
        {"only bad lines", {{"access.log", BAD_TIMESTAMP + BAD_TIMESTAMP + "\n"}}, {"@/access.log", "-k"}},
    });
}

// A hole of NUL bytes where a line starts is passed over and reported; NUL bytes inside
// a line stay data.
TEST(Differential, NulBytesWhereALineStarts)
{
    // The hole of 20000 bytes fills several whole chunks even at 4096 bytes, so there are chunks
    // without a line or a line break in them. In the cases with BAD_REFERRER the three NUL bytes
    // and the bad text form one line: the hole is dropped and what remains must still be judged as
    // bad. On the full table a line of nothing but NUL bytes comes before the entry that needs
    // more room.
    expect_all_match({
        {"at the start of the file", {{"access.log", nuls(100) + lines(3)}}, {"@/access.log"}},
        {"before a line in the middle", {{"access.log", lines(2) + nuls(50) + lines(2, 2)}}, {"@/access.log"}},
        {"a hole longer than a chunk", {{"access.log", lines(2) + nuls(20000) + lines(2, 2)}}, {"@/access.log", "-v"}},
        {"inside a line they are data",
         {{"access.log", e2e::log_line("1.2.3.4", "GET /a\0\0b HTTP/1.1"s, 200, "x\0y"s)}},
         {"@/access.log", "-e", "@/export/out"}},
        {"in a .gz", {{"a.gz", gzip_member(lines(2) + nuls(5000) + lines(2, 2))}}, {"@/a.gz"}},
        {"before a bad line", {{"access.log", lines(1) + nuls(3) + BAD_REFERRER + lines(1, 1)}}, {"@/access.log"}},
        {"before a bad line, with -k",
         {{"access.log", lines(1) + nuls(3) + BAD_REFERRER + lines(1, 1)}},
         {"@/access.log", "-k"}},
        {"a tail of NUL bytes without a line break", {{"access.log", lines(3) + nuls(300)}}, {"@/access.log"}},
        {"in two files of a directory, exported",
         {{"logs/access.log", nuls(7) + lines(2)}, {"logs/access.log.1", lines(1, 2) + nuls(9) + lines(1, 3)}},
         {"@/logs", "-e", "@/export/out"}},
        {"on a full table", {{"access.log", lines(1000) + nuls(5) + "\n" + lines(1, 1000)}}, {"@/access.log", "-v"}},
    });
}

// A line of NUL bytes only is passed over whole, also when the hole is longer than the
// chunks the reader cuts (the small chunk sizes of the matrix, and the default 1 MiB).
TEST(Differential, LinesOfNulBytesOnly)
{
    // Ten bytes are already longer than the smallest chunk of 7. Three million exceed two chunks
    // of 1 MiB; this fixture runs at 4096 bytes and at the default, as the smaller sizes would cut
    // it into more chunks than allowed. The line break after the bytes is what makes them a line
    // instead of a hole in front of one.
    expect_all_match({
        {"ten of them", {{"access.log", lines(1) + nuls(10) + "\n" + lines(1, 1)}}, {"@/access.log"}},
        {"three million of them", {{"access.log", lines(1) + nuls(3'000'000) + "\n" + lines(1, 1)}}, {"@/access.log"}},
        {"three million in a .gz",
         {{"a.gz", gzip_member(lines(1) + nuls(3'000'000) + "\n" + lines(1, 1))}},
         {"@/a.gz", "-k"}},
    });
}

// A last line without a line break whose user agent never closed is cut short, even
// when it parses and when it is the only line.
TEST(Differential, LastLinesCutInTheirAgent)
{
    // Without its break and 3 more bytes the line loses the closing quote and the end of its
    // agent: "agent-7" becomes "agent with the quote left open.
    const std::string cut = without_break(lines(1, 7)).substr(0, without_break(lines(1, 7)).size() - 3);
    // The last case is the counterpart: it lacks the line break as well, but its agent is closed,
    // so the missing quote and not the missing break makes the difference. The case that stops
    // right after the opening quote has an agent of no characters at all.
    expect_all_match({
        {"after complete lines", {{"access.log", lines(3) + cut}}, {"@/access.log"}},
        {"the only line", {{"access.log", cut}}, {"@/access.log", "-e", "@/export/out"}},
        {"right after the opening quote",
         {{"access.log", lines(2) + "1.2.3.4 - - [10/Oct/2024:13:55:36 +0000] \"GET / HTTP/1.1\" 200 1 \"-\" \""}},
         {"@/access.log"}},
        {"in a .gz", {{"a.gz", gzip_member(lines(2) + cut)}}, {"@/a.gz", "-k"}},
        {"an agent that closed is kept", {{"access.log", lines(2) + without_break(lines(1, 2))}}, {"@/access.log"}},
    });
}

// A line beyond 16 MiB is a bad line; the echo of a bad line stops after 64 KiB.
TEST(Differential, LinesBeyondTheirBound)
{
    // The target alone has 70000 bytes, more than the 65536 of the echo, and the agent without
    // quotes makes the line bad. The place where it goes wrong thus lies behind the part that is
    // echoed.
    const std::string long_bad =
        "1.2.3.4 - - [10/Oct/2024:13:55:36 +0000] \"GET /" + std::string(70000, 'b') + " HTTP/1.1\" 200 1 \"-\" a\n";
    // A line of 16 MiB + 1 with its break taken off has exactly 16 MiB, so the unterminated case
    // stands right at the bound and not beyond it. The 16 MiB fixtures give a quotient of 4096 at
    // chunk 4096 and still run there; the 17 MiB ones run at the default size alone. The pipe
    // cases leave the files empty and spell out the empty working directory because the FIFOs are
    // the member after it.
    expect_all_match({
        {"a bad line longer than the echo", {{"access.log", lines(2) + long_bad + lines(2, 2)}}, {"@/access.log"}},
        {"a 17 MiB line ends the run",
         {{"access.log", lines(2) + line_of_size(17 * MIB) + lines(2, 2)}},
         {"@/access.log"}},
        {"a 17 MiB line passed over with -k",
         {{"access.log", lines(2) + line_of_size(17 * MIB) + lines(2, 2)}},
         {"@/access.log", "-k", "-e", "@/export/out"}},
        {"16 MiB with its line break is a line",
         {{"access.log", lines(1) + line_of_size(16 * MIB) + lines(1, 1)}},
         {"@/access.log"}},
        {"one byte more is not",
         {{"access.log", lines(1) + line_of_size(16 * MIB + 1) + lines(1, 1)}},
         {"@/access.log"}},
        {"16 MiB without a line break, last",
         {{"access.log", lines(1) + without_break(line_of_size(16 * MIB + 1))}},
         {"@/access.log"}},
        {"a 17 MiB line in a .gz, last, without a line break",
         {{"a.gz", gzip_member(lines(2) + without_break(line_of_size(17 * MIB)))}},
         {"@/a.gz", "-k"}},
        // A stream is read to its line breaks, not in ranges of a known size: the same
        // bound by other code.
        {"16 MiB with its line break is a line in a .gz",
         {{"a.gz", gzip_member(lines(1) + line_of_size(16 * MIB) + lines(1, 1))}},
         {"@/a.gz"}},
        {"one byte more is not, in a .gz",
         {{"a.gz", gzip_member(lines(1) + line_of_size(16 * MIB + 1) + lines(1, 1))}},
         {"@/a.gz"}},
        {"16 MiB with its line break is a line from a pipe",
         {},
         {"@/pipe"},
         "",
         {{"pipe", lines(1) + line_of_size(16 * MIB) + lines(1, 1)}}},
        {"one byte more is not, from a pipe",
         {},
         {"@/pipe"},
         "",
         {{"pipe", lines(1) + line_of_size(16 * MIB + 1) + lines(1, 1)}}},
    });
}

}  // namespace
