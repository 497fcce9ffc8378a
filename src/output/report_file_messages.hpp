// Every text the report files print: a file written, and its failures. These texts are
// the tool's output contract, pinned by the tests and man/varnotek.1: change them
// together. File names are escaped on a terminal.
#pragma once

#include <cstdint>

void say_report_not_creatable(const char* path,
                              int error);  // "ERROR: Kann Bericht '<path>' nicht erstellen: <strerror>"
void say_report_write_failed(const char* path,
                             int error);               // "ERROR: Schreiben des Berichts '<path>' fehlgeschlagen: …"
void say_report_written(const char* path, bool html);  // "INFO: Bericht als HTML-Seite nach '<path>' geschrieben."
