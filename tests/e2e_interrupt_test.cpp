// A run ended by a terminating signal, end to end: the signal is sent while the tool
// is known to be loading (it holds a FIFO open that the test has not written to yet,
// or it waits at the export's prompt), never after a wait. The process ends by the
// signal, as a shell expects; standard error gets the erased progress line (on a
// terminal) and the notice; no temporary file of the export is left.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <string>
#include <vector>

#include "e2e_util.hpp"
#include "support/exec_argv.hpp"

namespace {

using e2e::log_line;
using e2e::TempDir;

std::vector<std::string> listing(const TempDir& dir)
{
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(dir.path()))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

bool has_temp_file(const TempDir& dir)
{
    for (const std::string& name : listing(dir))
        if (name.rfind(".out.csv.", 0) == 0)
            return true;
    return false;
}

// A pseudo-terminal with output processing off, so that the bytes read are the bytes
// written; false where none can be opened.
bool open_terminal(int& master, int& terminal)
{
    master = posix_openpt(O_RDWR | O_NOCTTY);
    if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0)
        return false;
    const char* name = ptsname(master);
    terminal = name == nullptr ? -1 : open(name, O_RDWR | O_NOCTTY);
    termios mode;
    if (terminal < 0 || tcgetattr(terminal, &mode) != 0)
        return false;
    mode.c_oflag &= ~static_cast<tcflag_t>(OPOST);
    winsize size{};
    size.ws_col = 100;
    size.ws_row = 24;
    return tcsetattr(terminal, TCSANOW, &mode) == 0 && ioctl(terminal, TIOCSWINSZ, &size) == 0;
}

// The tool in `dir` with the terminating signals at their defaults and unblocked,
// whatever the test runner set (a signal ignored at exec stays ignored, and the guard
// leaves it so). Standard input, output and error as given.
pid_t start_tool(const TempDir& dir, const std::vector<std::string>& args, int in, int out, int err)
{
    std::vector<std::string> words = {VARNOTEK_BINARY};
    words.insert(words.end(), args.begin(), args.end());
    std::vector<char*> argv = exec_argv(words);
    pid_t pid = fork();
    if (pid != 0)
        return pid;
    for (int s : {SIGINT, SIGTERM, SIGHUP, SIGQUIT})
        signal(s, SIG_DFL);
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    struct rlimit no_core = {0, 0};
    setrlimit(RLIMIT_CORE, &no_core);  // SIGQUIT would leave a core file in the directory
    // Small chunks: the first file's line is drawn after its first chunk, which the
    // two lines written to a FIFO must fill, whatever the thread count.
    setenv("VARNOTEK_CHUNK_BYTES", "64", 1);
    dup2(in, 0);
    dup2(out, 1);
    dup2(err, 2);
    if (chdir(dir.path().c_str()) != 0)
        _exit(127);
    execv(argv[0], argv.data());
    _exit(127);
}

int wait_for(pid_t pid)
{
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return status;
}

// Reads `fd` until `marker` has arrived (true) or the descriptor ends (false); what was
// read is appended to `text`. A tool that hangs fails the test after a deadline of
// 20 seconds and is killed, instead of holding the test (a deadline, not a timing check).
bool read_until(int fd, std::string& text, const std::string& marker, pid_t tool)
{
    char buffer[4096];
    while (text.find(marker) == std::string::npos) {
        pollfd ready = {fd, POLLIN, 0};
        int polled = poll(&ready, 1, 20'000);
        if (polled < 0 && errno == EINTR)
            continue;
        if (polled == 0) {
            ADD_FAILURE() << "the tool hangs: " << text;
            kill(tool, SIGKILL);
            return false;
        }
        ssize_t n = read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        text.append(buffer, static_cast<size_t>(n));
    }
    return true;
}

void read_to_end(int fd, std::string& text, pid_t tool)
{
    (void)read_until(fd, text, std::string(1, '\0') + "never", tool);
}

struct Ended {
    int status = 0;
    std::string err;  // standard error: the terminal's screen, or the pipe's bytes
};

// `varnotek access.log [options]` with access.log a FIFO: the tool has opened it once
// the test's open for writing returns; it loads the two lines written, then waits for
// more that never come.
// With stderr_on_terminal the signal is sent once the progress line is drawn.
Ended interrupt_loading(const TempDir& dir, const std::vector<std::string>& options, int signal_number,
                        bool stderr_on_terminal, bool& temp_file_seen)
{
    Ended ended;
    std::vector<std::string> args = {"access.log"};
    args.insert(args.end(), options.begin(), options.end());
    int master = -1;
    int err[2] = {-1, -1};
    if (stderr_on_terminal) {
        int terminal = -1;
        if (!open_terminal(master, terminal)) {
            ended.status = -1;
            return ended;
        }
        err[0] = master;
        err[1] = terminal;
    } else if (pipe2(err, O_CLOEXEC) != 0) {
        ended.status = -2;
        return ended;
    }
    int null_fd = open("/dev/null", O_RDWR | O_CLOEXEC);
    pid_t pid = start_tool(dir, args, null_fd, null_fd, err[1]);
    close(null_fd);
    close(err[1]);
    int writer = open(dir.file("access.log").c_str(), O_WRONLY | O_CLOEXEC);  // returns once the tool reads
    // Lines enough for the head that tells the format: the tool then loads, and waits.
    std::string lines = log_line() + log_line();
    if (writer >= 0 && write(writer, lines.data(), lines.size()) != static_cast<ssize_t>(lines.size()))
        ADD_FAILURE() << "the FIFO took no lines";
    if (stderr_on_terminal)
        (void)read_until(err[0], ended.err, "[1/1] access.log", pid);
    temp_file_seen = has_temp_file(dir);
    kill(pid, signal_number);
    read_to_end(err[0], ended.err, pid);
    ended.status = wait_for(pid);
    close(err[0]);
    if (writer >= 0)
        close(writer);
    return ended;
}

TEST(Interrupt, ASignalWhileLoadingSaysSoAndLeavesNoTemporaryFile)
{
    static const struct {
        const char* name;
        int signal_number;
        std::vector<std::string> options;
        bool on_terminal;
        const char* notice;
    } cases[] = {
        {"Ctrl-C, summary, terminal", SIGINT, {}, true, "INFO: Abgebrochen (Signal 2)\n"},
        {"Ctrl-C, export, terminal",
         SIGINT,
         {"-e", "out"},
         true,
         "INFO: Abgebrochen (Signal 2); kein Export geschrieben\n"},
        {"kill, export, pipe",
         SIGTERM,
         {"-e", "out"},
         false,
         "INFO: Abgebrochen (Signal 15); kein Export geschrieben\n"},
        {"kill, summary, pipe", SIGTERM, {"-f", "--status=404"}, false, "INFO: Abgebrochen (Signal 15)\n"},
        {"closed terminal, extended export",
         SIGHUP,
         {"-x", "-e", "out"},
         false,
         "INFO: Abgebrochen (Signal 1); kein Export geschrieben\n"},
        {"SIGQUIT, summary, terminal", SIGQUIT, {"-v"}, true, "INFO: Abgebrochen (Signal 3)\n"},
    };
    for (const auto& c : cases) {
        TempDir dir;
        ASSERT_EQ(mkfifo(dir.file("access.log").c_str(), 0600), 0) << c.name;
        bool temp_file_seen = false;
        Ended ended = interrupt_loading(dir, c.options, c.signal_number, c.on_terminal, temp_file_seen);
        if (ended.status == -1)
            GTEST_SKIP() << "no pseudo-terminals here";
        EXPECT_TRUE(WIFSIGNALED(ended.status)) << c.name << ": status " << ended.status;
        EXPECT_EQ(WIFSIGNALED(ended.status) ? WTERMSIG(ended.status) : 0, c.signal_number) << c.name;
        if (c.on_terminal) {
            // The line drawn last is erased, then the notice stands on a line of its own.
            std::string ending = std::string("\r\x1B[K") + c.notice;
            ASSERT_GE(ended.err.size(), ending.size()) << c.name << "\n" << ended.err;
            EXPECT_EQ(ended.err.substr(ended.err.size() - ending.size()), ending) << c.name << "\n" << ended.err;
            EXPECT_EQ(ended.err.find(c.notice), ended.err.size() - ending.size() + 4) << c.name << ": one notice";
        } else {
            EXPECT_EQ(ended.err, c.notice) << c.name << ": a pipe gets the notice alone";
        }
        bool exports = std::find(c.options.begin(), c.options.end(), "-e") != c.options.end();
        EXPECT_EQ(temp_file_seen, exports) << c.name << ": a named export writes from the start";
        EXPECT_EQ(listing(dir), std::vector<std::string>{"access.log"}) << c.name;
    }
}

// Without a name the export asks for one after loading, holding the rows in memory:
// an interruption at the prompt writes no export either, and says so.
TEST(Interrupt, ASignalAtTheExportPromptSaysNoExportWasWritten)
{
    TempDir dir;
    dir.write("access.log", log_line() + log_line());
    int in[2] = {-1, -1};
    int out[2] = {-1, -1};
    int err[2] = {-1, -1};
    ASSERT_EQ(pipe2(in, O_CLOEXEC), 0);
    ASSERT_EQ(pipe2(out, O_CLOEXEC), 0);
    ASSERT_EQ(pipe2(err, O_CLOEXEC), 0);
    pid_t pid = start_tool(dir, {"access.log", "-e"}, in[0], out[1], err[1]);
    close(in[0]);
    close(out[1]);
    close(err[1]);
    std::string shown;
    bool prompted = read_until(out[0], shown, "(ohne .csv): ", pid);  // the prompt is flushed
    kill(pid, SIGINT);
    std::string notice;
    read_to_end(err[0], notice, pid);
    int status = wait_for(pid);
    for (int fd : {in[1], out[0], err[0]})
        close(fd);
    ASSERT_TRUE(prompted) << shown;
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGINT) << "status " << status;
    EXPECT_EQ(notice, "INFO: Abgebrochen (Signal 2); kein Export geschrieben\n");
    EXPECT_EQ(listing(dir), std::vector<std::string>{"access.log"});
}

}  // namespace
