#include "log_loader.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <memory>
#include <string>

#include "decompress.hpp"
#include "entry_table.hpp"
#include "gzunpack.hpp"

namespace {

// ---------------------------------------------------------------------------
// Lines of any length from a byte source, in one reused buffer that grows only when a
// single line does not fit. Producers write straight into its free space, so read()
// and the decompressor fill it without another copy.

constexpr size_t LINE_BUFFER_INITIAL = size_t{1} << 20;
constexpr size_t MIN_FILL = GZ_BLOCK_SIZE;  // free space offered to a producer at least

struct LineBuffer {
    std::unique_ptr<char[]> data;
    size_t capacity = 0;
    size_t begin = 0;    // start of the line not yet complete
    size_t scanned = 0;  // bytes before this hold no line break of the pending line
    size_t end = 0;      // bytes filled
};

// One buffer for the whole run: a directory of thousands of small logs must not cost
// an allocation per file.
LineBuffer line_buffer;

// Moves the pending partial line to the front and makes at least MIN_FILL bytes free.
char* prepare_space(LineBuffer& buffer, size_t& free_bytes)
{
    if (buffer.data == nullptr) {
        buffer.data = std::make_unique_for_overwrite<char[]>(LINE_BUFFER_INITIAL);
        buffer.capacity = LINE_BUFFER_INITIAL;
    }
    if (buffer.begin > 0) {
        size_t pending = buffer.end - buffer.begin;
        memmove(buffer.data.get(), buffer.data.get() + buffer.begin, pending);
        buffer.scanned -= buffer.begin;
        buffer.end = pending;
        buffer.begin = 0;
    }
    if (buffer.capacity - buffer.end < MIN_FILL) {
        size_t bigger = buffer.capacity * 2;
        auto grown = std::make_unique_for_overwrite<char[]>(bigger);
        memcpy(grown.get(), buffer.data.get(), buffer.end);
        buffer.data = std::move(grown);
        buffer.capacity = bigger;
    }
    free_bytes = buffer.capacity - buffer.end;
    return buffer.data.get() + buffer.end;
}

struct FileLoad {
    const char* source;  // the stored path every entry of the file shares
    int32_t count = 0;
};

void add_line(FileLoad& load, std::string_view line)
{
    mem_expand_dynamically();
    if (parse_simple_log_line(line, total_entries, load.source)) {
        total_entries += 1;
        load.count += 1;
    }
}

// Hands every complete line (with its line break) among the new bytes to the parser.
void consume_lines(LineBuffer& buffer, size_t filled, FileLoad& load)
{
    buffer.end += filled;
    const char* base = buffer.data.get();
    while (buffer.scanned < buffer.end) {
        const void* newline = memchr(base + buffer.scanned, '\n', buffer.end - buffer.scanned);
        if (newline == nullptr) {
            buffer.scanned = buffer.end;
            break;
        }
        size_t after = static_cast<size_t>(static_cast<const char*>(newline) - base) + 1;
        add_line(load, std::string_view(base + buffer.begin, after - buffer.begin));
        buffer.begin = buffer.scanned = after;
    }
}

// The text after the last line break: a last line without one is still a line, unless
// the source broke off in the middle of it.
void finish_lines(LineBuffer& buffer, FileLoad& load, bool keep_partial_line)
{
    if (keep_partial_line && buffer.end > buffer.begin)
        add_line(load, std::string_view(buffer.data.get() + buffer.begin, buffer.end - buffer.begin));
    buffer.begin = buffer.scanned = buffer.end = 0;
}

// ---------------------------------------------------------------------------
// Progress on standard error, only when it is a terminal: one line rewritten in place
// at most ten times a second, erased when loading ends. Standard output never sees it.

struct Progress {
    bool enabled = false;
    int32_t file_number = 0;    // of the file being read, from 1
    int32_t file_count = 0;     // files to read, when known
    uint64_t bytes_total = 0;   // on disk (compressed for .gz), when known
    uint64_t bytes_before = 0;  // of the files already finished
    uint64_t bytes_file = 0;    // of the current file so far
    char name[64] = "";         // of the file being read, control bytes replaced
    bool visible = false;
    double started = 0;
    double shown = 0;
};
Progress progress;

double seconds_now()
{
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

void show_progress(double now)
{
    progress.shown = now;
    progress.visible = true;
    double done_mb = static_cast<double>(progress.bytes_before + progress.bytes_file) / 1e6;
    double elapsed = now - progress.started;
    double rate = elapsed > 0 ? done_mb / elapsed : 0;
    fprintf(stderr, "\r[%d/%d] %s  %.1f/%.1f MB  %d Einträge  %.0f MB/s\x1b[K", progress.file_number,
            progress.file_count, progress.name, done_mb, static_cast<double>(progress.bytes_total) / 1e6,
            total_entries, rate);
}

// Called once per block read, never per line.
void advance_progress(uint64_t bytes_file)
{
    if (!progress.enabled)
        return;
    progress.bytes_file = bytes_file;
    double now = seconds_now();
    if (now - progress.shown >= 0.1)
        show_progress(now);
}

void begin_file_progress(const char* path)
{
    if (!progress.enabled)
        return;
    progress.bytes_before += progress.bytes_file;
    progress.bytes_file = 0;
    progress.file_number += 1;
    if (progress.file_number > progress.file_count)
        progress.file_count = progress.file_number;
    // A file name is outside input: escape sequences in it must not reach the terminal.
    const char* slash = strrchr(path, '/');
    const char* name = slash != nullptr && slash[1] != '\0' ? slash + 1 : path;
    size_t n = 0;
    for (; name[n] != '\0' && n + 1 < sizeof progress.name; n++) {
        unsigned char c = static_cast<unsigned char>(name[n]);
        progress.name[n] = c < 0x20 || c == 0x7f ? '?' : name[n];
    }
    progress.name[n] = '\0';
    show_progress(seconds_now());
}

void start_progress(int32_t file_count, uint64_t bytes_total)
{
    progress = Progress{};
    progress.enabled = isatty(STDERR_FILENO) == 1;
    progress.file_count = file_count;
    progress.bytes_total = bytes_total;
    progress.started = seconds_now();
}

// Erases the line so that console messages start on a clean line; the next block
// read shows it again.
void pause_progress()
{
    if (progress.visible)
        fputs("\r\x1b[K", stderr);
    progress.visible = false;
}

void end_progress()
{
    pause_progress();
    progress.enabled = false;
}

uint64_t file_size(const char* path)
{
    struct stat status;
    return stat(path, &status) == 0 && S_ISREG(status.st_mode) ? static_cast<uint64_t>(status.st_size) : 0;
}

// ---------------------------------------------------------------------------
// Files.

struct FdCloser {
    int fd;
    ~FdCloser()
    {
        if (fd >= 0)
            close(fd);
    }
};

struct FileCloser {
    void operator()(FILE* file) const noexcept { fclose(file); }
};
using FilePtr = std::unique_ptr<FILE, FileCloser>;

bool contains(std::string_view text, std::string_view part)
{
    return text.find(part) != std::string_view::npos;
}

// Reads the first bytes of fd into the line buffer's free space without consuming them:
// at least MAGIC_PEEK unless the file is shorter, at most DECOMPRESS_HEAD_MAX, so that a
// decoder can take them over. Every file is read this way once: a pipe cannot be
// rewound to read them again. Returns 0, or the errno of a read error.
int read_head(int fd, size_t& head_size)
{
    size_t free_bytes = 0;
    char* into = prepare_space(line_buffer, free_bytes);
    size_t limit = free_bytes < DECOMPRESS_HEAD_MAX ? free_bytes : DECOMPRESS_HEAD_MAX;
    head_size = 0;
    while (head_size < MAGIC_PEEK) {
        ssize_t n = read(fd, into + head_size, limit - head_size);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return errno;
        if (n == 0)
            break;
        head_size += static_cast<size_t>(n);
    }
    return 0;
}

// The head read_head left in the line buffer.
std::string_view head_bytes(size_t head_size)
{
    return std::string_view(line_buffer.data.get() + line_buffer.end, head_size);
}

// Reads fd to its end through the line buffer, beginning with the head already in it;
// returns 0, or the errno of a read error.
int read_plain_lines(int fd, FileLoad& load, size_t head_size)
{
    consume_lines(line_buffer, head_size, load);
    uint64_t bytes_read = head_size;
    for (;;) {
        size_t free_bytes = 0;
        char* into = prepare_space(line_buffer, free_bytes);
        ssize_t n = read(fd, into, free_bytes);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            int error = errno;
            finish_lines(line_buffer, load, false);
            return error;
        }
        if (n == 0)
            break;
        consume_lines(line_buffer, static_cast<size_t>(n), load);
        bytes_read += static_cast<uint64_t>(n);
        advance_progress(bytes_read);
    }
    finish_lines(line_buffer, load, true);
    return 0;
}

// The ERROR line of a decompression fault. The gzip texts were there first and stay
// as they are; the other formats are named in the line and in its reason.
void print_decompress_fault(const char* path, int32_t format, int32_t status)
{
    const char* name = format_name(format);
    char why[128];
    switch (status) {
    case DECOMPRESS_INIT_FAILED:
        snprintf(why, sizeof why, "der Dekompressor konnte nicht gestartet werden");
        break;
    case DECOMPRESS_READ_FAILED:
        snprintf(why, sizeof why, "Lesefehler");
        break;
    case DECOMPRESS_DATA_ERROR:
        snprintf(why, sizeof why, "keine gültigen %s-Daten oder beschädigt", name);
        break;
    case DECOMPRESS_TRUNCATED:
        snprintf(why, sizeof why, "Datei ist unvollständig, der %s-Datenstrom bricht vorzeitig ab", name);
        break;
    default:
        snprintf(why, sizeof why, "unbekannter Fehler");
        break;
    }
    if (format == FORMAT_GZIP)
        printf("ERROR: Kann Datei '%s' nicht vollständig dekomprimieren: %s!\n", path, why);
    else
        printf("ERROR: Kann Datei '%s' nicht vollständig dekomprimieren (%s): %s!\n", path, name, why);
}

// Decompresses `file`, whose first bytes are the head in the line buffer, through the
// line buffer; returns the stream's final status.
int32_t read_compressed_lines(FILE* file, size_t head_size, int32_t format, const char* path, FileLoad& load)
{
    DecompressorPtr stream = decompress_open(format, file, head_bytes(head_size));
    if (stream == nullptr)
        return DECOMPRESS_INIT_FAILED;
    for (;;) {
        size_t free_bytes = 0;
        char* into = prepare_space(line_buffer, free_bytes);
        size_t n = decompress_read(*stream, into, free_bytes);
        if (n == 0)
            break;
        consume_lines(line_buffer, n, load);
        advance_progress(decompress_compressed_bytes(*stream));
    }
    pause_progress();
    int32_t status = decompress_status(*stream);
    // After a fault the text behind the last line break is a fragment, not a line.
    finish_lines(line_buffer, load, status == DECOMPRESS_OK);
    if (decompress_has_trailing_bytes(*stream))
        printf("WARNING: Ignoriere Daten nach dem Ende des %s-Datenstroms in '%s'\n", format_name(format), path);
    return status;
}

std::string join_path(std::string_view directory, std::string_view name)
{
    std::string joined(directory);
    if (!joined.empty() && joined.back() != '/')
        joined += '/';
    joined += name;
    return joined;
}

// A qualifying entry that is not a regular file (after following a link) is never
// opened: a FIFO would block the run forever, a sub-directory would read as empty.
bool is_regular_file(const char* path)
{
    struct stat status;
    return stat(path, &status) == 0 && S_ISREG(status.st_mode);
}

// Names logrotate gives to rotations compressed by gzip or another compresscmd.
bool has_compressed_name(std::string_view name)
{
    return contains(name, ".gz") || contains(name, ".xz") || contains(name, ".zst") || contains(name, ".bz2");
}

// PLAIN_LOG and GZ_LOG say how a file is read when its first bytes are no compressed
// format's magic: as text, or as gzip (which then reports it as not gzip).
enum EntryKind { SKIP_DOTS, SKIP_ERROR_LOG, PASS_OVER, NOT_REGULAR, PLAIN_LOG, GZ_LOG };

EntryKind classify_entry(std::string_view name, const std::string& joined)
{
    if (name == "." || name == "..")
        return SKIP_DOTS;
    if (contains(name, "error"))
        return SKIP_ERROR_LOG;
    if (!is_log_file(name) && !has_compressed_name(name))
        return PASS_OVER;
    if (!is_regular_file(joined.c_str()))
        return NOT_REGULAR;
    return contains(name, ".gz") ? GZ_LOG : PLAIN_LOG;
}

// Only for the progress line: the files and bytes a walk will read. An unchanged
// directory lists in the same order twice.
void count_directory_files(DIR* directory, const char* path, int32_t& files, uint64_t& bytes)
{
    files = 0;
    bytes = 0;
    while (const dirent* entry = readdir(directory)) {
        std::string joined = join_path(path, entry->d_name);
        EntryKind kind = classify_entry(entry->d_name, joined);
        if (kind == PLAIN_LOG || kind == GZ_LOG) {
            files += 1;
            bytes += file_size(joined.c_str());
        }
    }
    rewinddir(directory);
}

// Loads the qualifying entries of an open directory; returns the files processed.
int32_t load_directory_entries(DIR* directory, const char* path, int32_t& all_read)
{
    int32_t files = 0;
    while (const dirent* entry = readdir(directory)) {
        std::string joined = join_path(path, entry->d_name);
        switch (classify_entry(entry->d_name, joined)) {
        case SKIP_DOTS:
            printf("WARNING: Überspringe Datei %s, unerwartete Dateisignatur\n", entry->d_name);
            break;
        case SKIP_ERROR_LOG:
            printf("WARNING: Überspringe Datei %s, vermutlich Errorlog\n", entry->d_name);
            printf("INFO: Error-Logs werden in dieser Version nicht unterstützt.\n");
            break;
        case PASS_OVER:
            break;
        case NOT_REGULAR:
            printf("WARNING: Überspringe %s, keine reguläre Datei\n", entry->d_name);
            break;
        case PLAIN_LOG:
            all_read &= load_regular_file(joined.c_str());
            files += 1;
            break;
        case GZ_LOG:
            all_read &= load_gz_file(joined.c_str());
            files += 1;
            break;
        }
    }
    return files;
}

int32_t load_directory(const char* path)
{
    if (flag_verbose) {
        printf("DEBUG: Verzeichnis erkannt: %s\n", path);
        printf("DEBUG: Suche nach .log Dateien...\n");
    }
    DIR* directory = opendir(path);
    if (directory == nullptr) {
        printf("ERROR: Kann Verzeichnis '%s' nicht öffnen!\n", path);
        return -1;
    }
    if (isatty(STDERR_FILENO) == 1) {
        int32_t files = 0;
        uint64_t bytes = 0;
        count_directory_files(directory, path, files, bytes);
        start_progress(files, bytes);
    }
    int32_t all_read = 1;
    int32_t files = load_directory_entries(directory, path, all_read);
    closedir(directory);
    end_progress();
    if (files > 0) {
        printf("INFO: Insgesamt %d .log Dateien verarbeitet.\n", files);
    } else {
        printf("WARNING: Keine .log Dateien im Verzeichnis gefunden.\n");
        printf("    Tipp: Für .gz Dateien verwenden Sie 'gunzip *.gz' zum Dekomprimieren\n");
    }
    return all_read;
}

// Text from fd, whose head is in the line buffer (or could not be read: error).
int32_t load_plain(int fd, const char* path, size_t head_size, int error)
{
    printf("INFO: Lade Datei: %s\n", path);
    begin_file_progress(path);
    FileLoad load{store_source_path(path)};
    if (error == 0)
        error = read_plain_lines(fd, load, head_size);
    pause_progress();
    if (error != 0)
        printf("ERROR: Fehler beim Lesen der Datei '%s': %s\n", path, strerror(error));
    printf("  -> %d Einträge aus dieser Datei geladen.\n", load.count);
    return error == 0;
}

// `format` data from the file, whose head is in the line buffer (or could not be read:
// error). The file's descriptor passes to a FILE for the decoder.
int32_t load_compressed(FdCloser& file, const char* path, int32_t format, size_t head_size, int error)
{
    printf("INFO: Dekomprimiere Datei: %s\n", path);
    begin_file_progress(path);
    FileLoad load{store_source_path(path)};
    int32_t status = DECOMPRESS_READ_FAILED;
    if (error == 0) {
        FilePtr stream_file(fdopen(file.fd, "rb"));
        if (stream_file != nullptr)
            file.fd = -1;  // closed with the FILE now
        status = stream_file == nullptr ? DECOMPRESS_INIT_FAILED
                                        : read_compressed_lines(stream_file.get(), head_size, format, path, load);
    }
    pause_progress();
    if (status != DECOMPRESS_OK)
        print_decompress_fault(path, format, status);
    printf(" -> %d Einträge aus dieser Datei geladen.\n", load.count);
    return status == DECOMPRESS_OK;
}

// A file is read by the decoder its first bytes name, whatever the file is called; a
// plain log never begins with a compressed format's magic. Otherwise the name decides.
int32_t load_file(const char* path, bool named_gzip)
{
    FdCloser file{open(path, O_RDONLY | O_CLOEXEC)};
    if (file.fd < 0) {
        printf("ERROR: Kann Datei '%s' nicht öffnen!\n", path);
        return 0;
    }
    size_t head_size = 0;
    int error = read_head(file.fd, head_size);
    int32_t format = error == 0 ? detect_format(head_bytes(head_size)) : FORMAT_NONE;
    if (format == FORMAT_NONE && named_gzip)
        format = FORMAT_GZIP;
    if (format == FORMAT_NONE)
        return load_plain(file.fd, path, head_size, error);
    return load_compressed(file, path, format, head_size, error);
}

}  // namespace

int32_t is_directory(const char* path)
{
    struct stat status;
    return stat(path, &status) == 0 && S_ISDIR(status.st_mode);
}

int32_t is_log_file(std::string_view name)
{
    if (name.empty() || name[0] == '.')
        return 0;
    bool named_like_log = contains(name, ".log") || contains(name, "access") || contains(name, "combined") ||
                          contains(name, "redirect");
    return named_like_log && !contains(name, "error") && !contains(name, ".gz");
}

int32_t load_regular_file(const char* path) { return load_file(path, false); }

int32_t load_gz_file(const char* path) { return load_file(path, true); }

int32_t load_log_file(const char* path)
{
    total_entries = 0;
    int32_t all_read;
    if (is_directory(path)) {
        all_read = load_directory(path);
        if (all_read < 0)
            return 0;  // unreadable directory: no totals line
    } else {
        if (flag_verbose)
            printf("DEBUG: Einzelne Datei erkannt: %s\n", path);
        start_progress(1, file_size(path));
        all_read = contains(path, ".gz") ? load_gz_file(path) : load_regular_file(path);
        end_progress();
    }
    printf("INFO: Erfolgreich %d Einträge insgesamt geladen.\n", total_entries);
    if (flag_verbose)
        printf("DEBUG: Aktueller Speicherverbrauch: %lu Bytes für %d Einträge\n",
               static_cast<unsigned long>(max_entries) * sizeof(LogEntry), max_entries);
    return all_read;
}
