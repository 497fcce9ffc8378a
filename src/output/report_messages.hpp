// The report on the terminal (-r): the five tables of the passing entries and the
// entries per hour or day as a bar chart. Its texts are the tool's output contract,
// pinned by the tests and man/varnotek.1: change them together.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "output/report_tables.hpp"

// How the report is drawn.
struct ReportLayout {
    int32_t rows = 10;     // rows shown per table (--top)
    size_t columns = 80;   // the chart's width
    bool blocks = false;   // bars of block characters (a UTF-8 terminal), else '#'
    bool escaped = false;  // log values escaped as on a terminal
};

// "1.234.567": the German grouping of the report's figures.
[[nodiscard]] std::string grouped_number(int64_t value);

// The bar of `count` against the largest count `most`, `width` columns at most: eighths
// of a block, or '#' per column; a count above zero shows at least its smallest mark.
[[nodiscard]] std::string chart_bar(int64_t count, int64_t most, size_t width, bool blocks);

// The whole report as text, every line ending in a line break. Pure.
[[nodiscard]] std::string compose_report(const Report& report, const ReportLayout& layout);

// The layout for standard output: its terminal's width (80 when it is none or tells
// none), blocks on a UTF-8 terminal, values escaped on a terminal.
[[nodiscard]] ReportLayout terminal_layout(int32_t rows);

// Prints compose_report(report, terminal_layout(rows)), after an empty line.
void say_report(const Report& report, int32_t rows);
