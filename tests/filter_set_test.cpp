/*
 * Exercises the filter arguments end to end: text such as "--status=404,!200" goes in through
 * parse_filter_argument, and the tests compare the return value, the exact printed messages and
 * the entries left in the shared filters object. The argument tests are driven by tables, with
 * recorded_filters and category_of_type turning the stored state into strings that a table row can
 * spell out. parse_time_range is checked separately, against instants computed by the C library.
 * Since filters and flag_verbose outlive a single call, code that loops over cases calls
 * clear_filters before each one; without that, entries and the rejected count would leak into the
 * next case.
 */
#include "filter/filter_set.hpp"
#include "filter/filter_messages.hpp"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <bit>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "common/console.hpp"
#include "parse/log_entry.hpp"
#include "stdout_capture.hpp"

namespace {

using testing_util::capture_stdout;

// The recorded filters, one line per entry: the status values, the text fields in their
// table's order, the time values; each "kind [value]" or
// "kind ![value]" for an exclusive one; brackets show blanks kept at either end.
std::string recorded_filters()
{
    // Entries come out grouped by category, not in the order the arguments were given; inside a
    // category they keep the stored order. An expected string must therefore put status lines
    // first and named categories last.
    std::string out;
    auto add = [&out](std::string_view kind, int32_t exclusive, std::string_view value) {
        out.append(kind).append(exclusive ? " ![" : " [").append(value).append("]\n");
    };
    for (const StatusFilter& status : filters.status) {
        std::string codes = std::to_string(status.code);
        // A status entry is a range from code to last. A single value has both ends equal and
        // prints as "404", while the class 4xx holds 400 and 499 and prints as "400..499".
        if (status.last != status.code)
            codes += ".." + std::to_string(status.last);
        add("status", status.exclusive, codes);
    }
    for (const TextFieldRow& row : TEXT_FIELD_ROWS)
        for (const TextFilter& entry : filters.text[row.field])
            add(row.name, entry.exclusive, entry.value);
    for (const TimeFilter& entry : filters.time)
        add("time", entry.exclusive, entry.value);
    // The "$" keeps a category named after a log format variable apart from the fixed ones, so a
    // variable called "time" could not be mistaken for the time filter in an expected string.
    for (const NamedFilter& category : filters.named)
        for (const TextFilter& entry : category.values)
            add("$" + category.name, entry.exclusive, entry.value);
    return out;
}

// Folds by comparing byte ranges instead of calling tolower, so the result does not depend on the
// locale and the bytes of a UTF-8 letter pass through: "ÄÖÜ-Bot" becomes "ÄÖÜ-bot". It is kept
// independent of the code under test, whose folded copies are compared with it.
std::string fold_ascii(std::string_view text)
{
    std::string folded(text);
    for (char& c : folded)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return folded;
}

// What matching reads must be the value as given, with only A-Z folded.
void expect_all_folded_copies(const std::string& name)
{
    // Walks the fixed text categories and holds each stored entry to two rules: folded equals the
    // ASCII-folded value, and value is no longer than the row's longest. An entry that breaks the
    // second rule should have been refused before it was stored.
    for (const TextFieldRow& row : TEXT_FIELD_ROWS) {
        const std::vector<TextFilter>& entries = filters.text[row.field];
        for (size_t i = 0; i < entries.size(); i++) {
            EXPECT_EQ(entries[i].folded, fold_ascii(entries[i].value)) << name << " " << row.name << " entry " << i;
            EXPECT_LE(entries[i].value.size(), row.longest) << name << " " << row.name << " entry " << i;
        }
    }
}

// Gives each test an empty filter set and quiet output. Both are process-wide state, so a test
// that left flag_verbose at 1 would add DEBUG lines to the output the next test compares.
class FilterSetTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        clear_filters();
        flag_verbose = 0;
    }
    void TearDown() override
    {
        // Cleans up after the test as well, so tests that do not use this fixture also start
        // without leftover filters, even when a failed ASSERT ended the body early.
        clear_filters();
        flag_verbose = 0;
    }
};

// Sized so that the cut at 1023 bytes falls three bytes after a comma: 1019 letters, the comma,
// then "bcd" make 1023. A last item "bcdefg" is thus recorded as "bcd", and with ",bcd,efg" the
// item "efg" vanishes whole.
const std::string A1019(1019, 'a');
// The tables append the first 40 bytes of the argument and an ellipsis to this text. That explains
// the odd repeat counts: "--url=" is 6 bytes and needs 34 more, "--time=" is 7 and needs 33,
// "--referrer=" is 11 and needs 29.
const std::string CUT = "WARNING: Filterargument nach 1023 Bytes abgeschnitten: ";
// Far longer than the 1023 bytes at which values are cut, to show that the type name has no such
// limit: it is printed whole when unknown, and a keyword at its very end is still found.
const std::string X10000(10000, 'x');

struct ArgumentCase {
    std::string name;
    std::string argument;
    int32_t verbose;
    // What parse_filter_argument returns: 1 once the type name is recognised, even if each of its
    // values is refused, and 0 for an unknown type, a missing '=' or an argument without the two
    // leading dashes.
    int32_t returns;
    // Compared byte for byte, so the order of the messages counts too. An argument without the
    // leading dashes returns 0 and prints nothing, whereas the other failures that return 0 print
    // a warning.
    std::string output;
    // The stored state in the spelling of recorded_filters, empty when nothing was kept. A message
    // does not imply an empty string here: "404x" draws an ERROR and still records 404.
    std::string recorded;
};

const ArgumentCase argument_cases[] = {
    // Status values.
    {"inclusive and exclusive", "--status=404,!200", 0, 1, "", "status [404]\nstatus ![200]\n"},
    {"status DEBUG lines", "--status=404,!200", 1, 1,
     "DEBUG: Filter hinzugefügt: 404\nDEBUG: Filter hinzugefügt: !200\n", "status [404]\nstatus ![200]\n"},
    {"no number at all", "--status=abc", 0, 1,
     "ERROR: Ungültiger Wert im Statuscode-Filter: abc\nWARNING: Invalid status code: abc (must be 100-599)\n", ""},
    {"text after the number, quiet", "--status=404x", 0, 1, "ERROR: Ungültiger Wert im Statuscode-Filter: 404x\n",
     "status [404]\n"},
    {"text after the number, verbose", "--status=404x", 1, 1,
     "ERROR: Ungültiger Wert im Statuscode-Filter: 404x\nDEBUG: Filter hinzugefügt: 404\n", "status [404]\n"},
    {"trailing blank is text after the number", "--status=404 ", 0, 1,
     "ERROR: Ungültiger Wert im Statuscode-Filter: 404 \n", "status [404]\n"},
    {"below the range", "--status=99", 0, 1, "WARNING: Invalid status code: 99 (must be 100-599)\n", ""},
    {"above the range", "--status=600", 0, 1, "WARNING: Invalid status code: 600 (must be 100-599)\n", ""},
    {"range ends", "--status=100,599", 0, 1, "", "status [100]\nstatus [599]\n"},
    {"negative", "--status=-404", 0, 1, "WARNING: Invalid status code: -404 (must be 100-599)\n", ""},
    {"sign and white space as strtol takes them", "--status=+404,\n\v\f\r\t301", 0, 1, "",
     "status [404]\nstatus [301]\n"},
    {"huge number saturates", "--status=99999999999999999999999", 0, 1,
     "WARNING: Invalid status code: 99999999999999999999999 (must be 100-599)\n", ""},
    {"empty items", "--status=,,404,", 0, 1, "", "status [404]\n"},
    {"status classes in either case", "--status=1xx,!4XX,5xX", 0, 1, "",
     "status [100..199]\nstatus ![400..499]\nstatus [500..599]\n"},
    {"status class DEBUG lines show the value", "--status=2xx,!4XX", 1, 1,
     "DEBUG: Filter hinzugefügt: 2xx\nDEBUG: Filter hinzugefügt: !4XX\n", "status [200..299]\nstatus ![400..499]\n"},
    // Only a digit 1-5 and two x make a class; the rest is a number with junk, as before.
    {"no class beyond the range", "--status=6xx,0xx", 0, 1,
     "ERROR: Ungültiger Wert im Statuscode-Filter: 6xx\nWARNING: Invalid status code: 6xx (must be 100-599)\n"
     "ERROR: Ungültiger Wert im Statuscode-Filter: 0xx\nWARNING: Invalid status code: 0xx (must be 100-599)\n",
     ""},
    {"not a class: one x, three x, 40x, a blank", "--status=4x,4xxx,40x,4xx ", 0, 1,
     "ERROR: Ungültiger Wert im Statuscode-Filter: 4x\nWARNING: Invalid status code: 4x (must be 100-599)\n"
     "ERROR: Ungültiger Wert im Statuscode-Filter: 4xxx\nWARNING: Invalid status code: 4xxx (must be 100-599)\n"
     "ERROR: Ungültiger Wert im Statuscode-Filter: 40x\nWARNING: Invalid status code: 40x (must be 100-599)\n"
     "ERROR: Ungültiger Wert im Statuscode-Filter: 4xx \nWARNING: Invalid status code: 4xx  (must be 100-599)\n",
     ""},
    {"the ERROR ends its line before the next value's", "--status=404 ,abc", 1, 1,
     "ERROR: Ungültiger Wert im Statuscode-Filter: 404 \nDEBUG: Filter hinzugefügt: 404\n"
     "ERROR: Ungültiger Wert im Statuscode-Filter: abc\nWARNING: Invalid status code: abc (must be 100-599)\n",
     "status [404]\n"},
    {"a lone bang", "--status=!", 0, 1, "", ""},
    {"blank items", "--status= , !", 0, 1, "", ""},
    {"no values", "--ip=", 0, 1, "", ""},
    // Text values.
    {"blank after '='", "--ip= 10.0.0.1", 0, 1, "", "ip [10.0.0.1]\n"},
    {"blank after ','", "--ip=10.0.0.2, 10.0.0.1", 0, 1, "", "ip [10.0.0.2]\nip [10.0.0.1]\n"},
    {"trailing blank kept", "--ip=10.0.0.1 ", 0, 1, "", "ip [10.0.0.1 ]\n"},
    {"a tab is not a blank", "--ip=\t10.", 0, 1, "", "ip [\t10.]\n"},
    {"a tab hides the bang", "--status=\t!404", 0, 1,
     "ERROR: Ungültiger Wert im Statuscode-Filter: \t!404\nWARNING: Invalid status code: \t!404 (must be 100-599)\n",
     ""},
    {"blank after the bang kept", "--ip=! 10.0.0.1", 0, 1, "", "ip ![ 10.0.0.1]\n"},
    {"second bang is text", "--url=!!x", 0, 1, "", "url ![!x]\n"},
    {"only the first '=' splits", "--url=a=b", 0, 1, "", "url [a=b]\n"},
    {"stored unchanged", "--useragent=GoogleBOT", 0, 1, "", "useragent [GoogleBOT]\n"},
    {"method of 9 letters", "--method=PROPPATCH", 0, 1, "", "method [PROPPATCH]\n"},
    {"method of 10 letters", "--method=MKCALENDAR", 0, 1, "WARNING: Methoden-Filterwert zu lang: MKCALENDAR\n", ""},
    {"address of 49 bytes", "--ip=" + std::string(49, '1'), 0, 1, "", "ip [" + std::string(49, '1') + "]\n"},
    {"address of 50 bytes", "--ip=" + std::string(50, '1'), 0, 1,
     "WARNING: IP-Adresse zu lang: " + std::string(50, '1') + "\n", ""},
    {"user agent of 255 bytes", "--useragent=" + std::string(255, 'b'), 0, 1, "",
     "useragent [" + std::string(255, 'b') + "]\n"},
    {"user agent of 256 bytes", "--useragent=" + std::string(256, 'b'), 0, 1,
     "WARNING: User agent Filterwert zu lang: " + std::string(256, 'b') + "\n", ""},
    // Address values: networks that cannot be are refused, in both address kinds.
    {"networks that cannot be", "--ip=10.0.0.0/33,2001:db8::/129,10.0.0/8,256.0.0.0/8,10.0.0.0/,10.0.0.0/8 ,!::1/x", 0,
     1,
     "WARNING: Ungültiges Netz im IP-Filter: 10.0.0.0/33\n"
     "WARNING: Ungültiges Netz im IP-Filter: 2001:db8::/129\n"
     "WARNING: Ungültiges Netz im IP-Filter: 10.0.0/8\n"
     "WARNING: Ungültiges Netz im IP-Filter: 256.0.0.0/8\n"
     "WARNING: Ungültiges Netz im IP-Filter: 10.0.0.0/\n"
     "WARNING: Ungültiges Netz im IP-Filter: 10.0.0.0/8 \n"
     "WARNING: Ungültiges Netz im IP-Filter: ::1/x\n",
     ""},
    {"network refused beside recorded ones", "--forwarded=10.0.0.0/8,!10.0.0.0/40,2001:db8::/32", 1, 1,
     "DEBUG: X-Forwarded-For-Filter hinzugefügt: 10.0.0.0/8\n"
     "WARNING: Ungültiges Netz im X-Forwarded-For-Filter: 10.0.0.0/40\n"
     "DEBUG: X-Forwarded-For-Filter hinzugefügt: 2001:db8::/32\n",
     "forwarded [10.0.0.0/8]\nforwarded [2001:db8::/32]\n"},
    {"a slash after other text is text", "--ip=unix:/a,cafe/1", 0, 1, "", "ip [unix:/a]\nip [cafe/1]\n"},
    {"too long is told before the network", "--ip=" + std::string(46, '1') + ".0/99", 0, 1,
     "WARNING: IP-Adresse zu lang: " + std::string(46, '1') + ".0/99\n", ""},
    {"text DEBUG lines", "--ip=!10.,192.", 1, 1,
     "DEBUG: IP-Adressfilter hinzugefügt: !10.\nDEBUG: IP-Adressfilter hinzugefügt: 192.\n", "ip ![10.]\nip [192.]\n"},
    {"method DEBUG line", "--method=!get", 1, 1, "DEBUG: Methoden-Filter hinzugefügt: !get\n", "method ![get]\n"},
    {"user agent DEBUG line", "--useragent=Bot", 1, 1, "DEBUG: User Agent Filter hinzugefügt: Bot\n",
     "useragent [Bot]\n"},
    {"URL DEBUG line", "--url=/wp-", 1, 1, "DEBUG: URL/Payload-Filter hinzugefügt: /wp-\n", "url [/wp-]\n"},
    {"too long is warned even when verbose", "--method=MKCALENDAR", 1, 1,
     "WARNING: Methoden-Filterwert zu lang: MKCALENDAR\n", ""},
    // The values text is cut at 1023 bytes before it is split; what is before the cut
    // is applied, and the cut itself is reported after it with the argument's start.
    {"values of 1023 bytes are not cut", "--url=" + std::string(1023, 'a'), 0, 1, "",
     "url [" + std::string(1023, 'a') + "]\n"},
    {"values cut at 1023 bytes", "--url=" + std::string(1024, 'a'), 0, 1, CUT + "--url=" + std::string(34, 'a') + "…\n",
     "url [" + std::string(1023, 'a') + "]\n"},
    {"cut falls inside the last item", "--url=" + A1019 + ",bcdefg", 0, 1,
     CUT + "--url=" + std::string(34, 'a') + "…\n", "url [" + A1019 + "]\nurl [bcd]\n"},
    {"cut drops a whole item", "--url=" + A1019 + ",bcd,efg", 0, 1, CUT + "--url=" + std::string(34, 'a') + "…\n",
     "url [" + A1019 + "]\nurl [bcd]\n"},
    {"cut reported after the values applied", "--method=GET," + std::string(1015, ',') + ",POST", 1, 1,
     "DEBUG: Methoden-Filter hinzugefügt: GET\nDEBUG: Methoden-Filter hinzugefügt: POS\n" + CUT + "--method=GET," +
         std::string(27, ',') + "…\n",
     "method [GET]\nmethod [POS]\n"},
    {"no cut reported for an unknown type", "--agent=" + std::string(1500, 'a'), 0, 0,
     "WARNING: Unbekannter Filtertyp: agent\n", ""},
    // Type names.
    {"zip is an IP filter", "--zip=1.2", 0, 1, "", "ip [1.2]\n"},
    {"description is an IP filter", "--description=x", 0, 1, "", "ip [x]\n"},
    {"status is tested before ip", "--statusip=404", 0, 1, "", "status [404]\n"},
    {"useragents", "--useragents=bot", 0, 1, "", "useragent [bot]\n"},
    {"agent is unknown", "--agent=bot", 0, 0, "WARNING: Unbekannter Filtertyp: agent\n", ""},
    {"type names are case-sensitive", "--Status=404", 0, 0, "WARNING: Unbekannter Filtertyp: Status\n", ""},
    {"empty type name", "--=404", 0, 0, "WARNING: Unbekannter Filtertyp: \n", ""},
    {"no '='", "--url", 0, 0, "WARNING: Ungültiges Filter-Format, kein '=' gefunden: --url\n", ""},
    {"just the dashes", "--", 0, 0, "WARNING: Ungültiges Filter-Format, kein '=' gefunden: --\n", ""},
    {"no leading dashes", "status=404", 0, 0, "", ""},
    {"one leading dash", "-status=404", 0, 0, "", ""},
    {"type name of 10000 bytes", "--" + X10000 + "=1", 0, 0, "WARNING: Unbekannter Filtertyp: " + X10000 + "\n", ""},
    {"keyword at the end of a long type name", "--" + X10000 + "url=/a", 0, 1, "", "url [/a]\n"},
    {"'=' in the values does not extend the type name", "--x=status=404", 0, 0, "WARNING: Unbekannter Filtertyp: x\n",
     ""},
    // Time values.
    {"time range", "--time=2024-10-10T02:00..2024-10-10T03:00", 0, 1, "",
     "time [2024-10-10T02:00..2024-10-10T03:00]\n"},
    {"time values split at commas", "--time=2024-10-10, !2024-10-11T02:00", 0, 1, "",
     "time [2024-10-10]\ntime ![2024-10-11T02:00]\n"},
    {"time DEBUG lines", "--time=2024-10-10,!..2024-01-01", 1, 1,
     "DEBUG: Zeitraum-Filter hinzugefügt: 2024-10-10\nDEBUG: Zeitraum-Filter hinzugefügt: !..2024-01-01\n",
     "time [2024-10-10]\ntime ![..2024-01-01]\n"},
    {"invalid time printed without its bang", "--time=!2024-10-10T02", 0, 1,
     "WARNING: Ungültiger Zeitraum: 2024-10-10T02\n", ""},
    {"invalid time warned when verbose, beside a valid one", "--time=10/Oct/2024,2024-10-10", 1, 1,
     "WARNING: Ungültiger Zeitraum: 10/Oct/2024\nDEBUG: Zeitraum-Filter hinzugefügt: 2024-10-10\n",
     "time [2024-10-10]\n"},
    {"trailing blank in a time", "--time=2024-10-10 ", 0, 1, "WARNING: Ungültiger Zeitraum: 2024-10-10 \n", ""},
    {"longest time value", "--time=2024-10-10T02:00:00+02:00..2024-10-10T03:00:00+02:00", 0, 1, "",
     "time [2024-10-10T02:00:00+02:00..2024-10-10T03:00:00+02:00]\n"},
    {"one byte longer", "--time=2024-10-10T02:00:00+02:00..2024-10-10T03:00:00+02:00Z", 0, 1,
     "WARNING: Ungültiger Zeitraum: 2024-10-10T02:00:00+02:00..2024-10-10T03:00:00+02:00Z\n", ""},
    {"far too long", "--time=" + std::string(1500, '2'), 0, 1,
     "WARNING: Ungültiger Zeitraum: " + std::string(1023, '2') + "\n" + CUT + "--time=" + std::string(33, '2') + "…\n",
     ""},
    {"datetime is a time filter", "--datetime=2024-10-10", 0, 1, "", "time [2024-10-10]\n"},
    {"iptime stays an IP filter", "--iptime=2024", 0, 1, "", "ip [2024]\n"},
    {"timestatus stays a status filter", "--timestatus=404", 0, 1, "", "status [404]\n"},
    {"Time is unknown", "--Time=2024-10-10", 0, 0, "WARNING: Unbekannter Filtertyp: Time\n", ""},
    // The categories of the fields only the extended export writes.
    {"referrer values", "--referrer=phish.example,!-", 0, 1, "", "referrer [phish.example]\nreferrer ![-]\n"},
    {"user values", "--user=admin, !-", 0, 1, "", "user [admin]\nuser ![-]\n"},
    {"forwarded values", "--forwarded=198.51.100.,!10.", 0, 1, "", "forwarded [198.51.100.]\nforwarded ![10.]\n"},
    {"referrer DEBUG line", "--referrer=!Google", 1, 1, "DEBUG: Referrer-Filter hinzugefügt: !Google\n",
     "referrer ![Google]\n"},
    {"user DEBUG line", "--user=Admin", 1, 1, "DEBUG: Benutzer-Filter hinzugefügt: Admin\n", "user [Admin]\n"},
    {"forwarded DEBUG line", "--forwarded=203.0.113.", 1, 1, "DEBUG: X-Forwarded-For-Filter hinzugefügt: 203.0.113.\n",
     "forwarded [203.0.113.]\n"},
    {"user of 255 bytes", "--user=" + std::string(255, 'u'), 0, 1, "", "user [" + std::string(255, 'u') + "]\n"},
    {"user of 256 bytes", "--user=" + std::string(256, 'u'), 0, 1,
     "WARNING: Benutzer-Filterwert zu lang: " + std::string(256, 'u') + "\n", ""},
    {"forwarded of 255 bytes", "--forwarded=" + std::string(255, 'f'), 0, 1, "",
     "forwarded [" + std::string(255, 'f') + "]\n"},
    {"forwarded of 256 bytes", "--forwarded=" + std::string(256, 'f'), 0, 1,
     "WARNING: X-Forwarded-For Filterwert zu lang: " + std::string(256, 'f') + "\n", ""},
    {"referrer cut at 1023 bytes like any values", "--referrer=" + std::string(1500, 'r'), 0, 1,
     "WARNING: Filterargument nach 1023 Bytes abgeschnitten: --referrer=" + std::string(29, 'r') + "…\n",
     "referrer [" + std::string(1023, 'r') + "]\n"},
};

TEST_F(FilterSetTest, ArgumentRecordsFiltersAndPrintsExactly)
{
    // All rows run inside one test, so SetUp does not run between them and the loop has to reset
    // both the filters and the verbose flag itself. The checks are EXPECTs, which lets the
    // remaining rows run after a mismatch.
    for (const ArgumentCase& c : argument_cases) {
        clear_filters();
        flag_verbose = c.verbose;
        // No row expects -1, so a result that was never assigned cannot pass for a real return
        // value.
        int32_t returned = -1;
        std::string output = capture_stdout([&] { returned = parse_filter_argument(c.argument); });
        EXPECT_EQ(returned, c.returns) << c.name;
        EXPECT_EQ(output, c.output) << c.name;
        EXPECT_EQ(recorded_filters(), c.recorded) << c.name;
        expect_all_folded_copies(c.name);
        // Whatever drew a message must fail the run; nothing else may.
        bool warned = output.find("WARNING") != std::string::npos || output.find("ERROR") != std::string::npos;
        // Ties the counter to the messages in both directions: a WARNING or ERROR without a count
        // fails, and so does a count without a message. DEBUG lines do not matter here. The value
        // "404x" counts as rejected although its number was applied.
        EXPECT_EQ(filters.rejected_count > 0, warned) << c.name;
    }
}

// What an address value is read as: its form, then for a network or an address the
// network in inet_ntop's spelling and its prefix length in the 128-bit form.
std::string address_form(const TextFilter& entry)
{
    // Leaves before network and mask are looked at, because a text entry is compared by its form
    // alone.
    if (entry.form == ADDRESS_TEXT)
        return "text";
    unsigned char bytes[16];
    for (int i = 0; i < 8; i++) {
        bytes[i] = static_cast<unsigned char>(entry.network.high >> (56 - 8 * i));
        bytes[8 + i] = static_cast<unsigned char>(entry.network.low >> (56 - 8 * i));
    }
    // The longest IPv6 text needs 46 bytes with its terminator, so 64 leaves inet_ntop no reason
    // to fail for lack of room.
    char text[64];
    inet_ntop(AF_INET6, bytes, text, sizeof text);
    // The prefix length is the number of one bits in both halves of the mask. An IPv4 prefix
    // counts from the mapped form, so /8 becomes 96 + 8 = 104. The count says nothing about where
    // the bits sit; a mask with a gap would give the same number.
    int bits = std::popcount(entry.mask.high) + std::popcount(entry.mask.low);
    return std::string(entry.form == ADDRESS_EXACT ? "address " : "network ") + text + "/" + std::to_string(bits);
}

TEST_F(FilterSetTest, AddressValuesAreReadOnceAsAddressNetworkOrText)
{
    const std::pair<std::string, std::string> cases[] = {
        {"66.249.64.15", "address ::ffff:66.249.64.15/128"},
        {"2001:0DB8:0:0::1", "address 2001:db8::1/128"},
        {"::ffff:1.2.3.4", "address ::ffff:1.2.3.4/128"},
        {"::", "address ::/128"},
        {"10.0.0.0/8", "network ::ffff:10.0.0.0/104"},
        {"192.168.1.77/24", "network ::ffff:192.168.1.0/120"},  // the host bits are dropped
        {"0.0.0.0/0", "network ::ffff:0.0.0.0/96"},             // every IPv4 address
        {"2001:db8::/32", "network 2001:db8::/32"},
        {"2001:db8::1/128", "network 2001:db8::1/128"},
        {"::/0", "network ::/0"},
        {"1.2.3.4/032", "network ::ffff:1.2.3.4/128"},
        // Not the whole of an address: containment, as every text value.
        {"192.168.", "text"},
        {"::ffff:", "text"},
        {"45.", "text"},
        {"010.0.0.1", "text"},
        {"10.0.0.1 ", "text"},
        {"1.2.3.4.5", "text"},
        {"fe80::1%eth0", "text"},
        {"[2001:db8::1]", "text"},
        {"2001:db8::1:", "text"},
    };
    for (const auto& [value, form] : cases) {
        clear_filters();
        const std::string argument = "--ip=" + value;
        std::string output = capture_stdout([&argument] { parse_filter_argument(argument); });
        EXPECT_EQ(output, "") << value;
        const std::vector<TextFilter>& ip = filters.text[FIELD_IP];
        // Bound to the vector before anything is stored in it. The reference is to the container
        // and not to an element, so it sees the entry that parse_filter_values adds below.
        const std::vector<TextFilter>& forwarded = filters.text[FIELD_FORWARDED_FOR];
        // An ASSERT, because ip[0] is read next and indexing an empty vector would be undefined.
        ASSERT_EQ(ip.size(), 1u) << value;
        EXPECT_EQ(address_form(ip[0]), form) << value;
        // Sends the same value to the other address category by its keyword, skipping the "--"
        // syntax. Both categories must classify a value alike, so form and the low half of the
        // mask are compared with the ip entry.
        parse_filter_values(value, "forwarded");
        ASSERT_EQ(forwarded.size(), 1u) << value;
        EXPECT_EQ(forwarded[0].form, ip[0].form) << value;
        EXPECT_EQ(forwarded[0].mask.low, ip[0].mask.low) << value;
    }
}

// Seconds since the epoch of a UTC "YYYY-MM-DDTHH:MM:SS", by the C library.
int64_t utc(const char* text)
{
    // Zeroed so that the fields sscanf does not fill hold defined values when timegm reads the
    // structure.
    struct tm fields = {};
    int year = 0;
    // Reading the year with a plain %d accepts five digits, which the expected end
    // "10000-01-01T23:59:00" needs. A text that does not supply six numbers gives -1, and that
    // mismatch shows up in the case that used it.
    if (sscanf(text, "%d-%d-%dT%d:%d:%d", &year, &fields.tm_mon, &fields.tm_mday, &fields.tm_hour, &fields.tm_min,
               &fields.tm_sec) != 6)
        return -1;
    // struct tm counts years from 1900 and months from 0. Year 0000, used for the day before
    // 0001-01-01, becomes -1900, which is a valid negative value here.
    fields.tm_year = year - 1900;
    fields.tm_mon -= 1;
    // timegm reads the fields as UTC, so the expected values do not shift with the time zone of
    // the machine; mktime would apply the local zone.
    return static_cast<int64_t>(timegm(&fields));
}

// The bounds expected where a range leaves out an end: "..2024-10-10" starts at OPEN_FROM,
// "2024-10-10T02:00.." stops at OPEN_TO, and ".." has both.
const int64_t OPEN_FROM = TIME_OPEN_FROM;
const int64_t OPEN_TO = TIME_OPEN_TO;

// Checks the two computed bounds and not just acceptance. A zone offset is subtracted to reach
// UTC: "2024-10-10+02:00" starts at 22:00 on the 9th and still lasts 24 hours. In a range each end
// is converted on its own, so "2024-10-10T01:00-01:00..2024-10-10T02:00:01" runs from 02:00:00 to
// 02:00:01, one second long.
TEST(ParseTimeRange, AcceptedForms)
{
    static const struct {
        const char* value;
        // The first second covered, in seconds since the epoch.
        int64_t from;
        // The first second no longer covered. A date alone therefore ends at the next midnight,
        // and "2024-10-10..2024-10-11" means the same single day as "2024-10-10".
        int64_t to;
    } cases[] = {
        // A single instant covers the unit it names.
        {"2024-10-10", utc("2024-10-10T00:00:00"), utc("2024-10-11T00:00:00")},
        {"2024-10-10T02:00", utc("2024-10-10T02:00:00"), utc("2024-10-10T02:01:00")},
        {"2024-10-10T02:00:30", utc("2024-10-10T02:00:30"), utc("2024-10-10T02:00:31")},
        {"2024-10-10Z", utc("2024-10-10T00:00:00"), utc("2024-10-11T00:00:00")},
        {"2024-10-10T02:00Z", utc("2024-10-10T02:00:00"), utc("2024-10-10T02:01:00")},
        {"2024-10-10T02:00:30Z", utc("2024-10-10T02:00:30"), utc("2024-10-10T02:00:31")},
        // Zones, both spellings, east and west; a date alone is that day in its zone.
        {"2024-10-10+02:00", utc("2024-10-09T22:00:00"), utc("2024-10-10T22:00:00")},
        {"2024-10-10-0530", utc("2024-10-10T05:30:00"), utc("2024-10-11T05:30:00")},
        {"2024-10-10T02:00+0200", utc("2024-10-10T00:00:00"), utc("2024-10-10T00:01:00")},
        {"2024-10-10T02:00:00-05:00", utc("2024-10-10T07:00:00"), utc("2024-10-10T07:00:01")},
        {"2024-10-10T00:00+00:00", utc("2024-10-10T00:00:00"), utc("2024-10-10T00:01:00")},
        {"2024-10-10T00:00-00:00", utc("2024-10-10T00:00:00"), utc("2024-10-10T00:01:00")},
        {"2024-01-01T00:00+23:59", utc("2023-12-31T00:01:00"), utc("2023-12-31T00:02:00")},
        {"0001-01-01+23:59", utc("0000-12-31T00:01:00"), utc("0001-01-01T00:01:00")},
        {"9999-12-31-23:59", utc("9999-12-31T23:59:00"), utc("10000-01-01T23:59:00")},
        // Ranges, half open, each end in its own zone.
        {"2024-10-10T02:00..2024-10-10T03:00", utc("2024-10-10T02:00:00"), utc("2024-10-10T03:00:00")},
        {"2024-10-10T04:00+02:00..2024-10-10T05:00", utc("2024-10-10T02:00:00"), utc("2024-10-10T05:00:00")},
        {"2024-10-10..2024-10-11", utc("2024-10-10T00:00:00"), utc("2024-10-11T00:00:00")},
        {"2024-10-10T02:00:00..2024-10-10T02:00:01", utc("2024-10-10T02:00:00"), utc("2024-10-10T02:00:01")},
        {"2024-10-10T01:00-01:00..2024-10-10T02:00:01", utc("2024-10-10T02:00:00"), utc("2024-10-10T02:00:01")},
        {"..2024-10-10", OPEN_FROM, utc("2024-10-10T00:00:00")},
        {"2024-10-10T02:00..", utc("2024-10-10T02:00:00"), OPEN_TO},
        {"..", OPEN_FROM, OPEN_TO},
        // Leap days, month and year ends.
        {"2024-02-29", utc("2024-02-29T00:00:00"), utc("2024-03-01T00:00:00")},
        {"2000-02-29", utc("2000-02-29T00:00:00"), utc("2000-03-01T00:00:00")},
        {"1900-02-28", utc("1900-02-28T00:00:00"), utc("1900-03-01T00:00:00")},
        {"2023-02-28", utc("2023-02-28T00:00:00"), utc("2023-03-01T00:00:00")},
        {"2024-04-30", utc("2024-04-30T00:00:00"), utc("2024-05-01T00:00:00")},
        {"2024-12-31", utc("2024-12-31T00:00:00"), utc("2025-01-01T00:00:00")},
        {"2024-12-31T23:59", utc("2024-12-31T23:59:00"), utc("2025-01-01T00:00:00")},
        {"2024-12-31T23:59:59", utc("2024-12-31T23:59:59"), utc("2025-01-01T00:00:00")},
        {"2024-12-31T23:30..2025-01-01T01:30+01:00", utc("2024-12-31T23:30:00"), utc("2025-01-01T00:30:00")},
    };
    for (const auto& c : cases) {
        // Both bounds start at -1, which is not the expected value of any row, so a bound that was
        // not written cannot match by chance.
        TimeRange range{-1, -1};
        EXPECT_EQ(parse_time_range(c.value, range), 1) << c.value;
        EXPECT_EQ(range.from, c.from) << c.value;
        EXPECT_EQ(range.to, c.to) << c.value;
    }
}

// A refused value must return 0 and leave the caller's range alone. Emptiness is judged after
// conversion to UTC: in "2024-10-10T01:00-01:00..2024-10-10T02:00" both ends are 02:00 UTC, and in
// "2024-12-31T23:30..2025-01-01T00:30+01:00" both are 23:30 UTC. With a half-open range, equal
// ends cover no second at all.
TEST(ParseTimeRange, RefusedForms)
{
    static const char* const cases[] = {
        // Not an instant of the forms.
        "2024-10-10T02",
        "10/Oct/2024",
        "2024-10-10T02:00:00.5",
        "2024-10-10 02:00",
        "2024-10-10T02:00 ",
        " 2024-10-10",
        "24-10-10",
        "2024-1-10",
        "2024/10/10",
        "+2024-10-10",
        "2024-10-10t02:00",
        "2024-10-10z",
        "2024-10-10T02:00ZZ",
        "2024-10-10T02:00+02:00Z",
        "2024-10-10T0a:00",
        "2024-10-10T02:00:",
        "20241010",
        "2024-10-10T",
        "",
        "now",
        // Fields no calendar has.
        "2024-02-30",
        "2023-02-29",
        "1900-02-29",
        "2024-04-31",
        "2024-13-01",
        "2024-00-10",
        "2024-10-00",
        "2024-10-32",
        "0000-01-01",
        "2024-10-10T24:00",
        "2024-10-10T23:60",
        "2024-10-10T23:59:60",
        // Zones.
        "2024-10-10+24:00",
        "2024-10-10+02:60",
        "2024-10-10+2:00",
        "2024-10-10+02:0",
        "2024-10-10+020",
        "2024-10-10+02000",
        "2024-10-10+02:000",
        "2024-10-10+",
        "2024-10-10 +02:00",
        // Ranges: a second "..", empty ranges, bad ends.
        "2024-10-10T02:00..2024-10-10T03:00..2024-10-10T04:00",
        "....",
        "...",
        "2024-10-10...2024-10-11",
        "2024-10-10T03:00..2024-10-10T02:00",
        "2024-10-10..2024-10-10",
        "2024-10-10T01:00-01:00..2024-10-10T02:00",
        "2024-10-10T02..2024-10-10T03",
        "2024-10-10 ..2024-10-11",
        "2024-10-10.. 2024-10-11",
        "2024-12-31T23:30..2025-01-01T00:30+01:00",
    };
    for (const char* value : cases) {
        TimeRange range{-1, -1};
        EXPECT_EQ(parse_time_range(value, range), 0) << value;
        // Seeing -1 again shows that from was not written on the way to the refusal, not even when
        // the first half of a range was valid, as in
        // "2024-10-10T02:00..2024-10-10T03:00..2024-10-10T04:00".
        EXPECT_EQ(range.from, -1) << value << ": untouched";
    }
}

// Fills the time category to its limit and then offers one invalid and one valid value. Both must
// draw the same message about the limit, which shows that room is checked before the value is
// parsed; otherwise "abc" would be reported as an invalid time.
TEST_F(FilterSetTest, FullTimeCategoryRefusesBeforeReadingTheValue)
{
    std::string fifty = "--time=2024-10-10";
    // Starts at 1 because the string already holds one date, so the argument carries 50 values and
    // two calls make 100. They are identical, and the count reaches the limit only because
    // duplicates are stored and not merged.
    for (int i = 1; i < 50; i++)
        fifty += ",2024-10-10";
    std::string output = capture_stdout([&] {
        parse_filter_argument(fifty);
        parse_filter_argument(fifty);
        parse_filter_argument("--time=abc,!2024-10-11");
        // Another category still accepts a value after the time category is full: the limit
        // applies to each category separately.
        parse_filter_argument("--ip=10.");
    });
    // The second value was given as "!2024-10-11" and is printed without its bang, as in the other
    // warnings about refused values.
    EXPECT_EQ(output,
              "WARNING: MAX_FILTERS überschritten, ignoriere: abc\n"
              "WARNING: MAX_FILTERS überschritten, ignoriere: 2024-10-11\n");
    EXPECT_EQ(filters.time.size(), static_cast<size_t>(MAX_FILTERS));
    EXPECT_EQ(filters.text[FIELD_IP].size(), 1u);
    EXPECT_EQ(filters.rejected_count, 2);
}

// One count per value or argument, however many messages it drew.
TEST_F(FilterSetTest, RejectedCountCountsEachRefusalOnce)
{
    static const struct {
        const char* name;
        std::vector<std::string> arguments;
        // The count expected after all arguments of the row. In "--status=99,404," followed by
        // 1100 commas, 99 counts once, 404 is applied, the empty items count nothing and the cut
        // counts once more: 2. In the time row ".." is a valid open range, so only "2024-10-10T02"
        // and "2024-02-30" count.
        int32_t rejected;
    } cases[] = {
        {"ERROR and WARNING for one value", {"--status=abc"}, 1},
        {"junk after an applied number", {"--status=404x"}, 1},
        {"two refused values, one applied", {"--status=99,404,600"}, 2},
        {"unknown type, no '=', too long", {"--foo=bar", "--ip", "--method=MKCALENDAR"}, 3},
        {"accumulates across arguments", {"--status=1", "--status=2"}, 2},
        {"invalid time values", {"--time=2024-10-10T02,2024-10-10,..,2024-02-30"}, 2},
        {"a refused value before the cut, and the cut", {"--status=99,404," + std::string(1100, ',')}, 2},
        {"impossible networks of both address kinds", {"--ip=10.0.0.0/33,10.0.0.0/8", "--forwarded=::/200"}, 2},
        {"all applied", {"--status=404", "--ip=10.", "--url=/x"}, 0},
        {"classes and networks applied", {"--status=4xx,!5XX", "--ip=10.0.0.0/8,!::1"}, 0},
    };
    for (const auto& c : cases) {
        // Cleared per row but not between the arguments of a row, since adding up across arguments
        // is part of what is checked.
        clear_filters();
        // The returned output is dropped on purpose; capturing merely keeps the expected warnings
        // out of the test run's own output.
        capture_stdout([&] {
            for (const std::string& argument : c.arguments)
                parse_filter_argument(argument);
        });
        EXPECT_EQ(filters.rejected_count, c.rejected) << c.name;
    }
    clear_filters();
    EXPECT_EQ(filters.rejected_count, 0) << "clear_filters resets the count";
}

// Uses the characters next to the letter ranges to catch a bound that is off by one: '@' and '['
// sit on either side of A-Z, '`' and '{' on either side of a-z. All four must stay as they are
// while "Zz" becomes "zz".
TEST_F(FilterSetTest, FoldsOnlyAsciiLettersOfTheStoredCopy)
{
    std::string output = capture_stdout([] { parse_filter_argument("--useragent=GoogleBOT,ÄÖÜ-Bot,@[`{Zz"); });
    EXPECT_EQ(output, "");
    const std::vector<TextFilter>& agents = filters.text[FIELD_USER_AGENT];
    // Stops the test here if the split went wrong, because the lines below index three entries.
    ASSERT_EQ(agents.size(), 3u);
    EXPECT_EQ(agents[0].value, "GoogleBOT");
    EXPECT_EQ(agents[0].folded, "googlebot");
    EXPECT_EQ(agents[1].value, "ÄÖÜ-Bot");
    EXPECT_EQ(agents[1].folded, "ÄÖÜ-bot");
    // Each umlaut takes two bytes in UTF-8, so 3 * 2 + 4 = 10. Folding must keep the length, as it
    // replaces single bytes by single bytes.
    EXPECT_EQ(agents[1].folded.size(), 10u);  // bytes, not characters
    EXPECT_EQ(agents[2].folded, "@[`{zz");
}

// Values from an argument are cut at 1023 bytes, and both of these fields accept that length, so
// no argument can run into their own limit. The test therefore calls apply_text_filter directly
// with a value of exactly the longest length and one a byte longer.
TEST_F(FilterSetTest, UrlAndReferrerLimitsOnlyReachableThroughApply)
{
    std::string longest(text_field_row(FIELD_URL).longest, 'u');
    std::string longest_referrer(text_field_row(FIELD_REFERRER).longest, 'r');
    std::string too_long_url = longest + "v", too_long_referrer = longest_referrer + "s";
    std::string output = capture_stdout([&] {
        // apply_text_filter puts its messages into this object, and they are printed when
        // say_filter_notices is called. Leaving that call out would make the captured output empty
        // while the filters were still recorded.
        FilterNotices notices;
        // The exclusive flag is 1 for the accepted URL and 0 for the accepted referrer, the
        // reverse of their refused partners, so the checks below would notice a flag taken from
        // the wrong call.
        apply_text_filter(FIELD_URL, longest, 1, notices);
        apply_text_filter(FIELD_URL, too_long_url, 0, notices);
        apply_text_filter(FIELD_REFERRER, longest_referrer, 0, notices);
        apply_text_filter(FIELD_REFERRER, too_long_referrer, 1, notices);
        say_filter_notices(notices);
    });
    EXPECT_EQ(output, "WARNING: URL/Payload Filterwert zu lang: " + longest +
                          "v\n"
                          "WARNING: Referrer Filterwert zu lang: " +
                          longest_referrer + "s\n");
    const std::vector<TextFilter>& urls = filters.text[FIELD_URL];
    const std::vector<TextFilter>& referrers = filters.text[FIELD_REFERRER];
    ASSERT_EQ(urls.size(), 1u);
    EXPECT_EQ(urls[0].value, longest);
    EXPECT_EQ(urls[0].exclusive, 1);
    ASSERT_EQ(referrers.size(), 1u);
    EXPECT_EQ(referrers[0].value, longest_referrer);
    EXPECT_EQ(referrers[0].exclusive, 0);
    // Refusals count here as well, without parse_filter_argument being involved, so the counter is
    // kept at or below apply_text_filter.
    EXPECT_EQ(filters.rejected_count, 2);
    expect_all_folded_copies("longest URL and referrer");
}

// Which category a type name selects. The values suit every category: a status takes
// the 404, a time the date, a text category both.
std::string category_of_type(const std::string& type_name)
{
    // Needed on each call: the answer is read from which categories are non-empty, so entries of
    // an earlier name would be reported as well.
    clear_filters();
    int32_t returned = 0;
    capture_stdout([&] { returned = parse_filter_argument("--" + type_name + "=404,2024-10-10"); });
    // Collects each fixed category's size under the name the expectations use. The warnings that
    // one of the two values draws in a status or time category do not matter, because one stored
    // entry is enough to identify it.
    std::vector<std::pair<std::string_view, size_t>> counts = {{"status", filters.status.size()},
                                                               {"time", filters.time.size()}};
    for (const TextFieldRow& row : TEXT_FIELD_ROWS)
        counts.emplace_back(row.name, filters.text[row.field].size());
    // Joins what it finds instead of stopping at the first hit. A name that filled two categories
    // would give "ip and url", and one that returned 0 yet stored something would give "unknown
    // and ip"; neither can match an expected name.
    std::string found = returned ? "" : "unknown";
    for (const auto& [name, count] : counts)
        if (count > 0)
            found += (found.empty() ? "" : " and ") + std::string(name);
    return found;
}

// "First" refers to the order in which the keywords are tested, not to their position in the name:
// "userip" begins with "user" but is an IP filter. Among the later keywords, referrer is tested
// before user and user before forwarded, so "userreferrer" gives referrer and "forwardeduser"
// gives user. Reordering the keywords would silently change what existing arguments select.
TEST_F(FilterSetTest, TypeNamesResolveToTheFirstKeywordTheyContain)
{
    static const struct {
        const char* type_name;
        const char* category;
    } cases[] = {
        {"status", "status"},
        {"ip", "ip"},
        {"method", "method"},
        {"useragent", "useragent"},
        {"url", "url"},
        {"time", "time"},
        {"referrer", "referrer"},
        {"user", "user"},
        {"forwarded", "forwarded"},
        // Names that meant something before the last three keywords keep that meaning.
        {"useragents", "useragent"},
        {"userip", "ip"},
        {"userurl", "url"},
        {"usertime", "time"},
        {"referrerurl", "url"},
        {"referrerip", "ip"},
        {"forwardedip", "ip"},
        {"forwardedstatus", "status"},
        {"forwarded_time", "time"},
        {"useragentuser", "useragent"},
        // The agent under its header names is no user filter.
        {"user-agent", "useragent"},
        {"user_agent", "useragent"},
        {"http_user_agent", "useragent"},
        // Names of nginx's variables and other longer names.
        {"remote_user", "user"},
        {"username", "user"},
        {"users", "user"},
        {"http_x_forwarded_for", "forwarded"},
        {"forwarded_for", "forwarded"},
        {"referreruser", "referrer"},
        {"userreferrer", "referrer"},
        {"forwardeduser", "user"},
        // Still unknown: the header's own spelling, and what contains no keyword.
        {"referer", "unknown"},
        {"http_referer", "unknown"},
        {"agent", "unknown"},
        {"xff", "unknown"},
        {"forward", "unknown"},
        {"User", "unknown"},
        {"Referrer", "unknown"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(category_of_type(c.type_name), c.category) << c.type_name;
}

// Values "<prefix>0" .. "<prefix><n-1>", comma-separated, for a category of `keyword`.
std::string numbered_values(const std::string& keyword, const std::string& prefix, int first, int count)
{
    // Numbers run from first to first + count - 1, so two calls can continue one series: ("ip",
    // "10.", 60, 41) yields "--ip=10.60,10.61" and so on up to "10.100". An empty prefix gives
    // plain numbers, as status needs.
    std::string argument = "--" + keyword + "=";
    for (int i = first; i < first + count; i++)
        argument += (i > first ? "," : "") + prefix + std::to_string(i);
    return argument;
}

size_t category_count(const std::string& keyword)
{
    // Status is handled apart because its entries live in their own vector and not in the table of
    // text fields.
    if (keyword == "status")
        return filters.status.size();
    for (const TextFieldRow& row : TEXT_FIELD_ROWS)
        if (row.name == keyword)
            return filters.text[row.field].size();
    // Marks the test as failed without ending it, so a return value is still needed. Without the
    // failure a mistyped keyword would look like an empty category.
    ADD_FAILURE() << "no category " << keyword;
    return 0;
}

// A type name that contains no keyword may name a variable of the log format, whole;
// every keyword still wins over a variable's name.
TEST_F(FilterSetTest, TypeNamesOfTheFormatsVariablesAfterEveryKeyword)
{
    // The rows show two matching rules side by side. Keywords are looked for inside the type name
    // and are case-sensitive; a variable must match as a whole but in either case, so "--HOST" is
    // recorded and reported as host while "--hostname" and "--hos" stay unknown. "http_referer"
    // reaches its variable because "referer" with a single r in the middle is not the keyword.
    static const struct {
        const char* argument;
        int32_t verbose;
        const char* output;
        const char* recorded;
    } cases[] = {
        {"--host=shop.example,!static.", 0, "", "$host [shop.example]\n$host ![static.]\n"},
        {"--HOST=Shop", 1, "DEBUG: Feldfilter host hinzugefügt: Shop\n", "$host [Shop]\n"},
        {"--upstream_addr=!10.0.0.5:8080", 1, "DEBUG: Feldfilter upstream_addr hinzugefügt: !10.0.0.5:8080\n",
         "$upstream_addr ![10.0.0.5:8080]\n"},
        {"--http_referer=phish", 0, "", "$http_referer [phish]\n"},
        // A keyword in the name takes it, as without a format.
        {"--request_time=2024-10-10", 0, "", "time [2024-10-10]\n"},
        {"--http_x_real_ip=10.", 0, "", "ip [10.]\n"},
        // Not the whole name of a variable.
        {"--hostname=shop", 0, "WARNING: Unbekannter Filtertyp: hostname\n", ""},
        {"--hos=shop", 0, "WARNING: Unbekannter Filtertyp: hos\n", ""},
    };
    for (const auto& c : cases) {
        clear_filters();
        // Has to follow clear_filters, which also forgets the variable names. request_time and
        // http_x_real_ip are in the list although they never get a category of their own: "time"
        // and "ip" inside them win first.
        set_filter_variables(
            {"host", "remote_addr", "request_time", "upstream_addr", "http_x_real_ip", "http_referer"});
        flag_verbose = c.verbose;
        std::string output = capture_stdout([&] { (void)parse_filter_argument(c.argument); });
        EXPECT_EQ(output, c.output) << c.argument;
        EXPECT_EQ(recorded_filters(), c.recorded) << c.argument;
        EXPECT_EQ(filters.rejected_count > 0, output.find("WARNING") != std::string::npos) << c.argument;
    }
    // The expected text below has no DEBUG lines, so the flag must not depend on what the last row
    // of the table happened to set.
    flag_verbose = 0;
    // Without a format's variables the same name is unknown.
    clear_filters();
    // The name was known a moment ago; that it is unknown now shows that clear_filters dropped the
    // variables along with the values.
    EXPECT_EQ(capture_stdout([] { (void)parse_filter_argument("--host=shop"); }),
              "WARNING: Unbekannter Filtertyp: host\n");
    // Arguments on one variable add to one category, in the order given; a full one refuses.
    clear_filters();
    // "a" plus v0 to v98 makes exactly 100 values, so "over" is the first one refused. Three
    // arguments must still leave a single named category.
    set_filter_variables({"host"});
    capture_stdout([] {
        (void)parse_filter_argument("--host=a");
        (void)parse_filter_argument(numbered_values("host", "v", 0, 99));
        (void)parse_filter_argument("--host=over");
    });
    // Guards the indexing of named[0] below, and is itself the check that repeated arguments did
    // not open a second category.
    ASSERT_EQ(filters.named.size(), 1u);
    EXPECT_EQ(filters.named[0].values.size(), 100u);
    EXPECT_EQ(filters.named[0].values[0].folded, "a");
    EXPECT_EQ(filters.rejected_count, 1);
}

// Fills one category past its limit and then gives the others one value each. Exactly one warning,
// naming the 101st value, is allowed; a limit shared between categories would refuse the later
// values as well.
TEST_F(FilterSetTest, HundredAndFirstValueOfOneCategoryIsRefused)
{
    static const struct {
        std::string keyword;
        std::string prefix;  // status values count up from 100, so no prefix
        // The 101st value as the warning prints it: prefix and 100 when counting from 0, or 200
        // for status, which counts from 100.
        std::string refused;
    } cases[] = {
        {"status", "", "200"}, {"method", "m", "m100"},   {"ip", "10.", "10.100"}, {"useragent", "a", "a100"},
        {"url", "/", "/100"},  {"referrer", "r", "r100"}, {"user", "u", "u100"},   {"forwarded", "f", "f100"},
    };
    static const struct {
        std::string keyword;
        std::string argument;
    } others[] = {{"status", "--status=404"}, {"method", "--method=get"},
                  {"ip", "--ip=10."},         {"useragent", "--useragent=bot"},
                  {"url", "--url=/x"},        {"referrer", "--referrer=phish"},
                  {"user", "--user=admin"},   {"forwarded", "--forwarded=203.0.113."}};
    for (const auto& c : cases) {
        clear_filters();
        // Status values run from 100 to 200, inside the valid range, so the last one can be
        // refused only for lack of room and not as an invalid code.
        int first = c.keyword == "status" ? 100 : 0;
        // Split over two arguments: the count carries from one argument to the next.
        std::string output = capture_stdout([&] {
            // 60 values here and 41 in the next call make 101, one more than fits.
            parse_filter_argument(numbered_values(c.keyword, c.prefix, first, 60));
            parse_filter_argument(numbered_values(c.keyword, c.prefix, first + 60, 41));
            // The category under test is skipped, since another value for it would add a second
            // warning.
            for (const auto& other : others)
                if (other.keyword != c.keyword)
                    parse_filter_argument(other.argument);
        });
        EXPECT_EQ(output, "WARNING: MAX_FILTERS überschritten, ignoriere: " + c.refused + "\n") << c.keyword;
        EXPECT_EQ(filters.rejected_count, 1) << c.keyword;
        EXPECT_EQ(category_count(c.keyword), static_cast<size_t>(MAX_FILTERS)) << c.keyword;
        for (const auto& other : others) {
            if (other.keyword != c.keyword) {
                // One entry each shows that the full category neither blocked these values nor
                // took them in.
                EXPECT_EQ(category_count(other.keyword), 1u) << c.keyword << " then " << other.keyword;
            }
        }
        expect_all_folded_copies(c.keyword);
    }
}

// 100 to 199 fill the category. With room left, "abc" would draw the ERROR about its number and
// "99" the warning about the range; getting the limit message for both shows that neither was read
// as a number.
TEST_F(FilterSetTest, FullStatusCategoryRefusesBeforeReadingTheValue)
{
    std::string output = capture_stdout([] {
        parse_filter_argument(numbered_values("status", "", 100, 100));
        parse_filter_argument("--status=abc,!99");
    });
    EXPECT_EQ(output,
              "WARNING: MAX_FILTERS überschritten, ignoriere: abc\n"
              "WARNING: MAX_FILTERS überschritten, ignoriere: 99\n");
    EXPECT_EQ(filters.status.size(), static_cast<size_t>(MAX_FILTERS));
}

// The status arguments are separated by an IP argument, and the second must add to the first, not
// replace it. 404 and 500 appear next to each other because recorded_filters groups by category.
TEST_F(FilterSetTest, ArgumentsAddToEachOther)
{
    std::string output = capture_stdout([] {
        parse_filter_argument("--status=404");
        parse_filter_argument("--ip=10.");
        parse_filter_argument("--status=!500");
    });
    EXPECT_EQ(output, "");
    EXPECT_EQ(recorded_filters(), "status [404]\nstatus ![500]\nip [10.]\n");
}

TEST_F(FilterSetTest, ValuesOfAnUnknownKeywordAreDropped)
{
    // parse_filter_values takes the keyword itself, not a type name to search in. "zip" selects
    // the IP filter as "--zip=" but names no category here, so its values are dropped without a
    // message.
    std::string output = capture_stdout([] { parse_filter_values("404,abc", "zip"); });
    EXPECT_EQ(output, "");
    EXPECT_EQ(recorded_filters(), "");
}

TEST_F(FilterSetTest, ClearFiltersEmptiesEveryCategory)
{
    capture_stdout([] {
        parse_filter_argument("--status=404");
        parse_filter_argument("--method=get");
        parse_filter_argument("--ip=10.");
        parse_filter_argument("--useragent=bot");
        parse_filter_argument("--url=/x");
        parse_filter_argument("--referrer=phish");
        parse_filter_argument("--user=admin");
        parse_filter_argument("--forwarded=203.0.113.");
    });
    // Confirms that the filters were really there before clearing; without this the checks for
    // emptiness below would also pass if nothing had been recorded.
    ASSERT_EQ(recorded_filters(),
              "status [404]\nmethod [get]\nip [10.]\nuseragent [bot]\nurl [/x]\nreferrer [phish]\nuser [admin]\n"
              "forwarded [203.0.113.]\n");
    clear_filters();
    EXPECT_EQ(recorded_filters(), "");
    // Looks at the containers directly as well, so the result does not rest on recorded_filters
    // alone.
    for (const std::vector<TextFilter>& entries : filters.text)
        EXPECT_TRUE(entries.empty());
    EXPECT_TRUE(filters.status.empty());
    EXPECT_TRUE(filters.time.empty());
}

}  // namespace
