// Writes the entries that pass the filters as a CSV timeline for Timesketch.
#pragma once

#include <cstddef>
#include <cstdint>

#include "entry_table.hpp"

// Writes <base_name>.csv (base_name null: asks for it on standard input). Prints its
// progress and errors. Returns 1 when the file was written completely, else 0.
[[nodiscard]] int32_t export_filtered_entries(const char* base_name);
