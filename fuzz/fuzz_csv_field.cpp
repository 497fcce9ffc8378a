// The CSV field writer against its plain twin: every input must be written byte for
// byte as the twin writes it, within the bound. The round trip through an RFC 4180
// reader keeps the twin honest: read back, the field gives the same bytes and it is
// quoted exactly when it must be. The same bytes, cut into the texts of a record, make
// a plain and an extended row, each written as the row twin writes it and within its
// bound, twice with one cache (the second row one second later).
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "output/csv_row.hpp"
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

// The bytes cut at 0x1F into up to nine texts; the rest of the record is fixed.
struct FuzzRecord {
    LogEntry entry{};
    std::string source;
    std::string stamp;
};

std::string_view cut_at_most(std::string_view text, size_t most)
{
    return text.substr(0, most);
}

void fill_record(std::string_view bytes, FuzzRecord& record)
{
    std::string_view parts[9];
    for (std::string_view& part : parts) {
        size_t end = bytes.find('\x1f');
        part = bytes.substr(0, end);
        bytes = end == std::string_view::npos ? std::string_view{} : bytes.substr(end + 1);
    }
    LogEntry& e = record.entry;
    e.ip_address = cut_at_most(parts[0], IP_ADDRESS_MAX);
    size_t method = std::min(parts[1].size(), METHOD_MAX);
    if (method > 0)
        memcpy(e.method, parts[1].data(), method);
    e.method[method] = '\0';
    e.url_path = cut_at_most(parts[2], URL_PATH_MAX);
    e.user_agent = cut_at_most(parts[3], USER_AGENT_MAX);
    record.source.assign(cut_at_most(parts[4], SOURCE_FILE_MAX));
    record.stamp.assign(cut_at_most(parts[5], PARSING_TIMESTAMP_SIZE - 1));
    e.source_file = record.source.c_str();
    e.parsing_timestamp = parts[5].empty() ? nullptr : record.stamp.c_str();
    e.remote_user = cut_at_most(parts[6], REMOTE_USER_MAX);
    e.referrer = cut_at_most(parts[7], REFERRER_MAX);
    e.forwarded_for = cut_at_most(parts[8], FORWARDED_FOR_MAX);
    e.protocol = cut_at_most(parts[2].substr(parts[2].size() / 2), PROTOCOL_MAX);
    e.status_code = static_cast<int32_t>(parts[0].size() * 37) - 100;
    e.bytes_sent = static_cast<int64_t>(parts[3].size()) << 33;
    e.time = LogTime{10, 10, 2024, 13, 55, static_cast<int32_t>(parts[1].size() % 61), 120};
}

void check_rows(const LogEntry& entry, CsvRowCache& cache)
{
    for (bool extended : {false, true}) {
        std::vector<char> out(csv_row_bound(entry, cache, extended));
        char* end = write_csv_row(out.data(), entry, cache, extended);
        size_t written = static_cast<size_t>(end - out.data());
        if (written > out.size() || std::string_view(out.data(), written) != reference_csv_row(entry, extended))
            abort();
    }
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

    FuzzRecord record;
    fill_record(field, record);
    CsvRowCache cache;
    check_rows(record.entry, cache);
    record.entry.time.second += 1;
    check_rows(record.entry, cache);
    return 0;
}
