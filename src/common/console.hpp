// What reaches a human's screen: whether standard output and standard error are
// terminals (decided once, by console_start), how wide the terminal is, log and
// file-name bytes written so that they cannot drive a terminal, the progress line on
// standard error, and the verbose switch. Only console_start (and tests) write the two
// terminal flags; only the loader's progress calls write the progress state.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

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

// Writes `text` as it is, NUL bytes too: text the caller has escaped where it must be.
void say_bytes(std::string_view text);

// From now on, every line said that begins with "WARNING:" or "ERROR:" is also appended
// to `lines`, without its line break, as it was printed; nullptr stops it.
void keep_said_warnings(std::vector<std::string>* lines);
void say_error(const char* format, ...) __attribute__((format(printf, 1, 2)));

// The width of the terminal standard output is, in columns; 0 when it is no terminal or
// tells none.
[[nodiscard]] size_t stdout_columns();

// 1 when the locale the variables name (the first one set and not empty, in this order:
// LC_ALL, LC_CTYPE, LANG) has the UTF-8 character set, else 0 (none set: the C
// locale). Pure; the variables may be null.
[[nodiscard]] int32_t names_utf8_locale(const char* lc_all, const char* lc_ctype, const char* lang);

// names_utf8_locale of this process's environment.
[[nodiscard]] int32_t locale_is_utf8();

// ---------------------------------------------------------------------------
// The progress line: one line on standard error, rewritten in place at most ten times
// a second while logs load, erased when loading ends. It counts the whole run, every
// source's files together. Shown only when standard error is a terminal; standard output
// never sees it.

constexpr uint64_t SIZE_UNKNOWN = UINT64_MAX;  // a pipe among the sources: no total is shown
constexpr size_t DEFAULT_COLUMNS = 80;         // a terminal that tells no width
constexpr int64_t NO_ESTIMATE = -1;            // no time left is shown
// Before this much of the run has passed, its rate says too little for an estimate.
constexpr double ESTIMATE_AFTER_SECONDS = 3.0;

// What one drawing of the line shows.
struct ProgressFigures {
    int32_t file_number;  // of the file being read, from 1, counted over the run
    int32_t file_count;
    std::string_view name;  // raw bytes; escaped in the line
    uint64_t bytes_done;    // as read from disk: compressed bytes for a compressed file
    uint64_t bytes_total;   // or SIZE_UNKNOWN
    int64_t passed;         // entries that passed the filters so far
    int64_t seconds_left;   // or NO_ESTIMATE
    double megabytes_per_second;
};

// The seconds the rest of bytes_total takes at the rate of the run so far, rounded up;
// NO_ESTIMATE before ESTIMATE_AFTER_SECONDS, without a total, before the first byte, or
// once more than the total is done (a log that grew while read). Pure.
[[nodiscard]] int64_t estimate_seconds_left(uint64_t bytes_done, uint64_t bytes_total, double elapsed_seconds);

// The visible text of the line for a terminal `width` columns wide (0: DEFAULT_COLUMNS),
// at most width - 1 columns. When the whole line does not fit, the MB/s figure goes
// first, then the count of entries that passed, then the time left; then the name keeps
// its end behind a leading "…", then the byte figure goes too, and a terminal narrower
// still gets the line's start. Pure.
[[nodiscard]] std::string compose_progress_line(const ProgressFigures& figures, size_t width);

// Starts the run's load of file_count files of bytes_total bytes on disk (or
// SIZE_UNKNOWN).
void start_progress(int32_t file_count, uint64_t bytes_total);

// The next file of the run begins; shows the line at once. With base_name 1 it is shown
// by the part of its path after the last '/' (a file of a directory), else by its path
// as given. `path` is copied.
void begin_file_progress(const char* path, int32_t base_name, int64_t passed);

// The next file of the run is not read (it could not be opened, or is passed over
// after its open): it takes its number and its bytes on disk count as done.
void skip_file_progress(uint64_t bytes_on_disk);

// bytes_file of the current file are read from disk, `passed` entries of the run passed
// the filters; redraws at most ten times a second, asking the terminal's width each
// time. Called once per block read, never per line.
void advance_progress(uint64_t bytes_file, int64_t passed);

// Erases the line so that console messages start on a clean line; the next update
// shows it again.
void pause_progress();

// Erases the line; no update shows it again until the next start_progress.
void end_progress();

// ---------------------------------------------------------------------------
// A run ended by a terminating signal (SIGINT, SIGTERM, SIGHUP, SIGQUIT): the handler
// erases the progress line, writes the notice set for the signal to standard error,
// removes the file armed for removal, and ends the process by the signal's default
// action, so that a shell sees 128 + its number. Main thread only, but for the handler.

// Installs the handler on the first hold (a signal ignored by whoever started the
// process stays ignored); the last release restores the dispositions found. Holds nest.
void hold_interrupt_guard();
void release_interrupt_guard();

// The line the handler writes for `signal_number`, copied now (at most 255 bytes): in
// the handler nothing may be composed.
void set_interrupt_notice(int signal_number, std::string_view text);

// The files the handler removes, at most INTERRUPT_REMOVAL_SLOTS at once (the export and
// the report files of one run). Arming copies `path` into a free slot and returns its
// number, or -1 when every slot is taken or the path is longer than a slot holds (then
// nothing would remove the file: the caller must not make it). Call both with the
// terminating signals blocked, so that no handler sees half a name. Disarming forgets
// the slot's file; -1 is ignored.
constexpr int32_t INTERRUPT_REMOVAL_SLOTS = 8;
constexpr size_t INTERRUPT_REMOVAL_NAME_MAX = 4096;  // bytes of a slot, terminator included
[[nodiscard]] int32_t arm_interrupt_removal(const char* path);
void disarm_interrupt_removal(int32_t slot);

// The terminating signals the guard covers.
extern const int INTERRUPT_SIGNALS[4];
