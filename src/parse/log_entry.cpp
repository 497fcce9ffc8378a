/*
 * Turns one line's parsed fields into its record, copying the method's bytes while the other texts
 * stay views.
 */
#include "parse/log_entry.hpp"

#include <cstring>

void make_entry(const ParsedLine& fields, const char* source_path, const char* parsing_timestamp, LogEntry& entry)
{
    entry.ip_address = fields.ip_address;
    // Needs at most METHOD_MAX bytes, which leaves room for the NUL: "ATYPICAL" fills 0 to 7, its
    // NUL goes to 8.
    memcpy(entry.method, fields.method.data(), fields.method.size());
    entry.method[fields.method.size()] = '\0';
    entry.url_path = fields.url_path;
    entry.status_code = fields.status_code;
    entry.bytes_sent = fields.bytes_sent;
    entry.time = fields.time;
    entry.user_agent = fields.user_agent;
    entry.source_file = source_path;
    entry.parsing_timestamp = parsing_timestamp;
    entry.remote_user = fields.remote_user;
    entry.referrer = fields.referrer;
    entry.protocol = fields.protocol;
    entry.forwarded_for = fields.forwarded_for;
    // Cleared so that a reused entry keeps no earlier line's values; named_value then reports
    // every element as absent.
    entry.format = nullptr;
    entry.format_values = nullptr;
}
