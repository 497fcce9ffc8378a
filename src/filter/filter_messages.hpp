// Every text the filters print: the refusals of arguments and values and, when verbose,
// the DEBUG line of each recorded value. These texts are the tool's output contract,
// pinned by the tests and man/varnotek.1: change them together. Values are printed as
// given, byte for byte.
#pragma once

#include <cstdint>
#include <string_view>

#include "filter/filter_set.hpp"

// Prints each notice's line, in order, through the console (standard output). The
// ..._ADDED notices print only when verbose.
void say_filter_notices(const FilterNotices& notices);

// Records one "-f" argument (record_filter_argument) and prints its notices; returns
// what record_filter_argument returns.
int32_t parse_filter_argument(std::string_view argument);

// Test-only: records the values of one keyword (record_filter_values) and prints their
// notices.
void parse_filter_values(std::string_view values, std::string_view keyword);
