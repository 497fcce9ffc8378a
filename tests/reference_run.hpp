// The plain twin of a whole run of varnotek, in this process: what the tool must print
// on standard output, the export it must leave and its exit status, for the arguments
// it is given. Written the simplest way from the rules of a run: the sources one after
// another, each file read through the byte source one byte at a time and cut into
// lines there, each line judged by the line rules (NUL runs at its start, its length,
// a last line cut short, -k), parsed by the reference parser, judged by the filter
// verdicts of each category and, for an export, written by the reference CSV writer, in
// load order; nothing is held but the rows of the export and the line being read. Only
// the tests use it, as the oracle the binary is compared with at any thread count and
// chunk size.
#pragma once

#include <string>
#include <vector>

namespace reference {

struct ToolRun {
    // False when the run needs what the reference does not model (the export name
    // prompt, -x); `unsupported` then says what, and nothing else is filled in.
    bool supported = true;
    std::string unsupported;
    std::string out;  // standard output, as the tool writes it into a pipe
    int status = 0;
    // The export: whether a file was left under its final name, the name of the file a
    // name given with -e stands for (relative to the working directory unless
    // absolute; also when no file is written, so that an earlier one can be seen to
    // stay) and its bytes.
    // The parsing_timestamp column holds this process's clock, so compare exports with
    // that column blanked.
    bool export_written = false;
    std::string export_name;
    std::string export_bytes;
};

// The run of `argv` (argv[0] is the program name, as the binary gets it) in the working
// directory `cwd` (empty: this process's). Standard output is taken to be no terminal
// (names and log lines appear unescaped) and standard input is never read. The
// VARNOTEK_THREADS of this process's environment, which a child started from here
// inherits, decides only whether its warning is printed. A directory is listed once,
// in the order the system gives, so the binary must list the same, unchanged
// directory; a file is taken as truncated while read only when it is shorter at its
// end than at its open, which a static fixture never is. The capacity figures follow
// the table's growth rule (1000 records, then x1.1 truncated, 128 bytes a record)
// although no table is held.
// The arguments are sorted here, plainly (sources wherever they stand, -e and its name,
// -f and the "--" arguments after it, refused ones); only the filter values go to the
// tool's filter parser, whose printing is taken from standard output. Uses the
// process-wide filter set, flag_verbose and stdout_is_terminal: the first two are
// cleared before and after, the last is 0 while the scan runs and restored after.
// Writes no file; an export is only computed (whether its file can be created is
// judged from its directory and name, as a plain run on an empty disk would find).
[[nodiscard]] ToolRun run_tool(const std::vector<std::string>& argv, const std::string& cwd = "");

// The export's bytes with the parsing_timestamp column (the local time a line was
// read, the one field that differs between runs) replaced by READ-TIME.
[[nodiscard]] std::string comparable_export(const std::string& csv);

}  // namespace reference
