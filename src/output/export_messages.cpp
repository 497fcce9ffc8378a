/*
 * Formats the export's user messages through say, passing each file name through terminal_safe and
 * each error number through strerror.
 */
#include "output/export_messages.hpp"

#include <cstring>

#include "common/console.hpp"

void say_export_prompt()
{
    say("Dateiname für Timesketch-Export eingeben (ohne .csv): ");
}

void say_invalid_export_name()
{
    say("ERROR: Ungültiger Dateiname!\n");
}

void say_export_not_creatable(const char* file_name, int error)
{
    // A name kept as a %s argument prints any '%' literally; a temporary from terminal_safe lasts
    // until this statement ends.
    say("ERROR: Kann Datei '%s' nicht erstellen: %s\n", terminal_safe(file_name).c_str(), strerror(error));
}

void say_export_write_failed(const char* file_name, int error)
{
    say("ERROR: Schreiben der Datei '%s' fehlgeschlagen: %s\n", terminal_safe(file_name).c_str(), strerror(error));
}

void say_export_writing(const char* file_name)
{
    say("\nINFO: Schreibe Datei %s...\n", terminal_safe(file_name).c_str());
}

void say_export_written(const char* file_name, int64_t rows)
{
    say("INFO: Logeinträge erfolgreich als Timesketch-kompatible CSV-Datei nach '%s' exportiert.\n",
        terminal_safe(file_name).c_str());
    // int64_t is long on some platforms, so the cast matches %lld.
    say("INFO: %lld Einträge exportiert.\n", static_cast<long long>(rows));
}
