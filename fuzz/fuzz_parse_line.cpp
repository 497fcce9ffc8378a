// The line parser on arbitrary bytes, against its plain twin: both must give the same
// outcome and, for a line that parses, the same fields at the same offsets (those only
// the extended export writes included). Every outcome is one of the four checks or a
// record whose views lie inside the line and keep their limits. Records that parse are
// also stored through the table, as the loader does.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "parse/line_parser.hpp"
#include "reference_parser.hpp"

namespace {

bool inside(std::string_view part, std::string_view whole)
{
    return part.empty() || (part.data() >= whole.data() && part.data() + part.size() <= whole.data() + whole.size());
}

[[noreturn]] void differ(const char* what)
{
    fprintf(stderr, "fast and reference parser differ in %s\n", what);
    abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    std::string_view line(reinterpret_cast<const char*>(data), size);
    ParsedLine fields{};
    ParseOutcome outcome = parse_line_fields(line, fields);
    ParsedLine plain{};
    ParseOutcome plain_outcome = reference_parse_line(line, plain);
    if (outcome < PARSE_OK || outcome > PARSE_USER_AGENT_ERROR)
        abort();
    if (outcome != plain_outcome)
        differ("the outcome");
    if (outcome != PARSE_OK)
        return 0;
    if (const char* field = first_difference(line, fields, plain))
        differ(field);
    if (!inside(fields.ip_address, line) || !inside(fields.url_path, line) || !inside(fields.user_agent, line) ||
        !inside(fields.remote_user, line) || !inside(fields.referrer, line) || !inside(fields.protocol, line) ||
        !inside(fields.forwarded_for, line) || fields.ip_address.size() > IP_ADDRESS_MAX ||
        fields.url_path.size() > URL_PATH_MAX || fields.user_agent.size() > USER_AGENT_MAX ||
        fields.method.size() > METHOD_MAX || fields.remote_user.size() > REMOTE_USER_MAX ||
        fields.referrer.size() > REFERRER_MAX || fields.protocol.size() > PROTOCOL_MAX ||
        fields.forwarded_for.size() > FORWARDED_FOR_MAX)
        abort();
    // A protocol only ever comes with a method read from the line (ATYPICAL is a literal,
    // although a request may also name that method itself).
    if (!fields.protocol.empty() && (!inside(fields.method, line) || fields.protocol.substr(0, 5) != "HTTP/"))
        abort();

    LogEntry entry;
    make_entry(fields, "fuzz.log", "2024-01-01 00:00:00", entry);
    if (entry.url_path != fields.url_path || entry.user_agent != fields.user_agent ||
        entry.ip_address != fields.ip_address || entry.remote_user != fields.remote_user ||
        entry.referrer != fields.referrer || entry.protocol != fields.protocol ||
        entry.forwarded_for != fields.forwarded_for)
        abort();
    return 0;
}
