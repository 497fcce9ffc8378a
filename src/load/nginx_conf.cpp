/*
 * Reads an nginx configuration and the files it includes into one tree of directives, and resolves
 * paths and patterns as they look with a given root in the place of '/'. Control runs from a file
 * to its body, from there to runs of words cut by the lexer, and back to the file reader at an
 * include. The first refusal is stored in the tree, and END_REFUSED is handed up through the
 * levels, so reading ends there. A Lexer only views its text, which read_file therefore holds
 * until the whole body is read.
 */
#include "load/nginx_conf.hpp"

#include <fcntl.h>
#include <glob.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

#include "common/file_handles.hpp"

namespace {

// Deeper nesting is no configuration anyone writes; the limit keeps a hostile file
// from exhausting the stack.
constexpr int32_t NESTING_MAX = 64;

// A file whose size says it is no configuration (an image named *.conf) is read up to
// here and refused.
constexpr size_t CONF_FILE_MAX = size_t{64} << 20;

bool is_conf_space(char c)
{
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

// A backslash does not count: a pattern with no wildcard but an escape is looked up as a plain
// path.
bool has_glob_bytes(std::string_view pattern)
{
    return pattern.find_first_of("*?[") != std::string_view::npos;
}

// A word's bytes as nginx copies them out of the file.
std::string unescape_word(std::string_view raw)
{
    std::string out;
    out.reserve(raw.size());
    for (size_t i = 0; i < raw.size(); i++) {
        if (raw[i] == '\\' && i + 1 < raw.size()) {
            char next = raw[i + 1];
            if (next == '"' || next == '\'' || next == '\\') {
                out += next;
                i++;
                continue;
            }
            if (next == 't' || next == 'r' || next == 'n') {
                out += next == 't' ? '\t' : next == 'r' ? '\r' : '\n';
                i++;
                continue;
            }
        }
        // Any other backslash stays: `\.` is kept as two bytes, so a regular expression keeps its
        // escapes, while `\"` becomes a bare quote. A backslash at the very end is copied too.
        out += raw[i];
    }
    return out;
}

// How a run of words ended.
enum WordsEnd : int32_t { END_DIRECTIVE, END_BLOCK_OPEN, END_BLOCK_CLOSE, END_FILE, END_REFUSED };

// `at` is the next unread byte and `line` the line it stands on, from 1. Whoever steps over a
// newline has to count it, since directives and refusals take their line from here.
struct Lexer {
    std::string_view text;
    size_t at = 0;
    int32_t line = 1;
};

// One file being read: its lexer, its number in the tree, and the identities of the
// files that include it (its own among them), for the loop check.
struct FileTurn {
    Lexer lexer;
    int32_t file = 0;
    std::vector<std::pair<dev_t, ino_t>> open_chain;
};

// Shared by all files of one run. `base` stays the directory of the first file, so a relative
// include inside an included file is looked up there and not beside the file that names it.
struct Reader {
    ConfTree& tree;
    std::string base;  // the directory of the file given
    std::string root;
};

// Returns END_REFUSED so that a caller can record the reason and leave in one statement. `file`
// must already be an index into tree.files.
WordsEnd refuse(ConfTree& tree, int32_t file, int32_t line, std::string reason)
{
    tree.refusal = {tree.files[static_cast<size_t>(file)], line, std::move(reason)};
    return END_REFUSED;
}

void skip_spaces_and_comments(Lexer& lx)
{
    while (lx.at < lx.text.size()) {
        char c = lx.text[lx.at];
        if (c == '#') {
            // Stops before the newline, which the outer loop then counts. A '#' inside a bare word
            // never gets here: `a#b` is one word.
            while (lx.at < lx.text.size() && lx.text[lx.at] != '\n')
                lx.at++;
            continue;
        }
        if (!is_conf_space(c))
            return;
        lx.line += c == '\n';
        lx.at++;
    }
}

// A string from its opening quote; false when it never closes. Its content goes into
// `raw`, escapes still in it.
bool read_quoted(Lexer& lx, std::string_view& raw)
{
    char quote = lx.text[lx.at];
    size_t start = ++lx.at;
    while (lx.at < lx.text.size()) {
        char c = lx.text[lx.at];
        // An escaped pair is stepped over as one, so `\"` does not close the string, and an
        // escaped newline still counts as a line.
        if (c == '\\' && lx.at + 1 < lx.text.size()) {
            lx.line += lx.text[lx.at + 1] == '\n';
            lx.at += 2;
            continue;
        }
        lx.line += c == '\n';
        if (c == quote) {
            raw = lx.text.substr(start, lx.at - start);
            lx.at++;
            return true;
        }
        lx.at++;
    }
    return false;
}

// Leaves the byte that ends the word unread for read_words. Its caller has ruled out spaces, ';',
// braces and quotes as the first byte, so the word is never empty.
std::string_view read_bare(Lexer& lx)
{
    size_t start = lx.at;
    while (lx.at < lx.text.size()) {
        char c = lx.text[lx.at];
        // A backslash before a newline is not paired with it, so the newline ends the word and is
        // counted by the skipping of spaces.
        if (c == '\\' && lx.at + 1 < lx.text.size() && lx.text[lx.at + 1] != '\n') {
            lx.at += 2;
            continue;
        }
        // In `/logs/${host}.log` the '{' right after '$' belongs to the word. The '}' needs no
        // test, because it ends no bare word.
        bool variable_brace = c == '{' && lx.at > start && lx.text[lx.at - 1] == '$';
        if (is_conf_space(c) || c == ';' || (c == '{' && !variable_brace))
            break;
        lx.at++;
    }
    return lx.text.substr(start, lx.at - start);
}

// The words of one directive, up to what ends them.
WordsEnd read_words(FileTurn& turn, ConfTree& tree, std::vector<std::string>& words, int32_t& first_line)
{
    Lexer& lx = turn.lexer;
    words.clear();
    while (true) {
        skip_spaces_and_comments(lx);
        if (lx.at == lx.text.size()) {
            if (!words.empty())
                return refuse(tree, turn.file, first_line, "Direktive '" + words[0] + "' ohne abschließendes ';'");
            return END_FILE;
        }
        char c = lx.text[lx.at];
        // A '}' where a word would start closes a block, and so ends no directive.
        if (c == ';' || c == '{' || c == '}') {
            lx.at++;
            if (c == '}' && words.empty())
                return END_BLOCK_CLOSE;
            // Refuses `listen 80 }`, which lacks its ';', and a ';' or '{' with no word before it.
            // END_DIRECTIVE and END_BLOCK_OPEN therefore come with at least one word, which
            // read_body relies on for words[0].
            if (c == '}' || words.empty())
                return refuse(tree, turn.file, lx.line, std::string("unerwartetes '") + c + "'");
            return c == ';' ? END_DIRECTIVE : END_BLOCK_OPEN;
        }
        if (words.empty())
            first_line = lx.line;
        if (c != '"' && c != '\'') {
            words.push_back(unescape_word(read_bare(lx)));
            continue;
        }
        // Kept because an unclosed string runs to the end of the file, where the lexer's line
        // would no longer show where it began.
        int32_t quote_line = lx.line;
        std::string_view raw;
        if (!read_quoted(lx, raw))
            return refuse(tree, turn.file, quote_line, "Anführungszeichen wird nicht geschlossen");
        words.push_back(unescape_word(raw));
        // nginx wants a separator after a string: "a"b is no word.
        if (lx.at < lx.text.size()) {
            char after = lx.text[lx.at];
            // ')' is let through for conditions such as `if ($a = "b")`; it then starts a word of
            // its own.
            if (!is_conf_space(after) && after != ';' && after != '{' && after != ')')
                return refuse(tree, turn.file, lx.line,
                              std::string("unerwartetes '") + after + "' nach dem Anführungszeichen");
        }
    }
}

// Reads a whole file; false with errno on a failure.
bool read_whole_file(const std::string& path, std::string& text, struct stat& status)
{
    FdCloser fd(open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY));
    // The status comes from the open descriptor, so the device and inode used in the loop check
    // belong to the very file that is read.
    if (fd.get() < 0 || fstat(fd.get(), &status) != 0)
        return false;
    if (S_ISDIR(status.st_mode)) {
        errno = EISDIR;
        return false;
    }
    char buffer[65536];
    while (true) {
        ssize_t n = read(fd.get(), buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return false;
        if (n == 0)
            return true;
        text.append(buffer, static_cast<size_t>(n));
        // Measured on the bytes read, not on the reported size. Exactly 64 MiB still passes.
        if (text.size() > CONF_FILE_MAX) {
            errno = EFBIG;
            return false;
        }
    }
}

// The files an include pattern names, in nginx's order; empty when none.
std::vector<std::string> matching_files(std::string_view root, const std::string& pattern, bool glob_pattern)
{
    if (glob_pattern)
        return glob_below_root(root, pattern);
    std::vector<std::string> files;
    // An empty path means too many links; like a missing file it yields an empty list, which
    // read_include notes as unmatched without refusing.
    std::string path = confined_path(root, pattern);
    struct stat status;
    if (!path.empty() && stat(path.c_str(), &status) == 0)
        files.push_back(path);
    return files;
}

// Declared ahead because the calls form a ring: read_body, read_include, read_file, read_body.
WordsEnd read_body(Reader& r, FileTurn& turn, std::vector<ConfDirective>& out, int32_t depth, int32_t open_line);

WordsEnd read_file(Reader& r, const std::string& path, const std::vector<std::pair<dev_t, ino_t>>& chain,
                   std::vector<ConfDirective>& out, int32_t from_file, int32_t from_line, int32_t depth);

// Puts the directives of the included files into `out`, the list the include stands in, file after
// file; the include itself gets no entry. `depth` is passed on unchanged, so includes add no
// nesting and only the loop check bounds them.
WordsEnd read_include(Reader& r, FileTurn& turn, const ConfDirective& include, std::vector<ConfDirective>& out,
                      int32_t depth)
{
    if (include.words.size() != 2)
        return refuse(r.tree, turn.file, include.line, "include braucht genau ein Muster");
    const std::string& written = include.words[1];
    // Only the configuration's own part of a pattern is a glob: a root or a directory
    // with a '[' in its name is taken as it is.
    std::string pattern = conf_path(written, r.base, r.root);
    if (has_glob_bytes(written))
        pattern = glob_escaped(pattern.substr(0, pattern.size() - written.size())) + written;
    std::vector<std::string> files = matching_files(r.root, pattern, has_glob_bytes(written));
    if (files.empty())
        r.tree.unmatched.push_back({written, turn.file, include.line});
    for (const std::string& file : files) {
        WordsEnd end = read_file(r, file, turn.open_chain, out, turn.file, include.line, depth);
        if (end == END_REFUSED)
            return end;
    }
    return END_DIRECTIVE;
}

// `open_line` is the line of the directive that opened the block, or 0 at the top of a file, which
// no real line can be. An included file starts with 0 as well, so a block must close in the file
// that opened it.
WordsEnd read_body(Reader& r, FileTurn& turn, std::vector<ConfDirective>& out, int32_t depth, int32_t open_line)
{
    // A file given directly starts at depth 0, so 64 nested blocks are accepted and the 65th is
    // refused.
    if (depth > NESTING_MAX)
        return refuse(r.tree, turn.file, open_line, "Blöcke zu tief verschachtelt");
    while (true) {
        ConfDirective directive;
        directive.file = turn.file;
        WordsEnd end = read_words(turn, r.tree, directive.words, directive.line);
        if (end == END_REFUSED)
            return end;
        if (end == END_FILE) {
            if (open_line > 0)
                return refuse(r.tree, turn.file, open_line, "Block wird nicht mit '}' geschlossen");
            return END_FILE;
        }
        if (end == END_BLOCK_CLOSE) {
            if (open_line == 0)
                return refuse(r.tree, turn.file, turn.lexer.line, "'}' ohne geöffneten Block");
            return END_BLOCK_CLOSE;
        }
        if (end == END_DIRECTIVE && directive.words[0] == "include") {
            if (read_include(r, turn, directive, out, depth) == END_REFUSED)
                return END_REFUSED;
            continue;
        }
        if (end == END_BLOCK_OPEN) {
            directive.block = true;
            if (read_body(r, turn, directive.children, depth + 1, directive.line) == END_REFUSED)
                return END_REFUSED;
        }
        // Appended only once its children are read, so a refusal inside a block leaves that block
        // out of the tree.
        out.push_back(std::move(directive));
    }
}

WordsEnd read_file(Reader& r, const std::string& path, const std::vector<std::pair<dev_t, ino_t>>& chain,
                   std::vector<ConfDirective>& out, int32_t from_file, int32_t from_line, int32_t depth)
{
    std::string text;
    struct stat status {};
    bool read = read_whole_file(path, text, status);
    // Saved at once, since the calls that follow may change errno before the message is built.
    int error = errno;
    // The first file is listed before the check, so that a refusal has files[0] to name. An
    // included file is listed only after its checks, and until then a refusal points at the
    // include's file and line.
    if (from_file < 0)
        r.tree.files.push_back(path);
    if (!read) {
        std::string reason = "Datei '" + path + "' kann nicht gelesen werden: " + strerror(error);
        return refuse(r.tree, from_file < 0 ? 0 : from_file, from_line, reason);
    }
    // Compares identities, not spellings, so a link to an open file is found too. Only files still
    // being read are in the chain: the same file included twice side by side is read twice.
    for (const auto& [dev, ino] : chain)
        if (dev == status.st_dev && ino == status.st_ino)
            return refuse(r.tree, from_file, from_line, "include-Schleife: '" + path + "' schließt sich selbst ein");
    if (from_file >= 0)
        r.tree.files.push_back(path);
    FileTurn turn;
    turn.lexer.text = text;
    // Taken before the body is read, because includes in it append further files.
    turn.file = static_cast<int32_t>(r.tree.files.size() - 1);
    turn.open_chain = chain;
    turn.open_chain.emplace_back(status.st_dev, status.st_ino);
    return read_body(r, turn, out, depth, 0);
}

}  // namespace

// "/srv/[a]" becomes "/srv/\[a]"; the ']' means nothing to glob without an open '['.
std::string glob_escaped(std::string_view path)
{
    std::string out;
    for (char c : path) {
        if (c == '*' || c == '?' || c == '[' || c == '\\')
            out += '\\';
        out += c;
    }
    return out;
}

namespace {

// "/srv/" becomes "/srv" and "/" becomes "", so an absolute path can be appended without doubling
// the slash.
std::string without_trailing_slashes(std::string_view root)
{
    while (!root.empty() && root.back() == '/')
        root.remove_suffix(1);
    return std::string(root);
}

// A path's parts, last first, for taking them off the back.
void push_parts(std::string_view path, std::vector<std::string>& pending)
{
    std::vector<std::string> parts;
    size_t start = 0;
    while (start <= path.size()) {
        size_t slash = path.find('/', start);
        size_t end = slash == std::string_view::npos ? path.size() : slash;
        if (end > start)
            parts.emplace_back(path.substr(start, end - start));
        start = end + 1;
    }
    // Goes on top of what is pending, so a link's parts are taken before the rest of the path.
    // "/a//b/" adds b, then a, and a comes off first.
    pending.insert(pending.end(), parts.rbegin(), parts.rend());
}

// Links followed before a path counts as a loop, as the kernel counts them.
constexpr int32_t LINK_HOPS_MAX = 40;

// The glob's leading directories, up to the '/' before its first wildcard (unescaped),
// and the rest of it.
std::pair<std::string, std::string> split_glob(const std::string& pattern)
{
    size_t first = pattern.size();
    for (size_t i = 0; i < pattern.size(); i++) {
        if (pattern[i] == '\\') {
            i++;
            continue;
        }
        if (pattern[i] == '*' || pattern[i] == '?' || pattern[i] == '[') {
            first = i;
            break;
        }
    }
    size_t slash = pattern.rfind('/', first);
    if (slash == std::string::npos)
        return {"", pattern};
    std::string directory;
    for (size_t i = 0; i < slash; i++) {
        if (pattern[i] == '\\' && i + 1 < slash)
            i++;
        directory += pattern[i];
    }
    return {slash == 0 ? "/" : directory, pattern.substr(slash + 1)};
}

}  // namespace

// Walks the path part by part and follows links as if `root` were '/'. Parts that do not exist are
// kept as written, so the result may name no file; an empty result means more than 40 links. A
// path not below the root comes back unchanged: with "/srv", "/srvx/a" is not below it.
std::string confined_path(std::string_view root_text, const std::string& path)
{
    std::string root = without_trailing_slashes(root_text);
    bool below = path.size() > root.size() && path.compare(0, root.size(), root) == 0 && path[root.size()] == '/';
    if (root_text.empty() || !below)
        return path;
    std::vector<std::string> pending;
    push_parts(std::string_view(path).substr(root.size()), pending);
    std::string host;  // resolved so far, "" for the host's '/'
    int32_t hops = 0;
    while (!pending.empty()) {
        std::string part = std::move(pending.back());
        pending.pop_back();
        if (part == ".")
            continue;
        if (part == "..") {
            // `host` is empty or starts with '/', so this drops the last part, and ".." at the top
            // stays at the top.
            host.erase(host.empty() ? 0 : host.rfind('/'));
            continue;
        }
        std::string next = host + "/" + part;
        char target[4096];
        ssize_t n = readlink((root + next).c_str(), target, sizeof target);
        if (n < 0 || static_cast<size_t>(n) == sizeof target) {
            host = std::move(next);
            continue;
        }
        if (++hops > LINK_HOPS_MAX)
            return {};
        std::string_view link(target, static_cast<size_t>(n));
        // With root "/srv" and /srv/etc/logs linked to "/var/x", "/srv/etc/logs/a.conf" becomes
        // "/srv/var/x/a.conf". A relative target goes on from `host`, which is still the link's
        // own directory.
        if (link.starts_with('/'))
            host.clear();
        push_parts(link, pending);
    }
    return root + (host.empty() ? "/" : host);
}

std::vector<std::string> glob_below_root(std::string_view root, const std::string& pattern)
{
    std::vector<std::string> files;
    auto [directory, rest] = split_glob(pattern);
    std::string listed = directory.empty() ? std::string() : confined_path(root, directory);
    if (!directory.empty() && listed.empty())
        return files;
    // The resolved directory is a plain path again, so it is escaped before glob reads it.
    std::string confined = listed.empty() ? rest : glob_escaped(listed) + (listed.ends_with('/') ? "" : "/") + rest;
    glob_t found{};
    if (glob(confined.c_str(), 0, nullptr, &found) == 0)
        for (size_t i = 0; i < found.gl_pathc; i++) {
            // A wildcard can match a link, so each match is resolved again; one that loops is left
            // out.
            std::string file = confined_path(root, found.gl_pathv[i]);
            if (!file.empty())
                files.push_back(std::move(file));
        }
    globfree(&found);
    return files;
}

std::string directory_of(std::string_view path)
{
    size_t slash = path.rfind('/');
    if (slash == std::string_view::npos)
        return ".";
    if (slash == 0)
        return "/";
    return std::string(path.substr(0, slash));
}

// Only an absolute path gets `root` put before it; a relative one follows `base` as that stands.
// Root "/srv/" and "/etc/a.conf" give "/srv/etc/a.conf".
std::string conf_path(std::string_view path, std::string_view base, std::string_view root)
{
    std::string out;
    if (path.starts_with('/'))
        return without_trailing_slashes(root) + std::string(path);
    out = base;
    if (!out.empty() && out.back() != '/')
        out += '/';
    out += path;
    return out;
}

// The end status is dropped because a failure is in tree.refusal, which the caller has to look at.
// The -1 marks the file that no other includes.
ConfTree read_nginx_conf(const std::string& path, const std::string& root)
{
    ConfTree tree;
    Reader r{tree, directory_of(path), root};
    (void)read_file(r, path, {}, tree.top, -1, 0, 0);
    return tree;
}
