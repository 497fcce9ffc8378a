#include "filter_set.hpp"

int32_t parse_filter_argument(std::string_view) { return 0; }
