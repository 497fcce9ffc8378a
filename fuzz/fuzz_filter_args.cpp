// The filter-argument parser on arbitrary arguments: whatever is recorded stays within
// its category's limits and count, the folded copy matches the value, a time range is
// never empty and is what its value reads as again, and every refusal is counted.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "filter/filter_messages.hpp"
#include "filter/filter_set.hpp"

namespace {

template <typename Filter>
void check_texts(const Filter* entries, int32_t count, size_t longest)
{
    if (count < 0 || count > MAX_FILTERS)
        abort();
    for (int32_t i = 0; i < count; i++) {
        const Filter& f = entries[i];
        size_t length = strnlen(f.value, sizeof f.value);
        if (length == 0 || length > longest || static_cast<size_t>(f.length) != length || (f.exclusive & ~1) != 0)
            abort();
        for (size_t j = 0; j < length; j++) {
            char c = f.value[j];
            char folded = c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
            if (f.folded[j] != folded)
                abort();
        }
    }
}

void check_times()
{
    if (filters.time_count < 0 || filters.time_count > MAX_FILTERS)
        abort();
    for (int32_t i = 0; i < filters.time_count; i++) {
        const TimeFilter& f = filters.time[i];
        size_t length = strnlen(f.value, sizeof f.value);
        TimeRange again{};
        if (length == 0 || length > TIME_FILTER_MAX || (f.exclusive & ~1) != 0 || f.range.from >= f.range.to ||
            f.range.from < TIME_OPEN_FROM)
            abort();
        if (!parse_time_range({f.value, length}, again) || again.from != f.range.from || again.to != f.range.to)
            abort();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static bool quiet = freopen("/dev/null", "w", stdout) != nullptr;
    (void)quiet;
    // Arguments reach the program as C strings: they end at the first NUL.
    std::string_view argument(reinterpret_cast<const char*>(data), strnlen(reinterpret_cast<const char*>(data), size));
    parse_filter_argument(argument);
    parse_filter_argument(argument);  // twice: counts and limits across calls
    // The same bytes as one time value, whatever type name they carry.
    TimeRange range{};
    if (parse_time_range(argument, range) && range.from >= range.to)
        abort();
    if (filters.rejected_count < 0)
        abort();
    if (filters.status_count < 0 || filters.status_count > MAX_FILTERS)
        abort();
    for (int32_t i = 0; i < filters.status_count; i++)
        if (filters.status[i].code < STATUS_CODE_LOWEST || filters.status[i].code > STATUS_CODE_HIGHEST)
            abort();
    check_texts(filters.method, filters.method_count, METHOD_FILTER_MAX);
    check_texts(filters.ip, filters.ip_count, IP_FILTER_MAX);
    check_texts(filters.user_agent, filters.user_agent_count, USER_AGENT_FILTER_MAX);
    check_texts(filters.url, filters.url_count, URL_FILTER_MAX);
    check_texts(filters.referrer, filters.referrer_count, REFERRER_FILTER_MAX);
    check_texts(filters.remote_user, filters.remote_user_count, REMOTE_USER_FILTER_MAX);
    check_texts(filters.forwarded_for, filters.forwarded_for_count, FORWARDED_FOR_FILTER_MAX);
    check_times();
    clear_filters();
    if (filters.rejected_count != 0)
        abort();
    return 0;
}
