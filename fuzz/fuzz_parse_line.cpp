// The line parser on arbitrary bytes, against its plain twin: both must give the same
// outcome and, for a line that parses, the same fields at the same offsets. Every
// outcome is one of the four checks or a record whose views lie inside the line and
// keep their limits. Records that parse are also stored through the table, as the
// loader does.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "entry_table.hpp"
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
        fields.ip_address.size() > IP_ADDRESS_MAX || fields.url_path.size() > URL_PATH_MAX ||
        fields.user_agent.size() > USER_AGENT_MAX || fields.method.size() > METHOD_MAX)
        abort();

    LogEntry entry;
    make_entry(fields, "fuzz.log", "2024-01-01 00:00:00", entry);
    if (entry.url_path != fields.url_path || entry.user_agent != fields.user_agent || entry.ip_address != fields.ip_address)
        abort();
    return 0;
}
