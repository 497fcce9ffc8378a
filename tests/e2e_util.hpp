// Helpers for the end-to-end tests: run the built varnotek with arguments, standard
// input and a working directory of the test's choosing, and keep scratch files in a
// temporary directory that disappears with the test.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "entry_table.hpp"

namespace e2e {

struct RunResult {
    std::string out;  // everything written to standard output
    int status;       // exit status, or 128 + signal number
};

struct RunSetup {
    std::string stdin_text;               // fed to standard input; closed afterwards
    bool stdin_closed = false;            // standard input at end of file at once
    std::string cwd;                      // working directory; empty: the test's own
    long file_size_limit_bytes = -1;      // RLIMIT_FSIZE for the child
    bool ignore_file_size_signal = true;  // with that limit: SIGXFSZ ignored before exec
    int stderr_fd = -1;                   // standard error of the child; -1: the test's own
    int stdout_fd = -1;                   // standard output of the child; -1: the pipe read into `out`
    long address_space_limit_bytes = -1;  // RLIMIT_AS for the child
    std::vector<std::pair<std::string, std::string>> environment;  // set in the child, over the test's own
};

inline RunResult run_varnotek(const std::vector<std::string>& args, const RunSetup& setup = {})
{
    int out_pipe[2];
    int in_pipe[2];
    if (pipe(out_pipe) != 0 || pipe(in_pipe) != 0)
        return {"pipe failed", -1};
    pid_t pid = fork();
    if (pid == 0) {
        dup2(in_pipe[0], 0);
        dup2(setup.stdout_fd >= 0 ? setup.stdout_fd : out_pipe[1], 1);
        if (setup.stderr_fd >= 0)
            dup2(setup.stderr_fd, 2);
        close(in_pipe[0]);
        close(in_pipe[1]);
        close(out_pipe[0]);
        close(out_pipe[1]);
        if (!setup.cwd.empty() && chdir(setup.cwd.c_str()) != 0)
            _exit(127);
        if (setup.file_size_limit_bytes >= 0) {
            if (setup.ignore_file_size_signal)
                signal(SIGXFSZ, SIG_IGN);
            struct rlimit limit;
            limit.rlim_cur = limit.rlim_max = static_cast<rlim_t>(setup.file_size_limit_bytes);
            setrlimit(RLIMIT_FSIZE, &limit);
        }
        if (setup.address_space_limit_bytes >= 0) {
            struct rlimit limit;
            limit.rlim_cur = limit.rlim_max = static_cast<rlim_t>(setup.address_space_limit_bytes);
            setrlimit(RLIMIT_AS, &limit);
        }
        for (const auto& [name, value] : setup.environment)
            setenv(name.c_str(), value.c_str(), 1);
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
    if (!setup.stdin_closed && !setup.stdin_text.empty()) {
        // Small inputs only: the child reads its prompt answer before writing much.
        ssize_t ignored = write(in_pipe[1], setup.stdin_text.data(), setup.stdin_text.size());
        (void)ignored;
    }
    close(in_pipe[1]);
    std::string out;
    char buffer[65536];
    ssize_t n;
    while ((n = read(out_pipe[0], buffer, sizeof buffer)) > 0)
        out.append(buffer, static_cast<size_t>(n));
    close(out_pipe[0]);
    int wstatus = 0;
    waitpid(pid, &wstatus, 0);
    int status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : 128 + WTERMSIG(wstatus);
    return {out, status};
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

// The banner every run but the bare help begins with, and the release line of a table
// that never grew.
inline const std::string BANNER = "\nVARNOTEK\n";
inline const std::string RELEASE = "\nDEBUG: 128000 Bytes Speicher werden freigegeben\n";

// The table's capacity after `entries` lines: it grows by a tenth whenever it is full.
inline int capacity_for(int entries)
{
    int capacity = INITIAL_ENTRIES;
    while (capacity < entries)
        capacity = static_cast<int>(capacity * GROWTH_FACTOR);
    return capacity;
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
