/*
 * Checks filter verdicts on log entries at several levels: the raw substring search and percent
 * decoding, one category's verdict on one value, a whole entry against combined filters, and
 * filters on the variables of a log format. Tables pin chosen cases, while seeded random tests
 * compare the results with slow, plainly written twins. The filters are global state, so the steps
 * run in the order clear, record the arguments, match; without the clear, an earlier case's
 * filters would still count. Entries hold views and pointers into texts kept in the fixtures'
 * deques, and expected results name entries by the order they were added.
 */
#include "filter/filter_match.hpp"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <deque>
#include <iterator>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "common/console.hpp"
#include "filter/filter_messages.hpp"
#include "filter/filter_set.hpp"
#include "load/table_figures.hpp"
#include "parse/log_entry.hpp"
#include "parse/log_format.hpp"
#include "reference_time.hpp"
#include "stdout_capture.hpp"

namespace {

using namespace std::string_literals;

// Records filter arguments as main does, keeping their messages off the test output.
void record(const std::vector<std::string>& arguments)
{
    // Output still buffered belongs to the real stdout; if it were flushed only after the
    // redirection, it would vanish into the sink.
    fflush(stdout);
    int saved = dup(STDOUT_FILENO);
    // If no temporary file can be made, the redirection is skipped and the arguments are still
    // parsed; their messages then simply show up in the test output.
    FILE* sink = tmpfile();
    if (sink != nullptr)
        dup2(fileno(sink), STDOUT_FILENO);
    for (const std::string& argument : arguments)
        parse_filter_argument(argument);
    // The messages may still sit in the stdio buffer. They have to be flushed while descriptor 1
    // still points at the sink, or they would appear after it is restored.
    fflush(stdout);
    dup2(saved, STDOUT_FILENO);
    close(saved);
    // Closing the stream also deletes the file, since tmpfile() removes it on close.
    if (sink != nullptr)
        fclose(sink);
}

// The reference: fold both texts, then an ordinary substring search.
int32_t reference_search(std::string_view haystack, std::string_view needle)
{
    // Folds by explicit range instead of tolower, so the locale has no say and bytes above 127
    // stay as they are, whether char is signed or not.
    auto fold = [](std::string_view text) {
        std::string out(text);
        for (char& c : out)
            if (c >= 'A' && c <= 'Z')
                c = static_cast<char>(c - 'A' + 'a');
        return out;
    };
    // std::string::find works by length, so NUL bytes take part like others, and an empty needle
    // is found in any text, even an empty one. The bool becomes exactly 0 or 1, which the callers
    // compare against.
    return fold(haystack).find(fold(needle)) != std::string::npos;
}

// Filler that pushes a match far from the start or the end of a text. It must stay above the
// tables that use it, because these globals are initialized in the order they are defined.
const std::string PAD600(600, 'x');
// Gives a needle and a haystack 256 equal leading bytes. With "bbbb" against "bbbc" behind them
// the first difference is at index 259, so a comparison cut off at 255 bytes would wrongly report
// a match.
const std::string A256(256, 'a');

struct SearchCase {
    std::string name;
    std::string haystack;
    std::string needle;  // already folded, as the filter set stores it
    // Compared for equality, so the search has to return exactly 1 on a match; another nonzero
    // value fails.
    int32_t found;
};

// The long rows place matches at chosen offsets: 8000 slashes, the 11 bytes of "/etc/passwd" and
// 180 more make 8191 bytes, with the match starting at offset 8000. Literals with the s suffix
// keep their length across a NUL; without it "ab\0cd" would shrink to "ab".
const SearchCase search_cases[] = {
    {"equal texts", "abc", "abc", 1},
    {"haystack letters fold", "GET", "get", 1},
    {"mixed case", "Mozilla/5.0 (compatible; GoogleBot/2.1)", "googlebot", 1},
    {"an unfolded needle cannot match", "get", "GET", 0},
    {"substring inside", "10.0.0.12", "10.0.0.1", 1},
    {"substring after a prefix", "110.0.0.1", "10.0.0.1", 1},
    {"different digit", "10.0.0.2", "10.0.0.1", 0},
    {"needle at the very end, short", "abcdef", "def", 1},
    {"needle at the very end, long", PAD600 + "/etc/passwd", "/etc/passwd", 1},
    {"needle at the very start, long", "/etc/passwd" + PAD600, "/etc/passwd", 1},
    {"needle cut off by the end", PAD600 + "/etc/passw", "/etc/passwd", 0},
    {"needle longer than haystack", "abc", "abcd", 0},
    {"empty needle", "abc", "", 1},
    {"empty haystack", "", "a", 0},
    {"both empty", "", "", 1},
    {"one byte needle", PAD600 + "Q" + PAD600, "q", 1},
    {"one byte needle absent", PAD600, "q", 0},
    {"match past byte 511", std::string(8000, '/') + "/etc/passwd" + std::string(180, 'y'), "/etc/passwd", 1},
    {"whole 8191-byte field", std::string(8190, 'u') + "Z", std::string(8190, 'u') + "z", 1},
    {"long needle differs after byte 255", A256 + "bbbb" + PAD600, A256 + "bbbc", 0},
    {"long needle matches whole", "x" + A256 + "bbbc" + PAD600, A256 + "bbbc", 1},
    // Only A-Z fold: neither bytes above 127 nor the neighbours of the letter ranges.
    {"umlaut upper vs lower", "Ä", "ä", 0},
    {"umlaut equal", "Ä", "Ä", 1},
    {"umlaut upper vs lower, long", PAD600 + "ÄRGER" + PAD600, "ärger", 0},
    {"umlaut in folded word, long", PAD600 + "ÄRGER" + PAD600, "Ärger", 1},
    {"byte 0xC1 is not 'A' with the top bit", "\xC1\xC1\xC1\xC1\xC1\xC1\xC1\xC1\xC1\xC1\xC1\xC1", "\xE1\xE1", 0},
    {"'@' and '[' are not letters", "@[@[@[@[@[@[@[@[@[@[", "`{", 0},
    {"'`' and '{' are not letters", "`{`{`{`{`{`{`{`{`{`{", "@[", 0},
    // A NUL is data like any other byte.
    {"NUL inside the haystack", "ab\0cd"s, "\0c"s, 1},
    {"text after a NUL is searched", "ab\0cd"s, "cd", 1},
    {"NUL is not skipped", "ab\0cd"s, "abcd", 0},
    {"NUL inside a long haystack", PAD600 + "a\0B"s + PAD600, "a\0b"s, 1},
};

TEST(SearchInString, Cases)
{
    for (const SearchCase& c : search_cases)
        EXPECT_EQ(search_in_string(c.haystack, c.needle), c.found) << c.name;
}

// Every alignment of every short needle, against the reference, over an alphabet of
// the bytes the folding must tell apart.
TEST(SearchInString, AgreesWithReferenceOnRandomTexts)
{
    // '@' and '`' differ only in bit 0x20, just as 'A' and 'a' do, and so do '[' and '{'; folding
    // that sets the bit without checking the range would merge them. '\xC1' and '\xE1' are 'A' and
    // 'a' with the top bit set. This is an array of single characters, not a string, so sizeof
    // counts exactly the listed bytes, the NUL among them.
    static const char alphabet[] = {'a', 'A', 'b', 'B', 'z', 'Z', '@', '[', '`', '{', '\0', '\xC1', '\xE1', '\xFF'};
    // The fixed seed makes a failing round repeatable, and the round number in the failure message
    // tells which one it was.
    std::mt19937 random(20241010);
    auto pick = [&] { return alphabet[random() % sizeof alphabet]; };
    int32_t found = 0;
    for (int round = 0; round < 20000; round++) {
        // Between 0 and 71 bytes, so the empty haystack occurs as well.
        std::string haystack(random() % 72, ' ');
        for (char& c : haystack)
            c = pick();
        std::string needle;
        // About half the needles are cut from the haystack and so are sure to be found; purely
        // random ones of several bytes would seldom match. The empty test has to come first,
        // because the modulo two lines down would otherwise divide by zero.
        if (!haystack.empty() && random() % 2 == 0) {
            size_t start = random() % haystack.size();
            // substr stops at the end of the haystack, so a cut near the end gives a shorter
            // needle that touches the last byte, but never an empty one, since start is below the
            // size.
            needle = haystack.substr(start, 1 + random() % 12);
        } else {
            // One to four random bytes: single bytes are often found by chance, longer needles
            // rarely.
            needle.resize(1 + random() % 4);
            for (char& c : needle)
                c = pick();
        }
        // search_in_string expects a needle that is already folded, while the reference folds both
        // texts. Without this step a needle such as "Ab" would be found by the reference only.
        for (char& c : needle)
            if (c >= 'A' && c <= 'Z')
                c = static_cast<char>(c - 'A' + 'a');
        int32_t expected = reference_search(haystack, needle);
        found += expected;
        // Exactly sized copies, so that a sanitizer build sees any read past either end.
        std::unique_ptr<char[]> haystack_copy(new char[haystack.size()]);
        std::unique_ptr<char[]> needle_copy(new char[needle.size()]);
        std::copy(haystack.begin(), haystack.end(), haystack_copy.get());
        std::copy(needle.begin(), needle.end(), needle_copy.get());
        ASSERT_EQ(search_in_string({haystack_copy.get(), haystack.size()}, {needle_copy.get(), needle.size()}),
                  expected)
            << "round " << round << " haystack size " << haystack.size() << " needle size " << needle.size();
    }
    // The bounds are a quarter and three quarters of the 20000 rounds. Should a change to the
    // generator tip it to one side, the comparison above would still pass but prove little, and
    // this check reports it.
    EXPECT_GT(found, 5000);  // both outcomes are well represented
    EXPECT_LT(found, 15000);
}

// Each case records filters, then checks the category verdict for several values.
struct VerdictCase {
    std::string name;
    // Either "status" or the name of a row in TEXT_FIELD_ROWS; verdict_of looks it up.
    std::string category;
    // Complete command line arguments, recorded in this order before the first value is tested.
    std::vector<std::string> arguments;
    std::vector<std::pair<std::string, int32_t>> values;  // value -> passes
};

int32_t verdict_of(std::string_view category, const std::string& value)
{
    // Status is matched as a number and is no text field, so it takes its own path. std::stoi
    // throws on text that is no number, so status rows may hold only digits.
    if (category == "status")
        return status_code_matches(std::stoi(value));
    for (const TextFieldRow& row : TEXT_FIELD_ROWS)
        if (row.name == category)
            return text_field_matches(row.field, value);
    // A misspelt category in a table must not go unnoticed: the test fails here, and -1 equals
    // neither of the verdicts 0 and 1.
    ADD_FAILURE() << "no category " << category;
    return -1;
}

// Holds hand-built entries and puts the global filter state back around each test. Tests add
// entries first and then may record and clear filters many times, since clearing the filters
// leaves the entries alone.
class FilterMatchTest : public ::testing::Test {
protected:
    // The filters and the verbose flag are globals that outlive a test, so they are reset both
    // here and in TearDown; no test then depends on which one ran before it.
    // allocate_initial_memory is paired with cleanup_memory in TearDown.
    void SetUp() override
    {
        clear_filters();
        flag_verbose = 0;
        allocate_initial_memory();
    }
    void TearDown() override
    {
        cleanup_memory();
        clear_filters();
        flag_verbose = 0;
    }

    // The texts the records' views point into; a deque never moves its elements.
    std::deque<std::string> texts;

    // Returns a view of the stored copy, not of the argument, which is often a temporary. A short
    // string may keep its characters inside the object itself, so moving the object, as a growing
    // vector would, could leave the view dangling.
    std::string_view keep(const std::string& text) { return texts.emplace_back(text); }

    // Appends one entry; its position is the index that passing() prints and the tables expect.
    // The defaults differ on purpose: "-" for user and referrer, but an empty text for the
    // forwarded address, so a filter like --user=!- rejects an entry built with defaults.
    void add_entry(int32_t status, const char* method, const std::string& ip, const std::string& url,
                   const std::string& user_agent, const std::string& user = "-", const std::string& referrer = "-",
                   const std::string& forwarded_for = "")
    {
        LogEntry& entry = entries.emplace_back();
        entry = LogEntry{};
        entry.status_code = status;
        // The method is an array inside the entry, not a view; snprintf cuts a longer text to fit
        // and ends it with a NUL.
        snprintf(entry.method, sizeof entry.method, "%s", method);
        entry.ip_address = keep(ip);
        entry.url_path = keep(url);
        entry.user_agent = keep(user_agent);
        entry.remote_user = keep(user);
        entry.referrer = keep(referrer);
        entry.forwarded_for = keep(forwarded_for);
    }

    // Apart from status and time these entries are alike, so only those two filters can tell them
    // apart.
    void add_timed_entry(int32_t status, const LogTime& time)
    {
        add_entry(status, "GET", "10.0.0.1", "/", "curl");
        entries.back().time = time;
    }

    // The indices of the passing records, as "0,2,5".
    std::string passing()
    {
        std::string out;
        for (size_t i = 0; i < entries.size(); i++)
            if (passes_filter(entries[i]))
                out.append(out.empty() ? "" : ",").append(std::to_string(i));
        return out;
    }

    // The records' verdicts, one by one.
    std::vector<LogEntry> entries;

    // Adds up the returned values themselves, whereas passing() only asks whether they are
    // nonzero. A verdict of 2 would look right there and give a wrong count here.
    int32_t count_passing()
    {
        int32_t count = 0;
        for (const LogEntry& entry : entries)
            count += passes_filter(entry);
        return count;
    }
};

const VerdictCase verdict_cases[] = {
    {"no entries", "status", {}, {{"200", 1}, {"404", 1}}},
    {"inclusive only", "status", {"--status=200"}, {{"200", 1}, {"404", 0}}},
    {"exclusive only", "status", {"--status=!404"}, {{"200", 1}, {"404", 0}}},
    {"inclusive and exclusive", "status", {"--status=200,!404"}, {{"200", 1}, {"404", 0}, {"500", 0}}},
    {"exclusive wins over inclusive", "status", {"--status=404,!404"}, {{"404", 0}, {"200", 0}}},
    {"several inclusive", "status", {"--status=200,301"}, {{"200", 1}, {"301", 1}, {"302", 0}}},
    {"status class", "status", {"--status=4xx"}, {{"400", 1}, {"404", 1}, {"499", 1}, {"399", 0}, {"500", 0}}},
    {"status class excluded", "status", {"--status=!5XX"}, {{"503", 0}, {"599", 0}, {"200", 1}, {"404", 1}}},
    {"status class and an excluded code in it", "status", {"--status=4xx,!404"}, {{"403", 1}, {"404", 0}, {"200", 0}}},
    {"text, no entries", "useragent", {}, {{"Googlebot", 1}, {"", 1}}},
    {"text, exclusive only", "useragent", {"--useragent=!bot"}, {{"GoogleBOT/2.1", 0}, {"curl/8.0", 1}, {"", 1}}},
    {"text, inclusive only", "useragent", {"--useragent=bot"}, {{"GoogleBOT/2.1", 1}, {"curl/8.0", 0}, {"", 0}}},
    // The exclusive entry comes after the inclusive one that already matched.
    {"text, both", "useragent", {"--useragent=bot,!google"}, {{"Googlebot", 0}, {"bingbot", 1}, {"curl", 0}}},
    {"text, exclusive first", "useragent", {"--useragent=!google,bot"}, {{"Googlebot", 0}, {"bingbot", 1}}},
    {"method folds", "method", {"--method=get"}, {{"GET", 1}, {"POST", 0}}},
    {"method atypical", "method", {"--method=atypical"}, {{"ATYPICAL", 1}, {"GET", 0}}},
    {"ip whole address",
     "ip",
     {"--ip=10.0.0.1"},
     {{"10.0.0.1", 1}, {"10.0.0.12", 0}, {"110.0.0.1", 0}, {"10.0.0.2", 0}}},
    {"ip part of an address",
     "ip",
     {"--ip=10.0.0."},
     {{"10.0.0.1", 1}, {"10.0.0.12", 1}, {"110.0.0.1", 1}, {"10.0.1.1", 0}}},
    {"ip exclusive address keeps its neighbours",
     "ip",
     {"--ip=!66.249.64.15"},
     {{"66.249.64.15", 0}, {"66.249.64.150", 1}, {"166.249.64.15", 1}, {"-", 1}, {"", 1}}},
    {"ip IPv6 compared as addresses",
     "ip",
     {"--ip=2001:db8::1"},
     {{"2001:0db8:0:0::1", 1}, {"2001:DB8::1", 1}, {"2001:db8::10", 0}, {"2001:db8::1:0", 0}}},
    {"ip IPv4 network",
     "ip",
     {"--ip=192.168.1.0/24"},
     {{"192.168.1.0", 1}, {"192.168.1.255", 1}, {"192.168.2.1", 0}, {"::ffff:192.168.1.9", 1}, {"junk", 0}, {"", 0}}},
    {"ip excluded network, junk passes",
     "ip",
     {"--ip=!10.0.0.0/8"},
     {{"10.255.0.1", 0}, {"11.0.0.1", 1}, {"unix:", 1}, {"010.0.0.1", 1}}},
    {"ip host bits of a network dropped", "ip", {"--ip=10.1.2.3/16"}, {{"10.1.200.7", 1}, {"10.2.0.1", 0}}},
    {"ip IPv6 network",
     "ip",
     {"--ip=2001:db8::/32"},
     {{"2001:db8:ffff::1", 1}, {"2001:db9::1", 0}, {"10.0.0.1", 0}, {"::ffff:10.0.0.1", 0}}},
    // A dual-stack socket logs IPv4 clients as ::ffff:a.b.c.d: the same client.
    {"ip IPv4 value, mapped address logged",
     "ip",
     {"--ip=1.2.3.4"},
     {{"::ffff:1.2.3.4", 1}, {"::FFFF:102:304", 1}, {"::1.2.3.4", 0}, {"1.2.3.4", 1}}},
    {"ip mapped value, IPv4 logged", "ip", {"--ip=::ffff:1.2.3.4"}, {{"1.2.3.4", 1}, {"1.2.3.5", 0}}},
    {"ip every IPv4 address", "ip", {"--ip=0.0.0.0/0"}, {{"203.0.113.5", 1}, {"2001:db8::1", 0}, {"-", 0}}},
    {"ip leading zeros are text", "ip", {"--ip=010.0.0.1"}, {{"010.0.0.1", 1}, {"10.0.0.1", 0}, {"1010.0.0.12", 1}}},
    {"ip part of an IPv6 address", "ip", {"--ip=::ffff:"}, {{"::ffff:1.2.3.4", 1}, {"1.2.3.4", 0}}},
    {"ip text and address together",
     "ip",
     {"--ip=45.,!45.9.9.9"},
     {{"45.1.2.3", 1}, {"45.9.9.9", 0}, {"145.9.9.9", 1}, {"10.0.0.1", 0}}},
    {"forwarded address in the list",
     "forwarded",
     {"--forwarded=10.0.0.1"},
     {{"10.0.0.1", 1},
      {"203.0.113.5, 10.0.0.1", 1},
      {"203.0.113.5,\t10.0.0.1 ", 1},
      {" 10.0.0.1 ,203.0.113.5", 1},
      {"10.0.0.12", 0},
      {"10.0.0.12, 110.0.0.1", 0},
      {"10.0.0.1:8080", 0},
      {"", 0},
      {"-", 0}}},
    {"forwarded excluded network",
     "forwarded",
     {"--forwarded=!10.0.0.0/8"},
     {{"203.0.113.5, 10.9.9.9", 0}, {"203.0.113.5", 1}, {"", 1}, {"unknown, 11.0.0.1", 1}, {",,", 1}}},
    {"forwarded IPv6 network", "forwarded", {"--forwarded=2001:db8::/32"}, {{"198.51.100.1, 2001:DB8::7", 1}}},
    {"forwarded text stays containment", "forwarded", {"--forwarded=10.0.0."}, {{"1.1.1.1, 110.0.0.12", 1}}},
    // Percent-encoded targets: the value is looked for in the raw and the decoded text.
    {"url encoded Log4Shell probe",
     "url",
     {"--url=${jndi"},
     {{"/?x=%24%7bjndi:ldap://a/", 1},
      {"/?x=%24%7BJNDI:ldap://a/", 1},
      {"/?x=${jndi:ldap://a/", 1},
      {"/?x=%2524%257bjndi", 0},
      {"/?x=%24%7", 0},
      {"/?x=%24{%6ando", 0}}},
    {"url encoded traversal", "url", {"--url=../"}, {{"/a/%2e%2e%2fetc", 1}, {"/a/%2E%2E/x", 1}, {"/a/%2e%2e", 0}}},
    {"url plus stays a plus",
     "url",
     {"--url=' OR 1=1"},
     {{"/q?id=1%27%20OR%201=1", 1}, {"/q?id=1'+OR+1=1", 0}, {"/q?id=1%27+OR+1=1", 0}}},
    {"url decoded once", "url", {"--url=%41"}, {{"/%2541", 1}, {"/%41", 1}, {"/A", 0}}},
    {"url no second decoding", "url", {"--url=a"}, {{"/%2541", 0}, {"/%61", 1}}},
    {"url percent without two hex digits stays",
     "url",
     {"--url=100%"},
     {{"/a/100%", 1}, {"/a/100%zz", 1}, {"/a/100%2", 1}, {"/a/100%25", 1}}},
    {"url script, case folded after decoding", "url", {"--url=<script"}, {{"/?q=%3CSCRIPT%3E", 1}, {"/?q=%3c", 0}}},
    {"url excluded in either text",
     "url",
     {"--url=!<script"},
     {{"/?q=%3cscript", 0}, {"/?q=<script", 0}, {"/?q=%3cb", 1}, {"/", 1}}},
    {"url several values, one decoding",
     "url",
     {"--url=/admin,${jndi,!%zz"},
     {{"/%24%7bjndi", 1}, {"/admin/%24%7bjndi", 1}, {"/%24%7bjndi%zz", 0}, {"/%2Fadmin", 1}, {"/%2Badmin", 0}}},
    {"url uppercase value", "url", {"--url=/WP-"}, {{"/wp-login.php", 1}, {"/Wp-Admin", 1}, {"/wp/", 0}}},
    {"url trailing blank kept", "url", {"--url=/a "}, {{"/a", 0}, {"/a b", 1}}},
    {"url umlauts exact", "url", {"--url=ä"}, {{"/ä", 1}, {"/Ä", 0}}},
    {"referrer folds", "referrer", {"--referrer=phish.EXAMPLE"}, {{"https://Phish.example/kit", 1}, {"-", 0}}},
    {"referrer exclusive dash",
     "referrer",
     {"--referrer=!-"},
     {{"-", 0}, {"https://my-site/", 0}, {"https://a/", 1}, {"", 1}}},
    {"user inclusive", "user", {"--user=admin"}, {{"admin", 1}, {"Administrator", 1}, {"-", 0}, {"", 0}}},
    {"user exclusive dash", "user", {"--user=!-"}, {{"-", 0}, {"bob", 1}, {"", 1}}},
    {"forwarded substring",
     "forwarded",
     {"--forwarded=198.51.100."},
     {{"198.51.100.7", 1}, {"10.0.0.1, 198.51.100.7", 1}, {"", 0}}},
    {"forwarded exclusive", "forwarded", {"--forwarded=!10."}, {{"10.0.0.1", 0}, {"203.0.113.5", 1}, {"", 1}}},
};

// The plain twins of the URL rule: decode into a string, fold, find.
std::string plain_decoded(std::string_view text)
{
    // Only the output grows and it is never scanned again, so a decoded '%' cannot start another
    // escape: "%2541" gives "%41", not "A".
    std::string out;
    for (size_t i = 0; i < text.size(); i++) {
        // Both digits must lie inside the text. In "/a/100%2" the '%' is at index 6 and 6 + 2 is
        // not below the size 8, so it is copied unchanged. The casts are needed because isxdigit
        // is undefined for negative char values.
        if (text[i] == '%' && i + 2 < text.size() && isxdigit(static_cast<unsigned char>(text[i + 1])) &&
            isxdigit(static_cast<unsigned char>(text[i + 2]))) {
            // "%7b" yields the digits "7b", read in base 16 as 123, which is '{'.
            out += static_cast<char>(std::stoi(std::string(text.substr(i + 1, 2)), nullptr, 16));
            // Skips the two digits; the loop's own increment steps over the '%'.
            i += 2;
        } else {
            out += text[i];
        }
    }
    return out;
}

TEST(PercentDecode, AgreesWithThePlainTwin)
{
    std::mt19937 random(7);
    // Three of the 29 characters are '%', which makes escapes frequent; x, y and z follow some of
    // them and break them, and '+' must come through unchanged.
    const std::string alphabet = "%%%0123456789abcdefABCDEFxyz+";
    // A text has at most 39 bytes and decoding never lengthens it, so 64 bytes hold any full
    // result.
    char out[64];
    for (int round = 0; round < 100000; round++) {
        std::string text;
        size_t length = random() % 40;
        for (size_t i = 0; i < length; i++)
            text += alphabet[random() % alphabet.size()];
        // The result is compared by the returned length, not as a C string, because "%00" decodes
        // to a NUL in the middle of the output.
        size_t written = percent_decode(text, out, sizeof out);
        ASSERT_EQ(std::string(out, written), plain_decoded(text)) << text;
        // A room smaller than the result: its first bytes, no more.
        size_t room = random() % (length + 1);
        // The room runs from 0 to the length of the raw text, so it may be zero, cut the result
        // short or exceed it. In the last case substr(0, room) is simply the whole text.
        written = percent_decode(text, out, room);
        ASSERT_EQ(std::string(out, written), plain_decoded(text).substr(0, room)) << text << " room " << room;
    }
}

TEST_F(FilterMatchTest, UrlVerdictAgreesWithThePlainTwin)
{
    std::mt19937 random(11);
    // Rich in the pieces of escapes such as %24, %7b and %2E and in characters they decode to, so
    // a value often appears only after decoding. A comma must not be added here, since it
    // separates the values within an argument.
    const std::string alphabet = "%%24%7b%7B{$jJnNdDi2e%2E./x";
    // The length stays below most: filter values get 0 to 5 characters and URLs 0 to 39.
    auto random_text = [&](size_t most) {
        std::string text;
        size_t length = random() % most;
        for (size_t i = 0; i < length; i++)
            text += alphabet[random() % alphabet.size()];
        return text;
    };
    for (int round = 0; round < 3000; round++) {
        clear_filters();
        std::vector<std::pair<std::string, bool>> values;  // text, exclusive
        std::string argument = "--url=";
        for (size_t n = 1 + random() % 3; n > 0; n--) {
            std::string value = random_text(6);
            while (!value.empty() && value.front() == '!')
                value.erase(0, 1);
            // reference_search finds an empty needle everywhere, so empty values are kept out of
            // the argument and the list alike. If each draw is empty, the argument is a bare
            // --url= and the twin expects every URL to pass.
            if (value.empty())
                continue;
            bool exclusive = random() % 3 == 0;
            values.emplace_back(value, exclusive);
            // A comma follows the last value too, as in "--url=%24,!b,", so the empty item at the
            // end must not become a filter.
            argument += (exclusive ? "!" : "") + value + ",";
        }
        // The filters are recorded once per round and then tested on 20 URLs, which also shows
        // that one verdict does not disturb the next.
        record({argument});
        for (int target = 0; target < 20; target++) {
            std::string url = random_text(40);
            std::string decoded = plain_decoded(url);
            bool any_inclusive = false;
            bool included = false;
            bool excluded = false;
            for (const auto& [value, exclusive] : values) {
                // A value counts as found in either text. For the URL "%24" the value "$" is found
                // only in the decoded form, the value "%2" only in the raw one.
                bool found = reference_search(url, value) || reference_search(decoded, value);
                (exclusive ? excluded : included) |= found;
                any_inclusive |= !exclusive;
            }
            // An exclusive hit decides first; inclusive values matter only if there are some. The
            // order in which the values were drawn plays no part, so the tested code may not
            // depend on it either.
            ASSERT_EQ(text_field_matches(FIELD_URL, url), !excluded && (!any_inclusive || included))
                << argument << " on " << url;
        }
    }
}

// The plain twin of the address rule: inet_pton's bytes (IPv4 as ::ffff:a.b.c.d),
// compared bit by bit up to the prefix; a value that is no address or network is text.
bool plain_address(const std::string& text, unsigned char (&bytes)[16])
{
    // The zeros matter for IPv4: only the last six bytes are set below, and the first ten must be
    // zero to form the mapped address.
    memset(bytes, 0, sizeof bytes);
    if (inet_pton(AF_INET, text.c_str(), bytes + 12) == 1) {
        bytes[10] = bytes[11] = 0xff;
        return true;
    }
    // inet_pton returns 1 only for a valid address; on a false result the bytes mean nothing and
    // the caller must not use them.
    return inet_pton(AF_INET6, text.c_str(), bytes) == 1;
}

// Tells whether one value, without its '!', matches one logged text. The kind of value decides:
// addresses and networks are compared bit by bit, other texts are searched for as a substring.
bool plain_address_match(const std::string& logged, const std::string& value)
{
    // Without a slash this is npos, and substr(0, npos) below is then the whole value.
    size_t slash = value.find('/');
    unsigned char network[16];
    unsigned char address[16];
    // A value such as "10." or "::ffff:" is no address, so it is looked for as text, even in a
    // logged entry that is no address itself.
    if (!plain_address(value.substr(0, slash), network))
        return reference_search(logged, value) != 0;
    int bits = 128;
    if (slash != std::string::npos)
        bits = std::stoi(value.substr(slash + 1)) + (value.find(':') == std::string::npos ? 96 : 0);
    // A logged "-", "unix:" or empty text lies in no network, not even in ::/0.
    if (!plain_address(logged, address))
        return false;
    for (int bit = 0; bit < bits; bit++)
        if (((address[bit / 8] ^ network[bit / 8]) & (0x80 >> (bit % 8))) != 0)
            return false;
    return true;
}

TEST_F(FilterMatchTest, AddressVerdictAgreesWithThePlainTwin)
{
    // Pairs that are easily confused: an address that is a prefix of another as text, networks
    // with host bits set, IPv4 and mapped spellings, and values that are only text. None may
    // contain a comma, which would split it in two.
    const std::vector<std::string> values = {
        "66.249.64.15",   "66.249.64.150", "10.0.0.0/8",    "10.1.2.3/31",     "0.0.0.0/0",
        "192.168.1.0/24", "2001:db8::1",   "2001:db8::/32", "::ffff:10.0.0.1", "::ffff:0:0/96",
        "::/0",           "10.0.0.1",      "10.",           "::ffff:",         "66.249.64.1",
        "010.0.0.1",      "2001:DB8::",    "fe80::/10",     "1.2.3.4/32",      "::1",
    };
    const std::vector<std::string> logged = {
        "66.249.64.15",
        "66.249.64.150",
        "166.249.64.15",
        "10.0.0.1",
        "10.0.0.12",
        "10.1.2.2",
        "10.1.2.4",
        "192.168.1.255",
        "192.168.2.1",
        "2001:db8::1",
        "2001:0db8:0:0::1",
        "2001:db8::10",
        "2001:db9::1",
        "::ffff:10.0.0.1",
        "::FFFF:a00:1",
        "::ffff:66.249.64.15",
        "::1",
        "fe80::1",
        "-",
        "",
        "unix:",
        "010.0.0.1",
        "1.2.3.4",
        "0.0.0.0",
        "255.255.255.255",
        "::",
    };
    std::mt19937 random(3);
    for (int round = 0; round < 2000; round++) {
        clear_filters();
        std::vector<std::pair<std::string, bool>> chosen;
        std::string argument = "--ip=";
        // The same value may be drawn twice, even once inclusive and once exclusive; the exclusive
        // one then has to win.
        for (size_t n = 1 + random() % 3; n > 0; n--) {
            const std::string& value = values[random() % values.size()];
            bool exclusive = random() % 2 == 0;
            chosen.emplace_back(value, exclusive);
            argument += (exclusive ? "!" : "") + value + ",";
        }
        // Records the values for the address field. For the second call substr(4) drops "--ip" and
        // keeps the rest from the '=' on, so "--ip=10.,!::1," turns into "--forwarded=10.,!::1,".
        record({argument});
        // The same values on a forwarded-for list, where an address or network value
        // matches any item and a text value the whole field.
        record({"--forwarded" + argument.substr(4)});
        // Applies the category rule to whatever test of a single value it is given, so the address
        // and the forwarded list share one rule and differ only in how a value matches.
        auto verdict = [&chosen](auto matches) {
            bool any_inclusive = false;
            bool included = false;
            bool excluded = false;
            for (const auto& [value, exclusive] : chosen) {
                (exclusive ? excluded : included) |= matches(value);
                any_inclusive |= !exclusive;
            }
            return !excluded && (!any_inclusive || included);
        };
        for (const std::string& address : logged) {
            ASSERT_EQ(text_field_matches(FIELD_IP, address),
                      verdict([&](const std::string& value) { return plain_address_match(address, value); }))
                << argument << " on " << address;
            const std::string first = logged[random() % logged.size()];
            // The tab after the comma and the blank at the end must be ignored when an item is
            // read as an address; plain_address accepts neither, so the twin is given the items
            // without them.
            const std::string list = first + ",\t" + address + " ";
            unsigned char unused[16];
            ASSERT_EQ(text_field_matches(FIELD_FORWARDED_FOR, list), verdict([&](const std::string& value) {
                          // Only the question whether the value parses matters here, not its
                          // bytes. A text value is searched for in the whole list; an address or
                          // network is tried on each of the two items, and one match is enough.
                          if (!plain_address(value.substr(0, value.find('/')), unused))
                              return reference_search(list, value) != 0;
                          return plain_address_match(first, value) || plain_address_match(address, value);
                      }))
                << argument << " on " << list;
        }
    }
}

TEST_F(FilterMatchTest, CategoryRule)
{
    for (const VerdictCase& c : verdict_cases) {
        // Recording adds to the filters already there instead of replacing them, so each row has
        // to start from none.
        clear_filters();
        record(c.arguments);
        for (const auto& [value, passes] : c.values)
            EXPECT_EQ(verdict_of(c.category, value), passes) << c.name << ": " << value;
    }
}

struct SelectionCase {
    std::string name;
    std::vector<std::string> arguments;
    // Indices of the entries expected to pass, ascending and joined by commas as passing() builds
    // them; empty if none passes.
    std::string passing;
};

// 8 + 600 + 11 = 619 bytes, with "/etc/passwd" starting at offset 608. Its first 300 bytes serve
// as a long value that matches, and the first 256 plus a "q" as one that differs right at index
// 256.
const std::string LONG_URL = "/static/" + std::string(600, 'p') + "/etc/passwd";

// The indices refer to the order of the add_entry calls in SelectsEntriesByAllCategories;
// inserting or moving an entry there means renumbering here. For example, status 404 selects
// entries 0 and 1, but entry 1 has the agent "curl/8.0", so adding --useragent=bot leaves only 0.
const SelectionCase selection_cases[] = {
    {"no filters", {}, "0,1,2,3,4,5"},
    {"status", {"--status=404"}, "0,1"},
    {"two categories combine by AND", {"--status=404", "--useragent=bot"}, "0"},
    {"all five categories", {"--status=404", "--ip=10.", "--method=get", "--useragent=bot", "--url=/wp-"}, "0"},
    {"all five, one failing", {"--status=404", "--ip=10.", "--method=post", "--useragent=bot", "--url=/wp-"}, ""},
    // Each category reads its own field: 10.0.0.5 is entry 2's query and entry 5's address.
    {"ip reads the address", {"--ip=10.0.0.5"}, "5"},
    {"ip whole address", {"--ip=10.0.0.1"}, "0"},
    {"ip part of an address", {"--ip=10.0.0."}, "0,1,2,5"},
    {"url reads the path", {"--url=10.0.0.5"}, "2"},
    {"user agent reads the agent", {"--useragent=curl"}, "1,5"},
    {"method reads the method", {"--method=get"}, "0,2,5"},
    {"method excluded", {"--method=!get"}, "1,3,4"},
    {"atypical method", {"--method=atypical"}, "3"},
    {"url past byte 511", {"--url=/etc/passwd"}, "4"},
    {"url value longer than 255 bytes", {"--url=" + LONG_URL.substr(0, 300)}, "4"},
    {"url value differs after byte 255", {"--url=" + LONG_URL.substr(0, 256) + "q"}, ""},
    {"NUL inside a field", {"--url=a\0b"s}, "5"},
    {"exclusive agent, empty agent passes", {"--useragent=!bot"}, "1,3,4,5"},
    {"umlaut exact", {"--useragent=Ä-"}, "4"},
    {"umlaut not folded", {"--useragent=ä-"}, ""},
    {"letters next to an umlaut fold", {"--useragent=-agent"}, "4"},
    {"inclusive in two arguments", {"--status=301", "--status=500"}, "3,5"},
    // The fields only the extended export writes; each category reads its own.
    {"user reads the user", {"--user=admin"}, "1"},
    {"user excluded, empty user passes", {"--user=!-"}, "1,3"},
    {"referrer reads the referrer", {"--referrer=10.0.0.5"}, "4"},
    {"forwarded reads the forwarded address", {"--forwarded=10.0.0.5"}, "0"},
    {"forwarded excluded, no field passes", {"--forwarded=!10.0.0.5"}, "1,2,3,4,5"},
    {"forwarded and user combine by AND", {"--forwarded=10.", "--user=admin"}, ""},
    {"all eight text and status categories",
     {"--status=404", "--ip=10.", "--method=get", "--useragent=bot", "--url=/wp-", "--referrer=-", "--user=-",
      "--forwarded=10.0.0.5"},
     "0"},
};

TEST_F(FilterMatchTest, SelectsEntriesByAllCategories)
{
    add_entry(404, "GET", "10.0.0.1", "/wp-login.php", "Googlebot/2.1", "-", "-", "10.0.0.5");
    add_entry(404, "POST", "10.0.0.12", "/index.html", "curl/8.0", "admin");
    add_entry(200, "GET", "110.0.0.1", "/search?q=10.0.0.5", "Mozilla bot");
    // Has an empty agent, user and referrer and control bytes as its URL. It shows that an empty
    // field passes an exclusive filter and fails an inclusive one.
    add_entry(500, "ATYPICAL", "192.168.1.1", "\x16\x03\x01", "", "", "");
    add_entry(200, "HEAD", "192.168.1.2", LONG_URL, "Ä-Agent", "-", "https://10.0.0.5/");
    // The s suffix makes a string of four bytes; a plain literal would end at the NUL, and the
    // case that looks for "a\0b" would find nothing.
    add_entry(301, "GET", "10.0.0.5", "/a\0b"s, "curl");
    for (const SelectionCase& c : selection_cases) {
        clear_filters();
        record(c.arguments);
        EXPECT_EQ(passing(), c.passing) << c.name;
        // A list of n indices has n - 1 commas: "0,1,2,5" has three and stands for four entries.
        // The empty list needs its own branch, because "0" has no comma either.
        auto commas = std::count(c.passing.begin(), c.passing.end(), ',');
        EXPECT_EQ(count_passing(), c.passing.empty() ? 0 : 1 + commas) << c.name;
    }
}

// Every text field's filter reads that field and no other: entry i holds the marker
// "qz" + i in the field of row i only, so the value of row i selects entry i alone,
// through the field's own value and through passes_filter.
TEST_F(FilterMatchTest, EveryTextFieldReadsItsOwnField)
{
    // Markers are written in capitals, "QZA", "QZB" and so on, so each match also goes through the
    // folding. One letter per row allows for 26 rows.
    auto marker = [](size_t i) { return "QZ" + std::string(1, static_cast<char>('A' + i)); };
    for (size_t i = 0; i < std::size(TEXT_FIELD_ROWS); i++) {
        // One neutral entry per row, added in row order, so the index of an entry equals that of
        // its row. None of these texts contains a marker.
        add_entry(200, "GET", "10.0.0.1", "/", "curl", "-", "-", "10.0.0.2");
        std::string value = marker(i);
        LogEntry& entry = entries.back();
        switch (TEXT_FIELD_ROWS[i].field) {
        case FIELD_METHOD:
            snprintf(entry.method, sizeof entry.method, "%s", value.c_str());
            break;
        case FIELD_IP:
            entry.ip_address = keep(value);
            break;
        case FIELD_USER_AGENT:
            entry.user_agent = keep(value);
            break;
        case FIELD_URL:
            entry.url_path = keep(value);
            break;
        case FIELD_REFERRER:
            entry.referrer = keep(value);
            break;
        case FIELD_REMOTE_USER:
            entry.remote_user = keep(value);
            break;
        case FIELD_FORWARDED_FOR:
            entry.forwarded_for = keep(value);
            break;
        }
        // Confirms that the marker landed in the field this row reads. A row whose field has no
        // case in the switch leaves the neutral entry as it was and fails here.
        EXPECT_EQ(field_value(entry, TEXT_FIELD_ROWS[i].field), value) << TEXT_FIELD_ROWS[i].name;
    }
    for (size_t i = 0; i < std::size(TEXT_FIELD_ROWS); i++) {
        const TextFieldRow& row = TEXT_FIELD_ROWS[i];
        clear_filters();
        // The name of the row is also the name of its command line argument, which is why the
        // argument can be built from the table.
        record({"--" + std::string(row.name) + "=" + marker(i)});
        EXPECT_EQ(passing(), std::to_string(i)) << row.name;
        // Asks the field's matcher directly as well, so a fault can be told apart: if only
        // passing() is wrong, the fields are combined wrongly.
        for (size_t j = 0; j < entries.size(); j++)
            EXPECT_EQ(text_field_matches(row.field, field_value(entries[j], row.field)), i == j ? 1 : 0)
                << row.name << " on entry " << j;
        clear_filters();
        record({"--" + std::string(row.name) + "=!" + marker(i)});
        // The exclusive filter must turn the selection round: only the entry with the marker is
        // rejected.
        EXPECT_EQ(count_passing(), static_cast<int32_t>(entries.size()) - 1) << row.name << " excluded";
    }
}

// Takes day, month and year in that order, then the clock and the zone as minutes east of UTC:
// 04:00 with 120 is 02:00Z. Nothing is checked, so times that do not exist, such as 30 February,
// can be built on purpose.
LogTime logged(int32_t day, int32_t month, int32_t year, int32_t hour, int32_t minute, int32_t second,
               int32_t offset_minutes)
{
    return LogTime{day, month, year, hour, minute, second, offset_minutes};
}

// The indices refer to the entries added in SelectsEntriesByTime. A range includes its start and
// not its end: from 02:00 to 03:00 passes entries 0 and 2 at 02:00:00Z and entry 3 at 02:59:59Z,
// but not entry 1 at 03:00:00Z. A single value covers its own unit, a day, a minute or a second. A
// refused value adds no filter, so every entry passes.
const SelectionCase time_cases[] = {
    {"no time filter", {}, "0,1,2,3,4,5,6,7,8"},
    // FROM is inside, TO is not, whatever zone the entry was logged in.
    {"one hour", {"--time=2024-10-10T02:00..2024-10-10T03:00"}, "0,2,3"},
    {"ends in their own zones", {"--time=2024-10-10T04:00+02:00..2024-10-10T05:00"}, "0,1,2,3"},
    {"one hour in a zone west", {"--time=2024-10-09T21:00-05:00..2024-10-09T22:00-05:00"}, "0,2,3"},
    {"one minute", {"--time=2024-10-10T02:59"}, "3"},
    {"one second", {"--time=2024-10-10T02:00:00"}, "0,2"},
    {"the second before TO", {"--time=2024-10-10T02:59:59"}, "3"},
    // Second 60 is tested as second 59 of its minute.
    {"leap second as second 59", {"--time=2024-12-31T23:59:59"}, "4"},
    {"leap second is in its minute", {"--time=2024-12-31T23:59"}, "4"},
    {"not in the next day", {"--time=2025-01-01"}, "6"},
    {"across the year end", {"--time=2024-12-31T23:00..2025-01-01T00:00"}, "4,5"},
    {"a day in a zone east", {"--time=2025-01-01+01:00"}, "4,5,6"},
    {"leap day", {"--time=2024-02-29"}, "8"},
    {"open start", {"--time=..2024-10-10T02:00"}, "8"},
    {"open end", {"--time=2024-10-10T03:00.."}, "1,4,5,6"},
    // An entry whose time names no instant is in no range.
    {"everything with an instant", {"--time=.."}, "0,1,2,3,4,5,6,8"},
    {"exclusive never rejects a non-instant", {"--time=!.."}, "7"},
    {"exclusive only", {"--time=!2024-10-10"}, "4,5,6,7,8"},
    {"inclusive with exclusive", {"--time=2024-10-10,!2024-10-10T02:00:00"}, "1,3"},
    {"exclusive wins", {"--time=2024-10-10T02:00..2024-10-10T03:00,!2024-10-10"}, ""},
    {"two inclusive ranges", {"--time=2024-02-29", "--time=2024-10-10T03:00"}, "1,8"},
    {"AND with a status filter", {"--time=2024-10-10", "--status=404"}, "1,3"},
    {"AND with an exclusive status", {"--time=2024-10-10T02:00..2024-10-10T03:00", "--status=!404"}, "0,2"},
    {"a refused value selects nothing", {"--time=2024-10-10T02"}, "0,1,2,3,4,5,6,7,8"},
};

TEST_F(FilterMatchTest, SelectsEntriesByTime)
{
    add_timed_entry(200, logged(10, 10, 2024, 2, 0, 0, 0));       // 0: exactly FROM
    add_timed_entry(404, logged(10, 10, 2024, 3, 0, 0, 0));       // 1: exactly TO
    add_timed_entry(200, logged(10, 10, 2024, 4, 0, 0, 120));     // 2: east, 02:00:00Z
    add_timed_entry(404, logged(9, 10, 2024, 21, 59, 59, -300));  // 3: west, the day before, 02:59:59Z
    add_timed_entry(200, logged(31, 12, 2024, 23, 59, 60, 0));    // 4: leap second at the year end
    add_timed_entry(200, logged(1, 1, 2025, 0, 30, 0, 60));       // 5: east, 2024-12-31T23:30Z
    add_timed_entry(200, logged(31, 12, 2024, 20, 0, 0, -300));   // 6: west, 2025-01-01T01:00Z
    add_timed_entry(404, logged(30, 2, 2024, 2, 30, 0, 0));       // 7: no such day
    add_timed_entry(200, logged(29, 2, 2024, 12, 0, 0, 0));       // 8: leap day
    for (const SelectionCase& c : time_cases) {
        clear_filters();
        record(c.arguments);
        EXPECT_EQ(passing(), c.passing) << c.name;
        auto commas = std::count(c.passing.begin(), c.passing.end(), ',');
        EXPECT_EQ(count_passing(), c.passing.empty() ? 0 : 1 + commas) << c.name;
    }
}

// Times and filter values drawn from the same edges (month and year ends, leap days,
// zones east and west, second 60, fields no calendar has), so that ends fall on
// entries; every verdict is compared with the slow twin's.
LogTime random_log_time(std::mt19937& random)
{
    // A value listed more than once is drawn more often. The year 0, and below it month 13, day 0,
    // hour 24, minute 60 and second 61, are there to give entries whose time may name no instant.
    static const int32_t years[] = {1, 1900, 1999, 2000, 2023, 2024, 2024, 2024, 2025, 9999, 0};
    static const int32_t months[] = {1, 2, 2, 3, 12, 12, 4, 13};
    static const int32_t days[] = {1, 1, 28, 29, 29, 30, 31, 31, 0};
    static const int32_t hours[] = {0, 0, 1, 12, 23, 23, 24};
    static const int32_t minutes[] = {0, 0, 1, 30, 59, 59, 60};
    static const int32_t seconds[] = {0, 0, 1, 59, 59, 60, 61};
    // Offsets in minutes: 330 is +05:30, and 1439 is +23:59, which moves an entry by almost a
    // whole day.
    static const int32_t zones[] = {0, 0, 60, -60, 120, -300, 330, 1439, -1439};
    auto pick = [&random](const auto& pool) { return pool[random() % std::size(pool)]; };
    return logged(pick(days), pick(months), pick(years), pick(hours), pick(minutes), pick(seconds), pick(zones));
}

std::string random_instant_text(std::mt19937& random)
{
    // These pools mirror those of random_log_time, written as text, so the ends of ranges often
    // fall exactly on an entry.
    static const char* const years[] = {"0001", "1900", "1999", "2000", "2023", "2024", "2024", "2025", "9999"};
    static const char* const months[] = {"01", "02", "02", "03", "12", "12", "04", "13"};
    static const char* const days[] = {"01", "01", "28", "29", "29", "30", "31", "31", "00"};
    // An empty clock gives a value that is a whole day. "T24:00", "T23:59:60" and, among the
    // zones, "+24:00" are borderline; whether such a value counts is left to reference::range_of.
    static const char* const clocks[] = {"",          "",          "T00:00", "T23:59", "T12:30",   "T00:00:00",
                                         "T23:59:59", "T00:00:01", "T01:00", "T24:00", "T23:59:60"};
    static const char* const zones[] = {"",       "",      "Z",      "+01:00", "-0100", "+02:00",
                                        "-05:00", "+0530", "+23:59", "-23:59", "+24:00"};
    auto pick = [&random](const auto& pool) { return std::string(pool[random() % std::size(pool)]); };
    return pick(years) + "-" + pick(months) + "-" + pick(days) + pick(clocks) + pick(zones);
}

// One instant, or a range with either end left open now and then.
std::string random_time_value(std::mt19937& random)
{
    // Four forms: 0 is a single instant, 1 is "..TO", 2 is "FROM.." and 3 is "FROM..TO". The two
    // ends of form 3 are drawn independently, so FROM may also lie after TO.
    int32_t form = static_cast<int32_t>(random() % 4);
    std::string value;
    if (form == 0 || form == 2 || form == 3)
        value.append(random_instant_text(random));
    if (form != 0)
        value.append("..");
    if (form == 1 || form == 3)
        value.append(random_instant_text(random));
    return value;
}

TEST_F(FilterMatchTest, TimeVerdictAgreesWithTheSlowTwin)
{
    std::mt19937 random(20241010);
    // Runs parallel to entries: the element at i is the instant of entry i, or empty if its time
    // names none. It is computed once, as the entries stay the same through all the rounds.
    std::vector<std::optional<int64_t>> instants;
    for (int i = 0; i < 800; i++) {
        LogTime time = random_log_time(random);
        add_timed_entry(200, time);
        instants.push_back(reference::instant_of(time));
    }
    int32_t accepted = 0;
    int64_t selected = 0;
    int64_t verdicts = 0;
    for (int round = 0; round < 600; round++) {
        clear_filters();
        std::string argument = "--time=";
        std::vector<reference::Value> values;
        int32_t expected_rejected = 0;
        for (int v = 0, n = 1 + static_cast<int>(random() % 4); v < n; v++) {
            bool exclusive = random() % 3 == 0;
            std::string value = random_time_value(random);
            argument.append(v > 0 ? "," : "").append(exclusive ? "!" : "").append(value);
            // The twin gets the value without its '!', since the mark does not affect whether the
            // value is a valid range.
            std::optional<reference::Range> range = reference::range_of(value);
            if (range)
                values.push_back({*range, exclusive});
            else
                expected_rejected++;
        }
        record({argument});
        // Both counts belong to this round alone, so clear_filters has to reset the rejected count
        // along with the ranges. Checking them first separates a value that was parsed differently
        // from one that was matched differently.
        ASSERT_EQ(filters.time.size(), values.size()) << argument;
        ASSERT_EQ(filters.rejected_count, expected_rejected) << argument;
        accepted += static_cast<int32_t>(filters.time.size());
        int32_t expected_count = 0;
        for (size_t i = 0; i < entries.size(); i++) {
            bool expected = reference::passes(values, instants[i]);
            ASSERT_EQ(passes_filter(entries[i]), expected ? 1 : 0) << argument << ", entry " << i;
            expected_count += expected;
            // If each value of a round was refused there is no filter and every entry passes. Such
            // rounds are left out of both totals, or they would push up the share of passing
            // entries.
            verdicts += values.empty() ? 0 : 1;
        }
        ASSERT_EQ(count_passing(), expected_count) << argument;
        selected += values.empty() ? 0 : expected_count;
    }
    // Both verdicts are well represented, and so are refused and accepted values.
    EXPECT_GT(accepted, 300);
    // Between a tenth and nine tenths of the counted verdicts must be passes; otherwise the
    // agreement above would say little about one of the two outcomes.
    EXPECT_GT(selected, verdicts / 10);
    EXPECT_LT(selected, verdicts * 9 / 10);
}

TEST_F(FilterMatchTest, NoFilterLetsEveryEntryPass)
{
    add_entry(200, "GET", "10.0.0.1", "/", "curl");
    EXPECT_EQ(has_no_filters(), 1);
    EXPECT_EQ(passes_filter(entries[0]), 1);
    // The same entry, with status 200, has to turn from passing to rejected as soon as a filter
    // for another status is recorded.
    record({"--status=404"});
    EXPECT_EQ(has_no_filters(), 0);
    EXPECT_EQ(passes_filter(entries[0]), 0);
}

}  // namespace

namespace {

// Lines read by two log formats, one with $host and one without, beside a line read as
// combined: a filter on a variable reads the element its entry's format holds it in.
class NamedFilterMatch : public ::testing::Test {
protected:
    void TearDown() override { clear_filters(); }

    // Keeps a line together with the fields read from it, because an entry only points at the
    // values and does not own them.
    struct Read {
        std::string line;
        FormatFields fields;
    };
    // A deque, so that adding more lines leaves the values at the addresses that earlier entries
    // hold.
    std::deque<Read> reads;
    std::vector<LogEntry> entries;

    // Returns the format on the heap so that its address stays fixed; entries keep a plain pointer
    // to it, so it must live as long as they are matched. A refused text fails the test but still
    // returns the format.
    static std::unique_ptr<LogFormat> compiled(const std::string& text)
    {
        auto format = std::make_unique<LogFormat>();
        EXPECT_EQ(compile_log_format(text, *format).refusal, FORMAT_OK);
        return format;
    }

    // Appends an entry read by the given format. With a null format the line is ignored and the
    // entry has no format values, which stands for a line read as combined.
    void add(const LogFormat* format, const std::string& line)
    {
        LogEntry entry{};
        if (format != nullptr) {
            // The line is stored first and read from the stored copy, so whatever the fields refer
            // to in the text lasts as long as the fixture does.
            Read& read = reads.emplace_back(Read{line, {}});
            EXPECT_TRUE(read_log_line(*format, read.line, read.fields).ok()) << line;
            entry.format = format;
            entry.format_values = read.fields.values.data();
        }
        // A fixed status that is not 404, so the case with --status=404 must reject each entry
        // even where the host matches.
        entry.status_code = 200;
        entries.push_back(entry);
    }

    // What the loader binds before loading: each category's element in each format.
    static void bind(LogFormat& format) { format.filter_elements = named_filter_elements(format); }

    std::string passing()
    {
        std::string out;
        for (size_t i = 0; i < entries.size(); i++)
            if (passes_filter(entries[i]))
                out.append(out.empty() ? "" : ",").append(std::to_string(i));
        return out;
    }
};

TEST_F(NamedFilterMatch, ReadTheVariableWhereTheEntrysFormatHoldsIt)
{
    // The two formats hold $upstream_addr in different places, fourth here and first in the other,
    // and only this one has $host. A position taken from the wrong format would read another
    // variable or none.
    std::unique_ptr<LogFormat> hosts = compiled("$remote_addr $host [$msec] $upstream_addr");
    std::unique_ptr<LogFormat> upstreams = compiled("$upstream_addr [$msec] $remote_addr");
    add(hosts.get(), "10.0.0.1 shop.example [1.000] 10.9.0.1:80");
    add(hosts.get(), "10.0.0.2 STATIC.example [1.000] -");
    add(upstreams.get(), "10.9.0.2:80 [1.000] 10.0.0.3");
    add(nullptr, "");
    // The host is 1100 letters followed by "needle". The cut drops the end, so "needle" must not
    // be found, while "hhh" at the start still is.
    add(hosts.get(), "10.0.0.4 " + std::string(1100, 'h') + "needle [1.000] -");
    // Indices follow the add calls above. For "example,!static." entry 0 matches, entry 1 is
    // excluded, entries 2 and 3 have no host, and the long host of entry 4 does not contain
    // "example" before its cut.
    static const struct {
        std::vector<std::string> arguments;
        const char* passing;
    } cases[] = {
        {{"--host=shop"}, "0"},
        {{"--host=static"}, "1"},
        // An entry without the variable passes no inclusive value and no exclusive one rejects it.
        {{"--host=!static"}, "0,2,3,4"},
        {{"--host=example,!static."}, "0"},
        {{"--upstream_addr=10.9."}, "0,2"},
        {{"--upstream_addr=10.9.", "--host=shop"}, "0"},
        {{"--host=shop", "--status=404"}, ""},
        // The field is cut at its limit before it is matched.
        {{"--host=needle"}, ""},
        {{"--host=hhh"}, "4"},
    };
    for (const auto& c : cases) {
        clear_filters();
        // The variable names are set before the arguments are parsed, so that --host and
        // --upstream_addr can be taken as categories.
        set_filter_variables({"host", "upstream_addr"});
        testing_util::capture_stdout([&] {
            for (const std::string& argument : c.arguments)
                (void)parse_filter_argument(argument);
        });
        // Binding comes last and is repeated for each case, once the variables are set and the
        // arguments recorded. It changes the formats in place, and the entries point at them, so
        // the lines need not be read again.
        bind(*hosts);
        bind(*upstreams);
        // A filter on a variable counts as a filter too. If an argument had not been recorded, the
        // cases with a single argument would fail here and not only in the list of indices.
        EXPECT_EQ(has_no_filters(), 0);
        EXPECT_EQ(passing(), c.passing) << c.arguments[0];
    }
}

}  // namespace
