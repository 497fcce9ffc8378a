// The rules of log_format.hpp, each as a plain loop over an index. Compiling first cuts
// the text into its words (the escape setting and the strings), noting where the cutting
// failed, then compiles the words in order: a refusal inside an earlier string comes
// before a fault of the cutting after it, as a reading from left to right finds them.
// Reading tries every position of a free value, one unit at a time, until the next
// element can be read there; under escape=none it goes on, by recursion, to every later
// one when the rest of the line fails, as far as the bound on moves allows.
#include "reference_format.hpp"

#include <cstdint>
#include <cstdio>

namespace reference_format {

namespace {

// Compared byte for byte, so a line with "oct" or "OCT" has no valid month.
const std::string_view MONTHS[12] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                     "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

bool digit(char c)
{
    return c >= '0' && c <= '9';
}

bool name_byte(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || digit(c) || c == '_';
}

bool space(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

// compile_text lowers each name before it is looked up and stored, so $Status and $status are the
// same variable. Only ASCII letters change.
std::string lower(std::string_view name)
{
    std::string out;
    for (char c : name)
        out += (c >= 'A' && c <= 'Z') ? static_cast<char>(c + ('a' - 'A')) : c;
    return out;
}

// Expects a name already in lower case. A name not listed here is no error: it becomes a free
// value, whose end is found only by what follows it.
ElementKind shape_of(const std::string& name)
{
    if (name == "status")
        return VARIABLE_STATUS;
    if (name == "body_bytes_sent" || name == "bytes_sent" || name == "request_length")
        return VARIABLE_DIGITS;
    if (name == "msec")
        return VARIABLE_MSEC;
    if (name == "request_time" || name == "upstream_connect_time" || name == "upstream_header_time" ||
        name == "upstream_response_time")
        return VARIABLE_SECONDS_LIST;
    if (name == "time_local")
        return VARIABLE_TIME_LOCAL;
    if (name == "time_iso8601")
        return VARIABLE_TIME_ISO8601;
    return VARIABLE_FREE;
}

std::string cut(std::string_view text)
{
    if (text.size() > 40)
        return std::string(text.substr(0, 40)) + "…";
    return std::string(text);
}

// A word of the directive form.
struct Word {
    bool escape;  // an escape setting (its value in text), else a string's content
    std::string text;
};

// The words of the text after its name in nginx.conf, and what ended the cutting early.
FormatVerdict cut_words(std::string_view text, std::vector<Word>& words)
{
    size_t n = text.size();
    size_t i = 0;
    // An unquoted setting counts only at the very start of the text. It ends before a space or
    // ';', and the ';' is left for the loop below: "escape=json;" gives the word "json" and then
    // the semicolon.
    if (text.substr(0, 7) == "escape=") {
        size_t j = 7;
        while (j < n && !space(text[j]) && text[j] != ';')
            j++;
        words.push_back({true, std::string(text.substr(7, j - 7))});
        i = j;
    }
    // A quote leads from BETWEEN to INSIDE and its partner back to BETWEEN. After the semicolon
    // nothing but space is accepted, so a further string there is refused as text outside quotes.
    enum { BETWEEN, AFTER_SEMICOLON, INSIDE } state = BETWEEN;
    char quote = 0;
    std::string content;
    while (i < n) {
        char c = text[i];
        if (state == INSIDE) {
            // An unknown escape keeps its backslash: \d stays as the two bytes. A backslash that
            // is the last byte of the text adds nothing, and the string then counts as unclosed.
            if (c == '\\') {
                if (i + 1 < n) {
                    char e = text[i + 1];
                    if (e == 'n')
                        content += '\n';
                    else if (e == 't')
                        content += '\t';
                    else if (e == 'r')
                        content += '\r';
                    else if (e == '"' || e == '\'' || e == '\\')
                        content += e;
                    else
                        content += std::string{c, e};
                }
                i += 2;
            } else if (c == quote) {
                // A quoted 'escape=json' is a setting only as the first word. Later, or after an
                // unquoted setting, the same string is ordinary content.
                bool first = words.empty();
                bool is_escape = first && content.substr(0, 7) == "escape=";
                words.push_back({is_escape, is_escape ? content.substr(7) : content});
                content.clear();
                state = BETWEEN;
                i++;
            } else {
                content += c;
                i++;
            }
        } else if (space(c)) {
            i++;
        } else if (state == BETWEEN && c == ';') {
            state = AFTER_SEMICOLON;
            i++;
        } else if (state == BETWEEN && (c == '\'' || c == '"')) {
            quote = c;
            state = INSIDE;
            i++;
        } else {
            // The refusal names the stray text up to the next space. The words cut so far stay in
            // `words` for the caller to compile.
            size_t j = i;
            while (j < n && !space(text[j]))
                j++;
            return FormatVerdict{FORMAT_TEXT_OUTSIDE_QUOTES, cut(text.substr(i, j - i))};
        }
    }
    if (state == INSIDE)
        return FormatVerdict{FORMAT_UNCLOSED_QUOTE, ""};
    return {};
}

// One string into pieces, every literal byte a piece of its own (joined later).
FormatVerdict compile_text(std::string_view s, std::vector<Piece>& pieces)
{
    size_t i = 0;
    while (i < s.size()) {
        if (s[i] != '$') {
            pieces.push_back({ELEMENT_LITERAL, std::string(1, s[i])});
            i++;
            continue;
        }
        size_t j = i + 1;
        // Braces let a name end where more name bytes follow: "${status}x" is $status and then the
        // literal "x".
        bool braced = j < s.size() && s[j] == '{';
        if (braced)
            j++;
        size_t k = j;
        while (k < s.size() && name_byte(s[k]))
            k++;
        std::string_view name = s.substr(j, k - j);
        if (braced) {
            // "${" with no name and no closing brace is a missing name, while "${abc" without its
            // brace is an unclosed one. A closed "${}" goes on to the check below.
            bool closed = k < s.size() && s[k] == '}';
            if (!closed && name.empty())
                return FormatVerdict{FORMAT_VARIABLE_WITHOUT_NAME, "${"};
            if (!closed)
                return FormatVerdict{FORMAT_UNCLOSED_BRACE, "${" + std::string(name)};
            k++;
        }
        // The text reported is what was read so far: "$" for a lone dollar sign, "${}" for empty
        // braces.
        if (name.empty())
            return FormatVerdict{FORMAT_VARIABLE_WITHOUT_NAME, std::string(s.substr(i, k - i))};
        std::string low = lower(name);
        pieces.push_back({shape_of(low), low});
        i = k;
    }
    return {};
}

// All strings append to the same pieces, so 'a' 'b' reads as 'ab' once joined. A variable cannot
// run across two strings, as each is compiled by itself: '$sta' 'tus' is $sta and then the literal
// "tus".
FormatVerdict compile_words(std::string_view text, Format& out)
{
    std::vector<Word> words;
    FormatVerdict cutting = cut_words(text, words);
    for (const Word& word : words) {
        if (!word.escape) {
            FormatVerdict v = compile_text(word.text, out.pieces);
            if (v.refusal != FORMAT_OK)
                return v;
        } else if (word.text == "json") {
            out.escape = ESCAPE_JSON;
        } else if (word.text == "none") {
            out.escape = ESCAPE_NONE;
        } else if (word.text == "default") {
            out.escape = ESCAPE_DEFAULT;
        } else {
            return FormatVerdict{FORMAT_UNKNOWN_ESCAPE, cut(word.text)};
        }
    }
    return cutting;
}

// ---------------------------------------------------------------------------------
// Shapes, as patterns: d a digit, S '+' or '-', M a letter of a month name, any other
// byte itself. The length read, or -1.

int pattern_at(std::string_view line, size_t n, size_t at, std::string_view pattern)
{
    // The bound is n, not line.size(), so a pattern never reaches into the line break.
    for (size_t i = 0; i < pattern.size(); i++) {
        if (at + i >= n)
            return -1;
        char b = line[at + i];
        char p = pattern[i];
        // M takes any byte here; shape_at then compares the three bytes with the month names.
        bool fits = p == 'd' ? digit(b) : p == 'S' ? (b == '+' || b == '-') : p == 'M' ? true : b == p;
        if (!fits)
            return -1;
    }
    return static_cast<int>(pattern.size());
}

// No digit at all is -1 and not 0, so a value made of digits is never empty.
int digits_at(std::string_view line, size_t n, size_t at)
{
    size_t i = at;
    while (i < n && digit(line[i]))
        i++;
    return i == at ? -1 : static_cast<int>(i - at);
}

// One item is "-" or digits on both sides of a dot: "0.005" has length 1 + 1 + 3 = 5, while "5" or
// "5." does not fit.
int seconds_item_at(std::string_view line, size_t n, size_t at)
{
    if (at < n && line[at] == '-')
        return 1;
    int whole = digits_at(line, n, at);
    if (whole < 0 || at + whole >= n || line[at + whole] != '.')
        return -1;
    int part = digits_at(line, n, at + whole + 1);
    return part < 0 ? -1 : whole + 1 + part;
}

// Gives the length of the value that starts at `at`, as long as its shape allows, or -1. Free
// values and literals have no shape of their own and end up at -1.
int shape_at(ElementKind kind, std::string_view line, size_t n, size_t at)
{
    switch (kind) {
    case VARIABLE_STATUS:
        return pattern_at(line, n, at, "ddd");
    case VARIABLE_DIGITS:
        return digits_at(line, n, at);
    case VARIABLE_MSEC: {
        int whole = digits_at(line, n, at);
        // Three digits after the dot are read, no more; a fourth is left to the next piece. Dot
        // and digits make the 4 added below.
        if (whole < 0 || pattern_at(line, n, at + whole, ".ddd") < 0)
            return -1;
        return whole + 4;
    }
    case VARIABLE_SECONDS_LIST: {
        int size = seconds_item_at(line, n, at);
        if (size < 0)
            return -1;
        // A joiner is taken only together with an item after it. "0.010, 0.020 : -" grows from 5
        // to 12 to 16, while "0.010, x" stays at 5 and leaves the comma to the next piece.
        for (;;) {
            int more = -1;
            for (std::string_view joiner : {std::string_view(", "), std::string_view(" : ")}) {
                if (pattern_at(line, n, at + size, joiner) < 0)
                    continue;
                int item = seconds_item_at(line, n, at + size + joiner.size());
                if (item >= 0)
                    more = static_cast<int>(joiner.size()) + item;
            }
            if (more < 0)
                return size;
            size += more;
        }
    }
    case VARIABLE_TIME_LOCAL: {
        int size = pattern_at(line, n, at, "dd/MMM/dddd:dd:dd:dd Sdddd");
        if (size < 0)
            return -1;
        // The pattern has already matched, so the three bytes at at + 3 lie within the line.
        for (std::string_view month : MONTHS)
            if (line.substr(at + 3, 3) == month)
                return size;
        return -1;
    }
    case VARIABLE_TIME_ISO8601:
        return pattern_at(line, n, at, "dddd-dd-ddTdd:dd:ddSdd:dd");
    case ELEMENT_LITERAL:
    case VARIABLE_FREE:
        break;
    }
    return -1;
}

bool literal_at(std::string_view line, size_t n, size_t at, const std::string& text)
{
    if (at + text.size() > n)
        return false;
    for (size_t i = 0; i < text.size(); i++)
        if (line[at + i] != text[i])
            return false;
    return true;
}

}  // namespace

// On a refusal `out` is an empty Format, whatever was compiled before the fault.
FormatVerdict compile(std::string_view text, Format& out)
{
    out = Format{};
    FormatVerdict verdict;
    if (text == "combined" || text == "main") {
        std::string full =
            "$remote_addr - $remote_user [$time_local] \"$request\" $status $body_bytes_sent \"$http_referer\" "
            "\"$http_user_agent\"";
        if (text == "main")
            full += " \"$http_x_forwarded_for\"";
        verdict = compile_text(full, out.pieces);
        // Only the two formats known by name accept more text after their last piece.
        out.trailing_ok = true;
    } else if (!text.empty() && (text[0] == '\'' || text[0] == '"' || text.substr(0, 7) == "escape=")) {
        verdict = compile_words(text, out);
    } else {
        // Without a leading quote or setting the whole text is one string, in which quotes and
        // backslashes stand for themselves.
        verdict = compile_text(text, out.pieces);
    }
    if (verdict.refusal == FORMAT_OK) {
        // Joining matters to the reading: a free value must stop at the whole literal after it,
        // not at its first byte. It also fixes the piece numbers, which a mismatch later refers
        // to.
        std::vector<Piece> joined;
        for (const Piece& piece : out.pieces) {
            if (piece.kind == ELEMENT_LITERAL && !joined.empty() && joined.back().kind == ELEMENT_LITERAL)
                joined.back().text += piece.text;
            else
                joined.push_back(piece);
        }
        out.pieces = joined;
        bool timed = false;
        for (const Piece& piece : out.pieces)
            if (piece.kind == VARIABLE_TIME_LOCAL || piece.kind == VARIABLE_TIME_ISO8601 || piece.kind == VARIABLE_MSEC)
                timed = true;
        if (out.pieces.empty()) {
            verdict = FormatVerdict{FORMAT_EMPTY, ""};
        } else {
            // Between two free values nothing marks the border. A free value before one with a
            // shape is accepted, because the reading can look for that shape. The first such pair
            // is reported, and it comes before a missing time.
            for (size_t i = 0; i + 1 < out.pieces.size() && verdict.refusal == FORMAT_OK; i++)
                if (out.pieces[i].kind == VARIABLE_FREE && out.pieces[i + 1].kind == VARIABLE_FREE)
                    verdict = FormatVerdict{FORMAT_ADJACENT_FREE_VARIABLES,
                                            "$" + out.pieces[i].text + "$" + out.pieces[i + 1].text};
            if (verdict.refusal == FORMAT_OK && !timed)
                verdict = FormatVerdict{FORMAT_NO_TIME_VARIABLE, ""};
        }
    }
    if (verdict.refusal != FORMAT_OK)
        out = Format{};
    return verdict;
}

namespace {

// One reading's state: the line, its end without the line break, the spans found, the
// moves made and the verdict of the first way tried.
struct Search {
    // The format and the reading are held by reference and must outlive the search.
    const Format& format;
    std::string_view line;
    size_t n;
    Reading& r;
    // Counted over the whole line, not for each free value, so nested retries share one bound.
    int moves = 0;
    // Once set, every level of the recursion returns without trying another place.
    bool gave_up = false;
    int first = LINE_MATCHES;
};

// Later tries do not replace the first mismatch. What is returned only tells the caller that this
// way failed; read() reports s.first.
int fail(Search& s, int mismatch)
{
    if (s.first == LINE_MATCHES)
        s.first = mismatch;
    return mismatch;
}

// A free `next` would never fit, but compile refuses two free values in a row.
bool next_fits(Search& s, const Piece& next, size_t k)
{
    return next.kind == ELEMENT_LITERAL ? literal_at(s.line, s.n, k, next.text)
                                        : shape_at(next.kind, s.line, s.n, k) >= 0;
}

// The pieces from idx on, read at `at`: LINE_MATCHES or where it failed. A free value
// tries every place where the next piece can be read, in order; only escape=none goes on
// to the next place after the rest failed, each such move counted against the bound.
int read_from(Search& s, size_t idx, size_t at)
{
    // Literals and shaped values are read in the loop. A free value with a piece after it hands
    // the rest of the line to a new call and returns that result, so the loop does not go on past
    // it.
    const auto& pieces = s.format.pieces;
    bool json = s.format.escape == ESCAPE_JSON;
    bool retry = s.format.escape == ESCAPE_NONE;
    for (; idx < pieces.size(); idx++) {
        const Piece& piece = pieces[idx];
        if (piece.kind == ELEMENT_LITERAL) {
            if (!literal_at(s.line, s.n, at, piece.text))
                return fail(s, static_cast<int>(idx));
            s.r.spans[idx] = {at, piece.text.size()};
            at += piece.text.size();
        } else if (piece.kind == VARIABLE_FREE) {
            // A free value at the end takes all that is left, even nothing.
            if (idx + 1 == pieces.size()) {
                s.r.spans[idx] = {at, s.n - at};
                at = s.n;
                continue;
            }
            const Piece& next = pieces[idx + 1];
            int failure = -2;  // no place at all
            // Starting at k = at allows an empty value. Under escape=json a backslash and the byte
            // after it are passed together, so an escaped quote does not end the value: in a\"b"
            // the places tried are 0, 1, 3 and 4, and the value is the four bytes before the last
            // quote.
            for (size_t k = at; k <= s.n; k += (json && k < s.n && s.line[k] == '\\' && k + 1 < s.n) ? 2 : 1) {
                if (!next_fits(s, next, k))
                    continue;
                // A place was already tried here and the rest of the line failed after it. Without
                // retry that first failure is final.
                if (failure != -2) {
                    if (!retry)
                        break;
                    if (++s.moves > BACKTRACK_ATTEMPTS_MAX) {
                        s.gave_up = true;
                        return failure;
                    }
                }
                // Written before the rest is read and again at each later place, so after a match
                // the spans are those of the way that succeeded.
                s.r.spans[idx] = {at, k - at};
                int rest = read_from(s, idx + 1, k);
                if (rest == LINE_MATCHES || s.gave_up)
                    return rest;
                if (failure == -2)
                    failure = rest;
            }
            // When the next piece was found nowhere, the mismatch is that piece and not the free
            // value, which would have taken any bytes.
            return failure == -2 ? fail(s, static_cast<int>(idx + 1)) : failure;
        } else {
            // A shaped value is taken at its full length and never shortened for the next piece:
            // "${bytes_sent}0" does not match "100", because the digits take all three bytes.
            int size = shape_at(piece.kind, s.line, s.n, at);
            if (size < 0)
                return fail(s, static_cast<int>(idx));
            s.r.spans[idx] = {at, static_cast<size_t>(size)};
            at += static_cast<size_t>(size);
        }
    }
    // Text left over after the last piece is reported as one past the last index, so a format of 5
    // pieces gives 5.
    if (at != s.n && !s.format.trailing_ok)
        return fail(s, static_cast<int>(pieces.size()));
    return LINE_MATCHES;
}

}  // namespace

Reading read(const Format& format, std::string_view line)
{
    Reading r;
    // One span for each piece, sized beforehand because read_from writes them by index.
    r.spans.resize(format.pieces.size());
    size_t n = line.size();
    // One LF is dropped, and one CR before it. A CR with no LF after it stays part of the line.
    if (n > 0 && line[n - 1] == '\n') {
        n--;
        if (n > 0 && line[n - 1] == '\r')
            n--;
    }
    Search search{format, line, n, r};
    // The mismatch is where the first way tried has failed, even if retries under escape=none got
    // further.
    r.mismatch = read_from(search, 0, 0) == LINE_MATCHES ? LINE_MATCHES : search.first;
    return r;
}

// Returns the first difference found, or an empty string when both agree. The sizes are compared
// before the elements, so the loop may index both by the same i.
std::string format_difference(const LogFormat& fast, const Format& plain)
{
    if (fast.escape != plain.escape)
        return "the escape mode";
    if (fast.trailing_text_allowed != plain.trailing_ok)
        return "the combined rule";
    if (fast.elements.size() != plain.pieces.size())
        return "the number of elements: " + std::to_string(fast.elements.size()) + " against " +
               std::to_string(plain.pieces.size());
    for (size_t i = 0; i < plain.pieces.size(); i++) {
        if (fast.elements[i].kind != plain.pieces[i].kind)
            return "the kind of element " + std::to_string(i);
        if (fast.elements[i].text != plain.pieces[i].text)
            return "the text of element " + std::to_string(i);
    }
    // A slot must hold the first element of that name, or NO_ELEMENT when the format lacks it; the
    // loop ends as soon as `want` is set.
    for (int v = 0; v < KNOWN_VARIABLE_COUNT; v++) {
        int want = NO_ELEMENT;
        for (size_t i = 0; i < plain.pieces.size() && want == NO_ELEMENT; i++)
            if (plain.pieces[i].kind != ELEMENT_LITERAL &&
                plain.pieces[i].text == known_variable_name(static_cast<KnownVariable>(v)))
                want = static_cast<int>(i);
        if (fast.slots[static_cast<size_t>(v)] != want)
            return "the slot of $" + std::string(known_variable_name(static_cast<KnownVariable>(v)));
    }
    return "";
}

std::string reading_difference(std::string_view line, LineVerdict fast, const FormatFields& fields,
                               const Reading& plain)
{
    if (fast.mismatch != plain.mismatch)
        return "the verdict: " + std::to_string(fast.mismatch) + " against " + std::to_string(plain.mismatch);
    // Both refused the line at the same piece, so there are no values to compare.
    if (!fast.ok())
        return "";
    if (fields.values.size() != plain.spans.size())
        return "the number of values";
    for (size_t i = 0; i < plain.spans.size(); i++) {
        // Values are compared by place and length, not by content, so equal text from elsewhere in
        // the line is a difference. This needs every value, even an empty one, to point into
        // `line`.
        std::string_view value = fields.values[i];
        size_t at = static_cast<size_t>(value.data() - line.data());
        if (at != plain.spans[i].at || value.size() != plain.spans[i].size)
            return "the value of element " + std::to_string(i) + ": " + std::to_string(at) + "+" +
                   std::to_string(value.size()) + " against " + std::to_string(plain.spans[i].at) + "+" +
                   std::to_string(plain.spans[i].size);
    }
    return "";
}

}  // namespace reference_format
