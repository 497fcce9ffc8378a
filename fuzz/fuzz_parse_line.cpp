// The line parser on arbitrary bytes, against its plain twin: both must give the same
// outcome and, for a line that parses, the same fields at the same offsets (those only
// the extended export writes included). Every outcome is one of the four checks or a
// record whose views lie inside the line and keep their limits. Records that parse are
// also stored through the table, as the loader does.
//
// The same bytes are a line of a --format= too: the first byte picks one of a few
// log_formats a server writes (the combined text, a host before it, JSON, combined
// unescaped, the request in its parts) and the rest is read by read_log_line and by the
// plain format reader, which must give the same verdict and the same views; a line that
// matches must get the same columns from fill_format_columns and from its plain twin.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "parse/format_columns.hpp"
#include "parse/line_parser.hpp"
#include "parse/log_format.hpp"
#include "reference_columns.hpp"
#include "reference_format.hpp"
#include "reference_parser.hpp"

namespace {

const std::string COMBINED =
    "$remote_addr - $remote_user [$time_local] \"$request\" $status $body_bytes_sent \"$http_referer\" "
    "\"$http_user_agent\"";

const std::string FORMAT_TEXTS[] = {
    COMBINED,
    "$host " + COMBINED,
    "escape=json '{\"time\":\"$time_iso8601\",\"remote_addr\":\"$remote_addr\",\"remote_user\":\"$remote_user\","
    "\"request\":\"$request\",\"status\":\"$status\",\"body_bytes_sent\":\"$body_bytes_sent\","
    "\"request_time\":\"$request_time\",\"http_referer\":\"$http_referer\",\"http_user_agent\":\"$http_user_agent\"}'",
    "escape=none '" + COMBINED + "'",
    "$remote_addr [$time_iso8601] $request_method $request_uri $server_protocol $status $bytes_sent "
    "rt=$request_time \"$http_user_agent\"",
};
constexpr size_t FORMAT_COUNT = sizeof FORMAT_TEXTS / sizeof FORMAT_TEXTS[0];

struct Formats {
    LogFormat fast[FORMAT_COUNT];
    reference_format::Format plain[FORMAT_COUNT];
};

const Formats& formats()
{
    static const Formats compiled = [] {
        Formats f;
        for (size_t i = 0; i < FORMAT_COUNT; i++)
            if (compile_log_format(FORMAT_TEXTS[i], f.fast[i]).refusal != FORMAT_OK ||
                reference_format::compile(FORMAT_TEXTS[i], f.plain[i]).refusal != FORMAT_OK)
                abort();
        return f;
    }();
    return compiled;
}

bool inside(std::string_view part, std::string_view whole)
{
    return part.empty() || (part.data() >= whole.data() && part.data() + part.size() <= whole.data() + whole.size());
}

[[noreturn]] void differ(const char* what)
{
    fprintf(stderr, "fast and reference parser differ in %s\n", what);
    abort();
}

[[noreturn]] void formats_differ(size_t format, const std::string& what)
{
    fprintf(stderr, "fast and reference format reader differ by format %zu in %s\n", format, what.c_str());
    abort();
}

void read_by_format(const uint8_t* data, size_t size)
{
    if (size == 0)
        return;
    size_t which = data[0] % FORMAT_COUNT;
    const LogFormat& format = formats().fast[which];
    const reference_format::Format& plain = formats().plain[which];
    std::string_view line(reinterpret_cast<const char*>(data) + 1, size - 1);
    FormatFields fields;
    LineVerdict verdict = read_log_line(format, line, fields);
    if (verdict.mismatch < LINE_MATCHES || verdict.mismatch > static_cast<int32_t>(format.elements.size()))
        abort();
    if (std::string difference =
            reference_format::reading_difference(line, verdict, fields, reference_format::read(plain, line));
        !difference.empty())
        formats_differ(which, difference);
    if (!verdict.ok())
        return;
    ParsedLine fast{};
    int32_t filled = fill_format_columns(fields, fast);
    ParsedLine twin{};
    int twin_mismatch = LINE_MATCHES;
    ParseOutcome twin_outcome = reference_format::read_columns(plain, line, twin, twin_mismatch);
    if (filled != twin_mismatch || (twin_outcome == PARSE_OK) != (filled == LINE_MATCHES))
        formats_differ(which, "the columns' verdict");
    if (filled != LINE_MATCHES)
        return;
    if (const char* field = first_difference(line, fast, twin); field != nullptr)
        formats_differ(which, std::string("the column ") + field);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    read_by_format(data, size);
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
