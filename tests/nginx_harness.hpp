// A real nginx for the tests: started in a temporary directory that holds all of its
// files, on a free loopback port, with one server that answers "ok" to everything and
// writes each request through an access log per format below. The requests go over raw
// sockets, one fresh connection each, so that any bytes at all can reach nginx; after
// the last one nginx is stopped gracefully, which leaves every log line written.
#pragma once

#include <functional>
#include <string>
#include <vector>

namespace nginx {

// A log format as a user writes it in nginx.conf, and the file its access_log writes.
struct LogFormat {
    std::string name;    // the log_format's name; "combined" is nginx's built-in one
    std::string escape;  // the log_format's escape= parameter; empty: nginx's default
    std::string text;    // the format string, variables and all, as nginx reads it
    std::string file;    // the access log's file name in the log directory
};

// Every format the server writes, combined first and main second. The texts are the
// ones a --format argument would carry, so that a test can hand the same to the tool.
const std::vector<LogFormat>& log_formats();

// The format of `name` in log_formats(); std::out_of_range when there is none.
const LogFormat& log_format(const std::string& name);

// A log the server writes besides those of log_formats(): the combined text defined as
// a format of its own, whose lines match nginx's built-in combined byte for byte when
// the text is that of the built-in one.
inline constexpr const char* COMBINED_AS_TEXT_FILE = "combined_as_text.log";

// The values the server sets, which its upstream format logs.
inline constexpr const char* PROXY_UPSTREAM_NAME = "default-web";
inline constexpr const char* SERVER_NAME = "logs.test";

// One request: its raw bytes, written as they are on a fresh connection whose sending
// side is then shut.
struct Request {
    std::string label;  // a short name for failure messages
    std::string bytes;
};

struct Run {
    bool started = false;              // false: no nginx ran; `why_not` says why
    std::string why_not;               // for GTEST_SKIP; after a run, set when nginx did not stop cleanly
    int port = 0;                      // the loopback port nginx listened on
    std::vector<std::string> replies;  // per request, everything nginx answered until it closed
    std::string log_dir;               // the directory of the access logs, one file per format
    std::string error_log;             // nginx's error log, for failure messages
};

// Starts nginx under `dir` (a fresh, empty directory that outlives the run), sends
// `requests` in order, stops nginx and waits for it. Every wait is bounded: a reply
// that does not end within a few seconds is cut there.
Run serve(const std::string& dir, const std::vector<Request>& requests);

// The nginx.conf serve() writes, for `port`, with every path under `dir`.
std::string config(const std::string& dir, int port);

// Like serve(), with the nginx.conf that `config_for(port)` returns (every path of it
// under `dir`, and `dir`/logs made before nginx starts).
Run serve_config(const std::string& dir, const std::function<std::string(int port)>& config_for,
                 const std::vector<Request>& requests);

// Why nginx cannot be used here, for GTEST_SKIP; empty when it is installed.
std::string missing();

// `nginx -t` on the configuration file `conf` with `dir` as nginx's prefix (relative
// paths in it are taken from there) and its error log in `dir`: empty when nginx
// accepts the configuration, else what nginx said.
std::string test_config(const std::string& dir, const std::string& conf);

// http-level directives, on one line, that keep nginx's temporary files under `dir`:
// without them nginx makes (and, as root, hands over) directories under /var/lib/nginx.
std::string temp_paths(const std::string& dir);

// Splits a log into its lines (without their line breaks); a last line without one
// counts as a line too.
std::vector<std::string> lines_of(const std::string& log);

}  // namespace nginx
