#include "output/report_count.hpp"

#include <algorithm>
#include <atomic>
#include <charconv>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>

#include "common/console.hpp"
#include "parse/utc_time.hpp"

// ---------------------------------------------------------------------------
// One table: values found by hash, in the order they first appeared.

namespace {

uint64_t mix(uint64_t h)
{
    h ^= h >> 33;
    h *= 0xFF51AFD7ED558CCDULL;
    h ^= h >> 33;
    h *= 0xC4CEB9FE1A85EC53ULL;
    h ^= h >> 33;
    return h;
}

// The home bucket is the hash's low bits, the shard its top three (a shard's index never
// reaches 2^29 buckets); the bucket keeps the whole hash, so that a probe compares the
// text of a value only when all 32 bits agree.
size_t home_bucket(uint32_t hash, size_t mask)
{
    return hash & mask;
}

uint64_t bucket_of(uint32_t hash, uint32_t position)
{
    return (uint64_t{hash} << 32) | (uint64_t{position} + 1);
}

void place_in_index(std::vector<uint64_t>& index, uint32_t hash, uint32_t position)
{
    size_t mask = index.size() - 1;
    size_t i = home_bucket(hash, mask);
    while (index[i] != 0)
        i = (i + 1) & mask;
    index[i] = bucket_of(hash, position);
}

void rebuild_index(ValueTable& table, size_t buckets)
{
    table.index.assign(buckets, 0);
    for (size_t position = 0; position < table.values.size(); position++)
        place_in_index(table.index, table.values[position].hash, static_cast<uint32_t>(position));
}

// Three quarters full at most: a miss ends after a few buckets, and a table at its bound
// keeps no more than 16 bytes of index per value.
void make_index_room(ValueTable& table)
{
    if ((table.values.size() + 1) * 4 <= table.index.size() * 3)
        return;
    rebuild_index(table, std::max<size_t>(16, table.index.size() * 2));
}

bool same_text(const ValueTable& table, const CountedValue& value, std::string_view text)
{
    return value.text_size == text.size() &&
           (text.empty() || memcmp(table.text.data() + value.text_at, text.data(), text.size()) == 0);
}

uint64_t pair_key(uint32_t position, int32_t status)
{
    return (uint64_t{position} + 1) << 32 | static_cast<uint32_t>(status);
}

uint32_t pair_position(uint64_t key)
{
    return static_cast<uint32_t>(key >> 32) - 1;
}

int32_t pair_status(uint64_t key)
{
    return static_cast<int32_t>(static_cast<uint32_t>(key));
}

// Inserts `key` unless present; true when it was new.
bool insert_pair(std::vector<uint64_t>& pairs, uint64_t key)
{
    size_t mask = pairs.size() - 1;
    for (size_t i = static_cast<size_t>(mix(key)) & mask;; i = (i + 1) & mask) {
        if (pairs[i] == key)
            return false;
        if (pairs[i] == 0) {
            pairs[i] = key;
            return true;
        }
    }
}

void make_pair_room(ValueTable& table)
{
    if ((table.pair_count + 1) * 2 <= table.pairs.size())
        return;
    std::vector<uint64_t> old(std::max<size_t>(16, table.pairs.size() * 2), 0);
    old.swap(table.pairs);
    for (uint64_t key : old)
        if (key != 0)
            insert_pair(table.pairs, key);
}

}  // namespace

namespace {

__extension__ typedef unsigned __int128 Product;

// The high and low halves of a 128-bit product, folded: one multiplication mixes 16
// bytes, so a long user agent costs a few cycles per word.
uint64_t folded_product(uint64_t a, uint64_t b)
{
    Product product = static_cast<Product>(a) * b;
    return static_cast<uint64_t>(product) ^ static_cast<uint64_t>(product >> 64);
}

uint64_t read_word(const char* p)
{
    uint64_t word;
    memcpy(&word, p, 8);
    return word;
}

uint64_t read_half(const char* p)
{
    uint32_t half;
    memcpy(&half, p, 4);
    return half;
}

// 1 to 8 bytes, every one of them read (the two halves overlap below 8): reads of a
// fixed size, never a call.
uint64_t read_short(const char* p, size_t n)
{
    if (n >= 4)
        return read_half(p) << 32 | read_half(p + n - 4);
    auto byte = [p](size_t i) { return uint64_t{static_cast<unsigned char>(p[i])}; };
    return byte(0) << 16 | byte(n >> 1) << 8 | byte(n - 1);
}

constexpr uint64_t SEED_A = 0xA0761D6478BD642FULL;
constexpr uint64_t SEED_B = 0xE7037ED1A0B428DBULL;
constexpr uint64_t SEED_C = 0x8EBC6AF09C88C6E3ULL;

}  // namespace

uint32_t hash_value(std::string_view text)
{
    const char* p = text.data();
    size_t n = text.size();
    uint64_t h = SEED_A ^ (n * SEED_C);
    while (n > 16) {
        h = folded_product(read_word(p) ^ SEED_B, read_word(p + 8) ^ h);
        p += 16;
        n -= 16;
    }
    uint64_t low = 0;
    uint64_t high = 0;
    if (n > 8) {
        low = read_word(p);
        high = read_short(p + 8, n - 8);
    } else if (n > 0) {
        low = read_short(p, n);
    }
    h = folded_product(low ^ SEED_B, high ^ h);
    return static_cast<uint32_t>(mix(h ^ SEED_C) >> 32);
}

uint32_t find_or_add(ValueTable& table, std::string_view text, uint32_t hash, bool& added)
{
    make_index_room(table);
    size_t mask = table.index.size() - 1;
    size_t i = home_bucket(hash, mask);
    for (; table.index[i] != 0; i = (i + 1) & mask) {
        uint64_t bucket = table.index[i];
        if (static_cast<uint32_t>(bucket >> 32) != hash)
            continue;
        uint32_t position = static_cast<uint32_t>(bucket) - 1;
        if (same_text(table, table.values[position], text)) {
            added = false;
            return position;
        }
    }
    uint32_t position = static_cast<uint32_t>(table.values.size());
    table.index[i] = bucket_of(hash, position);
    CountedValue value;
    value.text_at = static_cast<uint32_t>(table.text.size());
    value.text_size = static_cast<uint16_t>(text.size());
    value.hash = hash;
    value.first_seconds = value.last_seconds = NO_INSTANT;
    table.text.append(text);
    table.values.push_back(value);
    added = true;
    return position;
}

void add_status(ValueTable& table, uint32_t position, int32_t status)
{
    CountedValue& value = table.values[position];
    if (value.statuses == 0) {
        value.first_status = status;
        value.statuses = 1;
        return;
    }
    if (value.first_status == status)
        return;
    make_pair_room(table);
    if (insert_pair(table.pairs, pair_key(position, status))) {
        table.pair_count++;
        if (value.statuses < UINT16_MAX)
            value.statuses++;
    }
}

void clear_table(ValueTable& table)
{
    if (!table.values.empty())
        std::fill(table.index.begin(), table.index.end(), 0);
    if (table.pair_count > 0)
        std::fill(table.pairs.begin(), table.pairs.end(), 0);
    table.values.clear();
    table.text.clear();
    table.pair_count = 0;
}

// ---------------------------------------------------------------------------
// A chunk's counts, on the thread that works on it.

namespace {

static_assert(COUNT_SHARDS == 8, "the shard is the hash's top three bits");

int32_t shard_of(uint32_t hash)
{
    return static_cast<int32_t>(hash >> 29);
}

void take_instants(CountedValue& value, int64_t first, int64_t last)
{
    if (first == NO_INSTANT)
        return;
    if (value.first_seconds == NO_INSTANT || first < value.first_seconds)
        value.first_seconds = first;
    value.last_seconds = std::max(value.last_seconds, last);
}

void count_at(ValueTable& table, uint32_t position, int64_t seconds, int32_t status)
{
    CountedValue& value = table.values[position];
    value.count += 1;
    take_instants(value, seconds, seconds);
    if (table.with_statuses)
        add_status(table, position, status);
}

uint32_t count_value(ValueTable& table, std::string_view text, int64_t seconds, int32_t status)
{
    bool added = false;
    uint32_t position = find_or_add(table, text, hash_value(text), added);
    count_at(table, position, seconds, status);
    return position;
}

// Statuses and methods are few: the usual ones are found without a hash.
void count_status(ChunkCounts& counts, int32_t status, int64_t seconds)
{
    ValueTable& table = counts.tables[REPORT_STATUSES];
    bool known = status >= 0 && status < ChunkCounts::DIRECT_STATUSES;
    if (known && counts.status_positions[status] != 0) {
        count_at(table, counts.status_positions[status] - 1, seconds, 0);
        return;
    }
    char text[16];
    size_t size = static_cast<size_t>(std::to_chars(text, text + sizeof text, status).ptr - text);
    uint32_t position = count_value(table, {text, size}, seconds, 0);
    if (known)
        counts.status_positions[status] = position + 1;
}

void count_method(ChunkCounts& counts, const char* method, int64_t seconds)
{
    ValueTable& table = counts.tables[REPORT_METHODS];
    size_t size = strnlen(method, METHOD_MAX + 1);
    if (counts.last_method_position != 0 && size == counts.last_method_size &&
        memcmp(method, counts.last_method, size) == 0) {
        count_at(table, counts.last_method_position - 1, seconds, 0);
        return;
    }
    counts.last_method_position = count_value(table, {method, size}, seconds, 0) + 1;
    memcpy(counts.last_method, method, size);
    counts.last_method_size = size;
}

bool same_minute(const LogTime& a, const LogTime& b)
{
    return a.minute == b.minute && a.hour == b.hour && a.day == b.day && a.month == b.month && a.year == b.year &&
           a.utc_offset_minutes == b.utc_offset_minutes;
}

// utc_instant_seconds, worked out once per minute of log.
int64_t entry_seconds(ChunkCounts& counts, const LogTime& time)
{
    if (counts.minute_seconds != ChunkCounts::NO_MINUTE && time.second >= 0 && time.second <= 60 &&
        same_minute(time, counts.minute_time))
        return counts.minute_seconds + std::min(time.second, 59);
    int64_t seconds = utc_instant_seconds(time);
    if (seconds != NO_INSTANT) {
        counts.minute_time = time;
        counts.minute_seconds = seconds - std::min(time.second, 59);
    }
    return seconds;
}

void count_hour(ChunkCounts& counts, int64_t hour, ReportStatusClass kind)
{
    std::vector<HourCounts>& hours = counts.hours;
    if (counts.last_hour >= hours.size() || hours[counts.last_hour].hour != hour) {
        // Entries come in time order: the hour is the last one or a new one, but for
        // the few lines logged late; forged times only make a chunk slower.
        auto found = std::find_if(hours.rbegin(), hours.rend(), [hour](const HourCounts& h) { return h.hour == hour; });
        if (found == hours.rend()) {
            hours.push_back({hour, {}});
            counts.last_hour = hours.size() - 1;
        } else {
            counts.last_hour = static_cast<size_t>(hours.rend() - found) - 1;
        }
    }
    hours[counts.last_hour].counts[kind] += 1;
}

int32_t pair_shard(const ValueTable& table, uint64_t key)
{
    return shard_of(table.values[pair_position(key)].hash);
}

// The pairs in the order they stand in, grouped by their value's shard.
void group_pairs(ValueTable& table)
{
    std::array<uint32_t, COUNT_SHARDS + 1> starts{};
    for (uint64_t key : table.pairs)
        if (key != 0)
            starts[pair_shard(table, key) + 1]++;
    for (int32_t shard = 0; shard < COUNT_SHARDS; shard++)
        starts[shard + 1] += starts[shard];
    table.pair_starts = starts;
    table.pairs_by_shard.resize(table.pair_count);
    for (uint64_t key : table.pairs)
        if (key != 0)
            table.pairs_by_shard[starts[pair_shard(table, key)]++] = key;
}

}  // namespace

ReportStatusClass status_class(int32_t status)
{
    if (status >= 200 && status <= 299)
        return CLASS_2XX;
    if (status >= 300 && status <= 399)
        return CLASS_3XX;
    if (status >= 400 && status <= 499)
        return CLASS_4XX;
    if (status >= 500 && status <= 599)
        return CLASS_5XX;
    return CLASS_OTHER;
}

void reset_counts(ChunkCounts& counts)
{
    if (!counts.tables[REPORT_STATUSES].values.empty())
        counts.status_positions.fill(0);
    for (ValueTable& table : counts.tables)
        clear_table(table);
    counts.tables[REPORT_CLIENTS].with_statuses = true;
    counts.hours.clear();
    counts.last_hour = 0;
    counts.last_method_position = 0;
    counts.undated = 0;
}

void close_counts(ChunkCounts& counts)
{
    for (ValueTable& table : counts.tables) {
        std::array<uint32_t, COUNT_SHARDS + 1> starts{};
        for (const CountedValue& value : table.values)
            starts[shard_of(value.hash) + 1]++;
        for (int32_t shard = 0; shard < COUNT_SHARDS; shard++)
            starts[shard + 1] += starts[shard];
        table.shard_starts = starts;
        table.by_shard.resize(table.values.size());
        for (size_t position = 0; position < table.values.size(); position++)
            table.by_shard[starts[shard_of(table.values[position].hash)]++] = static_cast<uint32_t>(position);
        if (table.pair_count > 0)
            group_pairs(table);
    }
}

void count_entry(ChunkCounts& counts, const LogEntry& entry)
{
    int64_t seconds = entry_seconds(counts, entry.time);
    count_value(counts.tables[REPORT_CLIENTS], entry.ip_address, seconds, entry.status_code);
    count_value(counts.tables[REPORT_URLS], entry.url_path, seconds, 0);
    count_value(counts.tables[REPORT_AGENTS], entry.user_agent, seconds, 0);
    count_status(counts, entry.status_code, seconds);
    count_method(counts, entry.method, seconds);
    if (seconds == NO_INSTANT)
        counts.undated += 1;
    else
        count_hour(counts, floor_div(seconds, 3600), status_class(entry.status_code));
}

// ---------------------------------------------------------------------------
// The run's shards.

namespace {

// A shard's share of a bound, with room for the uneven split of a hash: at a million
// values a shard holds an eighth within half a percent (thirty times less than the
// room), so a table stays exact up to the whole bound.
int64_t shard_share(int64_t bound)
{
    int64_t share = bound / COUNT_SHARDS;
    return std::max<int64_t>(1, share + share / 16);
}

bool heavier(const CountedValue& a, const CountedValue& b)
{
    if (a.count != b.count)
        return a.count > b.count;
    return a.appearance < b.appearance;
}

// The eviction's order: the heavier first, of equal counts the first to appear. A shard
// appends its new values in the order of their appearance and keeps that order when it
// drops values, so a value's position there tells its appearance apart.
struct HeavierAt {
    const std::vector<CountedValue>* values;
    bool operator()(uint32_t a, uint32_t b) const
    {
        int64_t count_a = (*values)[a].count;
        int64_t count_b = (*values)[b].count;
        return count_a != count_b ? count_a > count_b : a < b;
    }
};

size_t text_of(const ValueTable& table, const std::vector<uint32_t>& ranked, size_t from, size_t to)
{
    size_t text = 0;
    for (size_t i = from; i < to; i++)
        text += table.values[ranked[i]].text_size;
    return text;
}

// The length of the longest heaviest prefix of `ranked` whose text fits `budget`: halves
// selected in place, each half either kept whole or searched further, so that the
// cost stays linear where a sort of the whole would not.
size_t prefix_within(const ValueTable& table, std::vector<uint32_t>& ranked, size_t budget)
{
    auto at = [&ranked](size_t i) { return ranked.begin() + static_cast<std::ptrdiff_t>(i); };
    HeavierAt heavier_at{&table.values};
    if (text_of(table, ranked, 0, ranked.size()) <= budget)
        return ranked.size();
    size_t low = 0;
    size_t high = ranked.size();
    while (high - low > 64) {
        size_t middle = low + (high - low) / 2;
        std::nth_element(at(low), at(middle), at(high), heavier_at);
        size_t text = text_of(table, ranked, low, middle);
        if (text <= budget) {
            budget -= text;
            low = middle;
        } else {
            high = middle;
        }
    }
    std::sort(at(low), at(high), heavier_at);
    while (low < high && table.values[ranked[low]].text_size <= budget)
        budget -= table.values[ranked[low++]].text_size;
    return low;
}

// The positions the shard keeps: the heaviest half of its value bound, as long as their
// text takes half its text bound at most.
std::vector<uint32_t> positions_kept(const ValueTable& table, int64_t values_max, int64_t text_max)
{
    std::vector<uint32_t> ranked(table.values.size());
    for (size_t i = 0; i < ranked.size(); i++)
        ranked[i] = static_cast<uint32_t>(i);
    size_t keep = std::min(ranked.size(), static_cast<size_t>(values_max / 2));
    auto at = [&ranked](size_t i) { return ranked.begin() + static_cast<std::ptrdiff_t>(i); };
    std::nth_element(ranked.begin(), at(keep), ranked.end(), HeavierAt{&table.values});
    ranked.resize(keep);
    ranked.resize(prefix_within(table, ranked, static_cast<size_t>(text_max / 2)));
    return ranked;
}

// Drops every value but those kept: what is dropped may come back later, counted from
// the largest count dropped so far, which its true count cannot pass. The kept ones move
// down in place, in their order, so that the table keeps its memory.
void drop_light_values(ShardTable& shard, int64_t values_max, int64_t text_max)
{
    ValueTable& table = shard.table;
    std::vector<uint32_t> moved(table.values.size(), UINT32_MAX);
    for (uint32_t position : positions_kept(table, values_max, text_max))
        moved[position] = 0;
    size_t kept = 0;
    size_t text = 0;
    for (size_t position = 0; position < table.values.size(); position++) {
        CountedValue value = table.values[position];
        if (moved[position] == UINT32_MAX) {
            shard.floor = std::max(shard.floor, value.count);
            continue;
        }
        moved[position] = static_cast<uint32_t>(kept);
        memmove(table.text.data() + text, table.text.data() + value.text_at, value.text_size);
        value.text_at = static_cast<uint32_t>(text);
        text += value.text_size;
        table.values[kept++] = value;
    }
    table.values.resize(kept);
    table.text.resize(text);
    rebuild_index(table, table.index.size());
    if (table.pair_count == 0)
        return;
    std::vector<uint64_t> pairs;
    for (uint64_t key : table.pairs)
        if (key != 0 && moved[pair_position(key)] != UINT32_MAX)
            pairs.push_back(pair_key(moved[pair_position(key)], pair_status(key)));
    std::fill(table.pairs.begin(), table.pairs.end(), 0);
    for (uint64_t key : pairs)
        insert_pair(table.pairs, key);
    table.pair_count = pairs.size();
}

constexpr uint32_t PREFETCH_AHEAD = 8;

// Held at the largest place each field can hold: no load reaches them.
uint64_t appearance_of(uint64_t chunk_order, uint32_t position)
{
    constexpr uint64_t LINES_MAX = (uint64_t{1} << APPEARANCE_LINE_BITS) - 1;
    constexpr uint64_t CHUNKS_MAX = (uint64_t{1} << (64 - APPEARANCE_LINE_BITS)) - 1;
    return std::min(chunk_order, CHUNKS_MAX) << APPEARANCE_LINE_BITS | std::min<uint64_t>(position, LINES_MAX);
}

void prefetch_bucket(const ValueTable& table, uint32_t hash)
{
    if (!table.index.empty())
        __builtin_prefetch(&table.index[home_bucket(hash, table.index.size() - 1)]);
}

// The value a home bucket of the same hash names, or null. The bucket was asked for a
// step earlier and is in the cache by now; only the home bucket is looked at, a value
// further along costs its misses when its turn comes.
const CountedValue* home_match(const ValueTable& table, uint32_t hash)
{
    if (table.index.empty())
        return nullptr;
    uint64_t bucket = table.index[home_bucket(hash, table.index.size() - 1)];
    if (bucket == 0 || static_cast<uint32_t>(bucket >> 32) != hash)
        return nullptr;
    return &table.values[static_cast<uint32_t>(bucket) - 1];
}

// A hit compares the text of the value found: that value, and once it is in the cache
// its text, are asked for ahead too, each a step after the bucket that names it.
void prefetch_value(const ValueTable& table, uint32_t hash)
{
    if (const CountedValue* value = home_match(table, hash))
        __builtin_prefetch(value);
}

void prefetch_text(const ValueTable& table, uint32_t hash)
{
    if (const CountedValue* value = home_match(table, hash))
        __builtin_prefetch(table.text.data() + value->text_at);
}

// Room for a chunk's values, grown by at most a bound and a chunk: doubling past the
// bound would hold memory the shard never uses.
void make_merge_room(ShardTable& shard, const ValueTable& chunk, const CountBounds& bounds)
{
    ValueTable& table = shard.table;
    size_t values = table.values.size() + chunk.values.size();
    if (values > table.values.capacity())
        table.values.reserve(
            std::max(values, std::min(2 * table.values.capacity(),
                                      static_cast<size_t>(shard_share(bounds.values)) + chunk.values.size())));
    size_t text = table.text.size() + chunk.text.size();
    if (text > table.text.capacity())
        table.text.reserve(
            std::max(text, std::min(2 * table.text.capacity(),
                                    static_cast<size_t>(shard_share(bounds.text_bytes)) + chunk.text.size())));
}

void hold_to_bounds(ShardTable& shard, const CountBounds& bounds)
{
    int64_t values_max = shard_share(bounds.values);
    int64_t text_max = shard_share(bounds.text_bytes);
    const ValueTable& table = shard.table;
    int64_t values = static_cast<int64_t>(table.values.size());
    // A client's statuses count towards its bound: a value with many would otherwise
    // grow the table past it unseen.
    if (values <= values_max && static_cast<int64_t>(table.text.size()) <= text_max &&
        static_cast<int64_t>(table.pair_count) <= 4 * values_max)
        return;
    shard.approximate = true;
    shard.distinct_floor = std::max(shard.distinct_floor, values);
    drop_light_values(shard, values_max, text_max);
}

}  // namespace

void merge_into_shard(ShardTable& shard, int32_t shard_number, const ValueTable& chunk, uint64_t chunk_order,
                      const CountBounds& bounds)
{
    ValueTable& table = shard.table;
    table.with_statuses = chunk.with_statuses;
    if (chunk.with_statuses)
        shard.remap.resize(chunk.values.size());
    make_merge_room(shard, chunk, bounds);
    uint32_t end = chunk.shard_starts[shard_number + 1];
    for (uint32_t k = chunk.shard_starts[shard_number]; k < end; k++) {
        // The shard's index is far larger than a cache: its bucket for a value some
        // ahead is asked for now, then the value it names and then that value's text,
        // so that each is there when its turn comes.
        if (k + 3 * PREFETCH_AHEAD < end)
            prefetch_bucket(table, chunk.values[chunk.by_shard[k + 3 * PREFETCH_AHEAD]].hash);
        if (k + 2 * PREFETCH_AHEAD < end)
            prefetch_value(table, chunk.values[chunk.by_shard[k + 2 * PREFETCH_AHEAD]].hash);
        if (k + PREFETCH_AHEAD < end)
            prefetch_text(table, chunk.values[chunk.by_shard[k + PREFETCH_AHEAD]].hash);
        uint32_t i = chunk.by_shard[k];
        const CountedValue& value = chunk.values[i];
        bool added = false;
        uint32_t position = find_or_add(table, value_text(chunk, value), value.hash, added);
        CountedValue& merged = table.values[position];
        if (added) {
            merged.count = shard.floor + value.count;
            merged.error = shard.floor;
            merged.appearance = appearance_of(chunk_order, i);
            merged.first_seconds = value.first_seconds;
            merged.last_seconds = value.last_seconds;
            merged.first_status = value.first_status;
            merged.statuses = value.statuses > 0 ? 1 : 0;
        } else {
            merged.count += value.count;
            take_instants(merged, value.first_seconds, value.last_seconds);
            if (chunk.with_statuses)
                add_status(table, position, value.first_status);
        }
        if (chunk.with_statuses)
            shard.remap[i] = position;
    }
    if (chunk.pair_count > 0)
        for (uint32_t k = chunk.pair_starts[shard_number]; k < chunk.pair_starts[shard_number + 1]; k++) {
            uint64_t key = chunk.pairs_by_shard[k];
            add_status(table, shard.remap[pair_position(key)], pair_status(key));
        }
    hold_to_bounds(shard, bounds);
}

// ---------------------------------------------------------------------------
// The series, on the calling thread: a chunk has a few hours.

namespace {

HourCounts* find_bucket(std::vector<HourCounts>& buckets, std::unordered_map<int64_t, uint32_t>& positions, int64_t key,
                        bool may_add)
{
    auto found = positions.find(key);
    if (found != positions.end())
        return &buckets[found->second];
    if (!may_add)
        return nullptr;
    positions.emplace(key, static_cast<uint32_t>(buckets.size()));
    buckets.push_back({key, {}});
    return &buckets.back();
}

void add_classes(HourCounts& into, const HourCounts& from)
{
    for (int32_t kind = 0; kind < REPORT_CLASSES; kind++)
        into.counts[kind] += from.counts[kind];
}

int64_t bucket_total(const HourCounts& bucket)
{
    int64_t total = 0;
    for (int64_t count : bucket.counts)
        total += count;
    return total;
}

void merge_series(ReportCounting& counting, const ChunkCounts& chunk)
{
    counting.undated += chunk.undated;
    for (const HourCounts& hour : chunk.hours) {
        if (!counting.hours_dropped) {
            add_classes(*find_bucket(counting.hours, counting.hour_positions, hour.hour, true), hour);
            if (counting.hours.size() > HOURS_KEPT_MAX) {
                counting.hours_dropped = true;
                counting.hours = {};
                counting.hour_positions = {};
            }
        }
        HourCounts* day = find_bucket(counting.days, counting.day_positions, floor_div(hour.hour, 24),
                                      counting.days.size() < DAYS_KEPT_MAX);
        if (day != nullptr)
            add_classes(*day, hour);
        else
            counting.lost += bucket_total(hour);
    }
}

void merge_tables(ReportCounting& counting, const ChunkCounts& chunk, uint64_t order, int32_t first_shard,
                  int32_t shard_step)
{
    for (int32_t kind = 0; kind < REPORT_TABLES; kind++)
        for (int32_t shard = first_shard; shard < COUNT_SHARDS; shard += shard_step)
            merge_into_shard(counting.shards[kind][shard], shard, chunk.tables[kind], order, counting.bounds);
}

bool holds_entries(const ChunkCounts& counts)
{
    return !counts.tables[REPORT_METHODS].values.empty();
}

}  // namespace

// ---------------------------------------------------------------------------
// The merge threads: the work is one shard of one table, which takes the chunks one
// after another in the order handed over, so a shard sees the chunks in load order
// whichever thread runs it. A free thread takes the shard furthest behind that has a
// chunk to merge and no thread on it: the shards of a large table cost far more than
// the others, and no thread is tied to them.

constexpr int32_t MERGE_UNITS = REPORT_TABLES * COUNT_SHARDS;

struct MergeThreads {
    ReportCounting* counting = nullptr;
    std::mutex lock;
    std::condition_variable work;  // a chunk was handed over, a shard was let go, or the end
    std::condition_variable room;  // every shard has merged one more chunk
    std::vector<ChunkCounts> ring;
    std::vector<uint64_t> ring_order;
    uint64_t handed = 0;                         // chunks handed over
    std::array<uint64_t, MERGE_UNITS> merged{};  // per table and shard: chunks it has merged
    std::array<bool, MERGE_UNITS> taken{};       // a thread merges into it now
    bool stopping = false;
    std::atomic<bool> out_of_memory{false};
    std::vector<std::thread> threads;
};

namespace {

uint64_t fewest_merged_locked(const MergeThreads& m)
{
    return *std::min_element(m.merged.begin(), m.merged.end());
}

// The free unit with a chunk to merge that is furthest behind (the first of equals), or
// -1.
int32_t next_unit_locked(const MergeThreads& m)
{
    int32_t best = -1;
    for (int32_t unit = 0; unit < MERGE_UNITS; unit++)
        if (!m.taken[unit] && m.merged[unit] < m.handed && (best < 0 || m.merged[unit] < m.merged[best]))
            best = unit;
    return best;
}

void merge_unit(MergeThreads& m, int32_t unit, uint64_t next)
{
    size_t place = next % m.ring.size();
    int32_t kind = unit / COUNT_SHARDS;
    int32_t shard = unit % COUNT_SHARDS;
    try {
        merge_into_shard(m.counting->shards[kind][shard], shard, m.ring[place].tables[kind], m.ring_order[place],
                         m.counting->bounds);
    } catch (const std::bad_alloc&) {
        // The tables are short of this chunk now: the run ends without a report.
        m.out_of_memory.store(true, std::memory_order_relaxed);
    }
}

void run_merges(MergeThreads& m)
{
    std::unique_lock<std::mutex> hold(m.lock);
    for (;;) {
        int32_t unit = -1;
        m.work.wait(hold, [&] {
            unit = next_unit_locked(m);
            return unit >= 0 || m.stopping;
        });
        if (unit < 0)
            return;
        m.taken[unit] = true;
        uint64_t next = m.merged[unit];
        hold.unlock();
        merge_unit(m, unit, next);
        hold.lock();
        uint64_t fewest = fewest_merged_locked(m);
        m.taken[unit] = false;
        m.merged[unit]++;
        // The shard may have its next chunk waiting for another thread.
        if (m.merged[unit] < m.handed)
            m.work.notify_one();
        // The caller waits for a chunk that every shard has merged: woken for each shard,
        // it would take the lock forty times a chunk only to wait again.
        if (fewest_merged_locked(m) != fewest)
            m.room.notify_all();
    }
}

void stop_threads(MergeThreads& m)
{
    {
        std::lock_guard<std::mutex> hold(m.lock);
        m.stopping = true;
    }
    m.work.notify_all();
    for (std::thread& thread : m.threads)
        thread.join();
    m.threads.clear();
}

}  // namespace

void MergeThreadsStopper::operator()(MergeThreads* threads) const noexcept
{
    stop_threads(*threads);
    delete threads;
}

int32_t report_merge_threads(int32_t threads)
{
    return threads <= 1 ? 0 : std::min(COUNT_SHARDS, std::max(1, threads / 2));
}

bool start_counting(ReportCounting& counting, int32_t merge_threads)
{
    for (auto& table : counting.shards)
        for (ShardTable& shard : table)
            shard = ShardTable{};
    if (merge_threads <= 0)
        return true;
    int32_t n = std::min(merge_threads, COUNT_SHARDS);
    counting.threads.reset(new MergeThreads);
    MergeThreads& m = *counting.threads;
    m.counting = &counting;
    // Each place holds a chunk's counts, given back once every shard has merged it: some
    // more than threads, so that the shards of a large table, which fall behind on a
    // chunk of many new values, do not stop the handing over while the others idle.
    m.ring.resize(static_cast<size_t>(n + 6));
    m.ring_order.resize(m.ring.size());
    try {
        for (int32_t i = 0; i < n; i++)
            m.threads.emplace_back(run_merges, std::ref(m));
    } catch (const std::system_error&) {
        // The threads that did start stop before the first chunk, and the caller merges
        // every chunk itself.
        counting.threads.reset();
        return false;
    }
    return true;
}

void hand_over_counts(ReportCounting& counting, ChunkCounts& counts)
{
    if (!holds_entries(counts) && counts.undated == 0)
        return;
    merge_series(counting, counts);
    uint64_t order = counting.chunks++;
    if (counting.threads == nullptr) {
        merge_tables(counting, counts, order, 0, 1);
        return;
    }
    MergeThreads& m = *counting.threads;
    {
        std::unique_lock<std::mutex> hold(m.lock);
        m.room.wait(hold, [&] { return m.handed - fewest_merged_locked(m) < m.ring.size(); });
        size_t place = m.handed % m.ring.size();
        // The place's last chunk is merged by every thread: its memory goes back to the
        // chunk, which empties it before its next lines.
        std::swap(m.ring[place], counts);
        m.ring_order[place] = order;
        m.handed++;
    }
    m.work.notify_all();
}

bool finish_counting(ReportCounting& counting)
{
    if (counting.threads == nullptr)
        return true;
    MergeThreads& m = *counting.threads;
    {
        std::unique_lock<std::mutex> hold(m.lock);
        m.room.wait(hold, [&] { return fewest_merged_locked(m) == m.handed; });
    }
    bool complete = !m.out_of_memory.load(std::memory_order_relaxed);
    counting.threads.reset();
    return complete;
}

// ---------------------------------------------------------------------------
// The report.

namespace {

struct Candidate {
    const ValueTable* table;
    const CountedValue* value;
};

ReportTable fill_table(const ReportCounting& counting, int32_t kind, int32_t rows)
{
    ReportTable table;
    table.kind = static_cast<ReportTableKind>(kind);
    std::vector<Candidate> candidates;
    for (const ShardTable& shard : counting.shards[kind]) {
        int64_t held = static_cast<int64_t>(shard.table.values.size());
        table.distinct += shard.approximate ? std::max(shard.distinct_floor, held) : held;
        table.approximate |= shard.approximate;
        for (const CountedValue& value : shard.table.values)
            candidates.push_back({&shard.table, &value});
    }
    size_t shown = std::min(candidates.size(), static_cast<size_t>(std::max(rows, 0)));
    std::partial_sort(candidates.begin(), candidates.begin() + static_cast<std::ptrdiff_t>(shown), candidates.end(),
                      [](const Candidate& a, const Candidate& b) { return heavier(*a.value, *b.value); });
    for (size_t i = 0; i < shown; i++) {
        const CountedValue& value = *candidates[i].value;
        ReportRow row;
        row.value = std::string(value_text(*candidates[i].table, value));
        row.count = value.count;
        row.error = value.error;
        row.timed = value.first_seconds != NO_INSTANT;
        row.first_seconds = row.timed ? value.first_seconds : 0;
        row.last_seconds = row.timed ? value.last_seconds : 0;
        row.distinct_statuses = kind == REPORT_CLIENTS ? value.statuses : 0;
        table.rows.push_back(std::move(row));
    }
    return table;
}

struct DayWindow {
    size_t first = 0;  // positions in the days sorted
    size_t last = 0;
    int64_t entries = 0;
};

// The span of at most CHART_DAYS_MAX days that holds the most entries, the earliest of
// equals: two pointers over the days in order.
DayWindow busiest_window(const std::vector<HourCounts>& days)
{
    DayWindow best;
    int64_t inside = 0;
    size_t first = 0;
    for (size_t last = 0; last < days.size(); last++) {
        inside += bucket_total(days[last]);
        while (days[last].hour - days[first].hour >= CHART_DAYS_MAX)
            inside -= bucket_total(days[first++]);
        if (inside > best.entries)
            best = {first, last, inside};
    }
    return best;
}

void fill_buckets(const std::vector<HourCounts>& buckets, int64_t first, int64_t last, ReportSeries& series)
{
    series.counts.assign(static_cast<size_t>(last - first + 1), {});
    for (const HourCounts& bucket : buckets)
        if (bucket.hour >= first && bucket.hour <= last)
            series.counts[static_cast<size_t>(bucket.hour - first)] = bucket.counts;
}

}  // namespace

int64_t fill_series(const std::vector<HourCounts>& hours, bool hours_dropped, const std::vector<HourCounts>& days,
                    ReportSeries& series)
{
    series = ReportSeries{};
    if (days.empty())
        return 0;
    std::vector<HourCounts> sorted = days;
    std::sort(sorted.begin(), sorted.end(), [](const HourCounts& a, const HourCounts& b) { return a.hour < b.hour; });
    int64_t dated = 0;
    for (const HourCounts& day : sorted)
        dated += bucket_total(day);
    DayWindow window = busiest_window(sorted);
    int64_t first_day = sorted[window.first].hour;
    int64_t last_day = sorted[window.last].hour;
    int64_t first_hour = INT64_MAX;
    int64_t last_hour = INT64_MIN;
    if (!hours_dropped)
        for (const HourCounts& hour : hours) {
            int64_t day = floor_div(hour.hour, 24);
            if (day >= first_day && day <= last_day) {
                first_hour = std::min(first_hour, hour.hour);
                last_hour = std::max(last_hour, hour.hour);
            }
        }
    if (!hours_dropped && (last_hour - first_hour) * 3600 < HOURLY_SPAN_MAX_SECONDS) {
        series.bucket_seconds = 3600;
        series.start_seconds = first_hour * 3600;
        fill_buckets(hours, first_hour, last_hour, series);
    } else {
        series.bucket_seconds = 86400;
        series.start_seconds = first_day * 86400;
        fill_buckets(sorted, first_day, last_day, series);
    }
    return dated - window.entries;
}

void begin_counted_source(ReportCounting& counting, std::string_view path)
{
    counting.sources.push_back({std::string(path), 0, 0, {}});
    keep_said_warnings(&counting.sources.back().warnings);
}

void end_counted_source(ReportCounting& counting, int64_t entries, int64_t passed)
{
    keep_said_warnings(nullptr);
    counting.sources.back().entries = entries;
    counting.sources.back().passed = passed;
}

void fill_report(const ReportCounting& counting, int32_t rows, Report& report)
{
    for (int32_t kind = 0; kind < REPORT_TABLES; kind++)
        report.tables[kind] = fill_table(counting, kind, rows);
    report.undated = counting.undated;
    report.series.unshown = 0;
    int64_t unshown = fill_series(counting.hours, counting.hours_dropped, counting.days, report.series);
    report.series.unshown = unshown + counting.lost;
    report.sources = counting.sources;
}
