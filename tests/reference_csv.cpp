/*
 * Builds CSV rows as plain strings and reads CSV text back into records. reference_csv_row
 * collects the fields of an entry in column order, passes those that may need quoting through
 * reference_csv_field and joins them with commas. read_csv undoes that quoting in one pass over
 * the text and refuses whatever is not well-formed.
 */
#include "reference_csv.hpp"

#include <cstring>
#include <vector>

#include "output/csv_row.hpp"

namespace {

bool is_special(char c)
{
    return c == ',' || c == '"' || c == '\r' || c == '\n';
}

// std::string may not be built from a null pointer, so null becomes the empty text.
std::string c_text(const char* text)
{
    return text == nullptr ? std::string() : std::string(text);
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
    // a"b comes out as "a""b".
    for (char c : field) {
        out += c;
        if (c == '"')
            out += '"';
    }
    out += '"';
    return out;
}

std::string reference_csv_row(const LogEntry& entry, bool extended)
{
    char time[ISO8601_TIME_MAX + 1];
    format_iso8601_time(time, sizeof time, entry.time);
    // strnlen keeps the length within the array, which need not end in NUL.
    std::string method(entry.method, strnlen(entry.method, sizeof entry.method));
    std::string message = c_text(entry.source_file);
    if (extended) {
        message = std::string(entry.ip_address) + " " + method + " " + std::string(entry.url_path) + " " +
                  std::to_string(entry.status_code);
        // Cut before quoting, so the quotes added later do not count against the limit.
        if (message.size() > EXTENDED_MESSAGE_MAX)
            message.resize(EXTENDED_MESSAGE_MAX);
    }
    std::vector<std::string> fields = {
        time,
        reference_csv_field(message),
        "\"NGINX Log\"",
        reference_csv_field(entry.ip_address),
        reference_csv_field(method),
        reference_csv_field(entry.url_path),
        std::to_string(entry.status_code),
        std::to_string(entry.bytes_sent),
        reference_csv_field(entry.user_agent),
        reference_csv_field(c_text(entry.parsing_timestamp)),
    };
    if (extended) {
        fields.push_back(reference_csv_field(c_text(entry.source_file)));
        fields.push_back(reference_csv_field(entry.remote_user));
        fields.push_back(reference_csv_field(entry.referrer));
        fields.push_back(reference_csv_field(entry.protocol));
        fields.push_back(reference_csv_field(entry.forwarded_for));
    }
    std::string row;
    for (size_t i = 0; i < fields.size(); i++)
        row += (i > 0 ? "," : "") + fields[i];
    return row + "\n";
}

// An empty text is well-formed and has no records. On false, `records` keeps those finished before
// the fault.
bool read_csv(std::string_view text, std::vector<std::vector<std::string>>& records)
{
    records.clear();
    std::vector<std::string> record;
    std::string field;
    size_t i = 0;
    while (i < text.size()) {
        if (text[i] == '"') {
            for (i++;; i++) {
                if (i >= text.size())
                    return false;
                if (text[i] == '"') {
                    // A doubled quote is one quote of the value; a single one closes the field.
                    if (i + 1 < text.size() && text[i + 1] == '"') {
                        field += '"';
                        i++;
                        continue;
                    }
                    i++;
                    break;
                }
                field += text[i];
            }
            if (i < text.size() && text[i] != ',' && text[i] != '\n')
                return false;
        } else {
            while (i < text.size() && text[i] != ',' && text[i] != '\n') {
                if (text[i] == '"')
                    return false;
                field += text[i++];
            }
        }
        // The text ended inside a record, with no line break after this field.
        if (i >= text.size())
            return false;
        record.push_back(std::move(field));
        field.clear();
        if (text[i++] == '\n') {
            records.push_back(std::move(record));
            record.clear();
        }
    }
    // Not empty when the text stops right after a comma, as in "a,".
    return record.empty();
}
