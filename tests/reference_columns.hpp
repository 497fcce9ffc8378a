// The plain twin of fill_format_columns (src/parse/format_columns.cpp): a line read by
// the plain format reader, its values into the fields of a combined line, the variables
// found by name among the pieces and the times counted off plainly, year by year. Only
// the tests and the format reader's fuzz target use it.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "parse/log_entry.hpp"
#include "reference_format.hpp"

namespace reference_format {

// Reads `line` by `format` and fills `out` from the variables it names (the first
// piece of each name; a name the format lacks leaves its column empty, or 0). The
// mismatch is the piece where the line stopped fitting, or the time's piece when its
// $msec is past the year 9999.
// With `variables`, also every variable's value by name (the first piece of each name),
// whether it fills a column or not.
struct Variable {
    std::string name;
    std::string_view value;
};
ParseOutcome read_columns(const Format& format, std::string_view line, ParsedLine& out, int& mismatch,
                          std::vector<Variable>* variables = nullptr);

// The names of the variables that fill no column, each once, in the format's order.
std::vector<std::string> named_fields(const Format& format);

}  // namespace reference_format
