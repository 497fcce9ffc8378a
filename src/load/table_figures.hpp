// The memory figures of an entry table that grows by a fixed rule: the DEBUG lines of
// -v ("Speicher erfolgreich alloziert …", the growth steps, "Aktueller
// Speicherverbrauch …") and the release line every run ends with. Scripts and the
// manual know these lines, so they are kept as output although no table is held and
// nothing here allocates: the figures follow the entry count the loader commits. These
// texts are pinned by the tests and man/varnotek.1; change them together.
#pragma once

#include <cstdint>

constexpr int64_t INITIAL_ENTRIES = 1000;
constexpr double GROWTH_FACTOR = 1.1;
// The record size the figures are reported in: the lines describe the growth rule of a
// table of such records, not an allocation.
constexpr uint64_t TABLE_RECORD_BYTES = 128;

// The capacity the growth rule gives; 0 before allocate_initial_memory and after
// cleanup_memory. Written only here.
extern int64_t max_entries;

// Starts the figures at INITIAL_ENTRIES records (prints its DEBUG line when verbose).
// Nothing is allocated, so nothing can fail.
void allocate_initial_memory();

// The growth check the table makes before every line, for every line until the one
// that `entries_before_last` entries stand before: grows the capacity by GROWTH_FACTOR
// (truncated) each time the count reaches it, printing the two DEBUG lines per step
// when verbose, exactly as a table grown line by line would.
void check_growth_until(int64_t entries_before_last);

// "DEBUG: Aktueller Speicherverbrauch: …" when verbose.
void print_table_usage();

// Prints the release line when the figures were started, and zeroes them.
void cleanup_memory();
