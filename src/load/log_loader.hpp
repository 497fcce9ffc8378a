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
#include <string_view>

#include "load/chunk_work.hpp"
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

// Every source in the order given, each loaded as it would load alone (a file, or a
// directory's log files), printing what it reads and its per-file lines, then one
// totals line for all of them ("INFO: Erfolgreich %lld Einträge insgesamt geladen." and,
// when verbose, the table figures), which a fatal end leaves out and which is printed
// only when at least one source could be listed. Adds into `totals`. Names and paths
// in messages are escaped when standard output is a terminal. Returns LOAD_COMPLETE,
// LOAD_INCOMPLETE or LOAD_FATAL.
[[nodiscard]] LoadStatus load_sources(std::span<const char* const> sources, const LoadSettings& settings,
                                      LoadTotals& totals);

// Sets the notice an interrupting signal prints from then on ("INFO: Abgebrochen (Signal
// <n>)", "; kein Export geschrieben" added for an export run): ready before anything is
// touched, since the handler can compose nothing. load_sources sets it for its run; a
// run whose export is written sets it again for what follows (the report files).
void prepare_interrupt_notices(bool export_run);

// 1 if the path's status can be read and it is a directory, else 0.
[[nodiscard]] int32_t is_directory(const char* path);

// 1 if a directory entry name is taken as a plain access log, else 0.
[[nodiscard]] int32_t is_log_file(std::string_view name);
