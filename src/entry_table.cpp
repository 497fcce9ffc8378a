#include "entry_table.hpp"

#include <algorithm>
#include <bit>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>
#include <vector>

#include "byte_text.hpp"
#include "console.hpp"

LogEntry* all_entries = nullptr;
int32_t max_entries = 0;
int32_t total_entries = 0;
int32_t flag_verbose = 0;

// ---------------------------------------------------------------------------
// Text storage: the bytes of the long fields, in large blocks that never move, so a
// view handed out stays valid until cleanup_memory. A log holds few distinct user
// agents, each a hundred bytes or so, so every one is stored once (interned); that
// alone keeps a load below the size of its input. Addresses are short and copied:
// interning them saved little memory and cost a fifth of the load time.

namespace {

constexpr size_t TEXT_BLOCK_SIZE = size_t{32} << 20;

struct FreeBlock {
    void operator()(char* block) const noexcept { free(block); }
};

// Open addressing with linear probing; the slots hold views into the same store.
struct InternSlot {
    size_t hash;
    std::string_view text;
    bool used;
};

// The local-time text is the same for every line parsed within one second, so it is
// formatted and stored once per second, not once per line.
struct TimestampCache {
    time_t second = -1;
    const char* text = nullptr;
};

}  // namespace

// Everything one thread writes while it parses: blocks, interned agents, the time
// text. A store is only ever written by one thread, so none of it needs a lock.
struct TextStore {
    std::vector<std::unique_ptr<char, FreeBlock>> blocks;
    char* next = nullptr;
    size_t left = 0;
    size_t failed_bytes = 0;        // size of the block that could not be had, else 0
    std::vector<InternSlot> slots;  // size is a power of two
    size_t used_slots = 0;
    TimestampCache timestamp;
};

namespace {

// The stores of the table, released together by cleanup_memory: the main thread's,
// and one per loader thread (unique_ptr, so a store never moves while in use).
TextStore main_store;
std::vector<std::unique_ptr<TextStore>> worker_stores;

// Null when no block of the size can be had; the store records that size.
char* reserve_text(TextStore& store, size_t size)
{
    if (size > store.left) {
        size_t block = std::max(size, TEXT_BLOCK_SIZE);
        char* memory = static_cast<char*>(malloc(block));
        if (memory == nullptr) {
            store.failed_bytes = block;
            return nullptr;
        }
        store.blocks.emplace_back(memory);
        store.next = memory;
        store.left = block;
    }
    char* at = store.next;
    store.next += size;
    store.left -= size;
    return at;
}

// The copy, or a view with a null data pointer and the text's size when out of memory.
std::string_view store_text(TextStore& store, std::string_view text)
{
    if (text.empty())
        return {};
    char* at = reserve_text(store, text.size());
    if (at == nullptr)
        return {};
    memcpy(at, text.data(), text.size());
    return {at, text.size()};
}

const char* store_c_text(TextStore& store, std::string_view text)
{
    char* at = reserve_text(store, text.size() + 1);
    if (at == nullptr)
        return nullptr;
    if (!text.empty())
        memcpy(at, text.data(), text.size());
    at[text.size()] = '\0';
    return at;
}

// A multiply-rotate hash over eight bytes a step: interning runs for every line, and
// the library's byte hash was a seventh of the load time.
size_t hash_text(std::string_view text)
{
    constexpr uint64_t K = 0x9E3779B97F4A7C15ull;
    uint64_t h = text.size() * K;
    const char* p = text.data();
    size_t n = text.size();
    for (; n >= 8; p += 8, n -= 8) {
        uint64_t word;
        memcpy(&word, p, 8);
        h = (std::rotl(h, 23) ^ word) * K;
    }
    uint64_t tail = 0;
    if (n > 0 && text.size() >= 8) {
        memcpy(&tail, text.data() + text.size() - 8, 8);  // overlaps bytes already mixed in
    } else {
        for (size_t i = 0; i < n; i++)
            tail = (tail << 8) | static_cast<unsigned char>(p[i]);
    }
    h = (std::rotl(h, 23) ^ tail) * K;
    return static_cast<size_t>(h ^ (h >> 29));
}

void grow_intern_table(TextStore& store)
{
    std::vector<InternSlot> old = std::move(store.slots);
    store.slots.assign(old.empty() ? 4096 : old.size() * 2, InternSlot{});
    size_t mask = store.slots.size() - 1;
    for (const InternSlot& slot : old) {
        if (!slot.used)
            continue;
        size_t i = slot.hash & mask;
        while (store.slots[i].used)
            i = (i + 1) & mask;
        store.slots[i] = slot;
    }
}

std::string_view intern_text(TextStore& store, std::string_view text)
{
    if (text.empty())
        return {};
    if ((store.used_slots + 1) * 2 > store.slots.size())
        grow_intern_table(store);
    size_t hash = hash_text(text);
    size_t mask = store.slots.size() - 1;
    size_t i = hash & mask;
    while (store.slots[i].used) {
        if (store.slots[i].hash == hash && store.slots[i].text == text)
            return store.slots[i].text;
        i = (i + 1) & mask;
    }
    std::string_view stored = store_text(store, text);
    if (stored.data() == nullptr)
        return {};
    store.slots[i] = InternSlot{hash, stored, true};
    store.used_slots += 1;
    return stored;
}

void release_text_storage()
{
    main_store = TextStore{};
    worker_stores.clear();
}

const char* current_parsing_timestamp(TextStore& store)
{
    time_t now = time(nullptr);
    if (store.timestamp.text == nullptr || now != store.timestamp.second) {
        char buffer[PARSING_TIMESTAMP_SIZE];
        get_current_timestamp(buffer, sizeof buffer);
        const char* text = store_c_text(store, buffer);
        if (text == nullptr)
            return nullptr;
        store.timestamp.second = now;
        store.timestamp.text = text;
    }
    return store.timestamp.text;
}

[[noreturn]] void exit_for_text_storage(const TextStore& store)
{
    report_text_storage_exhausted(store.failed_bytes);
}

unsigned long table_bytes(int32_t capacity)
{
    return static_cast<unsigned long>(capacity) * sizeof(LogEntry);
}

}  // namespace

const char* store_source_path(std::string_view path)
{
    const char* stored = store_c_text(main_store, path.substr(0, SOURCE_FILE_MAX));
    if (stored == nullptr)
        exit_for_text_storage(main_store);
    return stored;
}

TextStore* add_worker_text_store()
{
    worker_stores.push_back(std::make_unique<TextStore>());
    return worker_stores.back().get();
}

size_t text_store_failed_bytes(const TextStore& store)
{
    return store.failed_bytes;
}

void report_text_storage_exhausted(size_t bytes)
{
    printf("ERROR: Kein Speicher für weitere %lu Bytes Logtext!\n", static_cast<unsigned long>(bytes));
    cleanup_and_exit();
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
        printf("DEBUG: Speicher erfolgreich alloziert für %d Log-Einträge (%lu Bytes)\n", max_entries,
               table_bytes(max_entries));
}

int32_t expand_table_if_full()
{
    if (total_entries < max_entries)
        return 1;
    int32_t old = max_entries;
    double grown = static_cast<double>(old) * GROWTH_FACTOR;
    max_entries = grown >= static_cast<double>(INT32_MAX) ? INT32_MAX : static_cast<int32_t>(grown);
    if (flag_verbose)
        printf("DEBUG: Dynamische Speichererweiterung von %d auf %d Einträge um Faktor %f\n", old, max_entries,
               GROWTH_FACTOR);
    void* grown_table = max_entries > old ? realloc(all_entries, table_bytes(max_entries)) : nullptr;
    if (grown_table == nullptr) {
        printf("ERROR: Speicher konnte nicht auf %d Einträge erweitert werden, ..\n", max_entries);
        printf("ERROR: Benötigter Speicher: %lu Bytes\n", table_bytes(max_entries));
        return 0;
    }
    all_entries = static_cast<LogEntry*>(grown_table);
    if (flag_verbose)
        printf("DEBUG: Speicher erfolgreich erweitert auf %lu Bytes\n", table_bytes(max_entries));
    return 1;
}

void mem_expand_dynamically()
{
    if (!expand_table_if_full())
        cleanup_and_exit();
}

void cleanup_memory()
{
    if (all_entries != nullptr) {
        printf("\nDEBUG: %lu Bytes Speicher werden freigegeben\n", table_bytes(max_entries));
        free(all_entries);
        all_entries = nullptr;
    }
    release_text_storage();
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
    return is_blank(c);
}

std::string_view skip_spaces(std::string_view text)
{
    size_t i = 0;
    while (i < text.size() && is_space(text[i]))
        i++;
    // For text that is all blanks i equals the size, which substr accepts, giving an empty view.
    return text.substr(i);
}

size_t copy_until_space(char* dst, std::string_view src, size_t len)
{
    size_t n = 0;
    // n + 1 keeps one byte for the terminator: with len 4, "abcdef" becomes "abc" and 3 is
    // returned.
    while (n + 1 < len && n < src.size() && src[n] != ' ') {
        dst[n] = src[n];
        n++;
    }
    dst[n] = '\0';
    return n;
}

int32_t starts_with(std::string_view text, std::string_view prefix)
{
    // substr clamps to the text's length, so a text shorter than the prefix compares unequal, and
    // an empty prefix matches everything.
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
    // strftime returns 0 when the text and its terminator do not fit (20 bytes for a four-digit
    // year) and leaves the buffer unspecified, hence the overwrite. snprintf cuts "UNKNOWN" to the
    // size if needed.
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
    case PARSE_USER_AGENT_ERROR:
        return "Der Fehler ist beim Prüfen des User-Agent aufgetreten. Dieser steht innerhalb eines Strings:\n"
               "\"Mozilla/5.0 (compatible; ExampleBot/2.1; +https://www.example.com/bot.html)\"\n";
    case PARSE_OK:
        break;
    }
    return "";
}

}  // namespace

// The line is the attacker's text: on a terminal its control bytes are shown escaped.
// The progress line goes first, or the message would start at its end.
void report_format_error(ParseOutcome outcome, std::string_view line)
{
    pause_progress();
    fputs(FORMAT_ERROR_HEAD, stdout);
    fputs(format_error_detail(outcome), stdout);
    fputs("Logeintrag: ", stdout);
    print_log_line(line);
    fputs("\n", stdout);
    cleanup_and_exit();
}

int32_t fill_entry(const ParsedLine& fields, const char* source_path, TextStore& store, LogEntry& entry)
{
    entry.ip_address = store_text(store, fields.ip_address);
    memcpy(entry.method, fields.method.data(), fields.method.size());
    entry.method[fields.method.size()] = '\0';
    entry.url_path = store_text(store, fields.url_path);
    entry.status_code = fields.status_code;
    entry.bytes_sent = fields.bytes_sent;
    entry.time = fields.time;
    entry.user_agent = intern_text(store, fields.user_agent);
    entry.source_file = source_path;
    entry.parsing_timestamp = current_parsing_timestamp(store);
    entry.remote_user = store_text(store, fields.remote_user);
    entry.referrer = store_text(store, fields.referrer);
    entry.protocol = store_text(store, fields.protocol);
    entry.forwarded_for = store_text(store, fields.forwarded_for);
    return store.failed_bytes == 0;
}

int32_t parse_simple_log_line(std::string_view line, int32_t index, const char* source_path)
{
    ParsedLine fields;
    ParseOutcome outcome = parse_line_fields(line, fields);
    if (outcome != PARSE_OK)
        report_format_error(outcome, line);
    if (!fill_entry(fields, source_path, main_store, all_entries[index]))
        exit_for_text_storage(main_store);
    return 1;
}

int32_t try_parse_log_line(std::string_view line, int32_t index, const char* source_path)
{
    ParsedLine fields;
    if (parse_line_fields(line, fields) != PARSE_OK)
        return 0;
    if (!fill_entry(fields, source_path, main_store, all_entries[index]))
        exit_for_text_storage(main_store);
    return 1;
}
