/*
 * Formats the German texts of a run and hands them to say, which erases a visible progress line
 * and prints to standard output. The functions hold no state: the callers decide when a message is
 * due and what status the run ends with. Refused values pass through terminal_safe, which escapes
 * control bytes only once console_start has found standard output to be a terminal. The WARNING:
 * and ERROR: prefixes carry meaning, since say also copies lines that begin with them into the
 * list set by keep_said_warnings.
 */
#include "cli/run_messages.hpp"

#include <cstring>

#include "common/console.hpp"

// Each literal is itself a printf format, so a percent sign added to the help must be doubled. A
// run without arguments gets here before the banner, one with the help flag after the banner and
// the scan's refusals; both end with status 1.
void say_help(const char* program_name)
{
    say("Varnotek (Beleg)\n");
    say("Nutzung: %s <LOGFILE|VERZEICHNIS>... [Flags]\n\n", program_name);
    say("Flags:\n");
    say("    -e [Dateiname]              Export zu Timestamp-kompatiblem CSV (Endung .csv wird ergänzt)\n");
    say("    -f  --[Filterobjekt]        Filtern mit den folgenden Optionen:\n");
    say("        --status=[HTTP-Statuscode],[Weiterer],[...]  HTTP Status Codes, z.B. 200, 404,301,... oder Klassen "
        "wie 4xx\n");
    say("        --ip=[ip1],[ip2],[ip3]                       IP-Adressen, Netze (10.0.0.0/8) oder Teiltext\n");
    say("        --method=[methode1],[...]                    HTTP-Methoden (z.B. GET,POST,...)\n");
    say("        --useragent=[Freitext1],[...]                Text im User-Agent, z.B. bot, crawler, uptime-kuma\n");
    say("        --url=[Freitext1],[...]                      Text im URL-Pfad/Payload, auch URL-kodiert\n");
    say("        --time=[von]..[bis],[...]                    Zeitraum in UTC, z.B. "
        "2024-10-10T02:00..2024-10-10T03:00\n");
    say("        --referrer=[Freitext1],[...]                 Text im Referrer\n");
    say("        --user=[Freitext1],[...]                     Text im Benutzerfeld (Basic-Auth)\n");
    say("        --forwarded=[Freitext1],[...]                Text im X-Forwarded-For-Feld\n");
    say("        --host=[Freitext1],[...]                     Text einer anderen Variable des --format: $host, "
        "$server_name, ...\n");
    say("    -v                          Mehr Informationen auf stdout ausgeben\n");
    say("    -k                          Nicht lesbare Zeilen überspringen statt abzubrechen\n");
    say("    -x                          Export (mit -e) mit Quelldatei, Benutzer, Referrer, Protokoll und "
        "X-Forwarded-For\n");
    say("    --format=[log_format]       Log-Format der Quellen wie in nginx.conf (Standard: combined), z.B. "
        "--format='$remote_addr [$time_iso8601] \"$request\" $status'\n");
    say("                                Namen: combined, main; oder der Rest der log_format-Zeile, z.B. "
        "--format=\"escape=json '{\\\"t\\\":\\\"$time_iso8601\\\",\\\"a\\\":\\\"$remote_addr\\\"}';\"\n");
    say("                                Jede Variable ohne eigene Spalte ($host, $request_time, $upstream_addr, ...) "
        "ist ein Feld: mit -x eine Spalte\n");
    say("    --nginx-conf=[nginx.conf]   Logs und ihre Formate aus der nginx-Konfiguration (mit include); ohne "
        "Quelle jedes access_log samt Rotationen\n");
    say("    --root=[Verzeichnis]        Mit --nginx-conf: absolute Pfade der Konfiguration unter diesem Verzeichnis "
        "(gesicherte Kopie eines Hosts)\n");
    say("    -r                          Bericht der passenden Einträge: Clients, URL-Pfade, User-Agents, "
        "Statuscodes, Methoden, Einträge pro Stunde\n");
    // say_top_refused repeats this range; the two must agree.
    say("    --top=[N]                   Zeilen je Tabelle des Berichts (1 bis 1000, Standard: 10)\n");
    say("    --report=html:[Datei]       Bericht als HTML-Seite schreiben (mehrfach möglich)\n");
    say("    --report=json:[Datei]       Bericht als JSON-Datei schreiben (mehrfach möglich)\n");
    say("    -h                          Diese Hilfe anzeigen\n");
    say("    --help                      Wie -h\n");
    say("    --version                   Versionsnummer ausgeben\n");
    say("Quellen: jedes Argument ohne führendes '-' außer dem Namen nach -e, an jeder Stelle, in dieser "
        "Reihenfolge.\n");
    say("Filter Syntaxhinweis: !Wert nutzen, um einen exklusiven Filter zu nutzen.\n");
    // The sample shows one of five clients because of --top=1; its 2 entries, at 08:14:02 and
    // 08:14:03, fall into the 08:00 row, whose 7 counts the whole hour.
    say("Bericht mit -r, z.B. varnotek samples/nginx/access.log -r --top=1 (gekürzt):\n");
    say("  Clients (Top 1 von 5)\n");
    say("    Anzahl  Status  Erster Eintrag             Letzter Eintrag            Client\n");
    say("         2       1  2026-12-22T08:14:02+00:00  2026-12-22T08:14:03+00:00  203.0.113.5\n");
    say("  Einträge pro Stunde (UTC)\n");
    say("  2026-12-22 08:00  ##########################################################  7\n");
    say("Datei-Parsing: Unterstützt NGINX Accesslogs und Redirect-Accesslogs, auch .gz komprimierte rotierte Logs.\n");
}

// With --version as the sole argument, run() calls this before the banner, so a script reads just
// this line; next to other arguments the banner comes first.
void say_version()
{
    say("varnotek %s\n", VARNOTEK_VERSION);
}

void say_banner()
{
    say("\nVARNOTEK\n");
}

void say_thread_setting(const ThreadSetting& setting)
{
    // A null `rejected` means there is nothing to report. The string made by terminal_safe lives
    // until the whole say call ends, so its c_str() stays valid while it is printed; the same
    // holds for the calls below.
    if (setting.rejected != nullptr)
        say("WARNING: Ungültiger Wert für VARNOTEK_THREADS: %s, verwende %d Threads\n",
            terminal_safe(setting.rejected).c_str(), setting.threads);
}

void say_unknown_argument(const char* argument)
{
    say("WARNING: Unbekanntes Argument wird ignoriert: %s\n", terminal_safe(argument).c_str());
}

// run() calls this without checking the count before a summary, so the zero case has to be silent
// here.
void print_refusal_reminder(int32_t refused)
{
    if (refused > 0)
        say("WARNING: %d Angabe(n) nicht angewendet (siehe oben): das Ergebnis ist nicht so gefiltert wie verlangt\n",
            refused);
}

void say_extended_without_export()
{
    say("WARNING: -x wirkt nur mit -e (Export)\n");
}

void say_top_without_report()
{
    say("WARNING: --top wirkt nur mit -r oder --report\n");
}

// run() ends with status 1 after this, before anything is loaded.
void say_top_refused(const char* argument)
{
    say("ERROR: Ungültige Angabe für --top: %s (erlaubt: eine Zahl von 1 bis 1000)\n", terminal_safe(argument).c_str());
}

// run() checks --top first, so when both values are refused only the --top error appears.
void say_report_refused(const char* argument)
{
    say("ERROR: Ungültige Angabe für --report: %s (erlaubt: --report=html:DATEI oder --report=json:DATEI)\n",
        terminal_safe(argument).c_str());
}

void say_root_without_conf()
{
    say("WARNING: --root wirkt nur mit --nginx-conf\n");
}

// run() treats an empty reason as an accepted format and calls this only for a non-empty one.
void say_format_refused(const std::string& reason)
{
    say("ERROR: Ungültiges Log-Format (--format): %s\n", terminal_safe(reason).c_str());
}

void say_nothing_read()
{
    say("ERROR: Keine Quelle angegeben und Argumente nicht verstanden; nichts gelesen\n");
}

// export_result prints the reminder with the count first, then this line. It tests refusals before
// unread sources, so a run with both problems shows this error and not the next one.
void say_export_refused()
{
    say("ERROR: Export nicht geschrieben, da Angaben nicht angewendet wurden\n");
}

void say_export_without_source()
{
    say("ERROR: Export nicht geschrieben, da keine Quelle gelesen werden konnte\n");
}

// Printed only by runs without -e, hence the hint. The casts match %lld on platforms where int64_t
// is long.
void say_summary(int64_t entries, int64_t passed)
{
    say("Geladen: %lld Einträge, %lld entsprechen den Filtern. Nutzen Sie -e zum Exportieren.\n",
        static_cast<long long>(entries), static_cast<long long>(passed));
}

// Standard output failed: the one message that goes to standard error.
void say_output_write_failed(int error)
{
    // `error` is a saved errno value: say_error flushes standard output before it prints, which
    // may change errno itself.
    say_error("ERROR: Schreiben der Ausgabe fehlgeschlagen: %s\n", strerror(error));
}
