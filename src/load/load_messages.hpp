// Every text the load prints: per file, per directory, the totals, and the lines that
// end a load without a result. These texts are the tool's output contract, pinned by
// the tests and man/varnotek.1: change them together. Each is one message, printed
// through the console (standard output; see say); names and paths are escaped when
// standard output is a terminal. The DEBUG lines print only when verbose.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "input/decompress.hpp"
#include "load/nginx_conf_logs.hpp"
#include "parse/log_entry.hpp"
#include "parse/log_format.hpp"

// How much of a bad line its format error shows; the rest stands as "…".
constexpr size_t ECHO_BYTES_MAX = 65536;

// ---------------------------------------------------------------------------
// A file.

void say_file_start(const char* path, bool compressed);  // "INFO: Lade Datei: …" / "INFO: Dekomprimiere Datei: …"
void say_open_failed(const char* path);
void say_read_failed(const char* path, int error);
// The ERROR line of a decompression fault.
void say_decompress_fault(const char* path, DecompressFormat format, DecompressStatus status);
void say_trailing_data(const char* path, DecompressFormat format);
void say_truncated_while_read(const char* path, uint64_t bytes_read, uint64_t size_at_open);
void say_last_line_cut(const char* path);
void say_lines_skipped(const char* path, int64_t skipped, int64_t first_skipped);
void say_nul_bytes_skipped(const char* path, uint64_t nul_bytes);
// The file's count line, whose indent tells a plain file ("  -> ") from a compressed one
// (" -> ").
void say_file_count(int64_t entries, bool compressed);
// Where a line that ends the run stands, and how to read past it.
void say_bad_line_position(int64_t line, const char* path);

// Before the lines of a file read by a format of the nginx configuration (not combined):
// "INFO: Log-Format '<name>' (<conf file>:<line>)".
void say_file_format(const std::string& name, const std::string& conf_file, int32_t line);

// ---------------------------------------------------------------------------
// The nginx configuration (--nginx-conf).

// The WARNINGs of the includes that named no file, then "ERROR: nginx-Konfiguration
// <file>, Zeile <n>: <reason>".
void print_conf_refusal(const ConfLogs& logs);

// What a configuration that was read came to, in this order: a DEBUG line per file read;
// the WARNING "nginx-Konfiguration: '<pattern>' (aus <file>:<line>) passt auf keine
// Datei" of each include that named none; a DEBUG line per format; per access_log
// a DEBUG line, or for one that names no file (off, syslog:, memory:) an INFO line of
// its place; a DEBUG line per http and server block naming the logs it writes; then the
// WARNING of each file log whose path names no file.
void print_conf_logs(const ConfLogs& logs, const ConfFiles& files);

// ---------------------------------------------------------------------------
// A source and the run.

void say_single_file_found(const char* path);  // DEBUG
void say_directory_found(const char* path);    // DEBUG, two lines
void say_directory_unlisted(const char* path);
void say_dots_skipped(const char* name);
void say_error_log_skipped(const char* name);  // the WARNING and its INFO line
void say_not_regular_skipped(const char* name);
// Why an entry that no WARNING names was passed over.
enum PassedOverReason { PASSED_OVER_NO_LOG_NAME, PASSED_OVER_HIDDEN };
void say_entry_passed_over(const char* name, PassedOverReason reason);  // DEBUG
// A file whose first line is an export's header; `name` is the entry's name in a
// directory, the path of a file named as a source.
void say_own_export_skipped(const char* name);
void say_directory_total(int32_t files);
void say_no_logs_in_directory();  // the WARNING and its tip
void say_load_total(int64_t entries);

// ---------------------------------------------------------------------------
// The end of a load without a result.

// The line standard error gets when a terminating signal ends the run:
// "INFO: Abgebrochen (Signal <n>)", with "; kein Export geschrieben" in an export run.
// Composed before loading; the signal's handler only writes it.
[[nodiscard]] std::string interrupt_notice(int signal_number, bool export_run);

// Prints the format-error message of `outcome` (not PARSE_OK) with the whole line, escaped
// on a terminal (see print_log_line). The run then ends (the caller's part).
void print_format_error(ParseOutcome outcome, std::string_view line);

// The format error of a line that does not fit the format given with --format=:
// "ERROR: Unerwartetes Log-Format. Die Zeile passt nicht zu --format.", then "Der Fehler
// ist bei <place> aufgetreten." (the element `element` of `format`: $name, or its
// literal text in quotes; past its last element "Text nach dem Ende des Formats"), then
// the line as print_format_error shows it.
void print_format_mismatch(const LogFormat& format, int32_t element, std::string_view line);

// After the -k hint of a combined format error when no --format= was given:
// "INFO: Anderes log_format? --format='<Text aus nginx.conf>' liest es".
void say_other_format_hint();

// Prints "ERROR: Kein Speicher für weitere <bytes> Bytes Logtext!".
void print_memory_exhausted(size_t bytes);

// The end of a run that cannot go on: the DEBUG line when verbose, then the release
// line of the table figures (cleanup_memory).
void print_fatal_end();
