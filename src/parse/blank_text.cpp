/*
 * Skips blanks and copies up to them: the skip stops by is_space, but the copy ends at ' ' alone,
 * so a tab is copied as text.
 */
#include "parse/blank_text.hpp"

#include "common/byte_text.hpp"

int32_t is_space(char c)
{
    return is_blank(c);
}

std::string_view skip_spaces(std::string_view text)
{
    size_t i = 0;
    while (i < text.size() && is_space(text[i]))
        i++;
    return text.substr(i);
}

size_t copy_until_space(char* dst, std::string_view src, size_t len)
{
    size_t n = 0;
    while (n + 1 < len && n < src.size() && src[n] != ' ') {
        dst[n] = src[n];
        n++;
    }
    dst[n] = '\0';
    return n;
}
