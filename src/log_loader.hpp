// Finds the log files of a source path (a file or a directory) and feeds every
// line of every chosen file to the parser, appending to the entry table. Plain logs are
// read directly; compressed ones (gzip, xz, zstd, bzip2, told by their first bytes)
// through the decompressor as a stream; error logs are skipped. With one thread every
// line is parsed here; with more, parallel_load reads and parses in chunks and this
// module commits them in source order with the same messages.
#pragma once

#include <cstdint>
#include <string_view>

// Loads a directory or a single file; resets total_entries first. Prints what it reads
// and the per-file and total counts; names and paths in messages are escaped when
// standard output is a terminal. Returns 1 when every chosen file was opened and read
// completely, 0 when the source or any of its log files could not be, or when a file's
// last line had no line break and did not parse (each such fault has printed its ERROR
// or WARNING line; that line was passed over). Any other line that does not parse ends
// the process.
[[nodiscard]] int32_t load_log_file(const char* path);

// What one source came to: complete as load_log_file returns it; listed 0 only for a
// directory that could not be opened (its ERROR line printed), else 1.
struct SourceLoad {
    int32_t complete;
    int32_t listed;
};

// One source of several: load_log_file without resetting total_entries (its entries
// are appended) and without the totals lines, which print_load_totals prints once
// after the last source. Ends the process where load_log_file does.
[[nodiscard]] SourceLoad load_source(const char* path);

// The totals line "INFO: Erfolgreich %d Einträge insgesamt geladen." with
// total_entries, and when verbose the table's memory in use.
void print_load_totals();

// 1 if the path's status can be read and it is a directory, else 0.
[[nodiscard]] int32_t is_directory(const char* path);

// 1 if a directory entry name is taken as a plain access log, else 0.
[[nodiscard]] int32_t is_log_file(std::string_view name);

// Read one file and print its INFO, fault and count lines. A file whose first bytes are
// a gzip, xz, zstd or bzip2 magic is decompressed as that format whatever its name;
// any other file is read as text by load_regular_file and as gzip by load_gz_file.
// Return 1 when it was opened and read (or decompressed) to its end without a fault
// and its last line was not cut short, else 0; bytes after the last compressed stream
// only print a WARNING.
[[nodiscard]] int32_t load_regular_file(const char* path);
[[nodiscard]] int32_t load_gz_file(const char* path);
