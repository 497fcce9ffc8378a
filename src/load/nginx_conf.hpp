// nginx's configuration syntax, read as nginx reads it, into a tree of directives:
// words up to a ';', a '{' that opens a block up to its '}', '#' comments to the end of
// the line, strings in '…' or "…". A word is copied as nginx copies it: a backslash
// before '"', '\'' or another backslash stands for that byte, \t \r \n for tab,
// carriage return and line feed, any other \x stays the two bytes. A '#', a quote or
// a '}' inside a bare word is part of it, and so is the '{' of "${name}"; a '}' where
// a word would start closes a block.
//
// `include PATTERN;` is replaced by the directives of the files it names, as nginx
// splices them in: shell globs (conf.d/*.conf) in the glob's sorted order, a relative
// pattern taken from the directory of the file given (nginx's configuration prefix).
// A pattern that names no file is passed over and noted (a collected copy is often
// partial); a file that includes itself, directly or through others, is refused.
//
// With a root (a collected copy of a host's files), every absolute path the
// configuration names is taken below it, and so are the targets of its links.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

struct ConfDirective {
    std::vector<std::string> words;  // the name first; never empty
    int32_t file = 0;                // index into ConfTree::files
    int32_t line = 0;                // where its name stands, from 1
    bool block = false;              // it opened a block, whose directives are `children`
    std::vector<ConfDirective> children;
};

// Why the configuration cannot be read, and where: the file as it was opened and the
// line from 1 (0: the file itself could not be read). Empty reason: no refusal.
struct ConfRefusal {
    std::string file;
    int32_t line = 0;
    std::string reason;
    [[nodiscard]] bool refused() const { return !reason.empty(); }
};

// An include pattern that named no file.
struct ConfUnmatched {
    std::string pattern;  // as written
    int32_t file = 0;     // where the include stands
    int32_t line = 0;
};

struct ConfTree {
    std::vector<std::string> files;  // every file read, as opened, in the order read; [0] the one given
    std::vector<ConfDirective> top;  // the main context, includes spliced in
    std::vector<ConfUnmatched> unmatched;
    ConfRefusal refusal;
};

// `path` as the configuration means it: an absolute one below `root` (when given), a
// relative one from `base` (the directory of the file given).
[[nodiscard]] std::string conf_path(std::string_view path, std::string_view base, std::string_view root);

// `path` with the bytes glob(3) reads as patterns escaped, to stand in a pattern as it is.
[[nodiscard]] std::string glob_escaped(std::string_view path);

// The directory of a file's path, "." for a bare name.
[[nodiscard]] std::string directory_of(std::string_view path);

// Symbolic links in a collected copy point where they pointed on the host: an absolute
// target would leave the copy for the analyst's own files (Debian's sites-enabled/*
// are links into /etc/nginx/sites-available/). With a root, `path` (below it) is
// resolved link by link as the host resolves it, each absolute target taken below the
// root again; a path not below the root, or no root, stays as it is. Empty when its
// links loop.
[[nodiscard]] std::string confined_path(std::string_view root, const std::string& path);

// The files a glob pattern (its literal parts escaped, as glob_escaped makes them)
// names, in glob's sorted order, each confined_path'ed: the directories before its
// first wildcard are resolved the same way first, so the listing is the copy's.
[[nodiscard]] std::vector<std::string> glob_below_root(std::string_view root, const std::string& pattern);

// Reads the file at `path` and everything it includes. On a refusal the tree holds what
// was read before it and must not be used.
[[nodiscard]] ConfTree read_nginx_conf(const std::string& path, const std::string& root);
