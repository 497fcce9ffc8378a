// Finds the log files of a source path (a file or a directory) and loads them in one
// pass: every line of every chosen file is parsed, filtered, counted and, for an export,
// written, chunk by chunk through the pipeline, and committed here in source order with
// the per-file messages. Plain logs are read directly; compressed ones (gzip, xz, zstd,
// bzip2, told by their first bytes) through the decompressor as a stream; error logs
// are skipped. The counts it commits are total_entries (entry_table) and
// passed_entries below.
#pragma once

#include <cstdint>
#include <string_view>

#include "load/chunk_work.hpp"

// Entries of the run that pass the filters; written only by the loader's commit.
extern int64_t passed_entries;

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
    LOAD_UNLISTED = 3,    // load_source only: the directory could not be listed (its ERROR is printed)
};

// Loads one source and prints what it reads, its per-file lines and, for a directory,
// its file total; adds to total_entries and passed_entries. Names and paths in
// messages are escaped when standard output is a terminal.
[[nodiscard]] LoadStatus load_source(const char* path, const LoadSettings& settings);

// "INFO: Erfolgreich %lld Einträge insgesamt geladen." and, when verbose, the memory
// figures of the growth rule.
void print_load_totals();

// One source as a whole run's load: resets the counts, load_source, then the totals
// line, which an unreadable directory and a fatal end leave out. Never returns
// LOAD_UNLISTED (that is LOAD_INCOMPLETE here).
[[nodiscard]] LoadStatus load_log_file(const char* path, const LoadSettings& settings);

// 1 if the path's status can be read and it is a directory, else 0.
[[nodiscard]] int32_t is_directory(const char* path);

// 1 if a directory entry name is taken as a plain access log, else 0.
[[nodiscard]] int32_t is_log_file(std::string_view name);
