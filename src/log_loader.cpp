#include "log_loader.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "console.hpp"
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
    const char* source;      // the stored path every entry of the file shares
    int32_t count = 0;       // entries stored
    int32_t lines = 0;       // complete lines (with their line break) seen
    bool cut_short = false;  // its last line broke off and was passed over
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
        load.lines += 1;
        buffer.begin = buffer.scanned = after;
    }
}

// nginx ends every entry with a line break, so after complete lines a last line without
// one that does not parse is what a cut write leaves (a full disk, a crash that left
// NUL bytes, copytruncate while reading): it is passed over and reported, not taken as
// a wrong format. Alone in its file it proves no cut, so it stays a format error.
void add_last_line(FileLoad& load, std::string_view line)
{
    if (load.lines == 0) {
        add_line(load, line);
        return;
    }
    mem_expand_dynamically();
    if (try_parse_log_line(line, total_entries, load.source)) {
        total_entries += 1;
        load.count += 1;
    } else {
        load.cut_short = true;
    }
}

// The text after the last line break: a last line without one is still a line, unless
// the source broke off in the middle of it.
void finish_lines(LineBuffer& buffer, FileLoad& load, bool keep_partial_line)
{
    if (keep_partial_line && buffer.end > buffer.begin)
        add_last_line(load, std::string_view(buffer.data.get() + buffer.begin, buffer.end - buffer.begin));
    buffer.begin = buffer.scanned = buffer.end = 0;
}

// Before the file's count line; the run then ends with status 1.
void report_cut_short(const FileLoad& load, const char* path)
{
    if (load.cut_short)
        printf("WARNING: Letzte Zeile von '%s' ist unvollständig (kein Zeilenende) und wird übersprungen\n",
               terminal_safe(path).c_str());
}

// Only for the progress line: a pipe has no size to show a total of.
uint64_t source_size(const char* path)
{
    struct stat status;
    return stat(path, &status) == 0 && S_ISREG(status.st_mode) ? static_cast<uint64_t>(status.st_size)
                                                                  : SIZE_UNKNOWN;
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
        advance_progress(bytes_read, total_entries);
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
        printf("ERROR: Kann Datei '%s' nicht vollständig dekomprimieren: %s!\n", terminal_safe(path).c_str(), why);
    else
        printf("ERROR: Kann Datei '%s' nicht vollständig dekomprimieren (%s): %s!\n", terminal_safe(path).c_str(), name,
               why);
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
        advance_progress(decompress_compressed_bytes(*stream), total_entries);
    }
    pause_progress();
    int32_t status = decompress_status(*stream);
    // After a fault the text behind the last line break is a fragment, not a line.
    finish_lines(line_buffer, load, status == DECOMPRESS_OK);
    if (decompress_has_trailing_bytes(*stream))
        printf("WARNING: Ignoriere Daten nach dem Ende des %s-Datenstroms in '%s'\n", format_name(format),
               terminal_safe(path).c_str());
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
            uint64_t size = source_size(joined.c_str());
            bytes += size == SIZE_UNKNOWN ? 0 : size;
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
            printf("WARNING: Überspringe Datei %s, unerwartete Dateisignatur\n", terminal_safe(entry->d_name).c_str());
            break;
        case SKIP_ERROR_LOG:
            printf("WARNING: Überspringe Datei %s, vermutlich Errorlog\n", terminal_safe(entry->d_name).c_str());
            printf("INFO: Error-Logs werden in dieser Version nicht unterstützt.\n");
            break;
        case PASS_OVER:
            break;
        case NOT_REGULAR:
            printf("WARNING: Überspringe %s, keine reguläre Datei\n", terminal_safe(entry->d_name).c_str());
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
        printf("DEBUG: Verzeichnis erkannt: %s\n", terminal_safe(path).c_str());
        printf("DEBUG: Suche nach .log Dateien...\n");
    }
    DIR* directory = opendir(path);
    if (directory == nullptr) {
        printf("ERROR: Kann Verzeichnis '%s' nicht öffnen!\n", terminal_safe(path).c_str());
        return -1;
    }
    if (stderr_is_terminal) {
        int32_t files = 0;
        uint64_t bytes = 0;
        count_directory_files(directory, path, files, bytes);
        start_progress(files, bytes, 1);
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
    printf("INFO: Lade Datei: %s\n", terminal_safe(path).c_str());
    begin_file_progress(path, total_entries);
    FileLoad load{store_source_path(path)};
    if (error == 0)
        error = read_plain_lines(fd, load, head_size);
    pause_progress();
    if (error != 0)
        printf("ERROR: Fehler beim Lesen der Datei '%s': %s\n", terminal_safe(path).c_str(), strerror(error));
    report_cut_short(load, path);
    printf("  -> %d Einträge aus dieser Datei geladen.\n", load.count);
    return error == 0 && !load.cut_short;
}

// `format` data from the file, whose head is in the line buffer (or could not be read:
// error). The file's descriptor passes to a FILE for the decoder.
int32_t load_compressed(FdCloser& file, const char* path, int32_t format, size_t head_size, int error)
{
    printf("INFO: Dekomprimiere Datei: %s\n", terminal_safe(path).c_str());
    begin_file_progress(path, total_entries);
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
    report_cut_short(load, path);
    printf(" -> %d Einträge aus dieser Datei geladen.\n", load.count);
    return status == DECOMPRESS_OK && !load.cut_short;
}

// A file is read by the decoder its first bytes name, whatever the file is called; a
// plain log never begins with a compressed format's magic. Otherwise the name decides.
int32_t load_file(const char* path, bool named_gzip)
{
    FdCloser file{open(path, O_RDONLY | O_CLOEXEC)};
    if (file.fd < 0) {
        printf("ERROR: Kann Datei '%s' nicht öffnen!\n", terminal_safe(path).c_str());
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
            printf("DEBUG: Einzelne Datei erkannt: %s\n", terminal_safe(path).c_str());
        start_progress(1, source_size(path), 0);
        all_read = contains(path, ".gz") ? load_gz_file(path) : load_regular_file(path);
        end_progress();
    }
    printf("INFO: Erfolgreich %d Einträge insgesamt geladen.\n", total_entries);
    if (flag_verbose)
        printf("DEBUG: Aktueller Speicherverbrauch: %lu Bytes für %d Einträge\n",
               static_cast<unsigned long>(max_entries) * sizeof(LogEntry), max_entries);
    return all_read;
}
