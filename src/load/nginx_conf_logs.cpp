/*
 * Turns the directive tree of an nginx configuration into formats, access logs and the logs that
 * http and server blocks write, then finds those logs' files on disk. read_conf_logs walks the
 * http blocks twice, first for log_format and then for access_log, so a log may name a format
 * defined further down. Formats and logs refer to each other by vector index, so entries are only
 * appended. A helper that meets a fault fills logs.refusal and returns false, which ends the walk
 * through all its callers. find_conf_files then works from the finished ConfLogs and tells files
 * apart by device and inode, not by path.
 */
#include "load/nginx_conf_logs.hpp"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <utility>

#include "parse/format_columns.hpp"

namespace {

// The blocks inside http whose requests are logged, each inheriting from the one around
// it; every other block (upstream, map, types …) writes no access log, and neither
// does anything outside http (events, stream, mail).
bool inherits_logs(std::string_view name)
{
    return name == "server" || name == "location" || name == "if" || name == "limit_except";
}

// Copies the file name out of the tree, since the places kept in ConfLogs outlive the tree, which
// is local to read_conf_logs.
ConfPlace place_of(const ConfTree& tree, const ConfDirective& directive)
{
    return {tree.files[static_cast<size_t>(directive.file)], directive.line};
}

// Returns false whatever the reason, so that a caller can record the refusal and stop in one
// return statement.
bool refuse(ConfLogs& logs, const ConfPlace& place, std::string reason)
{
    logs.refusal = {place.file, place.line, std::move(reason)};
    return false;
}

// The words after a log_format's name in the directive form of the format reader: a
// leading escape= as it stands, every other word quoted again, so that each reads back
// as the bytes nginx copied.
std::string format_text(const std::vector<std::string>& words)
{
    // The words {log_format, main, escape=json, $a'b} give: escape=json '$a\'b'. Words 0 and 1 are
    // the directive and its name, so the text starts at word 2.
    std::string text;
    for (size_t i = 2; i < words.size(); i++) {
        // Only the first word after the name can be the escape setting; the same bytes further on
        // are quoted like the rest of the format.
        if (i == 2 && words[i].starts_with("escape=")) {
            text += words[i] + " ";
            continue;
        }
        text += '\'';
        for (char c : words[i]) {
            if (c == '\'' || c == '\\')
                text += '\\';
            text += c;
        }
        text += "' ";
    }
    // Drops the space after the last word. This needs at least one word after the name, which
    // add_format checks before it calls.
    text.pop_back();
    return text;
}

// Gives the index that ConfAccessLog::format keeps, or -1 when no format has the name. A linear
// search does, as names are unique in the list.
int32_t find_format(const ConfLogs& logs, std::string_view name)
{
    for (size_t i = 0; i < logs.formats.size(); i++)
        if (logs.formats[i].name == name)
            return static_cast<int32_t>(i);
    return -1;
}

// A format that does not compile is no refusal here: it is stored with a null `compiled` and its
// verdict, and add_access_log refuses only when a file log uses it.
bool add_format(ConfLogs& logs, const ConfTree& tree, const ConfDirective& directive)
{
    ConfPlace place = place_of(tree, directive);
    const std::vector<std::string>& words = directive.words;
    // Three words of which the last is escape= name a format but hold no text for it, so they are
    // refused like a missing format.
    bool escape_only = words.size() == 3 && words[2].starts_with("escape=");
    if (words.size() < 3 || escape_only)
        return refuse(logs, place, "log_format ohne Namen oder Format");
    // The built-in combined already stands at index 0, so a log_format that defines combined again
    // is refused here too.
    if (find_format(logs, words[1]) >= 0)
        return refuse(logs, place, "Log-Format '" + words[1] + "' ist doppelt definiert");
    ConfFormat format;
    format.name = words[1];
    format.text = format_text(words);
    format.place = place;
    auto compiled = std::make_shared<LogFormat>();
    format.verdict = compile_log_format(format.text, *compiled);
    if (format.verdict.refusal == FORMAT_OK) {
        // The extras are set while the format is still held by this function, before it moves into
        // the shared pointer to the list.
        compiled->extras = format_extras(*compiled);
        format.compiled = std::move(compiled);
    }
    logs.formats.push_back(std::move(format));
    return true;
}

// log_format is nginx's at the http level; read anywhere below it, it is still one
// definition for all.
bool collect_formats(ConfLogs& logs, const ConfTree& tree, const std::vector<ConfDirective>& directives)
{
    for (const ConfDirective& directive : directives) {
        if (!directive.block && directive.words[0] == "log_format" && !add_format(logs, tree, directive))
            return false;
        if (directive.block && !collect_formats(logs, tree, directive.children))
            return false;
    }
    return true;
}

bool is_name_byte(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

// A log path with its variables as '*' and the rest escaped for glob; whether it had
// any. nginx opens such a log per request, so its files are whatever the values made.
std::pair<std::string, bool> path_as_glob(std::string_view path)
{
    std::string out;
    bool variables = false;
    for (size_t i = 0; i < path.size(); i++) {
        char c = path[i];
        size_t name = i + 1;
        if (c == '$' && name < path.size() && path[name] == '{') {
            size_t close = path.find('}', name);
            // `name` stands on the '{', so the closing brace must lie at least two bytes on: "${}"
            // and an unclosed "${" are no variables and are copied as they stand.
            if (close != std::string_view::npos && close > name + 1) {
                out += '*';
                variables = true;
                i = close;
                continue;
            }
        }
        if (c == '$' && name < path.size() && is_name_byte(path[name])) {
            // The name runs as far as name bytes go, underscores included: "$host_a.log" is one
            // variable and gives "*.log".
            while (name < path.size() && is_name_byte(path[name]))
                name++;
            out += '*';
            variables = true;
            // One before the next unread byte, because the loop's own i++ still follows.
            i = name - 1;
            continue;
        }
        if (c == '*' || c == '?' || c == '[' || c == '\\')
            out += '\\';
        out += c;
    }
    return {out, variables};
}

// What the access_log walk needs at every level. It holds references, so it must not outlive the
// ConfLogs and the tree it was made from.
struct LogsReading {
    ConfLogs& logs;
    const ConfTree& tree;
    std::string base;
    std::string root;
};

bool add_access_log(LogsReading& r, const ConfDirective& directive)
{
    ConfPlace place = place_of(r.tree, directive);
    const std::vector<std::string>& words = directive.words;
    if (words.size() < 2)
        return refuse(r.logs, place, "access_log ohne Pfad");
    ConfAccessLog log;
    log.written = words[1];
    log.place = place;
    // A target that matches none of the three forms keeps the default, TARGET_FILE.
    if (log.written == "off")
        log.target = TARGET_OFF;
    else if (log.written.starts_with("syslog:"))
        log.target = TARGET_SYSLOG;
    else if (log.written.starts_with("memory:"))
        log.target = TARGET_MEMORY;
    // As nginx reads it, the word after the path is always the format's name.
    std::string name = words.size() > 2 ? words[2] : "combined";
    // Logs to syslog or memory must name a defined format as well, but one that does not compile
    // is no obstacle there, since no file of theirs is read. For off, any word after it is
    // ignored.
    if (log.target != TARGET_OFF) {
        log.format = find_format(r.logs, name);
        if (log.format < 0)
            return refuse(r.logs, place, "Log-Format '" + name + "' ist nicht definiert");
    }
    if (log.target == TARGET_FILE) {
        const ConfFormat& format = r.logs.formats[static_cast<size_t>(log.format)];
        // Format 0 is combined, whose `compiled` is null by design, so a null pointer means an
        // unreadable format only at the other indexes.
        if (format.compiled == nullptr && log.format != 0)
            return refuse(
                r.logs, place,
                "Log-Format '" + name + "' kann nicht gelesen werden: " + describe_format_refusal(format.verdict));
        auto [glob_path, variables] = path_as_glob(log.written);
        log.has_variables = variables;
        log.pattern = conf_path(log.written, r.base, r.root);
        if (variables)
            log.pattern = glob_escaped(log.pattern.substr(0, log.pattern.size() - log.written.size())) + glob_path;
    }
    r.logs.logs.push_back(std::move(log));
    return true;
}

// A block's own access_log directives (off included), and the blocks inside it, in
// the order they stand.
struct BlockLogs {
    // Points into the tree's children, so the tree must stay alive and unchanged until
    // record_blocks is done.
    const ConfDirective* directive = nullptr;
    bool has_own = false;
    std::vector<int32_t> own;
    std::vector<BlockLogs> inner;
};

// Adds logs in the order their directives stand, going into an inner block where it appears.
// Inheritance waits for record_blocks, because an access_log may stand after the blocks that
// inherit it.
bool gather_block(LogsReading& r, const ConfDirective& block, BlockLogs& out)
{
    out.directive = &block;
    for (const ConfDirective& directive : block.children) {
        if (!directive.block && directive.words[0] == "access_log") {
            if (!add_access_log(r, directive))
                return false;
            // Set for off as well: a block with only "access_log off" has its own, empty list and
            // so inherits nothing.
            out.has_own = true;
            // add_access_log has just appended this directive's log, so back() is that one. An off
            // entry stays in logs.logs but no block refers to it.
            if (r.logs.logs.back().target != TARGET_OFF)
                out.own.push_back(static_cast<int32_t>(r.logs.logs.size() - 1));
        } else if (directive.block && inherits_logs(directive.words[0])) {
            out.inner.emplace_back();
            // The reference to the new element stays valid, since the recursion adds only to that
            // element's own `inner`, not to this vector.
            if (!gather_block(r, directive, out.inner.back()))
                return false;
        }
    }
    return true;
}

// Looks at direct children only, and off counts as naming a log, so "access_log off" at the http
// level rules out the default log.
bool names_own_log(const ConfDirective& block)
{
    for (const ConfDirective& directive : block.children)
        if (!directive.block && directive.words[0] == "access_log")
            return true;
    return false;
}

// nginx's default log is written where the http block names none and a server (or
// the server nginx makes when there is none) names none either.
bool writes_default_log(const ConfDirective& http)
{
    if (names_own_log(http))
        return false;
    bool any_server = false;
    for (const ConfDirective& directive : http.children) {
        if (directive.block && directive.words[0] == "server") {
            any_server = true;
            if (!names_own_log(directive))
                return true;
        }
    }
    return !any_server;
}

// Hands each block's effective list down as `around` for the blocks inside it. Only http and
// server are recorded; the others are still walked, passing their lists on.
void record_blocks(LogsReading& r, const BlockLogs& block, const std::vector<int32_t>& around)
{
    const std::string& name = block.directive->words[0];
    // Above http there is nothing to inherit: without its own, it has nginx's default.
    bool inherited = !block.has_own && name != "http";
    const std::vector<int32_t>& logs = block.has_own ? block.own : around;
    if (name == "http" || name == "server")
        r.logs.blocks.push_back({name, place_of(r.tree, *block.directive), logs, inherited});
    for (const BlockLogs& inner : block.inner)
        record_blocks(r, inner, logs);
}

bool read_http(LogsReading& r, const ConfDirective& http)
{
    // Stays empty when no default log is written, for example when every server names its own; the
    // http block is then recorded with no logs.
    std::vector<int32_t> around;
    if (writes_default_log(http)) {
        ConfAccessLog log;
        log.written = NGINX_DEFAULT_ACCESS_LOG;
        log.pattern = conf_path(NGINX_DEFAULT_ACCESS_LOG, r.base, r.root);
        log.place = place_of(r.tree, http);
        log.by_default = true;
        // Added before the block's directives are gathered, so the default log precedes the logs
        // of its http block. Its target and format keep their defaults: a file, in combined.
        r.logs.logs.push_back(std::move(log));
        around.push_back(static_cast<int32_t>(r.logs.logs.size() - 1));
    }
    BlockLogs top;
    if (!gather_block(r, http, top))
        return false;
    record_blocks(r, top, around);
    return true;
}

}  // namespace

ConfLogs read_conf_logs(const std::string& path, const std::string& root)
{
    ConfLogs logs;
    logs.root = root;
    ConfTree tree = read_nginx_conf(path, root);
    // Files and unmatched patterns are copied before the refusal is looked at, so a caller has
    // them even when the configuration is refused.
    logs.files = tree.files;
    for (const ConfUnmatched& unmatched : tree.unmatched)
        logs.unmatched.push_back(
            {unmatched.pattern, {tree.files[static_cast<size_t>(unmatched.file)], unmatched.line}});
    if (tree.refusal.refused()) {
        logs.refusal = tree.refusal;
        return logs;
    }
    // Must come first: index 0 stands for combined in add_access_log and is the default of
    // ConfAccessLog::format.
    logs.formats.push_back({"combined", "", nullptr, {}, {}});
    for (const ConfDirective& directive : tree.top)
        if (directive.block && directive.words[0] == "http" && !collect_formats(logs, tree, directive.children))
            return logs;
    LogsReading r{logs, tree, directory_of(path), root};
    for (const ConfDirective& directive : tree.top)
        if (directive.block && directive.words[0] == "http" && !read_http(r, directive))
            return logs;
    return logs;
}

std::vector<std::shared_ptr<LogFormat>> formats_of_logs(const ConfLogs& logs)
{
    std::vector<std::shared_ptr<LogFormat>> formats;
    for (const ConfAccessLog& log : logs.logs) {
        if (log.target != TARGET_FILE)
            continue;
        const std::shared_ptr<LogFormat>& format = logs.formats[static_cast<size_t>(log.format)].compiled;
        // Combined has no compiled format and is passed over. Several logs of one format share one
        // pointer, so comparing pointers is enough to list it once.
        if (format != nullptr && std::find(formats.begin(), formats.end(), format) == formats.end())
            formats.push_back(format);
    }
    return formats;
}

std::vector<std::string> conf_variable_names(const ConfLogs& logs)
{
    std::vector<std::string> names;
    for (const std::shared_ptr<LogFormat>& format : formats_of_logs(logs))
        append_variable_names(*format, names);
    return names;
}

// ---------------------------------------------------------------------------
// The files on disk.

namespace {

struct FileId {
    dev_t device;
    ino_t inode;
};

// stat follows links, so a link gets the identity of the file it points to. `id` is left as it was
// when the answer is false.
bool regular_file(const std::string& path, FileId& id)
{
    struct stat status;
    if (stat(path.c_str(), &status) != 0 || !S_ISREG(status.st_mode))
        return false;
    id = {status.st_dev, status.st_ino};
    return true;
}

std::string base_name(const std::string& path)
{
    size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::vector<std::string> files_of(const ConfLogs& logs, const ConfAccessLog& log)
{
    // Without variables the path is returned whether or not it exists; find_conf_files does the
    // check. A looping link gives an empty path, which fails that check.
    if (!log.has_variables)
        return {confined_path(logs.root, log.pattern)};
    std::vector<std::string> paths;
    for (std::string& path : glob_below_root(logs.root, log.pattern))
        if (base_name(path).find("error") == std::string::npos)
            paths.push_back(std::move(path));
    return paths;
}

bool listed(const std::vector<ConfLogFile>& files, const FileId& id)
{
    for (const ConfLogFile& file : files)
        if (file.device == id.device && file.inode == id.inode)
            return true;
    return false;
}

// Whether `other` is a name logrotate and its kin give an older part of `name`.
bool is_rotation_name(std::string_view other, std::string_view name)
{
    // For "access.log", "access.log.1" and "access.log-old" pass; "access.log", "access.logs" and
    // "access.log." do not, as something must follow the separator.
    return other.size() > name.size() + 1 && other.starts_with(name) &&
           (other[name.size()] == '.' || other[name.size()] == '-');
}

// A rotation of a.log-api is one of a.log by its name too: it belongs to the log
// with the longest name it continues.
bool continues_longer_log(std::string_view other, const std::string& path, const std::vector<ConfLogFile>& named)
{
    std::string directory = directory_of(path);
    size_t length = base_name(path).size();
    for (const ConfLogFile& file : named) {
        std::string name = base_name(file.path);
        // For a.log and the entry "a.log-api.1", the named a.log-api in the same directory is
        // longer and is continued by it, so a.log leaves the entry to it.
        if (name.size() > length && directory_of(file.path) == directory && is_rotation_name(other, name))
            return true;
    }
    return false;
}

// The older parts of `path` beside it, in byte order.
std::vector<std::string> rotations_of(const std::string& path, const std::vector<ConfLogFile>& named)
{
    std::vector<std::string> names;
    std::string directory = directory_of(path);
    std::string name = base_name(path);
    DIR* listing = opendir(directory.c_str());
    if (listing == nullptr)
        return names;
    while (const dirent* entry = readdir(listing)) {
        std::string_view other = entry->d_name;
        // `other` views the entry's own buffer, which the next readdir may overwrite, so a name
        // that is kept is copied into a string here.
        if (is_rotation_name(other, name) && !continues_longer_log(other, path, named))
            names.emplace_back(other);
    }
    closedir(listing);
    // Byte order is not age or number order: "access.log.10" comes before "access.log.2".
    std::sort(names.begin(), names.end());
    std::vector<std::string> paths;
    for (const std::string& rotation : names)
        paths.push_back(conf_path(rotation, directory, ""));
    return paths;
}

}  // namespace

ConfFiles find_conf_files(const ConfLogs& logs)
{
    ConfFiles found;
    // Collected for all logs before any rotation is looked for. Otherwise a log naming access.log
    // would take access.log.1 as its rotation even when a later log names that file itself.
    std::vector<ConfLogFile> named;  // the logs' own files, before any rotation
    for (size_t i = 0; i < logs.logs.size(); i++) {
        const ConfAccessLog& log = logs.logs[i];
        if (log.target != TARGET_FILE)
            continue;
        std::vector<std::string> paths = files_of(logs, log);
        bool any = false;
        for (const std::string& path : paths) {
            FileId id{};
            if (!regular_file(path, id))
                continue;
            // Set even when an earlier log already holds the file, so a second log of the same
            // file is not reported as having found none.
            any = true;
            if (!listed(named, id))
                named.push_back({path, static_cast<int32_t>(i), false, id.device, id.inode});
        }
        if (!any)
            found.unmatched.push_back(static_cast<int32_t>(i));
    }
    for (const ConfLogFile& file : named) {
        if (listed(found.files, {file.device, file.inode}))
            continue;
        found.files.push_back(file);
        for (const std::string& rotation : rotations_of(file.path, named)) {
            // The rotation may itself be a link, so it is resolved below the root before it is
            // checked.
            std::string path = confined_path(logs.root, rotation);
            FileId id{};
            // Passes over directories and missing files, and files already listed under any name.
            if (regular_file(path, id) && !listed(named, id) && !listed(found.files, id))
                found.files.push_back({path, file.log, true, id.device, id.inode});
        }
    }
    return found;
}

// Compares identities as they are now with those find_conf_files stored, so a path whose file has
// since been replaced gives null. The pointer leads into `files` and is valid only while that list
// lives unchanged.
const ConfLogFile* conf_file_of(const ConfFiles& files, const char* path)
{
    struct stat status;
    if (stat(path, &status) != 0)
        return nullptr;
    for (const ConfLogFile& file : files.files)
        if (file.device == status.st_dev && file.inode == status.st_ino)
            return &file;
    return nullptr;
}
