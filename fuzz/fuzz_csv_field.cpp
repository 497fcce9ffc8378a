// The CSV field writer against its plain twin: every input must be written byte for
// byte as the twin writes it, within the bound. The round trip through an RFC 4180
// reader keeps the twin honest: read back, the field gives the same bytes and it is
// quoted exactly when it must be.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "csv_export.hpp"
#include "reference_csv.hpp"

namespace {

bool needs_quotes(std::string_view field)
{
    return field.find_first_of(",\"\r\n") != std::string_view::npos;
}

// Reads one field of `text`, which holds exactly one; false if it is malformed.
bool read_field(std::string_view text, std::string& field)
{
    field.clear();
    if (text.empty() || text[0] != '"') {
        if (needs_quotes(text))
            return false;
        field.assign(text);
        return true;
    }
    for (size_t i = 1; i < text.size(); i++) {
        if (text[i] != '"') {
            field += text[i];
        } else if (i + 1 < text.size() && text[i + 1] == '"') {
            field += '"';
            i++;
        } else {
            return i + 1 == text.size();
        }
    }
    return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    std::string_view field(reinterpret_cast<const char*>(data), size);
    std::vector<char> out(csv_field_bound(size));
    char* end = write_csv_field(out.data(), field);
    size_t written = static_cast<size_t>(end - out.data());
    if (written > out.size())
        abort();
    std::string_view text(out.data(), written);
    if (text != reference_csv_field(field))
        abort();
    if ((text.size() > 0 && text[0] == '"') != needs_quotes(field))
        abort();
    std::string back;
    if (!read_field(text, back) || back != field)
        abort();
    return 0;
}
