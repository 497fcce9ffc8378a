/*
 * Formats the console lines for a report file written or failed, passing each path through
 * terminal_safe; `error` is an errno value, which strerror turns into the closing text.
 */
#include "output/report_file_messages.hpp"

#include <cstring>

#include "common/console.hpp"

void say_report_not_creatable(const char* path, int error)
{
    say("ERROR: Kann Bericht '%s' nicht erstellen: %s\n", terminal_safe(path).c_str(), strerror(error));
}

void say_report_write_failed(const char* path, int error)
{
    say("ERROR: Schreiben des Berichts '%s' fehlgeschlagen: %s\n", terminal_safe(path).c_str(), strerror(error));
}

void say_report_written(const char* path, bool html)
{
    say("INFO: Bericht als %s nach '%s' geschrieben.\n", html ? "HTML-Seite" : "JSON-Datei",
        terminal_safe(path).c_str());
}
