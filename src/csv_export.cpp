#include "csv_export.hpp"

int32_t export_filtered_entries(const char*) { return 0; }
