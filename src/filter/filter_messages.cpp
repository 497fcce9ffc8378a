/*
 * Turns the notices that recording leaves behind into console lines. Recording and printing are
 * separate steps: the record functions fill a local notice list, and the list is then printed
 * front to back, so lines appear in the order the values were read. Refusals print
 * unconditionally, while confirmations of recorded values depend on flag_verbose, which affects
 * the output and not what is recorded. Notices hold views into the argument rather than copies, so
 * the argument's text must outlive the printing.
 */
#include "filter/filter_messages.hpp"

#include <climits>

#include "common/console.hpp"

namespace {

// printf's precision is an int; arguments are far shorter, but nothing should wrap.
int printable_length(std::string_view text)
{
    return text.size() > static_cast<size_t>(INT_MAX) ? INT_MAX : static_cast<int>(text.size());
}

const char* exclusive_mark(int32_t exclusive)
{
    return exclusive ? "!" : "";
}

struct TextFieldTexts {
    const char* too_long;
    const char* added;
    const char* filter_name;  // in the network refusal; the address rules only
};

// Indexed by TextField.
constexpr TextFieldTexts TEXT_FIELD_TEXTS[] = {
    {"WARNING: Methoden-Filterwert zu lang: ", "DEBUG: Methoden-Filter hinzugefügt: ", ""},
    {"WARNING: IP-Adresse zu lang: ", "DEBUG: IP-Adressfilter hinzugefügt: ", "IP-Filter"},
    {"WARNING: User agent Filterwert zu lang: ", "DEBUG: User Agent Filter hinzugefügt: ", ""},
    {"WARNING: URL/Payload Filterwert zu lang: ", "DEBUG: URL/Payload-Filter hinzugefügt: ", ""},
    {"WARNING: Referrer Filterwert zu lang: ", "DEBUG: Referrer-Filter hinzugefügt: ", ""},
    {"WARNING: Benutzer-Filterwert zu lang: ", "DEBUG: Benutzer-Filter hinzugefügt: ", ""},
    {"WARNING: X-Forwarded-For Filterwert zu lang: ", "DEBUG: X-Forwarded-For-Filter hinzugefügt: ",
     "X-Forwarded-For-Filter"},
};
// Checks the number of rows, not their order: a new TextField needs its row at the position of its
// enum value.
static_assert(sizeof TEXT_FIELD_TEXTS / sizeof TEXT_FIELD_TEXTS[0] == TEXT_FIELDS, "texts per field");

// The refusals whose line is a fixed text and the value as given.
const char* value_warning(FilterNoticeKind kind)
{
    switch (kind) {
    case FILTER_CATEGORY_FULL:
        return "WARNING: MAX_FILTERS überschritten, ignoriere: ";
    case FILTER_NO_EQUALS:
        return "WARNING: Ungültiges Filter-Format, kein '=' gefunden: ";
    case FILTER_UNKNOWN_TYPE:
        return "WARNING: Unbekannter Filtertyp: ";
    case FILTER_TIME_INVALID:
        return "WARNING: Ungültiger Zeitraum: ";
    default:
        return nullptr;
    }
}

void say_filter_notice(const FilterNotice& notice)
{
    // The views are slices of a longer argument with no NUL at their end, so each is printed with
    // an explicit length.
    int length = printable_length(notice.text);
    const char* text = notice.text.data();
    // Null means the kind needs more than a prefix and the value, and is left to the switch below.
    if (const char* warning = value_warning(notice.kind)) {
        say("%s%.*s\n", warning, length, text);
        return;
    }
    switch (notice.kind) {
    case FILTER_VALUES_CUT:
        say("WARNING: Filterargument nach %zu Bytes abgeschnitten: %.*s…\n", FILTER_VALUES_MAX, length, text);
        break;
    // Does not by itself mean a refusal: "404abc" gives this line and is still recorded as 404,
    // while "999x" gives this line and then the range warning.
    case FILTER_STATUS_JUNK:
        say("ERROR: Ungültiger Wert im Statuscode-Filter: %.*s\n", length, text);
        break;
    case FILTER_STATUS_OUT_OF_RANGE:
        // The one English line of the tool's output.
        say("WARNING: Invalid status code: %.*s (must be 100-599)\n", length, text);
        break;
    // Prints the parsed code instead of the text, so "!404abc" is confirmed as "!404".
    case FILTER_STATUS_ADDED:
        if (flag_verbose)
            say("DEBUG: Filter hinzugefügt: %s%d\n", exclusive_mark(notice.exclusive), notice.code);
        break;
    case FILTER_STATUS_CLASS_ADDED:
        if (flag_verbose)
            say("DEBUG: Filter hinzugefügt: %s%.*s\n", exclusive_mark(notice.exclusive), length, text);
        break;
    case FILTER_NETWORK_INVALID:
        // notice.field is meaningful only for the network and text kinds; other notices carry
        // FIELD_METHOD as a filler, so they must not index the table.
        say("WARNING: Ungültiges Netz im %s: %.*s\n", TEXT_FIELD_TEXTS[notice.field].filter_name, length, text);
        break;
    case FILTER_TEXT_TOO_LONG:
        say("%s%.*s\n", TEXT_FIELD_TEXTS[notice.field].too_long, length, text);
        break;
    case FILTER_TEXT_ADDED:
        if (flag_verbose)
            say("%s%s%.*s\n", TEXT_FIELD_TEXTS[notice.field].added, exclusive_mark(notice.exclusive), length, text);
        break;
    case FILTER_NAMED_ADDED:
        if (flag_verbose)
            say("DEBUG: Feldfilter %.*s hinzugefügt: %s%.*s\n", printable_length(notice.name), notice.name.data(),
                exclusive_mark(notice.exclusive), length, text);
        break;
    case FILTER_TIME_ADDED:
        if (flag_verbose)
            say("DEBUG: Zeitraum-Filter hinzugefügt: %s%.*s\n", exclusive_mark(notice.exclusive), length, text);
        break;
    default:
        break;
    }
}

}  // namespace

void say_filter_notices(const FilterNotices& notices)
{
    for (const FilterNotice& notice : notices)
        say_filter_notice(notice);
}

int32_t parse_filter_argument(std::string_view argument)
{
    FilterNotices notices;
    // The result tells whether the type was recognised, not whether a value was kept:
    // "--status=999" returns 1 although its only value is refused.
    int32_t recognised = record_filter_argument(argument, notices);
    say_filter_notices(notices);
    return recognised;
}

void parse_filter_values(std::string_view values, std::string_view keyword)
{
    FilterNotices notices;
    // The keyword must equal a listed one exactly; otherwise nothing is recorded or printed.
    record_filter_values(values, keyword, notices);
    say_filter_notices(notices);
}
