#include "common/console.hpp"

#include <signal.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <iterator>

int32_t stdout_is_terminal = 0;
int32_t stderr_is_terminal = 0;
bool flag_verbose = false;

void console_start()
{
    stdout_is_terminal = isatty(STDOUT_FILENO) == 1;
    stderr_is_terminal = isatty(STDERR_FILENO) == 1;
}

// ---------------------------------------------------------------------------
// Escaping. A log line or a directory entry name is chosen by whoever wrote to the
// server; on a terminal its bytes must stay text (an OSC sequence retitles the window,
// others move the cursor or rewrite what the responder sees).

namespace {

constexpr char HEX_DIGITS[] = "0123456789ABCDEF";

bool is_c1_pair(std::string_view text, size_t i)
{
    if (static_cast<unsigned char>(text[i]) != 0xC2 || i + 1 >= text.size())
        return false;
    unsigned char next = static_cast<unsigned char>(text[i + 1]);
    return next >= 0x80 && next <= 0x9F;
}

void append_escape(std::string& out, unsigned char c)
{
    char escape[4] = {'\\', 'x', HEX_DIGITS[c >> 4], HEX_DIGITS[c & 0x0F]};
    out.append(escape, sizeof escape);
}

}  // namespace

int32_t is_control_byte(unsigned char c)
{
    return (c < 0x20 && c != '\t') || c == 0x7F;
}

void append_escaped(std::string& out, std::string_view text)
{
    size_t i = 0;
    while (i < text.size()) {
        unsigned char c = static_cast<unsigned char>(text[i]);
        if (is_control_byte(c)) {
            append_escape(out, c);
            i += 1;
        } else if (is_c1_pair(text, i)) {
            append_escape(out, c);
            append_escape(out, static_cast<unsigned char>(text[i + 1]));
            i += 2;
        } else {
            size_t plain = i + 1;
            while (plain < text.size() && !is_control_byte(static_cast<unsigned char>(text[plain])) &&
                   static_cast<unsigned char>(text[plain]) != 0xC2)
                plain++;
            out.append(text.data() + i, plain - i);
            i = plain;
        }
    }
}

std::string escape_log_line(std::string_view line)
{
    bool final_break = !line.empty() && line.back() == '\n';
    if (final_break)
        line.remove_suffix(1);
    std::string out;
    out.reserve(line.size() + 1);
    append_escaped(out, line);
    if (final_break)
        out += '\n';
    return out;
}

// ---------------------------------------------------------------------------
// Columns. A unit is what the escaper and a terminal treat as one: an escaped byte or
// C1 pair, a UTF-8 sequence, or any other single byte.

namespace {

struct Unit {
    size_t bytes;
    size_t columns;
};

// Code points a terminal draws two columns wide (CJK, Hangul, full-width forms, most
// emoji); the wcwidth table in short, with no dependence on the locale.
bool is_wide(uint32_t code)
{
    static constexpr struct {
        uint32_t first;
        uint32_t last;
    } ranges[] = {
        {0x1100, 0x115F}, {0x2E80, 0x303E},   {0x3041, 0x33FF},   {0x3400, 0x4DBF},   {0x4E00, 0x9FFF},
        {0xA000, 0xA4CF}, {0xAC00, 0xD7A3},   {0xF900, 0xFAFF},   {0xFE30, 0xFE4F},   {0xFF00, 0xFF60},
        {0xFFE0, 0xFFE6}, {0x1F300, 0x1F64F}, {0x1F900, 0x1F9FF}, {0x20000, 0x3FFFD},
    };
    for (const auto& range : ranges)
        if (code >= range.first && code <= range.last)
            return true;
    return false;
}

// A lead byte and the continuation bytes it announces, or 0 for a byte that starts no
// sequence.
size_t sequence_length(unsigned char lead)
{
    if (lead >= 0xC2 && lead <= 0xDF)
        return 2;
    if (lead >= 0xE0 && lead <= 0xEF)
        return 3;
    if (lead >= 0xF0 && lead <= 0xF4)
        return 4;
    return 0;
}

Unit unit_at(std::string_view text, size_t i)
{
    unsigned char c = static_cast<unsigned char>(text[i]);
    if (c == '\t')
        return {1, 8};
    if (is_control_byte(c))
        return {1, 4};
    if (is_c1_pair(text, i))
        return {2, 8};
    size_t length = sequence_length(c);
    if (length == 0 || i + length > text.size())
        return {1, 1};  // ASCII, or a stray byte a terminal shows as one replacement sign
    uint32_t code = c & (0x7F >> length);
    for (size_t k = 1; k < length; k++) {
        unsigned char next = static_cast<unsigned char>(text[i + k]);
        if ((next & 0xC0) != 0x80)
            return {1, 1};
        code = (code << 6) | (next & 0x3F);
    }
    return {length, is_wide(code) ? size_t{2} : size_t{1}};
}

}  // namespace

size_t display_columns(std::string_view text)
{
    size_t columns = 0;
    for (size_t i = 0; i < text.size();) {
        Unit unit = unit_at(text, i);
        columns += unit.columns;
        i += unit.bytes;
    }
    return columns;
}

std::string_view keep_end_columns(std::string_view text, size_t columns)
{
    size_t total = display_columns(text);
    size_t i = 0;
    while (total > columns) {
        Unit unit = unit_at(text, i);
        total -= unit.columns;
        i += unit.bytes;
    }
    return text.substr(i);
}

std::string_view keep_start_columns(std::string_view text, size_t columns)
{
    size_t used = 0;
    size_t i = 0;
    while (i < text.size()) {
        Unit unit = unit_at(text, i);
        if (used + unit.columns > columns)
            break;
        used += unit.columns;
        i += unit.bytes;
    }
    return text.substr(0, i);
}

// ---------------------------------------------------------------------------
// Writing.

std::string terminal_safe(std::string_view name)
{
    if (!stdout_is_terminal)
        return std::string(name);
    std::string out;
    append_escaped(out, name);
    return out;
}

void print_log_line(std::string_view line)
{
    pause_progress();
    if (!stdout_is_terminal) {
        fwrite(line.data(), 1, line.size(), stdout);
        return;
    }
    std::string shown = escape_log_line(line);
    fwrite(shown.data(), 1, shown.size(), stdout);
}

// ---------------------------------------------------------------------------
// The progress line.

namespace {

constexpr size_t NAME_TAIL_MIN = 4;  // columns of a shortened name worth keeping beside the byte figure
constexpr char ELLIPSIS[] = "…";

std::string format_text(const char* format, ...) __attribute__((format(printf, 1, 2)));

std::string format_text(const char* format, ...)
{
    char buffer[128];
    va_list arguments;
    va_start(arguments, format);
    int n = vsnprintf(buffer, sizeof buffer, format, arguments);
    va_end(arguments);
    return n > 0 ? std::string(buffer, std::min(static_cast<size_t>(n), sizeof buffer - 1)) : std::string();
}

std::string byte_figure(const ProgressFigures& figures)
{
    double done = static_cast<double>(figures.bytes_done) / 1e6;
    if (figures.bytes_total == SIZE_UNKNOWN)
        return format_text("  %.1f MB", done);
    return format_text("  %.1f/%.1f MB", done, static_cast<double>(figures.bytes_total) / 1e6);
}

// "  noch ~m:ss", or h:mm:ss from an hour on; nothing without an estimate.
std::string time_left_figure(int64_t seconds)
{
    if (seconds < 0)
        return std::string();
    long long s = static_cast<long long>(seconds);
    if (s < 3600)
        return format_text("  noch ~%lld:%02lld", s / 60, s % 60);
    return format_text("  noch ~%lld:%02lld:%02lld", s / 3600, s / 60 % 60, s % 60);
}

std::string escaped(std::string_view text)
{
    std::string out;
    append_escaped(out, text);
    return out;
}

}  // namespace

int64_t estimate_seconds_left(uint64_t bytes_done, uint64_t bytes_total, double elapsed_seconds)
{
    if (bytes_total == SIZE_UNKNOWN || bytes_done == 0 || bytes_done > bytes_total ||
        !(elapsed_seconds >= ESTIMATE_AFTER_SECONDS))
        return NO_ESTIMATE;
    double left = static_cast<double>(bytes_total - bytes_done) * elapsed_seconds / static_cast<double>(bytes_done);
    return static_cast<int64_t>(std::ceil(left));
}

std::string compose_progress_line(const ProgressFigures& figures, size_t width)
{
    size_t room = (width == 0 ? DEFAULT_COLUMNS : width) - 1;
    std::string head = format_text("[%d/%d] ", figures.file_number, figures.file_count);
    std::string bytes = byte_figure(figures);
    std::string passed = format_text("  %lld Treffer", static_cast<long long>(figures.passed));
    std::string left = time_left_figure(figures.seconds_left);
    std::string rate = format_text("  %.0f MB/s", figures.megabytes_per_second);
    size_t head_columns = display_columns(head);
    size_t name_columns = display_columns(figures.name);
    size_t bytes_columns = display_columns(bytes);
    size_t fixed = head_columns + name_columns + bytes_columns;
    std::string name = escaped(figures.name);

    size_t passed_columns = display_columns(passed);
    size_t left_columns = display_columns(left);
    if (fixed + passed_columns + left_columns + display_columns(rate) <= room)
        return head + name + bytes + passed + left + rate;
    if (fixed + passed_columns + left_columns <= room)
        return head + name + bytes + passed + left;
    if (fixed + left_columns <= room)
        return head + name + bytes + left;
    if (fixed <= room)
        return head + name + bytes;
    size_t ellipsis_columns = display_columns(ELLIPSIS);
    if (head_columns + ellipsis_columns + NAME_TAIL_MIN + bytes_columns <= room) {
        size_t tail_room = room - head_columns - ellipsis_columns - bytes_columns;
        return head + ELLIPSIS + escaped(keep_end_columns(figures.name, tail_room)) + bytes;
    }
    if (head_columns + ellipsis_columns + 1 <= room) {
        if (head_columns + name_columns <= room)
            return head + name;
        size_t tail_room = room - head_columns - ellipsis_columns;
        return head + ELLIPSIS + escaped(keep_end_columns(figures.name, tail_room));
    }
    return std::string(keep_start_columns(head + name, room));
}

namespace {

constexpr char ERASE_LINE[] = "\r\x1b[K";  // the one erase of the line, the handler's too

struct Progress {
    bool enabled = false;
    int32_t file_number = 0;    // of the file being read, from 1, over the run
    int32_t file_count = 0;     // files the run reads
    uint64_t bytes_total = 0;   // on disk (compressed when compressed), or SIZE_UNKNOWN
    uint64_t bytes_before = 0;  // of the run's files already finished
    uint64_t bytes_file = 0;    // of the current file so far
    int64_t passed = 0;         // entries of the run that passed the filters
    std::string name;           // of the file being read, raw
    double started = 0;
    double shown = 0;
};
Progress progress;

// Whether the line stands on the screen; read by the signal handler, on any thread.
std::atomic<bool> progress_visible{false};
static_assert(std::atomic<bool>::is_always_lock_free, "the signal handler reads it");

double seconds_now()
{
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

// Asked on every drawing, so that a resized window is followed at once.
size_t terminal_columns()
{
    winsize size{};
    if (ioctl(STDERR_FILENO, TIOCGWINSZ, &size) != 0)
        return 0;
    return size.ws_col;
}

void show_progress(double now)
{
    progress.shown = now;
    uint64_t done = progress.bytes_before + progress.bytes_file;
    double elapsed = now - progress.started;
    ProgressFigures figures{progress.file_number,
                            progress.file_count,
                            progress.name,
                            done,
                            progress.bytes_total,
                            progress.passed,
                            estimate_seconds_left(done, progress.bytes_total, elapsed),
                            elapsed > 0 ? static_cast<double>(done) / 1e6 / elapsed : 0};
    std::string line = compose_progress_line(figures, terminal_columns());
    // Marked before it is drawn and unmarked after it is erased: a handler in between
    // erases a line that may be empty, which shows nothing, and never leaves its notice
    // behind the line's text.
    progress_visible.store(true, std::memory_order_relaxed);
    fprintf(stderr, "\r%s\x1b[K", line.c_str());
}

// The next file of the run: what the one before it read counts as done.
void next_file()
{
    progress.bytes_before += progress.bytes_file;
    progress.bytes_file = 0;
    progress.file_number += 1;
    if (progress.file_number > progress.file_count)
        progress.file_count = progress.file_number;
}

}  // namespace

void start_progress(int32_t file_count, uint64_t bytes_total)
{
    progress = Progress{};
    progress.enabled = stderr_is_terminal != 0;
    progress.file_count = file_count;
    progress.bytes_total = bytes_total;
    progress.started = seconds_now();
}

void begin_file_progress(const char* path, int32_t base_name, int64_t passed)
{
    if (!progress.enabled)
        return;
    next_file();
    progress.passed = passed;
    const char* slash = base_name ? strrchr(path, '/') : nullptr;
    progress.name = slash != nullptr && slash[1] != '\0' ? slash + 1 : path;
    show_progress(seconds_now());
}

void skip_file_progress(uint64_t bytes_on_disk)
{
    if (!progress.enabled)
        return;
    next_file();
    progress.bytes_file = bytes_on_disk == SIZE_UNKNOWN ? 0 : bytes_on_disk;
}

void advance_progress(uint64_t bytes_file, int64_t passed)
{
    if (!progress.enabled)
        return;
    progress.bytes_file = bytes_file;
    progress.passed = passed;
    double now = seconds_now();
    if (now - progress.shown >= 0.1)
        show_progress(now);
}

namespace {

std::vector<std::string>* said_warnings = nullptr;

bool is_warning_line(std::string_view line)
{
    return line.starts_with("WARNING:") || line.starts_with("ERROR:");
}

void keep_said_line(const char* format, va_list arguments)
{
    char small[512];
    va_list again;
    va_copy(again, arguments);
    int n = vsnprintf(small, sizeof small, format, again);
    va_end(again);
    if (n < 0)
        return;
    std::string line;
    if (static_cast<size_t>(n) < sizeof small) {
        line.assign(small, static_cast<size_t>(n));
    } else {
        line.resize(static_cast<size_t>(n) + 1);
        vsnprintf(line.data(), line.size(), format, arguments);
        line.resize(static_cast<size_t>(n));
    }
    if (!line.empty() && line.back() == '\n')
        line.pop_back();
    if (is_warning_line(line))
        said_warnings->push_back(std::move(line));
}

}  // namespace

void keep_said_warnings(std::vector<std::string>* lines)
{
    said_warnings = lines;
}

void say(const char* format, ...)
{
    pause_progress();
    va_list arguments;
    if (said_warnings != nullptr) {
        va_start(arguments, format);
        keep_said_line(format, arguments);
        va_end(arguments);
    }
    va_start(arguments, format);
    vprintf(format, arguments);
    va_end(arguments);
}

void say_bytes(std::string_view text)
{
    pause_progress();
    fwrite(text.data(), 1, text.size(), stdout);
}

size_t stdout_columns()
{
    winsize size{};
    if (!stdout_is_terminal || ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) != 0)
        return 0;
    return size.ws_col;
}

int32_t names_utf8_locale(const char* lc_all, const char* lc_ctype, const char* lang)
{
    const char* name = nullptr;
    for (const char* candidate : {lc_all, lc_ctype, lang})
        if (name == nullptr && candidate != nullptr && candidate[0] != '\0')
            name = candidate;
    if (name == nullptr)
        return 0;
    std::string lowered;
    for (const char* p = name; *p != '\0'; p++)
        if (*p != '-')
            lowered += static_cast<char>(*p >= 'A' && *p <= 'Z' ? *p - 'A' + 'a' : *p);
    return lowered.find(".utf8") != std::string::npos;
}

int32_t locale_is_utf8()
{
    return names_utf8_locale(getenv("LC_ALL"), getenv("LC_CTYPE"), getenv("LANG"));
}

void say_error(const char* format, ...)
{
    pause_progress();
    fflush(stdout);  // what stood before the error on a shared terminal stays before it
    va_list arguments;
    va_start(arguments, format);
    vfprintf(stderr, format, arguments);
    va_end(arguments);
}

void pause_progress()
{
    if (!progress_visible.load(std::memory_order_relaxed))
        return;
    fputs(ERASE_LINE, stderr);  // standard error is unbuffered: erased here, see show_progress
    progress_visible.store(false, std::memory_order_relaxed);
}

void end_progress()
{
    pause_progress();
    progress.enabled = false;
}

// ---------------------------------------------------------------------------
// The terminating signals. The handler may run on any thread, the loader's included,
// and only calls what is async-signal-safe (write, unlink, sigaction, raise,
// sigprocmask); everything it reads was written before the handler was installed or
// is an atomic, and the removal's name only while the signals are blocked.

const int INTERRUPT_SIGNALS[4] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};

namespace {

constexpr size_t NOTICE_MAX = 255;

struct InterruptNotice {
    char text[NOTICE_MAX + 1];
    size_t size;
};
InterruptNotice interrupt_notices[std::size(INTERRUPT_SIGNALS)];

struct RemovalSlot {
    char name[INTERRUPT_REMOVAL_NAME_MAX];
    volatile sig_atomic_t armed;
};
RemovalSlot removal_slots[INTERRUPT_REMOVAL_SLOTS];

int guard_holds = 0;
struct sigaction saved_actions[std::size(INTERRUPT_SIGNALS)];

int notice_index(int signal_number)
{
    for (size_t i = 0; i < std::size(INTERRUPT_SIGNALS); i++)
        if (INTERRUPT_SIGNALS[i] == signal_number)
            return static_cast<int>(i);
    return -1;
}

void write_all_now(const char* bytes, size_t size)
{
    while (size > 0) {
        ssize_t n = write(STDERR_FILENO, bytes, size);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return;
        bytes += n;
        size -= static_cast<size_t>(n);
    }
}

extern "C" void notice_interrupt_and_reraise(int signal_number)
{
    int saved_errno = errno;
    if (stderr_is_terminal && progress_visible.load(std::memory_order_relaxed))
        write_all_now(ERASE_LINE, sizeof ERASE_LINE - 1);
    int index = notice_index(signal_number);
    if (index >= 0)
        write_all_now(interrupt_notices[index].text, interrupt_notices[index].size);
    // The descriptor of the removed file is left alone (no destructor runs here): the
    // end of the process closes it.
    for (RemovalSlot& slot : removal_slots) {
        if (slot.armed)
            unlink(slot.name);
        slot.armed = 0;
    }
    struct sigaction default_action {};
    default_action.sa_handler = SIG_DFL;
    sigemptyset(&default_action.sa_mask);
    sigaction(signal_number, &default_action, nullptr);
    raise(signal_number);
    // The signal is blocked while its handler runs; unblocking it delivers it now.
    sigset_t own;
    sigemptyset(&own);
    sigaddset(&own, signal_number);
    sigprocmask(SIG_UNBLOCK, &own, nullptr);
    errno = saved_errno;
}

}  // namespace

void hold_interrupt_guard()
{
    if (guard_holds++ > 0)
        return;
    struct sigaction handler {};
    handler.sa_handler = notice_interrupt_and_reraise;
    sigemptyset(&handler.sa_mask);
    for (int signal_number : INTERRUPT_SIGNALS)
        sigaddset(&handler.sa_mask, signal_number);
    for (size_t i = 0; i < std::size(INTERRUPT_SIGNALS); i++) {
        sigaction(INTERRUPT_SIGNALS[i], nullptr, &saved_actions[i]);
        // A signal ignored by whoever started us (nohup, a background job) stays ignored.
        if (saved_actions[i].sa_handler != SIG_IGN)
            sigaction(INTERRUPT_SIGNALS[i], &handler, nullptr);
    }
}

void release_interrupt_guard()
{
    if (guard_holds == 0 || --guard_holds > 0)
        return;
    for (size_t i = 0; i < std::size(INTERRUPT_SIGNALS); i++)
        sigaction(INTERRUPT_SIGNALS[i], &saved_actions[i], nullptr);
}

void set_interrupt_notice(int signal_number, std::string_view text)
{
    int index = notice_index(signal_number);
    if (index < 0)
        return;
    // Blocked, no handler reads a notice half copied.
    sigset_t blocked;
    sigset_t previous;
    sigemptyset(&blocked);
    for (int covered : INTERRUPT_SIGNALS)
        sigaddset(&blocked, covered);
    sigprocmask(SIG_BLOCK, &blocked, &previous);
    InterruptNotice& notice = interrupt_notices[index];
    notice.size = std::min(text.size(), NOTICE_MAX);
    memcpy(notice.text, text.data(), notice.size);
    sigprocmask(SIG_SETMASK, &previous, nullptr);
}

int32_t arm_interrupt_removal(const char* path)
{
    if (strlen(path) >= INTERRUPT_REMOVAL_NAME_MAX)
        return -1;
    for (int32_t i = 0; i < INTERRUPT_REMOVAL_SLOTS; i++) {
        RemovalSlot& slot = removal_slots[i];
        if (slot.armed)
            continue;
        snprintf(slot.name, sizeof slot.name, "%s", path);
        slot.armed = 1;
        return i;
    }
    return -1;
}

void disarm_interrupt_removal(int32_t slot)
{
    if (slot >= 0 && slot < INTERRUPT_REMOVAL_SLOTS)
        removal_slots[slot].armed = 0;
}
