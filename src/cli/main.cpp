// varnotek: loads nginx access logs (files, rotated compressed logs or directories),
// selects entries by the filters given after -f, and prints a summary or writes a CSV
// timeline.

#include <malloc.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>
#include <string_view>
#include <vector>

#include "cli/command_line.hpp"
#include "cli/run_messages.hpp"
#include "common/console.hpp"
#include "filter/filter_set.hpp"
#include "load/load_messages.hpp"
#include "load/log_loader.hpp"
#include "load/table_figures.hpp"
#include "load/thread_budget.hpp"
#include "output/csv_export.hpp"
#include "output/report_count.hpp"
#include "output/report_messages.hpp"
#include "output/report_tables.hpp"

namespace {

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
    say_output_write_failed(flushed != 0 && reason != 0 ? reason : EIO);
    return 1;
}

// A run that cannot go on: nothing is summarized or exported, and the temporary file of
// a named export is removed.
int end_without_result()
{
    end_progress();
    abandon_export();
    print_fatal_end();
    return end_run(1);
}

// A run that ends after its command line, before anything is loaded.
int end_before_loading()
{
    cleanup_memory();
    return end_run(1);
}

// The export after loading. A file that looks like the answer and is not is worse than
// none: with an argument or filter value refused, or nothing read at all, no file is
// written (an earlier one of its name stays) and no name is asked for. The export's name
// is settled here, once (the prompt, when -e came without one).
int32_t export_result(const LoadTotals& totals)
{
    if (filters.rejected_count > 0) {
        print_refusal_reminder(filters.rejected_count);
        say_export_refused();
        return 0;
    }
    if (totals.sources_read == 0) {
        abandon_export();
        say_export_without_source();
        return 0;
    }
    const char* file_name = settle_export_name();
    if (file_name == nullptr)
        return 0;
    return finish_export(file_name, totals.passed);
}

// The rows a report file holds of each table: its top 50, or more when --top asks.
constexpr int32_t REPORT_FILE_ROWS = 50;

// The report after loading: the terminal's and the files'. Returns 0 when a file could
// not be written.
int32_t report_result(const RunOptions& options, int argc, char** argv, const LoadTotals& totals,
                      const ReportCounting& counting)
{
    Report report;
    for (int i = 1; i < argc; i++)
        report.command_line.emplace_back(argv[i]);
    for (const char* filter : options.filter_arguments)
        report.filters.emplace_back(filter);
    report.entries = totals.entries;
    report.passed = totals.passed;
    fill_report(counting, std::max(REPORT_FILE_ROWS, options.top), report);
    if (options.report_terminal)
        say_report(report, options.top);
    int32_t written = 1;
    // The export is written (or given up) by now: an interruption meanwhile costs a
    // report file, not the export.
    if (!options.report_files.empty())
        prepare_interrupt_notices(false);
    for (const ReportFileRequest& file : options.report_files)
        written &= write_report_file(report, file.kind, file.path);
    return written;
}

int run(int argc, char** argv)
{
    console_start();
    const char* program_name = argc > 0 && argv[0] != nullptr ? argv[0] : "varnotek";
    if (argc < 2) {
        say_help(program_name);
        return end_run(1);
    }
    if (argc == 2 && std::string_view(argv[1]) == "--version") {
        say_version();
        return end_run(0);
    }
    say_banner();
    say_thread_setting(configure_threads());
    allocate_initial_memory();

    // Read before the filters, which may name any variable of its formats; its lines
    // come after the scan's.
    NginxConf conf;
    const char* conf_path = find_option_text(argc, argv, NGINX_CONF_OPTION);
    if (conf_path != nullptr)
        read_run_conf(conf_path, find_option_text(argc, argv, ROOT_OPTION), conf);
    const char* format_text = find_option_text(argc, argv, FORMAT_OPTION);
    if (format_text != nullptr || conf_path != nullptr)
        set_filter_variables(run_variable_names(format_text, conf_path != nullptr ? &conf : nullptr));
    RunOptions options = scan_command_line(argc, argv);
    // After the scan, so that every refusal it printed stands before the help.
    if (options.help_requested) {
        say_help(program_name);
        return end_run(1);
    }
    if (options.version_requested) {
        say_version();
        return end_run(filters.rejected_count == 0 ? 0 : 1);
    }

    LoadSettings settings = options.load;
    if (options.format_text != nullptr) {
        std::string refusal = take_format_option(options.format_text, settings);
        if (!refusal.empty()) {
            say_format_refused(refusal);
            return end_before_loading();
        }
    }

    if (options.top_refused != nullptr) {
        say_top_refused(options.top_refused);
        return end_before_loading();
    }
    if (options.report_refused != nullptr) {
        say_report_refused(options.report_refused);
        return end_before_loading();
    }
    if (options.nginx_conf != nullptr && !take_nginx_conf(conf, settings))
        return end_before_loading();

    // A mistyped option may be the path that was meant: the default directory would be
    // another server's logs.
    if (options.sources.empty() && options.unknown_refused) {
        say_nothing_read();
        return end_before_loading();
    }
    bool exporting = options.load.export_rows;
    // The rows of an export that will not be written are not made.
    settings.export_rows = exporting && filters.rejected_count == 0;
    if (settings.export_rows && !begin_export(options.export_name_given ? options.export_name : nullptr,
                                              settings.extended, settings.extra_columns))
        return end_before_loading();
    std::vector<const char*> sources = options.sources;
    // The configuration's logs stand in for the default directory.
    if (sources.empty() && options.nginx_conf != nullptr)
        for (const ConfLogFile& file : conf.files.files)
            sources.push_back(file.path.c_str());
    else if (sources.empty())
        sources.push_back(DEFAULT_SOURCE);
    LoadTotals totals;
    bool reporting = options.report_terminal || !options.report_files.empty();
    ReportCounting counting;
    if (reporting) {
        settings.count_report = true;
        (void)start_counting(counting, report_merge_threads(thread_count()));  // without its threads the commit merges
        totals.report = &counting;
    }
    LoadStatus status = load_sources(sources, settings, totals, options.nginx_conf != nullptr ? &conf : nullptr);
    if (status == LOAD_FATAL)
        return end_without_result();
    int32_t complete = status == LOAD_COMPLETE;
    if (exporting) {
        complete &= export_result(totals);
    } else {
        print_refusal_reminder(filters.rejected_count);
        say_summary(totals.entries, totals.passed);
    }
    if (reporting) {
        if (!finish_counting(counting)) {
            print_memory_exhausted(0);
            return end_without_result();
        }
        complete &= report_result(options, argc, argv, totals, counting);
    }
    cleanup_memory();
    // A filter or argument that was refused has been reported; a script must still
    // see that the selection is not the one it asked for.
    return end_run(complete && filters.rejected_count == 0 ? 0 : 1);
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
