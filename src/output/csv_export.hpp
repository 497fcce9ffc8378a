// The export file of a run: the CSV timeline (rows from csv_row) written while the logs
// load, which appears under its final name only once it has been written completely; a
// terminating signal while it is written removes the partial file. Owns the run's one
// export (process-wide): its hidden temporary file and signal guard, held rows, the prompt.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include <sys/types.h>

// The limits of the export's name, in characters before ".csv", the terminator not
// counted. Two limits for one name, side by side because they differ on purpose: each
// is output the tests pin, a name given with -e keeping 89 characters
// (tests/command_line_test.cpp, e2e_export_test.cpp, differential_test.cpp, and
// man/varnotek.1) and a word typed at the prompt 90 (e2e_export_test.cpp, "prompt word
// cut to 90"). One limit for both would change the file a run writes.
constexpr size_t EXPORT_NAME_MAX = 89;  // -e NAME, cut by the command line
constexpr size_t PROMPT_NAME_MAX = 90;  // the word read at the prompt

// The export of a run, written while the logs load, in four steps:
//   begin_export before loading; export_rows with each committed chunk's rows, in
//   load order; then, after loading, settle_export_name and finish_export with the
//   name it settled, or abandon_export when the run ends without an export (a line
//   that does not parse).
// The file is <base_name>.csv, base_name cut to PROMPT_NAME_MAX characters; a name that
// ends in .csv (names_csv_file) is the file's name as it stands. Its data go
// to a hidden temporary file in the same directory, created by begin_export when the
// name is given (so a terminating signal from then on removes it), and renamed over the
// final name only after every write and the close succeeded, so an earlier file of that
// name survives any failure. Without a name the rows are held in memory (nothing is
// written anywhere before the name is known) and settle_export_name asks for one word
// of at most PROMPT_NAME_MAX characters on standard input. Main thread only; one export
// per run.

// 1 when `name` ends in ".csv", in any case of its letters, after at least one other
// character: such a name is taken as the file's whole name, so "report.csv" is not made
// "report.csv.csv" and "report.CSV" stays as typed. ".csv" alone is no such name.
[[nodiscard]] int32_t names_csv_file(std::string_view name);

// Prepares the export and writes the header, the extended one for -x (with the named
// fields of the log format, `extra_columns`, after its fifteen). With a name the
// file is made here, before loading: when that fails (the directory missing or not
// writable, a directory of the final name) it prints "ERROR: Kann Datei '<name>' nicht
// erstellen: <strerror>" and returns 0, the export over; else 1. Without a name it
// prints nothing and returns 1 (the file is made by finish_export).
[[nodiscard]] int32_t begin_export(const char* base_name, bool extended = false,
                                   std::span<const std::string> extra_columns = {});

// Writes (or holds) the rows of one chunk. After a write failure nothing more is
// written and the first failure is kept for finish_export. Returns 0 only when rows to
// be held could not get memory (the run then ends with the memory ERROR), else 1.
[[nodiscard]] int32_t export_rows(std::string_view rows);

// The export's file name, "<base_name>.csv": the one begun with, or else asked for on
// standard input (the prompt, then one word). Returns it, owned by the export and valid
// until the next begin_export; or nullptr after the ERROR line at end of input (the
// export is then over, and its held rows dropped). Asks once: called again, it returns
// the name it settled.
[[nodiscard]] const char* settle_export_name();

// Prints "\nINFO: Schreibe Datei <file_name>...", writes held rows, closes and renames
// onto file_name, the name settle_export_name returned; then the success line and the
// count line of `rows` exported, or one ERROR line (file not creatable, with the reason;
// write failure).
// Returns 1 when the file was written completely, else 0 (also, printing nothing, for
// a null file_name or an export that is over).
[[nodiscard]] int32_t finish_export(const char* file_name, int64_t rows);

// Removes the temporary file and drops held rows; prints nothing.
void abandon_export();

// 1 when the file with this device and inode is the export's own temporary file, so
// that a directory walk of the export's directory passes it over; else 0.
[[nodiscard]] int32_t is_export_temp_file(dev_t device, ino_t inode);
