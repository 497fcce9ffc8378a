// The plain twin of fill_format_columns (src/parse/format_columns.cpp): a line read by
// the plain format reader, its values into the fields of a combined line, the variables
// found by name among the pieces and the times counted off plainly, year by year. Only
// the tests and the format reader's fuzz target use it.
#pragma once

#include <string_view>

#include "parse/log_entry.hpp"
#include "reference_format.hpp"

namespace reference_format {

// Reads `line` by `format` and fills `out` from the variables it names (the first
// piece of each name; a name the format lacks leaves its column empty, or 0). The
// mismatch is the piece where the line stopped fitting, or the time's piece when its
// $msec is past the year 9999.
ParseOutcome read_columns(const Format& format, std::string_view line, ParsedLine& out, int& mismatch);

}  // namespace reference_format
