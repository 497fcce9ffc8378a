#include "filter_match.hpp"

#include "entry_table.hpp"

int32_t passes_filter(int32_t) { return 1; }
int32_t count_filtered_entries() { return total_entries; }
