/*
 * Simulates the capacity of a growing table without holding one, reports load errors and turns
 * parsed fields into records. The figures start at allocate_initial_memory, are raised by
 * check_growth_until and return to zero in cleanup_memory, which print_fatal_end also runs. They
 * live in plain globals without a lock. The text helpers and make_entry touch none of them.
 */
#include "parse/entry_table.hpp"

#include <cstdio>
#include <cstring>
#include <ctime>

#include "common/byte_text.hpp"
#include "common/console.hpp"

int64_t max_entries = 0;
int64_t total_entries = 0;
int32_t flag_verbose = 0;

// ---------------------------------------------------------------------------
// The table's figures.

namespace {

unsigned long long table_bytes(int64_t capacity)
{
    return static_cast<unsigned long long>(capacity) * TABLE_RECORD_BYTES;
}

// The capacity after one growth step: the old times GROWTH_FACTOR, truncated.
int64_t grown_capacity(int64_t old)
{
    // The step must raise the value or check_growth_until would not end: 1000 gives 1100 and 1331
    // gives 1464, but 9 would stay 9, so the starting capacity has to be at least 10.
    return static_cast<int64_t>(static_cast<double>(old) * GROWTH_FACTOR);
}

}  // namespace

void allocate_initial_memory()
{
    max_entries = INITIAL_ENTRIES;
    if (flag_verbose)
        say("DEBUG: Speicher erfolgreich alloziert für %lld Log-Einträge (%llu Bytes)\n",
            static_cast<long long>(max_entries), table_bytes(max_entries));
}

void check_growth_until(int64_t entries_before_last)
{
    while (max_entries > 0 && max_entries <= entries_before_last) {
        int64_t old = max_entries;
        max_entries = grown_capacity(old);
        if (flag_verbose) {
            say("DEBUG: Dynamische Speichererweiterung von %lld auf %lld Einträge um Faktor %f\n",
                static_cast<long long>(old), static_cast<long long>(max_entries), GROWTH_FACTOR);
            say("DEBUG: Speicher erfolgreich erweitert auf %llu Bytes\n", table_bytes(max_entries));
        }
    }
}

void cleanup_memory()
{
    // Not tied to flag_verbose. Zeroing max_entries below makes a second call print nothing.
    if (max_entries > 0)
        say("\nDEBUG: %llu Bytes Speicher werden freigegeben\n", table_bytes(max_entries));
    max_entries = 0;
    total_entries = 0;
}

void print_fatal_end()
{
    if (flag_verbose)
        say("DEBUG: Programmende. Speicher wird freigegeben und mit NULL überschrieben.\n");
    cleanup_memory();
}

void print_memory_exhausted(size_t bytes)
{
    say("ERROR: Kein Speicher für weitere %llu Bytes Logtext!\n", static_cast<unsigned long long>(bytes));
}

// ---------------------------------------------------------------------------
// Text helpers.

int32_t is_space(char c)
{
    return is_blank(c);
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
    // Written as n + 1 < len so that a len of 0 does not wrap around; one byte stays free for the
    // terminator. With len 4, "abcdef" is cut to "abc" and 3 is returned.
    while (n + 1 < len && n < src.size() && src[n] != ' ') {
        dst[n] = src[n];
        n++;
    }
    dst[n] = '\0';
    return n;
}

int32_t starts_with(std::string_view text, std::string_view prefix)
{
    // substr stops at the end of a shorter text, which then compares unequal; an empty prefix
    // matches every text.
    return text.substr(0, prefix.size()) == prefix;
}

int32_t month_name_to_number(std::string_view name)
{
    static constexpr std::string_view months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                  "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    // Only three bytes count, so "Sept" gives 9, while "Ja" and "jan" match nothing and fall back
    // to 1.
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
    // When strftime returns 0, as for a buffer under the 20 bytes a four-digit year needs, the
    // buffer's content is unspecified, so it is overwritten as a whole.
    if (localtime_r(&now, &local) == nullptr || strftime(buffer, size, "%Y-%m-%d %H:%M:%S", &local) == 0)
        snprintf(buffer, size, "UNKNOWN");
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
    case PARSE_LINE_TOO_LONG:
        return "Der Fehler ist beim Prüfen der Zeilenlänge aufgetreten: die Zeile ist länger als 16 MiB.\n";
    case PARSE_USER_AGENT_ERROR:
        return "Der Fehler ist beim Prüfen des User-Agent aufgetreten. Dieser steht innerhalb eines Strings:\n"
               "\"Mozilla/5.0 (compatible; ExampleBot/2.1; +https://www.example.com/bot.html)\"\n";
    case PARSE_OK:
        break;
    }
    // Reached for PARSE_OK and for a value outside the enumeration; the empty text keeps the %s in
    // print_format_error valid.
    return "";
}

}  // namespace

// The line is the attacker's text: on a terminal its control bytes are shown escaped.
void print_format_error(ParseOutcome outcome, std::string_view line)
{
    say("%s%sLogeintrag: ", FORMAT_ERROR_HEAD, format_error_detail(outcome));
    // The cut counts bytes and may fall inside a multi-byte character. It also drops the line's
    // own break, which the "…\n" supplies again.
    if (line.size() > ECHO_BYTES_MAX) {
        print_log_line(line.substr(0, ECHO_BYTES_MAX));
        say("…\n");
    } else {
        print_log_line(line);
    }
    say("\n");
}

void make_entry(const ParsedLine& fields, const char* source_path, const char* parsing_timestamp, LogEntry& entry)
{
    entry.ip_address = fields.ip_address;
    // Nothing is checked here: the method must have at most METHOD_MAX bytes, so that the
    // terminator lands at index 10 of 11 at the latest. The method is the one text copied; the
    // other fields stay borrowed views and pointers.
    memcpy(entry.method, fields.method.data(), fields.method.size());
    entry.method[fields.method.size()] = '\0';
    entry.url_path = fields.url_path;
    entry.status_code = fields.status_code;
    entry.bytes_sent = fields.bytes_sent;
    entry.time = fields.time;
    entry.user_agent = fields.user_agent;
    entry.source_file = source_path;
    entry.parsing_timestamp = parsing_timestamp;
    entry.remote_user = fields.remote_user;
    entry.referrer = fields.referrer;
    entry.protocol = fields.protocol;
    entry.forwarded_for = fields.forwarded_for;
}
