// The report of a run as plain records: what the terminal report, the HTML page and the
// JSON file all show, filled once after loading from the counts of the passing entries.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

// The tables, in the order they are shown.
enum ReportTableKind : int32_t {
    REPORT_CLIENTS = 0,   // ip_address
    REPORT_URLS = 1,      // url_path
    REPORT_AGENTS = 2,    // user_agent
    REPORT_STATUSES = 3,  // status_code, as its decimal text
    REPORT_METHODS = 4,   // method
    REPORT_TABLES = 5,
};

// One value of a table. Text as logged (any byte), never escaped here: each writer
// escapes for its own medium.
struct ReportRow {
    std::string value;
    int64_t count = 0;
    // Counted past the table's exact bound: the true count lies in count - error .. count
    // (written "≤ count"); 0 for an exact count.
    int64_t error = 0;
    int64_t first_seconds = 0;      // UTC seconds of the value's first passing entry
    int64_t last_seconds = 0;       // and of its last; both NO_INSTANT-free: undated entries are not timed
    bool timed = false;             // first/last hold an instant
    int32_t distinct_statuses = 0;  // REPORT_CLIENTS only; 0 in the other tables
};

struct ReportTable {
    ReportTableKind kind = REPORT_CLIENTS;
    std::vector<ReportRow> rows;  // largest count first, ties by first appearance
    int64_t distinct = 0;         // distinct values seen (a lower bound when approximate)
    bool approximate = false;     // went past its exact bound: the heading says so
};

// Status classes of the chart's stacks.
enum ReportStatusClass : int32_t {
    CLASS_2XX = 0,
    CLASS_3XX = 1,
    CLASS_4XX = 2,
    CLASS_5XX = 3,
    CLASS_OTHER = 4,  // 1xx and anything else
    REPORT_CLASSES = 5,
};

// The entries of one bucket, all classes together.
[[nodiscard]] inline int64_t bucket_total(const std::array<int64_t, REPORT_CLASSES>& bucket)
{
    int64_t total = 0;
    for (int64_t count : bucket)
        total += count;
    return total;
}

// Entries per hour (UTC), or per day when the run spans more than 14 days, from the
// bucket of the first entry to the bucket of the last; empty buckets included.
struct ReportSeries {
    int64_t start_seconds = 0;      // UTC start of the first bucket
    int64_t bucket_seconds = 3600;  // 3600, or 86400
    std::vector<std::array<int64_t, REPORT_CLASSES>> counts;
    // Dated entries outside the drawn span: a forged year 0001 or 9999 line must not
    // stretch the chart over millions of buckets, so the chart keeps the span of at most
    // ten years that holds the most entries.
    int64_t unshown = 0;
};

// One source as the run read it.
struct ReportSource {
    std::string path;
    int64_t entries = 0;
    int64_t passed = 0;
    std::vector<std::string> warnings;  // the WARNING/ERROR lines the load printed for it, as printed
};

struct Report {
    std::vector<std::string> command_line;  // argv[1..], as given
    std::vector<std::string> filters;       // each filter argument as given
    std::vector<ReportSource> sources;
    int64_t entries = 0;                            // entries loaded
    int64_t passed = 0;                             // passing entries: what the tables count
    int64_t undated = 0;                            // passing entries whose time names no instant (in no chart bucket)
    std::array<ReportTable, REPORT_TABLES> tables;  // each holds its largest rows (at least 50, or --top's N)
    ReportSeries series;
};
