// The filters given after "-f": one process-wide FilterSet, written only while main
// reads the options (parse_filter_argument) and read-only afterwards (filter_match).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

// Records the filter argument "--type=value,value,..." (type resolved by containment of
// status, ip, method, useragent, url). Prints a warning for every rejected argument or
// value, DEBUG lines for recorded ones when verbose. Returns 1 if the type was known,
// else 0. Never ends the process.
int32_t parse_filter_argument(std::string_view argument);
