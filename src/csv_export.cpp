#include "csv_export.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <memory>
#include <mutex>
#include <vector>

#include "file_handles.hpp"
#include "filter_match.hpp"
#include "thread_pool.hpp"
#include "utc_time.hpp"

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
// The file: rows collect in one large buffer that goes out in single writes; the first
// failure is kept and ends the writing.

namespace {

constexpr size_t BASE_NAME_MAX = 90;                   // characters, terminator not counted
constexpr size_t FILE_NAME_MAX = BASE_NAME_MAX + 4;    // with ".csv"
constexpr size_t TEMP_NAME_SIZE = FILE_NAME_MAX + 16;  // "." + name + ".XXXXXX" + terminator
constexpr size_t OUTPUT_BUFFER_SIZE = size_t{1} << 20;

struct CsvOutput {
    FILE* file = nullptr;
    std::unique_ptr<char[]> data;
    size_t capacity = 0;
    size_t used = 0;
    int error = 0;  // errno of the first failure; 0 while all is well
};

void note_failure(CsvOutput& output)
{
    if (output.error == 0)
        output.error = errno != 0 ? errno : EIO;
}

void flush_output(CsvOutput& output)
{
    if (output.error == 0 && output.used > 0) {
        errno = 0;
        if (fwrite(output.data.get(), 1, output.used, output.file) != output.used || ferror(output.file))
            note_failure(output);
    }
    output.used = 0;
}

// Room for n more bytes; the buffer only grows for a row larger than itself, which the
// field limits of the table rule out.
char* reserve_output(CsvOutput& output, size_t n)
{
    if (output.capacity - output.used < n)
        flush_output(output);
    if (output.capacity < n) {
        output.data = std::make_unique_for_overwrite<char[]>(n);
        output.capacity = n;
    }
    return output.data.get() + output.used;
}

void write_rows(CsvOutput& output)
{
    CsvRowCache cache;
    char* at = reserve_output(output, CSV_HEADER.size());
    memcpy(at, CSV_HEADER.data(), CSV_HEADER.size());
    output.used += CSV_HEADER.size();
    for (int32_t index = 0; index < total_entries && output.error == 0; index++) {
        if (passes_filter(index) != 1)
            continue;
        const LogEntry& entry = all_entries[index];
        at = reserve_output(output, csv_row_bound(entry, cache));
        output.used += static_cast<size_t>(write_csv_row(at, entry, cache) - at);
    }
    flush_output(output);
}

// ---------------------------------------------------------------------------
// Rows on several threads: the table is cut into ranges of records, each range is
// formatted by one thread into that thread's buffer, and the ranges go out in table
// order, written by whichever thread holds the turn, which passes from range to range.
// A range whose rows outgrow its buffer takes the turn early and writes as it goes, so
// memory stays one buffer per thread whatever the rows hold.

// Records per range: chunk / RANGE_ROW_BYTES. A typical row is an eighth of this, so a
// range's rows fill about that much of a chunk-sized buffer: the part of it a thread
// touches stays small (half a megabyte at the default chunk, so all threads together
// add little to the peak memory), and each write is still large.
constexpr size_t RANGE_ROW_BYTES = 2048;

// One thread's buffer and row cache, on cache lines of their own: both change with
// every row.
struct alignas(64) WorkerOutput {
    CsvOutput output;
    CsvRowCache cache;
};

// What the threads of one export share. At most one range per thread is in flight and
// they are taken in order, so the ranges waiting at any time differ modulo the thread
// count: each waits on its own condition, and passing the turn wakes only the thread
// that takes it, not every thread that waits.
struct OrderedFile {
    explicit OrderedFile(size_t threads) : turn_passed(threads) {}
    std::mutex lock;
    std::vector<std::condition_variable> turn_passed;  // by range modulo their count
    size_t turn = 0;                                   // the range whose bytes go out next; under lock
    int error = 0;                                     // first failure; touched only by the turn holder
    std::atomic<int32_t> failed{0};                    // 1 once error is set: later rows are not formatted
};

void wait_for_turn(OrderedFile& shared, size_t range)
{
    std::unique_lock<std::mutex> hold(shared.lock);
    shared.turn_passed[range % shared.turn_passed.size()].wait(hold, [&] { return shared.turn == range; });
}

void pass_turn(OrderedFile& shared, size_t range)
{
    {
        std::lock_guard<std::mutex> hold(shared.lock);
        shared.turn = range + 1;
    }
    shared.turn_passed[(range + 1) % shared.turn_passed.size()].notify_one();
}

// For the turn holder only. After a failure nothing more is written, so the file ends
// where the first failure left it and its errno is the one reported.
void write_out(OrderedFile& shared, CsvOutput& buffer)
{
    buffer.error = shared.error;
    flush_output(buffer);
    if (buffer.error != 0 && shared.error == 0) {
        shared.error = buffer.error;
        shared.failed.store(1, std::memory_order_relaxed);
    }
}

// Formats the passing records of [begin, end) and writes them as range `range`. Every
// range takes and passes the turn, failed or not, or the ranges after it would wait
// for ever.
void write_range(OrderedFile& shared, WorkerOutput& worker, size_t range, int32_t begin, int32_t end)
{
    CsvOutput& buffer = worker.output;
    bool holding_turn = false;
    for (int32_t index = begin; index < end && shared.failed.load(std::memory_order_relaxed) == 0; index++) {
        if (passes_filter(index) != 1)
            continue;
        const LogEntry& entry = all_entries[index];
        size_t bound = csv_row_bound(entry, worker.cache);
        if (buffer.capacity - buffer.used < bound && buffer.used > 0) {
            if (!holding_turn)
                wait_for_turn(shared, range);
            holding_turn = true;
            write_out(shared, buffer);
        }
        char* at = reserve_output(buffer, bound);
        buffer.used += static_cast<size_t>(write_csv_row(at, entry, worker.cache) - at);
    }
    if (!holding_turn)
        wait_for_turn(shared, range);
    write_out(shared, buffer);
    pass_turn(shared, range);
}

// The rows after the header, which `output` has written (or failed to).
void write_rows_in_parallel(CsvOutput& output, int32_t threads, size_t chunk)
{
    // 64-bit: the last range may end past INT32_MAX before it is cut to the table.
    int64_t range_records = static_cast<int64_t>(std::clamp<size_t>(chunk / RANGE_ROW_BYTES, 1, INT32_MAX));
    size_t ranges = static_cast<size_t>((total_entries + range_records - 1) / range_records);
    size_t workers = std::min(static_cast<size_t>(threads), ranges);
    OrderedFile shared(std::max<size_t>(workers, 1));
    shared.error = output.error;
    shared.failed = output.error != 0;
    // Allocated by each thread on first use: a thread count above the ranges' needs
    // costs nothing.
    std::vector<WorkerOutput> buffers(workers);
    for (WorkerOutput& buffer : buffers)
        buffer.output.file = output.file;
    run_parallel(ranges, threads, [&](size_t range, int32_t worker) {
        WorkerOutput& own = buffers[static_cast<size_t>(worker)];
        if (own.output.data == nullptr) {
            own.output.data = std::make_unique_for_overwrite<char[]>(chunk);
            own.output.capacity = chunk;
        }
        int64_t begin = static_cast<int64_t>(range) * range_records;
        int64_t end = std::min<int64_t>(total_entries, begin + range_records);
        write_range(shared, own, range, static_cast<int32_t>(begin), static_cast<int32_t>(end));
    });
    output.error = shared.error;
}

void write_header(CsvOutput& output)
{
    char* at = reserve_output(output, CSV_HEADER.size());
    memcpy(at, CSV_HEADER.data(), CSV_HEADER.size());
    output.used += CSV_HEADER.size();
    flush_output(output);
}

// The plain walk on one thread, and wherever the table is a single range.
void write_all_rows(CsvOutput& output, int32_t threads, size_t chunk)
{
    if (threads <= 1 || static_cast<size_t>(total_entries) <= chunk / RANGE_ROW_BYTES) {
        write_rows(output);
        return;
    }
    write_header(output);
    write_rows_in_parallel(output, threads, chunk);
}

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

// Flushes, sets the mode and closes; the first failure wins and is returned as an
// errno value (0: all done). The stream is closed in every case. There is no fsync:
// it doubled the time of a large export, and a full disk is already reported by the
// writes themselves (the file systems reserve space when the data is written).
int finish_file(FilePtr file, mode_t mode)
{
    errno = 0;
    int error = 0;
    if (fflush(file.get()) != 0 || fchmod(fileno(file.get()), mode) != 0)
        error = errno != 0 ? errno : EIO;
    errno = 0;
    if (fclose(file.release()) != 0 && error == 0)
        error = errno != 0 ? errno : EIO;
    return error;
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
    printf("Dateiname für Timesketch-Export eingeben (ohne .csv): ");
    fflush(stdout);
    if (scanf("%90s", name) != 1) {
        printf("ERROR: Ungültiger Dateiname!\n");
        return 0;
    }
    return 1;
}

void report_write_failure(const char* file_name, int error)
{
    printf("ERROR: Schreiben der Datei '%s' fehlgeschlagen: %s\n", file_name, strerror(error));
}

// Writes the export to a fresh temporary file and renames it to file_name.
int32_t write_export_file(const char* file_name, int32_t threads, size_t chunk)
{
    TempExportFile temp(file_name);
    FilePtr file(temp.fd() < 0 ? nullptr : fdopen(temp.fd(), "w"));
    if (file == nullptr) {
        if (temp.fd() >= 0)
            close(temp.fd());
        temp.discard();
        printf("ERROR: Kann Datei '%s' nicht erstellen!\n", file_name);
        return 0;
    }

    // The rows are buffered here already; a second buffer in the stream would only
    // copy them once more and split the writes.
    setvbuf(file.get(), nullptr, _IONBF, 0);
    CsvOutput output{file.get(), std::make_unique_for_overwrite<char[]>(OUTPUT_BUFFER_SIZE), OUTPUT_BUFFER_SIZE};
    write_all_rows(output, threads, chunk);
    int error = output.error;
    int finish_error = finish_file(std::move(file), export_file_mode(file_name));
    if (error == 0)
        error = finish_error;
    if (error != 0) {
        temp.discard();
        report_write_failure(file_name, error);
        return 0;
    }
    // The name may be taken by something a file cannot replace (a directory).
    if (!temp.commit(file_name)) {
        printf("ERROR: Kann Datei '%s' nicht erstellen!\n", file_name);
        return 0;
    }
    return 1;
}

// The rows reach the file through one serial write into the page cache, which four
// formatting threads already keep busy; more only contend for the turn (measured on the
// benchmark's export: 0.5 s of export work on four threads, 1.2 s on thirteen).
constexpr int32_t EXPORT_THREADS_MAX = 4;

}  // namespace

int32_t export_filtered_entries(const char* base_name)
{
    return export_filtered_entries(base_name, std::min(thread_count(), EXPORT_THREADS_MAX), chunk_bytes());
}

int32_t export_filtered_entries(const char* base_name, int32_t threads, size_t chunk)
{
    char name[BASE_NAME_MAX + 1] = {};
    if (base_name != nullptr)
        snprintf(name, sizeof name, "%s", base_name);
    else if (!ask_for_base_name(name))
        return 0;

    char file_name[FILE_NAME_MAX + 1];
    snprintf(file_name, sizeof file_name, "%s.csv", name);
    printf("\nINFO: Schreibe Datei %s...\n", file_name);

    if (!write_export_file(file_name, threads, std::max<size_t>(chunk, 1)))
        return 0;
    printf("INFO: Logeinträge erfolgreich als Timesketch-kompatible CSV-Datei nach '%s' exportiert.\n", file_name);
    return 1;
}
