// The messages that end a load without a result: a line of the wrong format, memory
// that could not be had, and the end of such a run. Their texts are output that
// scripts and the manual know, pinned by the tests and man/varnotek.1.
#pragma once

#include <cstddef>
#include <string_view>

#include "parse/log_entry.hpp"

// How much of a bad line its format error shows; the rest stands as "…".
constexpr size_t ECHO_BYTES_MAX = 65536;

// Prints the format-error message of `outcome` (not PARSE_OK) with the whole line, escaped
// on a terminal (see print_log_line). The run then ends (the caller's part).
void print_format_error(ParseOutcome outcome, std::string_view line);

// Prints "ERROR: Kein Speicher für weitere <bytes> Bytes Logtext!".
void print_memory_exhausted(size_t bytes);

// The end of a run that cannot go on: the DEBUG line when verbose, then the release
// line of the table figures (cleanup_memory).
void print_fatal_end();
