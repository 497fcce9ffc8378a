// Plain twin of write_csv_field (src/csv_export): the same RFC 4180 quoting, one byte
// at a time, with no vector scan and no run copies. Only tests and the fuzz target use
// it, to compare the fast writer against.
#pragma once

#include <string>
#include <string_view>

// The field as write_csv_field must write it: enclosed in double quotes with every
// inner quote doubled when it holds ',', '"', CR or LF; otherwise byte for byte (the
// empty field, NUL and bytes above 127 included).
std::string reference_csv_field(std::string_view field);
