/*
 * Checks how an nginx log format is compiled into a list of literals and variables, how a line is
 * split by that list, and how time values become a LogTime. Tables fix single rules with written
 * expectations, and reads through read_both also run reference_format on the same input and demand
 * equal results. The last part compares the two readers on generated lines and formats, with fixed
 * seeds so that a failure repeats. The format and the line must outlive the fields read from them,
 * which point into both.
 */
#include "parse/log_format.hpp"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "parse/line_parser.hpp"
#include "parse/utc_time.hpp"
#include "reference_format.hpp"
#include "reference_time.hpp"

namespace {

using std::string_literals::operator""s;

// Holds double quotes but no single quote, so a test can wrap it in '...' to get the directive
// form without escaping anything. It compiles to 16 elements, variables at the even indexes and
// literals at the odd ones.
const std::string COMBINED =
    "$remote_addr - $remote_user [$time_local] \"$request\" $status $body_bytes_sent \"$http_referer\" "
    "\"$http_user_agent\"";
// Ends right after the closing quote of the agent, without a line break, so that tests can append
// further fields, stray bytes or a break of their own.
const std::string COMBINED_LINE =
    "203.0.113.5 - - [10/Oct/2024:13:55:36 +0000] \"GET /index.html HTTP/1.1\" 200 612 \"-\" \"curl/8.0\"";

// Uses EXPECT and not ASSERT because an ASSERT can't stand in a function that returns a value. A
// refused text is therefore recorded as a failure and the caller goes on with a format that has no
// elements.
LogFormat compiled(const std::string& text)
{
    LogFormat format;
    FormatVerdict verdict = compile_log_format(text, format);
    EXPECT_EQ(verdict.refusal, FORMAT_OK) << text << ": " << describe_format_refusal(verdict);
    return format;
}

// The elements as one text: literals in [], variables as $name:kind.
std::string layout(const LogFormat& format)
{
    std::string out;
    // The kind is printed as the enum's number, so the expected layouts depend on the order of
    // ElementKind: 1 is a free variable, 2 the status, 3 digits, 4 $msec, 6 $time_local, 7
    // $time_iso8601. Literal text is not escaped, so a literal "]" shows as "[]]".
    for (const auto& e : format.elements)
        out += e.kind == ELEMENT_LITERAL ? "[" + e.text + "]" : "$" + e.text + ":" + std::to_string(e.kind);
    return out;
}

// Reads `line` by `format` with both readers, checks that they agree, and returns the
// fast reader's verdict.
LineVerdict read_both(const LogFormat& format, const std::string& text, std::string_view line, FormatFields& fields)
{
    // Fills `fields` before the comparison below looks at them. `text` must be the text that
    // `format` was compiled from, since the twin is compiled from it afresh and a different text
    // would show up as a difference between the two formats.
    LineVerdict verdict = read_log_line(format, line, fields);
    reference_format::Format plain;
    EXPECT_EQ(reference_format::compile(text, plain).refusal, FORMAT_OK) << text;
    EXPECT_EQ(reference_format::format_difference(format, plain), "") << text;
    // The difference comes back as text, empty when verdict and values agree. EXPECT lets the
    // caller carry on, so a table reports its own wrong value next to the disagreement of the
    // readers.
    EXPECT_EQ(reference_format::reading_difference(line, verdict, fields, reference_format::read(plain, line)), "")
        << text << "\nline: " << line;
    return verdict;
}

// The value of the first variable `name` of a line read by `text`; "<mismatch N>" when
// the line does not match, "<none>" when the format has no such variable.
std::string value_of(const std::string& text, std::string_view line, const std::string& name)
{
    LogFormat format = compiled(text);
    FormatFields fields;
    LineVerdict verdict = read_both(format, text, line, fields);
    // A failed reading becomes a string too, so that one table column can hold either a value or
    // the element where the line stops matching.
    if (!verdict.ok())
        return "<mismatch " + std::to_string(verdict.mismatch) + ">";
    // Values and elements share their index, literals included. Without the check of the kind, a
    // literal whose text happens to equal the name would be taken for the variable. The result is
    // a copy, because the values are views into `line`.
    for (size_t i = 0; i < format.elements.size(); i++)
        if (format.elements[i].kind != ELEMENT_LITERAL && format.elements[i].text == name)
            return std::string(fields.values[i]);
    return "<none>";
}

// Gives LINE_MATCHES for a line that fits. Otherwise it is the index of the element that could not
// be read, or the number of elements when the format is used up and text is left over: 16 for
// COMBINED.
int32_t mismatch_of(const std::string& text, std::string_view line)
{
    LogFormat format = compiled(text);
    FormatFields fields;
    return read_both(format, text, line, fields).mismatch;
}

// ---------------------------------------------------------------------------------
// Compiling

TEST(CompileLogFormat, ReadsTheBareForm)
{
    // The text starts with neither a quote nor "escape=", so it is one string as it stands. The
    // quotes around $request then fall to the neighbouring literals: "] \"" before it and "\" "
    // after it.
    LogFormat format = compiled(COMBINED);
    EXPECT_EQ(layout(format),
              "$remote_addr:1[ - ]$remote_user:1[ []$time_local:6[] \"]$request:1[\" ]$status:2[ ]"
              "$body_bytes_sent:3[ \"]$http_referer:1[\" \"]$http_user_agent:1[\"]");
    EXPECT_EQ(format.escape, ESCAPE_DEFAULT);
    // The combined format written out is strict: a line has to end with the agent's closing quote.
    // The name "combined" gives the same elements but loosens that rule, which the next test
    // checks.
    EXPECT_FALSE(format.trailing_text_allowed);
    // Bare text is taken as it is: quotes, backslashes and blanks are literal bytes.
    EXPECT_EQ(layout(compiled(" $msec 'a\\n' ")), "[ ]$msec:4[ 'a\\n' ]");
}

TEST(CompileLogFormat, NamesCombinedAndMainCarryTheCombinedRule)
{
    LogFormat combined = compiled("combined");
    EXPECT_EQ(layout(combined), layout(compiled(COMBINED)));
    EXPECT_TRUE(combined.trailing_text_allowed);
    LogFormat main = compiled("main");
    // The last literal of COMBINED and the text added here merge into one element, "\" \"" at
    // index 15. The forwarded-for variable is thus element 16 and its closing quote 17, with no
    // two literals in a row.
    EXPECT_EQ(layout(main), layout(compiled(COMBINED + " \"$http_x_forwarded_for\"")));
    EXPECT_TRUE(main.trailing_text_allowed);
    // Only the names alone.
    EXPECT_EQ(compile_log_format("combined ", combined).refusal, FORMAT_NO_TIME_VARIABLE);
    // With a blank after it or in quotes, the word is ordinary literal text. Such a format holds
    // no variable, so the lack of a time variable is what it is refused for.
    EXPECT_EQ(compile_log_format("'combined'", combined).refusal, FORMAT_NO_TIME_VARIABLE);
}

// The texts here start with a quote or with "escape=", which selects the directive form: quotes
// delimit strings and are dropped, blanks between strings vanish, and a ';' may close the whole.
// The bare text " $msec 'a\\n' " above keeps its quotes because it starts with a blank.
TEST(CompileLogFormat, ReadsTheDirectiveForm)
{
    static const struct {
        const char* text;
        FormatEscape escape;
        // Empty marks a text that is refused as empty. No accepted format could have an empty
        // layout, since it needs at least a time variable.
        const char* layout;
    } cases[] = {
        {"escape=json '{\"t\":\"$time_iso8601\",' '\"a\":\"$remote_addr\"}';", ESCAPE_JSON,
         "[{\"t\":\"]$time_iso8601:7[\",\"a\":\"]$remote_addr:1[\"}]"},
        {"'$remote_addr [$time_local]'", ESCAPE_DEFAULT, "$remote_addr:1[ []$time_local:6[]]"},
        {"\"$remote_addr [$time_local]\"", ESCAPE_DEFAULT, "$remote_addr:1[ []$time_local:6[]]"},
        {"escape=default '$msec'", ESCAPE_DEFAULT, "$msec:4"},
        {"escape=none '$msec'", ESCAPE_NONE, "$msec:4"},
        // Several strings joined with nothing between them, across blanks and line breaks.
        {"'$remote_addr - '\n\t  '[$time_local] '\r\n'\"$request\"' ;", ESCAPE_DEFAULT,
         "$remote_addr:1[ - []$time_local:6[] \"]$request:1[\"]"},
        {"'$msec''x'", ESCAPE_DEFAULT, "$msec:4[x]"},
        {"'$msec' \"'\" '\"'", ESCAPE_DEFAULT, "$msec:4['\"]"},
        // A variable stands inside one string.
        {"'$remote' '_addr $msec'", ESCAPE_DEFAULT, "$remote:1[_addr ]$msec:4"},
        // Empty strings add nothing; the ';' may be followed by blanks.
        {"'' '$msec' ''  ;  \n", ESCAPE_DEFAULT, "$msec:4"},
        // A quoted escape setting, as nginx reads it; only as the first word.
        {"'escape=json' '$msec'", ESCAPE_JSON, "$msec:4"},
        {"escape=none 'escape=json' '$msec'", ESCAPE_NONE, "[escape=json]$msec:4"},
        {"'$msec' 'escape=json'", ESCAPE_DEFAULT, "$msec:4[escape=json]"},
        {"escape=json", ESCAPE_JSON, ""},  // refused below as empty
    };
    for (const auto& c : cases) {
        LogFormat format;
        FormatVerdict verdict = compile_log_format(c.text, format);
        if (std::string(c.layout).empty()) {
            EXPECT_EQ(verdict.refusal, FORMAT_EMPTY) << c.text;
            continue;
        }
        // Stops the test here because the checks that follow would otherwise compare the elements
        // of a refused format and bury the reason given in this message.
        ASSERT_EQ(verdict.refusal, FORMAT_OK) << c.text << ": " << describe_format_refusal(verdict);
        EXPECT_EQ(format.escape, c.escape) << c.text;
        EXPECT_EQ(layout(format), c.layout) << c.text;
        // Holds for the directive form throughout: text after the end is a matter of the two
        // names, not of the way a format is quoted.
        EXPECT_FALSE(format.trailing_text_allowed) << c.text;
    }
}

// Escapes are undone in one pass from left to right. In '$msec\\n' the two backslashes give one,
// and the 'n' after them is an ordinary letter, so the literal is the two bytes "\\n" and not a
// line break. Either quote may be escaped inside either kind of string, needed there or not.
TEST(CompileLogFormat, UndoesNginxEscapesInsideQuotes)
{
    static const struct {
        const char* text;
        std::string literal;  // the literal after $msec
    } cases[] = {
        {R"('$msec\'')", "'"},
        {R"("$msec\"")", "\""},
        {R"('$msec\\')", "\\"},
        {R"('$msec\"')", "\""},
        {R"("$msec\'")", "'"},
        {R"('$msec"')", "\""},
        {R"("$msec'")", "'"},
        {R"('$msec\n\t\r')", "\n\t\r"},
        // Any other escape stays both bytes, as nginx keeps it.
        {R"('$msec\x22\q')", "\\x22\\q"},
        {R"('$msec\\n')", "\\n"},
        {R"('$msec\$')", "\\"},  // the '$' then starts a variable without a name: refused below
    };
    for (const auto& c : cases) {
        LogFormat format;
        FormatVerdict verdict = compile_log_format(c.text, format);
        // The backslash before '$' is kept and does not protect the '$', which then meets the
        // closing quote instead of a name. The text is refused, so the literal given in the table
        // is not compared.
        if (std::string(c.text) == R"('$msec\$')") {
            EXPECT_EQ(verdict.refusal, FORMAT_VARIABLE_WITHOUT_NAME);
            continue;
        }
        ASSERT_EQ(verdict.refusal, FORMAT_OK) << c.text;
        // $msec and one literal: however many escapes the text holds, their bytes join into a
        // single element, which is why index 1 carries the whole of it.
        ASSERT_EQ(format.elements.size(), 2u) << c.text;
        EXPECT_EQ(format.elements[1].text, c.literal) << c.text;
    }
    // Each escape mode reads the quotes the same way.
    for (const char* escape : {"escape=default ", "escape=json ", "escape=none ", ""}) {
        // The first string is an escaped quote, $msec and an escaped backslash, the second an
        // escaped double quote. Joined, the backslash and the double quote form one literal after
        // $msec. The empty prefix covers a format without an escape setting.
        LogFormat format = compiled(escape + R"('\'$msec\\' "\"")"s);
        EXPECT_EQ(layout(format), "[']$msec:4[\\\"]") << escape;
    }
}

// Braces end a name where the next byte would otherwise belong to it: ${msec}123 is the time
// followed by the literal "123", while $msec123 would be a variable of another name, and without a
// time the format would be refused.
TEST(CompileLogFormat, ReadsBracedNames)
{
    EXPECT_EQ(layout(compiled("${host}x $msec")), "$host:1[x ]$msec:4");
    EXPECT_EQ(layout(compiled("${msec}123")), "$msec:4[123]");
    EXPECT_EQ(layout(compiled("'${time_local}${status}'")), "$time_local:6$status:2");
    // Names are looked up without case and kept in lower case.
    EXPECT_EQ(layout(compiled("$Time_Local ${HOST}")), "$time_local:6[ ]$host:1");
    // A name ends at the first byte that is no letter, digit or '_'.
    EXPECT_EQ(layout(compiled("$msec.$host-$a_1")), "$msec:4[.]$host:1[-]$a_1:1");
}

// A variable gets a fixed shape by its whole name. "upstream_status" and "status_x" both contain
// "status" and are still free, and so is a name the reader does not know, such as
// "http_x_anything".
TEST(CompileLogFormat, GivesEachVariableItsKind)
{
    static const struct {
        const char* name;
        ElementKind kind;
    } cases[] = {
        {"status", VARIABLE_STATUS},
        {"body_bytes_sent", VARIABLE_DIGITS},
        {"bytes_sent", VARIABLE_DIGITS},
        {"request_length", VARIABLE_DIGITS},
        {"msec", VARIABLE_MSEC},
        {"request_time", VARIABLE_SECONDS_LIST},
        {"upstream_connect_time", VARIABLE_SECONDS_LIST},
        {"upstream_header_time", VARIABLE_SECONDS_LIST},
        {"upstream_response_time", VARIABLE_SECONDS_LIST},
        {"time_local", VARIABLE_TIME_LOCAL},
        {"time_iso8601", VARIABLE_TIME_ISO8601},
        {"remote_addr", VARIABLE_FREE},
        {"upstream_status", VARIABLE_FREE},
        {"status_x", VARIABLE_FREE},
        {"http_x_anything", VARIABLE_FREE},
    };
    for (const auto& c : cases) {
        // The leading $msec supplies the time variable without which the format would be refused,
        // and the blank keeps the two variables apart. The name under test is then element 2, also
        // when it is "msec" itself.
        LogFormat format = compiled("$msec " + std::string("$") + c.name);
        ASSERT_EQ(format.elements.size(), 3u) << c.name;
        EXPECT_EQ(format.elements[2].kind, c.kind) << c.name;
        EXPECT_EQ(format.elements[2].text, c.name);
    }
}

// Scanning stops at the first problem it meets: "'$' '$msec" has a variable without a name and an
// unclosed quote, and the former is reported. The checks on the format as a whole come after the
// scan, so "$host$uri" is refused for its neighbours although it lacks a time as well.
TEST(CompileLogFormat, RefusesWithAReason)
{
    static const struct {
        const char* text;
        FormatRefusal refusal;
        // The message with its detail. A long escape value is cut: the repeated "json" is printed
        // whole, and the same value with an 'X' behind it loses that byte and ends in '…' instead.
        const char* reason;
    } cases[] = {
        {"", FORMAT_EMPTY, "leeres Format"},
        {"''", FORMAT_EMPTY, "leeres Format"},
        {"escape=json;", FORMAT_EMPTY, "leeres Format"},
        {"escape=json '' \"\" ;", FORMAT_EMPTY, "leeres Format"},
        {"escape=html '$msec'", FORMAT_UNKNOWN_ESCAPE, "unbekannter escape-Wert: html"},
        {"escape= '$msec'", FORMAT_UNKNOWN_ESCAPE, "unbekannter escape-Wert: "},
        {"escape=JSON '$msec'", FORMAT_UNKNOWN_ESCAPE, "unbekannter escape-Wert: JSON"},
        {"escape=json'$msec'", FORMAT_UNKNOWN_ESCAPE, "unbekannter escape-Wert: json'$msec'"},
        {"'escape=xml' '$msec'", FORMAT_UNKNOWN_ESCAPE, "unbekannter escape-Wert: xml"},
        {"escape=jsonjsonjsonjsonjsonjsonjsonjsonjsonjson '$msec'", FORMAT_UNKNOWN_ESCAPE,
         "unbekannter escape-Wert: jsonjsonjsonjsonjsonjsonjsonjsonjsonjson"},
        {"escape=jsonjsonjsonjsonjsonjsonjsonjsonjsonjsonX '$msec'", FORMAT_UNKNOWN_ESCAPE,
         "unbekannter escape-Wert: jsonjsonjsonjsonjsonjsonjsonjsonjsonjson…"},
        {"'$msec", FORMAT_UNCLOSED_QUOTE, "nicht geschlossenes Anführungszeichen"},
        {"\"$msec'", FORMAT_UNCLOSED_QUOTE, "nicht geschlossenes Anführungszeichen"},
        {"'$msec\\'", FORMAT_UNCLOSED_QUOTE, "nicht geschlossenes Anführungszeichen"},
        {"'$msec\\", FORMAT_UNCLOSED_QUOTE, "nicht geschlossenes Anführungszeichen"},
        {"'$msec' '", FORMAT_UNCLOSED_QUOTE, "nicht geschlossenes Anführungszeichen"},
        {"escape=json '$msec", FORMAT_UNCLOSED_QUOTE, "nicht geschlossenes Anführungszeichen"},
        {"'$msec' $host", FORMAT_TEXT_OUTSIDE_QUOTES, "Text außerhalb der Anführungszeichen: $host"},
        {"escape=json $msec;", FORMAT_TEXT_OUTSIDE_QUOTES, "Text außerhalb der Anführungszeichen: $msec;"},
        {"'$msec'; '$host'", FORMAT_TEXT_OUTSIDE_QUOTES, "Text außerhalb der Anführungszeichen: '$host'"},
        {"'$msec';;", FORMAT_TEXT_OUTSIDE_QUOTES, "Text außerhalb der Anführungszeichen: ;"},
        {"'$msec' # comment", FORMAT_TEXT_OUTSIDE_QUOTES, "Text außerhalb der Anführungszeichen: #"},
        {"$msec $", FORMAT_VARIABLE_WITHOUT_NAME, "Variable ohne Namen: $"},
        {"$msec $-", FORMAT_VARIABLE_WITHOUT_NAME, "Variable ohne Namen: $"},
        {"$msec ${}", FORMAT_VARIABLE_WITHOUT_NAME, "Variable ohne Namen: ${}"},
        {"$msec ${", FORMAT_VARIABLE_WITHOUT_NAME, "Variable ohne Namen: ${"},
        {"'$' '$msec'", FORMAT_VARIABLE_WITHOUT_NAME, "Variable ohne Namen: $"},
        {"$msec ${host", FORMAT_UNCLOSED_BRACE, "nicht geschlossene Klammer: ${host"},
        {"$msec ${ho-st}", FORMAT_UNCLOSED_BRACE, "nicht geschlossene Klammer: ${ho"},
        {"$msec $host$remote_addr", FORMAT_ADJACENT_FREE_VARIABLES,
         "zwei Variablen ohne Text dazwischen: $host$remote_addr"},
        {"$msec ${host}${uri}", FORMAT_ADJACENT_FREE_VARIABLES, "zwei Variablen ohne Text dazwischen: $host$uri"},
        {"'$msec $host' '$uri'", FORMAT_ADJACENT_FREE_VARIABLES, "zwei Variablen ohne Text dazwischen: $host$uri"},
        {"'$msec $host' '' '$uri'", FORMAT_ADJACENT_FREE_VARIABLES, "zwei Variablen ohne Text dazwischen: $host$uri"},
        {"$remote_addr - $remote_user \"$request\"", FORMAT_NO_TIME_VARIABLE,
         "keine Zeitvariable ($time_local, $time_iso8601 oder $msec)"},
        {"$time_localx $status", FORMAT_NO_TIME_VARIABLE, "keine Zeitvariable ($time_local, $time_iso8601 oder $msec)"},
        {"   ", FORMAT_NO_TIME_VARIABLE, "keine Zeitvariable ($time_local, $time_iso8601 oder $msec)"},
        // The first problem from left to right, then empty, neighbours, time.
        {"escape=x '$msec", FORMAT_UNKNOWN_ESCAPE, "unbekannter escape-Wert: x"},
        {"'$' '$msec", FORMAT_VARIABLE_WITHOUT_NAME, "Variable ohne Namen: $"},
        {"'$msec' '${a' x", FORMAT_UNCLOSED_BRACE, "nicht geschlossene Klammer: ${a"},
        {"'$host' x '$", FORMAT_TEXT_OUTSIDE_QUOTES, "Text außerhalb der Anführungszeichen: x"},
        {"$host$uri", FORMAT_ADJACENT_FREE_VARIABLES, "zwei Variablen ohne Text dazwischen: $host$uri"},
    };
    for (const auto& c : cases) {
        // Starts from a format that is already filled, so the check for empty elements below shows
        // that a refusal clears the output and does not leave the previous format in it.
        LogFormat format = compiled("$time_local $host");
        FormatVerdict verdict = compile_log_format(c.text, format);
        EXPECT_EQ(verdict.refusal, c.refusal) << c.text;
        EXPECT_EQ(describe_format_refusal(verdict), c.reason) << c.text;
        EXPECT_TRUE(format.elements.empty()) << c.text;
        reference_format::Format plain;
        // The twin must refuse for the same reason and with the same detail. The generated formats
        // further down rely on this agreement when they skip refused texts.
        FormatVerdict twin = reference_format::compile(c.text, plain);
        EXPECT_EQ(twin.refusal, verdict.refusal) << c.text;
        EXPECT_EQ(twin.detail, verdict.detail) << c.text;
    }
    // A verdict as constructed carries no refusal, and its description is empty rather than a
    // message about an unknown reason.
    EXPECT_EQ(describe_format_refusal(FormatVerdict{}), "");
}

// Two free variables side by side give no hint where the first one ends. With a fixed shape on one
// side there is one: in "$host$status" the host ends where three digits can be read, and in
// "$status$host" the status is over after three digits. A shape may thus also separate two free
// variables, as in "$host$time_iso8601$uri".
TEST(CompileLogFormat, AllowsFixedShapesNextToAnyVariable)
{
    for (const char* text :
         {"$status$body_bytes_sent $msec", "$host$status $msec", "$status$host $msec", "$time_local$msec",
          "$host$time_iso8601$uri", "$request_time$upstream_response_time $msec"}) {
        LogFormat format;
        EXPECT_EQ(compile_log_format(text, format).refusal, FORMAT_OK) << text;
    }
}

TEST(CompileLogFormat, PrecomputesTheSlotsOfKnownVariables)
{
    LogFormat format = compiled("main");
    // A slot is the index into the elements, literals counted, so the variables of "main" lie on
    // the even numbers from 0 to 16. Known variables that the format does not use hold NO_ELEMENT,
    // which keeps them apart from index 0.
    EXPECT_EQ(format.slots[KNOWN_REMOTE_ADDR], 0);
    EXPECT_EQ(format.slots[KNOWN_REMOTE_USER], 2);
    EXPECT_EQ(format.slots[KNOWN_TIME_LOCAL], 4);
    EXPECT_EQ(format.slots[KNOWN_REQUEST], 6);
    EXPECT_EQ(format.slots[KNOWN_STATUS], 8);
    EXPECT_EQ(format.slots[KNOWN_BODY_BYTES_SENT], 10);
    EXPECT_EQ(format.slots[KNOWN_HTTP_REFERER], 12);
    EXPECT_EQ(format.slots[KNOWN_HTTP_USER_AGENT], 14);
    EXPECT_EQ(format.slots[KNOWN_HTTP_X_FORWARDED_FOR], 16);
    EXPECT_EQ(format.slots[KNOWN_MSEC], NO_ELEMENT);
    EXPECT_EQ(format.slots[KNOWN_HOST], NO_ELEMENT);
    // The first of two.
    LogFormat twice = compiled("$host $msec $host");
    // A name that occurs twice keeps the slot of its first place, here 0 and not 4, in line with
    // value_of, which also returns the first.
    EXPECT_EQ(twice.slots[KNOWN_HOST], 0);
    // Runs over the whole enum up to its count, so that a known variable added without a name
    // fails here.
    for (int v = 0; v < KNOWN_VARIABLE_COUNT; v++)
        EXPECT_FALSE(known_variable_name(static_cast<KnownVariable>(v)).empty());
    EXPECT_EQ(known_variable_name(KNOWN_HTTP_X_FORWARDED_FOR), "http_x_forwarded_for");

    FormatFields fields;
    // Kept in a variable of its own because the values read from it are views: a temporary string
    // passed to the reader would be gone before the checks below look at them.
    std::string line = COMBINED_LINE + " \"198.51.100.7\"\n";
    ASSERT_TRUE(read_log_line(format, line, fields).ok());
    EXPECT_EQ(fields.get(KNOWN_REMOTE_ADDR), "203.0.113.5");
    EXPECT_EQ(fields.get(KNOWN_REMOTE_USER), "-");
    EXPECT_EQ(fields.get(KNOWN_TIME_LOCAL), "10/Oct/2024:13:55:36 +0000");
    EXPECT_EQ(fields.get(KNOWN_REQUEST), "GET /index.html HTTP/1.1");
    EXPECT_EQ(fields.get(KNOWN_STATUS), "200");
    EXPECT_EQ(fields.get(KNOWN_BODY_BYTES_SENT), "612");
    EXPECT_EQ(fields.get(KNOWN_HTTP_REFERER), "-");
    EXPECT_EQ(fields.get(KNOWN_HTTP_USER_AGENT), "curl/8.0");
    EXPECT_EQ(fields.get(KNOWN_HTTP_X_FORWARDED_FOR), "198.51.100.7");
    EXPECT_TRUE(fields.has(KNOWN_STATUS));
    // get() returns an empty view for a variable the format lacks, which looks just like a value
    // that is empty in the line. has() tells the two cases apart.
    EXPECT_FALSE(fields.has(KNOWN_HOST));
    EXPECT_EQ(fields.get(KNOWN_HOST), "");
}

// ---------------------------------------------------------------------------------
// Reading

TEST(ReadLogLine, ReadsEachShape)
{
    // The format has four elements: the time, " ", the variable, " end". Mismatch 2 means the
    // shape could not be read at all, mismatch 3 that it was read and something other than " end"
    // follows. $msec "1728568536.12" lacks a third decimal and gives 2; "1728568536.1234" is read
    // up to the '3', and the '4' gives 3. A list of seconds goes on after ", " or " : " alone, so
    // "0.004,0.010" stops at its comma with 3.
    static const struct {
        const char* variable;
        std::string value;  // as it stands in the line, followed by " end"
        std::string read;   // the value read, or "<mismatch N>"
    } cases[] = {
        {"status", "200", "200"},
        {"status", "000", "000"},
        {"status", "20", "<mismatch 2>"},
        {"status", "2000", "<mismatch 3>"},  // three digits, then the ' ' is missing
        {"status", "-", "<mismatch 2>"},
        {"status", "2x0", "<mismatch 2>"},
        {"body_bytes_sent", "0", "0"},
        {"body_bytes_sent", "123456789012345678901234567890", "123456789012345678901234567890"},
        {"body_bytes_sent", "", "<mismatch 2>"},
        {"body_bytes_sent", "-", "<mismatch 2>"},
        {"body_bytes_sent", "-1", "<mismatch 2>"},
        {"body_bytes_sent", "12a", "<mismatch 3>"},
        {"bytes_sent", "612", "612"},
        {"request_length", "7", "7"},
        {"msec", "1728568536.123", "1728568536.123"},
        {"msec", "0.000", "0.000"},
        {"msec", "1728568536", "<mismatch 2>"},
        {"msec", "1728568536.12", "<mismatch 2>"},
        {"msec", "1728568536.1234", "<mismatch 3>"},
        {"msec", ".123", "<mismatch 2>"},
        {"msec", "1728568536,123", "<mismatch 2>"},
        {"request_time", "0.004", "0.004"},
        {"request_time", "12.5", "12.5"},
        {"request_time", "-", "-"},
        {"request_time", "0.004, 0.010", "0.004, 0.010"},
        {"request_time", "0.004, -, 1.000 : 0.002", "0.004, -, 1.000 : 0.002"},
        {"upstream_response_time", "- : -", "- : -"},
        {"upstream_connect_time", "0.001", "0.001"},
        {"upstream_header_time", "0.001", "0.001"},
        {"request_time", "5", "<mismatch 2>"},
        {"request_time", "5.", "<mismatch 2>"},
        {"request_time", ".5", "<mismatch 2>"},
        {"request_time", "0.004,0.010", "<mismatch 3>"},
        {"request_time", "0.004,  0.010", "<mismatch 3>"},
        {"request_time", "0.004 :0.010", "<mismatch 3>"},
        {"request_time", "--", "<mismatch 3>"},
        {"time_local", "10/Oct/2024:13:55:36 +0000", "10/Oct/2024:13:55:36 +0000"},
        {"time_local", "01/Jan/1970:00:00:00 -0530", "01/Jan/1970:00:00:00 -0530"},
        {"time_local", "99/Dec/9999:99:99:99 +9999", "99/Dec/9999:99:99:99 +9999"},  // the shape only
        {"time_local", "10/Okt/2024:13:55:36 +0000", "<mismatch 2>"},
        {"time_local", "10/oct/2024:13:55:36 +0000", "<mismatch 2>"},
        {"time_local", "1/Oct/2024:13:55:36 +0000", "<mismatch 2>"},
        {"time_local", "10/Oct/24:13:55:36 +0000", "<mismatch 2>"},
        {"time_local", "10/Oct/2024 13:55:36 +0000", "<mismatch 2>"},
        {"time_local", "10/Oct/2024:13:55:36 0000", "<mismatch 2>"},
        {"time_local", "10/Oct/2024:13:55:36 +000", "<mismatch 2>"},
        {"time_local", "10/Oct/2024:13:55:36  +0000", "<mismatch 2>"},
        {"time_local", "10/Oct/2024:13:55:36", "<mismatch 2>"},
        {"time_iso8601", "2024-10-10T13:55:36+00:00", "2024-10-10T13:55:36+00:00"},
        {"time_iso8601", "2024-10-10T13:55:36-05:30", "2024-10-10T13:55:36-05:30"},
        {"time_iso8601", "2024-10-10T13:55:36Z", "<mismatch 2>"},
        {"time_iso8601", "2024-10-10 13:55:36+00:00", "<mismatch 2>"},
        {"time_iso8601", "2024-10-10T13:55:36+0000", "<mismatch 2>"},
        {"time_iso8601", "2024-10-10T13:55:36.123+00:00", "<mismatch 2>"},
        {"time_iso8601", "24-10-10T13:55:36+00:00", "<mismatch 2>"},
        {"host", "example.com", "example.com"},
        {"host", "", ""},
        {"host", "a b\tc\"d", "a b\tc\"d"},
    };
    for (const auto& c : cases) {
        // The time variable first, so that the variable under test is element 2.
        std::string variable = c.variable;
        // $msec is tested behind $time_local because value_of returns the first variable of a
        // name. With $msec in front as well, it would return the helper's own time and not the
        // value under test.
        std::string time = variable == "msec" ? "$time_local" : "$msec";
        std::string time_value = variable == "msec" ? "10/Oct/2024:13:55:36 +0000" : "1728568536.123";
        std::string text = time + " $" + variable + " end";
        EXPECT_EQ(value_of(text, time_value + " " + c.value + " end", variable), c.read) << variable << " " << c.value;
    }
}

// A free variable does not fail by itself; the literal that should end it is reported when it is
// not found. A line without " - " therefore gives 1, not 0. A missing quote can surface later:
// without the quote after HTTP/1.1, the request runs on to the next "\" ", after the '-', and the
// status is then tried on "\"curl\"", which gives 8.
TEST(ReadLogLine, ReportsTheElementWhereTheLineStopsMatching)
{
    // Element: 0 remote_addr, 1 " - ", 2 remote_user, 3 " [", 4 time_local, 5 "] \"",
    // 6 request, 7 "\" ", 8 status, 9 " ", 10 body_bytes_sent, 11 " \"", 12 referer,
    // 13 "\" \"", 14 user_agent, 15 "\"", 16 the end.
    static const struct {
        std::string line;
        int32_t mismatch;
    } cases[] = {
        {COMBINED_LINE, LINE_MATCHES},
        {"203.0.113.5 -- [10/Oct/2024:13:55:36 +0000] \"GET / HTTP/1.1\" 200 612 \"-\" \"curl\"", 1},
        {"203.0.113.5 - - 10/Oct/2024:13:55:36 +0000] \"GET / HTTP/1.1\" 200 612 \"-\" \"curl\"", 3},
        {"203.0.113.5 - - [10/Oct/2024:13:55 +0000] \"GET / HTTP/1.1\" 200 612 \"-\" \"curl\"", 4},
        {"203.0.113.5 - - [10/Oct/2024:13:55:36 +0000]\"GET / HTTP/1.1\" 200 612 \"-\" \"curl\"", 5},
        {"203.0.113.5 - - [10/Oct/2024:13:55:36 +0000] \"GET / HTTP/1.1 200 612 -\" \"curl\"", 8},
        {"203.0.113.5 - - [10/Oct/2024:13:55:36 +0000] \"GET / HTTP/1.1\"", 7},
        {"203.0.113.5 - - [10/Oct/2024:13:55:36 +0000] \"GET / HTTP/1.1\" 20 612 \"-\" \"curl\"", 8},
        {"203.0.113.5 - - [10/Oct/2024:13:55:36 +0000] \"GET / HTTP/1.1\" 200\t612 \"-\" \"curl\"", 9},
        {"203.0.113.5 - - [10/Oct/2024:13:55:36 +0000] \"GET / HTTP/1.1\" 200 - \"-\" \"curl\"", 10},
        {"203.0.113.5 - - [10/Oct/2024:13:55:36 +0000] \"GET / HTTP/1.1\" 200 612 - \"curl\"", 11},
        {"203.0.113.5 - - [10/Oct/2024:13:55:36 +0000] \"GET / HTTP/1.1\" 200 612 \"-\"", 13},
        {"203.0.113.5 - - [10/Oct/2024:13:55:36 +0000] \"GET / HTTP/1.1\" 200 612 \"-\" \"curl", 15},
        {"203.0.113.5 - - [10/Oct/2024:13:55:36 +0000] \"GET / HTTP/1.1\" 200 612 \"-\" \"curl\" x", 16},
        {"", 1},
        {"\n", 1},
        {"203.0.113.5", 1},
    };
    for (const auto& c : cases)
        EXPECT_EQ(mismatch_of(COMBINED, c.line), c.mismatch) << c.line;
    // The first element already.
    EXPECT_EQ(mismatch_of("[$time_local]", "10/Oct/2024:13:55:36 +0000]"), 0);
    // A fixed shape is read at the place where it stands. The reader does not skip the 'x' to
    // reach the digits, as it would if the variable before them were free.
    EXPECT_EQ(mismatch_of("$msec $host", "x1728568536.123 h"), 0);
}

// Compares the same elements with and without the looser end. COMBINED has 16 elements, so 16 says
// that the format was satisfied and text remained.
TEST(ReadLogLine, TakesTextAfterTheEndOnlyUnderTheCombinedRule)
{
    std::string main_line = COMBINED_LINE + " \"198.51.100.7\" 0.004";
    EXPECT_EQ(mismatch_of(COMBINED, main_line), 16);
    EXPECT_EQ(mismatch_of("combined", main_line), LINE_MATCHES);
    // The text left over needs no blank in front of it; whatever follows the agent's closing quote
    // is accepted.
    EXPECT_EQ(mismatch_of("combined", COMBINED_LINE + "x"), LINE_MATCHES);
    EXPECT_EQ(mismatch_of("main", main_line), LINE_MATCHES);
    EXPECT_EQ(mismatch_of("main", COMBINED_LINE), 15);  // no "\" \"" after the agent: no forwarded-for field
    // Elements 0 to 2 are all read here, so 3 is the end: the status takes "200" and the fourth
    // digit is left over. In the next line a single blank is left over, which is enough to fail.
    EXPECT_EQ(mismatch_of("$msec $status", "1728568536.123 2000"), 3);
    EXPECT_EQ(mismatch_of("$msec $status", "1728568536.123 200 "), 3);
    // A free variable at the end runs to the end of the line.
    EXPECT_EQ(value_of("$msec $request", "1728568536.123 GET / \"x\" y", "request"), "GET / \"x\" y");
}

// The break is a '\n' as the last byte, together with one '\r' directly before it. A '\r' that is
// not followed by that '\n' belongs to the line: "h\r\r\n" loses its last two bytes and leaves
// "h\r".
TEST(ReadLogLine, LeavesOutOneLineBreak)
{
    EXPECT_EQ(value_of("$msec $host", "1728568536.123 h\n", "host"), "h");
    EXPECT_EQ(value_of("$msec $host", "1728568536.123 h\r\n", "host"), "h");
    EXPECT_EQ(value_of("$msec $host", "1728568536.123 h\r", "host"), "h\r");
    EXPECT_EQ(value_of("$msec $host", "1728568536.123 h\n\n", "host"), "h\n");
    EXPECT_EQ(value_of("$msec $host", "1728568536.123 h\r\r\n", "host"), "h\r");
    EXPECT_EQ(mismatch_of("$msec", "1728568536.123\n"), LINE_MATCHES);
    EXPECT_EQ(mismatch_of("$msec", "1728568536.123\r\n"), LINE_MATCHES);
    // One '\n' is taken off and the other remains as text after the end, hence 1, the number of
    // elements. In the next line the last byte is '\r', so nothing is taken off and both bytes
    // remain.
    EXPECT_EQ(mismatch_of("$msec", "1728568536.123\n\n"), 1);
    EXPECT_EQ(mismatch_of("$msec", "1728568536.123\n\r"), 1);
}

// A free value ends at the earliest place where the literal after it stands complete. The reader
// then stays with that place, even when a later one would let the rest of the line match;
// escape=none is the exception and has its own tests.
TEST(ReadLogLine, EndsAFreeValueAtTheFirstOccurrenceOfTheNextText)
{
    // The user name holds " [": the first occurrence ends it, and the time does not fit.
    EXPECT_EQ(mismatch_of(COMBINED, "203.0.113.5 - a [b [10/Oct/2024:13:55:36 +0000] \"GET /\" 200 1 \"-\" \"-\""), 4);
    EXPECT_EQ(
        value_of(COMBINED, "203.0.113.5 - a]b [10/Oct/2024:13:55:36 +0000] \"GET /\" 200 1 \"-\" \"-\"", "remote_user"),
        "a]b");
    // The whole text, not its first byte.
    EXPECT_EQ(value_of("$msec <$host>>", "1728568536.123 <a>b>>", "host"), "a>b");
    // The single ':' in "a:b" is passed over because "::" has to match in full. The first "::"
    // ends $host, and $uri, with nothing behind it, keeps the second one as part of its value.
    EXPECT_EQ(value_of("$msec $host::$uri", "1728568536.123 a:b::c::d", "host"), "a:b");
    EXPECT_EQ(value_of("$msec $host::$uri", "1728568536.123 a:b::c::d", "uri"), "c::d");
    // Overlapping candidates: "aab" inside "aaab", ":aab" after ":aa:".
    EXPECT_EQ(value_of("$msec ${host}aab", "1728568536.123 xaaab", "host"), "xa");
    // The candidate ":aa:" fails at its fourth byte, and that byte starts the real match. The
    // search must go on one byte after the failed start: skipping the bytes already compared would
    // miss ":aab" and report a mismatch.
    EXPECT_EQ(value_of("$msec $host:aab", "1728568536.123 x:aa:aab", "host"), "x:aa");
    // A '"' alone does not end a value followed by more than that '"'.
    EXPECT_EQ(value_of("$msec \"$host\" $uri", "1728568536.123 \"a\"b\" c", "host"), "a\"b");
    // The closing text may stand right at the start of the value, which is then empty and still
    // counts as read.
    EXPECT_EQ(value_of("$msec $host\"", "1728568536.123 \"", "host"), "");
}

// With a fixed shape behind it, a free value grows byte by byte until that shape can be read. In
// "/a1/b22/404." neither "1/b" nor "22/" is three digits, so the first fit is "404" and $uri is
// "/a1/b22/".
TEST(ReadLogLine, EndsAFreeValueWhereTheNextShapeCanBeRead)
{
    EXPECT_EQ(value_of("$msec $host$status", "1728568536.123 example.com200", "host"), "example.com");
    EXPECT_EQ(value_of("$msec $host$status", "1728568536.123 example.com200", "status"), "200");
    // The first place the shape fits: "123" here, and then the end does not follow.
    EXPECT_EQ(mismatch_of("$msec $host$status", "1728568536.123 a123b200"), 4);
    EXPECT_EQ(value_of("$msec $uri$status.", "1728568536.123 /a1/b22/404.", "uri"), "/a1/b22/");
    // The literal "[" belongs to the start of the line; the second '[' is part of the host, since
    // $time_local can first be read at the '1' after it.
    EXPECT_EQ(value_of("[$host$time_local]", "[h[10/Oct/2024:13:55:36 +0000]", "host"), "h[");
    // No place in the line holds three digits. As with a literal that is not found, the element
    // that could not be placed is reported, the status at 3, and not the free variable before it.
    EXPECT_EQ(mismatch_of("$msec $host$status", "1728568536.123 example.com"), 3);
    EXPECT_EQ(value_of("$msec $status$host", "1728568536.123 200example", "host"), "example");
    // The status takes exactly three digits of "200612" and leaves "612", so a shape of fixed
    // length may stand directly before one of open length.
    EXPECT_EQ(value_of("$msec $status$body_bytes_sent", "1728568536.123 200612", "body_bytes_sent"), "612");
    // A fixed shape takes all it can: the digits after it are its own.
    EXPECT_EQ(mismatch_of("$msec $body_bytes_sent$status", "1728568536.123 612200"), 3);
}

TEST(ReadLogLine, UnderJsonABackslashTakesTheNextByteAlong)
{
    // Elements: 0 the opening text, 1 the time, 2 the text before the agent, 3 the agent, 4 the
    // text "\",\"r\":\"", 5 the request, 6 the closing text. `head` covers 0 to 2, so a case
    // begins with the agent's value.
    const std::string json = "escape=json '{\"t\":\"$time_iso8601\",\"a\":\"$http_user_agent\",\"r\":\"$request\"}'";
    const std::string head = "{\"t\":\"2024-10-10T13:55:36+00:00\",\"a\":\"";
    // The quotes inside are skipped because a backslash precedes them. The value comes back as it
    // stands in the line, backslashes included: reading does not undo the escapes.
    EXPECT_EQ(value_of(json, head + "say \\\"hi\\\"\",\"r\":\"GET /\"}", "http_user_agent"), "say \\\"hi\\\"");
    // Two backslashes form a pair, so the quote after them is not escaped and ends the value.
    // Looking just at the byte before the quote would get this wrong. In the next case the third
    // backslash does take the quote along.
    EXPECT_EQ(value_of(json, head + "a\\\\\",\"r\":\"GET /\"}", "http_user_agent"), "a\\\\");
    EXPECT_EQ(value_of(json, head + "\\\\\\\"\",\"r\":\"GET /\"}", "http_user_agent"), "\\\\\\\"");
    EXPECT_EQ(value_of(json, head + "\\u0001\",\"r\":\"GET /\"}", "http_user_agent"), "\\u0001");
    // The next text may not start on an escaped byte, nor right after a lone one.
    EXPECT_EQ(value_of(json, head + "x\\\",\"r\":\"y\",\"r\":\"GET /\"}", "http_user_agent"), "x\\\",\"r\":\"y");
    // The sole occurrence of the text after the agent starts on the escaped quote, so it does not
    // count, and the literal at 4 is reported as not found.
    EXPECT_EQ(mismatch_of(json, head + "x\\\",\"r\":\"GET /\"}"), 4);
    // The same lines under the other modes: the first occurrence, escaped or not.
    for (const char* escape : {"escape=default ", "escape=none ", ""}) {
        // Swaps the escape setting in front of an otherwise identical format, so that a different
        // result below can come from the escape mode alone.
        std::string text = escape + json.substr(std::string("escape=json ").size());
        EXPECT_EQ(value_of(text, head + "x\\\",\"r\":\"y\",\"r\":\"GET /\"}", "http_user_agent"), "x\\") << escape;
        // The agent ended at the escaped quote, so the request starts at 'y' and runs to the first
        // "\"}", taking in the second "\",\"r\":\"" as ordinary text.
        EXPECT_EQ(value_of(text, head + "x\\\",\"r\":\"y\",\"r\":\"GET /\"}", "request"), "y\",\"r\":\"GET /")
            << escape;
        EXPECT_EQ(value_of(text, head + "say \\\"hi\\\"\",\"r\":\"GET /\"}", "http_user_agent"), "say \\\"hi\\\"")
            << escape;
    }
    // A literal that itself starts with '\' under json.
    EXPECT_EQ(value_of("escape=json '$msec $host\\\\n'", "1728568536.123 a\\\\\\n", "host"), "a\\\\");
    // The literal is tried at a position before a backslash there is taken as the start of an
    // escape. Otherwise the '\' would be skipped as part of $host, and the text that has to end it
    // would not be found.
    EXPECT_EQ(value_of("escape=json '$msec $host\\\\'", "1728568536.123 a\\", "host"), "a");
    // Before a fixed shape, too.
    EXPECT_EQ(value_of("escape=json '$msec $host$status'", "1728568536.123 a\\1200", "host"), "a\\1");
    // Without json the backslash is an ordinary byte and the first three digits count: the status
    // reads "120", and the last '0' is left over at 4, the end. Under json the '1' is passed over
    // along with the backslash, which leaves "200" for the status.
    EXPECT_EQ(mismatch_of("'$msec $host$status'", "1728568536.123 a\\1200"), 4);
}

// When the reading fails under escape=none, the last free value that has another place to end
// moves there and the reading resumes. An earlier value moves once those after it have no place
// left. The result is thus the first split that fits, with the earliest possible end for the first
// value: $host becomes "a\" x" because "x" is no status, and $uri then has to stretch to the last
// quote.
TEST(ReadLogLine, UnderNoneAValueMayHoldTheTextThatEndsIt)
{
    const std::string combined = "escape=none '" + COMBINED + "'";
    const std::string time = " [10/Oct/2024:13:55:36 +0000] ";
    static const struct {
        std::string format;
        // Some lines are listed twice with different variables, to show that the values behind the
        // moved one are read again from the new place.
        std::string line;
        std::string variable;
        std::string value;
    } cases[] = {
        // A request target with a quote and a blank: the first '" ' is not the end.
        {combined, "::1 - -" + time + "\"GET /a\" b HTTP/1.1\" 200 1 \"-\" \"-\"", "request", "GET /a\" b HTTP/1.1"},
        {combined, "::1 - -" + time + "\"GET /a\" b HTTP/1.1\" 200 1 \"-\" \"-\"", "status", "200"},
        // The quotes of the agent: only the last one is followed by the format's end.
        {combined, "::1 - -" + time + "\"GET / HTTP/1.1\" 200 1 \"-\" \"ua \"q\" \\\"", "http_user_agent",
         "ua \"q\" \\"},
        // A user name with " [" in it, before the time.
        {combined, "::1 - a [b" + time + "\"GET / HTTP/1.1\" 200 1 \"-\" \"-\"", "remote_user", "a [b"},
        // Of two splits that both match, the earlier end of the first value.
        {"escape=none '$msec \"$host\" $status \"$uri\"'", "1.000 \"a\" x\" 200 \"b\" 404 \"c\"", "host", "a\" x"},
        {"escape=none '$msec \"$host\" $status \"$uri\"'", "1.000 \"a\" x\" 200 \"b\" 404 \"c\"", "uri", "b\" 404 \"c"},
        // The first value moves when the second has no place left that fits.
        {"escape=none '$msec $host:$status:$uri!'", "1.000 a:b:200:c!", "host", "a:b"},
        {"escape=none '$msec $host:$status:$uri!'", "1.000 a:b:200:c!", "uri", "c"},
        // Before a fixed shape too: the next place where it can be read.
        {"escape=none '$msec $host$status.'", "1.000 a123b200.", "host", "a123b"},
        // A line that matches at once keeps the first split.
        {"escape=none '$msec \"$host\" \"$uri\"'", "1.000 \"a\" \"b\" \"c\"", "host", "a"},
    };
    // value_of reads through the twin as well, so the two readers have to choose the same split
    // and not just both find one.
    for (const auto& c : cases)
        EXPECT_EQ(value_of(c.format, c.line, c.variable), c.value) << c.format << "\nline: " << c.line;
    // The other escapes never go back: the same lines stop where the first reading did.
    for (const char* escape : {"escape=default '", "escape=json '"}) {
        std::string text = escape + COMBINED + "'";
        // The request ends at "GET /a", and the status is tried on "b HTTP/1.1", hence 8.
        EXPECT_EQ(mismatch_of(text, "::1 - -" + time + "\"GET /a\" b HTTP/1.1\" 200 1 \"-\" \"-\""), 8) << escape;
        // The agent ends at its first quote, after "ua ". The closing literal at 15 is read there,
        // and the rest of the line is text after the end, hence 16.
        EXPECT_EQ(mismatch_of(text, "::1 - -" + time + "\"GET / HTTP/1.1\" 200 1 \"-\" \"ua \"q\" \\\""), 16) << escape;
    }
}

TEST(ReadLogLine, UnderNoneGoesBackAtMostTheBoundOfMoves)
{
    // Each '" ' before the last is one more place for $host to end: the last is reached
    // after as many moves as there are others.
    const std::string format = "escape=none '$msec \"$host\" $status'";
    // Builds a host with `others` false endings before the real one. Elements are 0 $msec, 1 "
    // \"", 2 $host, 3 "\" ", 4 $status; after a false ending the status meets an 'a' or the end of
    // the search.
    auto line = [](int others) {
        std::string text = "1.000 \"";
        for (int i = 0; i < others; i++)
            text += "a\" ";
        return text + "a\" 200";
    };
    EXPECT_EQ(value_of(format, line(BACKTRACK_ATTEMPTS_MAX), "status"), "200");
    // Every false ending adds the three bytes "a\" " to the host and the last 'a' adds one. The
    // size shows that the value really reaches across all of them and did not stop early.
    EXPECT_EQ(value_of(format, line(BACKTRACK_ATTEMPTS_MAX), "host").size(), 3u * BACKTRACK_ATTEMPTS_MAX + 1);
    // One more, and the line does not match: its verdict is the first reading's.
    EXPECT_EQ(mismatch_of(format, line(BACKTRACK_ATTEMPTS_MAX + 1)), 4);
    // Far past the bound the verdict is still the one of the first reading, 4, and not the place
    // where the attempts ran out. Such a line costs no more moves than one just past the bound.
    EXPECT_EQ(mismatch_of(format, line(1000)), 4);
    // Every move of any value counts: here $uri goes on to each ';' in turn, two for each
    // repetition, before the last one that $status follows.
    const std::string nested = "escape=none '$msec $host:$uri;$status'";
    // Both the ';' after 'b' and the one after 'c' are places where $uri could end, while the
    // first ':' already settles $host. The digits that $status needs stand just behind the last
    // ';'.
    auto nested_line = [](int others) {
        std::string text = "1.000 ";
        for (int i = 0; i < others; i++)
            text += "a:b;c;";
        return text + "a:b;200";
    };
    // A quarter of the bound in repetitions makes half the bound in moves, which is enough to
    // reach the end. The next line needs twice the bound and keeps the first verdict, the status
    // at 6.
    EXPECT_EQ(mismatch_of(nested, nested_line(BACKTRACK_ATTEMPTS_MAX / 4)), LINE_MATCHES);
    EXPECT_EQ(mismatch_of(nested, nested_line(BACKTRACK_ATTEMPTS_MAX)), 6);
}

TEST(ReadLogLine, NeedsNoAllocationPerLine)
{
    LogFormat format = compiled(COMBINED);
    FormatFields fields;
    // The first reading gives the fields their size. The pointer is taken after it, since before
    // it there is no storage for this format to compare with.
    ASSERT_TRUE(read_log_line(format, COMBINED_LINE, fields).ok());
    const std::string_view* storage = fields.values.data();
    for (int i = 0; i < 100; i++) {
        std::string line = COMBINED_LINE;
        // Overwrites a different byte in successive rounds, so that the loop has lines that match
        // and lines that fail. A failed reading must leave the storage in place just as a complete
        // one does.
        line[static_cast<size_t>(i) % line.size()] = 'x';
        (void)read_log_line(format, line, fields);
        EXPECT_EQ(fields.values.data(), storage);
    }
    // One value per element, literals included, which is what lets an element's index be used for
    // its value.
    EXPECT_EQ(fields.values.size(), format.elements.size());
    // Another format of another size sizes the fields anew.
    LogFormat small = compiled("$msec");
    ASSERT_TRUE(read_log_line(small, "1.000", fields).ok());
    EXPECT_EQ(fields.values.size(), 1u);
    // The fields keep a pointer to the format they were last read with, not a copy of it, and look
    // up known variables through its slots. The format has to live as long as they are used.
    EXPECT_EQ(fields.format, &small);
}

// ---------------------------------------------------------------------------------
// Times

TEST(FormatTimes, TimeLocalAsTheLineParserReadsIt)
{
    // Takes the line parser as the measure: whatever it makes of a time, the conversion must make
    // the same of it. The list therefore includes texts that have the shape but no place in a
    // calendar or on a clock, such as day 99 and the zone +2400.
    for (const char* text : {"10/Oct/2024:13:55:36 +0000", "29/Feb/2024:23:59:60 -0530", "01/Jan/0001:00:00:00 +2359",
                             "31/Dec/9999:23:59:59 +2400", "99/Dec/2024:99:99:99 +0999"}) {
        LogTime time{};
        ASSERT_TRUE(time_local_to_log_time(text, time)) << text;
        ParsedLine fields{};
        // parse_line_fields needs a complete line, so the time is set into one whose other fields
        // are known to parse.
        std::string line = "203.0.113.5 - - ["s + text + "] \"GET / HTTP/1.1\" 200 1 \"-\" \"-\"";
        ASSERT_EQ(parse_line_fields(line, fields), PARSE_OK);
        EXPECT_EQ(time.day, fields.time.day) << text;
        EXPECT_EQ(time.month, fields.time.month) << text;
        EXPECT_EQ(time.year, fields.time.year) << text;
        EXPECT_EQ(time.hour, fields.time.hour) << text;
        EXPECT_EQ(time.minute, fields.time.minute) << text;
        EXPECT_EQ(time.second, fields.time.second) << text;
        EXPECT_EQ(time.utc_offset_minutes, fields.time.utc_offset_minutes) << text;
    }
    // Filled with ones so that values left over from before would show: a failed conversion has to
    // leave a time without an instant, even if the caller ignores the result.
    LogTime time{1, 1, 1, 1, 1, 1, 1};
    EXPECT_FALSE(time_local_to_log_time("10/Oct/2024:13:55:36", time));
    EXPECT_EQ(utc_instant_seconds(time), NO_INSTANT);
}

TEST(FormatTimes, Iso8601WithItsZone)
{
    static const struct {
        const char* text;
        // In the order day, month, year, hour, minute, second, zone in minutes. A negative zone
        // carries its sign over the minutes too: -05:30 is -330.
        LogTime time;
        // The local time minus the zone. 08:25:36 at -330 minutes is 13:55:36 in UTC, so the first
        // three cases share one instant. The second 60 counts as 59: 2016-12-31T23:59:60 gives
        // 1483228799, one less than the start of 2017. February 30 converts, since it has the
        // shape, but has no instant.
        int64_t instant;
    } cases[] = {
        {"2024-10-10T13:55:36+00:00", {10, 10, 2024, 13, 55, 36, 0}, 1728568536},
        {"2024-10-10T15:55:36+02:00", {10, 10, 2024, 15, 55, 36, 120}, 1728568536},
        {"2024-10-10T08:25:36-05:30", {10, 10, 2024, 8, 25, 36, -330}, 1728568536},
        {"1970-01-01T00:00:00+00:00", {1, 1, 1970, 0, 0, 0, 0}, 0},
        {"2016-12-31T23:59:60+00:00", {31, 12, 2016, 23, 59, 60, 0}, 1483228799},
        // A zone past 23:59 reads as 0, as in $time_local.
        {"2024-10-10T13:55:36+24:00", {10, 10, 2024, 13, 55, 36, 0}, 1728568536},
        {"2024-10-10T13:55:36-01:60", {10, 10, 2024, 13, 55, 36, 0}, 1728568536},
        {"2024-02-30T00:00:00+00:00", {30, 2, 2024, 0, 0, 0, 0}, NO_INSTANT},
    };
    for (const auto& c : cases) {
        LogTime time{};
        ASSERT_TRUE(time_iso8601_to_log_time(c.text, time)) << c.text;
        EXPECT_EQ(time.day, c.time.day) << c.text;
        EXPECT_EQ(time.month, c.time.month) << c.text;
        EXPECT_EQ(time.year, c.time.year) << c.text;
        EXPECT_EQ(time.hour, c.time.hour) << c.text;
        EXPECT_EQ(time.minute, c.time.minute) << c.text;
        EXPECT_EQ(time.second, c.time.second) << c.text;
        EXPECT_EQ(time.utc_offset_minutes, c.time.utc_offset_minutes) << c.text;
        EXPECT_EQ(utc_instant_seconds(time), c.instant) << c.text;
    }
    // None of these has the exact shape: 'Z' is not accepted as a zone, and a blank after the zone
    // is already too much, since the whole text has to be the time.
    for (const char* text : {"2024-10-10T13:55:36Z", "2024-10-10T13:55:36+00:00 ", "", "2024-10-10"}) {
        LogTime time{1, 1, 1, 1, 1, 1, 1};
        EXPECT_FALSE(time_iso8601_to_log_time(text, time)) << text;
        EXPECT_EQ(utc_instant_seconds(time), NO_INSTANT) << text;
    }
}

TEST(FormatTimes, MsecInUtc)
{
    static const struct {
        const char* text;
        // The decimals are dropped, not rounded: ".999" stays in the same second as ".123". The
        // largest value is the last second of the year 9999.
        int64_t instant;
    } cases[] = {
        {"1728568536.123", 1728568536}, {"1728568536.999", 1728568536},     {"0.000", 0}, {"0000001.500", 1},
        {"951825600.000", 951825600},   {"253402300799.000", 253402300799},
    };
    for (const auto& c : cases) {
        LogTime time{};
        ASSERT_TRUE(msec_to_log_time(c.text, time)) << c.text;
        EXPECT_EQ(time.utc_offset_minutes, 0) << c.text;
        EXPECT_EQ(utc_instant_seconds(time), c.instant) << c.text;
    }
    // 253402300800 would be the first second of the year 10000 and is refused. The value of twenty
    // digits does not fit into 64 bits and must be refused as well, not wrapped round to some
    // other time.
    for (const char* text : {"253402300800.000", "99999999999999999999.000", "1728568536", "1728568536.12", "",
                             "-1.000", "1728568536.123 "}) {
        LogTime time{1, 1, 1, 1, 1, 1, 1};
        EXPECT_FALSE(msec_to_log_time(text, time)) << text;
        EXPECT_EQ(utc_instant_seconds(time), NO_INSTANT) << text;
    }
    // Against the plain count of days, over the whole range.
    std::mt19937_64 random(20241010);
    for (int i = 0; i < 20000; i++) {
        int64_t seconds = static_cast<int64_t>(random() % 253402300800ULL);
        LogTime time{};
        // Adding 100 keeps the decimals at three digits. A plain number below 1000 could be
        // written as ".7", which does not have the shape of $msec.
        std::string text = std::to_string(seconds) + "." + std::to_string(100 + random() % 900);
        ASSERT_TRUE(msec_to_log_time(text, time)) << text;
        // Checks the calendar fields against an independent count first. The comparison below goes
        // through utc_instant_seconds alone and would not notice an error that it and the
        // conversion make in opposite directions.
        ASSERT_EQ(reference::seconds_since_epoch(time.year, time.month, time.day, time.hour, time.minute, time.second),
                  seconds)
            << text;
        ASSERT_EQ(utc_instant_seconds(time), seconds) << text;
    }
}

// ---------------------------------------------------------------------------------
// Against the plain twin

const char* const FORMATS[] = {
    "combined",
    "main",
    "$remote_addr - $remote_user [$time_local] \"$request\" $status $body_bytes_sent \"$http_referer\" "
    "\"$http_user_agent\"",
    "'$remote_addr - $remote_user [$time_local] \"$request\" ' '$status $body_bytes_sent \"$http_referer\" ' "
    "'\"$http_user_agent\" \"$http_x_forwarded_for\" rt=$request_time uct=\"$upstream_connect_time\" "
    "urt=\"$upstream_response_time\"';",
    "escape=json '{\"time\":\"$time_iso8601\",\"addr\":\"$remote_addr\",\"req\":\"$request\",' "
    "'\"status\":$status,\"bytes\":$body_bytes_sent,\"agent\":\"$http_user_agent\"}'",
    "escape=none '$msec $host \"$request\" $status'",
    "escape=none '$msec \"$host\" \"$uri\" $status \"$http_referer\"'",
    "escape=none '$msec $host$status:$uri$request_time [$http_user_agent]'",
    "$host$status$body_bytes_sent:$msec",
    "${host}x$time_local|$uri",
    "$msec\\\\$host\\\\$uri",
    "escape=json '$msec $host\\\\$uri'",
    "escape=json '$msec $host$status|$uri$request_time'",
    "$time_iso8601 $request_time$upstream_header_time $bytes_sent",
    "[$time_local] $request_length - $request_time, $host",
    "$msec \"$http_user_agent\"\"$http_referer\"",
    "$host $remote_addr - $remote_user [$time_local] \"$request\" $status $body_bytes_sent \"$http_referer\" "
    "\"$http_user_agent\"",
    "escape=json '{\"time\":\"$time_iso8601\",\"remote_addr\":\"$remote_addr\",\"remote_user\":\"$remote_user\","
    "\"request\":\"$request\",\"status\":\"$status\",\"body_bytes_sent\":\"$body_bytes_sent\","
    "\"request_time\":\"$request_time\",\"http_referer\":\"$http_referer\",\"http_user_agent\":\"$http_user_agent\"}'",
};

// Values that fit a variable's shape, and some that nearly do.
std::string value_for(ElementKind kind, std::mt19937& random)
{
    // Takes the generator by reference so that each call moves it on; with a copy, the same choice
    // would come up again and again.
    auto pick = [&](std::initializer_list<const char*> values) {
        auto it = values.begin();
        std::advance(it, random() % values.size());
        return std::string(*it);
    };
    switch (kind) {
    case VARIABLE_STATUS:
        return pick({"200", "404", "000", "999", "20", "2000", "-"});
    // The digits are matched as text and not turned into a number, so 2^64, one more than 64 bits
    // can hold, has to be read like any shorter value.
    case VARIABLE_DIGITS:
        return pick({"0", "612", "18446744073709551616", "", "-", "12a"});
    case VARIABLE_MSEC:
        return pick({"1728568536.123", "0.000", "1728568536", "1.12", "1.1234"});
    // Values such as "0.004," and "0.004 :" start well and break off: the reader must give back
    // the separator that no further item follows, and leave it to the next element.
    case VARIABLE_SECONDS_LIST:
        return pick({"0.004", "-", "0.004, 0.010", "0.001 : -", "1.5, - : 2.25", "5", "0.004,", "0.004 :", "- "});
    case VARIABLE_TIME_LOCAL:
        return pick({"10/Oct/2024:13:55:36 +0000", "01/Jan/1970:00:00:00 -0530", "10/Okt/2024:13:55:36 +0000",
                     "10/Oct/2024:13:55:36"});
    case VARIABLE_TIME_ISO8601:
        return pick({"2024-10-10T13:55:36+00:00", "2024-10-10T13:55:36-05:30", "2024-10-10T13:55:36Z"});
    // Free values are built from the bytes that the formats use as literals, plus digits and the
    // backslash, so that they often contain the text that ends them or a shape that follows them.
    // The -1 leaves out the terminating zero of the array.
    default: {
        static const char alphabet[] = "ab -\"[]\\:,.|x{}0123456789";
        std::string value;
        size_t size = random() % 8;
        for (size_t i = 0; i < size; i++)
            value += alphabet[random() % (sizeof alphabet - 1)];
        return value;
    }
    }
}

// Every line is read by every format, so apart from the few pairs that belong together this
// compares where the two readers give up.
TEST(FormatTwin, AgreesOnATableOfLines)
{
    const char* const lines[] = {
        "",
        "\n",
        "\r\n",
        COMBINED_LINE.c_str(),
        "203.0.113.5 - - [10/Oct/2024:13:55:36 +0000] \"GET / HTTP/1.1\" 200 612 \"-\" \"curl\" \"-\"\n",
        "203.0.113.5 - - [10/Oct/2024:13:55:36 +0000] \"GET / HTTP/1.1\" 200 612 \"-\" \"curl\" \"-\" rt=0.004 "
        "uct=\"0.001, 0.002\" urt=\"0.003 : -\"\n",
        "{\"time\":\"2024-10-10T13:55:36+00:00\",\"addr\":\"::1\",\"req\":\"GET /\\\"x\\\"\",\"status\":200,"
        "\"bytes\":0,\"agent\":\"a\\\\\"}",
        "1728568536.123 example.com \"GET / \"x\"\" 200",
        "example.com200612:1728568536.123",
        "hx10/Oct/2024:13:55:36 +0000|/a",
        "1728568536.123\\\\h\\\\u",
        "1728568536.123 h\\\\u",
        "2024-10-10T13:55:36+00:00 0.0010.002 100",
        "2024-10-10T13:55:36+00:00 0.001, 0.0020.003 100",
        "[10/Oct/2024:13:55:36 +0000] 10 - 0.001, 0.002, h",
        "1728568536.123 \"a\"\"b\"",
        "1728568536.123 \"a\"\"b\"\"",
    };
    for (const char* text : FORMATS) {
        LogFormat format = compiled(text);
        for (const char* line : lines) {
            // Fresh for each line, so a value left from the line before can't hide a difference;
            // the generated tests below reuse their fields and cover the other case.
            FormatFields fields;
            (void)read_both(format, text, line, fields);
        }
    }
}

TEST(FormatTwin, AgreesOnGeneratedLines)
{
    std::mt19937 random(4711);
    int matched = 0;
    int total = 0;
    for (const char* text : FORMATS) {
        LogFormat format = compiled(text);
        reference_format::Format plain;
        // Compiled once per format, not through read_both, which would compile the twin again for
        // each of the 3000 lines.
        ASSERT_EQ(reference_format::compile(text, plain).refusal, FORMAT_OK);
        ASSERT_EQ(reference_format::format_difference(format, plain), "") << text;
        FormatFields fields;
        for (int n = 0; n < 3000; n++) {
            std::string line;
            // Literals go in unchanged and variables get a value that may or may not fit. A line
            // can thus fail through its values alone, before the change below.
            for (const auto& element : format.elements)
                line += element.kind == ELEMENT_LITERAL ? element.text : value_for(element.kind, random);
            // Now and then a byte changed, dropped or added, text after the end, a line break.
            int change = static_cast<int>(random() % 10);
            // Guards the modulo against an empty line. Inserting at 0 is still fine then, while
            // replacing and erasing need a byte and check for one. Changes 6 to 9 do nothing, so
            // four lines in ten stay as they were built.
            size_t at = line.empty() ? 0 : random() % line.size();
            if (change == 0 && !line.empty())
                line[at] = "\"\\ x0-:"[random() % 7];
            else if (change == 1 && !line.empty())
                line.erase(at, 1);
            else if (change == 2)
                line.insert(at, 1, "\"\\ ]0"[random() % 5]);
            else if (change == 3)
                line += " tail";
            else if (change == 4)
                line += "\n";
            else if (change == 5)
                line += "\r\n";
            LineVerdict verdict = read_log_line(format, line, fields);
            std::string difference =
                reference_format::reading_difference(line, verdict, fields, reference_format::read(plain, line));
            ASSERT_EQ(difference, "") << text << "\nline: " << line;
            matched += verdict.ok();
            total++;
        }
    }
    // The table must reach both verdicts often.
    EXPECT_GT(matched, total / 10);
    EXPECT_LT(matched, total - total / 10);
}

// The reader looks for a literal sixteen bytes at a time, the last piece of a line in
// one load that ends at the line's end, and compares a literal eight bytes at a time:
// values of every length up to past two such steps, made of the literal's own bytes and
// near misses of it, put each candidate on every place of a step and each literal's end
// near the line's.
TEST(FormatTwin, AgreesWhereverTheSearchSteps)
{
    // Lengths just below, at and just above eight and sixteen bytes: 7, 8, 9, 16 and 17, besides
    // very short ones and one longer than a step. Many repeat their own first letters, so that a
    // match can seem to begin inside another.
    const char* const literals[] = {"\"",
                                    "ab",
                                    "abcdefa",
                                    "abcdefab",
                                    "abcdefgha",
                                    "abcdefghabcdefga",
                                    "abcdefghabcdefgha",
                                    "\",\"abcdefghijklmnop\":\""};
    std::mt19937 random(99);
    for (const char* literal : literals) {
        for (const char* escape : {"", "escape=json ", "escape=none "}) {
            // The same literal follows both variables, the second time at the very end of the
            // format. The braces keep a literal that begins with a letter from becoming part of
            // the name.
            const std::string text = std::string(escape) + "'$msec ${host}" + literal + "${uri}" + literal + "'";
            LogFormat format = compiled(text);
            reference_format::Format plain;
            ASSERT_EQ(reference_format::compile(text, plain).refusal, FORMAT_OK) << text;
            // The backslash matters under json, where it can hide the start of the literal behind
            // it. The 'x' occurs in none of the literals and thus breaks off a candidate.
            const std::string bytes = std::string(literal) + "\\x";
            FormatFields fields;
            // Up to 40 bytes, past two steps of sixteen, so the literal begins at every offset
            // within a step.
            for (size_t host = 0; host <= 40; host++) {
                for (int n = 0; n < 12; n++) {
                    std::string line = "1728568536.123 ";
                    for (size_t i = 0; i < host; i++)
                        line += bytes[random() % bytes.size()];
                    // A near miss: the literal but one byte, anywhere in it.
                    std::string near = literal;
                    near[random() % near.size()] = 'x';
                    line += n % 2 == 0 ? near : "";
                    line += literal;
                    for (size_t i = random() % 24; i > 0; i--)
                        line += bytes[random() % bytes.size()];
                    // A third of the lines get no closing literal, so the search for it usually
                    // runs to the end of the line without a find.
                    if (n % 3 != 0)
                        line += literal;
                    // Cuts off the last byte. Where the closing literal was just added, it now
                    // breaks off one byte before its end, and a comparison that reads past the
                    // line would show as a false match.
                    if (n % 4 == 1)
                        line.pop_back();
                    LineVerdict verdict = read_log_line(format, line, fields);
                    ASSERT_EQ(reference_format::reading_difference(line, verdict, fields,
                                                                   reference_format::read(plain, line)),
                              "")
                        << text << "\nline: " << line;
                }
            }
        }
    }
}

// escape=none lines whose free values hold their own ending text many times over, so
// that the reading goes back often and near its bound: both readers must make the same
// moves, count them alike and stop at the same one.
TEST(FormatTwin, AgreesOnUnescapedLinesThatGoBack)
{
    // These formats put one or more free values before a status or a digit field, so a wrong
    // ending is noticed at once and the reading has to go back.
    const char* const texts[] = {
        "escape=none '$msec \"$host\" $status \"$uri\" $body_bytes_sent'",
        "escape=none '$msec $host:$uri;$status'",
        "escape=none '$msec \"$host\" \"$uri\" $status \"$http_referer\"'",
        "escape=none '$msec $host$status $uri'",
    };
    // Pieces of the separators, whole separators and values that fit a status. Free values made of
    // these offer many places to end, some of which let the rest of the line go on for a while.
    const char* const chunks[] = {"\" ", "\"", " ", ":", ";", "a", "200", "1", "\" 200 \""};
    std::mt19937 random(6464);
    int matched = 0;
    int total = 0;
    for (const char* text : texts) {
        LogFormat format = compiled(text);
        reference_format::Format plain;
        ASSERT_EQ(reference_format::compile(text, plain).refusal, FORMAT_OK) << text;
        FormatFields fields;
        for (int n = 0; n < 1500; n++) {
            std::string line;
            for (const auto& element : format.elements) {
                if (element.kind != VARIABLE_FREE) {
                    line += element.kind == ELEMENT_LITERAL ? element.text : value_for(element.kind, random);
                    continue;
                }
                // Up to 47 pieces for each free value, enough for the number of moves to come near
                // the bound and pass it. No piece may follow as well, which leaves the value
                // empty.
                for (size_t i = random() % 48; i > 0; i--)
                    line += chunks[random() % (sizeof chunks / sizeof chunks[0])];
            }
            LineVerdict verdict = read_log_line(format, line, fields);
            ASSERT_EQ(reference_format::reading_difference(line, verdict, fields, reference_format::read(plain, line)),
                      "")
                << text << "\nline: " << line;
            matched += verdict.ok();
            total++;
        }
    }
    // Guards the generator: if its pieces were changed so that nearly no line, or nearly every
    // line, matched, the agreement above would say little about going back.
    EXPECT_GT(matched, total / 10);
    EXPECT_LT(matched, total - total / 10);
}

TEST(FormatTwin, AgreesOnGeneratedFormats)
{
    // Whole variables mixed with broken ones, quotes, separators and escape settings. Joined at
    // random they give both valid formats and refusals, and a setting in the wrong place has to be
    // treated as plain text or refused alike.
    static const char* const parts[] = {"$msec",
                                        "$time_local",
                                        "$time_iso8601",
                                        "$host",
                                        "${uri}",
                                        "$status",
                                        "$body_bytes_sent",
                                        "$request_time",
                                        " ",
                                        "\"",
                                        "'",
                                        "\\",
                                        "$",
                                        "${",
                                        "}",
                                        "-",
                                        ";",
                                        "\n",
                                        "escape=json ",
                                        "escape=none",
                                        "a"};
    std::mt19937 random(1234);
    for (int n = 0; n < 20000; n++) {
        std::string text;
        // Up to six parts. With none the text is empty, which is a refusal of its own.
        size_t count = random() % 7;
        for (size_t i = 0; i < count; i++)
            text += parts[random() % (sizeof parts / sizeof parts[0])];
        LogFormat format;
        FormatVerdict fast = compile_log_format(text, format);
        reference_format::Format plain;
        FormatVerdict twin = reference_format::compile(text, plain);
        // Refusal and detail are compared before refused texts are skipped, so these count as
        // checks too. Only a format that both accept goes on to be compared by its elements and to
        // read lines.
        ASSERT_EQ(fast.refusal, twin.refusal) << text;
        ASSERT_EQ(fast.detail, twin.detail) << text;
        if (fast.refusal != FORMAT_OK)
            continue;
        ASSERT_EQ(reference_format::format_difference(format, plain), "") << text;
        FormatFields fields;
        for (int m = 0; m < 20; m++) {
            std::string line;
            for (const auto& element : format.elements)
                line += element.kind == ELEMENT_LITERAL ? element.text : value_for(element.kind, random);
            // Odd rounds lose one byte at a random place, even rounds keep the line as built. The
            // check for an empty line avoids a modulo by zero.
            if (m % 2 == 1 && !line.empty())
                line.erase(random() % line.size(), 1);
            LineVerdict verdict = read_log_line(format, line, fields);
            ASSERT_EQ(reference_format::reading_difference(line, verdict, fields, reference_format::read(plain, line)),
                      "")
                << text << "\nline: " << line;
        }
    }
}

}  // namespace
