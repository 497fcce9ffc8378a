// What an nginx configuration says about its access logs: the log_format definitions
// (compiled by the format reader), the access_log directives of the http, server and
// location blocks with nginx's inheritance (a block without its own takes the one of
// the block around it), and the files on disk they name, each with its rotations
// beside it. Reads the file system; prints nothing: the records go to the messages of
// the load and to the loader, which reads each file by its log's format.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "load/nginx_conf.hpp"
#include "parse/log_format.hpp"

// The log nginx writes for a server that names none, itself or above it (Debian's
// build of nginx).
constexpr const char NGINX_DEFAULT_ACCESS_LOG[] = "/var/log/nginx/access.log";

struct ConfPlace {
    std::string file;  // as opened
    int32_t line = 0;
};

struct ConfFormat {
    std::string name;
    // The rest of the log_format directive after its name, as compile_log_format takes
    // it; empty for nginx's built-in combined.
    std::string text;
    // Null: combined, read by parse_line_fields. Its named fields (extras) are found
    // here; the run binds its columns and filters before loading.
    std::shared_ptr<LogFormat> compiled;
    FormatVerdict verdict;  // why `text` does not compile, if it does not
    ConfPlace place;        // empty file: the built-in combined
};

enum ConfLogTarget : int32_t {
    TARGET_FILE = 0,
    TARGET_OFF = 1,     // access_log off;
    TARGET_SYSLOG = 2,  // syslog:server=…
    TARGET_MEMORY = 3,  // memory:… (a cyclic buffer in nginx's memory)
};

struct ConfAccessLog {
    ConfLogTarget target = TARGET_FILE;
    std::string written;  // the path (or target) as written
    // TARGET_FILE: where its files lie, the root and the configuration's directory
    // applied; a glob (literal parts escaped, each variable '*') when has_variables.
    std::string pattern;
    bool has_variables = false;
    int32_t format = 0;  // into ConfLogs::formats
    ConfPlace place;     // the directive; for the default log, the http block
    bool by_default = false;
};

// The logs one http or server block writes, its own or inherited.
struct ConfBlock {
    std::string name;  // "http", "server"
    ConfPlace place;
    std::vector<int32_t> logs;  // into ConfLogs::logs; empty: none (off)
    bool inherited = false;
};

struct ConfNote {
    std::string pattern;  // as written
    ConfPlace place;
};

struct ConfLogs {
    std::vector<std::string> files;   // the configuration's files, in the order read
    std::vector<ConfNote> unmatched;  // include patterns that named no file
    std::vector<ConfFormat> formats;  // [0] the built-in combined, then in the order defined
    std::vector<ConfAccessLog> logs;  // in the order of the directives
    std::vector<ConfBlock> blocks;
    std::string root;  // as given; empty: none
    ConfRefusal refusal;
};

// Reads the configuration at `path` (with `root`, see read_nginx_conf) and what it
// means. Refuses, besides the syntax, an access_log of a format that is not defined or
// cannot be read, a log_format defined twice or without its format.
[[nodiscard]] ConfLogs read_conf_logs(const std::string& path, const std::string& root);

// The formats the file logs are written in (combined's none), each once, in the
// order of the logs.
[[nodiscard]] std::vector<std::shared_ptr<LogFormat>> formats_of_logs(const ConfLogs& logs);

// The names of the variables of those formats, each once, in that order: the names a
// filter may give (--host=).
[[nodiscard]] std::vector<std::string> conf_variable_names(const ConfLogs& logs);

// One file of the configuration's logs.
struct ConfLogFile {
    std::string path;
    int32_t log = 0;  // into ConfLogs::logs
    bool rotation = false;
    dev_t device = 0;
    ino_t inode = 0;
};

struct ConfFiles {
    // Each log's files in the order of the logs: a path's own file, or the glob's
    // matches in its sorted order (passing over names with "error", which are error
    // logs), each followed by its rotations (the regular files beside it whose name is
    // its name and a '.' or '-' and more, in byte order). Under a root every path is
    // confined_path'ed. A file is listed once, with
    // the first log that names it; a rotation never takes a file another log names.
    std::vector<ConfLogFile> files;
    std::vector<int32_t> unmatched;  // the file logs that named no file, into ConfLogs::logs
};

[[nodiscard]] ConfFiles find_conf_files(const ConfLogs& logs);

// The entry of `path` (the same file, however named), or null.
[[nodiscard]] const ConfLogFile* conf_file_of(const ConfFiles& files, const char* path);
