// Helpers for the end-to-end tests: run the built varnotek with arguments, standard
// input, a working directory, environment and resource limits of the test's choosing,
// compare a run with the reference run of the same arguments, and keep scratch files in
// a temporary directory that disappears with the test.
#pragma once

#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "load/table_figures.hpp"
#include "parse/log_entry.hpp"
#include "reference_run.hpp"
#include "support/exec_argv.hpp"

namespace e2e {

struct RunResult {
    std::string out;       // everything written to standard output
    int status;            // exit status, or 128 + signal number
    std::string err = {};  // standard error, when RunSetup::capture_stderr
    long max_rss_kb = 0;   // the child's peak resident set (its own rusage, as wait4 gives it)
};

// The status of a child that could not be set up as asked (a limit or user refused).
constexpr int SETUP_FAILED = 125;

struct RunSetup {
    std::string stdin_text;               // fed to standard input; closed afterwards
    bool stdin_closed = false;            // standard input at end of file at once
    std::string cwd;                      // working directory; empty: the test's own
    long file_size_limit_bytes = -1;      // RLIMIT_FSIZE for the child
    bool ignore_file_size_signal = true;  // with that limit: SIGXFSZ ignored before exec
    int stderr_fd = -1;                   // standard error of the child; -1: the test's own
    int stdout_fd = -1;                   // standard output of the child; -1: the pipe read into `out`
    bool capture_stderr = false;          // standard error into RunResult::err (overrides stderr_fd)
    // Set in the child before exec; an empty value removes the variable.
    std::vector<std::pair<std::string, std::string>> env = {};
    long address_space_limit_bytes = -1;              // RLIMIT_AS
    long open_files_limit = -1;                       // RLIMIT_NOFILE; every descriptor above 2 is closed first
    long process_limit = -1;                          // RLIMIT_NPROC (binds only a user without privileges)
    int run_as_uid = -1;                              // uid and gid the child takes after its limits, before exec
    int stdin_fd = -1;                                // standard input of the child; -1: a pipe fed with stdin_text
    std::vector<std::pair<int, int>> extra_fds = {};  // (number in the child, descriptor of the test)
    std::string binary = {};                          // the binary to run; empty: the built one
    std::vector<std::string> wrapper = {};            // a program (looked up in PATH) and its arguments before it
};

namespace detail {

// In the child, before exec: false when a limit or the user switch was refused.
inline bool limit_child(const RunSetup& setup)
{
    auto limit = [](int resource, long value) {
        struct rlimit r;
        r.rlim_cur = r.rlim_max = static_cast<rlim_t>(value);
        return value < 0 || setrlimit(resource, &r) == 0;
    };
    if (setup.open_files_limit >= 0)
        close_range(3, ~0U, 0);
    bool limited = limit(RLIMIT_AS, setup.address_space_limit_bytes) && limit(RLIMIT_NOFILE, setup.open_files_limit) &&
                   limit(RLIMIT_NPROC, setup.process_limit);
    if (setup.run_as_uid >= 0) {
        uid_t uid = static_cast<uid_t>(setup.run_as_uid);
        limited =
            limited && setgroups(0, nullptr) == 0 && setresgid(uid, uid, uid) == 0 && setresuid(uid, uid, uid) == 0;
    }
    return limited;
}

}  // namespace detail

// A child started by spawn_varnotek, and the test's ends of its pipes (-1: none).
struct Spawned {
    pid_t pid = -1;
    int in = -1;   // its standard input, unless RunSetup::stdin_fd
    int out = -1;  // its standard output, unless RunSetup::stdout_fd
    int err = -1;  // its standard error, when RunSetup::capture_stderr
};

// Starts the built binary (behind setup.wrapper, when given) on `args` as `setup`
// says, and returns at once. The pipes are close-on-exec, so that the child holds no
// end of its own pipes; a descriptor a test passes in is inherited. pid -1: none started.
inline Spawned spawn_varnotek(const std::vector<std::string>& args, const RunSetup& setup)
{
    int in_pipe[2] = {-1, -1};
    int out_pipe[2] = {-1, -1};
    int err_pipe[2] = {-1, -1};
    auto close_all = [&] {
        for (int fd : {in_pipe[0], in_pipe[1], out_pipe[0], out_pipe[1], err_pipe[0], err_pipe[1]})
            if (fd >= 0)
                close(fd);
    };
    if ((setup.stdin_fd < 0 && pipe2(in_pipe, O_CLOEXEC) != 0) ||
        (setup.stdout_fd < 0 && pipe2(out_pipe, O_CLOEXEC) != 0) ||
        (setup.capture_stderr && pipe2(err_pipe, O_CLOEXEC) != 0)) {
        close_all();
        return {};
    }
    // Everything exec needs is made before fork: the child only calls what is safe there.
    std::vector<std::string> words = setup.wrapper;
    words.push_back(setup.binary.empty() ? std::string(VARNOTEK_BINARY) : setup.binary);
    words.insert(words.end(), args.begin(), args.end());
    std::vector<char*> argv = exec_argv(words);
    pid_t pid = fork();
    if (pid == 0) {
        dup2(setup.stdin_fd >= 0 ? setup.stdin_fd : in_pipe[0], 0);
        dup2(setup.stdout_fd >= 0 ? setup.stdout_fd : out_pipe[1], 1);
        if (setup.capture_stderr)
            dup2(err_pipe[1], 2);
        else if (setup.stderr_fd >= 0)
            dup2(setup.stderr_fd, 2);
        for (const auto& [at, fd] : setup.extra_fds)
            dup2(fd, at);
        if (!setup.cwd.empty() && chdir(setup.cwd.c_str()) != 0)
            _exit(127);
        for (const auto& [name, value] : setup.env) {
            if (value.empty())
                unsetenv(name.c_str());
            else
                setenv(name.c_str(), value.c_str(), 1);
        }
        if (setup.file_size_limit_bytes >= 0) {
            if (setup.ignore_file_size_signal)
                signal(SIGXFSZ, SIG_IGN);
            struct rlimit limit;
            limit.rlim_cur = limit.rlim_max = static_cast<rlim_t>(setup.file_size_limit_bytes);
            setrlimit(RLIMIT_FSIZE, &limit);
        }
        if (!detail::limit_child(setup))
            _exit(SETUP_FAILED);
        if (setup.wrapper.empty())
            execv(argv[0], argv.data());
        else
            execvp(argv[0], argv.data());
        _exit(127);
    }
    Spawned child;
    child.pid = pid;
    for (int fd : {in_pipe[0], out_pipe[1], err_pipe[1]})
        if (fd >= 0)
            close(fd);
    child.in = in_pipe[1];
    child.out = out_pipe[0];
    child.err = err_pipe[0];
    if (pid < 0) {
        for (int fd : {child.in, child.out, child.err})
            if (fd >= 0)
                close(fd);
        return {};
    }
    return child;
}

// Reads every descriptor into its sink until each ends, all at once: a child that
// fills one while another is being read would wait forever. A descriptor of -1 is
// passed over; a terminal whose writers are gone reads as EIO, which ends it too.
inline void drain(const std::vector<int>& fds, const std::vector<std::string*>& sinks)
{
    std::vector<pollfd> polled;
    std::vector<std::string*> into;
    for (size_t i = 0; i < fds.size(); i++) {
        if (fds[i] >= 0) {
            polled.push_back({fds[i], POLLIN, 0});
            into.push_back(sinks[i]);
        }
    }
    size_t open_fds = polled.size();
    while (open_fds > 0 && poll(polled.data(), polled.size(), -1) >= 0) {
        for (size_t i = 0; i < polled.size(); i++) {
            if (polled[i].fd < 0 || polled[i].revents == 0)
                continue;
            char buffer[65536];
            ssize_t n = read(polled[i].fd, buffer, sizeof buffer);
            if (n > 0) {
                into[i]->append(buffer, static_cast<size_t>(n));
            } else if (n == 0 || errno != EINTR) {
                polled[i].fd = -1;
                open_fds -= 1;
            }
        }
    }
}

// The exit status of a child, or 128 + its signal number; its peak resident set into
// `max_rss_kb` when asked.
inline int wait_for(pid_t pid, long* max_rss_kb = nullptr)
{
    int wstatus = 0;
    struct rusage usage {};
    if (wait4(pid, &wstatus, 0, &usage) != pid)
        return -1;
    if (max_rss_kb != nullptr)
        *max_rss_kb = usage.ru_maxrss;
    return WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : 128 + WTERMSIG(wstatus);
}

// Runs the built binary on `args` as `setup` says and waits for it; standard output
// (and standard error when asked) comes back whole. Never fails the test itself.
inline RunResult run_varnotek(const std::vector<std::string>& args, const RunSetup& setup = {})
{
    Spawned child = spawn_varnotek(args, setup);
    if (child.pid < 0)
        return {"spawn failed", -1};
    if (child.in >= 0) {
        if (!setup.stdin_closed && !setup.stdin_text.empty()) {
            // Small inputs only: the child reads its prompt answer before writing much.
            // A child that ends without reading (a run that reads nothing) breaks the
            // pipe: the SIGPIPE that write raises then must not end the test binary, so
            // it is blocked here and taken back before the mask is restored.
            sigset_t pipe_signal;
            sigset_t before;
            sigemptyset(&pipe_signal);
            sigaddset(&pipe_signal, SIGPIPE);
            pthread_sigmask(SIG_BLOCK, &pipe_signal, &before);
            ssize_t ignored = write(child.in, setup.stdin_text.data(), setup.stdin_text.size());
            (void)ignored;
            const struct timespec no_wait = {0, 0};
            while (sigtimedwait(&pipe_signal, nullptr, &no_wait) == SIGPIPE) {
            }
            pthread_sigmask(SIG_SETMASK, &before, nullptr);
        }
        close(child.in);
    }
    RunResult result{"", -1};
    drain({child.out, child.err}, {&result.out, &result.err});
    for (int fd : {child.out, child.err})
        if (fd >= 0)
            close(fd);
    result.status = wait_for(child.pid, &result.max_rss_kb);
    return result;
}

class TempDir {
public:
    TempDir() : TempDir(std::filesystem::temp_directory_path().string()) {}
    // A directory under `base` (empty path() when none could be made there).
    explicit TempDir(const std::string& base)
    {
        std::string pattern = (std::filesystem::path(base) / "varnotek-test-XXXXXX").string();
        path_ = mkdtemp(pattern.data()) ? pattern : std::string();
    }
    ~TempDir()
    {
        if (!path_.empty())
            std::filesystem::remove_all(path_);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::string& path() const { return path_; }
    std::string file(const std::string& name) const { return path_ + "/" + name; }

    std::string write(const std::string& name, const std::string& content) const
    {
        std::string full = file(name);
        std::filesystem::create_directories(std::filesystem::path(full).parent_path());
        std::ofstream(full, std::ios::binary) << content;
        return full;
    }

private:
    std::string path_;
};

inline std::string read_file(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream content;
    content << in.rdbuf();
    return content.str();
}

// The banner every run but the bare help begins with, the bytes of a table that never
// grew, as its memory lines count them, and its release line.
inline const std::string BANNER = "\nVARNOTEK\n";
inline const std::string INITIAL_TABLE_BYTES = std::to_string(INITIAL_ENTRIES * TABLE_RECORD_BYTES);
inline const std::string RELEASE = "\nDEBUG: " + INITIAL_TABLE_BYTES + " Bytes Speicher werden freigegeben\n";

// The bytes of a table of `capacity` records, as its memory lines print them.
inline std::string table_bytes(int capacity)
{
    return std::to_string(static_cast<unsigned long>(capacity) * TABLE_RECORD_BYTES);
}

// The table's capacity after `entries` lines: it grows by a tenth whenever it is full.
inline int capacity_for(int entries)
{
    int capacity = INITIAL_ENTRIES;
    while (capacity < entries)
        capacity = static_cast<int>(capacity * GROWTH_FACTOR);
    return capacity;
}

// What a summary run prints after its last file: the loaded total, the summary line
// (no filter: every entry passes) and the release line of the table `total` entries
// grew it to.
inline std::string run_end(int total)
{
    std::string n = std::to_string(total);
    return "INFO: Erfolgreich " + n + " Einträge insgesamt geladen.\nGeladen: " + n + " Einträge, " + n +
           " entsprechen den Filtern. Nutzen Sie -e zum Exportieren.\n\nDEBUG: " +
           std::to_string(static_cast<unsigned long>(capacity_for(total)) * TABLE_RECORD_BYTES) +
           " Bytes Speicher werden freigegeben\n";
}

// A combined-format line with the given fields; the others are plain defaults.
inline std::string log_line(const std::string& ip = "203.0.113.5",
                            const std::string& request = "GET /index.html HTTP/1.1", int status = 200,
                            const std::string& user_agent = "curl/8.0",
                            const std::string& time = "10/Oct/2024:13:55:36 +0000")
{
    return ip + " - - [" + time + "] \"" + request + "\" " + std::to_string(status) + " 612 \"-\" \"" + user_agent +
           "\"\n";
}

// The binary's run of `args` (under this process's environment, so at the thread count
// and chunk size of the test pass) against the reference run of the same arguments:
// the same standard output and status, and when the reference writes an export, a file
// of that name with the same bytes, read time blanked. Returns the binary's run. A
// setup the reference cannot follow (a file-size limit) or a run it does not model
// (the export name prompt) fails the test: call run_varnotek for those.
inline RunResult expect_same_as_reference(const std::vector<std::string>& args, const RunSetup& setup = {})
{
    std::vector<std::string> argv = {VARNOTEK_BINARY};
    argv.insert(argv.end(), args.begin(), args.end());
    EXPECT_LT(setup.file_size_limit_bytes, 0) << "the reference knows no file-size limit";
    reference::ToolRun expected = reference::run_tool(argv, setup.cwd);
    EXPECT_TRUE(expected.supported) << "the reference does not model " << expected.unsupported;
    RunResult actual = run_varnotek(args, setup);
    if (!expected.supported)
        return actual;
    EXPECT_EQ(actual.out, expected.out);
    EXPECT_EQ(actual.status, expected.status) << actual.out.substr(0, 2000);
    if (expected.export_written) {
        std::string path = expected.export_name;
        if (!setup.cwd.empty() && !path.starts_with("/"))
            path = setup.cwd + "/" + path;
        EXPECT_TRUE(std::filesystem::is_regular_file(path)) << path;
        EXPECT_EQ(reference::comparable_export(read_file(path)), reference::comparable_export(expected.export_bytes))
            << path;
    }
    return actual;
}

// `count` lines numbered from `first`: the number is in the target, and the address,
// status and agent follow from it, so a row tells which line it came from.
inline std::string numbered_lines(int count, int first = 0)
{
    std::string text;
    for (int i = first; i < first + count; i++)
        text += log_line("198.51.100." + std::to_string(i % 250), "GET /n/" + std::to_string(i) + " HTTP/1.1",
                         200 + i % 7, "agent-" + std::to_string(i % 13));
    return text;
}

}  // namespace e2e
