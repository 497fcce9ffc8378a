// Runs of the tool with --nginx-conf: the configuration's logs loaded with their formats
// and rotations when no source is given, only the formats when sources are, the
// refusals before anything is loaded, and the lines it prints about what it read.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "e2e_util.hpp"
#include "output/csv_row.hpp"
#include "reference_csv.hpp"

namespace {

using Records = std::vector<std::vector<std::string>>;

// A host's files below `root`: two servers with their own formats, one inheriting the
// http level's combined log, an include through a glob, a log switched off, a syslog
// target, a rotation of each log and an include pattern that names nothing.
struct Host {
    e2e::TempDir dir;
    std::string conf;

    Host()
    {
        conf = dir.write("etc/nginx/nginx.conf",
                         "events {}\n"
                         "http {\n"
                         "  log_format vhost '$host $remote_addr - $remote_user [$time_local] \"$request\" $status "
                         "$body_bytes_sent \"$http_referer\" \"$http_user_agent\"';\n"
                         "  log_format timed '[$time_iso8601] $remote_addr \"$request\" $status $request_time';\n"
                         "  access_log " +
                             dir.path() +
                             "/var/log/nginx/access.log;\n"
                             "  include conf.d/*.conf;\n"
                             "  include modules/*.conf;\n"
                             "}\n");
        dir.write("etc/nginx/conf.d/shop.conf",
                  "server {\n"
                  "  server_name shop.test;\n"
                  "  access_log " +
                      dir.path() +
                      "/srv/shop/access.log vhost;\n"
                      "  location /static/ { access_log off; }\n"
                      "}\n");
        dir.write("etc/nginx/conf.d/api.conf",
                  "server {\n"
                  "  server_name api.test;\n"
                  "  access_log " +
                      dir.path() +
                      "/var/log/nginx/api.log timed;\n"
                      "  access_log syslog:server=127.0.0.1:514 timed;\n"
                      "}\n");
        dir.write("etc/nginx/conf.d/www.conf", "server { server_name www.test; }\n");
        dir.write("var/log/nginx/access.log", e2e::log_line("192.0.2.1", "GET /www HTTP/1.1"));
        dir.write("var/log/nginx/access.log.1", e2e::log_line("192.0.2.2", "GET /www-old HTTP/1.1"));
        dir.write("srv/shop/access.log",
                  "shop.test 192.0.2.3 - alice [10/Oct/2024:13:55:36 +0000] \"POST /cart HTTP/1.1\" 201 12 \"-\" "
                  "\"shop-agent\"\n");
        dir.write("srv/shop/access.log-20241009",
                  "shop.test 192.0.2.4 - - [09/Oct/2024:13:55:36 +0000] \"GET "
                  "/old-cart HTTP/1.1\" 200 5 \"-\" \"shop-agent\"\n");
        dir.write("var/log/nginx/api.log",
                  "[2024-10-10T15:55:36+02:00] 192.0.2.5 \"GET /v1/items HTTP/2.0\" 200 0.012\n");
        dir.write("var/log/nginx/error.log", "2024/10/10 13:55:36 [error] 1#1: nothing\n");
    }
    std::string file(const std::string& name) const { return dir.file(name); }
};

Records export_of(const std::string& path)
{
    Records records;
    EXPECT_TRUE(read_csv(e2e::read_file(path), records));
    return records;
}

// The whole run: the configuration's lines, then every log and its rotation in the
// order of the directives, each with its format, and each row holding its columns.
TEST(NginxConfRun, WithoutSourcesEveryLogOfTheConfigurationLoads)
{
    Host host;
    e2e::RunResult r = e2e::run_varnotek({"--nginx-conf=" + host.conf, "-e", host.file("out"), "-x"});
    std::string d = host.dir.path();
    EXPECT_EQ(r.status, 0) << r.out;
    std::string want = e2e::BANNER + "WARNING: nginx-Konfiguration: 'modules/*.conf' (aus " + d +
                       "/etc/nginx/nginx.conf:7) passt auf keine Datei\n"
                       "INFO: nginx-Konfiguration " +
                       d +
                       "/etc/nginx/conf.d/api.conf:4: access_log an syslog "
                       "(syslog:server=127.0.0.1:514), keine Datei\n"
                       "INFO: nginx-Konfiguration " +
                       d +
                       "/etc/nginx/conf.d/shop.conf:4: access_log off, keine Datei\n"
                       "INFO: Lade Datei: " +
                       d +
                       "/var/log/nginx/access.log\n"
                       "  -> 1 Einträge aus dieser Datei geladen.\n"
                       "INFO: Lade Datei: " +
                       d +
                       "/var/log/nginx/access.log.1\n"
                       "  -> 1 Einträge aus dieser Datei geladen.\n"
                       "INFO: Log-Format 'timed' (" +
                       d +
                       "/etc/nginx/nginx.conf:4)\n"
                       "INFO: Lade Datei: " +
                       d +
                       "/var/log/nginx/api.log\n"
                       "  -> 1 Einträge aus dieser Datei geladen.\n"
                       "INFO: Log-Format 'vhost' (" +
                       d +
                       "/etc/nginx/nginx.conf:3)\n"
                       "INFO: Lade Datei: " +
                       d +
                       "/srv/shop/access.log\n"
                       "  -> 1 Einträge aus dieser Datei geladen.\n"
                       "INFO: Log-Format 'vhost' (" +
                       d +
                       "/etc/nginx/nginx.conf:3)\n"
                       "INFO: Lade Datei: " +
                       d +
                       "/srv/shop/access.log-20241009\n"
                       "  -> 1 Einträge aus dieser Datei geladen.\n"
                       "INFO: Erfolgreich 5 Einträge insgesamt geladen.\n";
    EXPECT_TRUE(r.out.starts_with(want)) << r.out;
    Records rows = export_of(host.file("out.csv"));
    ASSERT_EQ(rows.size(), 6u);
    // datetime, ip, method, url, status, source, user
    auto columns = [](const std::vector<std::string>& row) {
        return row[0] + " " + row[3] + " " + row[4] + " " + row[5] + " " + row[6] + " " + row[10] + " " + row[11];
    };
    EXPECT_EQ(columns(rows[1]),
              "2024-10-10T13:55:36+00:00 192.0.2.1 GET /www 200 " + d + "/var/log/nginx/access.log -");
    EXPECT_EQ(columns(rows[2]),
              "2024-10-10T13:55:36+00:00 192.0.2.2 GET /www-old 200 " + d + "/var/log/nginx/access.log.1 -");
    EXPECT_EQ(columns(rows[3]),
              "2024-10-10T13:55:36+00:00 192.0.2.5 GET /v1/items 200 " + d + "/var/log/nginx/api.log ");
    EXPECT_EQ(columns(rows[4]),
              "2024-10-10T13:55:36+00:00 192.0.2.3 POST /cart 201 " + d + "/srv/shop/access.log alice");
    EXPECT_EQ(columns(rows[5]),
              "2024-10-09T13:55:36+00:00 192.0.2.4 GET /old-cart 200 " + d + "/srv/shop/access.log-20241009 -");
}

// With sources, the configuration gives formats only: its log's rotation named by
// another path is read by its format, a directory's files each by theirs, and a file
// the configuration does not name by --format= or else as combined.
TEST(NginxConfRun, WithSourcesOnlyTheFormatsComeFromIt)
{
    Host host;
    std::string other = host.dir.write("case/other.log", e2e::log_line("192.0.2.9", "GET /other HTTP/1.1"));
    std::string timed =
        host.dir.write("case/timed.log", "[2024-10-10T13:55:36+00:00] 192.0.2.8 \"GET /t HTTP/1.1\" 404\n");
    e2e::RunResult r = e2e::run_varnotek({host.file("srv/shop/"), other, "--nginx-conf=" + host.conf});
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_NE(r.out.find("INFO: Log-Format 'vhost' (" + host.conf +
                         ":3)\nINFO: Lade Datei: " + host.file("srv/shop/access.log-20241009") + "\n  -> 1 Einträge"),
              std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find("INFO: Lade Datei: " + other + "\n  -> 1 Einträge"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("INFO: Erfolgreich 3 Einträge insgesamt geladen."), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find(host.file("var/log/nginx")), std::string::npos) << r.out;

    // A file outside the configuration is read by --format=, one inside by its own.
    r = e2e::run_varnotek({timed, host.file("var/log/nginx/../nginx/access.log"), "--nginx-conf=" + host.conf,
                           "--format=[$time_iso8601] $remote_addr \"$request\" $status"});
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_NE(r.out.find("INFO: Lade Datei: " + timed + "\n  -> 1 Einträge"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("INFO: Erfolgreich 2 Einträge insgesamt geladen."), std::string::npos) << r.out;
}

// A line that does not fit its log's format stops the run where it stands, naming the
// format's place; the hint of another format is for the files the configuration gives
// no format.
TEST(NginxConfRun, ABadLineNamesItsFormatsPlace)
{
    Host host;
    host.dir.write("srv/shop/access.log", e2e::log_line("192.0.2.3", "GET /combined-line HTTP/1.1"));
    e2e::RunResult r = e2e::run_varnotek({"--nginx-conf=" + host.conf});
    EXPECT_EQ(r.status, 1) << r.out;
    EXPECT_NE(r.out.find("ERROR: Unerwartetes Log-Format. Die Zeile passt nicht zu --format.\n"), std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find("INFO: Zeile 1 von '" + host.file("srv/shop/access.log") + "'"), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("Anderes log_format?"), std::string::npos) << r.out;

    // The configuration's combined is a format it gives, too.
    host.dir.write("var/log/nginx/access.log", "not a line of any format\n");
    r = e2e::run_varnotek({host.file("var/log/nginx/access.log"), "--nginx-conf=" + host.conf});
    EXPECT_EQ(r.status, 1) << r.out;
    EXPECT_EQ(r.out.find("Anderes log_format?"), std::string::npos) << r.out;
    std::string other = host.dir.write("other.log", "not a line of any format\n");
    r = e2e::run_varnotek({other, "--nginx-conf=" + host.conf});
    EXPECT_EQ(r.status, 1) << r.out;
    EXPECT_NE(r.out.find("INFO: Anderes log_format?"), std::string::npos) << r.out;
}

// A configuration that cannot be read ends the run before anything is loaded.
TEST(NginxConfRun, ARefusedConfigurationLoadsNothing)
{
    Host host;
    host.dir.write("etc/nginx/conf.d/api.conf", "server {\n  access_log /x.log nosuch;\n}\n");
    std::string api = host.file("etc/nginx/conf.d/api.conf");
    struct {
        std::vector<std::string> args;
        std::string error;
    } runs[] = {
        {{"--nginx-conf=" + host.conf, "-e", host.file("out")},
         "ERROR: nginx-Konfiguration " + api + ", Zeile 2: Log-Format 'nosuch' ist nicht definiert\n"},
        {{host.file("srv/shop/access.log"), "--nginx-conf=" + host.file("none.conf")},
         "ERROR: nginx-Konfiguration " + host.file("none.conf") + ", Zeile 0: Datei '" + host.file("none.conf") +
             "' kann nicht gelesen werden: No such file or directory\n"},
    };
    for (const auto& run : runs) {
        e2e::RunResult r = e2e::run_varnotek(run.args);
        EXPECT_EQ(r.status, 1);
        EXPECT_NE(r.out.find(run.error), std::string::npos) << r.out;
        EXPECT_EQ(r.out.find("Lade Datei"), std::string::npos) << r.out;
        EXPECT_EQ(r.out.find("insgesamt geladen"), std::string::npos) << r.out;
    }
    EXPECT_FALSE(std::filesystem::exists(host.file("out.csv")));
}

// A log named by two directives loads once; a path that names no file is warned of
// and is no fault of the run, nor is a log kept in nginx's memory.
TEST(NginxConfRun, ALogNamedTwiceLoadsOnceAndAMissingOneIsNamed)
{
    e2e::TempDir dir;
    dir.write("logs/a.log", e2e::log_line());
    std::string conf = dir.write("nginx.conf",
                                 "http {\n  access_log logs/a.log;\n  server { access_log logs/a.log; }\n"
                                 "  server { access_log logs/gone.log; }\n  server { access_log memory:32m; }\n}\n");
    e2e::RunResult r = e2e::run_varnotek({"--nginx-conf=" + conf});
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(r.out, e2e::BANNER + "INFO: nginx-Konfiguration " + conf +
                         ":5: access_log in den Speicher (memory:32m), keine Datei\n"
                         "WARNING: nginx-Konfiguration: 'logs/gone.log' (aus " +
                         conf + ":4) passt auf keine Datei\nINFO: Lade Datei: " + dir.file("logs/a.log") +
                         "\n  -> 1 Einträge aus dieser Datei geladen.\n" + e2e::run_end(1));
}

// -v names every file read, every format, every access log and what each server writes.
TEST(NginxConfRun, VerboseShowsWhatWasRead)
{
    Host host;
    e2e::RunResult r = e2e::run_varnotek({"--nginx-conf=" + host.conf, "-v"});
    EXPECT_EQ(r.status, 0) << r.out;
    std::string d = host.dir.path();
    for (const std::string& line : {
             "DEBUG: nginx-Konfiguration gelesen: " + host.conf + "\n",
             "DEBUG: nginx-Konfiguration gelesen: " + d + "/etc/nginx/conf.d/api.conf\n",
             "DEBUG: Log-Format 'timed' (" + host.conf +
                 ":4): '[$time_iso8601] $remote_addr \"$request\" $status $request_time'\n",
             "DEBUG: access_log " + d + "/srv/shop/access.log 'vhost' (" + d + "/etc/nginx/conf.d/shop.conf:3)\n",
             "DEBUG: server (" + d + "/etc/nginx/conf.d/www.conf:1) schreibt " + d +
                 "/var/log/nginx/access.log (geerbt)\n",
         })
        EXPECT_NE(r.out.find(line), std::string::npos) << line << "\n" << r.out;
}

// --root takes every absolute path below it: the same host read from a copy gives the
// same entries, each named by the copy's path.
TEST(NginxConfRun, TheRootReadsACollectedCopy)
{
    Host host;
    e2e::RunResult direct = e2e::run_varnotek({"--nginx-conf=" + host.conf, "-e", host.file("direct")});
    ASSERT_EQ(direct.status, 0) << direct.out;
    e2e::TempDir copy;
    std::string target = copy.path() + host.dir.path();
    std::filesystem::create_directories(target);
    std::filesystem::copy(host.dir.path(), target, std::filesystem::copy_options::recursive);
    std::filesystem::remove(target + "/direct.csv");
    e2e::RunResult rooted = e2e::run_varnotek(
        {"--nginx-conf=" + target + "/etc/nginx/nginx.conf", "--root=" + copy.path() + "/", "-e", host.file("rooted")});
    ASSERT_EQ(rooted.status, 0) << rooted.out;
    auto without = [](std::string text, const std::string& part) {
        for (size_t at; (at = text.find(part)) != std::string::npos;)
            text.erase(at, part.size());
        return text;
    };
    auto loading = [](const std::string& out) { return out.substr(0, out.find("INFO: Erfolgreich")); };
    EXPECT_EQ(loading(without(rooted.out, copy.path())), loading(direct.out));
    Records want = export_of(host.file("direct.csv"));
    Records got = export_of(host.file("rooted.csv"));
    ASSERT_EQ(got.size(), want.size());
    for (size_t i = 1; i < got.size(); i++) {
        EXPECT_EQ(got[i][1], copy.path() + want[i][1]);
        for (size_t column : {0, 3, 4, 5, 6, 7, 8})
            EXPECT_EQ(got[i][column], want[i][column]);
    }
}

// -x: the columns after the fifteen are the union of the formats' named fields, in the
// order their logs come; a row leaves a column its format lacks empty, a combined row
// all of them.
TEST(NginxConfRun, TheExtendedExportHoldsEveryFormatsFields)
{
    Host host;
    std::string other = host.dir.write("case/other.log", "other.test [10/Oct/2024:13:55:36 +0000] 7\n");
    e2e::RunResult r = e2e::run_varnotek({"--nginx-conf=" + host.conf, "-e", host.file("out"), "-x"});
    ASSERT_EQ(r.status, 0) << r.out;
    std::string csv = e2e::read_file(host.file("out.csv"));
    std::string base(CSV_HEADER_EXTENDED.substr(0, CSV_HEADER_EXTENDED.size() - 1));
    EXPECT_TRUE(csv.starts_with(base + ",request_time,host\n")) << csv.substr(0, 300);
    Records rows = export_of(host.file("out.csv"));
    ASSERT_EQ(rows.size(), 6u);
    std::vector<std::string> fields;
    for (size_t i = 1; i < rows.size(); i++) {
        ASSERT_EQ(rows[i].size(), 17u) << i;
        fields.push_back(rows[i][15] + "|" + rows[i][16]);
    }
    EXPECT_EQ(fields, (std::vector<std::string>{"|", "|", "0.012|", "|shop.test", "|shop.test"}));

    // A file outside the configuration, by --format=: its fields come after the
    // configuration's, and it fills the one it shares.
    r = e2e::run_varnotek({other, host.file("srv/shop/access.log"), "--nginx-conf=" + host.conf,
                           "--format=$host [$time_local] $connection", "-e", host.file("mixed"), "-x"});
    ASSERT_EQ(r.status, 0) << r.out;
    csv = e2e::read_file(host.file("mixed.csv"));
    EXPECT_TRUE(csv.starts_with(base + ",request_time,host,connection\n")) << csv.substr(0, 300);
    rows = export_of(host.file("mixed.csv"));
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_EQ(rows[1][15] + "|" + rows[1][16] + "|" + rows[1][17], "|other.test|7");
    EXPECT_EQ(rows[2][15] + "|" + rows[2][16] + "|" + rows[2][17], "|shop.test|");
}

// A filter on a variable name applies to the logs whose format has it: an inclusive
// value selects none of the others, an exclusive one rejects none of them. The
// configuration's variables are filter names without --format=.
TEST(NginxConfRun, AFilterOnAVariableAppliesWhereTheFormatHasIt)
{
    Host host;
    struct {
        const char* filter;
        const char* summary;
    } runs[] = {
        {"--host=shop", "Geladen: 5 Einträge, 2 entsprechen den Filtern."},
        {"--host=!shop", "Geladen: 5 Einträge, 3 entsprechen den Filtern."},
        {"--host=api", "Geladen: 5 Einträge, 0 entsprechen den Filtern."},
    };
    for (const auto& run : runs) {
        e2e::RunResult r = e2e::run_varnotek({"--nginx-conf=" + host.conf, "-f", run.filter});
        EXPECT_EQ(r.status, 0) << run.filter << "\n" << r.out;
        EXPECT_NE(r.out.find(run.summary), std::string::npos) << run.filter << "\n" << r.out;
    }
    e2e::RunResult r = e2e::run_varnotek({"--nginx-conf=" + host.conf, "-f", "--host=shop", "-e", host.file("shop")});
    ASSERT_EQ(r.status, 0) << r.out;
    Records rows = export_of(host.file("shop.csv"));
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_EQ(rows[1][1], host.file("srv/shop/access.log"));
    // Without the configuration, $host is no filter of the run.
    r = e2e::run_varnotek({host.file("srv/shop/access.log"), "-f", "--host=shop"});
    EXPECT_EQ(r.status, 1) << r.out;
}

// The options end a filter list like --format=; --root alone does nothing but say so.
TEST(NginxConfRun, TheOptionsOnTheCommandLine)
{
    Host host;
    e2e::RunResult r =
        e2e::run_varnotek({"-f", "--status=201", "--nginx-conf=" + host.conf, "--root=/", host.file("srv/shop/")});
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_NE(r.out.find("Geladen: 2 Einträge, 1 entsprechen den Filtern."), std::string::npos) << r.out;
    r = e2e::run_varnotek({host.file("var/log/nginx/access.log"), "--root=" + host.dir.path()});
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_NE(r.out.find("WARNING: --root wirkt nur mit --nginx-conf\n"), std::string::npos) << r.out;
}

}  // namespace
