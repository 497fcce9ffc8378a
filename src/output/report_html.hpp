// The report as one self-contained HTML page, to open offline, from a stick, in any
// browser: the command line, the sources with their counts and warnings (the first
// REPORT_PAGE_WARNINGS of each), the filters, the entries per hour (or day) stacked by
// status class as inline SVG (at most a thousand bars), the five tables (their
// REPORT_PAGE_ROWS largest rows), and the REPORT_PAGE_ROWS largest clients each as a
// line from first to last seen on one shared time axis.
//
// It loads and runs nothing: no script, no link, no font or image, one inline <style>,
// and a Content-Security-Policy that forbids everything else. Every text that comes from
// the log or the command line is written as HTML text only (append_html_text): never an
// element, an attribute, a URL or SVG markup; the chart and the time lines are drawn from
// numbers alone. The page is valid UTF-8 whatever bytes the log held.
#pragma once

#include <cstddef>
#include <string>

#include "output/report_tables.hpp"

constexpr size_t REPORT_PAGE_ROWS = 50;
constexpr size_t REPORT_PAGE_WARNINGS = 100;  // of each source; the JSON file holds them all

[[nodiscard]] std::string report_html(const Report& report);
