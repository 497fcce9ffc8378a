// The messages that end a load: the format error with the whole line, and the end of a
// run that cannot go on.
#include "load/load_messages.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <regex>
#include <string>

#include "common/console.hpp"
#include "load/table_figures.hpp"
#include "parse/line_parser.hpp"
#include "table_figures_fixture.hpp"

namespace {

using LoadMessages = FreshTableFigures;

// The four lines break off at successively later fields, so parse_line_fields stops at a different
// check for each one. print_format_error is then given the outcome the parser really returned, not
// one picked by hand.
TEST_F(LoadMessages, FormatErrorPrintsTheMessageWithTheWholeLine)
{
    static const struct {
        const char* name;
        const char* line;
        // Part of a regular expression, not plain text: the brackets and '+' that the message
        // prints are escaped, while "[^\n]+" in the last case stands for whatever the message puts
        // between its quotes.
        const char* detail;
    } cases[] = {
        {"timestamp", "bad line\n",
         "Der Fehler ist beim Prüfen des Timestamps aufgetreten, dieser sollte folgendes Format haben:\n"
         "\\[DD/MMM/YYYY:HH:MM:SS \\+0000\\]\nLogeintrag: bad line\n\n"},
        {"method", "1.2.3.4 - - [10/Oct/2024:13:55:36 +0000] GET\n",
         "Der Fehler ist beim Prüfen der HTTP-Methode aufgetreten"},
        {"referrer", "1.2.3.4 - - [10/Oct/2024:13:55:36 +0000] \"GET / HTTP/1.1\" 200 1\n",
         "Der Fehler ist beim Prüfen des Referrer-Feldes aufgetreten.\nLogeintrag: "},
        {"user agent", "1.2.3.4 - - [10/Oct/2024:13:55:36 +0000] \"GET / HTTP/1.1\" 200 1 \"-\"\n",
         "Der Fehler ist beim Prüfen des User-Agent aufgetreten. Dieser steht innerhalb eines Strings:\n\"[^\n]+\"\n"
         "Logeintrag: "},
    };
    for (const auto& c : cases) {
        ParsedLine fields;
        ParseOutcome outcome = parse_line_fields(c.line, fields);
        ASSERT_NE(outcome, PARSE_OK) << c.name;
        std::string pattern = std::string(
                                  "ERROR: Unerwartetes Log-Format\\. Lediglich mit standard-nginx-accesslog "
                                  "kompatibel\\.\n") +
                              c.detail;
        testing::internal::CaptureStdout();
        print_format_error(outcome, c.line);
        std::string out = testing::internal::GetCapturedStdout();
        EXPECT_TRUE(std::regex_search(out, std::regex(pattern))) << c.name << ": " << out;
        // The line brings its own line break and the message adds one more: for "bad line\n", nine
        // bytes, the last ten bytes of the output are compared.
        EXPECT_EQ(out.substr(out.size() - strlen(c.line) - 1), std::string(c.line) + "\n") << c.name;
    }
}

TEST_F(LoadMessages, FatalEndReportsTheCapacity)
{
    // The expected text is made of DEBUG lines, so the flag is raised before the call.
    flag_verbose = 1;
    testing::internal::CaptureStdout();
    print_fatal_end();
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "DEBUG: Programmende. Speicher wird freigegeben und mit NULL überschrieben.\n\nDEBUG: 128000 Bytes "
              "Speicher werden freigegeben\n");
    // Read after the call: besides reporting the bytes, print_fatal_end must leave the capacity at
    // 0.
    EXPECT_EQ(max_entries, 0);
}

}  // namespace
