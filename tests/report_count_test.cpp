// The report's counting held against the plain count of reference_report: ties by
// first appearance, first and last instants, distinct statuses, the same tables
// whatever the chunks and merge threads, the step past the exact bound, the series and
// its guard against forged years, and the terminal's figures and bars.

#include "output/report_count.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <deque>
#include <map>
#include <string>
#include <vector>

#include "common/console.hpp"
#include "entry_fixture.hpp"
#include "output/report_messages.hpp"
#include "output/report_text.hpp"
#include "reference_report.hpp"

namespace {

using test_entries::at;

// Entries whose views point into texts this pool keeps.
struct EntryPool {
    // A deque never moves its elements on push_back, so views into earlier texts stay valid. In a
    // vector a reallocation would move the strings, and the characters of short ones, held inside
    // the string object, with them.
    std::deque<std::string> texts;
    std::vector<LogEntry> entries;

    // Takes ownership of the text and returns a view that lives as long as the pool. A copy of the
    // pool would still hold views into the texts of the original, so it is only returned by value
    // or used in place.
    std::string_view keep(std::string text)
    {
        texts.push_back(std::move(text));
        return texts.back();
    }

    void add(const std::string& ip, const std::string& url, int32_t status, LogTime time,
             const std::string& agent = "curl/8.0", const char* method = "GET")
    {
        // Starts from the fixture's entry, so each field not set below has the same value in all
        // entries of a pool.
        LogEntry entry = test_entries::make_entry();
        entry.ip_address = keep(ip);
        entry.url_path = keep(url);
        entry.user_agent = keep(agent);
        entry.status_code = status;
        entry.time = time;
        // Cuts a method longer than the field and ends it with a NUL in any case.
        snprintf(entry.method, sizeof entry.method, "%s", method);
        entries.push_back(entry);
    }
};

// The entries counted in chunks of `chunk_entries`, handed over in order, merged by
// `threads` threads (0: on the caller).
Report count_in_chunks(const std::vector<LogEntry>& entries, size_t chunk_entries, int32_t threads,
                       CountBounds bounds = {}, int32_t rows = 1000000)
{
    // The calls must keep this order: start, then for each chunk reset, count, close and hand
    // over, then finish, and only then fill the report. The default of a million rows is far more
    // than these streams have values, so no table is cut unless a test asks for it.
    ReportCounting counting;
    counting.bounds = bounds;
    EXPECT_TRUE(start_counting(counting, threads));
    ChunkCounts chunk;
    reset_counts(chunk);
    for (size_t i = 0; i < entries.size(); i++) {
        count_entry(chunk, entries[i]);
        // Closes a chunk when it is full or the entries run out, so the last one may be short:
        // 4000 entries in chunks of 333 give twelve full chunks and one of 4. chunk_entries must
        // not be 0, and an empty list hands over no chunk at all.
        if ((i + 1) % chunk_entries == 0 || i + 1 == entries.size()) {
            close_counts(chunk);
            hand_over_counts(counting, chunk);
            // The same ChunkCounts serves the next chunk, so what was handed over has to be
            // cleared before counting goes on.
            reset_counts(chunk);
        }
    }
    EXPECT_TRUE(finish_counting(counting));
    Report report;
    report.passed = static_cast<int64_t>(entries.size());
    fill_report(counting, rows, report);
    return report;
}

// Compares row by row, order included, so a tie broken the wrong way fails here. The ASSERT on the
// number of rows leaves only this helper, not the calling test; it keeps the loop below from
// indexing past the shorter list.
void expect_exact(const Report& report, const reference::CountedReport& plain, const std::string& label)
{
    for (int32_t kind = 0; kind < REPORT_TABLES; kind++) {
        SCOPED_TRACE(label + ", table " + std::to_string(kind));
        const ReportTable& table = report.tables[kind];
        const std::vector<reference::CountedRow>& rows = plain.tables[kind];
        EXPECT_FALSE(table.approximate);
        EXPECT_EQ(table.distinct, static_cast<int64_t>(rows.size()));
        ASSERT_EQ(table.rows.size(), rows.size());
        for (size_t i = 0; i < rows.size(); i++) {
            const ReportRow& row = table.rows[i];
            EXPECT_EQ(row.value, rows[i].value) << "row " << i;
            EXPECT_EQ(row.count, rows[i].count) << rows[i].value;
            EXPECT_EQ(row.error, 0) << rows[i].value;
            EXPECT_EQ(row.timed, rows[i].timed) << rows[i].value;
            // An undated value has no first and last instant to compare; that both sides call it
            // undated is checked just above.
            if (rows[i].timed) {
                EXPECT_EQ(row.first_seconds, rows[i].first_seconds) << rows[i].value;
                EXPECT_EQ(row.last_seconds, rows[i].last_seconds) << rows[i].value;
            }
            // Distinct statuses are kept for clients only; in the other tables the figure must
            // stay 0.
            EXPECT_EQ(row.distinct_statuses, kind == REPORT_CLIENTS ? rows[i].statuses : 0) << rows[i].value;
        }
    }
    EXPECT_EQ(report.undated, plain.undated);
}

// A skewed stream with many ties: a few heavy values, a long tail, some undated and
// zone-shifted times, statuses of every class.
EntryPool mixed_stream(int32_t count)
{
    // Returning the pool keeps the views valid: moving a deque hands over its storage, and the
    // strings stay where they are.
    EntryPool pool;
    uint64_t state = 12345;
    // A linear congruential generator with a fixed seed, so the stream is the same from run to
    // run. The low bits of such a generator repeat after short periods, so the shift by 33 uses
    // the upper 31 only.
    auto next = [&state](uint64_t below) {
        state = state * 6364136223846793005ULL + 1442695040888963407ULL;
        return (state >> 33) % below;
    };
    static const int32_t statuses[] = {200, 200, 200, 304, 404, 404, 500, 101, 999};
    static const char* methods[] = {"GET", "GET", "POST", "HEAD", "ATYPICAL"};
    for (int32_t i = 0; i < count; i++) {
        uint64_t heavy = next(4);
        // A quarter of the entries come from one client, a quarter from five addresses, and the
        // rest are spread over 300, which include those five.
        std::string ip = heavy == 0 ? "192.0.2.1" : "198.51.100." + std::to_string(next(heavy == 1 ? 5 : 300));
        // Half the paths fall on ten values and half on 900 that include those ten, which gives a
        // few heavy paths and many ties in the tail.
        std::string url = "/p/" + std::to_string(next(2) == 0 ? next(10) : next(900));
        std::string agent = "agent-" + std::to_string(next(17));
        // Seconds run to 60, so leap seconds occur, and the zone is -60, 0 or 60 minutes, so the
        // order of local times is not the order of instants.
        LogTime time =
            at(static_cast<int32_t>(1 + next(3)), 10, 2024, static_cast<int32_t>(next(24)),
               static_cast<int32_t>(next(60)), static_cast<int32_t>(next(61)), static_cast<int32_t>(next(3)) * 60 - 60);
        if (next(50) == 0)
            time.day = 0;  // no calendar day: undated
        pool.add(ip, url, statuses[next(9)], time, agent, methods[next(5)]);
    }
    return pool;
}

TEST(ReportCount, TiesFirstLastAndStatusesOfASmallLog)
{
    // The clients come to 3, 2 and 1 entries and the paths /a, /c and /b also to 3, 2 and 1,
    // though the client and the path that lead are not the first to appear.
    EntryPool pool;
    // 198.51.100.2 appears first of the two clients counted twice: it comes first.
    pool.add("198.51.100.2", "/b", 404, at(10, 10, 2024, 15, 0, 0, 120));  // 13:00 UTC
    pool.add("203.0.113.9", "/a", 200, at(10, 10, 2024, 12, 0, 0, 0));
    pool.add("203.0.113.9", "/a", 200, at(10, 10, 2024, 11, 59, 60, 0));    // a leap second, earlier
    pool.add("198.51.100.2", "/a", 200, at(10, 10, 2024, 12, 30, 0, -60));  // 13:30 UTC
    pool.add("203.0.113.9", "/c", 500, at(0, 10, 2024, 12, 0, 0, 0));       // undated
    pool.add("192.0.2.7", "/c", 301, at(0, 13, 2024, 0, 0, 0, 0));          // undated only
    // One entry per chunk, so each total, first and last instant and set of statuses has to be put
    // together by the merge.
    Report report = count_in_chunks(pool.entries, 1, 0);
    const ReportTable& clients = report.tables[REPORT_CLIENTS];
    ASSERT_EQ(clients.rows.size(), 3u);
    EXPECT_EQ(clients.rows[0].value, "203.0.113.9");
    EXPECT_EQ(clients.rows[0].count, 3);
    // Statuses 200, 200 and 500 make two. The 500 belongs to an undated entry, which still adds to
    // the count and the statuses and is left out of the times only.
    EXPECT_EQ(clients.rows[0].distinct_statuses, 2);
    // Second 60 is read as 59, so 11:59:60 becomes 11:59:59. It is the earliest instant although
    // it came second in the log.
    EXPECT_EQ(utc_text(clients.rows[0].first_seconds), "2024-10-10T11:59:59+00:00");
    EXPECT_EQ(utc_text(clients.rows[0].last_seconds), "2024-10-10T12:00:00+00:00");
    EXPECT_EQ(clients.rows[1].value, "198.51.100.2");
    // 15:00 at +120 minutes is 13:00 UTC and 12:30 at -60 is 13:30 UTC. By local time the two
    // would be the other way round.
    EXPECT_EQ(utc_text(clients.rows[1].first_seconds), "2024-10-10T13:00:00+00:00");
    EXPECT_EQ(utc_text(clients.rows[1].last_seconds), "2024-10-10T13:30:00+00:00");
    EXPECT_EQ(clients.rows[1].distinct_statuses, 2);
    EXPECT_FALSE(clients.rows[2].timed);
    const ReportTable& urls = report.tables[REPORT_URLS];
    ASSERT_EQ(urls.rows.size(), 3u);
    EXPECT_EQ(urls.rows[0].value, "/a");
    EXPECT_EQ(urls.rows[1].value, "/c");
    EXPECT_EQ(report.undated, 2);
    expect_exact(report, reference::count_report(pool.entries), "small log");
}

TEST(ReportCount, AnyChunkingAndMergeThreadsGiveThePlainCount)
{
    EntryPool pool = mixed_stream(4000);
    reference::CountedReport plain = reference::count_report(pool.entries);
    static const struct {
        // The settings run from everything in one chunk on the caller to one entry per chunk
        // shared by five threads, where chunks can finish merging out of order.
        size_t chunk_entries;
        int32_t threads;
    } settings[] = {{4000, 0}, {1, 0}, {7, 3}, {64, 1}, {333, 8}, {1, 5}};
    for (const auto& setting : settings) {
        std::string label =
            "chunks of " + std::to_string(setting.chunk_entries) + ", threads " + std::to_string(setting.threads);
        Report report = count_in_chunks(pool.entries, setting.chunk_entries, setting.threads);
        expect_exact(report, plain, label);
        int64_t unshown = 0;
        // The reference builds its series from its own count of hours, so the choice of span and
        // bucket is checked along with the counts.
        ReportSeries series = reference::series_of(plain.hours, unshown);
        EXPECT_EQ(report.series.start_seconds, series.start_seconds) << label;
        EXPECT_EQ(report.series.bucket_seconds, series.bucket_seconds) << label;
        EXPECT_EQ(report.series.counts, series.counts) << label;
        EXPECT_EQ(report.series.unshown, unshown) << label;
    }
}

TEST(ReportCount, RowsAreTheLargestByCountThenAppearance)
{
    EntryPool pool = mixed_stream(2000);
    reference::CountedReport plain = reference::count_report(pool.entries);
    Report report = count_in_chunks(pool.entries, 50, 2, {}, 3);
    for (int32_t kind = 0; kind < REPORT_TABLES; kind++) {
        // Asks for three rows, or fewer where a table has fewer values.
        ASSERT_EQ(report.tables[kind].rows.size(), std::min<size_t>(3, plain.tables[kind].size()));
        for (size_t i = 0; i < report.tables[kind].rows.size(); i++)
            EXPECT_EQ(report.tables[kind].rows[i].value, plain.tables[kind][i].value) << kind;
        // The number of distinct values is taken before the cut to three rows.
        EXPECT_EQ(report.tables[kind].distinct, static_cast<int64_t>(plain.tables[kind].size()));
    }
}

// Past its bound a table keeps the heaviest values: each count is an upper bound
// within its error of the true one, nothing dropped outweighs what is kept, and the
// same chunks give the same tables on any number of threads.
TEST(ReportCount, PastTheExactBoundCountsStayWithinTheirError)
{
    EntryPool pool;
    for (int32_t i = 0; i < 6000; i++) {
        std::string heavy = "/heavy/" + std::to_string(i % 5);
        // Two of three entries carry a path seen once, 4000 in all. The other 2000, at multiples
        // of 3, share five paths with 400 each.
        bool tail = i % 3 != 0;
        pool.add("192.0.2." + std::to_string(i % 4), tail ? "/tail/" + std::to_string(i) : heavy, 200,
                 at(10, 10, 2024, 12, 0, 0, 0));
    }
    reference::CountedReport plain = reference::count_report(pool.entries);
    static const struct {
        const char* name;
        // Each case crosses one bound and sets the other too high to matter, so values and text
        // bytes are tested apart.
        CountBounds bounds;
    } cases[] = {{"value bound", {160, int64_t{1} << 30}}, {"text bound", {1000000, 2000}}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Report one = count_in_chunks(pool.entries, 40, 0, c.bounds);
        Report many = count_in_chunks(pool.entries, 40, 4, c.bounds);
        const ReportTable& urls = one.tables[REPORT_URLS];
        EXPECT_TRUE(urls.approximate);
        EXPECT_GT(urls.distinct, 0);
        // The values held at the end cannot outnumber those of the log, 4005 here.
        EXPECT_LE(urls.distinct, static_cast<int64_t>(plain.tables[REPORT_URLS].size()));
        // Looking up a path the log does not hold gives 0, so an invented row would fail the check
        // of the lower limit below.
        std::map<std::string, int64_t> truth;
        for (const reference::CountedRow& row : plain.tables[REPORT_URLS])
            truth[row.value] = row.count;
        for (size_t i = 0; i < urls.rows.size(); i++) {
            const ReportRow& row = urls.rows[i];
            // The true count lies between count less error and count: a row of 9 with error 7
            // stands for 2 to 9 entries.
            EXPECT_LE(row.count - row.error, truth[row.value]) << row.value;
            EXPECT_GE(row.count, truth[row.value]) << row.value;
        }
        // The five heavy values, 400 each, lead in the order they first came.
        ASSERT_GE(urls.rows.size(), 5u);
        for (size_t i = 0; i < 5; i++) {
            // The heavy entries are numbers 0, 3, 6, 9 and 12 at first, so their paths come as 0,
            // 3, 1, 4, 2, which is (i * 3) % 5.
            EXPECT_EQ(urls.rows[i].value, "/heavy/" + std::to_string((i * 3) % 5));
            EXPECT_GE(urls.rows[i].count, 400);
        }
        // The clients never passed their bound: exact beside an approximate table.
        EXPECT_FALSE(one.tables[REPORT_CLIENTS].approximate);
        // Four clients with 1500 entries each are far below both bounds.
        EXPECT_EQ(one.tables[REPORT_CLIENTS].rows[0].count, plain.tables[REPORT_CLIENTS][0].count);
        for (int32_t kind = 0; kind < REPORT_TABLES; kind++) {
            // When chunks are evicted must depend on their order and not on the threads, so the
            // errors have to agree as well as the counts.
            ASSERT_EQ(many.tables[kind].rows.size(), one.tables[kind].rows.size());
            for (size_t i = 0; i < one.tables[kind].rows.size(); i++) {
                EXPECT_EQ(many.tables[kind].rows[i].value, one.tables[kind].rows[i].value);
                EXPECT_EQ(many.tables[kind].rows[i].count, one.tables[kind].rows[i].count);
                EXPECT_EQ(many.tables[kind].rows[i].error, one.tables[kind].rows[i].error);
            }
        }
    }
}

// A shard past its bound, held against the plain way of holding it: every value of the
// shard ranked by a full sort (count, then first appearance), the longest heaviest run
// within half the value and half the text share kept in its order, the largest
// dropped count as the floor from which a returning value counts.
struct PlainValue {
    std::string text;
    int64_t count = 0;
    // The floor of the shard when the value came in: the most it can have been counted before it
    // was dropped. 0 means the count is exact.
    int64_t error = 0;
    // The chunk's order in the high bits and the value's place in the chunk's table in the low
    // ones, so a smaller number means seen earlier.
    uint64_t appearance = 0;
};

struct PlainShard {
    std::vector<PlainValue> values;
    // The largest count dropped so far. It never falls.
    int64_t floor = 0;
};

int64_t plain_share(int64_t bound)
{
    // An even share of the bound plus a sixteenth for uneven hashing, in whole numbers and at
    // least 1. With eight shards a bound of 160 gives 20 + 1 = 21 values, and a text bound of 2000
    // gives 250 + 15 = 265 bytes.
    return std::max<int64_t>(1, bound / COUNT_SHARDS + bound / COUNT_SHARDS / 16);
}

void plain_evict(PlainShard& shard, const CountBounds& bounds)
{
    size_t text = 0;
    for (const PlainValue& value : shard.values)
        text += value.text.size();
    int64_t values_max = plain_share(bounds.values);
    int64_t text_max = plain_share(bounds.text_bytes);
    // Nothing is dropped until one share is passed; being exactly at it is still within.
    if (static_cast<int64_t>(shard.values.size()) <= values_max && static_cast<int64_t>(text) <= text_max)
        return;
    std::vector<size_t> ranked(shard.values.size());
    for (size_t i = 0; i < ranked.size(); i++)
        ranked[i] = i;
    // No two values share an appearance, so the order is total and the result does not hang on how
    // std::sort treats equals.
    std::sort(ranked.begin(), ranked.end(), [&shard](size_t a, size_t b) {
        const PlainValue& x = shard.values[a];
        const PlainValue& y = shard.values[b];
        return x.count != y.count ? x.count > y.count : x.appearance < y.appearance;
    });
    std::vector<bool> kept(ranked.size(), false);
    size_t kept_text = 0;
    // Cuts to half the share, not to the share itself, so several chunks fit in before the next
    // eviction: a share of 212 values leaves 106.
    for (size_t i = 0; i < ranked.size() && static_cast<int64_t>(i) < values_max / 2; i++) {
        kept_text += shard.values[ranked[i]].text.size();
        // The run ends at the first value that does not fit. Shorter, lighter values after it are
        // dropped too, even if they would still fit, so nothing kept is outranked by something
        // dropped.
        if (kept_text > static_cast<size_t>(text_max / 2))
            break;
        kept[ranked[i]] = true;
    }
    std::vector<PlainValue> left;
    // Goes through the shard in its own order, not by rank, because the test compares the two
    // tables position by position.
    for (size_t i = 0; i < shard.values.size(); i++) {
        if (kept[i])
            left.push_back(shard.values[i]);
        else
            shard.floor = std::max(shard.floor, shard.values[i].count);
    }
    shard.values = left;
}

void plain_merge(PlainShard& shard, int32_t shard_number, const ValueTable& chunk, uint64_t order,
                 const CountBounds& bounds)
{
    for (size_t i = 0; i < chunk.values.size(); i++) {
        std::string text(value_text(chunk, chunk.values[i]));
        // Each shard reads the whole chunk and takes only the values whose hash names it, so a
        // value is counted in exactly one shard. The rule must be the one merge_into_shard uses.
        if (static_cast<int32_t>(hash_value(text) >> 29) != shard_number)
            continue;
        auto found = std::find_if(shard.values.begin(), shard.values.end(),
                                  [&text](const PlainValue& value) { return value.text == text; });
        // A value still held adds its count and keeps its error and appearance. A new one may have
        // been dropped earlier with up to floor entries, so it starts that much higher: floor 7
        // and 2 entries in the chunk give count 9, error 7. It then ranks by its return, not by
        // its first sight.
        if (found != shard.values.end())
            found->count += chunk.values[i].count;
        else
            shard.values.push_back(
                {text, shard.floor + chunk.values[i].count, shard.floor, order << APPEARANCE_LINE_BITS | i});
    }
    // Evicts once per chunk, after all its values are in. Evicting after each value would raise
    // the floor in the middle of a chunk and give other counts.
    plain_evict(shard, bounds);
}

TEST(ReportCount, PastItsBoundAShardKeepsWhatThePlainEvictionKeeps)
{
    // Many ties, a few heavy values, a long tail of texts of many lengths: enough values
    // per shard that the kept run is searched over more than a few dozen.
    EntryPool pool;
    uint64_t state = 99;
    auto next = [&state](uint64_t below) {
        state = state * 6364136223846793005ULL + 1442695040888963407ULL;
        return (state >> 33) % below;
    };
    for (int32_t i = 0; i < 24000; i++) {
        // A quarter of the entries fall on 60 paths, about 100 each, and the rest on up to 20000
        // light ones.
        uint64_t pick = next(4) == 0 ? next(60) : 1000 + next(20000);
        // The filler is 0 to 36 characters long, so the text limit cuts at other places than the
        // value limit. Client, status and time do not matter, as only the paths are merged.
        pool.add("192.0.2.1", "/p/" + std::string(pick % 37, 'x') + std::to_string(pick), 200,
                 at(10, 10, 2024, 12, 0, 0, 0));
    }
    static const struct {
        const char* name;
        // With eight shards the share is 212 values in the first case and 8500 bytes of text in
        // the second, of which an eviction keeps at most half.
        CountBounds bounds;
    } cases[] = {{"value bound", {1600, int64_t{1} << 30}}, {"text bound", {1000000, 64000}}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::array<ShardTable, COUNT_SHARDS> shards;
        std::array<PlainShard, COUNT_SHARDS> plain;
        ChunkCounts chunk;
        uint64_t order = 0;
        // 24000 entries in steps of 300 make 80 chunks, numbered in order as the merge expects
        // them.
        for (size_t start = 0; start < pool.entries.size(); start += 300, order++) {
            reset_counts(chunk);
            for (size_t i = start; i < std::min(start + 300, pool.entries.size()); i++)
                count_entry(chunk, pool.entries[i]);
            close_counts(chunk);
            for (int32_t s = 0; s < COUNT_SHARDS; s++) {
                // Merges straight into the shards, without threads, so that the state of each
                // shard can be looked at. Both sides get the same closed chunk, order number and
                // bounds.
                merge_into_shard(shards[s], s, chunk.tables[REPORT_URLS], order, c.bounds);
                plain_merge(plain[s], s, chunk.tables[REPORT_URLS], order, c.bounds);
            }
        }
        for (int32_t s = 0; s < COUNT_SHARDS; s++) {
            SCOPED_TRACE("shard " + std::to_string(s));
            const ValueTable& table = shards[s].table;
            // Each shard must really have evicted, or the comparison below would show nothing
            // about eviction.
            EXPECT_TRUE(shards[s].approximate);
            EXPECT_EQ(shards[s].floor, plain[s].floor);
            ASSERT_EQ(table.values.size(), plain[s].values.size());
            for (size_t i = 0; i < table.values.size(); i++) {
                EXPECT_EQ(value_text(table, table.values[i]), plain[s].values[i].text) << i;
                EXPECT_EQ(table.values[i].count, plain[s].values[i].count) << plain[s].values[i].text;
                EXPECT_EQ(table.values[i].error, plain[s].values[i].error) << plain[s].values[i].text;
                EXPECT_EQ(table.values[i].appearance, plain[s].values[i].appearance) << plain[s].values[i].text;
            }
        }
    }
}

TEST(ReportCount, BelowTheLoweredBoundTheCountIsThePlainOne)
{
    // 12 distinct values of each table at most: under an eighth of the bound of 160,
    // so no shard passes its share.
    EntryPool pool;
    // Even if all 12 clients fell into one shard they would stay below its share of 21 values, so
    // every error must be 0.
    for (int32_t i = 0; i < 500; i++)
        pool.add("192.0.2." + std::to_string(i % 12), "/u/" + std::to_string(i % 11), 200 + i % 3,
                 at(10, 10, 2024, 12, i % 60, 0, 0));
    Report report = count_in_chunks(pool.entries, 9, 3, {160, int64_t{1} << 30});
    expect_exact(report, reference::count_report(pool.entries), "lowered bound");
}

// The chart spans the hours from the first entry to the last, or the days past two
// weeks; forged years give a window of ten years at most, the rest counted as unshown.
TEST(ReportCount, SeriesSpansAndTheGuardAgainstForgedYears)
{
    static const struct {
        const char* name;
        std::vector<LogTime> times;
        // An hour or a day. 14 full days are 336 hours and still drawn by the hour; one hour more
        // turns the chart to days, 15 of them.
        int64_t bucket_seconds;
        // Empty buckets between the first and the last count too: 13:05 to 16:00 gives 4. In the
        // last case 1 January 2020 to 3 January 2022 is 366 + 365 + 3 = 734 days.
        size_t buckets;
        // Entries that have an instant but lie outside the window. No ten years hold both 2000 and
        // 2020, so the three later entries win and the single one of 2000 is left out.
        int64_t unshown;
    } cases[] = {
        {"one hour", {at(10, 10, 2024, 13, 5, 0, 0), at(10, 10, 2024, 13, 59, 0, 0)}, 3600, 1, 0},
        {"hours with a gap", {at(10, 10, 2024, 13, 5, 0, 0), at(10, 10, 2024, 16, 0, 0, 0)}, 3600, 4, 0},
        {"across midnight in a zone", {at(10, 10, 2024, 23, 0, 0, 0), at(11, 10, 2024, 1, 30, 0, 120)}, 3600, 1, 0},
        {"just under two weeks", {at(1, 10, 2024, 0, 0, 0, 0), at(14, 10, 2024, 23, 0, 0, 0)}, 3600, 336, 0},
        {"over two weeks", {at(1, 10, 2024, 0, 0, 0, 0), at(15, 10, 2024, 0, 0, 0, 0)}, 86400, 15, 0},
        {"forged first and last years",
         {at(1, 1, 1, 0, 0, 0, 0), at(10, 10, 2024, 13, 0, 0, 0), at(10, 10, 2024, 14, 0, 0, 0),
          at(31, 12, 9999, 23, 59, 59, 0)},
         3600,
         2,
         2},
        {"two decades, the busier one kept",
         {at(1, 1, 2000, 0, 0, 0, 0), at(1, 1, 2020, 0, 0, 0, 0), at(2, 1, 2021, 0, 0, 0, 0),
          at(3, 1, 2022, 0, 0, 0, 0)},
         86400,
         734,
         1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EntryPool pool;
        for (const LogTime& time : c.times)
            pool.add("192.0.2.1", "/", 200, time);
        Report report = count_in_chunks(pool.entries, 1, 0);
        EXPECT_EQ(report.series.bucket_seconds, c.bucket_seconds);
        EXPECT_EQ(report.series.counts.size(), c.buckets);
        EXPECT_EQ(report.series.unshown, c.unshown);
        reference::CountedReport plain = reference::count_report(pool.entries);
        int64_t unshown = 0;
        ReportSeries series = reference::series_of(plain.hours, unshown);
        EXPECT_EQ(report.series.start_seconds, series.start_seconds);
        EXPECT_EQ(report.series.counts, series.counts);
        // Holds the reference to the written figure as well, so the two cannot agree on a wrong
        // one.
        EXPECT_EQ(unshown, c.unshown);
    }
}

TEST(ReportCount, StatusClassesStackTheChart)
{
    EntryPool pool;
    for (int32_t status : {200, 299, 301, 404, 499, 500, 599, 100, 600, 0})
        pool.add("192.0.2.1", "/", status, at(10, 10, 2024, 13, 0, 0, 0));
    Report report = count_in_chunks(pool.entries, 3, 0);
    ASSERT_EQ(report.series.counts.size(), 1u);
    // 200 and 299, then 301, then 404 and 499, then 500 and 599. The last class takes whatever is
    // outside 200 to 599: 100, 600 and 0.
    std::array<int64_t, REPORT_CLASSES> expected = {2, 1, 2, 2, 3};
    EXPECT_EQ(report.series.counts[0], expected);
}

TEST(ReportText, FiguresAndBars)
{
    static const struct {
        int64_t value;
        const char* text;
    } figures[] = {{0, "0"}, {999, "999"}, {1000, "1.000"}, {2337, "2.337"}, {1234567, "1.234.567"}, {-4500, "-4.500"}};
    for (const auto& f : figures)
        EXPECT_EQ(grouped_number(f.value), f.text);
    static const struct {
        int64_t count;
        int64_t most;
        // The cells of a full bar. Without blocks 5 of 10 in 8 cells fills 4; any count above zero
        // gets at least one mark.
        size_t width;
        // Block characters draw eighths of a cell: 9 of 16 in 2 cells is 9 eighths, one full block
        // and one eighth. The row with INT64_MAX would overflow if count and width were multiplied
        // in 64 bits.
        bool blocks;
        const char* bar;
    } bars[] = {
        {0, 10, 8, false, ""},
        {10, 10, 8, false, "########"},
        {5, 10, 8, false, "####"},
        {1, 1000, 8, false, "#"},  // a count above zero shows
        {10, 10, 2, true, "██"},
        {1, 16, 2, true, "▏"},
        {5, 8, 1, true, "▋"},
        {9, 16, 2, true, "█▏"},
        {INT64_MAX, INT64_MAX, 3, false, "###"},
    };
    for (const auto& b : bars)
        EXPECT_EQ(chart_bar(b.count, b.most, b.width, b.blocks), b.bar) << b.count << "/" << b.most;
    EXPECT_EQ(utc_text(0), "1970-01-01T00:00:00+00:00");
    // The first second of year 1, the earliest a log time can have, needs negative seconds and a
    // year padded to four digits.
    EXPECT_EQ(utc_text(-62135596800), "0001-01-01T00:00:00+00:00");
}

TEST(ReportText, HeadingOfAnApproximateTableAndEscapedValues)
{
    Report report;
    report.entries = 5;
    report.passed = 5;
    // The report is filled by hand and never passes through fill_report, so each table has to be
    // told its kind here.
    for (int32_t kind = 0; kind < REPORT_TABLES; kind++)
        report.tables[kind].kind = static_cast<ReportTableKind>(kind);
    report.tables[REPORT_URLS].approximate = true;
    report.tables[REPORT_URLS].distinct = 1200000;
    // A count of 5 with error 2 is an upper limit, hence the ≤ in the row. The value holds a
    // terminal sequence that would set the window title if it were printed raw.
    report.tables[REPORT_URLS].rows = {{"/a\x1b]0;x\x07", 5, 2, 0, 0, false, 0}};
    ReportLayout layout;
    layout.escaped = true;
    std::string text = compose_report(report, layout);
    EXPECT_NE(text.find("URL-Pfade (Top 1 von mindestens 1.200.000; mehr Werte als exakt zählbar: mit ≤ markierte "
                        "Anzahlen sind Obergrenzen)\n"),
              std::string::npos)
        << text;
    EXPECT_NE(text.find("   ≤ 5  /a\\x1B]0;x\\x07\n"), std::string::npos) << text;
    // No escape byte may be left anywhere in the text, not only in the row of this value.
    EXPECT_EQ(text.find('\x1b'), std::string::npos);
}

TEST(ReportConsole, Utf8LocaleByTheFirstVariableSet)
{
    static const struct {
        const char* lc_all;
        const char* lc_ctype;
        const char* lang;
        // The first variable that is set and not empty decides alone: "C" in LC_ALL beats a UTF-8
        // LANG, while an empty LC_ALL passes the choice on to LC_CTYPE. With none set the answer
        // is 0.
        int32_t utf8;
    } cases[] = {
        {nullptr, nullptr, "de_DE.UTF-8", 1}, {nullptr, nullptr, "C.utf8", 1},
        {nullptr, nullptr, nullptr, 0},       {"C", nullptr, "de_DE.UTF-8", 0},
        {"", "en_US.UTF-8", "C", 1},          {nullptr, "POSIX", "C.UTF-8", 0},
        {nullptr, nullptr, "de_DE@euro", 0},  {nullptr, nullptr, "de_DE.ISO-8859-1", 0},
    };
    // A null pointer must not be streamed as a C string, so the failure message shows "-" for an
    // unset variable.
    for (const auto& c : cases)
        EXPECT_EQ(names_utf8_locale(c.lc_all, c.lc_ctype, c.lang), c.utf8)
            << (c.lc_all ? c.lc_all : "-") << " " << (c.lc_ctype ? c.lc_ctype : "-") << " " << (c.lang ? c.lang : "-");
}

}  // namespace
