#include "reference_csv.hpp"

namespace {

bool is_special(char c)
{
    return c == ',' || c == '"' || c == '\r' || c == '\n';
}

}  // namespace

std::string reference_csv_field(std::string_view field)
{
    bool quoted = false;
    for (char c : field)
        quoted = quoted || is_special(c);
    if (!quoted)
        return std::string(field);
    std::string out = "\"";
    for (char c : field) {
        out += c;
        if (c == '"')
            out += '"';
    }
    out += '"';
    return out;
}
