// The report as one JSON document, for scripts: the same tables, series, sources,
// filters, command line and totals as the page, every row the report holds.
//
// {"report": "varnotek", "version": 1,
//  "command_line": [ARG...], "filters": [ARG...],
//  "sources": [{"path": P, "entries": N, "passed": N, "warnings": [LINE...]}...],
//  "entries": N, "passed": N, "undated": N,
//  "tables": [{"table": "clients"|"urls"|"agents"|"statuses"|"methods",
//              "field": "ip_address"|"url_path"|"user_agent"|"status_code"|"method",
//              "distinct": N, "approximate": B,
//              "rows": [{"value": V, "count": N, "error": N, "first": T|null, "last": T|null,
//                        "first_seconds": N|null, "last_seconds": N|null
//                        [, "distinct_statuses": N (clients only)]}...]}...],
//  "series": {"bucket_seconds": 3600|86400, "start": T|null, "start_seconds": N|null,
//             "classes": ["2xx", "3xx", "4xx", "5xx", "other"], "counts": [[N, N, N, N, N]...]}}
//
// T is an instant as the export writes it ("2027-01-02T09:15:00+00:00"), N_seconds the
// same as seconds since 1970 (UTC). A row's true count lies in count - error .. count;
// error is 0 for an exact count. The tables stand in their fixed order, rows largest
// count first. "start" is null when no passing entry had an instant (no buckets).
//
// Bytes: the file is UTF-8 and always parses. A text (value, path, argument, warning)
// of well-formed UTF-8 is its JSON string. In a text that is not, each byte outside a
// well-formed sequence is written as U+FFFD, and where the exact bytes matter they are
// given beside it: a row whose value is not well-formed UTF-8 gets "value_hex", a source
// whose path is not gets "path_hex", both the text's every byte as lower-case hex.
#pragma once

#include <string>

#include "output/report_tables.hpp"

[[nodiscard]] std::string report_json(const Report& report);
