// The report of a run as a file: the HTML page (report_html) or the JSON file
// (report_json) of a Report, written like the export: a hidden temporary file beside the
// final name, renamed over it only once every byte is written and closed, so an earlier
// file of that name survives any failure and a terminating signal meanwhile leaves no
// part behind (guarded_file). Several report files and the export may exist at once.
#pragma once

#include <cstdint>
#include <string_view>

#include "output/report_tables.hpp"

enum ReportFileKind : int32_t { REPORT_FILE_HTML, REPORT_FILE_JSON };

// What an option's text "html:FILE" or "json:FILE" asks for.
struct ReportTarget {
    ReportFileKind kind = REPORT_FILE_HTML;
    std::string_view path;  // FILE: points into the text
};

// 1 when `text` is "html:" or "json:" (lower case) followed by a path of at least one
// byte, the target then filled in; else 0 (another kind, no colon, an empty path),
// `target` left as it was. Prints nothing: the command line names the refusal.
[[nodiscard]] int32_t parse_report_target(std::string_view text, ReportTarget& target);

// Writes the report as `kind` to `path` and prints "INFO: Bericht als HTML-Seite nach
// '<path>' geschrieben." (or "als JSON-Datei"): 1. When the file cannot be made (the
// directory missing or not writable, a directory of that name) it prints "ERROR: Kann
// Bericht '<path>' nicht erstellen: <strerror>", when a write or the close fails "ERROR:
// Schreiben des Berichts '<path>' fehlgeschlagen: <strerror>": 0, and no file of that
// name is made or changed. Main thread only.
[[nodiscard]] int32_t write_report_file(const Report& report, ReportFileKind kind, const char* path);
