// Every text of the run itself: the help, the version, the banner, refused arguments
// and the reminder of them, the runs that read or export nothing, the summary line,
// and the failed write of the output. These
// texts are the tool's output contract, pinned by the tests and man/varnotek.1: change
// them together.
#pragma once

#include <cstdint>
#include <string>

#include "load/thread_budget.hpp"

void say_help(const char* program_name);
void say_version();  // "varnotek <version>"
void say_banner();   // "\nVARNOTEK\n", the first line of every run that loads

// The WARNING of a VARNOTEK_THREADS value that was not taken; nothing when it was.
void say_thread_setting(const ThreadSetting& setting);

// "WARNING: Unbekanntes Argument wird ignoriert: <argument>", the argument escaped on a
// terminal.
void say_unknown_argument(const char* argument);

// Prints, when `refused` > 0, "WARNING: %d Angabe(n) nicht angewendet (siehe oben): das
// Ergebnis ist nicht so gefiltert wie verlangt" as a line; nothing otherwise. For just
// before the summary line or the export's "Schreibe Datei" line, with
// filters.rejected_count.
void print_refusal_reminder(int32_t refused);

// "WARNING: -x wirkt nur mit -e (Export)".
void say_extended_without_export();

// "WARNING: --top wirkt nur mit -r oder --report".
void say_top_without_report();

// "ERROR: Ungültige Angabe für --top: <argument> (erlaubt: eine Zahl von 1 bis 1000)" and
// "ERROR: Ungültige Angabe für --report: <argument> (erlaubt: --report=html:DATEI oder
// --report=json:DATEI)", the argument escaped on a terminal.
void say_top_refused(const char* argument);
void say_report_refused(const char* argument);

// "WARNING: --root wirkt nur mit --nginx-conf".
void say_root_without_conf();

// "ERROR: Ungültiges Log-Format (--format): <reason>".
void say_format_refused(const std::string& reason);

// "ERROR: Keine Quelle angegeben und Argumente nicht verstanden; nichts gelesen".
void say_nothing_read();

// The two ERROR lines of an export the run does not write: "ERROR: Export nicht
// geschrieben, da Angaben nicht angewendet wurden" (after the reminder) and "ERROR:
// Export nicht geschrieben, da keine Quelle gelesen werden konnte".
void say_export_refused();
void say_export_without_source();

// "Geladen: <entries> Einträge, <passed> entsprechen den Filtern. …"
void say_summary(int64_t entries, int64_t passed);

// "ERROR: Schreiben der Ausgabe fehlgeschlagen: <strerror>", on standard error.
void say_output_write_failed(int error);
