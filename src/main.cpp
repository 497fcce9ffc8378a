// varnotek: loads nginx access logs (files, rotated compressed logs or directories),
// selects entries by the filters given after -f, and prints a summary or writes a CSV
// timeline.

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string_view>
#include <vector>

#include "command_line.hpp"
#include "console.hpp"
#include "csv_export.hpp"
#include "entry_table.hpp"
#include "filter_match.hpp"
#include "filter_set.hpp"
#include "log_loader.hpp"
#include "thread_pool.hpp"

namespace {

void print_help(const char* program_name)
{
    printf("Varnotek (Beleg)\n");
    printf("Nutzung: %s <LOGFILE|VERZEICHNIS> [Flags]\n\n", program_name);
    printf("Flags:\n");
    printf("    -e [Dateiname ohne Endung]  Export zu Timestamp-kompatiblem CSV\n");
    printf("    -f  --[Filterobjekt]        Filtern mit den folgenden Optionen:\n");
    printf("        --status=[HTTP-Statuscode],[Weiterer],[...]  HTTP Status Codes, z.B. 200, 404,301,...\n");
    printf("        --ip=[ip1],[ip2],[ip3]                       IP-Adressen\n");
    printf("        --method=[methode1],[...]                    HTTP-Methoden (z.B. GET,POST,...)\n");
    printf("        --useragent=[Freitext1],[...]                Text im User-Agent, z.B. bot, crawler, uptime-kuma\n");
    printf("        --url=[Freitext1],[...]                      Text im URL-Pfad/Payload\n");
    printf(
        "        --time=[von]..[bis],[...]                    Zeitraum in UTC, z.B. "
        "2024-10-10T02:00..2024-10-10T03:00\n");
    printf("        --referrer=[Freitext1],[...]                 Text im Referrer\n");
    printf("        --user=[Freitext1],[...]                     Text im Benutzerfeld (Basic-Auth)\n");
    printf("        --forwarded=[Freitext1],[...]                Text im X-Forwarded-For-Feld\n");
    printf("    -v                          Mehr Informationen auf stdout ausgeben\n");
    printf("    -k                          Nicht lesbare Zeilen überspringen statt abzubrechen\n");
    printf(
        "    -x                          Export mit Quelldatei, Benutzer, Referrer, Protokoll und X-Forwarded-For\n");
    printf("    -h                          Diese Hilfe anzeigen\n");
    printf("    --help                      Wie -h\n");
    printf("    --version                   Versionsnummer ausgeben\n");
    printf("Filter Syntaxhinweis: !Wert nutzen, um einen exklusiven Filter zu nutzen.\n");
    printf(
        "Datei-Parsing: Unterstützt NGINX Accesslogs und Redirect-Accesslogs, auch .gz komprimierte rotierte Logs.\n");
}

void print_version()
{
    printf("varnotek %s\n", VARNOTEK_VERSION);
}

// Every source in the order given, each as it would load alone, then one totals line
// for all of them (none when no source could even be listed, as for one source).
int32_t load_sources(const RunOptions& options)
{
    std::vector<const char*> sources = options.sources;
    if (sources.empty())
        sources.push_back(DEFAULT_SOURCE);
    total_entries = 0;
    int32_t complete = 1;
    int32_t listed = 0;
    for (const char* source : sources) {
        SourceLoad load = load_source(source);
        complete &= load.complete;
        listed |= load.listed;
    }
    if (listed)
        print_load_totals();
    return complete;
}

// The run's status once standard output is flushed: a summary lost on a full disk must
// not end like one that was written. errno after a failed fflush is the write's
// reason; when an earlier write failed and nothing was left to flush, the reason is
// gone and EIO stands for it.
int end_run(int status)
{
    errno = 0;
    int flushed = fflush(stdout);
    int reason = errno;
    if (flushed == 0 && !ferror(stdout))
        return status;
    fprintf(stderr, "ERROR: Schreiben der Ausgabe fehlgeschlagen: %s\n",
            strerror(flushed != 0 && reason != 0 ? reason : EIO));
    return 1;
}

}  // namespace

int main(int argc, char** argv)
{
    console_start();
    const char* program_name = argc > 0 && argv[0] != nullptr ? argv[0] : "varnotek";
    if (argc < 2) {
        print_help(program_name);
        return end_run(1);
    }
    if (argc == 2 && std::string_view(argv[1]) == "--version") {
        print_version();
        return end_run(0);
    }
    printf("\nVARNOTEK\n");
    configure_threads();
    allocate_initial_memory();

    RunOptions options = scan_command_line(argc, argv);
    // After the scan, so that every refusal it printed stands before the help.
    if (options.help_requested) {
        print_help(program_name);
        return end_run(1);
    }
    if (options.version_requested) {
        print_version();
        return end_run(filters.rejected_count == 0 ? 0 : 1);
    }

    int32_t complete = load_sources(options);
    if (options.export_requested) {
        complete &= export_filtered_entries(options.export_name_given ? options.export_name : nullptr);
    } else {
        print_refusal_reminder(filters.rejected_count);
        printf("Geladen: %d Einträge, %d entsprechen den Filtern. Nutzen Sie -e zum Exportieren.\n", total_entries,
               count_filtered_entries());
    }
    cleanup_memory();
    // A filter or argument that was refused has been reported; a script must still
    // see that the selection is not the one it asked for.
    return end_run(complete && filters.rejected_count == 0 ? 0 : 1);
}
