// The nginx configuration reader: its syntax (comments, quotes and escapes, nesting, the
// line of each directive), includes (globs, relative patterns, missing ones, loops),
// what the directives mean (formats, access logs and their inheritance), the files on
// disk with their rotations, and every refusal with its line. Each configuration the
// reader takes is also given to the real nginx (`nginx -t`), and each it refuses for
// its syntax or meaning nginx must refuse too, so that what the tool reads is what
// nginx reads.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "e2e_util.hpp"
#include "load/nginx_conf.hpp"
#include "load/nginx_conf_logs.hpp"
#include "nginx_harness.hpp"

namespace {

// A configuration of one or more files; "@T@" in a text stands for the temporary paths
// that keep nginx -t inside the test's directory (one line, so lines stay as written).
struct ConfFile {
    // Relative to the test's directory and may name subdirectories, such as conf.d/a.conf.
    std::string name;
    std::string text;
};

// What nginx does with a configuration the reader refuses or takes.
enum NginxVerdict { NGINX_ACCEPTS, NGINX_REFUSES, NGINX_NOT_ASKED };

// Writes the files below `dir` and returns the path of the first, which is the one to hand to the
// reader or to nginx. The list must therefore hold at least one file.
std::string write_tree(const e2e::TempDir& dir, const std::vector<ConfFile>& files)
{
    for (const ConfFile& file : files) {
        std::string text = file.text;
        // Searches from the start again after each replacement, so the loop ends only because the
        // inserted paths do not contain the marker themselves.
        for (size_t at; (at = text.find("@T@")) != std::string::npos;)
            text.replace(at, 3, nginx::temp_paths(dir.path()));
        dir.write(file.name, text);
    }
    // nginx -t opens the logs a configuration names but does not create their directory, so
    // relative paths like logs/a.log need it to be there.
    std::filesystem::create_directories(dir.file("logs"));
    return dir.file(files[0].name);
}

// The tree in one line: words joined by '|', the name followed by '@' and its line,
// a block's directives between braces. The temporary paths are left out.
std::string render(const std::vector<ConfDirective>& directives)
{
    std::string out;
    for (const ConfDirective& d : directives) {
        // Those directives hold the test's own directory, which differs from run to run and could
        // not be written into an expected tree. Reading words[0] relies on each directive having
        // at least its name.
        if (d.words[0].ends_with("_temp_path"))
            continue;
        for (size_t i = 0; i < d.words.size(); i++)
            out += (i == 0 ? d.words[i] + "@" + std::to_string(d.line) : "|" + d.words[i]);
        out += d.block ? "{" + render(d.children) + "}" : ";";
    }
    return out;
}

// An empty `tree` marks a case that must be refused; only then do `line` and `reason` count. A
// case that is taken therefore needs at least one directive that render() prints.
struct SyntaxCase {
    const char* label;
    std::string text;
    std::string tree;  // render() of what was read; empty when refused
    int32_t line = 0;  // the refusal's
    std::string reason = {};
};

// Built once and shared by two tests, the reader's and nginx's, so a case added here is put to
// both. It needs to be one on which they agree.
const std::vector<SyntaxCase>& syntax_cases()
{
    static const std::vector<SyntaxCase> all = {
        {"comments anywhere", "# head\nevents { } # after a block\nhttp { @T@ # after a directive\n#\n}\n",
         "events@2{}http@3{}"},
        {"double quotes and their escapes",
         "events {}\nhttp { @T@\n  server { return 200 \"a b\\\"c\\\\d\\te\\x\\n\"; }\n}\n",
         "events@1{}http@2{server@3{return@3|200|a b\"c\\d\te\\x\n;}}"},
        {"single quotes keep double ones", "events {}\nhttp { @T@ server { return 200 'it\\'s \"q\"'; } }\n",
         "events@1{}http@2{server@2{return@2|200|it's \"q\";}}"},
        {"a hash, a quote and a brace inside a bare word", "events {}\nhttp { @T@ server { set $v a#b'c}d; } }\n",
         "events@1{}http@2{server@2{set@2|$v|a#b'c}d;}}"},
        {"the brace of a variable opens no block", "events {}\nhttp { @T@ server { set $v ${host}z; } }\n",
         "events@1{}http@2{server@2{set@2|$v|${host}z;}}"},
        {"a directive over several lines is at its name's line",
         "events {}\nhttp { @T@\n  server {\n    return\n      200\n      'x\ny';\n  }\n}\n",
         "events@1{}http@2{server@3{return@4|200|x\ny;}}"},
        {"nesting", "events {}\nhttp { @T@\nserver {\nlocation / {\nlocation /a { return 204; }\n}\n}\n}\n",
         "events@1{}http@2{server@3{location@4|/{location@5|/a{return@5|204;}}}}"},
        {"an unclosed block, at the line it opens", "events {}\nhttp { @T@\n  server {\n  }\n", "", 2,
         "Block wird nicht mit '}' geschlossen"},
        {"an unclosed quote, at the line it opens", "events {}\nhttp { @T@\n  server { return 200 \"abc;\n}\n}\n", "",
         3, "Anführungszeichen wird nicht geschlossen"},
        {"a brace that closes nothing", "events {}\n}\n", "", 2, "'}' ohne geöffneten Block"},
        {"a directive without its semicolon", "events {}\nworker_processes 1\n", "", 2,
         "Direktive 'worker_processes' ohne abschließendes ';'"},
        {"text right after a quote", "events {}\nworker_processes \"1\"x;\n", "", 2,
         "unerwartetes 'x' nach dem Anführungszeichen"},
        {"a semicolon without a directive", "events {}\n;\n", "", 2, "unerwartetes ';'"},
        {"a brace without a directive", "{ }\n", "", 1, "unerwartetes '{'"},
        {"blocks nested past any configuration's depth",
         "events {}\n" +
             [] {
                 std::string nested;
                 for (int i = 0; i < 70; i++)
                     nested += "http {";
                 return nested + std::string(70, '}') + "\n";
             }(),
         "", 2, "Blöcke zu tief verschachtelt"},
        {"a block closed before its directive's semicolon", "events {}\nhttp { @T@ server { return 200\n} }\n", "", 3,
         "unerwartetes '}'"},
    };
    return all;
}

TEST(NginxConfSyntax, ReadAsNginxReadsIt)
{
    for (const SyntaxCase& c : syntax_cases()) {
        SCOPED_TRACE(c.label);
        // A new directory for each case, so that no file of an earlier case can be read by a later
        // one.
        e2e::TempDir dir;
        std::string path = write_tree(dir, {{"nginx.conf", c.text}});
        ConfTree tree = read_nginx_conf(path, "");
        if (c.tree.empty()) {
            // For a refused text only the refusal is compared; what the tree holds by then is left
            // open.
            EXPECT_EQ(tree.refusal.reason, c.reason);
            EXPECT_EQ(tree.refusal.line, c.line);
            EXPECT_EQ(tree.refusal.file, path);
        } else {
            EXPECT_EQ(tree.refusal.reason, "");
            EXPECT_EQ(render(tree.top), c.tree);
        }
    }
}

TEST(NginxConfSyntax, NginxTakesWhatTheReaderTakes)
{
    std::string missing = nginx::missing();
    // Without an nginx to ask, the test is reported as skipped with the reason, not as passed.
    if (!missing.empty())
        GTEST_SKIP() << missing;
    for (const SyntaxCase& c : syntax_cases()) {
        SCOPED_TRACE(c.label);
        e2e::TempDir dir;
        std::string said = nginx::test_config(dir.path(), write_tree(dir, {{"nginx.conf", c.text}}));
        // An empty answer means nginx took the file. For a refusal only the fact is checked, since
        // nginx words its messages in its own way.
        if (c.tree.empty())
            EXPECT_NE(said, "");
        else
            EXPECT_EQ(said, "");
    }
}

// ---------------------------------------------------------------------------
// Includes.

struct IncludeCase {
    const char* label;
    std::vector<ConfFile> files;              // the first is the one given
    std::string tree;                         // empty when refused
    // In the order they were opened, and with repeats: a file included by two servers is listed
    // twice.
    std::vector<std::string> read = {};       // the files read after the first, by name
    std::vector<std::string> unmatched = {};  // "pattern@file:line", file by name
    std::string refusal_file = {};
    int32_t line = 0;
    std::string reason = {};
    // Held apart from `tree`, so that a case can state nginx's verdict for itself instead of
    // having it derived from the reader's.
    NginxVerdict nginx = NGINX_ACCEPTS;
};

const std::vector<IncludeCase>& include_cases()
{
    // Entries are filled by position, hence the bare {} for lists that stay empty before a
    // refusal. In an expected tree each line counts within the file it came from: in the first
    // case server@3 is from a.conf, which opens with two blank lines, and server@1 is from b.conf.
    static const std::vector<IncludeCase> all = {
        {"a glob, in sorted order, spliced where it stands",
         {{"nginx.conf", "events {}\nhttp { @T@\n  include conf.d/*.conf;\n  server_tokens off;\n}\n"},
          {"conf.d/b.conf", "server { server_name b; }\n"},
          {"conf.d/a.conf", "\n\nserver { server_name a; }\n"},
          {"conf.d/a.conf.bak", "this is no configuration\n"}},
         "events@1{}http@2{server@3{server_name@3|a;}server@1{server_name@1|b;}server_tokens@4|off;}",
         {"conf.d/a.conf", "conf.d/b.conf"}},
        {"a relative pattern is taken from the first file's directory",
         {{"nginx.conf", "events {}\nhttp { @T@ include sites/*; }\n"},
          {"sites/shop", "server { include snippets/log.conf; }\n"},
          {"snippets/log.conf", "access_log logs/shop.log;\n"}},
         "events@1{}http@2{server@1{access_log@1|logs/shop.log;}}",
         {"sites/shop", "snippets/log.conf"}},
        {"an include that names no file is passed over",
         {{"nginx.conf", "events {}\nhttp { @T@\n  include conf.d/*.conf;\n  include missing/*;\n}\n"}},
         "events@1{}http@2{}",
         {},
         {"conf.d/*.conf@nginx.conf:3", "missing/*@nginx.conf:4"}},
        {"a file that includes itself",
         {{"nginx.conf", "events {}\nhttp { @T@\n  include nginx.conf;\n}\n"}},
         "",
         {},
         {},
         "nginx.conf",
         3,
         "include-Schleife: '@/nginx.conf' schließt sich selbst ein",
         NGINX_REFUSES},
        {"a loop through another file, at the include that closes it",
         {{"nginx.conf", "events {}\nhttp { @T@ include a.conf; }\n"},
          {"a.conf", "server_tokens off;\ninclude b.conf;\n"},
          {"b.conf", "\n\ninclude a.conf;\n"}},
         "",
         {"a.conf", "b.conf"},
         {},
         "b.conf",
         3,
         "include-Schleife: '@/a.conf' schließt sich selbst ein",
         NGINX_REFUSES},
        {"the same file twice, one after the other, is no loop",
         {{"nginx.conf", "events {}\nhttp { @T@\nserver { include s.conf; }\nserver { include s.conf; }\n}\n"},
          {"s.conf", "server_name s;\n"}},
         "events@1{}http@2{server@3{server_name@1|s;}server@4{server_name@1|s;}}",
         {"s.conf", "s.conf"}},
        {"a block must close in its own file",
         {{"nginx.conf", "events {}\nhttp { @T@\ninclude open.conf;\n}\n"}, {"open.conf", "\nserver {\n"}},
         "",
         {"open.conf"},
         {},
         "open.conf",
         2,
         "Block wird nicht mit '}' geschlossen",
         NGINX_REFUSES},
        {"an include of two patterns",
         {{"nginx.conf", "events {}\nhttp { @T@\n  include a.conf b.conf;\n}\n"}, {"a.conf", ""}, {"b.conf", ""}},
         "",
         {},
         {},
         "nginx.conf",
         3,
         "include braucht genau ein Muster",
         NGINX_REFUSES},
        {"a directory matched by a glob cannot be read",
         {{"nginx.conf", "events {}\nhttp { @T@\ninclude conf.d/*;\n}\n"}, {"conf.d/sub/x.conf", ""}},
         "",
         {},
         {},
         "nginx.conf",
         3,
         "Datei '@/conf.d/sub' kann nicht gelesen werden: Is a directory",
         NGINX_REFUSES},
    };
    return all;
}

// The names of a case as the reader reports them: '@' for the test's directory.
std::string in_dir(const e2e::TempDir& dir, std::string text)
{
    // Replaces "@/" from the left and stops at the first '@' that no slash follows. "'@/a.conf'"
    // becomes the full path of a.conf in the test's directory. It relies on that directory's path
    // not containing "@/" itself, or the loop would find its own insertion again.
    for (size_t at; (at = text.find('@')) != std::string::npos && text.compare(at, 2, "@/") == 0;)
        text.replace(at, 1, dir.path());
    return text;
}

TEST(NginxConfIncludes, SplicedFromGlobsAndRelativePaths)
{
    for (const IncludeCase& c : include_cases()) {
        SCOPED_TRACE(c.label);
        e2e::TempDir dir;
        std::string path = write_tree(dir, c.files);
        ConfTree tree = read_nginx_conf(path, "");
        std::vector<std::string> read;
        // Starts at 1 because files[0] is the file given. Cutting the directory's length plus one
        // also removes the slash, which leaves names such as conf.d/a.conf.
        for (size_t i = 1; i < tree.files.size(); i++)
            read.push_back(tree.files[i].substr(dir.path().size() + 1));
        // Compared for refused cases as well: the files opened before the refusal stay listed. In
        // the loop through a.conf and b.conf both appear once, because the include that closes the
        // loop is refused before a.conf is read again.
        EXPECT_EQ(read, c.read);
        std::vector<std::string> unmatched;
        // The place of an include without a match holds an index into tree.files, not a name, so
        // the name is looked up there before it is compared.
        for (const ConfUnmatched& u : tree.unmatched)
            unmatched.push_back(u.pattern + "@" +
                                tree.files[static_cast<size_t>(u.file)].substr(dir.path().size() + 1) + ":" +
                                std::to_string(u.line));
        EXPECT_EQ(unmatched, c.unmatched);
        if (c.tree.empty()) {
            EXPECT_EQ(tree.refusal.file, dir.file(c.refusal_file));
            EXPECT_EQ(tree.refusal.line, c.line);
            EXPECT_EQ(tree.refusal.reason, in_dir(dir, c.reason));
        } else {
            EXPECT_EQ(tree.refusal.reason, "");
            EXPECT_EQ(render(tree.top), c.tree);
        }
    }
}

TEST(NginxConfIncludes, NginxTakesWhatTheReaderTakes)
{
    std::string missing = nginx::missing();
    if (!missing.empty())
        GTEST_SKIP() << missing;
    for (const IncludeCase& c : include_cases()) {
        SCOPED_TRACE(c.label);
        e2e::TempDir dir;
        std::string said = nginx::test_config(dir.path(), write_tree(dir, c.files));
        // Goes by the case's own verdict. An include whose glob matches nothing is accepted by
        // nginx too, while a loop or an unclosed file is not.
        if (c.nginx == NGINX_ACCEPTS)
            EXPECT_EQ(said, "");
        else
            EXPECT_NE(said, "");
    }
}

// The first file itself cannot be opened: line 0, and its reason.
TEST(NginxConfIncludes, AFileGivenThatCannotBeOpenedIsRefused)
{
    e2e::TempDir dir;
    ConfTree tree = read_nginx_conf(dir.file("none.conf"), "");
    EXPECT_EQ(tree.refusal.file, dir.file("none.conf"));
    EXPECT_EQ(tree.refusal.line, 0);
    // The end of the reason is the system's text for a missing file, so it stays in English inside
    // the German sentence.
    EXPECT_EQ(tree.refusal.reason,
              "Datei '" + dir.file("none.conf") + "' kann nicht gelesen werden: No such file or directory");
}

// With a root, absolute patterns and paths are taken below it; relative ones stay with
// the directory of the file given, which already lies in the copy.
TEST(NginxConfIncludes, TheRootHoldsEveryAbsolutePath)
{
    e2e::TempDir dir;
    std::string path = write_tree(dir, {{"case/etc/nginx/nginx.conf",
                                         "events {}\nhttp {\ninclude /etc/nginx/conf.d/*.conf;\ninclude mime;\n"
                                         "access_log /var/log/nginx/main.log;\n}\n"},
                                        {"case/etc/nginx/conf.d/a.conf", "server { access_log /srv/$host.log; }\n"},
                                        {"case/etc/nginx/mime", "types { text/plain txt; }\n"}});
    // The root is given with a trailing slash here, and the paths expected below still have a
    // single one at the joint.
    ConfLogs logs = read_conf_logs(path, dir.file("case/"));
    ASSERT_EQ(logs.refusal.reason, "");
    ASSERT_EQ(logs.files.size(), 3u);
    EXPECT_EQ(logs.files[1], dir.file("case/etc/nginx/conf.d/a.conf"));
    // The include says only "mime", so it is looked up beside nginx.conf. The root must not be put
    // in front a second time.
    EXPECT_EQ(logs.files[2], dir.file("case/etc/nginx/mime"));
    ASSERT_EQ(logs.logs.size(), 2u);
    EXPECT_EQ(logs.logs[0].pattern, dir.file("case/srv/*.log"));
    EXPECT_EQ(logs.logs[1].pattern, dir.file("case/var/log/nginx/main.log"));
}

// A copy keeps the host's links: Debian's sites-enabled/* point into
// /etc/nginx/sites-available/ by absolute paths, and a log may be a link too. Below a
// root they are followed inside the copy, never to the files of the machine reading it.
TEST(NginxConfIncludes, LinksInACopyStayInTheCopy)
{
    e2e::TempDir dir;
    // No trailing slash this time; both forms of the root have to work.
    std::string root = dir.file("case");
    std::string path =
        write_tree(dir, {{"case/etc/nginx/nginx.conf", "http {\n  include /etc/nginx/sites-enabled/*;\n}\n"},
                         {"case/etc/nginx/sites-available/shop-varnotek-test",
                          "server { access_log /var/log/shop-varnotek-test/access.log; }\n"},
                         {"case/srv/shop/access.log", "x\n"},
                         {"case/srv/shop/access.log.1", "x\n"}});
    std::filesystem::create_directories(root + "/etc/nginx/sites-enabled");
    // The target is absolute and so means the copy's own /etc. Followed by the file system, it
    // would lead out of the copy to the directory of the machine that runs the test.
    std::filesystem::create_symlink("/etc/nginx/sites-available/shop-varnotek-test",
                                    root + "/etc/nginx/sites-enabled/shop-varnotek-test");
    // The log's directory is a link, relative, to an absolute link.
    std::filesystem::create_directories(root + "/var/log");
    // Takes three steps to resolve: the relative link leads from var/log to var/srv-link/shop,
    // srv-link leads to the absolute /srv, and below the root that is srv/shop, where the two log
    // files lie.
    std::filesystem::create_symlink("../srv-link/shop", root + "/var/log/shop-varnotek-test");
    std::filesystem::create_symlink("/srv", root + "/var/srv-link");
    // Links that loop name nothing.
    std::filesystem::create_symlink("loop-b", root + "/etc/nginx/sites-enabled/loop-a");
    std::filesystem::create_symlink("loop-a", root + "/etc/nginx/sites-enabled/loop-b");
    ConfLogs logs = read_conf_logs(path, root);
    ASSERT_EQ(logs.refusal.reason, "");
    ASSERT_EQ(logs.files.size(), 2u);
    // The file is listed under the place its link leads to, not under sites-enabled.
    EXPECT_EQ(logs.files[1], root + "/etc/nginx/sites-available/shop-varnotek-test");
    ConfFiles files = find_conf_files(logs);
    ASSERT_EQ(files.files.size(), 2u);
    // Rotations are searched beside the link's target. The paths reported are those of srv/shop,
    // although the configuration names a directory under /var/log.
    EXPECT_EQ(files.files[0].path, root + "/srv/shop/access.log");
    EXPECT_EQ(files.files[1].path, root + "/srv/shop/access.log.1");
    // An empty result stands for a path that cannot be resolved, here because the two links point
    // at each other.
    EXPECT_EQ(confined_path(root, root + "/etc/nginx/sites-enabled/loop-a"), "");
    // Without a root a link is the file system's to follow.
    EXPECT_EQ(confined_path("", root + "/var/log/shop-varnotek-test"), root + "/var/log/shop-varnotek-test");
}

// ---------------------------------------------------------------------------
// What the directives mean.

// "written:format" per log in order; "off", "syslog", "memory" for those.
std::string logs_of(const ConfLogs& logs)
{
    std::string out;
    for (const ConfAccessLog& log : logs.logs) {
        out += out.empty() ? "" : " ";
        // Only "off" is printed without a format. Every other target goes through the branch below
        // as it was written, so a memory log reads "memory:32m:combined".
        if (log.target == TARGET_OFF)
            out += "off";
        else
            out += log.written + ":" + logs.formats[static_cast<size_t>(log.format)].name;
        // Marks a log that no directive wrote down but that the reader filled in itself.
        if (log.by_default)
            out += "(default)";
    }
    return out;
}

// "name@line=written,written" per http and server block, "~" before an inherited list.
std::string blocks_of(const ConfLogs& logs)
{
    std::string out;
    for (const ConfBlock& block : logs.blocks) {
        // An empty list is printed too: "server@7=" is a server with its logs off, and "http@2="
        // an http block that names none while its servers name their own.
        out += (out.empty() ? "" : " ") + block.name + "@" + std::to_string(block.place.line) + "=" +
               (block.inherited ? "~" : "");
        // A block holds indices into logs.logs, so an inherited log is the same entry again and
        // not a second one.
        for (size_t i = 0; i < block.logs.size(); i++)
            out += (i > 0 ? "," : "") + logs.logs[static_cast<size_t>(block.logs[i])].written;
    }
    return out;
}

// As with the syntax cases an empty `logs` marks a refusal, so a case that is taken must yield at
// least one log.
struct MeaningCase {
    const char* label;
    std::string text;
    std::string logs;    // logs_of; empty when refused
    std::string blocks;  // blocks_of
    int32_t line = 0;
    std::string reason = {};
    // The reader and nginx do not agree everywhere. The reader takes a format that is defined
    // after its use, which nginx refuses, and refuses a log whose format has no time, which nginx
    // would write.
    NginxVerdict nginx = NGINX_ACCEPTS;
};

const std::vector<MeaningCase>& meaning_cases()
{
    // In the first case the location's "off" counts as a log of its own, which makes four logs,
    // but the location gets no entry among the blocks: server@5 still lists only logs/shop.log.
    static const std::vector<MeaningCase> all = {
        {"inheritance from http and a server's own logs",
         "events {}\nhttp { @T@\n"
         "  log_format vhost '$host $remote_addr [$time_local] \"$request\" $status';\n"
         "  access_log logs/all.log;\n"
         "  server { listen 127.0.0.1:1; access_log logs/shop.log vhost; location /x { access_log off; } }\n"
         "  server { listen 127.0.0.1:2; }\n"
         "  server { listen 127.0.0.1:3; access_log off; }\n"
         "}\n",
         "logs/all.log:combined logs/shop.log:vhost off off",
         "http@2=logs/all.log server@5=logs/shop.log "
         "server@6=~logs/all.log server@7="},
        {"a format used before it is defined, and several logs in one block",
         "events {}\nhttp { @T@\n  server {\n    access_log logs/a.log late buffer=32k flush=5s;\n"
         "    access_log logs/b.log combined gzip=4 if=$status;\n  }\n"
         "  log_format late escape=json '{\"t\":\"$time_iso8601\",\"s\":$status}';\n}\n",
         "logs/a.log:late logs/b.log:combined", "http@2= server@3=logs/a.log,logs/b.log", 0, "",
         // nginx wants a format defined before its first use.
         NGINX_REFUSES},
        {"syslog and memory targets name no file, nor do stream logs",
         "events {}\nstream { access_log logs/stream.log; server { listen 127.0.0.1:9; return x; } }\n"
         "http { @T@\n  access_log syslog:server=127.0.0.1:514,tag=web;\n  server { }\n"
         "  server { access_log memory:32m; }\n}\n",
         "syslog:server=127.0.0.1:514,tag=web:combined memory:32m:combined",
         "http@3=syslog:server=127.0.0.1:514,tag=web server@5=~"
         "syslog:server=127.0.0.1:514,tag=web server@6=memory:32m",
         0, "", NGINX_NOT_ASKED},
        {"a variable in the path", "events {}\nhttp { @T@\n  server { access_log logs/$host-${server_port}.log; }\n}\n",
         "logs/$host-${server_port}.log:combined", "http@2= server@3=logs/$host-${server_port}.log"},
        {"nginx's own log where a server names none", "events {}\nhttp { @T@\n  server { }\n}\n",
         "/var/log/nginx/access.log:combined(default)",
         "http@2=/var/log/nginx/access.log server@3=~"
         "/var/log/nginx/access.log",
         0, "", NGINX_NOT_ASKED},
        {"a format that is not defined",
         "events {}\nhttp { @T@\n  server {\n    access_log logs/a.log nosuch;\n  }\n}\n", "", "", 4,
         "Log-Format 'nosuch' ist nicht definiert", NGINX_REFUSES},
        {"a word after the path is always the format's name",
         "events {}\nhttp { @T@\n  access_log logs/a.log buffer=32k;\n}\n", "", "", 3,
         "Log-Format 'buffer=32k' ist nicht definiert", NGINX_REFUSES},
        {"a format defined twice", "events {}\nhttp { @T@\n  log_format a '$msec';\n\n  log_format a '$msec';\n}\n", "",
         "", 5, "Log-Format 'a' ist doppelt definiert", NGINX_REFUSES},
        {"combined cannot be defined again", "events {}\nhttp { @T@\n  log_format combined '$msec';\n}\n", "", "", 3,
         "Log-Format 'combined' ist doppelt definiert", NGINX_REFUSES},
        {"a format without its text", "events {}\nhttp { @T@\n  log_format a;\n}\n", "", "", 3,
         "log_format ohne Namen oder Format", NGINX_REFUSES},
        // nginx writes such a log, but its lines hold no time the tool could read.
        {"a log whose format has no time",
         "events {}\nhttp { @T@\n  log_format bare '$remote_addr $status';\n  access_log logs/a.log bare;\n}\n", "", "",
         4,
         "Log-Format 'bare' kann nicht gelesen werden: keine Zeitvariable ($time_local, $time_iso8601 "
         "oder $msec)"},
        {"a format without a time that no log uses is no fault",
         "events {}\nhttp { @T@\n  log_format bare '$remote_addr';\n  access_log logs/a.log;\n}\n",
         "logs/a.log:combined", "http@2=logs/a.log"},
    };
    return all;
}

TEST(NginxConfMeaning, FormatsLogsAndInheritance)
{
    for (const MeaningCase& c : meaning_cases()) {
        SCOPED_TRACE(c.label);
        e2e::TempDir dir;
        std::string path = write_tree(dir, {{"nginx.conf", c.text}});
        ConfLogs logs = read_conf_logs(path, "");
        if (c.logs.empty()) {
            EXPECT_EQ(logs.refusal.reason, c.reason);
            EXPECT_EQ(logs.refusal.line, c.line);
            EXPECT_EQ(logs.refusal.file, path);
            // The lists of logs and blocks are compared only for a configuration that was taken.
            continue;
        }
        EXPECT_EQ(logs.refusal.reason, "");
        EXPECT_EQ(logs_of(logs), c.logs);
        EXPECT_EQ(blocks_of(logs), c.blocks);
    }
}

TEST(NginxConfMeaning, NginxTakesWhatTheReaderTakes)
{
    std::string missing = nginx::missing();
    if (!missing.empty())
        GTEST_SKIP() << missing;
    for (const MeaningCase& c : meaning_cases()) {
        // Such cases are held against the reader alone; no answer of nginx is expected for them.
        if (c.nginx == NGINX_NOT_ASKED)
            continue;
        SCOPED_TRACE(c.label);
        e2e::TempDir dir;
        std::string said = nginx::test_config(dir.path(), write_tree(dir, {{"nginx.conf", c.text}}));
        if (c.nginx == NGINX_ACCEPTS)
            EXPECT_EQ(said, "");
        else
            EXPECT_NE(said, "");
    }
}

// A format's words, quotes and escapes as nginx copied them, compile to the format the
// --format= reader makes of the same text.
TEST(NginxConfMeaning, AFormatIsCompiledFromTheWordsNginxRead)
{
    e2e::TempDir dir;
    std::string path =
        write_tree(dir, {{"nginx.conf",
                          "events {}\nhttp {\n  log_format j escape=json '{\"t\":\"$time_iso8601\",'\n"
                          "    \"\\\"a\\\":\\\"$remote_addr\\\"}\" 'it\\'s\\\\';\n  access_log logs/j.log j;\n"
                          "  log_format bare $msec|$status;\n  access_log logs/bare.log bare;\n}\n"}});
    ConfLogs logs = read_conf_logs(path, "");
    ASSERT_EQ(logs.refusal.reason, "");
    // Two formats are defined here, at 1 and 2. The built-in combined comes before them at 0, so
    // that a log without a format name has one to point to.
    ASSERT_EQ(logs.formats.size(), 3u);
    LogFormat want;
    ASSERT_EQ(
        compile_log_format("escape=json '{\"t\":\"$time_iso8601\",\"a\":\"$remote_addr\"}it\\'s\\\\'", want).refusal,
        FORMAT_OK);
    const LogFormat& got = *logs.formats[1].compiled;
    EXPECT_EQ(got.escape, ESCAPE_JSON);
    // The sizes must agree before the loop below indexes both lists with one counter.
    ASSERT_EQ(got.elements.size(), want.elements.size());
    for (size_t i = 0; i < want.elements.size(); i++) {
        EXPECT_EQ(got.elements[i].kind, want.elements[i].kind) << i;
        EXPECT_EQ(got.elements[i].text, want.elements[i].text) << i;
    }
    EXPECT_EQ(logs.formats[1].place.line, 3);
    // A bare word is a format text too.
    const LogFormat& bare = *logs.formats[2].compiled;
    // $msec, the bar and $status. The bar belongs to neither variable's name, so it ends the first
    // one and becomes literal text.
    ASSERT_EQ(bare.elements.size(), 3u);
    EXPECT_EQ(bare.elements[1].text, "|");
}

// ---------------------------------------------------------------------------
// The files on disk.

struct FilesFixture {
    e2e::TempDir dir;
    void touch(const std::string& name) const { dir.write(name, "x\n"); }
    // Writes `conf`, reads it and prints one string per file found: "logs/access.log.1~#0" is a
    // rotation, marked by "~", of the log at index 0. Logs for which nothing was found follow at
    // the end as "none:" with the path as written, whatever their place in the configuration.
    std::vector<std::string> listed(const std::string& conf) const
    {
        std::string path = dir.write("nginx.conf", conf);
        ConfLogs logs = read_conf_logs(path, "");
        EXPECT_EQ(logs.refusal.reason, "");
        ConfFiles files = find_conf_files(logs);
        std::vector<std::string> out;
        // Kept in the order find_conf_files returns them, since that order is part of what the
        // tests check.
        for (const ConfLogFile& file : files.files)
            out.push_back(file.path.substr(dir.path().size() + 1) + (file.rotation ? "~" : "") + "#" +
                          std::to_string(file.log));
        for (int32_t unmatched : files.unmatched)
            out.push_back("none:" + logs.logs[static_cast<size_t>(unmatched)].written);
        return out;
    }
};

// Each log, then its rotations in byte order; a name that only begins like a rotation
// (access.logx) or is a directory is none, and a file another log names is that log's.
TEST(NginxConfFiles, EachLogWithItsRotationsBesideIt)
{
    FilesFixture f;
    for (const char* name :
         {"logs/access.log", "logs/access.log.1", "logs/access.log.2.gz", "logs/access.log-20240101.gz",
          "logs/access.logx", "logs/access.log-api", "logs/access.log-api.1", "logs/other.log"})
        f.touch(name);
    // Its name looks like a rotation of access.log, so only the check for a directory keeps it
    // out.
    std::filesystem::create_directories(f.dir.file("logs/access.log.d"));
    // In byte order '-' comes before '.', which puts access.log-20240101.gz ahead of access.log.1.
    // access.log-api would pass as a rotation of access.log, but the second log names it, so it is
    // listed as #1 along with its own rotation.
    std::vector<std::string> want = {
        "logs/access.log#0",     "logs/access.log-20240101.gz~#0", "logs/access.log.1~#0", "logs/access.log.2.gz~#0",
        "logs/access.log-api#1", "logs/access.log-api.1~#1",       "none:logs/missing.log"};
    // access.log is named twice, as logs 0 and 3. Its files are listed once, under the first, and
    // the second naming does not count as a log without files.
    EXPECT_EQ(f.listed("http {\n access_log logs/access.log;\n server { access_log logs/access.log-api; }\n"
                       " server { access_log logs/missing.log; access_log logs/access.log; }\n}\n"),
              want);
}

// A path with variables is a glob: every file it matches but error logs, each once.
TEST(NginxConfFiles, APathWithVariablesMatchesWhatNginxWrote)
{
    FilesFixture f;
    // error.access.log matches the pattern *.access.log and is left out as an error log.
    // shop.error.log does not match it in the first place.
    for (const char* name : {"logs/shop.access.log", "logs/api.access.log", "logs/api.access.log.1",
                             "logs/error.access.log", "logs/shop.error.log"})
        f.touch(name);
    std::vector<std::string> want = {"logs/api.access.log#0", "logs/api.access.log.1~#0", "logs/shop.access.log#0"};
    // $host and ${host} lead to the same pattern. The files go to log 0, and log 1 adds nothing
    // and is not reported as unmatched.
    EXPECT_EQ(f.listed("http { server { access_log logs/$host.access.log; access_log logs/${host}.access.log; } }\n"),
              want);
}

// A source is the configuration's file whatever it is called: a link, a path with "..".
TEST(NginxConfFiles, AFileIsFoundHoweverItIsNamed)
{
    FilesFixture f;
    f.touch("logs/shop.log");
    f.touch("logs/shop.log.1");
    // The link lies outside logs/ and its name has nothing in common with the target's, so it can
    // be recognised only by following it.
    std::filesystem::create_symlink(f.dir.file("logs/shop.log.1"), f.dir.file("link.log"));
    std::string path = f.dir.write("nginx.conf", "http { access_log logs/shop.log; }\n");
    ConfLogs logs = read_conf_logs(path, "");
    ConfFiles files = find_conf_files(logs);
    const ConfLogFile* by_link = conf_file_of(files, f.dir.file("link.log").c_str());
    ASSERT_NE(by_link, nullptr);
    // The entry found carries the path from the configuration's side, not the name it was asked
    // for, and it is the rotation's entry rather than that of shop.log.
    EXPECT_EQ(by_link->path, f.dir.file("logs/shop.log.1"));
    EXPECT_NE(conf_file_of(files, f.dir.file("logs/../logs/shop.log").c_str()), nullptr);
    // The configuration exists on disk but is not one of its own logs, and a null pointer says so.
    // Callers have to check for it before they use the result.
    EXPECT_EQ(conf_file_of(files, path.c_str()), nullptr);
}

}  // namespace
