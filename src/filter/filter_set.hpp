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
#include <string_view>
#include <vector>

#include "filter/ip_address.hpp"
#include "parse/utc_time.hpp"

// Entries per category; a value beyond that is refused with a warning.
constexpr int32_t MAX_FILTERS = 100;

// Accepted status codes, both ends included.
constexpr int32_t STATUS_CODE_LOWEST = 100;
constexpr int32_t STATUS_CODE_HIGHEST = 599;

// Longest value accepted per text category, in bytes; none counts the terminator.
// A method filter stops at 9 bytes although an entry keeps methods of 10 (MKCALENDAR
// is recorded as a method but cannot be asked for by its full name).
constexpr size_t METHOD_FILTER_MAX = 9;
constexpr size_t IP_FILTER_MAX = 49;
constexpr size_t USER_AGENT_FILTER_MAX = 255;
constexpr size_t URL_FILTER_MAX = 8191;
constexpr size_t REFERRER_FILTER_MAX = 8191;
constexpr size_t REMOTE_USER_FILTER_MAX = 255;
constexpr size_t FORWARDED_FOR_FILTER_MAX = 255;

// Bytes of one argument's values text that are looked at; the rest is dropped (and
// record_filter_argument notes it), so a URL value given on the command line never
// reaches URL_FILTER_MAX.
constexpr size_t FILTER_VALUES_MAX = 1023;

// A code matches the codes code .. last: one code (last == code), or a class such as
// 4xx (400 .. 499).
struct StatusFilter {
    int32_t code;       // STATUS_CODE_LOWEST .. STATUS_CODE_HIGHEST
    int32_t exclusive;  // 1 for a value given as "!value", else 0
    int32_t last;       // code .. STATUS_CODE_HIGHEST
};

// The text kinds share one shape: `value` as given (NUL-terminated, any byte but NUL),
// `exclusive`, then what matching reads: `length` bytes of `folded`, which is `value`
// with only A-Z turned into a-z (also NUL-terminated). `Longest` is the longest value
// accepted, terminator not counted.
template <size_t Longest>
struct TextFilter {
    char value[Longest + 1];
    int32_t exclusive;
    int32_t length;
    char folded[Longest + 1];
};

// How an address value is compared. A whole address (see parse_ip_address) matches
// that address only, and an address with a prefix length ("10.0.0.0/8") the addresses
// of that network; every other value is text, matched by containment like the other
// text kinds.
enum AddressForm : int32_t {
    ADDRESS_TEXT = 0,
    ADDRESS_EXACT = 1,    // mask of all 128 bits
    ADDRESS_NETWORK = 2,  // mask of the prefix (an IPv4 prefix n counts as 96 + n)
};

// The address kinds (--ip=, --forwarded=): a text filter's fields, then the form and,
// for the exact and network forms, the network (already masked) and its mask, read
// once when the value is recorded.
template <size_t Longest>
struct AddressFilter {
    char value[Longest + 1];
    int32_t exclusive;
    int32_t length;
    char folded[Longest + 1];
    AddressForm form;
    IpFamily family;  // of the address the value holds; IP_NONE for text
    IpAddress network;
    IpAddress mask;
};

using MethodFilter = TextFilter<METHOD_FILTER_MAX>;
using IpFilter = AddressFilter<IP_FILTER_MAX>;
using UserAgentFilter = TextFilter<USER_AGENT_FILTER_MAX>;
using UrlFilter = TextFilter<URL_FILTER_MAX>;
using ReferrerFilter = TextFilter<REFERRER_FILTER_MAX>;
using RemoteUserFilter = TextFilter<REMOTE_USER_FILTER_MAX>;
using ForwardedForFilter = AddressFilter<FORWARDED_FOR_FILTER_MAX>;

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

static_assert(sizeof(MethodFilter::value) == 10 && sizeof(IpFilter::value) == 50 &&
                  sizeof(UserAgentFilter::value) == 256 && sizeof(UrlFilter::value) == 8192 &&
                  sizeof(ReferrerFilter::value) == 8192 && sizeof(RemoteUserFilter::value) == 256 &&
                  sizeof(ForwardedForFilter::value) == 256,
              "value buffers hold the longest accepted value plus its terminator");

// Entries of a category occupy indices 0 .. count - 1, in the order they were given.
struct FilterSet {
    StatusFilter status[MAX_FILTERS];
    int32_t status_count;
    MethodFilter method[MAX_FILTERS];
    int32_t method_count;
    IpFilter ip[MAX_FILTERS];
    int32_t ip_count;
    UserAgentFilter user_agent[MAX_FILTERS];
    int32_t user_agent_count;
    UrlFilter url[MAX_FILTERS];
    int32_t url_count;
    TimeFilter time[MAX_FILTERS];
    int32_t time_count;
    ReferrerFilter referrer[MAX_FILTERS];
    int32_t referrer_count;
    RemoteUserFilter remote_user[MAX_FILTERS];
    int32_t remote_user_count;
    ForwardedForFilter forwarded_for[MAX_FILTERS];
    int32_t forwarded_for_count;
    // Values and arguments that were not applied as given: one for each that drew an
    // ERROR or WARNING line (a status value with text after its number counts although
    // its number is recorded). A run with any of them must not look like a success.
    int32_t rejected_count;
};

// The recorded filters; all zero (no filters) at program start.
extern FilterSet filters;

// The text categories, for the notices that name one.
enum TextKind : int32_t {
    TEXT_IP,
    TEXT_METHOD,
    TEXT_USER_AGENT,
    TEXT_URL,
    TEXT_REFERRER,
    TEXT_REMOTE_USER,
    TEXT_FORWARDED_FOR,
};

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
    FILTER_TEXT_TOO_LONG,        // text: a value of category `kind` beyond its limit, not recorded
    FILTER_TEXT_ADDED,           // text: a value of category `kind`, recorded
    FILTER_NETWORK_INVALID,      // text: an address value of category `kind` that is no network, not recorded
    FILTER_TIME_INVALID,         // text: a time value not of the form, not recorded
    FILTER_TIME_ADDED,           // text: a time value, recorded
};

// One notice. `text` points into the argument it was made from and lives as long as
// that.
struct FilterNotice {
    FilterNoticeKind kind;
    std::string_view text;
    int32_t exclusive;  // of the value, for the ..._ADDED kinds
    int32_t code;       // FILTER_STATUS_ADDED only
    TextKind field;     // FILTER_TEXT_TOO_LONG, FILTER_TEXT_ADDED, FILTER_NETWORK_INVALID only
};
using FilterNotices = std::vector<FilterNotice>;

// Records the filter argument "--type=value,value,...". The type is the first of
// status, ip, method, useragent, url, time, referrer, user-agent, user_agent, user,
// forwarded that the text between "--" and the first '=' contains (so --zip= is an IP
// filter, and --iptime= one too, while --datetime= is a time filter; --userip= is an
// IP filter as well, and the agent's header names user-agent and user_agent select
// the agent, not the user). Returns 0 without a notice when the argument does not begin
// with "--"; notes the refusal, counts it in rejected_count and returns 0 when it has no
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

// Record one text value unchanged (and its folded copy). Each notes
// FILTER_CATEGORY_FULL when its category is full, FILTER_TEXT_TOO_LONG when the text
// exceeds the category's limit (nothing recorded in both cases, one added to
// rejected_count), and FILTER_TEXT_ADDED when the value was recorded.
// The address kinds (ip, forwarded) also read the value's form (AddressForm). A value
// whose part before its first '/' is made only of hex digits, '.' and ':', with at least
// one '.' or ':', is meant as a network: it is recorded only when that part is a whole
// address and the rest is 1-3 decimal digits of at most 32 (IPv4) or 128 (IPv6), else
// it is refused with FILTER_NETWORK_INVALID (nothing recorded, one added to
// rejected_count). Bits beyond the prefix are dropped: 10.1.2.3/8 is 10.0.0.0/8.
void apply_ip_filter(std::string_view text, int32_t exclusive, FilterNotices& notices);
void apply_method_filter(std::string_view text, int32_t exclusive, FilterNotices& notices);
void apply_useragent_filter(std::string_view text, int32_t exclusive, FilterNotices& notices);
void apply_url_filter(std::string_view text, int32_t exclusive, FilterNotices& notices);
void apply_referrer_filter(std::string_view text, int32_t exclusive, FilterNotices& notices);
void apply_user_filter(std::string_view text, int32_t exclusive, FilterNotices& notices);
void apply_forwarded_filter(std::string_view text, int32_t exclusive, FilterNotices& notices);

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

// Removes every recorded filter and the rejected count (the set is all zero again).
// The program itself never calls it; tests and the fuzzer do, between runs.
void clear_filters();
