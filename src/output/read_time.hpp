// The instant a row was read, as the export's parsing_timestamp column writes it: the
// local time of the process, to the second.
#pragma once

#include <cstddef>

// Writes the current local time as "%Y-%m-%d %H:%M:%S" into buffer[0, size), or
// "UNKNOWN" when it cannot be computed.
void get_current_timestamp(char* buffer, size_t size);
