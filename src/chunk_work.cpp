#include "chunk_work.hpp"

#include <algorithm>
#include <cstring>

#include "filter_match.hpp"

namespace {

// The local time is the same for every line parsed within one second, so it is
// formatted once per second, not once per line.
const char* parsing_timestamp(ChunkWorker& worker)
{
    time_t now = time(nullptr);
    if (now != worker.second) {
        worker.current ^= 1;
        get_current_timestamp(worker.timestamps[worker.current], PARSING_TIMESTAMP_SIZE);
        worker.second = now;
        worker.rows.parsing_time = {};
    }
    return worker.timestamps[worker.current];
}

// Room for one more row; false when the memory cannot be had.
bool make_row_room(ChunkOutcome& outcome, size_t bound, size_t usual)
{
    if (outcome.rows.capacity - outcome.rows_size >= bound)
        return true;
    size_t wanted = std::max(outcome.rows_size + bound, usual);
    if (reserve_bytes(outcome.rows, wanted, outcome.rows_size))
        return true;
    outcome.failed_bytes = wanted;
    return false;
}

void add_row(ChunkOutcome& outcome, const LogEntry& entry, ChunkWorker& worker, size_t usual)
{
    size_t bound = csv_row_bound(entry, worker.rows);
    if (!make_row_room(outcome, bound, usual))
        return;
    char* at = outcome.rows.data + outcome.rows_size;
    outcome.rows_size += static_cast<size_t>(write_csv_row(at, entry, worker.rows) - at);
}

void reset_outcome(ChunkOutcome& outcome)
{
    outcome.lines = outcome.entries = outcome.passed = 0;
    outcome.rows_size = 0;
    outcome.bad_outcome = PARSE_OK;
    outcome.bad_line = {};
    outcome.bad_line_unterminated = false;
    outcome.failed_bytes = 0;
}

}  // namespace

void work_on_chunk(std::string_view text, const char* source_path, const ChunkSettings& settings,
                   ChunkWorker& worker, ChunkOutcome& outcome)
{
    reset_outcome(outcome);
    bool every_entry_passes = has_no_filters();
    // Rows are a little longer than their lines; a buffer of the chunk's size and a half
    // mostly takes them without growing.
    size_t usual_rows = text.size() + text.size() / 2 + 1;
    while (!text.empty() && outcome.failed_bytes == 0) {
        const char* newline = static_cast<const char*>(memchr(text.data(), '\n', text.size()));
        size_t length = newline == nullptr ? text.size() : static_cast<size_t>(newline - text.data()) + 1;
        std::string_view line = text.substr(0, length);
        text.remove_prefix(length);
        outcome.lines += 1;
        ParsedLine fields;
        ParseOutcome parsed = parse_line_fields(line, fields);
        if (parsed != PARSE_OK) {
            outcome.bad_outcome = parsed;
            outcome.bad_line = line;
            outcome.bad_line_unterminated = newline == nullptr;
            return;
        }
        LogEntry entry;
        make_entry(fields, source_path, parsing_timestamp(worker), entry);
        outcome.entries += 1;
        if (!every_entry_passes && passes_filter(entry) != 1)
            continue;
        outcome.passed += 1;
        if (settings.export_rows)
            add_row(outcome, entry, worker, usual_rows);
    }
}
