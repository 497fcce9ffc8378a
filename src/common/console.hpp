// What reaches a human's screen: whether standard output and standard error are
// terminals (decided once, by console_start), how wide the terminal is, log and
// file-name bytes written so that they cannot drive a terminal, the progress line on
// standard error, and the verbose switch. Only console_start (and tests) write the two
// terminal flags; only the loader's progress calls write the progress state.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

// 1 when the stream was a terminal at console_start, else 0 (also before it is called).
extern int32_t stdout_is_terminal;
extern int32_t stderr_is_terminal;

// The verbose switch, set only by "-v" (the command-line scan; tests reset it); every
// DEBUG line but the release line of the table figures depends on it.
extern bool flag_verbose;

// Asks once whether standard output and standard error are terminals. Call at start,
// before anything is printed.
void console_start();

// ---------------------------------------------------------------------------
// Log and file-name bytes. Text helpers; they read no global.

// 1 for the bytes a terminal would act on: C0 controls but TAB (0x00-0x1F), and DEL.
[[nodiscard]] int32_t is_control_byte(unsigned char c);

// Appends `text` to `out` with every control byte, and each byte of a C1 control in
// UTF-8 form (0xC2 followed by 0x80-0x9F), written as "\xHH" in upper-case hex; every
// other byte, the backslash included, is appended unchanged.
void append_escaped(std::string& out, std::string_view text);

// `line` escaped as append_escaped does, except that a final line break stays one.
[[nodiscard]] std::string escape_log_line(std::string_view line);

// Terminal columns that `text` takes once escaped: one per character (UTF-8 sequence or
// other byte), four per escape, two for an East Asian wide character, eight for a TAB
// (the most a tab stop can take). Text already escaped counts the same.
[[nodiscard]] size_t display_columns(std::string_view text);

// The longest end of `text` that takes at most `columns` once escaped; never splits an
// escape or a UTF-8 sequence. Points into `text`.
[[nodiscard]] std::string_view keep_end_columns(std::string_view text, size_t columns);

// The longest start of `text` that takes at most `columns` once escaped; never splits
// an escape or a UTF-8 sequence. Points into `text`.
[[nodiscard]] std::string_view keep_start_columns(std::string_view text, size_t columns);

// ---------------------------------------------------------------------------
// Writing them. Both read stdout_is_terminal.

// A file or entry name for a "%s" of a message on standard output: escaped when
// standard output is a terminal, the same bytes otherwise.
[[nodiscard]] std::string terminal_safe(std::string_view name);

// Writes a log line (any bytes, NUL included) to standard output: escaped when it is a
// terminal (its final line break stays), unchanged otherwise. Erases the progress line
// first.
void print_log_line(std::string_view line);

// Every message of the tool goes out through these two, printf-style: the progress line
// is erased first, so that no message starts at its end. Names and log bytes in them are
// escaped by the caller (terminal_safe). The rule for which is which: every line, ERROR
// lines included, goes to standard output through say, so that one redirect keeps a
// run's whole account; only a failed write of that output goes to standard error,
// through say_error, since standard output can no longer carry it.
void say(const char* format, ...) __attribute__((format(printf, 1, 2)));
void say_error(const char* format, ...) __attribute__((format(printf, 1, 2)));

// ---------------------------------------------------------------------------
// The progress line: one line on standard error, rewritten in place at most ten times
// a second while logs load, erased when loading ends. Shown only when standard error is
// a terminal; standard output never sees it.

constexpr uint64_t SIZE_UNKNOWN = UINT64_MAX;  // a pipe: no total is shown
constexpr size_t DEFAULT_COLUMNS = 80;         // a terminal that tells no width

// What one drawing of the line shows.
struct ProgressFigures {
    int32_t file_number;  // of the file being read, from 1
    int32_t file_count;
    std::string_view name;  // raw bytes; escaped in the line
    uint64_t bytes_done;
    uint64_t bytes_total;  // or SIZE_UNKNOWN
    int64_t entries;
    double megabytes_per_second;
};

// The visible text of the line for a terminal `width` columns wide (0: DEFAULT_COLUMNS),
// at most width - 1 columns. When the whole line does not fit, the MB/s figure goes
// first, then the entry count; then the name keeps its end behind a leading "…", then
// the byte figure goes too, and a terminal narrower still gets the line's start. Pure.
[[nodiscard]] std::string compose_progress_line(const ProgressFigures& figures, size_t width);

// Starts a load of file_count files of bytes_total bytes (compressed size if compressed, or
// SIZE_UNKNOWN). With base_names 1 each file is shown by the part of its path after
// the last '/' (the files of one directory), else by its path as given.
void start_progress(int32_t file_count, uint64_t bytes_total, int32_t base_names);

// A new file begins; shows the line at once. `path` is copied.
void begin_file_progress(const char* path, int64_t entries);

// bytes_file of the current file are read, entries loaded in all; redraws at most ten
// times a second, asking the terminal's width each time. Called once per block read,
// never per line.
void advance_progress(uint64_t bytes_file, int64_t entries);

// Erases the line so that console messages start on a clean line; the next update
// shows it again.
void pause_progress();

// Erases the line; no update shows it again until the next start_progress.
void end_progress();
