// One plain pass, as the tool's behaviour is written down: every source in turn, every
// line of every file in turn, the growth check before it, its verdict and its row right
// after it. Messages are appended to one string in the order the tool prints them; a
// line that does not parse (without -k) ends the pass where it stands.
#include "reference_run.hpp"

#include <arpa/inet.h>
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>
#include <algorithm>

#include <cctype>
#include <cerrno>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

#include "common/console.hpp"
#include "filter/filter_match.hpp"
#include "filter/filter_messages.hpp"
#include "filter/filter_set.hpp"
#include "input/byte_source.hpp"
#include "input/decompress.hpp"
#include "load/thread_budget.hpp"
#include "output/csv_row.hpp"
#include "parse/log_entry.hpp"
#include "reference_columns.hpp"
#include "reference_csv.hpp"
#include "reference_format.hpp"
#include "reference_parser.hpp"
#include "stdout_capture.hpp"

namespace reference {

namespace {

// The table's rule, kept as figures only.
constexpr int64_t FIRST_CAPACITY = 1000;
constexpr double GROWTH = 1.1;
constexpr uint64_t RECORD_BYTES = 128;

constexpr size_t SOURCE_PATH_KEPT = 255;  // bytes of a path kept for the message column
// A line longer than this (its line break counted) is no line nginx writes; only this
// much of it is held.
constexpr size_t LINE_BYTES_KEPT = size_t{16} << 20;
constexpr size_t ECHO_BYTES = 65536;  // of a bad line in its format error

const char* const DEFAULT_PATH = "/var/log/nginx/";

__attribute__((format(printf, 2, 3))) void say(std::string& out, const char* format, ...)
{
    va_list args;
    va_start(args, format);
    va_list again;
    va_copy(again, args);
    int size = vsnprintf(nullptr, 0, format, args);
    va_end(args);
    if (size > 0) {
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

unsigned long long as_ull(int64_t n)
{
    return static_cast<unsigned long long>(n);
}

// What the run asks for, once its command line is read.
struct Request {
    std::vector<std::string> sources;  // empty: DEFAULT_PATH
    bool exporting = false;
    bool export_name_given = false;
    std::string export_name;
    bool help = false;
    bool version = false;
    bool keep_going = false;
    bool extended = false;
    bool unknown_refused = false;  // an argument that begins with '-' was no option
    int32_t refused = 0;           // those and the filter values refused
    bool format_given = false;     // --format=, the last one given
    std::string format_text;
};

// What the run has come to so far.
struct Pass {
    std::string cwd;
    bool verbose = false;
    bool exporting = false;
    bool keep_going = false;
    std::string out;
    int64_t entries = 0;
    int64_t passing = 0;
    int64_t capacity = FIRST_CAPACITY;
    int64_t files_opened = 0;
    std::string rows;
    bool ended = false;  // a line did not parse: nothing more happens
    // --format= other than combined and main: the lines are read by this format.
    bool by_format = false;
    reference_format::Format format;
    bool format_given = false;
};

// The path the binary opens for `path` when it runs in pass.cwd.
std::string on_disk(const Pass& pass, const std::string& path)
{
    if (pass.cwd.empty() || path.empty() || path[0] == '/')
        return path;
    return pass.cwd + "/" + path;
}

void say_release(Pass& pass)
{
    say(pass.out, "\nDEBUG: %llu Bytes Speicher werden freigegeben\n",
        static_cast<unsigned long long>(pass.capacity) * RECORD_BYTES);
}

// Before every line of a file, whatever becomes of it.
void check_growth(Pass& pass)
{
    if (pass.entries < pass.capacity)
        return;
    int64_t old = pass.capacity;
    pass.capacity = static_cast<int64_t>(static_cast<double>(old) * GROWTH);
    if (pass.verbose) {
        say(pass.out, "DEBUG: Dynamische Speichererweiterung von %lld auf %lld Einträge um Faktor %f\n",
            static_cast<long long>(old), static_cast<long long>(pass.capacity), GROWTH);
        say(pass.out, "DEBUG: Speicher erfolgreich erweitert auf %llu Bytes\n",
            static_cast<unsigned long long>(pass.capacity) * RECORD_BYTES);
    }
}

// ---------------------------------------------------------------------------
// Lines.

// The bytes of one source, handed out one at a time.
struct ByteReader {
    ByteSource& source;
    std::vector<char> block = std::vector<char>(65536);
    size_t size = 0;
    size_t at = 0;

    bool next(char& c)
    {
        if (at == size) {
            size = read_byte_source(source, block.data(), block.size());
            at = 0;
            if (size == 0)
                return false;
        }
        c = block[at++];
        return true;
    }
};

struct Line {
    std::string text;         // after the NULs at its start, its line break included
    uint64_t nuls = 0;        // NUL bytes before its first other byte, not held
    bool terminated = false;  // it ends with a line break
    bool too_long = false;    // longer than LINE_BYTES_KEPT: text holds its start only
};

// The next line of the source. False at its end, and for the piece after the last line
// break of a source that ended in a fault: that is a fragment, not a line.
bool read_line(ByteReader& in, Line& line)
{
    line.text.clear();
    line.nuls = 0;
    line.terminated = false;
    line.too_long = false;
    bool any = false;
    char c;
    while (in.next(c)) {
        any = true;
        if (c == '\0' && line.text.empty()) {
            line.nuls += 1;
            continue;
        }
        if (line.text.size() < LINE_BYTES_KEPT)
            line.text += c;
        else
            line.too_long = true;
        if (c == '\n') {
            line.terminated = true;
            return true;
        }
    }
    return any && byte_source_result(in.source).kind == ReadResult::READ_OK;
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
    case PARSE_LINE_TOO_LONG:
        return "Der Fehler ist beim Prüfen der Zeilenlänge aufgetreten: die Zeile ist länger als 16 MiB.\n";
    case PARSE_FORMAT_MISMATCH:
    case PARSE_OK:
        break;
    }
    return "";
}

// ---------------------------------------------------------------------------
// A line read by a --format= format.

// The place a line stopped fitting its format, as the format error names it.
std::string place_in_format(const reference_format::Format& format, int piece)
{
    if (piece < 0 || static_cast<size_t>(piece) >= format.pieces.size())
        return "Text nach dem Ende des Formats";
    const reference_format::Piece& p = format.pieces[static_cast<size_t>(piece)];
    return p.kind == ELEMENT_LITERAL ? "\"" + p.text + "\"" : "$" + p.text;
}

// ---------------------------------------------------------------------------
// The verdicts of the status, address and URL filters, read again from the values as
// they were recorded: addresses by the C library's inet_pton, texts by folding copies.

// Within one category: a matching exclusive value rejects; else an inclusive value
// must match, if there is one.
template <typename Filter, typename Matches>
bool category_verdict(const Filter* entries, int32_t count, Matches matches)
{
    bool any_inclusive = false;
    bool inclusive_matched = false;
    for (int32_t i = 0; i < count; i++) {
        bool matched = matches(entries[i]);
        if (entries[i].exclusive && matched)
            return false;
        if (!entries[i].exclusive) {
            any_inclusive = true;
            inclusive_matched = inclusive_matched || matched;
        }
    }
    return !any_inclusive || inclusive_matched;
}

std::string folded(std::string_view text)
{
    std::string out(text);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return out;
}

bool holds_text(std::string_view field, std::string_view value)
{
    return contains(folded(field), folded(value));
}

// The 16 bytes of an address, an IPv4 one as ::ffff:a.b.c.d; false for anything else.
bool address_bytes(std::string_view text, unsigned char (&bytes)[16])
{
    if (contains(text, std::string_view("\0", 1)))
        return false;
    std::string copy(text);
    unsigned char v4[4];
    if (inet_pton(AF_INET, copy.c_str(), v4) == 1) {
        memset(bytes, 0, 10);
        bytes[10] = 0xff;
        bytes[11] = 0xff;
        memcpy(bytes + 12, v4, 4);
        return true;
    }
    return inet_pton(AF_INET6, copy.c_str(), bytes) == 1;
}

// An address value's network, when it names one: a whole address (all 128 bits), or
// an address, '/' and a prefix length. Anything else is text.
struct ValueNetwork {
    bool is_network = false;
    unsigned char bytes[16] = {};
    int bits = 128;
};

ValueNetwork value_network(std::string_view value)
{
    ValueNetwork network;
    size_t slash = value.find('/');
    if (slash == std::string_view::npos) {
        network.is_network = address_bytes(value, network.bytes);
        return network;
    }
    std::string_view length = value.substr(slash + 1);
    if (length.empty() || length.size() > 3 || length.find_first_not_of("0123456789") != std::string_view::npos ||
        !address_bytes(value.substr(0, slash), network.bytes))
        return network;
    bool v4 = value.substr(0, slash).find(':') == std::string_view::npos;
    int bits = std::stoi(std::string(length));
    if (bits > (v4 ? 32 : 128))
        return network;
    network.is_network = true;
    network.bits = v4 ? 96 + bits : bits;
    return network;
}

bool in_network(const unsigned char (&address)[16], const ValueNetwork& network)
{
    for (int bit = 0; bit < network.bits; bit++) {
        int mask = 0x80 >> (bit % 8);
        if ((address[bit / 8] & mask) != (network.bytes[bit / 8] & mask))
            return false;
    }
    return true;
}

bool address_matches(std::string_view field, std::string_view value)
{
    ValueNetwork network = value_network(value);
    if (!network.is_network)
        return holds_text(field, value);
    unsigned char address[16];
    return address_bytes(field, address) && in_network(address, network);
}

// The forwarded-for field: a network value matches any of its comma-separated items.
bool forwarded_matches(std::string_view field, std::string_view value)
{
    ValueNetwork network = value_network(value);
    if (!network.is_network)
        return holds_text(field, value);
    std::string rest(field);
    for (;;) {
        size_t comma = rest.find(',');
        std::string item = rest.substr(0, comma);
        size_t first = item.find_first_not_of(" \t");
        size_t last = item.find_last_not_of(" \t");
        unsigned char address[16];
        if (first != std::string::npos && address_bytes(item.substr(first, last - first + 1), address) &&
            in_network(address, network))
            return true;
        if (comma == std::string::npos)
            return false;
        rest = rest.substr(comma + 1);
    }
}

std::string percent_decoded(std::string_view text)
{
    std::string out;
    for (size_t i = 0; i < text.size(); i++) {
        if (text[i] == '%' && i + 2 < text.size() && isxdigit(static_cast<unsigned char>(text[i + 1])) &&
            isxdigit(static_cast<unsigned char>(text[i + 2]))) {
            out += static_cast<char>(std::stoi(std::string(text.substr(i + 1, 2)), nullptr, 16));
            i += 2;
        } else {
            out += text[i];
        }
    }
    return out;
}

bool url_value_matches(std::string_view url, std::string_view value)
{
    return holds_text(url, value) || holds_text(percent_decoded(url), value);
}

// How the reference reads a text field: its own choice of the line's field and of the
// plain rule for it, whatever the filter's table says.
bool text_field_verdict(const ParsedLine& fields, TextField field, std::string_view value)
{
    switch (field) {
    case FIELD_METHOD:
        return holds_text(fields.method, value);
    case FIELD_IP:
        return address_matches(fields.ip_address, value);
    case FIELD_USER_AGENT:
        return holds_text(fields.user_agent, value);
    case FIELD_URL:
        return url_value_matches(fields.url_path, value);
    case FIELD_REFERRER:
        return holds_text(fields.referrer, value);
    case FIELD_REMOTE_USER:
        return holds_text(fields.remote_user, value);
    case FIELD_FORWARDED_FOR:
        return forwarded_matches(fields.forwarded_for, value);
    }
    return false;  // a field the reference does not know selects nothing, which the tests see
}

// The categories on the format's variables, each judged by the variable's value as
// read, found by name; a line without the variable has no value to hold a text.
bool named_passes(const std::vector<reference_format::Variable>& variables)
{
    for (const NamedFilter& category : filters.named) {
        const reference_format::Variable* found = nullptr;
        for (const reference_format::Variable& variable : variables)
            if (variable.name == category.name)
                found = &variable;
        if (!category_verdict(category.values.data(), static_cast<int32_t>(category.values.size()),
                              [&](const TextFilter& entry) {
                                  return found != nullptr && holds_text(found->value.substr(0, 1023), entry.value);
                              }))
            return false;
    }
    return true;
}

bool passes_filters(const ParsedLine& fields, const std::vector<reference_format::Variable>& variables)
{
    if (!named_passes(variables))
        return false;
    if (!category_verdict(filters.status.data(), static_cast<int32_t>(filters.status.size()),
                          [&](const StatusFilter& entry) {
                              return entry.code <= fields.status_code && fields.status_code <= entry.last;
                          }) ||
        !time_matches(fields.time))
        return false;
    for (const TextFieldRow& row : TEXT_FIELD_ROWS) {
        const std::vector<TextFilter>& entries = filters.text[row.field];
        if (!category_verdict(entries.data(), static_cast<int32_t>(entries.size()), [&](const TextFilter& entry) {
                return text_field_verdict(fields, row.field, entry.value);
            }))
            return false;
    }
    return true;
}

std::string local_time_now()
{
    time_t now = time(nullptr);
    struct tm local;
    char text[32];
    if (localtime_r(&now, &local) == nullptr || strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &local) == 0)
        return "UNKNOWN";
    return text;
}

void append_field(std::string& rows, std::string_view field)
{
    rows += ',';
    rows += reference_csv_field(field);
}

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
    std::string path;    // as given, for its messages
    std::string source;  // the path as stored for its rows
    int64_t count = 0;
    int64_t lines = 0;  // lines seen, the current one included
    bool cut_short = false;
    int64_t skipped = 0;        // -k: lines that did not parse
    int64_t first_skipped = 0;  // their first, counted from 1
    uint64_t nul_bytes = 0;     // at the start of lines
};

void store(Pass& pass, FileLoad& load, const ParsedLine& fields,
           const std::vector<reference_format::Variable>& variables)
{
    pass.entries += 1;
    load.count += 1;
    if (!passes_filters(fields, variables))
        return;
    pass.passing += 1;
    if (pass.exporting)
        append_row(pass.rows, fields, load.source);
}

void end_with_format_error(Pass& pass, const FileLoad& load, ParseOutcome outcome, std::string_view line, int mismatch)
{
    if (outcome == PARSE_FORMAT_MISMATCH) {
        pass.out += "ERROR: Unerwartetes Log-Format. Die Zeile passt nicht zu --format.\n";
        pass.out += "Der Fehler ist bei " + place_in_format(pass.format, mismatch) + " aufgetreten.\n";
    } else {
        pass.out += "ERROR: Unerwartetes Log-Format. Lediglich mit standard-nginx-accesslog kompatibel.\n";
        pass.out += format_error_detail(outcome);
    }
    pass.out += "Logeintrag: ";
    if (line.size() > ECHO_BYTES) {
        pass.out += line.substr(0, ECHO_BYTES);
        pass.out += "…\n";
    } else {
        pass.out += line;
    }
    pass.out += "\n";
    say(pass.out, "INFO: Zeile %llu von '%s'; mit -k werden Zeilen, die nicht gelesen werden können, übersprungen\n",
        as_ull(load.lines), load.path.c_str());
    if (!pass.format_given && outcome != PARSE_LINE_TOO_LONG)
        pass.out += "INFO: Anderes log_format? --format='<Text aus nginx.conf>' liest es\n";
    if (pass.verbose)
        pass.out += "DEBUG: Programmende. Speicher wird freigegeben und mit NULL überschrieben.\n";
    say_release(pass);
    pass.ended = true;
}

// A line that does not parse: with -k it is passed over and counted, else the run ends.
void take_bad_line(Pass& pass, FileLoad& load, ParseOutcome outcome, std::string_view line, int mismatch = LINE_MATCHES)
{
    if (!pass.keep_going) {
        end_with_format_error(pass, load, outcome, line, mismatch);
        return;
    }
    load.skipped += 1;
    if (load.first_skipped == 0)
        load.first_skipped = load.lines;
}

// Whether the user agent the parser found has its closing quote in the line.
bool agent_closes(std::string_view line, const ParsedLine& fields)
{
    size_t agent = static_cast<size_t>(fields.user_agent.data() - line.data());
    return line.find('"', agent) != std::string_view::npos;
}

// A file's last line without a line break is what a cut write leaves when its user
// agent never closed, or when it does not parse after other lines; alone in its file a
// line that does not parse proves no cut and is a bad line like any other.
void take_line(Pass& pass, FileLoad& load, const Line& line)
{
    load.lines += 1;
    load.nul_bytes += line.nuls;
    check_growth(pass);
    if (line.nuls > 0 && (line.text.empty() || line.text == "\n"))
        return;  // a line of NUL bytes only
    if (line.too_long) {
        take_bad_line(pass, load, PARSE_LINE_TOO_LONG, line.text);
        return;
    }
    ParsedLine fields;
    int mismatch = LINE_MATCHES;
    std::vector<reference_format::Variable> variables;
    ParseOutcome outcome = pass.by_format
                               ? reference_format::read_columns(pass.format, line.text, fields, mismatch, &variables)
                               : reference_parse_line(line.text, fields);
    if (!line.terminated) {
        // Only a combined line shows its cut in the agent's missing quote.
        bool cut = outcome == PARSE_OK ? !pass.by_format && !agent_closes(line.text, fields) : load.lines > 1;
        if (cut) {
            load.cut_short = true;
            return;
        }
    }
    if (outcome != PARSE_OK)
        take_bad_line(pass, load, outcome, line.text, mismatch);
    else
        store(pass, load, fields, variables);
}

// ---------------------------------------------------------------------------
// Files.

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

// How a file's reading ended, beside what its lines came to.
struct FileEnd {
    ReadResult result;
    uint64_t size_at_open = 0;  // a plain regular file's; 0: none to go by
    uint64_t bytes_read = 0;
};

bool truncated(const FileEnd& end)
{
    return end.result.kind == ReadResult::READ_OK && end.size_at_open > 0 && end.bytes_read < end.size_at_open;
}

// The lines after a file's last line, in their order. True when the file was read to
// its end and nothing of it was passed over.
bool say_file_end(Pass& pass, const FileEnd& end, const FileLoad& load)
{
    const char* p = load.path.c_str();
    const ReadResult& result = end.result;
    if (result.trailing_bytes)
        say(pass.out, "WARNING: Ignoriere Daten nach dem Ende des %s-Datenstroms in '%s'\n", format_word(result.format),
            p);
    if (result.kind == ReadResult::READ_FAILED)
        say(pass.out, "ERROR: Fehler beim Lesen der Datei '%s': %s\n", p, strerror(result.detail));
    if (result.kind == ReadResult::STREAM_FAILED) {
        std::string why = decompress_reason(result.format, result.detail);
        if (result.format == FORMAT_GZIP)
            say(pass.out, "ERROR: Kann Datei '%s' nicht vollständig dekomprimieren: %s!\n", p, why.c_str());
        else
            say(pass.out, "ERROR: Kann Datei '%s' nicht vollständig dekomprimieren (%s): %s!\n", p,
                format_word(result.format), why.c_str());
    }
    if (truncated(end))
        say(pass.out, "WARNING: '%s' wurde während des Lesens gekürzt (%llu von %llu Bytes gelesen)\n", p,
            static_cast<unsigned long long>(end.bytes_read), static_cast<unsigned long long>(end.size_at_open));
    if (load.cut_short)
        say(pass.out, "WARNING: Letzte Zeile von '%s' ist unvollständig (kein Zeilenende) und wird übersprungen\n", p);
    if (load.skipped > 0)
        say(pass.out, "WARNING: %llu Zeilen von '%s' übersprungen (erste: Zeile %llu)\n", as_ull(load.skipped), p,
            as_ull(load.first_skipped));
    if (load.nul_bytes > 0)
        say(pass.out, "WARNING: %llu NUL-Bytes in '%s' übersprungen (Datei beschädigt?)\n",
            static_cast<unsigned long long>(load.nul_bytes), p);
    say(pass.out, "%s %lld Einträge aus dieser Datei geladen.\n", result.format == FORMAT_NONE ? "  ->" : " ->",
        static_cast<long long>(load.count));
    return result.kind == ReadResult::READ_OK && !truncated(end) && !load.cut_short && load.skipped == 0 &&
           load.nul_bytes == 0;
}

// True when the file was read to its end without a fault and nothing of it was passed
// over.
bool load_file(Pass& pass, const std::string& path, bool named_gzip)
{
    ReadResult opened;
    ByteSourcePtr source = open_byte_source(on_disk(pass, path).c_str(), named_gzip, opened);
    if (source == nullptr) {
        say(pass.out, "ERROR: Kann Datei '%s' nicht öffnen!\n", path.c_str());
        return false;
    }
    pass.files_opened++;
    say(pass.out, opened.format == FORMAT_NONE ? "INFO: Lade Datei: %s\n" : "INFO: Dekomprimiere Datei: %s\n",
        path.c_str());
    FileEnd end;
    end.size_at_open = byte_source_fixed_size(*source);
    FileLoad load{path, path.substr(0, SOURCE_PATH_KEPT)};
    ByteReader in{*source};
    Line line;
    while (read_line(in, line)) {
        take_line(pass, load, line);
        if (pass.ended)
            return false;
    }
    end.result = byte_source_result(*source);
    end.bytes_read = byte_source_position(*source);
    return say_file_end(pass, end, load);
}

// ---------------------------------------------------------------------------
// Directories and sources.

bool is_log_name(std::string_view name)
{
    if (name.empty() || name[0] == '.')
        return false;
    bool log_like =
        contains(name, ".log") || contains(name, "access") || contains(name, "combined") || contains(name, "redirect");
    return log_like && !contains(name, "error") && !contains(name, ".gz");
}

bool is_compressed_name(std::string_view name)
{
    return contains(name, ".gz") || contains(name, ".xz") || contains(name, ".zst") || contains(name, ".bz2");
}

bool is_regular(const std::string& path)
{
    struct stat status;
    return stat(path.c_str(), &status) == 0 && S_ISREG(status.st_mode);
}

bool is_directory(const std::string& path)
{
    struct stat status;
    return stat(path.c_str(), &status) == 0 && S_ISDIR(status.st_mode);
}

// The first line of a file, up to its line break or its end; empty when it cannot be
// read.
std::string first_line(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::string line;
    std::getline(in, line);
    return line;
}

// A regular file not read as gzip by its name whose first line is the header of an
// export, plain or extended: the tool's own output, passed over.
bool is_export(const std::string& path)
{
    if (!is_regular(path) || contains(path, ".gz"))
        return false;
    std::string line = first_line(path);
    return line ==
               "datetime,message,timestamp_desc,ip_address,method,url_path,status_code,bytes_sent,user_agent,"
               "parsing_timestamp" ||
           line ==
               "datetime,message,timestamp_desc,ip_address,method,url_path,status_code,bytes_sent,user_agent,"
               "parsing_timestamp,source_file,remote_user,referrer,protocol,forwarded_for";
}

enum EntryKind { DOTS, ERROR_LOG, NO_LOG, HIDDEN, NOT_REGULAR, EXPORT, LOG };

// One entry of a directory, judged when the directory is listed: a log that is gone
// when its turn comes is a file that cannot be opened.
struct Entry {
    std::string name;
    std::string path;
    EntryKind kind;
};

EntryKind judge_entry(const Pass& pass, const std::string& name, const std::string& path)
{
    if (name == "." || name == "..")
        return DOTS;
    if (contains(name, "error"))
        return ERROR_LOG;
    if (!is_log_name(name) && !is_compressed_name(name))
        return name[0] == '.' ? HIDDEN : NO_LOG;
    if (!is_regular(on_disk(pass, path)))
        return NOT_REGULAR;
    return is_export(on_disk(pass, path)) ? EXPORT : LOG;
}

std::vector<Entry> list_directory(const Pass& pass, DIR* directory, const std::string& path)
{
    std::vector<Entry> entries;
    while (const dirent* entry = readdir(directory)) {
        std::string name = entry->d_name;
        std::string joined = path;
        if (!joined.empty() && joined.back() != '/')
            joined += '/';
        joined += name;
        entries.push_back({name, joined, judge_entry(pass, name, joined)});
    }
    return entries;
}

// Whether the entry was a log that was read completely, or no log at all.
bool take_entry(Pass& pass, const Entry& entry)
{
    const char* name = entry.name.c_str();
    switch (entry.kind) {
    case DOTS:
        say(pass.out, "WARNING: Überspringe Datei %s, unerwartete Dateisignatur\n", name);
        return true;
    case ERROR_LOG:
        say(pass.out, "WARNING: Überspringe Datei %s, vermutlich Errorlog\n", name);
        pass.out += "INFO: Error-Logs werden in dieser Version nicht unterstützt.\n";
        return true;
    case NO_LOG:
        if (pass.verbose)
            say(pass.out, "DEBUG: Übergangen: %s (kein Log-Name)\n", name);
        return true;
    case HIDDEN:
        if (pass.verbose)
            say(pass.out, "DEBUG: Übergangen: %s (versteckt)\n", name);
        return true;
    case NOT_REGULAR:
        say(pass.out, "WARNING: Überspringe %s, keine reguläre Datei\n", name);
        return true;
    case EXPORT:
        say(pass.out, "WARNING: Überspringe %s, eigener CSV-Export\n", name);
        return true;
    case LOG:
        break;
    }
    return load_file(pass, entry.path, contains(entry.name, ".gz"));
}

// How a source ended, and whether anything of it could be read: a file that opened, a
// directory listed with no log in it or with a log that opened.
enum SourceEnd { SOURCE_COMPLETE, SOURCE_INCOMPLETE, SOURCE_UNLISTED };
struct SourceLoad {
    SourceEnd end;
    bool read;
};

SourceLoad load_directory(Pass& pass, const std::string& path)
{
    if (pass.verbose) {
        say(pass.out, "DEBUG: Verzeichnis erkannt: %s\n", path.c_str());
        pass.out += "DEBUG: Suche nach .log Dateien...\n";
    }
    DIR* directory = opendir(on_disk(pass, path).c_str());
    if (directory == nullptr) {
        say(pass.out, "ERROR: Kann Verzeichnis '%s' nicht öffnen!\n", path.c_str());
        return {SOURCE_UNLISTED, false};
    }
    std::vector<Entry> entries = list_directory(pass, directory, path);
    closedir(directory);
    bool complete = true;
    int64_t files = 0;
    int64_t opened_before = pass.files_opened;
    for (const Entry& entry : entries) {
        files += entry.kind == LOG;
        complete &= take_entry(pass, entry);
        if (pass.ended)
            return {SOURCE_INCOMPLETE, true};
    }
    if (files > 0) {
        say(pass.out, "INFO: Insgesamt %lld .log Dateien verarbeitet.\n", static_cast<long long>(files));
    } else {
        pass.out += "WARNING: Keine .log Dateien im Verzeichnis gefunden.\n";
        pass.out += "    Tipp: Logs, deren Name weder .log noch access enthält, einzeln angeben: varnotek <Datei>\n";
    }
    return {complete ? SOURCE_COMPLETE : SOURCE_INCOMPLETE, files == 0 || pass.files_opened > opened_before};
}

SourceLoad load_source(Pass& pass, const std::string& path)
{
    if (is_directory(on_disk(pass, path)))
        return load_directory(pass, path);
    if (pass.verbose)
        say(pass.out, "DEBUG: Einzelne Datei erkannt: %s\n", path.c_str());
    if (is_export(on_disk(pass, path))) {
        say(pass.out, "WARNING: Überspringe %s, eigener CSV-Export\n", path.c_str());
        return {SOURCE_COMPLETE, true};
    }
    int64_t opened_before = pass.files_opened;
    bool complete = load_file(pass, path, contains(path, ".gz"));
    return {complete ? SOURCE_COMPLETE : SOURCE_INCOMPLETE, pass.files_opened > opened_before};
}

// Every source in the order given, each as it would load alone; one totals line after
// the last, unless no source could even be listed. True when all were complete;
// `any_read` tells whether any source could be read.
bool load_sources(Pass& pass, const std::vector<std::string>& sources, bool& any_read)
{
    bool complete = true;
    bool listed = false;
    any_read = false;
    for (const std::string& source : sources) {
        SourceLoad load = load_source(pass, source);
        if (pass.ended)
            return false;
        listed |= load.end != SOURCE_UNLISTED;
        complete &= load.end == SOURCE_COMPLETE;
        any_read |= load.read;
    }
    if (!listed)
        return false;
    say(pass.out, "INFO: Erfolgreich %lld Einträge insgesamt geladen.\n", static_cast<long long>(pass.entries));
    if (pass.verbose)
        say(pass.out, "DEBUG: Aktueller Speicherverbrauch: %llu Bytes für %lld Einträge\n",
            static_cast<unsigned long long>(pass.capacity) * RECORD_BYTES, static_cast<long long>(pass.capacity));
    return complete;
}

// ---------------------------------------------------------------------------
// The command line.

void say_help(std::string& out, const std::string& program)
{
    out += "Varnotek (Beleg)\n";
    out += "Nutzung: " + program + " <LOGFILE|VERZEICHNIS>... [Flags]\n\n";
    out += "Flags:\n";
    out += "    -e [Dateiname]              Export zu Timestamp-kompatiblem CSV (Endung .csv wird ergänzt)\n";
    out += "    -f  --[Filterobjekt]        Filtern mit den folgenden Optionen:\n";
    out +=
        "        --status=[HTTP-Statuscode],[Weiterer],[...]  HTTP Status Codes, z.B. 200, 404,301,... oder Klassen "
        "wie 4xx\n";
    out += "        --ip=[ip1],[ip2],[ip3]                       IP-Adressen, Netze (10.0.0.0/8) oder Teiltext\n";
    out += "        --method=[methode1],[...]                    HTTP-Methoden (z.B. GET,POST,...)\n";
    out += "        --useragent=[Freitext1],[...]                Text im User-Agent, z.B. bot, crawler, uptime-kuma\n";
    out += "        --url=[Freitext1],[...]                      Text im URL-Pfad/Payload, auch URL-kodiert\n";
    out +=
        "        --time=[von]..[bis],[...]                    Zeitraum in UTC, z.B. "
        "2024-10-10T02:00..2024-10-10T03:00\n";
    out += "        --referrer=[Freitext1],[...]                 Text im Referrer\n";
    out += "        --user=[Freitext1],[...]                     Text im Benutzerfeld (Basic-Auth)\n";
    out += "        --forwarded=[Freitext1],[...]                Text im X-Forwarded-For-Feld\n";
    out +=
        "        --host=[Freitext1],[...]                     Text einer anderen Variable des --format: $host, "
        "$server_name, ...\n";
    out += "    -v                          Mehr Informationen auf stdout ausgeben\n";
    out += "    -k                          Nicht lesbare Zeilen überspringen statt abzubrechen\n";
    out +=
        "    -x                          Export (mit -e) mit Quelldatei, Benutzer, Referrer, Protokoll und "
        "X-Forwarded-For\n";
    out +=
        "    --format=[log_format]       Log-Format der Quellen wie in nginx.conf (Standard: combined), z.B. "
        "--format='$remote_addr [$time_iso8601] \"$request\" $status'\n";
    out +=
        "                                Namen: combined, main; oder der Rest der log_format-Zeile, z.B. "
        "--format=\"escape=json '{\\\"t\\\":\\\"$time_iso8601\\\",\\\"a\\\":\\\"$remote_addr\\\"}';\"\n";
    out +=
        "                                Jede Variable ohne eigene Spalte ($host, $request_time, $upstream_addr, ...) "
        "ist ein Feld: mit -x eine Spalte\n";
    out +=
        "    --nginx-conf=[nginx.conf]   Logs und ihre Formate aus der nginx-Konfiguration (mit include); ohne "
        "Quelle jedes access_log samt Rotationen\n";
    out +=
        "    --root=[Verzeichnis]        Mit --nginx-conf: absolute Pfade der Konfiguration unter diesem Verzeichnis "
        "(gesicherte Kopie eines Hosts)\n";
    out +=
        "    -r                          Bericht der passenden Einträge: Clients, URL-Pfade, User-Agents, "
        "Statuscodes, Methoden, Einträge pro Stunde\n";
    out += "    --top=[N]                   Zeilen je Tabelle des Berichts (1 bis 1000, Standard: 10)\n";
    out += "    --report=html:[Datei]       Bericht als HTML-Seite schreiben (mehrfach möglich)\n";
    out += "    --report=json:[Datei]       Bericht als JSON-Datei schreiben (mehrfach möglich)\n";
    out += "    -h                          Diese Hilfe anzeigen\n";
    out += "    --help                      Wie -h\n";
    out += "    --version                   Versionsnummer ausgeben\n";
    out +=
        "Quellen: jedes Argument ohne führendes '-' außer dem Namen nach -e, an jeder Stelle, in dieser Reihenfolge.\n";
    out += "Filter Syntaxhinweis: !Wert nutzen, um einen exklusiven Filter zu nutzen.\n";
    out += "Bericht mit -r, z.B. varnotek samples/nginx/access.log -r --top=1 (gekürzt):\n";
    out += "  Clients (Top 1 von 5)\n";
    out += "    Anzahl  Status  Erster Eintrag             Letzter Eintrag            Client\n";
    out += "         2       1  2026-12-22T08:14:02+00:00  2026-12-22T08:14:03+00:00  203.0.113.5\n";
    out += "  Einträge pro Stunde (UTC)\n";
    out += "  2026-12-22 08:00  ##########################################################  7\n";
    out +=
        "Datei-Parsing: Unterstützt NGINX Accesslogs und Redirect-Accesslogs, auch .gz komprimierte rotierte "
        "Logs.\n";
}

void say_version(std::string& out)
{
    out += std::string("varnotek ") + VARNOTEK_VERSION + "\n";
}

// A number of 1 to 4 digits and nothing else, from 1 to THREADS_MAX.
bool is_thread_setting(std::string_view text)
{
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
    return testing_util::capture_stdout(call);
}

constexpr size_t EXPORT_NAME_KEPT = 89;  // characters of a name given with -e

// The command line, one argument after another. Only the filter values are judged by
// the tool's filter parser (what a filter means is not this run's business); which
// arguments are sources, options, filters or refused is decided here.
Request read_command_line(Pass& pass, const std::vector<std::string>& argv)
{
    Request request;
    bool in_filters = false;  // after -f, up to the first argument without "--"
    int32_t unknown = 0;
    int32_t was_terminal = stdout_is_terminal;
    stdout_is_terminal = 0;
    for (size_t i = 1; i < argv.size(); i++) {
        const std::string& a = argv[i];
        if (in_filters && a.starts_with("--") && !a.starts_with("--format=")) {
            pass.out += printed_by([&] { parse_filter_argument(a.c_str()); });
            continue;
        }
        in_filters = false;
        if (a.empty() || a[0] != '-') {
            request.sources.push_back(a);
        } else if (a == "-e") {
            request.exporting = true;
            if (i + 1 < argv.size() && (argv[i + 1].empty() || argv[i + 1][0] != '-')) {
                request.export_name_given = true;
                request.export_name = argv[++i].substr(0, EXPORT_NAME_KEPT);
            }
        } else if (a == "-f") {
            in_filters = true;
        } else if (a == "-h" || a == "--help") {
            request.help = true;
        } else if (a == "--version") {
            request.version = true;
        } else if (a == "-k") {
            request.keep_going = true;
        } else if (a == "-x") {
            request.extended = true;
        } else if (a.starts_with("--format=")) {
            request.format_given = true;
            request.format_text = a.substr(9);
        } else if (a == "-v") {
            flag_verbose = 1;  // the filter parser's DEBUG lines count from here
        } else {
            say(pass.out, "WARNING: Unbekanntes Argument wird ignoriert: %s\n", a.c_str());
            unknown++;
        }
    }
    stdout_is_terminal = was_terminal;
    if (request.extended && !request.exporting)
        pass.out += "WARNING: -x wirkt nur mit -e (Export)\n";
    request.unknown_refused = unknown > 0;
    request.refused = unknown + filters.rejected_count;
    pass.verbose = flag_verbose != 0;
    return request;
}

// ---------------------------------------------------------------------------
// The export and the run.

// The file a name given or typed stands for: a name ending in .csv, in any case, after
// at least one other character, is the file's name already.
std::string export_file_name(const std::string& name)
{
    std::string end = name.size() > 4 ? name.substr(name.size() - 4) : "";
    for (char& c : end)
        c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    return end == ".csv" ? name : name + ".csv";
}

// Why the export's file could not be made beside `name`, as the system would say; 0
// when it can be made and then renamed over `name`.
int cannot_create(const Pass& pass, const std::string& name)
{
    std::string path = on_disk(pass, name);
    if (is_directory(path))
        return EISDIR;
    size_t slash = path.rfind('/');
    std::string directory = slash == std::string::npos ? "." : path.substr(0, slash + 1);
    struct stat status;
    if (stat(directory.c_str(), &status) != 0)
        return errno;
    if (!S_ISDIR(status.st_mode))
        return ENOTDIR;
    return access(directory.c_str(), W_OK | X_OK) == 0 ? 0 : EACCES;
}

void say_refusals(Pass& pass, int32_t refused)
{
    if (refused > 0)
        say(pass.out,
            "WARNING: %d Angabe(n) nicht angewendet (siehe oben): das Ergebnis ist nicht so gefiltert wie verlangt\n",
            refused);
}

void write_export(Pass& pass, ToolRun& run)
{
    say(pass.out, "\nINFO: Schreibe Datei %s...\n", run.export_name.c_str());
    run.export_written = true;
    run.export_bytes = std::string(CSV_HEADER) + pass.rows;
    say(pass.out, "INFO: Logeinträge erfolgreich als Timesketch-kompatible CSV-Datei nach '%s' exportiert.\n",
        run.export_name.c_str());
    say(pass.out, "INFO: %llu Einträge exportiert.\n", as_ull(pass.passing));
}

void run_after_banner(const std::vector<std::string>& argv, Pass& pass, ToolRun& run)
{
    if (const char* setting = getenv("VARNOTEK_THREADS"); setting != nullptr && !is_thread_setting(setting))
        say(pass.out, "WARNING: Ungültiger Wert für VARNOTEK_THREADS: %s, verwende %d Threads\n", setting,
            default_threads());
    // A filter may name a variable of the format given anywhere on the command line.
    for (const std::string& a : argv)
        if (a.starts_with("--format=")) {
            reference_format::Format format;
            std::string text = a.substr(9);
            std::vector<std::string> names;
            if (text != "combined" && text != "main" && reference_format::compile(text, format).refusal == FORMAT_OK)
                for (const reference_format::Piece& piece : format.pieces)
                    if (piece.kind != ELEMENT_LITERAL &&
                        std::find(names.begin(), names.end(), piece.text) == names.end())
                        names.push_back(piece.text);
            set_filter_variables(names);
        }
    Request request = read_command_line(pass, argv);
    run.status = 1;
    if (request.help) {
        say_help(pass.out, argv[0]);
        return;
    }
    if (request.version) {
        say_version(pass.out);
        run.status = request.refused == 0 ? 0 : 1;
        return;
    }
    pass.format_given = request.format_given;
    if (request.format_given && request.format_text != "combined" && request.format_text != "main") {
        FormatVerdict verdict = reference_format::compile(request.format_text, pass.format);
        if (verdict.refusal != FORMAT_OK) {
            say(pass.out, "ERROR: Ungültiges Log-Format (--format): %s\n", describe_format_refusal(verdict).c_str());
            say_release(pass);
            return;
        }
        pass.by_format = true;
    }
    // A refused argument may be the path that was meant: nothing is read in its place.
    if (request.sources.empty() && request.unknown_refused) {
        pass.out += "ERROR: Keine Quelle angegeben und Argumente nicht verstanden; nichts gelesen\n";
        say_release(pass);
        return;
    }
    if (request.sources.empty())
        request.sources.push_back(DEFAULT_PATH);
    // An export that will be written; with a refusal there is none, whatever else.
    bool writing = request.exporting && request.refused == 0;
    if (request.export_name_given)
        run.export_name = export_file_name(request.export_name);
    if (writing && request.export_name_given) {
        if (int why = cannot_create(pass, run.export_name); why != 0) {
            say(pass.out, "ERROR: Kann Datei '%s' nicht erstellen: %s\n", run.export_name.c_str(), strerror(why));
            say_release(pass);
            return;
        }
    }
    pass.exporting = writing;
    pass.keep_going = request.keep_going;
    bool any_read = false;
    bool complete = load_sources(pass, request.sources, any_read);
    if (pass.ended)
        return;
    if (!request.exporting) {
        say_refusals(pass, request.refused);
        say(pass.out, "Geladen: %lld Einträge, %lld entsprechen den Filtern. Nutzen Sie -e zum Exportieren.\n",
            static_cast<long long>(pass.entries), static_cast<long long>(pass.passing));
    } else if (request.refused > 0) {
        say_refusals(pass, request.refused);
        pass.out += "ERROR: Export nicht geschrieben, da Angaben nicht angewendet wurden\n";
        complete = false;
    } else if (!any_read) {
        pass.out += "ERROR: Export nicht geschrieben, da keine Quelle gelesen werden konnte\n";
        complete = false;
    } else if (!request.export_name_given) {
        run.supported = false;
        run.unsupported = "the export name prompt";
        return;
    } else if (request.extended) {
        run.supported = false;
        run.unsupported = "the extended export (-x)";
        return;
    } else {
        write_export(pass, run);
    }
    say_release(pass);
    run.status = complete && request.refused == 0 ? 0 : 1;
}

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
    if (argv.size() == 2 && argv[1] == "--version") {
        say_version(run.out);
        return run;
    }
    clear_filters();
    flag_verbose = 0;
    Pass pass;
    pass.cwd = cwd;
    pass.out = "\nVARNOTEK\n";
    run_after_banner(argv, pass, run);
    clear_filters();
    flag_verbose = 0;
    if (!run.supported) {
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
    out.append(csv, start, std::string::npos);
    return out;
}

}  // namespace reference
