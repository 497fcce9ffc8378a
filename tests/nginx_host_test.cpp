// A real nginx host of three servers, configured through includes the way a web host
// is: two servers with their own access_log and format, one inheriting the http
// level's combined log, a location switched off and a copy of one log sent to syslog.
// nginx serves requests to each server; --nginx-conf alone must then load every line
// of every log by its format, and --root over a copy of the whole tree the same.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "e2e_util.hpp"
#include "nginx_harness.hpp"
#include "reference_csv.hpp"

namespace {

using Records = std::vector<std::vector<std::string>>;

constexpr int REQUESTS_PER_SERVER = 6;

struct Server {
    std::string name;  // its server_name, the Host header that reaches it
    std::string log;   // its log below the test's directory
    std::string format;
};

const std::vector<Server>& servers()
{
    static const std::vector<Server> all = {
        {"www.test", "logs/access.log", "combined"},
        {"shop.test", "srv/shop/logs/shop.access.log", "vhost"},
        {"api.test", "logs/api.log", "timed"},
    };
    return all;
}

// The tree: nginx.conf with the formats and the http level's log, the servers in
// conf.d/*.conf through an absolute include (so that --root moves it too).
void write_tree(const e2e::TempDir& dir, int port)
{
    const std::string& d = dir.path();
    std::string listen = "  listen 127.0.0.1:" + std::to_string(port);
    dir.write("nginx.conf",
              "pid " + d + "/nginx.pid;\nerror_log " + d +
                  "/error.log info;\nevents { worker_connections 64; }\n"
                  "http {\n  " +
                  nginx::temp_paths(d) +
                  "\n  default_type text/plain;\n"
                  "  log_format vhost '$host $remote_addr - $remote_user [$time_local] \"$request\" $status "
                  "$body_bytes_sent \"$http_referer\" \"$http_user_agent\"';\n"
                  "  log_format timed escape=json '{\"time\":\"$time_iso8601\",\"addr\":\"$remote_addr\","
                  "\"request\":\"$request\",\"status\":$status,\"agent\":\"$http_user_agent\",\"rt\":$request_time}';\n"
                  "  access_log " +
                  d +
                  "/logs/access.log;\n"
                  "  include " +
                  d + "/conf.d/*.conf;\n}\n");
    dir.write("conf.d/www.conf", "server {\n" + listen +
                                     " default_server;\n  server_name www.test;\n"
                                     "  return 200 \"www\";\n}\n");
    dir.write("conf.d/shop.conf", "server {\n" + listen + ";\n  server_name shop.test;\n  access_log " + d +
                                      "/srv/shop/logs/shop.access.log vhost;\n"
                                      "  location /static/ { access_log off; return 200 \"static\"; }\n"
                                      "  location / { return 200 \"shop\"; }\n}\n");
    // The syslog copy goes to a UDP port no one reads: nginx's own TCP port.
    dir.write("conf.d/api.conf", "server {\n" + listen + ";\n  server_name api.test;\n  access_log " + d +
                                     "/logs/api.log timed;\n  access_log syslog:server=127.0.0.1:" +
                                     std::to_string(port) + " timed;\n  return 200 \"api\";\n}\n");
    std::filesystem::create_directories(dir.file("srv/shop/logs"));
}

std::string target(const Server& server, int i)
{
    std::string number = std::to_string(i);
    std::string path(1, '/');
    path += server.name.substr(0, server.name.find('.'));
    return path + "/" + number + "?q=" + number;
}

std::vector<nginx::Request> requests()
{
    std::vector<nginx::Request> sent;
    for (int i = 0; i < REQUESTS_PER_SERVER; i++) {
        for (const Server& server : servers())
            sent.push_back({server.name + " " + std::to_string(i),
                            "GET " + target(server, i) + " HTTP/1.1\r\nHost: " + server.name +
                                "\r\nUser-Agent: host-test/" + std::to_string(i) + "\r\nConnection: close\r\n\r\n"});
        // Switched off: never in a log.
        sent.push_back({"static", "GET /static/x HTTP/1.1\r\nHost: shop.test\r\nConnection: close\r\n\r\n"});
    }
    return sent;
}

class NginxHost : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        dir_ = std::make_unique<e2e::TempDir>();
        run_ = std::make_unique<nginx::Run>(nginx::serve_config(
            dir_->path(),
            [](int port) {
                write_tree(*dir_, port);
                return e2e::read_file(dir_->file("nginx.conf"));
            },
            requests()));
    }
    static void TearDownTestSuite()
    {
        run_.reset();
        dir_.reset();
    }
    void SetUp() override
    {
        if (!run_->started)
            GTEST_SKIP() << run_->why_not;
    }

    static std::unique_ptr<e2e::TempDir> dir_;
    static std::unique_ptr<nginx::Run> run_;
};

std::unique_ptr<e2e::TempDir> NginxHost::dir_;
std::unique_ptr<nginx::Run> NginxHost::run_;

// The rows of one log file in an export, in order.
std::vector<const std::vector<std::string>*> rows_of(const Records& records, const std::string& path)
{
    std::vector<const std::vector<std::string>*> rows;
    for (size_t i = 1; i < records.size(); i++)
        if (records[i][10] == path)
            rows.push_back(&records[i]);
    return rows;
}

// nginx took the configuration, wrote one line per logged request in each server's
// log, and nothing for the location switched off.
TEST_F(NginxHost, NginxWroteEachServersLog)
{
    EXPECT_EQ(run_->why_not, "") << run_->error_log;
    EXPECT_EQ(nginx::test_config(dir_->path(), dir_->file("nginx.conf")), "");
    for (const Server& server : servers()) {
        std::string log = e2e::read_file(dir_->file(server.log));
        EXPECT_EQ(nginx::lines_of(log).size(), static_cast<size_t>(REQUESTS_PER_SERVER)) << server.log << log;
        EXPECT_EQ(log.find("/static/"), std::string::npos) << server.log;
    }
}

// --nginx-conf alone: every log, each by its format, every line a row that holds what
// its request sent, the formats' own fields among its columns and filters; and a copy
// of the whole tree read with --root gives the same rows.
TEST_F(NginxHost, TheConfigurationAloneLoadsEveryLineByItsFormat)
{
    e2e::RunResult r =
        e2e::run_varnotek({"--nginx-conf=" + dir_->file("nginx.conf"), "-e", dir_->file("host"), "-x"}, {});
    ASSERT_EQ(r.status, 0) << r.out;
    int total = REQUESTS_PER_SERVER * static_cast<int>(servers().size());
    EXPECT_NE(r.out.find("INFO: Erfolgreich " + std::to_string(total) + " Einträge insgesamt geladen."),
              std::string::npos)
        << r.out;
    EXPECT_NE(
        r.out.find("INFO: nginx-Konfiguration " + dir_->file("conf.d/shop.conf") + ":5: access_log off, keine Datei\n"),
        std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find("INFO: nginx-Konfiguration " + dir_->file("conf.d/api.conf") + ":5: access_log an syslog"),
              std::string::npos)
        << r.out;
    Records records;
    ASSERT_TRUE(read_csv(e2e::read_file(dir_->file("host.csv")), records));
    ASSERT_EQ(records.size(), static_cast<size_t>(total) + 1);
    for (const Server& server : servers()) {
        SCOPED_TRACE(server.name);
        std::string path = dir_->file(server.log);
        if (server.format != "combined") {
            EXPECT_NE(r.out.find("INFO: Log-Format '" + server.format + "' (" + dir_->file("nginx.conf")),
                      std::string::npos);
        }
        std::vector<const std::vector<std::string>*> rows = rows_of(records, path);
        ASSERT_EQ(rows.size(), static_cast<size_t>(REQUESTS_PER_SERVER));
        for (int i = 0; i < REQUESTS_PER_SERVER; i++) {
            const std::vector<std::string>& row = *rows[static_cast<size_t>(i)];
            EXPECT_EQ(row[3], "127.0.0.1");
            EXPECT_EQ(row[4], "GET");
            EXPECT_EQ(row[5], target(server, i));
            EXPECT_EQ(row[6], "200");
            EXPECT_EQ(row[8], "host-test/" + std::to_string(i));
            EXPECT_EQ(row[13], "HTTP/1.1");
            EXPECT_TRUE(row[0].ends_with("+00:00")) << row[0];
        }
    }

    // The formats' named fields, in the order of their logs: the api's, then the shop's.
    std::string header = e2e::read_file(dir_->file("host.csv"));
    header = header.substr(0, header.find('\n'));
    EXPECT_TRUE(header.ends_with(",forwarded_for,request_time,host")) << header;
    for (size_t i = 1; i < records.size(); i++) {
        const std::vector<std::string>& row = records[i];
        ASSERT_EQ(row.size(), 17u);
        bool api = row[10] == dir_->file("logs/api.log");
        bool shop = row[10] == dir_->file("srv/shop/logs/shop.access.log");
        EXPECT_EQ(row[15].empty(), !api) << row[15];
        if (api) {
            EXPECT_NE(row[15].find('.'), std::string::npos) << row[15];
        }
        EXPECT_EQ(row[16], shop ? "shop.test" : "");
    }
    e2e::RunResult shop = e2e::run_varnotek({"--nginx-conf=" + dir_->file("nginx.conf"), "-f", "--host=shop.test"}, {});
    EXPECT_NE(shop.out.find("Geladen: " + std::to_string(total) + " Einträge, " + std::to_string(REQUESTS_PER_SERVER) +
                            " entsprechen den Filtern."),
              std::string::npos)
        << shop.out;

    e2e::TempDir copy;
    std::string moved = copy.path() + dir_->path();
    std::filesystem::create_directories(moved);
    for (const char* part : {"nginx.conf", "conf.d", "logs", "srv"})
        std::filesystem::copy(dir_->file(part), moved + "/" + part, std::filesystem::copy_options::recursive);
    e2e::RunResult rooted = e2e::run_varnotek(
        {"--nginx-conf=" + moved + "/nginx.conf", "--root=" + copy.path(), "-e", copy.file("host"), "-x"}, {});
    ASSERT_EQ(rooted.status, 0) << rooted.out;
    Records again;
    ASSERT_TRUE(read_csv(e2e::read_file(copy.file("host.csv")), again));
    ASSERT_EQ(again.size(), records.size());
    for (size_t i = 1; i < again.size(); i++) {
        EXPECT_EQ(again[i][10], copy.path() + records[i][10]);
        for (size_t column : {0, 1, 3, 4, 5, 6, 7, 8, 11, 12, 13, 15, 16})
            EXPECT_EQ(again[i][column], records[i][column]) << i << " " << column;
    }
}

}  // namespace
