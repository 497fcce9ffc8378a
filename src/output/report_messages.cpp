/*
 * Composes the report as one German text: a line of totals, the tables cut to the wanted number of
 * rows, then a bar chart per hour or day. compose_report takes row limit, width, bar style and
 * escaping from a ReportLayout and asks nothing of the terminal itself. terminal_layout fills that
 * layout from standard output, and say_report joins the two and prints the result. Padding goes by
 * display columns, not bytes, because characters such as ≤ and the blocks take several bytes each.
 */
#include "output/report_messages.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "common/console.hpp"
#include "output/report_text.hpp"
#include "parse/utc_time.hpp"

namespace {

// The headings of the tables and the name of their value column, in the order of
// ReportTableKind.
constexpr const char* TABLE_TITLES[REPORT_TABLES] = {"Clients", "URL-Pfade", "User-Agents", "Statuscodes", "Methoden"};
constexpr const char* VALUE_TITLES[REPORT_TABLES] = {"Client", "URL-Pfad", "User-Agent", "Status", "Methode"};

// Untimed rows are padded to this width too, so the value column starts at the same place in each
// row.
constexpr size_t INSTANT_COLUMNS = 25;  // "2024-10-10T13:55:36+00:00"
constexpr const char NO_TIME[] = "-";

// Eighths of a block, from one eighth to seven: U+258F .. U+2589.
constexpr const char* EIGHTHS[8] = {"", "▏", "▎", "▍", "▌", "▋", "▊", "▉"};
constexpr char FULL_BLOCK[] = "█";

void pad_left(std::string& out, std::string_view text, size_t columns)
{
    size_t shown = display_columns(text);
    // Both numbers are unsigned, so the difference may be taken only when the text is narrower. A
    // wider text is written whole and pushes the rest of its line to the right.
    if (shown < columns)
        out.append(columns - shown, ' ');
    out.append(text);
}

void pad_right(std::string& out, std::string_view text, size_t columns)
{
    out.append(text);
    size_t shown = display_columns(text);
    if (shown < columns)
        out.append(columns - shown, ' ');
}

void append_value(std::string& out, std::string_view value, bool escaped)
{
    if (escaped)
        append_escaped(out, value);
    else
        out.append(value);
}

// A row with an error may be counted too high, so its count is shown as an upper bound: count 1200
// with error 30 gives "≤ 1.200".
std::string count_text(const ReportRow& row)
{
    return row.error > 0 ? "≤ " + grouped_number(row.count) : grouped_number(row.count);
}

// Measures only the rows that will be printed, so a wide count further down does not widen the
// column. The heading sets the least width, 6. The caller must keep shown within
// table.rows.size().
size_t count_columns(const ReportTable& table, size_t shown)
{
    size_t widest = std::string_view("Anzahl").size();
    for (size_t i = 0; i < shown; i++)
        widest = std::max(widest, display_columns(count_text(table.rows[i])));
    return widest;
}

// For an approximate table the number of distinct values is only a lower bound, hence "mindestens"
// before it, and the heading explains the ≤ mark.
std::string table_heading(const ReportTable& table, size_t shown)
{
    std::string heading = std::string(TABLE_TITLES[table.kind]) + " (Top " +
                          grouped_number(static_cast<int64_t>(shown)) + " von " +
                          (table.approximate ? "mindestens " : "") + grouped_number(table.distinct);
    if (table.approximate)
        heading += "; mehr Werte als exakt zählbar: mit ≤ markierte Anzahlen sind Obergrenzen";
    return heading + ")\n";
}

void append_table(std::string& out, const ReportTable& table, const ReportLayout& layout)
{
    // A negative row limit counts as 0; cast directly to size_t, -1 would become a huge number and
    // show every row. With 0 the heading and the column titles still appear.
    size_t shown = std::min(table.rows.size(), static_cast<size_t>(std::max(layout.rows, 0)));
    out += "\n";
    out += table_heading(table, shown);
    size_t counts = count_columns(table, shown);
    bool clients = table.kind == REPORT_CLIENTS;
    out += "  ";
    pad_left(out, "Anzahl", counts);
    if (clients) {
        out += "  Status  ";
        pad_right(out, "Erster Eintrag", INSTANT_COLUMNS);
        out += "  ";
        pad_right(out, "Letzter Eintrag", INSTANT_COLUMNS);
    }
    out += "  ";
    out += VALUE_TITLES[table.kind];
    out += "\n";
    for (size_t i = 0; i < shown; i++) {
        const ReportRow& row = table.rows[i];
        out += "  ";
        pad_left(out, count_text(row), counts);
        if (clients) {
            out += "  ";
            // 6 is the width of the heading "Status".
            pad_left(out, grouped_number(row.distinct_statuses), 6);
            out += "  ";
            pad_right(out, row.timed ? utc_text(row.first_seconds) : NO_TIME, INSTANT_COLUMNS);
            out += "  ";
            pad_right(out, row.timed ? utc_text(row.last_seconds) : NO_TIME, INSTANT_COLUMNS);
        }
        // The value comes last and unpadded, so its length, which has no limit here, cannot
        // disturb another column.
        out += "  ";
        append_value(out, row.value, layout.escaped);
        out += "\n";
    }
}

// The hour is the number of whole hours since 1970 less those of the whole days. For 93600 that is
// 26 - 1 * 24 = 2, so "1970-01-02 02:00". Rounding down keeps instants before 1970 right: -3600
// gives day -1 and hour -1 + 24 = 23.
std::string bucket_label(int64_t seconds, bool hourly)
{
    CivilDate date = civil_from_days(floor_div(seconds, 86400));
    char text[32];
    if (hourly)
        snprintf(text, sizeof text, "%04lld-%02lld-%02lld %02lld:00", static_cast<long long>(date.year),
                 static_cast<long long>(date.month), static_cast<long long>(date.day),
                 static_cast<long long>(floor_div(seconds, 3600) - floor_div(seconds, 86400) * 24));
    else
        snprintf(text, sizeof text, "%04lld-%02lld-%02lld", static_cast<long long>(date.year),
                 static_cast<long long>(date.month), static_cast<long long>(date.day));
    return text;
}

void append_chart(std::string& out, const Report& report, const ReportLayout& layout)
{
    const ReportSeries& series = report.series;
    bool hourly = series.bucket_seconds == 3600;
    out += "\n";
    out += hourly ? "Einträge pro Stunde (UTC)\n" : "Einträge pro Tag (UTC, Zeitraum über 14 Tage)\n";
    int64_t most = 0;
    for (const auto& bucket : series.counts)
        most = std::max(most, bucket_total(bucket));
    // Labels are plain ASCII of one length, 16 characters by the hour and 10 by the day for
    // four-digit years, so the first stands for all.
    size_t label_columns = bucket_label(series.start_seconds, hourly).size();
    size_t figure_columns = grouped_number(most).size();
    // The label, two blanks, the bar, two blanks, the count; the last column stays free.
    size_t used = label_columns + 2 + 2 + figure_columns + 1;
    // With 80 columns, hourly labels and a largest count of 12.345, used is 16 + 2 + 2 + 6 + 1 =
    // 27 and leaves 53 for the bar. On a narrower terminal the unsigned difference would wrap, so
    // the bar gets one column instead.
    size_t width = layout.columns > used ? layout.columns - used : 1;
    for (size_t i = 0; i < series.counts.size(); i++) {
        int64_t start = series.start_seconds + static_cast<int64_t>(i) * series.bucket_seconds;
        int64_t total = bucket_total(series.counts[i]);
        out += bucket_label(start, hourly);
        out += "  ";
        std::string bar = chart_bar(total, most, width, layout.blocks);
        pad_right(out, bar, width);
        out += "  ";
        pad_left(out, grouped_number(total), figure_columns);
        out += "\n";
    }
    if (report.undated > 0)
        out += "  " + grouped_number(report.undated) + " Einträge ohne gültige Zeit, in keinem Balken\n";
    if (series.unshown > 0)
        out += "  " + grouped_number(series.unshown) +
               " Einträge außerhalb des gezeigten Zeitraums (höchstens 10 Jahre, die mit den meisten Einträgen)\n";
}

}  // namespace

std::string grouped_number(int64_t value)
{
    // The lowest int64_t has no positive counterpart, so 1 is added before the negation and again
    // afterwards in unsigned arithmetic: -1234 becomes 1233, then 1234.
    std::string digits = std::to_string(value < 0 ? -(value + 1) + uint64_t{1} : static_cast<uint64_t>(value));
    std::string out = value < 0 ? "-" : "";
    for (size_t i = 0; i < digits.size(); i++) {
        // A dot stands wherever the digits still to come are a multiple of three: in 1234567
        // before the 2 and the 5. The test for i keeps 123 from starting with a dot.
        if (i > 0 && (digits.size() - i) % 3 == 0)
            out += '.';
        out += digits[i];
    }
    return out;
}

// Measures the bar in eighths of a column with blocks, in whole columns without. Count 5 of 16 at
// width 10 gives 0.3125 * 80 = 25 eighths, three full blocks and one eighth; without blocks it
// gives three # signs.
std::string chart_bar(int64_t count, int64_t most, size_t width, bool blocks)
{
    if (count <= 0 || most <= 0 || width == 0)
        return {};
    int64_t steps_per_column = blocks ? 8 : 1;
    int64_t steps_max = static_cast<int64_t>(width) * steps_per_column;
    // In floating point: a count near 2^63 times a wide terminal must not overflow.
    double share = static_cast<double>(count) / static_cast<double>(most);
    int64_t steps = std::llround(share * static_cast<double>(steps_max));
    // A small count that rounds to 0 still gets one step, so it stays distinct from an empty
    // bucket.
    steps = std::clamp<int64_t>(steps, 1, steps_max);
    if (!blocks)
        return std::string(static_cast<size_t>(steps), '#');
    std::string bar;
    for (int64_t i = 0; i < steps / 8; i++)
        bar += FULL_BLOCK;
    bar += EIGHTHS[steps % 8];
    return bar;
}

std::string compose_report(const Report& report, const ReportLayout& layout)
{
    std::string out = "Bericht: " + grouped_number(report.passed) + " von " + grouped_number(report.entries) +
                      " Einträgen entsprechen den Filtern; Zeiten in UTC\n";
    if (report.passed == 0)
        return out;
    for (const ReportTable& table : report.tables)
        append_table(out, table, layout);
    // Undated entries alone also bring the chart section, then without bars, because their number
    // is told there.
    if (!report.series.counts.empty() || report.undated > 0)
        append_chart(out, report, layout);
    return out;
}

ReportLayout terminal_layout(int32_t rows)
{
    ReportLayout layout;
    layout.rows = rows;
    size_t columns = stdout_columns();
    layout.columns = columns == 0 ? DEFAULT_COLUMNS : columns;
    // Without both a terminal and a UTF-8 locale the bars are drawn with # signs.
    layout.blocks = stdout_is_terminal && locale_is_utf8();
    layout.escaped = stdout_is_terminal;
    return layout;
}

void say_report(const Report& report, int32_t rows)
{
    std::string text = compose_report(report, terminal_layout(rows));
    say("\n");
    say_bytes(text);
}
