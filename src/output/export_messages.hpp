// Every text the export prints: the prompt for a name, the file's lines and its
// failures. These texts are the tool's output contract, pinned by the tests and
// man/varnotek.1: change them together. File names are escaped on a terminal.
#pragma once

#include <cstdint>

void say_export_prompt();        // "Dateiname für Timesketch-Export eingeben (ohne .csv): ", no line break
void say_invalid_export_name();  // nothing could be read at the prompt
void say_export_not_creatable(const char* file_name, int error);  // "… nicht erstellen: <strerror>"
void say_export_write_failed(const char* file_name, int error);
void say_export_writing(const char* file_name);                // "\nINFO: Schreibe Datei <name>..."
void say_export_written(const char* file_name, int64_t rows);  // the two INFO lines of a written export
