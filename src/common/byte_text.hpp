// ASCII byte tests and the one case folding the tool knows: only A-Z are letters that
// fold, every other byte (UTF-8 included) is compared as it is. One home, so that the
// parser, the filters and the matcher can never disagree on what a letter is.
#pragma once

#include <cstdint>
#include <string_view>

// 1 for '0'..'9', else 0.
[[nodiscard]] constexpr int32_t is_digit(char c)
{
    return static_cast<unsigned char>(c - '0') < 10;
}

// 1 for the two bytes that separate fields, ' ' and TAB, else 0.
[[nodiscard]] constexpr int32_t is_blank(char c)
{
    return c == ' ' || c == '\t';
}

// 1 for A-Z and a-z, else 0.
[[nodiscard]] constexpr int32_t is_letter(char c)
{
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

// The byte with A-Z turned into a-z.
[[nodiscard]] constexpr char fold_letter(char c)
{
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

// 1 when `text` begins with `prefix`, else 0.
[[nodiscard]] constexpr int32_t starts_with(std::string_view text, std::string_view prefix)
{
    return text.substr(0, prefix.size()) == prefix;
}
