/*
 * Drives one nginx child process per run and hands back what it answered and logged. serve_config
 * tries up to three ports: for each it writes nginx.conf, forks nginx and probes until a
 * connection succeeds, then it sends the requests one at a time, stops nginx and reads the error
 * log. The steps share the run's directory, where configuration, output and logs meet, and the
 * child's pid, which must not be signalled or waited for again once it is reaped. The format table
 * feeds both the generated configuration and the lookups by name, while test_config is a separate
 * one-shot check that serves nothing.
 */
#include "nginx_harness.hpp"
#include "support/exec_argv.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

namespace nginx {

namespace {

// An absolute path, because execv does not search PATH; missing() tests this same path.
constexpr const char* NGINX_BINARY = "/usr/sbin/nginx";

// The fields every combined-like format shares after its prefix.
const std::string COMBINED =
    "$remote_addr - $remote_user [$time_local] \"$request\" $status $body_bytes_sent \"$http_referer\" "
    "\"$http_user_agent\"";

// A file that cannot be opened reads as an empty string, so callers can append it to a message
// unchecked.
std::string read_whole(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream content;
    content << in.rdbuf();
    return content.str();
}

using Clock = std::chrono::steady_clock;

// A loopback port that was free a moment ago: the system's pick for port 0.
int free_port()
{
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return 0;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    int port = 0;
    // sin_port is still 0 from the initialisation, so bind lets the kernel choose and getsockname
    // reads the choice back. If either call fails, port stays 0, which callers take as failure.
    if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
        getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0)
        port = ntohs(address.sin_port);
    // Must be closed before nginx starts, or nginx's own bind to the port would fail.
    close(fd);
    return port;
}

// A connected socket to 127.0.0.1:port, or -1.
int connect_to(int port)
{
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return -1;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<uint16_t>(port));
    if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

// Whether the child has ended (and is reaped); its status into `status`.
bool ended(pid_t pid, int& status)
{
    // WNOHANG gives 0 while the child runs and -1 on error, and both count as not ended. A true
    // answer has consumed the child: its pid may be reused from then on.
    return waitpid(pid, &status, WNOHANG) == pid;
}

// Waits until nginx accepts a connection on `port`, at most ~5 s; false when it ended
// first or never listened. The probe connection sends nothing, which nginx does not log.
bool wait_listening(pid_t pid, int port, bool& exited)
{
    auto deadline = Clock::now() + std::chrono::seconds(5);
    while (Clock::now() < deadline) {
        int status = 0;
        // Looked at before connecting, so an nginx that refuses its configuration or cannot bind
        // ends the wait at once instead of after five seconds.
        if (ended(pid, status)) {
            // Tells the caller that the child is already reaped. After a timeout it stays false,
            // and the child still has to be stopped.
            exited = true;
            return false;
        }
        int fd = connect_to(port);
        if (fd >= 0) {
            close(fd);
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

// Stops nginx gracefully (SIGQUIT: it finishes its requests, closes its logs and
// exits), at most ~5 s before SIGKILL; true when it exited by itself.
bool stop(pid_t pid)
{
    kill(pid, SIGQUIT);
    auto deadline = Clock::now() + std::chrono::seconds(5);
    int status = 0;
    while (Clock::now() < deadline) {
        // An exit code other than 0, or death by a signal, also ends the wait but gives false.
        if (ended(pid, status))
            return WIFEXITED(status) && WEXITSTATUS(status) == 0;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    kill(pid, SIGKILL);
    // This wait may block because SIGKILL cannot be caught; without it the child would stay a
    // zombie.
    waitpid(pid, &status, 0);
    return false;
}

// Writes `bytes` on a fresh connection, shuts its sending side and reads the answer
// until nginx closes, at most ~3 s. nginx may close before reading a request it refuses
// (a target over its buffers), so a failed write still reads what came back.
std::string exchange(int port, const std::string& bytes)
{
    int fd = connect_to(port);
    if (fd < 0)
        return "<no connection>";
    size_t sent = 0;
    while (sent < bytes.size()) {
        // send may take only part of the bytes, hence the offset. MSG_NOSIGNAL turns a write to a
        // closed connection into an error; otherwise SIGPIPE would end the test process.
        ssize_t n = send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        sent += static_cast<size_t>(n);
    }
    // Closes only the sending direction: nginx sees the end of the input while the answer can
    // still arrive.
    shutdown(fd, SHUT_WR);
    std::string reply;
    auto deadline = Clock::now() + std::chrono::seconds(3);
    while (true) {
        // One deadline covers the whole answer, so each round polls only for what remains: after
        // 1200 ms of reading, about 1800 ms. Less than a millisecond rounds down to 0 and ends the
        // loop.
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0)
            break;
        pollfd polled{fd, POLLIN, 0};
        int ready = poll(&polled, 1, static_cast<int>(left));
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready <= 0)
            break;
        char buffer[16384];
        ssize_t n = recv(fd, buffer, sizeof buffer, 0);
        if (n < 0 && errno == EINTR)
            continue;
        // 0 is nginx's orderly close and a negative value an error such as a reset; either way the
        // bytes read so far are returned.
        if (n <= 0)
            break;
        reply.append(buffer, static_cast<size_t>(n));
    }
    close(fd);
    return reply;
}

// Starts nginx on `dir`'s configuration; its standard output and error go to a file.
pid_t start(const std::string& dir)
{
    std::string prefix = dir + "/";
    std::string conf = dir + "/nginx.conf";
    std::string error_log = dir + "/error.log";
    std::string out = dir + "/nginx.out";
    // With "daemon off" nginx remains the forked child, and with "master_process off" that one
    // process also serves, so the pid from fork is the one to signal and wait for. -e names the
    // error log before the configuration is read, so early failures land there too.
    std::vector<std::string> words = {
        NGINX_BINARY, "-p", prefix, "-c", conf, "-e", error_log, "-g", "daemon off; master_process off;"};
    // Built before the fork, which leaves the child nothing but system calls until it executes
    // nginx.
    std::vector<char*> argv = exec_argv(words);
    pid_t pid = fork();
    if (pid == 0) {
        // Truncated at each start, so the file holds the output of the latest try alone.
        int fd = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (fd >= 0) {
            dup2(fd, 1);
            dup2(fd, 2);
        }
        int null = open("/dev/null", O_RDONLY);
        if (null >= 0)
            dup2(null, 0);
        execv(argv[0], argv.data());
        // _exit skips the exit handlers and stream buffers copied from the test process, which
        // exit would run and flush a second time. The parent sees a child that ended with 127.
        _exit(127);
    }
    return pid;
}

}  // namespace

const std::vector<LogFormat>& log_formats()
{
    // Built on the first call and kept, so returned references stay valid. A new entry gets its
    // log_format and access_log lines from config() without further change, but its text must hold
    // no single quote, since config() puts it between single quotes, and nginx must know each
    // variable in it.
    static const std::vector<LogFormat> formats = {
        {"combined", "", COMBINED, "combined.log"},
        {"main", "", COMBINED + " \"$http_x_forwarded_for\"", "main.log"},
        {"host", "", "$host " + COMBINED, "host.log"},
        {"vhost", "", "$server_name:$server_port " + COMBINED, "vhost.log"},
        {"iso8601", "",
         "$remote_addr - $remote_user [$time_iso8601] $msec \"$request\" $status $body_bytes_sent \"$http_referer\" "
         "\"$http_user_agent\"",
         "iso8601.log"},
        {"json", "json",
         "{\"time\":\"$time_iso8601\",\"remote_addr\":\"$remote_addr\",\"remote_user\":\"$remote_user\","
         "\"request\":\"$request\",\"status\":$status,\"body_bytes_sent\":$body_bytes_sent,"
         "\"http_referer\":\"$http_referer\",\"http_user_agent\":\"$http_user_agent\","
         "\"http_x_forwarded_for\":\"$http_x_forwarded_for\",\"host\":\"$host\"}",
         "json.log"},
        {"unescaped", "none", COMBINED, "unescaped.log"},
        {"split_request", "",
         "$remote_addr - $remote_user [$time_local] $request_method \"$request_uri\" $server_protocol $status "
         "$body_bytes_sent \"$http_referer\" \"$http_user_agent\"",
         "split_request.log"},
        {"upstreaminfo", "",
         COMBINED + " $request_length $request_time [$proxy_upstream_name] [$proxy_alternative_upstream_name] "
                    "$upstream_addr $upstream_response_length $upstream_response_time $upstream_status $req_id",
         "upstreaminfo.log"},
    };
    return formats;
}

const LogFormat& log_format(const std::string& name)
{
    for (const LogFormat& format : log_formats())
        if (format.name == name)
            return format;
    throw std::out_of_range("no log format " + name);
}

std::string config(const std::string& dir, int port)
{
    std::string text;
    text += "pid " + dir + "/nginx.pid;\n";
    text += "error_log " + dir + "/error.log info;\n";
    text += "events { worker_connections 64; }\n";
    text += "http {\n";
    text += "  " + temp_paths(dir) + "\n";
    text += "  default_type text/plain;\n";
    // combined is left out because nginx predefines it and rejects a second definition of the
    // name. An entry with an escape, such as json, becomes: log_format json escape=json '...'; and
    // one without has no escape parameter.
    for (const LogFormat& format : log_formats()) {
        // nginx reads a quoted string with backslash escapes: none of the texts needs one.
        if (format.name != "combined")
            text += "  log_format " + format.name + (format.escape.empty() ? "" : " escape=" + format.escape) + " '" +
                    format.text + "';\n";
    }
    text += "  log_format combined_as_text '" + log_format("combined").text + "';\n";
    text += "  server {\n";
    text += "    listen 127.0.0.1:" + std::to_string(port) + " default_server;\n";
    text += std::string("    server_name ") + SERVER_NAME + ";\n";
    // Several access_log directives on one level all apply, so a single request adds a line to
    // each of these files and to the combined_as_text one below.
    for (const LogFormat& format : log_formats())
        text += "    access_log " + dir + "/logs/" + format.file + " " + format.name + ";\n";
    text += "    access_log " + dir + "/logs/" + COMBINED_AS_TEXT_FILE + " combined_as_text;\n";
    // nginx has no variables of these names and would refuse the upstreaminfo format unless they
    // were set here. An empty value is logged as nothing, so the two bracketed fields read
    // [default-web] [].
    text += std::string("    set $proxy_upstream_name \"") + PROXY_UPSTREAM_NAME + "\";\n";
    text += "    set $proxy_alternative_upstream_name \"\";\n";
    text += "    set $req_id $request_id;\n";
    text += "    return 200 \"ok\";\n";
    text += "  }\n";
    text += "}\n";
    return text;
}

std::string temp_paths(const std::string& dir)
{
    // The compiled-in temporary paths lie under /var/lib/nginx, which nginx would make
    // (and, as root, hand to its worker user) even though no request needs them.
    std::string text;
    // For dir /t the text begins: client_body_temp_path /t/tmp/client_body; proxy_temp_path
    // /t/tmp/proxy; and so on. nginx makes only the last directory of each path, so /t/tmp must
    // exist before it starts.
    for (const char* temp : {"client_body", "proxy", "fastcgi", "uwsgi", "scgi"})
        text += std::string(text.empty() ? "" : " ") + temp + "_temp_path " + dir + "/tmp/" + temp + ";";
    return text;
}

std::string missing()
{
    if (access(NGINX_BINARY, X_OK) != 0)
        return std::string(NGINX_BINARY) + " is not installed (scripts/install-deps --for-tests installs it)";
    return {};
}

std::string test_config(const std::string& dir, const std::string& conf)
{
    std::filesystem::create_directories(dir + "/tmp");
    std::string out = dir + "/nginx-t.out";
    std::vector<std::string> words = {NGINX_BINARY, "-t", "-q", "-p", dir + "/", "-c", conf, "-e", dir + "/error.log"};
    std::vector<char*> argv = exec_argv(words);
    pid_t pid = fork();
    if (pid == 0) {
        int fd = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (fd >= 0) {
            dup2(fd, 1);
            dup2(fd, 2);
        }
        execv(argv[0], argv.data());
        _exit(127);
    }
    int status = 0;
    // The pid is tested first because waitpid(-1) would wait for any child of the test process.
    if (pid < 0 || waitpid(pid, &status, 0) != pid)
        return "nginx -t could not be run";
    if (WIFEXITED(status) && WEXITSTATUS(status) == 0)
        return {};
    // Silent when nginx could not even be executed (exit code 127), hence the fallback text: an
    // empty result would mean the configuration was accepted.
    std::string said = read_whole(out);
    return said.empty() ? "nginx -t failed" : said;
}

Run serve(const std::string& dir, const std::vector<Request>& requests)
{
    return serve_config(
        dir, [&](int port) { return config(dir, port); }, requests);
}

Run serve_config(const std::string& dir, const std::function<std::string(int port)>& config_for,
                 const std::vector<Request>& requests)
{
    Run run;
    run.log_dir = dir + "/logs";
    run.why_not = missing();
    if (!run.why_not.empty())
        return run;
    // nginx creates log files but not their directories. A configuration that logs elsewhere needs
    // config_for to make those directories.
    std::filesystem::create_directories(run.log_dir);
    std::filesystem::create_directories(dir + "/tmp");
    // The port is free when picked but may be taken before nginx binds it: a few tries.
    pid_t pid = -1;
    // config_for runs once per try, possibly with another port, so whatever it writes must be
    // replaced by the next call.
    for (int attempt = 0; attempt < 3 && pid < 0; attempt++) {
        int port = free_port();
        if (port == 0) {
            run.why_not = "no free loopback port";
            continue;
        }
        // The temporary stream is flushed and closed at the end of this statement, before nginx
        // reads the file.
        std::ofstream(dir + "/nginx.conf", std::ios::binary) << config_for(port);
        pid_t started = start(dir);
        if (started < 0) {
            run.why_not = "fork failed";
            continue;
        }
        bool exited = false;
        if (wait_listening(started, port, exited)) {
            pid = started;
            run.port = port;
            break;
        }
        // A child that has exited is already reaped, and its pid could by now belong to another
        // process.
        if (!exited)
            stop(started);
        // Each failed try overwrites the message, so the last one is reported; nginx appends to
        // error.log, so that part may include lines of earlier tries.
        run.why_not = "nginx did not listen on 127.0.0.1:" + std::to_string(port) + ": " +
                      read_whole(dir + "/nginx.out") + read_whole(dir + "/error.log");
    }
    if (pid < 0)
        return run;
    run.started = true;
    // Drops the message of an earlier try: the first may fail and the second succeed.
    run.why_not.clear();
    // A failed connection still adds a placeholder reply, so replies[i] belongs to requests[i].
    for (const Request& request : requests)
        run.replies.push_back(exchange(run.port, request.bytes));
    if (!stop(pid))
        run.why_not = "nginx did not exit cleanly on SIGQUIT";
    // Read after nginx has ended, so that its shutdown messages are included.
    run.error_log = read_whole(dir + "/error.log");
    return run;
}

std::vector<std::string> lines_of(const std::string& log)
{
    std::vector<std::string> lines;
    size_t start = 0;
    while (start < log.size()) {
        // "a\n\nb" gives "a", "" and "b": an empty line in the middle counts. "a\n" gives just
        // "a", because start then equals the size and the loop ends.
        size_t end = log.find('\n', start);
        if (end == std::string::npos)
            end = log.size();
        lines.push_back(log.substr(start, end - start));
        start = end + 1;
    }
    return lines;
}

}  // namespace nginx
