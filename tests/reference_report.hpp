// The report counted the plain way: every passing entry, one at a time, into ordered
// maps without a bound, a chunk or a thread. The load's counting is held against it.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "output/report_tables.hpp"
#include "parse/log_entry.hpp"

namespace reference {

struct CountedRow {
    std::string value;
    int64_t count = 0;
    int64_t appearance = 0;  // the entry it first came with, from 0
    bool timed = false;
    int64_t first_seconds = 0;
    int64_t last_seconds = 0;
    int32_t statuses = 0;  // clients: distinct statuses
};

struct CountedReport {
    // Every value of each table, largest count first, ties by first appearance.
    std::array<std::vector<CountedRow>, REPORT_TABLES> tables;
    std::map<int64_t, std::array<int64_t, REPORT_CLASSES>> hours;  // by UTC hour
    int64_t undated = 0;
};

// The text a table counts of an entry: its field as logged; the status in decimal.
std::string table_value(const LogEntry& entry, int32_t kind);

CountedReport count_report(const std::vector<LogEntry>& entries);

// The chart of the hours: the window of at most 3660 days holding the most dated
// entries (the earliest of equals, found by trying every day that has entries as its
// start), by hour when the hours in it span less than 14 days, else by day; `unshown`
// gets the dated entries outside it.
ReportSeries series_of(const std::map<int64_t, std::array<int64_t, REPORT_CLASSES>>& hours, int64_t& unshown);

}  // namespace reference
