// The command line of one run: the sources, the options and, through the filter parser,
// the filters. The scan is the only writer of flag_verbose, and writes `filters` only
// through parse_filter_argument and the refusals it counts there itself; main reads
// the record it returns.
#pragma once

#include <cstdint>
#include <vector>

#include "load/log_loader.hpp"
#include "output/csv_export.hpp"
#include "output/report_file.hpp"  // EXPORT_NAME_MAX, the characters kept of a name given with -e

// The option that names the log_format of the sources.
constexpr const char FORMAT_OPTION[] = "--format=";

// The options that name an nginx configuration and the root of a collected copy.
constexpr const char NGINX_CONF_OPTION[] = "--nginx-conf=";
constexpr const char ROOT_OPTION[] = "--root=";

// The options of the report.
constexpr const char TOP_OPTION[] = "--top=";
constexpr const char REPORT_OPTION[] = "--report=";
constexpr int32_t TOP_DEFAULT = 10;
constexpr int32_t TOP_MIN = 1;
constexpr int32_t TOP_MAX = 1000;

// A --report=html:FILE or --report=json:FILE, as parse_report_target reads it.
struct ReportFileRequest {
    ReportFileKind kind;
    const char* path;  // borrowed from argv; never empty
};

// The source of a run that names none.
constexpr const char DEFAULT_SOURCE[] = "/var/log/nginx/";

struct RunOptions {
    // Every argument that does not begin with '-' and is no name taken by -e, in the
    // order given. Borrowed from argv (valid as long as it is); empty: read
    // DEFAULT_SOURCE, unless unknown_refused.
    std::vector<const char*> sources;
    // The switches the load takes as they are: -e sets export_rows, -k keep_going, -x
    // extended.
    LoadSettings load;
    bool export_name_given = false;              // -e followed by a name
    char export_name[EXPORT_NAME_MAX + 1] = {};  // NUL-terminated, cut to EXPORT_NAME_MAX
    // The text after --format= (the last one given), borrowed from argv; nullptr: none
    // was given and the log is read as combined.
    const char* format_text = nullptr;
    // The text after --nginx-conf= and --root= (the last of each), borrowed from argv;
    // nullptr: not given.
    const char* nginx_conf = nullptr;
    const char* root = nullptr;
    // Every argument handed to the filter parser, as given; borrowed from argv.
    std::vector<const char*> filter_arguments;
    bool report_terminal = false;  // -r
    int32_t top = TOP_DEFAULT;     // --top=N: rows per table of the terminal report
    bool top_given = false;
    // The first --top= whose value is no number TOP_MIN-TOP_MAX, and the first --report=
    // that names no html: or json: file, whole; borrowed. Either ends the run before
    // loading.
    const char* top_refused = nullptr;
    const char* report_refused = nullptr;
    std::vector<ReportFileRequest> report_files;  // in the order given
    bool help_requested = false;                  // -h or --help
    bool version_requested = false;               // --version
    // An argument that begins with '-' was no option. It may be a path typed with a dash
    // before it: with no source given, the run reads nothing rather than DEFAULT_SOURCE.
    bool unknown_refused = false;
};

// Reads argv[1] .. argv[argc - 1] one at a time. An argument that does not begin with
// '-' (the empty one too) is a source, wherever it stands; the others are options,
// each compared as a whole:
//   -e [name]   export; the next argument is its name unless it begins with '-'
//   -f          hands each following argument that begins with "--" to
//               parse_filter_argument, up to the first that does not or that begins
//               with "--format=", "--top=", "--report=", "--nginx-conf=" or "--root=";
//               those arguments are filters, never options (so "-f --help" is a
//               refused filter)
//   --format=TEXT  the log_format the sources are read by (format_text), kept as text
//   -r          the report on the terminal; --top=N its rows per table (digits only,
//               TOP_MIN-TOP_MAX, the last one given)
//   --report=html:FILE, --report=json:FILE  a report file, each one given
//   --nginx-conf=FILE, --root=DIR  the nginx configuration and the root of its paths
//   -h, --help  help; --version  version; -k keep going; -x extended export
//   -v          flag_verbose := 1, for everything printed from there on
// Every other argument that begins with '-' prints "WARNING: Unbekanntes Argument wird
// ignoriert: %s" at its place (the argument escaped when standard output is a
// terminal), adds one to filters.rejected_count and sets unknown_refused. Options may be
// repeated. Prints also what the filter parser prints and, after the last argument,
// "WARNING: -x wirkt nur mit -e (Export)" when -x came without -e, "WARNING: --top
// wirkt nur mit -r oder --report" when --top= came without either and "WARNING: --root
// wirkt nur mit --nginx-conf" when --root came without --nginx-conf (no refusal:
// nothing is selected differently). Never ends the process.
[[nodiscard]] RunOptions scan_command_line(int argc, char* const* argv);

// The text after the last `option` (FORMAT_OPTION, NGINX_CONF_OPTION, ROOT_OPTION: the
// form NAME=VALUE) of argv[1] .. argv[argc - 1], or nullptr: what scan_command_line will
// take, known before it reads the first filter (a filter may name a variable of a
// format, wherever the option stands).
[[nodiscard]] const char* find_option_text(int argc, char* const* argv, const char* option);
