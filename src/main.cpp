// varnotek: loads nginx access logs (a file, a rotated .gz or a directory), selects
// entries by the filters given after -f, and prints a summary or writes a CSV timeline.

#include <malloc.h>

#include <cstdio>
#include <cstring>
#include <new>
#include <string_view>

#include "console.hpp"
#include "csv_export.hpp"
#include "entry_table.hpp"
#include "filter_set.hpp"
#include "log_loader.hpp"
#include "thread_pool.hpp"

namespace {

constexpr const char DEFAULT_SOURCE[] = "/var/log/nginx/";
constexpr size_t EXPORT_NAME_MAX = 89;  // characters kept of a name given with -e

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
    printf("    -v                          Mehr Informationen auf stdout ausgeben\n");
    printf("    -h                          Diese Hilfe anzeigen\n");
    printf("Filter Syntaxhinweis: !Wert nutzen, um einen exklusiven Filter zu nutzen.\n");
    printf(
        "Datei-Parsing: Unterstützt NGINX Accesslogs und Redirect-Accesslogs, auch .gz komprimierte rotierte Logs.\n");
}

struct RunOptions {
    int32_t export_requested = 0;
    int32_t export_name_given = 0;
    char export_name[EXPORT_NAME_MAX + 1] = {};
    int32_t help_requested = 0;
};

// Hands every following argument that begins with "--" to the filter parser. The scan
// in read_options still visits them afterwards; they match no option there.
void record_filters(int argc, char** argv, int position)
{
    for (int i = position + 1; i < argc && starts_with(argv[i], "--"); i++)
        parse_filter_argument(argv[i]);
}

void read_options(int argc, char** argv, int scan_start, RunOptions& options)
{
    for (int i = scan_start; i < argc; i++) {
        std::string_view argument = argv[i];
        if (argument == "-e") {
            options.export_requested = 1;
            if (i + 1 < argc && argv[i + 1][0] != '-') {
                snprintf(options.export_name, sizeof options.export_name, "%s", argv[i + 1]);
                options.export_name_given = 1;
                i++;
            }
        } else if (argument == "-f") {
            record_filters(argc, argv, i);
        } else if (argument == "-h") {
            options.help_requested = 1;
        } else if (argument == "-v") {
            flag_verbose = 1;
        }
    }
}

// A run that cannot go on: nothing is summarized or exported, and the temporary file of
// a named export is removed.
int end_without_result()
{
    end_progress();
    abandon_export();
    print_fatal_end();
    return 1;
}

int run(int argc, char** argv)
{
    console_start();
    const char* program_name = argc > 0 && argv[0] != nullptr ? argv[0] : "varnotek";
    if (argc < 2) {
        print_help(program_name);
        return 1;
    }
    say("\nVARNOTEK\n");
    configure_threads();

    const char* source = argv[1];
    int scan_start = 2;
    if (argv[1][0] == '-') {
        source = DEFAULT_SOURCE;
        scan_start = 1;
    }
    allocate_initial_memory();

    RunOptions options;
    read_options(argc, argv, scan_start, options);
    if (options.help_requested) {
        print_help(program_name);
        return 1;
    }

    LoadSettings settings;
    settings.export_rows = options.export_requested != 0;
    if (options.export_requested)
        begin_export(options.export_name_given ? options.export_name : nullptr);
    LoadStatus status = load_log_file(source, settings);
    if (status == LOAD_FATAL)
        return end_without_result();
    int32_t complete = status == LOAD_COMPLETE;
    if (options.export_requested) {
        complete &= finish_export(passed_entries);
    } else {
        say("Geladen: %lld Einträge, %lld entsprechen den Filtern. Nutzen Sie -e zum Exportieren.\n",
            static_cast<long long>(total_entries), static_cast<long long>(passed_entries));
    }
    cleanup_memory();
    // A filter that was refused or not applied as given has been reported; a script
    // must still see that the selection is not the one it asked for.
    return complete && filters.rejected_count == 0 ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv)
{
    // The few large buffers are the run's memory; an arena per thread would only reserve
    // address space (64 MiB each) that a `ulimit -v` counts.
    mallopt(M_ARENA_MAX, 1);
    // No C++ exception may end the process with the runtime's abort: memory that cannot
    // be had ends the run with its ERROR line and status 1.
    try {
        return run(argc, argv);
    } catch (const std::bad_alloc&) {
        print_memory_exhausted(0);
        return end_without_result();
    }
}
