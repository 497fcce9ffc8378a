#include "load/load_messages.hpp"

#include "common/console.hpp"
#include "load/table_figures.hpp"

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
    return "";
}

}  // namespace

// The line is the attacker's text: on a terminal its control bytes are shown escaped.
void print_format_error(ParseOutcome outcome, std::string_view line)
{
    say("%s%sLogeintrag: ", FORMAT_ERROR_HEAD, format_error_detail(outcome));
    if (line.size() > ECHO_BYTES_MAX) {
        print_log_line(line.substr(0, ECHO_BYTES_MAX));
        say("…\n");
    } else {
        print_log_line(line);
    }
    say("\n");
}

// The DEBUG line speaks of a table overwritten on release: none is held, and the line
// stays the output scripts know.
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
