// The counts behind the report: each chunk's passing entries are counted into the
// chunk's own tables on the thread that works on it (bounded by its lines), and the
// calling thread hands the chunks over in load order to the run's tables, which hold
// every value exactly up to their bound and the heaviest ones beyond it. The run's
// tables are split by hash into a fixed number of shards, each merged chunk after chunk
// in load order, by threads of their own when the run has more than one; the split
// does not depend on the thread count, so neither do the tables.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "output/report_tables.hpp"
#include "parse/log_entry.hpp"

// Where exact counting ends, per table: past either bound a table keeps the heaviest
// values and counts the others with a bounded error. Parameters, so that tests can
// cross them with small inputs.
struct CountBounds {
    int64_t values = 1000000;
    int64_t text_bytes = int64_t{32} << 20;
};

// The run's tables: each of the five split into COUNT_SHARDS shards by hash.
constexpr int32_t COUNT_SHARDS = 8;

// One value of a table, its text in the table's arena. 56 bytes: a table at its bound
// holds a million of them.
struct CountedValue {
    int64_t count = 0;
    int64_t error = 0;          // the count may be this much too high
    int64_t first_seconds = 0;  // NO_INSTANT until a dated entry is counted
    int64_t last_seconds = 0;
    // First appearance: the chunk's place in the load << APPEARANCE_LINE_BITS | the
    // value's place among the chunk's values.
    uint64_t appearance = 0;
    uint32_t text_at = 0;
    uint32_t hash = 0;
    int32_t first_status = 0;  // the status of its first entry (clients)
    uint16_t text_size = 0;    // URL_PATH_MAX at most
    uint16_t statuses = 0;     // distinct statuses (clients), held at 65535
};
static_assert(sizeof(CountedValue) == 56);
static_assert(URL_PATH_MAX <= UINT16_MAX && USER_AGENT_MAX <= UINT16_MAX, "a value's size fits text_size");

// A chunk holds whole lines of about a megabyte and a line of 16 MiB at most: its values
// are far fewer than 2^24. The chunk's place has the 40 bits above (a trillion chunks).
constexpr int32_t APPEARANCE_LINE_BITS = 24;

// Values with their counts, in the order of their first appearance, found by an
// open-addressing index; a client's statuses beyond its first are kept as pairs.
struct ValueTable {
    std::vector<CountedValue> values;
    std::string text;
    std::vector<uint64_t> index;  // (hash << 32) | (position + 1); 0: empty
    std::vector<uint64_t> pairs;  // ((position + 1) << 32) | status; 0: empty
    size_t pair_count = 0;
    bool with_statuses = false;
    // A chunk's positions grouped by shard (close_counts), so that each merge thread
    // reads only its own: shard s has by_shard[shard_starts[s] .. shard_starts[s + 1]).
    std::vector<uint32_t> by_shard;
    std::array<uint32_t, COUNT_SHARDS + 1> shard_starts{};
    // The statuses' pairs grouped the same way, so that no merge thread walks all of them.
    std::vector<uint64_t> pairs_by_shard;
    std::array<uint32_t, COUNT_SHARDS + 1> pair_starts{};
};

// The top bits name the shard, the low ones the home bucket in the index.
[[nodiscard]] uint32_t hash_value(std::string_view text);

// The position of `text` in `table`, added with a zero count when it is new (`added`).
[[nodiscard]] uint32_t find_or_add(ValueTable& table, std::string_view text, uint32_t hash, bool& added);

// Counts `status` among the statuses of the value at `position`.
void add_status(ValueTable& table, uint32_t position, int32_t status);

// Empties the table and keeps its memory.
void clear_table(ValueTable& table);

[[nodiscard]] inline std::string_view value_text(const ValueTable& table, const CountedValue& value)
{
    return {table.text.data() + value.text_at, value.text_size};
}

// Entries of one hour of one status class.
struct HourCounts {
    int64_t hour = 0;  // UTC seconds / 3600, rounded down
    std::array<int64_t, REPORT_CLASSES> counts{};
};

// What one chunk's passing entries came to.
struct ChunkCounts {
    std::array<ValueTable, REPORT_TABLES> tables;
    std::vector<HourCounts> hours;  // in order of first appearance
    size_t last_hour = 0;           // the bucket the previous entry went to
    int64_t undated = 0;
    // The instant of the previous entry's minute: lines come in time order, so most
    // share it.
    LogTime minute_time{};
    int64_t minute_seconds = NO_MINUTE;
    static constexpr int64_t NO_MINUTE = INT64_MIN + 1;
    // Positions + 1 of the statuses below DIRECT_STATUSES (0: not yet seen), and of the
    // previous entry's method.
    static constexpr int32_t DIRECT_STATUSES = 1000;
    std::array<uint32_t, DIRECT_STATUSES> status_positions{};
    uint32_t last_method_position = 0;
    char last_method[METHOD_MAX + 1] = {};
    size_t last_method_size = 0;
};

void reset_counts(ChunkCounts& counts);

// After the chunk's last entry: groups its values by shard, on the chunk's thread.
void close_counts(ChunkCounts& counts);

// Counts one passing entry. No allocation once the chunk's tables have grown.
void count_entry(ChunkCounts& counts, const LogEntry& entry);

[[nodiscard]] ReportStatusClass status_class(int32_t status);

struct ShardTable {
    ValueTable table;
    bool approximate = false;
    int64_t floor = 0;            // the largest count a value dropped from it had
    int64_t distinct_floor = 0;   // the most values it held at once
    std::vector<uint32_t> remap;  // scratch of a merge: chunk position -> position here
};

// Merges the values of `chunk` that fall into `shard_number` into `shard`, their first
// appearance placed at `chunk_order`; then holds the shard to its share of `bounds`.
void merge_into_shard(ShardTable& shard, int32_t shard_number, const ValueTable& chunk, uint64_t chunk_order,
                      const CountBounds& bounds);

struct MergeThreads;
struct MergeThreadsStopper {
    void operator()(MergeThreads* threads) const noexcept;
};

// The counts of a run. Only the calling thread uses it, but for the merge threads,
// which only ever touch the shards they own.
struct ReportCounting {
    CountBounds bounds;
    std::array<std::array<ShardTable, COUNT_SHARDS>, REPORT_TABLES> shards;
    // The series: every hour and day seen, in order of first appearance.
    std::vector<HourCounts> hours;
    std::vector<HourCounts> days;
    std::unordered_map<int64_t, uint32_t> hour_positions;
    std::unordered_map<int64_t, uint32_t> day_positions;
    bool hours_dropped = false;  // past HOURS_KEPT_MAX
    int64_t lost = 0;            // dated entries of days past DAYS_KEPT_MAX
    int64_t undated = 0;
    uint64_t chunks = 0;  // handed over so far: the next one's place
    std::vector<ReportSource> sources;
    std::unique_ptr<MergeThreads, MergeThreadsStopper> threads;
};

// Distinct hours kept (about eleven years' worth): a run with more spans far more than
// two weeks, or holds forged times beyond the chart's window, and is drawn by day.
constexpr size_t HOURS_KEPT_MAX = 100000;
// Distinct days kept (about 270 years); only forged times get there.
constexpr size_t DAYS_KEPT_MAX = 100000;
// The longest span the chart draws, in days: the ten years that hold the most entries.
constexpr int64_t CHART_DAYS_MAX = 3660;
// From this span between the first hour and the last on, the chart is drawn by day.
constexpr int64_t HOURLY_SPAN_MAX_SECONDS = 14 * 86400;

// Of a run's `threads`, the ones that merge the report's counts: as many as the other
// half keeps busy, up to one per shard (0 for one thread: the caller merges). The load
// takes the rest, so that merging and loading do not outnumber the processors.
[[nodiscard]] int32_t report_merge_threads(int32_t threads);

// Starts `merge_threads` threads (0: every merge runs on the caller). False when a
// thread could not be started (then the caller merges alone).
bool start_counting(ReportCounting& counting, int32_t merge_threads);

// The next chunk in load order. Its counts may be swapped out for an emptied set.
void hand_over_counts(ReportCounting& counting, ChunkCounts& counts);

// Waits for every merge and stops the threads. False when a merge ran out of memory:
// the tables are not the whole count.
[[nodiscard]] bool finish_counting(ReportCounting& counting);

// A source of the load begins: the WARNING and ERROR lines said until its end are its
// own. And ends, with its entries and passing entries.
void begin_counted_source(ReportCounting& counting, std::string_view path);
void end_counted_source(ReportCounting& counting, int64_t entries, int64_t passed);

// The counted tables and series into `report` (rows: the rows kept per table).
// After finish_counting.
void fill_report(const ReportCounting& counting, int32_t rows, Report& report);

// The series of `report` from hour and day counts: the span of at most CHART_DAYS_MAX
// days holding the most dated entries (the earliest of equals), by hour when it spans
// no more than HOURLY_SPAN_MAX_SECONDS and its hours are known. Returns the dated
// entries outside it.
int64_t fill_series(const std::vector<HourCounts>& hours, bool hours_dropped, const std::vector<HourCounts>& days,
                    ReportSeries& series);
