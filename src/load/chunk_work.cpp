#include "load/chunk_work.hpp"

#include <algorithm>
#include <cstring>

#include "filter/filter_match.hpp"
#include "filter/filter_set.hpp"
#include "output/read_time.hpp"
#include "parse/format_columns.hpp"
#include "parse/line_parser.hpp"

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

void add_row(ChunkOutcome& outcome, const LogEntry& entry, bool extended, ChunkWorker& worker, size_t usual)
{
    size_t bound = csv_row_bound(entry, worker.rows, extended);
    if (!make_row_room(outcome, bound, usual))
        return;
    char* at = outcome.rows.data + outcome.rows_size;
    outcome.rows_size += static_cast<size_t>(write_csv_row(at, entry, worker.rows, extended) - at);
}

void reset_outcome(ChunkOutcome& outcome)
{
    outcome.lines = outcome.entries = outcome.passed = 0;
    outcome.skipped = outcome.first_skipped = 0;
    outcome.nul_bytes = 0;
    outcome.lines_after_last_entry = false;
    outcome.rows_size = 0;
    outcome.bad_outcome = PARSE_OK;
    outcome.bad_element = LINE_MATCHES;
    outcome.bad_line = {};
    outcome.bad_line_unterminated = false;
    outcome.bad_line_cut_in_agent = false;
    outcome.failed_bytes = 0;
}

// A crash while nginx was writing leaves a hole of NUL bytes where the next line then
// starts; the line is read from its first other byte.
size_t leading_nuls(std::string_view line)
{
    size_t n = 0;
    while (n < line.size() && line[n] == '\0')
        n++;
    return n;
}

// A line without its line break whose user agent never closes is what a cut write
// leaves, even when it parses: the agent is only the part that was written.
bool agent_is_cut(std::string_view line, const ParsedLine& fields)
{
    const char* end = line.data() + line.size();
    const char* agent = fields.user_agent.data();  // the agent's first byte, also when it is empty
    return memchr(agent, '"', static_cast<size_t>(end - agent)) == nullptr;
}

void note_bad_line(ChunkOutcome& outcome, ParseOutcome parsed, std::string_view line, bool unterminated)
{
    outcome.bad_outcome = parsed;
    outcome.bad_line = line;
    outcome.bad_line_unterminated = unterminated;
    outcome.lines_after_last_entry = true;
}

void note_skipped_line(ChunkOutcome& outcome)
{
    outcome.skipped += 1;
    if (outcome.first_skipped == 0)
        outcome.first_skipped = outcome.lines;
    outcome.lines_after_last_entry = true;
}

// A line of another format: read by it, then its values into the combined fields.
ParseOutcome read_by_format(const LogFormat& format, std::string_view line, FormatFields& values, ParsedLine& fields,
                            int32_t& mismatch)
{
    LineVerdict verdict = read_log_line(format, line, values);
    mismatch = verdict.ok() ? fill_format_columns(values, fields) : verdict.mismatch;
    return mismatch == LINE_MATCHES ? PARSE_OK : PARSE_FORMAT_MISMATCH;
}

// The loop over the lines, made once for combined lines and once for another format,
// so that the combined reading does not ask for the format on every line.
template <bool BY_FORMAT>
void work_on_lines(std::string_view text, bool last_line_too_long, const char* source_path, const LogFormat* format,
                   const ChunkSettings& settings, ChunkWorker& worker, ChunkOutcome& outcome)
{
    bool every_entry_passes = has_no_filters();
    const LogFormat* combined_fields = settings.combined_fields.get();
    // Rows are a little longer than their lines; a buffer of the chunk's size and a half
    // mostly takes them without growing.
    size_t usual_rows = text.size() + text.size() / 2 + 1;
    while (!text.empty() && outcome.failed_bytes == 0) {
        const char* newline = static_cast<const char*>(memchr(text.data(), '\n', text.size()));
        size_t length = newline == nullptr ? text.size() : static_cast<size_t>(newline - text.data()) + 1;
        std::string_view line = text.substr(0, length);
        text.remove_prefix(length);
        bool unterminated = newline == nullptr;
        outcome.lines += 1;
        size_t nuls = leading_nuls(line);
        if (nuls > 0) {
            outcome.nul_bytes += nuls;
            line.remove_prefix(nuls);
            if (line.empty() || line == "\n") {
                outcome.lines_after_last_entry = true;
                continue;
            }
        }
        ParsedLine fields;
        ParseOutcome parsed;
        int32_t mismatch = LINE_MATCHES;
        if (text.empty() && last_line_too_long)
            parsed = PARSE_LINE_TOO_LONG;
        else if constexpr (BY_FORMAT)
            parsed = read_by_format(*format, line, worker.format_fields, fields, mismatch);
        else
            parsed = parse_line_fields(line, fields);
        if (parsed == PARSE_LINE_TOO_LONG)
            unterminated = false;  // its line break was read past
        if constexpr (!BY_FORMAT) {
            if (parsed == PARSE_OK && unterminated && agent_is_cut(line, fields)) {
                note_bad_line(outcome, PARSE_USER_AGENT_ERROR, line, true);
                outcome.bad_line_cut_in_agent = true;
                return;
            }
        }
        if (parsed != PARSE_OK) {
            if (settings.keep_going && !unterminated) {
                note_skipped_line(outcome);
                continue;
            }
            note_bad_line(outcome, parsed, line, unterminated);
            outcome.bad_element = mismatch;
            return;
        }
        LogEntry entry;
        make_entry(fields, source_path, nullptr, entry);
        if constexpr (BY_FORMAT) {
            entry.format = format;
            entry.format_values = worker.format_fields.values.data();
        } else {
            entry.format = combined_fields;
        }
        outcome.entries += 1;
        outcome.lines_after_last_entry = false;
        if (!every_entry_passes && passes_filter(entry) != 1)
            continue;
        outcome.passed += 1;
        if (settings.count_report)
            count_entry(*outcome.counts, entry);
        if (settings.export_rows) {
            // Only a row shows the time of reading: a line that is only counted needs no clock.
            entry.parsing_timestamp = parsing_timestamp(worker);
            add_row(outcome, entry, settings.extended, worker, usual_rows);
        }
    }
}

bool is_named_format(std::string_view text)
{
    return text == "combined" || text == "main";
}

}  // namespace

std::string take_format_option(std::string_view text, ChunkSettings& settings)
{
    settings.format_given = true;
    settings.format = nullptr;
    settings.extra_columns.clear();
    if (is_named_format(text))
        return {};
    auto format = std::make_shared<LogFormat>();
    FormatVerdict verdict = compile_log_format(text, *format);
    if (verdict.refusal != FORMAT_OK)
        return describe_format_refusal(verdict);
    format->extras = format_extras(*format);
    bind_run_formats({&format, 1}, settings);
    settings.format = std::move(format);
    return {};
}

void bind_run_formats(std::span<const std::shared_ptr<LogFormat>> formats, ChunkSettings& settings)
{
    std::vector<std::string>& columns = settings.extra_columns;
    columns.clear();
    for (const std::shared_ptr<LogFormat>& format : formats)
        for (const FormatExtra& extra : format->extras)
            if (std::find(columns.begin(), columns.end(), extra.name) == columns.end())
                columns.push_back(extra.name);
    for (const std::shared_ptr<LogFormat>& format : formats) {
        format->column_elements.assign(columns.size(), NO_ELEMENT);
        for (size_t i = 0; i < columns.size(); i++)
            for (const FormatExtra& extra : format->extras)
                if (extra.name == columns[i])
                    format->column_elements[i] = extra.element;
        format->filter_elements = named_filter_elements(*format);
    }
    settings.combined_fields = nullptr;
    if (columns.empty() && filters.named.empty())
        return;
    auto lacking = std::make_shared<LogFormat>();
    lacking->column_elements.assign(columns.size(), NO_ELEMENT);
    lacking->filter_elements.assign(filters.named.size(), NO_ELEMENT);
    settings.combined_fields = std::move(lacking);
}

std::vector<std::string> format_variable_names(std::string_view text)
{
    std::vector<std::string> names;
    LogFormat format;
    if (!is_named_format(text) && compile_log_format(text, format).refusal == FORMAT_OK)
        append_variable_names(format, names);
    return names;
}

void work_on_chunk(std::string_view text, bool last_line_too_long, const char* source_path, const LogFormat* format,
                   const ChunkSettings& settings, ChunkWorker& worker, ChunkOutcome& outcome)
{
    reset_outcome(outcome);
    if (settings.count_report) {
        if (outcome.counts == nullptr)
            outcome.counts = std::make_unique<ChunkCounts>();
        reset_counts(*outcome.counts);
    }
    if (format != nullptr)
        work_on_lines<true>(text, last_line_too_long, source_path, format, settings, worker, outcome);
    else
        work_on_lines<false>(text, last_line_too_long, source_path, format, settings, worker, outcome);
    if (settings.count_report)
        close_counts(*outcome.counts);
}
