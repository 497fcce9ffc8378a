// Finds the log files of a source path (a file or a directory) and loads them in one
// pass: every line of every chosen file is parsed, filtered, counted and, for an export,
// written, chunk by chunk through the pipeline, and committed here in source order with
// the per-file messages. Plain logs are read directly; compressed ones (gzip, xz, zstd,
// bzip2, told by their first bytes) through the decompressor as a stream; error logs
// are skipped. The counts it commits go into the caller's LoadTotals, the one record
// of the run's totals.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "load/chunk_work.hpp"
#include "load/nginx_conf_logs.hpp"
#include "output/report_count.hpp"

// What a load is asked for: what every chunk is asked for (export rows, -k, -x).
using LoadSettings = ChunkSettings;

// How a load ended.
enum LoadStatus : int32_t {
    LOAD_COMPLETE = 0,    // every chosen file was opened and read to its end, no line passed over
    LOAD_INCOMPLETE = 1,  // a file could not be opened or read completely, or something of it was passed
                          // over (a cut-short last line, lines that did not parse with -k, NUL bytes, the
                          // part after a truncation); each has printed its ERROR or WARNING line
    LOAD_FATAL = 2,       // a line did not parse (its message is printed) or memory ran out (the
                          // memory ERROR is printed): the run ends without a result
    LOAD_UNLISTED = 3,    // of one source inside the load: a directory that could not be listed (its ERROR
                          // is printed); load_sources never returns it
};

// The run's totals: what the commit adds up, in load order.
struct LoadTotals {
    int64_t entries = 0;       // entries loaded
    int64_t passed = 0;        // of those, the ones that pass the filters
    int32_t files_opened = 0;  // files opened for reading, an export passed over among them
    // Sources that were read: a file that could be opened; a directory that could be
    // listed, unless every log file found in it failed to open. Zero when every source
    // came to nothing but open or listing errors.
    int32_t sources_read = 0;
    // With count_report: the run's counts, which every committed chunk's counts go into
    // and every file opened or not is listed in; borrowed.
    ReportCounting* report = nullptr;
};

// The nginx configuration of a run (--nginx-conf): what it says, and the files on disk
// its access logs name.
struct NginxConf {
    ConfLogs logs;
    ConfFiles files;
};

// Reads the configuration at `path` (every absolute path in it below `root`, when not
// null) into `conf.logs`, printing nothing: the filters must know its variables before
// the command line's filters are read, and its lines come after the scan's.
void read_run_conf(const char* path, const char* root, NginxConf& conf);

// The names a filter may give: the variables of the --format= text (when not null) and
// of the configuration's formats (when not null), each once, in that order.
[[nodiscard]] std::vector<std::string> run_variable_names(const char* format_text, const NginxConf* conf);

// Prints what the configuration read came to: its refusal (then false), or the
// includes that named no file, the access logs that name none (off, syslog, memory) or
// whose files are not there and, when verbose, every file, format and log. Then finds
// its files and binds the run's formats (the configuration's, then --format='s, which
// `settings` gets a copy of) to the union of their named fields (bind_run_formats).
[[nodiscard]] bool take_nginx_conf(NginxConf& conf, LoadSettings& settings);

// Every source in the order given, each loaded as it would load alone (a file, or a
// directory's log files), printing what it reads and its per-file lines, then one
// totals line for all of them ("INFO: Erfolgreich %lld Einträge insgesamt geladen." and,
// when verbose, the table figures), which a fatal end leaves out and which is printed
// only when at least one source could be listed. Adds into `totals`. Names and paths
// in messages are escaped when standard output is a terminal. Returns LOAD_COMPLETE,
// LOAD_INCOMPLETE or LOAD_FATAL. With `conf`, a file that is one of its logs' files (the
// same file, however named) is read by that log's format, and its format's INFO line
// (unless combined) stands before the file's own; every other file is read as
// `settings` says.
[[nodiscard]] LoadStatus load_sources(std::span<const char* const> sources, const LoadSettings& settings,
                                      LoadTotals& totals, const NginxConf* conf = nullptr);

// Sets the notice an interrupting signal prints from then on ("INFO: Abgebrochen (Signal
// <n>)", "; kein Export geschrieben" added for an export run): ready before anything is
// touched, since the handler can compose nothing. load_sources sets it for its run; a
// run whose export is written sets it again for what follows (the report files).
void prepare_interrupt_notices(bool export_run);

// 1 if the path's status can be read and it is a directory, else 0.
[[nodiscard]] int32_t is_directory(const char* path);

// 1 if a directory entry name is taken as a plain access log, else 0.
[[nodiscard]] int32_t is_log_file(std::string_view name);
