// The log_format reader on arbitrary bytes, against its plain twin: the first line of
// the input is compiled as a format text by both, which must give the same verdict, the
// same detail and the same elements; each further line is read by both, which must give
// the same verdict and the same views. Every view lies inside its line, the variables'
// views follow one another in element order, and a literal's view holds its text. A
// line that matches gets its columns from fill_format_columns and from the plain twin
// of it, which must agree field by field.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "parse/format_columns.hpp"
#include "parse/log_format.hpp"
#include "reference_columns.hpp"
#include "reference_format.hpp"
#include "reference_parser.hpp"

namespace {

[[noreturn]] void differ(const std::string& what)
{
    fprintf(stderr, "fast and reference format reader differ in %s\n", what.c_str());
    abort();
}

void check_views(std::string_view line, const LogFormat& format, const FormatFields& fields)
{
    const char* begin = line.data();
    const char* end = begin + line.size();
    const char* last = begin;
    for (size_t i = 0; i < format.elements.size(); i++) {
        std::string_view value = fields.values[i];
        if (value.data() < last || value.data() + value.size() > end)
            abort();
        if (format.elements[i].kind == ELEMENT_LITERAL && value != format.elements[i].text)
            abort();
        last = value.data() + value.size();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    std::string_view input(reinterpret_cast<const char*>(data), size);
    size_t cut = input.find('\n');
    std::string_view text = input.substr(0, cut);
    std::string_view rest = cut == std::string_view::npos ? std::string_view{} : input.substr(cut + 1);

    LogFormat format;
    FormatVerdict verdict = compile_log_format(text, format);
    reference_format::Format plain;
    FormatVerdict twin = reference_format::compile(text, plain);
    if (verdict.refusal != twin.refusal)
        differ("the format's verdict");
    if (verdict.detail != twin.detail)
        differ("the refusal's detail");
    if (describe_format_refusal(verdict).empty() != (verdict.refusal == FORMAT_OK))
        abort();
    if (verdict.refusal != FORMAT_OK)
        return 0;
    if (std::string difference = reference_format::format_difference(format, plain); !difference.empty())
        differ(difference);

    FormatFields fields;
    while (!rest.empty()) {
        size_t next = rest.find('\n');
        // Each line with its line break, as the loader hands it over.
        std::string_view line = rest.substr(0, next == std::string_view::npos ? rest.size() : next + 1);
        rest.remove_prefix(line.size());
        LineVerdict read = read_log_line(format, line, fields);
        if (read.mismatch < LINE_MATCHES || read.mismatch > static_cast<int32_t>(format.elements.size()))
            abort();
        if (std::string difference =
                reference_format::reading_difference(line, read, fields, reference_format::read(plain, line));
            !difference.empty())
            differ(difference);
        if (!read.ok())
            continue;
        check_views(line, format, fields);
        ParsedLine fast{};
        int32_t filled = fill_format_columns(fields, fast);
        ParsedLine twin_columns{};
        int twin_mismatch = LINE_MATCHES;
        ParseOutcome twin_outcome = reference_format::read_columns(plain, line, twin_columns, twin_mismatch);
        if (filled != twin_mismatch || (twin_outcome == PARSE_OK) != (filled == LINE_MATCHES))
            differ("the columns' verdict");
        if (filled != LINE_MATCHES)
            continue;
        if (const char* field = first_difference(line, fast, twin_columns); field != nullptr)
            differ(std::string("the column ") + field);
    }
    return 0;
}
