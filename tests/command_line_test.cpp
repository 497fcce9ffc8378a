/*
 * Runs scan_command_line on argument lists and checks what it leaves behind: the RunOptions
 * record, the global filters, the verbose flag and the printed text. scan builds an argv and
 * captures the output; sources_of, flags_set and filter_counts turn the resulting state into plain
 * values that a table row can spell out. Filters and flags are globals that add up over scans, so
 * they must be reset before a scan whose counts are compared. Behaviour that a row cannot express,
 * such as borrowed pointers, the moment -v takes effect and escaping on a terminal, has tests of
 * its own after the table.
 */
#include "cli/command_line.hpp"
#include "cli/run_messages.hpp"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "common/console.hpp"
#include "filter/filter_set.hpp"
#include "parse/log_entry.hpp"
#include "stdout_capture.hpp"

namespace {

using testing_util::capture_stdout;

// Resets the globals on both sides of a test, so it neither inherits filters from an earlier one
// nor leaves its own behind.
class CommandLineTest : public ::testing::Test {
protected:
    void SetUp() override { reset(); }
    void TearDown() override { reset(); }
    static void reset()
    {
        // The expected `rejected` numbers start from 0 in each row, so this has to clear the
        // refusal count along with the filters.
        clear_filters();
        flag_verbose = 0;
        // Off by default, because the expected texts hold raw bytes, which a terminal would get
        // escaped.
        stdout_is_terminal = 0;
    }
};

// The record keeps pointers into the arguments, so they live beside it.
struct Scan {
    // Moving a vector keeps its strings where they are, so the pointers in `options` survive
    // moving a Scan. In a copy they would still point into the original's strings.
    std::vector<std::string> args;
    RunOptions options;
    std::string output;
};

// Scans `args` as the arguments after the program name.
Scan scan(std::vector<std::string> args)
{
    Scan result;
    // The arguments must reach their final place before argv takes their addresses: short strings
    // keep their characters inside the object, so moving one string would leave its pointer
    // behind.
    result.args = std::move(args);
    std::string program = "varnotek";
    std::vector<char*> argv{program.data()};
    for (std::string& a : result.args)
        argv.push_back(a.data());
    // argv ends with a null pointer as main's does, and the count passed below leaves it out.
    argv.push_back(nullptr);
    result.output =
        capture_stdout([&] { result.options = scan_command_line(static_cast<int>(argv.size() - 1), argv.data()); });
    return result;
}

// Copies the text, so the comparison is by content; SourcesPointIntoTheArguments checks the
// addresses.
std::vector<std::string> sources_of(const RunOptions& o)
{
    return {o.sources.begin(), o.sources.end()};
}

// The options set, in a fixed order: "-e", "-e=NAME", "-h", "--version", "-k", "-x", "-v",
// "--format=TEXT".
std::string flags_set(const RunOptions& o)
{
    std::string out;
    // Puts a space before each flag but the first. The order is that of the tests below, not of
    // the arguments: "--version" followed by "-h" still reads "-h --version".
    auto add = [&out](const std::string& flag) { out.append(out.empty() ? "" : " ").append(flag); };
    if (o.load.export_rows)
        add(o.export_name_given ? "-e=" + std::string(o.export_name) : "-e");
    if (o.help_requested)
        add("-h");
    if (o.version_requested)
        add("--version");
    if (o.load.keep_going)
        add("-k");
    if (o.load.extended)
        add("-x");
    // This one is a global and not part of the record, so the result is right only until the next
    // scan or reset.
    if (flag_verbose)
        add("-v");
    // Null means the option was not given; an empty text was given and shows as a bare
    // "--format=".
    if (o.format_text != nullptr)
        add("--format=" + std::string(o.format_text));
    return out;
}

// The filters recorded, by category: "status:1 ip:2".
std::string filter_counts()
{
    std::string out;
    auto add = [&out](const char* name, size_t count) {
        // Categories without filters are left out, so an empty string means that no filter was
        // recorded.
        if (count > 0)
            out.append(out.empty() ? "" : " ").append(name).append(":").append(std::to_string(count));
    };
    add("status", filters.status.size());
    add("ip", filters.text[FIELD_IP].size());
    add("method", filters.text[FIELD_METHOD].size());
    add("useragent", filters.text[FIELD_USER_AGENT].size());
    add("url", filters.text[FIELD_URL].size());
    add("time", filters.time.size());
    return out;
}

// Besides building expected outputs, this is searched for in them to work out whether
// unknown_refused should be set.
const std::string UNKNOWN = "WARNING: Unbekanntes Argument wird ignoriert: ";

// One command line and the state expected after it. `rejected` counts unknown arguments and
// refused filters together: --one, --status=99 and -two make 3. The warning about -x without -e
// refuses nothing and counts 0.
struct ScanCase {
    std::string name;
    std::vector<std::string> args;
    std::vector<std::string> sources;
    std::string flags;    // as flags_set writes them
    std::string filters;  // as filter_counts writes them
    std::string output;
    int32_t rejected;
};

// After -f, arguments with two dashes go to the filter parser until one without them, or
// --format=, ends the walk; then the ordinary reading resumes. So in "-f --status=404 x --ip=192."
// x becomes a source and --ip=192. is refused as unknown, since no -f stands before it any more.
// -e takes a following argument without a dash as its name, which is why "-e access.log" leaves no
// source.
const ScanCase scan_cases[] = {
    // Sources.
    {"no arguments", {}, {}, "", "", "", 0},
    {"one source", {"access.log"}, {"access.log"}, "", "", "", 0},
    {"several sources, then an option",
     {"/case/web1/", "/case/web2/access.log.3.gz", "x.log", "-v"},
     {"/case/web1/", "/case/web2/access.log.3.gz", "x.log"},
     "-v",
     "",
     "",
     0},
    {"an empty argument is a source", {"", "-k"}, {""}, "-k", "", "", 0},
    {"an option first: no source", {"-v"}, {}, "-v", "", "", 0},
    {"a path after an option is a source", {"-v", "access.log"}, {"access.log"}, "-v", "", "", 0},
    {"sources between and after options keep their order",
     {"a.log", "-k", "b.log", "-v", "c.log"},
     {"a.log", "b.log", "c.log"},
     "-k -v",
     "",
     "",
     0},
    {"a source after the filters ends the walk", {"-f", "--status=404", "boglogs"}, {"boglogs"}, "", "status:1", "", 0},
    {"a source after the name of -e", {"-e", "out", "boglogs"}, {"boglogs"}, "-e=out", "", "", 0},
    // -e and its name.
    {"-e with a name", {"a.log", "-e", "out"}, {"a.log"}, "-e=out", "", "", 0},
    {"-e at the end", {"a.log", "-e"}, {"a.log"}, "-e", "", "", 0},
    {"-e before an option", {"a.log", "-e", "-x"}, {"a.log"}, "-e -x", "", "", 0},
    {"-e first takes a name", {"-e", "access.log"}, {}, "-e=access.log", "", "", 0},
    {"-e name cut to 89", {"-e", std::string(100, 'n')}, {}, "-e=" + std::string(89, 'n'), "", "", 0},
    {"-e twice: the last name", {"-e", "one", "-e", "two"}, {}, "-e=two", "", "", 0},
    // -f and the filters it hands on.
    {"-f with filters", {"a.log", "-f", "--status=404", "--ip=10."}, {"a.log"}, "", "status:1 ip:1", "", 0},
    {"-f twice adds up",
     {"a.log", "-f", "--status=404", "-e", "-f", "--url=/x"},
     {"a.log"},
     "-e",
     "status:1 url:1",
     "",
     0},
    {"-f without dashes: the walk stops at once, at a source",
     {"a.log", "-f", "status=404"},
     {"a.log", "status=404"},
     "",
     "",
     "",
     0},
    {"-f with one dash: the walk stops at once, at a refusal",
     {"a.log", "-f", "-status=404"},
     {"a.log"},
     "",
     "",
     UNKNOWN + "-status=404\n",
     1},
    {"a value as its own argument is a source",
     {"a.log", "-f", "--status", "404"},
     {"a.log", "404"},
     "",
     "",
     "WARNING: Ungültiges Filter-Format, kein '=' gefunden: --status\n",
     1},
    {"a filter without -f",
     {"a.log", "--status=404", "-e", "out"},
     {"a.log"},
     "-e=out",
     "",
     UNKNOWN + "--status=404\n",
     1},
    {"the walk stops at the first argument without dashes",
     {"a.log", "-f", "--status=404", "x", "--ip=192."},
     {"a.log", "x"},
     "",
     "status:1",
     UNKNOWN + "--ip=192.\n",
     1},
    {"-f at the end", {"a.log", "-f"}, {"a.log"}, "", "", "", 0},
    {"a refused filter is the filter parser's, once",
     {"-f", "--agent=bot", "--status=404"},
     {},
     "",
     "status:1",
     "WARNING: Unbekannter Filtertyp: agent\n",
     1},
    {"--help after -f is a filter",
     {"a.log", "-f", "--help"},
     {"a.log"},
     "",
     "",
     "WARNING: Ungültiges Filter-Format, kein '=' gefunden: --help\n",
     1},
    // --format=, an option wherever it stands; the filters' walk ends at it.
    {"--format= among the filters ends their walk",
     {"a.log", "-f", "--status=404", "--format=$remote_addr [$msec]", "--ip=10."},
     {"a.log"},
     "--format=$remote_addr [$msec]",
     "status:1",
     UNKNOWN + "--ip=10.\n",
     1},
    {"--format= first and last: the last text",
     {"--format=main", "a.log", "--format=combined"},
     {"a.log"},
     "--format=combined",
     "",
     "",
     0},
    {"--format= with an empty text is given", {"--format=", "-k"}, {}, "-k --format=", "", "", 0},
    {"--format without '=' is no option", {"--format", "combined"}, {"combined"}, "", "", UNKNOWN + "--format\n", 1},
    {"--formats= is no option", {"--formats=main"}, {}, "", "", UNKNOWN + "--formats=main\n", 1},
    // Help, version and the plain switches.
    {"-h", {"a.log", "-h"}, {"a.log"}, "-h", "", "", 0},
    {"--help", {"--help"}, {}, "-h", "", "", 0},
    {"--version", {"--version"}, {}, "--version", "", "", 0},
    {"--version after a source", {"a.log", "--version", "-h"}, {"a.log"}, "-h --version", "", "", 0},
    {"-x without -e is warned of, once, after the scan",
     {"a.log", "-x", "-k", "-x"},
     {"a.log"},
     "-k -x",
     "",
     "WARNING: -x wirkt nur mit -e (Export)\n",
     0},
    {"-x with a later -e", {"a.log", "-x", "-e", "out"}, {"a.log"}, "-e=out -x", "", "", 0},
    {"repeated switches", {"-k", "-k", "-v", "-v"}, {}, "-k -v", "", "", 0},
    // Near misses of options.
    {"near misses",
     {"a.log", "-kx", "-V", "--verbose", "-", "-help", "--Version", "-e=out", ""},
     {"a.log", ""},
     "",
     "",
     UNKNOWN + "-kx\n" + UNKNOWN + "-V\n" + UNKNOWN + "--verbose\n" + UNKNOWN + "-\n" + UNKNOWN + "-help\n" + UNKNOWN +
         "--Version\n" + UNKNOWN + "-e=out\n",
     7},
    {"warnings stand at their place among the filter's",
     {"a.log", "-k", "--one", "-f", "--status=99", "-two"},
     {"a.log"},
     "-k",
     "",
     UNKNOWN + "--one\nWARNING: Invalid status code: 99 (must be 100-599)\n" + UNKNOWN + "-two\n",
     3},
};

TEST_F(CommandLineTest, ScanFillsTheRecordAndRefusesWhatItDoesNotUse)
{
    for (const ScanCase& c : scan_cases) {
        // The fixture resets only around the whole test, so without this the filters and refusals
        // of one row would count in the next.
        reset();
        Scan s = scan(c.args);
        EXPECT_EQ(sources_of(s.options), c.sources) << c.name;
        EXPECT_EQ(flags_set(s.options), c.flags) << c.name;
        EXPECT_EQ(filter_counts(), c.filters) << c.name;
        EXPECT_EQ(s.output, c.output) << c.name;
        EXPECT_EQ(filters.rejected_count, c.rejected) << c.name;
        // Only unknown arguments set this, not refused filters: the row with --agent=bot has one
        // rejection but expects it unset.
        EXPECT_EQ(s.options.unknown_refused, c.output.find(UNKNOWN) != std::string::npos) << c.name;
    }
}

TEST_F(CommandLineTest, SourcesPointIntoTheArguments)
{
    std::string first = "a.log";
    std::string second = "b.log";
    // The program name slot holds a source's text too, so a scan that failed to skip it would find
    // three sources instead of two.
    char* argv[] = {first.data(), first.data(), second.data(), nullptr};
    RunOptions options = scan_command_line(3, argv);
    ASSERT_EQ(options.sources.size(), 2u);
    // Comparing two char pointers with EXPECT_EQ compares addresses, not text, which is the point
    // here.
    EXPECT_EQ(options.sources[0], first.data()) << "borrowed, not copied";
    EXPECT_EQ(options.sources[1], second.data());
}

TEST_F(CommandLineTest, VerboseCountsFromWhereItStands)
{
    // The first --ip= stands before -v and is added silently; the one after it prints its DEBUG
    // line. Both are recorded, so -v must take effect during the scan and not after it.
    Scan s = scan({"a.log", "-f", "--ip=10.", "-v", "-f", "--ip=!192."});
    EXPECT_EQ(s.output, "DEBUG: IP-Adressfilter hinzugefügt: !192.\n");
    EXPECT_EQ(filters.text[FIELD_IP].size(), 2u);
}

// An argument may come from a script that pasted a log line into the command.
TEST_F(CommandLineTest, UnknownArgumentIsEscapedOnATerminalOnly)
{
    // An escape sequence that would set a terminal's window title if printed raw. The dash put in
    // front of it below makes it an unknown option instead of a source.
    const std::string argument = "\x1b]0;title\x07--x";
    Scan piped = scan({"a.log", "-k", "-" + argument});
    EXPECT_EQ(piped.output, UNKNOWN + "-" + argument + "\n");
    // Has to come before the terminal flag is set, because it clears that flag too. It also drops
    // the first refusal, so the count at the end is 1 and not 2.
    reset();
    stdout_is_terminal = 1;
    Scan shown = scan({"a.log", "-k", "-" + argument});
    EXPECT_EQ(shown.output, UNKNOWN + "-\\x1B]0;title\\x07--x\n");
    EXPECT_EQ(filters.rejected_count, 1);
}

TEST_F(CommandLineTest, RefusalReminderOnlyWhenSomethingWasRefused)
{
    // The count is passed in, so no scan is needed; 0 must print nothing at all, not a reminder
    // about 0 refusals.
    EXPECT_EQ(capture_stdout([] { print_refusal_reminder(0); }), "");
    EXPECT_EQ(capture_stdout([] { print_refusal_reminder(3); }),
              "WARNING: 3 Angabe(n) nicht angewendet (siehe oben): das Ergebnis ist nicht so gefiltert wie verlangt\n");
}

}  // namespace
