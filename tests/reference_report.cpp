/*
 * Counts entries into one table per kind plus class counts per hour, and turns such hour counts
 * into a chart series. count_report resolves each entry's time once, passes over the entries once
 * per table, then once more for the hours. series_of needs only the hours map: it adds the hours
 * up to days, picks a window of days, and then emits evenly spaced buckets, gaps included. Both
 * rely on floor_divide, so that negative times fall into the right hour and day.
 */
#include "reference_report.hpp"

#include <algorithm>
#include <cstring>
#include <optional>
#include <set>

#include "reference_time.hpp"

namespace reference {

namespace {

// Integer division truncates toward zero, so the quotient is lowered by one when there is a
// remainder and the signs differ. Second -1 divided by 3600 gives 0, corrected to hour -1; without
// that, hour 0 would also collect the hour before it. b must not be 0.
int64_t floor_divide(int64_t a, int64_t b)
{
    int64_t q = a / b;
    return (a % b != 0 && (a < 0) != (b < 0)) ? q - 1 : q;
}

int32_t class_of(int32_t status)
{
    if (status >= 200 && status < 300)
        return CLASS_2XX;
    if (status >= 300 && status < 400)
        return CLASS_3XX;
    if (status >= 400 && status < 500)
        return CLASS_4XX;
    if (status >= 500 && status < 600)
        return CLASS_5XX;
    // Everything outside 200 to 599 lands here, 101 as well as 0, so the classes of an hour add up
    // to all its entries.
    return CLASS_OTHER;
}

int64_t total(const std::array<int64_t, REPORT_CLASSES>& counts)
{
    int64_t sum = 0;
    for (int64_t c : counts)
        sum += c;
    return sum;
}

}  // namespace

std::string table_value(const LogEntry& entry, int32_t kind)
{
    switch (kind) {
    case REPORT_CLIENTS:
        return std::string(entry.ip_address);
    case REPORT_URLS:
        return std::string(entry.url_path);
    case REPORT_AGENTS:
        return std::string(entry.user_agent);
    case REPORT_STATUSES:
        return std::to_string(entry.status_code);
    default:
        // The bound ends the read at the array's end even when the method fills it without a NUL.
        return std::string(entry.method, strnlen(entry.method, sizeof entry.method));
    }
}

CountedReport count_report(const std::vector<LogEntry>& entries)
{
    CountedReport report;
    std::vector<std::optional<int64_t>> instants;
    // Parallel to entries: instants[i] belongs to entries[i], and is empty when the time gives no
    // instant.
    for (const LogEntry& entry : entries)
        instants.push_back(instant_of(entry.time));
    for (int32_t kind = 0; kind < REPORT_TABLES; kind++) {
        std::map<std::string, CountedRow> rows;
        std::map<std::string, std::set<int32_t>> statuses;
        for (size_t i = 0; i < entries.size(); i++) {
            const LogEntry& entry = entries[i];
            std::string value = table_value(entry, kind);
            // An existing row is left as it is, so value and appearance are set only by the first
            // entry with this value.
            auto [row, added] = rows.try_emplace(value);
            if (added) {
                row->second.value = value;
                row->second.appearance = static_cast<int64_t>(i);
            }
            row->second.count++;
            std::optional<int64_t> instant = instants[i];
            if (instant) {
                int64_t seconds = *instant;
                if (!row->second.timed || seconds < row->second.first_seconds)
                    row->second.first_seconds = seconds;
                if (!row->second.timed || seconds > row->second.last_seconds)
                    row->second.last_seconds = seconds;
                // Set after both comparisons, which read it to learn whether the row still holds
                // its initial zeros. Set earlier, a first time above 0 would never replace the 0
                // in first_seconds.
                row->second.timed = true;
            }
            if (kind == REPORT_CLIENTS) {
                statuses[value].insert(entry.status_code);
                row->second.statuses = static_cast<int32_t>(statuses[value].size());
            }
        }
        for (auto& [value, row] : rows)
            report.tables[kind].push_back(row);
        // Each entry gives a table one value, so no two of its rows share an appearance. The order
        // is therefore total, and std::sort not being stable cannot change the result.
        std::sort(report.tables[kind].begin(), report.tables[kind].end(), [](const CountedRow& a, const CountedRow& b) {
            return a.count != b.count ? a.count > b.count : a.appearance < b.appearance;
        });
    }
    for (size_t i = 0; i < entries.size(); i++) {
        if (!instants[i])
            report.undated++;
        else
            report.hours[floor_divide(*instants[i], 3600)][class_of(entries[i].status_code)]++;
    }
    return report;
}

ReportSeries series_of(const std::map<int64_t, std::array<int64_t, REPORT_CLASSES>>& hours, int64_t& unshown)
{
    ReportSeries series;
    unshown = 0;
    std::map<int64_t, int64_t> days;
    int64_t dated = 0;
    for (const auto& [hour, counts] : hours) {
        days[floor_divide(hour, 24)] += total(counts);
        dated += total(counts);
    }
    // Without any hours the series stays as constructed and unshown stays 0.
    if (days.empty())
        return series;
    int64_t best_start = 0;
    int64_t best_end = 0;
    // Below any possible sum, so the first day tried is always taken; the strict comparison
    // further down then keeps the earliest of equal windows.
    int64_t best = -1;
    for (const auto& [start, unused] : days) {
        int64_t inside = 0;
        int64_t end = start;
        for (const auto& [day, count] : days)
            if (day >= start && day < start + 3660) {
                inside += count;
                // Days come in ascending order, so this ends as the last day with entries inside
                // the window, not the window's limit. With days 0, 100 and 4000, the window from 0
                // ends at 100.
                end = day;
            }
        if (inside > best) {
            best = inside;
            best_start = start;
            best_end = end;
        }
    }
    unshown = dated - best;
    int64_t first_hour = 0;
    int64_t last_hour = 0;
    bool any = false;
    for (const auto& [hour, counts] : hours) {
        int64_t day = floor_divide(hour, 24);
        if (day < best_start || day > best_end)
            continue;
        if (!any)
            first_hour = hour;
        last_hour = hour;
        any = true;
    }
    // Hours 0 to 335 differ by 335 and give 336 hourly buckets; a last hour of 336 switches to
    // days.
    if (last_hour - first_hour < 14 * 24) {
        series.bucket_seconds = 3600;
        series.start_seconds = first_hour * 3600;
        for (int64_t hour = first_hour; hour <= last_hour; hour++) {
            auto found = hours.find(hour);
            series.counts.push_back(found == hours.end() ? std::array<int64_t, REPORT_CLASSES>{} : found->second);
        }
        return series;
    }
    series.bucket_seconds = 86400;
    // Daily buckets start at the day's hour 0, even when its first entry came later.
    series.start_seconds = best_start * 86400;
    for (int64_t day = best_start; day <= best_end; day++) {
        std::array<int64_t, REPORT_CLASSES> sum{};
        // Matches floor_divide for negative days too: day -1 covers hours -24 to -1.
        for (int64_t hour = day * 24; hour < day * 24 + 24; hour++) {
            auto found = hours.find(hour);
            if (found != hours.end())
                for (int32_t k = 0; k < REPORT_CLASSES; k++)
                    sum[k] += found->second[k];
        }
        series.counts.push_back(sum);
    }
    return series;
}

}  // namespace reference
