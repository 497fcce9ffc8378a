/*
 * Turns a Report into one self-contained German HTML page, built in a single string that the
 * append functions extend in page order. report_html sets that order: run, sources, filters,
 * chart, tables and last the clients' time lines, between a fixed head and tail. Short formatted
 * pieces go through appendf with its fixed buffer, and text of unknown length is appended directly
 * or through append_html_text. The chart first reduces the series to bars, then settles the step
 * and top of its scale, and only then draws, because grid and bars must divide by the same top.
 */
#include "output/report_html.hpp"

#include <algorithm>
#include <array>
#include <cstdarg>
#include <cstdio>
#include <span>
#include <string_view>
#include <vector>

#include "output/report_text.hpp"
#include "parse/utc_time.hpp"

// ---------------------------------------------------------------------------
// The page's own texts. Only these, the numbers and the times are written as they
// stand; everything else passes append_html_text.

namespace {

// The policy lets the page use inline styles and data: images and nothing else, so a script, a
// linked style sheet or a remote image added here would not load. The classes c0 to c4 set both
// fill and background because the chart's rects need the one and the legend's spans the other.
constexpr std::string_view PAGE_HEAD =
    "<!DOCTYPE html>\n"
    "<html lang=\"de\">\n<head>\n"
    "<meta charset=\"utf-8\">\n"
    "<meta http-equiv=\"Content-Security-Policy\" content=\"default-src 'none'; style-src 'unsafe-inline'; "
    "img-src data:\">\n"
    "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n"
    "<title>varnotek – Bericht</title>\n"
    "<style>\n"
    "body{font-family:sans-serif;margin:1.5em auto;max-width:1150px;padding:0 1em;color:#1a1a1a;background:#fff}\n"
    "h1{font-size:1.6em;margin:0 0 .6em}h2{font-size:1.25em;margin:1.6em 0 .5em;border-bottom:1px solid #ccc}\n"
    "pre,code{font-family:monospace;white-space:pre-wrap;word-break:break-all}\n"
    "pre{background:#f4f4f4;padding:.5em;margin:0}\n"
    "table{border-collapse:collapse;width:100%;font-size:.9em}\n"
    "th,td{border-bottom:1px solid #e0e0e0;padding:.2em .4em;text-align:left;vertical-align:top}\n"
    "th{background:#f0f0f0}td.n,th.n{text-align:right;white-space:nowrap}\n"
    "td.v{font-family:monospace;word-break:break-all}td.t{white-space:nowrap;font-family:monospace}\n"
    ".x{background:#ffe08a;color:#5a3b00;border-radius:2px}\n"
    ".note{color:#555}.warn{color:#8a1c00;margin:.2em 0;padding-left:1.2em}\n"
    "svg.chart{width:100%;height:auto;display:block}\n"
    "svg.chart text{font-size:11px;fill:#333}svg.chart .grid{stroke:#ddd;stroke-width:1}\n"
    "svg.chart .axis{stroke:#555;stroke-width:1}svg.chart rect{shape-rendering:crispEdges}\n"
    ".c0{fill:#2e7d32;background:#2e7d32}.c1{fill:#1565c0;background:#1565c0}"
    ".c2{fill:#ef6c00;background:#ef6c00}.c3{fill:#c62828;background:#c62828}"
    ".c4{fill:#757575;background:#757575}\n"
    ".legend span.k{display:inline-block;width:.9em;height:.9em;margin:0 .3em 0 1em;vertical-align:middle}\n"
    "td.lane{width:55%;padding:.35em .4em}svg.lane{width:100%;height:12px;display:block}\n"
    "svg.lane .track{fill:#eee}svg.lane .span{fill:#1565c0}\n"
    ".axisrow{display:flex;justify-content:space-between;font-weight:normal;font-family:monospace}\n"
    "</style>\n</head>\n<body>\n"
    "<h1>varnotek – Bericht</h1>\n";

constexpr std::string_view PAGE_TAIL = "</body>\n</html>\n";

// Indexed by a table's position in report.tables, so the order here must follow that array.
constexpr std::string_view TABLE_HEADINGS[REPORT_TABLES] = {"Clients (ip_address)", "Pfade (url_path)",
                                                            "User-Agents (user_agent)", "Status (status_code)",
                                                            "Methoden (method)"};
// Indexed like the counts of a bucket and the classes c0 to c4. Each label must stay a whole
// literal: append_bar and append_chart hand data() to %s, which reads up to the terminating zero.
constexpr std::string_view CLASS_LABELS[REPORT_CLASSES] = {"2xx", "3xx", "4xx", "5xx", "andere"};

// Geometry of the chart, in the units of its viewBox.
constexpr double CHART_WIDTH = 1100;
constexpr double CHART_HEIGHT = 320;
// The four PLOT_ values are margins, not coordinates: the plot runs from x 64 to 1100 - 12 = 1088
// and from y 12 to 320 - 40 = 280, which makes it 1024 wide and 268 high.
constexpr double PLOT_LEFT = 64;
constexpr double PLOT_RIGHT = 12;
constexpr double PLOT_TOP = 12;
constexpr double PLOT_BOTTOM = 40;
constexpr int64_t MAX_AXIS_LABELS = 12;
constexpr size_t MAX_CHART_BARS = 1000;
constexpr int32_t Y_TICKS = 4;

// Width of a client's time line, in the units of its viewBox, and its shortest bar, so
// that a client seen once still shows as a mark.
constexpr double LANE_WIDTH = 1000;
constexpr double LANE_MIN_BAR = 3;

void appendf(std::string& out, const char* format, ...) __attribute__((format(printf, 2, 3)));

void appendf(std::string& out, const char* format, ...)
{
    // Whatever formats to more than 255 bytes is cut off there without notice, so one call may
    // carry only short pieces whose length is bounded; longer markup has to be split over several
    // calls.
    char buffer[256];
    va_list arguments;
    va_start(arguments, format);
    int n = vsnprintf(buffer, sizeof buffer, format, arguments);
    va_end(arguments);
    if (n > 0)
        out.append(buffer, std::min(static_cast<size_t>(n), sizeof buffer - 1));
}

void append_count(std::string& out, int64_t value)
{
    appendf(out, "%lld", static_cast<long long>(value));
}

// A share of the passing entries, German style: "12,3 %".
void append_share(std::string& out, int64_t count, int64_t total)
{
    // With nothing passing there is no share to state, and the division below would have a zero
    // divisor.
    if (total <= 0) {
        out += "–";
        return;
    }
    // Works in rounded tenths of a percent so that the comma can be set by hand: 2 of 3 gives
    // 666.67 + 0.5, cut to 667, printed as "66,7 %".
    long long tenths = static_cast<long long>(static_cast<double>(count) * 1000.0 / static_cast<double>(total) + 0.5);
    appendf(out, "%lld,%lld %%", tenths / 10, tenths % 10);
}

// ---------------------------------------------------------------------------
// The run: command line, totals, sources, filters.

// A word of the command line as a shell would take it back: plain when it holds only
// characters no shell treats specially, else in single quotes.
bool is_plain_word(std::string_view word)
{
    // An empty word must be quoted: written plain it would vanish from the command line, while ''
    // keeps its place.
    if (word.empty())
        return false;
    for (char c : word) {
        bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                     std::string_view("_./=:,@%+-").find(c) != std::string_view::npos;
        if (!plain)
            return false;
    }
    return true;
}

std::string shell_word(std::string_view word)
{
    if (is_plain_word(word))
        return std::string(word);
    std::string quoted = "'";
    // Inside single quotes a shell treats only the quote itself specially, so that one closes the
    // quoting, adds an escaped quote and opens it again: it's becomes 'it'\''s'.
    for (char c : word) {
        if (c == '\'')
            quoted += "'\\''";
        else
            quoted += c;
    }
    quoted += '\'';
    return quoted;
}

void append_run(std::string& out, const Report& report)
{
    out += "<h2>Aufruf</h2>\n<pre>varnotek";
    for (const std::string& word : report.command_line) {
        out += ' ';
        // Shell quoting comes before HTML escaping: the other way round, the & and ; of an entity
        // would be judged as characters of the word and force quotes around it.
        append_html_text(out, shell_word(word));
    }
    out += "</pre>\n<p>Geladen: ";
    append_count(out, report.entries);
    out += " Einträge, ";
    append_count(out, report.passed);
    out += " entsprechen den Filtern.";
    if (report.undated > 0) {
        out += " Davon ";
        append_count(out, report.undated);
        out += " ohne gültigen Zeitpunkt (in keinem Balken des Diagramms).";
    }
    out += "</p>\n";
}

void append_sources(std::string& out, const std::vector<ReportSource>& sources)
{
    out += "<h2>Quellen</h2>\n";
    if (sources.empty()) {
        out += "<p class=\"note\">Keine Quelle gelesen.</p>\n";
        return;
    }
    out +=
        "<table>\n<thead><tr><th>Quelle</th><th class=\"n\">Einträge</th><th class=\"n\">entsprechen den "
        "Filtern</th></tr></thead>\n<tbody>\n";
    for (const ReportSource& source : sources) {
        out += "<tr><td class=\"v\">";
        append_html_text(out, source.path);
        out += "</td><td class=\"n\">";
        append_count(out, source.entries);
        out += "</td><td class=\"n\">";
        append_count(out, source.passed);
        out += "</td></tr>\n";
        if (source.warnings.empty())
            continue;
        out += "<tr><td colspan=\"3\"><ul class=\"warn\">";
        // The page shows at most REPORT_PAGE_WARNINGS messages per source, and the last list item
        // gives the number left out.
        size_t shown = std::min(source.warnings.size(), REPORT_PAGE_WARNINGS);
        for (size_t i = 0; i < shown; i++) {
            out += "<li><code>";
            append_html_text(out, source.warnings[i]);
            out += "</code></li>";
        }
        if (shown < source.warnings.size())
            appendf(out, "<li>… und %zu weitere Meldungen (alle in der JSON-Datei)</li>",
                    source.warnings.size() - shown);
        out += "</ul></td></tr>\n";
    }
    out += "</tbody>\n</table>\n";
}

void append_filters(std::string& out, const std::vector<std::string>& filters)
{
    out += "<h2>Filter</h2>\n";
    if (filters.empty()) {
        out += "<p class=\"note\">Keine Filter: alle Einträge zählen.</p>\n";
        return;
    }
    out += "<ul>\n";
    for (const std::string& filter : filters) {
        out += "<li><code>";
        append_html_text(out, filter);
        out += "</code></li>\n";
    }
    out += "</ul>\n";
}

// ---------------------------------------------------------------------------
// The chart: one bar per bucket, its status classes stacked from the bottom in their
// order, a grid of round counts, and labels at round hours or days.

// The smallest step of 1, 2 or 5 times a power of ten that reaches `largest` in
// Y_TICKS steps.
int64_t round_step(int64_t largest)
{
    // The count per step that is needed, rounded up and at least 1, so that the step is never 0.
    // For 130 entries it is 33, the loop passes 1 to 20 and stops at 50, and append_chart rounds
    // the top of the scale up to 150.
    int64_t wanted = std::max<int64_t>(1, (largest + Y_TICKS - 1) / Y_TICKS);
    for (int64_t power = 1;; power *= 10) {
        for (int64_t factor : {1, 2, 5})
            if (factor * power >= wanted)
                return factor * power;
        // Leaves before the next power could make factor * power overflow; the unrounded step then
        // serves.
        if (power > INT64_MAX / 100)
            return wanted;
    }
}

// Every how many buckets a label stands: hours at divisors of a day, then days; days in
// weeks and their doubles. At most MAX_AXIS_LABELS labels.
int64_t label_step(int64_t buckets, bool hourly)
{
    static constexpr int64_t HOUR_STEPS[] = {1, 2, 3, 6, 12, 24, 48, 72, 168, 336};
    static constexpr int64_t DAY_STEPS[] = {1, 2, 7, 14, 28};
    // Takes the first step whose label count, rounded up, fits: 100 hours give 17 labels at step 6
    // and 9 at step 12, so 12 is chosen; 90 days give 13 at step 7 and 7 at step 14, so 14 is.
    for (int64_t step : hourly ? std::span<const int64_t>(HOUR_STEPS) : std::span<const int64_t>(DAY_STEPS))
        if ((buckets + step - 1) / step <= MAX_AXIS_LABELS)
            return step;
    // Twice the last step of the matching list, where the search goes on by doubling.
    int64_t step = hourly ? 672 : 56;
    while ((buckets + step - 1) / step > MAX_AXIS_LABELS)
        step *= 2;
    return step;
}

// "MM-DD HH:00" for an hour, "YYYY-MM-DD" for a day: the start of the bucket.
std::string bucket_label(int64_t seconds, bool hourly)
{
    std::string instant = utc_text(seconds);  // "YYYY-MM-DDTHH:MM:SS+00:00"
    // The parts are cut relative to the T: "2024-05-01T13:00:00+00:00" gives "05-01 13:00" for an
    // hour. A text without a T is used whole.
    size_t t = instant.find('T');
    if (t == std::string::npos)
        return instant;
    if (!hourly)
        return instant.substr(0, t);
    return instant.substr(t - 5, 5) + " " + instant.substr(t + 1, 2) + ":00";
}

void append_y_grid(std::string& out, int64_t top, int64_t step, double plot_height)
{
    // Needs a step above 0 for the loop to end and a top above 0 for the division. SVG's y grows
    // downwards, so 0 lies at 280 and the top at 12; with a top of 40, the line for 10 is at 280 -
    // 67 = 213.
    for (int64_t value = 0; value <= top; value += step) {
        double y = PLOT_TOP + plot_height - static_cast<double>(value) / static_cast<double>(top) * plot_height;
        appendf(out, "<line class=\"grid\" x1=\"%.0f\" y1=\"%.2f\" x2=\"%.0f\" y2=\"%.2f\"/>", PLOT_LEFT, y,
                CHART_WIDTH - PLOT_RIGHT, y);
        appendf(out, "<text x=\"%.0f\" y=\"%.2f\" text-anchor=\"end\">%lld</text>\n", PLOT_LEFT - 6, y + 4,
                static_cast<long long>(value));
    }
}

// What the chart draws: the series' buckets, or, past MAX_CHART_BARS of them (a log
// whose times span years), runs of neighbouring buckets summed into one bar, so that
// the page stays small whatever times the log holds.
struct ChartBars {
    int64_t start_seconds = 0;
    int64_t bar_seconds = 3600;
    // Above 1 the bars are sums, which changes their tooltips and the way labels are placed.
    int64_t buckets_per_bar = 1;
    std::vector<std::array<int64_t, REPORT_CLASSES>> counts;
};

ChartBars chart_bars(const ReportSeries& series)
{
    ChartBars bars;
    bars.start_seconds = series.start_seconds;
    size_t buckets = series.counts.size();
    // Rounded up, so that the bars stay within MAX_CHART_BARS: 2500 buckets give 3 per bar and 834
    // bars, the last of them holding a single bucket.
    bars.buckets_per_bar = static_cast<int64_t>((buckets + MAX_CHART_BARS - 1) / MAX_CHART_BARS);
    // An empty series comes to 0 here, which would be a zero divisor two steps further on.
    bars.buckets_per_bar = std::max<int64_t>(bars.buckets_per_bar, 1);
    bars.bar_seconds = series.bucket_seconds * bars.buckets_per_bar;
    size_t per_bar = static_cast<size_t>(bars.buckets_per_bar);
    bars.counts.assign((buckets + per_bar - 1) / per_bar, {});
    for (size_t i = 0; i < buckets; i++)
        for (size_t c = 0; c < REPORT_CLASSES; c++)
            bars.counts[i / per_bar][c] += series.counts[i][c];
    return bars;
}

void append_bar(std::string& out, const ChartBars& bars, size_t index, double x, double width, int64_t top,
                double plot_height)
{
    const auto& counts = bars.counts[index];
    // An empty bar gets no group at all, and so no tooltip either.
    int64_t total = bucket_total(counts);
    if (total == 0)
        return;
    int64_t start = bars.start_seconds + static_cast<int64_t>(index) * bars.bar_seconds;
    out += "<g><title>";
    out += utc_text(start);
    // A summed bar names its last second as well, one before the next bar starts, so that
    // neighbouring ranges do not overlap.
    if (bars.buckets_per_bar > 1) {
        out += " bis ";
        out += utc_text(start + bars.bar_seconds - 1);
    }
    appendf(out, ": %lld", static_cast<long long>(total));
    for (int32_t c = 0; c < REPORT_CLASSES; c++)
        appendf(out, "%s%s %lld", c == 0 ? " (" : ", ", CLASS_LABELS[c].data(),
                static_cast<long long>(counts[static_cast<size_t>(c)]));
    out += ")</title>";
    // Stacks upwards by lowering `base` by each class's height before drawing, since a rect's y is
    // its upper edge. With a top of 40, counts of 20 and 10 are 134 and 67 high and start at y 146
    // and 79.
    double base = PLOT_TOP + plot_height;
    for (int32_t c = 0; c < REPORT_CLASSES; c++) {
        int64_t count = counts[static_cast<size_t>(c)];
        if (count == 0)
            continue;
        double height = static_cast<double>(count) / static_cast<double>(top) * plot_height;
        base -= height;
        appendf(out, "<rect class=\"c%d\" x=\"%.2f\" y=\"%.2f\" width=\"%.2f\" height=\"%.2f\"/>", c, x, base, width,
                height);
    }
    out += "</g>\n";
}

// Whether bar i carries a label: bars of one bucket at round hours or days; summed bars
// evenly.
bool labelled(const ChartBars& bars, int64_t i, bool hourly)
{
    int64_t count = static_cast<int64_t>(bars.counts.size());
    // Spaces the labels by bar number: 834 bars give a step of 70 and labels at 0, 70 up to 770,
    // twelve in all. The divisor is at least 1 because callers pass an `i` below the count.
    if (bars.buckets_per_bar > 1)
        return i % ((count + MAX_AXIS_LABELS - 1) / MAX_AXIS_LABELS) == 0;
    int64_t step = label_step(count, hourly);
    // Numbers the bar from the epoch instead of the chart's edge, so that labels fall on round
    // times: with a step of 6 hours and a start at 22:00, the first label is at i = 2, midnight.
    // Steps of 7 days land on Thursdays, as day 0 was one.
    int64_t absolute = floor_div(bars.start_seconds, bars.bar_seconds) + i;
    return (absolute % step + step) % step == 0;
}

void append_x_labels(std::string& out, const ChartBars& bars, double slot, bool hourly)
{
    double axis_y = CHART_HEIGHT - PLOT_BOTTOM;
    for (int64_t i = 0; i < static_cast<int64_t>(bars.counts.size()); i++) {
        if (!labelled(bars, i, hourly))
            continue;
        double x = PLOT_LEFT + static_cast<double>(i) * slot;
        appendf(out, "<line class=\"axis\" x1=\"%.2f\" y1=\"%.0f\" x2=\"%.2f\" y2=\"%.0f\"/>", x, axis_y, x,
                axis_y + 5);
        appendf(out, "<text x=\"%.2f\" y=\"%.0f\" text-anchor=\"middle\">%s</text>\n", x, axis_y + 18,
                bucket_label(bars.start_seconds + i * bars.bar_seconds, hourly).c_str());
    }
}

void append_chart(std::string& out, const ReportSeries& series)
{
    // The bucket's length alone decides between hours and days, for the heading, the note and the
    // labels.
    bool hourly = series.bucket_seconds < 86400;
    out += hourly ? "<h2>Einträge pro Stunde (UTC)</h2>\n" : "<h2>Einträge pro Tag (UTC)</h2>\n";
    ChartBars bars = chart_bars(series);
    int64_t largest = 0;
    for (const auto& counts : bars.counts)
        largest = std::max(largest, bucket_total(counts));
    // Must return before the drawing below: without bars the slot width would divide by zero, and
    // a largest of 0 would give a top of 0, by which grid and bars divide.
    if (bars.counts.empty() || largest == 0) {
        out += "<p class=\"note\">Keine Einträge mit Zeitpunkt.</p>\n";
        return;
    }
    if (bars.buckets_per_bar > 1)
        appendf(out, "<p class=\"note\">Mehr als %zu %s: je Balken %lld zusammengefasst.</p>\n", MAX_CHART_BARS,
                hourly ? "Stunden" : "Tage", static_cast<long long>(bars.buckets_per_bar));
    int64_t step = round_step(largest);
    // The largest bar rounded up to a whole step, so that the uppermost grid line is labelled and
    // no bar rises above it.
    int64_t top = (largest + step - 1) / step * step;
    double plot_width = CHART_WIDTH - PLOT_LEFT - PLOT_RIGHT;
    double plot_height = CHART_HEIGHT - PLOT_TOP - PLOT_BOTTOM;
    // 100 bars get slots of 10.24 units and are drawn 9.24 wide, half a unit in from the slot's
    // edge; 1000 bars get slots of 1.024, start at the edge and are drawn 1.524 wide.
    double slot = plot_width / static_cast<double>(bars.counts.size());
    // Wide bars stand apart; narrow ones overlap their neighbour a little, so that no
    // rounding of their edges leaves a white line between two of them.
    double gap = slot > 4 ? 1 : -0.5;
    appendf(out, "<svg class=\"chart\" xmlns=\"http://www.w3.org/2000/svg\" viewBox=\"0 0 %.0f %.0f\" role=\"img\">\n",
            CHART_WIDTH, CHART_HEIGHT);
    append_y_grid(out, top, step, plot_height);
    for (size_t i = 0; i < bars.counts.size(); i++)
        append_bar(out, bars, i, PLOT_LEFT + static_cast<double>(i) * slot + std::max(gap, 0.0) / 2, slot - gap, top,
                   plot_height);
    appendf(out, "<line class=\"axis\" x1=\"%.0f\" y1=\"%.0f\" x2=\"%.0f\" y2=\"%.0f\"/>\n", PLOT_LEFT,
            CHART_HEIGHT - PLOT_BOTTOM, CHART_WIDTH - PLOT_RIGHT, CHART_HEIGHT - PLOT_BOTTOM);
    append_x_labels(out, bars, slot, hourly);
    out += "</svg>\n<p class=\"legend\">";
    for (int32_t c = 0; c < REPORT_CLASSES; c++)
        appendf(out, "<span class=\"k c%d\"></span>%s", c, CLASS_LABELS[c].data());
    out += "</p>\n";
}

// ---------------------------------------------------------------------------
// The tables.

void append_instant_cell(std::string& out, const ReportRow& row, int64_t seconds)
{
    out += "<td class=\"t\">";
    // The seconds of an untimed row mean nothing and must not be printed as a time.
    out += row.timed ? utc_text(seconds) : std::string("–");
    out += "</td>";
}

void append_table_row(std::string& out, const ReportRow& row, size_t rank, int64_t passed, bool clients)
{
    appendf(out, "<tr><td class=\"n\">%zu</td><td class=\"v\">", rank);
    append_html_text(out, row.value);
    out += "</td><td class=\"n\">";
    // An error above 0 makes the count an upper bound; the share beside it is computed from the
    // same count and is one too, though it carries no mark.
    if (row.error > 0)
        out += "≤ ";
    append_count(out, row.count);
    out += "</td><td class=\"n\">";
    append_share(out, row.count, passed);
    out += "</td>";
    append_instant_cell(out, row, row.first_seconds);
    append_instant_cell(out, row, row.last_seconds);
    if (clients)
        appendf(out, "<td class=\"n\">%d</td>", row.distinct_statuses);
    out += "</tr>\n";
}

void append_table_note(std::string& out, const ReportTable& table, size_t shown)
{
    out += "<p class=\"note\">";
    // An approximate table knows only a lower bound of its distinct values, hence "mindestens";
    // otherwise the number is exact.
    if (table.approximate) {
        out += "Mehr verschiedene Werte, als exakt gezählt werden: mindestens ";
        append_count(out, table.distinct);
        out +=
            " verschiedene. Anzahlen mit ≤ sind obere Schranken; die wahre Anzahl liegt höchstens um die "
            "Schätzfehler darunter.";
    } else {
        append_count(out, table.distinct);
        out += " verschiedene Werte.";
    }
    // A negative count cast to size_t would become huge, so it is held at 0 before the comparison.
    if (shown < static_cast<size_t>(std::max<int64_t>(table.distinct, 0)))
        appendf(out, " Gezeigt: die %zu häufigsten.", shown);
    out += "</p>\n";
}

void append_table(std::string& out, const ReportTable& table, int32_t position, int64_t passed)
{
    bool clients = position == REPORT_CLIENTS;
    out += "<h2>";
    out += TABLE_HEADINGS[position];
    if (table.approximate)
        out += " – geschätzt";
    out += "</h2>\n";
    // Takes the rows from the front in the order given: they must come sorted by falling count for
    // the rank column and the words "die häufigsten" to hold.
    size_t shown = std::min(table.rows.size(), REPORT_PAGE_ROWS);
    append_table_note(out, table, shown);
    if (shown == 0) {
        out += "<p class=\"note\">Keine Einträge.</p>\n";
        return;
    }
    out +=
        "<table>\n<thead><tr><th class=\"n\">#</th><th>Wert</th><th class=\"n\">Anzahl</th><th "
        "class=\"n\">Anteil</th><th>Erster (UTC)</th><th>Letzter (UTC)</th>";
    if (clients)
        out += "<th class=\"n\">Statuscodes</th>";
    out += "</tr></thead>\n<tbody>\n";
    for (size_t i = 0; i < shown; i++)
        append_table_row(out, table.rows[i], i + 1, passed, clients);
    out += "</tbody>\n</table>\n";
}

// ---------------------------------------------------------------------------
// The clients' time lines: each from its first to its last passing entry, all on the
// axis from the earliest first to the latest last of those shown.

struct TimeAxis {
    int64_t from = 0;
    int64_t to = 0;
    // Tells an axis without timed rows from one that really starts and ends at second 0.
    bool any = false;
};

TimeAxis lane_axis(const std::vector<ReportRow>& rows, size_t shown)
{
    TimeAxis axis;
    for (size_t i = 0; i < shown; i++) {
        const ReportRow& row = rows[i];
        // An untimed row would otherwise pull the axis towards whatever its seconds hold.
        if (!row.timed)
            continue;
        axis.from = axis.any ? std::min(axis.from, row.first_seconds) : row.first_seconds;
        axis.to = axis.any ? std::max(axis.to, row.last_seconds) : row.last_seconds;
        axis.any = true;
    }
    return axis;
}

double lane_x(const TimeAxis& axis, int64_t seconds)
{
    // When all the instants shown are one and the same there is no length to divide by, and each
    // bar starts at the left edge.
    if (axis.to <= axis.from)
        return 0;
    // Maps onto 0 to 997 and not 1000, which leaves room for the shortest bar: a client seen once
    // at the very end is drawn from 997 to 1000.
    return static_cast<double>(seconds - axis.from) / static_cast<double>(axis.to - axis.from) *
           (LANE_WIDTH - LANE_MIN_BAR);
}

void append_lane(std::string& out, const ReportRow& row, const TimeAxis& axis)
{
    out += "<tr><td class=\"v\">";
    append_html_text(out, row.value);
    out += "</td><td class=\"lane\">";
    if (row.timed) {
        double from = lane_x(axis, row.first_seconds);
        // On an axis of 1000 seconds, a client seen from 250 to 750 starts at 249.25 and is 498.5
        // + 3 = 501.5 wide.
        double width = std::max(LANE_MIN_BAR, lane_x(axis, row.last_seconds) - from + LANE_MIN_BAR);
        // This comes to about 230 bytes with the widest numbers, close to appendf's limit of 255:
        // anything added here belongs in a call of its own. The viewBox is stretched to the cell's
        // width, so its units are not pixels.
        appendf(out,
                "<svg class=\"lane\" xmlns=\"http://www.w3.org/2000/svg\" viewBox=\"0 0 %.0f 12\" "
                "preserveAspectRatio=\"none\"><rect class=\"track\" x=\"0\" y=\"0\" width=\"%.0f\" height=\"12\"/>"
                "<rect class=\"span\" x=\"%.2f\" y=\"2\" width=\"%.2f\" height=\"8\"/></svg>",
                LANE_WIDTH, LANE_WIDTH, from, width);
    } else {
        out += "<span class=\"note\">ohne Zeitpunkt</span>";
    }
    out += "</td>";
    append_instant_cell(out, row, row.first_seconds);
    append_instant_cell(out, row, row.last_seconds);
    out += "</tr>\n";
}

void append_lanes(std::string& out, const ReportTable& clients)
{
    out += "<h2>Clients im Zeitverlauf (UTC)</h2>\n";
    // The same cut as in append_table, so the time lines show the same clients in the same order
    // as the clients' table.
    size_t shown = std::min(clients.rows.size(), REPORT_PAGE_ROWS);
    TimeAxis axis = lane_axis(clients.rows, shown);
    if (!axis.any) {
        out += "<p class=\"note\">Keine Clients mit Zeitpunkt.</p>\n";
        return;
    }
    appendf(out, "<p class=\"note\">Die %zu häufigsten Clients, jeder vom ersten bis zum letzten Eintrag.</p>\n",
            shown);
    out += "<table>\n<thead><tr><th>Client</th><th class=\"lane\"><div class=\"axisrow\"><span>";
    out += utc_text(axis.from);
    out += "</span><span>";
    // Halves the distance and not the sum, so that the two instants are never added together.
    out += utc_text(axis.from + (axis.to - axis.from) / 2);
    out += "</span><span>";
    out += utc_text(axis.to);
    out += "</span></div></th><th>Erster (UTC)</th><th>Letzter (UTC)</th></tr></thead>\n<tbody>\n";
    for (size_t i = 0; i < shown; i++)
        append_lane(out, clients.rows[i], axis);
    out += "</tbody>\n</table>\n";
}

}  // namespace

std::string report_html(const Report& report)
{
    std::string out(PAGE_HEAD);
    append_run(out, report);
    append_sources(out, report.sources);
    append_filters(out, report.filters);
    append_chart(out, report.series);
    // The passing entries are the total behind the shares of every table, so the shares of
    // different tables can be compared.
    for (int32_t t = 0; t < REPORT_TABLES; t++)
        append_table(out, report.tables[static_cast<size_t>(t)], t, report.passed);
    append_lanes(out, report.tables[REPORT_CLIENTS]);
    out += PAGE_TAIL;
    return out;
}
