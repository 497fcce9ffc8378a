/*
 * Turns what the load finds into its German console lines, mostly one function per event, and
 * hands them to say. Nothing is kept between calls, so the order of the output is the order in
 * which the loader calls. Paths and names go through terminal_safe, and an echoed log line through
 * print_log_line. The configuration printers and the format errors are put together from helpers
 * private to this code. Two functions do something else as well: interrupt_notice returns its text
 * unprinted, and print_fatal_end also calls cleanup_memory.
 */
#include "load/load_messages.hpp"

#include <cstdio>
#include <cstring>

#include "common/console.hpp"
#include "load/table_figures.hpp"

// ---------------------------------------------------------------------------
// A file.

void say_file_start(const char* path, bool compressed)
{
    // The caller derives `compressed` from the format found on opening, not from the file's name.
    if (compressed)
        say("INFO: Dekomprimiere Datei: %s\n", terminal_safe(path).c_str());
    else
        say("INFO: Lade Datei: %s\n", terminal_safe(path).c_str());
}

void say_open_failed(const char* path)
{
    // The escaped copy is a temporary that lives until say returns; a pointer kept from c_str()
    // beyond this statement would dangle.
    say("ERROR: Kann Datei '%s' nicht öffnen!\n", terminal_safe(path).c_str());
}

void say_read_failed(const char* path, int error)
{
    // `error` must be an errno value; print_file_end passes the read result's detail.
    say("ERROR: Fehler beim Lesen der Datei '%s': %s\n", terminal_safe(path).c_str(), strerror(error));
}

// gzip keeps its own wording (pinned); the other formats name themselves in the line
// and in its reason.
void say_decompress_fault(const char* path, DecompressFormat format, DecompressStatus status)
{
    const char* name = format_name(format);
    // Sized for the longest reason, the truncated one: 61 bytes without the name, which leaves 66
    // for the name beside the final NUL. snprintf would cut a longer text, not overrun the buffer.
    char why[128];
    switch (status) {
    case DECOMPRESS_INIT_FAILED:
        snprintf(why, sizeof why, "der Dekompressor konnte nicht gestartet werden");
        break;
    case DECOMPRESS_READ_FAILED:
        snprintf(why, sizeof why, "Lesefehler");
        break;
    case DECOMPRESS_DATA_ERROR:
        snprintf(why, sizeof why, "keine gültigen %s-Daten oder beschädigt", name);
        break;
    case DECOMPRESS_TRUNCATED:
        snprintf(why, sizeof why, "Datei ist unvollständig, der %s-Datenstrom bricht vorzeitig ab", name);
        break;
    // The caller casts a plain number to the enum, so other values need a text too: `why` must be
    // filled before it is printed below.
    default:
        snprintf(why, sizeof why, "unbekannter Fehler");
        break;
    }
    if (format == FORMAT_GZIP)
        say("ERROR: Kann Datei '%s' nicht vollständig dekomprimieren: %s!\n", terminal_safe(path).c_str(), why);
    else
        say("ERROR: Kann Datei '%s' nicht vollständig dekomprimieren (%s): %s!\n", terminal_safe(path).c_str(), name,
            why);
}

// Trailing data alone does not make a file incomplete: print_file_end leaves it out of its return
// value.
void say_trailing_data(const char* path, DecompressFormat format)
{
    say("WARNING: Ignoriere Daten nach dem Ende des %s-Datenstroms in '%s'\n", format_name(format),
        terminal_safe(path).c_str());
}

void say_truncated_while_read(const char* path, uint64_t bytes_read, uint64_t size_at_open)
{
    // The casts make the arguments match %llu, because the type behind uint64_t differs between
    // platforms.
    say("WARNING: '%s' wurde während des Lesens gekürzt (%llu von %llu Bytes gelesen)\n", terminal_safe(path).c_str(),
        static_cast<unsigned long long>(bytes_read), static_cast<unsigned long long>(size_at_open));
}

// A line reported here is not among those of say_lines_skipped, even with -k: commit_bad_line
// marks the cut and returns before it counts a skipped line.
void say_last_line_cut(const char* path)
{
    say("WARNING: Letzte Zeile von '%s' ist unvollständig (kein Zeilenende) und wird übersprungen\n",
        terminal_safe(path).c_str());
}

// `first_skipped` counts from 1 over the whole file, not within a chunk: after 100 committed
// lines, a chunk whose fifth line is its first skipped one gives 105.
void say_lines_skipped(const char* path, int64_t skipped, int64_t first_skipped)
{
    say("WARNING: %llu Zeilen von '%s' übersprungen (erste: Zeile %llu)\n", static_cast<unsigned long long>(skipped),
        terminal_safe(path).c_str(), static_cast<unsigned long long>(first_skipped));
}

void say_nul_bytes_skipped(const char* path, uint64_t nul_bytes)
{
    say("WARNING: %llu NUL-Bytes in '%s' übersprungen (Datei beschädigt?)\n",
        static_cast<unsigned long long>(nul_bytes), terminal_safe(path).c_str());
}

void say_file_count(int64_t entries, bool compressed)
{
    if (compressed)
        say(" -> %lld Einträge aus dieser Datei geladen.\n", static_cast<long long>(entries));
    else
        say("  -> %lld Einträge aus dieser Datei geladen.\n", static_cast<long long>(entries));
}

void say_bad_line_position(int64_t line, const char* path)
{
    say("INFO: Zeile %llu von '%s'; mit -k werden Zeilen, die nicht gelesen werden können, übersprungen\n",
        static_cast<unsigned long long>(line), terminal_safe(path).c_str());
}

// Printed ahead of say_file_start, and only for a job with a conf_format; make_job leaves that
// null for format index 0.
void say_file_format(const std::string& name, const std::string& conf_file, int32_t line)
{
    say("INFO: Log-Format '%s' (%s:%d)\n", terminal_safe(name).c_str(), terminal_safe(conf_file).c_str(), line);
}

// ---------------------------------------------------------------------------
// The nginx configuration.

namespace {

// Serves both kinds of miss: an include pattern that named no file and an access_log path that
// matched none.
void say_conf_unmatched(const std::string& pattern, const ConfPlace& place)
{
    say("WARNING: nginx-Konfiguration: '%s' (aus %s:%d) passt auf keine Datei\n", terminal_safe(pattern).c_str(),
        terminal_safe(place.file).c_str(), place.line);
}

void say_conf_no_file(const ConfAccessLog& log)
{
    const ConfPlace& place = log.place;
    std::string file = terminal_safe(place.file);
    std::string written = terminal_safe(log.written);
    // The last branch takes whatever is neither off nor syslog, so a caller must keep TARGET_FILE
    // out, or a file log would be announced as going to memory.
    if (log.target == TARGET_OFF)
        say("INFO: nginx-Konfiguration %s:%d: access_log off, keine Datei\n", file.c_str(), place.line);
    else if (log.target == TARGET_SYSLOG)
        say("INFO: nginx-Konfiguration %s:%d: access_log an syslog (%s), keine Datei\n", file.c_str(), place.line,
            written.c_str());
    else
        say("INFO: nginx-Konfiguration %s:%d: access_log in den Speicher (%s), keine Datei\n", file.c_str(), place.line,
            written.c_str());
}

void say_conf_format(const ConfFormat& format)
{
    // A format without a configuration file has no place to name, so it gets no line.
    if (format.place.file.empty())
        return;
    say("DEBUG: Log-Format '%s' (%s:%d): %s\n", terminal_safe(format.name).c_str(),
        terminal_safe(format.place.file).c_str(), format.place.line, terminal_safe(format.text).c_str());
}

void say_conf_access_log(const ConfAccessLog& log, const ConfFormat& format)
{
    // A default log has no access_log line of its own, so its place is given as that of the http
    // block.
    if (log.by_default)
        say("DEBUG: access_log %s '%s' (nginx-Standard des http-Blocks %s:%d)\n", terminal_safe(log.written).c_str(),
            terminal_safe(format.name).c_str(), terminal_safe(log.place.file).c_str(), log.place.line);
    else
        say("DEBUG: access_log %s '%s' (%s:%d)\n", terminal_safe(log.written).c_str(),
            terminal_safe(format.name).c_str(), terminal_safe(log.place.file).c_str(), log.place.line);
}

void say_conf_block(const ConfBlock& block, const ConfLogs& logs)
{
    std::string written;
    // The indexes point into logs.logs, so block and logs must belong to the same ConfLogs. Two
    // logs written as a.log and b.log are joined to "a.log, b.log"; a block without logs leaves
    // the text empty and prints "keine Datei".
    for (int32_t index : block.logs)
        written += (written.empty() ? "" : ", ") + logs.logs[static_cast<size_t>(index)].written;
    say("DEBUG: %s (%s:%d) schreibt %s%s\n", block.name.c_str(), terminal_safe(block.place.file).c_str(),
        block.place.line, written.empty() ? "keine Datei" : terminal_safe(written).c_str(),
        block.inherited ? " (geerbt)" : "");
}

}  // namespace

// take_nginx_conf calls this in place of print_conf_logs, before the log files are looked up, so
// only include patterns can be warned about here.
void print_conf_refusal(const ConfLogs& logs)
{
    for (const ConfNote& note : logs.unmatched)
        say_conf_unmatched(note.pattern, note.place);
    const ConfRefusal& refusal = logs.refusal;
    say("ERROR: nginx-Konfiguration %s, Zeile %d: %s\n", terminal_safe(refusal.file).c_str(), refusal.line,
        terminal_safe(refusal.reason).c_str());
}

void print_conf_logs(const ConfLogs& logs, const ConfFiles& files)
{
    if (flag_verbose)
        for (const std::string& file : logs.files)
            say("DEBUG: nginx-Konfiguration gelesen: %s\n", terminal_safe(file).c_str());
    for (const ConfNote& note : logs.unmatched)
        say_conf_unmatched(note.pattern, note.place);
    if (flag_verbose)
        for (const ConfFormat& format : logs.formats)
            say_conf_format(format);
    for (const ConfAccessLog& log : logs.logs) {
        // Logs without a file are announced even when not verbose. log.format serves as an index
        // only for logs that go to a file.
        if (log.target != TARGET_FILE)
            say_conf_no_file(log);
        else if (flag_verbose)
            say_conf_access_log(log, logs.formats[static_cast<size_t>(log.format)]);
    }
    if (flag_verbose)
        for (const ConfBlock& block : logs.blocks)
            say_conf_block(block, logs);
    // These are indexes into logs.logs, so `files` must have been found from this same `logs`.
    for (int32_t index : files.unmatched) {
        const ConfAccessLog& log = logs.logs[static_cast<size_t>(index)];
        say_conf_unmatched(log.written, log.place);
    }
}

// ---------------------------------------------------------------------------
// A source and the run.

void say_single_file_found(const char* path)
{
    if (flag_verbose)
        say("DEBUG: Einzelne Datei erkannt: %s\n", terminal_safe(path).c_str());
}

void say_directory_found(const char* path)
{
    if (flag_verbose) {
        say("DEBUG: Verzeichnis erkannt: %s\n", terminal_safe(path).c_str());
        say("DEBUG: Suche nach .log Dateien...\n");
    }
}

// The load goes on with the next source after this; only when no source could be listed does
// load_planned leave out the totals.
void say_directory_unlisted(const char* path)
{
    say("ERROR: Kann Verzeichnis '%s' nicht öffnen!\n", terminal_safe(path).c_str());
}

// Reached for the "." and ".." entries of a listing.
void say_dots_skipped(const char* name)
{
    say("WARNING: Überspringe Datei %s, unerwartete Dateisignatur\n", terminal_safe(name).c_str());
}

// The name alone decides, ahead of the log-name rules: "error.log" and "access_error.log.gz" both
// end here without being opened.
void say_error_log_skipped(const char* name)
{
    say("WARNING: Überspringe Datei %s, vermutlich Errorlog\n", terminal_safe(name).c_str());
    say("INFO: Error-Logs werden in dieser Version nicht unterstützt.\n");
}

// A failed stat leads here too, so a dangling link named access.log is reported as not regular.
void say_not_regular_skipped(const char* name)
{
    say("WARNING: Überspringe %s, keine reguläre Datei\n", terminal_safe(name).c_str());
}

// "versteckt" covers dot names without a compressed ending: ".access.log" is passed over as
// hidden, while a regular file ".access.log.gz" is read as gzip.
void say_entry_passed_over(const char* name, PassedOverReason reason)
{
    if (flag_verbose)
        say("DEBUG: Übergangen: %s (%s)\n", terminal_safe(name).c_str(),
            reason == PASSED_OVER_HIDDEN ? "versteckt" : "kein Log-Name");
}

void say_own_export_skipped(const char* name)
{
    say("WARNING: Überspringe %s, eigener CSV-Export\n", terminal_safe(name).c_str());
}

// The count includes files that failed to open or were read only in part; a fatal end returns
// before this line.
void say_directory_total(int32_t files)
{
    say("INFO: Insgesamt %d .log Dateien verarbeitet.\n", files);
}

void say_no_logs_in_directory()
{
    say("WARNING: Keine .log Dateien im Verzeichnis gefunden.\n");
    // The tip works because plan_source makes a job of a file named as a source without applying
    // the name rules of classify_entry.
    say("    Tipp: Logs, deren Name weder .log noch access enthält, einzeln angeben: varnotek <Datei>\n");
}

void say_load_total(int64_t entries)
{
    say("INFO: Erfolgreich %lld Einträge insgesamt geladen.\n", static_cast<long long>(entries));
}

// ---------------------------------------------------------------------------
// The end of a load without a result.

namespace {

constexpr const char FORMAT_ERROR_HEAD[] =
    "ERROR: Unerwartetes Log-Format. Lediglich mit standard-nginx-accesslog kompatibel.\n";

// Each detail ends with its own line break, since print_format_error puts nothing between it and
// the echoed line. The switch has no default, so a compiler can warn when a new outcome lacks a
// case.
const char* format_error_detail(ParseOutcome outcome)
{
    switch (outcome) {
    case PARSE_TIMESTAMP_ERROR:
        return "Der Fehler ist beim Prüfen des Timestamps aufgetreten, dieser sollte folgendes Format haben:\n"
               "[DD/MMM/YYYY:HH:MM:SS +0000]\n";
    case PARSE_METHOD_ERROR:
        return "Der Fehler ist beim Prüfen der HTTP-Methode aufgetreten. Diese steht innerhalb eines Strings "
               "zusammen mit dem URL-Pfad:\n\"GET /.git/config HTTP/1.1\"\n";
    case PARSE_REFERRER_ERROR:
        return "Der Fehler ist beim Prüfen des Referrer-Feldes aufgetreten.\n";
    // The limit is spelled out in the text and does not follow a change of the parser's limit.
    case PARSE_LINE_TOO_LONG:
        return "Der Fehler ist beim Prüfen der Zeilenlänge aufgetreten: die Zeile ist länger als 16 MiB.\n";
    case PARSE_USER_AGENT_ERROR:
        return "Der Fehler ist beim Prüfen des User-Agent aufgetreten. Dieser steht innerhalb eines Strings:\n"
               "\"Mozilla/5.0 (compatible; ExampleBot/2.1; +https://www.example.com/bot.html)\"\n";
    case PARSE_FORMAT_MISMATCH:  // print_format_mismatch's
    case PARSE_OK:
        break;
    }
    return "";
}

// The line is the attacker's text: on a terminal its control bytes are shown escaped.
void print_echoed_line(std::string_view line)
{
    say("Logeintrag: ");
    // The limit counts bytes: a line of exactly 65536 is shown whole, one of 65537 loses its last
    // byte and gets the "…".
    if (line.size() > ECHO_BYTES_MAX) {
        print_log_line(line.substr(0, ECHO_BYTES_MAX));
        say("…\n");
    } else {
        print_log_line(line);
    }
    say("\n");
}

// Where a line stopped fitting its format, as the format's text names it.
std::string format_place(const LogFormat& format, int32_t element)
{
    // Also guards the index below: with five elements, 0 to 4 name an element and 5 means the line
    // went on after the format's end.
    if (element < 0 || static_cast<size_t>(element) >= format.elements.size())
        return "Text nach dem Ende des Formats";
    const FormatElement& at = format.elements[static_cast<size_t>(element)];
    // A variable remote_addr becomes $remote_addr. The text is returned unescaped;
    // print_format_mismatch escapes it.
    return at.kind == ELEMENT_LITERAL ? "\"" + at.text + "\"" : "$" + at.text;
}

}  // namespace

void print_format_error(ParseOutcome outcome, std::string_view line)
{
    say("%s%s", FORMAT_ERROR_HEAD, format_error_detail(outcome));
    print_echoed_line(line);
}

void print_format_mismatch(const LogFormat& format, int32_t element, std::string_view line)
{
    say("ERROR: Unerwartetes Log-Format. Die Zeile passt nicht zu --format.\n");
    say("Der Fehler ist bei %s aufgetreten.\n", terminal_safe(format_place(format, element)).c_str());
    print_echoed_line(line);
}

void say_other_format_hint()
{
    say("INFO: Anderes log_format? --format='<Text aus nginx.conf>' liest es\n");
}

// The DEBUG line speaks of a table overwritten on release: none is held, and the line
// stays the output scripts know.
void print_fatal_end()
{
    if (flag_verbose)
        say("DEBUG: Programmende. Speicher wird freigegeben und mit NULL überschrieben.\n");
    cleanup_memory();
}

// `bytes` is what the caller could not get: a chunk's failed request, the size of its export rows,
// or the size of the job list in start_load.
void print_memory_exhausted(size_t bytes)
{
    say("ERROR: Kein Speicher für weitere %llu Bytes Logtext!\n", static_cast<unsigned long long>(bytes));
}

std::string interrupt_notice(int signal_number, bool export_run)
{
    // The longest notice, with an 11-character number, takes 64 bytes. Formatting happens ahead of
    // time because snprintf and string allocation are not async-signal-safe. Signal 2 in an export
    // run gives "INFO: Abgebrochen (Signal 2); kein Export geschrieben".
    char line[96];
    snprintf(line, sizeof line, "INFO: Abgebrochen (Signal %d)%s\n", signal_number,
             export_run ? "; kein Export geschrieben" : "");
    return line;
}
