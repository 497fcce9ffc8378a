/*
 * Derives every printed memory figure from one shared counter, which must be started first: while
 * it is 0, the growth check and the release line do nothing.
 */
#include "load/table_figures.hpp"

#include "common/console.hpp"

int64_t max_entries = 0;

namespace {

unsigned long long table_bytes(int64_t capacity)
{
    return static_cast<unsigned long long>(capacity) * TABLE_RECORD_BYTES;
}

// The capacity after one growth step: the old times GROWTH_FACTOR, truncated.
int64_t grown_capacity(int64_t old)
{
    // Truncation gives 1331 -> 1464, but below 10 it would return the old value (9 -> 9) and the
    // loop in check_growth_until would never end.
    return static_cast<int64_t>(static_cast<double>(old) * GROWTH_FACTOR);
}

}  // namespace

void allocate_initial_memory()
{
    max_entries = INITIAL_ENTRIES;
    if (flag_verbose)
        say("DEBUG: Speicher erfolgreich alloziert für %lld Log-Einträge (%llu Bytes)\n",
            static_cast<long long>(max_entries), table_bytes(max_entries));
}

void check_growth_until(int64_t entries_before_last)
{
    // Equality also grows: with 1100 entries before the last, 1000 becomes 1100, then 1210. Zero
    // is excluded because it would grow to zero forever.
    while (max_entries > 0 && max_entries <= entries_before_last) {
        int64_t old = max_entries;
        max_entries = grown_capacity(old);
        if (flag_verbose) {
            say("DEBUG: Dynamische Speichererweiterung von %lld auf %lld Einträge um Faktor %f\n",
                static_cast<long long>(old), static_cast<long long>(max_entries), GROWTH_FACTOR);
            say("DEBUG: Speicher erfolgreich erweitert auf %llu Bytes\n", table_bytes(max_entries));
        }
    }
}

void print_table_usage()
{
    if (flag_verbose)
        say("DEBUG: Aktueller Speicherverbrauch: %llu Bytes für %lld Einträge\n", table_bytes(max_entries),
            static_cast<long long>(max_entries));
}

void cleanup_memory()
{
    // Printed without -v too; the zeroing below keeps a second call silent.
    if (max_entries > 0)
        say("\nDEBUG: %llu Bytes Speicher werden freigegeben\n", table_bytes(max_entries));
    max_entries = 0;
}
