// One plain pass, as the tool's behaviour was first written down: every line of every
// file in turn, the growth check before it, the verdict and the row right after it.
// Messages are appended to one string in the order the tool prints them; a line that
// does not parse ends the pass where it stands.
#include "reference_loader.hpp"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string_view>

#include "byte_source.hpp"
#include "csv_export.hpp"
#include "decompress.hpp"
#include "entry_table.hpp"
#include "filter_match.hpp"
#include "filter_set.hpp"
#include "reference_csv.hpp"
#include "reference_parser.hpp"
#include "thread_pool.hpp"

namespace reference {

namespace {

// The table's rule, kept as figures only.
constexpr int64_t FIRST_CAPACITY = 1000;
// Also printed as it stands by the growth message, where %f shows 1.100000.
constexpr double GROWTH = 1.1;
// No table is allocated here. The byte figures in the messages are capacity times this, so the
// first capacity of 1000 is reported as 128000 bytes.
constexpr uint64_t RECORD_BYTES = 128;

// ".csv" is appended after the cut, so an export name has at most 93 bytes.
constexpr size_t EXPORT_NAME_KEPT = 89;   // characters of the name after -e
// The cut applies to the stored copy in FileLoad; opening the file and the messages about it use
// the whole path.
constexpr size_t SOURCE_PATH_KEPT = 255;  // bytes of a path kept for the message column

const char* const DEFAULT_SOURCE = "/var/log/nginx/";

// Appends printf-style text of any length: a first vsnprintf with no buffer measures it, a second
// one writes it. A negative size (formatting failed) or an empty result appends nothing. The
// attribute lets the compiler check the arguments against the format, which is parameter 2, with
// the values starting at parameter 3.
__attribute__((format(printf, 2, 3))) void say(std::string& out, const char* format, ...)
{
    va_list args;
    va_start(args, format);
    // The measuring call uses up args, so the writing call needs its own copy, taken beforehand.
    va_list again;
    va_copy(again, args);
    int size = vsnprintf(nullptr, 0, format, args);
    va_end(args);
    if (size > 0) {
        // One byte more than the text, because vsnprintf also writes a terminating NUL; the append
        // below leaves it out.
        std::string text(static_cast<size_t>(size) + 1, '\0');
        vsnprintf(text.data(), text.size(), format, again);
        out.append(text.data(), static_cast<size_t>(size));
    }
    va_end(again);
}

bool contains(std::string_view text, std::string_view part)
{
    return text.find(part) != std::string_view::npos;
}

// What the run has come to so far.
struct Pass {
    // Empty means that relative paths are used unchanged.
    std::string cwd;
    bool verbose = false;
    bool exporting = false;
    std::string out;
    // Every line that parsed, whether or not it passes the filters; the growth check and the
    // totals use this figure.
    int64_t entries = 0;
    int64_t passing = 0;
    int64_t capacity = FIRST_CAPACITY;
    // CSV rows without the header, filled in reading order and only while exporting.
    std::string rows;
    bool ended = false;  // a line did not parse: nothing more happens
};

// The path the binary opens for `path` when it runs in pass.cwd.
std::string on_disk(const Pass& pass, const std::string& path)
{
    // Only file system calls get the joined path; messages and rows keep the path as it was given.
    // With cwd "/tmp/a", "x.log" becomes "/tmp/a/x.log". An empty path stays empty instead of
    // turning into the directory itself.
    if (pass.cwd.empty() || path.empty() || path[0] == '/')
        return path;
    return pass.cwd + "/" + path;
}

// Reports the capacity, not the entries in use, so a run that loaded nothing still names 128000
// bytes.
void say_release(Pass& pass)
{
    say(pass.out, "\nDEBUG: %llu Bytes Speicher werden freigegeben\n",
        static_cast<unsigned long long>(pass.capacity) * RECORD_BYTES);
}

// Before every line that reaches the parser.
void check_growth(Pass& pass)
{
    // With 1000 entries stored, the next line triggers the growth, even if that line then fails to
    // parse. One step is enough: at most one entry is stored between two checks, and a step adds
    // at least 100 places.
    if (pass.entries < pass.capacity)
        return;
    int64_t old = pass.capacity;
    // The cast drops the fraction, so the capacities run 1000, 1100, 1210, 1331, 1464 (from
    // 1464.1). Rounding differently would change the figures in the messages.
    pass.capacity = static_cast<int64_t>(static_cast<double>(old) * GROWTH);
    if (pass.verbose) {
        say(pass.out, "DEBUG: Dynamische Speichererweiterung von %lld auf %lld Einträge um Faktor %f\n",
            static_cast<long long>(old), static_cast<long long>(pass.capacity), GROWTH);
        say(pass.out, "DEBUG: Speicher erfolgreich erweitert auf %llu Bytes\n",
            static_cast<unsigned long long>(pass.capacity) * RECORD_BYTES);
    }
}

const char* format_error_detail(ParseOutcome outcome)
{
    switch (outcome) {
    case PARSE_TIMESTAMP_ERROR:
        return "Der Fehler ist beim Prüfen des Timestamps aufgetreten, dieser sollte folgendes Format haben:\n"
               "[DD/MMM/YYYY:HH:MM:SS +0000]\n";
    case PARSE_METHOD_ERROR:
        return "Der Fehler ist beim Prüfen der HTTP-Methode aufgetreten. Diese steht innerhalb eines Strings "
               "zusammen mit dem URL-Pfad:\n\"GET /.git/config HTTP/1.1\"\n";
    case PARSE_REFERRER_ERROR:
        return "Der Fehler ist beim Prüfen des Referrer-Feldes aufgetreten.\n";
    case PARSE_USER_AGENT_ERROR:
        return "Der Fehler ist beim Prüfen des User-Agent aufgetreten. Dieser steht innerhalb eines Strings:\n"
               "\"Mozilla/5.0 (compatible; ExampleBot/2.1; +https://www.example.com/bot.html)\"\n";
    // Listed instead of a default, so that a compiler can warn when a new outcome has no text
    // here.
    case PARSE_OK:
        break;
    }
    return "";
}

void end_with_format_error(Pass& pass, ParseOutcome outcome, std::string_view line)
{
    pass.out += "ERROR: Unerwartetes Log-Format. Lediglich mit standard-nginx-accesslog kompatibel.\n";
    pass.out += format_error_detail(outcome);
    // A line taken from read_lines still carries its own '\n', so together with the one added
    // below a blank line follows it. A single line without a line break gets just the added one.
    pass.out += "Logeintrag: ";
    pass.out += line;
    pass.out += "\n";
    if (pass.verbose)
        pass.out += "DEBUG: Programmende. Speicher wird freigegeben und mit NULL überschrieben.\n";
    // run_after_banner returns early once the pass has ended and does not reach its own release
    // message, so it is printed here.
    say_release(pass);
    pass.ended = true;
}

// A line has to satisfy all six kinds of filter. Only the fields are passed in; the filters
// themselves are global state, which is why run_tool clears them around a run.
bool passes_filters(const ParsedLine& fields)
{
    return status_code_matches(fields.status_code) && method_matches(fields.method) && time_matches(fields.time) &&
           ip_address_matches(fields.ip_address) && url_matches(fields.url_path) &&
           user_agent_matches(fields.user_agent);
}

// The moment the row is built, so it differs from run to run. comparable_export recognises both
// results, the 19-character time and "UNKNOWN"; a change of format here has to be made in
// is_read_time too.
std::string local_time_now()
{
    time_t now = time(nullptr);
    struct tm local;
    char text[32];
    if (localtime_r(&now, &local) == nullptr || strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &local) == 0)
        return "UNKNOWN";
    return text;
}

// The comma comes first, so the first column of a row must be appended without this function.
void append_field(std::string& rows, std::string_view field)
{
    rows += ',';
    rows += reference_csv_field(field);
}

// The order of the appends is the column order. The read time has to stay last, because
// comparable_export looks for it behind the last comma of a line.
void append_row(std::string& rows, const ParsedLine& fields, const std::string& source)
{
    char datetime[ISO8601_TIME_MAX + 1];
    format_iso8601_time(datetime, sizeof datetime, fields.time);
    rows += datetime;
    append_field(rows, source);
    rows += ",\"NGINX Log\"";
    append_field(rows, fields.ip_address);
    append_field(rows, fields.method);
    append_field(rows, fields.url_path);
    append_field(rows, std::to_string(fields.status_code));
    append_field(rows, std::to_string(fields.bytes_sent));
    append_field(rows, fields.user_agent);
    append_field(rows, local_time_now());
    rows += '\n';
}

// One file being read.
struct FileLoad {
    std::string source;  // the path as stored for its rows
    // Entries stored from this file, including those the filters turn away.
    int64_t count = 0;
    // Raised after a line has parsed; take_last_line uses it to tell a cut write from a file with
    // a single unterminated line.
    int64_t lines = 0;  // complete lines seen
    bool cut_short = false;
};

void store(Pass& pass, FileLoad& load, const ParsedLine& fields)
{
    pass.entries += 1;
    load.count += 1;
    if (!passes_filters(fields))
        return;
    pass.passing += 1;
    if (pass.exporting)
        append_row(pass.rows, fields, load.source);
}

void take_line(Pass& pass, FileLoad& load, std::string_view line)
{
    // The growth check comes before parsing, so its messages precede a format error for the same
    // line.
    check_growth(pass);
    ParsedLine fields;
    ParseOutcome outcome = reference_parse_line(line, fields);
    if (outcome != PARSE_OK) {
        end_with_format_error(pass, outcome, line);
        return;
    }
    store(pass, load, fields);
}

// Text after the last line break of a source that ended cleanly. After complete lines
// a last line that does not parse is a cut write and is passed over; alone in its file
// it is a line like any other.
void take_last_line(Pass& pass, FileLoad& load, std::string_view line)
{
    if (load.lines == 0) {
        take_line(pass, load, line);
        return;
    }
    // The check runs for a fragment as well, so growth messages can appear for a line that is then
    // passed over.
    check_growth(pass);
    ParsedLine fields;
    if (reference_parse_line(line, fields) == PARSE_OK)
        store(pass, load, fields);
    else
        load.cut_short = true;
}

// Cuts the source into lines across block borders: pending holds what has been read but not yet
// handed on. If it holds "a\nb\nc", then "a\n" and "b\n" are taken and "c" waits for the next
// block or the end.
void read_lines(Pass& pass, ByteSource& source, FileLoad& load)
{
    std::string pending;
    char block[65536];
    for (;;) {
        size_t n = read_byte_source(source, block, sizeof block);
        // Zero bytes can mean the end or a fault; byte_source_result tells them apart after the
        // loop.
        if (n == 0)
            break;
        pending.append(block, n);
        size_t start = 0;
        for (size_t end = pending.find('\n'); end != std::string::npos; end = pending.find('\n', start)) {
            // The view points into pending and includes the line break. It is valid until the
            // erase below, so whatever outlives the call has to be copied, as append_row does.
            take_line(pass, load, std::string_view(pending).substr(start, end + 1 - start));
            if (pass.ended)
                return;
            load.lines += 1;
            start = end + 1;
        }
        // Done once per block, after the last complete line: erasing inside the loop would shift
        // the bytes that start and end refer to.
        pending.erase(0, start);
    }
    // After a fault the text behind the last line break is a fragment, not a line.
    if (byte_source_result(source).kind == ReadResult::READ_OK && !pending.empty())
        take_last_line(pass, load, pending);
}

const char* format_word(int32_t format)
{
    switch (format) {
    case FORMAT_GZIP:
        return "gzip";
    case FORMAT_XZ:
        return "xz";
    case FORMAT_ZSTD:
        return "zstd";
    case FORMAT_BZIP2:
        return "bzip2";
    default:
        return "";
    }
}

std::string decompress_reason(int32_t format, int32_t status)
{
    std::string name = format_word(format);
    switch (status) {
    case DECOMPRESS_INIT_FAILED:
        return "der Dekompressor konnte nicht gestartet werden";
    case DECOMPRESS_READ_FAILED:
        return "Lesefehler";
    case DECOMPRESS_DATA_ERROR:
        return "keine gültigen " + name + "-Daten oder beschädigt";
    case DECOMPRESS_TRUNCATED:
        return "Datei ist unvollständig, der " + name + "-Datenstrom bricht vorzeitig ab";
    default:
        return "unbekannter Fehler";
    }
}

// The order of the messages is part of what is compared. The count is printed even after a fault,
// because entries stored before it stay loaded. Trailing bytes give a warning but do not make
// load_file report the file as incomplete.
void say_file_end(Pass& pass, const std::string& path, const ReadResult& result, const FileLoad& load)
{
    const char* p = path.c_str();
    if (result.trailing_bytes)
        say(pass.out, "WARNING: Ignoriere Daten nach dem Ende des %s-Datenstroms in '%s'\n", format_word(result.format),
            p);
    // For a failed read, detail is an errno value; for a failed stream below it is a decompressor
    // status.
    if (result.kind == ReadResult::READ_FAILED)
        say(pass.out, "ERROR: Fehler beim Lesen der Datei '%s': %s\n", p, strerror(result.detail));
    if (result.kind == ReadResult::STREAM_FAILED) {
        std::string why = decompress_reason(result.format, result.detail);
        // The gzip message has no format name in brackets, unlike the one for the other formats.
        if (result.format == FORMAT_GZIP)
            say(pass.out, "ERROR: Kann Datei '%s' nicht vollständig dekomprimieren: %s!\n", p, why.c_str());
        else
            say(pass.out, "ERROR: Kann Datei '%s' nicht vollständig dekomprimieren (%s): %s!\n", p,
                format_word(result.format), why.c_str());
    }
    if (load.cut_short)
        say(pass.out, "WARNING: Letzte Zeile von '%s' ist unvollständig (kein Zeilenende) und wird übersprungen\n", p);
    say(pass.out, "%s %lld Einträge aus dieser Datei geladen.\n", result.format == FORMAT_NONE ? "  ->" : " ->",
        static_cast<long long>(load.count));
}

// True when the file was read to its end without a fault or a cut-short last line.
bool load_file(Pass& pass, const std::string& path, bool named_gzip)
{
    ReadResult opened;
    ByteSourcePtr source = open_byte_source(on_disk(pass, path).c_str(), named_gzip, opened);
    if (source == nullptr) {
        say(pass.out, "ERROR: Kann Datei '%s' nicht öffnen!\n", path.c_str());
        return false;
    }
    say(pass.out, opened.format == FORMAT_NONE ? "INFO: Lade Datei: %s\n" : "INFO: Dekomprimiere Datei: %s\n",
        path.c_str());
    FileLoad load{path.substr(0, SOURCE_PATH_KEPT)};
    read_lines(pass, *source, load);
    // After a format error the closing messages for the file are left out, its entry count
    // included.
    if (pass.ended)
        return false;
    ReadResult result = byte_source_result(*source);
    say_file_end(pass, path, result, load);
    return result.kind == ReadResult::READ_OK && !load.cut_short;
}

bool is_log_name(std::string_view name)
{
    if (name.empty() || name[0] == '.')
        return false;
    bool log_like =
        contains(name, ".log") || contains(name, "access") || contains(name, "combined") || contains(name, "redirect");
    // "access.log.gz" is refused here but taken through is_compressed_name; take_entry accepts a
    // name that passes either test.
    return log_like && !contains(name, "error") && !contains(name, ".gz");
}

bool is_compressed_name(std::string_view name)
{
    // The endings may stand anywhere in the name, so a rotated "a.gz.1" counts too.
    return contains(name, ".gz") || contains(name, ".xz") || contains(name, ".zst") || contains(name, ".bz2");
}

bool is_regular(const std::string& path)
{
    // stat follows symbolic links, so a link to a regular file is accepted. A path that cannot be
    // examined counts as not regular.
    struct stat status;
    return stat(path.c_str(), &status) == 0 && S_ISREG(status.st_mode);
}

bool is_directory(const std::string& path)
{
    struct stat status;
    return stat(path.c_str(), &status) == 0 && S_ISDIR(status.st_mode);
}

// Whether the entry was a log that was read completely; `files` counts the logs.
bool take_entry(Pass& pass, const std::string& directory, const std::string& name, int64_t& files)
{
    // Skipped entries return true here and below: passing one over does not make the run
    // incomplete.
    if (name == "." || name == "..") {
        say(pass.out, "WARNING: Überspringe Datei %s, unerwartete Dateisignatur\n", name.c_str());
        return true;
    }
    // Tested before the log names, so any entry with "error" in its name gets this warning, even
    // one that does not look like a log.
    if (contains(name, "error")) {
        say(pass.out, "WARNING: Überspringe Datei %s, vermutlich Errorlog\n", name.c_str());
        pass.out += "INFO: Error-Logs werden in dieser Version nicht unterstützt.\n";
        return true;
    }
    if (!is_log_name(name) && !is_compressed_name(name))
        return true;
    std::string joined = directory;
    if (!joined.empty() && joined.back() != '/')
        joined += '/';
    joined += name;
    if (!is_regular(on_disk(pass, joined))) {
        say(pass.out, "WARNING: Überspringe %s, keine reguläre Datei\n", name.c_str());
        return true;
    }
    // Counted before loading, so a file that cannot be opened is still part of the total.
    files += 1;
    return load_file(pass, joined, contains(name, ".gz"));
}

// True when the directory could be listed; `complete` is cleared by any file not read
// completely.
bool load_directory(Pass& pass, const std::string& path, bool& complete)
{
    if (pass.verbose) {
        say(pass.out, "DEBUG: Verzeichnis erkannt: %s\n", path.c_str());
        pass.out += "DEBUG: Suche nach .log Dateien...\n";
    }
    DIR* directory = opendir(on_disk(pass, path).c_str());
    if (directory == nullptr) {
        say(pass.out, "ERROR: Kann Verzeichnis '%s' nicht öffnen!\n", path.c_str());
        return false;
    }
    int64_t files = 0;
    // Entries come in the order readdir gives them, unsorted; the messages and rows follow that
    // order.
    while (const dirent* entry = readdir(directory)) {
        // The call stands on the right of &=, so it runs even when complete is already false, and
        // one bad file does not stop the ones after it.
        complete &= take_entry(pass, path, entry->d_name, files);
        if (pass.ended)
            break;
    }
    closedir(directory);
    // True only says that the directory was listed; load_source checks pass.ended before it looks
    // at complete.
    if (pass.ended)
        return true;
    if (files > 0) {
        say(pass.out, "INFO: Insgesamt %lld .log Dateien verarbeitet.\n", static_cast<long long>(files));
    } else {
        pass.out += "WARNING: Keine .log Dateien im Verzeichnis gefunden.\n";
        pass.out += "    Tipp: Für .gz Dateien verwenden Sie 'gunzip *.gz' zum Dekomprimieren\n";
    }
    return true;
}

// True when every chosen file was opened and read completely.
bool load_source(Pass& pass, const std::string& path)
{
    bool complete = true;
    // Anything that is not a directory, a missing path included, goes to load_file, which reports
    // the failure to open it.
    if (is_directory(on_disk(pass, path))) {
        if (!load_directory(pass, path, complete))
            return false;  // no totals line
    } else {
        if (pass.verbose)
            say(pass.out, "DEBUG: Einzelne Datei erkannt: %s\n", path.c_str());
        complete = load_file(pass, path, contains(path, ".gz"));
    }
    if (pass.ended)
        return false;
    say(pass.out, "INFO: Erfolgreich %lld Einträge insgesamt geladen.\n", static_cast<long long>(pass.entries));
    if (pass.verbose)
        say(pass.out, "DEBUG: Aktueller Speicherverbrauch: %llu Bytes für %lld Einträge\n",
            static_cast<unsigned long long>(pass.capacity) * RECORD_BYTES, static_cast<long long>(pass.capacity));
    return complete;
}

void say_help(std::string& out, const std::string& program)
{
    out += "Varnotek (Beleg)\n";
    out += "Nutzung: " + program + " <LOGFILE|VERZEICHNIS> [Flags]\n\n";
    out += "Flags:\n";
    out += "    -e [Dateiname ohne Endung]  Export zu Timestamp-kompatiblem CSV\n";
    out += "    -f  --[Filterobjekt]        Filtern mit den folgenden Optionen:\n";
    out += "        --status=[HTTP-Statuscode],[Weiterer],[...]  HTTP Status Codes, z.B. 200, 404,301,...\n";
    out += "        --ip=[ip1],[ip2],[ip3]                       IP-Adressen\n";
    out += "        --method=[methode1],[...]                    HTTP-Methoden (z.B. GET,POST,...)\n";
    out += "        --useragent=[Freitext1],[...]                Text im User-Agent, z.B. bot, crawler, uptime-kuma\n";
    out += "        --url=[Freitext1],[...]                      Text im URL-Pfad/Payload\n";
    out +=
        "        --time=[von]..[bis],[...]                    Zeitraum in UTC, z.B. "
        "2024-10-10T02:00..2024-10-10T03:00\n";
    out += "    -v                          Mehr Informationen auf stdout ausgeben\n";
    out += "    -h                          Diese Hilfe anzeigen\n";
    out += "Filter Syntaxhinweis: !Wert nutzen, um einen exklusiven Filter zu nutzen.\n";
    out +=
        "Datei-Parsing: Unterstützt NGINX Accesslogs und Redirect-Accesslogs, auch .gz komprimierte rotierte "
        "Logs.\n";
}

// A number of 1 to 4 digits and nothing else, from 1 to THREADS_MAX.
bool is_thread_setting(std::string_view text)
{
    // Four digits keep the value at 9999 or less, so the sum below cannot overflow an int. "08" is
    // read as 8, while "0", "+8" and "8 " are refused.
    if (text.empty() || text.size() > 4)
        return false;
    int value = 0;
    for (char c : text) {
        if (c < '0' || c > '9')
            return false;
        value = value * 10 + (c - '0');
    }
    return value >= 1 && value <= THREADS_MAX;
}

// What the filter parser prints goes to standard output; it is taken from there.
template <typename Call>
std::string printed_by(Call call)
{
    // Text already buffered has to go to the real standard output before the descriptor is
    // switched, or it would end up in the captured text.
    fflush(stdout);
    int saved = dup(STDOUT_FILENO);
    FILE* sink = tmpfile();
    if (saved < 0 || sink == nullptr) {
        call();
        return "<standard output could not be captured>";
    }
    dup2(fileno(sink), STDOUT_FILENO);
    call();
    // Flushed while the descriptor still points at the sink; after the switch back the buffered
    // text would reach the real standard output.
    fflush(stdout);
    dup2(saved, STDOUT_FILENO);
    close(saved);
    std::string text;
    // Writing through the duplicated descriptor moved the shared file position to the end, so
    // reading has to start over.
    rewind(sink);
    char block[4096];
    size_t n;
    while ((n = fread(block, 1, sizeof block, sink)) > 0)
        text.append(block, n);
    fclose(sink);
    return text;
}

struct Options {
    bool export_requested = false;
    // Kept apart from the name because an empty argument after -e counts as a given name.
    bool export_name_given = false;
    std::string export_name;
    bool help_requested = false;
};

// The option scan, in order: "-v" counts for the filter lines after it.
Options read_options(Pass& pass, const std::vector<std::string>& argv, size_t scan_start)
{
    Options options;
    for (size_t i = scan_start; i < argv.size(); i++) {
        const std::string& argument = argv[i];
        if (argument == "-e") {
            options.export_requested = true;
            // The next argument is the name unless it starts with '-', and it is then stepped over
            // so that it is not read as an option. In "-e a -e" the second -e finds no name and
            // "a" stays.
            if (i + 1 < argv.size() && (argv[i + 1].empty() || argv[i + 1][0] != '-')) {
                options.export_name = argv[i + 1].substr(0, EXPORT_NAME_KEPT);
                options.export_name_given = true;
                i++;
            }
        } else if (argument == "-f") {
            // Takes the unbroken run of "--" arguments after -f. i is not moved, so the outer loop
            // passes over them again, where they match no option.
            for (size_t k = i + 1; k < argv.size() && argv[k].starts_with("--"); k++)
                pass.out += printed_by([&] { (void)parse_filter_argument(argv[k]); });
        } else if (argument == "-h") {
            options.help_requested = true;
        } else if (argument == "-v") {
            pass.verbose = true;
            flag_verbose = 1;
        }
    }
    return options;
}

// Whether the export's file can be created and then renamed over `name`.
bool can_create(const Pass& pass, const std::string& name)
{
    // Renaming a file into place depends on the rights of the directory, not on those of a file
    // already there, so the directory is what gets tested. A directory standing at the target
    // itself would make the rename fail.
    std::string path = on_disk(pass, name);
    size_t slash = path.rfind('/');
    // The slash is kept, so "/a.csv" gives "/" and not an empty path.
    std::string directory = slash == std::string::npos ? "." : path.substr(0, slash + 1);
    return is_directory(directory) && access(directory.c_str(), W_OK | X_OK) == 0 && !is_directory(path);
}

// Writes nothing to disk: the name and the expected bytes are left in run for comparison. When the
// file could not be created, export_written is not set here.
bool write_export(Pass& pass, const std::string& base_name, ToolRun& run)
{
    run.export_name = base_name + ".csv";
    say(pass.out, "\nINFO: Schreibe Datei %s...\n", run.export_name.c_str());
    if (!can_create(pass, run.export_name)) {
        say(pass.out, "ERROR: Kann Datei '%s' nicht erstellen!\n", run.export_name.c_str());
        return false;
    }
    run.export_written = true;
    run.export_bytes = std::string(CSV_HEADER) + pass.rows;
    say(pass.out, "INFO: Logeinträge erfolgreich als Timesketch-kompatible CSV-Datei nach '%s' exportiert.\n",
        run.export_name.c_str());
    return true;
}

void run_after_banner(const std::vector<std::string>& argv, Pass& pass, ToolRun& run)
{
    // A variable that is set but empty is also an invalid value and gets the warning.
    if (const char* setting = getenv("VARNOTEK_THREADS"); setting != nullptr && !is_thread_setting(setting))
        say(pass.out, "WARNING: Ungültiger Wert für VARNOTEK_THREADS: %s, verwende %d Threads\n", setting,
            available_cpus());
    // argv[1] exists, because run_tool has already answered shorter calls with the help text. If
    // it starts with '-', it is an option: the default directory is read and the scan begins at 1
    // instead of 2.
    bool default_source = !argv[1].empty() && argv[1][0] == '-';
    std::string source = default_source ? DEFAULT_SOURCE : argv[1];
    Options options = read_options(pass, argv, default_source ? 1 : 2);
    // Looked at after the whole scan, so messages about filters come before the help text wherever
    // -h stands.
    if (options.help_requested) {
        say_help(pass.out, argv[0]);
        run.status = 1;
        return;
    }
    if (options.export_requested && !options.export_name_given) {
        run.supported = false;
        run.unsupported = "the export name prompt";
        return;
    }
    // Has to be set before loading, since store builds the rows while the lines are read.
    pass.exporting = options.export_requested;
    bool complete = load_source(pass, source);
    if (pass.ended) {
        run.status = 1;
        return;
    }
    if (options.export_requested) {
        // The export is written even after an incomplete load; &= keeps that earlier failure in
        // the status.
        complete &= write_export(pass, options.export_name, run);
    } else {
        say(pass.out, "Geladen: %lld Einträge, %lld entsprechen den Filtern. Nutzen Sie -e zum Exportieren.\n",
            static_cast<long long>(pass.entries), static_cast<long long>(pass.passing));
    }
    say_release(pass);
    // A rejected filter makes the status 1 even when every file was read and exported.
    run.status = complete && filters.rejected_count == 0 ? 0 : 1;
}

// Checks the shape, not the ranges: 'd' stands for a digit and every other character for itself,
// so a month of 99 would pass.
bool is_read_time(std::string_view text)
{
    static constexpr std::string_view shape = "dddd-dd-dd dd:dd:dd";
    if (text.size() != shape.size())
        return false;
    for (size_t i = 0; i < shape.size(); i++) {
        bool digit = text[i] >= '0' && text[i] <= '9';
        if (shape[i] == 'd' ? !digit : text[i] != shape[i])
            return false;
    }
    return true;
}

}  // namespace

ToolRun run_tool(const std::vector<std::string>& argv, const std::string& cwd)
{
    ToolRun run;
    if (argv.size() < 2) {
        say_help(run.out, argv.empty() ? std::string("varnotek") : argv[0]);
        run.status = 1;
        return run;
    }
    // Filters and flag_verbose are global and outlive a run. They are reset before it, so nothing
    // left over counts, and again afterwards, so nothing reaches the caller's next step.
    clear_filters();
    flag_verbose = 0;
    Pass pass;
    pass.cwd = cwd;
    pass.out = "\nVARNOTEK\n";
    run_after_banner(argv, pass, run);
    clear_filters();
    flag_verbose = 0;
    if (!run.supported) {
        // A fresh result drops the partly filled one, leaving just the mark and its reason.
        ToolRun unsupported;
        unsupported.supported = false;
        unsupported.unsupported = run.unsupported;
        return unsupported;
    }
    run.out = std::move(pass.out);
    if (pass.ended) {
        run.export_written = false;
        run.export_bytes.clear();
    }
    return run;
}

// Makes two exports comparable that were written at different moments: "a,b,UNKNOWN" becomes
// "a,b,READ-TIME", and so does a line ending in a time. Lines whose last field is neither, such as
// a header, are copied as they are.
std::string comparable_export(const std::string& csv)
{
    static constexpr std::string_view MARK = "READ-TIME";
    std::string out;
    size_t start = 0;
    for (size_t end = csv.find('\n'); end != std::string::npos; end = csv.find('\n', start)) {
        std::string_view line(csv.data() + start, end - start);
        size_t comma = line.rfind(',');
        std::string_view last = comma == std::string_view::npos ? line : line.substr(comma + 1);
        if (comma != std::string_view::npos && (is_read_time(last) || last == "UNKNOWN")) {
            out.append(line.substr(0, comma + 1));
            out.append(MARK);
        } else {
            out.append(line);
        }
        out += '\n';
        start = end + 1;
    }
    // Text after the last line break is copied unmasked, so an export that lacks its final line
    // break still differs from a complete one.
    out.append(csv, start, std::string::npos);
    return out;
}

}  // namespace reference
