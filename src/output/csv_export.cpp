#include "output/csv_export.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <memory>
#include <vector>

#include "common/byte_buffer.hpp"
#include "common/console.hpp"
#include "parse/utc_time.hpp"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

// ---------------------------------------------------------------------------
// Time: the logged wall time and its zone offset become one UTC instant, so events of
// servers in different zones line up on the timeline.

namespace {

// printf's "%0<width>d": the sign counts toward the width.
char* write_padded(char* out, int64_t value, int width)
{
    if (value >= 0 && value < 100 && width == 2) {
        out[0] = static_cast<char>('0' + value / 10);
        out[1] = static_cast<char>('0' + value % 10);
        return out + 2;
    }
    uint64_t magnitude = static_cast<uint64_t>(value);
    if (value < 0) {
        magnitude = 0 - magnitude;
        *out++ = '-';
        width -= 1;
    }
    char digits[20];
    char* digits_end = std::to_chars(digits, digits + sizeof digits, magnitude).ptr;
    int length = static_cast<int>(digits_end - digits);
    for (int i = length; i < width; i++)
        *out++ = '0';
    memcpy(out, digits, static_cast<size_t>(length));
    return out + length;
}

// Needs room for ISO8601_TIME_MAX bytes.
char* write_iso8601_time(char* out, const LogTime& time)
{
    TimeFields f = utc_fields(time);
    out = write_padded(out, f.year, 4);
    *out++ = '-';
    out = write_padded(out, f.month, 2);
    *out++ = '-';
    out = write_padded(out, f.day, 2);
    *out++ = 'T';
    out = write_padded(out, f.hour, 2);
    *out++ = ':';
    out = write_padded(out, f.minute, 2);
    *out++ = ':';
    out = write_padded(out, f.second, 2);
    memcpy(out, "+00:00", 6);
    return out + 6;
}

}  // namespace

size_t format_iso8601_time(char* buffer, size_t size, const LogTime& time)
{
    if (size == 0)
        return 0;
    char text[ISO8601_TIME_MAX];
    size_t length = static_cast<size_t>(write_iso8601_time(text, time) - text);
    if (length > size - 1)
        length = size - 1;
    memcpy(buffer, text, length);
    buffer[length] = '\0';
    return length;
}

// ---------------------------------------------------------------------------
// Rows. Most fields need no quotes, so a field is scanned once against a table and
// copied whole; only a field that holds a special byte is enclosed and copied again.

namespace {

constexpr std::array<bool, 256> CSV_SPECIAL = [] {
    std::array<bool, 256> special{};
    special[static_cast<unsigned char>(',')] = true;
    special[static_cast<unsigned char>('"')] = true;
    special[static_cast<unsigned char>('\r')] = true;
    special[static_cast<unsigned char>('\n')] = true;
    return special;
}();

constexpr std::string_view TIMESTAMP_DESC = "\"NGINX Log\"";
constexpr size_t INT32_TEXT_MAX = 11;  // "-2147483648"
constexpr size_t INT64_TEXT_MAX = 20;  // "-9223372036854775808"

std::string_view c_text(const char* text)
{
    return text == nullptr ? std::string_view{} : std::string_view{text};
}

std::string_view shared_text(CsvRowCache::SharedText& cache, const char* text)
{
    if (text != cache.text) {
        cache.text = text;
        cache.view = c_text(text);
    }
    return cache.view;
}

// The length of the prefix of field without ',', '"', CR or LF: sixteen bytes a step
// where the CPU offers it (a row is mostly such bytes), the tail byte by byte.
size_t plain_prefix(std::string_view field)
{
    size_t i = 0;
#if defined(__SSE2__)
    const __m128i comma = _mm_set1_epi8(',');
    const __m128i quote = _mm_set1_epi8('"');
    const __m128i cr = _mm_set1_epi8('\r');
    const __m128i lf = _mm_set1_epi8('\n');
    for (; field.size() - i >= 16; i += 16) {
        __m128i chunk = _mm_loadu_si128(reinterpret_cast<const __m128i*>(field.data() + i));
        __m128i hits = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(chunk, comma), _mm_cmpeq_epi8(chunk, quote)),
                                    _mm_or_si128(_mm_cmpeq_epi8(chunk, cr), _mm_cmpeq_epi8(chunk, lf)));
        int mask = _mm_movemask_epi8(hits);
        if (mask != 0)
            return i + static_cast<size_t>(__builtin_ctz(static_cast<unsigned>(mask)));
    }
#endif
    while (i < field.size() && !CSV_SPECIAL[static_cast<unsigned char>(field[i])])
        i++;
    return i;
}

std::string_view method_text(const LogEntry& entry)
{
    return {entry.method, strnlen(entry.method, sizeof entry.method)};
}

// Needs room for `room` bytes, the longest decimal text of Int.
template <typename Int>
char* write_integer(char* out, Int value, size_t room)
{
    return std::to_chars(out, out + room, value).ptr;
}

char* write_separator(char* out)
{
    *out = ',';
    return out + 1;
}

}  // namespace

char* write_csv_field(char* out, std::string_view field)
{
    const size_t size = field.size();
    size_t plain = plain_prefix(field);
    if (plain == size) {
        if (size > 0)
            memcpy(out, field.data(), size);
        return out + size;
    }
    // Browser agents land here ("KHTML, like Gecko"), so this path is hot too; inner
    // quotes are rare, so it copies the runs between them whole.
    *out++ = '"';
    memcpy(out, field.data(), plain);
    out += plain;
    std::string_view rest = field.substr(plain);
    for (size_t quote = rest.find('"'); quote != std::string_view::npos; quote = rest.find('"')) {
        memcpy(out, rest.data(), quote + 1);
        out += quote + 1;
        *out++ = '"';
        rest.remove_prefix(quote + 1);
    }
    if (!rest.empty())
        memcpy(out, rest.data(), rest.size());
    out += rest.size();
    *out++ = '"';
    return out;
}

size_t csv_row_bound(const LogEntry& entry, CsvRowCache& cache)
{
    return ISO8601_TIME_MAX + csv_field_bound(shared_text(cache.source_file, entry.source_file).size()) +
           TIMESTAMP_DESC.size() + csv_field_bound(entry.ip_address.size()) + csv_field_bound(sizeof entry.method) +
           csv_field_bound(entry.url_path.size()) + INT32_TEXT_MAX + INT64_TEXT_MAX +
           csv_field_bound(entry.user_agent.size()) +
           csv_field_bound(shared_text(cache.parsing_time, entry.parsing_timestamp).size()) + 9 /* commas */ +
           1 /* line break */;
}

namespace {

bool same_minute(const LogTime& a, const LogTime& b)
{
    return a.year == b.year && a.month == b.month && a.day == b.day && a.hour == b.hour && a.minute == b.minute &&
           a.utc_offset_minutes == b.utc_offset_minutes;
}

// Consecutive rows mostly fall in the same minute. The zone offset is whole minutes, so
// the converted seconds are the logged ones: the text up to the minute is kept from the
// row before and only the seconds are written anew.
char* write_row_time(char* out, const LogTime& time, CsvRowCache& cache)
{
    bool usual_second = time.second >= 0 && time.second <= 59;
    if (!usual_second || cache.minute_prefix == 0 || !same_minute(time, cache.minute_time)) {
        char* end = write_iso8601_time(out, time);
        size_t size = static_cast<size_t>(end - out);
        // Only a converted, fixed-width text ("…:SS+00:00", 25 bytes) is kept.
        if (usual_second && size == 25) {
            memcpy(cache.minute_text, out, size);
            cache.minute_time = time;
            cache.minute_prefix = size - 8;
        } else {
            cache.minute_prefix = 0;
        }
        return end;
    }
    memcpy(out, cache.minute_text, cache.minute_prefix);
    out += cache.minute_prefix;
    *out++ = static_cast<char>('0' + time.second / 10);
    *out++ = static_cast<char>('0' + time.second % 10);
    memcpy(out, "+00:00", 6);
    return out + 6;
}

}  // namespace

namespace {

// The columns from timestamp_desc to parsing_timestamp, which both kinds of row share;
// no separator after the last.
char* write_logged_fields(char* out, const LogEntry& entry, CsvRowCache& cache)
{
    memcpy(out, TIMESTAMP_DESC.data(), TIMESTAMP_DESC.size());
    out = write_separator(out + TIMESTAMP_DESC.size());
    out = write_separator(write_csv_field(out, entry.ip_address));
    out = write_separator(write_csv_field(out, method_text(entry)));
    out = write_separator(write_csv_field(out, entry.url_path));
    out = write_separator(write_integer(out, entry.status_code, INT32_TEXT_MAX));
    out = write_separator(write_integer(out, entry.bytes_sent, INT64_TEXT_MAX));
    out = write_separator(write_csv_field(out, entry.user_agent));
    return write_csv_field(out, shared_text(cache.parsing_time, entry.parsing_timestamp));
}

// Appends as much of `text` as fits before `end`.
char* append_cut(char* out, const char* end, std::string_view text)
{
    size_t n = std::min(text.size(), static_cast<size_t>(end - out));
    if (n > 0)
        memcpy(out, text.data(), n);
    return out + n;
}

// The extended row's message into text[0, EXTENDED_MESSAGE_MAX); returns its length.
size_t write_message(char* text, const LogEntry& entry)
{
    const char* end = text + EXTENDED_MESSAGE_MAX;
    char status[INT32_TEXT_MAX];
    size_t status_length = static_cast<size_t>(write_integer(status, entry.status_code, INT32_TEXT_MAX) - status);
    char* out = append_cut(text, end, entry.ip_address);
    out = append_cut(out, end, " ");
    out = append_cut(out, end, method_text(entry));
    out = append_cut(out, end, " ");
    out = append_cut(out, end, entry.url_path);
    out = append_cut(out, end, " ");
    out = append_cut(out, end, {status, status_length});
    return static_cast<size_t>(out - text);
}

}  // namespace

char* write_csv_row(char* out, const LogEntry& entry, CsvRowCache& cache)
{
    out = write_separator(write_row_time(out, entry.time, cache));
    out = write_separator(write_csv_field(out, shared_text(cache.source_file, entry.source_file)));
    out = write_logged_fields(out, entry, cache);
    *out = '\n';
    return out + 1;
}

size_t csv_extended_row_bound(const LogEntry& entry, CsvRowCache& cache)
{
    // The plain row's bound counts the source path once, for its message column.
    return csv_row_bound(entry, cache) + csv_field_bound(EXTENDED_MESSAGE_MAX) +
           csv_field_bound(entry.remote_user.size()) + csv_field_bound(entry.referrer.size()) +
           csv_field_bound(entry.protocol.size()) + csv_field_bound(entry.forwarded_for.size()) + 5 /* commas */;
}

char* write_csv_extended_row(char* out, const LogEntry& entry, CsvRowCache& cache)
{
    char message[EXTENDED_MESSAGE_MAX];
    size_t message_length = write_message(message, entry);
    out = write_separator(write_row_time(out, entry.time, cache));
    out = write_separator(write_csv_field(out, {message, message_length}));
    out = write_separator(write_logged_fields(out, entry, cache));
    out = write_separator(write_csv_field(out, shared_text(cache.source_file, entry.source_file)));
    out = write_separator(write_csv_field(out, entry.remote_user));
    out = write_separator(write_csv_field(out, entry.referrer));
    out = write_separator(write_csv_field(out, entry.protocol));
    out = write_csv_field(out, entry.forwarded_for);
    *out = '\n';
    return out + 1;
}

// ---------------------------------------------------------------------------
// The file. The rows of each chunk go out in one write as the loader commits them;
// the first failure is kept and ends the writing (loading goes on, so the messages of
// every file are still those of a complete run).

namespace {

constexpr size_t BASE_NAME_MAX = 90;                   // characters, terminator not counted
constexpr size_t FILE_NAME_MAX = BASE_NAME_MAX + 4;    // with ".csv"
constexpr size_t TEMP_NAME_SIZE = FILE_NAME_MAX + 16;  // "." + name + ".XXXXXX" + terminator

// The mode a plain fopen for writing would leave: an existing file keeps its
// permissions (an export someone restricted stays restricted), a new one gets 0666
// less the umask. mkstemp alone would make every export private to its owner.
mode_t export_file_mode(const char* file_name)
{
    struct stat existing;
    if (stat(file_name, &existing) == 0 && S_ISREG(existing.st_mode))
        return existing.st_mode & 0777;
    mode_t mask = umask(0);
    umask(mask);
    return 0666 & ~mask;
}

// ".<name>.XXXXXX" beside the final file: hidden from listings and globs such as
// *.csv, so a partial export is never taken for one, yet it still shows whose it is.
void make_temp_pattern(char* pattern, size_t size, const char* file_name)
{
    const char* slash = strrchr(file_name, '/');
    int directory_length = slash == nullptr ? 0 : static_cast<int>(slash - file_name + 1);
    snprintf(pattern, size, "%.*s.%s.XXXXXX", directory_length, file_name, file_name + directory_length);
}

// ---------------------------------------------------------------------------
// Interruption: Ctrl-C, a closed terminal or a kill during a long export must not leave
// a partial copy of the evidence behind (mode 0600, hidden, never cleaned up). While
// the temporary file exists its name waits in a static buffer, and the handlers of the
// terminating signals remove it and then end the process as the signal itself would.

constexpr int TERMINATING_SIGNALS[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};

// Read by the handlers, so written only while the terminating signals are blocked.
char interrupted_temp_name[TEMP_NAME_SIZE];
volatile sig_atomic_t interrupted_temp_armed = 0;

extern "C" void remove_temp_file_and_reraise(int signal_number)
{
    // Only async-signal-safe calls: unlink, sigaction, raise, sigprocmask.
    if (interrupted_temp_armed)
        unlink(interrupted_temp_name);
    interrupted_temp_armed = 0;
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
}

sigset_t terminating_signal_set()
{
    sigset_t set;
    sigemptyset(&set);
    for (int signal_number : TERMINATING_SIGNALS)
        sigaddset(&set, signal_number);
    return set;
}

// The hidden temporary file of one export, and the signal dispositions that guard it
// while it exists. One at a time: the handlers know a single name. Whatever way the
// object ends, the temporary name is gone afterwards.
class TempExportFile {
public:
    // Creates ".<name>.XXXXXX" beside file_name; fd() is -1 when that failed.
    explicit TempExportFile(const char* file_name);
    ~TempExportFile() { settle(nullptr); }
    TempExportFile(const TempExportFile&) = delete;
    TempExportFile& operator=(const TempExportFile&) = delete;

    // Open descriptor of the file, owned by the caller; -1 when creation failed.
    int fd() const { return fd_; }

    // Renames the file to file_name; 1 on success. On failure the file is removed and
    // errno says why.
    [[nodiscard]] int32_t commit(const char* file_name) { return settle(file_name); }

    // Removes the file.
    void discard() { settle(nullptr); }

private:
    void guard();
    int32_t settle(const char* final_name);

    char name_[TEMP_NAME_SIZE];
    int fd_ = -1;
    bool exists_ = false;
    struct sigaction saved_[std::size(TERMINATING_SIGNALS)];
    struct sigaction saved_file_size_;
};

TempExportFile::TempExportFile(const char* file_name)
{
    make_temp_pattern(name_, sizeof name_, file_name);
    // Blocked, a signal cannot fall between the file's creation and its handler.
    sigset_t blocked = terminating_signal_set();
    sigset_t previous;
    sigprocmask(SIG_BLOCK, &blocked, &previous);
    fd_ = mkstemp(name_);
    if (fd_ >= 0)
        guard();
    sigprocmask(SIG_SETMASK, &previous, nullptr);
}

void TempExportFile::guard()
{
    exists_ = true;
    memcpy(interrupted_temp_name, name_, sizeof name_);
    interrupted_temp_armed = 1;
    struct sigaction handler {};
    handler.sa_handler = remove_temp_file_and_reraise;
    handler.sa_mask = terminating_signal_set();
    for (size_t i = 0; i < std::size(TERMINATING_SIGNALS); i++) {
        sigaction(TERMINATING_SIGNALS[i], nullptr, &saved_[i]);
        // A signal ignored by whoever started us (nohup, a background job) stays ignored.
        if (saved_[i].sa_handler != SIG_IGN)
            sigaction(TERMINATING_SIGNALS[i], &handler, nullptr);
    }
    // A file-size limit must fail the write (EFBIG, the write-error path), not kill the
    // process with the temporary file still there.
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    sigaction(SIGXFSZ, &ignore, &saved_file_size_);
}

int32_t TempExportFile::settle(const char* final_name)
{
    if (!exists_)
        return 0;
    sigset_t blocked = terminating_signal_set();
    sigset_t previous;
    sigprocmask(SIG_BLOCK, &blocked, &previous);
    int32_t renamed = final_name != nullptr && rename(name_, final_name) == 0;
    int error = errno;
    if (!renamed)
        unlink(name_);
    exists_ = false;
    interrupted_temp_armed = 0;
    for (size_t i = 0; i < std::size(TERMINATING_SIGNALS); i++)
        sigaction(TERMINATING_SIGNALS[i], &saved_[i], nullptr);
    sigaction(SIGXFSZ, &saved_file_size_, nullptr);
    // A signal that came meanwhile is delivered here, under the disposition it had.
    sigprocmask(SIG_SETMASK, &previous, nullptr);
    errno = error;
    return renamed;
}

// Reads the export name from standard input into name (BASE_NAME_MAX + 1 bytes).
int32_t ask_for_base_name(char* name)
{
    say("Dateiname für Timesketch-Export eingeben (ohne .csv): ");
    fflush(stdout);
    if (scanf("%90s", name) != 1) {
        say("ERROR: Ungültiger Dateiname!\n");
        return 0;
    }
    return 1;
}

// Rows of an export whose name is asked for only after loading: held in memory in
// blocks, so that nothing is written anywhere before the name is known.
constexpr size_t HELD_BLOCK_SIZE = size_t{8} << 20;

struct HeldRows {
    std::vector<ByteBuffer> blocks;
    size_t last_used = 0;  // bytes of the last block in use
};

bool hold_rows(HeldRows& held, std::string_view rows)
{
    while (!rows.empty()) {
        if (held.blocks.empty() || held.last_used == held.blocks.back().capacity) {
            ByteBuffer block;
            if (!reserve_bytes(block, std::max(HELD_BLOCK_SIZE, rows.size()), 0))
                return false;
            held.blocks.push_back(std::move(block));
            held.last_used = 0;
        }
        ByteBuffer& block = held.blocks.back();
        size_t n = std::min(rows.size(), block.capacity - held.last_used);
        memcpy(block.data + held.last_used, rows.data(), n);
        held.last_used += n;
        rows.remove_prefix(n);
    }
    return true;
}

// What the export of this run has come to while the logs load.
struct ExportState {
    bool active = false;
    bool named = false;  // the name was given: the temporary file exists from the start
    char file_name[FILE_NAME_MAX + 1] = {};
    std::unique_ptr<TempExportFile> temp;
    int fd = -1;
    int error = 0;  // errno of the first write failure; 0 while all is well
    bool create_failed = false;
    dev_t device = 0;  // of the temporary file, while it exists
    ino_t inode = 0;
    HeldRows held;
};
ExportState export_state;

// Writes all of `bytes` unless a write fails; the first failure's errno is kept.
void write_all(ExportState& state, std::string_view bytes)
{
    while (!bytes.empty() && state.error == 0) {
        ssize_t n = write(state.fd, bytes.data(), bytes.size());
        if (n > 0)
            bytes.remove_prefix(static_cast<size_t>(n));
        else if (n < 0 && errno == EINTR)
            continue;
        else
            state.error = n < 0 ? errno : EIO;
    }
}

void create_temp_file(ExportState& state)
{
    state.temp = std::make_unique<TempExportFile>(state.file_name);
    state.fd = state.temp->fd();
    state.create_failed = state.fd < 0;
    struct stat status;
    if (!state.create_failed && fstat(state.fd, &status) == 0) {
        state.device = status.st_dev;
        state.inode = status.st_ino;
    }
    if (state.create_failed)
        state.temp.reset();
}

void make_file_name(ExportState& state, const char* base_name)
{
    char name[BASE_NAME_MAX + 1] = {};
    snprintf(name, sizeof name, "%s", base_name);
    snprintf(state.file_name, sizeof state.file_name, "%s.csv", name);
}

void report_write_failure(const char* file_name, int error)
{
    say("ERROR: Schreiben der Datei '%s' fehlgeschlagen: %s\n", terminal_safe(file_name).c_str(), strerror(error));
}

void report_not_creatable(const char* file_name)
{
    say("ERROR: Kann Datei '%s' nicht erstellen!\n", terminal_safe(file_name).c_str());
}

// Closes the file; the first failure of the writes, the mode and the close wins.
int close_export_file(ExportState& state)
{
    int error = state.error;
    if (fchmod(state.fd, export_file_mode(state.file_name)) != 0 && error == 0)
        error = errno;
    // No fsync: it doubled the time of a large export, and a full disk is already
    // reported by the writes themselves (the file systems reserve space when the data
    // is written).
    if (close(state.fd) != 0 && error == 0)
        error = errno;
    state.fd = -1;
    return error;
}

// Writes the rows held while the name was not known into the new file.
void write_held_rows(ExportState& state)
{
    for (size_t i = 0; i < state.held.blocks.size(); i++) {
        size_t used = i + 1 == state.held.blocks.size() ? state.held.last_used : state.held.blocks[i].capacity;
        write_all(state, {state.held.blocks[i].data, used});
    }
    state.held = HeldRows{};
}

int32_t write_out_file(ExportState& state)
{
    if (!state.named) {
        create_temp_file(state);
        if (!state.create_failed)
            write_held_rows(state);
    }
    if (state.create_failed) {
        report_not_creatable(state.file_name);
        return 0;
    }
    int error = close_export_file(state);
    if (error != 0) {
        state.temp->discard();
        report_write_failure(state.file_name, error);
        return 0;
    }
    // The name may be taken by something a file cannot replace (a directory).
    if (!state.temp->commit(state.file_name)) {
        report_not_creatable(state.file_name);
        return 0;
    }
    return 1;
}

}  // namespace

void begin_export(const char* base_name, bool extended)
{
    ExportState& state = export_state;
    state = ExportState{};
    state.active = true;
    state.named = base_name != nullptr;
    if (state.named) {
        make_file_name(state, base_name);
        create_temp_file(state);
    }
    (void)export_rows(csv_header(extended));  // held rows: the few bytes of the header find memory
}

int32_t export_rows(std::string_view rows)
{
    ExportState& state = export_state;
    if (!state.named)
        return hold_rows(state.held, rows);
    if (!state.create_failed)
        write_all(state, rows);
    return 1;
}

int32_t settle_export_name()
{
    ExportState& state = export_state;
    if (state.named || state.file_name[0] != '\0')
        return 1;
    char name[BASE_NAME_MAX + 1] = {};
    if (!ask_for_base_name(name)) {
        state.held = HeldRows{};
        state.active = false;
        return 0;
    }
    make_file_name(state, name);
    return 1;
}

int32_t finish_export(int64_t rows)
{
    ExportState& state = export_state;
    if (!state.active || !settle_export_name())
        return 0;
    state.active = false;
    say("\nINFO: Schreibe Datei %s...\n", terminal_safe(state.file_name).c_str());
    int32_t written = write_out_file(state);
    if (state.fd >= 0)
        close(state.fd);
    state.temp.reset();
    if (!written)
        return 0;
    say("INFO: Logeinträge erfolgreich als Timesketch-kompatible CSV-Datei nach '%s' exportiert.\n",
        terminal_safe(state.file_name).c_str());
    say("INFO: %lld Einträge exportiert.\n", static_cast<long long>(rows));
    return 1;
}

void abandon_export()
{
    ExportState& state = export_state;
    if (state.fd >= 0)
        close(state.fd);
    state.fd = -1;
    state.temp.reset();  // removes the temporary file
    state.held = HeldRows{};
    state.active = false;
}

int32_t is_export_temp_file(dev_t device, ino_t inode)
{
    const ExportState& state = export_state;
    return state.fd >= 0 && state.device == device && state.inode == inode;
}
