#include "entry_table.hpp"

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <functional>
#include <limits>
#include <memory>
#include <vector>

LogEntry* all_entries = nullptr;
int32_t max_entries = 0;
int32_t total_entries = 0;
int32_t flag_verbose = 0;

// ---------------------------------------------------------------------------
// Text storage: the bytes of the long fields, in large blocks that never move, so a
// view handed out stays valid until cleanup_memory. User agents and addresses repeat
// across a log, so they are stored once per distinct value.

namespace {

constexpr size_t TEXT_BLOCK_SIZE = size_t{4} << 20;

struct TextStorage {
    std::vector<std::unique_ptr<char[]>> blocks;
    char* next = nullptr;
    size_t left = 0;
};
TextStorage text_storage;

char* reserve_text(size_t size)
{
    if (size > text_storage.left) {
        size_t block = size > TEXT_BLOCK_SIZE ? size : TEXT_BLOCK_SIZE;
        text_storage.blocks.push_back(std::make_unique_for_overwrite<char[]>(block));
        text_storage.next = text_storage.blocks.back().get();
        text_storage.left = block;
    }
    char* at = text_storage.next;
    text_storage.next += size;
    text_storage.left -= size;
    return at;
}

std::string_view store_text(std::string_view text)
{
    if (text.empty())
        return {};
    char* at = reserve_text(text.size());
    memcpy(at, text.data(), text.size());
    return {at, text.size()};
}

const char* store_c_text(std::string_view text)
{
    char* at = reserve_text(text.size() + 1);
    if (!text.empty())
        memcpy(at, text.data(), text.size());
    at[text.size()] = '\0';
    return at;
}

// Open addressing with linear probing; the slots hold views into the text storage.
struct InternSlot {
    size_t hash;
    std::string_view text;
    bool used;
};
struct InternTable {
    std::vector<InternSlot> slots;  // size is a power of two
    size_t used = 0;
};
InternTable interned;

void grow_intern_table()
{
    std::vector<InternSlot> old = std::move(interned.slots);
    interned.slots.assign(old.empty() ? 4096 : old.size() * 2, InternSlot{});
    size_t mask = interned.slots.size() - 1;
    for (const InternSlot& slot : old) {
        if (!slot.used)
            continue;
        size_t i = slot.hash & mask;
        while (interned.slots[i].used)
            i = (i + 1) & mask;
        interned.slots[i] = slot;
    }
}

std::string_view intern_text(std::string_view text)
{
    if (text.empty())
        return {};
    if ((interned.used + 1) * 2 > interned.slots.size())
        grow_intern_table();
    size_t hash = std::hash<std::string_view>{}(text);
    size_t mask = interned.slots.size() - 1;
    size_t i = hash & mask;
    while (interned.slots[i].used) {
        if (interned.slots[i].hash == hash && interned.slots[i].text == text)
            return interned.slots[i].text;
        i = (i + 1) & mask;
    }
    interned.slots[i] = InternSlot{hash, store_text(text), true};
    interned.used += 1;
    return interned.slots[i].text;
}

void release_text_storage()
{
    text_storage = TextStorage{};
    interned = InternTable{};
}

// The local-time text is the same for every line parsed within one second, so it is
// formatted and stored once per second, not once per line.
struct TimestampCache {
    time_t second = -1;
    const char* text = nullptr;
};
TimestampCache timestamp_cache;

const char* current_parsing_timestamp()
{
    time_t now = time(nullptr);
    if (timestamp_cache.text == nullptr || now != timestamp_cache.second) {
        char buffer[PARSING_TIMESTAMP_SIZE];
        get_current_timestamp(buffer, sizeof buffer);
        timestamp_cache.second = now;
        timestamp_cache.text = store_c_text(buffer);
    }
    return timestamp_cache.text;
}

unsigned long table_bytes(int32_t capacity)
{
    return static_cast<unsigned long>(capacity) * sizeof(LogEntry);
}

}  // namespace

const char* store_source_path(std::string_view path)
{
    return store_c_text(path.substr(0, SOURCE_FILE_MAX));
}

// ---------------------------------------------------------------------------
// The table.

void allocate_initial_memory()
{
    max_entries = INITIAL_ENTRIES;
    all_entries = static_cast<LogEntry*>(malloc(table_bytes(max_entries)));
    if (all_entries == nullptr) {
        printf("ERROR: Konnte %d Einträge nicht allozieren, ..\n", max_entries);
        printf("ERROR: %lu Bytes\n", table_bytes(max_entries));
        exit(1);
    }
    if (flag_verbose)
        printf("DEBUG: Speicher erfolgreich alloziert für %d Log-Einträge (%lu Bytes)\n",
               max_entries, table_bytes(max_entries));
}

void mem_expand_dynamically()
{
    if (total_entries < max_entries)
        return;
    int32_t old = max_entries;
    double grown = static_cast<double>(old) * GROWTH_FACTOR;
    max_entries = grown >= static_cast<double>(INT32_MAX) ? INT32_MAX : static_cast<int32_t>(grown);
    if (flag_verbose)
        printf("DEBUG: Dynamische Speichererweiterung von %d auf %d Einträge um Faktor %f\n",
               old, max_entries, GROWTH_FACTOR);
    void* grown_table = max_entries > old ? realloc(all_entries, table_bytes(max_entries)) : nullptr;
    if (grown_table == nullptr) {
        printf("ERROR: Speicher konnte nicht auf %d Einträge erweitert werden, ..\n", max_entries);
        printf("ERROR: Benötigter Speicher: %lu Bytes\n", table_bytes(max_entries));
        cleanup_and_exit();
    }
    all_entries = static_cast<LogEntry*>(grown_table);
    if (flag_verbose)
        printf("DEBUG: Speicher erfolgreich erweitert auf %lu Bytes\n", table_bytes(max_entries));
}

void cleanup_memory()
{
    if (all_entries != nullptr) {
        printf("\nDEBUG: %lu Bytes Speicher werden freigegeben\n", table_bytes(max_entries));
        free(all_entries);
        all_entries = nullptr;
    }
    release_text_storage();
    timestamp_cache = TimestampCache{};
    max_entries = 0;
    total_entries = 0;
}

void cleanup_and_exit()
{
    if (flag_verbose)
        printf("DEBUG: Programmende. Speicher wird freigegeben und mit NULL überschrieben.\n");
    cleanup_memory();
    exit(1);
}

// ---------------------------------------------------------------------------
// Text helpers.

int32_t is_space(char c)
{
    return c == ' ' || c == '\t';
}

std::string_view skip_spaces(std::string_view text)
{
    size_t i = 0;
    while (i < text.size() && is_space(text[i]))
        i++;
    return text.substr(i);
}

size_t copy_until_space(char* dst, std::string_view src, size_t len)
{
    size_t n = 0;
    while (n + 1 < len && n < src.size() && src[n] != ' ') {
        dst[n] = src[n];
        n++;
    }
    dst[n] = '\0';
    return n;
}

int32_t starts_with(std::string_view text, std::string_view prefix)
{
    return text.substr(0, prefix.size()) == prefix;
}

int32_t month_name_to_number(std::string_view name)
{
    static constexpr std::string_view months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                  "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    std::string_view head = name.substr(0, 3);
    for (int32_t i = 0; i < 12; i++)
        if (head == months[i])
            return i + 1;
    return 1;
}

void get_current_timestamp(char* buffer, size_t size)
{
    time_t now = time(nullptr);
    struct tm local;
    if (localtime_r(&now, &local) == nullptr || strftime(buffer, size, "%Y-%m-%d %H:%M:%S", &local) == 0)
        snprintf(buffer, size, "UNKNOWN");
}

// ---------------------------------------------------------------------------
// The line parser. The shape it reads, nginx's combined format:
//
//   203.0.113.5 - - [10/Oct/2024:13:55:36 +0000] "GET /index.html HTTP/1.1" 200 612 "-" "curl/8.0"
//   address     ident user [time zone]          "method target protocol"  status bytes "referrer" "agent"
//
// A request that is not "word target protocol" with a word of letters (TLS handshake
// bytes, "-", "") is kept whole as the target of method ATYPICAL. Missing numbers read
// as 0; only a missing '[' or opening quote is a format error.

namespace {

// The rest after the token at the front (up to a ' ') and the blanks after it.
std::string_view skip_token(std::string_view text)
{
    size_t end = text.find(' ');
    return skip_spaces(end == std::string_view::npos ? std::string_view{} : text.substr(end));
}

// The rest from the first '"' on (empty when there is none).
std::string_view pass_quoted_rest(std::string_view text)
{
    size_t quote = text.find('"');
    return quote == std::string_view::npos ? std::string_view{} : text.substr(quote);
}

std::string_view skip_char(std::string_view text, char c)
{
    if (!text.empty() && text[0] == c)
        text.remove_prefix(1);
    return text;
}

// Reads a run of digits into value, saturating at the type's maximum.
template <typename Int>
std::string_view read_number(std::string_view text, Int& value)
{
    constexpr Int max = std::numeric_limits<Int>::max();
    value = 0;
    size_t i = 0;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; i++) {
        Int digit = text[i] - '0';
        value = (value > (max - digit) / 10) ? max : value * 10 + digit;
    }
    return text.substr(i);
}

bool is_letter(char c)
{
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

bool is_method_word(std::string_view word)
{
    if (word.empty() || word.size() > METHOD_MAX)
        return false;
    for (char c : word)
        if (!is_letter(c))
            return false;
    return true;
}

// "+HHMM" or "-HHMM" at the front of the zone text, in minutes; 0 if it is not that.
int32_t read_zone_offset(std::string_view zone)
{
    zone = skip_spaces(zone);
    if (zone.size() < 5 || (zone[0] != '+' && zone[0] != '-'))
        return 0;
    int32_t digits[4];
    for (int i = 0; i < 4; i++) {
        char c = zone[1 + i];
        if (c < '0' || c > '9')
            return 0;
        digits[i] = c - '0';
    }
    if (zone.size() > 5 && zone[5] >= '0' && zone[5] <= '9')
        return 0;
    int32_t hours = digits[0] * 10 + digits[1];
    int32_t minutes = digits[2] * 10 + digits[3];
    if (hours > 23 || minutes > 59)
        return 0;
    int32_t offset = hours * 60 + minutes;
    return zone[0] == '-' ? -offset : offset;
}

// nginx logs $remote_user unescaped, so a user name may hold blanks and brackets. The
// request's opening quote cannot be part of it, so the time starts at the last '['
// before the first '"'. Without any quote the user field is taken as one token.
std::string_view find_time_field(std::string_view rest)
{
    size_t quote = rest.find('"');
    if (quote != std::string_view::npos) {
        size_t bracket = rest.substr(0, quote).rfind('[');
        if (bracket != std::string_view::npos)
            return rest.substr(bracket);
    }
    return skip_token(rest);
}

std::string_view read_time(std::string_view rest, LogTime& time)
{
    rest = read_number(rest, time.day);
    rest = skip_char(rest, '/');
    size_t month_length = 0;
    while (month_length < 3 && month_length < rest.size() && rest[month_length] != '/')
        month_length++;
    time.month = month_name_to_number(rest.substr(0, month_length));
    rest = skip_char(rest.substr(month_length), '/');
    rest = skip_char(read_number(rest, time.year), ':');
    rest = skip_char(read_number(rest, time.hour), ':');
    rest = skip_char(read_number(rest, time.minute), ':');
    rest = read_number(rest, time.second);
    size_t close = rest.find(']');
    time.utc_offset_minutes = read_zone_offset(rest.substr(0, close));
    rest = close == std::string_view::npos ? std::string_view{} : rest.substr(close + 1);
    return skip_spaces(rest);
}

// rest starts just after the request's opening quote; returns the rest after the
// request's closing quote (or the end of the line).
std::string_view read_request(std::string_view rest, ParsedLine& out)
{
    size_t word = std::min(rest.find(' '), rest.size());
    if (is_method_word(rest.substr(0, word))) {
        out.method = rest.substr(0, word);
        rest = skip_token(rest);
        size_t n = 0;
        size_t limit = std::min(rest.size(), URL_PATH_MAX);
        while (n < limit && rest[n] != ' ' && rest[n] != '"')
            n++;
        out.url_path = rest.substr(0, n);
        rest = rest.substr(n);
    } else {
        out.method = "ATYPICAL";
        size_t n = std::min({rest.find('"'), rest.size(), URL_PATH_MAX});
        out.url_path = rest.substr(0, n);
    }
    return skip_spaces(skip_char(pass_quoted_rest(rest), '"'));
}

}  // namespace

ParseOutcome parse_line_fields(std::string_view line, ParsedLine& out)
{
    std::string_view rest = skip_spaces(line);
    out.ip_address = rest.substr(0, std::min({rest.find(' '), rest.size(), IP_ADDRESS_MAX}));
    rest = skip_token(skip_token(rest));
    rest = find_time_field(rest);
    if (rest.empty() || rest[0] != '[')
        return PARSE_TIMESTAMP_ERROR;
    rest = read_time(rest.substr(1), out.time);

    if (rest.empty() || rest[0] != '"')
        return PARSE_METHOD_ERROR;
    rest = read_request(rest.substr(1), out);

    rest = skip_spaces(read_number(rest, out.status_code));
    rest = skip_spaces(read_number(rest, out.bytes_sent));

    if (rest.empty() || rest[0] != '"')
        return PARSE_REFERRER_ERROR;
    rest = skip_spaces(skip_char(pass_quoted_rest(rest.substr(1)), '"'));

    if (rest.empty() || rest[0] != '"')
        return PARSE_USER_AGENT_ERROR;
    rest.remove_prefix(1);
    out.user_agent = rest.substr(0, std::min({rest.find('"'), rest.size(), USER_AGENT_MAX}));
    return PARSE_OK;
}

namespace {

constexpr const char FORMAT_ERROR_HEAD[] =
    "ERROR: Unerwartetes Log-Format. Lediglich mit standard-nginx-accesslog kompatibel.\n";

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
    case PARSE_OK:
        break;
    }
    return "";
}

[[noreturn]] void report_format_error(ParseOutcome outcome, std::string_view line)
{
    fputs(FORMAT_ERROR_HEAD, stdout);
    fputs(format_error_detail(outcome), stdout);
    fputs("Logeintrag: ", stdout);
    fwrite(line.data(), 1, line.size(), stdout);
    fputs("\n", stdout);
    cleanup_and_exit();
}

}  // namespace

int32_t parse_simple_log_line(std::string_view line, int32_t index, const char* source_path)
{
    ParsedLine fields;
    ParseOutcome outcome = parse_line_fields(line, fields);
    if (outcome != PARSE_OK)
        report_format_error(outcome, line);

    LogEntry& entry = all_entries[index];
    entry.ip_address = intern_text(fields.ip_address);
    memcpy(entry.method, fields.method.data(), fields.method.size());
    entry.method[fields.method.size()] = '\0';
    entry.url_path = store_text(fields.url_path);
    entry.status_code = fields.status_code;
    entry.bytes_sent = fields.bytes_sent;
    entry.time = fields.time;
    entry.user_agent = intern_text(fields.user_agent);
    entry.source_file = source_path;
    entry.parsing_timestamp = current_parsing_timestamp();
    return 1;
}
