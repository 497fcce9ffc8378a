// Helpers for the end-to-end tests: run the built varnotek with arguments, standard
// input, a working directory, environment and resource limits of the test's choosing,
// compare a run with the reference run of the same arguments, and keep scratch files in
// a temporary directory that disappears with the test.
#pragma once

#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <poll.h>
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
    long address_space_limit_bytes = -1;  // RLIMIT_AS
    long open_files_limit = -1;           // RLIMIT_NOFILE; every descriptor above 2 is closed first
    long process_limit = -1;              // RLIMIT_NPROC (binds only a user without privileges)
    int run_as_uid = -1;                  // uid and gid the child takes after its limits, before exec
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

// Reads both pipes to their ends at once: a child that fills one while the other is
// being read would wait forever.
inline void drain(int out_fd, int err_fd, std::string& out, std::string& err)
{
    pollfd fds[2] = {{out_fd, POLLIN, 0}, {err_fd, POLLIN, 0}};
    std::string* sinks[2] = {&out, &err};
    int open_fds = err_fd >= 0 ? 2 : 1;
    while (open_fds > 0 && poll(fds, err_fd >= 0 ? 2 : 1, -1) >= 0) {
        for (int i = 0; i < 2; i++) {
            if (fds[i].fd < 0 || fds[i].revents == 0)
                continue;
            char buffer[65536];
            ssize_t n = read(fds[i].fd, buffer, sizeof buffer);
            if (n > 0) {
                sinks[i]->append(buffer, static_cast<size_t>(n));
            } else if (n == 0 || errno != EINTR) {
                fds[i].fd = -1;
                open_fds -= 1;
            }
        }
    }
}

}  // namespace detail

// Runs the built binary on `args` as `setup` says and waits for it; standard output
// (and standard error when asked) comes back whole. Never fails the test itself.
inline RunResult run_varnotek(const std::vector<std::string>& args, const RunSetup& setup = {})
{
    int out_pipe[2];
    int in_pipe[2];
    int err_pipe[2] = {-1, -1};
    if (pipe(out_pipe) != 0 || pipe(in_pipe) != 0 || (setup.capture_stderr && pipe(err_pipe) != 0))
        return {"pipe failed", -1};
    pid_t pid = fork();
    if (pid == 0) {
        dup2(in_pipe[0], 0);
        dup2(setup.stdout_fd >= 0 ? setup.stdout_fd : out_pipe[1], 1);
        if (setup.capture_stderr)
            dup2(err_pipe[1], 2);
        else if (setup.stderr_fd >= 0)
            dup2(setup.stderr_fd, 2);
        close(in_pipe[0]);
        close(in_pipe[1]);
        close(out_pipe[0]);
        close(out_pipe[1]);
        if (setup.capture_stderr) {
            close(err_pipe[0]);
            close(err_pipe[1]);
        }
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
        std::vector<char*> argv;
        std::string binary = VARNOTEK_BINARY;
        argv.push_back(binary.data());
        std::vector<std::string> copies = args;
        for (std::string& a : copies)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        execv(binary.c_str(), argv.data());
        _exit(127);
    }
    close(in_pipe[0]);
    close(out_pipe[1]);
    if (setup.capture_stderr)
        close(err_pipe[1]);
    if (!setup.stdin_closed && !setup.stdin_text.empty()) {
        // Small inputs only: the child reads its prompt answer before writing much.
        ssize_t ignored = write(in_pipe[1], setup.stdin_text.data(), setup.stdin_text.size());
        (void)ignored;
    }
    close(in_pipe[1]);
    RunResult result{"", -1};
    detail::drain(out_pipe[0], err_pipe[0], result.out, result.err);
    close(out_pipe[0]);
    if (setup.capture_stderr)
        close(err_pipe[0]);
    int wstatus = 0;
    struct rusage usage {};
    wait4(pid, &wstatus, 0, &usage);
    result.status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : 128 + WTERMSIG(wstatus);
    result.max_rss_kb = usage.ru_maxrss;
    return result;
}

class TempDir {
public:
    TempDir()
    {
        std::string pattern = (std::filesystem::temp_directory_path() / "varnotek-test-XXXXXX").string();
        path_ = mkdtemp(pattern.data()) ? pattern : std::string();
    }
    ~TempDir() { std::filesystem::remove_all(path_); }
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
