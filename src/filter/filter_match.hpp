// Whether an entry passes the recorded filters. Reads the filter set, writes nothing,
// prints nothing, so any number of loader threads may ask at once.
//
// Within one category: no entries -> pass; a matching exclusive entry -> fail; else, if
// there are inclusive entries, pass only when one of them matches; else pass.
// The categories (status, time and every text field) combine by AND.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "filter/filter_set.hpp"
#include "parse/log_entry.hpp"

// 1 if `folded_needle` occurs anywhere in `haystack`, else 0. The haystack is compared
// with A-Z read as a-z; every other byte (NUL and bytes above 127 included) must be
// equal, so the needle must already be folded the same way (as the filter set's
// `folded` texts are). Both are used whole, at any length; an empty needle occurs in
// every haystack. Copies nothing, allocates nothing.
[[nodiscard]] int32_t search_in_string(std::string_view haystack, std::string_view folded_needle);

// `text` with every '%' followed by two hex digits (either case) turned into the byte
// they name, once: "%2541" is "%41", not "A". '+' and a '%' without two hex digits
// after it stay as they are. Writes at most min(text.size(), room) bytes to `out` (a
// longer text is decoded up to `room` bytes of result) and returns how many.
size_t percent_decode(std::string_view text, char* out, size_t room);

// The text of `field` in `entry`: its view, or the method up to its NUL.
[[nodiscard]] std::string_view field_value(const LogEntry& entry, TextField field);

// The verdict of one category for one entry's value, by the rule above: status codes
// by their code or class; a text field by its row's MatchRule, each recorded value by
// search_in_string: MATCH_CONTAINS in the value; MATCH_DECODED in the value and in its
// percent_decode text (a filter value matches when it occurs in either);
// MATCH_ADDRESS and MATCH_ADDRESS_LIST compare the filter values of an exact or network
// form (AddressForm) with the address, or with any of the comma-separated addresses
// with the blanks around each passed over (a logged text that is no address matches
// none of those forms); time ranges by whether they hold the entry's
// utc_instant_seconds. A time that names no instant is in no range: an inclusive range
// never selects it, an exclusive one never rejects it. The instant is computed once per
// call, whatever the number of ranges.
[[nodiscard]] int32_t status_code_matches(int32_t code);
[[nodiscard]] int32_t text_field_matches(TextField field, std::string_view value);
[[nodiscard]] int32_t time_matches(const LogTime& time);

// 1 if `entry` passes all the categories, else 0.
[[nodiscard]] int32_t passes_filter(const LogEntry& entry);

// 1 when no filter of any category is recorded: then every entry passes.
[[nodiscard]] int32_t has_no_filters();
