// The filters given after "-f": one process-wide FilterSet, written only while main
// reads the options (record_filter_argument) and read-only afterwards (filter_match).
// Recording prints nothing: what became of each value is returned as notices, which
// filter_messages prints.
// Each text value is kept twice: as given, for the messages, and folded to lower case
// once when it is recorded, so that matching never has to copy or fold it again; a
// time value likewise as given and as the UTC range it covers.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "filter/ip_address.hpp"
#include "parse/utc_time.hpp"

struct LogFormat;

// Entries per category; a value beyond that is refused with a warning.
constexpr int32_t MAX_FILTERS = 100;

// Accepted status codes, both ends included.
constexpr int32_t STATUS_CODE_LOWEST = 100;
constexpr int32_t STATUS_CODE_HIGHEST = 599;

// Bytes of one argument's values text that are looked at; the rest is dropped (and
// record_filter_argument notes it), so a URL value given on the command line never
// reaches the URL field's limit.
constexpr size_t FILTER_VALUES_MAX = 1023;

// A code matches the codes code .. last: one code (last == code), or a class such as
// 4xx (400 .. 499).
struct StatusFilter {
    int32_t code;       // STATUS_CODE_LOWEST .. STATUS_CODE_HIGHEST
    int32_t exclusive;  // 1 for a value given as "!value", else 0
    int32_t last;       // code .. STATUS_CODE_HIGHEST
};

// The entry fields a text value is matched against. The order is the order the filters
// are listed in (tests/filter_set_test.cpp); the cheap-first order of matching is
// filter_match's.
enum TextField : int32_t {
    FIELD_METHOD,
    FIELD_IP,
    FIELD_USER_AGENT,
    FIELD_URL,
    FIELD_REFERRER,
    FIELD_REMOTE_USER,
    FIELD_FORWARDED_FOR,
};
constexpr int32_t TEXT_FIELDS = FIELD_FORWARDED_FOR + 1;

// How a text value is compared with its field (filter_match holds the rules).
enum MatchRule : int32_t {
    MATCH_CONTAINS,      // the folded value occurs in the field, A-Z read as a-z
    MATCH_ADDRESS,       // by AddressForm: one address, or containment for text
    MATCH_ADDRESS_LIST,  // by AddressForm: any item of a comma-separated list, or containment
    MATCH_DECODED,       // containment in the field or in its percent-decoded text
};

// One text field: the name it is listed under, the longest value it accepts (in bytes,
// no terminator counted) and its matching rule. The messages about a field are
// filter_messages' and the entry field it reads is field_value's, both indexed by
// TextField as well.
struct TextFieldRow {
    TextField field;
    std::string_view name;
    size_t longest;
    MatchRule rule;
};

// A method filter stops at 9 bytes although an entry keeps methods of 10 (MKCALENDAR is
// recorded as a method but cannot be asked for by its full name).
constexpr TextFieldRow TEXT_FIELD_ROWS[] = {
    {FIELD_METHOD, "method", 9, MATCH_CONTAINS},
    {FIELD_IP, "ip", 49, MATCH_ADDRESS},
    {FIELD_USER_AGENT, "useragent", 255, MATCH_CONTAINS},
    {FIELD_URL, "url", 8191, MATCH_DECODED},
    {FIELD_REFERRER, "referrer", 8191, MATCH_CONTAINS},
    {FIELD_REMOTE_USER, "user", 255, MATCH_CONTAINS},
    {FIELD_FORWARDED_FOR, "forwarded", 255, MATCH_ADDRESS_LIST},
};

constexpr bool rows_follow_the_fields()
{
    int32_t index = 0;
    for (const TextFieldRow& row : TEXT_FIELD_ROWS)
        if (row.field != index++)
            return false;
    return index == TEXT_FIELDS;
}
static_assert(rows_follow_the_fields(), "one row per field, at the field's index");

constexpr const TextFieldRow& text_field_row(TextField field)
{
    return TEXT_FIELD_ROWS[field];
}

// How an address value is compared. A whole address (see parse_ip_address) matches
// that address only, and an address with a prefix length ("10.0.0.0/8") the addresses
// of that network; every other value is text, matched by containment like the other
// text fields.
enum AddressForm : int32_t {
    ADDRESS_TEXT = 0,
    ADDRESS_EXACT = 1,    // mask of all 128 bits
    ADDRESS_NETWORK = 2,  // mask of the prefix (an IPv4 prefix n counts as 96 + n)
};

// One text value: as given (any byte; at most its row's `longest` bytes), `exclusive`,
// then what matching reads: `folded`, which is `value` with only A-Z turned into a-z.
// Values of the address rules also keep their form and, for the exact and network
// forms, the network (already masked) and its mask, read once when the value is
// recorded; the other rules leave them ADDRESS_TEXT and IP_NONE.
struct TextFilter {
    std::string value;
    std::string folded;
    int32_t exclusive;
    AddressForm form;
    IpFamily family;  // of the address the value holds; IP_NONE for text
    IpAddress network;
    IpAddress mask;
};

// A time value is a range "FROM..TO" or one instant; its longest valid text is two
// instants of the longest form "YYYY-MM-DDTHH:MM:SS+HH:MM" and "..". Longer values
// cannot be of the form and are refused as such. Neither counts the terminator.
constexpr size_t TIME_INSTANT_TEXT_MAX = 25;
constexpr size_t TIME_FILTER_MAX = 2 * TIME_INSTANT_TEXT_MAX + 2;

// The ends of a range left open ("..TO", "FROM.."). The open start is still above
// NO_INSTANT, so an entry whose time names no instant is in no range.
constexpr int64_t TIME_OPEN_FROM = NO_INSTANT + 1;
constexpr int64_t TIME_OPEN_TO = INT64_MAX;

// The UTC seconds (since 1970-01-01T00:00:00Z) a time value covers: from <= t < to,
// and always from < to.
struct TimeRange {
    int64_t from;
    int64_t to;
};

struct TimeFilter {
    char value[TIME_FILTER_MAX + 1];  // as given, NUL-terminated
    int32_t exclusive;
    TimeRange range;
};

// The values given for a variable of the log format (--host=…): one category per name,
// matched by containment, case-folded, like MATCH_CONTAINS. An entry whose format lacks
// the variable passes no inclusive value of it (and no exclusive one rejects it).
struct NamedFilter {
    std::string name;  // the variable's name without '$', lower case
    std::vector<TextFilter> values;
    bool has_inclusive = false;
};

// Entries of a category stand in the order they were given, at most MAX_FILTERS each.
struct FilterSet {
    std::vector<StatusFilter> status;
    std::vector<TimeFilter> time;
    std::vector<TextFilter> text[TEXT_FIELDS];
    // The variables of the run's log formats, known before the first filter is read, and
    // the categories on them in the order their names first came.
    std::vector<std::string> variable_names;
    std::vector<NamedFilter> named;
    // Values and arguments that were not applied as given: one for each that drew an
    // ERROR or WARNING line (a status value with text after its number counts although
    // its number is recorded). A run with any of them must not look like a success.
    int32_t rejected_count;
};

// The recorded filters; empty at program start.
extern FilterSet filters;

// What became of an argument or a value, in the order it happened. Every kind but the
// ..._ADDED ones is a refusal (each counted in rejected_count, but FILTER_STATUS_JUNK
// when its number is still recorded: then the junk counts, as one).
enum FilterNoticeKind : int32_t {
    FILTER_CATEGORY_FULL,        // text: the value; its category holds MAX_FILTERS already
    FILTER_NO_EQUALS,            // text: the argument, which has no '='
    FILTER_UNKNOWN_TYPE,         // text: the type name, which names no category
    FILTER_VALUES_CUT,           // text: the argument's first 40 bytes; values beyond FILTER_VALUES_MAX dropped
    FILTER_STATUS_JUNK,          // text: a status value with something after its number
    FILTER_STATUS_OUT_OF_RANGE,  // text: a status value outside 100..599, not recorded
    FILTER_STATUS_ADDED,         // code: the recorded status
    FILTER_STATUS_CLASS_ADDED,   // text: a status class value ("4xx"), recorded
    FILTER_TEXT_TOO_LONG,        // text: a value of field `field` beyond its limit, not recorded
    FILTER_TEXT_ADDED,           // text: a value of field `field`, recorded
    FILTER_NETWORK_INVALID,      // text: an address value of field `field` that is no network, not recorded
    FILTER_TIME_INVALID,         // text: a time value not of the form, not recorded
    FILTER_TIME_ADDED,           // text: a time value, recorded
    FILTER_NAMED_ADDED,          // text: a value of the variable `name`, recorded
};

// One notice. `text` points into the argument it was made from and lives as long as
// that.
struct FilterNotice {
    FilterNoticeKind kind;
    std::string_view text;
    int32_t exclusive;        // of the value, for the ..._ADDED kinds
    int32_t code;             // FILTER_STATUS_ADDED only
    TextField field;          // FILTER_TEXT_TOO_LONG, FILTER_TEXT_ADDED, FILTER_NETWORK_INVALID only
    std::string_view name{};  // FILTER_NAMED_ADDED only: the variable
};
using FilterNotices = std::vector<FilterNotice>;

// Records the filter argument "--type=value,value,...". The type is the first of
// status, ip, method, useragent, url, time, referrer, user-agent, user_agent, user,
// forwarded that the text between "--" and the first '=' contains (so --zip= is an IP
// filter, and --iptime= one too, while --datetime= is a time filter; --userip= is an
// IP filter as well, and the agent's header names user-agent and user_agent select
// the agent, not the user). Only a type that contains none of them may be the name of
// a variable of the log format (filters.variable_names), matched whole and without
// case: "--host=" filters on $host, while "--request_time=" stays a time filter and
// "--hostname=" names no type when the format has only $host. Returns 0 without a notice when the argument does not
// begin with "--"; notes the refusal, counts it in rejected_count and returns 0 when it has no
// '=' or names no known type; otherwise hands the values to record_filter_values and
// returns 1, whatever became of the single values. A values text longer than
// FILTER_VALUES_MAX is applied up to the cut and then noted as cut (counted in
// rejected_count). Appends to `notices`; prints nothing; never ends the process.
int32_t record_filter_argument(std::string_view argument, FilterNotices& notices);

// Test-only: the tool records whole arguments (record_filter_argument); this lets a
// test feed values to one category without the argument around them.
// Looks at the first FILTER_VALUES_MAX bytes of `values`, splits them at ',' (empty
// items are skipped), drops the ' ' blanks in front of each item, takes a leading '!'
// as "exclusive", and hands every non-empty rest (trailing blanks kept) to the apply
// function named by `keyword` (one of the keywords above; any other records nothing).
// The bytes after the cut are dropped without a notice.
void record_filter_values(std::string_view values, std::string_view keyword, FilterNotices& notices);

// Records one status value. A value of exactly a digit 1-5 and two 'x' (either case:
// "4xx", "4XX") is the class of its hundred, 400-499, and notes
// FILTER_STATUS_CLASS_ADDED. Any other text is read like strtol reads a base-10 number
// (leading white space and a sign accepted, saturating). Notes, in this order:
// FILTER_STATUS_JUNK when anything follows the number (the number read so far is still
// used; "404x" records 404); FILTER_STATUS_OUT_OF_RANGE and nothing recorded when the
// number is outside 100..599; else FILTER_STATUS_ADDED. When MAX_FILTERS status values
// exist already, notes only FILTER_CATEGORY_FULL. A value with a refusal notice adds one
// to rejected_count.
void apply_status_filter(std::string_view text, int32_t exclusive, FilterNotices& notices);

// Records one value of `field` unchanged (and its folded copy). Notes
// FILTER_CATEGORY_FULL when the field holds MAX_FILTERS values already,
// FILTER_TEXT_TOO_LONG when the text exceeds the field's `longest` (nothing recorded in
// both cases, one added to rejected_count), and FILTER_TEXT_ADDED when the value was
// recorded.
// The address rules (ip, forwarded) also read the value's form (AddressForm). A value
// whose part before its first '/' is made only of hex digits, '.' and ':', with at least
// one '.' or ':', is meant as a network: it is recorded only when that part is a whole
// address and the rest is 1-3 decimal digits of at most 32 (IPv4) or 128 (IPv6), else
// it is refused with FILTER_NETWORK_INVALID (nothing recorded, one added to
// rejected_count). Bits beyond the prefix are dropped: 10.1.2.3/8 is 10.0.0.0/8.
void apply_text_filter(TextField field, std::string_view text, int32_t exclusive, FilterNotices& notices);

// Reads a time value: a range "FROM..TO" (either end may be empty) or one instant X.
// An instant is YYYY-MM-DD, YYYY-MM-DDTHH:MM or YYYY-MM-DDTHH:MM:SS (year 0001-9999,
// a day the month has, hour <= 23, minute and second <= 59), then optionally Z or a
// zone +HH:MM, -HH:MM, +HHMM, -HHMM (HH <= 23, MM <= 59); without a zone it is UTC. A
// range holds FROM <= t < TO, each end at the first second it names; one instant holds
// the whole unit it names (its day, minute or second, in its own zone). Returns 1 and
// fills `range` for a value of these forms whose range is not empty, else 0 (a blank,
// fractions of a second, a second "..", any other byte). Pure: prints nothing.
[[nodiscard]] int32_t parse_time_range(std::string_view text, TimeRange& range);

// Records one time value, checked by parse_time_range. Notes FILTER_CATEGORY_FULL when
// the category is full, else FILTER_TIME_INVALID when the value is not of the form
// (nothing recorded in both cases, one added to rejected_count), else records it and
// notes FILTER_TIME_ADDED.
void apply_time_filter(std::string_view text, int32_t exclusive, FilterNotices& notices);

// The variables filters may name (see record_filter_argument); set before the first
// filter is recorded.
void set_filter_variables(std::vector<std::string> names);

// Per category of filters.named, in its order, the first element of `format` that holds
// the variable, or -1 (NO_ELEMENT) where the format lacks it: what LogFormat's
// filter_elements holds for passes_filter.
[[nodiscard]] std::vector<int32_t> named_filter_elements(const LogFormat& format);

// Records one value of the variable `name` (lower case). Notes FILTER_CATEGORY_FULL
// when the variable holds MAX_FILTERS values already (nothing recorded, one added to
// rejected_count), else FILTER_NAMED_ADDED.
void apply_named_filter(std::string_view name, std::string_view text, int32_t exclusive, FilterNotices& notices);

// Removes every recorded filter, the variables and the rejected count (the set is empty again).
// The program itself never calls it; tests and the fuzzer do, between runs.
void clear_filters();
