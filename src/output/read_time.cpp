/*
 * Formats the clock's local time into the caller's buffer, falling back to a fixed word.
 */
#include "output/read_time.hpp"

#include <cstdio>
#include <ctime>

void get_current_timestamp(char* buffer, size_t size)
{
    time_t now = time(nullptr);
    struct tm local;
    // strftime returns 0 when size is below 20 (19 characters plus the terminator), leaving
    // buffer's contents unspecified.
    if (localtime_r(&now, &local) == nullptr || strftime(buffer, size, "%Y-%m-%d %H:%M:%S", &local) == 0)
        snprintf(buffer, size, "UNKNOWN");
}
