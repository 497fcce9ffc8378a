// What becomes of the lines of one chunk: each is parsed, tested against the filters
// once, counted, and, for an export, formatted as its CSV row, all in one pass over the
// chunk's bytes. Nothing is kept of a line but its counts and its row: the entries'
// views point into the chunk and die with it. Reads the filter set and the clock;
// prints nothing; safe on any thread that owns the ChunkWorker and the outcome.
#pragma once

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/byte_buffer.hpp"
#include "output/csv_row.hpp"
#include "output/report_count.hpp"
#include "parse/log_entry.hpp"
#include "parse/log_format.hpp"

// What every chunk of one load is asked for.
struct ChunkSettings {
    bool export_rows = false;  // format the passing entries' rows (the export's, in csv_export)
    bool keep_going = false;   // -k: a line with a line break that does not parse is passed over
    bool extended = false;     // -x: the rows of the extended export
    // The log_format of --format=, for the files no nginx configuration gives one; null:
    // combined, by parse_line_fields.
    std::shared_ptr<const LogFormat> format{};
    bool format_given = false;  // --format= was given (combined and main too)
    // The columns of the extended export after its fifteen: the named fields of the
    // format, by the variables' names, in the format's order.
    std::vector<std::string> extra_columns{};
    // Where the files have several formats (an nginx configuration's): a format that
    // lacks every extra column and every variable filtered on, for the lines read as
    // combined, whose rows then hold those columns empty; null: their entries have
    // none, as in a run of one format.
    std::shared_ptr<const LogFormat> combined_fields{};
    bool count_report = false;  // -r or --report=: the passing entries' values are counted
};

// Takes the text of --format= into `settings`: "combined" and "main" leave the lines to
// parse_line_fields (which reads main's forwarded-for field too); any other text is
// compiled here, once, its named fields become the extended export's extra columns and
// the filters recorded on variable names are bound to its elements (so it is taken
// after the filters are recorded). Returns the reason of a refusal
// (describe_format_refusal), or "" when the text was taken.
[[nodiscard]] std::string take_format_option(std::string_view text, ChunkSettings& settings);

// The names of the variables of a --format= text, each once, in the format's order;
// none for a text that is refused, and for combined and main (whose variables all
// fill columns, and which name no filter of their own).
[[nodiscard]] std::vector<std::string> format_variable_names(std::string_view text);

// The named fields of a run whose files have several formats: the extended export's
// extra columns become the union of the formats' named fields, in the order of
// `formats` (and within each, the format's), and each format's columns and the filters
// on variable names are bound to its elements; `settings.combined_fields` is set for
// the lines read as combined. Taken after the filters are recorded.
void bind_run_formats(std::span<const std::shared_ptr<LogFormat>> formats, ChunkSettings& settings);

// A thread's state across the chunks it works on: the time text of its current second,
// and the row writer's cache.
struct ChunkWorker {
    // The time text changes once a second; the row cache knows texts by their address,
    // so a new text goes into the other buffer and the cache forgets the old one.
    char timestamps[2][PARSING_TIMESTAMP_SIZE] = {};
    int32_t current = 0;
    time_t second = -1;
    CsvRowCache rows;
    FormatFields format_fields;  // the values of a line read by a --format= format
};

// What one chunk came to.
struct ChunkOutcome {
    int64_t lines = 0;                    // lines looked at (the bad one included)
    int64_t entries = 0;                  // lines that parsed, before the first bad one
    int64_t passed = 0;                   // of those, the ones that pass the filters
    int64_t skipped = 0;                  // -k: lines passed over because they did not parse
    int64_t first_skipped = 0;            // the first of them, counted from 1 among the chunk's lines; 0: none
    uint64_t nul_bytes = 0;               // NUL bytes passed over at the start of lines
    bool lines_after_last_entry = false;  // a line that is no entry follows the last entry
    ByteBuffer rows;                      // the passing entries' CSV rows, in line order
    size_t rows_size = 0;
    // The first line that did not parse; the chunk's work ends there. It points into
    // the chunk's text, or into bad_copy once the pipeline has kept it there.
    ParseOutcome bad_outcome = PARSE_OK;
    int32_t bad_element = LINE_MATCHES;  // PARSE_FORMAT_MISMATCH: the element where the line stopped fitting
    std::string_view bad_line;
    ByteBuffer bad_copy;
    bool bad_line_unterminated = false;  // the chunk's last piece, without a line break
    bool bad_line_cut_in_agent = false;  // unterminated, and its user agent has no closing quote
    size_t failed_bytes = 0;             // memory for the rows could not be had
    // The passing entries' values, with count_report (made on the chunk's first use: a
    // load without a report has thousands of outcomes). Mutable: the commit hands them
    // over to the run's counts, which may take their memory and leave emptied tables.
    mutable std::unique_ptr<ChunkCounts> counts;
};

// Parses, filters, counts and formats the lines of `text`, read by `format` (the
// file's; null: combined, by parse_line_fields); fills `outcome` anew (its row buffer
// is reused). `source_path` is NUL-terminated and outlives the rows' use. A run of NUL
// bytes at the start of a line is passed over (a line of them only, whole). With
// last_line_too_long the last line is bad whatever it holds. The work ends at the first
// bad line, or with keep_going at the first bad line without a line break (the last
// piece of a file, which only the commit can judge).
void work_on_chunk(std::string_view text, bool last_line_too_long, const char* source_path, const LogFormat* format,
                   const ChunkSettings& settings, ChunkWorker& worker, ChunkOutcome& outcome);
