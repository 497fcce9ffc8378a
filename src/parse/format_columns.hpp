// The columns of an entry from a line read by a log_format: the known variables a
// format holds give the fields parse_line_fields finds in a combined line, so that the
// entry, its filters and its row are made the same way whatever the format. Pure.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "parse/log_entry.hpp"
#include "parse/log_format.hpp"

// Fills `out` from the values of a matched read (`fields`), each as logged and cut at
// its limit (IP_ADDRESS_MAX and so on):
//   ip_address    $remote_addr
//   remote_user   $remote_user
//   time          the first of $time_local, $time_iso8601 and $msec in the format
//                 ($msec in UTC, to the second)
//   method, url_path, protocol
//                 $request, split as parse_line_fields splits it; without it
//                 $request_method, $request_uri (else $uri) and $server_protocol;
//                 a format that writes "$uri?$args" gives the url both, as they
//                 stand in the line (without the '?' when $args is empty)
//   status_code   $status
//   bytes_sent    $body_bytes_sent, else $bytes_sent (saturating, as the combined reader)
//   referrer, user_agent, forwarded_for
//                 $http_referer, $http_user_agent, $http_x_forwarded_for
// A field whose variable the format lacks is empty, or 0. Returns LINE_MATCHES, or the
// index of the time's element when its value names no time the tool knows (a $msec
// past the year 9999): such a line does not match its format.
[[nodiscard]] int32_t fill_format_columns(const FormatFields& fields, ParsedLine& out);

// The named fields of `format`: every variable that fill_format_columns puts into no
// column, in the format's order, each name once (at its first element). $msec is one
// whether or not it gives the instant (the column keeps only whole seconds), and so is
// every time variable after the one that gives it.
[[nodiscard]] std::vector<FormatExtra> format_extras(const LogFormat& format);

// Appends to `names` the variables of `format` it does not hold yet (names without '$'),
// in the format's order: the names filters may take.
void append_variable_names(const LogFormat& format, std::vector<std::string>& names);
