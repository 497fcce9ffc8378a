// Whether a loaded entry passes the recorded filters, and how many do.
#pragma once

#include <cstdint>

// 1 if record `index` of the entry table passes all five filter categories, else 0.
[[nodiscard]] int32_t passes_filter(int32_t index);

// The number of records 0 .. total_entries - 1 that pass.
[[nodiscard]] int32_t count_filtered_entries();
