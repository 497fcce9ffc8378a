/*
 * Builds the JSON text front to back in one growing string, with no tree in between. report_json
 * opens the outer object and hands each nested part to an append helper. The helpers put no comma
 * before or after what they write, so the caller sets the commas between members. Keys and fixed
 * words go out raw, while text taken from the report passes through append_json_string.
 */
#include "output/report_json.hpp"

#include <charconv>
#include <string_view>

#include "output/report_text.hpp"

namespace {

constexpr int32_t JSON_VERSION = 1;

// Both lists are indexed by a table's position in report.tables, so their order has to match the
// order there; a swapped entry would label one table's rows as another's.
constexpr std::string_view TABLE_NAMES[REPORT_TABLES] = {"clients", "urls", "agents", "statuses", "methods"};
constexpr std::string_view TABLE_FIELDS[REPORT_TABLES] = {"ip_address", "url_path", "user_agent", "status_code",
                                                          "method"};
// The position of a name is the index of its count inside each bucket, so this order must match
// that of the series' counts.
constexpr std::string_view CLASS_NAMES[REPORT_CLASSES] = {"2xx", "3xx", "4xx", "5xx", "other"};

void append_number(std::string& out, int64_t value)
{
    // The longest int64_t, -9223372036854775808, has 20 characters, so to_chars cannot run out of
    // room. It writes no terminating zero; the returned ptr marks the end.
    char digits[24];
    out.append(digits, std::to_chars(digits, digits + sizeof digits, value).ptr);
}

// "name": — every name is one of this file's own words.
void append_key(std::string& out, std::string_view name)
{
    out += '"';
    out += name;
    out += "\":";
}

void append_number_member(std::string& out, std::string_view name, int64_t value)
{
    append_key(out, name);
    append_number(out, value);
}

// "name":TEXT, and "name_hex":BYTES after it when the text is not well-formed UTF-8.
void append_text_member(std::string& out, std::string_view name, std::string_view text)
{
    append_key(out, name);
    // The string is written in either case. A true result means that bytes were replaced, so the
    // exact ones follow as hex.
    if (!append_json_string(out, text))
        return;
    out += ",\"";
    out += name;
    out += "_hex\":\"";
    append_hex(out, text);
    out += '"';
}

// An array element has no name to hang a hex member on, so the result of append_json_string is
// dropped and an ill-formed text appears with its replacements only. An empty list gives [].
void append_text_array(std::string& out, std::string_view name, const std::vector<std::string>& texts)
{
    append_key(out, name);
    out += '[';
    for (size_t i = 0; i < texts.size(); i++) {
        if (i > 0)
            out += ',';
        (void)append_json_string(out, texts[i]);
    }
    out += ']';
}

// Writes two members, the instant as text and as seconds. When timed is false both are null and
// the value of seconds is ignored, so the keys are present either way.
void append_instant_members(std::string& out, std::string_view name, bool timed, int64_t seconds)
{
    append_key(out, name);
    if (timed) {
        out += '"';
        out += utc_text(seconds);
        out += '"';
    } else {
        out += "null";
    }
    out += ',';
    append_key(out, std::string(name) + "_seconds");
    if (timed)
        append_number(out, seconds);
    else
        out += "null";
}

void append_sources(std::string& out, const std::vector<ReportSource>& sources)
{
    append_key(out, "sources");
    out += '[';
    for (size_t i = 0; i < sources.size(); i++) {
        const ReportSource& source = sources[i];
        // The comma goes before each element but the first, because JSON allows none after the
        // last.
        out += i > 0 ? ",\n{" : "\n{";
        append_text_member(out, "path", source.path);
        out += ',';
        append_number_member(out, "entries", source.entries);
        out += ',';
        append_number_member(out, "passed", source.passed);
        out += ',';
        append_text_array(out, "warnings", source.warnings);
        out += '}';
    }
    out += "]";
}

void append_row(std::string& out, const ReportRow& row, bool clients)
{
    out += '{';
    append_text_member(out, "value", row.value);
    out += ',';
    append_number_member(out, "count", row.count);
    out += ',';
    append_number_member(out, "error", row.error);
    out += ',';
    append_instant_members(out, "first", row.timed, row.first_seconds);
    out += ',';
    append_instant_members(out, "last", row.timed, row.last_seconds);
    if (clients) {
        out += ',';
        append_number_member(out, "distinct_statuses", row.distinct_statuses);
    }
    out += '}';
}

// The position, not table.kind, picks the names and decides whether the rows carry
// distinct_statuses.
void append_table(std::string& out, const ReportTable& table, int32_t position)
{
    out += "{";
    append_key(out, "table");
    out += '"';
    out += TABLE_NAMES[position];
    out += "\",";
    append_key(out, "field");
    out += '"';
    out += TABLE_FIELDS[position];
    out += "\",";
    append_number_member(out, "distinct", table.distinct);
    out += ',';
    append_key(out, "approximate");
    out += table.approximate ? "true" : "false";
    out += ',';
    append_key(out, "rows");
    out += '[';
    for (size_t i = 0; i < table.rows.size(); i++) {
        out += i > 0 ? ",\n" : "\n";
        append_row(out, table.rows[i], position == REPORT_CLIENTS);
    }
    out += "]}";
}

// A bucket carries no instant of its own: bucket i begins at start + i * bucket_seconds. With 3600
// and a start of 09:00, counts[2] covers the hour from 11:00.
void append_series(std::string& out, const ReportSeries& series)
{
    append_key(out, "series");
    out += '{';
    append_number_member(out, "bucket_seconds", series.bucket_seconds);
    out += ',';
    // Without buckets there is no start to tell, so a filled series plays the part of the timed
    // flag here.
    append_instant_members(out, "start", !series.counts.empty(), series.start_seconds);
    out += ',';
    append_key(out, "classes");
    out += '[';
    for (int32_t c = 0; c < REPORT_CLASSES; c++) {
        out += c > 0 ? ",\"" : "\"";
        out += CLASS_NAMES[c];
        out += '"';
    }
    out += "],";
    append_key(out, "counts");
    out += '[';
    for (size_t i = 0; i < series.counts.size(); i++) {
        out += i > 0 ? ",\n[" : "\n[";
        for (int32_t c = 0; c < REPORT_CLASSES; c++) {
            if (c > 0)
                out += ',';
            append_number(out, series.counts[i][static_cast<size_t>(c)]);
        }
        out += ']';
    }
    out += "]}";
}

}  // namespace

std::string report_json(const Report& report)
{
    std::string out = "{\"report\":\"varnotek\",";
    append_number_member(out, "version", JSON_VERSION);
    out += ",\n";
    append_text_array(out, "command_line", report.command_line);
    out += ",\n";
    append_text_array(out, "filters", report.filters);
    out += ",\n";
    append_sources(out, report.sources);
    out += ",\n";
    append_number_member(out, "entries", report.entries);
    out += ',';
    append_number_member(out, "passed", report.passed);
    out += ',';
    append_number_member(out, "undated", report.undated);
    out += ",\n";
    append_key(out, "tables");
    out += '[';
    for (int32_t t = 0; t < REPORT_TABLES; t++) {
        out += t > 0 ? ",\n" : "\n";
        append_table(out, report.tables[static_cast<size_t>(t)], t);
    }
    out += "],\n";
    append_series(out, report.series);
    out += "}\n";
    return out;
}
