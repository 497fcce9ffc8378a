#include "cli/command_line.hpp"

#include <cstdio>
#include <cstring>
#include <string_view>

#include "cli/run_messages.hpp"
#include "common/byte_text.hpp"
#include "common/console.hpp"
#include "filter/filter_messages.hpp"
#include "filter/filter_set.hpp"

namespace {

// Hands every argument after `position` that begins with "--" to the filter parser;
// returns the position of the first one that does not (or argc). An option with a
// value (--format=, --top=, --report=, --nginx-conf=, --root=) is no filter type: it is
// the option, wherever it stands, and ends the walk.
bool ends_filters(const char* argument)
{
    return !starts_with(argument, "--") || starts_with(argument, FORMAT_OPTION) || starts_with(argument, TOP_OPTION) ||
           starts_with(argument, REPORT_OPTION) || starts_with(argument, NGINX_CONF_OPTION) ||
           starts_with(argument, ROOT_OPTION);
}

int record_filters(int argc, char* const* argv, int position, RunOptions& options)
{
    int i = position + 1;
    for (; i < argc && !ends_filters(argv[i]); i++) {
        parse_filter_argument(argv[i]);
        options.filter_arguments.push_back(argv[i]);
    }
    return i;
}

// Digits only, so that "--top=+5" or "--top=5x" is no number either.
void read_top(const char* argument, RunOptions& options)
{
    std::string_view digits = std::string_view(argument).substr(sizeof TOP_OPTION - 1);
    int32_t value = 0;
    bool number = !digits.empty() && digits.size() <= 4;
    for (char c : digits) {
        number &= c >= '0' && c <= '9';
        value = value * 10 + (c - '0');
    }
    if (number && value >= TOP_MIN && value <= TOP_MAX) {
        options.top = value;
        options.top_given = true;
    } else if (options.top_refused == nullptr) {
        options.top_refused = argument;
    }
}

void read_report_file(const char* argument, RunOptions& options)
{
    ReportTarget target;
    if (parse_report_target(std::string_view(argument).substr(sizeof REPORT_OPTION - 1), target))
        options.report_files.push_back({target.kind, target.path.data()});  // the path runs to the argument's end
    else if (options.report_refused == nullptr)
        options.report_refused = argument;
}

// An argument that was meant for something (a filter without its -f, a mistyped option,
// a path typed with a dash before it) must not leave a result that looks like the one
// asked for.
void refuse_argument(const char* argument, RunOptions& options)
{
    say_unknown_argument(argument);
    filters.rejected_count++;
    options.unknown_refused = true;
}

// Returns the position of the last argument the option used.
int read_option(int argc, char* const* argv, int position, RunOptions& options)
{
    std::string_view argument = argv[position];
    if (argument == "-e") {
        options.load.export_rows = true;
        if (position + 1 < argc && argv[position + 1][0] != '-') {
            snprintf(options.export_name, sizeof options.export_name, "%s", argv[position + 1]);
            options.export_name_given = true;
            return position + 1;
        }
    } else if (argument == "-f") {
        return record_filters(argc, argv, position, options) - 1;
    } else if (argument == "-h" || argument == "--help") {
        options.help_requested = true;
    } else if (argument == "--version") {
        options.version_requested = true;
    } else if (argument == "-k") {
        options.load.keep_going = true;
    } else if (argument == "-x") {
        options.load.extended = true;
    } else if (argument.starts_with(FORMAT_OPTION)) {
        options.format_text = argv[position] + (sizeof FORMAT_OPTION - 1);
    } else if (argument == "-r") {
        options.report_terminal = true;
    } else if (argument.starts_with(TOP_OPTION)) {
        read_top(argv[position], options);
    } else if (argument.starts_with(REPORT_OPTION)) {
        read_report_file(argv[position], options);
    } else if (argument.starts_with(NGINX_CONF_OPTION)) {
        options.nginx_conf = argv[position] + (sizeof NGINX_CONF_OPTION - 1);
    } else if (argument.starts_with(ROOT_OPTION)) {
        options.root = argv[position] + (sizeof ROOT_OPTION - 1);
    } else if (argument == "-v") {
        flag_verbose = true;
    } else if (argument.empty() || argument[0] != '-') {
        options.sources.push_back(argv[position]);
    } else {
        refuse_argument(argv[position], options);
    }
    return position;
}

}  // namespace

RunOptions scan_command_line(int argc, char* const* argv)
{
    RunOptions options;
    for (int position = 1; position < argc; position++)
        position = read_option(argc, argv, position, options);
    if (options.load.extended && !options.load.export_rows)
        say_extended_without_export();
    if (options.top_given && !options.report_terminal && options.report_files.empty())
        say_top_without_report();
    if (options.root != nullptr && options.nginx_conf == nullptr)
        say_root_without_conf();
    return options;
}

const char* find_option_text(int argc, char* const* argv, const char* option)
{
    const char* text = nullptr;
    size_t length = strlen(option);
    for (int i = 1; i < argc; i++)
        if (argv[i] != nullptr && strncmp(argv[i], option, length) == 0)
            text = argv[i] + length;
    return text;
}
